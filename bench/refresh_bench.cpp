// The data refresh job on generated libraries of 1,000 and 10,000 videos, for each refresh kind,
// with no event type selected, with three event types selected, and grouped by drone with two
// metrics selected.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_check.hpp"
#include "bench_library.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "desktop/home/refresh.hpp"
#include "support/fixture_library.hpp"
#include "util/clock.hpp"

namespace {

using namespace orvane;
using orvane::bench::check;
using desktop::DesktopRefreshKind;

struct Library {
    testing::FixtureLibrary fixture;
    core::service::FilterOptions options;
};

const Library& library(int videos) {
    static std::map<int, Library> libraries;
    auto found = libraries.find(videos);
    if (found != libraries.end()) return found->second;
    testing::FixtureLibraryOptions options;
    options.videos = videos;
    options.media_videos = 0;
    options.thumbnails = false;
    Library lib{check(testing::fixture_library_cached(options)), {}};
    lib.options = check(core::service::fetch_filter_options(lib.fixture.location()));
    return libraries.emplace(videos, std::move(lib)).first->second;
}

std::vector<std::string> first(const std::vector<std::string>& values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size()))};
}

enum Selection : int { NoEventType = 0, ThreeEventTypes = 1, DroneGroupsTwoMetrics = 2 };

void BM_RefreshJob(benchmark::State& state) {
    const Library& lib = library(static_cast<int>(state.range(0)));
    desktop::DesktopRefreshRequest request;
    request.kind = static_cast<DesktopRefreshKind>(state.range(1));
    request.settings.range = desktop::TimeRange::All;
    switch (static_cast<Selection>(state.range(2))) {
        case NoEventType:
            break;
        case ThreeEventTypes:
            request.settings.selected_event_types = first(lib.options.event_types, 3);
            break;
        case DroneGroupsTwoMetrics:
            request.settings.chart_group_by = desktop::ChartGroupBy::Drone;
            request.settings.selected_metric_names = first(lib.options.metric_names, 2);
            break;
    }
    const DesktopRefreshKind kind = request.kind;
    state.SetLabel(std::string(kind == DesktopRefreshKind::Full     ? "Full"
                               : kind == DesktopRefreshKind::Charts ? "Charts"
                                                                    : "Shared") +
                   (state.range(2) == NoEventType       ? " / no event type"
                    : state.range(2) == ThreeEventTypes ? " / 3 event types"
                                                        : " / by drone, 2 metrics"));
    for (auto _ : state) {
        auto outcome = check(desktop::run_desktop_refresh_job(lib.fixture.location(), request));
        benchmark::DoNotOptimize(outcome);
    }
}

void sizes_kinds_selections(benchmark::internal::Benchmark* b) {
    for (const int videos : {1000, 10000}) {
        for (const int kind : {0, 1, 2}) {
            for (const int selection : {0, 1, 2}) b->Args({videos, kind, selection});
        }
    }
    b->ArgNames({"videos", "kind", "selection"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RefreshJob)->Apply(sizes_kinds_selections);

// The Shared refresh a drone chip starts, part by part, on the window benchmarks' libraries: the
// filter options, the library rows (read and sorted), the filtered list of one drone with its
// map locations, the chart series, the worker's filtered rows, and the whole job with its
// filtered rows, reading the library rows or keeping those of a refresh at the same version; the
// last, the chip clicked again to clear it (no drone selected), rows kept. With the rows kept, the
// Full read before the loop has also read the filtered list and map of the same selection, as
// the window has by its second click.
enum Part : int {
    Options = 0,
    Rows = 1,
    FilteredAndMap = 2,
    Charts = 3,
    Prepare = 4,
    Whole = 5,
    WholeKept = 6,
    ClearedKept = 7
};

void BM_DroneChipRefreshPart(benchmark::State& state) {
    const testing::FixtureLibrary& lib = bench::generated_library(static_cast<int>(state.range(0)));
    const auto database = lib.location();
    const auto options = check(core::service::fetch_filter_options(database));
    desktop::DesktopRefreshRequest request;
    request.kind = DesktopRefreshKind::Shared;
    request.settings.range = desktop::TimeRange::All;
    request.settings.selected_drone_names = {options.drone_names.front()};
    const auto clock = real_clock();
    const auto part = static_cast<Part>(state.range(1));
    static constexpr const char* kNames[] = {"filter options", "library rows", "filtered list and map",
                                             "chart series",   "prepare rows", "whole job",
                                             "whole job, rows kept", "chip cleared, rows kept"};
    state.SetLabel(kNames[part]);
    desktop::DesktopRefreshResult prepared;
    desktop::DesktopRefreshResult copy;
    if (part == Prepare) prepared = check(desktop::run_desktop_refresh_job(database, request, *clock));
    desktop::KeptLibraryRows kept;
    if (part == ClearedKept) request.settings.selected_drone_names.clear();
    if (part == WholeKept || part == ClearedKept) {
        auto full = request;
        full.kind = DesktopRefreshKind::Full;
        auto read = check(desktop::run_desktop_refresh_job(database, full, *clock));
        kept = {desktop::LibraryRows(std::move(*read.videos)), read.library_version};
        // The heap one kept filtered list and map hold: a copy of what the Full read gave.
        const std::size_t heap = mallinfo2().uordblks;
        auto keys = *read.filtered_video_keys;
        auto located = *read.map_locations;
        state.counters["kept_list_and_map_mib"] = static_cast<double>(mallinfo2().uordblks - heap) / (1024.0 * 1024.0);
        state.counters["located"] = static_cast<double>(located.size());
    }
    for (auto _ : state) {
        switch (part) {
            case Options:
                benchmark::DoNotOptimize(check(core::service::fetch_filter_options(database)));
                break;
            case Rows: {
                auto rows = check(core::service::load_processed_files(database));
                desktop::sort_library_rows(rows, request.sort_mode);
                benchmark::DoNotOptimize(rows);
                break;
            }
            case FilteredAndMap: {
                const auto selection = desktop::refresh_base_selection(request, {});
                auto filtered = check(core::service::fetch_filtered_run_briefs(database, selection));
                auto located = check(core::service::locations::locate_video_rows(
                    database, filtered, desktop::continuity_window_seconds(request.settings)));
                benchmark::DoNotOptimize(located);
                break;
            }
            case Charts: {
                auto charts = request;
                charts.kind = DesktopRefreshKind::Charts;
                benchmark::DoNotOptimize(check(desktop::run_desktop_refresh_job(database, charts, *clock)));
                break;
            }
            case Prepare: {
                state.PauseTiming();
                copy = prepared;  // the last copy is freed here too, untimed
                state.ResumeTiming();
                desktop::prepare_filtered_rows(request, copy, *clock);
                benchmark::DoNotOptimize(copy.prepared_filtered_rows);
                break;
            }
            case Whole:
            case WholeKept:
            case ClearedKept: {
                auto result =
                    check(desktop::run_desktop_refresh_job(database, request, *clock, PartsRun::AtOnce, kept));
                desktop::prepare_filtered_rows(request, result, *clock);
                benchmark::DoNotOptimize(result);
                break;
            }
        }
    }
}
BENCHMARK(BM_DroneChipRefreshPart)
    ->ArgsProduct({{10'000, 50'000}, {Options, Rows, FilteredAndMap, Charts, Prepare, Whole, WholeKept, ClearedKept}})
    ->ArgNames({"videos", "part"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
