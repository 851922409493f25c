// The main view's shared actions on a bare view in the headless context: the filtered library,
// selection and paging, popovers, the map area, and the filter actions on a SQLite library.
#include "core/service/video_details.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/updates/update_check.hpp"
#include "core/filters.hpp"
#include "desktop/settings.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using core::service::EventKeyCount;
using core::service::ProcessedFileRow;
using namespace orvane::ui;

// The fixture hands this instant to the view as its clock, so tests can place rows exactly on a
// time bound or one second past it. It falls on 2025-06-15 UTC.
constexpr std::int64_t kNow = 1'750'000'000;

// The run id and file name are derived from the video id, so two rows made with the same id also
// share a run key. Timestamps and summary stay unset unless given, which lets a test leave out
// exactly the field it is about.
ProcessedFileRow row(std::string video, std::optional<std::int64_t> run_ts = std::nullopt,
                     std::optional<std::int64_t> last_seen = std::nullopt, std::optional<std::string> summary = {}) {
    ProcessedFileRow r;
    r.video_id = std::move(video);
    r.run_id = "run-" + r.video_id;
    r.input_file_name = r.video_id + ".mp4";
    r.run_ts = run_ts;
    r.last_seen_at = last_seen;
    r.video_summary = std::move(summary);
    return r;
}

// Builds the "video::run" form in which the run-key filter, the event counts and the bucket filter
// identify a run. row("seen") gives "seen::run-seen".
std::string key_of(const ProcessedFileRow& r) { return r.video_id + "::" + r.run_id; }

//! A bare main view (no window built for it) whose settings file lies in a temporary folder.
struct HomeFixture {
    // Declared first so that it is destroyed last: the view and the app context are gone before
    // the folder with their settings file and database.
    TempDir dir = testing::make_test_dir("orvane-main-view-");
    TestAppContext t;
    Entity<DesktopHome> home;

    HomeFixture() {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.settings_path = dir.path() / "desktop-settings.json";
            h.database.url = (dir.path() / "library.db").string();
            // Replaces the real clock, which makes the 24-hour range depend on kNow and not on
            // when the test runs.
            h.unix_seconds_now = [] { return kNow; };
            return h;
        });
    }
    // Runs fn inside an update of the view and passes its result on. Actions that need a Context
    // must go through here; h() is enough for those that take none.
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    // The reference leaves the update that produced it, so it suits plain reads, direct field
    // writes and calls without a Context. It points at the live view, and later changes show
    // through it.
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    std::vector<std::string> filtered_ids() { return h().collect_filtered_video_ids(); }
    //! Drains the refresh channel until the refresh ended (10 s at most); true when it did.
    bool finish_refresh() {
        return testing::settle_window_free([&] {
            // Each poll drains first and reads the flag afterwards, so a result that ends the
            // refresh is noticed in the same pass.
            with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
            return !h().refresh_in_progress;
        });
    }
    // The body runs before the members are destroyed, so a refresh started by a test can end while
    // the view, the context and the folder still exist. Without a receiver there is nothing to
    // wait for. A timeout is ignored here; tests that care check finish_refresh themselves.
    ~HomeFixture() {
        if (h().refresh_receiver) (void)finish_refresh();
    }
};

TEST(FilteredVideos, PassesTheTestsInOrderAndKeepsLibraryOrder) {
    struct Case {
        const char* name;
        std::function<void(DesktopHome&)> setup;
        std::vector<std::string> expected;
    };
    // "edge" lies exactly 24 hours back and "before" one second earlier. "before" was also last
    // seen now, yet fails the 24-hour case, so the run time wins over the last-seen time. "seen"
    // has no run time and falls back to last seen. "undated" has neither and passes the time
    // tests; "future" is one second too late for the 24-hour range.
    const std::vector<ProcessedFileRow> rows = {
        row("edge", kNow - 86'400, std::nullopt, "An early LOOP over the field"),
        row("before", kNow - 86'401, kNow, "loop"),
        row("seen", std::nullopt, kNow - 10, "  Power loop  "),
        row("undated"),
        row("future", kNow + 1),
    };
    // Each entry sets one filter on top of an open time range and lists the surviving ids in
    // library order. The lambdas that use rows capture it by reference, so rows has to outlive
    // this table.
    const std::vector<Case> cases = {
        {"last 24 hours, both bounds inclusive",
         [](DesktopHome& h) { h.settings.range = TimeRange::Last24h; },
         {"edge", "seen", "undated"}},
        {"all",
         [](DesktopHome& h) { h.settings.range = TimeRange::All; },
         {"edge", "before", "seen", "undated", "future"}},
        {"custom window replaces the range",
         [](DesktopHome& h) {
             h.settings.range = TimeRange::Last24h;
             // Both bounds are the same second, the run time of "before", so it passes only
             // because the bounds are inclusive. "edge" would pass the 24-hour range but drops
             // out, which shows that the range is no longer consulted.
             h.custom_time_window = std::pair<std::int64_t, std::int64_t>{kNow - 86'401, kNow - 86'401};
         },
         {"before", "undated"}},
        {"empty filtered keys let nothing through",
         [](DesktopHome& h) { h.filtered_run_keys = std::make_shared<const RunKeyHashSet>(); },
         {}},
        {"filtered keys",
         [&](DesktopHome& h) {
             // "x::y" belongs to no row and is simply ignored. A set that is present but empty
             // blocks everything, as the case above shows, while an unset pointer means no filter.
             h.filtered_run_keys = std::make_shared<const RunKeyHashSet>(RunKeyHashSet{key_of(rows[3]), "x::y"});
         },
         {"undated"}},
        {"a selected type needs a count above zero",
         [&](DesktopHome& h) {
             // One matching type is enough: "before" has a roll but no flip and still passes.
             h.settings.selected_event_types = {"flip", "roll"};
             // The zero count for roll does not qualify, and the three dives do not help because
             // dive is not selected, so "edge" is dropped.
             h.run_event_counts.edit()[key_of(rows[0])] = {{"roll", 0}, {"dive", 3}};
             h.run_event_counts.edit()[key_of(rows[1])] = {{"dive", 2}, {"roll", 1}};
             // Event keys are compared with case, so "Flip" does not satisfy "flip". The last two
             // rows have no counts at all and fail as well.
             h.run_event_counts.edit()[key_of(rows[2])] = {{"Flip", 4}};
         },
         {"before"}},
        {"bucket keys",
         [&](DesktopHome& h) {
             // The last member holds the run keys that decide what passes. The middle one, the
             // event types, is left empty here.
             h.selected_bucket_filter = SelectedBucketFilter{"2025-06-15", {}, {key_of(rows[2]), key_of(rows[4])}};
         },
         {"seen", "future"}},
        {"a search of spaces passes all",
         [](DesktopHome& h) { h.videos.description_search_text = " \t\u00a0"; },
         {"edge", "before", "seen", "undated", "future"}},
        {"search is trimmed and ASCII case-blind; a row without summary fails",
         [](DesktopHome& h) { h.videos.description_search_text = "  Loop "; },
         {"edge", "before", "seen"}},
        {"search is a substring of the trimmed summary",
         [](DesktopHome& h) { h.videos.description_search_text = "power loop"; },
         {"seen"}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps one case's filters from reaching the next.
        HomeFixture f;
        f.with([&](DesktopHome& h, auto&) {
            // Opens the time range before setup runs, so only the filter under test narrows the
            // rows; the time cases then override it.
            h.settings.range = TimeRange::All;
            h.library_rows = rows;
            c.setup(h);
        });
        EXPECT_EQ(f.filtered_ids(), c.expected) << c.name;
    }
}

TEST(FilteredVideos, ReturnsReferencesIntoTheLibraryRows) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.settings.range = TimeRange::All;
    h.library_rows = {row("a"), row("b"), row("a")};
    const auto filtered = h.filtered_videos();
    ASSERT_EQ(filtered.size(), 3u);
    // Compares addresses, not contents, so a copied row would fail. The pointers refer to elements
    // of library_rows and must not be used after that vector is replaced or resized.
    EXPECT_EQ(filtered[1], &h.library_rows[1]);
    EXPECT_EQ(h.collect_filtered_video_ids(), (std::vector<std::string>{"a", "b", "a"})) << "repeats kept";
}

// Ids count from zero, so "vid-100" sits at index 100. The rows have neither dates nor summaries:
// they pass time filters but fail any search that is not blank.
std::vector<ProcessedFileRow> numbered_rows(std::size_t n) {
    std::vector<ProcessedFileRow> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(row("vid-" + std::to_string(i)));
    return rows;
}

TEST(VideosPage, FollowsTheSelectedRowOrStaysWithinThePageCount) {
    struct Case {
        std::size_t rows;
        std::size_t page;
        std::optional<std::string> selected;
        std::size_t expected;
    };
    // Pages hold 50 rows and count from zero. 120 rows make three pages, so page 7 is pulled back
    // to 2; "vid-100" is on page 100 / 50 = 2. 50 rows fill one page and push page 1 back to 0,
    // while the 51st row makes page 1 valid. An empty library ends on page 0, and an unlisted
    // selection is treated like none.
    for (const Case& c : {Case{120, 7, std::nullopt, 2}, Case{120, 7, "not-listed", 2}, Case{0, 7, std::nullopt, 0},
                         Case{120, 0, "vid-100", 2}, Case{120, 1, std::nullopt, 1}, Case{50, 1, std::nullopt, 0},
                         Case{51, 1, std::nullopt, 1}}) {
        HomeFixture f;
        DesktopHome& h = f.h();
        h.settings.range = TimeRange::All;
        h.library_rows = numbered_rows(c.rows);
        h.videos.videos_page = c.page;
        h.selected_video_id = c.selected;
        h.sync_videos_page();
        EXPECT_EQ(h.videos.videos_page, c.expected) << c.rows << " rows, page " << c.page;
    }
}

TEST(Selection, SelectingAnotherVideoResetsItsStateButKeepsPopovers) {
    HomeFixture f;
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        // Sixty rows give two pages, so the jump from "vid-1" to "vid-55" also has to turn the
        // page: 55 / 50 = 1.
        h.library_rows = numbered_rows(60);
        h.select_video("vid-1", std::string("run-vid-1"), cx);
        // The dialogs and the error are set after the first selection, so it is the second one
        // that must clear them.
        h.details_modal_open = true;
        h.map_modal_open = true;
        h.library_source_error = "Video source unavailable.";
        h.open_popovers.open("videos-row-menu-popover");
        h.select_video("vid-55", std::string("run-vid-55"), cx);
    });
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.selected_video_id, "vid-55");
    EXPECT_EQ(h.selected_run_id, "run-vid-55");
    EXPECT_FALSE(h.details_modal_open);
    EXPECT_FALSE(h.map_modal_open);
    EXPECT_EQ(h.library_source_error, std::nullopt);
    EXPECT_TRUE(h.open_popovers.is_open("videos-row-menu-popover"));
    EXPECT_EQ(h.videos.videos_page, 1u) << "the page shows the new selection";
}

TEST(Selection, AReconcileThatDropsTheSelectionClosesEveryPopover) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.settings.range = TimeRange::All;
    h.library_rows = numbered_rows(3);
    h.selected_video_id = "vid-2";
    // Differs from the listed run id "run-vid-2" on purpose. The reconcile still finds the video,
    // so both the selection and the open popover stay.
    h.selected_run_id = "an-older-run";
    h.open_popovers.open("shared-filters-drone-popover");
    h.reconcile_selected_video();
    EXPECT_EQ(h.selected_video_id, "vid-2") << "only the video id is compared";
    EXPECT_FALSE(h.open_popovers.empty());

    h.details_modal_open = true;
    // The numbered rows have no summary, so this search filters out all of them and the selected
    // video with them. That is the path which clears both ids, the dialog and the popovers.
    h.videos.description_search_text = "nothing matches this";
    h.reconcile_selected_video();
    EXPECT_EQ(h.selected_video_id, std::nullopt);
    EXPECT_EQ(h.selected_run_id, std::nullopt);
    EXPECT_TRUE(h.open_popovers.empty());
    EXPECT_FALSE(h.details_modal_open);
}

TEST(Selection, EnsureSelectsTheFirstFilteredRowOrNothing) {
    HomeFixture f;
    f.with([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        // A page left over from a longer list; with no rows to select, the call still has to bring
        // it back to 0.
        h.videos.videos_page = 4;
        h.ensure_video_selected(cx);
        EXPECT_EQ(h.selected_video_id, std::nullopt);
        EXPECT_EQ(h.videos.videos_page, 0u);

        h.library_rows = numbered_rows(3);
        // A selection that is not among the filtered rows is replaced by the first row, and the
        // run id is set along with the video id.
        h.selected_video_id = "gone";
        h.ensure_video_selected(cx);
        EXPECT_EQ(h.selected_video_id, "vid-0");
        EXPECT_EQ(h.selected_run_id, "run-vid-0");
    });
}

// The return value says whether the set changed, not whether the popover is open: a repeated open
// returns false although the popover is there.
TEST(Popovers, OpeningOrClosingTwiceChangesTheSetOnce) {
    HomeFixture f;
    DesktopHome& h = f.h();
    EXPECT_TRUE(h.set_popover_open("videos-row-menu-popover", true));
    EXPECT_FALSE(h.set_popover_open("videos-row-menu-popover", true));
    EXPECT_EQ(h.open_popovers.ids().size(), 1u);
    EXPECT_TRUE(h.set_popover_open("videos-row-menu-popover", false));
    EXPECT_FALSE(h.set_popover_open("videos-row-menu-popover", false));
}

TEST(LibraryMapArea, HasAFloorAndDropsALayoutMadeForAnotherSize) {
    HomeFixture f;
    DesktopHome& h = f.h();
    h.library_map.library_map_area = {0, 0};
    // The map area is the given size less 308 in width and 200 in height, with 320 as the floor
    // for each side. Here 192 by 200 would remain, so both sides are raised to 320.
    h.preview_area_size(500, 400);
    EXPECT_EQ(h.library_map.library_map_area, (Size{320, 320}));

    h.preview_area_size(1200, 774);
    EXPECT_EQ(h.library_map.library_map_area, (Size{892, 574}));
    // Stands for a layout computed at the current area; whether it survives the next calls shows
    // if the area was taken as changed.
    h.library_map.library_map_layout = LibraryMapLayout{{892, 574}};
    // Gives 892.2 by 574.3, which is 0.2 and 0.3 away from the stored area. Such small differences
    // are ignored, so the layout need not be made again.
    h.preview_area_size(1200.2f, 774.3f);
    EXPECT_EQ(h.library_map.library_map_area, (Size{892, 574})) << "less than half a point apart: kept";
    ASSERT_TRUE(h.library_map.library_map_layout);
    // The height is now 575, a full point from 574. One side over the limit is enough to store
    // both new sides, including the width change that was ignored before.
    h.preview_area_size(1200.2f, 775.0f);
    // Subtracting from 1200.2f leaves a float rounding error, hence the tolerance.
    EXPECT_NEAR(h.library_map.library_map_area.width, 892.2f, 1e-3);
    EXPECT_NEAR(h.library_map.library_map_area.height, 575.0f, 1e-3);
    EXPECT_FALSE(h.library_map.library_map_layout) << "the layout was made for the old size";
}

// The blank test recognises Unicode spaces such as U+3000. Text that is not blank comes back as it
// was, with its outer spaces, so callers that need it trimmed must do that themselves.
TEST(SharedActions, BlankTextAndRetainedValues) {
    EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
    EXPECT_EQ(non_blank_text(std::string(" \u3000\n")), std::nullopt);
    EXPECT_EQ(non_blank_text(std::string(" a ")), " a ");

    struct Case {
        std::vector<std::string> list, allowed, expected;
    };
    // The result keeps the order of the list, not of the allowed values, and only the first of any
    // repeats. Matching respects case, so "A" goes while "a" stays, and "b" is not added just
    // because it is allowed. Each case is copied because the call edits the list in place.
    for (auto c : {Case{{"a", "b", "a", "c"}, {"a", "c"}, {"a", "c"}}, Case{{"a", "b"}, {}, {}},
                   Case{{"c", "A", "a", "c"}, {"a", "c", "b"}, {"c", "a"}}}) {
        retain_present_values(c.list, c.allowed);
        EXPECT_EQ(c.list, c.expected);
    }
}

}  // namespace
}  // namespace orvane::desktop

namespace orvane::desktop {
namespace {

namespace persistence = processor::persistence;

//! A library of three videos with events, written with the schema code.
struct LibraryDb {
    fs::path path;
    // Writes the file through a session of its own that is local to the constructor; the view
    // later opens the same path itself.
    explicit LibraryDb(const fs::path& file) : path(file) {
        auto session = persistence::open_session(path.string(), std::nullopt);
        EXPECT_TRUE(session) << session.error();
        auto& db = *session->connection;
        EXPECT_TRUE(persistence::ensure_run_persistence_schema(db));
        // Reports a failed statement together with its SQL and carries on. The fatal ASSERT macros
        // return from the function, which GoogleTest does not allow in a constructor.
        const auto exec = [&](std::string_view sql, std::initializer_list<persistence::Value> params) {
            auto done = db.execute(sql, params);
            EXPECT_TRUE(done) << done.error() << "\n" << sql;
        };
        struct Run {
            const char* video;
            const char* created_at;
            std::vector<const char*> events;
        };
        // The three times lie within 200 seconds on 2024-06-10 UTC, so one daily bucket holds all
        // the runs. "vid-a" has two flips, which lets a test see that several events still yield
        // one run key.
        for (const Run& run : {Run{"vid-a", "1718000000", {"flip", "flip", "roll"}},
                               Run{"vid-b", "1718000100", {"dive"}}, Run{"vid-c", "1718000200", {"roll"}}}) {
            const std::string video = run.video;
            // ?4 is bound once and used twice, so first and last seen are the same time.
            exec("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES (?1, "
                 "?2, ?3, ?4, ?4)",
                 {video, "/media/" + video + ".mp4", video + ".mp4", std::string(run.created_at)});
            // The duration of 120 seconds keeps the runs above the 60-second minimum that the
            // tests in this file put back after changing it.
            exec("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
                 "artifact_uri, checksum_sha256, video_duration_seconds) VALUES (?1, ?2, '1', ?3, 'ok', 'json', "
                 "'a.json', 'x', 120.0)",
                 {video, "run-" + video, std::string(run.created_at)});
            int index = 0;
            for (const char* key : run.events) {
                // The index restarts at 0 for each run and tells equal events apart: the two flips
                // of "vid-a" get 0 and 1.
                exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES (?1, ?2, "
                     "?3, ?4)",
                     {video, "run-" + video, index++, std::string(key)});
            }
        }
    }
};

//! The daily bucket key of the runs above.
constexpr std::string_view kBucket = "2024-06-10";

TEST(FilterActions, ClearAllFiltersSavesAndRefreshesOnlyWhenSomethingChanged) {
    HomeFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // The time range is not one of the filters that get cleared: with only this set, the first
        // call finds nothing to do, and the range is still All in the file saved later.
        h.settings.range = TimeRange::All;
        const auto generation = h.refresh_generation;
        EXPECT_FALSE(h.clear_all_filters(cx));
        EXPECT_FALSE(fs::exists(h.settings_path)) << "nothing written";
        EXPECT_EQ(h.refresh_generation, generation) << "no refresh";

        h.custom_time_window = std::pair<std::int64_t, std::int64_t>{1, 2};
        h.settings.selected_runs = false;
        // Set to show what the call must not touch: the aggregate keeps its value while the
        // window, the runs series and the old error are reset.
        h.settings.metric_aggregate = core::achievements::MetricAggregate::Max;
        h.library_source_error = "old";
        EXPECT_TRUE(h.clear_all_filters(cx));
        EXPECT_EQ(h.custom_time_window, std::nullopt);
        EXPECT_TRUE(h.settings.selected_runs);
        EXPECT_EQ(h.library_source_error, std::nullopt);
        EXPECT_EQ(h.settings.metric_aggregate, core::achievements::MetricAggregate::Max) << "left alone";
        EXPECT_EQ(h.refresh_generation, generation + 1);
        EXPECT_EQ(h.library_status, "Applying filters...");
        ASSERT_TRUE(h.active_refresh_request);
        EXPECT_EQ(h.active_refresh_request->kind, DesktopRefreshKind::Shared);
        // Reads the file back before the refresh has been waited for, so the save is part of the
        // call and does not depend on the refresh result.
        auto saved = load_desktop_settings_file(h.settings_path);
        EXPECT_TRUE(saved.selected_runs);
        EXPECT_EQ(saved.range, TimeRange::All);
    });
    // The wait is outside with() because finish_refresh enters updates of the same view itself.
    // True means only that the refresh ended, not that it loaded data.
    EXPECT_TRUE(f.finish_refresh());
}

TEST(FilterActions, TheMinimumRunDurationIsWrittenEverywhereOnlyWhenItChanges) {
    HomeFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // A marker that any write to the input would replace. It survives the call with 60 because
        // that is already the current minimum.
        h.inputs.min_run_duration.state.text = "typed";
        EXPECT_FALSE(h.set_min_run_duration_seconds(60, cx));
        EXPECT_EQ(h.inputs.min_run_duration.state.text, "typed");
        EXPECT_FALSE(fs::exists(h.settings_path));

        h.settings.selected_runs = false;
        // Zero is a valid minimum, not a missing value. It must reach the settings, the
        // process-wide value, the input text and the settings file together, and it asks for a
        // full refresh.
        EXPECT_TRUE(h.set_min_run_duration_seconds(0, cx));
        EXPECT_EQ(h.settings.min_run_duration_seconds, 0u);
        EXPECT_EQ(core::MIN_RUN_DURATION_SECONDS.load(), 0.0);
        EXPECT_EQ(h.inputs.min_run_duration.state.text, "0");
        EXPECT_EQ(h.library_status, "Loading trends data...");
        ASSERT_TRUE(h.active_refresh_request);
        EXPECT_EQ(h.active_refresh_request->kind, DesktopRefreshKind::Full);
        EXPECT_TRUE(h.settings.selected_runs);
        const auto saved = load_desktop_settings_file(h.settings_path);
        EXPECT_EQ(saved.min_run_duration_seconds, 0u);
        // The order inside the call matters: the file is written first and the runs series is
        // switched on afterwards in memory only, so the user's saved choice is not overwritten.
        EXPECT_FALSE(saved.selected_runs) << "saved before the runs series was forced on";
    });
    // The minimum is shared by the whole process, so it is put back for the tests that run after
    // this one.
    write_min_run_duration_seconds(60);
    EXPECT_TRUE(f.finish_refresh());
}

TEST(RefreshRequests, OnlyTheNewestWaitsAndEachCountsAGeneration) {
    HomeFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        // A hand-made active request makes the later ones queue, so no worker starts and no
        // receiver exists. For that reason the fixture's destructor has nothing to wait for
        // either.
        h.active_refresh_request = DesktopRefreshRequest{};  // one runs
        // Three requests follow. The first two raise the counter to the maximum, and the third
        // must stay there and not wrap to 0.
        h.refresh_generation = std::numeric_limits<std::uint64_t>::max() - 2;
        h.request_data_refresh(DesktopRefreshKind::Full, cx);
        EXPECT_EQ(h.library_status, "Loading trends data...");
        h.request_data_refresh(DesktopRefreshKind::Charts, cx);
        EXPECT_EQ(h.library_status, "Loading chart data...");
        // Changed just before the last request, so finding it in the waiting request shows that
        // the settings are taken when the request is made and that the earlier two were replaced.
        h.settings.scan_path = "/newest";
        h.request_data_refresh(DesktopRefreshKind::Shared, cx);
        EXPECT_EQ(h.library_status, "Applying filters...");
        EXPECT_EQ(h.refresh_generation, std::numeric_limits<std::uint64_t>::max()) << "saturates";
        ASSERT_TRUE(h.waiting_refresh_request);
        EXPECT_EQ(h.waiting_refresh_request->kind, DesktopRefreshKind::Shared);
        EXPECT_EQ(h.waiting_refresh_request->settings.scan_path, "/newest");
        EXPECT_EQ(h.waiting_refresh_request->generation, std::numeric_limits<std::uint64_t>::max());
        EXPECT_TRUE(h.refresh_in_progress);
        EXPECT_FALSE(h.refresh_receiver) << "nothing started while one runs";
    });
}

TEST(TrendBucket, NarrowsTheLibraryToTheBucketsRunsWithASelectedType) {
    HomeFixture f;
    // Written to the path the fixture has already given the view as its database.
    LibraryDb db(f.dir.path() / "library.db");
    struct Case {
        const char* name;
        std::vector<std::string> types;
        bool map_area;
        std::set<std::string> expected;
    };
    // The cases share one view and run in this order. Only the last sets the map filter and
    // nothing resets it, so a case added after it would inherit that filter. "loop" occurs in no
    // run, "vid-b" has only a dive, and the library stores no positions for the map area to match.
    for (const auto& c : {Case{"no types: every run", {}, false, {"vid-a::run-vid-a", "vid-b::run-vid-b", "vid-c::run-vid-c"}},
                          Case{"a row without a selected type is left out", {"roll", "loop"}, false,
                               {"vid-a::run-vid-a", "vid-c::run-vid-c"}},
                          Case{"a map area without located runs matches nothing", {}, true, {}}}) {
        f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            h.settings.range = TimeRange::All;
            h.settings.bucket = core::ChartBucket::Daily;
            h.settings.selected_event_types = c.types;
            if (c.map_area) h.settings.map_position_filter = MapPositionFilter{-1, 1, -1, 1};
            // Set again for each case, because the previous one ended on the Videos tab.
            h.active_tab = HomeTab::Chart;
            h.open_popovers.open("shared-filters-drone-popover");
            h.library_source_error = "old";
            h.select_trend_bucket(kBucket, cx);
            EXPECT_EQ(h.active_tab, HomeTab::Chart) << "the query runs in the background";
        });
        // Lets the background query and its follow-up on the view finish. The bucket filter, the
        // tab change and the closing of popovers are checked only after this.
        f.t.run_until_parked();
        f.with([&](DesktopHome& h, Context<DesktopHome>&) {
            ASSERT_TRUE(h.selected_bucket_filter) << c.name;
            EXPECT_EQ(h.selected_bucket_filter->bucket_key, kBucket);
            EXPECT_EQ(h.selected_bucket_filter->event_types, c.types);
            EXPECT_EQ(h.selected_bucket_filter->video_keys, c.expected) << c.name;
            EXPECT_EQ(h.library_source_error, std::nullopt) << c.name;
            EXPECT_EQ(h.active_tab, HomeTab::Videos);
            EXPECT_TRUE(h.open_popovers.empty());
        });
    }
}

TEST(TrendBucket, AFailedQueryLeavesTheLibraryEmptyAndSaysWhy) {
    HomeFixture f;
    // A page of plain letters lacks the SQLite header, so the path exists but the query on it
    // fails.
    ASSERT_TRUE(write_file_atomically(f.dir.path() / "library.db", std::string(4096, 'x')));
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        h.settings.selected_event_types = {"roll"};
        h.library_rows = {row("vid-a")};
        h.selected_video_id = "vid-a";
        h.select_trend_bucket(kBucket, cx);
    });
    f.t.run_until_parked();
    f.with([&](DesktopHome& h, Context<DesktopHome>&) {
        ASSERT_TRUE(h.selected_bucket_filter);
        // The filter is set even though the query failed, with no keys in it. An empty key set
        // lets nothing through, so the user sees an empty library with an error and not an
        // unfiltered one.
        EXPECT_TRUE(h.selected_bucket_filter->video_keys.empty());
        EXPECT_EQ(h.selected_bucket_filter->event_types, std::vector<std::string>{"roll"});
        ASSERT_TRUE(h.library_source_error);
        // Looks for part of SQLite's own message, so the cause reaches the user and is not
        // replaced by a general text.
        EXPECT_NE(h.library_source_error->find("not a database"), std::string::npos) << *h.library_source_error;
        EXPECT_EQ(h.selected_video_id, std::nullopt) << "the empty library holds no selection";
        EXPECT_EQ(h.active_tab, HomeTab::Videos);
    });
}

TEST(DetailLoads, RefuseBlankIdsAndNameWhatIsMissing) {
    HomeFixture f;
    DesktopHome& h = f.h();
    // Points into a folder that does not exist, so the later check can tell that a blank id is
    // refused before the database is touched.
    h.database.url = (f.dir.path() / "absent" / "library.db").string();
    auto refused = video_info_diff(h, "vid-a", "  ");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Video info diff unavailable: missing video or run ids.");
    EXPECT_FALSE(fs::exists(f.dir.path() / "absent")) << "the database was not opened";
    EXPECT_EQ(load_campaign_video_details(h, " \t").error(), "Missing video id.");

    LibraryDb db(f.dir.path() / "library.db");
    h.database.url = db.path.string();
    // Lifts the process-wide minimum duration so that it plays no part in these lookups; the last
    // line of the test sets it back to 60.
    core::MIN_RUN_DURATION_SECONDS.store(0);
    // Spaces around the id are trimmed before the lookup, and the result carries the trimmed id.
    auto found = video_info_diff(h, " vid-b ", "run-vid-b");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->video_id, "vid-b");
    EXPECT_EQ(video_info_diff(h, "vid-b", "run-x").error(), "Video info diff unavailable: run not found (run-x).");
    // Takes no run id: the run is looked up as the latest one of the video.
    auto latest = load_campaign_video_details(h, "vid-c ");
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->run_id, "run-vid-c");
    EXPECT_EQ(load_campaign_video_details(h, "vid-z").error(), "No latest run found for 'vid-z'.");
    core::MIN_RUN_DURATION_SECONDS.store(60);
}

}  // namespace
}  // namespace orvane::desktop

namespace orvane::desktop {
namespace {

//! A bare view with real focus handles on its inputs, and a window to focus them in.
struct ListenerFixture : HomeFixture {
    // Filled in by the constructor body, once the base fixture has created the context that opens
    // the window. The pointer is not owned and is valid only as long as that context.
    Window* window = nullptr;
    ListenerFixture() {
        window = &t.open_window([](Window&, App&) { return div().id("root"); });
        with([&](DesktopHome& h, auto&) {
            // Only these four inputs get a focus handle from the app, and they keep their text. A
            // test that focuses another input has to add it here first.
            for (HomeTextInput* input : {&h.inputs.provider_key, &h.inputs.add_event_type, &h.inputs.description_search,
                                         &h.inputs.reanalysis_wrong}) {
                input->state = widgets::TextInputState(t.app().focus_handle(), input->state.text);
            }
            // This tab and the ready source are the state in which Space toggles the preview; the
            // cases below each depart from it.
            h.active_tab = HomeTab::Videos;
            h.preview_source = PreviewSourceState::ready(PreviewSource{"/media/a.mp4", 0, false});
        });
    }
};

TEST(Listeners, SpaceTogglesThePreviewOnlyWhenNothingCoversIt) {
    struct Case {
        const char* name;
        std::function<void(DesktopHome&, Window&)> setup;
        bool toggles;
    };
    // Two entries show where the limits lie: an input that is not on the list of blocking ones
    // does not stop Space, and a collapsed scan overlay does not count as covering the preview.
    const std::vector<Case> cases = {
        {"a verified source on Videos", [](DesktopHome&, Window&) {}, true},
        {"Cuts", [](DesktopHome& h, Window&) { h.active_tab = HomeTab::Cuts; }, true},
        {"Chart", [](DesktopHome& h, Window&) { h.active_tab = HomeTab::Chart; }, false},
        {"Map", [](DesktopHome& h, Window&) { h.active_tab = HomeTab::Map; }, false},
        {"a popover open", [](DesktopHome& h, Window&) { h.open_popovers.open("videos-row-menu-popover"); }, false},
        {"the add-event type input focused",
         [](DesktopHome& h, Window& w) { w.focus(h.inputs.add_event_type.state.focus); }, false},
        {"an unlisted input focused", [](DesktopHome& h, Window& w) { w.focus(h.inputs.reanalysis_wrong.state.focus); },
         true},
        {"the Details dialog", [](DesktopHome& h, Window&) { h.details_modal_open = true; }, false},
        {"the open scan overlay",
         [](DesktopHome& h, Window&) { h.scan.scan_overlay_state = ScanOverlayState::Expanded; }, false},
        {"the collapsed scan overlay",
         [](DesktopHome& h, Window&) { h.scan.scan_overlay_state = ScanOverlayState::Collapsed; }, true},
        {"the update panel",
         [](DesktopHome& h, Window&) {
             // The panel counts as open only with this flag and an available release together.
             h.updates.show_update_details = true;
             h.updates.available_update = UpdateCheckLatestRelease{};
             h.updates.available_update->version = "2099.1.0";
         },
         false},
        {"the update panel for the skipped release",
         [](DesktopHome& h, Window&) {
             h.updates.show_update_details = true;
             h.updates.available_update = UpdateCheckLatestRelease{};
             h.updates.available_update->version = "2099.1.0";
             // The same flag and release as in the case before, but the release equals the skipped
             // version, so the panel does not count as shown and Space works again.
             h.updates.skipped_update_version = "2099.1.0";
         },
         true},
        {"no verified source", [](DesktopHome& h, Window&) { h.preview_source = {}; }, false},
    };
    for (const auto& c : cases) {
        ListenerFixture f;
        f.with([&](DesktopHome& h, auto&) {
            c.setup(h, *f.window);
            EXPECT_EQ(space_toggles_preview(h, *f.window), c.toggles) << c.name;
        });
    }
}

TEST(Listeners, TypedTextIsForwardedWithoutCtrlOrSuperAndWithoutControlCharacters) {
    ListenerFixture f;
    std::vector<std::string> changes;
    f.with([&](DesktopHome& h, auto&) {
        h.inputs.description_search.state.text = "power dive";
        // Anchor and caret are byte offsets: bytes 6 to 10 of "power dive" are "dive", which the
        // first accepted text must replace.
        h.inputs.description_search.state.anchor = 6;  // "dive" selected
        h.inputs.description_search.state.caret = 10;
        h.inputs.description_search.options.on_change = [&](const std::string& text) { changes.push_back(text); };
    });
    // The handler gets a weak handle, so it does not keep the view alive, and a member pointer
    // that picks the input to write to.
    const auto forward = forward_typed_text_to_input(f.home.downgrade(), &HomeInputs::description_search);
    const Element box = div().id("box");
    struct Case {
        const char* keystroke;
        std::string text;
        bool forwarded;
    };
    // One control character rejects the whole text: DEL, a trailing \x01, or U+0085 in its
    // two-byte UTF-8 form. Empty text is refused too. Shift and Alt are allowed since they take
    // part in typing letters; the last text is U+0142, two bytes long.
    for (const auto& c : {Case{"ctrl-l", "l", false}, Case{"super-l", "l", false}, Case{"a", "\x7f", false},
                          Case{"a", "a\x01", false}, Case{"a", "\xc2\x85", false}, Case{"a", "", false},
                          Case{"shift-l", "L", true}, Case{"alt-l", "\xc5\x82", true}}) {
        KeyDownEvent event{*Keystroke::parse(c.keystroke), c.text};
        // A new context for each event, so stopped() reflects this event alone. The event is
        // stopped only when its text was forwarded; otherwise other handlers can still receive it.
        EventContext ecx(f.t.app(), *f.window, box);
        forward(event, ecx);
        EXPECT_EQ(ecx.stopped(), c.forwarded) << c.keystroke << " " << c.text;
    }
    const DesktopHome& h = f.h();
    // "L" replaced the selected "dive", and the next letter went in behind it. The refused events
    // before them left text and selection alone. The caret ends at byte 9, after the two-byte
    // letter.
    EXPECT_EQ(h.inputs.description_search.state.text, "power L\xc5\x82");
    EXPECT_EQ(h.inputs.description_search.state.caret, h.inputs.description_search.state.text.size());
    EXPECT_EQ(changes, (std::vector<std::string>{"power L", "power L\xc5\x82"}));
}

TEST(Listeners, TheKeyEditorStaysOpenWithoutAKey) {
    ListenerFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings_page.edit_provider = AnalysisProvider::Gemini;
        // A key made of spaces counts as none, so the request to close is refused and the key
        // input gets the focus.
        h.settings.gemini_api_key = "   ";
        h.settings_page.provider_key_editor_open = true;
        h.set_api_key_editing(false, *f.window, cx);
        EXPECT_TRUE(h.settings_page.provider_key_editor_open);
        EXPECT_TRUE(f.window->is_focused(h.inputs.provider_key.state.focus));

        // Removes the focus won above, so the last check proves that opening the editor sets it
        // again.
        f.window->blur();
        h.settings.gemini_api_key = " AIza-key ";
        h.set_api_key_editing(false, *f.window, cx);
        EXPECT_FALSE(h.settings_page.provider_key_editor_open);
        h.set_api_key_editing(true, *f.window, cx);
        EXPECT_TRUE(h.settings_page.provider_key_editor_open);
        EXPECT_TRUE(f.window->is_focused(h.inputs.provider_key.state.focus));
    });
}

TEST(Listeners, ADroneNameDraftIsRememberedUnderItsAlphanumericKey) {
    ListenerFixture f;
    f.with([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.tools.drone_name_draft_names = {"zion", "Apex 5"};
        // Contains no letter or digit, so the derived key would be empty and nothing is stored.
        h.inputs.drone_name.state.text = " -- !! ";
        save_drone_name_draft(h, cx);
        EXPECT_TRUE(h.tools.pending_drone_name_selections.empty()) << "no key, no entry";

        h.inputs.drone_name.state.text = "  ZION HDZ ";
        save_drone_name_draft(h, cx);
        // Checked with count first, because operator[] on the next line would create a missing
        // entry. "  ZION HDZ " becomes "zionhdz": lower case, letters and digits only.
        ASSERT_EQ(h.tools.pending_drone_name_selections.count("zionhdz"), 1u);
        EXPECT_EQ(h.tools.pending_drone_name_selections["zionhdz"], (std::vector<std::string>{"Apex 5", "zion"}));
    });
}

TEST(Listeners, AnUnlistedDroneGroupIsKept) {
    core::filter_canonicalization::CanonicalFilterGroup group;
    group.display_name = "Zion HDZ";
    // The first alias is a spelling variant of the display name; the second is unrelated to it and
    // serves the alias check at the end.
    group.raw_values = {"  ZION  hdz ", "zion-old"};
    const std::set<std::string> none;
    EXPECT_FALSE(keep_unlisted_drone_group("zionhdz", none, group)) << "named by its display name";
    EXPECT_TRUE(keep_unlisted_drone_group("apex", none, group));
    // The set of listed values holds normalized text, so the alias is put through the same
    // function before it is placed there. The call returns an optional, which has to be checked
    // before use.
    const auto normalized = core::filters::normalize_filter_value("zion-old");
    ASSERT_TRUE(normalized);
    EXPECT_FALSE(keep_unlisted_drone_group("apex", {*normalized}, group)) << "holds a listed alias";
}

}  // namespace
}  // namespace orvane::desktop
