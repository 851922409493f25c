// A real main view in a headless window over an empty library in a temporary folder, settled
// after its start-up loads, for the page benchmarks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_check.hpp"
#include "bench_settle.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

namespace orvane::bench {

struct BenchMainWindow {
    TempDir dir;
    ui::TestAppContext t;
    ui::Entity<desktop::DesktopHome> home;

    BenchMainWindow(const std::string& prefix, ui::Size size)
        : dir(check(TempDir::create_in_temp(prefix))), t(size) {
        ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        std::filesystem::create_directories(dir.path() / "db");
        desktop::DesktopStartupConfig config;
        config.database.url = (dir.path() / "db" / "orvane-local.db").string();
        config.database_url = config.database.url;
        config.settings_path = dir.path() / "desktop-settings.json";
        config.artifact_root = dir.path() / "artifacts";
        config.log_path = dir.path() / "logs" / "desktop.log";
        desktop::DesktopPlatform platform;
        platform.open_window = [this](const ui::WindowOptions&, ui::App::RootFn root) -> Result<ui::Window*> {
            return &t.open_window(std::move(root));
        };
        home = check(desktop::open_main_window(t.app(), platform, config)).home;
        settle(t);
    }
};

}  // namespace orvane::bench
