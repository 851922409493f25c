// The shared filters in the headless context: the handlers' effect on the settings, the
// settings file and the refresh requests, the panel in both forms, its labels and counts,
// the option lists and the dropdowns' open state.
#include "desktop/filters/filters_panel.hpp"

#include "desktop/chart_helpers.hpp"
#include "desktop/library_timeline/chart_selection.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/filters/filter_option_lists.hpp"
#include "desktop/filters/shared_filters.hpp"
#include "desktop/filters_test_support.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using testing::read_text;

//! A main view showing only the filters panel, on a temporary data folder.
struct PanelFixture {
    // Declared first so that it is destroyed last: members go in reverse order, and the view, the
    // configuration and the context should be gone before the folder that holds the settings file.
    TempDir dir = testing::make_test_dir("orvane-filters-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();

    PanelFixture() {
        config = testing::startup_config_in(dir.path() / "orvane");
        // The window has to exist first because DesktopHome::create takes it. The root therefore
        // gets the shared handle while it is still empty, and the assignment below fills it before
        // the draw that ends the constructor.
        Window& window = t.open_window(testing::filters_panel_root(view));
        *view = t.app().new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config); });
        t.draw();
    }
    // A destructor's body runs before the members are destroyed, so the wait ends while the view,
    // its settings path and the temporary folder are all still there.
    ~PanelFixture() { testing::wait_for_refresh_worker(h()); }
    // The cast lets tests call members that are not const, such as save_desktop_settings. A change
    // made through this reference goes past update and notify, so it asks for no redraw; act and
    // set are the ways to change what is shown.
    DesktopHome& h() { return const_cast<DesktopHome&>(view->read(t.app())); }
    //! Changes the view as a handler would, without a redraw of its own, then draws if asked to.
    template <class F>
    void act(F&& fn) {
        view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) { fn(home, cx); });
        // With false a frame is drawn when the handler asked for one and skipped otherwise. That
        // is what lets tests compare frames_drawn before and after a step to learn whether the
        // handler notified.
        t.draw(false);
    }
    //! Sets state the way a refresh or another page would, and draws it.
    template <class F>
    void set(F&& fn) {
        view->update(t.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            fn(home);
            cx.notify();
        });
        t.draw();
    }
    [[nodiscard]] std::string settings_file() const { return read_text(config.settings_path); }
    //! The kind of the newest refresh request, waiting or running.
    [[nodiscard]] std::optional<DesktopRefreshKind> newest_refresh() {
        // The waiting request was made after the running one, so it has to be looked at first.
        // Once both are finished the answer is nullopt, which equals no expected kind.
        const DesktopHome& home = h();
        if (home.waiting_refresh_request) return home.waiting_refresh_request->kind;
        if (home.active_refresh_request) return home.active_refresh_request->kind;
        return std::nullopt;
    }
    // A missing element answers false, the same as an enabled one. Where the difference matters, a
    // click or a find on the same id has to go with it.
    [[nodiscard]] bool disabled(std::string_view id) const {
        const Element* e = t.find(id);
        return e != nullptr && e->style().cursor == Cursor::NotAllowed;
    }
};

// Tests tick rows by their index, so the order here is part of their expectations: power_loop has
// to stay event row 1, digital_walksnail vtx row 4 and "cinewhoop mk2" drone row 1. The totals 12
// and 3 come back in the Runs and hidden labels. New values belong at the end of a list, and the
// label test then needs them too.
core::service::FilterOptions sample_options() {
    core::service::FilterOptions o;
    o.total_runs = 12;
    o.hidden_videos = 3;
    o.event_types = {"inverted_yaw_spin", "power_loop", "  split_s  ", "___"};
    o.metric_names = {"link_quality", "rssi", "vtx_reception", "gps_sat-count"};
    o.drone_names = {"Apex 5", "cinewhoop mk2"};
    o.vtx_types = {"digitil_hdzero", "digital_hdzero", "digial_hdzero", "hdzero", "digital_walksnail",
                   "action-camera", " ", "analog"};
    o.object_keys = {"Tree", "bando"};
    return o;
}

// A row that is not drawn adds an empty string. Asking for one row more than expected therefore
// shows where a list ends, as the object list does with three rows asked for and two offered.
std::vector<std::string> row_texts(PanelFixture& f, std::string_view row_id_name, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(f.t.text_of(element_id(row_id_name, i)));
    return out;
}

//! Opens one dropdown with a press on its trigger, the others closed first so that no open
//! list covers the trigger.
void open_popover(PanelFixture& f, std::string_view prefix) {
    f.set([](DesktopHome& h) { h.open_popovers.close_all(); });
    f.t.click(dropdown_trigger_id(prefix));
    // A fatal assertion in a helper leaves the helper and not the test, so after a failure here
    // the caller still runs its next clicks; the prefix in the message tells which list did not
    // open.
    ASSERT_NE(f.t.find(dropdown_popover_id(prefix)), nullptr) << prefix;
}

//! Opens several dropdowns at once, as the open set can hold them.
void open_popovers(PanelFixture& f, std::initializer_list<const char*> prefixes) {
    // The ids go straight into the open set without a press, so it does not matter that one open
    // list may cover another's trigger. Lists that are open already stay open.
    f.set([&](DesktopHome& h) {
        for (const char* prefix : prefixes) h.open_popovers.open(dropdown_popover_id(prefix));
    });
}

// These lists take several ticked values and have rows named "-check". The single-choice lists
// have rows named "-option", and a click there closes the list.
constexpr std::initializer_list<const char*> kValueLists = {"shared-event", "shared-range", "shared-drone", "shared-vtx",
                                                            "shared-object"};

// Handlers ---------------------------------------------------------------------------------

TEST(SharedFilters, ChoosingTheCurrentValueOnlyClosesItsList) {
    PanelFixture f;
    const std::string before = f.settings_file();
    const std::uint64_t generation = f.h().refresh_generation;
    const std::pair<const char*, std::size_t> current[] = {
        {"shared-bucket", 2}, {"shared-group-by", 0}, {"shared-range-aggregate", 0}};  // Daily, None, Avg
    for (const auto& [prefix, row] : current) {
        open_popover(f, prefix);
        f.t.click(element_id(std::string(prefix) + "-option", row));
        EXPECT_TRUE(f.h().open_popovers.empty()) << prefix;
        EXPECT_EQ(f.t.find(dropdown_popover_id(prefix)), nullptr) << prefix;
    }
    EXPECT_EQ(f.h().refresh_generation, generation) << "no refresh";
    EXPECT_EQ(f.settings_file(), before) << "no save";

    // The current range with a custom window is a change: the window goes.
    f.set([](DesktopHome& h) { h.custom_time_window = std::pair<std::int64_t, std::int64_t>{100, 200}; });
    open_popover(f, "shared-time-range");
    f.t.click(element_id("shared-time-range-option", 1));  // 7d, the current range
    EXPECT_FALSE(f.h().custom_time_window);
    // The count is still compared with the value read at the start, so one more means that this
    // click made one request and the three before it made none.
    EXPECT_EQ(f.h().refresh_generation, generation + 1);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "7d");
}

TEST(SharedFilters, ClearingAnEmptyListStillSavesAndRefreshes) {
    PanelFixture f;
    // Clearing an empty list writes the same settings again, so comparing the text before and
    // after could not show a save. With the file removed, its return is the proof.
    std::filesystem::remove(f.config.settings_path);
    const std::uint64_t generation = f.h().refresh_generation;
    f.act([](DesktopHome& h, HomeContext& cx) { on_drone_filter_clear_click(h, cx); });
    EXPECT_FALSE(f.settings_file().empty());
    EXPECT_EQ(f.h().refresh_generation, generation + 1);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
    EXPECT_EQ(f.h().library_status, "Applying filters...");
}

TEST(SharedFilters, StepsThatChangeNothingRequestNothingAndDrawNothing) {
    PanelFixture f;
    // With the range at All and no other filter set, Clear all has nothing to clear, which the
    // second step below relies on.
    f.act([](DesktopHome& h, HomeContext&) { h.settings.range = TimeRange::All; });
    // The change above was made in memory alone. Saving it here brings the file in line before its
    // text is taken as the reference.
    f.h().save_desktop_settings();
    // The first refresh lands first: its frame is not one of the steps'.
    ASSERT_TRUE(testing::settle_window(f.t));
    const std::string file = f.settings_file();
    const std::uint64_t generation = f.h().refresh_generation;
    const std::uint64_t frames = f.t.frames_drawn();

    f.act([](DesktopHome& h, HomeContext& cx) { on_runs_toggle_click(h, cx); });  // the only series
    EXPECT_TRUE(f.h().settings.selected_runs);
    f.act([](DesktopHome& h, HomeContext& cx) { on_filters_clear_click(h, cx); });  // nothing active
    EXPECT_EQ(f.t.frames_drawn(), frames + 1) << "only the runs toggle redraws";

    // These are the two ends of the unsigned range. Plain arithmetic would wrap there, 0 minus 1
    // giving 4294967295 and 4294967295 plus 1 giving 0, so the step buttons have to stop at the
    // ends and leave the value as it is.
    const std::uint32_t limits[] = {0, std::numeric_limits<std::uint32_t>::max()};
    for (const std::uint32_t limit : limits) {
        f.set([&](DesktopHome& h) {
            h.settings.min_run_duration_seconds = limit;
            // The input field keeps its own text beside the setting. Both are set so that the
            // handler starts from a field and a setting that agree.
            h.inputs.min_run_duration.state.text = std::to_string(limit);
        });
        // Counted again in each round because set draws a frame of its own, which must not be
        // charged to the step button.
        const std::uint64_t drawn = f.t.frames_drawn();
        f.act([&](DesktopHome& h, HomeContext& cx) {
            limit == 0 ? on_min_run_duration_dec_click(h, cx) : on_min_run_duration_inc_click(h, cx);
        });
        EXPECT_EQ(f.h().settings.min_run_duration_seconds, limit);
        EXPECT_EQ(f.t.frames_drawn(), drawn);
    }
    EXPECT_EQ(f.h().refresh_generation, generation);
    // The loop put 0 and then the largest value into memory without saving. A save by a step
    // button would have written one of them in place of the file's earlier limit, so equal text
    // shows that neither button saved.
    EXPECT_EQ(f.settings_file(), file);

    f.set([](DesktopHome& h) { h.settings.min_run_duration_seconds = 0; });
    f.t.click("shared-min-run-duration-inc");
    EXPECT_EQ(f.h().settings.min_run_duration_seconds, 1u);
    EXPECT_EQ(f.h().inputs.min_run_duration.state.text, "1");
    EXPECT_EQ(f.t.text_of("shared-min-run-duration-input"), "1") << "the typed-in field shows the step";
    // The minimum duration asks for a Full refresh, where the time range and the drone filter ask
    // for a Shared one. This also sets the hidden count back to "Calculating...", since that label
    // waits for full reloads.
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Full);
}

TEST(SharedFilters, TheRefreshButtonReloadsEverythingAndLeavesItsSeriesFixUpUnsaved) {
    PanelFixture f;
    // Runs off with nothing else selected leaves the chart without a series. The refresh button
    // mends that in memory by turning Runs on again.
    f.set([](DesktopHome& h) { h.settings.selected_runs = false; });
    const std::string file = f.settings_file();
    f.t.click("shared-filters-refresh");
    EXPECT_TRUE(f.h().settings.selected_runs);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Full);
    EXPECT_EQ(f.settings_file(), file);
}

TEST(SharedFilters, ClearAllWithOnlyAGroupingTurnsRunsOnAndKeepsTheChartChoices) {
    PanelFixture f;
    f.set([](DesktopHome& h) {
        h.settings.chart_group_by = ChartGroupBy::Drone;
        h.settings.selected_runs = false;
        h.settings.selected_metric_names = {};
        h.settings.bucket = ChartBucket::Weekly;
        h.settings.metric_aggregate = MetricAggregate::P50;
        h.settings.min_run_duration_seconds = 5;
        // The legend entry is the name of a grouped series. Once the grouping is gone no series
        // has that name, so a selection left behind would point at nothing; that is why clearing
        // the grouping must empty it.
        h.library_timeline.timeline_legend_selection = {"Runs (Drone: Apex 5)"};
    });
    EXPECT_FALSE(f.disabled("shared-filters-clear-expanded"));
    f.t.click("shared-filters-clear-expanded");
    const DesktopSettings& s = f.h().settings;
    EXPECT_EQ(s.chart_group_by, ChartGroupBy::None);
    EXPECT_TRUE(s.selected_runs);
    EXPECT_EQ(s.bucket, ChartBucket::Weekly);
    EXPECT_EQ(s.metric_aggregate, MetricAggregate::P50);
    EXPECT_EQ(s.min_run_duration_seconds, 5u);
    EXPECT_TRUE(f.h().library_timeline.timeline_legend_selection.empty());
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
    // Disabled again although the weekly bucket, the P50 aggregate and the 5 second minimum are
    // still set: those choices do not count as filters for this button.
    EXPECT_TRUE(f.disabled("shared-filters-clear-expanded"));
}

// The legend selection holds series names. Grouping changes those names, as "Runs" becomes "Runs
// (Drone: Apex 5)", so the old selection cannot carry over. A bucket change alters the points and
// not the names, so the selection stays valid.
TEST(SharedFilters, AGroupingChangeEmptiesTheLegendAndABucketChangeKeepsIt) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.library_timeline.timeline_legend_selection = {"Runs"}; });
    open_popover(f, "shared-bucket");
    f.t.click(element_id("shared-bucket-option", 4));
    EXPECT_EQ(f.h().settings.bucket, ChartBucket::Monthly);
    EXPECT_EQ(f.h().library_timeline.timeline_legend_selection.size(), 1u);
    EXPECT_EQ(f.t.text_of("shared-bucket-dropdown"), "Monthly");
    open_popover(f, "shared-group-by");
    f.t.click(element_id("shared-group-by-option", 4));
    EXPECT_EQ(f.h().settings.chart_group_by, ChartGroupBy::Location);
    EXPECT_TRUE(f.h().library_timeline.timeline_legend_selection.empty());
    EXPECT_EQ(f.t.text_of("shared-group-by-dropdown"), "Location");
    EXPECT_FALSE(f.disabled("shared-filters-clear-expanded")) << "a grouping counts as a filter";
}

// Runs and the ticked maneuvers take turns as the chart's series: the first tick switches Runs
// off, and Runs comes back when the last tick goes. The steps go from none to power_loop, then to
// both, then to inverted_yaw_spin alone, then to none.
TEST(SharedFilters, ATickedManeuverReplacesRunsAndUntickingItBringsRunsBack) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.filter_options = sample_options(); });
    open_popover(f, "shared-event");
    f.t.click(element_id("shared-event-check", 1));
    EXPECT_EQ(f.h().settings.selected_event_types, std::vector<std::string>{"power_loop"});
    EXPECT_FALSE(f.h().settings.selected_runs);
    EXPECT_NE(f.t.find("shared-event-popover"), nullptr) << "the list stays open";
    EXPECT_EQ(f.t.text_of("shared-event-dropdown"), "Maneuver (1)");
    EXPECT_NE(f.settings_file().find("\"selected_runs\": false"), std::string::npos);
    // The second maneuver is ticked before the first is unticked so that the selection is not
    // empty in between; the other order would bring Runs back halfway and hide what is checked
    // here.
    f.t.click(element_id("shared-event-check", 0));
    f.t.click(element_id("shared-event-check", 1));
    EXPECT_EQ(f.h().settings.selected_event_types, std::vector<std::string>{"inverted_yaw_spin"});
    EXPECT_FALSE(f.h().settings.selected_runs) << "another maneuver stays";
    f.t.click(element_id("shared-event-check", 0));
    EXPECT_TRUE(f.h().settings.selected_event_types.empty());
    EXPECT_TRUE(f.h().settings.selected_runs);
    EXPECT_EQ(f.t.text_of("shared-event-dropdown"), "Maneuver (0)");

    // A drone toggled while no series is left (a state only a file can hold) turns Runs on.
    f.set([](DesktopHome& h) { h.settings.selected_runs = false; });
    open_popover(f, "shared-drone");
    f.t.click(element_id("shared-drone-check", 1));
    EXPECT_EQ(f.h().settings.selected_drone_names, std::vector<std::string>{"cinewhoop mk2"});
    EXPECT_TRUE(f.h().settings.selected_runs);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
}

TEST(SharedFilters, TheSettingsFileHoldsTheSharedKeysInOrderWithNullForNoMapArea) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.filter_options = sample_options(); });
    open_popover(f, "shared-vtx");
    // Row 4 is digital_walksnail. The file must hold that value and not its label "Walksnail", and
    // one filled list next to the empty ones shows both ways an array is written.
    f.t.click(element_id("shared-vtx-check", 4));
    const std::string file = f.settings_file();
    // Compared as one block of text, so the order of the keys, the indentation, the empty lists
    // and the null are all fixed by it. A key added between these has to be added here at the same
    // place.
    const std::string want = R"(  "twelvelabs_api_key": "",
  "bucket": "Daily",
  "range": "Last7d",
  "chart_group_by": "none",
  "selected_runs": true,
  "selected_event_types": [],
  "selected_metric_names": [],
  "selected_drone_names": [],
  "selected_vtx_types": [
    "digital_walksnail"
  ],
  "selected_object_keys": [],
  "selected_location_keys": [],
  "map_position_filter": null,
  "metric_aggregate": "Average",
  "scan_path": "",)";
    EXPECT_NE(file.find(want), std::string::npos) << file;
    // Looked for apart from the block above: this fixes that the two keys follow one another, not
    // where in the file they stand.
    EXPECT_NE(file.find("  \"prevent_sleep_during_analysis\": true,\n  \"min_run_duration_seconds\": 60,\n"),
              std::string::npos)
        << file;
}

// The panel -------------------------------------------------------------------------------

TEST(FiltersPanel, CollapsedItIsOnlyTheStripWhoseClearButtonFollowsTheActiveFilters) {
    PanelFixture f;
    f.set([](DesktopHome& h) {
        h.filters_panel_collapsed = true;
        h.settings.range = TimeRange::All;
    });
    // The strip takes the panel's place, so the panel's own ids must be gone and not just hidden.
    // Clear all has another id in each form, "-collapsed" here and "-expanded" in the panel, and
    // both follow the same active filters.
    EXPECT_EQ(f.t.find("shared-filters-panel"), nullptr);
    EXPECT_EQ(f.t.find("shared-filters-refresh"), nullptr);
    EXPECT_EQ(f.t.text_of("shared-filters-strip"), "Filters");
    EXPECT_FLOAT_EQ(f.t.bounds_of("shared-filters-strip").width, 68);
    EXPECT_TRUE(f.disabled("shared-filters-clear-collapsed"));
    f.set([](DesktopHome& h) { h.settings.chart_group_by = ChartGroupBy::Drone; });
    EXPECT_FALSE(f.disabled("shared-filters-clear-collapsed"));
    f.t.click("shared-filters-clear-collapsed");
    EXPECT_EQ(f.h().settings.chart_group_by, ChartGroupBy::None);
    EXPECT_TRUE(f.disabled("shared-filters-clear-collapsed"));
}

TEST(FiltersPanel, ClearAllStaysDisabledForChoicesThatFilterNothing) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.settings.range = TimeRange::All; });
    EXPECT_FLOAT_EQ(f.t.bounds_of("shared-filters-panel").width, 252);
    const std::function<void(DesktopHome&)> changes[] = {
        [](DesktopHome& h) { h.settings.bucket = ChartBucket::Minute; },
        [](DesktopHome& h) { h.settings.metric_aggregate = MetricAggregate::Std; },
        [](DesktopHome& h) { h.settings.min_run_duration_seconds = 0; },
        [](DesktopHome& h) { h.settings.selected_location_keys = {"home field"}; },
        [](DesktopHome& h) { h.settings.selected_runs = false; },
    };
    // The changes add up, since none is undone before the next. In the last round all five hold at
    // once and the button is still disabled; one selected object after that is enough to enable
    // it.
    for (const auto& change : changes) {
        f.set(change);
        EXPECT_TRUE(f.disabled("shared-filters-clear-expanded"));
    }
    f.set([](DesktopHome& h) { h.settings.selected_object_keys = {"Tree"}; });
    EXPECT_FALSE(f.disabled("shared-filters-clear-expanded"));
}

TEST(FiltersPanel, TheTimeLabelShowsTheRangeACustomSpanOrTheTablesBucket) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.settings.range = TimeRange::All; });
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "All");
    EXPECT_EQ(f.t.find("shared-time-range-clear"), nullptr);

    struct Case {
        std::pair<std::int64_t, std::int64_t> span;
        const char* want;
    };
    // Spans are UTC seconds and both ends belong to them. 1709251200 is 2024-03-01 00:00:00; 86399
    // seconds later is the last second of the same day, which gives a single date, and 604799
    // seconds later is the last second of 7 March. The other two go one second past either end of
    // the calendar, where the label falls back to a fixed word.
    const Case cases[] = {
        {{1709251200, 1709337599}, "2024-03-01"},              // one day
        {{1709251200, 1709855999}, "2024-03-01..2024-03-07"},  // 1 to 7 March
        {{kCalendarFirstSecond - 1, 0}, "Custom"},
        {{0, kCalendarLastSecond + 1}, "Custom"},
    };
    for (const auto& c : cases) {
        f.set([&](DesktopHome& h) { h.custom_time_window = c.span; });
        EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), c.want);
        EXPECT_NE(f.t.find("shared-time-range-clear"), nullptr);
    }

    // A weekly bucket picked on the chart labels the table's range; other pages keep "All".
    f.set([](DesktopHome& h) {
        // The loop above left a custom span in place, and it has to go so that the label can come
        // from the bucket.
        h.custom_time_window.reset();
        h.settings.bucket = ChartBucket::Weekly;
        // The key is an ISO week. Week 1 of 2024 starts on Monday 1 January, so week 10 starts 63
        // days later, on Monday 4 March, and ends on Sunday 10 March.
        h.selected_bucket_filter = SelectedBucketFilter{"2024-W10", {}, {}};
        h.active_tab = HomeTab::Videos;
    });
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "2024-03-04..2024-03-10");
    // The label and its clear button follow different rules: the label depends on the page shown,
    // while the button stays as long as a bucket is set, so that the filter can be removed from
    // these pages too.
    for (const HomeTab tab : {HomeTab::Chart, HomeTab::Map}) {
        f.set([&](DesktopHome& h) { h.active_tab = tab; });
        EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "All");
        EXPECT_NE(f.t.find("shared-time-range-clear"), nullptr) << "the bucket still filters";
    }
    f.set([](DesktopHome& h) {
        h.active_tab = HomeTab::Videos;
        // "total" is no week key, so there are no dates to show and the label falls back to the
        // range. The filter itself is still set, which is why the clear button stays and works
        // below.
        h.selected_bucket_filter = SelectedBucketFilter{"total", {}, {}};
    });
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "All") << "a key that does not read";
    f.t.click("shared-time-range-clear");
    EXPECT_FALSE(f.h().selected_bucket_filter);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
    EXPECT_EQ(f.t.find("shared-time-range-clear"), nullptr);
}

TEST(FiltersPanel, CountsAndTextsBeforeAndAfterTheFirstLoad) {
    PanelFixture f;
    EXPECT_EQ(f.t.text_of("shared-hidden-count"), "Calculating...");
    EXPECT_EQ(f.t.text_of("shared-runs-toggle-inline"), "Runs (0)");
    EXPECT_EQ(f.t.text_of("shared-min-run-duration-value"), "60 s") << "the seconds field and its unit";
    EXPECT_EQ(f.t.text_of("shared-map-area-filter"), "Map area (0)");
    open_popovers(f, kValueLists);
    EXPECT_NE(f.t.find("shared-event-popover"), nullptr);
    // Before the first load there are no options, yet an opened list still gets its popover, empty
    // and without rows, and the options frame keeps its width of 320.
    EXPECT_EQ(f.t.text_of("shared-event-popover"), "");
    EXPECT_EQ(f.t.find(element_id("shared-drone-check", 0)), nullptr);
    EXPECT_FLOAT_EQ(f.t.bounds_of("shared-object-options-frame").width, 320);

    // Left at its defaults because the label counts the locations and does not look into them.
    core::service::locations::EffectiveVideoLocation located;
    f.set([&](DesktopHome& h) {
        h.filter_options = sample_options();
        // With All and a minimum of 0 nothing filters, so the Runs label takes total_runs, 12,
        // from the options. Once a map area is set further down, the count comes from the chart's
        // buckets.
        h.settings.range = TimeRange::All;
        h.settings.min_run_duration_seconds = 0;
        h.inputs.min_run_duration.state.text = "0";
        h.library_map.map_locations = {located, located};
        h.open_popovers.close_all();
    });
    EXPECT_EQ(f.t.text_of("shared-hidden-count"), "3 hidden");
    EXPECT_EQ(f.t.text_of("shared-runs-toggle-inline"), "Runs (12)") << "the options' total while nothing filters";
    EXPECT_EQ(f.t.text_of("shared-min-run-duration-input"), "0");
    EXPECT_EQ(f.t.text_of("shared-map-area-filter"), "Map area (0)") << "no map area";
    EXPECT_EQ(f.t.find("shared-location-clear"), nullptr);

    f.set([](DesktopHome& h) {
        h.settings.map_position_filter = MapPositionFilter{1, 2, 3, 4, "Field"};
        // The count is 4 + 0 + 2 = 6. A plain sum would give 3, so the negative bucket is raised
        // to 0 before adding, and the bucket with the unreadable key counts like the others.
        h.library_timeline.charts.event_trend = {{"2024-05-01", 4}, {"2024-05-02", -3}, {"unknown", 2}};
    });
    EXPECT_EQ(f.t.text_of("shared-map-area-filter"), "Map area (2)");
    EXPECT_NE(f.t.find("shared-location-clear"), nullptr);
    EXPECT_EQ(f.t.text_of("shared-runs-toggle-inline"), "Runs (6)") << "negative counts as 0";
    f.t.click("shared-location-clear");
    EXPECT_FALSE(f.h().settings.map_position_filter);

    // A full reload running or waiting makes the count unknown again; a filter refresh does not.
    DesktopRefreshRequest waiting;
    waiting.kind = DesktopRefreshKind::Full;
    f.set([&](DesktopHome& h) {
        // With the running request gone, the waiting one alone decides the label. The options are
        // still loaded, so "Calculating..." comes from the request and not from missing data.
        h.active_refresh_request.reset();
        h.waiting_refresh_request = waiting;
    });
    EXPECT_EQ(f.t.text_of("shared-hidden-count"), "Calculating...");
    waiting.kind = DesktopRefreshKind::Shared;
    f.set([&](DesktopHome& h) { h.waiting_refresh_request = waiting; });
    EXPECT_EQ(f.t.text_of("shared-hidden-count"), "3 hidden");
}

// Option lists and dropdowns -----------------------------------------------------------------

TEST(FilterOptionLists, RowsShowTheirLabelsInTheOrderOfTheOptions) {
    PanelFixture f;
    f.set([](DesktopHome& h) {
        h.filter_options = sample_options();
        h.settings.selected_object_keys = {"bando", "not offered"};
        h.settings.selected_runs = true;
    });
    open_popovers(f, kValueLists);
    EXPECT_EQ(row_texts(f, "shared-event-check", 4),
              (std::vector<std::string>{"Inverted Yaw Spin", "Power Loop", "Split S", "___"}));
    // Labels are split at underscores and hyphens alike, as "gps_sat-count" shows, and RSSI, VTX
    // and GPS are written in capitals. A key without any word in it, such as "___", is shown as it
    // is. Drone names are not reworked: "cinewhoop mk2" keeps its small letters.
    EXPECT_EQ(row_texts(f, "shared-range-check", 4),
              (std::vector<std::string>{"Link Quality", "RSSI", "VTX Reception", "GPS Sat Count"}));
    EXPECT_EQ(row_texts(f, "shared-drone-check", 2), (std::vector<std::string>{"Apex 5", "cinewhoop mk2"}));
    // Four different keys share the label HDZero and still get a row each, because a row stands
    // for a value and not for its label. The blank key shows a dash so that its row can be seen.
    EXPECT_EQ(row_texts(f, "shared-vtx-check", 8),
              (std::vector<std::string>{"HDZero", "HDZero", "HDZero", "HDZero", "Walksnail", "Action Camera", "-",
                                        "Analog"}));
    EXPECT_EQ(row_texts(f, "shared-object-check", 3), (std::vector<std::string>{"Tree", "\u2713 bando", ""}))
        << "a ticked row shows its check mark; the value not offered has no row";
    EXPECT_EQ(f.t.text_of("shared-object-dropdown"), "Objects (2)") << "the label counts the selection itself";
    EXPECT_NE(f.t.find("shared-object-clear"), nullptr);
    EXPECT_EQ(f.t.find("shared-drone-clear"), nullptr);
}

TEST(FilterOptionLists, ALongListBuildsOnlyTheRowsInViewAndScrolls) {
    PanelFixture f;
    core::service::FilterOptions many;
    for (int i = 0; i < 5000; ++i) many.drone_names.push_back("Drone " + std::to_string(i));
    f.set([&](DesktopHome& h) { h.filter_options = many; });
    open_popover(f, "shared-drone");
    EXPECT_FLOAT_EQ(f.t.bounds_of("shared-drone-options-frame").height, 260);
    EXPECT_NE(f.t.find(element_id("shared-drone-check", 0)), nullptr);
    EXPECT_EQ(f.t.find(element_id("shared-drone-check", 40)), nullptr);
    // The offset is far beyond the end of the list and is held at its last row. The number in a
    // row's id is its place in the options, not on the screen, so the last row is 4999 wherever it
    // is drawn.
    f.t.scroll("shared-drone-options", {0, 1e9f});
    EXPECT_EQ(f.t.text_of(element_id("shared-drone-check", 4999)), "Drone 4999");
    f.t.click(element_id("shared-drone-check", 4999));
    EXPECT_EQ(f.h().settings.selected_drone_names, std::vector<std::string>{"Drone 4999"});
}

TEST(FilterOptionLists, SingleChoiceListsOfferEveryChoiceAndMarkTheCurrentOne) {
    PanelFixture f;
    const auto& theme = widgets::Theme::default_theme();
    const auto marked = [&](std::string_view id) {
        const Element* e = f.t.find(id);
        // The current choice is recognised by the theme's selected background. A row that is not
        // drawn counts as unmarked.
        return e != nullptr && e->style().background == theme.selected;
    };
    struct Case {
        const char* prefix;
        const char* row;
        std::vector<std::string> labels;
        std::size_t current;
    };
    const Case cases[] = {
        {"shared-group-by", "shared-group-by-option", {"None", "Drone", "VTX", "Object", "Location"}, 0},
        {"shared-bucket", "shared-bucket-option", {"Minute", "Hourly", "Daily", "Weekly", "Monthly"}, 2},
        {"shared-range-aggregate", "shared-range-aggregate-option", {"Avg", "Min", "Max", "P50", "Std"}, 0},
        {"shared-time-range", "shared-time-range-option", {"24h", "7d", "30d", "All"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        open_popover(f, c.prefix);
        EXPECT_EQ(row_texts(f, c.row, c.labels.size()), c.labels);
        // No row follows the last label, so the list offers these choices and no more. The loop
        // below then checks that the current row, and no other, is marked.
        EXPECT_EQ(f.t.find(element_id(c.row, c.labels.size())), nullptr);
        for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(marked(element_id(c.row, i)), i == c.current) << i;
        EXPECT_FLOAT_EQ(f.t.bounds_of(element_id(c.row, 0)).width, 220);
    }

    // With a custom span the time list starts with it, disabled, and marks none of the four.
    f.set([](DesktopHome& h) { h.custom_time_window = std::pair<std::int64_t, std::int64_t>{1709251200, 1709855999}; });
    // The time list was opened last in the loop and is still open, so the new span appears in it
    // without another press.
    EXPECT_EQ(f.t.text_of("shared-time-range-active-custom"), "2024-03-01..2024-03-07");
    EXPECT_TRUE(f.disabled("shared-time-range-active-custom"));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(marked(element_id("shared-time-range-option", i))) << i;
    f.t.click("shared-time-range-active-custom");
    EXPECT_TRUE(f.h().custom_time_window) << "the custom row does nothing";
    // This works without opening the list again because the press on the disabled row left it
    // open. Row 3 is All: choosing it drops the custom span, sets the range and closes the list.
    f.t.click(element_id("shared-time-range-option", 3));
    EXPECT_FALSE(f.h().custom_time_window);
    EXPECT_EQ(f.h().settings.range, TimeRange::All);
    EXPECT_EQ(f.t.find("shared-time-range-popover"), nullptr);
}

TEST(Dropdown, OpenAndCloseReportsRedrawOnlyOnAChangeAndATabChangeClosesAll) {
    PanelFixture f;
    open_popovers(f, {"shared-bucket", "shared-vtx"});
    EXPECT_NE(f.t.find("shared-bucket-popover"), nullptr) << "both render open";
    EXPECT_NE(f.t.find("shared-vtx-popover"), nullptr);
    // The first refresh lands now, not between the steps that count frames.
    ASSERT_TRUE(testing::settle_window(f.t));
    const std::uint64_t frames = f.t.frames_drawn();
    // The first report says open for a list that is open, the second closed for one that is
    // closed. Neither changes the open set, so neither may cost a frame; the third report does
    // change it and costs one.
    f.act([](DesktopHome& h, HomeContext& cx) { on_dropdown_open_change(h, cx, "shared-bucket-popover", true); });
    f.act([](DesktopHome& h, HomeContext& cx) { on_dropdown_open_change(h, cx, "shared-event-popover", false); });
    EXPECT_EQ(f.t.frames_drawn(), frames);
    f.act([](DesktopHome& h, HomeContext& cx) { on_dropdown_open_change(h, cx, "shared-bucket-popover", false); });
    EXPECT_EQ(f.t.frames_drawn(), frames + 1);
    EXPECT_EQ(f.t.find("shared-bucket-popover"), nullptr);

    // The trigger toggles, a press outside closes, and so does a page change.
    f.t.click("shared-bucket-dropdown");
    EXPECT_NE(f.t.find("shared-bucket-popover"), nullptr);
    // The trigger lies outside the popover. If the press closed the list as an outside press and
    // then toggled it as well, the list would be open again, so the end state is what matters
    // here.
    f.t.click("shared-bucket-dropdown");
    EXPECT_EQ(f.t.find("shared-bucket-popover"), nullptr) << "the second press on the trigger closes it";
    f.t.click("shared-bucket-dropdown");
    f.t.mouse_down({100, 400});
    f.t.mouse_up({100, 400});
    EXPECT_EQ(f.t.find("shared-bucket-popover"), nullptr) << "a press outside closes it";
    f.t.click("shared-bucket-dropdown");
    f.set([](DesktopHome& h) { h.set_home_tab(HomeTab::Chart); });
    EXPECT_TRUE(f.h().open_popovers.empty());
    EXPECT_EQ(f.t.find("shared-vtx-popover"), nullptr);
    EXPECT_EQ(f.t.find("shared-bucket-popover"), nullptr);
}

}  // namespace
}  // namespace orvane::desktop

// Releases on the chart -----------------------------------------------------------------------

namespace orvane::desktop {
namespace {

// Bucket i is day i + 1 of May 2024, with no gaps. The release tests below count on this when they
// turn a bucket index into a date.
std::vector<TimelineChartPoint> daily_buckets() {
    std::vector<TimelineChartPoint> out;
    for (const char* key : {"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-04", "2024-05-05"}) {
        out.push_back({key, 0, 1, false});
    }
    return out;
}

//! A chart of five buckets 100 px apart, the first 6 px in from the left edge.
constexpr Bounds kChart{0, 0, 412, 100};

TEST(ChartRelease, FindsTheBucketUnderThePointerAsThePainterPlacesThem) {
    struct Case {
        Bounds bounds;
        std::size_t shown;
        Point pointer;
        std::optional<std::size_t> want;
    };
    // Five buckets stand at x = 6, 106, 206, 306 and 406, since 412 less 6 on both sides leaves
    // 400 for four gaps. The nearest one wins: 155 is 1.49 gaps in and gives 1, 156 is 1.5 and
    // gives 2. The right and bottom edges still belong to the chart, 413 does not. A single bucket
    // takes the whole width, and a chart 12 wide has no room left between its margins.
    const Case cases[] = {
        {kChart, 5, {6, 50}, 0},        {kChart, 5, {0, 50}, 0},          {kChart, 5, {155, 50}, 1},
        {kChart, 5, {156, 50}, 2},      {kChart, 5, {412, 100}, 4},       {kChart, 5, {413, 50}, std::nullopt},
        {kChart, 5, {50, -1}, std::nullopt}, {kChart, 1, {300, 50}, 0},   {kChart, 0, {50, 50}, std::nullopt},
        {{0, 0, 12, 100}, 3, {6, 50}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pointer.x) + " of " + std::to_string(c.shown));
        EXPECT_EQ(chart_bucket_at(c.bounds, c.shown, c.pointer), c.want);
    }
}

TEST(ChartRelease, ADragSetsTheCustomWindowPrunesTheChartAndCommits) {
    PanelFixture f;
    f.set([](DesktopHome& h) {
        h.library_timeline.timeline_chart_bounds = kChart;
        // Pruning is checked on all three kinds of series. The window will be 1 to 3 May, so 4 May
        // goes here, 30 April goes from the metric and 5 May from the grouped series, while
        // "unknown" cannot be placed in time and stays.
        h.library_timeline.charts.event_trend = {{"2024-05-01", 1}, {"2024-05-04", 2}, {"unknown", 3}};
        h.library_timeline.charts.metric_trend_by_name["rssi"] = {{"2024-04-30", 1.0, 2.0}, {"2024-05-02", 3.0, 4.0}};
        h.library_timeline.charts.grouped_event_series = {{"Runs (Drone: A)", {{"2024-05-05", 1}}}};
        h.library_timeline.timeline_hover_bucket = 4;
        h.library_timeline.timeline_drag_start = 2;  // pressed on 2024-05-03, released on 2024-05-01
    });
    const auto buckets = daily_buckets();
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {6, 50}); });
    const DesktopHome& h = f.h();
    ASSERT_TRUE(h.custom_time_window);
    // The press was on bucket 2 and the release at x = 6 is on bucket 0, so the ends are swapped.
    // The window runs from 2024-05-01 00:00:00 UTC to the last second of 3 May, which is three
    // days less one second, 259199.
    EXPECT_EQ(*h.custom_time_window, (std::pair<std::int64_t, std::int64_t>{1714521600, 1714780799}));
    EXPECT_EQ(h.library_timeline.charts.event_trend.size(), 2u) << "2024-05-04 dropped, the unreadable key kept";
    EXPECT_EQ(h.library_timeline.charts.metric_trend_by_name.at("rssi").size(), 1u);
    // The series has lost its one point but is still in the list under its name.
    EXPECT_TRUE(h.library_timeline.charts.grouped_event_series.front().second.empty());
    EXPECT_FALSE(h.library_timeline.timeline_hover_bucket);
    EXPECT_FALSE(h.library_timeline.timeline_drag_start);
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Shared);
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "2024-05-01..2024-05-03");
}

TEST(ChartRelease, ReleasesThatEndNoPressOrLeaveTheChartDoNothing) {
    PanelFixture f;
    const auto buckets = daily_buckets();
    const std::uint64_t generation = f.h().refresh_generation;
    // No layout yet: the press just ends.
    f.set([](DesktopHome& h) { h.library_timeline.timeline_drag_start = 1; });
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {6, 50}); });
    EXPECT_FALSE(f.h().library_timeline.timeline_drag_start);
    // Outside the chart without an end bucket, and with no press at all.
    f.set([](DesktopHome& h) {
        h.library_timeline.timeline_chart_bounds = kChart;
        h.library_timeline.timeline_drag_start = 1;
    });
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {600, 50}); });
    // The release before this one ended the press although it was outside the chart. This one is
    // over bucket 0, but with no press left to end it does nothing.
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {6, 50}); });
    // A drag whose far end is past the bucket list, and one over keys that do not read.
    auto unreadable = buckets;
    // The drag runs from bucket 1 back to bucket 0, and bucket 0 now has a key without a date, so
    // no window can be built from it.
    unreadable[0].bucket = "total";
    f.set([](DesktopHome& h) { h.library_timeline.timeline_drag_start = 1; });
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, unreadable, 5, {6, 50}); });
    f.set([](DesktopHome& h) { h.library_timeline.timeline_drag_start = 1; });
    // With nine buckets shown the gap is 50, and x = 412 is nearest to bucket 8. The list passed
    // in has five entries, so the far end has no key and the drag is dropped.
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 9, {412, 50}); });
    EXPECT_FALSE(f.h().custom_time_window);
    // Checked once for all five releases above: none of them may have asked for a refresh.
    EXPECT_EQ(f.h().refresh_generation, generation);

    // Outside the chart the press's end bucket counts.
    f.set([](DesktopHome& h) {
        h.library_timeline.timeline_drag_start = 0;
        h.library_timeline.timeline_drag_end = 1;
    });
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {600, 50}); });
    // The pointer at x = 600 has no bucket, so the drag ends on the stored bucket 1. Buckets 0 and
    // 1 give 1 and 2 May, two days less one second.
    EXPECT_EQ(f.h().custom_time_window, (std::pair<std::int64_t, std::int64_t>{1714521600, 1714694399}));
}

TEST(ChartRelease, AClickOnOneBucketNarrowsTheTableToItAndTheRunsToggleResolvesItAgain) {
    PanelFixture f;
    const auto buckets = daily_buckets();
    f.set([](DesktopHome& h) {
        h.set_home_tab(HomeTab::Chart);
        h.library_timeline.timeline_chart_bounds = kChart;
        h.library_timeline.timeline_drag_start = 3;
    });
    // x = 300 is 2.94 gaps in and rounds to bucket 3, the bucket that was pressed. Press and
    // release on the same bucket make a click, which picks that bucket for the table and sets no
    // custom window.
    f.act([&](DesktopHome& h, HomeContext& cx) { handle_chart_mouse_up(h, cx, buckets, 5, {300, 50}); });
    f.t.run_until_parked();  // the bucket's runs are queried in the background
    f.t.draw(false);
    ASSERT_TRUE(f.h().selected_bucket_filter);
    EXPECT_EQ(f.h().selected_bucket_filter->bucket_key, "2024-05-04");
    // A click leaves the hover on its bucket, whereas a drag clears it.
    EXPECT_EQ(f.h().library_timeline.timeline_hover_bucket, 3u);
    EXPECT_EQ(f.h().active_tab, HomeTab::Videos);
    EXPECT_EQ(f.t.text_of("shared-time-range-dropdown"), "2024-05-04");

    // The Runs toggle on the timeline resolves the bucket for the new series and stays there.
    f.set([](DesktopHome& h) {
        h.set_home_tab(HomeTab::Chart);
        h.settings.selected_event_types = {"power_loop"};
        // Emptied so that finding power_loop in it later proves that the toggle resolved the
        // bucket again. The list is opened after the page change because set_home_tab closes open
        // lists.
        h.selected_bucket_filter->event_types.clear();
        h.open_popovers.open("shared-event-popover");
    });
    // Runs can be switched off here because the ticked maneuver remains as a series. With no other
    // series the same click would leave Runs on.
    f.act([](DesktopHome& h, HomeContext& cx) { on_runs_toggle_click(h, cx); });
    f.t.run_until_parked();
    f.t.draw(false);
    EXPECT_FALSE(f.h().settings.selected_runs);
    EXPECT_EQ(f.h().active_tab, HomeTab::Chart);
    EXPECT_TRUE(f.h().open_popovers.empty());
    ASSERT_TRUE(f.h().selected_bucket_filter);
    EXPECT_EQ(f.h().selected_bucket_filter->event_types, std::vector<std::string>{"power_loop"});
    EXPECT_EQ(f.newest_refresh(), DesktopRefreshKind::Full) << "no filter options yet: nothing saved";
}

TEST(ChartRelease, PruningAnEmptyOrUnreadableChartReportsNothing) {
    PanelFixture f;
    f.set([](DesktopHome& h) { h.library_timeline.charts.event_trend = {{"unknown", 1}}; });
    f.act([](DesktopHome& h, HomeContext&) {
        // The start lies after the end, so the range is empty and nothing is pruned. The next call
        // has a proper range, but the one key in the chart cannot be read and is kept. Both report
        // false, and the status text stays as it was.
        EXPECT_FALSE(retain_chart_data_in_range(h, 10, 5));
        EXPECT_FALSE(retain_chart_data_in_range(h, 0, 10));
        EXPECT_EQ(h.library_status, "Ready");
        EXPECT_EQ(h.library_timeline.charts.event_trend.size(), 1u);
    });
}

}  // namespace
}  // namespace orvane::desktop
