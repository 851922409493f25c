// The main view's stores on a small library in a real SQLite file, with background jobs run
// by hand so that results can arrive late, out of order or after the store moved on.
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/home/home.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"

#include "core/library_fixture.hpp"
#include "desktop/app.hpp"
#include "desktop/shell_test_support.hpp"
#include "processor/diagnostics.hpp"
#include "support/fake_libsql_server.hpp"
#include "support/media.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

namespace orvane::desktop {
namespace {

namespace saved_cuts = processor::persistence::videos::saved_cuts;
using ui::BackgroundJobs;
using ui::Context;
using ui::Entity;
using ui::TestAppContext;

//! Counts the notifications of one entity while it lives.
struct NotificationCount {
    // The observer's callback holds its own copy of this pointer, so the counter can be returned
    // by value and both sides still reach the same integer.
    std::shared_ptr<int> count = std::make_shared<int>(0);
    ui::Subscription subscription;
    [[nodiscard]] int value() const { return *count; }
};

// Counting starts at zero when this is called. Tests call it after their setup, so that only the
// notifications of the steps under test are in the number.
template <class T>
NotificationCount count_notifications(ui::App& app, const Entity<T>& entity) {
    NotificationCount counter;
    // The callback captures the shared pointer and not the local counter, which is gone once the
    // function returns.
    counter.subscription = app.observe<T>(entity, [count = counter.count](Entity<T>, ui::App&) { ++*count; });
    return counter;
}

// A library of two videos with a home view whose stores are driven directly. Queued jobs stand
// still until a test runs them, so the state between a request and its result can be checked.
// Expected values further down depend on the rows written here, so a change to a run or an event
// has to be followed through the tests.
class StoresTest : public core::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        create_full_schema();
        add_video("vid-a", "/media/missing/a.mp4");
        // Run a1 is the older of the two runs by 100 seconds, so a load of vid-a without a run id
        // has to answer with run a2. It has no VTX type, which the corrections diff shows as "-".
        add_run({.video_id = "vid-a", .run_id = "run-a1", .created_at = "1700000000", .drone_name = "Alpha",
                 .duration = 120.0, .status = "success"});
        // The spaces around the name are deliberate: the diff of the two runs must treat " Alpha "
        // and "Alpha" as equal. The duration of 125.4 seconds checks that the fraction is not
        // shown, as it appears as 02:05.
        add_run({.video_id = "vid-a", .run_id = "run-a2", .created_at = "1700000100", .drone_name = " Alpha ",
                 .vtx_type = "analog", .duration = 125.4, .status = "success"});
        // The event counts tell the runs apart: one event means run a1 was loaded, two mean run
        // a2. The roll is in every run, so a timeline of that trick also shows whether older runs
        // are left out.
        add_timed_event("vid-a", "run-a1", 0, "roll", 2.0);
        add_timed_event("vid-a", "run-a2", 0, "roll", 5.0);
        add_timed_event("vid-a", "run-a2", 1, "flip", 10.0);
        // A video whose file was never recorded.
        add_video("vid-b", "");
        add_run({.video_id = "vid-b", .run_id = "run-b1", .created_at = "1700000200", .duration = 90.0,
                 .status = "success"});
        add_timed_event("vid-b", "run-b1", 0, "roll", 1.0);

        // The database has to be set before the stores are created, because they take their
        // connection from the home at that moment.
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
            DesktopHome h;
            h.database = location();
            h.create_and_observe_stores(cx);
            h.subscriptions.clear();  // the stores alone: the view's observers would take their results
            return h;
        });
    }

    // The status follows from the reanalysis id alone. Without one the column is NULL and the
    // correction is pending; with any string, even one of spaces or the id of a run that does not
    // exist, it is stored as a success. The diff tests use this to build records that look
    // finished but cannot be compared.
    void add_correction(const std::string& id, const std::string& video_id, const std::string& original,
                        std::optional<std::string> reanalysis, const std::string& created_at) {
        exec("INSERT INTO analysis_corrections (correction_id, video_id, original_run_id, reanalysis_run_id, status, "
             "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             {id, video_id, original, reanalysis, reanalysis ? "success" : "pending", created_at});
    }

    const DesktopHome& view() { return home.read(t.app()); }
    // Hands the function the mutable home together with the app, which is what the stores' static
    // load functions take.
    template <class F>
    void update_home(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { fn(h, cx.app()); });
    }
    // Both ids are overwritten, so leaving out the run id also drops a run chosen earlier. The
    // load is then asked for by hand, and it reads the selection from the home, which is why the
    // fields are set first. With no video the same call takes the reset path.
    void select(std::optional<std::string> video_id, std::optional<std::string> run_id = std::nullopt) {
        update_home([&](DesktopHome& h, ui::App& app) {
            h.selected_video_id = std::move(video_id);
            h.selected_run_id = std::move(run_id);
            SelectedVideoDataStore::load(h, app);
        });
    }
    // Takes the video from the home's selection, so a test calls select() first. Selecting does
    // not queue the corrections load by itself.
    void load_corrections() {
        update_home([](DesktopHome& h, ui::App& app) { SelectedVideoCorrectionsStore::load(h, app); });
    }
    // Unlike the video and corrections loads, the key is passed in here and not read from the
    // home's selection.
    void load_trick(std::string_view trick_id) {
        update_home([&](DesktopHome& h, ui::App& app) { AchievementTimelineDataStore::load(h, trick_id, app); });
    }
    const SelectedVideoDataStore& video_store() { return view().selected_video_store.read(t.app()); }
    const SelectedVideoCorrectionsStore& corrections_store() { return view().corrections_store.read(t.app()); }
    const AchievementTimelineDataStore& timeline_store() { return view().achievement_timeline_store.read(t.app()); }
    [[nodiscard]] std::size_t jobs() { return t.manual_jobs()->pending_jobs(); }
    //! Runs every queued job, oldest first, and delivers the results.
    void run_all_jobs() {
        // Index 0 is the oldest job, and run_job() returns false once nothing is queued. Since the
        // queue is looked at again after each delivery, a job started by a delivered result is run
        // as well, such as the follow-up load of the saved cuts list.
        while (t.run_job(0)) {
        }
    }

    // Declared before the home so that it is destroyed after it: the entity handle must be gone
    // before the app that owns the entity.
    TestAppContext t{ui::Size{800, 600}, BackgroundJobs::Manual};
    Entity<DesktopHome> home;
};

// Selected video -------------------------------------------------------------------------------

TEST_F(StoresTest, TheSameVideoRequestedTwiceWhileLoadingRunsOneJobAndNotifiesOnce) {
    auto notes = count_notifications(t.app(), view().selected_video_store);
    select("vid-a");
    // The second request still raises the home's generation to 2, but it joins the load already
    // running for the same key. The result therefore comes back with generation 1, and whoever
    // receives it cannot expect the newest number.
    select("vid-a");
    EXPECT_EQ(jobs(), 1u);
    // Starting a load is silent. Observers hear of it when there is a result to take.
    EXPECT_EQ(notes.value(), 0);
    EXPECT_TRUE(view().selected_video_loading);
    EXPECT_EQ(view().videos.selected_video_request_generation, 2u);

    run_all_jobs();
    EXPECT_EQ(notes.value(), 1);
    const auto& store = video_store();
    ASSERT_TRUE(store.latest_result);
    EXPECT_EQ(store.latest_result->request.video_id, "vid-a");
    EXPECT_EQ(store.latest_result->request.generation, 1u) << "the running load's own request";
    ASSERT_TRUE(store.latest_result->result) << store.latest_result->result.error();
    const SelectedVideoData& data = *store.latest_result->result;
    ASSERT_TRUE(data.details);
    EXPECT_EQ(data.details->run_id, "run-a2") << "no run id loads the latest run";
    ASSERT_EQ(data.timeline_events.size(), 2u);
    EXPECT_EQ(data.timeline_events[1].event_key, "flip");
    EXPECT_FALSE(data.source_profile) << "the file is missing: no profile, and no failure";
    EXPECT_FALSE(store.pending_request);
    EXPECT_FALSE(store.task);
}

TEST_F(StoresTest, ACachedVideoShowsAtOnceAndALateLoadOfAnotherLandsUnderItsOwnKey) {
    select("vid-b");
    run_all_jobs();
    auto notes = count_notifications(t.app(), view().selected_video_store);

    // Generations so far: 1 for the first load of B, 2 for A, and 3 for B again. The answer from
    // the cache is given the newest number, although the data was loaded under generation 1.
    select("vid-a");  // not cached: a job
    select("vid-b");  // cached: answered at once, A keeps loading
    EXPECT_EQ(jobs(), 1u);
    EXPECT_EQ(notes.value(), 1);
    ASSERT_TRUE(video_store().latest_result);
    EXPECT_EQ(video_store().latest_result->request.video_id, "vid-b");
    EXPECT_EQ(video_store().latest_result->request.generation, 3u) << "the cached answer carries the new request";
    // An answer from the cache neither cancels nor replaces the running load. This differs from a
    // request that misses the cache, which cancels the load before it.
    ASSERT_TRUE(video_store().pending_request);
    EXPECT_EQ(video_store().pending_request->video_id, "vid-a");

    run_all_jobs();
    EXPECT_EQ(notes.value(), 2);
    ASSERT_TRUE(video_store().latest_result);
    EXPECT_EQ(video_store().latest_result->request.video_id, "vid-a")
        << "the late result names its own video, so the observer can ignore it";
    // The key is the video, the requested run and the continuity window in seconds. The 600 is the
    // window the settings give when a test leaves them alone, so a different default would break
    // these lookups.
    EXPECT_TRUE(video_store().cache.contains(SelectedVideoCacheKey{"vid-a", std::nullopt, 600}));
    const auto& b = video_store().cache.at(SelectedVideoCacheKey{"vid-b", std::nullopt, 600});
    ASSERT_TRUE(b.details);
    EXPECT_EQ(b.details->video_id, "vid-b") << "B's entry is untouched";
}

TEST_F(StoresTest, ALoadWithoutRunIdIsCachedUnderBothKeys) {
    select("vid-a");
    run_all_jobs();
    // The load resolves "no run" to run a2 and stores the data twice: under the key as it was
    // asked, and under the run it found. Otherwise choosing the latest run by its id would read
    // the database a second time.
    EXPECT_TRUE(video_store().cache.contains(SelectedVideoCacheKey{"vid-a", std::nullopt, 600}));
    EXPECT_TRUE(video_store().cache.contains(SelectedVideoCacheKey{"vid-a", "run-a2", 600}));

    select("vid-a", "run-a2");
    EXPECT_EQ(jobs(), 0u) << "the exact run is answered from the cache";
    ASSERT_TRUE(video_store().latest_result);
    EXPECT_EQ(video_store().latest_result->request.run_id, "run-a2");

    select("vid-a", "run-a1");
    EXPECT_EQ(jobs(), 1u) << "another run is not cached";
    run_all_jobs();
    ASSERT_TRUE(video_store().latest_result->result->details);
    EXPECT_EQ(video_store().latest_result->result->details->run_id, "run-a1");
    EXPECT_EQ(video_store().latest_result->result->timeline_events.size(), 1u);
}

TEST_F(StoresTest, TheContinuityWindowIsCappedAtADayAndPartOfTheCacheKey) {
    // 5000 minutes are 300,000 seconds, which is above the limit of 86,400, so the request carries
    // the limit. The 30 minutes further down are 1,800 seconds and pass through unchanged.
    update_home([](DesktopHome& h, ui::App&) { h.settings.location_continuity_window_minutes = 5000; });
    select("vid-a");
    ASSERT_TRUE(video_store().pending_request);
    EXPECT_EQ(video_store().pending_request->continuity_window_seconds, 86'400u);
    run_all_jobs();

    update_home([](DesktopHome& h, ui::App&) { h.settings.location_continuity_window_minutes = 30; });
    select("vid-a");
    EXPECT_EQ(jobs(), 1u) << "a changed window misses the cache";
    EXPECT_EQ(video_store().pending_request->continuity_window_seconds, 1'800u);
}

TEST_F(StoresTest, NoSelectionResetsTheViewAndClearsTheStoreWithoutAJob) {
    select("vid-a");
    run_all_jobs();
    // B is left loading on purpose, so that the reset has to deal with a cached entry of A and a
    // running load at the same time.
    select("vid-b");
    ASSERT_EQ(jobs(), 1u);
    // Every field that the reset must empty is first given a value that differs from its default.
    // Without this the checks below would pass even if nothing were reset.
    update_home([](DesktopHome& h, ui::App&) {
        h.selected_video_details = core::service::VideoDetails{};
        h.timeline_events.resize(3);
        h.timeline_focus = 2;
        h.details_error = "old";
        h.preview_source = PreviewSourceState::unavailable("gone");
    });
    auto notes = count_notifications(t.app(), view().selected_video_store);

    select(std::nullopt);
    EXPECT_FALSE(view().selected_video_loading);
    EXPECT_FALSE(view().selected_video_details);
    EXPECT_TRUE(view().timeline_events.empty());
    EXPECT_FALSE(view().timeline_focus);
    EXPECT_FALSE(view().details_error);
    EXPECT_EQ(view().preview_source, PreviewSourceState{});
    EXPECT_FALSE(video_store().pending_request);
    EXPECT_FALSE(video_store().latest_result);
    // One notification for the whole reset. The cancelled job must not add another when it runs
    // later.
    EXPECT_EQ(notes.value(), 1);
    EXPECT_FALSE(video_store().cache.empty()) << "clearing keeps the cache";

    run_all_jobs();  // the cancelled load of B
    EXPECT_FALSE(video_store().latest_result);
    EXPECT_EQ(notes.value(), 1);
}

TEST_F(StoresTest, ARunWithoutInputPathLoadsWithoutProfileAndARealFileIsProbed) {
    select("vid-b");
    run_all_jobs();
    ASSERT_TRUE(video_store().latest_result->result);
    EXPECT_TRUE(video_store().latest_result->result->details);
    EXPECT_FALSE(video_store().latest_result->result->source_profile);

    // The path is changed before vid-a is loaded for the first time. A cached entry would be
    // answered without reading the table, and the new path would go unseen.
    const auto clip = testing::make_ramp_clip(dir_.path() / "a.mp4", 3.0);
    exec("UPDATE videos SET input_path = ?1 WHERE video_id = 'vid-a'", {clip.string()});
    select("vid-a");
    run_all_jobs();
    // The probe reads the size and frame rate from the file itself; the library rows set up here
    // hold neither of them.
    const auto& profile = video_store().latest_result->result->source_profile;
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->width, 32u);
    EXPECT_DOUBLE_EQ(profile->fps, 10.0);
}

TEST_F(StoresTest, AResultAfterClearNewerRequestOrReleaseIsDroppedSilently) {
    // Cleared while loading.
    select("vid-a");
    auto notes = count_notifications(t.app(), view().selected_video_store);
    // Clears the store directly and not through an empty selection, so that its own handling of a
    // running load is what gets tested.
    view().selected_video_store.update(t.app(), [](SelectedVideoDataStore& s, Context<SelectedVideoDataStore>& cx) {
        s.clear(cx);
    });
    EXPECT_EQ(notes.value(), 1);
    // Cancelling does not take the job out of the queue. It still runs to its end, and its result
    // is discarded on arrival, before it could reach the cache or the observers.
    run_all_jobs();
    EXPECT_FALSE(video_store().latest_result);
    EXPECT_TRUE(video_store().cache.empty()) << "a dropped result is not cached either";
    EXPECT_EQ(notes.value(), 1);

    // Replaced by a newer request, whose job finishes last.
    select("vid-a");
    select("vid-b");
    ASSERT_EQ(jobs(), 2u);
    // This is A's job, being the older one. It returns true because a job was run, even though its
    // task no longer wants the result.
    EXPECT_TRUE(t.run_job(0));
    EXPECT_FALSE(video_store().latest_result) << "A's task was cancelled by B's load";
    EXPECT_TRUE(t.run_job(0));
    ASSERT_TRUE(video_store().latest_result);
    EXPECT_EQ(video_store().latest_result->request.video_id, "vid-b");

    // Released while loading: the task goes with the store.
    select("vid-a", "run-a1");
    ASSERT_EQ(jobs(), 1u);
    // The store can no longer be read after this, so the test can check only that the orphaned job
    // runs without harm and leaves the queue empty.
    update_home([](DesktopHome& h, ui::App&) { h.selected_video_store = {}; });
    run_all_jobs();
    EXPECT_EQ(jobs(), 0u);
}

TEST_F(StoresTest, InvalidateForgetsTheCache) {
    select("vid-a");
    run_all_jobs();
    // Forgets more than an empty selection does: that one keeps the cache, while this also drops
    // the entries, so the next request for the same key goes back to the database.
    view().selected_video_store.update(t.app(), [](SelectedVideoDataStore& s, Context<SelectedVideoDataStore>& cx) {
        s.invalidate(cx);
    });
    EXPECT_TRUE(video_store().cache.empty());
    EXPECT_FALSE(video_store().latest_result);
    select("vid-a");
    EXPECT_EQ(jobs(), 1u);
}

TEST_F(StoresTest, AFailedQueryBecomesTheLatestResultAndIsNotCached) {
    // With a table of the query missing, the load fails after the database was opened without
    // trouble.
    exec("DROP TABLE video_outputs");
    select("vid-a");
    run_all_jobs();
    ASSERT_TRUE(video_store().latest_result);
    // The outer value says that a load has finished, the inner one whether it succeeded. A failure
    // is delivered like any other result, so observers can show its text.
    EXPECT_FALSE(video_store().latest_result->result);
    EXPECT_FALSE(video_store().latest_result->result.error().empty());
    EXPECT_TRUE(video_store().cache.empty());
    select("vid-a");
    EXPECT_EQ(jobs(), 1u) << "a failure is asked again";
}

TEST(SelectedVideoStore, LoadsOnTheRealExecutor) {
    TempDir dir = testing::make_test_dir("orvane-stores-");
    const auto db_path = (dir.path() / "library.db").string();
    {
        // The session lives in its own block, so it is closed before the store opens the same
        // file.
        auto session = processor::persistence::open_session(db_path, std::nullopt);
        ASSERT_TRUE(session) << session.error();
        ASSERT_TRUE(processor::persistence::ensure_run_persistence_schema(*session->connection));
    }
    TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>& cx) {
        DesktopHome h;
        h.database = {db_path, std::nullopt};
        h.create_and_observe_stores(cx);
        h.subscriptions.clear();  // the stores alone: the view's observers would take their results
        return h;
    });
    home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) {
        h.selected_video_id = "vid-none";
        SelectedVideoDataStore::load(h, cx.app());
    });
    // Here the jobs run by themselves, so the test waits until no work is left instead of stepping
    // through the queue.
    t.run_until_parked();
    const auto& store = home.read(t.app()).selected_video_store.read(t.app());
    ASSERT_TRUE(store.latest_result);
    ASSERT_TRUE(store.latest_result->result) << store.latest_result->result.error();
    EXPECT_FALSE(store.latest_result->result->details) << "no such video: no details, no error";
}

TEST(Stores, RequestGenerationsStopAtTheirLargestValue) {
    // Starts one below the largest value: the first call reaches it and the second has to stay
    // there. A plain unsigned addition would wrap round to 0 on the second call.
    std::uint64_t counter = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(next_request_generation(counter), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(next_request_generation(counter), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(counter, std::numeric_limits<std::uint64_t>::max());
}

TEST(Stores, TheMainViewCreatesEachStoreOnceWithItsDatabase) {
    TempDir dir = testing::make_test_dir("orvane-stores-shell-");
    const auto config = testing::startup_config_in(dir.path() / "orvane");
    TestAppContext t{ui::Size{1152, 774}};
    DesktopPlatform platform;
    // Puts the root into a window of the test context, so that opening the main view needs no real
    // desktop window.
    platform.open_window = [&](const ui::WindowOptions&, ui::App::RootFn root) -> Result<ui::Window*> {
        return &t.open_window(std::move(root));
    };
    auto main = open_main_window(t.app(), platform, config);
    ASSERT_TRUE(main) << main.error();
    const DesktopHome& h = main->home.read(t.app());
    ASSERT_TRUE(h.selected_video_store && h.achievement_timeline_store && h.media_store && h.corrections_store &&
                h.saved_cuts_store && h.saved_cut_details_store);
    EXPECT_EQ(h.selected_video_store.read(t.app()).connection.url, config.database.url);
    EXPECT_EQ(h.corrections_store.read(t.app()).connection.url, config.database.url);
    EXPECT_EQ(h.saved_cuts_store.read(t.app()).connection.url, config.database.url);
    EXPECT_EQ(h.saved_cut_details_store.read(t.app()).connection.url, config.database.url);
    EXPECT_EQ(h.achievement_timeline_store.read(t.app()).connection.url, config.database.url);
}

// Corrections --------------------------------------------------------------------------------

TEST_F(StoresTest, OnlyFinishedCorrectionsWithBothRunsGetADiff) {
    // Four records, of which one can be compared. The first has two existing runs, the second is
    // pending, the third has a reanalysis id of spaces, and the fourth names a run that is not in
    // the library. The last three are passed over without an error.
    add_correction("corr-1", "vid-a", "run-a1", "run-a2", "1700000001");
    add_correction("corr-2", "vid-a", "run-a1", std::nullopt, "1700000002");
    add_correction("corr-3", "vid-a", "run-a1", "   ", "1700000003");
    add_correction("corr-4", "vid-a", "run-a1", "run-deleted", "1700000004");
    select("vid-a");
    load_corrections();
    run_all_jobs();

    ASSERT_TRUE(corrections_store().latest_result);
    EXPECT_EQ(corrections_store().latest_result->request.key, "vid-a");
    const SelectedVideoCorrections& loaded = corrections_store().latest_result->result;
    ASSERT_TRUE(loaded.corrections) << loaded.corrections.error();
    ASSERT_EQ(loaded.corrections->size(), 4u);
    EXPECT_EQ(loaded.corrections->front().correction_id, "corr-4") << "newest first";
    EXPECT_FALSE(loaded.diff_error) << "pending and deleted runs are no failures";
    ASSERT_EQ(loaded.diffs.size(), 1u);
    const VideoInfoDiff& diff = loaded.diffs.at("corr-1");
    ASSERT_EQ(diff.rows.size(), 10u);
    EXPECT_EQ(diff.rows[0], (VideoInfoDiffRow{"Run ID", "run-a1", "run-a2", true}));
    // The names are compared after trimming, so the padded name of run a2 is no change. Rows
    // without a change are still part of the diff.
    EXPECT_EQ(diff.rows[2], (VideoInfoDiffRow{"Drone", "Alpha", "Alpha", false}));
    // A value that was not recorded is shown as "-" and counts as different from a recorded one.
    EXPECT_EQ(diff.rows[3], (VideoInfoDiffRow{"VTX", "-", "Analog", true}));
    // 120.0 seconds become 02:00 and 125.4 become 02:05.
    EXPECT_EQ(diff.rows[4], (VideoInfoDiffRow{"Video duration", "02:00", "02:05", true}));
    EXPECT_EQ(diff.rows[5], (VideoInfoDiffRow{"Timeline events", "1", "2", true}));
    EXPECT_TRUE(corrections_store().cache.contains("vid-a"));
}

TEST_F(StoresTest, OnARemoteDatabaseASelectionsJobsTakeAFewRequestsAndGiveWhatTheyGiveLocally) {
    // The first two records compare the same runs in opposite directions, so two diffs are
    // expected. The other two, a deleted run and a pending record, check that they are passed over
    // remotely as they are locally.
    add_correction("corr-1", "vid-a", "run-a1", "run-a2", "1700000001");
    add_correction("corr-2", "vid-a", "run-a2", "run-a1", "1700000002");
    add_correction("corr-3", "vid-a", "run-a1", "run-deleted", "1700000003");
    add_correction("corr-4", "vid-a", "run-a1", std::nullopt, "1700000004");
    // Gives run a2 an event kind that run a1 lacks, so there is a difference between the runs'
    // event kinds to compare.
    exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES ('vid-a', 'run-a2', 2, "
         "'power_loop')");
    // The server answers from the same library file that the local jobs read, so any difference in
    // the results comes from the way they were fetched.
    orvane::testing::FakeLibsqlServer server("stores-token");
    const StoreConnection remote{server.add_database(path()), std::string("stores-token")};
    const SelectedVideoKey key{"vid-a", std::nullopt, 1, 600};
    // The first reads of the process connect and read the schema.
    ASSERT_TRUE(SelectedVideoDataStore::run_load_job(key, remote));
    ASSERT_TRUE(SelectedVideoCorrectionsStore::run_load_job("vid-b", remote).corrections);
    // Returns how many requests the job sent, as the difference of the server's counter before and
    // after it. The job runs on this thread, so nothing else is counted.
    const auto requests_of = [&](const auto& job) {
        const int before = server.pipeline_requests();
        job();
        return server.pipeline_requests() - before;
    };

    // The details: the run's row, then everything else of it with its timeline.
    SelectedVideoResult details = fail("not run");
    // The exact number is the point of the check: a query added as a round trip of its own makes
    // this fail, even when the data stays right.
    EXPECT_EQ(requests_of([&] { details = SelectedVideoDataStore::run_load_job(key, remote); }), 2);
    const SelectedVideoResult local_details = SelectedVideoDataStore::run_load_job(key, location());
    ASSERT_TRUE(details && local_details);
    ASSERT_TRUE(details->details);
    EXPECT_EQ(details->details, local_details->details);
    EXPECT_EQ(details->timeline_events, local_details->timeline_events);

    // The corrections with their runs' event counts, then the rows of the diffs' runs, then the rest of them.
    SelectedVideoCorrections corrections;
    EXPECT_EQ(requests_of([&] { corrections = SelectedVideoCorrectionsStore::run_load_job("vid-a", remote); }), 4);
    const SelectedVideoCorrections local = SelectedVideoCorrectionsStore::run_load_job("vid-a", location());
    ASSERT_TRUE(corrections.corrections && local.corrections);
    ASSERT_EQ(corrections.corrections->size(), local.corrections->size());
    for (std::size_t i = 0; i < local.corrections->size(); ++i) {
        EXPECT_EQ((*corrections.corrections)[i].correction_id, (*local.corrections)[i].correction_id);
        EXPECT_EQ((*corrections.corrections)[i].event_kind_deltas, (*local.corrections)[i].event_kind_deltas);
    }
    EXPECT_EQ(corrections.diffs, local.diffs);
    // Equal diffs could also mean two empty maps, so the number is checked as well.
    EXPECT_EQ(corrections.diffs.size(), 2u);
    EXPECT_EQ(corrections.diff_error, local.diff_error);
}

TEST_F(StoresTest, SixtyCorrectionsGiveFifty) {
    for (int i = 0; i < 60; ++i) {
        // The records are all pending, so no diffs are worked out and the limit on the list is
        // tested alone. Counting from 100 to 159 keeps the ids distinct and of equal length.
        add_correction("corr-" + std::to_string(100 + i), "vid-b", "run-b1", std::nullopt,
                       std::to_string(1700001000 + i));
    }
    select("vid-b");
    load_corrections();
    run_all_jobs();
    ASSERT_TRUE(corrections_store().latest_result->result.corrections);
    EXPECT_EQ(corrections_store().latest_result->result.corrections->size(), 50u);
}

TEST_F(StoresTest, FailingDiffsAreSummedUpWithTheirFirstTwoCauses) {
    // An original run of spaces cannot be looked up.
    for (int i = 1; i <= 3; ++i) {
        // A blank original run is an error, whereas a blank reanalysis run merely means that there
        // is nothing to compare yet. Each of the three records fails for the same cause.
        add_correction("corr-" + std::to_string(i), "vid-a", "  ", "run-a2", std::to_string(1700000000 + i));
    }
    select("vid-a");
    load_corrections();
    run_all_jobs();
    const SelectedVideoCorrections& loaded = corrections_store().latest_result->result;
    EXPECT_TRUE(loaded.diffs.empty());
    // The text is built in two layers: the outer part names the side that failed, the inner part
    // is the message of the lookup itself.
    const std::string cause = ": Video info diff unavailable (before run): Video info diff unavailable: missing video "
                              "or run ids.";
    // The records are worked through newest first, so corr-3 and corr-2 are quoted. The third,
    // corr-1, appears only in the count.
    EXPECT_EQ(loaded.diff_error, "Video info diff unavailable for 3 correction record(s): corr-3" + cause +
                                     " | corr-2" + cause);
}

TEST_F(StoresTest, CorrectionsOfTheSameVideoLoadOnceAndClearEmptiesTheCache) {
    select("vid-a");
    load_corrections();
    // Corrections belong to the video and not to one run, so choosing another run of vid-a asks
    // for the same key and joins the load under way.
    select("vid-a", "run-a1");
    load_corrections();
    EXPECT_EQ(corrections_store().pending_request->generation, 1u);
    run_all_jobs();  // both video loads and the one corrections load
    EXPECT_EQ(view().video_corrections.corrections_request_generation, 2u);

    load_corrections();
    EXPECT_EQ(jobs(), 0u) << "cached";
    // The third request is answered from the cache and carries its own number, while the load
    // before it kept the number 1.
    EXPECT_EQ(corrections_store().latest_result->request.generation, 3u);

    // Clearing this store also empties its cache, which the video store's clear() does not do.
    view().corrections_store.update(t.app(), [](SelectedVideoCorrectionsStore& s,
                                                Context<SelectedVideoCorrectionsStore>& cx) { s.clear(cx); });
    EXPECT_TRUE(corrections_store().cache.empty());
    load_corrections();
    EXPECT_EQ(jobs(), 1u);
}

TEST_F(StoresTest, NoSelectionResetsTheCorrectionsViewAndKeepsTheirCache) {
    select("vid-a");
    load_corrections();
    run_all_jobs();
    update_home([](DesktopHome& h, ui::App&) {
        h.video_corrections.corrections.resize(1);
        h.video_corrections.corrections_error = "old";
        h.video_corrections.video_info_diff["corr-1"] = {};
        h.video_corrections.expanded_correction_ids.insert("corr-1");
    });
    // The corrections are reset by the video store's load alone, as load_corrections() is not
    // called here. Their latest result goes, but the cache entry stays, unlike after clear().
    select(std::nullopt);
    EXPECT_TRUE(view().video_corrections.corrections.empty());
    EXPECT_FALSE(view().video_corrections.corrections_error);
    EXPECT_TRUE(view().video_corrections.video_info_diff.empty());
    EXPECT_TRUE(view().video_corrections.expanded_correction_ids.empty());
    EXPECT_FALSE(corrections_store().latest_result);
    EXPECT_TRUE(corrections_store().cache.contains("vid-a"));
}

TEST_F(StoresTest, AFailedCorrectionsQueryIsReportedAndNotCached) {
    const auto bad = dir_.path() / "not-a-database";
    // A page of plain letters has no SQLite header, so the file exists but its first query fails.
    ASSERT_TRUE(write_file_atomically(bad, std::string(4096, 'x')));
    // Only the corrections store is pointed at the bad file, so the load of the video still reads
    // the library.
    view().corrections_store.update(t.app(), [&](SelectedVideoCorrectionsStore& s,
                                                 Context<SelectedVideoCorrectionsStore>&) { s.connection.url = bad.string(); });
    select("vid-a");
    load_corrections();
    run_all_jobs();
    const SelectedVideoCorrections& loaded = corrections_store().latest_result->result;
    EXPECT_FALSE(loaded.corrections);
    EXPECT_TRUE(loaded.diffs.empty());
    EXPECT_TRUE(corrections_store().cache.empty());
}

// Achievement timeline ---------------------------------------------------------------------

class AchievementTimelineStoreTest : public StoresTest {
protected:
    void SetUp() override {
        StoresTest::SetUp();
        // The log path belongs to the whole process. It is remembered before it is changed, so
        // that TearDown() can put it back for the tests that follow.
        previous_log_ = processor::runtime_log_path();
        processor::set_runtime_log_path(dir_.path() / "desktop.log");
    }
    void TearDown() override {
        // An empty path stands for the case that no log was set before.
        processor::set_runtime_log_path(previous_log_.value_or(std::filesystem::path()));
        StoresTest::TearDown();
    }
    // Reads the file afresh on each call. If it does not exist yet, the stream fails to open and
    // the list is empty.
    std::vector<std::string> log_lines() {
        std::ifstream in(dir_.path() / "desktop.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::optional<std::filesystem::path> previous_log_;
};

TEST_F(AchievementTimelineStoreTest, TheSameTrickTwiceLogsTwiceAndLoadsOnce) {
    // These numbers reappear in the log line: four events in total, two of them visible, and the
    // second one selected.
    update_home([](DesktopHome& h, ui::App&) {
        h.maneuvers.maneuver_events.resize(4);
        h.maneuvers.maneuver_visible_indices = {0, 2};
        h.maneuvers.selected_visible_index = 1;
    });
    // The id is trimmed before it becomes the key, so both calls ask for the same trick. Each one
    // is logged, including the one that joins the running load.
    load_trick(" roll ");
    load_trick("roll");
    EXPECT_EQ(jobs(), 1u);
    EXPECT_TRUE(view().maneuvers.maneuver_timeline_loading);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[desktop.achievement-timeline] load request trick_id=roll selected_visible_index=Some(1) "
                            "preferred_visible_index=None current_visible_len=2 total_events=4"),
              std::string::npos)
        << lines[0];

    run_all_jobs();
    ASSERT_TRUE(timeline_store().latest_result);
    EXPECT_EQ(timeline_store().latest_result->request.key, "roll");
    ASSERT_TRUE(timeline_store().latest_result->result);
    // One roll comes from run a2 and one from run b1. The roll of run a1 is left out because that
    // run is not the latest of its video.
    EXPECT_EQ(timeline_store().latest_result->result->size(), 2u) << "the latest runs of both videos";
}

TEST_F(AchievementTimelineStoreTest, ACachedTrickAnswersAtOnceWithTheNewGeneration) {
    load_trick("roll");
    run_all_jobs();
    auto notes = count_notifications(t.app(), view().achievement_timeline_store);
    load_trick("roll");
    EXPECT_EQ(jobs(), 0u);
    // A cached answer notifies as well, so observers take it the same way as a loaded one.
    EXPECT_EQ(notes.value(), 1);
    EXPECT_EQ(timeline_store().latest_result->request.generation, 2u);
    EXPECT_EQ(timeline_store().latest_result->result->size(), 2u);

    view().achievement_timeline_store.update(
        t.app(), [](AchievementTimelineDataStore& s, Context<AchievementTimelineDataStore>& cx) { s.clear(cx); });
    EXPECT_TRUE(timeline_store().cache.empty());
}

TEST_F(AchievementTimelineStoreTest, ATrickIdOfSpacesResetsTheManeuverWithoutALogLine) {
    load_trick("roll");
    run_all_jobs();
    // Leaves a second load waiting, to show that the reset also cancels what is still on its way.
    load_trick("flip");
    update_home([](DesktopHome& h, ui::App&) {
        h.maneuvers.maneuver_events.resize(2);
        h.maneuvers.maneuver_visible_indices = {0, 1};
        h.maneuvers.selected_visible_index = 1;
        h.maneuvers.maneuver_timeline_error = "old";
    });
    const auto lines_before = log_lines().size();
    // The blank id is recognised before anything is logged, and it is treated as having no trick
    // selected.
    load_trick("   ");
    EXPECT_EQ(log_lines().size(), lines_before);
    EXPECT_FALSE(view().maneuvers.maneuver_timeline_loading);
    EXPECT_FALSE(view().maneuvers.maneuver_timeline_error);
    EXPECT_TRUE(view().maneuvers.maneuver_events.empty());
    EXPECT_TRUE(view().maneuvers.maneuver_visible_indices.empty());
    EXPECT_FALSE(view().maneuvers.selected_visible_index);
    EXPECT_FALSE(timeline_store().pending_request);
    EXPECT_FALSE(timeline_store().latest_result);
    EXPECT_TRUE(timeline_store().cache.contains("roll")) << "the cache stays";
    run_all_jobs();
    EXPECT_FALSE(timeline_store().latest_result) << "flip's load was dropped";
}

// Saved cuts ---------------------------------------------------------------------------------

class SavedCutStoresTest : public StoresTest {
protected:
    // Writes a cut with one clip straight to the database, past the stores, which learn of it with
    // their next load.
    std::string add_cut(const std::string& name) {
        saved_cuts::SavedCutInput input;
        input.name = name;
        saved_cuts::SavedCutClipInput clip;
        clip.source_surface = "library";
        clip.source_video_id = "vid-a";
        clip.source_path = "/media/missing/a.mp4";
        clip.end_offset_seconds = 4;
        input.clips.push_back(clip);
        auto id = saved_cuts::upsert_saved_cut(path(), std::nullopt, std::move(input));
        // A fatal assertion cannot be used in a function that returns a value. A failure is
        // therefore recorded here and an empty id returned.
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }
    const SavedCutsStore& list_store() { return view().saved_cuts_store.read(t.app()); }
    const SavedCutDetailsStore& details_store() { return view().saved_cut_details_store.read(t.app()); }
    // The caller chooses the generation here, since no counter of the home is involved. Tests pass
    // rising numbers.
    void reload(std::uint64_t generation) {
        view().saved_cuts_store.update(
            t.app(), [&](SavedCutsStore& s, Context<SavedCutsStore>& cx) { s.reload(generation, cx); });
    }
    void open_cut(const std::string& cut_id, std::uint64_t generation) {
        view().saved_cut_details_store.update(t.app(), [&](SavedCutDetailsStore& s, Context<SavedCutDetailsStore>& cx) {
            s.load({cut_id, generation}, cx);
        });
    }
};

TEST_F(SavedCutStoresTest, AListLoadThatFailsAfterAGoodOneKeepsTheGoodList) {
    const std::string cut = add_cut("Morning pack");
    // The first call starts a load. The next two arrive while it runs and are merged into a single
    // further load, which carries the last number, 3.
    reload(1);
    reload(2);
    reload(3);
    EXPECT_EQ(jobs(), 1u) << "one list load at a time";
    // Delivering the first list starts the follow-up load at once, so the store goes from one load
    // to the next without ceasing to be loading.
    ASSERT_TRUE(t.run_job(0));
    EXPECT_TRUE(list_store().loading) << "the reloads asked meanwhile run as one more load";
    EXPECT_EQ(list_store().request_generation, 3u);
    EXPECT_EQ(jobs(), 1u);
    run_all_jobs();
    ASSERT_TRUE(list_store().latest_result);
    ASSERT_TRUE(*list_store().latest_result);
    ASSERT_EQ(list_store().saved_cuts.size(), 1u);
    EXPECT_EQ(list_store().saved_cuts[0].cut_id, cut);
    EXPECT_FALSE(list_store().loading);

    // A database that cannot be opened.
    const auto bad = dir_.path() / "not-a-database";
    ASSERT_TRUE(write_file_atomically(bad, std::string(4096, 'x')));
    view().saved_cuts_store.update(t.app(), [&](SavedCutsStore& s, Context<SavedCutsStore>&) {
        s.connection.url = bad.string();
    });
    reload(4);
    run_all_jobs();
    ASSERT_TRUE(list_store().latest_result);
    // The failure replaces the latest result but not the list, which is kept separately. The view
    // can thus report the error and still show the cuts it had.
    EXPECT_FALSE(*list_store().latest_result);
    ASSERT_EQ(list_store().saved_cuts.size(), 1u) << "the good list stays";
    EXPECT_EQ(list_store().request_generation, 4u);
}

TEST_F(SavedCutStoresTest, AMissingCutIsCachedAsNotFound) {
    open_cut("cut-missing", 1);
    run_all_jobs();
    ASSERT_TRUE(details_store().latest_result);
    EXPECT_EQ(details_store().latest_result->request.key, "cut-missing");
    ASSERT_TRUE(details_store().latest_result->result);
    // Three layers: a load has finished, it succeeded, and it found no cut. The last is an answer
    // like any other, so it is cached, and this id is not looked up again while the entry remains.
    EXPECT_FALSE(*details_store().latest_result->result) << "not found is no error";

    open_cut("cut-missing", 2);
    EXPECT_EQ(jobs(), 0u) << "the cache knows there is none";
    EXPECT_EQ(details_store().latest_result->request.generation, 2u);

    const std::string cut = add_cut("Evening");
    open_cut(cut, 3);
    run_all_jobs();
    ASSERT_TRUE(*details_store().latest_result->result);
    EXPECT_EQ((*details_store().latest_result->result)->clips.size(), 1u);
}

TEST_F(SavedCutStoresTest, ClearingWhileACutLoadsDropsItsResult) {
    const std::string cut = add_cut("Evening");
    // Leaves one cut cached and another still loading, so that clearing has both to deal with.
    open_cut(cut, 1);
    run_all_jobs();
    open_cut("cut-other", 2);
    auto notes = count_notifications(t.app(), view().saved_cut_details_store);
    view().saved_cut_details_store.update(t.app(), [](SavedCutDetailsStore& s, Context<SavedCutDetailsStore>& cx) {
        s.clear(cx);
    });
    EXPECT_EQ(notes.value(), 1);
    EXPECT_TRUE(details_store().cache.empty());
    EXPECT_FALSE(details_store().latest_result);
    run_all_jobs();
    EXPECT_FALSE(details_store().latest_result);
    EXPECT_EQ(notes.value(), 1);
    // This cut had been cached before the clear. Reading it again shows that the entry is gone and
    // that the store can still load afterwards.
    open_cut(cut, 3);
    EXPECT_EQ(jobs(), 1u) << "the next opening reads the database again";
}

}  // namespace
}  // namespace orvane::desktop
