// The main view's update check in the headless test context, against a fake update service
// on loopback: the check's bookkeeping and log lines, the title-bar indicator, the details
// panel, the alert on the Map page, the About block, and opening a download with a fake
// xdg-open.
#include "desktop/updates/updates.hpp"

#include "desktop/actions.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/updates/update_check.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_update_service.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/env.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using namespace std::chrono_literals;
using testing::read_text;

// Runs the main view in a headless context and checks how its update state, log lines and visible
// elements follow each answer from the fake service. UpdateFixture sends the check URL and the log
// path through process-wide settings, opens the window, which starts the first check, and puts
// both settings back at the end. A usual test sets the reply, calls open and settle, clicks by id,
// and then compares the state with the drawn text. A test that needs to see a running check holds
// the reply before the check starts and releases it before settle. The download tests put their
// own xdg-open on PATH and read back what it was given.
constexpr const char* kUpdatesNewerRelease = R"({"latest":{"version":"2026.58.0",
    "changes":["c1","c2","c3","c4","c5","c6"],"limitations":["l1","l2","l3"],
    "download":{"path":"/dl/orvane-2026.58.0.tar.gz","sha256":"ab12"}},"updateAvailable":true})";

//! The main window in the headless context, with its update checks sent to a fake service
//! (unless `with_service` is false) and the runtime log in a temporary file.
struct UpdateFixture {
    // Declared first and so destroyed last, which keeps the directory with its log file and
    // configuration in place while the context shuts down.
    TempDir dir = testing::make_test_dir("orvane-updates-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    // Optional because some tests need a fixture without a service; those must not dereference it.
    std::optional<testing::FakeUpdateService> service;
    std::optional<fs::path> previous_log;
    Entity<DesktopHome> home;

    explicit UpdateFixture(bool with_service = true) {
        config = testing::startup_config_in(dir.path() / "orvane");
        // The window is opened inside the test context and the requested options are ignored. The
        // callback holds this, so the fixture must stay where it was constructed.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        // The log path is process-wide. It is remembered here, before it is replaced, so that the
        // destructor can put it back.
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(log_path());
        clear_env_overlay();
        // Without a service the overlay stays empty and the check falls back to what the build
        // itself provides.
        if (with_service) {
            service.emplace();
            set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", service->url());
        }
    }
    ~UpdateFixture() {
        // The destructor's body runs before the members are destroyed, so the overlay and the log
        // path are already restored while the context is shutting down.
        clear_env_overlay();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }
    [[nodiscard]] fs::path log_path() const { return dir.path() / "desktop.log"; }
    // Reads the file afresh on each call, so the text includes lines written since the last one.
    [[nodiscard]] std::string log() const { return read_text(log_path()); }

    //! Opens the main window; its first check starts while it is built. Escape is bound as
    //! the start callback binds it.
    void open() {
        auto escape = KeyBinding::make("escape", std::make_unique<DismissOverlays>());
        ASSERT_TRUE(escape);
        // Bound before the window opens, so the key works from the first frame.
        t.app().bind_keys({*escape});
        auto main = open_main_window(t.app(), platform, config);
        ASSERT_TRUE(main) << main.error();
        home = main->home;
        // Elements and their text are looked up in the drawn frame, so one is drawn before the
        // test asks for any.
        t.draw();
    }
    //! Lets every running check finish and draws the result.
    void settle() {
        // A check ends with its answer, so tests that hold the reply release it before they call
        // settle.
        t.run_until_parked();
        t.draw();
    }
    // Gives the live object, not a copy, so a test can keep the reference and see later changes
    // through it. Changes that should be drawn go through update, which notifies and draws.
    DesktopHome& view() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            // The change comes first, then the notification, and the draw follows once the update
            // has ended; afterwards the test can read the new text at once.
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    void show(HomeTab tab) {
        update([tab](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(tab); });
    }
};

// Asks the real process environment, not the overlay, so the fixture's own URL does not make the
// tests skip themselves.
bool environment_sets_update_url() { return std::getenv("ORVANE_UPDATE_CHECK_URL") != nullptr; }

TEST(Updates, QuittingWhileTheCheckWaitsForItsAnswerDoesNotWaitForIt) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    // The fixture is not used here, because the context has to be destroyed in the middle of the
    // test and timed.
    const TempDir dir = testing::make_test_dir("orvane-updates-quit-");
    testing::FakeUpdateService service;
    service.reply(200, kUpdatesNewerRelease);
    service.hold();  // the service takes 5 s to answer
    clear_env_overlay();
    set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", service.url());
    // Held by pointer so that reset can end the application at a chosen moment.
    auto t = std::make_unique<TestAppContext>(Size{1152, 774});
    DesktopPlatform platform;
    platform.open_window = [&](const WindowOptions&, App::RootFn root) -> Result<Window*> {
        return &t->open_window(std::move(root));
    };
    auto main = open_main_window(t->app(), platform, testing::startup_config_in(dir.path() / "orvane"));
    ASSERT_TRUE(main) << main.error();
    // Waits until the service has the request. Otherwise the application could quit before the
    // check was under way and the test would prove nothing.
    ASSERT_TRUE(service.wait_for_requests(1));
    const auto quit = std::chrono::steady_clock::now();
    t.reset();  // the application ends as at Quit
    // The time is taken right after the reset, so the cleanup below does not count.
    const auto took = std::chrono::steady_clock::now() - quit;
    clear_env_overlay();
    // With the reply held for 5 s, a shutdown that waited for it would go well past 1.5 s. The
    // bound leaves room for a slow machine and still tells the two apart.
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST(Updates, ANewerReleaseShowsTheIndicatorWhosePanelDescribesItOverTheVideoLibrary) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateFixture f;
    f.service->reply(200, kUpdatesNewerRelease);
    // Without the hold, the answer might arrive before the running state could be observed.
    f.service->hold();
    f.open();
    EXPECT_TRUE(f.view().updates.update_check_in_progress) << "the first check starts with the window";
    f.service->release();
    f.settle();
    // This reference follows the view through the clicks below, so the later expectations read
    // current values.
    const DesktopHome& h = f.view();
    EXPECT_FALSE(h.updates.update_check_in_progress);
    // The finished task must be dropped too, not just the running flag cleared.
    EXPECT_FALSE(h.updates.update_check_task);
    EXPECT_TRUE(h.updates.last_update_check_at);
    ASSERT_TRUE(h.updates.available_update);
    EXPECT_EQ(h.updates.available_update->version, "2026.58.0");
    EXPECT_NE(f.log().find("[desktop.update] update available current=2026.57.0 latest=2026.58.0"), std::string::npos);
    EXPECT_EQ(f.t.text_of("update-titlebar-indicator"), "Update");
    EXPECT_EQ(f.t.find("update-details-panel"), nullptr);

    f.t.click("update-titlebar-indicator");
    EXPECT_TRUE(h.updates.show_update_details);
    EXPECT_EQ(f.t.find(kUpdateAlertId), nullptr) << "the alert is the Map page's";
    EXPECT_EQ(f.t.text_of("update-details-title"), "Orvane 2026.58.0 is available");
    EXPECT_EQ(f.t.text_of("update-details-summary"), "A new Orvane release is available. Published recently.");
    // The reply lists six changes and three limitations; the panel shows the first four changes
    // and the first limitation.
    EXPECT_EQ(f.t.text_of("update-details-changes"), "- c1 - c2 - c3 - c4");
    EXPECT_EQ(f.t.text_of("update-details-limitation"), "- l1");
    // No size was sent, so the line names the platform instead, and the checksum follows.
    EXPECT_EQ(f.t.text_of("update-details-download-line"), "Linux download. SHA-256 ab12");
    const Bounds panel = f.t.bounds_of("update-details-panel");
    const Bounds indicator = f.t.bounds_of("update-titlebar-indicator");
    EXPECT_GE(panel.y, indicator.bottom()) << "below the title bar";
    EXPECT_LE(panel.right(), 1152.0f);

    // The fields are set directly on the offer, which tries other wordings without another check.
    f.update([](DesktopHome& home, Context<DesktopHome>&) {
        home.updates.available_update->summary = "Faster scans.";
        home.updates.available_update->date = "2026-03-01";
        home.updates.available_update->download = UpdateCheckDownload{std::nullopt, "42 MB", std::nullopt};
    });
    EXPECT_EQ(f.t.text_of("update-details-summary"), "Faster scans. Published 2026-03-01.");
    // A known size takes the place of the platform wording, and without a checksum nothing follows
    // it.
    EXPECT_EQ(f.t.text_of("update-details-download-line"), "42 MB.");

    // Escape, Close and a press beside the card each close it.
    f.t.press("escape");
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_EQ(f.t.find("update-details-panel"), nullptr);
    f.t.click("update-titlebar-indicator");
    f.t.click("update-details-close");
    EXPECT_EQ(f.t.find("update-details-panel"), nullptr);
    f.t.click("update-titlebar-indicator");
    // The point lies outside the card. The press and the release are both sent, as a real click
    // would do.
    f.t.mouse_down({200, 400});
    f.t.mouse_up({200, 400});
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_NE(f.t.find("update-titlebar-indicator"), nullptr) << "closing keeps the offer";
}

TEST(Updates, ASkippedReleaseStaysHiddenUntilAManualCheckOffersItAgain) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateFixture f;
    f.service->reply(200, kUpdatesNewerRelease);
    // The reply is already set, so the startup check finds the newer release without a manual
    // check.
    f.open();
    f.settle();
    f.t.click("update-titlebar-indicator");
    f.t.click("update-skip-version");
    const DesktopHome& h = f.view();
    EXPECT_EQ(h.updates.skipped_update_version, "2026.58.0");
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_EQ(f.t.find("update-titlebar-indicator"), nullptr);
    // Sets the switch behind the panel by hand, to show that drawing the panel also depends on the
    // release not being skipped.
    f.update([](DesktopHome& home, Context<DesktopHome>&) { home.updates.show_update_details = true; });
    EXPECT_EQ(f.t.find("update-details-panel"), nullptr) << "the switch alone does not show a skipped release";

    f.show(HomeTab::Settings);
    // A skipped release counts as nothing to offer, so the status reads as if the version were
    // current.
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Up to date");
    f.service->hold();  // a fast answer could land before the running check is drawn
    f.t.click("settings-check-for-updates");
    // The skip is forgotten at the click, while the answer is still held, so it does not depend on
    // how the check ends.
    EXPECT_FALSE(h.updates.skipped_update_version);
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Checking...");
    f.service->release();
    f.settle();
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Update available");
    EXPECT_NE(f.t.find("update-titlebar-indicator"), nullptr);
    // One request from the start and one from the button: skipping and changing the page send
    // none.
    EXPECT_EQ(f.service->requests().size(), 2u);
}

TEST(Updates, OneCheckRunsAtATimeAndTheAboutBlockFollowsIt) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateFixture f;
    f.service->hold();
    f.open();
    // Makes sure the first request has arrived, so the attempts below all fall within a running
    // check.
    ASSERT_TRUE(f.service->wait_for_requests(1));
    f.show(HomeTab::Settings);
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Checking...");
    EXPECT_EQ(f.t.text_of("settings-check-for-updates"), "Checking");
    // The button, the menu's action and a direct call are the three ways in. Each is tried while
    // the check runs, and none may send a second request.
    f.t.click("settings-check-for-updates");
    EXPECT_TRUE(f.t.window().dispatch_action(CheckForUpdates())) << "the main view handles the menu's action";
    f.update([](DesktopHome& home, Context<DesktopHome>& cx) { start_update_check(home.updates, cx); });
    f.service->release();
    f.settle();
    EXPECT_EQ(f.service->requests().size(), 1u) << "no second check while one runs";
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Up to date") << "the service says this version is current";
    EXPECT_EQ(f.t.text_of("settings-check-for-updates"), "Check for updates");
    EXPECT_EQ(f.t.text_of("settings-version"), "Version 2026.57.0");
    // The log line is written for a current version too, with both versions in it.
    EXPECT_NE(f.log().find("[desktop.update] app is current current=2026.57.0 latest=2026.57.0"), std::string::npos);
    EXPECT_EQ(f.t.find("update-titlebar-indicator"), nullptr);

    // A release that is not newer, even if the service calls it an update, offers nothing.
    f.service->reply(200, R"({"latest":{"version":"2026.57"},"updateAvailable":true})");
    // 2026.57 equals the running 2026.57.0, because a missing part counts as 0. The view's own
    // comparison therefore overrules the service's flag.
    f.t.click("settings-check-for-updates");
    f.settle();
    EXPECT_FALSE(f.view().updates.available_update);
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Up to date");
}

TEST(Updates, AFailedCheckIsLoggedAndLeavesTheOfferAsItWas) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateFixture f;
    f.service->reply(200, kUpdatesNewerRelease);
    f.open();
    f.settle();
    // The reply is replaced after the first check has settled, so the good answer is already
    // stored when the failure arrives.
    f.service->reply(500, "down");
    f.show(HomeTab::Settings);
    f.t.click("settings-check-for-updates");
    f.settle();
    const DesktopHome& h = f.view();
    EXPECT_EQ(h.updates.update_check_error, "Update check failed with HTTP 500 Internal Server Error");
    EXPECT_NE(f.log().find("[desktop.update] Update check failed with HTTP 500 Internal Server Error"), std::string::npos);
    // A failure says nothing about the release found earlier, so the offer stays and the status
    // keeps announcing it beside the error. When the earlier answer was that the version is
    // current, a failure hides the status instead.
    ASSERT_TRUE(h.updates.available_update);
    EXPECT_EQ(f.t.text_of("settings-update-status"), "Update available");
    EXPECT_EQ(f.t.text_of("settings-update-error"), "Update check failed with HTTP 500 Internal Server Error");
}

TEST(Updates, WithoutAnyServiceTheCheckFailsAtOnceAndTheAboutBlockShowsNoStatus) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    // With an endpoint of its own, the build would send a real request, and the failure expected
    // here would not occur.
    if (!builtin_update_service_origin().empty()) GTEST_SKIP() << "this build has an update service";
    UpdateFixture f(false);
    f.open();
    f.settle();
    EXPECT_EQ(f.view().updates.update_check_error, "Update check request failed: no update service is configured");
    f.show(HomeTab::Settings);
    // No answer has ever come, so the block claims neither that the version is current nor that an
    // update exists. The button stays ready for another try.
    EXPECT_EQ(f.t.find("settings-update-status"), nullptr);
    EXPECT_EQ(f.t.text_of("settings-check-for-updates"), "Check for updates");
}

TEST(Updates, OnTheMapPageTheIndicatorOpensTheAlertWhoseAnswerArrivesThroughThePoll) {
    if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
    UpdateFixture f;
    // The download object is present but empty. That is enough for a download line, which then has
    // just the platform wording.
    f.service->reply(200, R"({"latest":{"version":"2026.58.0","changes":["Maps load faster"],"download":{}},
                             "updateAvailable":true})");
    f.open();
    f.settle();
    f.show(HomeTab::Map);
    f.t.click("update-titlebar-indicator");
    const DesktopHome& h = f.view();
    ASSERT_NE(f.t.find(kUpdateAlertId), nullptr);
    // The indicator opens one surface or the other: on this page it raises the alert and leaves
    // the panel's switch off.
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_EQ(f.t.text_of("update-alert-message"), "Orvane 2026.58.0 is available");
    ASSERT_TRUE(h.updates.update_alert_sheet);
    // The parts are joined by blank lines, in the order summary, changes, download. There are no
    // limitations, and the text has no gap where they would stand.
    EXPECT_EQ(h.updates.update_alert_sheet->informative_text,
              "A new Orvane release is available. Published recently.\n\n- Maps load faster\n\nLinux download.");
    // The backdrop's text includes that of its children, so one search checks the three answers
    // and their order.
    EXPECT_EQ(f.t.text_of(std::string(kUpdateAlertId) + "-backdrop").find("Download update Skip this version Close") !=
                  std::string::npos,
              true);

    f.t.click("update-alert-skip-version");
    EXPECT_EQ(f.t.find(kUpdateAlertId), nullptr);
    EXPECT_EQ(h.updates.skipped_update_version, "2026.58.0");
    EXPECT_EQ(f.t.find("update-titlebar-indicator"), nullptr);
    // The alert takes the keyboard while it is open. If the focus did not return, the main view's
    // key bindings would no longer reach it.
    EXPECT_TRUE(f.t.window().is_focused(h.focus_handle)) << "the main view has the keys again";

    // Escape answers Close: nothing is skipped and the panel stays shut.
    f.update([](DesktopHome& home, Context<DesktopHome>&) {
        home.updates.skipped_update_version.reset();
        home.updates.show_update_details = true;
    });
    f.t.click("update-titlebar-indicator");
    ASSERT_NE(f.t.find(kUpdateAlertId), nullptr);
    f.t.press("escape");
    EXPECT_EQ(f.t.find(kUpdateAlertId), nullptr);
    EXPECT_FALSE(h.updates.skipped_update_version);
    // The switch was true before the click, so false here shows that going through the alert
    // cleared it. Otherwise the panel would appear on leaving the Map page.
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_NE(f.t.find("update-titlebar-indicator"), nullptr);
}

TEST(Updates, TheAlertsInformativeTextListsEveryChangeAndLimitation) {
    // The values follow the member order: version, date, summary, changes, limitations, then the
    // download's path, size and checksum.
    UpdateCheckLatestRelease release{"2026.60.1", "2026-04-02", "A calmer map.", {"a", "b"}, {"x", "y"},
                                     UpdateCheckDownload{"/dl", "12 MB", "ff00"}};
    EXPECT_EQ(update_alert_message(release), "Orvane 2026.60.1 is available");
    // Unlike the panel, the alert shortens neither list. The path is left out of the text, since
    // it serves to open the download.
    EXPECT_EQ(update_alert_informative_text(release),
              "A calmer map. Published 2026-04-02.\n\n- a\n\n- b\n\n- x\n\n- y\n\n12 MB. SHA-256 ff00");
    // With these parts gone the text must end after the date, with no blank lines left behind.
    release.download.reset();
    release.changes.clear();
    release.limitations.clear();
    EXPECT_EQ(update_alert_informative_text(release), "A calmer map. Published 2026-04-02.");
}

TEST(Updates, TheExternalUpdaterIsNotAvailableOnLinux) {
    // No window is opened; the fixture serves here for its application and its temporary log.
    UpdateFixture f(false);
    check_for_updates_with_external_updater(f.t.app());
    check_for_updates_with_external_updater(f.t.app());
    const std::string line = "[desktop.update] Orvane's external updater is not available in this build.\n";
    const std::string log = f.log();
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // The second search starts one character past the first match, so it can succeed only on
    // another copy of the line.
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << "each request tries again";
}

// A fake xdg-open first on PATH records its arguments; the session bus points nowhere.
class UpdateDownload : public ::testing::Test {
protected:
    // A skip leaves this function before anything has been changed, and the test framework still
    // calls TearDown afterwards. The state saved below tells TearDown whether there is something
    // to undo.
    void SetUp() override {
        if (environment_sets_update_url()) GTEST_SKIP() << "ORVANE_UPDATE_CHECK_URL is set outside the test";
        const fs::path bin = dir_.path() / "bin";
        fs::create_directories(bin);
        // The script creates this file when it runs, so its presence means that the command was
        // called.
        record_ = dir_.path() / "argv.log";
        // The arguments go to a .part file, one on each line, which is then renamed. A rename
        // shows the file complete or not at all, so the waiting test cannot read half a record.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record_.string() +
                                   ".part'; done\nmv '" + record_.string() + ".part' '" + record_.string() + "'\n";
        ASSERT_TRUE(write_file_atomically(bin / "xdg-open", script));
        ::chmod((bin / "xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // The fallback keeps the saved path from being empty when PATH is unset, because TearDown
        // reads an empty one as a setup that never got this far.
        saved_path_ = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
        previous_log_ = processor::runtime_log_path();
        processor::set_runtime_log_path(dir_.path() / "desktop.log");
        clear_env_overlay();
    }
    void TearDown() override {
        // Empty means that SetUp stopped early. Going on would replace PATH with an empty value
        // for every later test.
        if (saved_path_.empty()) return;
        ::setenv("PATH", saved_path_.c_str(), 1);
        clear_env_overlay();
        processor::set_runtime_log_path(previous_log_.value_or(fs::path()));
    }
    //! The arguments of the one call, once it has run (at most 5 s); empty when none came.
    std::vector<std::string> opened() {
        // The command runs as a separate process, so its record may appear after the opening call
        // has returned. 500 waits of 10 ms make the 5 s limit.
        for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(10ms);
        std::vector<std::string> lines;
        // If no record came, the stream fails to open, the loop reads nothing and the list stays
        // empty.
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Removed so that the next call waits for its own record and does not find this one.
        // Removing a missing file is not an error.
        fs::remove(record_);
        return lines;
    }

    TempDir dir_ = testing::make_test_dir("orvane-update-download-");
    fs::path record_;
    std::string saved_path_;
    std::optional<fs::path> previous_log_;
};

TEST_F(UpdateDownload, APathIsJoinedToTheOriginOfTheConfiguredCheckUrl) {
    // Nothing needs to listen at this address: just its origin is used, and no check is sent.
    set_env_overlay_value_if_absent("ORVANE_UPDATE_CHECK_URL", "http://127.0.0.1:8123/api/latest-version?x=1");
    DesktopHome home;
    open_update_download(home);  // nothing on offer: nothing happens
    // Each offer builds a new release with nothing but a version and a path, so no field carries
    // over from the case before.
    const auto offer = [&](std::optional<std::string> path) {
        home.updates.available_update = UpdateCheckLatestRelease{"2026.58.0"};
        home.updates.available_update->download = UpdateCheckDownload{std::move(path), std::nullopt, std::nullopt};
    };
    // A release may have a download without a path. There is nothing to open then, and the missing
    // record further down covers this case too.
    offer(std::nullopt);
    open_update_download(home);
    // Refused addresses never start the command, so an earlier call cannot leave a record.
    for (const char* refused : {"file:///etc/passwd", "javascript:x"}) {
        offer(refused);
        open_update_download(home);
        // The log keeps growing through the loop, so the search includes the refused address and
        // cannot match the line of the other case.
        EXPECT_NE(read_text(dir_.path() / "desktop.log")
                      .find("[desktop.update] failed opening update download url='" + std::string(refused) + "' error='"),
                  std::string::npos);
    }
    EXPECT_FALSE(fs::exists(record_));

    struct Case {
        const char* path;
        const char* want;
    };
    for (const Case& c : {Case{"/dl/x", "http://127.0.0.1:8123/dl/x"}, Case{"dl/x", "http://127.0.0.1:8123/dl/x"},
                          Case{"https://cdn.test/orvane.tar.gz", "https://cdn.test/orvane.tar.gz"}}) {
        SCOPED_TRACE(c.path);
        offer(c.path);
        open_update_download(home);
        // Exactly one argument is expected, the whole address. Reading the record also removes it,
        // which readies the next case.
        EXPECT_EQ(opened(), (std::vector<std::string>{c.want}));
    }
}

TEST_F(UpdateDownload, TheAlertsDownloadAnswerOpensTheReleaseAndClosesThePanel) {
    // Built after SetUp, so it saves the log path set there and puts it back before TearDown
    // restores the original one. It also places its own service URL in the overlay that SetUp
    // cleared.
    UpdateFixture f;
    f.service->reply(200, kUpdatesNewerRelease);
    f.open();
    f.settle();
    f.show(HomeTab::Map);
    f.t.click("update-titlebar-indicator");
    f.t.click("update-alert-download");
    EXPECT_EQ(f.t.find(kUpdateAlertId), nullptr);
    // The expected origin is the service's URL cut just before /api/, which keeps the port chosen
    // for this run.
    EXPECT_EQ(opened(), (std::vector<std::string>{f.service->url().substr(0, f.service->url().find("/api/")) +
                                                  "/dl/orvane-2026.58.0.tar.gz"}));
    // Choosing the download is not a skip, so the release stays on offer and the indicator is
    // there for the second half.
    EXPECT_FALSE(f.view().updates.skipped_update_version);

    // The panel's own button opens it too, and the panel stays open.
    f.show(HomeTab::Videos);
    f.t.click("update-titlebar-indicator");
    f.t.click("update-download");
    // The address was compared in full above; here it is enough that the button started the
    // command with one argument.
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_NE(f.t.find("update-details-panel"), nullptr);
}

}  // namespace
}  // namespace orvane::desktop
