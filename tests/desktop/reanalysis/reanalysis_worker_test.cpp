// The reanalysis worker and its drain against a fake Gemini service and a real library, the
// maneuver comparison, and the cut export and campaign count workers.
#include "desktop/reanalysis/reanalysis_worker.hpp"

#include "desktop/home/actions.hpp"
#include "desktop/home/background_jobs.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/video_badges.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/providers/gemini.hpp"
#include "processor/video_tools.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
using processor::app::ReanalysisOutcome;
using processor::app::ReanalysisRequest;
using testing::FakeGeminiServer;

// Runs the home window's background jobs against a fake Gemini service, one-second generated clips
// and a temporary library. The first tests go end to end: a scan stores a run,
// start_reanalysis_worker starts a job on top of it, and repeated drains carry the worker's events
// into DesktopHome until the busy flag drops. The drain tests put hand-written events into the
// same channel, so failure, stop and a lost worker can be checked with no worker running. The
// count and export workers are called directly on the test's thread, which is why their result can
// be read as soon as the call returns. The client settings, key override, log path and minimum
// duration are shared by the whole process, so LibraryTest sets them before each test and resets
// them afterwards.
constexpr const char* kReanalysisGeminiKey = "AIzaReanalysisKey-0123456789abcdefXYZ";

// The fake service gives this same text for the scan and for the later reanalyses, so a test that
// needs two runs to differ looks at their ids and not at their content. Both event times, 00:00
// and 00:01, fit the one-second clip.
std::string reanalysis_answer() {
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "One lap around the field."},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:00 takeoff from the grass, 00:01 a flip."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:00"}, {"description", "Takeoff"}, {"confidence", 0.9}},
          {{"event_type", "flip"}, {"timestamp", "00:01"}, {"description", "A flip"}, {"confidence", 0.8}}}},
        {"objects", {{{"object_key", "tree"}, {"count", 2}}}},
    };
    return answer.dump();
}

// The clip has 10 frames (10 per second for one second) and a height of 120 pixels. Other tests
// build on these numbers: cut offsets must stay between 0 and 1 second, and the refused export
// height is measured against 120.
void make_reanalysis_clip(const fs::path& path) {
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "1", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", path.string()});
}

//! A library with one analysed clip, made through the scan worker.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        processor::set_runtime_log_path(dir_.path() / "desktop.log");
        // These settings are global, so they must be in place before scan() or a worker sends its
        // first request; otherwise the request would not go to the fake server.
        gemini::set_gemini_client_settings({gemini_.base_url(), std::make_shared<testing::FakeClock>()});
        gemini::set_runtime_api_key_override(std::string(kReanalysisGeminiKey));
        gemini_.default_generate_reply = FakeGeminiServer::json_text_reply(reanalysis_answer());
        // The old minimum is kept for TearDown, then lowered to zero so that a one-second clip
        // cannot fall short of it.
        previous_min_duration_ = core::MIN_RUN_DURATION_SECONDS.load();
        core::MIN_RUN_DURATION_SECONDS = 0.0;
    }
    // Runs before the members are destroyed, so the global settings stop pointing at the fake
    // server and the temporary directory while both still exist.
    void TearDown() override {
        core::MIN_RUN_DURATION_SECONDS = previous_min_duration_;
        processor::set_runtime_log_path({});
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
    }

    //! Scans `clip` into the library; its video and run ids.
    std::pair<std::string, std::string> scan(const fs::path& clip) {
        // The scan worker runs on the calling thread, so the library can be queried as soon as the
        // call returns. The events are not read, but `channel` keeps the receiver alive until this
        // method ends.
        auto channel = make_channel<ScanEvent>();
        ScanRequest request;
        request.events = std::move(channel.sender);
        request.provider = "gemini";
        request.path = clip.string();
        request.artifact_root = artifacts().string();
        request.db = db().string();
        scan_worker_thread(std::move(request));
        auto session = processor::persistence::open_session(db().string(), std::nullopt);
        EXPECT_TRUE(session);
        if (!session) return {};
        // Takes the first row for the path with no ordering, so the ids are definite only while
        // the clip has a single stored run. Call this once per clip, before any rerun.
        auto statement = session->connection->query(
            "SELECT o.video_id, o.run_id FROM video_outputs o JOIN videos v ON v.video_id = o.video_id "
            "WHERE v.input_path = ?",
            {processor::persistence::Value(clip.string())});
        // value_or(false) makes a database error fail in the same way as a missing row. The early
        // returns give two empty strings, which the reanalysis tests catch by asserting that
        // run_id is not empty.
        EXPECT_TRUE(statement && (*statement)->step().value_or(false));
        if (!statement) return {};
        return {(*statement)->read_text(0).value_or(""), (*statement)->read_text(1).value_or("")};
    }
    // A failed ASSERT here only leaves this helper; the calling test is marked as failed but
    // carries on.
    void execute(const std::string& sql) {
        auto session = processor::persistence::open_session(db().string(), std::nullopt);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->connection->execute(sql));
    }

    [[nodiscard]] fs::path db() const { return dir_.path() / "library.db"; }
    [[nodiscard]] fs::path artifacts() const { return dir_.path() / "artifacts"; }

    // Members are destroyed in reverse order, so the fake server goes before the directory that
    // holds the library and the log.
    TempDir dir_ = testing::make_test_dir("orvane-reanalysis-");
    FakeGeminiServer gemini_;
    // The initial 60 is overwritten by SetUp before any test body runs.
    double previous_min_duration_ = 60.0;
};

// A plain struct and not a gtest fixture, so that one test can build several homes in turn, as the
// loops below do. `t` must stay declared before `home`, whose initialiser creates the entity
// through it.
struct ReanalysisHomeFixture {
    ui::TestAppContext t;
    ui::Entity<DesktopHome> home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });

    // Gives `fn` the home and its context inside one update and passes on what it returns. The
    // return type is plain `auto`, so a reference returned by `fn` comes back as a copy.
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    //! Drains until the busy flag drops (or a minute passes: a deep rerun runs ffmpeg again).
    void drain_until_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Draining and reading the flag happen in one update, so the answer already reflects
            // the events just taken. Waiting without draining would not work, because the worker's
            // result reaches the home through the drain.
            if (!with([](DesktopHome& h, auto& cx) {
                    drain_reanalysis_results(h, cx);
                    return h.reanalysis.reanalysis_running;
                })) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not fatal, so the expectations after the wait still run and show the state in which the
        // job got stuck.
        ADD_FAILURE() << "the reanalysis did not end";
    }
};

TEST_F(LibraryTest, AShallowReanalysisEndsWithTheComparisonTheNewSelectionAndTheContextReloaded) {
    const fs::path clip = dir_.path() / "flight.mp4";
    make_reanalysis_clip(clip);
    const auto [video_id, run_id] = scan(clip);
    ASSERT_FALSE(run_id.empty());

    // Both passes use the same library with a new home each time. The first stores a reanalysis
    // run and one correction, and the second starts from that run, so it ends with two
    // corrections.
    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing ? "while typing" : "untouched input");
        ReanalysisHomeFixture f;
        const std::string job = typing ? "reanalyze-2" : "reanalyze-1";
        const std::string old_run = f.with([&](DesktopHome& h, auto& cx) {
            h.database.url = db().string();
            h.database_url = db().string();
            h.artifact_root = artifacts();
            // Starts as false so that the later check for true proves that the successful job
            // switched it on.
            h.settings.selected_runs = false;
            h.selected_video_id = video_id;
            // The side panel had listed the video's corrections before the job.
            h.create_and_observe_stores(cx);
            // The cache is seeded with a loaded but empty list. In the second pass the library
            // already holds one correction, so reaching 2 shows that the list was read again in
            // full; adding only the new correction to the cached list would give 1.
            h.corrections_store.update(cx.app(), [&](SelectedVideoCorrectionsStore& store, auto&) {
                store.cache[video_id] = SelectedVideoCorrections{
                    std::vector<processor::persistence::AnalysisCorrection>{}, std::nullopt, {}};
            });
            // The current run: the first pass's, then the run the first reanalysis stored.
            auto current = core::service::fetch_video_details(h.database, video_id, std::nullopt, 600);
            EXPECT_TRUE(current && *current);
            h.selected_run_id = (*current)->run_id;
            // The entry has to exist before the job starts: starting turns it from queued to
            // running, and later events find it by its job id.
            h.scan.activity_entries.push_back(
                queued_activity_entry(**current, job, (*current)->run_id, "gemini-3.1-flash-lite"));
            // Text typed into the field without saving counts as an unsaved edit. The first pass
            // leaves the field alone, so there the finished job may load the context again.
            if (typing) h.inputs.user_context.state.text = "Only count flips over water";
            // Raised before the wait begins, because drain_until_idle takes a false flag as the
            // end of the job and would return after its first drain.
            h.reanalysis.reanalysis_running = true;
            ReanalysisRequest request;
            request.video_id = video_id;
            request.run_id = (*current)->run_id;
            request.input_path = clip;
            request.mode = processor::app::ReanalyzeMode::Shallow;
            start_reanalysis_worker(h, job, std::move(request));
            // Still in the same update, before any drain, so the job id and the Running state come
            // from the start call itself and not from an event of the worker.
            EXPECT_EQ(h.reanalysis.active_reanalysis_job_id, job);
            EXPECT_EQ(h.scan.activity_entries.front().state, ActivityState::Running);
            EXPECT_EQ(h.scan.activity_entries.front().stage_text, "Running (gemini-3.1-flash-lite)");
            return (*current)->run_id;
        });
        f.drain_until_idle();
        // The success reloads the corrections: the new one is listed.
        const auto listed = [&] {
            // Gives 0 both when the video has no cache entry and when its corrections are not
            // loaded, so the polling below needs no special case for a reload in progress.
            return f.with([&](DesktopHome& h, auto& cx) {
                const auto& cache = h.corrections_store.read(cx.app()).cache;
                const auto found = cache.find(video_id);
                return found != cache.end() && found->second.corrections ? found->second.corrections->size() : 0;
            });
        };
        // The busy flag can drop before the corrections have been reloaded, so this polls
        // separately: up to 500 rounds of 10 ms, about five seconds, letting the app run its
        // pending work in each round.
        for (int i = 0; i < 500 && listed() < (typing ? 2u : 1u); ++i) {
            f.t.run_until_parked();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(listed(), typing ? 2u : 1u);
        f.with([&](DesktopHome& h, auto&) {
            EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis complete");
            EXPECT_EQ(h.reanalysis.reanalysis_error, std::nullopt);
            EXPECT_FALSE(h.reanalysis.reanalysis_results);
            EXPECT_FALSE(h.reanalysis.active_reanalysis_job_id);
            const ScanActivityEntry& entry = h.scan.activity_entries.front();
            EXPECT_EQ(entry.state, ActivityState::Completed);
            EXPECT_EQ(entry.stage_text, "Completed (gemini-3.1-flash-lite)");
            EXPECT_EQ(entry.stage, std::nullopt);
            ASSERT_TRUE(entry.new_run_id);
            EXPECT_NE(*entry.new_run_id, old_run);
            ASSERT_TRUE(entry.result_text);
            // rfind with start position 0 can match only at the very beginning, so this tests the
            // prefix of the correction id.
            EXPECT_EQ(entry.result_text->rfind("corr-", 0), 0u) << *entry.result_text;
            EXPECT_EQ(entry.comparison_error, std::nullopt);
            ASSERT_TRUE(entry.summary_changes);
            // The ten rows match those checked in the run summary tests. "Run ID" comes first, so
            // the front row's old value must be the run the job started from.
            EXPECT_EQ(entry.summary_changes->size(), 10u);
            EXPECT_EQ(entry.summary_changes->front().before, old_run);
            // Kinds with equal counts are listed too, so a filled list proves that the comparison
            // was made, not that any count moved.
            EXPECT_FALSE(entry.maneuver_changes.empty());
            EXPECT_EQ(h.selected_run_id, entry.new_run_id) << "the selection follows the new run";
            EXPECT_TRUE(h.settings.selected_runs);
            EXPECT_TRUE(h.refresh_in_progress);
            if (typing) {
                EXPECT_EQ(h.inputs.user_context.state.text, "Only count flips over water");
                EXPECT_EQ(h.tools.analysis_status, "User Custom Context kept: unsaved edits");
            } else {
                // With no unsaved edit the field is replaced by the context of the new run; in the
                // other pass the typed text wins and the status says so.
                EXPECT_EQ(h.tools.analysis_status, "User Custom Context reloaded");
            }
            EXPECT_EQ(h.tools.analysis_status_detail, std::nullopt);
        });
    }
}

// A Deep rerun stores a new run of the video: the location the pilot saved moves to it, and
// the chip of the new run shows it.
TEST_F(LibraryTest, ADeepRerunKeepsTheSavedLocationAndItsChip) {
    const fs::path clip = dir_.path() / "flight.mp4";
    make_reanalysis_clip(clip);
    const auto [video_id, run_id] = scan(clip);
    ASSERT_FALSE(run_id.empty());
    const processor::persistence::DatabaseLocation database{db().string(), std::nullopt};
    // Saved under the first run before the rerun starts, so there is something to carry over. 46.5
    // and 7.25 are exact in binary, and the chip prints them with five decimals as "46.50000,
    // 7.25000".
    ASSERT_TRUE(processor::persistence::locations::save_video_location(database, video_id, run_id, 46.5, 7.25,
                                                                       std::string("Home field")));
    ReanalysisHomeFixture f;
    f.with([&](DesktopHome& h, auto&) {
        h.database.url = db().string();
        h.database_url = db().string();
        h.artifact_root = artifacts();
        // Queued without video details: the entry is built from the job id, run id and model text
        // alone.
        h.scan.activity_entries.push_back(queued_activity_entry(std::nullopt, "reanalyze-1", run_id, "gemini-3.1-flash-lite"));
        h.reanalysis.reanalysis_running = true;
        ReanalysisRequest request;
        request.video_id = video_id;
        request.run_id = run_id;
        request.input_path = clip;
        request.mode = processor::app::ReanalyzeMode::DeepRerun;
        start_reanalysis_worker(h, "reanalyze-1", std::move(request));
    });
    f.drain_until_idle();
    const std::string new_run = f.with([](DesktopHome& h, auto&) {
        EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis complete") << h.reanalysis.reanalysis_error.value_or("");
        return h.scan.activity_entries.front().new_run_id.value_or("");
    });
    ASSERT_FALSE(new_run.empty());
    ASSERT_NE(new_run, run_id);
    auto details = core::service::fetch_video_details(database, video_id, new_run, 600);
    ASSERT_TRUE(details && *details) << (details ? "no details" : details.error());
    ASSERT_TRUE((*details)->location);
    EXPECT_EQ((*details)->location->run_id, new_run);
    EXPECT_EQ((*details)->location->source, core::service::locations::VideoLocationSource::Explicit);
    const auto chip = location_badge_texts(BadgeLocation{(*details)->location->latitude,
                                                         (*details)->location->longitude, false});
    EXPECT_EQ(chip.label, "46.50000, 7.25000");
    auto session = processor::persistence::open_session(db().string(), std::nullopt);
    ASSERT_TRUE(session);
    // There is no WHERE clause on purpose: the whole table is read, so a row left under the old
    // run would turn up either as the first row or as a second one.
    auto rows = session->connection->query("SELECT run_id FROM video_locations");
    ASSERT_TRUE(rows && (*rows)->step().value_or(false));
    EXPECT_EQ((*rows)->read_text(0).value_or(""), new_run);
    // The default is true here and false two lines above, so that an error while stepping fails
    // the test in both places.
    EXPECT_FALSE((*rows)->step().value_or(true)) << "nothing stays under the replaced run";
}

TEST_F(LibraryTest, TheCountOfACampaignScope) {
    const fs::path a = dir_.path() / "a.mp4";
    const fs::path b = dir_.path() / "b.mp4";
    make_reanalysis_clip(a);
    // The copy has the same bytes under another path and must get a video id of its own. If both
    // shared one id, blanking the second path would blank the first as well and the count would be
    // 0 instead of 1.
    fs::copy_file(a, b);
    const auto first = scan(a);
    const auto second = scan(b);
    // Three spaces are not an empty string, so this checks that the path is trimmed before it is
    // judged.
    execute("UPDATE videos SET input_path = '   ' WHERE video_id = '" + second.first + "'");

    CampaignScopeCountRequest list;
    list.database = db().string();
    list.scope = ReanalyzeScope::FilteredVideos;
    list.key = "FilteredVideos|...";
    EXPECT_EQ(count_campaign_scope(list), 0u) << "an empty list";
    list.video_ids = {first.first, second.first, "vid-missing"};
    EXPECT_EQ(count_campaign_scope(list), 1u) << "a path of spaces and a missing video are not counted";
    list.cancel = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(count_campaign_scope(list), 0u) << "a cancelled count stops before the next video";

    auto channel = make_channel<CampaignScopeCount>();
    // The request is used again, and the cancel flag left from the previous check would make the
    // worker count 0.
    list.cancel.reset();
    // Runs on this thread, so the count is already waiting for try_recv. The key comes back
    // unchanged beside the count, which tells the receiver which request it answers, and the
    // sender is gone after that single message.
    campaign_count_thread(list, std::move(channel.sender));
    EXPECT_EQ(channel.receiver.try_recv(), (CampaignScopeCount{1, "FilteredVideos|..."}));
    EXPECT_TRUE(channel.receiver.disconnected());
}

// Loaded details outrank the id. No selection gives 0, an id alone gives 1, details with a blank
// path bring it back to 0 although the id is still set, and a real path gives 1 again. No database
// is named in the request.
TEST(CampaignCount, TheSelectedVideoCountsByItsDetailsOrItsId) {
    CampaignScopeCountRequest selected;
    selected.scope = ReanalyzeScope::SelectedVideo;
    EXPECT_EQ(count_campaign_scope(selected), 0u);
    selected.selected_video_id = "vid-1";
    EXPECT_EQ(count_campaign_scope(selected), 1u) << "details not loaded yet";
    core::service::VideoDetails details;
    details.input_path = "  ";
    selected.selected_details = details;
    EXPECT_EQ(count_campaign_scope(selected), 0u) << "loaded details with a blank path";
    selected.selected_details->input_path = "/flights/a.mp4";
    EXPECT_EQ(count_campaign_scope(selected), 1u);
}

// The drain over scripted messages --------------------------------------------------------

struct ScriptedDrain : ReanalysisHomeFixture {
    // The test holds the sender, so the channel stays open for as long as it wants. Replacing it
    // with an empty one closes the channel, which is how a lost worker is played.
    Sender<ReanalysisWorkerEvent> sender;

    // Sets up by hand what a started job leaves behind: the receiver, the busy flag, the active id
    // and a running entry for job-b at the front. job-a stays queued behind it, so tests can see
    // whether an ending job touches or removes other entries.
    ScriptedDrain() {
        auto channel = make_channel<ReanalysisWorkerEvent>();
        sender = std::move(channel.sender);
        with([&](DesktopHome& h, auto&) {
            h.reanalysis.reanalysis_results = std::move(channel.receiver);
            h.reanalysis.reanalysis_running = true;
            h.reanalysis.active_reanalysis_job_id = "job-b";
            h.scan.activity_entries.push_back(queued_activity_entry(std::nullopt, "job-b", "run-2", "pegasus1.5"));
            h.scan.activity_entries.push_back(queued_activity_entry(std::nullopt, "job-a", "run-1", "pegasus1.5"));
            h.scan.activity_entries.front().state = ActivityState::Running;
        });
    }
    // One pass handles every message sent before it, so a test may send several events and drain
    // once.
    void drain() {
        with([](DesktopHome& h, auto& cx) { drain_reanalysis_results(h, cx); });
    }
};

TEST(ReanalysisDrain, AStageOfAnUnknownJobChangesNothingAndAKnownOneMovesItsEntry) {
    ScriptedDrain f;
    // The unknown job is sent first, so the stage that job-b shows afterwards also proves that an
    // event without an entry does not stop the drain from reaching the next one.
    ASSERT_TRUE(f.sender.send(ReanalysisStage{"job-z", PipelineStage::Persisting}));
    ASSERT_TRUE(f.sender.send(ReanalysisStage{"job-b", PipelineStage::VideoAnalysis}));
    f.drain();
    f.with([](DesktopHome& h, auto&) {
        EXPECT_EQ(h.scan.activity_entries[0].stage, PipelineStage::VideoAnalysis);
        EXPECT_EQ(h.scan.activity_entries[1].stage, std::nullopt);
        // A stage is only progress: the busy flag and the receiver stay until a finished event
        // arrives or the channel closes.
        EXPECT_TRUE(h.reanalysis.reanalysis_running);
        EXPECT_TRUE(h.reanalysis.reanalysis_results);
    });
}

TEST(ReanalysisDrain, AFailedCampaignJobCountsAsCompletedAndFailed) {
    ScriptedDrain f;
    // Setting the total is enough for the drain to treat the job as part of a campaign. `single`
    // below leaves it at 0, and there the same kind of failure raises no campaign count.
    f.with([](DesktopHome& h, auto&) { h.reanalysis.reanalyze_campaign.total = 3; });
    ASSERT_TRUE(f.sender.send(ReanalysisFinished{"job-b", fail("Gemini API error (500): down"), {}, {}, {}}));
    f.drain();
    f.with([](DesktopHome& h, auto&) {
        // Counted, then the campaign's empty queue ends it with the counts in its summary.
        EXPECT_EQ(h.tools.analysis_status, "Reanalyze campaign complete: 1/3 processed (0 succeeded, 1 failed)");
        EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
        EXPECT_FALSE(h.reanalysis.reanalysis_running);
        EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis failed");
        EXPECT_EQ(h.reanalysis.reanalysis_error, "Gemini API error (500): down");
        const auto& entry = h.scan.activity_entries[0];
        EXPECT_EQ(entry.state, ActivityState::Failed);
        EXPECT_EQ(entry.stage_text, "Failed (pegasus1.5)");
        EXPECT_EQ(entry.error, "Gemini API error (500): down");
        EXPECT_FALSE(h.reanalysis.reanalysis_results);
        EXPECT_FALSE(h.reanalysis.active_reanalysis_job_id);
    });

    ScriptedDrain single;
    ASSERT_TRUE(single.sender.send(ReanalysisFinished{"job-b", fail("boom"), {}, {}, {}}));
    single.drain();
    single.with([](DesktopHome& h, auto&) {
        EXPECT_FALSE(h.reanalysis.reanalysis_running) << "no campaign: the busy flag drops";
        EXPECT_EQ(h.reanalysis.reanalyze_campaign.completed, 0u);
    });
}

// The campaign's Stop ends the running job: it is stopped, not failed, lists no issue, and the
// campaign says it stopped; a later finished scan leaves no red row behind.
TEST(ReanalysisDrain, AStoppedCampaignJobIsCountedAsStoppedAndListsNoIssue) {
    ScriptedDrain f;
    // The stop state is in place before the result arrives. The outcome is a failure as in the
    // test above, but here it counts as stopped: 1 processed, 0 failed, 1 stopped.
    f.with([](DesktopHome& h, auto&) {
        h.reanalysis.reanalyze_campaign.total = 2;
        h.reanalysis.reanalyze_campaign.cancel_requested = true;
        h.reanalysis.reanalysis_stop_request = std::make_shared<std::atomic<bool>>(true);
    });
    ASSERT_TRUE(f.sender.send(ReanalysisFinished{"job-b", fail("Scan stop requested. Aborted active file."), {}, {}, {}}));
    f.drain();
    f.with([](DesktopHome& h, auto&) {
        EXPECT_EQ(h.tools.analysis_status,
                  "Reanalyze campaign stopped: 1/2 processed (0 succeeded, 0 failed, 1 stopped)");
        EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis stopped");
        EXPECT_EQ(h.reanalysis.reanalysis_error, std::nullopt);
        const auto& entry = h.scan.activity_entries[0];
        EXPECT_EQ(entry.state, ActivityState::Stopped);
        EXPECT_EQ(entry.stage_text, "Stopped (pegasus1.5)");
        EXPECT_EQ(entry.error, std::nullopt);
        EXPECT_EQ(h.scan.activity_entries.size(), 1u) << "the queued job is gone";
        ScanOverlaySummary shown = build_scan_overlay_summary(h);
        EXPECT_EQ(shown.title, "Re-analysis stopped");
        EXPECT_EQ(shown.glyph, "■");
        EXPECT_EQ(shown.stop_notice, "1 of 2 videos processed: 0 succeeded, 0 failed, 1 stopped");
        EXPECT_TRUE(shown.issues.empty());
        // A later scan that completes keeps no red row either.
        h.scan.scan_phase = ScanRunState::Completed;
        // The finished scan is written straight into the state, one file of one processed, with no
        // scan run. The overlay is then built again over the same stopped entry.
        h.scan.scan_total = 1;
        h.scan.scan_processed = 1;
        shown = build_scan_overlay_summary(h);
        EXPECT_TRUE(shown.issues.empty());
        EXPECT_EQ(shown.section_label, "Recent activity");
    });
}

TEST(ReanalysisDrain, ASuccessWithAMissingRunKeepsTheJobCompletedWithTheLookupError) {
    ScriptedDrain f;
    // The job's outcome and the comparison are separate results. Here the run was stored but the
    // old one could not be looked up, so the entry is completed and carries the lookup error with
    // no summary rows.
    ASSERT_TRUE(f.sender.send(ReanalysisFinished{"job-b", ReanalysisOutcome{"vid-1", "run-9", "corr-1"},
                                                 fail("Video info diff unavailable: run not found (run-2)."),
                                                 core::service::VideoDetails{}, Result<std::string>("")}));
    f.drain();
    f.with([](DesktopHome& h, auto&) {
        const auto& entry = h.scan.activity_entries[0];
        EXPECT_EQ(entry.state, ActivityState::Completed);
        EXPECT_EQ(entry.comparison_error, "Video info diff unavailable: run not found (run-2).");
        EXPECT_FALSE(entry.summary_changes);
        EXPECT_TRUE(entry.maneuver_changes.empty());
        // The outcome belongs to vid-1 while this home has no selected video, so run-9 must not
        // become the selection. In the library test the video is selected, and there the selection
        // does move.
        EXPECT_EQ(h.selected_run_id, std::nullopt) << "another video was not selected";
        EXPECT_FALSE(h.reanalysis.reanalysis_running);
    });
}

TEST(ReanalysisDrain, AWorkerGoneWithoutItsResultFailsTheRunningJob) {
    for (const bool campaign : {false, true}) {
        ScriptedDrain f;
        if (campaign) f.with([](DesktopHome& h, auto&) { h.reanalysis.reanalyze_campaign.total = 2; });
        // This drops the only sender without a message, so the drain finds a closed channel with
        // no result in it.
        f.sender = Sender<ReanalysisWorkerEvent>();
        f.drain();
        f.with([&](DesktopHome& h, auto&) {
            const std::string text = "Reanalysis worker disconnected unexpectedly before completion.";
            EXPECT_FALSE(h.reanalysis.reanalysis_running);
            EXPECT_FALSE(h.reanalysis.reanalysis_results);
            EXPECT_FALSE(h.reanalysis.active_reanalysis_job_id);
            EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis worker disconnected");
            EXPECT_EQ(h.reanalysis.reanalysis_error, text);
            EXPECT_EQ(h.scan.activity_entries[0].state, ActivityState::Failed);
            EXPECT_EQ(h.scan.activity_entries[0].error, text);
            EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
            if (campaign) {
                // The lost job counts as failed and the campaign ends as canceled, its queued entry gone.
                EXPECT_EQ(h.tools.analysis_status,
                          "Reanalyze campaign canceled: 1/2 processed (0 succeeded, 1 failed)");
                EXPECT_EQ(h.scan.activity_entries.size(), 1u);
            } else {
                // Outside a campaign, only the running job is affected and the other queued entry
                // stays as it was.
                EXPECT_EQ(h.scan.activity_entries[1].state, ActivityState::Queued);
            }
        });
    }
}

TEST(ManeuverChanges, KeysAreTrimmedAndLoweredAndNegativeCountsAddNothing) {
    core::service::VideoDetails before;
    // "Flip" with 2 and "flip " with 1 merge into "flip" with 3, against 1 afterwards. "roll" with
    // -4 adds nothing but keeps its row as 0 to 0, and "power_loop" appears only in the second
    // run, so it starts at 0. The rows come out sorted by key.
    before.event_counts = {{"Flip", 2}, {"flip ", 1}, {"roll", -4}};
    core::service::VideoDetails after;
    after.event_counts = {{"flip", 1}, {"power_loop", 2}};
    EXPECT_EQ(compare_maneuver_counts(before, after),
              (std::vector<ManeuverChange>{{"flip", 3, 1}, {"power_loop", 0, 2}, {"roll", 0, 0}}));
}

// The cut export worker --------------------------------------------------------------------

TEST(CutExport, TwoClipsBecomeOnePlayableFileAndAMissingFolderComesBackAsTheError) {
    TempDir dir = testing::make_test_dir("orvane-cut-export-");
    const fs::path a = dir.path() / "a.mp4";
    const fs::path b = dir.path() / "b.mp4";
    make_reanalysis_clip(a);
    make_reanalysis_clip(b);
    // Offsets are seconds into the source file, so start and end must both lie within the
    // one-second clip.
    const auto clip = [](const fs::path& source, double start, double end) {
        processor::persistence::videos::saved_cuts::SavedCutClip c;
        c.source_path = source.string();
        c.start_offset_seconds = start;
        c.end_offset_seconds = end;
        return c;
    };
    // The fourth value is the export height, here equal to that of the clips. The worker returns
    // the record whole on success and on failure, so the receiver can tell which export ended.
    const CutExportRecord record{"cut-1", "Best lines", "best.mp4", 120, 10.0};

    // The worker runs on this thread, sends one result and gives up its sender, so try_recv needs
    // no wait and the channel is closed afterwards.
    const auto export_to = [&](const fs::path& output) {
        auto channel = make_channel<CutExportResult>();
        cut_export_thread({std::move(channel.sender), {clip(a, 0.0, 0.5), clip(b, 0.2, 0.8)}, output.string(), record});
        auto result = channel.receiver.try_recv();
        EXPECT_TRUE(channel.receiver.disconnected());
        return result;
    };
    const fs::path output = dir.path() / "exports" / "best.mp4";
    fs::create_directories(output.parent_path());
    auto done = export_to(output);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->outcome) << done->outcome.error();
    EXPECT_EQ(done->record, record);
    EXPECT_EQ(done->output_path, output.string());
    auto duration = processor::probe_media_duration_seconds(output);
    ASSERT_TRUE(duration) << duration.error();
    // The parts last 0.5 and 0.6 seconds, 1.1 in all. At 10 frames per second a cut can only fall
    // on steps of 0.1 second, hence the wide tolerance.
    EXPECT_NEAR(*duration, 1.1, 0.25);

    // The folder is gone and a file has taken its name, so it cannot be made again.
    fs::remove_all(output.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the file is closed and on
    // disk before the export tries to use the folder.
    std::ofstream(output.parent_path()) << "not a folder";
    auto gone = export_to(output);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->outcome);
    EXPECT_EQ(gone->record, record);
    EXPECT_FALSE(fs::exists(output));
}

// A height one digit too long comes back as a sentence before any ffmpeg encodes.
TEST(CutExport, AnOversizedHeightIsRefusedBeforeFfmpegStarts) {
    TempDir dir = testing::make_test_dir("orvane-cut-export-");
    const fs::path a = dir.path() / "a.mp4";
    // Made before PATH is changed, so that the ffmpeg call that creates the clip does not land in
    // the log of calls.
    make_reanalysis_clip(a);
    const fs::path tools = dir.path() / "tools";
    fs::create_directories(tools);
    const fs::path calls = dir.path() / "calls.txt";
    // Looked up while PATH is still the old one. After the change the search would find the
    // wrapper script, which would then start itself over and over.
    const auto real = find_executable_on_path("ffmpeg").value();
    // Writes the arguments of each call as one line and then replaces itself with the real ffmpeg,
    // so the program behaves as usual while its calls can be read afterwards.
    testing::write_script(tools / "ffmpeg", "echo \"$*\" >> '" + calls.string() + "'\nexec '" + real.string() + "' \"$@\"");
    testing::ScopedEnv path("PATH", testing::path_with_first(tools));
    processor::persistence::videos::saved_cuts::SavedCutClip clip;
    clip.source_path = a.string();
    clip.end_offset_seconds = 0.5;
    const CutExportRecord record{"cut-1", "Best lines", "best.mp4", 480480, 10.0};
    auto channel = make_channel<CutExportResult>();
    cut_export_thread({std::move(channel.sender), {clip}, (dir.path() / "best.mp4").string(), record});
    auto result = channel.receiver.try_recv();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->outcome);
    EXPECT_EQ(result->outcome.error(),
              "Export height 480480 is taller than the tallest clip (120 pixels). Choose a height of 120 or less.");
    std::ifstream in(calls);
    // The number of calls is left open; what matters is that none of the logged ones is an encode.
    for (std::string line; std::getline(in, line);) EXPECT_EQ(line, "-version") << "only the availability check ran";
    EXPECT_FALSE(fs::exists(dir.path() / "best.mp4"));
}

}  // namespace
}  // namespace orvane::desktop
