/*
 * Checks analyze_video against a fake Gemini server, from the file on disk to the text or error
 * that comes back. Files up to kInlineVideoLimitBytes go inside a single generateContent request;
 * larger ones are uploaded in a session, polled until ACTIVE, named by URI in the request and
 * deleted afterwards. Several tests compare the server's ordered request log, since the sequence
 * matters as much as the result: once an upload has given a usable file, the delete must follow
 * failure and stop alike. Waiting runs on the fake clock, and the fixture's stop flag is read by
 * each request it builds.
 */
#include <atomic>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr const char* kVideoKey = "AIzaVideoKey-9876543210fedcbaQRS";
constexpr const char* kVideoStop = "Scan stop requested. Aborted active provider request.";

// Keeps the order of the document, as ordered_json does, so comparisons check key order as well as
// names.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

class GeminiVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_gemini_client_settings({fake.base_url(), clock});
        set_runtime_api_key_override(std::string(kVideoKey));
    }
    void TearDown() override {
        set_gemini_client_settings({});
        set_runtime_api_key_override(std::nullopt);
    }

    //! A file of `size` bytes; sparse (zeros) unless `content` is given.
    std::filesystem::path make_file(const std::string& name, std::uint64_t size, const std::string& content = "") {
        auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        // With content given, its own length decides and size is not used. The stream above is a
        // temporary, closed before the resize.
        if (content.empty()) std::filesystem::resize_file(path, size);
        return path;
    }

    //! A file just above the inline limit, so that it is uploaded.
    std::filesystem::path make_large_file(const std::string& name = "clip.mp4") {
        return make_file(name, kInlineVideoLimitBytes + 1);
    }

    GeminiVideoRequest request_for(const std::filesystem::path& path, bool structured = false) {
        GeminiVideoRequest request;
        request.input_path = path;
        request.model = "gemini-video";
        request.prompt = "Describe the flight.";
        request.timeout_secs = 60;
        request.structured = structured;
        // Captures this, so a request must not outlive the fixture. Having a stop check also makes
        // waits run in slices, on which the sleep counts below depend.
        request.stop_check = [this] { return stop.load(); };
        return request;
    }

    orvane::TempDir dir = orvane::testing::make_test_dir();
    orvane::testing::FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
    std::atomic<bool> stop{false};
};

TEST_F(GeminiVideoTest, SmallFileTravelsInlineAsBase64WithTheSchema) {
    std::string bytes;
    // 7 is odd, so i * 7 modulo 256 passes through all 256 byte values, zero included; for example
    // i = 37 gives 259, stored as 3. Text handling anywhere on the way would change the data.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
    auto path = make_file("small.mp4", bytes.size(), bytes);
    auto text = analyze_video(request_for(path, true));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "analysis text");

    auto requests = fake.recorded();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-video:generateContent");
    EXPECT_EQ(requests[0].key, kVideoKey);
    auto body = ordered_json::parse(requests[0].body);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"contents", "generationConfig"}));
    const auto& parts = body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].dump(), R"({"text":"Describe the flight."})");
    EXPECT_EQ(keys_of(parts[1]["inline_data"]), (std::vector<std::string>{"mime_type", "data"}));
    EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "video/mp4");
    EXPECT_EQ(base64_decode(parts[1]["inline_data"]["data"].get<std::string>()).value(), bytes);
    // build_video_response_schema already contains the mime type, so it is the whole
    // generationConfig and is not wrapped again.
    EXPECT_EQ(body["generationConfig"].dump(), build_video_response_schema().dump());
}

TEST_F(GeminiVideoTest, UnstructuredBodyHasNoGenerationConfig) {
    auto path = make_file("small.mp4", 4, "abcd");
    ASSERT_TRUE(analyze_video(request_for(path, false)));
    auto body = ordered_json::parse(fake.recorded().at(0).body);
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"contents"}));
    EXPECT_EQ(body["contents"][0]["parts"][1]["inline_data"]["data"], "YWJjZA==");
}

TEST_F(GeminiVideoTest, InlineLimitIsInclusive) {
    auto exact = make_file("exact.mp4", kInlineVideoLimitBytes);
    ASSERT_TRUE(analyze_video(request_for(exact)));
    auto requests = fake.recorded();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-video:generateContent");
    // Base64 turns 3 bytes into 4 characters, so a body above limit / 3 * 4 shows that the whole
    // file was sent inside the request.
    EXPECT_GT(requests[0].body_size, kInlineVideoLimitBytes / 3 * 4);

    orvane::testing::FakeGeminiServer second;
    set_gemini_client_settings({second.base_url(), clock});
    ASSERT_TRUE(analyze_video(request_for(make_large_file())));
    EXPECT_EQ(second.recorded_lines(),
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload-session/1", "GET /v1beta/files/abc",
                                        "POST /v1beta/models/gemini-video:generateContent", "DELETE /v1beta/files/abc"}));
}

TEST_F(GeminiVideoTest, UploadStreamsTheFilePollsGeneratesAndDeletes) {
    // One state is used for each poll, so the third poll ends the waiting.
    fake.poll_states = {"PROCESSING", "PROCESSING", "ACTIVE"};
    auto path = make_large_file();
    auto text = analyze_video(request_for(path, true));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "analysis text");

    auto requests = fake.recorded();
    // Start, data, three polls, generate and delete; the indexes below rely on this order.
    ASSERT_EQ(requests.size(), 7u);
    const auto& start = requests[0];
    EXPECT_EQ(start.path, "/upload/v1beta/files");
    EXPECT_EQ(start.key, kVideoKey);
    EXPECT_EQ(start.headers.find("x-goog-upload-protocol")->second, "resumable");
    EXPECT_EQ(start.headers.find("x-goog-upload-command")->second, "start");
    EXPECT_EQ(start.headers.find("x-goog-upload-header-content-length")->second,
              std::to_string(kInlineVideoLimitBytes + 1));
    EXPECT_EQ(start.headers.find("x-goog-upload-header-content-type")->second, "video/mp4");
    EXPECT_EQ(start.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(start.body, R"({"file":{"display_name":"clip.mp4"}})");

    const auto& data = requests[1];
    EXPECT_EQ(data.path, "/upload-session/1");
    EXPECT_EQ(data.key, "") << "the upload URL is used unchanged";
    // The whole file goes in one request, starting at offset 0 and closing the session with the
    // same command.
    EXPECT_EQ(data.headers.find("x-goog-upload-offset")->second, "0");
    EXPECT_EQ(data.headers.find("x-goog-upload-command")->second, "upload, finalize");
    EXPECT_EQ(data.headers.find("Content-Length")->second, std::to_string(kInlineVideoLimitBytes + 1));
    EXPECT_EQ(data.headers.find("Content-Type")->second, "video/mp4");
    EXPECT_EQ(data.body_size, kInlineVideoLimitBytes + 1);
    // The size alone would not show damaged content, so the hash is compared with that of the file
    // on disk.
    EXPECT_EQ(data.body_sha256, sha256_file_hex(path).value());

    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(requests[i].method + " " + requests[i].path, "GET /v1beta/files/abc");
        EXPECT_EQ(requests[i].key, kVideoKey);
    }
    auto body = ordered_json::parse(requests[5].body);
    // The prompt refers to the upload by uri, while polling and deleting use its name, so both
    // fields of the upload reply are needed.
    EXPECT_EQ(body["contents"].dump(),
              R"([{"parts":[{"text":"Describe the flight."},)"
              R"({"file_data":{"mime_type":"video/mp4","file_uri":"https://files.example/abc"}}]}])");
    EXPECT_EQ(body["generationConfig"].dump(), build_video_response_schema().dump());
    EXPECT_EQ(requests[6].method + " " + requests[6].path, "DELETE /v1beta/files/abc");
    EXPECT_EQ(requests[6].key, kVideoKey);

    // Two 5-second waits between the three polls, in 200 ms slices.
    EXPECT_EQ(clock->total(), milliseconds(10000));
    EXPECT_EQ(clock->sleeps().size(), 50u);
}

TEST_F(GeminiVideoTest, NonUtf8NameAndBareFileName) {
    // This name has no "files/" prefix; the requests below show it being added, so both forms lead
    // to the same kind of path.
    fake.upload_reply = R"({"file":{"name":"xyz-1","uri":"https://files.example/xyz-1"}})";
    // The byte 0xFF is never valid in UTF-8 and could not go in a JSON string, so the neutral name
    // input.mp4 is sent. The upload itself still reads the real path.
    auto path = make_large_file("clip-\xff.mp4");
    ASSERT_TRUE(analyze_video(request_for(path)));
    auto requests = fake.recorded();
    EXPECT_EQ(requests[0].body, R"({"file":{"display_name":"input.mp4"}})");
    EXPECT_EQ(fake.recorded_lines(),
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload-session/1",
                                        "GET /v1beta/files/xyz-1", "POST /v1beta/models/gemini-video:generateContent",
                                        "DELETE /v1beta/files/xyz-1"}));
}

TEST_F(GeminiVideoTest, FailedProcessingStillDeletesTheFile) {
    fake.poll_states = {"PROCESSING", "PROCESSING", "FAILED"};
    auto result = analyze_video(request_for(make_large_file()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), R"(Gemini file processing failed: {"name":"files/abc","state":"FAILED"})");
    EXPECT_EQ(fake.recorded_lines(),
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload-session/1", "GET /v1beta/files/abc",
                                        "GET /v1beta/files/abc", "GET /v1beta/files/abc", "DELETE /v1beta/files/abc"}));
}

TEST_F(GeminiVideoTest, FileThatNeverBecomesActiveTimesOutAfterSixtyPolls) {
    // The last state repeats once the list is used up, so this single entry holds for all 60
    // polls.
    fake.poll_states = {"PROCESSING"};
    auto result = analyze_video(request_for(make_large_file()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Timed out waiting for Gemini file to become ACTIVE after 300 seconds.");
    auto lines = fake.recorded_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /v1beta/files/abc"), 60);
    EXPECT_EQ(lines.back(), "DELETE /v1beta/files/abc");
    // 60 polls with a 5-second wait after each, the last included, make 300 seconds.
    EXPECT_EQ(clock->total(), milliseconds(300000));
}

TEST_F(GeminiVideoTest, StopDuringAPollWaitStillDeletes) {
    fake.poll_states = {"PROCESSING"};
    // Polls happen at 0 and 5 seconds, so 7000 ms falls inside the second wait, after 25 + 10
    // slices. That gives two GET lines, and the delete goes out although the stop flag is already
    // set: cleanup must not obey it, or the file would stay on the server.
    clock->on_sleep = [this](milliseconds total) {
        if (total >= milliseconds(7000)) stop = true;
    };
    auto result = analyze_video(request_for(make_large_file()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kVideoStop);
    EXPECT_EQ(clock->total(), milliseconds(7000));
    EXPECT_EQ(fake.recorded_lines(),
              (std::vector<std::string>{"POST /upload/v1beta/files", "POST /upload-session/1", "GET /v1beta/files/abc",
                                        "GET /v1beta/files/abc", "DELETE /v1beta/files/abc"}));
}

TEST_F(GeminiVideoTest, UploadStartFailures) {
    auto path = make_large_file();
    fake.send_upload_url = false;
    auto missing = analyze_video(request_for(path));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Upload start succeeded but x-goog-upload-url header missing.");
    EXPECT_EQ(fake.recorded_lines(), (std::vector<std::string>{"POST /upload/v1beta/files"}));

    // send_upload_url is still false, yet the status error is reported: the status is checked
    // before the header.
    fake.start_status = 403;
    fake.start_body = "denied";
    auto refused = analyze_video(request_for(path));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Gemini files start upload failed (403 Forbidden): denied");
}

TEST_F(GeminiVideoTest, UploadReplyWithoutUriIsAnErrorWithNothingToDelete) {
    fake.upload_reply = R"({"file":{"name":"files/abc"}})";
    auto result = analyze_video(request_for(make_large_file()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), R"(Upload response missing file.uri: {"file":{"name":"files/abc"}})");
    EXPECT_EQ(fake.recorded().size(), 2u);
}

TEST_F(GeminiVideoTest, DeleteFailureIsCombinedWithAFailureAndReportedAfterSuccess) {
    auto path = make_large_file();
    // Stays in force for both calls, while the queued 500 is used up by the first; the second
    // therefore generates normally and fails only in cleanup.
    fake.delete_status = 500;
    const std::string delete_text =
        R"(Gemini file delete failed (500 Internal Server Error): {"error":{"message":"delete refused"}})";

    fake.queue_generate({500, "generation broke", {}});
    auto both = analyze_video(request_for(path));
    ASSERT_FALSE(both);
    // The first failure leads and the delete failure is added in parentheses, so neither is lost.
    EXPECT_EQ(both.error(),
              "Gemini generateContent failed (500 Internal Server Error): generation broke "
              "(also failed deleting uploaded Gemini file 'files/abc': " +
                  delete_text + ")");

    ::testing::internal::CaptureStderr();
    auto ok = analyze_video(request_for(path));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, "analysis text");
    // A failed cleanup must not cost the caller a finished analysis, so it is only written to
    // standard error.
    EXPECT_EQ(err, "Gemini uploaded file cleanup failed for 'files/abc': " + delete_text + "\n");
}

TEST_F(GeminiVideoTest, MissingInputFile) {
    auto result = analyze_video(request_for(dir.path() / "none.mp4"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed reading input file '" + (dir.path() / "none.mp4").string() +
                                  "': No such file or directory");
    EXPECT_TRUE(fake.recorded().empty());
}

TEST_F(GeminiVideoTest, StopOrMissingKeyBeforeTheCallSendsNothing) {
    auto path = make_file("small.mp4", 4, "abcd");
    stop = true;
    auto stopped = analyze_video(request_for(path));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kVideoStop);

    // Cleared so the second call gets past the stop check. With the override and both variables
    // gone, the key lookup is what fails.
    stop = false;
    set_runtime_api_key_override(std::nullopt);
    ::unsetenv("GEMINI_API_KEY");
    ::unsetenv("GOOGLE_API_KEY");
    auto keyless = analyze_video(request_for(path));
    ASSERT_FALSE(keyless);
    EXPECT_TRUE(keyless.error().starts_with("Missing API key.")) << keyless.error();
    EXPECT_TRUE(fake.recorded().empty());
}

TEST_F(GeminiVideoTest, ClosedPortGivesAnErrorWithoutTheKey) {
    int closed_port = 0;
    {
        // The probe takes a free port and gives it up at the end of the block, so nothing listens
        // there and connecting is refused.
        orvane::testing::FakeHttpServer probe;
        probe.start();
        closed_port = probe.port();
    }
    set_gemini_client_settings({"http://127.0.0.1:" + std::to_string(closed_port), clock});
    ::testing::internal::CaptureStderr();
    // Small and large file fail in different first requests, generateContent and the upload start,
    // so both error paths are covered.
    auto inline_result = analyze_video(request_for(make_file("small.mp4", 4, "abcd")));
    auto upload_result = analyze_video(request_for(make_large_file()));
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(inline_result);
    ASSERT_FALSE(upload_result);
    EXPECT_TRUE(inline_result.error().starts_with("Gemini generateContent request failed: ")) << inline_result.error();
    EXPECT_TRUE(upload_result.error().starts_with("Gemini files start upload failed: ")) << upload_result.error();
    for (const auto& text : {inline_result.error(), upload_result.error(), err}) {
        EXPECT_EQ(text.find(kVideoKey), std::string::npos) << text;
        // Looking for "key=" as well catches a query string left in with the key altered or cut
        // short.
        EXPECT_EQ(text.find("key="), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace orvane::processor::providers::gemini
