// The main view's native-view coordination: both frame steps with a live, playing preview on
// the Videos page and nothing changing (the work every frame of a playing preview repeats),
// and one map pin selection of a cluster of 5,000 markers turned into a map-area filter.
#include "desktop/home/home.hpp"
#include "desktop/preview/native_coordination.hpp"
#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvane;
using desktop::DesktopHome;

void BM_CoordinateNativeViewsLivePreview(benchmark::State& state) {
    auto dir = testing::make_test_dir("orvane-coordination-bench-");
    const std::string clip = (dir.path() / "2024-05-01 quarry line.mp4").string();
    (void)write_file_atomically(clip, "not decoded here");
    ui::TestAppContext t;
    ui::Window& window = t.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    auto home = t.app().new_entity<DesktopHome>([&](ui::Context<DesktopHome>&) {
        DesktopHome h;
        h.settings_path = dir.path() / "desktop-settings.json";
        h.active_tab = desktop::HomeTab::Videos;
        h.preview_source = desktop::PreviewSourceState::ready({clip, 12, false});
        return h;
    });
    auto player = std::make_unique<testing::FakePreviewPlayer>();
    player->load(clip, 12, 1.0f);
    player->play();
    platform::PreviewHost& host = platform::ensure_native_preview_host(window);
    host.player = std::move(player);
    host.source_key = desktop::native_preview_source_key(clip, 12);
    host.hidden = false;
    const auto frame = [&] {
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            h.coordinate_native_views_before_layout(window, cx);
            h.coordinate_native_views_after_layout(window, cx);
        });
    };
    // The first frame starts the recheck of the file; its answer is taken before the loop.
    frame();
    while (home.update(t.app(), [](DesktopHome& h, ui::Context<DesktopHome>&) {
        desktop::drain_source_check_results(h);
        return h.source_check.source_check_receiver.has_value();
    })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto _ : state) {
        frame();
        benchmark::ClobberMemory();
    }
    platform::detach_native_preview_host(window);
}
BENCHMARK(BM_CoordinateNativeViewsLivePreview)->Unit(benchmark::kMicrosecond);

void BM_MapPinSelection5000Markers(benchmark::State& state) {
    std::vector<core::service::locations::EffectiveVideoLocation> markers(5000);
    std::string id = "cluster:quarry:";
    for (std::size_t i = 0; i < markers.size(); ++i) {
        markers[i].latitude = 46.0 + static_cast<double>(i % 97) * 0.001;
        markers[i].longitude = 7.0 + static_cast<double>(i % 89) * 0.001;
        if (i > 0) id += ',';
        id += std::to_string(i);
    }
    for (auto _ : state) {
        auto filter = desktop::map_area_filter_for_pin(id, markers);
        benchmark::DoNotOptimize(filter);
    }
}
BENCHMARK(BM_MapPinSelection5000Markers)->Unit(benchmark::kMicrosecond);

}  // namespace
