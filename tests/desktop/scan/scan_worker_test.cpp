// The scan worker on real clips against a fake Gemini service and a real library file, and
// the scan drain over scripted messages.
#include "desktop/scan/scan_worker.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "processor/providers/gemini.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/fake_power.hpp"
#include "support/media.hpp"
#include "support/provider_answers.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
using testing::FakeGeminiServer;

constexpr const char* kScanWorkerGeminiKey = "AIzaScanWorkerKey-0123456789abcdefXYZ";

std::string scan_answer() { return testing::structured_scan_answer(); }

void make_scan_clip(const fs::path& path, const std::vector<std::string>& format = {}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "1", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back(path.string());
    testing::run_ffmpeg_or_throw(args);
}

//! The clips every worker test copies: made once per process.
const fs::path& clip_source() {
    static TempDir* dir = new TempDir(testing::make_test_dir("orvane-scan-clips-"));
    static const fs::path clip = [] {
        const fs::path path = dir->path() / "clip.mp4";
        make_scan_clip(path);
        return path;
    }();
    return clip;
}

class ScanWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        processor::set_runtime_log_path(dir_.path() / "desktop.log");
        gemini::set_gemini_client_settings({gemini_.base_url(), clock_});
        gemini::set_runtime_api_key_override(std::string(kScanWorkerGeminiKey));
        gemini_.default_generate_reply = FakeGeminiServer::json_text_reply(scan_answer());
        fs::create_directories(folder());
    }
    void TearDown() override {
        processor::set_runtime_log_path({});
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
    }

    [[nodiscard]] fs::path folder() const { return dir_.path() / "flights"; }
    [[nodiscard]] fs::path db() const { return dir_.path() / "library.db"; }
    fs::path add_clip(const std::string& name) {
        const fs::path path = folder() / name;
        fs::copy_file(clip_source(), path);
        return path;
    }

    ScanRequest request(const fs::path& path) {
        ScanRequest r;
        r.provider = "gemini";
        r.path = path.string();
        r.artifact_root = (dir_.path() / "artifacts").string();
        r.db = db().string();
        r.stop = stop_;
        return r;
    }

    //! Runs the worker on this thread and returns every message it sent.
    std::vector<ScanEvent> run(ScanRequest r) {
        auto channel = make_channel<ScanEvent>();
        r.events = std::move(channel.sender);
        scan_worker_thread(std::move(r));
        std::vector<ScanEvent> events;
        while (auto event = channel.receiver.try_recv()) events.push_back(std::move(*event));
        EXPECT_TRUE(channel.receiver.disconnected()) << "the worker keeps no sender";
        return events;
    }

    static std::vector<ScanProgress> progress_of(const std::vector<ScanEvent>& events) {
        std::vector<ScanProgress> out;
        for (const auto& e : events) {
            if (const auto* p = std::get_if<ScanProgress>(&e)) out.push_back(*p);
        }
        return out;
    }
    static ScanSummary summary_of(const std::vector<ScanEvent>& events) {
        EXPECT_FALSE(events.empty());
        const auto* summary = events.empty() ? nullptr : std::get_if<ScanSummary>(&events.back());
        EXPECT_NE(summary, nullptr) << "the last message is the summary";
        return summary ? *summary : ScanSummary{};
    }

    std::int64_t count(const std::string& sql) const {
        auto session = processor::persistence::open_session(db().string(), std::nullopt);
        if (!session) return -1;
        auto statement = session->connection->query(sql, {});
        if (!statement || !(*statement)->step().value_or(false)) return -1;
        return (*statement)->read_int64(0).value_or(-1);
    }
    std::string text(const std::string& sql) const {
        auto session = processor::persistence::open_session(db().string(), std::nullopt);
        if (!session) return {};
        auto statement = session->connection->query(sql, {});
        if (!statement || !(*statement)->step().value_or(false)) return {};
        return (*statement)->read_text(0).value_or(std::string());
    }
    std::int64_t runs_of(const fs::path& input) const {
        return count("SELECT COUNT(*) FROM video_outputs o JOIN videos v ON v.video_id = o.video_id WHERE v.input_path = '" +
                     input.string() + "'");
    }
    std::string log_text() const { return testing::read_text(dir_.path() / "desktop.log"); }

    TempDir dir_ = testing::make_test_dir("orvane-scan-");
    FakeGeminiServer gemini_;
    std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ScanWorkerTest, AFolderScanSkipsAFileWithACurrentRunUnlessOverwriteIsOn) {
    const fs::path a = add_clip("a.mp4");
    const fs::path b = add_clip("b.mp4");
    const fs::path c = add_clip("c.mp4");
    ASSERT_EQ(summary_of(run(request(b))).succeeded, 1u) << "b has a run before the folder scan";
    ASSERT_EQ(runs_of(b), 1);

    const auto events = run(request(folder()));
    const auto progress = progress_of(events);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (ScanProgress{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 3,
                                              std::nullopt, ScanRunState::Starting}));
    std::vector<std::pair<std::string, std::uint64_t>> reading;
    for (const auto& p : progress) {
        if (p.stage == PipelineStage::Reading && p.file && !p.message && p.state == ScanRunState::Scanning &&
            (reading.empty() || reading.back().first != *p.file)) {
            reading.emplace_back(*p.file, p.current);
        }
        EXPECT_NE(p.state, ScanRunState::FileError) << *p.message;
    }
    EXPECT_EQ(reading, (std::vector<std::pair<std::string, std::uint64_t>>{
                           {a.string(), 0}, {b.string(), 1}, {c.string(), 2}}));
    // Nothing follows the skipped file's first message but the next file's.
    const auto at_b = std::find_if(progress.begin(), progress.end(), [&](const auto& p) { return p.file == b.string(); });
    ASSERT_NE(at_b, progress.end());
    EXPECT_EQ(std::next(at_b)->file, c.string());
    EXPECT_EQ(progress.back().state, ScanRunState::Completed);
    EXPECT_EQ(progress.back().current, 3u);
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 3, 2, 1, 0, false}));
    EXPECT_EQ(runs_of(a), 1);
    EXPECT_EQ(runs_of(c), 1);
    EXPECT_NE(log_text().find("[processor.scan] skip existing '" + b.string() + "'"), std::string::npos);
    EXPECT_NE(log_text().find("[processor.scan] finished attempted=3 succeeded=2 skipped=1 failed=0 stopped=false "
                              "last_error=None last_error_file=None"),
              std::string::npos);

    auto again = request(folder());
    again.overwrite = true;
    EXPECT_EQ(summary_of(run(std::move(again))), (ScanSummary{std::nullopt, std::nullopt, 3, 3, 0, 0, false}));
}

TEST_F(ScanWorkerTest, AnAnalysedTransportStreamRescannedWithTheFormDefaultsKeepsThePilotsWork) {
    namespace persistence = processor::persistence;
    namespace cuts = persistence::videos::saved_cuts;
    const fs::path ts = folder() / "goggles.ts";
    make_scan_clip(ts, {"-f", "mpegts"});
    ASSERT_EQ(summary_of(run(request(folder()))).succeeded, 1u) << "analysed before replacing was switched on";
    const std::string video_id = persistence::derive_video_id_for_input(ts).value();
    const std::string run_id = text("SELECT run_id FROM video_outputs WHERE video_id = '" + video_id + "'");
    ASSERT_FALSE(run_id.empty());

    // The pilot's work on that run: a drone name, a location and a cut with a clip of it.
    ASSERT_TRUE(persistence::videos::manual_overrides::update_video_run_drone_name(db().string(), std::nullopt, video_id, run_id,
                                                                 "Pilot's Quad"));
    ASSERT_TRUE(persistence::locations::save_video_location({db().string(), std::nullopt}, video_id, run_id, 46.5,
                                                            7.25, std::string("Home field")));
    cuts::SavedCutClipInput clip;
    clip.source_surface = "videos";
    clip.source_video_id = video_id;
    clip.source_run_id = run_id;
    clip.source_path = ts.string();
    clip.end_offset_seconds = 1.0;
    const std::string cut_id = cuts::upsert_saved_cut(db().string(), std::nullopt, {std::nullopt, "Best", std::nullopt,
                                                                                   std::nullopt, std::nullopt,
                                                                                   std::nullopt, {clip}})
                                   .value();
    const auto generates_before = gemini_.recorded().size();

    // The scan form's defaults: replace transport streams, do not overwrite.
    auto rescan = request(folder());
    rescan.replace_ts_with_mp4 = true;
    const auto events = run(std::move(rescan));
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 1, 0, 1, 0, false}));
    for (const auto& p : progress_of(events)) {
        EXPECT_NE(p.message, std::optional<std::string>("Converting .ts to .mp4 before analysis..."));
    }
    EXPECT_EQ(gemini_.recorded().size(), generates_before) << "not analysed again";
    EXPECT_TRUE(fs::exists(ts));
    EXPECT_FALSE(fs::exists(folder() / "goggles.mp4"));
    EXPECT_EQ(runs_of(ts), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_manual_overrides WHERE video_id = '" + video_id +
                    "' AND drone_name = 'Pilot''s Quad'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_locations WHERE video_id = '" + video_id + "' AND run_id = '" + run_id +
                    "'"),
              1);
    const auto cut = cuts::load_saved_cut(db().string(), std::nullopt, cut_id).value();
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->clips.size(), 1u);
    EXPECT_EQ(cut->clips[0].source_path, ts.string());
    EXPECT_EQ(cut->clips[0].source_video_id, video_id);
    EXPECT_TRUE(fs::exists(cut->clips[0].source_path));
}

TEST_F(ScanWorkerTest, AReplacedTransportStreamLosesItsOldRowsAndItsMp4IsAnalysed) {
    const fs::path ts = folder() / "goggles.ts";
    make_scan_clip(ts, {"-f", "mpegts"});
    ASSERT_EQ(summary_of(run(request(ts))).succeeded, 1u);
    ASSERT_EQ(runs_of(ts), 1);

    // Overwriting is the pilot's explicit choice to analyse the recording again as an MP4.
    auto replace = request(ts);
    replace.replace_ts_with_mp4 = true;
    replace.overwrite = true;
    const auto events = run(std::move(replace));
    const fs::path mp4 = folder() / "goggles.mp4";
    const auto progress = progress_of(events);
    const auto converting = std::find_if(progress.begin(), progress.end(), [](const auto& p) {
        return p.message == std::optional<std::string>("Converting .ts to .mp4 before analysis...");
    });
    ASSERT_NE(converting, progress.end());
    EXPECT_EQ(converting->file, ts.string());
    EXPECT_EQ(converting->stage, PipelineStage::Reading);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const auto& p) { return p.file == mp4.string(); }));
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false}));
    EXPECT_FALSE(fs::exists(ts));
    EXPECT_EQ(runs_of(ts), 0) << "the old entry is removed";
    EXPECT_EQ(runs_of(mp4), 1);
}

TEST_F(ScanWorkerTest, AFailedConversionIsOneFileErrorAndTheScanEndsFailed) {
    const fs::path ts = folder() / "broken.ts";
    std::ofstream(ts) << "this is not a transport stream";
    auto r = request(ts);
    r.replace_ts_with_mp4 = true;
    const auto events = run(std::move(r));
    const auto progress = progress_of(events);
    std::vector<ScanProgress> errors;
    std::copy_if(progress.begin(), progress.end(), std::back_inserter(errors),
                 [](const auto& p) { return p.state == ScanRunState::FileError; });
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_TRUE(errors[0].message);
    EXPECT_EQ(errors[0].file, ts.string());
    EXPECT_EQ(errors[0].current, 1u);
    EXPECT_EQ(progress.back().state, ScanRunState::Failed);
    EXPECT_EQ(progress.back().message, errors[0].message);
    const auto summary = summary_of(events);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(summary.last_error, errors[0].message);
    EXPECT_EQ(summary.last_error_file, ts.string());
    EXPECT_NE(log_text().find("[processor.scan] replace-ts failed file='" + ts.string() + "'"), std::string::npos);
}

TEST_F(ScanWorkerTest, AStopBetweenFilesEndsTheScanBeforeTheNextFile) {
    // The first file's conversion waits in a stand-in ffmpeg until the stop is set.
    const fs::path tools = dir_.path() / "tools";
    fs::create_directories(tools);
    const fs::path started = dir_.path() / "started";
    const fs::path release = dir_.path() / "release";
    testing::write_script(tools / "ffmpeg", "touch '" + started.string() + "'\nwhile [ ! -f '" + release.string() +
                                                "' ]; do sleep 0.01; done\nexit 1");
    testing::ScopedEnv path("PATH", testing::path_with_first(tools));
    for (const char* name : {"a.ts", "b.ts", "c.ts"}) std::ofstream(folder() / name) << "ts";

    auto r = request(folder());
    r.replace_ts_with_mp4 = true;
    auto channel = make_channel<ScanEvent>();
    r.events = std::move(channel.sender);
    std::thread worker([r = std::move(r)]() mutable { scan_worker_thread(std::move(r)); });
    for (int i = 0; i < 3000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop_->store(true);
    std::ofstream(release) << "go";
    worker.join();
    std::vector<ScanEvent> events;
    while (auto event = channel.receiver.try_recv()) events.push_back(std::move(*event));

    const auto progress = progress_of(events);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), (ScanProgress{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 3,
                                             std::nullopt, ScanRunState::Stopping}));
    EXPECT_FALSE(std::any_of(progress.begin(), progress.end(),
                             [&](const auto& p) { return p.file == (folder() / "b.ts").string(); }));
    const auto summary = summary_of(events);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.attempted, 1u);
    EXPECT_EQ(summary.last_error_file, std::nullopt);
    EXPECT_EQ(log_text().find("[processor.scan] finished"), std::string::npos) << "a stopped scan logs no end line";
}

TEST_F(ScanWorkerTest, AStopDuringAProviderRequestCancelsTheFileWithoutCountingIt) {
    const fs::path a = add_clip("a.mp4");
    add_clip("b.mp4");
    // The provider answers "slow down"; the stop comes while the client waits to retry.
    gemini_.queue_generate({429, R"({"error":{"message":"slow down"}})", {{"Retry-After", "30"}}});
    clock_->on_sleep = [this](std::chrono::milliseconds) { stop_->store(true); };
    const auto events = run(request(folder()));
    const auto progress = progress_of(events);
    const auto backoff = std::find_if(progress.begin(), progress.end(),
                                      [](const auto& p) { return p.state == ScanRunState::BackingOff; });
    ASSERT_NE(backoff, progress.end());
    EXPECT_EQ(backoff->message, "Gemini rate/resource-limited. Retrying in 30s (scan continues automatically).");
    EXPECT_EQ(backoff->stage, PipelineStage::VideoAnalysis);
    EXPECT_EQ(backoff->file, a.string());
    // The pipeline reports a stop inside a file, the provider's included, as the file's stop.
    const std::string stop_text = "Scan stop requested. Aborted active file.";
    EXPECT_EQ(progress.back(), (ScanProgress{std::nullopt, std::nullopt, a.string(), stop_text, 0, 2, std::nullopt,
                                             ScanRunState::Stopping}));
    EXPECT_EQ(summary_of(events), (ScanSummary{stop_text, std::nullopt, 0, 0, 0, 0, true}));
    EXPECT_LT(runs_of(a), 1) << "nothing stored";
}

TEST_F(ScanWorkerTest, AStopEndsAProviderRequestThatHangsWithinASecond) {
    const fs::path a = add_clip("a.mp4");
    add_clip("b.mp4");
    gemini_.hold_generate(std::chrono::seconds(300));
    auto r = request(folder());
    auto channel = make_channel<ScanEvent>();
    r.events = std::move(channel.sender);
    std::thread worker([r = std::move(r)]() mutable { scan_worker_thread(std::move(r)); });
    const auto generating = [&] {
        for (const auto& line : gemini_.recorded_lines()) {
            if (line.ends_with(":generateContent")) return true;
        }
        return false;
    };
    for (int i = 0; i < 3000 && !generating(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(generating());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the transfer
    const auto stopped_at = std::chrono::steady_clock::now();
    stop_->store(true);
    worker.join();
    const auto took = std::chrono::steady_clock::now() - stopped_at;
    // The transfer looks at the check on each progress call, at least once a second.
    EXPECT_LT(took, std::chrono::milliseconds(1500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::vector<ScanEvent> events;
    while (auto event = channel.receiver.try_recv()) events.push_back(std::move(*event));
    const std::string stop_text = "Scan stop requested. Aborted active file.";
    EXPECT_EQ(summary_of(events), (ScanSummary{stop_text, std::nullopt, 0, 0, 0, 0, true}));
    EXPECT_LT(runs_of(a), 1) << "nothing stored";
}

TEST_F(ScanWorkerTest, ARefusedProviderOrPathSendsOnlyWorkerFailed) {
    auto refused = request(folder());
    refused.provider = "openai";
    EXPECT_EQ(run(std::move(refused)), (std::vector<ScanEvent>{ScanWorkerFailed{
                                           "Unsupported provider 'openai'. Currently supported: gemini, local_pi, twelvelabs"}}));
    EXPECT_EQ(log_text().find("prepare"), std::string::npos);

    // A bare request, on a remote library whose location carries credentials.
    ScanRequest bare;
    bare.provider = " gemini ";
    bare.path = (dir_.path() / "missing").string();
    bare.db = "libsql://pilot:secret@library.example.org/db?authToken=url-token";
    bare.auth_token = "tok-never-logged";
    const auto events = run(std::move(bare));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ScanWorkerFailed>(events[0]));
    const std::string log = log_text();
    EXPECT_NE(log.find("[processor.scan] prepare input='" + (dir_.path() / "missing").string() +
                       "' provider='gemini' overwrite=false replace_ts_with_mp4=false fps=None height=None "
                       "model_override=None artifact_root='.orvane-artifacts' db=Some(\""),
              std::string::npos)
        << log;
    for (const char* secret : {"secret", "url-token", "tok-never-logged", "pilot"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(ScanWorkerTexts, DebugFormsAndSizes) {
    EXPECT_EQ(optional_debug_text(std::nullopt), "None");
    EXPECT_EQ(optional_debug_text(std::string("a \"b\"\\c\nd")), R"(Some("a \"b\"\\c\nd"))");
    EXPECT_EQ(prepared_sizes_text(5'242'880, 1'048'576), "5.00 MB \u2192 1.00 MB");
    EXPECT_EQ(worker_start_failure_text("scan", "Resource temporarily unavailable"),
              "Failed to start the scan worker: Resource temporarily unavailable");
}

// The drain --------------------------------------------------------------------------------

struct DrainFixture {
    ui::TestAppContext t;
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    Sender<ScanEvent> sender;

    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    //! A running scan whose channel the test feeds.
    DrainFixture() {
        auto channel = make_channel<ScanEvent>();
        sender = std::move(channel.sender);
        with([&](DesktopHome& h, auto&) {
            h.scan.scan_events = std::move(channel.receiver);
            h.scan.scan_stop_request = std::make_shared<std::atomic<bool>>(false);
            h.scan.scan_running = true;
            h.scan.scan_phase = ScanRunState::Starting;
        });
    }
    void feed(std::vector<ScanEvent> events) {
        for (auto& e : events) ASSERT_TRUE(sender.send(std::move(e)));
        with([](DesktopHome& h, auto& cx) { drain_scan_events(h, cx); });
    }
};

ScanProgress progress(std::optional<std::string> file, ScanRunState state, std::uint64_t current = 0,
                      std::uint64_t total = 3) {
    ScanProgress p;
    p.file = std::move(file);
    p.state = state;
    p.current = current;
    p.total = total;
    return p;
}

TEST(ScanDrain, ProgressEventsSetTheScanFields) {
    struct Case {
        const char* name;
        std::vector<ScanEvent> events;
        std::vector<std::string> reached;
        std::optional<std::string> detail;
        std::string status;
    };
    ScanProgress sizes = progress("a.mp4", ScanRunState::Scanning, 0, 2);
    sizes.input_bytes = 5'242'880;
    sizes.prepared_bytes = 1'048'576;
    sizes.stage = PipelineStage::SamplingVideo;
    ScanProgress one_size = sizes;
    one_size.prepared_bytes.reset();
    ScanProgress backoff = progress("a.mp4", ScanRunState::BackingOff);
    backoff.message = "Gemini rate/resource-limited. Retrying in 30s (scan continues automatically).";
    const std::vector<Case> cases = {
        {"sizes", {sizes}, {"a.mp4"}, "5.00 MB \u2192 1.00 MB", "Scanning (0/2)"},
        {"one size", {one_size}, {"a.mp4"}, std::nullopt, "Scanning (0/2)"},
        {"A B A",
         {progress("A", ScanRunState::Scanning), progress("B", ScanRunState::Scanning, 1),
          progress("A", ScanRunState::Scanning, 2)},
         {"A", "B", "A"},
         std::nullopt,
         "Scanning (2/3)"},
        {"A A", {progress("A", ScanRunState::Scanning), progress("A", ScanRunState::Scanning)}, {"A"}, std::nullopt,
         "Scanning (0/3)"},
        {"backoff", {backoff}, {"a.mp4"}, std::nullopt, *backoff.message},
        {"starting", {progress(std::nullopt, ScanRunState::Starting)}, {}, std::nullopt, "Starting scan (0/3)"},
    };
    for (const auto& c : cases) {
        DrainFixture f;
        f.feed(c.events);
        f.with([&](DesktopHome& h, auto&) {
            EXPECT_EQ(h.scan.scan_reached_files, c.reached) << c.name;
            EXPECT_EQ(h.scan.scan_current_detail, c.detail) << c.name;
            EXPECT_EQ(h.scan.scan_status, c.status) << c.name;
            EXPECT_TRUE(h.scan.scan_running) << c.name;
            EXPECT_TRUE(h.scan.scan_issues.empty()) << c.name;
        });
    }
}

TEST(ScanDrain, AFileErrorAddsAnIssueAndTheLogLine) {
    TempDir dir = testing::make_test_dir("orvane-scan-drain-");
    processor::set_runtime_log_path(dir.path() / "desktop.log");
    DrainFixture f;
    ScanProgress error = progress("/flights/a.mp4", ScanRunState::FileError, 1);
    error.message = "ffmpeg failed: moov atom not found";
    ScanProgress unnamed = progress(std::nullopt, ScanRunState::FileError, 2);
    unnamed.message = "boom";
    f.feed({error, unnamed});
    f.with([&](DesktopHome& h, auto&) {
        ASSERT_EQ(h.scan.scan_issues.size(), 2u);
        EXPECT_EQ(h.scan.scan_issues[0].file, "/flights/a.mp4");
        EXPECT_EQ(h.scan.scan_issues[0].raw_message, "ffmpeg failed: moov atom not found");
        EXPECT_EQ(h.scan.scan_issues[0].message, describe_provider_error("ffmpeg failed: moov atom not found"));
        EXPECT_EQ(h.scan.scan_issues[0].hints, ffmpeg_failure_hints("ffmpeg failed: moov atom not found"));
        EXPECT_FALSE(h.scan.scan_issues[0].hints.empty());
        EXPECT_EQ(h.scan.scan_issues[1].file, "(unknown file)");
        EXPECT_EQ(h.scan.scan_error, describe_provider_error("boom"));
        EXPECT_EQ(h.scan.scan_status, "File error (2/3): " + describe_provider_error("boom"));
        EXPECT_EQ(h.scan.scan_phase, ScanRunState::FileError);
    });
    const std::string log = testing::read_text(dir.path() / "desktop.log");
    processor::set_runtime_log_path({});
    EXPECT_NE(log.find("[desktop.scan] file error state=FileError file='/flights/a.mp4' message='" +
                       describe_provider_error("ffmpeg failed: moov atom not found") + "'"),
              std::string::npos)
        << log;
}

TEST(ScanDrain, TheEndOfAScanSetsItsFinalStateAndAsksForARefreshOnlyAfterWork) {
    struct Case {
        const char* name;
        ScanEvent last;
        ScanRunState phase;
        std::uint64_t processed;
        std::uint64_t total;
        std::string status;
        bool refresh;
    };
    const std::vector<Case> cases = {
        {"file errors", ScanSummary{"provider exploded", "/f/b.mp4", 3, 1, 1, 2, false}, ScanRunState::FileError, 3, 4,
         "Scan completed with file errors (3/4)", true},
        {"failed without a last error", ScanSummary{std::nullopt, std::nullopt, 2, 1, 0, 1, false},
         ScanRunState::FileError, 2, 2, "File error (2/2)", true},
        {"stopped beats failed", ScanSummary{"x", std::nullopt, 2, 0, 0, 2, true}, ScanRunState::Stopped, 2, 2,
         "Scan stopped", true},
        {"completed", ScanSummary{std::nullopt, std::nullopt, 2, 2, 0, 0, false}, ScanRunState::Completed, 2, 2,
         "Scan completed", true},
        {"nothing attempted", ScanSummary{std::nullopt, std::nullopt, 0, 0, 0, 0, false}, ScanRunState::Completed, 0, 0,
         "Scan completed", false},
        {"worker failed", ScanWorkerFailed{"No supported video files found"}, ScanRunState::Failed, 0, 3,
         "Scan failed: No supported video files found", false},
    };
    for (const auto& c : cases) {
        DrainFixture f;
        f.with([](DesktopHome& h, auto&) { h.settings.selected_runs = false; });
        f.feed({progress("/f/a.mp4", ScanRunState::Scanning, 0, 3), c.last});
        f.with([&](DesktopHome& h, auto&) {
            EXPECT_FALSE(h.scan.scan_running) << c.name;
            EXPECT_FALSE(h.scan.scan_events) << c.name;
            EXPECT_FALSE(h.scan.scan_stop_request) << c.name;
            EXPECT_FALSE(h.scan.scan_current_file) << c.name;
            EXPECT_FALSE(h.scan.scan_stage) << c.name;
            EXPECT_EQ(h.scan.scan_phase, c.phase) << c.name;
            EXPECT_EQ(h.scan.scan_processed, c.processed) << c.name;
            EXPECT_EQ(h.scan.scan_total, c.total) << c.name;
            EXPECT_EQ(h.scan.scan_status, c.status) << c.name;
            EXPECT_EQ(h.refresh_in_progress, c.refresh) << c.name;
            EXPECT_EQ(h.settings.selected_runs, c.refresh) << c.name << ": the runs series is switched on";
        });
    }
}

TEST(ScanDrain, AWorkerGoneWithoutItsSummaryFailsTheScan) {
    DrainFixture f;
    ASSERT_TRUE(f.sender.send(progress("/f/a.mp4", ScanRunState::Scanning, 1, 3)));
    f.sender = Sender<ScanEvent>();
    f.with([](DesktopHome& h, auto& cx) { drain_scan_events(h, cx); });
    f.with([](DesktopHome& h, auto&) {
        EXPECT_FALSE(h.scan.scan_running);
        EXPECT_FALSE(h.scan.scan_events);
        EXPECT_EQ(h.scan.scan_phase, ScanRunState::Failed);
        EXPECT_EQ(h.scan.scan_processed, 0u);
        EXPECT_EQ(h.scan.scan_total, 0u);
        EXPECT_EQ(h.scan.scan_error, "Scan worker disconnected unexpectedly before reporting completion.");
        EXPECT_EQ(h.scan.scan_status,
                  "Scan failed: Scan worker disconnected unexpectedly before reporting completion.");
    });
}

TEST(ScanDrain, WithNoScanTheDrainStillReleasesTheSleepLock) {
    ui::TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    auto power = std::make_shared<testing::ScriptedPower>();
    home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.sleep_prevention.power = power;
        h.scan.scan_running = true;
        update_sleep_prevention(h);
        ASSERT_TRUE(h.sleep_prevention.held());
        h.scan.scan_running = false;  // ended elsewhere; no channel is left
        drain_scan_events(h, cx);
        EXPECT_FALSE(h.sleep_prevention.held());
    });
    EXPECT_EQ(power->counts().acquires, 1);
    EXPECT_EQ(power->counts().releases, 1);
}

TEST(ScanDrain, AStartedScanRunsTheWorkerAndItsEndArrivesThroughTheDrain) {
    TempDir dir = testing::make_test_dir("orvane-scan-start-");
    ui::TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    ScanRequest request;
    request.provider = "gemini";
    request.path = (dir.path() / "missing").string();
    home.update(t.app(), [&](DesktopHome& h, auto&) {
        start_scan_worker(h, std::move(request));
        EXPECT_TRUE(h.scan.scan_running);
        EXPECT_TRUE(h.scan.scan_events);
        ASSERT_TRUE(h.scan.scan_stop_request);
        EXPECT_FALSE(h.scan.scan_stop_request->load());
    });
    for (int i = 0; i < 500; ++i) {
        const bool running = home.update(t.app(), [](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            drain_scan_events(h, cx);
            return h.scan.scan_running;
        });
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    home.update(t.app(), [](DesktopHome& h, auto&) {
        EXPECT_FALSE(h.scan.scan_running);
        EXPECT_EQ(h.scan.scan_phase, ScanRunState::Failed);
        EXPECT_EQ(h.scan.scan_status.rfind("Scan failed: ", 0), 0u) << h.scan.scan_status;
    });
}

}  // namespace
}  // namespace orvane::desktop
