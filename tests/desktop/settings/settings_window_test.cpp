// Runs under xvfb-run: the Settings and Help pages in the real main window over a fixture
// library. Saves "settings-providers.png", "settings-providers-no-keyring.png",
// "settings-scan.png", "settings-system.png", "help-page.png" and "help-feedback.png" in
// $ORVANE_SCREENSHOT_DIR, and checks that the Help page's copy button puts the command on the
// X11 clipboard, read back with xclip while the window keeps answering.
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_actions.hpp"
#include "processor/diagnostics.hpp"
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
#include <optional>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::screenshot_dir;

// Default content of the settings file in open(). The tests search the drawn text for this exact
// string, so a hit means the key was shown unmasked.
constexpr const char* kGeminiKey = "AIzaSyA-window-test-secret-0123456789";

// One real window over a fixture library, with its own directory, settings file and log. Members
// are destroyed in reverse order, so the platform goes before the app it was created from, and the
// directory outlives both.
struct PagesWindow {
    TempDir dir = testing::make_test_dir("orvane-settings-window-");
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;

    // Returns false at the first step that fails. A null store stands for a desktop without a
    // keyring. key_members is a raw JSON fragment placed inside the settings object, so the caller
    // supplies its quotes; an empty string leaves the file without any key.
    bool open(const testing::FixtureLibrary& library, std::shared_ptr<platform::CredentialStore> store,
              const std::string& key_members = std::string(R"("gemini_api_key": ")") + kGeminiKey + "\"") {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) return false;
        glfw = std::move(*created);
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
        config.database = library.location();
        config.database_url = library.database_path().string();
        config.artifact_root = library.artifact_root();
        // The settings must be on disk before the main window opens with this config. With the
        // default fragment the object ends in `"min_run_duration_seconds": 0, "gemini_api_key":
        // "..."}`; with an empty one the comma is dropped too and it ends in `0}`, which keeps the
        // JSON valid.
        if (!write_file_atomically(config.settings_path,
                                   std::string(R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All",)") +
                                       R"("min_run_duration_seconds": 0)" + (key_members.empty() ? "" : ", ") +
                                       key_members + "}")) {
            return false;
        }
        // The log path belongs to the process, not to the window, so it is set before opening for
        // startup messages to land in this directory, and the destructor has to clear it again.
        processor::set_runtime_log_path(config.log_path);
        log_path = config.log_path;
        DesktopPlatform platform = glfw_desktop_platform(*glfw);
        // Replaces the credential store of the real platform before the window is opened, so the
        // tests work on the store they pass in and not on the keyring of the user's session.
        platform.services.credentials = std::move(store);
        app.begin_update();
        auto opened = open_main_window(app, platform, config);
        // Ends the update before the result is looked at, so begin and end stay paired when
        // opening fails as well.
        app.end_update();
        if (!opened) return false;
        main = *opened;
        settle();
        return true;
    }
    // The destructor body runs before the members are destroyed, so the log path stops pointing
    // into dir while dir still exists.
    ~PagesWindow() { processor::set_runtime_log_path({}); }
    // Gives the tests direct access to the view's state. A change made through this reference
    // notifies nobody; changes that have to be drawn go through update().
    DesktopHome& home() { return const_cast<DesktopHome&>(main.home.read(app)); }
    // Turns the event loop in steps of 10 ms instead of sleeping, so the window goes on handling
    // events while a test waits for background work. The condition is tested before the deadline,
    // so one that already holds returns true without a turn; after the limit the result is false.
    template <class P>
    bool wait_until(P&& done, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            glfw->run_once(10ms);
        }
        return true;
    }
    //! Each character as its own key press.
    void type(std::string_view text) {
        // Works byte by byte, which suits ASCII text such as the paths typed here; a multi-byte
        // UTF-8 character would be split into several key presses. The loop is turned once at the
        // end, not after each key.
        for (char c : text) {
            ui::KeyDownEvent ev;
            ev.keystroke.key = std::string(1, c);
            ev.text = std::string(1, c);
            main.window->dispatch_key_down(ev);
        }
        settle();
    }
    std::filesystem::path log_path;
    template <class F>
    void update(F&& fn) {
        // Notifies after fn has run, since tests assign fields directly and the view would not
        // learn of it otherwise. The settle() afterwards lets the new state be drawn before the
        // caller looks at the tree.
        main.home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        settle();
    }
    void settle() {
        // A fixed six turns of the loop, enough for a redraw but no promise that background work
        // has finished; for that, use wait_until().
        for (int i = 0; i < 6; ++i) glfw->run_once(10ms);
    }
    // Clicks the centre of the element's bounds from the last layout, so the element must already
    // have been laid out. A missing id records a fatal failure and leaves this helper, but the
    // calling test continues with its next line.
    void click(std::string_view id) {
        const ui::Element* e = main.window->find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        settle();
    }
    // The capture holds four bytes per pixel without row padding, hence a stride of width * 4: a
    // row of 100 pixels takes 400 bytes. stbi_write_png returns 0 when it fails, for example when
    // the directory cannot be written.
    void save(const std::string& name) {
        int width = 0, height = 0;
        const auto pixels = glfw->capture(*main.window, width, height);
        ASSERT_GT(width, 0);
        const fs::path png = screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
    // Reads the last drawn tree, so a state change shows up here after a frame has passed, not at
    // once.
    [[nodiscard]] std::string tree_text() const { return main.window->last_tree().collect_text(); }
};

testing::FixtureLibraryOptions settings_library_options() {
    testing::FixtureLibraryOptions options;
    // The keyring test waits until the library shows exactly 30 rows, so the two numbers must
    // change together.
    options.videos = 30;
    options.media_videos = 0;
    return options;
}

//! The X11 clipboard as another program reads it, while the window keeps handling events.
std::string read_clipboard_with_xclip(PagesWindow& w) {
    // Under X11 the program that owns the clipboard hands over its content on request. The window
    // is that owner, so xclip runs on another thread while this one keeps turning the loop;
    // waiting for it here would leave its request unanswered.
    auto reader = std::async(std::launch::async, [] {
        std::string out;
        // The timeout ends xclip after five seconds if no answer comes, so the loop below cannot
        // spin forever. A failed popen gives an empty string, which then fails the caller's
        // comparison.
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
    // The store starts empty; the Gemini key comes in through the settings file, so there is a key
    // that the page could show.
    ASSERT_TRUE(w.open(*library, std::make_shared<testing::MemoryCredentialStore>()));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    ASSERT_NE(w.main.window->find("settings-section-panel"), nullptr);
    EXPECT_EQ(w.home().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    EXPECT_EQ(w.tree_text().find(kGeminiKey), std::string::npos) << "a key is never drawn in clear";
    w.save("settings-providers.png");

    w.click("settings-provider-dropdown");
    ASSERT_NE(w.main.window->find(ui::element_id("settings-provider-option", 0)), nullptr);
    w.save("settings-providers-chooser.png");
    // Closes the chooser through the state, without a click, so it is gone from the pictures that
    // follow.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.open_popovers.close_all(); });

    w.click(ui::element_id("settings-section", 1));
    // Sets the flag by hand and starts no scan: the picture shows the section as it looks while
    // one runs. The flag is taken back before the unlocked picture is saved.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.scan.scan_running = true; });
    w.save("settings-scan-locked.png");
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.scan.scan_running = false; });
    w.save("settings-scan.png");

    w.click(ui::element_id("settings-section", 6));
    EXPECT_NE(w.tree_text().find("Prevent sleep during analysis when plugged in"), std::string::npos);
    w.save("settings-system.png");

    // The sections not visited above: the page opened on the providers, and 1 and 6 were clicked
    // already. Each picture is named after the section's label, so renaming a label renames its
    // file.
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
    // No store at all, while the settings file still holds the Gemini key; the page must give the
    // note about the missing keyring without showing the key.
    ASSERT_TRUE(w.open(*library, nullptr));
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    EXPECT_NE(w.tree_text().find(kNoKeyringNote), std::string::npos);
    EXPECT_EQ(w.tree_text().find(kGeminiKey), std::string::npos);
    w.save("settings-providers-no-keyring.png");
}

// Placed in the credential store by the tests and not written to the settings file by them, so a
// value found in the loaded settings must have come from the store.
constexpr const char* kTwelveLabsKey = "tlk_window_test_secret_abcdefghijklmnop";

// A keyring that waits for its password (the test gives it): the window is drawn and the
// library loads meanwhile, the Providers section and a scan start say that they wait, and
// both keys arrive from one read, the scan starting then.
TEST(SettingsWindow, AKeyringWaitingForItsPasswordHoldsNoFrameAndItsKeysArriveWhenItAnswers) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();
    auto store = std::make_shared<testing::MemoryCredentialStore>();
    store->keys["gemini"] = kGeminiKey;
    store->keys["twelvelabs"] = kTwelveLabsKey;
    // Closed before the window opens, because opening starts the read. The empty key fragment in
    // open() keeps both keys out of the settings file, leaving the store as their one source.
    store->close_gate();
    PagesWindow w;
    ASSERT_TRUE(w.open(*library, store, ""));
    EXPECT_GT(w.glfw->frames_drawn(*w.main.window), 0u) << "the first frame does not wait for the keyring";
    EXPECT_TRUE(w.wait_until([&] { return w.home().library_rows.size() == 30 && !w.home().refresh_in_progress; }));
    // Checked after the library has loaded: the read is still pending at this point, which proves
    // that loading did not wait for it.
    EXPECT_TRUE(w.home().provider_keys.reading());

    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    EXPECT_NE(w.tree_text().find(kKeyringWaitText), std::string::npos) << w.tree_text();
    EXPECT_EQ(w.main.window->find("settings-provider-api-key"), nullptr) << "no key is edited before the keyring answers";
    w.save("settings-providers-keyring-waiting.png");

    // A scan started meanwhile waits for the keys and says so.
    const fs::path folder = w.dir.path() / "no-videos";
    // The folder exists but stays empty, so the scan passes as far as looking for videos and then
    // ends quickly with a message that can be recognised.
    fs::create_directories(folder);
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Videos); });
    w.click("video-library-add-videos");
    w.click("video-library-scan-path-input");
    w.type(folder.string());
    w.click("video-library-scan-start-stop");
    // The start is remembered, not run: the running flag stays off and the status gives the
    // reason, until the keys arrive.
    EXPECT_FALSE(w.home().scan.scan_running);
    EXPECT_EQ(w.home().scan.scan_status, kScanWaitsForKeysText);
    EXPECT_NE(w.tree_text().find(kScanWaitsForKeysText), std::string::npos);
    w.save("scan-waits-for-keyring.png");

    store->open_gate();
    // Opening the gate lets the read finish on its side, but the view learns of the result while
    // the loop turns, hence the wait before the settings are compared.
    ASSERT_TRUE(w.wait_until([&] { return !w.home().provider_keys.reading(); }));
    EXPECT_TRUE(w.home().provider_keys.available());
    EXPECT_EQ(w.home().settings.gemini_api_key, kGeminiKey);
    EXPECT_EQ(w.home().settings.twelvelabs_api_key, kTwelveLabsKey);
    EXPECT_EQ(store->reads_together, 1) << "both keys in one read: one unlock prompt";
    // The start ran: on a folder without videos it ends at once with the scan's own answer.
    EXPECT_TRUE(w.wait_until([&] { return !w.home().scan.scan_running && w.home().scan.scan_phase != ScanRunState::Idle; }));
    // The running flag is off both before the start and after the end, so the wait above also asks
    // for a phase other than Idle. Without that it could pass before the delayed scan had begun,
    // with the waiting text still in the status.
    EXPECT_NE(w.home().scan.scan_status.find("No supported video files found"), std::string::npos)
        << w.home().scan.scan_status;

    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    const std::string tree = w.tree_text();
    // Both keys must appear in masked form, which proves that they reached the page; the check for
    // the clear text alone would also pass on an empty page.
    EXPECT_NE(tree.find(mask_api_key(kGeminiKey)), std::string::npos) << tree;
    EXPECT_NE(tree.find(mask_api_key(kTwelveLabsKey)), std::string::npos) << tree;
    EXPECT_EQ(tree.find(kKeyringWaitText), std::string::npos);
    EXPECT_EQ(tree.find(kGeminiKey), std::string::npos) << "a key is never drawn in clear";
    w.save("settings-providers-keyring-answered.png");
}

// A keyring that never answers: the window works on, and quitting waits for nothing.
TEST(SettingsWindow, AKeyringThatNeverAnswersKeepsNothingWaiting) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();
    auto store = std::make_shared<testing::MemoryCredentialStore>();
    store->close_gate();
    // Held in an optional so the test can destroy the whole window at a chosen moment and measure
    // how long that takes.
    std::optional<PagesWindow> w(std::in_place);
    ASSERT_TRUE(w->open(*library, store, ""));
    EXPECT_GT(w->glfw->frames_drawn(*w->main.window), 0u);
    // Goes through a real mouse click rather than update(), so it also shows that input is handled
    // while the read hangs.
    w->click(ui::element_id(kHomeTabButtonId, static_cast<std::uint64_t>(HomeTab::Settings)));
    EXPECT_EQ(w->home().active_tab, HomeTab::Settings);
    EXPECT_NE(w->tree_text().find(kKeyringWaitText), std::string::npos);
    w->click(ui::element_id("settings-section", 6));
    EXPECT_NE(w->tree_text().find("Prevent sleep during analysis when plugged in"), std::string::npos);

    // The measured second covers the quit request, one turn of the loop and the destruction of
    // every member. A destructor that joined the pending read would hang here, as the gate is
    // still closed.
    const auto quit = std::chrono::steady_clock::now();
    w->app.quit();
    w->glfw->run_once(5ms);
    w.reset();  // the window, the view and the application with its executor
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 1s);
    // The test's own shared_ptr keeps the store alive after the window is gone, so the gate can
    // still be opened.
    store->open_gate();  // lets the abandoned read end
}

// A keyring that stayed locked (its unlock was cancelled) and one that refused a key: the key
// stays in the file and the note says that the keyring did not take it, with one log line.
TEST(SettingsWindow, AKeyringThatStayedLockedOrRefusedAKeySaysItDidNotTakeIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(settings_library_options());
    ASSERT_TRUE(library) << library.error();
    // Both cases end in the same state and note but get there differently: the locked store holds
    // a key that must not be read, the refusing one is offered the Gemini key from the file and
    // turns it down.
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "unlock cancelled" : "key refused");
        auto store = std::make_shared<testing::MemoryCredentialStore>();
        if (locked) {
            store->locked = true;
            store->keys["twelvelabs"] = kTwelveLabsKey;
        } else {
            store->refuse = "Secret Service: Cannot create an item in a locked collection";
        }
        PagesWindow w;
        ASSERT_TRUE(w.open(*library, store));
        // Waits for busy to clear as well as for the state, so the file, the log and the store's
        // counter are read after the work has ended.
        ASSERT_TRUE(w.wait_until([&] {
            return w.home().provider_keys.state == KeyStoreState::Refused && !w.home().provider_keys.busy;
        }));
        w.update([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
        const std::string tree = w.tree_text();
        EXPECT_NE(tree.find(kKeyringRefusedNote), std::string::npos) << tree;
        EXPECT_EQ(tree.find(kNoKeyringNote), std::string::npos);
        EXPECT_EQ(w.home().settings.twelvelabs_api_key, "") << "nothing is read from a locked keyring";
        const std::string settings = testing::read_text(w.dir.path() / "orvane" / "desktop-settings.json");
        EXPECT_NE(settings.find(kGeminiKey), std::string::npos) << "the key stays in the file";
        const std::string log = testing::read_text(w.log_path);
        const std::string line = locked ? "stayed locked" : "did not take the gemini API key";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // Searches again from one character past the first hit; finding nothing means the line
        // occurs exactly once. If it were missing altogether, npos + 1 wraps to 0 and this check
        // would pass, so the one before it is needed.
        EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one log line: " << log;
        // A locked keyring is not offered the key, so nothing is counted; a refusal counts as one
        // attempt, which also shows that it was not retried.
        EXPECT_EQ(store->stores, locked ? 0 : 1);
        w.save(locked ? "settings-providers-keyring-locked.png" : "settings-providers-keyring-refused.png");
    }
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
    // Compares the whole output, so an added newline or a shortened command fails too.
    EXPECT_EQ(read_clipboard_with_xclip(w), std::string(kHelpInstallCommand));

    // The feedback card, scrolled into view, with a rating, a message and a status.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        // Fills the form's state directly and sends nothing: the status is the text of a failed
        // request, put there for the picture.
        h.settings_page.feedback_rating = 4;
        h.inputs.feedback_message.state.text =
            "The map pins overlap when two flights start at the same field.\nA cluster would help.";
        h.settings_page.feedback_status = "Feedback failed with HTTP 500 Internal Server Error";
    });
    // The offset is set on the scroll handle, outside update(), so a settle() has to follow before
    // the picture shows the new position.
    w.main.window->scroll_handle("help-scroll").set_offset({0, 10000});
    w.settle();
    ASSERT_NE(w.main.window->find("help-feedback-send"), nullptr);
    w.save("help-feedback.png");
}

}  // namespace
}  // namespace orvane::desktop
