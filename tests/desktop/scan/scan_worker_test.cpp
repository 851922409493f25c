// The scan worker on real clips against a fake Gemini service and a real library file, and
// the scan drain over scripted messages.
#include "desktop/scan/scan_worker.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/corrections.hpp"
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
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 3, 2, 1, 0, false, 3}));
    EXPECT_EQ(runs_of(a), 1);
    EXPECT_EQ(runs_of(c), 1);
    EXPECT_NE(log_text().find("[processor.scan] skip existing '" + b.string() + "'"), std::string::npos);
    EXPECT_NE(log_text().find("[processor.scan] finished attempted=3 succeeded=2 skipped=1 failed=0 stopped=false "
                              "last_error=None last_error_file=None"),
              std::string::npos);

    auto again = request(folder());
    again.overwrite = true;
    EXPECT_EQ(summary_of(run(std::move(again))), (ScanSummary{std::nullopt, std::nullopt, 3, 3, 0, 0, false, 3}));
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
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 1, 0, 1, 0, false, 1}));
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
    EXPECT_EQ(summary_of(events), (ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false, 1}));
    EXPECT_FALSE(fs::exists(ts));
    EXPECT_EQ(runs_of(ts), 0) << "the old entry is removed";
    EXPECT_EQ(runs_of(mp4), 1);
}

//! An answer without any closed-vocabulary item (a takeoff, no object or place), as a cruise or
//! a hover gives: the taxonomy check counts no such run, so the file is analysed again.
std::string cruise_answer() {
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "A calm cruise."},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:00 takeoff from the grass."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:00"}, {"description", "Takeoff"}, {"confidence", 0.9}}}},
        {"objects", nlohmann::json::array()},
    };
    return answer.dump();
}

TEST_F(ScanWorkerTest, AReplacedTransportStreamWithNoVocabularyItemKeepsEveryEditOfThePilot) {
    namespace persistence = processor::persistence;
    namespace edits = persistence::videos::manual_overrides;
    namespace cuts = persistence::videos::saved_cuts;
    namespace places = persistence::locations;
    gemini_.default_generate_reply = FakeGeminiServer::json_text_reply(cruise_answer());
    const fs::path ts = folder() / "cruise.ts";
    make_scan_clip(ts, {"-f", "mpegts"});
    ASSERT_EQ(summary_of(run(request(folder()))).succeeded, 1u) << "analysed before replacing was switched on";
    const std::string old_id = persistence::derive_video_id_for_input(ts).value();
    const std::string old_run = text("SELECT run_id FROM video_outputs WHERE video_id = '" + old_id + "'");
    ASSERT_FALSE(old_run.empty());

    // Every kind of the pilot's work on that run.
    const std::string db_text = db().string();
    const persistence::DatabaseLocation database{db_text, std::nullopt};
    ASSERT_TRUE(edits::update_video_run_drone_name(db_text, std::nullopt, old_id, old_run, "Pilot's Quad"));
    ASSERT_TRUE(edits::update_video_run_vtx_type(db_text, std::nullopt, old_id, old_run, "Walksnail"));
    // Keys outside the vocabulary, so that the run still counts as none of the current taxonomy.
    const auto inserted =
        edits::insert_video_run_manual_timeline_event(db_text, std::nullopt, old_id, old_run, 0.5, "landing");
    ASSERT_TRUE(inserted) << inserted.error();
    const auto retyped = edits::replace_video_run_event_type(db_text, std::nullopt, old_id, old_run, "landing",
                                                             std::nullopt, std::nullopt, "touchdown");
    ASSERT_TRUE(retyped) << retyped.error();
    persistence::AnalysisCorrectionRequest correction;
    correction.video_id = old_id;
    correction.original_run_id = old_run;
    correction.wrong_notes = "wrong drone";
    ASSERT_TRUE(persistence::create_analysis_correction(db_text, std::nullopt, correction));
    places::NewLocationSuggestion suggestion{old_id, old_run, 46.5, 7.25, std::string("Home field"), 0.9F, 2, {}};
    auto suggested = places::save_location_suggestion(database, suggestion);
    ASSERT_TRUE(suggested && *suggested);
    ASSERT_TRUE(places::review_location_suggestion(database, (*suggested)->id));
    {
        auto session = persistence::open_session(db_text, std::nullopt);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->connection->execute(
            "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, embedding_json, "
            "trust_source, created_at) VALUES (?1, ?2, 500, 46.5, 7.25, '[1]', 'accepted_suggestion', 1)",
            {old_id, old_run}));
    }
    cuts::SavedCutClipInput clip;
    clip.source_surface = "videos";
    clip.source_video_id = old_id;
    clip.source_run_id = old_run;
    clip.source_path = ts.string();
    clip.end_offset_seconds = 1.0;
    const std::string cut_id = cuts::upsert_saved_cut(db_text, std::nullopt, {std::nullopt, "Best", std::nullopt,
                                                                             std::nullopt, std::nullopt, std::nullopt,
                                                                             {clip}})
                                   .value();

    // The scan form's defaults: the run counts as none of the current taxonomy, so the .ts is replaced.
    auto rescan = request(folder());
    rescan.replace_ts_with_mp4 = true;
    EXPECT_EQ(summary_of(run(std::move(rescan))), (ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false, 1}));
    const fs::path mp4 = folder() / "cruise.mp4";
    ASSERT_TRUE(fs::exists(mp4));
    EXPECT_FALSE(fs::exists(ts));
    const std::string new_id = persistence::derive_video_id_for_input(mp4).value();
    const std::string new_run = text("SELECT run_id FROM video_outputs WHERE video_id = '" + new_id + "'");
    ASSERT_FALSE(new_run.empty());
    EXPECT_EQ(text("SELECT drone_name FROM video_outputs WHERE video_id = '" + new_id + "'"), "Pilot's Quad");
    EXPECT_EQ(text("SELECT vtx_type FROM video_outputs WHERE video_id = '" + new_id + "'"), "digital_walksnail");
    const auto rows_of_new = [&](const std::string& table, const std::string& where = "") {
        return count("SELECT COUNT(*) FROM " + table + " WHERE video_id = '" + new_id + "'" + where);
    };
    EXPECT_EQ(rows_of_new("video_manual_overrides", " AND drone_name = 'Pilot''s Quad'"), 1);
    EXPECT_EQ(rows_of_new("video_manual_timeline_events"), 1);
    EXPECT_EQ(rows_of_new("video_event_type_overrides", " AND target_event_key = 'touchdown'"), 1);
    EXPECT_EQ(rows_of_new("run_event_extractions", " AND run_id = '" + new_run +
                                                       "' AND event_key = 'touchdown' AND manual_event_id IS NOT NULL"),
              1);
    EXPECT_EQ(rows_of_new("analysis_corrections"), 1);
    EXPECT_EQ(rows_of_new("video_locations", " AND run_id = '" + new_run + "' AND place_label = 'Home field'"), 1);
    EXPECT_EQ(rows_of_new("video_location_suggestions", " AND run_id = '" + new_run + "' AND status = 'accepted'"), 1);
    EXPECT_EQ(rows_of_new("location_frame_anchors", " AND run_id = '" + new_run + "'"), 1);
    for (const char* table : {"videos", "video_outputs", "video_manual_overrides", "video_manual_timeline_events",
                              "video_event_type_overrides", "analysis_corrections", "video_locations",
                              "video_location_suggestions", "location_frame_anchors"}) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE video_id = '" + old_id + "'"), 0)
            << table;
    }
    const auto cut = cuts::load_saved_cut(db_text, std::nullopt, cut_id).value();
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->clips.size(), 1u);
    EXPECT_EQ(cut->clips[0].source_video_id, new_id);
    EXPECT_EQ(cut->clips[0].source_run_id, new_run);
    EXPECT_EQ(cut->clips[0].source_path, mp4.string());
}

// A library whose stored identifier came from another form of the path: the check and the
// removal both name the video that holds the path, so its current run is skipped.
TEST_F(ScanWorkerTest, TheCheckAndTheReplacementNameTheVideoThatHoldsThePath) {
    const fs::path ts = folder() / "goggles.ts";
    make_scan_clip(ts, {"-f", "mpegts"});
    ASSERT_EQ(summary_of(run(request(folder()))).succeeded, 1u);
    const std::string derived = processor::persistence::derive_video_id_for_input(ts).value();
    for (const char* table : {"videos", "video_outputs", "run_event_extractions", "run_object_extractions",
                              "run_location_extractions", "run_keywords", "run_osd_metric_ranges"}) {
        auto session = processor::persistence::open_session(db().string(), std::nullopt);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->connection->execute(
            "UPDATE " + std::string(table) + " SET video_id = 'vid-moved0000000000' WHERE video_id = ?1", {derived}));
    }
    const auto generates_before = gemini_.recorded().size();
    auto rescan = request(folder());
    rescan.replace_ts_with_mp4 = true;
    EXPECT_EQ(summary_of(run(std::move(rescan))), (ScanSummary{std::nullopt, std::nullopt, 1, 0, 1, 0, false, 1}));
    EXPECT_EQ(gemini_.recorded().size(), generates_before);
    EXPECT_TRUE(fs::exists(ts));
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos WHERE video_id = 'vid-moved0000000000'"), 1);
}

// An overwriting scan is a new run of the same video: the location the pilot saved moves to it.
TEST_F(ScanWorkerTest, AnOverwritingScanKeepsTheSavedLocationOnTheNewRun) {
    namespace persistence = processor::persistence;
    const fs::path clip = add_clip("field.mp4");
    ASSERT_EQ(summary_of(run(request(clip))).succeeded, 1u);
    const std::string video_id = persistence::derive_video_id_for_input(clip).value();
    const std::string first_run = text("SELECT run_id FROM video_outputs WHERE video_id = '" + video_id + "'");
    ASSERT_TRUE(persistence::locations::save_video_location({db().string(), std::nullopt}, video_id, first_run, 46.5,
                                                            7.25, std::string("Home field")));
    auto again = request(folder());
    again.overwrite = true;
    ASSERT_EQ(summary_of(run(std::move(again))).succeeded, 1u);
    const std::string second_run = text("SELECT run_id FROM video_outputs WHERE video_id = '" + video_id + "'");
    ASSERT_NE(second_run, first_run);
    EXPECT_EQ(text("SELECT run_id || ' ' || place_label FROM video_locations WHERE video_id = '" + video_id + "'"),
              second_run + " Home field");
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_locations"), 1);
}

// A library that cannot take the run keeps the analysis: the file's issue says so, and the next
// scan stores it without asking the provider again.
TEST_F(ScanWorkerTest, AnAnalysisTheLibraryCouldNotStoreIsStoredByTheNextScan) {
    const fs::path clip = add_clip("field.mp4");
    const fs::path unplugged = dir_.path() / "unplugged";
    auto first = request(clip);
    first.db = (unplugged / "library.db").string();
    const auto events = run(std::move(first));
    const auto summary = summary_of(events);
    ASSERT_EQ(summary.failed, 1u);
    ASSERT_TRUE(summary.last_error);
    EXPECT_NE(summary.last_error->find("\nThe analysis is kept in '" + (dir_.path() / "artifacts").string()),
              std::string::npos)
        << *summary.last_error;
    EXPECT_NE(summary.last_error->find("the next scan of this file adds it to the library without analysing the file "
                                       "again."),
              std::string::npos);
    const auto generates = gemini_.recorded().size();

    // The issue row: the database's words, then what became of the analysis.
    DrainFixture view;
    view.feed(events);
    view.with([&](DesktopHome& h, auto&) {
        const ScanOverlaySummary shown = build_scan_overlay_summary(h);
        ASSERT_EQ(shown.issues.size(), 1u);
        EXPECT_EQ(shown.issues[0].title, clip.string());
        ASSERT_TRUE(shown.issues[0].detail);
        EXPECT_NE(shown.issues[0].detail->find("The analysis is kept in"), std::string::npos) << *shown.issues[0].detail;
    });

    fs::create_directories(unplugged);
    auto second = request(clip);
    second.db = (unplugged / "library.db").string();
    EXPECT_EQ(summary_of(run(std::move(second))).succeeded, 1u);
    EXPECT_EQ(gemini_.recorded().size(), generates) << "the provider is not asked again";
}

// Each stored file says so, so that the list can show it while the scan goes on.
TEST_F(ScanWorkerTest, EveryStoredFileIsAnnounced) {
    add_clip("a.mp4");
    add_clip("b.mp4");
    const auto events = run(request(folder()));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const ScanEvent& e) { return std::holds_alternative<ScanFileStored>(e); }),
              2);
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
    EXPECT_EQ(summary.total, 3u);
    EXPECT_EQ(summary.stopped_files, 0u) << "no file was interrupted";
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
    EXPECT_EQ(summary_of(events), (ScanSummary{stop_text, std::nullopt, 0, 0, 0, 0, true, 2, 1}));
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
    EXPECT_EQ(summary_of(events), (ScanSummary{stop_text, std::nullopt, 0, 0, 0, 0, true, 2, 1}));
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

// A stop is said as a stop: the title, the file counts with the interrupted file apart, and no
// issue for it; even a scan stopped in its first file keeps the overlay's activity.
TEST(ScanDrain, AStoppedScanSaysSoWithItsCountsAndListsNoIssue) {
    const std::string stop_text = "Scan stop requested. Aborted active file.";
    struct Case {
        const char* name;
        ScanSummary summary;
        const char* counts;
    } cases[] = {
        {"in the second file", ScanSummary{stop_text, std::nullopt, 1, 1, 0, 0, true, 3, 1},
         "1 of 3 files done: 1 analysed, 0 skipped, 0 failed, 1 stopped"},
        {"in the first file", ScanSummary{stop_text, std::nullopt, 0, 0, 0, 0, true, 2, 1},
         "0 of 2 files done: 0 analysed, 0 skipped, 0 failed, 1 stopped"},
        {"between files", ScanSummary{std::nullopt, std::nullopt, 1, 0, 1, 0, true, 1, 0},
         "1 of 1 file done: 0 analysed, 1 skipped, 0 failed, 0 stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrainFixture f;
        ScanProgress stopping = progress("/f/b.mp4", ScanRunState::Stopping, c.summary.attempted, c.summary.total);
        stopping.message = stop_text;
        f.feed({stopping, c.summary});
        f.with([&](DesktopHome& h, auto&) {
            EXPECT_EQ(h.scan.scan_phase, ScanRunState::Stopped);
            EXPECT_EQ(h.scan.scan_status, "Scan stopped");
            EXPECT_EQ(h.scan.scan_stop_counts, c.counts);
            EXPECT_TRUE(h.scan.scan_issues.empty());
            const ScanOverlaySummary shown = build_scan_overlay_summary(h);
            EXPECT_TRUE(shown.has_activity) << "the overlay keeps the stopped scan";
            EXPECT_EQ(shown.title, "Scan stopped");
            EXPECT_EQ(shown.glyph, "■");
            EXPECT_EQ(shown.stop_notice, c.counts);
            EXPECT_TRUE(shown.issues.empty());
        });
    }
}

// A scan that ran to its end says what it did with its files, also when it skipped them all.
TEST(ScanDrain, AFinishedScanSaysHowManyFilesWereStoredSkippedAndFailed) {
    struct Case {
        const char* name;
        ScanSummary summary;
        ScanRunState phase;
        const char* counts;
    } cases[] = {
        {"every file already analysed", ScanSummary{std::nullopt, std::nullopt, 0, 0, 3, 0, false, 3, 0},
         ScanRunState::Completed, "3 files: 0 stored, 3 skipped (already analysed), 0 failed"},
        {"one of each", ScanSummary{"boom", "/f/c.mp4", 2, 1, 1, 1, false, 3, 0}, ScanRunState::FileError,
         "3 files: 1 stored, 1 skipped (already analysed), 1 failed"},
        {"a single file", ScanSummary{std::nullopt, std::nullopt, 1, 1, 0, 0, false, 1, 0}, ScanRunState::Completed,
         "1 file: 1 stored, 0 skipped (already analysed), 0 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DrainFixture f;
        f.feed({progress("/f/a.mp4", ScanRunState::Scanning, 0, c.summary.total), c.summary});
        f.with([&](DesktopHome& h, auto&) {
            EXPECT_EQ(h.scan.scan_phase, c.phase);
            EXPECT_EQ(h.scan.scan_done_counts, c.counts);
            const ScanOverlaySummary shown = build_scan_overlay_summary(h);
            EXPECT_TRUE(shown.has_activity);
            EXPECT_EQ(shown.stop_notice, c.counts);
        });
    }
}

// While a scan stores files the list follows: at once for the first, then at most every five seconds.
TEST(ScanDrain, StoredFilesRefreshTheListAtMostEveryFewSeconds) {
    DrainFixture f;
    const auto generation = [&] { return f.with([](DesktopHome& h, auto&) { return h.refresh_generation; }); };
    const std::uint64_t before = generation();
    f.feed({ScanFileStored{}});
    EXPECT_EQ(generation(), before + 1) << "the first stored file shows at once";
    f.feed({ScanFileStored{}, progress("/f/c.mp4", ScanRunState::Scanning, 2, 5)});
    EXPECT_EQ(generation(), before + 1) << "the next one waits";
    f.t.advance_clock(std::chrono::seconds(6));
    f.feed({progress("/f/c.mp4", ScanRunState::Scanning, 2, 5)});
    EXPECT_EQ(generation(), before + 2) << "and shows with the first message after the interval";
    f.feed({progress("/f/d.mp4", ScanRunState::Scanning, 3, 5)});
    EXPECT_EQ(generation(), before + 2) << "nothing new was stored";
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
