// Reanalysis from the window in the headless context: the request tables, the single-video
// submit and its next-frame start, the dialog and its handlers, the campaign over a real
// fixture library with scripted job results, and the bulk analysis card.
#include "desktop/reanalysis/reanalysis_actions.hpp"

#include "desktop/home/background_jobs.hpp"
#include "desktop/home/home.hpp"
#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/reanalysis/reanalysis_worker.hpp"
#include "desktop/reanalysis/bulk_analyze_modal.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/reanalysis/reanalyze_modal.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "processor/persistence/database.hpp"
#include "desktop/filters_test_support.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/root.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using processor::app::ReanalysisOutcome;
using processor::app::ReanalysisRequest;
using testing::read_text;

// The reanalysis jobs: what each was asked, and the answers the test scripts ---------------------

struct ScriptedJobs {
    // The runner holds this for its whole body, and release(), call_count() and requests() take it
    // too. A job waiting on released_cv gives it up for the length of the wait, so the test thread
    // can still read the call count while the first job is held.
    std::mutex mutex;
    std::condition_variable released_cv;
    // A call is recorded before a held job begins to wait, so a count of 1 means that the first
    // job has started, not that it has ended.
    std::vector<std::pair<std::string, ReanalysisRequest>> calls;  //!< provider and request, in order
    // The tests fill this without taking the lock, so it has to be complete before the first job
    // starts.
    std::set<std::string> failing_videos;
    std::optional<std::string> dying_video;  //!< its worker ends without a result
    bool hold_first = false;                 //!< the first job waits for `release`
    // Nothing sets this back to false: after one release, a later wait on the same script passes
    // at once, even when the release came before the wait.
    bool released = false;
    std::vector<std::string> settings_at_call;  //!< the settings file as each job found it
    // While this is empty the runner records no settings text.
    std::filesystem::path settings_path;

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
    std::size_t call_count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
    // The requests are copied out under the lock, so a caller can loop over the result without
    // holding it.
    std::vector<ReanalysisRequest> requests() {
        std::lock_guard lock(mutex);
        std::vector<ReanalysisRequest> out;
        for (const auto& call : calls) out.push_back(call.second);
        return out;
    }
};

// Builds the job function that stands in for a provider call. It shares ownership of the script,
// so the script lives as long as the function does. The order inside is fixed: record the call,
// wait if held, throw, fail, succeed. A held job is therefore already visible to the test, and a
// video named as both dying and failing throws.
ReanalysisRunFn scripted_runner(const std::shared_ptr<ScriptedJobs>& script) {
    return [script](std::string_view provider, const ReanalysisRequest& request,
                    const processor::app::ProgressStageCallback&,
                    const processor::StopCheck&) -> Result<ReanalysisOutcome> {
        // A unique_lock, not a lock_guard, because the condition variable has to unlock and relock
        // it during the wait.
        std::unique_lock lock(script->mutex);
        script->calls.emplace_back(std::string(provider), request);
        // Read before any wait, so the text is what the file held when the job started and not
        // when it was released.
        if (!script->settings_path.empty()) script->settings_at_call.push_back(read_text(script->settings_path));
        // The call was pushed just above, so a size of 1 picks out the first job; the second finds
        // 2 and does not wait.
        if (script->hold_first && script->calls.size() == 1) {
            script->released_cv.wait(lock, [&] { return script->released; });
        }
        // An empty optional equals no string, so nothing throws unless a test names a video. The
        // exception leaves no Result behind, which is a different ending from the ordinary failure
        // below.
        if (script->dying_video == request.video_id) throw std::runtime_error("the worker died");
        if (script->failing_videos.contains(request.video_id)) return fail("Provider refused the video.");
        return ReanalysisOutcome{request.video_id, "run-4000000000000", "corr-test"};
    };
}

//! A page holding what this area draws: the bulk analysis card while it is open, and the
//! dialog layer over it.
App::RootFn reanalysis_root(std::shared_ptr<Entity<DesktopHome>> view) {
    // The entity is captured through a shared pointer because the window is opened before the view
    // exists. Until the fixture fills it in, this root draws an empty div.
    return [view](Window& w, App& a) -> Element {
        if (!*view) return div();
        return view->update(a, [&](DesktopHome& home, Context<DesktopHome>& cx) {
            Element page = div().id("reanalysis-test-page").size_full().relative().flex_col().p(rems(1)).bg(white());
            Element column = div().flex_col().w_full().gap(rems(0.75f));
            if (home.reanalysis.bulk_analyze_open)
                column = render_bulk_analyze_modal(build_bulk_analyze_view_data(home), std::move(column), w, cx);
            page.child(std::move(column));
            // Placed over the page as the main frame places it (there below its title bar).
            if (auto modals = render_video_details_modals(home, w, cx)) {
                page.child(div().absolute().top(px(0)).right(px(0)).bottom(px(0)).left(px(0)).child(std::move(*modals)));
            }
            return widgets::Root(std::move(page)).render(w);
        });
    };
}

// The run id and the file name are fixed and later checks rely on them: the submitted request
// carries this run id, and the card's scope line shows "flight.mp4". The path is kept as given, so
// a test can pass blanks, surrounding spaces or no path at all.
core::service::VideoDetails details_of(std::string video_id, std::optional<std::string> path) {
    core::service::VideoDetails d;
    d.video_id = std::move(video_id);
    d.run_id = "run-1700000000000";
    d.input_file_name = "flight.mp4";
    d.input_path = std::move(path);
    return d;
}

//! A main view on a data folder of its own, optionally over a generated library.
struct ViewFixture {
    // Declared first and therefore destroyed last, after the app context and the view that use
    // files in this folder.
    TempDir dir = testing::make_test_dir("orvane-reanalysis-view-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
    // Set only when a library was asked for and its generation succeeded. execute() reads it
    // without checking, so it is for fixtures built with a library.
    std::optional<testing::FixtureLibrary> library;

    template <class F>
    auto act(F&& fn) {
        // Runs the function inside an update of the view and returns its result. It neither
        // notifies nor draws, so a test can look at the state between a click and the next frame;
        // set() does both.
        return view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) { return fn(home, cx); });
    }

    explicit ViewFixture(bool with_library = false) {
        config = testing::startup_config_in(dir.path() / "orvane");
        if (with_library) {
            testing::FixtureLibraryOptions options;
            options.videos = 10;
            options.media_videos = 0;
            options.thumbnails = false;
            auto made = testing::generate_fixture_library(dir.path() / "library" / "orvane", options);
            EXPECT_TRUE(made) << made.error();
            if (made) {
                library = std::move(*made);
                config.database.url = library->database_path().string();
                config.database_url = config.database.url;
                config.artifact_root = library->artifact_root();
            }
        }
        // Written before the view is created, because create() receives a config that already
        // points at this file.
        EXPECT_TRUE(write_file_atomically(
            config.settings_path,
            R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", "min_run_duration_seconds": 0})"));
        jobs->settings_path = config.settings_path;
        // Each view starts from its own library, never from what an earlier one showed.
        clear_view_snapshot();
        // The window comes first because DesktopHome::create needs it. Its root copes with the
        // view that is still empty at this point.
        Window& window = t.open_window(reanalysis_root(view));
        *view = t.app().new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config); });
        // The scripted runner goes in before any test code can submit, so the jobs these tests
        // start end up in the script instead of at a provider.
        view->update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            h.reanalysis.reanalysis_runner = scripted_runner(jobs);
            // What the window's opening asks for: the first load of the library.
            if (with_library) h.request_data_refresh(DesktopRefreshKind::Full, cx);
            cx.notify();
        });
        // The page draws only this area, so the frame's drains run here.
        EXPECT_TRUE(testing::settle_window_free([&] {
            // The condition drains before it looks at the flag; with no frame doing so here, a
            // finished refresh would otherwise stay unapplied and the flag would stay up.
            return !act([&](DesktopHome& home, Context<DesktopHome>& cx) {
                home.drain_worker_channels(t.window(), cx);
                return home.refresh_in_progress;
            });
        }));
        EXPECT_TRUE(testing::settle_window(t));
    }
    ~ViewFixture() {
        // Jobs still held must end before the folder goes.
        jobs->release();
        (void)testing::settle_window(t);
        testing::wait_for_refresh_worker(h());
    }
    // A live reference and not a copy: a test that keeps it sees later changes to the view.
    // Changes that should show on the page go through set(), which also notifies.
    DesktopHome& h() { return const_cast<DesktopHome&>(view->read(t.app())); }
    template <class F>
    void set(F&& fn) {
        act([&](DesktopHome& home, Context<DesktopHome>& cx) {
            fn(home);
            cx.notify();
        });
        // Draws at once, so elements can be looked up right after set(). Since a queued job starts
        // on a frame, tests that check the state before the start call act() instead.
        t.draw();
    }
    [[nodiscard]] std::string settings_file() const { return read_text(config.settings_path); }
    // Judged by the cursor the element was drawn with. An id that is not on the page gives false
    // as well.
    [[nodiscard]] bool disabled(std::string_view id) const {
        const Element* e = t.find(id);
        return e != nullptr && e->style().cursor == Cursor::NotAllowed;
    }
    //! Draws frames until no job runs (ten seconds at most); the status texts seen, in order.
    std::vector<std::string> run_until_idle() {
        std::vector<std::string> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool busy = act([&](DesktopHome& home, Context<DesktopHome>& cx) {
                home.drain_worker_channels(t.window(), cx);
                const std::string& status = home.tools.analysis_status;
                // The text is read after the drain and before the busy check, so the closing text
                // is still collected in the last round. Two texts are left out, and only a repeat
                // of the last text is dropped, so polling the same status many times adds one
                // entry while a status that returns later is listed again.
                if (status != "Prompt profile ready" && status != "Preparing reanalyze campaign..." &&
                    (seen.empty() || seen.back() != status)) {
                    seen.push_back(status);
                }
                // Both flags count as busy, because a campaign first prepares its scope and only
                // then runs jobs.
                return home.reanalysis.reanalysis_running || home.reanalysis.campaign_preparing;
            });
            // No frame here: its own drain would apply results between the texts collected.
            if (!busy) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the reanalysis did not end";
        return seen;
    }
    //! The library's rows, in table order.
    std::vector<std::string> row_ids() {
        std::vector<std::string> ids;
        for (const auto& row : h().library_rows) ids.push_back(row.video_id);
        return ids;
    }
    void execute(const std::string& sql) {
        // Writes through a session of its own, behind the view's back: the rows already loaded
        // keep their old values, while code that reads the database sees the new ones. The ASSERT
        // lines return from this helper only, so the calling test goes on after a failed
        // statement.
        auto session = processor::persistence::open_session(library->database_path().string(), std::nullopt);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->connection->execute(sql));
    }
    //! Only these rows pass the Video Library filters.
    void filter_to(const std::vector<std::string>& ids) {
        set([&](DesktopHome& home) {
            // Keys have the form video id, "::", run id, and are built from the loaded rows, so an
            // id that is not in the library is ignored. An empty list gives a set without keys,
            // not a null pointer, and then no row passes.
            RunKeyHashSet keys;
            for (const auto& row : home.library_rows) {
                if (std::find(ids.begin(), ids.end(), row.video_id) != ids.end()) {
                    keys.insert(row.video_id + "::" + row.run_id);
                }
            }
            home.filtered_run_keys = std::make_shared<const RunKeyHashSet>(std::move(keys));
        });
    }
};

// Request tables --------------------------------------------------------------------------------

TEST(ReanalysisRequestTables, ModelHeightAndFrameRateFollowTheProviderAndTheChoices) {
    using M = processor::app::ReanalyzeMode;
    // One row of the table: `label` is the model name shown to the user, `model` the override put
    // into the request, with nullopt for none. No `mode` means a single-video submit. Label and
    // override can differ: Gemini with Fast shows gemini-3.1-flash-lite and sends nothing, and
    // Shallow sends nothing for any provider listed.
    struct Case {
        AnalysisProvider provider;
        ScanEffortMode effort;
        ScanTwelveLabsModelMode pegasus;
        std::optional<M> mode;
        const char* label;
        std::optional<std::string> model;
    };
    const auto G = AnalysisProvider::Gemini;
    const auto T = AnalysisProvider::TwelveLabs;
    const auto P15 = ScanTwelveLabsModelMode::Pegasus15;
    const auto P12 = ScanTwelveLabsModelMode::Pegasus12;
    const Case cases[] = {
        {G, ScanEffortMode::Fast, P12, std::nullopt, "gemini-3.1-flash-lite", std::nullopt},
        {G, ScanEffortMode::Fast, P15, M::DeepRerun, "gemini-3.1-flash-lite", std::nullopt},
        {G, ScanEffortMode::Normal, P15, std::nullopt, "gemini-3.5-flash", "gemini-3.5-flash"},
        {G, ScanEffortMode::Max, P15, M::DeepRerun, "gemini-3.1-pro-preview", "gemini-3.1-pro-preview"},
        {G, ScanEffortMode::Max, P15, M::Shallow, "gemini-3.1-pro-preview", std::nullopt},
        {AnalysisProvider::Unknown, ScanEffortMode::Normal, P15, std::nullopt, "gemini-3.5-flash", "gemini-3.5-flash"},
        {T, ScanEffortMode::Max, P15, std::nullopt, "pegasus1.5", "pegasus1.5"},
        {T, ScanEffortMode::Fast, P12, M::DeepRerun, "pegasus1.2", "pegasus1.2"},
        {T, ScanEffortMode::Fast, P12, M::Shallow, "pegasus1.2", std::nullopt},
        // The local server's model, sent also for a deep rerun of "Fast".
        {AnalysisProvider::LocalPi, ScanEffortMode::Fast, P12, M::DeepRerun, "llava", "llava"},
        {AnalysisProvider::LocalPi, ScanEffortMode::Fast, P12, M::Shallow, "llava", std::nullopt},
    };
    // Removes the variable for the length of this test, so a value set on the developer's machine
    // cannot replace the "llava" that the rows expect.
    orvane::testing::ScopedEnv local_model("LOCAL_PI_MODEL", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(reanalysis_model_label(c.provider, c.effort, c.pegasus), c.label);
        EXPECT_EQ(reanalysis_model_override(c.provider, c.effort, c.pegasus, c.mode), c.model);
    }

    using D = ScanDownscaleTarget;
    // Target, height for Gemini, height for TwelveLabs. Gemini gets the chosen height, or none for
    // Original. TwelveLabs gets only 480 or 360: P240 gives 240 for the one and 360 for the other,
    // and Original also becomes 360.
    const std::tuple<D, std::optional<std::uint32_t>, std::uint32_t> heights[] = {
        {D::Original, std::nullopt, 360}, {D::P480, 480, 480}, {D::P360, 360, 360},
        {D::P320, 320, 360},              {D::P240, 240, 360}, {D::P160, 160, 360}};
    for (const auto& [target, gemini, twelvelabs] : heights) {
        EXPECT_EQ(reanalysis_height(G, target), gemini);
        EXPECT_EQ(reanalysis_height(T, target), twelvelabs);
    }
    EXPECT_EQ(reanalysis_fps(ScanFpsTarget::Original), std::nullopt);
    EXPECT_EQ(reanalysis_fps(ScanFpsTarget::Fps20), 20.0f);
    EXPECT_EQ(reanalysis_fps(ScanFpsTarget::Fps10), 10.0f);
    EXPECT_EQ(reanalysis_fps(ScanFpsTarget::Fps5), 5.0f);
    EXPECT_EQ(reanalysis_fps(ScanFpsTarget::Fps1), 1.0f);
}

TEST(ReanalysisRequestTables, JobIdsCarryTheMillisecondsAndZeroBeforeTheEpoch) {
    using namespace std::chrono;
    EXPECT_EQ(reanalysis_job_id(unix_millis(system_clock::time_point(milliseconds(1765843200123)))),
              "reanalyze-1765843200123");
    // Five seconds before the epoch would be -5000 ms. The count is unsigned, so the expected id
    // shows it held at 0 instead of wrapping round to a huge number.
    EXPECT_EQ(reanalysis_job_id(unix_millis(system_clock::time_point(-seconds(5)))), "reanalyze-0");
    // The first number is shared by the campaign and the second is the video's position in it; the
    // campaign tests below check those endings.
    EXPECT_EQ(campaign_job_id(42, 7), "analysis-reanalyze-42-7");
}

// The single-video submit ------------------------------------------------------------------------

TEST(ReanalysisSubmit, GuardsOnlySetTheErrorAndKeepTheDialogOpen) {
    ViewFixture f;
    // Compared again at the end: a refused submit must not have saved anything either.
    const std::string before = f.settings_file();
    struct Case {
        const char* name;
        std::function<void(DesktopHome&)> setup;
        const char* error;
    };
    const Case cases[] = {
        {"busy",
         [](DesktopHome& h) {
             // The details are valid in this case, so the busy flag alone causes the refusal.
             h.reanalysis.reanalysis_running = true;
             h.selected_video_details = details_of("vid-a", "/v/a.mp4");
         },
         "A reanalysis task is already in progress."},
        {"no details", [](DesktopHome& h) { h.selected_video_details.reset(); }, "No selected video details."},
        {"blank path", [](DesktopHome& h) { h.selected_video_details = details_of("vid-a", "   "); },
         "Selected video has no input path."},
        {"no path", [](DesktopHome& h) { h.selected_video_details = details_of("vid-a", std::nullopt); },
         "Selected video has no input path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one view, so the busy flag, the dialog and the entries are put back
        // before each setup runs on top of them.
        f.set([&](DesktopHome& h) {
            h.reanalysis.reanalysis_running = false;
            h.reanalyze_modal_open = true;
            h.scan.activity_entries.clear();
            c.setup(h);
        });
        f.act([&](DesktopHome& h, auto& cx) { submit_reanalysis(h, f.t.window(), cx); });
        f.t.draw();
        const DesktopHome& h = f.h();
        EXPECT_EQ(h.reanalysis.reanalysis_error, c.error);
        EXPECT_TRUE(h.reanalyze_modal_open);
        EXPECT_TRUE(h.scan.activity_entries.empty());
        EXPECT_EQ(h.reanalysis.reanalysis_status, "Idle");
        EXPECT_EQ(f.t.text_of("videos-reanalyze-error"), c.error);
    }
    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = false; });
    // Checked after the draws, because a job is started by the next frame and not by the submit
    // itself.
    EXPECT_EQ(f.jobs->call_count(), 0u);
    EXPECT_EQ(f.settings_file(), before);
}

TEST(ReanalysisSubmit, QueuesTheJobThenStartsItOnceOnTheNextFrame) {
    ViewFixture f;
    // Without the hold the job could finish before the checks for the "Running" entry are reached.
    f.jobs->hold_first = true;
    f.set([](DesktopHome& h) {
        // These differ from the dialog's own untouched choices, which shows where each value comes
        // from. The submit writes the dialog's effort back, so Max becomes Fast, while 480p and 1
        // fps stay in the settings and the request carries the dialog's 320 and 10.
        h.settings.scan_effort_mode = ScanEffortMode::Max;
        h.settings.scan_downscale_target = ScanDownscaleTarget::P480;
        h.settings.scan_fps_target = ScanFpsTarget::Fps1;
        // The spaces around the path are trimmed on the way: the request below has
        // "/videos/a.mp4".
        h.selected_video_details = details_of("vid-a", "  /videos/a.mp4 ");
        h.reanalyze_modal_open = true;
        h.reanalysis.reanalysis_error = "an old error";
        h.open_popovers.open("videos-reanalyze-model-popover");
        // Notes are trimmed as well. Blank text turns into no note at all, and " x " into "x".
        h.inputs.reanalysis_wrong.state.text = "   ";
        h.inputs.reanalysis_expected.state.text = " x ";
        h.inputs.reanalysis_rules.state.text = "I own HDZero only since Dec 2025";
        for (const auto state : {ActivityState::Queued, ActivityState::Running, ActivityState::Completed,
                                 ActivityState::Failed, ActivityState::Queued}) {
            // The id takes the list's size before the push, so the five entries are old-0 to
            // old-4. The submit drops the queued old-0 and old-4 and puts its own in front, which
            // makes 1 + 3 = 4.
            ScanActivityEntry entry = queued_activity_entry(
                std::nullopt, "old-" + std::to_string(h.scan.activity_entries.size()), "run-1", "m");
            entry.state = state;
            h.scan.activity_entries.push_back(std::move(entry));
        }
        // Left over from an earlier campaign, 1 of 3 done and a cancel asked for. The submit has
        // to clear it all, so that the single job is not counted as part of that campaign.
        h.reanalysis.reanalyze_campaign.total = 3;
        h.reanalysis.reanalyze_campaign.completed = 1;
        h.reanalysis.reanalyze_campaign.cancel_requested = true;
    });
    // The clock is read on both sides of the submit, so the milliseconds in the job id can be
    // checked as a range without a fixed time.
    const std::uint64_t before_ms = unix_millis(std::chrono::system_clock::now());
    f.act([&](DesktopHome& h, auto& cx) { submit_reanalysis(h, f.t.window(), cx); });
    const std::uint64_t after_ms = unix_millis(std::chrono::system_clock::now());
    {
        const DesktopHome& h = f.h();
        ASSERT_EQ(h.scan.activity_entries.size(), 4u);
        const ScanActivityEntry& entry = h.scan.activity_entries.front();
        EXPECT_EQ(entry.stage_text, "Queued (gemini-3.1-flash-lite)");
        EXPECT_EQ(entry.state, ActivityState::Queued);
        ASSERT_TRUE(entry.job_id.starts_with("reanalyze-"));
        // "reanalyze-" is 10 characters long, so the number starts at index 10. stoull stops at
        // the first character that is no digit; building the id again below proves that nothing
        // follows the number.
        const std::uint64_t ms = std::stoull(entry.job_id.substr(10));
        EXPECT_GE(ms, before_ms);
        EXPECT_LE(ms, after_ms);
        EXPECT_EQ(entry.job_id, "reanalyze-" + std::to_string(ms));
        EXPECT_EQ(entry.run_id, "run-1700000000000");
        // The queued entries of the earlier jobs went; the others stayed in their order.
        EXPECT_EQ(h.scan.activity_entries[1].job_id, "old-1");
        EXPECT_EQ(h.scan.activity_entries[2].job_id, "old-2");
        EXPECT_EQ(h.scan.activity_entries[3].job_id, "old-3");
        EXPECT_TRUE(h.reanalysis.reanalysis_running);
        EXPECT_EQ(h.reanalysis.reanalysis_status, "Starting reanalysis in scan overlay (gemini-3.1-flash-lite)");
        EXPECT_EQ(h.reanalysis.reanalysis_error, std::nullopt);
        EXPECT_FALSE(h.reanalyze_modal_open);
        EXPECT_TRUE(h.open_popovers.empty());
        EXPECT_EQ(h.scan.scan_overlay_state, ScanOverlayState::Expanded);
        EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
        EXPECT_FALSE(h.reanalysis.reanalyze_campaign.cancel_requested);
        EXPECT_FALSE(h.reanalysis.reanalysis_results) << "nothing starts inside the click";
        EXPECT_EQ(f.jobs->call_count(), 0u);
        EXPECT_EQ(h.settings.scan_effort_mode, ScanEffortMode::Fast);
    }
    // The choices are already on disk although no job has started yet.
    EXPECT_NE(f.settings_file().find(R"("scan_effort_mode": "fast")"), std::string::npos);
    EXPECT_NE(f.settings_file().find(R"("scan_downscale_target": "p480")"), std::string::npos);
    EXPECT_NE(f.settings_file().find(R"("scan_fps_target": "fps1")"), std::string::npos);

    // A second submit before the frame is refused by the busy flag.
    f.act([&](DesktopHome& h, auto& cx) { submit_reanalysis(h, f.t.window(), cx); });
    EXPECT_EQ(f.h().reanalysis.reanalysis_error, "A reanalysis task is already in progress.");

    // This frame starts the job. The call is recorded from the worker, so the next line has to
    // wait for it and cannot check at once.
    f.t.draw();
    ASSERT_TRUE(testing::settle_window_free([&] { return f.jobs->call_count() == 1; }));
    EXPECT_EQ(f.h().scan.activity_entries.front().stage_text, "Running (gemini-3.1-flash-lite)");
    EXPECT_EQ(f.h().scan.activity_entries.front().state, ActivityState::Running);
    f.jobs->release();
    (void)f.run_until_idle();
    // Further frames with nothing queued: a start request that survived its first frame would show
    // up here as a second call.
    for (int i = 0; i < 5; ++i) f.t.draw();
    ASSERT_EQ(f.jobs->call_count(), 1u) << "the worker starts exactly once";
    // Read without the lock, which is fine only because run_until_idle() has returned and no job
    // is running any more.
    const auto& [provider, request] = f.jobs->calls.front();
    EXPECT_EQ(provider, "gemini");
    EXPECT_EQ(request.video_id, "vid-a");
    EXPECT_EQ(request.run_id, "run-1700000000000");
    EXPECT_EQ(request.input_path, "/videos/a.mp4");
    EXPECT_EQ(request.wrong_notes, std::nullopt);
    EXPECT_EQ(request.expected_notes, "x");
    EXPECT_EQ(request.rules_hints, "I own HDZero only since Dec 2025");
    // Fast with Gemini sends no override, although the label in the overlay names a model.
    EXPECT_EQ(request.model, std::nullopt);
    EXPECT_EQ(request.downscale_height, 320u);
    EXPECT_EQ(request.downsample_fps, 10.0f);
    EXPECT_EQ(request.mode, std::nullopt);
    // The test sets none of these location values, so they pin what a view sends from its starting
    // state.
    EXPECT_TRUE(request.location_matching);
    EXPECT_EQ(request.location_anchor_frames, 5u);
    EXPECT_EQ(request.location_candidate_frames, 24u);
    EXPECT_EQ(request.location_embedding_dimensions, 768u);
    EXPECT_FLOAT_EQ(request.location_min_verifier_confidence, 0.75f);
    EXPECT_EQ(f.h().scan.activity_entries.front().stage_text, "Completed (gemini-3.1-flash-lite)");
    EXPECT_EQ(f.h().reanalysis.reanalysis_status, "Reanalysis complete");
}

TEST(ReanalysisSubmit, TwelveLabsSendsItsModelAndKeepsTheScanDownscale) {
    ViewFixture f;
    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        // 160p is not a height TwelveLabs is sent. The saved setting keeps p160 all the same, and
        // only the request is raised to 360.
        h.settings.scan_downscale_target = ScanDownscaleTarget::P160;
        h.reanalysis.reanalyze_twelvelabs_model = ScanTwelveLabsModelMode::Pegasus12;
        h.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::P160;
        h.selected_video_details = details_of("vid-t", "/videos/t.mp4");
    });
    f.act([&](DesktopHome& h, auto& cx) { submit_reanalysis(h, f.t.window(), cx); });
    EXPECT_EQ(f.h().reanalysis.reanalysis_status, "Starting reanalysis in scan overlay (pegasus1.2)");
    EXPECT_NE(f.settings_file().find(R"("scan_twelvelabs_model_mode": "pegasus12")"), std::string::npos);
    EXPECT_NE(f.settings_file().find(R"("scan_downscale_target": "p160")"), std::string::npos);
    f.t.draw();
    (void)f.run_until_idle();
    ASSERT_EQ(f.jobs->call_count(), 1u);
    EXPECT_EQ(f.jobs->calls.front().first, "twelvelabs");
    EXPECT_EQ(f.jobs->calls.front().second.model, "pegasus1.2");
    EXPECT_EQ(f.jobs->calls.front().second.downscale_height, 360u);
}

// The dialog -------------------------------------------------------------------------------------

std::vector<std::string> texts_of(ViewFixture& f, std::string_view row_id, std::size_t count) {
    std::vector<std::string> out;
    // Reads exactly `count` rows and would not notice a further one, so the callers also check
    // that the row with index `count` does not exist.
    for (std::size_t i = 0; i < count; ++i) out.push_back(f.t.text_of(element_id(row_id, i)));
    return out;
}

TEST(ReanalyzeDialog, TwelveLabsOffersTwoHeightsAndShowsOtherChoicesAs360p) {
    ViewFixture f;
    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        // 240p is not offered for TwelveLabs. The dropdown shows and marks 360p in its place, and
        // clicking row 0 stores P480.
        h.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::P240;
        h.reanalyze_modal_open = true;
    });
    EXPECT_EQ(f.t.text_of("videos-reanalyze-downscale-dropdown"), "360p");
    EXPECT_EQ(f.t.text_of("videos-reanalyze-model-dropdown"), "TwelveLabs / pegasus1.5");
    EXPECT_EQ(f.t.text_of("videos-reanalyze-fps-dropdown"), "10");
    f.t.click("videos-reanalyze-downscale-dropdown");
    EXPECT_EQ(texts_of(f, "videos-reanalyze-downscale-option", 2), (std::vector<std::string>{"480p", "360p"}));
    EXPECT_EQ(f.t.find(element_id("videos-reanalyze-downscale-option", 2)), nullptr);
    EXPECT_NE(f.t.find(element_id("videos-reanalyze-downscale-option", 1))->style().background,
              f.t.find(element_id("videos-reanalyze-downscale-option", 0))->style().background)
        << "360p is marked";
    f.t.click(element_id("videos-reanalyze-downscale-option", 0));
    EXPECT_EQ(f.h().reanalysis.reanalyze_downscale_target, ScanDownscaleTarget::P480);
    EXPECT_EQ(f.h().settings.provider, AnalysisProvider::TwelveLabs);
}

TEST(ReanalyzeDialog, ModelChoiceSetsProviderKeyAndTwelveLabsHeightWithoutSaving) {
    ViewFixture f;
    f.set([](DesktopHome& h) {
        h.settings.gemini_api_key = "gemini-key-1";
        h.settings.twelvelabs_api_key = "tl-key-2";
        h.settings.provider = AnalysisProvider::TwelveLabs;
        // The active key repeats the key of the active provider. Choosing a Gemini model has to
        // replace it with gemini-key-1, or the next job would go to Gemini with the TwelveLabs
        // key.
        h.settings.provider_api_key = "tl-key-2";
        h.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::Original;
    });
    const std::string before = f.settings_file();
    const auto choose = [&](ProviderChoice option) {
        f.act([&](DesktopHome& h, auto& cx) { select_reanalyze_model_option(h, option, cx); });
    };
    // The height is still Original here, which TwelveLabs does not offer, so this choice also
    // moves it to 360p. The Gemini choice below changes neither that height nor the remembered
    // pegasus model.
    choose({AnalysisProvider::TwelveLabs, ScanTwelveLabsModelMode::Pegasus12, std::nullopt});
    EXPECT_EQ(f.h().reanalysis.reanalyze_downscale_target, ScanDownscaleTarget::P360);
    EXPECT_EQ(f.h().reanalysis.reanalyze_twelvelabs_model, ScanTwelveLabsModelMode::Pegasus12);
    choose({AnalysisProvider::Gemini, std::nullopt, ScanEffortMode::Normal});
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.settings.provider, AnalysisProvider::Gemini);
    EXPECT_EQ(h.settings.provider_api_key, "gemini-key-1");
    EXPECT_EQ(h.reanalysis.reanalyze_gemini_effort, ScanEffortMode::Normal);
    EXPECT_EQ(h.reanalysis.reanalyze_downscale_target, ScanDownscaleTarget::P360) << "a Gemini choice keeps the height";
    EXPECT_EQ(h.reanalysis.reanalyze_twelvelabs_model, ScanTwelveLabsModelMode::Pegasus12);
    EXPECT_EQ(f.settings_file(), before) << "the choice is not saved";
}

TEST(ReanalyzeDialog, TheModelListFollowsTheConfiguredKeys) {
    ViewFixture f;
    struct Case {
        const char* gemini;
        const char* twelvelabs;
        AnalysisProvider provider;
        std::vector<std::string> rows;
    };
    // A provider's models are listed when its key is set, and a key of blanks counts as none: with
    // " " and "t" only TwelveLabs remains, even though Gemini is the active provider. With no key
    // at all the list falls back to the active provider's models.
    const Case cases[] = {
        {"g", "t", AnalysisProvider::Gemini,
         {"Gemini / gemini-3.1-flash-lite", "Gemini / gemini-3.5-flash", "Gemini / gemini-3.1-pro-preview",
          "TwelveLabs / pegasus1.5", "TwelveLabs / pegasus1.2"}},
        {" ", "t", AnalysisProvider::Gemini, {"TwelveLabs / pegasus1.5", "TwelveLabs / pegasus1.2"}},
        {"", "", AnalysisProvider::TwelveLabs, {"TwelveLabs / pegasus1.5", "TwelveLabs / pegasus1.2"}},
        {"", "", AnalysisProvider::Gemini,
         {"Gemini / gemini-3.1-flash-lite", "Gemini / gemini-3.5-flash", "Gemini / gemini-3.1-pro-preview"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.size());
        f.set([&](DesktopHome& h) {
            h.settings.gemini_api_key = c.gemini;
            h.settings.twelvelabs_api_key = c.twelvelabs;
            h.settings.provider = c.provider;
            h.reanalyze_modal_open = true;
            h.open_popovers.close_all();
        });
        f.t.click("videos-reanalyze-model-dropdown");
        EXPECT_EQ(texts_of(f, "videos-reanalyze-model-option", c.rows.size()), c.rows);
        EXPECT_EQ(f.t.find(element_id("videos-reanalyze-model-option", c.rows.size())), nullptr);
        // A second click closes the list again, so the next case starts from a closed dropdown.
        f.t.click("videos-reanalyze-model-dropdown");
    }
}

TEST(ReanalyzeDialog, WhileBusyEverythingIsDisabledAndOnlyEscapeCloses) {
    ViewFixture f;
    f.set([](DesktopHome& h) {
        h.reanalyze_modal_open = true;
        h.reanalysis.reanalysis_status = "";
    });
    EXPECT_NE(f.t.find("videos-reanalyze-status"), nullptr) << "an empty status still has its line";
    EXPECT_EQ(f.t.find("videos-reanalyze-error"), nullptr);
    EXPECT_EQ(f.t.text_of("videos-details-reanalyze-run"), "Submit reanalysis");

    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = true; });
    for (const char* id : {"videos-reanalyze-modal-close", "videos-reanalyze-model-dropdown",
                           "videos-reanalyze-downscale-dropdown", "videos-reanalyze-fps-dropdown",
                           "videos-details-reanalyze-run"}) {
        EXPECT_TRUE(f.disabled(id)) << id;
    }
    // The text inputs are not judged by their cursor; while busy each one has a cover element over
    // it.
    for (const char* id : {"videos-reanalyze-wrong-input", "videos-reanalyze-expected-input",
                           "videos-reanalyze-rules-input"}) {
        EXPECT_NE(f.t.find(std::string(id) + "-cover"), nullptr) << id;
    }
    EXPECT_EQ(f.t.text_of("videos-details-reanalyze-run"), "Submitting...");
    // A press on the backdrop beside the card.
    f.t.click_at(Point{8, 8});
    EXPECT_TRUE(f.h().reanalyze_modal_open);
    // The call behind Escape closes the dialog even while a job runs, whereas the press on the
    // backdrop just before did not.
    f.act([](DesktopHome& h, auto&) { (void)h.dismiss_overlays(); });
    EXPECT_FALSE(f.h().reanalyze_modal_open);

    f.set([](DesktopHome& h) {
        h.reanalysis.reanalysis_running = false;
        h.reanalyze_modal_open = true;
        h.reanalysis.reanalysis_error = "Provider refused the video.";
    });
    EXPECT_EQ(f.t.text_of("videos-reanalyze-error"), "Provider refused the video.");
    // With no job running the same press closes the dialog, and it clears the error too, so the
    // dialog does not reopen with an old message.
    f.t.click_at(Point{8, 8});
    EXPECT_FALSE(f.h().reanalyze_modal_open);
    EXPECT_EQ(f.h().reanalysis.reanalysis_error, std::nullopt);
}

// The campaign ------------------------------------------------------------------------------------

struct CampaignFixture : ViewFixture {
    // In table order, taken once after the first load. The tests pick videos by index up to 4,
    // hence the check for at least five rows; its message shows the refresh error if the load
    // failed.
    std::vector<std::string> ids;
    CampaignFixture() : ViewFixture(true) {
        ids = row_ids();
        EXPECT_GE(ids.size(), 5u) << h().last_refresh_error.value_or("");
    }
    void start(ReanalyzeScope scope, ReanalyzeMode mode) {
        // Opens the card too, so a test can tell a start that closes it from a refusal that leaves
        // it open. The call returns while the scope is still being prepared, so the outcome is
        // known only after run_until_idle().
        act([&](DesktopHome& h, auto& cx) {
            h.reanalysis.reanalyze_scope = scope;
            h.reanalysis.reanalyze_mode = mode;
            h.reanalysis.bulk_analyze_open = true;
            start_reanalyze_campaign(h, cx);
        });
    }
    std::vector<std::string> video_ids_run() {
        std::vector<std::string> out;
        for (const auto& request : jobs->requests()) out.push_back(request.video_id);
        return out;
    }
};

TEST(ReanalyzeCampaign, RunsTheFilteredVideosInOrderAndSumsUp) {
    CampaignFixture f;
    const std::vector<std::string> abc(f.ids.begin(), f.ids.begin() + 3);
    f.filter_to(abc);
    f.set([](DesktopHome& h) {
        // An effort other than Fast, so that Gemini requests carry a model that can be checked.
        h.reanalysis.reanalyze_gemini_effort = ScanEffortMode::Normal;
        h.inputs.reanalysis_rules.state.text = "  only since 2025-01-01 ";
    });
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::DeepRerun);
    EXPECT_TRUE(f.h().reanalysis.campaign_preparing);
    EXPECT_EQ(f.h().tools.analysis_status, "Preparing reanalyze campaign...");
    const auto seen = f.run_until_idle();

    EXPECT_EQ(f.video_ids_run(), abc);
    // One text for each applied result, and the summary comes in place of a "3/3" running text.
    // The list can be compared exactly because run_until_idle() draws no frames that would apply
    // results in between.
    EXPECT_EQ(seen, (std::vector<std::string>{"Reanalyze campaign running: 0/3 completed",
                                              "Reanalyze campaign running: 1/3 completed",
                                              "Reanalyze campaign running: 2/3 completed",
                                              "Reanalyze campaign complete: 3/3 processed (3 succeeded, 0 failed)"}));
    const DesktopHome& h = f.h();
    ASSERT_EQ(h.scan.activity_entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ScanActivityEntry& entry = h.scan.activity_entries[i];
        // Each new entry goes in front, so entry i belongs to video 2 - i: the first entry is
        // abc[2] with an id ending in "-2", the last is abc[0] with "-0".
        EXPECT_EQ(entry.details->video_id, abc[2 - i]) << "the newest first";
        EXPECT_TRUE(entry.job_id.ends_with("-" + std::to_string(2 - i))) << entry.job_id;
        EXPECT_TRUE(entry.job_id.starts_with("analysis-reanalyze-")) << entry.job_id;
        EXPECT_EQ(entry.label, "gemini-3.5-flash");
        EXPECT_EQ(entry.state, ActivityState::Completed);
    }
    for (const auto& request : f.jobs->requests()) {
        EXPECT_EQ(request.model, "gemini-3.5-flash");
        EXPECT_EQ(request.mode, ReanalyzeMode::DeepRerun);
        EXPECT_EQ(request.rules_hints, "only since 2025-01-01");
        EXPECT_EQ(request.wrong_notes, std::nullopt);
    }
    EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
    EXPECT_FALSE(h.reanalysis.reanalysis_running);
    EXPECT_FALSE(h.reanalysis.bulk_analyze_open);
    EXPECT_EQ(h.scan.scan_overlay_state, ScanOverlayState::Expanded);
    EXPECT_NE(f.settings_file().find(R"("scan_effort_mode": "normal")"), std::string::npos);
}

TEST(ReanalyzeCampaign, TheFirstEntriesShowQueuedBeforeTheirJobsRun) {
    CampaignFixture f;
    f.jobs->hold_first = true;
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    f.set([](DesktopHome& h) { h.reanalysis.reanalyze_gemini_effort = ScanEffortMode::Normal; });
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::DeepRerun);
    // The condition has to drain: the prepared scope reaches the view only that way, and without
    // it no first job would start.
    ASSERT_TRUE(testing::settle_window_free([&] {
        f.act([&](DesktopHome& h, auto& cx) { h.drain_worker_channels(f.t.window(), cx); });
        return f.jobs->call_count() == 1;
    }));
    const DesktopHome& h = f.h();
    ASSERT_EQ(h.scan.activity_entries.size(), 3u);
    EXPECT_EQ(h.scan.activity_entries[0].stage_text, "Queued (gemini-3.5-flash)");
    EXPECT_EQ(h.scan.activity_entries[1].stage_text, "Queued (gemini-3.5-flash)");
    // The first video is last in the list, so the running entry sits below the two queued ones.
    EXPECT_EQ(h.scan.activity_entries[2].stage_text, "Running (gemini-3.5-flash)");
}

TEST(ReanalyzeCampaign, VideosWithoutAPathAreLeftOutAndKeepTheirPositions) {
    CampaignFixture f;
    // Only the database changes. The campaign reads the path from there, and two blanks count as
    // no path.
    f.execute("UPDATE videos SET input_path = '  ' WHERE video_id = '" + f.ids[1] + "'");
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    f.jobs->failing_videos = {f.ids[2]};
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::Shallow);
    const auto seen = f.run_until_idle();
    EXPECT_EQ(f.video_ids_run(), (std::vector<std::string>{f.ids[0], f.ids[2]}));
    EXPECT_EQ(seen.back(), "Reanalyze campaign complete: 2/2 processed (1 succeeded, 1 failed)");
    const DesktopHome& h = f.h();
    ASSERT_EQ(h.scan.activity_entries.size(), 2u);
    // The job ids keep the positions from before the filtering: 0 and 2, with 1 missing, although
    // the campaign's total is 2.
    EXPECT_TRUE(h.scan.activity_entries[0].job_id.ends_with("-2"));
    EXPECT_TRUE(h.scan.activity_entries[1].job_id.ends_with("-0"));
    EXPECT_EQ(h.scan.activity_entries[0].state, ActivityState::Failed);
    for (const auto& request : f.jobs->requests()) {
        EXPECT_EQ(request.model, std::nullopt) << "Shallow asks for no model";
        EXPECT_EQ(request.mode, ReanalyzeMode::Shallow);
        // Shallow leaves out the model only; the height and the frame rate are still sent.
        EXPECT_EQ(request.downscale_height, 320u);
        EXPECT_EQ(request.downsample_fps, 10.0f);
    }
}

TEST(ReanalyzeCampaign, OneFailureOfThreeIsCountedAndTheCampaignGoesOn) {
    CampaignFixture f;
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    // This job returns a failure instead of throwing, so it adds one to the failed count and the
    // third video still runs: 2 + 1 = 3.
    f.jobs->failing_videos = {f.ids[1]};
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::DeepRerun);
    const auto seen = f.run_until_idle();
    EXPECT_EQ(f.jobs->call_count(), 3u);
    EXPECT_EQ(seen.back(), "Reanalyze campaign complete: 3/3 processed (2 succeeded, 1 failed)");
}

TEST(ReanalyzeCampaign, ACancelDuringTheFirstJobEndsAfterItAndDropsTheQueuedEntries) {
    CampaignFixture f;
    f.jobs->hold_first = true;
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::DeepRerun);
    ASSERT_TRUE(testing::settle_window_free([&] {
        f.act([&](DesktopHome& h, auto& cx) { h.drain_worker_channels(f.t.window(), cx); });
        return f.jobs->call_count() == 1;
    }));
    // What the overlay's campaign Stop does while a job runs.
    f.act([](DesktopHome& h, auto&) {
        // Emptying the queue keeps further jobs from starting, and the flag makes the summary say
        // "stopped". The total stays 3, so the text reads 1/3.
        h.reanalysis.reanalyze_campaign.cancel_requested = true;
        h.reanalysis.reanalyze_campaign.queue.clear();
    });
    // Must come before run_until_idle(), which would otherwise wait its full ten seconds for the
    // held job.
    f.jobs->release();
    const auto seen = f.run_until_idle();
    EXPECT_EQ(f.jobs->call_count(), 1u);
    EXPECT_EQ(seen.back(), "Reanalyze campaign stopped: 1/3 processed (1 succeeded, 0 failed, 0 stopped)");
    const DesktopHome& h = f.h();
    ASSERT_EQ(h.scan.activity_entries.size(), 1u) << "the two queued entries went";
    EXPECT_EQ(h.scan.activity_entries.front().state, ActivityState::Completed);
    EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
}

TEST(ReanalyzeCampaign, AWorkerThatDiesCountsAsFailedAndDropsTheRest) {
    CampaignFixture f;
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    // The second video dies, so there is one success before it and one video after it. The third
    // is not called and its queued entry goes, which leaves 2/3 processed and two entries, the
    // failed one in front.
    f.jobs->dying_video = f.ids[1];
    f.start(ReanalyzeScope::FilteredVideos, ReanalyzeMode::DeepRerun);
    const auto seen = f.run_until_idle();
    EXPECT_EQ(f.jobs->call_count(), 2u);
    EXPECT_EQ(seen.back(), "Reanalyze campaign canceled: 2/3 processed (1 succeeded, 1 failed)");
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.reanalysis.reanalysis_status, "Reanalysis worker disconnected");
    ASSERT_EQ(h.scan.activity_entries.size(), 2u);
    EXPECT_EQ(h.scan.activity_entries[0].state, ActivityState::Failed);
    EXPECT_FALSE(h.reanalysis.reanalyze_campaign.active());
}

TEST(ReanalyzeCampaign, TwelveLabsSavesItsModelBeforeTheFirstJobAndAlwaysSends360) {
    CampaignFixture f;
    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        h.reanalysis.reanalyze_twelvelabs_model = ScanTwelveLabsModelMode::Pegasus12;
        h.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::P160;
        // With no details loaded, only the selected id says which video is meant, and the campaign
        // has to find its run and path in the library.
        h.selected_video_details.reset();
        h.selected_video_id = h.library_rows.at(4).video_id;
    });
    f.start(ReanalyzeScope::SelectedVideo, ReanalyzeMode::DeepRerun);
    (void)f.run_until_idle();
    ASSERT_EQ(f.jobs->call_count(), 1u);
    EXPECT_EQ(f.video_ids_run(), (std::vector<std::string>{f.ids[4]}));
    EXPECT_EQ(f.jobs->requests().front().downscale_height, 360u);
    EXPECT_EQ(f.jobs->requests().front().model, "pegasus1.2");
    ASSERT_EQ(f.jobs->settings_at_call.size(), 1u);
    // This text was read inside the job, so the check proves that the model was saved before the
    // job ran; reading the file now would not show the order.
    EXPECT_NE(f.jobs->settings_at_call.front().find(R"("scan_twelvelabs_model_mode": "pegasus12")"),
              std::string::npos);
}

TEST(ReanalyzeCampaign, RefusalsAndEmptyScopesSayWhy) {
    CampaignFixture f;
    // Returns the status line and the error as a pair, because an empty scope sets the status
    // only, while a failed preparation sets both. The attempts share one view, so a selection made
    // in one carries over to the next.
    const auto attempt = [&](std::function<void(DesktopHome&)> setup, ReanalyzeScope scope) {
        f.set(std::move(setup));
        f.start(scope, ReanalyzeMode::DeepRerun);
        (void)f.run_until_idle();
        return std::pair{f.h().tools.analysis_status, f.h().reanalysis.campaign_error};
    };
    EXPECT_EQ(attempt([](DesktopHome& h) { h.selected_video_id.reset(); h.selected_video_details.reset(); },
                      ReanalyzeScope::SelectedVideo),
              (std::pair<std::string, std::optional<std::string>>{"No matching videos to reanalyze", std::nullopt}));
    EXPECT_EQ(attempt([](DesktopHome& h) { h.selected_video_id = "vid-missing"; }, ReanalyzeScope::SelectedVideo),
              (std::pair<std::string, std::optional<std::string>>{"Failed preparing reanalyze campaign",
                                                                  "No latest run found for 'vid-missing'."}));
    // The missing id from the attempt before is still selected, but the loaded details take
    // precedence, so their blank path is what gets reported.
    EXPECT_EQ(attempt([](DesktopHome& h) { h.selected_video_details = details_of("vid-x", " "); },
                      ReanalyzeScope::SelectedVideo),
              (std::pair<std::string, std::optional<std::string>>{"No matching videos have a valid input path",
                                                                  std::nullopt}));
    f.filter_to({});
    EXPECT_EQ(attempt([](DesktopHome&) {}, ReanalyzeScope::FilteredVideos).first, "No matching videos to reanalyze");
    EXPECT_EQ(f.jobs->call_count(), 0u);
    EXPECT_TRUE(f.h().reanalysis.bulk_analyze_open) << "a refused start leaves the card open";

    // A start while a job runs changes nothing of the campaign.
    f.set([](DesktopHome& h) {
        // A running campaign set up by hand, 1 of 2 done. The refused start must leave the total
        // at 2 and begin no preparation.
        h.reanalysis.reanalysis_running = true;
        h.reanalysis.reanalyze_campaign.total = 2;
        h.reanalysis.reanalyze_campaign.completed = 1;
    });
    f.start(ReanalyzeScope::AllVideos, ReanalyzeMode::DeepRerun);
    EXPECT_EQ(f.h().tools.analysis_status, "Reanalysis already in progress");
    EXPECT_EQ(f.h().reanalysis.campaign_error, "Finish the current reanalysis before starting another.");
    EXPECT_EQ(f.h().reanalysis.reanalyze_campaign.total, 2u);
    EXPECT_FALSE(f.h().reanalysis.campaign_preparing);
    // So does a single submit while the scope is being prepared.
    f.set([](DesktopHome& h) {
        h.reanalysis.reanalysis_running = false;
        h.reanalysis.reanalyze_campaign = {};
        h.reanalysis.campaign_preparing = true;
        h.selected_video_details = details_of("vid-a", "/v/a.mp4");
    });
    f.act([&](DesktopHome& h, auto& cx) { submit_reanalysis(h, f.t.window(), cx); });
    EXPECT_EQ(f.h().reanalysis.reanalysis_error, "A reanalysis task is already in progress.");
    // The flag was raised by hand, with no preparation behind it that would lower it again.
    f.set([](DesktopHome& h) { h.reanalysis.campaign_preparing = false; });
}

// The bulk analysis card --------------------------------------------------------------------------

TEST(BulkAnalyzeCard, StartLabelsAndReasons) {
    // Counting wins over a number already known, so the old 4 is not shown while a new count runs.
    // Only 1 takes the singular, and an unknown count leaves the brackets out altogether.
    EXPECT_EQ(campaign_start_label(true, 4), "Start re-analysis (counting...)");
    EXPECT_EQ(campaign_start_label(false, 1), "Start re-analysis (1 video)");
    EXPECT_EQ(campaign_start_label(false, 4), "Start re-analysis (4 videos)");
    EXPECT_EQ(campaign_start_label(false, 0), "Start re-analysis (0 videos)");
    EXPECT_EQ(campaign_start_label(false, std::nullopt), "Start re-analysis");

    ViewFixture f;
    const auto reason = [&](ReanalyzeScope scope) {
        // This view has no library and starts without a selection, so each of the three scopes is
        // empty and gives its own reason.
        f.set([&](DesktopHome& h) { h.reanalysis.reanalyze_scope = scope; });
        return build_bulk_analyze_view_data(f.h()).start_disabled_reason;
    };
    EXPECT_EQ(reason(ReanalyzeScope::SelectedVideo), "Select a video in Video Library");
    EXPECT_EQ(reason(ReanalyzeScope::AllVideos), "No videos in library");
    EXPECT_EQ(reason(ReanalyzeScope::FilteredVideos), "No videos match the current Video Library filters");
    // A selected id is enough to enable the start, without loaded details or a matching row. The
    // running job below then blocks that same valid selection.
    f.set([](DesktopHome& h) { h.selected_video_id = "vid-a"; });
    EXPECT_EQ(reason(ReanalyzeScope::SelectedVideo), std::nullopt);
    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = true; });
    EXPECT_EQ(reason(ReanalyzeScope::SelectedVideo), "Campaign is running");
    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = false; });
}

TEST(BulkAnalyzeCard, ScopeTextsCountsAndTheChosenLook) {
    CampaignFixture f;
    f.filter_to({f.ids[0], f.ids[1], f.ids[2]});
    f.act([](DesktopHome& h, auto& cx) {
        h.selected_video_id.reset();
        h.selected_video_details.reset();
        // Opened through the library's own handler, because it also sets the scope back to the
        // selected video, which the end of this test checks.
        open_bulk_analyze_from_library(h, cx);
    });
    f.t.draw();
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope#0"), "Selected Video");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope#1"), "Filtered Videos (3)");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope#2"), "All Videos");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope-line"), "Active video in Video Library: none");
    EXPECT_TRUE(f.disabled("analysis-start-reanalyze-campaign"));

    f.t.click("analysis-reanalyze-scope#1");
    EXPECT_EQ(f.h().reanalysis.reanalyze_scope, ReanalyzeScope::FilteredVideos);
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope-line"),
              "Includes 3 videos matching the current Video Library filters.");
    EXPECT_NE(f.t.find("analysis-reanalyze-scope#1")->style().background,
              f.t.find("analysis-reanalyze-scope#0")->style().background);
    EXPECT_FALSE(f.disabled("analysis-start-reanalyze-campaign"));
    // Narrowing the filter while the card is open changes its text on the next frame, down to the
    // singular "1 video".
    f.filter_to({f.ids[0]});
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope-line"),
              "Includes 1 video matching the current Video Library filters.");

    f.t.click("analysis-reanalyze-scope#2");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope-line"), "Includes every video with a valid source path.");
    f.t.click("analysis-cancel-reanalyze-campaign");
    EXPECT_FALSE(f.h().reanalysis.bulk_analyze_open);
    f.act([](DesktopHome& h, auto& cx) { open_bulk_analyze_from_library(h, cx); });
    EXPECT_EQ(f.h().reanalysis.reanalyze_scope, ReanalyzeScope::SelectedVideo) << "reopening resets the scope";

    f.set([&](DesktopHome& h) { h.selected_video_details = details_of(f.ids[0], "/v/a.mp4"); });
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope-line"), "Active video in Video Library: flight.mp4");
}

TEST(BulkAnalyzeCard, ModeRowsDropdownsAndTheLockWhileRunning) {
    ViewFixture f;
    f.set([](DesktopHome& h) {
        h.reanalysis.bulk_analyze_open = true;
        h.selected_video_id = "vid-a";
        h.reanalysis.reanalyze_fps_target = ScanFpsTarget::Fps5;
        h.reanalysis.reanalyze_gemini_effort = ScanEffortMode::Max;
    });
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-model-dropdown"), "Gemini / gemini-3.1-pro-preview");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-fps-dropdown"), "5");
    // Row 0 is Shallow and row 1 the deep rerun. Shallow takes the model row and the frame rate
    // dropdown off the card but leaves the stored choices alone.
    f.t.click("analysis-reanalyze-mode#0");
    EXPECT_EQ(f.h().reanalysis.reanalyze_mode, ReanalyzeMode::Shallow);
    EXPECT_EQ(f.t.find("analysis-reanalyze-model-row"), nullptr);
    EXPECT_EQ(f.t.find("analysis-reanalyze-fps-dropdown"), nullptr);
    f.t.click("analysis-reanalyze-mode#1");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-fps-dropdown"), "5") << "the earlier choices come back";

    f.t.click("analysis-reanalyze-model-dropdown");
    ASSERT_NE(f.t.find("analysis-reanalyze-model-popover"), nullptr);
    EXPECT_FLOAT_EQ(f.t.find("analysis-reanalyze-model-dropdown")->layout().bounds.width, 260);
    // Option 1 is the second Gemini model, gemini-3.5-flash, which belongs to the Normal effort.
    f.t.click(element_id("analysis-reanalyze-model-option", 1));
    EXPECT_EQ(f.h().reanalysis.reanalyze_gemini_effort, ScanEffortMode::Normal);
    EXPECT_NE(f.t.find("analysis-reanalyze-model-popover"), nullptr) << "a choice leaves the list open";
    // One dismissal closes only the topmost layer, here the open list, so the card below it stays.
    f.act([](DesktopHome& h, auto&) { (void)h.dismiss_overlays(); });
    f.t.draw();
    EXPECT_EQ(f.t.find("analysis-reanalyze-model-popover"), nullptr);
    EXPECT_TRUE(f.h().reanalysis.bulk_analyze_open) << "escape keeps the card";

    f.set([](DesktopHome& h) {
        h.settings.provider = AnalysisProvider::TwelveLabs;
        h.reanalysis.reanalyze_downscale_target = ScanDownscaleTarget::P160;
        h.open_popovers.open("analysis-reanalyze-downscale-popover");
    });
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-downscale-dropdown"), "360p");
    EXPECT_EQ(texts_of(f, "analysis-reanalyze-downscale-option", 2), (std::vector<std::string>{"480p", "360p"}));
    EXPECT_EQ(f.t.find(element_id("analysis-reanalyze-downscale-option", 2)), nullptr);

    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = true; });
    for (const char* id : {"analysis-start-reanalyze-campaign", "analysis-reanalyze-model-dropdown",
                           "analysis-reanalyze-downscale-dropdown", "analysis-reanalyze-fps-dropdown"}) {
        EXPECT_TRUE(f.disabled(id)) << id;
    }
    // Only the start and the choices are locked while a job runs; the card can still be dismissed.
    EXPECT_FALSE(f.disabled("analysis-cancel-reanalyze-campaign"));
    f.set([](DesktopHome& h) { h.reanalysis.reanalysis_running = false; });
}

TEST(BulkAnalyzeCard, TheCountLeavesOutBlankPathsWhileTheScopeRowCountsEveryRow) {
    CampaignFixture f;
    const std::vector<std::string> five(f.ids.begin(), f.ids.begin() + 5);
    // Two of the five paths are blanked in the database after the rows were loaded. The start
    // button's count reads the database and gives 5 - 2 = 3, while the scope row counts the loaded
    // rows and stays at 5.
    f.execute("UPDATE videos SET input_path = '' WHERE video_id IN ('" + five[1] + "', '" + five[3] + "')");
    f.filter_to(five);
    CampaignScopeCountRequest request;
    request.scope = ReanalyzeScope::FilteredVideos;
    request.database = f.library->database_path().string();
    request.video_ids = f.h().collect_filtered_video_ids();
    // Called directly, so the number is there at once; it is then stored in the view by hand
    // instead of waiting for the card's own count.
    const std::uint64_t count = count_campaign_scope(request);
    EXPECT_EQ(count, 3u);
    f.set([&](DesktopHome& h) {
        h.reanalysis.bulk_analyze_open = true;
        h.reanalysis.reanalyze_scope = ReanalyzeScope::FilteredVideos;
        h.reanalysis.campaign_scope_count = count;
    });
    EXPECT_EQ(f.t.text_of("analysis-start-reanalyze-campaign"), "Start re-analysis (3 videos)");
    EXPECT_EQ(f.t.text_of("analysis-reanalyze-scope#1"), "Filtered Videos (5)");
}

}  // namespace
}  // namespace orvane::desktop
