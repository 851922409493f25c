// The library map's clusters and pins key for 1,000 and 10,000 located videos, and a frame of
// the map page (build, layout and paint into a draw list) whose cached pins are unchanged.
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/map/library_map.hpp"
#include "desktop/home/pages.hpp"
#include "bench_main_window.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace orvane {
namespace {

using core::service::locations::EffectiveVideoLocation;

// Videos spread over a few dozen flying spots around central Europe.
std::vector<EffectiveVideoLocation> located_videos(std::size_t n) {
    // The fixed seed restarts the same sequence on each call, so repeated runs of one build
    // cluster the same points and their timings can be compared.
    std::mt19937_64 rng(7);
    // In degrees: spots fall within 4 of the centre on each axis, and a video stays within 0.01 of
    // its spot, about 1.1 km in latitude.
    std::uniform_real_distribution<double> spot(-4.0, 4.0), jitter(-0.01, 0.01);
    std::vector<std::pair<double, double>> spots;
    for (int i = 0; i < 40; ++i) spots.emplace_back(47.0 + spot(rng), 8.0 + spot(rng));
    std::vector<EffectiveVideoLocation> videos(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& v = videos[i];
        v.video_id = "vid-" + std::to_string(i);
        v.run_id = "run-" + std::to_string(i);
        v.input_file_name = "flight-" + std::to_string(i) + ".mp4";
        // A third of the videos carry a label. Its 40 must match the number of spots, so that a
        // label names one place: video 42 is "Spot 2" and lies at spots[2].
        if (i % 3 == 0) v.place_label = "Spot " + std::to_string(i % 40);
        const auto& [lat, lon] = spots[i % spots.size()];
        v.latitude = lat + jitter(rng);
        v.longitude = lon + jitter(rng);
    }
    return videos;
}

void BM_LibraryMapClustersAndPinsKey(benchmark::State& state) {
    const auto videos = located_videos(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The view is centred where the spots are scattered, and "vid-5" exists at both sizes.
        const auto clusters = desktop::cluster_library_map(videos, {47, 8}, 7, {844, 700}, "vid-5");
        const auto pins = desktop::library_map_pins(videos, clusters);
        benchmark::DoNotOptimize(platform::build_native_map_pins_key(pins));
    }
}
BENCHMARK(BM_LibraryMapClustersAndPinsKey)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_LibraryMapPageCachedFrame(benchmark::State& state) {
    bench::BenchMainWindow main("orvane-bench-library-map-", ui::Size{1152, 900});
    ui::TestAppContext& t = main.t;
    auto& home = main.home;
    home.update(t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        h.library_map.map_locations = located_videos(10'000);
        ++h.library_map.map_locations_generation;
        h.library_map.library_map_zoom = 7;
        desktop::show_library_map_mode(h, cx);
    });
    // This untimed draw takes the cost of the new locations, so the loop measures only frames
    // whose state is unchanged.
    t.draw();
    // Without this check, a page that failed to open would still yield a plausible time.
    if (t.window().find("library-map-view") == nullptr) std::abort();
    for (auto _ : state) t.draw(true);
}
BENCHMARK(BM_LibraryMapPageCachedFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
