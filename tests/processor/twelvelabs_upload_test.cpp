/*
 * Runs the multipart upload against a fake TwelveLabs service and a fake clock. The order under
 * test is: create a session, check its reply, open the file, PUT each chunk to its presigned URL,
 * report the proofs, then poll until the service has assembled the asset. The fixture owns the
 * file, the clock and the service, and tests steer the service through its fields and hooks before
 * calling upload(). Counters and recorded bodies in the service carry over between uploads within
 * one test, so a test that uploads repeatedly has to reset them or count on from the earlier
 * total.
 */
#include "processor/providers/twelvelabs/multipart_upload.hpp"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_twelvelabs_server.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;
using orvane::testing::FakeClock;
using orvane::testing::FakeTwelveLabs;

// Steps of 7 modulo 26 visit all 26 letters before repeating (a, h, o, v, c, ...), so neighbouring
// chunks differ and a swapped or shifted one shows in the comparison.
std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

class UploadTest : public ::testing::Test {
protected:
    void write_video(size_t size) {
        content = pattern_bytes(size);
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before an upload reads them.
        std::ofstream(path, std::ios::binary) << content;
    }

    // The deadline is counted on the fake clock, and the size comes from content rather than from
    // the file. A test can therefore start an upload for a file that doesn't exist.
    Result<std::string> upload(std::chrono::seconds time_left = std::chrono::seconds(600), StopCheck stop = nullptr) {
        const Client client = fake.client(clock);
        return upload_multipart_asset(
            client, FakeTwelveLabs::kApiKey, path, content.size(), clock.now() + time_left,
            [this](std::uint64_t s) { announced.push_back(s); }, std::move(stop));
    }

    // Equals content only if no chunk was lost, altered or stored out of place.
    std::string received() const {
        std::string out;
        for (const auto& [index, bytes] : fake.chunks) out += bytes;
        return out;
    }

    // Must stay ahead of path, which is built from it; members are initialised in the order they
    // are declared.
    orvane::TempDir dir = orvane::testing::make_test_dir();
    std::filesystem::path path = dir.path() / "flight.mp4";
    std::string content;
    FakeClock clock;
    FakeTwelveLabs fake;
    std::vector<std::uint64_t> announced;
};

TEST_F(UploadTest, FetchesMissingUrlsInBatchesOfFiftyAndReportsEveryChunk) {
    fake.chunk_size = 4;
    fake.total_chunks = 120;
    fake.urls_in_create_reply = 3;
    write_video(478);  // the last chunk holds 2 bytes

    auto asset = upload();
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(*asset, "asset-1");
    EXPECT_EQ(fake.unauthorised, 0);

    ASSERT_EQ(fake.create_bodies.size(), 1u);
    EXPECT_EQ(fake.create_bodies[0], (json{{"filename", "flight.mp4"}, {"type", "video"}, {"total_size", 478}}));
    // The create reply covers chunks 1 to 3, so fetching starts at 4. Two batches of 50 reach
    // chunk 103, and the last asks only for what is left: 120 - 104 + 1 = 17.
    EXPECT_EQ(fake.presigned_bodies, (std::vector<json>{{{"start", 4}, {"count", 50}},
                                                        {{"start", 54}, {"count", 50}},
                                                        {{"start", 104}, {"count", 17}}}));
    EXPECT_EQ(fake.puts, 120);
    EXPECT_EQ(received(), content);
    EXPECT_EQ(fake.put_headers.front().find("Content-Length")->second, "4");
    EXPECT_EQ(fake.put_headers.back().find("Content-Length")->second, "2");

    ASSERT_EQ(fake.report_bodies.size(), 1u);
    const auto& reported = fake.report_bodies[0].at("completed_chunks");
    ASSERT_EQ(reported.size(), 120u);
    // Chunk numbers start at 1, and each entry gives the real size of its chunk, so the last one
    // says 2 and not 4.
    EXPECT_EQ(reported[0], (json{{"chunk_index", 1}, {"proof", "etag-1"}, {"proof_type", "etag"}, {"chunk_size", 4}}));
    EXPECT_EQ(reported[119],
              (json{{"chunk_index", 120}, {"proof", "etag-120"}, {"proof_type", "etag"}, {"chunk_size", 2}}));
    EXPECT_EQ(fake.upload_polls, 1);
}

TEST_F(UploadTest, ForbiddenPutFailsAtOnceWhileBadGatewayIsRetried) {
    fake.total_chunks = 1;
    write_video(4);
    // A 403 from the storage address is final: one PUT, no wait and no completion report.
    fake.on_put = [](std::uint64_t, int, httplib::Response& res) {
        res.status = 403;
        res.set_content(R"({"message":"signature expired"})", "application/json");
    };
    EXPECT_EQ(upload().error(),
              "TwelveLabs chunk 1 upload failed: TwelveLabs API error 403 Forbidden: signature expired");
    EXPECT_EQ(fake.puts, 1);
    EXPECT_TRUE(clock.sleep_seconds().empty());
    EXPECT_TRUE(fake.report_bodies.empty());

    // The attempt number runs on from the first upload, whose single PUT was attempt 1. Attempts 2
    // to 5 fail and 6 succeeds, which makes six PUTs in total and four waits.
    fake.on_put = [](std::uint64_t, int attempt, httplib::Response& res) {
        if (attempt <= 5) res.status = 502;  // attempts 2 to 5 of this second upload
    };
    auto asset = upload();
    ASSERT_TRUE(asset) << asset.error();
    EXPECT_EQ(fake.puts, 6);
    EXPECT_EQ(clock.sleep_seconds(), (std::vector<long>{2, 4, 8, 16}));
    EXPECT_EQ(announced, (std::vector<std::uint64_t>{2, 4, 8, 16}));
}

TEST_F(UploadTest, EtagIsUnquotedAndABlankOneCountsAsOmitted) {
    fake.total_chunks = 1;
    write_video(3);
    struct Case {
        const char* etag;
        std::optional<std::string> proof;
    } cases[] = {{"\"abc\"", "abc"}, {"W/\"x\"", "W/\"x"}, {"\"\"", std::nullopt}, {"   ", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.etag);
        // Reports pile up in the fake, so without this at(0) would be the report of an earlier
        // case.
        fake.report_bodies.clear();
        std::string etag = c.etag;
        fake.on_put = [etag](std::uint64_t, int, httplib::Response& res) { res.set_header("ETag", etag); };
        auto asset = upload();
        if (c.proof) {
            ASSERT_TRUE(asset) << asset.error();
            EXPECT_EQ(fake.report_bodies.at(0)["completed_chunks"][0]["proof"], *c.proof);
        } else {
            EXPECT_EQ(asset.error(), "TwelveLabs chunk 1 upload response omitted ETag.");
        }
    }
}

TEST_F(UploadTest, SessionReplyIsCheckedBeforeTheFileIsOpened) {
    // No file at `path`: each rule must fail before opening it.
    content = "abcd";
    struct Case {
        std::function<void(json&)> edit;
        const char* problem;
    } cases[] = {
        {[](json& r) { r["upload_id"] = " "; }, "missing upload_id"},
        {[](json& r) { r["asset_id"] = ""; }, "missing asset_id"},
        {[](json& r) { r["chunk_size"] = 0; }, "chunk_size must be greater than zero"},
        {[](json& r) { r["total_chunks"] = 0; }, "total_chunks must be greater than zero"},
        {[](json& r) { r.erase("chunk_size"); }, "missing field `chunk_size`"},
        {[](json& r) { r["chunk_size"] = nullptr; }, "invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        fake.edit_create_reply = c.edit;
        EXPECT_EQ(upload().error(), std::string("TwelveLabs multipart upload session response was invalid: ") + c.problem);
    }
    // With the reply valid again the upload gets one step further and fails on opening the file,
    // which shows that the earlier errors came before that step.
    fake.edit_create_reply = nullptr;
    EXPECT_TRUE(upload().error().starts_with("Failed opening prepared video '" + path.string() + "': "));
    EXPECT_EQ(fake.puts, 0);
}

TEST_F(UploadTest, PresignedRepliesWithoutAUsableUrl) {
    // With no URL in the create reply, the client has to ask for chunk 1 and so meets each edited
    // answer.
    fake.urls_in_create_reply = 0;
    fake.total_chunks = 1;
    write_video(4);
    struct Case {
        std::function<void(json&)> edit;
        const char* want;
    } cases[] = {
        {[](json& r) { r["upload_urls"] = json::array(); }, "TwelveLabs did not provide a presigned URL for chunk 1."},
        {[](json& r) { r["upload_urls"][0]["chunk_index"] = 2; }, "TwelveLabs did not provide a presigned URL for chunk 1."},
        {[](json& r) { r.erase("upload_urls"); }, "TwelveLabs presigned URL response did not include upload_urls."},
        {[](json& r) { r = json::array(); }, "TwelveLabs presigned URL response did not include upload_urls."},
        {[](json& r) { r["upload_urls"] = nullptr; },
         "TwelveLabs presigned URL response was invalid: invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        fake.edit_presigned_reply = c.edit;
        EXPECT_EQ(upload().error(), c.want);
    }
    EXPECT_EQ(fake.puts, 0);
}

TEST_F(UploadTest, MoreChunksThanTheFileHoldsEndAtTheFirstEmptyOne) {
    fake.chunk_size = 4;
    fake.total_chunks = 5;
    fake.urls_in_create_reply = 5;
    // Eight bytes fill two chunks of 4. The session claims five, so the third read finds nothing
    // and the upload ends after two PUTs.
    write_video(8);
    EXPECT_EQ(upload().error(), "Chunk 3 was empty.");
    EXPECT_EQ(fake.puts, 2);
}

TEST_F(UploadTest, UploadHeadersGoOnEveryPutAndBadOnesAreRefused) {
    fake.total_chunks = 1;
    write_video(4);
    fake.upload_headers = {{"x-amz-meta-flight", "one"}};
    ASSERT_TRUE(upload());
    EXPECT_EQ(fake.put_headers.at(0).find("x-amz-meta-flight")->second, "one");
    // The API key must not travel to the presigned address; only the headers from the session
    // reply belong there.
    EXPECT_EQ(fake.put_headers.at(0).count("x-api-key"), 0u);

    fake.upload_headers = {{"bad name", "v"}};
    EXPECT_TRUE(upload().error().starts_with("Invalid TwelveLabs upload header 'bad name': "));
    fake.upload_headers = {{"x-ok", "line\r\nInjected: 1"}};
    EXPECT_TRUE(upload().error().starts_with("Invalid TwelveLabs upload header value for 'x-ok': "));
}

TEST_F(UploadTest, CompletionPolling) {
    fake.total_chunks = 2;
    write_video(8);
    struct Case {
        std::vector<json> statuses;
        std::optional<std::string> error;
        int polls;
        std::vector<long> sleeps;
    } cases[] = {
        {{{{"status", "active"}, {"chunks_completed", 2}}}, std::nullopt, 1, {}},
        {{{{"status", "active"}}, {{"status", "active"}, {"chunks_completed", 1}}, {{"status", "completed"}}},
         std::nullopt, 3, {5, 5}},
        {{{{"status", "active"}, {"chunks_completed", 1}, {"chunks_failed", 1}}},
         "TwelveLabs multipart upload 'up-1' has 1 failed chunks.", 1, {}},
        {{{{"status", "expired"}}}, "TwelveLabs multipart upload 'up-1' ended with status 'expired'.", 1, {}},
        {{{{"status", "failed"}}}, "TwelveLabs multipart upload 'up-1' ended with status 'failed'.", 1, {}},
        {{{{"status", "Completed"}}}, "TwelveLabs multipart upload 'up-1' returned unknown status 'Completed'.", 1, {}},
        {{{{"chunks_completed", 2}}}, "TwelveLabs upload status response was invalid: missing field `status`", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statuses.front().dump());
        // Each case gets its own clock, so its waits can be compared exactly. That is why the
        // upload is called directly here and not through upload(), which uses the fixture's clock.
        FakeClock fresh;
        fake.upload_statuses = std::deque<json>(c.statuses.begin(), c.statuses.end());
        fake.upload_polls = 0;
        const Client client = fake.client(fresh);
        auto asset = upload_multipart_asset(client, FakeTwelveLabs::kApiKey, path, content.size(),
                                            fresh.now() + std::chrono::seconds(600), nullptr, nullptr);
        if (c.error) {
            EXPECT_EQ(asset.error(), *c.error);
        } else {
            EXPECT_TRUE(asset) << asset.error();
        }
        EXPECT_EQ(fake.upload_polls, c.polls);
        EXPECT_EQ(fresh.sleep_seconds(), c.sleeps);
    }
}

TEST_F(UploadTest, DeadlinePassedDuringTransfersIsSeenAtTheFirstPoll) {
    fake.total_chunks = 1;
    write_video(4);
    // Moves the clock 601 s ahead during the PUT, past the 600 s deadline. The chunk and the
    // report still go through; the deadline is noticed before the first status request.
    fake.on_put = [this](std::uint64_t, int, httplib::Response&) { clock.advance(std::chrono::seconds(601)); };
    EXPECT_EQ(upload().error(), "Timed out waiting for TwelveLabs multipart upload 'up-1' to complete.");
    EXPECT_EQ(fake.report_bodies.size(), 1u);
    EXPECT_EQ(fake.upload_polls, 0);
}

TEST_F(UploadTest, StopIsSeenBeforeTheNextChunk) {
    fake.total_chunks = 3;
    write_video(12);
    // Set on the server's thread and read on the uploading one, hence atomic.
    std::atomic<bool> stop = false;
    fake.on_put = [&](std::uint64_t, int, httplib::Response&) { stop = true; };
    EXPECT_EQ(upload(std::chrono::seconds(600), [&] { return stop.load(); }).error(), std::string(kStopRequestedText));
    EXPECT_EQ(fake.puts, 1);
    EXPECT_TRUE(fake.report_bodies.empty());
}

}  // namespace
}  // namespace orvane::processor::providers::twelvelabs
