// Runs under xvfb-run: the Video Library preview in the real main window with the real libmpv
// player, on a fixture library whose newest videos have recordings. A newly selected video
// shows its picture while paused as soon as it is decoded, and never the previously selected
// video's. Saves "preview-selection-first-picture.png".
#include "desktop/library_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

struct PreviewWindow : testing_support::LibraryWindow {
    PreviewWindow() : LibraryWindow("orvane-preview-selection-") {}

    const platform::PreviewHost* host() const { return platform::native_preview_host(*main.window); }
    //! The mean colour of the middle of the preview box, as drawn.
    std::array<double, 3> preview_colour() {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        const ui::Element* box = find("preview-player");
        if (box == nullptr || width == 0) return {};
        const ui::Bounds b = box->layout().bounds;
        const float scale = static_cast<float>(width) / main.window->size().width;
        const int x0 = static_cast<int>((b.x + b.width * 0.3f) * scale), x1 = static_cast<int>((b.x + b.width * 0.7f) * scale);
        const int y0 = static_cast<int>((b.y + b.height * 0.3f) * scale), y1 = static_cast<int>((b.y + b.height * 0.7f) * scale);
        std::array<double, 3> sum{};
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
                for (int c = 0; c < 3; ++c) sum[c] += pixels[i + c];
            }
        }
        const double n = static_cast<double>((x1 - x0) * (y1 - y0));
        for (double& v : sum) v /= n > 0 ? n : 1;
        return sum;
    }
    //! Draws until `done` holds (20 s at most).
    template <class F>
    bool wait_for(F&& done) {
        for (int i = 0; i < 1000 && !done(); ++i) glfw->run_once(20ms);
        return done();
    }
};

TEST(PreviewSelectionWindow, ANewlySelectedVideoShowsItsDecodedFrameWhilePaused) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    std::vector<const testing::FixtureVideo*> recorded;
    for (const auto& video : library->videos) {
        if (video.has_media) recorded.push_back(&video);
    }
    ASSERT_GE(recorded.size(), 2u);

    PreviewWindow w;
    ASSERT_TRUE(w.open(*library));
    platform::install_mpv_preview(*w.glfw, {.null_audio = true});
    struct Uninstall {
        ~Uninstall() { platform::uninstall_mpv_preview(); }
    } uninstall;
    w.resize({1152, 774});
    ASSERT_TRUE(w.wait_for([&] { return !w.home().refresh_in_progress && !w.home().library_rows.empty(); }));

    for (const testing::FixtureVideo* video : recorded) {
        SCOPED_TRACE(video->input_path);
        w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) { h.select_video(video->video_id, std::nullopt, cx); });
        // The source is checked, the details load, the player loads the file paused.
        const auto shown = [&] {
            const platform::PreviewHost* host = w.host();
            const PreviewSource* ready = w.home().preview_source.ready();
            return ready != nullptr && ready->path == video->input_path && host != nullptr && host->player &&
                   host->source_key == native_preview_source_key(ready->path, ready->start_seconds) &&
                   host->player->load_status() == platform::PreviewLoadStatus::ReadyToPlay && host->player->frame() &&
                   w.find("preview-video") != nullptr;
        };
        ASSERT_TRUE(w.wait_for(shown)) << "the picture arrives without playing";
        EXPECT_EQ(w.host()->player->rate(), 0) << "paused";
        w.run_frames(5);
        const auto colour = w.preview_colour();
        EXPECT_GT(colour[0] + colour[1] + colour[2], 90) << "the picture is drawn, not the black box";
    }
    w.save("preview-selection-first-picture.png");
}

}  // namespace
}  // namespace orvane::desktop
