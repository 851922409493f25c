// Runs under xvfb-run: the real main window on a fixture library whose settings file cannot be
// read, and on one where a provider key is typed and the application quits before the key was
// committed. Saves "settings-notice-{size}.png".
#include "desktop/library_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "support/fixture_library.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTypedKey = "AIzaSyTyped-but-not-committed-0123456789";

testing::FixtureLibraryOptions small_library() {
    testing::FixtureLibraryOptions options;
    options.videos = 20;
    options.media_videos = 0;
    return options;
}

// A settings file that cannot be read is kept aside privately, and the window says so once,
// naming the kept file, until the pilot closes the notice.
TEST(SettingsFileWindow, AnUnreadableSettingsFileIsKeptPrivateAndNamedInANotice) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(small_library());
    ASSERT_TRUE(library) << library.error();
    clear_view_snapshot();
    testing_support::LibraryWindow w("orvane-settings-notice-");
    const DesktopStartupConfig config = w.config_for(library->database_path(), library->artifact_root());
    fs::create_directories(config.settings_path.parent_path());
    // Readable by everyone and holding a key, as a hand-edited file may be.
    ASSERT_TRUE(write_file_atomically(config.settings_path, R"({"gemini_api_key": "AIzaSyKept-0123", "range": )", 0644));
    ASSERT_TRUE(w.open_config(config));
    w.run_frames(10);

    const fs::path kept = config.settings_path.string() + ".invalid";
    ASSERT_TRUE(fs::exists(kept));
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string notice = w.text_of("notification#1");
    EXPECT_NE(notice.find("Settings reset to the defaults"), std::string::npos) << notice;
    EXPECT_NE(notice.find("The file is kept as '" + kept.string() + "'."), std::string::npos) << notice;
    EXPECT_EQ(w.find("notification#2"), nullptr) << "one notice";
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, ui::Size{960, 640}}) {
        w.resize(size);
        w.save("settings-notice-" + std::to_string(static_cast<int>(size.width)) + "x" +
               std::to_string(static_cast<int>(size.height)) + ".png");
    }
    w.click("notification-close#1");
    EXPECT_EQ(w.find("notification#1"), nullptr);
}

// A key typed in the Settings page but not yet committed (no Enter, the focus still in the
// input) is kept when the application quits, and when the window is closed.
TEST(SettingsFileWindow, ATypedProviderKeySurvivesAQuitAndAClose) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(small_library());
    ASSERT_TRUE(library) << library.error();
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "window closed");
        clear_view_snapshot();
        testing_support::LibraryWindow w("orvane-settings-key-");
        ASSERT_TRUE(w.open(*library));
        w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
        w.run_frames(6);
        ASSERT_NE(w.find("settings-provider-api-key"), nullptr);
        w.click("settings-provider-api-key");
        for (const char c : std::string(kTypedKey)) {
            ui::KeyDownEvent ev;
            ev.keystroke.key = std::string(1, c);
            ev.text = std::string(1, c);
            w.main.window->dispatch_key_down(ev);
        }
        w.run_frames(4);
        const fs::path settings_path = w.home().settings_path;
        EXPECT_EQ(testing::read_text(settings_path).find(kTypedKey), std::string::npos) << "not committed yet";
        if (quit) {
            w.app.quit();
        } else {
            w.app.close_window(*w.main.window);
        }
        const std::string saved = testing::read_text(settings_path);
        EXPECT_NE(saved.find(kTypedKey), std::string::npos) << saved;
    }
}

}  // namespace
}  // namespace orvane::desktop
