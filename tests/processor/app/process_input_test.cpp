/*
 * Runs process_single_input from clip to stored result, with a real ffmpeg clip, database file and
 * artifact folder, and local fake servers in place of the three providers. ProcessInputTest points
 * the clients at the fakes and notes what the callbacks report: stages, sizes, prepared copies and
 * location calls. A test picks a provider, arranges a stop or a failure, calls run, and then
 * checks the result, the log, the rows and the leftover files. ProcessInputLocationTest replaces
 * the recording location step with the real one and seeds anchors from the scanned clip itself.
 * Client settings and the log path outlive a single test, so TearDown has to undo what SetUp
 * installs.
 */
#include "processor/app/process_input.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "processor/app/location_fixture.hpp"
#include "processor/diagnostics.hpp"
#include "processor/location_anchors.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/providers/twelvelabs.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/fake_local_chat_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "support/fake_twelvelabs_server.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::app {
namespace {

namespace fs = std::filesystem;
namespace gemini = providers::gemini;
namespace twelvelabs = providers::twelvelabs;
using orvane::testing::FakeGeminiServer;
using orvane::testing::FakeLocalChatServer;
using testing::FakeTwelveLabs;
using orvane::testing::ScopedEnv;

constexpr const char* kGeminiKey = "AIzaRoadTestKey-0123456789abcdefXYZ";

//! A structured answer as the providers return it.
std::string structured_answer() {
    // The same answer is served by all three fake providers, and expect_stored_run looks for its
    // summary text. The timestamps lie within the two-second clip.
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "Two laps around the field."},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:00 takeoff from the grass, 00:01 a low pass over the trees."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:00"}, {"description", "Takeoff from the grass"},
           {"confidence", 0.9}},
          {{"event_type", "low_pass"}, {"timestamp", "00:01"}, {"description", "Low pass over the trees"},
           {"confidence", 0.7}}}},
        {"objects", {{{"object_key", "tree"}, {"count", 3}}}},
    };
    return answer.dump();
}

//! Records what the location step was asked to do.
struct LocationCalls {
    // One entry per call, in order: "run" or "skip", then the video id and the run id.
    std::vector<std::string> calls;
    // Both callbacks hold a pointer to this object, so it has to stay in place for as long as the
    // returned step can be called.
    LocationStep step() {
        return {[this](const fs::path&, const std::string& video_id, const std::string& run_id, const ProcessArgs&,
                       const persistence::PersistOptions&) { calls.push_back("run " + video_id + " " + run_id); },
                [this](const std::string& video_id, const std::string& run_id, const persistence::PersistOptions&) {
                    calls.push_back("skip " + video_id + " " + run_id);
                }};
    }
};

class ProcessInputTest : public ::testing::Test {
protected:
    // The clip is encoded once per suite because encoding is slow and the tests only read it.
    // ProcessInputLocationTest inherits this pair of functions, so gtest runs them again for that
    // suite and the pointer is set anew.
    static void SetUpTestSuite() {
        clip_folder_ = new TempDir(orvane::testing::make_test_dir());
        clip_ = clip_folder_->path() / "flight.mp4";
        testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v",
                                      "libx264", "-pix_fmt", "yuv420p", clip_.string()});
    }
    static void TearDownTestSuite() {
        delete clip_folder_;
        clip_folder_ = nullptr;
    }

    // The fakes are members and therefore already running here, which is why their base URLs can
    // be handed to the clients.
    void SetUp() override {
        set_runtime_log_path(dir_.path() / "logs" / "desktop.log");
        gemini::set_gemini_client_settings({gemini_.base_url(), clock_});
        gemini::set_runtime_api_key_override(std::string(kGeminiKey));
        // This client gets a plain pointer to the clock member, whereas the Gemini client shares
        // ownership of its clock. TearDown must drop the settings before the member is destroyed.
        twelvelabs::set_twelvelabs_client_settings({twelvelabs_.base_url(), &tl_clock_});
        twelvelabs::set_runtime_api_key_override(std::string(FakeTwelveLabs::kApiKey));
        // The whole prepared copy travels as one chunk.
        twelvelabs_.chunk_size = 1 << 24;
        // The two-second copy fits into a single chunk of 1 << 24 bytes (16 MiB), so the chunk
        // total and the number of upload URLs are both one. The three values have to agree.
        twelvelabs_.total_chunks = 1;
        twelvelabs_.urls_in_create_reply = 1;
        // The task is ready at the first poll. Its data field holds the answer as JSON text, not
        // as a nested object.
        twelvelabs_.task_statuses = {nlohmann::json{{"status", "ready"}, {"result", {{"data", structured_answer()}}}}};
        // Every Gemini call gets the structured answer unless a test queues another.
        gemini_.default_generate_reply = FakeGeminiServer::json_text_reply(structured_answer());
        args_.provider = "gemini";
        args_.model = "gemini-road";
        args_.location_step = location_.step();
    }
    // Puts the shared settings back, since the servers and clocks they refer to end with this
    // fixture and the next test would otherwise inherit them.
    void TearDown() override {
        set_runtime_log_path({});
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
        twelvelabs::set_twelvelabs_client_settings({});
        twelvelabs::set_runtime_api_key_override(std::nullopt);
    }

    // Returns a fresh copy each time, so a test can redirect the database or the artifact folder
    // without touching what the helpers below expect.
    persistence::PersistOptions persist_options() const {
        persistence::PersistOptions options;
        options.artifact_root = dir_.path() / "artifacts";
        options.database_url = db_path().string();
        options.enabled = true;
        return options;
    }

    //! Runs the road, by default with a 5 fps copy, so that a temporary provider input is made.
    ProcessInputResult run(const persistence::PersistOptions& persist, const prompts::PromptMap* map = nullptr,
                           std::optional<float> downsample = 5.0f) {
        // Takes provider, model and location settings from args_, so a test sets those first.
        // Passing nullopt for downsample runs without a temporary copy, and then
        // expect_prepared_copy_removed cannot be used.
        return process_single_input(clip_, args_, downsample, std::nullopt, std::nullopt, persist, true, false,
                                    [this](std::uint64_t) {
                                        // Reached when a provider reports a rate limit; it turns
                                        // that moment into a stop request if the test asked for
                                        // one.
                                        if (stop_on_rate_limit_) stop_ = true;
                                    },
                                    [this](std::optional<std::uint64_t> source, std::optional<std::uint64_t> copy) {
                                        sizes_.emplace_back(source, copy);
                                        // The copy exists only while the run lasts, so its path
                                        // has to be noted now for the check after the run that it
                                        // is gone.
                                        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
                                            prepared_.push_back(entry.path());
                                        }
                                    },
                                    [this] { return stop_.load(); },
                                    [this](std::uint8_t stage) {
                                        // The stage is noted before the stop is raised, so the
                                        // stage that triggers a stop still appears in stages_.
                                        stages_.push_back(stage);
                                        if (stage == stop_at_stage_) stop_ = true;
                                    },
                                    map, RunProvenance{});
    }

    [[nodiscard]] fs::path db_path() const { return dir_.path() / "library.db"; }

    // A log that was never written reads as empty text, so tests can search for a line's absence
    // without checking for the file first.
    std::string log_text() const {
        std::ifstream in(dir_.path() / "logs" / "desktop.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Rebuilds the whole line, including the Some("...") form around the database path. The paths
    // are the fixture's own, so it fits only runs made with unchanged persist_options.
    std::string begin_line(const std::string& provider, const std::string& model) const {
        return "[processor.persist] begin file='" + clip_.string() + "' provider='" + provider + "' model='" + model +
               "' db=Some(\"" + db_path().string() + "\") artifact_root='" + (dir_.path() / "artifacts").string() +
               "'\n";
    }

    // The statement must take one parameter and give a number in its first column. Every failure,
    // such as a missing table, returns -1, which can never pass for a real count.
    std::int64_t count_rows(const std::string& sql, const std::string& video_id) const {
        auto session = persistence::open_session(db_path().string(), std::nullopt);
        if (!session) return -1;
        auto statement = session->connection->query(sql, {persistence::Value(video_id)});
        if (!statement || !(*statement)->step().value_or(false)) return -1;
        return (*statement)->read_int64(0).value_or(-1);
    }

    //! Nothing is left in the temporary folder, and a copy had been made.
    void expect_prepared_copy_removed() const {
        // Without this check a run that made no copy would pass unnoticed, as the loop below would
        // have nothing to look at.
        ASSERT_FALSE(prepared_.empty());
        for (const auto& path : prepared_) EXPECT_FALSE(fs::exists(path)) << path;
        // Also catches temporary files made after the sizes callback took its list.
        EXPECT_TRUE(fs::is_empty(tmp_.path()));
    }

    //! The stored run: artifact JSON, thumbnail, rows and the success line.
    void expect_stored_run(const ProcessedInput& done, const std::string& provider, const std::string& model) {
        // A failed ASSERT leaves only this helper, not the calling test, so the caller's later
        // checks still run.
        ASSERT_TRUE(done.record);
        ASSERT_TRUE(done.stored);
        const auto& stored = *done.stored;
        // Fixes the layout on disk: a folder per video id, holding the run's JSON and its
        // thumbnail, both named after the run id.
        EXPECT_EQ(stored.artifact_path, dir_.path() / "artifacts" / stored.video_id / (stored.run_id + ".json"));
        auto artifact = read_regular_file(stored.artifact_path, 1 << 22);
        ASSERT_TRUE(artifact) << artifact.error();
        auto json = nlohmann::json::parse(*artifact);
        EXPECT_EQ(json["provider"], provider);
        EXPECT_EQ(json["model"], model);
        EXPECT_EQ(json["video_summary"], "Two laps around the field.");
        EXPECT_EQ(json["analysis_mode"], "initial");
        EXPECT_EQ(done.record->video_summary, "Two laps around the field.");
        EXPECT_TRUE(fs::exists(stored.artifact_path.parent_path() / (stored.run_id + ".thumbnail.jpg")));
        EXPECT_EQ(count_rows("SELECT count(*) FROM videos WHERE video_id = ?1", stored.video_id), 1);
        // Expects exactly one run in the library, so the helper suits a test that has scanned the
        // clip once.
        EXPECT_EQ(count_rows("SELECT count(*) FROM video_outputs WHERE video_id = ?1", stored.video_id), 1);

        const std::string log = log_text();
        EXPECT_NE(log.find(begin_line(provider, model)), std::string::npos) << log;
        EXPECT_NE(log.find("[processor.persist] success file='" + clip_.string() + "' video_id=" + stored.video_id +
                           " run_id=" + stored.run_id + " artifact='" + stored.artifact_path.string() +
                           "' replay=false\n"),
                  std::string::npos)
            << log;
        // Each of the five stages is reported once and in ascending order; a repeated or skipped
        // stage fails here.
        EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2, 3, 4}), stages_);
        ASSERT_EQ(sizes_.size(), 1u);
        EXPECT_EQ(sizes_[0].first, fs::file_size(clip_));
        EXPECT_GT(sizes_[0].second.value_or(0), 0u);
        // Matching is off in the tests that use this helper, so the location step is told to skip,
        // with the ids of the run just stored.
        EXPECT_EQ(location_.calls, std::vector<std::string>{"skip " + stored.video_id + " " + stored.run_id});
        expect_prepared_copy_removed();
    }

    // Results go to dir_ and temporary files to tmp_, so whatever remains in tmp_ was left behind
    // by the run. Members are built in declaration order: a folder or server must stand above the
    // ScopedEnv that publishes its path or address.
    TempDir dir_ = orvane::testing::make_test_dir();
    TempDir tmp_ = orvane::testing::make_test_dir();
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    // Unset so that a value in the developer's own environment cannot reach the tests.
    ScopedEnv turso_{"TURSO_DATABASE_URL", std::nullopt};
    static inline TempDir* clip_folder_ = nullptr;
    static inline fs::path clip_;
    FakeLocalChatServer chat_{structured_answer()};
    ScopedEnv chat_url_{"LOCAL_PI_BASE_URL", chat_.base_url()};
    ScopedEnv chat_frames_{"LOCAL_PI_MAX_FRAMES", "2"};
    ScopedEnv chat_model_{"LOCAL_PI_MODEL", std::nullopt};
    FakeGeminiServer gemini_;
    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
    FakeTwelveLabs twelvelabs_;
    testing::FakeClock tl_clock_;
    // Declared before args_, whose location step points into it, so it is destroyed after args_.
    LocationCalls location_;
    ProcessArgs args_;

    // Atomic because a fake server's handler may set it while the run is polling it.
    std::atomic<bool> stop_{false};
    bool stop_on_rate_limit_ = false;
    // A stage is an unsigned byte, so -1 matches none and means that no stage triggers a stop.
    int stop_at_stage_ = -1;
    std::vector<std::uint8_t> stages_;
    std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> sizes_;
    std::vector<fs::path> prepared_;
};

// Covers the full Gemini path with a custom prompt map, from the text sent to the provider to the
// files and rows stored.
TEST_F(ProcessInputTest, GeminiRunIsStoredWithArtifactThumbnailRowsAndLogLines) {
    prompts::PromptMap map = prompts::default_prompt_map();
    map["gemini_video_event_prompt"] = "Custom event prompt.";
    map["user_rules"] = "Never call a quad a plane.";
    auto done = run(persist_options(), &map);
    ASSERT_TRUE(done) << done.error().message;
    expect_stored_run(*done, "gemini", "gemini-road");
    // This is the rate of the 5 fps copy that was sent, not the 10 fps of the source clip.
    EXPECT_EQ(done->record->processed_fps, 5.0);

    // The video call comes first and carries the given map's prompt, the user
    // rules and the structured output instructions.
    auto requests = gemini_.recorded();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-road:generateContent");
    auto body = nlohmann::json::parse(requests[0].body);
    std::string prompt;
    for (const auto& part : body["contents"][0]["parts"]) {
        if (part.contains("text")) prompt = part["text"];
    }
    // The order of the pieces is fixed: the custom event prompt, then the user rules, and the
    // structured output instructions at the very end.
    EXPECT_TRUE(prompt.starts_with("Custom event prompt.\n\nUser rules:\n")) << prompt;
    EXPECT_NE(prompt.find("Never call a quad a plane."), std::string::npos) << prompt;
    EXPECT_TRUE(prompt.ends_with("\n\n" + std::string(prompts::STRUCTURED_OUTPUT_INSTRUCTIONS))) << prompt;
}

// A Gemini model name means nothing to this provider, so the scan's default is swapped for
// pegasus1.5. The request, the record and the log line must all show the swapped name.
TEST_F(ProcessInputTest, TwelveLabsRunUsesPegasusForTheGeminiDefaultAndAtLeast360Lines) {
    args_.provider = "twelvelabs";
    args_.model = "gemini-3.1-flash-lite";
    auto done = run(persist_options());
    ASSERT_TRUE(done) << done.error().message;
    expect_stored_run(*done, "twelvelabs", "pegasus1.5");
    ASSERT_EQ(twelvelabs_.task_bodies.size(), 1u);
    EXPECT_EQ(twelvelabs_.task_bodies[0]["model_name"], "pegasus1.5");
    EXPECT_EQ(twelvelabs_.task_bodies[0]["max_tokens"], 8192);
    // The 120-line clip is scaled up to the provider's least height.
    EXPECT_EQ(done->record->processed_height, 360u);
    EXPECT_EQ(twelvelabs_.unauthorised, 0);
}

// Asset processing is timed on the same fake clock that the client sleeps on, so the three seconds
// pass without a real wait.
TEST_F(ProcessInputTest, ATwelveLabsRunWaitsUntilItsUploadedAssetIsReady) {
    args_.provider = "twelvelabs";
    args_.model = "gemini-3.1-flash-lite";
    twelvelabs_.asset_clock = &tl_clock_;
    twelvelabs_.asset_processing_for = std::chrono::seconds(3);
    auto done = run(persist_options());
    ASSERT_TRUE(done) << done.error().message;
    expect_stored_run(*done, "twelvelabs", "pegasus1.5");
    EXPECT_GE(twelvelabs_.asset_polls, 2) << "processing, then ready";
    // A task may only be created once the asset is ready; the fake counts those that came too
    // early.
    EXPECT_EQ(twelvelabs_.tasks_before_ready, 0);
    EXPECT_EQ(twelvelabs_.task_bodies.size(), 1u);
}

TEST_F(ProcessInputTest, AStopWhileTheAssetIsProcessedEndsTheRunWithinASecond) {
    args_.provider = "twelvelabs";
    args_.model = "gemini-3.1-flash-lite";
    twelvelabs_.asset_clock = &tl_clock_;
    // An hour is far longer than the test allows, so only the stop request can end the wait in
    // time.
    twelvelabs_.asset_processing_for = std::chrono::hours(1);
    // The pilot presses Stop 1.5 s into the wait (the client's only sleeps are its waits).
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    tl_clock_.on_sleep = [&](std::chrono::milliseconds slept) {
        // Only the first moment is kept. If later sleeps could move it, the delay measured below
        // would come out too short.
        if (!stopped_at && slept >= std::chrono::milliseconds(1500)) {
            stopped_at = tl_clock_.now();
            stop_ = true;
        }
    };
    auto done = run(persist_options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Stopped);
    EXPECT_EQ(done.error().message, "Scan stop requested. Aborted active file.");
    ASSERT_TRUE(stopped_at);
    // Both times come from the fake clock, so the limit concerns how long the client would have
    // slept, not how fast the machine is.
    EXPECT_LT(tl_clock_.now() - *stopped_at, std::chrono::seconds(1));
    EXPECT_TRUE(twelvelabs_.task_bodies.empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "artifacts"));
    expect_prepared_copy_removed();
}

TEST_F(ProcessInputTest, LocalProviderRunIsStored) {
    args_.provider = "local_pi";
    args_.model = "llava";
    auto done = run(persist_options());
    ASSERT_TRUE(done) << done.error().message;
    expect_stored_run(*done, "local_pi", "llava");
    ASSERT_EQ(chat_.bodies().size(), 1u);
    auto request = nlohmann::json::parse(chat_.bodies()[0]);
    EXPECT_EQ(request["model"], "llava");
    // Compares the first 40 characters with the default prompt, which is what a null prompt map
    // selects; the text after them is not checked.
    EXPECT_TRUE(request["messages"][0]["content"].get<std::string>().starts_with(
        std::string(prompts::effective_prompt_value(prompts::kLocalPiEventFlowPromptSlot, nullptr)).substr(0, 40)));
    // The Gemini service is not involved.
    EXPECT_TRUE(gemini_.recorded().empty());
}

TEST_F(ProcessInputTest, LocalRunRecordsTheModelTheServerWasAskedFor) {
    // The scan's default model stands in for "no model chosen": the server is asked for
    // LOCAL_PI_MODEL, and the record and the begin line name that model.
    ScopedEnv model{"LOCAL_PI_MODEL", " qwen2.5vl "};
    args_.provider = "local_pi";
    args_.model = "gemini-3.1-flash-lite";
    auto done = run(persist_options());
    ASSERT_TRUE(done) << done.error().message;
    expect_stored_run(*done, "local_pi", "qwen2.5vl");
    EXPECT_EQ(chat_.models(), std::vector<std::string>{"qwen2.5vl"});
}

// A stop that is already set wins over everything else: no log line, no stage, no copy and no
// request.
TEST_F(ProcessInputTest, StopBeforeTheStartPreparesAndLogsNothing) {
    stop_ = true;
    auto done = run(persist_options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Stopped);
    EXPECT_EQ(done.error().message, "Scan stop requested. Aborted active file.");
    EXPECT_EQ(log_text().find("begin file="), std::string::npos) << log_text();
    EXPECT_TRUE(stages_.empty());
    EXPECT_TRUE(sizes_.empty());
    EXPECT_TRUE(gemini_.recorded().empty());
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    EXPECT_FALSE(fs::exists(dir_.path() / "artifacts"));
}

TEST_F(ProcessInputTest, StopDuringTheProviderCallEndsStoppedWithNothingStored) {
    // The first answer is rate-limited; the stop arrives while the client waits to retry.
    stop_on_rate_limit_ = true;
    // The 429 leads to the rate-limit callback, which raises the stop. The default reply would
    // answer a retry, so a client that missed the stop would finish the run and fail the test.
    gemini_.queue_generate({429, R"({"error":{"message":"slow down"}})", {{"Retry-After", "30"}}});
    auto done = run(persist_options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Stopped);
    EXPECT_EQ(done.error().message, "Scan stop requested. Aborted active file.");
    EXPECT_EQ(gemini_.recorded().size(), 1u);
    EXPECT_EQ(log_text().find("success file="), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_.path() / "artifacts"));
    // Stages end at 2, during which the provider is called; 3 and 4 belong to the work after its
    // answer.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 2}), stages_);
    expect_prepared_copy_removed();
}

TEST_F(ProcessInputTest, ProviderStopTextMeansStoppedEvenWithoutAStopRequest) {
    // An ordinary 400 error whose message is the stop text. The outcome is decided by that text,
    // and the caller sees the file-level wording instead of the provider's.
    gemini_.queue_generate({400, R"({"error":{"message":"Scan stop requested. Aborted active provider request."}})", {}});
    auto done = run(persist_options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Stopped);
    EXPECT_EQ(done.error().message, "Scan stop requested. Aborted active file.");
    // Confirms that no stop was requested, so the result can only come from the message.
    EXPECT_FALSE(stop_);
    expect_prepared_copy_removed();
}

// A capital letter or a leading blank makes the name unknown, so callers have to pass the exact
// provider name.
TEST_F(ProcessInputTest, ProviderNameIsNotNormalisedHere) {
    for (const std::string provider : {"Gemini", " gemini"}) {
        SCOPED_TRACE(provider);
        // Paths from the previous pass would satisfy the check that a copy was made, so the list
        // starts empty for each name.
        prepared_.clear();
        args_.provider = provider;
        auto done = run(persist_options());
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Failed);
        EXPECT_EQ(done.error().message,
                  "Unsupported provider '" + provider + "'. Currently supported: gemini, local_pi, twelvelabs");
        // The begin line is logged and the copy made before the provider name is rejected, so the
        // copy must be removed on this path too.
        EXPECT_NE(log_text().find(begin_line(provider, "gemini-road")), std::string::npos) << log_text();
        expect_prepared_copy_removed();
    }
    EXPECT_TRUE(gemini_.recorded().empty());
}

TEST_F(ProcessInputTest, AFileThatIsNotThereIsSaidSoWithoutRunningFfmpeg) {
    // The folder is never created, as when a drive is missing.
    const std::filesystem::path gone = dir_.path() / "unplugged" / "flight.mp4";
    args_.provider = "local_pi";
    // Calls the function directly because run always passes the suite's clip. Empty callbacks are
    // accepted here.
    auto done = process_single_input(gone, args_, std::nullopt, std::nullopt, std::nullopt, persist_options(), false,
                                     false, {}, {}, {}, {}, nullptr, RunProvenance{});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Failed);
    EXPECT_EQ(done.error().message, "Video file not found: " + gone.string() +
                                        ". It was moved or deleted, or the drive that holds it is not connected.");
    EXPECT_EQ(done.error().message.find("ffmpeg"), std::string::npos);
    // Below one instead of equal to zero, because count_rows gives -1 when there is no database or
    // table yet.
    EXPECT_LT(count_rows("SELECT count(*) FROM video_outputs WHERE video_id <> ?1", ""), 1) << "nothing stored";
}

TEST_F(ProcessInputTest, ProviderFailureIsReportedApart) {
    // Only one error is queued. A second attempt would get the default answer and succeed, so this
    // also shows that a 400 is not retried.
    gemini_.queue_generate({400, R"({"error":{"message":"bad video"}})", {}});
    auto done = run(persist_options());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Provider);
    EXPECT_NE(done.error().message.find("bad video"), std::string::npos) << done.error().message;
    expect_prepared_copy_removed();
}

TEST_F(ProcessInputTest, PersistenceFailureIsLoggedAndTheCopyStillRemoved) {
    auto options = persist_options();
    options.artifact_root = dir_.path() / "not-a-folder";
    // A regular file stands where the artifact folder should be, so nothing can be created beneath
    // it.
    std::ofstream(options.artifact_root) << "x";
    auto done = run(options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ProcessInputErrorKind::Failed);
    // The log carries the same text that the caller receives.
    EXPECT_NE(log_text().find("[processor.persist] failure file='" + clip_.string() + "' error='" +
                              done.error().message + "'\n"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(location_.calls.empty());
    expect_prepared_copy_removed();
}

// An analysis the library could not take is kept, and the next scan of the file
// stores it without asking the provider again; one that cannot even be marked goes.
TEST_F(ProcessInputTest, AnAnalysisTheLibraryCouldNotStoreIsStoredByTheNextScan) {
    args_.provider = "local_pi";
    auto options = persist_options();
    // This folder does not exist yet, so the database in it cannot be opened, while the artifact
    // folder works as usual. That separates a library failure from an artifact failure.
    const fs::path library_folder = dir_.path() / "unplugged";
    options.database_url = (library_folder / "library.db").string();
    auto failed = run(options, nullptr, std::nullopt);
    ASSERT_FALSE(failed);
    const std::string video_id = persistence::derive_video_id_for_input(clip_).value();
    const fs::path folder = dir_.path() / "artifacts" / video_id;
    std::vector<fs::path> artifacts;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The pending marker and the thumbnail share this folder; only the JSON files stand for
        // analyses.
        if (entry.path().extension() == ".json") artifacts.push_back(entry.path());
    }
    ASSERT_EQ(artifacts.size(), 1u);
    const std::string message = failed.error().message;
    EXPECT_NE(message.find("\nThe analysis is kept in '" + artifacts[0].string() +
                           "'; the next scan of this file adds it to the library without analysing the file again."),
              std::string::npos)
        << message;
    EXPECT_TRUE(fs::exists(persistence::pending_marker_path(artifacts[0])));
    ASSERT_EQ(chat_.bodies().size(), 1u);

    // Creating the folder is the only change between the two attempts, so it alone accounts for
    // the second one succeeding.
    fs::create_directories(library_folder);
    auto stored = run(options, nullptr, std::nullopt);
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_TRUE(stored->stored);
    // The kept analysis is stored under its first run id, which is the artifact's file name
    // without its extension.
    EXPECT_EQ(stored->stored->run_id, artifacts[0].stem().string());
    EXPECT_EQ(chat_.bodies().size(), 1u) << "the provider is not asked again";
    EXPECT_FALSE(fs::exists(persistence::pending_marker_path(artifacts[0])));
    EXPECT_EQ(stored->record->video_summary, "Two laps around the field.");
    auto session = persistence::open_session(options.database_url.value(), std::nullopt);
    ASSERT_TRUE(session);
    auto rows = session->connection->query("SELECT run_id FROM video_outputs WHERE video_id = ?1", {video_id});
    ASSERT_TRUE(rows && (*rows)->step().value_or(false));
    EXPECT_EQ((*rows)->read_text(0).value_or(""), artifacts[0].stem().string());
    // A run stored late goes through the location step as well, with its original ids.
    EXPECT_EQ(location_.calls.back(), "skip " + video_id + " " + artifacts[0].stem().string());

    // The next scan has nothing pending and analyses the file as usual.
    auto again = run(options, nullptr, std::nullopt);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(chat_.bodies().size(), 2u);

    // Without room for the mark the analysis goes, and the message says so.
    auto unmarked = options;
    unmarked.database_url = (dir_.path() / "unplugged-again" / "library.db").string();
    // A fixed run id makes the marker's path known in advance, so it can be blocked.
    unmarked.run_id = "run-5000";
    // A folder in the marker's place makes writing the marker fail. An analysis that cannot be
    // marked would not be found by the next scan, so its JSON and thumbnail are removed.
    fs::create_directories(folder / "run-5000.pending");
    auto removed = run(unmarked, nullptr, std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message.find("\nThe analysis was removed; the next scan of this file analyses it again."),
              std::string::npos)
        << removed.error().message;
    EXPECT_FALSE(fs::exists(folder / "run-5000.json"));
    EXPECT_FALSE(fs::exists(folder / "run-5000.thumbnail.jpg"));
}

// The tests below need a stored run, not a particular provider: the local one,
// without a copy, is the quickest.
TEST_F(ProcessInputTest, StopWhileStoringKeepsTheRunButSkipsTheLocationStep) {
    args_.provider = "local_pi";
    // Stage 4 is the last one reported, when the run is about to be stored; a stop from here on no
    // longer discards it.
    stop_at_stage_ = 4;
    auto done = run(persist_options(), nullptr, std::nullopt);
    // The run is stored, so the file counts as done, not as stopped.
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(done->stored);
    EXPECT_NE(log_text().find("[processor.persist] success file="), std::string::npos);
    EXPECT_EQ(count_rows("SELECT count(*) FROM video_outputs WHERE video_id <> ?1", ""), 1);
    // Neither run nor skip is called after a stop, so the location step leaves no trace of this
    // run.
    EXPECT_TRUE(location_.calls.empty());
}

// The step is told to run only if matching is requested and both modes are 2; in the other cases
// it is still called, as a skip.
TEST_F(ProcessInputTest, LocationStepRunsOnlyWhenRequestedWithBothModesAtTwo) {
    args_.provider = "local_pi";
    struct Case {
        bool matching;
        std::uint8_t mode;
        std::uint8_t embedding_mode;
        const char* want;
    } cases[] = {
        {true, 2, 2, "run"},
        {true, 2, 0, "skip"},
        {false, 2, 2, "skip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.want) + " " + std::to_string(c.mode) + std::to_string(c.embedding_mode));
        // Every pass stores another run and adds a call, so the list is cleared to compare one
        // pass at a time.
        location_.calls.clear();
        args_.location_matching = c.matching;
        args_.location_mode = c.mode;
        args_.location_embedding_mode = c.embedding_mode;
        auto done = run(persist_options(), nullptr, std::nullopt);
        ASSERT_TRUE(done) << done.error().message;
        ASSERT_TRUE(done->stored);
        EXPECT_EQ(location_.calls, std::vector<std::string>{std::string(c.want) + " " + done->stored->video_id + " " +
                                                             done->stored->run_id});
    }
}

TEST_F(ProcessInputTest, WithoutStorageOrRecordNothingIsStored) {
    // Persistence disabled: the record comes back, with no success line and no location step.
    args_.provider = "local_pi";
    auto disabled = persist_options();
    // Only storing is switched off; the provider is still asked and its answer still becomes a
    // record.
    disabled.enabled = false;
    auto done = run(disabled, nullptr, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_TRUE(done->record);
    EXPECT_FALSE(done->stored);
    EXPECT_EQ(log_text().find("success file="), std::string::npos);
    EXPECT_TRUE(location_.calls.empty());

    // The raw answer asked for: the provider is called, no record, nothing
    // stored, and the copy is removed.
    args_.provider = "gemini";
    args_.output_format = OutputFormat::Text;
    gemini_.queue_generate(FakeGeminiServer::text_reply("plain answer"));
    auto text = run(persist_options());
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_FALSE(text->record);
    EXPECT_FALSE(text->stored);
    // The folder is missing altogether, which shows that the disabled run above wrote nothing
    // either.
    EXPECT_FALSE(fs::exists(dir_.path() / "artifacts"));
    // Exactly one request: the local run did not reach Gemini, and a plain text answer needs no
    // second call.
    EXPECT_EQ(gemini_.recorded().size(), 1u);
    expect_prepared_copy_removed();
}

//! The road with the real location step: the clip's own frames are the anchors.
class ProcessInputLocationTest : public ProcessInputTest {
protected:
    static constexpr double kLatitude = 46.9481;
    static constexpr double kLongitude = 7.4474;

    void SetUp() override {
        // The base must go first: it installs the Gemini settings used here and sets the recording
        // location step, which the next line replaces with an empty one so that the real step
        // runs.
        ProcessInputTest::SetUp();
        args_.location_step = {};
        args_.location_anchor_frames = 3;
        auto session = persistence::open_session(db_path().string(), std::nullopt);
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        auto& db = *session_.connection;
        // The tables are made before any run so that the source video and its anchors can be
        // inserted.
        ASSERT_TRUE(persistence::ensure_run_persistence_schema(db));
        ASSERT_TRUE(persistence::ensure_video_locations_table(db));
        ASSERT_TRUE(persistence::ensure_location_anchor_tables(db));
        testing::add_located_source_video(db, "vid-source", clip_, kLatitude, kLongitude);
        // The anchors are frames of the very clip that the tests scan, at three moments of its two
        // seconds, so the run's own frames show the same scene.
        for (const std::int64_t at : location_anchors::representative_frame_timestamps(2.0, 3)) {
            auto jpeg = location_anchors::extract_jpeg_frame(clip_, at, 320);
            ASSERT_TRUE(jpeg) << jpeg.error();
            // Uses the same function as the fake embedding reply installed below, so stored and
            // requested vectors can be compared directly.
            testing::seed_location_anchor(db, "vid-source", at, kLatitude, kLongitude, testing::image_embedding(*jpeg),
                                          std::string("Back yard"));
        }
        testing::embed_images_by_content(gemini_);
        // One answer serves the analysis and the verification: each reads its own fields.
        auto answer = nlohmann::json::parse(structured_answer());
        answer["same_physical_location"] = true;
        answer["confidence"] = 0.93;
        answer["matched_landmarks"] = {"tree line"};
        answer["conflicting_evidence"] = nlohmann::json::array();
        answer["reason"] = "same field";
        gemini_.default_generate_reply = FakeGeminiServer::json_text_reply(answer.dump());
    }

    // Gives empty text when there is no row, when the value is not text and when the query fails,
    // so an empty result means only that no text was found.
    std::string text_of(const std::string& sql, const std::string& run_id) {
        auto statement = session_.connection->query(sql, {persistence::Value(run_id)});
        if (!statement || !(*statement)->step().value_or(false)) return "";
        auto value = (*statement)->column_value(0);
        return value.if_text() ? *value.if_text() : "";
    }

    persistence::DatabaseSession session_;
};

TEST_F(ProcessInputLocationTest, MatchedRunGetsTheAnchorsPlace) {
    // location_mode keeps its default, with which matching runs; only the request flag and the
    // embedding mode have to be set.
    args_.location_matching = true;
    args_.location_embedding_mode = 2;
    auto done = run(persist_options(), nullptr, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(done->stored);
    const auto& stored = *done->stored;

    auto location = persistence::locations::load_video_location(*session_.connection, stored.video_id, stored.run_id);
    ASSERT_TRUE(location && *location) << (location ? "no row" : location.error()) << "\n" << log_text();
    EXPECT_DOUBLE_EQ((*location)->latitude, kLatitude);
    EXPECT_DOUBLE_EQ((*location)->longitude, kLongitude);
    EXPECT_EQ((*location)->place_label, std::optional<std::string>("Back yard"));
    // The suggestion row says accepted while the log line says auto_accepted; the two words
    // describe the same outcome.
    EXPECT_EQ(text_of("SELECT status FROM video_location_suggestions WHERE run_id = ?", stored.run_id), "accepted");
    // A matched run must not have a skip reason as well.
    EXPECT_EQ(text_of("SELECT reason FROM location_match_skips WHERE run_id = ?", stored.run_id), "");
    EXPECT_NE(log_text().find("match_status=auto_accepted video_id=" + stored.video_id + " run_id=" + stored.run_id),
              std::string::npos)
        << log_text();
}

TEST_F(ProcessInputLocationTest, AStopDuringAHungLocationRequestEndsItAndKeepsTheStoredRun) {
    args_.location_matching = true;
    args_.location_embedding_mode = 2;
    // The first embedding request brings the stop, then the service hangs.
    auto answer = gemini_.embed_handler;
    std::atomic<std::int64_t> stopped_at{0};
    gemini_.embed_handler = [this, answer, &stopped_at](const std::string& body) {
        // The time is kept as a plain tick count so that it fits an atomic shared with the
        // handler; zero means that no embedding was requested.
        stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
        stop_ = true;
        // Five seconds against a limit of one: the test passes only if the open request is
        // dropped, not waited out.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return answer(body);
    };
    auto done = run(persist_options(), nullptr, std::nullopt);
    // Measured on the real clock, because the handler really sleeps; the fake clocks would not
    // show this wait.
    const auto took = std::chrono::steady_clock::now().time_since_epoch() -
                      std::chrono::steady_clock::duration(stopped_at.load());
    ASSERT_NE(stopped_at.load(), 0) << "the location step asked for an embedding";
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(done->stored) << "a run stored before the stop stays stored";
    EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    auto location =
        persistence::locations::load_video_location(*session_.connection, done->stored->video_id, done->stored->run_id);
    ASSERT_TRUE(location);
    // The run itself is stored but gets no location, since matching was cut off before it had a
    // result.
    EXPECT_FALSE(*location);
}

// With matching left off, the real step still writes a row that says why the run has no location.
TEST_F(ProcessInputLocationTest, MatchingNotAskedForRecordsWhyNot) {
    auto done = run(persist_options(), nullptr, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    ASSERT_TRUE(done->stored);
    const auto& stored = *done->stored;

    // Joins both columns into one text, since text_of reads a single value.
    EXPECT_EQ(text_of("SELECT reason || '|' || message FROM location_match_skips WHERE run_id = ?", stored.run_id),
              "embedding_unavailable|Frame embedding support is not configured for visual location matching.");
    EXPECT_EQ(text_of("SELECT status FROM video_location_suggestions WHERE run_id = ?", stored.run_id), "");
    auto location = persistence::locations::load_video_location(*session_.connection, stored.video_id, stored.run_id);
    ASSERT_TRUE(location);
    EXPECT_FALSE(*location);
    // No embedding may be requested when matching is off, so no request path may name that call.
    for (const auto& request : gemini_.recorded()) EXPECT_EQ(request.path.find(":embedContent"), std::string::npos);
}

}  // namespace
}  // namespace orvane::processor::app
