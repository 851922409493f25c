// Shared by the desktop tests: a file's text, and a start-up configuration whose data
// folder lies in a temporary folder.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/startup.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace orvane::testing {

//! The whole file, or "" when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    return read_regular_file(path, 64u << 20).value_or(std::string());
}

//! The configuration start-up would decide for the data folder `data` with the default
//! local database; creates "db".
inline desktop::DesktopStartupConfig startup_config_in(const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "db");
    desktop::DesktopStartupConfig config;
    config.database.url = (data / "db" / "orvane-local.db").string();
    config.database_url = config.database.url;
    config.env_path = data / ".env";
    config.settings_path = data / "desktop-settings.json";
    config.artifact_root = data / "artifacts";
    config.log_path = data / "logs" / "desktop.log";
    return config;
}

//! Draws the frames the window asks for until it asks for none: the first refresh and the
//! update check run on real threads, so this waits (30 s at most) until their results came.
//! True when the window went idle.
inline bool settle_window(ui::TestAppContext& t) {
    // A test that closed the context's window leaves nothing to settle: drawing it would
    // reach a window that is gone.
    const auto& open = t.app().windows();
    if (std::none_of(open.begin(), open.end(), [&](const auto& w) { return w.get() == &t.window(); })) return true;
    // The count of wakes is the process's: a worker of an earlier test that a busy machine keeps
    // running holds one, so the wait is long enough for it to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        t.run_until_parked();
        t.draw(false);
        t.run_until_parked();
        // A worker that has answered wakes the window a moment later; that frame is awaited too.
        if (!t.window().needs_redraw() && desktop::worker_wakes_pending() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

//! Waits (10 s at most, on the real clock) until `done` holds; for workers without a window.
template <class F>
bool settle_window_free(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace orvane::testing
