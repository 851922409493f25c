// A 200-video library kept in a remote libSQL database, served by the fake
// pipeline server behind a loopback proxy that adds 50 ms to every request,
// as a distant server would. Each benchmark is one thing the pilot does:
// start-up's reads (the prompt storage and drone-name groups read while the
// window opens, the saved cuts, then the first full refresh that shows the
// list), selecting a video, a VTX filter chip, a drone-name correction (the
// write alone, then with the refresh that follows it), persisting one
// scanned run and removing a video. Counters give the pipeline requests of
// one operation and, for writes, the longest time the server held a
// transaction open and the requests that carried vocabulary seed rows or
// backfill updates.
//
// The benchmarks run in the order they are registered, start-up first, in
// one process: start-up meets a process that has not reached the database
// yet, and everything after it a process that has, as in the window.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "bench_check.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "processor/analytics.hpp"
#include "processor/persistence/library_removal.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "support/fake_libsql_server.hpp"
#include "support/fixture_library.hpp"
#include "support/latency_proxy.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;
using orvane::bench::check;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRoundTrip{50};
constexpr const char* kToken = "bench-token";

struct RemoteLibrary {
    TempDir dir;
    testing::FixtureLibrary fixture;
    std::unique_ptr<testing::FakeLibsqlServer> server;
    std::unique_ptr<testing::LatencyProxy> proxy;
    core::DatabaseLocation location;
    //! Requests that carried seed rows, and backfill updates.
    std::atomic<int> seed_requests = 0;
    std::atomic<int> backfill_requests = 0;
};

RemoteLibrary& library() {
    static RemoteLibrary* const lib = [] {
        auto dir = check(TempDir::create_in_temp("orvane-remote-bench-"));
        testing::FixtureLibraryOptions options;
        options.videos = 200;
        options.media_videos = 0;
        options.thumbnails = false;
        auto fixture = check(testing::generate_fixture_library(dir.path() / "orvane", options));
        auto* made = new RemoteLibrary{std::move(dir), std::move(fixture), nullptr, nullptr, {}};
        made->server = std::make_unique<testing::FakeLibsqlServer>(kToken);
        // A real server waits a while for another stream's write lock.
        made->server->set_busy_timeout(5000);
        const std::string url = made->server->add_database(made->fixture.database_path());
        std::string target = url.substr(0, url.rfind('/'));
        made->proxy = std::make_unique<testing::LatencyProxy>(target, kRoundTrip);
        made->location = {made->proxy->route(url), std::string(kToken)};
        made->server->set_after_request([made](const nlohmann::json& requests) {
            const std::string text = requests.dump();
            if (text.find("INSERT INTO event_definitions") != std::string::npos) ++made->seed_requests;
            if (text.find("UPDATE video_outputs SET extracted_datetime = CASE") != std::string::npos) {
                ++made->backfill_requests;
            }
        });
        return made;
    }();
    return *lib;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Requests and time of one step, added to the counters under `name`; returns the time.
template <class Step>
double timed_step(benchmark::State& state, const char* name, Step&& step) {
    RemoteLibrary& lib = library();
    const int before = lib.proxy->requests();
    const int seeds_before = lib.seed_requests;
    const int backfills_before = lib.backfill_requests;
    const auto start = Clock::now();
    step();
    const double ms = ms_since(start);
    state.counters[std::string(name) + "_ms"] += ms;
    state.counters[std::string(name) + "_requests"] += lib.proxy->requests() - before;
    if (const int seeds = lib.seed_requests - seeds_before; seeds > 0) {
        state.counters[std::string(name) + "_seed_requests"] += seeds;
    }
    if (const int backfills = lib.backfill_requests - backfills_before; backfills > 0) {
        state.counters[std::string(name) + "_backfill_requests"] += backfills;
    }
    return ms;
}

void per_iteration(benchmark::State& state) {
    for (auto& [name, counter] : state.counters) counter.flags = benchmark::Counter::kAvgIterations;
}

desktop::DesktopRefreshRequest refresh_request(desktop::DesktopRefreshKind kind) {
    desktop::DesktopRefreshRequest request;
    request.kind = kind;
    request.settings.range = desktop::TimeRange::All;
    return request;
}

void BM_Startup(benchmark::State& state) {
    RemoteLibrary& lib = library();
    namespace prompts = processor::persistence::prompts;
    for (auto _ : state) {
        double list_shown = timed_step(state, "window", [&] {
            (void)prompts::clear_built_in_prompt_overrides(lib.location.url, lib.location.auth_token);
            check(prompts::load_user_prompt_context(lib.location.url, lib.location.auth_token));
            check(core::filter_canonicalization::list_canonical_groups(
                lib.location, core::filter_canonicalization::kDroneNameDimension));
        });
        timed_step(state, "saved_cuts", [&] {
            check(processor::persistence::videos::saved_cuts::list_saved_cuts(lib.location.url,
                                                                             lib.location.auth_token));
        });
        // The saved cuts load beside the refresh; the list shows once the window's reads and the refresh are done.
        list_shown += timed_step(state, "refresh", [&] {
            check(desktop::run_desktop_refresh_job(lib.location, refresh_request(desktop::DesktopRefreshKind::Full)));
        });
        state.counters["list_shown_ms"] += list_shown;
    }
    per_iteration(state);
}

void BM_SelectVideo(benchmark::State& state) {
    RemoteLibrary& lib = library();
    const auto& video = lib.fixture.videos.front();
    for (auto _ : state) {
        timed_step(state, "details", [&] {
            desktop::SelectedVideoKey key{video.video_id, std::nullopt, 1, 3600};
            check(desktop::SelectedVideoDataStore::run_load_job(key, lib.location));
        });
        timed_step(state, "corrections", [&] {
            auto loaded = desktop::SelectedVideoCorrectionsStore::run_load_job(video.video_id, lib.location);
            check(std::move(loaded.corrections));
        });
    }
    per_iteration(state);
}

void BM_FilterChip(benchmark::State& state) {
    RemoteLibrary& lib = library();
    desktop::DesktopRefreshRequest request = refresh_request(desktop::DesktopRefreshKind::Shared);
    request.settings.selected_vtx_types = {"analog"};
    for (auto _ : state) {
        timed_step(state, "refresh", [&] { check(desktop::run_desktop_refresh_job(lib.location, request)); });
    }
    per_iteration(state);
}

void BM_DroneNameCorrection(benchmark::State& state) {
    RemoteLibrary& lib = library();
    const auto& video = lib.fixture.videos.at(1);
    namespace overrides = processor::persistence::videos::manual_overrides;
    int round = 0;
    for (auto _ : state) {
        const std::string name = ++round % 2 ? "Bench Quad A" : "Bench Quad B";
        lib.server->reset_longest_write_lock();
        timed_step(state, "write", [&] {
            check(overrides::update_video_run_drone_name(lib.location.url, lib.location.auth_token, video.video_id,
                                                         video.latest_run().run_id, name));
        });
        state.counters["write_lock_ms"] += lib.server->longest_write_lock().count() / 1000.0;
        timed_step(state, "refresh", [&] {
            check(desktop::run_desktop_refresh_job(lib.location, refresh_request(desktop::DesktopRefreshKind::Full)));
        });
    }
    per_iteration(state);
}

processor::AnalyticsRecord scanned_record(const std::string& input_path) {
    processor::AnalyticsRecord record;
    record.schema_version = processor::kRecordSchemaVersion;
    record.taxonomy_version = processor::kTaxonomyVersion;
    record.provider = "gemini";
    record.model = "model-a";
    record.source = {input_path, "new-flight.mp4", "2024-05-01T10:00:00", "filename_pattern"};
    record.video_duration_seconds = 120.0;
    record.drone_name = "Nazgul";
    record.video_summary = "Loops and flips over a field.";
    record.keyframe_timestamp = "00:30";
    processor::OsdAnalysis osd;
    for (int i = 0; i < 8; ++i) {
        processor::OsdMetadata metadata;
        metadata.rssi = 40.0 + i;
        metadata.drone_battery_level = 16.0 - 0.1 * i;
        metadata.vtx_type = "analog";
        osd.samples.push_back({"power_loop", 10.0 * i, "before", 10.0 * i - 1, metadata});
    }
    record.osd = osd;
    for (int i = 0; i < 10; ++i) {
        const std::string time = "00:" + std::to_string(10 + i * 4);
        record.events.push_back({"trick", "maneuver", time, "Power loop over the big tree", {}, 0.8, {{"field"}},
                                 "clean exit"});
        record.closed_events.push_back({i % 2 ? "flip" : "power_loop", time, "Trick over the tree", 0.8});
    }
    record.objects = {{"big tree", 2}, {"white car", 1}};
    record.locations = {{"field", 0.9, true}, {"forest", 0.4, false}};
    return record;
}

void BM_PersistRun(benchmark::State& state) {
    RemoteLibrary& lib = library();
    // A recording that is not there: no thumbnail is made, so the figure is the artifact and database cost.
    const std::string input = (lib.dir.path() / "absent" / "new-flight.mp4").string();
    const processor::AnalyticsRecord record = scanned_record(input);
    const std::string payload = check(processor::serialize_record(record, processor::OutputFormat::Json));
    int run = 0;
    for (auto _ : state) {
        processor::persistence::PersistOptions options;
        options.artifact_root = lib.fixture.artifact_root();
        options.database_url = lib.location.url;
        options.auth_token = lib.location.auth_token;
        options.video_id = "vid-bench" + std::to_string(++run);
        options.run_id = "run-" + std::to_string(1714557600000 + run);
        options.enabled = true;
        lib.server->reset_longest_write_lock();
        timed_step(state, "persist", [&] {
            check(processor::persistence::persist_record(input, processor::OutputFormat::Json, record, payload,
                                                         options));
        });
        state.counters["write_lock_ms"] += lib.server->longest_write_lock().count() / 1000.0;
    }
    per_iteration(state);
}

void BM_RemoveVideo(benchmark::State& state) {
    RemoteLibrary& lib = library();
    std::size_t next = lib.fixture.videos.size() / 2;
    for (auto _ : state) {
        const std::string& video_id = lib.fixture.videos.at(next++).video_id;
        lib.server->reset_longest_write_lock();
        timed_step(state, "removal", [&] {
            check(processor::persistence::delete_video_from_library(lib.location.url, lib.location.auth_token,
                                                                    video_id));
        });
        state.counters["write_lock_ms"] += lib.server->longest_write_lock().count() / 1000.0;
    }
    per_iteration(state);
}

BENCHMARK(BM_Startup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectVideo)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterChip)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DroneNameCorrection)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersistRun)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveVideo)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
