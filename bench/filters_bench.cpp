// The shared filters: one frame of the expanded filters panel (build, layout and paint into a
// draw list) with 5,000 drone names and the drone list open, the zero fill of a daily series
// spanning 20,000 days with gaps, and reading one bucket key back into a time.
#include "desktop/chart_helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/filters_test_support.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace orvane;
using namespace orvane::desktop;

// Times three parts of the shared filters: a forced frame of the panel, the filling of gaps in a
// daily series and the parsing of bucket keys. The panel case builds a real DesktopHome on a
// temporary directory, replaces its filter options and opens the drone list through the popover
// state, then draws once and checks for the first list entry before timing. The other two call
// pure helpers on inputs prepared ahead of the loop.
void BM_FiltersPanelFrameWithDroneListOpen(benchmark::State& state) {
    auto dir = testing::make_test_dir("orvane-filters-bench-");
    const DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    ui::TestAppContext t{ui::Size{1152, 774}};
    // The window's root needs the home and creating the home needs the window. An empty shared
    // entity breaks the circle: the root gets it first, and it is filled in before the first draw.
    auto view = std::make_shared<ui::Entity<DesktopHome>>();
    ui::Window& window = t.open_window(testing::filters_panel_root(view));
    *view = t.app().new_entity<DesktopHome>(
        [&](ui::Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config); });
    view->update(t.app(), [](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        core::service::FilterOptions options;
        for (int i = 0; i < 5000; ++i) options.drone_names.push_back("Drone " + std::to_string(i));
        options.event_types = {"power_loop", "split_s", "dive"};
        options.vtx_types = {"analog", "digital_dji"};
        h.filter_options = std::move(options);
        // One selected name is near the top of the list and one far down.
        h.settings.selected_drone_names = {"Drone 3", "Drone 4100"};
        h.open_popovers.open(dropdown_popover_id("shared-drone"));
        cx.notify();
    });
    t.draw();
    if (t.find("shared-drone-check#0") == nullptr) {
        // This marks the case as failed but does not leave the function, hence the return.
        state.SkipWithError("the drone list did not open");
        return;
    }
    for (auto _ : state) t.draw(true);
    // Waits for the refresh worker before the app and the temporary directory go out of scope.
    view->update(t.app(), [](DesktopHome& h, ui::Context<DesktopHome>&) { testing::wait_for_refresh_worker(h); });
}
BENCHMARK(BM_FiltersPanelFrameWithDroneListOpen)->Unit(benchmark::kMicrosecond);

void BM_ZeroFillDailySeriesOf20000Buckets(benchmark::State& state) {
    // Every third day has a point: 6,667 points and 13,333 gaps to fill.
    std::vector<TimelineChartPoint> points;
    const std::int64_t start = 946684800;  // 2000-01-01
    for (std::int64_t day = 0; day < 20000; day += 3) {
        points.push_back({*core::format_bucket_key("%Y-%m-%d", start + day * 86400), 0.5, 2, false});
    }
    for (auto _ : state) {
        // The input is left unchanged and a new series is returned, so each pass fills the same
        // gaps.
        auto filled = zero_fill_series_buckets(points, ChartBucket::Daily);
        benchmark::DoNotOptimize(filled.data());
    }
}
BENCHMARK(BM_ZeroFillDailySeriesOf20000Buckets)->Unit(benchmark::kMillisecond);

void BM_ParseFlexibleDatetime(benchmark::State& state) {
    // Keys and kinds are paired by position and must stay equally long.
    const std::string keys[] = {"2024-05-06", "2024-05-06 13:00", "2024-W19", "2024-05", "2024-05-06 13:45:10"};
    const ChartBucket kinds[] = {ChartBucket::Daily, ChartBucket::Hourly, ChartBucket::Weekly, ChartBucket::Monthly,
                                 ChartBucket::Minute};
    const auto index = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parse_flexible_datetime(keys[index], kinds[index]));
}
// Both ends are included, giving one case for each of the five pairs.
BENCHMARK(BM_ParseFlexibleDatetime)->DenseRange(0, 4);

}  // namespace
