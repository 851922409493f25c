// Runs under xvfb-run: the real main window on an empty temporary library adds a folder of two
// generated clips through the scan overlay, analysed by a fake Gemini service on loopback,
// and lists them in the table. Saved: "scan-overlay-form.png" (the expanded overlay with the
// form), "scan-overlay-running.png" (the card while the scan runs), "scan-overlay-collapsed.png"
// (the pill while the scan runs), "scan-overlay-issues.png" (the activity section of a scan with
// two issues) and "scan-overlay-issues-scrolled.png" (its body scrolled to "Clear history").
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "processor/diagnostics.hpp"
#include "processor/providers/gemini.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/media.hpp"
#include "support/screenshots.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace gemini = processor::providers::gemini;
using namespace std::chrono_literals;
using testing::FakeGeminiServer;

std::string structured_answer() {
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "One lap around the field."},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:00 takeoff from the grass."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:00"}, {"description", "Takeoff"}, {"confidence", 0.9}}}},
        {"objects", {{{"object_key", "tree"}, {"count", 2}}}},
    };
    return answer.dump();
}

void make_clip(const fs::path& path, const char* size) {
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=10", "-t", "1",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
}

struct ScanWindow {
    TempDir dir = testing::make_test_dir("orvane-scan-window-");
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;
    DesktopStartupConfig config;

    bool open() {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) return false;
        glfw = std::move(*created);
        config = testing::startup_config_in(dir.path() / "orvane");
        processor::set_runtime_log_path(config.log_path);
        if (!write_file_atomically(config.settings_path,
                                   R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", "min_run_duration_seconds": 0, "gemini_api_key": "AIzaWindowScanKey-0123456789abcdef"})")) {
            return false;
        }
        app.begin_update();
        auto opened = open_main_window(app, glfw_desktop_platform(*glfw), config);
        app.end_update();
        if (!opened) return false;
        main = *opened;
        return true;
    }
    const DesktopHome& home() { return main.home.read(app); }
    void run_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) glfw->run_once(10ms);
    }
    template <class F>
    void change(F&& fn) {
        main.home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        run_for(150ms);
    }
    void click(std::string_view id) {
        const ui::Element* e = main.window->find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        run_for(150ms);
    }
    void type(std::string_view text) {
        for (char c : text) {
            ui::KeyDownEvent ev;
            ev.keystroke.key = std::string(1, c);
            ev.text = std::string(1, c);
            main.window->dispatch_key_down(ev);
        }
        run_for(150ms);
    }
    template <class P>
    bool wait_until(P&& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            glfw->run_once(10ms);
        }
        return true;
    }
    void save(const std::string& name) {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        ASSERT_GT(width, 0);
        const fs::path png = testing::screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
};

TEST(ScanOverlayWindow, AFolderOfTwoClipsIsScannedAndListed) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    FakeGeminiServer service;
    service.default_generate_reply = FakeGeminiServer::json_text_reply(structured_answer());
    auto clock = std::make_shared<testing::FakeClock>();
    gemini::set_gemini_client_settings({service.base_url(), clock});
    gemini::set_runtime_api_key_override(std::string("AIzaWindowScanKey-0123456789abcdef"));

    ScanWindow w;
    ASSERT_TRUE(w.open());
    const fs::path clips = w.dir.path() / "flights";
    fs::create_directories(clips);
    make_clip(clips / "lap-one.mp4", "320x240");
    make_clip(clips / "lap-two.mp4", "320x240");
    w.run_for(300ms);

    w.click("video-library-add-videos");
    ASSERT_EQ(w.home().scan_overlay_state, ScanOverlayState::Expanded);
    w.click("video-library-scan-path-input");
    w.type(clips.string());
    EXPECT_EQ(w.home().settings.scan_path, clips.string());
    w.save("scan-overlay-form.png");

    w.click("video-library-scan-start-stop");
    EXPECT_TRUE(w.home().scan_running);
    w.save("scan-overlay-running.png");
    w.click("scan-overlay-collapse");
    w.save("scan-overlay-collapsed.png");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan_running; }, 120s)) << w.home().scan_status;
    EXPECT_EQ(w.home().scan_phase, ScanRunState::Completed) << w.home().scan_status;
    ASSERT_TRUE(w.wait_until([&] { return w.home().library_rows.size() == 2 && !w.home().refresh_in_progress; }, 30s));
    w.click("scan-overlay-expand");
    EXPECT_NE(w.main.window->find("scan-activity-title"), nullptr);
    w.run_for(200ms);

    // A second scan of a folder with two files that are no videos leaves two issues.
    const fs::path broken = w.dir.path() / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "notes.mp4") << "not a video";
    std::ofstream(broken / "crash.ts") << "garbage";
    w.change([&](DesktopHome& h) {
        h.inputs.scan_path.state.text = broken.string();
        h.inputs.scan_path.state.caret = h.inputs.scan_path.state.anchor = broken.string().size();
    });
    w.click("video-library-scan-start-stop");
    ASSERT_TRUE(w.wait_until([&] { return !w.home().scan_running; }, 60s)) << w.home().scan_status;
    w.run_for(300ms);
    EXPECT_EQ(w.home().scan_issues.size(), 2u) << w.home().scan_status;
    EXPECT_NE(w.main.window->find("scan-overlay-issue-row#1"), nullptr);
    w.save("scan-overlay-issues.png");

    // The card's body scrolls under its fixed header, down to "Clear history".
    const ui::Bounds card = w.main.window->find("scan-overlay")->layout().bounds;
    const ui::Bounds header = w.main.window->find("scan-overlay-top-label")->layout().bounds;
    const ui::Point in_form = w.main.window->find("video-library-scan-path-input")->layout().bounds.center();
    for (int i = 0; i < 10; ++i) w.main.window->dispatch_scroll_wheel(in_form, {0, 60}, {});
    w.run_for(200ms);
    EXPECT_EQ(w.main.window->find("scan-overlay-top-label")->layout().bounds.y, header.y);
    const ui::Element* clear = w.main.window->find("video-library-clear-activity-history");
    ASSERT_NE(clear, nullptr);
    EXPECT_LE(clear->layout().bounds.bottom(), card.bottom());
    EXPECT_GE(clear->layout().bounds.y, header.bottom());
    w.save("scan-overlay-issues-scrolled.png");
    w.click("video-library-clear-activity-history");
    EXPECT_TRUE(w.home().scan_issues.empty());
    EXPECT_EQ(w.home().scan_status, "Activity history cleared");

    gemini::set_gemini_client_settings({});
    gemini::set_runtime_api_key_override(std::nullopt);
    processor::set_runtime_log_path({});
}

}  // namespace
}  // namespace orvane::desktop
