/*
 * Runs the TwelveLabs client against a local fake service and a fake clock, from the checks on the
 * video file to the text of the finished task. analyze_video uploads the file in chunks, waits for
 * the upload and for the asset, then creates a task and polls it. Some tests call a later stage
 * directly with a ready asset id. Each test scripts the fake's replies before it calls the client
 * and then reads what the fake recorded. Waits pass on the shared clock, which makes exact times
 * and deadlines testable.
 */
#include "processor/providers/twelvelabs.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_twelvelabs_server.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;
using orvane::testing::FakeClock;
using orvane::testing::FakeTwelveLabs;

// Holds what the tests share: a folder for input files, the clock and the fake service. The API
// key is set through a global override, so TearDown has to clear it again.
class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override { set_runtime_api_key_override(FakeTwelveLabs::kApiKey); }
    void TearDown() override { set_runtime_api_key_override(std::nullopt); }

    // The file is not opened here, so a path that does not exist is fine. The 600 seconds are the
    // limit for the whole call, upload included. structured raises the token limit of the task
    // from 4096 to 8192.
    TwelveLabsVideoRequest request_for(const std::filesystem::path& path, bool structured = false) {
        TwelveLabsVideoRequest request;
        request.input_path = path;
        request.model = "pegasus1.5";
        request.prompt = "Describe the flight.";
        request.timeout_secs = 600;
        request.structured = structured;
        return request;
    }
    // The settings carry a plain pointer to the fixture's clock, which outlives the call.
    Result<std::string> analyze(const TwelveLabsVideoRequest& request) {
        return analyze_video(request, ClientSettings{fake.base_url(), &clock});
    }
    std::filesystem::path write_file(const char* name, const std::string& bytes) {
        auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // truncate lengthens the file without writing data, so on file systems with sparse files a
    // size above 4 GiB takes almost no space or time.
    std::filesystem::path sparse_file(const char* name, std::uint64_t size) {
        auto path = write_file(name, "");
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
        return path;
    }

    orvane::TempDir dir = orvane::testing::make_test_dir();
    // The clock is declared before the fake and so destroyed after it, which matters because some
    // tests hand the fake a pointer to it.
    FakeClock clock;
    FakeTwelveLabs fake;
};

TEST_F(AnalysisTest, GeneratedClipIsUploadedAndTheTaskTextReturned) {
    const auto clip = dir.path() / "clip.mp4";
    auto made = run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=160x120:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                             clip.string()});
    // If ffmpeg ran and failed, its stderr is shown; if it could not be run, the launch error is
    // shown instead.
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error().message);
    const auto bytes = read_regular_file(clip, 1 << 24).value();

    fake.chunk_size = 4096;
    // Rounds up so that a partial last chunk counts: 10000 bytes in chunks of 4096 make 3.
    fake.total_chunks = (bytes.size() + fake.chunk_size - 1) / fake.chunk_size;
    // The reply to the create call carries a single upload URL. A clip of more than one chunk
    // therefore makes the client ask for the rest, which the check on presigned_bodies expects to
    // happen in one request.
    fake.urls_in_create_reply = 1;
    // Two upload states mean one wait between them, and the three task states below mean two.
    fake.upload_statuses = {json{{"status", "active"}}, json{{"status", "completed"}}};
    fake.task_statuses = {json{{"status", "queued"}}, json{{"status", "processing"}},
                          json{{"status", "ready"}, {"result", {{"data", "  the model's answer \n"}}}}};

    auto text = analyze(request_for(clip, true));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "the model's answer");
    EXPECT_EQ(fake.unauthorised, 0);

    // Joining the received chunks and comparing them with the file shows that no byte was lost,
    // repeated or moved.
    std::string received;
    for (const auto& [index, chunk] : fake.chunks) received += chunk;
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(fake.create_bodies.at(0)["filename"], "clip.mp4");
    EXPECT_EQ(fake.create_bodies.at(0)["total_size"], bytes.size());
    EXPECT_EQ(fake.presigned_bodies.size(), fake.total_chunks > 1 ? 1u : 0u);
    // Comparing whole objects also catches extra fields. The temperature has to be sent as the
    // double 0.2, since a widened float would be 0.2000000030 and compare unequal.
    EXPECT_EQ(fake.task_bodies.at(0), (json{{"model_name", "pegasus1.5"},
                                            {"video", {{"type", "asset_id"}, {"asset_id", "asset-1"}}},
                                            {"prompt", "Describe the flight."},
                                            {"temperature", 0.2},
                                            {"max_tokens", 8192}}));
    EXPECT_EQ(fake.task_polls, 3);
    EXPECT_EQ(clock.sleep_seconds(), (std::vector<long>{5, 5, 5}));  // one upload poll wait, two task poll waits
}

TEST_F(AnalysisTest, PlainPromptAsksForFewerTokens) {
    // The four bytes written below fit into one chunk, so the fake has to expect just one.
    fake.total_chunks = 1;
    ASSERT_TRUE(analyze(request_for(write_file("v.mp4", "1234"))));
    EXPECT_EQ(fake.task_bodies.at(0)["max_tokens"], 4096);
    EXPECT_EQ(fake.task_bodies.at(0)["temperature"], 0.2);
}

TEST_F(AnalysisTest, FileChecksComeBeforeAnyRequest) {
    EXPECT_EQ(analyze(request_for(write_file("empty.mp4", ""))).error(),
              "Prepared video is empty; TwelveLabs requires a non-empty video.");
    // One byte over the limit of 4 * 1024^3 = 4294967296 is enough to be refused.
    EXPECT_EQ(analyze(request_for(sparse_file("big.mp4", MAX_UPLOAD_BYTES + 1))).error(),
              "Prepared video is 4294967297 bytes, but TwelveLabs multipart upload supports local videos up to "
              "4294967296 bytes.");
    const auto missing = dir.path() / "missing.mp4";
    EXPECT_EQ(analyze(request_for(missing)).error(),
              "Failed reading input file metadata '" + missing.string() + "': No such file or directory");
    EXPECT_TRUE(fake.create_bodies.empty());

    // Exactly 4 GiB passes the size check and reaches the upload session.
    fake.edit_create_reply = [](json& reply) { reply["chunk_size"] = 0; };
    // The chunk size of 0 ends the call right after the session is created. Without it the client
    // would go on to upload 4 GiB.
    EXPECT_EQ(analyze(request_for(sparse_file("limit.mp4", MAX_UPLOAD_BYTES))).error(),
              "TwelveLabs multipart upload session response was invalid: chunk_size must be greater than zero");
    EXPECT_EQ(fake.create_bodies.at(0)["total_size"], MAX_UPLOAD_BYTES);
}

TEST_F(AnalysisTest, StopBeforeTheCallNeedsNoKey) {
    set_runtime_api_key_override(std::nullopt);
    ::unsetenv("TWELVELABS_API_KEY");
    // There is no key and no file, so a client that looked for either first would report that
    // error. Getting the stop text shows that the stop check comes before both.
    auto request = request_for(dir.path() / "missing.mp4");
    request.stop_check = [] { return true; };
    EXPECT_EQ(analyze(request).error(), std::string(kStopRequestedText));
}

TEST_F(AnalysisTest, TaskStates) {
    // A null result counts the same as an absent one. For a failed task the reason is
    // error.message, or error.error.message one level down, both trimmed. Other values are printed
    // as JSON, which is why "oops" keeps its quotes and 42 has none. Status names are matched with
    // their case, so "Ready" is unknown.
    struct Case {
        json status;
        const char* want;
    } cases[] = {
        {{{"status", "ready"}, {"result", nullptr}}, "TwelveLabs analysis task 'task-1' is ready but omitted result."},
        {{{"status", "ready"}}, "TwelveLabs analysis task 'task-1' is ready but omitted result."},
        {{{"status", "failed"}}, "TwelveLabs analysis task 'task-1' failed: no error details"},
        {{{"status", "failed"}, {"error", {{"message", "bad input"}}}},
         "TwelveLabs analysis task 'task-1' failed: bad input"},
        {{{"status", "failed"}, {"error", {{"error", {{"message", " deep "}}}}}},
         "TwelveLabs analysis task 'task-1' failed: deep"},
        {{{"status", "failed"}, {"error", 42}}, "TwelveLabs analysis task 'task-1' failed: 42"},
        {{{"status", "failed"}, {"error", "oops"}}, "TwelveLabs analysis task 'task-1' failed: \"oops\""},
        {{{"status", "Ready"}}, "TwelveLabs analysis task 'task-1' returned unknown status 'Ready'."},
        {{{"status", "running"}}, "TwelveLabs analysis task 'task-1' returned unknown status 'running'."},
        {{{"state", "ready"}}, "TwelveLabs analysis task response was invalid: missing field `status`"},
    };
    const Client client = fake.client(clock);
    // The upload is skipped here, so the request supplies the model and prompt while its path is
    // not read.
    const auto request = request_for("unused.mp4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.dump());
        fake.task_statuses = {c.status};
        // The deadline is a point in time on the fake clock, not a duration, so it is worked out
        // anew for each row.
        auto text = run_analysis_task(client, FakeTwelveLabs::kApiKey, "asset-1", request,
                                      clock.now() + std::chrono::seconds(60), nullptr);
        EXPECT_EQ(text.error(), c.want);
    }
}

TEST_F(AnalysisTest, TheTaskWaitsUntilTheUploadedAssetIsReady) {
    fake.total_chunks = 1;
    fake.asset_clock = &clock;
    // Asset polls come 2 seconds apart, so 3 seconds of processing are first seen to be over at
    // the third poll.
    fake.asset_processing_for = std::chrono::seconds(3);
    auto text = analyze(request_for(write_file("v.mp4", "1234")));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "generated text");
    EXPECT_EQ(fake.asset_polls, 3) << "processing at 0 s and 2 s, ready at 4 s";
    // Guards the order of the steps: a task created while the asset was still processing would be
    // counted here.
    EXPECT_EQ(fake.tasks_before_ready, 0);
    // The two asset waits account for all 4 seconds, so neither the upload nor the task added a
    // wait.
    EXPECT_EQ(clock.total(), std::chrono::seconds(4));
}

TEST_F(AnalysisTest, AssetStates) {
    // A failed asset without a message gets a general reason; one with a message has it quoted and
    // closed with a full stop. The second row carries no _id, so the id in its error has to come
    // from the argument.
    struct Case {
        json asset;
        const char* want;
    } cases[] = {
        {{{"_id", "asset-1"}, {"status", "failed"}},
         "TwelveLabs asset 'asset-1' failed: the platform failed to process the upload."},
        {{{"status", "failed"}, {"message", "The video codec is not supported"}},
         "TwelveLabs asset 'asset-1' failed: The video codec is not supported."},
        {{{"status", "Ready"}}, "TwelveLabs asset 'asset-1' returned unknown status 'Ready'."},
        {{{"_id", "asset-1"}}, "TwelveLabs asset status response was invalid: missing field `status`"},
    };
    const Client client = fake.client(clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset.dump());
        // Returning false leaves a request to the fake's normal handling. The lambda refers to the
        // loop variable c, so it must not be called after the loop; it is cleared before the next
        // requests.
        fake.intercept = [&](const std::string& method, const std::string& path, httplib::Response& res) {
            if (method != "GET" || path != "/v1.3/assets/asset-1") return false;
            res.set_content(c.asset.dump(), "application/json");
            return true;
        };
        auto ready = wait_for_asset_ready(client, FakeTwelveLabs::kApiKey, "asset-1",
                                          clock.now() + std::chrono::seconds(60), nullptr, nullptr);
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error(), c.want);
    }

    // Still processing when the call's time is up; a stop during the wait ends it at the next slice.
    fake.intercept = nullptr;
    fake.total_chunks = 1;
    fake.asset_clock = &clock;
    // An hour is longer than both limits used below, so the asset cannot become ready by itself in
    // either call.
    fake.asset_processing_for = std::chrono::hours(1);
    auto request = request_for(write_file("v.mp4", "1234"));
    request.timeout_secs = 10;
    EXPECT_EQ(analyze(request).error(), "Timed out waiting for TwelveLabs asset 'asset-1' to be ready.");
    EXPECT_TRUE(fake.task_bodies.empty());
    // With polls 2 seconds apart, 2.5 seconds falls in the middle of the second wait.
    const auto stop_at = clock.now() + std::chrono::milliseconds(2500);
    request.timeout_secs = 600;
    request.stop_check = [&] { return clock.now() >= stop_at; };
    EXPECT_EQ(analyze(request).error(), kStopRequestedText);
    // Sleeping through the whole second wait would end at 4 seconds, 1.5 after the stop. Staying
    // under 1 second shows that the wait is cut into shorter slices with a stop check between
    // them.
    EXPECT_LT(clock.now() - stop_at, std::chrono::seconds(1));
    EXPECT_TRUE(fake.task_bodies.empty());
}

TEST_F(AnalysisTest, AModelTheServiceRefusesIsSaidSoPlainly) {
    fake.total_chunks = 1;
    auto request = request_for(write_file("v.mp4", "1234"));
    request.model = "pegasus1.2";
    EXPECT_EQ(analyze(request).error(), "TwelveLabs does not accept the model pegasus1.2 for analysis.");
    // Any other refusal of the task keeps the service's words.
    fake.intercept = [](const std::string& method, const std::string& path, httplib::Response& res) {
        // Only the creation of the task is answered here. The upload and the asset polls pass
        // through, so the call gets as far as the task.
        if (method != "POST" || path != "/v1.3/analyze/tasks") return false;
        res.status = 400;
        res.set_content(R"({"code":"video_duration_too_short","message":"The video is too short."})",
                        "application/json");
        return true;
    };
    // The accepted model returns, so the refusal can only come from the 400 above and not from the
    // model name.
    request.model = "pegasus1.5";
    EXPECT_EQ(analyze(request).error(),
              "TwelveLabs create async analysis task failed: TwelveLabs API error 400 Bad Request: The video is too "
              "short.");
}

TEST_F(AnalysisTest, GeneratedTextIsTheFirstNonBlankCandidate) {
    // The rows fix the search order: data comes before text, and both are also looked up inside a
    // result object, ahead of content. Blank strings and values of other types, such as 5, are
    // passed over. The string "r" under result loses to content, and a reply that is itself a
    // string gives no text.
    struct Case {
        const char* result;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"data":"  hello  "})", "hello"},
        {R"({"data":"  ","text":"x"})", "x"},
        {R"({"data":5,"result":{"text":"x"}})", "x"},
        {R"({"result":{"data":"d","text":"t"},"content":"c"})", "d"},
        {R"({"result":"r","content":"c"})", "c"},
        {R"({"output":" o "})", "o"},
        {R"("bare")", std::nullopt},
        {R"({"data":""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto text = extract_generated_text(json::parse(c.result));
        if (c.want) {
            EXPECT_EQ(text.value(), *c.want);
        } else {
            // The error repeats the whole reply as JSON, so the log shows what came back in place
            // of text.
            EXPECT_EQ(text.error(),
                      "TwelveLabs response did not include generated text: " + json::parse(c.result).dump());
        }
    }
}

TEST_F(AnalysisTest, UploadTimeShortensTheTaskDeadline) {
    fake.total_chunks = 1;
    // The single chunk uses up 590 of the 600 seconds. If the time limit began anew with the task,
    // polling would go on far longer than the 10 seconds that are left.
    fake.on_put = [this](std::uint64_t, int, httplib::Response&) { clock.advance(std::chrono::seconds(590)); };
    // This one state has to serve every poll, so the task does not finish and only the deadline
    // can end the call.
    fake.task_statuses = {json{{"status", "processing"}}};
    EXPECT_EQ(analyze(request_for(write_file("v.mp4", "1234"))).error(),
              "Timed out waiting for TwelveLabs analysis task 'task-1' to complete.");
    EXPECT_EQ(fake.task_bodies.size(), 1u);
    EXPECT_EQ(fake.task_polls, 2);  // at 590 s and 595 s; at 600 s the deadline has come
}

}  // namespace
}  // namespace orvane::processor::providers::twelvelabs
