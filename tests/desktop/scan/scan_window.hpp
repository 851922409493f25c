#pragma once
// The real main window on an empty library of its own for the window tests that scan: generated
// clips, typing and waiting as a pilot does, and the stored artifacts read back.
#include "desktop/library_window.hpp"
#include "processor/diagnostics.hpp"
#include "support/media.hpp"
#include "support/provider_answers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop::testing_support {

//! One second of a test pattern at 10 fps, H.264.
inline void make_scan_clip(const std::filesystem::path& path, const char* size = "320x240") {
    testing::run_ffmpeg_or_throw({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=10", "-t", "1",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
}

struct ScanWindow : LibraryWindow {
    DesktopStartupConfig config;

    ScanWindow() : LibraryWindow("orvane-scan-window-") {}
    ~ScanWindow() { processor::set_runtime_log_path({}); }

    //! Opens on an empty library in the test's folder, the runtime log there too.
    bool open_empty(const std::string& settings_members,
                    std::shared_ptr<platform::CredentialStore> credentials = nullptr) {
        config = testing::startup_config_in(dir.path() / "orvane");
        processor::set_runtime_log_path(config.log_path);
        if (!open_with(config, settings_members, std::move(credentials))) return false;
        run_for(std::chrono::milliseconds(300));
        return true;
    }
    void run_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) glfw->run_once(std::chrono::milliseconds(10));
    }
    [[nodiscard]] std::string tree_text() const { return main.window->last_tree().collect_text(); }
    //! Each character as its own key press.
    void type(std::string_view text) {
        for (char c : text) {
            ui::KeyDownEvent ev;
            ev.keystroke.key = std::string(1, c);
            ev.text = std::string(1, c);
            main.window->dispatch_key_down(ev);
        }
        run_for(std::chrono::milliseconds(150));
    }
    void press(std::string_view key, int times = 1) {
        for (int i = 0; i < times; ++i) {
            ui::KeyDownEvent ev;
            ev.keystroke.key = std::string(key);
            main.window->dispatch_key_down(ev);
        }
        run_for(std::chrono::milliseconds(150));
    }
    template <class P>
    bool wait_until(P&& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            glfw->run_once(std::chrono::milliseconds(10));
        }
        return true;
    }

    //! Opens the scan form from the library page and types the path into it.
    void open_scan_form_with_path(const std::filesystem::path& path) {
        click("video-library-add-videos");
        ASSERT_EQ(home().scan.scan_overlay_state, ScanOverlayState::Expanded);
        click("video-library-scan-path-input");
        type(path.string());
        ASSERT_EQ(home().settings.scan_path, path.string());
    }
    //! Starts the scan and waits until it has ended and the library shows `rows` videos.
    void scan_and_wait(std::size_t rows) {
        click("video-library-scan-start-stop");
        ASSERT_TRUE(home().scan.scan_running) << home().scan.scan_status;
        ASSERT_TRUE(wait_until([&] { return !home().scan.scan_running; }, std::chrono::seconds(120)))
            << home().scan.scan_status;
        EXPECT_EQ(home().scan.scan_phase, ScanRunState::Completed) << home().scan.scan_status;
        ASSERT_TRUE(wait_until([&] { return home().library_rows.size() == rows && !home().refresh_in_progress; },
                               std::chrono::seconds(30)))
            << home().library_rows.size();
    }
    //! The stored artifacts, oldest run first (run ids grow with time), each with its run id
    //! (the file's stem) added as "stored_run_id".
    [[nodiscard]] std::vector<nlohmann::json> artifacts() const {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(config.artifact_root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(config.artifact_root)) {
                if (entry.path().extension() == ".json") files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
        std::vector<nlohmann::json> out;
        for (const auto& file : files) {
            out.push_back(nlohmann::json::parse(testing::read_text(file)));
            out.back()["stored_run_id"] = file.stem().string();
        }
        return out;
    }
};

}  // namespace orvane::desktop::testing_support
