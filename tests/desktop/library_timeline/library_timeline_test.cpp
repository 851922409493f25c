// The timeline mode of the Video Library in the headless context: the chart's first layout,
// hover, press, drag and release with synthetic pointer events, the tooltip's placement, the
// status and empty texts, and the two key actions on this page.
#include "desktop/app.hpp"
#include "desktop/chart_helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library_timeline/library_timeline.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "ui/window.hpp"
#include "widgets/chart.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

std::string day_key(int day) {
    return "2024-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
}

//! The main window on the timeline page, with chart data set as a refresh would leave it.
struct TimelineFixture {
    TempDir dir = testing::make_test_dir("orvane-timeline-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    Entity<DesktopHome> home;

    TimelineFixture() {
        config = testing::startup_config_in(dir.path() / "orvane");
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        EXPECT_TRUE(on_application_started(t.app(), platform, config));
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        EXPECT_TRUE(testing::settle_window(t));
    }
    ~TimelineFixture() { (void)testing::settle_window(t); }
    DesktopHome& h() { return const_cast<DesktopHome&>(home.read(t.app())); }
    //! Changes the view as a refresh or another page would, then draws until idle.
    template <class F>
    void set(F&& fn, bool settle = true) {
        home.update(t.app(), [&](DesktopHome& value, Context<DesktopHome>& cx) {
            fn(value);
            cx.notify();
        });
        t.draw();
        if (settle) {
            EXPECT_TRUE(testing::settle_window(t));
        }
    }
    //! The timeline page with runs and one maneuver over `days` daily buckets.
    void show_chart(int days = 10) {
        set([&](DesktopHome& value) {
            value.set_home_tab(HomeTab::Chart);
            value.settings.selected_runs = true;
            value.settings.selected_event_types = {"power_loop"};
            value.library_timeline.charts = {};
            for (int d = 1; d <= days; ++d) {
                value.library_timeline.charts.event_trend.push_back({day_key(d), d % 4 + 1});
                if (d % 2 == 0)
                    value.library_timeline.charts.event_trend_by_type["power_loop"].push_back({day_key(d), 1});
            }
        });
    }
    [[nodiscard]] Bounds plot() { return h().library_timeline.timeline_chart_bounds.value_or(Bounds{}); }
    //! The window position of bucket i of n, in the middle of the plot's height.
    [[nodiscard]] Point at_bucket(std::size_t i, std::size_t n) {
        const Bounds b = plot();
        return {widgets::ChartGeometry{b}.point_x(i, n), b.y + 100};
    }
    [[nodiscard]] std::string page_text() { return t.window().last_tree().collect_text(); }
};

//! The absolutely placed element whose first child reads `title` (the tooltip), or null.
const Element* find_tooltip(const Element& e, std::string_view title) {
    if (e.style().position == Position::Absolute && !e.children().empty() &&
        e.children().front().collect_text() == title && e.children().size() > 1) {
        return &e;
    }
    for (const auto& c : e.children()) {
        if (const Element* found = find_tooltip(c, title)) return found;
    }
    return nullptr;
}

TEST(LibraryTimeline, AWidthChangeKeepsThePlotAndPlacesOnlyTheLabelsAgain) {
    DesktopHome h;
    h.settings.selected_runs = true;
    h.settings.bucket = ChartBucket::Daily;
    for (int d = 1; d <= 30; ++d) h.library_timeline.charts.event_trend.push_back({day_key(d), d});
    h.library_timeline.timeline_chart_bounds = Bounds{80, 120, 1000, 320};
    const auto plot = timeline_chart_model(h, 1152);
    const auto wide = timeline_chart_labels(h, 1152);

    h.library_timeline.timeline_chart_bounds->width = 300;
    EXPECT_EQ(timeline_chart_model(h, 1152), plot);
    const auto narrow = timeline_chart_labels(h, 1152);
    EXPECT_LT(narrow.label_indices.size(), wide.label_indices.size());
    const auto whole = build_timeline_chart_model(
        {h.library_timeline.charts, h.settings, h.library_timeline.timeline_legend_selection, 300.0f, 1152});
    EXPECT_EQ(narrow.label_indices, whole.label_indices) << "as a whole build at that width places them";
    EXPECT_EQ(narrow.label_points, whole.label_points);
    EXPECT_FLOAT_EQ(narrow.plot_width, 300);

    EXPECT_FLOAT_EQ(timeline_chart_labels(h, 2000).gutter_width, 100) << "the viewport moves the gutter";
    EXPECT_EQ(timeline_chart_model(h, 2000), plot);

    h.library_timeline.timeline_legend_selection = {"Runs"};
    EXPECT_NE(timeline_chart_model(h, 2000), plot) << "a legend pick builds the plot again";
    h.library_timeline.charts.event_trend.pop_back();
    const auto shorter = timeline_chart_model(h, 2000);
    EXPECT_EQ(shorter->bucket_keys.size(), 29u) << "so does new chart data";
    EXPECT_EQ(timeline_chart_labels(h, 2000).label_points.back().bucket, day_key(29));
}

TEST(LibraryTimeline, TheFirstLayoutStoresTheBoundsWithOneMoreFrameAndPressesBeforeDoNothing) {
    TimelineFixture f;
    f.set([](DesktopHome& h) { h.set_home_tab(HomeTab::Chart); });
    f.home.update(f.t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.selected_runs = true;
        h.library_timeline.charts.event_trend = {{day_key(1), 2}, {day_key(2), 3}};
        h.library_timeline.timeline_chart_bounds.reset();
        // A press before any layout of the chart is ignored.
        handle_chart_mouse_down(h, cx, 2, {400, 200});
        EXPECT_FALSE(h.library_timeline.timeline_drag_start);
        cx.notify();
    });
    const std::uint64_t before = f.t.frames_drawn();
    f.t.draw(false);
    EXPECT_FALSE(f.h().library_timeline.timeline_chart_bounds) << "the first frame only measures";
    EXPECT_TRUE(f.t.window().needs_redraw());
    f.t.draw(false);
    ASSERT_TRUE(f.h().library_timeline.timeline_chart_bounds);
    f.t.draw(false);
    EXPECT_FALSE(f.t.window().needs_redraw()) << "an unchanged layout asks for nothing more";
    EXPECT_EQ(f.t.frames_drawn(), before + 2);

    const Bounds b = f.plot();
    EXPECT_FLOAT_EQ(b.height, 320);
    EXPECT_GT(b.width, 600);

    // A still pointer over the chart draws nothing after its first move.
    f.t.mouse_move(f.at_bucket(1, 2));
    EXPECT_EQ(f.h().library_timeline.timeline_hover_bucket, 1u);
    (void)testing::settle_window(f.t);
    const std::uint64_t settled = f.t.frames_drawn();
    f.t.mouse_move(f.at_bucket(1, 2));
    f.t.mouse_move(f.at_bucket(1, 2));
    f.t.draw(false);
    EXPECT_EQ(f.t.frames_drawn(), settled);
}

TEST(LibraryTimeline, PressDragAndReleaseAcrossBuckets) {
    TimelineFixture f;
    f.show_chart(10);
    ASSERT_TRUE(f.h().library_timeline.timeline_chart_bounds);
    const std::size_t n = 10;

    // Press, move across three buckets, release outside the chart area: nothing stays.
    f.t.mouse_down(f.at_bucket(2, n));
    EXPECT_EQ(f.h().library_timeline.timeline_drag_start, 2u);
    for (std::size_t i : {3u, 4u, 5u}) f.t.mouse_move(f.at_bucket(i, n));
    EXPECT_EQ(f.h().library_timeline.timeline_drag_end, 5u);
    EXPECT_NE(f.page_text().find("2024-05-06"), std::string::npos) << "the tooltip follows the pointer";
    f.t.mouse_up({20, 760});
    EXPECT_FALSE(f.h().library_timeline.timeline_drag_start);
    EXPECT_FALSE(f.h().library_timeline.timeline_drag_end);
    EXPECT_FALSE(f.h().custom_time_window);

    // Leaving the plot while dragging drops the band's end; returning brings it back.
    f.t.mouse_down(f.at_bucket(1, n));
    f.t.mouse_move(f.at_bucket(4, n));
    EXPECT_EQ(f.h().library_timeline.timeline_drag_end, 4u);
    f.t.mouse_move({f.plot().x - 20, f.plot().y + 100});  // in the gutter beside the plot
    EXPECT_FALSE(f.h().library_timeline.timeline_drag_end);
    EXPECT_FALSE(f.h().library_timeline.timeline_hover_bucket);
    EXPECT_EQ(f.h().library_timeline.timeline_drag_start, 1u);
    f.t.mouse_move(f.at_bucket(3, n));
    EXPECT_EQ(f.h().library_timeline.timeline_drag_end, 3u);
    // A release on another bucket sets the custom window from the first day to the last second.
    f.t.mouse_up(f.at_bucket(3, n));
    ASSERT_TRUE(f.h().custom_time_window);
    EXPECT_EQ(f.h().custom_time_window->first, *parse_flexible_datetime("2024-05-02", ChartBucket::Daily));
    EXPECT_EQ(f.h().custom_time_window->second, *parse_flexible_datetime("2024-05-05", ChartBucket::Daily) - 1);
    (void)testing::settle_window(f.t);

    // A press and a release on one bucket open its videos in the table.
    f.show_chart(10);
    f.t.mouse_down(f.at_bucket(6, n));
    f.t.mouse_up(f.at_bucket(6, n));
    (void)testing::settle_window(f.t);  // the bucket's runs are queried in the background
    EXPECT_EQ(f.h().active_tab, HomeTab::Videos);
    ASSERT_TRUE(f.h().selected_bucket_filter);
}

TEST(LibraryTimeline, TheTooltipFlipsLeftNearTheRightEdgeAndStaysInside) {
    TimelineFixture f;
    f.show_chart(10);
    const float gutter = timeline_gutter_width(ChartBucket::Daily, 1152);
    const Bounds area{f.plot().x - gutter, f.plot().y, f.plot().width + 2 * gutter, 320};

    f.t.mouse_move(f.at_bucket(1, 10));
    const Element* tip = find_tooltip(f.t.window().last_tree(), "2024-05-02");
    ASSERT_NE(tip, nullptr);
    const float hover_x = f.at_bucket(1, 10).x;
    EXPECT_FLOAT_EQ(tip->layout().bounds.x, hover_x + 12) << "right of the hover line";

    f.t.mouse_move(f.at_bucket(9, 10));
    tip = find_tooltip(f.t.window().last_tree(), "2024-05-10");
    ASSERT_NE(tip, nullptr);
    EXPECT_LT(tip->layout().bounds.right(), f.at_bucket(9, 10).x) << "flipped to the left";
    EXPECT_LE(tip->layout().bounds.right(), area.right());

    // With twenty rows the estimate is taller than the plot: the top stays at 8 px.
    f.set([](DesktopHome& h) {
        h.settings.selected_event_types.clear();
        for (int k = 0; k < 19; ++k) h.settings.selected_event_types.push_back("trick_" + std::to_string(k));
    });
    f.t.mouse_move(f.at_bucket(0, 10));
    tip = find_tooltip(f.t.window().last_tree(), "2024-05-01");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->children().size(), 21u);
    EXPECT_FLOAT_EQ(tip->layout().bounds.y, f.plot().y + 8);
    EXPECT_GE(tip->layout().bounds.x, f.plot().x - gutter + 8);
}

TEST(LibraryTimeline, EmptyStatusAndErrorTexts) {
    TimelineFixture f;
    f.set([](DesktopHome& h) {
        h.set_home_tab(HomeTab::Chart);
        h.library_timeline.charts = {};
        h.settings.chart_group_by = ChartGroupBy::Drone;
    });
    EXPECT_NE(f.page_text().find("No grouped timeline values available for the selected filters."), std::string::npos);
    EXPECT_EQ(f.t.find("chart-legend-series#0"), nullptr) << "no chart area and no legend";

    f.set([](DesktopHome& h) {
        h.settings.chart_group_by = ChartGroupBy::None;
        h.settings.selected_runs = false;
        h.settings.selected_event_types.clear();
        h.settings.selected_metric_names.clear();
        h.refresh_in_progress = true;
        h.last_refresh_error = "Failed querying trends: disk I/O error";
    }, false);
    const std::string text = f.page_text();
    EXPECT_NE(text.find("No series selected. Enable runs, events, or ranges."), std::string::npos);
    EXPECT_NE(text.find("Loading in progress..."), std::string::npos);
    EXPECT_NE(text.find("Error: Failed querying trends: disk I/O error"), std::string::npos);
    EXPECT_EQ(text.find("Zero-filled buckets"), std::string::npos);

    // cmd-r with nothing selected turns the runs series on and reloads everything.
    f.set([](DesktopHome& h) {
        h.refresh_in_progress = false;
        h.last_refresh_error.reset();
    });
    const std::uint64_t generation = f.h().refresh_generation;
    f.t.press("cmd-r");
    EXPECT_TRUE(f.h().settings.selected_runs);
    EXPECT_EQ(f.h().refresh_generation, generation + 1);
    // On this empty library the worker may answer before the press's frame ends.
    const auto& request = f.h().waiting_refresh_request ? f.h().waiting_refresh_request : f.h().active_refresh_request;
    if (request) {
        EXPECT_EQ(request->kind, DesktopRefreshKind::Full);
    } else {
        EXPECT_FALSE(f.h().refresh_in_progress);
        EXPECT_FALSE(f.h().last_refresh_error) << *f.h().last_refresh_error;
    }
}

TEST(LibraryTimeline, EscapeClosesAFilterPopoverAndHidesTheTooltipAndTheLegendToggles) {
    TimelineFixture f;
    f.show_chart(6);
    f.t.mouse_move(f.at_bucket(2, 6));
    ASSERT_EQ(f.h().library_timeline.timeline_hover_bucket, 2u);
    f.set([](DesktopHome& h) { h.open_popovers.open("shared-event-popover"); });
    f.t.press("escape");
    EXPECT_FALSE(f.h().library_timeline.timeline_hover_bucket);
    EXPECT_TRUE(f.h().open_popovers.empty());
    EXPECT_EQ(find_tooltip(f.t.window().last_tree(), "2024-05-03"), nullptr);

    // The zero-filled maneuver days raise the note; a legend click shows one series alone.
    EXPECT_NE(f.page_text().find("Zero-filled buckets are display-only continuity points."), std::string::npos);
    f.t.click("chart-legend-series#1");
    EXPECT_EQ(f.h().library_timeline.timeline_legend_selection, (std::set<std::string>{"Maneuver: Power Loop"}));
    f.t.click("chart-legend-series#1");
    EXPECT_TRUE(f.h().library_timeline.timeline_legend_selection.empty());
}

}  // namespace
}  // namespace orvane::desktop
