// Runs under xvfb-run: the Video Library's timeline mode in the real main window on a fixture
// library, over its last 30 days, with the chart data the refresh worker loads. Saves
// "timeline-runs-maneuvers.png" (runs and two maneuvers per day), "timeline-grouped-drone.png"
// (a metric grouped by drone, areas, legend and a tooltip under the pointer) and
// "timeline-empty.png" (nothing selected).
#include "desktop/library_window.hpp"
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "core/service.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library_timeline/library_timeline.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/chart.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::screenshot_dir;

// Adds two steps to the shared library window: changing the home view and moving the pointer. Both
// end by running the GLFW loop, so a test reads state and saves pictures only after frames have
// been drawn.
struct TimelineWindow : testing_support::LibraryWindow {
    TimelineWindow() : LibraryWindow("orvane-timeline-window-") {}
    // Reading the entity gives a const reference. The cast is for looking at state between steps;
    // changes go through update(), which also runs the frames that show them.
    DesktopHome& home() { return const_cast<DesktopHome&>(main.home.read(app)); }
    //! Changes the view, then draws until the refresh it may have asked for has been applied.
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        // The wait is bounded: 400 turns of 25 ms come to about ten seconds. Running out raises no
        // failure here, so a caller has to assert on the data it expects.
        for (int i = 0; i < 400 && home().refresh_in_progress; ++i) glfw->run_once(25ms);
        // Loaded data still needs frames. A first layout only measures the plot and a following
        // frame stores its bounds, so stopping as soon as the flag clears could leave
        // timeline_chart_bounds unset.
        for (int i = 0; i < 6; ++i) glfw->run_once(10ms);
    }
    void move_to(ui::Point p) {
        main.window->dispatch_mouse_move(p);
        for (int i = 0; i < 4; ++i) glfw->run_once(10ms);
    }
};

TEST(LibraryTimelineWindow, ChartsThirtyDaysUngroupedGroupedAndEmpty) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 1500;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    std::int64_t newest = 0;
    // The range is anchored to the newest recording rather than to the clock, so the cached
    // library fills the chart whenever the test runs. With a newest time of 10,000,000, end is
    // 10,086,400 and start is 7,494,400.
    for (const auto& video : library->videos) newest = std::max(newest, video.recorded_at);
    const std::int64_t end = newest + 86400;
    const std::int64_t start = end - 30 * 86400;

    auto filter_options = core::service::fetch_filter_options(library->location());
    ASSERT_TRUE(filter_options) << filter_options.error();
    // The first two event types are indexed below, so the test has to stop here with fewer.
    ASSERT_GE(filter_options->event_types.size(), 2u);
    const std::vector<std::string> metrics = filter_options->metric_names;
    const std::string metric =
        std::find(metrics.begin(), metrics.end(), "rssi") != metrics.end() ? "rssi" : metrics.front();

    TimelineWindow w;
    ASSERT_TRUE(w.open(*library));
    // An empty change only waits: a refresh already under way finishes before the next step sets
    // its own range and filters.
    w.update([](DesktopHome&, ui::Context<DesktopHome>&) {});
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.set_home_tab(HomeTab::Chart);
        h.custom_time_window = std::pair{start, end};
        h.settings.bucket = ChartBucket::Daily;
        h.settings.selected_runs = true;
        h.settings.selected_event_types = {filter_options->event_types[0], filter_options->event_types[1]};
        h.request_data_refresh(DesktopRefreshKind::Full, cx);
    });
    ASSERT_FALSE(w.home().library_timeline.charts.event_trend.empty()) << "the refresh brought the runs per day";
    // The optional is dereferenced after the next refresh, so a missing layout has to end the test
    // here.
    ASSERT_TRUE(w.home().library_timeline.timeline_chart_bounds);
    // Legend ids count from 0: runs take 0 and the two maneuvers 1 and 2, so finding #2 proves
    // that all three series arrived.
    EXPECT_NE(w.main.window->find("chart-legend-series#2"), nullptr);
    w.save("timeline-runs-maneuvers.png");

    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.settings.chart_group_by = ChartGroupBy::Drone;
        h.settings.selected_runs = false;
        h.settings.selected_event_types.clear();
        h.settings.selected_metric_names = {metric};
        h.request_data_refresh(DesktopRefreshKind::Full, cx);
    });
    ASSERT_FALSE(w.home().library_timeline.charts.grouped_metric_series.empty()) << "grouped " << metric << " series";
    const ui::Bounds plot = *w.home().library_timeline.timeline_chart_bounds;
    // The pointer over the bucket where the second series peaks.
    const auto& model = w.home().library_timeline.charts.grouped_metric_series.front().second;
    // With no points, max_element would return end() and the dereference below would be undefined.
    ASSERT_FALSE(model.empty());
    const std::string peak =
        std::max_element(model.begin(), model.end(), [](const auto& a, const auto& b) {
            return a.max_value.value_or(-1e9) < b.max_value.value_or(-1e9);
        })->bucket;
    // The pointer position needs the index in the drawn series. Zero-filling adds buckets there,
    // so a position in the raw points above could name a different day.
    const auto chart = timeline_chart_model(w.home(), w.main.window->viewport().width);
    ASSERT_FALSE(chart->visible_series.empty());
    const auto& points = chart->visible_series.front().points;
    std::size_t index = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].bucket == peak) index = i;
    }
    // The plot is 320 px high, so 120 px below its top is well inside, and point_x gives the same
    // x at which the chart places that bucket.
    w.move_to({widgets::ChartGeometry{plot}.point_x(index, points.size()), plot.y + 120});
    EXPECT_TRUE(w.home().library_timeline.timeline_hover_bucket);
    w.save("timeline-grouped-drone.png");

    // Only view settings change, so a notify is enough and no data is requested. The hover is
    // reset as well, since the pointer has not left the plot and its tooltip could otherwise stay
    // in the picture.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.settings.chart_group_by = ChartGroupBy::None;
        h.settings.selected_metric_names.clear();
        h.library_timeline.timeline_legend_selection.clear();
        h.library_timeline.timeline_hover_bucket.reset();
        cx.notify();
    });
    EXPECT_NE(w.main.window->last_tree().collect_text().find("No series selected. Enable runs, events, or ranges."),
              std::string::npos);
    w.save("timeline-empty.png");
}

}  // namespace
}  // namespace orvane::desktop
