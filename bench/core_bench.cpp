// Library queries on generated libraries: the filtered video list (no filter,
// one drone name, one drone group, a map area of 5,000 runs), the filter options, the chart
// series of one refresh, and the selected video's details and timeline; and the queries of the
// window on the fixture libraries the window benchmarks share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench_check.hpp"
#include "bench_library.hpp"
#include "core/achievements.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/service/trends.hpp"
#include "core/service/video_details.hpp"
#include "core/service.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;
using namespace orvane::processor::persistence;

using orvane::bench::check;

constexpr const char* kDrones[] = {"Quad A", "quad_a", "Bee", "Wasp", "Five 33", "Cinewhoop", "Racer", "Long Range"};

struct Library {
    TempDir dir;
    core::DatabaseLocation location;
};

// Videos with two runs each (the older one longer), events, objects, metrics and locations.
Library& library(int videos) {
    static std::map<int, std::unique_ptr<Library>> libraries;
    auto& slot = libraries[videos];
    if (slot) return *slot;
    auto dir = check(TempDir::create_in_temp("orvane-core-bench-"));
    const std::string path = (dir.path() / "library.db").string();
    auto session = check(open_session(path, std::nullopt));
    Connection& db = *session.connection;
    check(ensure_run_persistence_schema(db));
    check(ensure_video_locations_table(db));
    auto tx = check(db.transaction(TransactionMode::Immediate));
    for (int i = 0; i < videos; ++i) {
        const std::string video_id = "vid-" + std::to_string(i);
        check(db.execute("INSERT INTO videos VALUES (?1, ?2, ?3, '1', '1')",
                         {video_id, "/videos/clip" + std::to_string(i) + ".mp4", "clip" + std::to_string(i) + ".mp4"}));
        for (int run = 0; run < 2; ++run) {
            const std::string run_id = "run-" + std::to_string(1700000000000LL + i * 10 + run);
            check(db.execute(
                "INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
                "artifact_uri, checksum_sha256, drone_name, vtx_type, video_duration_seconds, video_summary) VALUES "
                "(?1, ?2, '1', ?3, 'ok', 'json', 'a.json', 'x', ?4, ?5, ?6, 'A flight')",
                {video_id, run_id, std::to_string(1700000000 + i * 60 + run), kDrones[(i + run) % 8],
                 (i % 3 == 0) ? "analog" : "digital_dji", run == 0 ? 120.0 : 45.0 + (i % 40)}));
            for (int e = 0; e < 3; ++e) {
                check(db.execute("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                                 "absolute_event_ts) VALUES (?1, ?2, ?3, ?4, ?5)",
                                 {video_id, run_id, e, (e == 0) ? "flip" : (e == 1 ? "roll" : "power_loop"),
                                  1700000000.0 + i * 60 + e}));
            }
            check(db.execute("INSERT INTO run_object_extractions (video_id, run_id, object_key) VALUES (?1, ?2, ?3)",
                             {video_id, run_id, (i % 2) ? "cat" : "big tree"}));
            check(db.execute("INSERT INTO run_location_extractions (video_id, run_id, location_key) VALUES (?1, ?2, "
                             "'field')",
                             {video_id, run_id}));
            for (const char* metric : {"altitude", "speed"}) {
                check(db.execute("INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name, min_value, "
                                 "max_value) VALUES (?1, ?2, ?3, ?4, ?5)",
                                 {video_id, run_id, metric, double(i % 50), double(i % 50 + 30)}));
            }
        }
        // Every 25th video has a place of its own; the others take it over within the window.
        if (i % 25 == 0) {
            check(db.execute("INSERT INTO video_locations (video_id, run_id, latitude, longitude, place_label, "
                             "updated_at) VALUES (?1, ?2, ?3, 7.4, 'Field', 1)",
                             {video_id, "run-" + std::to_string(1700000000000LL + i * 10 + 1), 46.0 + i * 1e-4}));
        }
        if (i % 10 == 0) {
            check(db.execute("INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, "
                             "display_name, event_offset_seconds, updated_at) VALUES (?1, ?2, 'orbit', 'Orbit', "
                             "5.0, '1')",
                             {video_id, "manual-event-" + std::to_string(i)}));
        }
    }
    check(tx.commit());
    slot = std::make_unique<Library>(Library{std::move(dir), {path, std::nullopt}});
    check(core::filter_canonicalization::save_canonical_group({"drone_name", "Quad Alpha", {"Quad A", "quad_a"}, "manual"},
                                                              slot->location)
              .map([](auto) {}));
    return *slot;
}

void BM_FetchFilteredVideos_Unfiltered(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(check(core::service::fetch_filtered_videos(lib.location, {})));
}

void BM_FetchFilteredVideos_OneDroneGroup(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    core::LibraryFilterSelection selection;
    selection.drone_names = {"Quad Alpha"};
    for (auto _ : state) benchmark::DoNotOptimize(check(core::service::fetch_filtered_videos(lib.location, selection)));
}

void BM_FetchFilteredVideos_OneDrone(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    core::LibraryFilterSelection selection;
    selection.drone_names = {"Bee"};
    for (auto _ : state) benchmark::DoNotOptimize(check(core::service::fetch_filtered_videos(lib.location, selection)));
}

void BM_FetchFilteredVideos_MapPairs5000(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    core::LibraryFilterSelection selection;
    for (int i = 0; i < 5000; ++i) {
        const int video = i % static_cast<int>(state.range(0));
        selection.video_run_keys.emplace_back("vid-" + std::to_string(video),
                                              "run-" + std::to_string(1700000000000LL + video * 10));
    }
    for (auto _ : state) benchmark::DoNotOptimize(check(core::service::fetch_filtered_videos(lib.location, selection)));
}

void BM_LoadFilterOptions(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(check(core::service::load_filter_options(lib.location)));
}

// One chart refresh: the runs series, five event series and three metric series.
void BM_ChartSeries(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    const core::LibraryFilterSelection all;
    for (auto _ : state) {
        benchmark::DoNotOptimize(check(core::load_event_trend(lib.location, all, std::nullopt, core::ChartBucket::Daily)));
        for (const char* key : {"flip", "roll", "power_loop", "dive", "orbit"}) {
            benchmark::DoNotOptimize(
                check(core::load_event_trend(lib.location, all, std::string(key), core::ChartBucket::Daily)));
        }
        for (const char* metric : {"altitude", "speed", "flight_time_duration"}) {
            benchmark::DoNotOptimize(check(core::service::fetch_metric_trend(
                lib.location, all, metric, core::MetricAggregate::P50, core::ChartBucket::Daily)));
        }
    }
}

// One series of each kind, to see where a refresh spends its time.
void BM_OneSeries(benchmark::State& state) {
    Library& lib = library(10000);
    const core::LibraryFilterSelection all;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                benchmark::DoNotOptimize(
                    check(core::load_event_trend(lib.location, all, std::nullopt, core::ChartBucket::Daily)));
                break;
            case 1:
                benchmark::DoNotOptimize(
                    check(core::load_event_trend(lib.location, all, std::string("flip"), core::ChartBucket::Daily)));
                break;
            default:
                benchmark::DoNotOptimize(check(core::service::fetch_metric_trend(
                    lib.location, all, state.range(0) == 2 ? "altitude" : "flight_time_duration",
                    core::MetricAggregate::P50, core::ChartBucket::Daily)));
        }
    }
}

std::string newest_run_of(int video) { return "run-" + std::to_string(1700000000000LL + video * 10 + 1); }

void BM_FetchVideoDetails(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    int video = 0;
    for (auto _ : state) {
        video = (video + 7919) % static_cast<int>(state.range(0));
        benchmark::DoNotOptimize(check(core::service::fetch_video_details(
            lib.location, "vid-" + std::to_string(video), "run-" + std::to_string(1700000000000LL + video * 10), 600)));
    }
}

void BM_FetchVideoDetails_LatestRun(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    int video = 0;
    for (auto _ : state) {
        video = (video + 7919) % static_cast<int>(state.range(0));
        benchmark::DoNotOptimize(check(
            core::service::fetch_video_details(lib.location, "vid-" + std::to_string(video), std::nullopt, 600)));
    }
}

void BM_LoadVideoTimelineEvents(benchmark::State& state) {
    Library& lib = library(static_cast<int>(state.range(0)));
    int video = 0;
    for (auto _ : state) {
        video = (video + 10) % static_cast<int>(state.range(0));  // each with a manual event
        benchmark::DoNotOptimize(check(core::service::load_video_timeline_events(
            lib.location, "vid-" + std::to_string(video), newest_run_of(video))));
    }
}

// The window's queries on the fixture libraries (several runs of some videos, groups of drone
// spellings, places, edits): what grows with the library must grow no faster than it.
enum FixtureQuery : int {
    kList = 0,          // the filtered list without filters, as the refresh reads it (briefs)
    kOneDrone = 1,      // the first drone chip that is a name outside any group
    kDroneGroup = 2,    // the first drone chip that is a group of spellings
    kOptions = 3,       // the filter options
    kDetails = 4,       // one video's details and timeline, as a selection loads them
    kAchievements = 5,  // the achievements overview
    kLibraryRows = 6,   // the processed files, the library table's rows
    kWholeList = 7,     // the filtered list without filters, whole rows
    kDetailsSpread = 8, // the details of 64 videos spread over the list, one after another
};

void BM_FixtureQuery(benchmark::State& state) {
    const auto& lib = bench::generated_library(static_cast<int>(state.range(0)));
    const auto location = lib.location();
    const auto query = static_cast<FixtureQuery>(state.range(1));
    static constexpr const char* kNames[] = {"list",           "one drone",   "drone group",
                                             "filter options", "video details", "achievements overview",
                                             "library rows",   "whole list",  "video details, 64 picks"};
    state.SetLabel(kNames[query]);
    core::MIN_RUN_DURATION_SECONDS.store(60.0);
    const auto options = check(core::service::fetch_filter_options(location));
    core::LibraryFilterSelection selection;
    if (query == kOneDrone || query == kDroneGroup) {
        // The first drone chip that is a group, or the first that is a name of its own.
        const auto groups = check(core::filter_canonicalization::list_canonical_groups(location, "drone_name"));
        for (const auto& name : options.drone_names) {
            const bool group = std::any_of(groups.begin(), groups.end(),
                                           [&](const auto& g) { return g.display_name == name; });
            if (group == (query == kDroneGroup)) {
                selection.drone_names = {name};
                break;
            }
        }
        if (selection.drone_names.empty()) std::abort();
    }
    const auto all = check(core::service::fetch_filtered_videos(location, {}));
    const auto& picked = all[all.size() / 2];
    std::size_t spread = 0;
    // The room the window's refresh gives the list once it has read the library's rows.
    const std::size_t library_rows = check(core::service::load_processed_files(location)).size();
    const std::size_t expected = library_rows + library_rows / 64 + 16;
    std::size_t rows = 0;
    for (auto _ : state) {
        switch (query) {
            case kList:
            case kOneDrone:
            case kDroneGroup: {
                auto list = check(core::service::fetch_filtered_run_briefs(location, selection, expected));
                rows = list.size();
                benchmark::DoNotOptimize(list);
                break;
            }
            case kWholeList: {
                auto list = check(core::service::fetch_filtered_videos(location, selection));
                rows = list.size();
                benchmark::DoNotOptimize(list);
                break;
            }
            case kOptions: benchmark::DoNotOptimize(check(core::service::fetch_filter_options(location))); break;
            case kDetails:
                benchmark::DoNotOptimize(check(core::service::fetch_video_details_with_timeline(
                    location, picked.video_id, picked.run_id, 600)));
                break;
            case kDetailsSpread: {
                // One run per pass, at every 64th of the list in turn: a selection anywhere.
                const auto& run = all[(all.size() * (spread++ % 64)) / 64];
                benchmark::DoNotOptimize(check(core::service::fetch_video_details_with_timeline(
                    location, run.video_id, run.run_id, 600)));
                break;
            }
            case kAchievements:
                benchmark::DoNotOptimize(check(core::achievements::load_achievement_overview(location)));
                break;
            case kLibraryRows: {
                auto files = check(core::service::load_processed_files(location));
                rows = files.size();
                benchmark::DoNotOptimize(files);
                break;
            }
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FixtureQuery)
    ->ArgsProduct({{10'000, 50'000},
                   {kList, kOneDrone, kDroneGroup, kOptions, kDetails, kAchievements, kLibraryRows, kWholeList,
                    kDetailsSpread}})
    ->ArgNames({"videos", "query"})
    ->Unit(benchmark::kMillisecond);

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FetchFilteredVideos_Unfiltered)->Apply(sizes);
BENCHMARK(BM_FetchFilteredVideos_OneDroneGroup)->Apply(sizes);
BENCHMARK(BM_FetchFilteredVideos_OneDrone)->Apply(sizes);
BENCHMARK(BM_FetchFilteredVideos_MapPairs5000)->Apply(sizes);
BENCHMARK(BM_LoadFilterOptions)->Apply(sizes);
BENCHMARK(BM_ChartSeries)->Arg(10000)->Unit(benchmark::kMillisecond);
// 0 runs, 1 one event key, 2 one metric, 3 flight time; at 10,000 videos.
BENCHMARK(BM_OneSeries)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// A selection click must cost the same in any library.
BENCHMARK(BM_FetchVideoDetails)->Apply(sizes);
BENCHMARK(BM_FetchVideoDetails_LatestRun)->Apply(sizes);
BENCHMARK(BM_LoadVideoTimelineEvents)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
