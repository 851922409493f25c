#pragma once
// The real main window on a fixture library for the window tests: settings and log in a
// folder of the test's own, the library's database and artifacts shared; screenshots go to
// the shared screenshot folder.
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/screenshots.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::desktop::testing_support {

struct LibraryWindow {
    TempDir dir;
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;

    static constexpr std::string_view kBaseSettings =
        R"("first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", "min_run_duration_seconds": 0)";

    explicit LibraryWindow(const char* dir_prefix) : dir(testing::make_test_dir(dir_prefix)) {}

    //! `services` are the main view's (none: no power management and no keyring).
    bool open(const testing::FixtureLibrary& library, DesktopServices services = {}) {
        return open_with(config_for(library.database_path(), library.artifact_root()), "", nullptr,
                         std::move(services));
    }
    //! The same on any database file, with the settings file's text `settings`.
    bool open_database(const std::filesystem::path& database, const std::filesystem::path& artifact_root,
                       const std::string& settings = "{" + std::string(kBaseSettings) + "}") {
        return open_settings_text(config_for(database, artifact_root), settings, nullptr, {});
    }
    //! The window on `config`, its settings file holding the members every window test starts
    //! from and `settings_members` (JSON members without braces); with `credentials`, the keys
    //! are kept there.
    bool open_with(const DesktopStartupConfig& config, const std::string& settings_members,
                   std::shared_ptr<platform::CredentialStore> credentials = nullptr, DesktopServices services = {}) {
        std::string members(kBaseSettings);
        if (!settings_members.empty()) members += ", " + settings_members;
        return open_settings_text(config, "{" + members + "}", std::move(credentials), std::move(services));
    }
    //! Settings and log in the test's own folder; the library's database and artifacts shared.
    [[nodiscard]] DesktopStartupConfig config_for(const std::filesystem::path& database,
                                                  const std::filesystem::path& artifact_root) const {
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
        config.database.url = database.string();
        config.database_url = config.database.url;
        config.artifact_root = artifact_root;
        return config;
    }
    bool open_settings_text(const DesktopStartupConfig& config, const std::string& settings,
                            std::shared_ptr<platform::CredentialStore> credentials, DesktopServices services) {
        if (!write_file_atomically(config.settings_path, settings)) {
            ADD_FAILURE() << "could not write " << config.settings_path;
            return false;
        }
        return open_config(config, std::move(credentials), std::move(services));
    }
    //! The window on `config` with whatever its settings file holds.
    bool open_config(const DesktopStartupConfig& config, std::shared_ptr<platform::CredentialStore> credentials = nullptr,
                     DesktopServices services = {}) {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) {
            ADD_FAILURE() << "window system: " << created.error();
            return false;
        }
        glfw = std::move(*created);
        DesktopPlatform platform = glfw_desktop_platform(*glfw);
        platform.services = std::move(services);
        if (credentials) platform.services.credentials = std::move(credentials);
        app.begin_update();
        auto opened = open_main_window(app, platform, config);
        app.end_update();
        if (!opened) {
            ADD_FAILURE() << "main window: " << opened.error();
            return false;
        }
        main = *opened;
        return true;
    }
    const DesktopHome& home() { return main.home.read(app); }
    //! Runs the window's loop `frames` times, 10 ms each.
    void run_frames(int frames) {
        for (int i = 0; i < frames; ++i) glfw->run_once(std::chrono::milliseconds(10));
    }
    //! Runs the window's loop until `done` holds or `limit` has passed; whether it holds.
    template <class F>
    bool run_until(F&& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            glfw->run_once(std::chrono::milliseconds(10));
        }
        return true;
    }
    //! Changes the view in one update and notifies it.
    template <class F>
    void change(F&& fn) {
        main.home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
    }
    [[nodiscard]] const ui::Element* find(std::string_view id) const { return main.window->find(id); }
    //! The element's text; empty when it is not drawn.
    [[nodiscard]] std::string text_of(std::string_view id) const {
        const ui::Element* e = find(id);
        return e != nullptr ? e->collect_text() : std::string();
    }
    //! Presses and releases the left button at the element's centre, then runs a few frames.
    void click(std::string_view id) {
        const ui::Element* e = find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        run_frames(6);
    }
    //! Resizes the window and lets it lay out at the new size.
    void resize(ui::Size size) {
        glfw->resize_window(*main.window, size);
        for (int i = 0; i < 50 && main.window->size() != size; ++i) run_frames(1);
        run_frames(8);
    }
    void save(const std::string& name) {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        ASSERT_GT(width, 0);
        const std::filesystem::path png = testing::screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
};

}  // namespace orvane::desktop::testing_support
