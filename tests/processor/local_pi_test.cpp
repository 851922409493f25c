/*
 * Tests the provider that samples frames from a video and sends them to a local chat service. The
 * sampling tests need no video and pin exact indices. The fixture tests run ffmpeg on a generated
 * clip whose brightness rises with time, and a loopback server records the request, so the images
 * that arrive tell which moments were sampled. The chat tests call the HTTP step directly to pin
 * its error texts. A reply must be set before the call that should receive it, and requests are
 * read back afterwards.
 */
#include "processor/providers/local_pi.hpp"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"

namespace orvane::processor::providers::local_pi {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;
using Indices = std::vector<std::size_t>;

// The lists pin rounding as well as choice. Even mode with 8 of 100 rounds i x 99 / 7 down, so
// 14.14 gives 14 and 84.86 gives 84. Interleave takes neighbouring pairs: 8 gives starts 0, 33, 66
// and 99, and 99 has no follower, so seven indices come back. The maximum is an upper limit, not a
// promised count.
TEST(LocalPiSampling, ExamplesWithOneHundredFrames) {
    struct Case {
        std::size_t max;
        bool interleave;
        Indices want;
    } cases[] = {
        {8, true, {0, 1, 33, 34, 66, 67, 99}},
        {9, true, {0, 1, 33, 34, 66, 67, 99}},
        {6, true, {0, 1, 49, 50, 99}},
        {3, true, {0, 1, 99}},
        {2, true, {0, 1}},
        {8, false, {0, 14, 28, 42, 56, 70, 84, 99}},
        {2, false, {0, 99}},
        // One frame: the middle one, in either mode, instead of dividing by zero.
        {1, true, {49}},
        {1, false, {49}},
        {0, true, {}},
        {100, true, Indices(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.max) + (c.interleave ? " interleave" : " even"));
        // The row for 100 holds an empty list as a marker. Its real expectation, 0 to 99, is built
        // in a copy because the rows are const here.
        auto want = c.want;
        if (c.max == 100) {
            for (std::size_t i = 0; i < 100; ++i) want.push_back(i);
        }
        EXPECT_EQ(select_frame_indices(100, c.max, c.interleave), want);
    }
    // With fewer frames than the maximum, all five come back once, without pairing or repeats.
    EXPECT_EQ(select_frame_indices(5, 8, true), (Indices{0, 1, 2, 3, 4}));
    EXPECT_EQ(select_frame_indices(0, 8, true), Indices{});

    std::vector<fs::path> frames;
    // Names from f1000 to f1099 carry their index in the last two digits, so f1014 is index 14.
    for (int i = 0; i < 100; ++i) frames.push_back("f" + std::to_string(1000 + i));
    auto spread = sample_frames_evenly(frames, 8);
    ASSERT_EQ(spread.size(), 8u);
    EXPECT_EQ(spread[1], "f1014");
    EXPECT_EQ(spread[7], "f1099");
    EXPECT_EQ(sample_frames_evenly(frames, 1), std::vector<fs::path>{"f1049"});
    EXPECT_TRUE(sample_frames_evenly(frames, 0).empty());
}

// Names are written out of order because the list must be sorted, not left in directory order.
// Zero-padded numbers make name order equal frame order. The extension test is exact: .JPG and
// .jpeg are left out.
TEST(LocalPiSampling, ListsOnlyJpgFilesInFrameOrder) {
    auto dir = orvane::testing::make_test_dir();
    for (auto name : {"frame-000010.jpg", "frame-000002.jpg", "frame-000001.jpg", "x.JPG", "y.jpeg", "notes.txt"}) {
        ASSERT_TRUE(write_file_atomically(dir.path() / name, "x"));
    }
    EXPECT_EQ(list_extracted_frames(dir.path()),
              (std::vector<fs::path>{dir.path() / "frame-000001.jpg", dir.path() / "frame-000002.jpg",
                                     dir.path() / "frame-000010.jpg"}));
    // A folder that does not exist counts as having no frames.
    EXPECT_TRUE(list_extracted_frames(dir.path() / "missing").empty());
}

// A chat server on loopback that records each request and answers as told.
class FakeChatServer {
public:
    FakeChatServer() {
        // httplib runs handlers on its own threads while the test reads from another, so the
        // shared state is touched under mutex_. The route must match exactly, so a request with
        // extra slashes before api would not be recorded.
        server_.server().Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            content_types_.push_back(req.get_header_value("Content-Type"));
            res.status = status_;
            res.set_content(reply_, "application/json");
        });
        server_.start();
    }
    // Stays in force until the next call. Status and body change under one lock, so a request
    // cannot get the new status with the old body.
    void answer(int status, std::string reply) {
        std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = std::move(reply);
    }
    nlohmann::json last_request() {
        std::lock_guard lock(mutex_);
        return bodies_.empty() ? nlohmann::json() : nlohmann::json::parse(bodies_.back());
    }
    std::string last_raw_request() {
        std::lock_guard lock(mutex_);
        return bodies_.empty() ? "" : bodies_.back();
    }
    std::string last_content_type() {
        std::lock_guard lock(mutex_);
        return content_types_.empty() ? "" : content_types_.back();
    }
    // Counts over the server's whole life, so a test that makes several calls must compare with an
    // earlier count.
    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return bodies_.size();
    }
    std::string base_url() const { return server_.base_url(); }
    void stop() { server_.stop(); }

private:
    orvane::testing::FakeHttpServer server_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> content_types_;
    // The defaults form a usable reply, so tests that care only about the request need not call
    // answer.
    int status_ = 200;
    std::string reply_ = R"({"message":{"role":"assistant","content":"ok"}})";
};

// Members are built from top to bottom, so their order matters: tmp_ must exist before TMPDIR
// points to it, and chat_ must be listening before its address goes into LOCAL_PI_BASE_URL.
class LocalPiAnalysis : public ::testing::Test {
protected:
    void SetUp() override {
        // One second at 25 fps; brightness tells each frame's time.
        clip_ = orvane::testing::make_ramp_clip(media_.path() / "flight.mp4", 1.0, 25);
    }

    //! Brightness of each image the server received, in order.
    std::vector<int> received_luminance() {
        std::vector<int> out;
        // Without a recorded request this is null; indexing then creates empty nodes and the loop
        // runs zero times.
        auto request = chat_.last_request();
        for (const auto& image : request["messages"][0]["images"]) {
            auto bytes = base64_decode(image.get<std::string>()).value();
            // The same file is overwritten for each image, so its brightness must be read before
            // the next round.
            auto file = media_.path() / "received.jpg";
            EXPECT_TRUE(write_file_atomically(file, bytes));
            // An unreadable image becomes -1 instead of being skipped, so later values keep their
            // positions.
            out.push_back(testing::image_luminance(file).value_or(-1));
        }
        return out;
    }

    // Looks for work folders by name prefix, directly in the folder that TMPDIR names.
    bool frames_folder_left() {
        for (auto& entry : fs::directory_iterator(tmp_.path())) {
            if (entry.path().filename().string().starts_with("orvane-local-frames-")) return true;
        }
        return false;
    }

    TempDir media_ = orvane::testing::make_test_dir();
    TempDir tmp_ = orvane::testing::make_test_dir();
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    FakeChatServer chat_;
    // The extra slashes must be trimmed by the provider, or the request path would not match the
    // server's route.
    ScopedEnv base_url_{"LOCAL_PI_BASE_URL", chat_.base_url() + "//"};
    ScopedEnv fps_{"LOCAL_PI_EXTRACT_FPS", " 5 "};
    ScopedEnv max_{"LOCAL_PI_MAX_FRAMES", std::nullopt};
    ScopedEnv mode_{"LOCAL_PI_SAMPLE_MODE", std::nullopt};
    ScopedEnv model_{"LOCAL_PI_MODEL", std::nullopt};
    fs::path clip_;
};

TEST_F(LocalPiAnalysis, SendsModelPromptAndFramesAndReturnsTheReply) {
    chat_.answer(200, R"({"model":"llava","message":{"role":"assistant","content":"  Two laps, one crash.\n"}})");
    // No model is set in the environment, and the requested gemini- name is not passed on, so
    // llava is expected. The reply's outer spaces and line break are trimmed.
    auto reply = analyze_video(clip_, "Describe the flight.", "gemini-3.1-flash-lite", 30);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "Two laps, one crash.");

    EXPECT_EQ(chat_.last_content_type(), "application/json");
    // Checked as raw text because nlohmann::json sorts object keys when parsing, which would hide
    // that model and stream are sent before messages.
    EXPECT_TRUE(chat_.last_raw_request().starts_with(R"({"model":"llava","stream":false,"messages":[{"role":"user",)"))
        << chat_.last_raw_request().substr(0, 120);
    auto request = chat_.last_request();
    EXPECT_EQ(request["messages"].size(), 1u);
    EXPECT_EQ(request["messages"][0]["content"], "Describe the flight.");
    // Five frames at 5 fps fit under the default maximum of 8: all sent, in order.
    auto luminance = received_luminance();
    ASSERT_EQ(luminance.size(), 5u);
    // Frames lie 0.2 s apart and the ramp rises by 15 a second, so about 0, 3, 6, 9 and 12 are
    // expected.
    for (std::size_t i = 0; i < luminance.size(); ++i) EXPECT_NEAR(luminance[i], i * 0.2 * 15, 5) << i;
    EXPECT_FALSE(frames_folder_left());
}

// With five extracted frames and a maximum of 4, pairs start at 0 and 4, giving 0, 1 and 4, so
// three images are sent; even mode sends four. The +4 row sets no mode and so pins pairs as the
// default. A maximum of 0 parses but selects nothing, hence the no-frames error. The comma in
// 5,hflip would start a second ffmpeg filter, so that text must fail as a number.
TEST_F(LocalPiAnalysis, SettingsFromTheEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::optional<std::string>>> env;
        std::string requested_model;
        std::string error;  // empty: success
        std::size_t images;
        std::string model;
    } cases[] = {
        {"fps zero", {{"LOCAL_PI_EXTRACT_FPS", "0"}}, "m", "LOCAL_PI_EXTRACT_FPS must be > 0", 0, ""},
        {"fps negative", {{"LOCAL_PI_EXTRACT_FPS", "-1"}}, "m", "LOCAL_PI_EXTRACT_FPS must be > 0", 0, ""},
        {"fps text", {{"LOCAL_PI_EXTRACT_FPS", "abc"}}, "m", "Invalid LOCAL_PI_EXTRACT_FPS value: invalid float literal", 0, ""},
        {"fps filter syntax", {{"LOCAL_PI_EXTRACT_FPS", "5,hflip"}}, "m",
         "Invalid LOCAL_PI_EXTRACT_FPS value: invalid float literal", 0, ""},
        {"max zero", {{"LOCAL_PI_MAX_FRAMES", "0"}}, "m",
         "No frames were extracted. Validate that input video is readable.", 0, ""},
        {"max negative", {{"LOCAL_PI_MAX_FRAMES", "-1"}}, "m",
         "Invalid LOCAL_PI_MAX_FRAMES value: invalid digit found in string", 0, ""},
        {"max empty", {{"LOCAL_PI_MAX_FRAMES", ""}}, "m",
         "Invalid LOCAL_PI_MAX_FRAMES value: cannot parse integer from empty string", 0, ""},
        {"max plus four, pairs", {{"LOCAL_PI_MAX_FRAMES", "+4"}}, "m", "", 3, "m"},
        {"max four, even", {{"LOCAL_PI_MAX_FRAMES", "4"}, {"LOCAL_PI_SAMPLE_MODE", "even"}}, "m", "", 4, "m"},
        {"max four, Interleave", {{"LOCAL_PI_MAX_FRAMES", "4"}, {"LOCAL_PI_SAMPLE_MODE", " Interleave "}}, "m", "", 3,
         "m"},
        {"model case-sensitive", {}, "Gemini-x", "", 5, "Gemini-x"},
        {"blank model is unset", {{"LOCAL_PI_MODEL", "  "}}, "gemini-2.5-pro", "", 5, "llava"},
        {"model set", {{"LOCAL_PI_MODEL", " qwen2.5vl "}}, "gemini-2.5-pro", "", 5, "qwen2.5vl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, also when it ends by continue, so a row's values do not
        // leak into the next row.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
        const auto before = chat_.requests();
        auto reply = analyze_video(clip_, "p", c.requested_model, 30);
        if (!c.error.empty()) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), c.error);
            // An unusable setting must stop the run before anything is sent.
            EXPECT_EQ(chat_.requests(), before);
            continue;
        }
        ASSERT_TRUE(reply) << reply.error();
        auto request = chat_.last_request();
        EXPECT_EQ(request["model"], c.model);
        EXPECT_EQ(request["messages"][0]["images"].size(), c.images);
    }
    EXPECT_FALSE(frames_folder_left());
}

TEST_F(LocalPiAnalysis, OneFrameIsTheMiddleOne) {
    ScopedEnv max("LOCAL_PI_MAX_FRAMES", "1");
    ASSERT_TRUE(analyze_video(clip_, "p", "m", 30));
    // Index 2 is the middle of five frames, taken at 0.4 s, where the ramp is at about 6.
    auto luminance = received_luminance();
    ASSERT_EQ(luminance.size(), 1u);
    EXPECT_NEAR(luminance[0], 0.4 * 15, 4);
}

TEST_F(LocalPiAnalysis, UnreadableVideoFailsWithDetailsAndLeavesNoFolder) {
    auto bogus = media_.path() / "bogus.mp4";
    ASSERT_TRUE(write_file_atomically(bogus, "not a video"));
    auto reply = analyze_video(bogus, "p", "m", 30);
    ASSERT_FALSE(reply);
    // Only the start is fixed, because the details after it depend on ffmpeg.
    EXPECT_TRUE(reply.error().starts_with("ffmpeg frame extraction failed for the provided input video. Details: "))
        << reply.error();
    EXPECT_EQ(chat_.requests(), 0u);
    EXPECT_FALSE(frames_folder_left());
}

// No environment or video takes part here. An array at the top level, a message that is not an
// object, and content of spaces alone all count as missing content, and the error repeats the
// whole body.
TEST(LocalPiChat, ReplyErrors) {
    FakeChatServer chat;
    struct Case {
        int status;
        std::string reply;
        std::string error;
    } cases[] = {
        {500, "boom", "Local Pi service returned 500 Internal Server Error: boom"},
        {200, R"({"message":{"content":"  "}})",
         R"(Local Pi service response missing message.content. Full response: {"message":{"content":"  "}})"},
        {200, R"([{"message":{"content":"x"}}])",
         R"(Local Pi service response missing message.content. Full response: [{"message":{"content":"x"}}])"},
        {200, R"({"message":"x"})", R"(Local Pi service response missing message.content. Full response: {"message":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        chat.answer(c.status, c.reply);
        auto got = call_chat_service(chat.base_url(), "m", "p", {"aGk="}, 10);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    chat.answer(200, "{not json");
    auto invalid = call_chat_service(chat.base_url(), "m", "p", {}, 10);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("Invalid JSON from local service: ")) << invalid.error();
    // The request was recorded although its reply was unusable. An empty image list is still sent
    // as an array.
    EXPECT_EQ(chat.last_request().dump(), R"({"messages":[{"content":"p","images":[],"role":"user"}],"model":"m","stream":false})");

    // The address is copied while the server runs and used after stop, when the connection must
    // fail. The call adds a slash, which must not appear doubled in the error.
    const std::string url = chat.base_url();
    chat.stop();
    auto refused = call_chat_service(url + "/", "m", "p", {}, 10);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed calling local Pi service at " + url + "/api/chat: "))
        << refused.error();
}

}  // namespace
}  // namespace orvane::processor::providers::local_pi
