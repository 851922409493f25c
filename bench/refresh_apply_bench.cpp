// Applying a Full refresh of 10,000 library rows to the main view (the filtered rows and the
// unlocated count as the refresh worker prepares them, the selection reconcile and the
// snapshot), and the refresh and source-check drains with nothing to take.
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/source_check.hpp"
#include "ui/test_context.hpp"
#include "util/clock.hpp"

#include <benchmark/benchmark.h>

namespace orvane {
namespace {

using desktop::DesktopHome;

desktop::DesktopRefreshResult full_result(std::size_t videos) {
    desktop::DesktopRefreshResult result;
    result.filter_options.emplace();
    auto& rows = result.videos.emplace();
    auto& keys = result.filtered_video_keys.emplace();
    auto& located = result.map_locations.emplace();
    auto& counts = result.processed_file_event_counts.emplace();
    for (std::size_t i = 0; i < videos; ++i) {
        core::service::ProcessedFileRow row;
        row.video_id = "vid-" + std::string(56, 'b') + std::to_string(100000 + i);
        row.run_id = "run-17500" + std::to_string(10000000 + i);
        row.input_file_name = "flight-" + std::to_string((i * 7919) % videos) + ".mp4";
        row.input_path = "/media/flights/" + row.input_file_name;
        row.run_ts = 1'750'000'000 - static_cast<std::int64_t>((i * 104729) % 9'000'000);
        const std::string key = desktop::run_key(row.video_id, row.run_id);
        keys.insert(key);
        counts.emplace(key, std::vector<core::service::EventKeyCount>{{"power_loop", 2}, {"dive", 1}});
        if (i % 3 == 0) {
            core::service::locations::EffectiveVideoLocation location;
            location.video_id = row.video_id;
            location.run_id = row.run_id;
            located.push_back(std::move(location));
        }
        rows.push_back(std::move(row));
    }
    result.charts.emplace();
    return result;
}

void BM_ApplyFullRefresh(benchmark::State& state) {
    ui::TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) {
        DesktopHome h;
        h.settings.range = desktop::TimeRange::All;
        h.offline_mode = true;  // no source check thread per run
        return h;
    });
    const desktop::DesktopRefreshResult loaded = full_result(10'000);
    desktop::DesktopRefreshRequest request;
    request.settings.range = desktop::TimeRange::All;
    const auto clock = real_clock();
    const bool changing = state.range(0) != 0;
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        desktop::DesktopRefreshResult result = loaded;
        // A refresh after an edit: one row differs from the last one applied.
        if (changing) (*result.videos)[round % 10'000].video_summary = "edited " + std::to_string(round);
        ++round;
        desktop::prepare_filtered_rows(request, result, *clock);  // on the worker, as the window gets it
        state.ResumeTiming();
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            desktop::apply_refresh_result(h, std::move(result), desktop::DesktopRefreshKind::Full, cx);
            benchmark::DoNotOptimize(h.library_map.map_videos_without_location);
        });
    }
}
//! Argument 0: the same library again (a refresh after a filter change); 1: one row edited.
BENCHMARK(BM_ApplyFullRefresh)->ArgName("edited")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_IdleDrains(benchmark::State& state) {
    ui::TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    for (auto _ : state) {
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            desktop::drain_refresh_results(h, cx);
            desktop::drain_source_check_results(h);
        });
    }
}
BENCHMARK(BM_IdleDrains)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
