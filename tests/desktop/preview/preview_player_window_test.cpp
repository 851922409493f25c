// Runs under xvfb-run: the preview panel in a real window playing a clip made with ffmpeg on
// the real libmpv (no audio device, no hardware decoding). Saves "preview-paused.png",
// "preview-controls.png", "preview-suspended.png", "preview-full-screen.png" and
// "preview-unavailable.png" in $ORVANE_SCREENSHOT_DIR.
#include "desktop/preview/native_preview.hpp"
#include "support/screenshots.hpp"
#include "desktop/preview/preview_player.hpp"
#include "desktop/media_paths.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "widgets/desktop_assets.hpp"
#include "widgets/theme.hpp"

#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" unsigned char* stbi_load(const char* filename, int* x, int* y, int* comp, int req_comp);
extern "C" void stbi_image_free(void* data);

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using widgets::palette_color;

using testing::screenshot_dir;

struct Pixels {
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
    // Mean RGB of a box, in pixels.
    [[nodiscard]] std::array<double, 3> mean(int x0, int y0, int w, int h) const {
        std::array<double, 3> sum{};
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                const size_t i = (static_cast<size_t>(y) * width + x) * 4;
                for (int c = 0; c < 3; ++c) sum[c] += rgba[i + c];
            }
        }
        for (double& v : sum) v /= static_cast<double>(w * h);
        return sum;
    }
};

// A 4 x 4 grid of mean colours over a box, rows top first.
std::vector<std::array<double, 3>> grid(const Pixels& p, int x0, int y0, int w, int h) {
    std::vector<std::array<double, 3>> cells;
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 4; ++gx) cells.push_back(p.mean(x0 + gx * w / 4, y0 + gy * h / 4, w / 4, h / 4));
    }
    return cells;
}

double distance(const std::vector<std::array<double, 3>>& a, const std::vector<std::array<double, 3>>& b, bool flip) {
    double d = 0;
    for (int gy = 0; gy < 4; ++gy) {
        for (int gx = 0; gx < 4; ++gx) {
            const auto& x = a[gy * 4 + gx];
            const auto& y = b[(flip ? 3 - gy : gy) * 4 + gx];
            for (int c = 0; c < 3; ++c) d += std::abs(x[c] - y[c]);
        }
    }
    return d;
}

//! A 3 s, 320x240 H.264 clip in `folder`.
fs::path make_test_clip(const fs::path& folder) {
    const fs::path clip = folder / "clip.mp4";
    testing::run_ffmpeg_or_throw(
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
    return clip;
}

struct PreviewApp {
    App app;
    std::unique_ptr<GlfwPlatform> platform;
    Window* window = nullptr;
    PreviewSourceState source;
    bool native = true;
    bool popover = false;
    std::optional<ui::Clock::time_point> hover_until;

    //! `jobs`: where the application's background jobs run (its own threads when none).
    explicit PreviewApp(std::unique_ptr<Executor> jobs = nullptr) : app(nullptr, std::move(jobs)) {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = GlfwPlatform::create(app);
        if (!created) throw std::runtime_error(created.error());
        platform = std::move(*created);
        platform::install_mpv_preview(*platform, {.null_audio = true});
        WindowOptions options;
        options.title = "Preview";
        options.size = {680, 420};
        auto opened = platform->open_window(options, [this](Window& w, App&) { return page(w); });
        if (!opened) throw std::runtime_error(opened.error());
        window = *opened;
    }
    ~PreviewApp() { platform::uninstall_mpv_preview(); }

    Element page(Window& w) {
        std::optional<ImageSource> still;
        if (const PreviewSource* ready = source.ready()) {
            if (auto snapshot = find_native_preview_snapshot(w, {ready->path, ready->start_seconds})) {
                still = ImageSource{*snapshot, 0, {}};
            }
        }
        PreviewHoverDeadlineFn hover = [this](ui::Clock::time_point until, App&) { hover_until = until; };
        Element root = div().size_full().relative().flex_col().gap(px(10)).p(px(16)).bg(palette_color("neutral", 50))
                           .child(div().text_sm().font_semibold().text_color(palette_color("neutral", 800))
                                      .child("Preview"))
                           .child(render_preview_player(hover, source, still, native && !popover, w, 0.8f, 300))
                           .child(div().text_xs().text_color(palette_color("neutral", 500))
                                      .child("testsrc2 clip, 3 s at 25 frames per second"));
        if (popover) {
            root.child(div().id("test-popover").absolute().top(px(120)).left(px(220)).w(px(240)).p(px(12)).deferred()
                           .bg(white()).border(1).border_color(palette_color("neutral", 300)).rounded(px(6))
                           .shadow({rgba(0x00000026), {0, 2}, 8, 0})
                           .child(div().text_sm().child("A popover over the preview")));
        }
        return root;
    }

    platform::PreviewHost* host() const { return platform::native_preview_host(*window); }
    platform::MpvPreviewPlayer* player() const {
        auto* h = host();
        return h ? dynamic_cast<platform::MpvPreviewPlayer*>(h->player.get()) : nullptr;
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            platform->run_once(std::chrono::milliseconds(10));
            if (done()) return true;
        }
        return false;
    }
    void run_for(std::chrono::milliseconds span) {
        run_until([] { return false; }, span);
    }
    Pixels capture() {
        Pixels p;
        p.rgba = platform->capture(*window, p.width, p.height);
        return p;
    }
    void save(const Pixels& p, const std::string& name) {
        const fs::path path = screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4), 0) << path;
    }
    Bounds panel() const { return window->find("preview-player")->layout().bounds; }
    // The part of the panel mpv draws the 4:3 picture into.
    Bounds picture() const {
        const Bounds b = panel();
        const float inner_h = b.height - 2, w = inner_h * 4 / 3;
        return {b.x + 1 + (b.width - 2 - w) / 2, b.y + 1, w, inner_h};
    }
};

TEST(PreviewPlayerWindow, PlaysSeeksPausesUnderAPopoverAndFailsPlainly) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir();
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    fs::create_directories(dir.path() / "run");
    const fs::path clip = make_test_clip(dir.path());

    PreviewApp a;
    a.run_for(std::chrono::milliseconds(50));
    {
        auto empty = a.capture();
        a.save(empty, "preview-empty.png");
        EXPECT_NE(a.window->find("preview-message"), nullptr);
    }

    // Loaded at 1 s, paused: a frame of the clip shows in the box.
    a.source = PreviewSourceState::ready({clip.string(), 1, false});
    a.window->refresh();
    ASSERT_TRUE(a.run_until([&] {
        auto* p = a.player();
        return p && p->load_status() == platform::PreviewLoadStatus::ReadyToPlay && p->frame() && p->current_time().valid;
    })) << "the clip loads and a frame arrives";
    a.run_for(std::chrono::milliseconds(200));
    EXPECT_NEAR(a.player()->current_time().seconds, 1.0, 0.05);
    EXPECT_EQ(a.player()->rate(), 0);
    EXPECT_NEAR(a.player()->duration().value_or(0), 3.0, 0.05);
    EXPECT_NEAR(a.player()->volume(), 0.8f, 1e-4) << "the panel's volume reaches the new source";
    Pixels paused = a.capture();
    a.save(paused, "preview-paused.png");
    const Bounds pic = a.picture();
    const auto centre = paused.mean(static_cast<int>(pic.x + pic.width / 4), static_cast<int>(pic.y + pic.height / 4),
                                    static_cast<int>(pic.width / 2), static_cast<int>(pic.height / 2));
    EXPECT_GT(centre[0] + centre[1] + centre[2], 90) << "the picture is not black";

    // While paused and still, the window draws nothing.
    a.window->dispatch_mouse_move({670, 410});
    a.run_for(std::chrono::milliseconds(900));  // the controls fade
    const uint64_t frames_before = a.platform->frames_drawn(*a.window);
    const uint64_t rendered_before = a.player()->frames_rendered();
    a.run_for(std::chrono::seconds(2));
    EXPECT_EQ(a.platform->frames_drawn(*a.window), frames_before) << "no frames while paused";
    EXPECT_EQ(a.player()->frames_rendered(), rendered_before);

    // Playing advances the time, one rendered frame per video frame.
    ASSERT_TRUE(platform::toggle_native_preview_playback(*a.window));
    a.run_for(std::chrono::milliseconds(1000));
    EXPECT_GT(a.player()->current_time().seconds, 1.5);
    const uint64_t rendered = a.player()->frames_rendered() - rendered_before;
    EXPECT_GE(rendered, 15u);
    EXPECT_LE(rendered, 30u) << "not faster than the clip's 25 frames per second";
    EXPECT_LE(a.platform->frames_drawn(*a.window) - frames_before, 45u);

    // Seeking while paused shows the frame at the new position.
    platform::pause_native_preview(*a.window);
    a.player()->seek(0.5);
    ASSERT_TRUE(a.run_until([&] { return std::abs(a.player()->current_time().seconds - 0.5) < 0.05; }));
    a.run_for(std::chrono::milliseconds(300));
    Pixels seeked = a.capture();

    // A popover covers a playing preview: the frame step's suspension pauses it, stores "1",
    // and leaves a snapshot that decodes; the panel shows it meanwhile.
    platform::toggle_native_preview_playback(*a.window);
    a.run_for(std::chrono::milliseconds(300));
    platform::PreviewHost& host = *a.host();
    const bool was_playing = a.player()->rate() > 0;
    ASSERT_TRUE(was_playing);
    ASSERT_TRUE(platform::start_native_preview_snapshot(host));
    a.player()->pause();
    host.play_request = was_playing ? "1" : "0";
    host.hidden = true;
    a.popover = true;
    a.window->refresh();
    ASSERT_TRUE(a.run_until([&] { return host.snapshot_path.has_value(); })) << "the snapshot arrives";
    const std::string snapshot = *host.snapshot_path;
    EXPECT_EQ(fs::path(snapshot).parent_path(), dir.path() / "run" / "orvane" / "preview-snapshots");
    int w = 0, h = 0, n = 0;
    unsigned char* decoded = stbi_load(snapshot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr) << "the snapshot is a PNG";
    Pixels shot{std::vector<uint8_t>(decoded, decoded + static_cast<size_t>(w) * h * 4), w, h};
    stbi_image_free(decoded);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    a.run_for(std::chrono::milliseconds(200));
    Pixels suspended = a.capture();
    a.save(suspended, "preview-suspended.png");
    EXPECT_EQ(a.player()->rate(), 0);

    // The live picture is the right way up: it matches mpv's own snapshot of the same frame.
    {
        const auto on_screen = grid(suspended, static_cast<int>(pic.x), static_cast<int>(pic.y),
                                    static_cast<int>(pic.width), static_cast<int>(pic.height));
        const auto from_mpv = grid(shot, 0, 0, shot.width, shot.height);
        EXPECT_LT(distance(on_screen, from_mpv, false), distance(on_screen, from_mpv, true));
        const auto seeked_grid = grid(seeked, static_cast<int>(pic.x), static_cast<int>(pic.y),
                                      static_cast<int>(pic.width), static_cast<int>(pic.height));
        EXPECT_LT(distance(seeked_grid, from_mpv, false), distance(seeked_grid, from_mpv, true));
    }

    // Closing the popover resumes playing and removes the snapshot.
    a.popover = false;
    a.window->refresh();
    ASSERT_TRUE(a.run_until([&] { return a.player()->rate() > 0; }));
    EXPECT_FALSE(fs::exists(snapshot));
    EXPECT_FALSE(host.play_request);

    // The control bar while the pointer moves over the paused video.
    platform::pause_native_preview(*a.window);
    a.player()->seek(2.0);
    a.run_for(std::chrono::milliseconds(300));
    const Bounds panel = a.panel();
    a.window->dispatch_mouse_move({panel.x + panel.width / 2, panel.y + panel.height / 2});
    ASSERT_TRUE(a.run_until([&] { return a.window->find("preview-controls") != nullptr; }));
    EXPECT_TRUE(a.hover_until.has_value()) << "the panel extends the hover deadline";
    a.run_for(std::chrono::milliseconds(100));
    a.save(a.capture(), "preview-controls.png");
    EXPECT_EQ(a.window->find("preview-seek") != nullptr, true);

    // Full screen fills the window's content; Escape returns.
    const Bounds toggle = a.window->find("preview-full-screen-toggle")->layout().bounds;
    a.window->dispatch_mouse_down(MouseButton::Left, toggle.center());
    a.window->dispatch_mouse_up(MouseButton::Left, toggle.center());
    ASSERT_TRUE(a.run_until([&] {
        const Element* video = a.window->find("preview-video");
        return video && video->layout().bounds == a.window->viewport();
    })) << "the video covers the window";
    a.window->dispatch_mouse_move({340, 300});
    a.run_for(std::chrono::milliseconds(300));
    a.save(a.capture(), "preview-full-screen.png");
    KeyDownEvent escape;
    escape.keystroke.key = "escape";
    a.window->dispatch_key_down(escape);
    ASSERT_TRUE(a.run_until([&] { return !host.full_screen; }));
    a.run_for(std::chrono::milliseconds(100));
    EXPECT_LT(a.window->find("preview-video")->layout().bounds.width, a.window->viewport().width);

    // A text file named ".mp4": the player fails with mpv's own reason.
    const fs::path fake = dir.path() / "notes.mp4";
    std::ofstream(fake) << "not a video\n";
    a.source = PreviewSourceState::ready({fake.string(), 0, false});
    a.window->refresh();
    ASSERT_TRUE(a.run_until([&] { return a.player()->load_status() == platform::PreviewLoadStatus::Failed; }));
    const std::string detail = resolve_native_preview_error(a.player()->load_error());
    EXPECT_EQ(detail, "unrecognized file format");
    // What the frame step then shows.
    a.source = PreviewSourceState::unavailable("Video source unavailable.");
    a.window->refresh();
    a.run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(host.hidden);
    const Element* message = a.window->find("preview-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->collect_text(), "Video source unavailable.");
    a.save(a.capture(), "preview-unavailable.png");

    // A path that is not a regular file never reaches mpv.
    a.source = PreviewSourceState::ready({dir.path().string(), 0, false});
    a.window->refresh();
    ASSERT_TRUE(a.run_until([&] { return a.player()->load_status() == platform::PreviewLoadStatus::Failed; }));
    EXPECT_EQ(a.player()->load_error(), "The source is not a regular file.");
}

TEST(PreviewPlayerWindow, MpvStartsOnABackgroundJobAndThenPlaysWhatWasAskedMeanwhile) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir();
    const fs::path clip = make_test_clip(dir.path());

    auto jobs = std::make_unique<ManualExecutor>();
    ManualExecutor& manual = *jobs;
    PreviewApp a(std::move(jobs));
    a.source = PreviewSourceState::ready({clip.string(), 2, true});
    a.window->refresh();
    // The first paint makes the player at once and asks it to load and play; mpv itself is
    // made by the job, which nothing runs yet: the panel keeps its placeholder.
    a.run_for(std::chrono::milliseconds(200));
    ASSERT_NE(a.player(), nullptr);
    EXPECT_EQ(manual.pending_jobs(), 1u) << "the start waits for a background thread";
    EXPECT_FALSE(a.player()->has_video_output());
    EXPECT_EQ(a.player()->load_status(), platform::PreviewLoadStatus::Unknown);
    EXPECT_FALSE(a.player()->frame());
    EXPECT_FALSE(a.host()->hidden);

    std::thread worker([&] { manual.run_next_job(); });
    worker.join();
    ASSERT_TRUE(a.run_until([&] {
        auto* p = a.player();
        return p->load_status() == platform::PreviewLoadStatus::ReadyToPlay && p->frame() && p->rate() > 0 &&
               p->current_time().seconds > 2.2;
    })) << "the load, the start time and the play asked before mpv started all took effect";
    EXPECT_TRUE(a.player()->has_video_output());
    EXPECT_NEAR(a.player()->volume(), 0.8f, 1e-4);
    EXPECT_EQ(manual.pending_jobs(), 0u);
    // mpv's setup and renders leave the window's drawing state as they found it (a changed
    // one costs a software driver its shaders again).
    ASSERT_NE(glfwGetCurrentContext(), nullptr);
    EXPECT_EQ(glIsEnabled(GL_DITHER), GL_TRUE);
}

// The page lets its source go and asks for it again while mpv is still starting (a tab
// change at the first frames): the load that was let go is never sent, and the new one plays.
TEST(PreviewPlayerWindow, ASourceLetGoAndAskedAgainBeforeMpvStartedLoads) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir();
    const fs::path clip = make_test_clip(dir.path());
    auto jobs = std::make_unique<ManualExecutor>();
    ManualExecutor& manual = *jobs;
    PreviewApp a(std::move(jobs));
    a.source = PreviewSourceState::ready({clip.string(), 2, true});
    a.window->refresh();
    a.run_for(std::chrono::milliseconds(200));
    ASSERT_NE(a.player(), nullptr);
    ASSERT_EQ(manual.pending_jobs(), 1u);
    a.player()->unload();
    a.player()->load(clip.string(), 1, 0.8f);
    a.player()->play();

    std::thread worker([&] { manual.run_next_job(); });
    worker.join();
    ASSERT_TRUE(a.run_until([&] {
        auto* p = a.player();
        return p->load_status() == platform::PreviewLoadStatus::ReadyToPlay && p->frame() && p->rate() > 0;
    })) << "status " << static_cast<int>(a.player()->load_status());

    // Once mpv runs, a load let go at once is dropped by mpv unstarted; the next one still loads.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        a.player()->load(clip.string(), 0, 0.8f);
        a.player()->unload();
        a.player()->load(clip.string(), 1, 0.8f);
        a.player()->play();
        ASSERT_TRUE(a.run_until([&] {
            auto* p = a.player();
            return p->load_status() == platform::PreviewLoadStatus::ReadyToPlay && p->frame() && p->rate() > 0;
        })) << "status " << static_cast<int>(a.player()->load_status());
    }
}

}  // namespace
}  // namespace orvane::desktop
