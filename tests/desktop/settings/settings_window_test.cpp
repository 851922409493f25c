// Runs under xvfb-run: the Settings and Help pages in the real main window over a fixture
// library. Saves "settings-providers.png", "settings-providers-no-keyring.png",
// "settings-scan.png", "settings-system.png", "help-page.png" and "help-feedback.png" in
// $ORVANE_SCREENSHOT_DIR, and checks that the Help page's copy button puts the command on the
// X11 clipboard, read back with xclip while the window keeps answering.
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "desktop/home/home.hpp"
#include "desktop/settings/help_page.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::screenshot_dir;

constexpr const char* kGeminiKey = "AIzaSyA-window-test-secret-0123456789";

struct PagesWindow {
    TempDir dir = testing::make_test_dir("orvane-settings-window-");
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;

    bool open(const testing::FixtureLibrary& library, std::shared_ptr<platform::CredentialStore> store) {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) return false;
        glfw = std::move(*created);
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
        config.database = library.location();
        config.database_url = library.database_path().string();
        config.artifact_root = library.artifact_root();
        if (!write_file_atomically(config.settings_path,
                                   std::string(R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All",)") +
                                       R"("min_run_duration_seconds": 0, "gemini_api_key": ")" + kGeminiKey + "\"}")) {
            return false;
        }
        DesktopPlatform platform = glfw_desktop_platform(*glfw);
        platform.services.credentials = std::move(store);
        app.begin_update();
        auto opened = open_main_window(app, platform, config);
        app.end_update();
        if (!opened) return false;
        main = *opened;
        settle();
        return true;
    }
    DesktopHome& home() { return const_cast<DesktopHome&>(main.home.read(app)); }
    template <class F>
    void update(F&& fn) {
        main.home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) glfw->run_once(10ms);
    }
    void click(std::string_view id) {
        const ui::Element* e = main.window->find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        settle();
    }
    void save(const std::string& name) {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        ASSERT_GT(width, 0);
        const fs::path png = screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
    [[nodiscard]] std::string tree_text() const { return main.window->last_tree().collect_text(); }
};

testing::FixtureLibraryOptions settings_library_options() {
    testing::FixtureLibraryOptions options;
    options.videos = 30;
    options.media_videos = 0;
    return options;
}

//! The X11 clipboard as another program reads it, while the window keeps handling events.
std::string read_clipboard_with_xclip(PagesWindow& w) {
    auto reader = std::async(std::launch::async, [] {
        std::string out;
        FILE* pipe = ::popen("timeout 5 xclip -o -selection clipboard 2>/dev/null", "r");
        if (pipe == nullptr) return out;
        std::array<char, 256> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
        ::pclose(pipe);
        return out;
    });
    while (reader.wait_for(0ms) != std::future_status::ready) w.glfw->run_once(10ms);
    return reader.get();
}

TEST(SettingsWindow, TheProvidersScanAndSystemSectionsOnAFixtureLibrary) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();

    PagesWindow w;
    ASSERT_TRUE(w.open(*library, std::make_shared<testing::MemoryCredentialStore>()));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    ASSERT_NE(w.main.window->find("settings-section-panel"), nullptr);
    EXPECT_EQ(w.home().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    EXPECT_EQ(w.tree_text().find(kGeminiKey), std::string::npos) << "a key is never drawn in clear";
    w.save("settings-providers.png");

    w.click("settings-provider-dropdown");
    ASSERT_NE(w.main.window->find(ui::element_id("settings-provider-option", 0)), nullptr);
    w.save("settings-providers-chooser.png");
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.open_popovers.close_all(); });

    w.click(ui::element_id("settings-section", 1));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.scan.scan_running = true; });
    w.save("settings-scan-locked.png");
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.scan.scan_running = false; });
    w.save("settings-scan.png");

    w.click(ui::element_id("settings-section", 6));
    EXPECT_NE(w.tree_text().find("Prevent sleep during analysis when plugged in"), std::string::npos);
    w.save("settings-system.png");

    for (std::size_t section : {2u, 3u, 4u, 5u, 7u}) {
        w.click(ui::element_id("settings-section", section));
        w.save("settings-" + std::string(settings_section_label(kSettingsSections[section])) + ".png");
    }
}

TEST(SettingsWindow, WithoutAKeyringTheProvidersSectionSaysWhereTheKeyIsKept) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();
    PagesWindow w;
    ASSERT_TRUE(w.open(*library, nullptr));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    EXPECT_NE(w.tree_text().find(kNoKeyringNote), std::string::npos);
    EXPECT_EQ(w.tree_text().find(kGeminiKey), std::string::npos);
    w.save("settings-providers-no-keyring.png");
}

TEST(SettingsWindow, TheHelpPageCopiesTheCommandToTheClipboardAndShowsTheFeedbackForm) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();
    PagesWindow w;
    ASSERT_TRUE(w.open(*library, std::make_shared<testing::MemoryCredentialStore>()));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Help); });
    ASSERT_NE(w.main.window->find("help-content"), nullptr);
    w.save("help-page.png");

    w.click("help-copy-xattr-command");
    EXPECT_EQ(read_clipboard_with_xclip(w), std::string(kHelpInstallCommand));

    // The feedback card, scrolled into view, with a rating, a message and a status.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.settings_page.feedback_rating = 4;
        h.inputs.feedback_message.state.text =
            "The map pins overlap when two flights start at the same field.\nA cluster would help.";
        h.settings_page.feedback_status = "Feedback failed with HTTP 500 Internal Server Error";
    });
    w.main.window->scroll_handle("help-scroll").set_offset({0, 10000});
    w.settle();
    ASSERT_NE(w.main.window->find("help-feedback-send"), nullptr);
    w.save("help-feedback.png");
}

}  // namespace
}  // namespace orvane::desktop
