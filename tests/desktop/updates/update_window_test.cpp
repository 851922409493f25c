// Runs under xvfb-run: the main window against a fake update service, saved as pictures:
// no update, a newer release (title-bar indicator, details panel, the alert on the Map
// page, the About block) and a failed check.
#include "desktop/app.hpp"
#include "desktop/library_window.hpp"
#include "support/screenshots.hpp"

#include "desktop/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_update_service.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/env.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>


namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::screenshot_dir;

// Opens the real main window through GLFW, lets it check against a fake service, clicks through
// the update surfaces and saves each state as a picture. The reply is set before the window opens,
// because the first check starts while the window is built. From there a test turns the event loop
// until the check has ended, clicks elements by id and captures the frame. Holding the service's
// reply keeps a check running long enough to be drawn. The service URL travels through a
// process-wide environment overlay, which has to be cleared after each test.
constexpr const char* kNewerRelease = R"({"latest":{"version":"2026.58.0","date":"2026-03-02",
    "summary":"Faster library refresh and a steadier map.",
    "changes":["Library pages load in half the time","Map pins keep their place while zooming",
               "Reanalysis remembers the last provider","Cut export shows its progress","Fewer log lines",
               "Smaller thumbnails"],
    "limitations":["TwelveLabs uploads above 2 GB still time out","Another limitation"],
    "download":{"path":"/dl/orvane-2026.58.0-linux-x86_64.tar.gz","size":"48 MB",
                "sha256":"9f2c4e1a7b3d5f60812ac4e9d7b1f3a5c6e8d0b2a4f6c8e0d2b4a6c8e0f2a4b6"}},
    "updateAvailable":true})";

//! The main window on the GLFW platform with its checks sent to the fake service.
struct UpdateWindow {
    // Members are destroyed in reverse order: the window handles and the platform go before the
    // app that the platform was created with, and the service and the directory outlast all of
    // them. Keep this order when adding members.
    TempDir dir = testing::make_test_dir("orvane-update-window-");
    testing::FakeUpdateService service;
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;

    // Returns false as soon as the platform or the window cannot be created, so callers must
    // assert it before they use glfw or main.
    bool open() {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) return false;
        glfw = std::move(*created);
        // Cleared first, because the next call sets the URL only if none is there; a value left by
        // an earlier test would otherwise stay.
        clear_env_overlay();
        // This has to come before open_main_window, whose first check already needs the URL.
        set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", service.url());
        if (auto escape = ui::KeyBinding::make("escape", std::make_unique<DismissOverlays>())) app.bind_keys({*escape});
        app.set_menus(shell_menus());
        app.begin_update();
        auto opened = open_main_window(app, glfw_desktop_platform(*glfw), testing::startup_config_in(dir.path() / "orvane"));
        // The update is closed before the result is looked at, so a failed open does not leave it
        // pending.
        app.end_update();
        if (!opened) return false;
        main = *opened;
        return true;
    }
    // The overlay outlives this object, so a URL left in it would point later tests at a service
    // that has gone.
    ~UpdateWindow() { clear_env_overlay(); }

    const DesktopHome& home() { return main.home.read(app); }
    //! Runs the loop until `ready` holds (at most 10 s).
    bool run_until(const std::function<bool()>& ready) {
        // A steady clock is used so that a change of the system time cannot stretch or cut the 10
        // s limit.
        const auto start = std::chrono::steady_clock::now();
        while (!ready()) {
            if (std::chrono::steady_clock::now() - start > 10s) return false;
            glfw->run_once(10ms);
        }
        // The state can change before it has been drawn. Three more turns without waiting give the
        // window a chance to show it before a test looks up elements or takes a picture.
        for (int i = 0; i < 3; ++i) glfw->run_once(0ms);
        return true;
    }
    bool check_finished() {
        // This looks at the running flag alone and is true at once when no check has started. Call
        // it after open or after a click that starts a check.
        return run_until([this] { return !home().updates.update_check_in_progress; });
    }
    void click(std::string_view id) {
        const ui::Element* element = main.window->find(id);
        // A failing ASSERT here leaves click, not the calling test, which then goes on without the
        // click.
        ASSERT_NE(element, nullptr) << id;
        // The centre is copied before any event is sent, so the element is not touched again after
        // the events may have rebuilt the tree.
        const ui::Point at = element->layout().bounds.center();
        main.window->dispatch_mouse_move(at);
        main.window->dispatch_mouse_down(ui::MouseButton::Left, at);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, at);
        for (int i = 0; i < 3; ++i) glfw->run_once(0ms);
        // Off the pill, so its hover colour does not stay in the picture.
        main.window->dispatch_mouse_move({600, 700});
        glfw->run_once(0ms);
    }
    void show(HomeTab tab) {
        main.home.update(app, [tab](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            // Changing the tab does not by itself ask for a redraw in this helper; notify does,
            // and the frames below then draw the new page.
            h.set_home_tab(tab);
            cx.notify();
        });
        for (int i = 0; i < 3; ++i) glfw->run_once(0ms);
    }
    void save(const std::string& name) {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        // Pins the width so that the saved pictures stay comparable. It also stops a picture of
        // another size from being written.
        ASSERT_EQ(width, 1152);
        const fs::path png = screenshot_dir() / name;
        // The pixels are four bytes each in tightly packed rows, hence a stride of width * 4. The
        // writer returns 0 on failure.
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
};

TEST(UpdateWindow, ANewerReleaseShowsItsIndicatorPanelAlertAndAboutBlock) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // A value in the real environment could send the check somewhere other than the fake service,
    // so the test gives way to it.
    if (std::getenv("ORVANE_UPDATE_CHECK_URL") != nullptr) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateWindow w;
    w.service.reply(200, kNewerRelease);
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.check_finished());
    ASSERT_NE(w.main.window->find("update-titlebar-indicator"), nullptr);
    w.save("update-indicator.png");

    w.click("update-titlebar-indicator");
    ASSERT_NE(w.main.window->find("update-details-panel"), nullptr);
    w.save("update-panel.png");
    // The checksum fits inside the card.
    const ui::Bounds card = w.main.window->find("update-details-panel")->layout().bounds;
    const ui::Element* line = w.main.window->find("update-details-download-line");
    ASSERT_NE(line, nullptr);
    // Each laid-out line is measured, not the element's box, which could hide text running over
    // its edge. The lines must leave 32 units of the card's width free, with half a unit allowed
    // for rounding.
    for (const auto& l : line->layout().lines) EXPECT_LE(l.width, card.width - 32 + 0.5f);

    w.click("update-details-close");
    // The same indicator opens the panel on the other pages and the alert on the Map page, so the
    // panel is closed before the page changes.
    w.show(HomeTab::Map);
    w.click("update-titlebar-indicator");
    ASSERT_NE(w.main.window->find("update-alert"), nullptr);
    w.save("update-alert-map.png");
    // The alert waits for its answer; the Map page itself polls every frame for the map's region.
    for (int i = 0; i < 5; ++i) w.glfw->run_once(100ms);
    EXPECT_NE(w.main.window->find("update-alert"), nullptr) << "the alert stays until it is answered";
    w.click("update-alert-close");
    EXPECT_EQ(w.main.window->find("update-alert"), nullptr);

    w.show(HomeTab::Settings);
    w.save("update-settings-about.png");
}

TEST(UpdateWindow, AFailedCheckThenNoUpdate) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (std::getenv("ORVANE_UPDATE_CHECK_URL") != nullptr) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateWindow w;
    w.service.reply(503, "");
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.check_finished());
    EXPECT_EQ(w.home().updates.update_check_error, "Update check failed with HTTP 503 Service Unavailable");
    // The first check failed, so no release is on offer and the title bar has nothing to show.
    EXPECT_EQ(w.main.window->find("update-titlebar-indicator"), nullptr);
    w.show(HomeTab::Settings);
    EXPECT_EQ(w.main.window->find("settings-update-status"), nullptr) << "nothing is known after a failure";
    w.save("update-settings-check-failed.png");

    w.service.reply(200, R"({"latest":{"version":"2026.57.0"},"updateAvailable":false})");
    // Held before the click, so the answer cannot arrive before the picture of the running check
    // is taken.
    w.service.hold();
    w.click("settings-check-for-updates");
    w.save("update-settings-checking.png");
    w.service.release();
    ASSERT_TRUE(w.check_finished());
    EXPECT_EQ(w.main.window->find("update-titlebar-indicator"), nullptr);
    w.save("update-settings-up-to-date.png");
}

// A manual check that fails after a good answer says why in the About block, over a fixture
// library at three window sizes, until the next check starts.
TEST(UpdateWindow, AFailedManualCheckAfterAGoodAnswerSaysWhyUntilTheNextCheck) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (std::getenv("ORVANE_UPDATE_CHECK_URL") != nullptr) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    auto library = testing::fixture_library_cached();
    ASSERT_TRUE(library) << library.error();
    // Declared before the overlay guard and the window, so it is destroyed after both: the window
    // closes first, then the overlay is cleared, then the service stops.
    testing::FakeUpdateService service;
    clear_env_overlay();
    set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", service.url());
    // A guard object clears the overlay even when a failing ASSERT leaves the test early.
    struct ClearOverlay {
        ~ClearOverlay() { clear_env_overlay(); }
    } clear_overlay;
    testing_support::LibraryWindow w("orvane-update-failed-check-");
    ASSERT_TRUE(w.open(*library));
    const auto run_until = [&](const std::function<bool()>& ready) {
        const auto start = std::chrono::steady_clock::now();
        while (!ready() && std::chrono::steady_clock::now() - start < 10s) w.glfw->run_once(10ms);
        w.run_frames(4);
        // The condition is asked again after the extra frames, so a timeout gives false and a
        // state that did not last is not taken for success.
        return ready();
    };
    // The time of the last check is needed as well, because the running flag is also false before
    // any check has started.
    const auto checked = [&] { return !w.home().updates.update_check_in_progress && w.home().updates.last_update_check_at; };
    ASSERT_TRUE(run_until(checked)) << "the check at start";
    ASSERT_FALSE(w.home().updates.update_check_error);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    w.run_frames(6);
    EXPECT_EQ(w.text_of("settings-update-status"), "Up to date");

    // The pilot checks again; the service fails now.
    service.reply(500, "<html><body>Internal Server Error</body></html>");
    w.click("settings-check-for-updates");
    // Waiting for checked alone could be satisfied by the earlier good answer, whose time is still
    // set. Asking for the error too ties the wait to the new check.
    ASSERT_TRUE(run_until([&] { return checked() && w.home().updates.update_check_error; }));
    const std::string error = "Update check failed with HTTP 500 Internal Server Error";
    EXPECT_EQ(w.home().updates.update_check_error, error);
    EXPECT_EQ(w.text_of("settings-update-error"), error);
    EXPECT_EQ(w.find("settings-update-status"), nullptr) << "no \"Up to date\" from the earlier answer";
    for (const ui::Size size : {ui::Size{1152, 774}, ui::Size{960, 640}, ui::Size{1600, 1000}}) {
        // The error line is looked up again after each resize, since the new layout may have
        // replaced the element.
        w.resize(size);
        const ui::Element* line = w.find("settings-update-error");
        ASSERT_NE(line, nullptr);
        const ui::Element* block = w.find("settings-about");
        if (block != nullptr) {
            EXPECT_LE(line->layout().bounds.right(), block->layout().bounds.right() + 0.5f) << "inside the block";
        }
        // The casts keep decimals out of the file name, as in
        // about-update-check-failed-1152x774.png.
        w.save("about-update-check-failed-" + std::to_string(static_cast<int>(size.width)) + "x" +
               std::to_string(static_cast<int>(size.height)) + ".png");
    }

    // The next check clears it while it runs, and its answer replaces it.
    service.reply(200, R"({"latest":{"version":"2026.57.0"},"updateAvailable":false})");
    service.hold();
    w.click("settings-check-for-updates");
    // The old error must go when the check starts, not when it is answered; the held reply keeps
    // those two moments apart.
    EXPECT_EQ(w.find("settings-update-error"), nullptr);
    EXPECT_EQ(w.text_of("settings-update-status"), "Checking...");
    service.release();
    ASSERT_TRUE(run_until([&] { return checked() && !w.home().updates.update_check_error; }));
    EXPECT_EQ(w.text_of("settings-update-status"), "Up to date");
}

}  // namespace
}  // namespace orvane::desktop
