// The embedded preview: one paint of an unchanged, loaded preview with no new frame (the work
// every frame of a page with the preview panel repeats), and drawing one 640 x 360 frame into
// the preview's texture with mpv's OpenGL renderer (under xvfb-run: llvmpipe; skipped without a
// display). The second redraws the current frame at a new texture size each time, so it
// includes the texture's reallocation.
#include "desktop/preview/native_preview.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace orvane;

// Uses the fake player, so the figure is the panel's own work without mpv or a display. The
// request and bounds stay the same throughout, which keeps each timed paint on the unchanged path.
void BM_PaintNativePreviewUnchanged(benchmark::State& state) {
    ui::App app;
    ui::Window& window = app.open_window(ui::WindowOptions{}, [](ui::Window&, ui::App&) { return ui::div(); });
    // Set before the first paint, which needs a player to load the clip into.
    platform::set_preview_player_factory([](ui::Window&) { return std::make_unique<testing::FakePreviewPlayer>(); });
    desktop::NativePreviewRequest request{desktop::PreviewSourceState::ready({"/videos/2024-05-01 quarry line.mp4", 12, false}),
                                          0.8f, true};
    ui::Painter painter(nullptr, nullptr, 1.0f);
    const ui::Bounds bounds{40, 120, 640, 360};
    desktop::paint_native_preview(request, bounds, window, painter);  // loads once
    for (auto _ : state) {
        desktop::paint_native_preview(request, bounds, window, painter);
        // Makes the compiler treat memory as read and written here, so it cannot drop the paint's
        // stores.
        benchmark::ClobberMemory();
    }
    platform::detach_native_preview_host(window);
    // The factory outlives this function, so it is cleared to keep the fake player out of later
    // benchmarks.
    platform::set_preview_player_factory(nullptr);
}
BENCHMARK(BM_PaintNativePreviewUnchanged);

void BM_RenderPreviewFrame640x360(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    auto dir = testing::make_test_dir();
    const auto clip = dir.path() / "clip.mp4";
    // Two seconds at 25 frames a second give 50 frames, already at the size that is drawn.
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "2", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", clip.string()});
    ui::App app;
    auto platform = ui::GlfwPlatform::create(app);
    if (!platform) {
        state.SkipWithError(platform.error().c_str());
        return;
    }
    platform::install_mpv_preview(**platform, {.null_audio = true});
    // The canvas callback holds this by reference, so it is declared before the window and
    // outlives it.
    const desktop::NativePreviewRequest request{desktop::PreviewSourceState::ready({clip.string(), 1, false}), 1.0f, false};
    ui::WindowOptions options;
    options.size = {640, 360};
    auto window = (*platform)->open_window(options, [&request](ui::Window& w, ui::App&) {
        return ui::div().size_full().child(ui::canvas([&request, &w](const ui::Bounds& b, ui::Painter& p) {
            desktop::paint_native_preview(request, b, w, p);
        }).size_full());
    });
    // Looked up anew on each call, as the host and its player exist only once the panel has been
    // painted. Gives null until then, or if the player is of another type.
    auto player = [&]() {
        auto* host = platform::native_preview_host(**window);
        return host ? dynamic_cast<platform::MpvPreviewPlayer*>(host->player.get()) : nullptr;
    };
    // Runs the window's loop until mpv delivers a first frame, for ten seconds at most, so a
    // failed load ends in a skip and not a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !(player() && player()->frame())) {
        (*platform)->run_once(std::chrono::milliseconds(10));
    }
    if (!player() || !player()->frame()) {
        state.SkipWithError("no frame arrived");
        return;
    }
    bool odd = false;
    for (auto _ : state) {
        // The height alternates between 360 and 361, so successive draws differ in size.
        player()->set_output_size({640, odd ? 361.0f : 360.0f});
        odd = !odd;
        player()->render_pending_frame(1.0f);
        // Waits for OpenGL to finish, so the time covers the drawing and not just the queueing of
        // commands.
        glFinish();
    }
    platform::uninstall_mpv_preview();
}
BENCHMARK(BM_RenderPreviewFrame640x360)->Unit(benchmark::kMicrosecond);

}  // namespace
