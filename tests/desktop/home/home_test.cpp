// The main window in the headless test context: construction from the settings file,
// the tab bar, the shell's actions, key bindings and menus, the About window and a
// second main window.
#include "desktop/home/home.hpp"

#include "desktop/actions.hpp"
#include "desktop/app.hpp"
#include "desktop/preview/native_events.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "processor/diagnostics.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;

using testing::read_text;

//! The shell in the headless context, on a temporary data folder.
struct ShellFixture {
    // Declared first and so destroyed last, after the app and its windows that use files in it.
    TempDir dir = testing::make_test_dir("orvane-home-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    // Options in the order the windows were opened, those since closed included: entry 0 is the
    // first main window.
    std::vector<WindowOptions> opened;

    // The callback captures this fixture, so the fixture must not be moved or copied while the
    // platform is in use. The window itself belongs to the test context, and only a pointer to it
    // is handed out.
    ShellFixture() {
        config = testing::startup_config_in(dir.path() / "orvane");
        platform.open_window = [this](const WindowOptions& options, App::RootFn root) -> Result<Window*> {
            opened.push_back(options);
            return &t.open_window(std::move(root));
        };
    }
    //! The workers of a window end before the folder goes.
    ~ShellFixture() {
        // A test may have closed its last window, and then there is none to settle. The result is
        // ignored because the destructor only needs the wait.
        if (!t.app().windows().empty()) (void)testing::settle_window(t);
    }
    // Call it before open(), since the view reads the file while it is built. A failed write ends
    // only this method, not the test that called it.
    void write_settings(const std::string& text) { ASSERT_TRUE(write_file_atomically(config.settings_path, text)); }

    //! The main window, opened the way the start callback opens it.
    Entity<DesktopHome> open() {
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        // Draws once so that a test can find elements by id straight away.
        t.draw();
        // On failure the expectation above has already recorded the error, and the caller gets an
        // empty entity that it must not read.
        return main ? main->home : Entity<DesktopHome>();
    }
    const DesktopHome& read(const Entity<DesktopHome>& home) { return home.read(t.app()); }
    template <class F>
    void update(const Entity<DesktopHome>& home, F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>&) { fn(h); });
    }
};

TEST(DesktopHome, AFirstStartOpensTheVideoLibraryAndWritesTheSettingsFile) {
    ShellFixture f;
    auto home = f.open();
    const DesktopHome& h = f.read(home);
    EXPECT_EQ(h.active_tab, HomeTab::Videos);
    // Read without settling first, otherwise the refresh could have ended and replaced this text.
    EXPECT_EQ(h.library_status, "Loading trends data...") << "the first refresh runs";
    EXPECT_EQ(h.inputs.min_run_duration.state.text, "60") << "the text, not only the placeholder";
    EXPECT_EQ(h.inputs.min_run_duration.options.placeholder, "60");
    EXPECT_EQ(h.inputs.add_event_minutes.state.text, "0");
    EXPECT_EQ(h.inputs.add_event_seconds.state.text, "00");
    EXPECT_EQ(h.inputs.export_height.options.placeholder, "480");
    // The export's height and frame rate are values an export takes as they stand.
    EXPECT_EQ(h.inputs.export_height.state.text, "480");
    EXPECT_EQ(h.inputs.export_fps.state.text, "10");
    EXPECT_EQ(h.cuts.cut_draft.export_resolution, "480");
    EXPECT_EQ(h.cuts.cut_draft.export_fps, "10");
    EXPECT_EQ(h.inputs.user_context.rows, 8u);
    EXPECT_TRUE(h.inputs.user_context.options.multiline);
    EXPECT_TRUE(h.inputs.provider_key.options.masked);
    EXPECT_EQ(h.inputs.provider_key.options.placeholder, "Paste Gemini API key");
    // A first start has no key for either provider, so the editor opens to ask for one.
    EXPECT_TRUE(h.settings_page.provider_key_editor_open);
    EXPECT_EQ(h.scan.scan_status, "Scan idle");
    // The slider counts in percent and the threshold below is a fraction, so 80 and 0.8 stand for
    // the same setting.
    EXPECT_EQ(h.tools.drone_name_confidence.value, 80.0f);
    EXPECT_EQ(h.tools.drone_name_auto_select_threshold, 0.8f);
    EXPECT_EQ(h.refresh_generation, 1u) << "the first data refresh was requested";
    EXPECT_TRUE(f.t.window().is_focused(h.focus_handle));

    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0].size, (Size{1152, 774}));
    // A tenth of the window's height: 774 / 10 = 77.4.
    EXPECT_FLOAT_EQ(f.opened[0].vertical_offset, 77.4f);
    EXPECT_EQ(f.opened[0].app_id, "com.quillfen.orvane");
    EXPECT_TRUE(f.opened[0].menu_bar);

    const auto file = nlohmann::json::parse(read_text(f.config.settings_path));
    // The first start writes every setting, not just the first run time. A setting added to or
    // taken from the file changes this count and the one in the test of the invalid file.
    EXPECT_EQ(file.size(), 37u);
    const std::string first_run = file["first_run_at"].get<std::string>();
    // The time is in UTC with an explicit +00:00 offset, and its fraction is either absent or has
    // exactly 3, 6 or 9 digits.
    EXPECT_TRUE(std::regex_match(first_run, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << first_run;
    struct stat st {};
    ASSERT_EQ(::stat(f.config.settings_path.c_str(), &st), 0);
    // The file can hold API keys, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DesktopHome, ASettingsFileWithAFirstRunTimeIsNotWritten) {
    ShellFixture f;
    const std::string text = "{\"first_run_at\": \"2026-01-01T00:00:00+00:00\", \"timeline_seek_lead_seconds\": 45}";
    f.write_settings(text);
    // The file is dated back a day, so even a rewrite with the same text would show in its time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(f.config.settings_path, old_time);
    auto home = f.open();
    // The file says 45 and the view uses 30. The correction alone is no reason to write the file,
    // as the next two checks show.
    EXPECT_EQ(f.read(home).settings.timeline_seek_lead_seconds, 30u) << "corrected in memory";
    EXPECT_EQ(read_text(f.config.settings_path), text);
    EXPECT_EQ(fs::last_write_time(f.config.settings_path), old_time);
}

TEST(DesktopHome, AnUnknownProviderWithOnlyTheSharedKeyEditsTheMissingTwelveLabsKey) {
    ShellFixture f;
    const std::string text = "{\"first_run_at\": \"2026-01-01T00:00:00+00:00\", \"provider\": \"unknown\", "
                             "\"provider_api_key\": \"g-key\", \"gemini_api_key\": \"\", \"twelvelabs_api_key\": \"\"}";
    f.write_settings(text);
    auto home = f.open();
    const DesktopHome& h = f.read(home);
    // The unknown provider falls back to Gemini, and the shared key fills the empty Gemini key.
    // Only TwelveLabs is left without a key, so the editor opens for that one although Gemini is
    // the provider in use.
    EXPECT_EQ(h.settings.provider, AnalysisProvider::Gemini);
    EXPECT_EQ(h.settings.gemini_api_key, "g-key");
    EXPECT_EQ(h.settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    EXPECT_TRUE(h.settings_page.provider_key_editor_open);
    EXPECT_EQ(h.inputs.provider_key.state.text, "");
    EXPECT_EQ(h.inputs.provider_key.options.placeholder, "Paste TwelveLabs API key");
    EXPECT_EQ(read_text(f.config.settings_path), text) << "kept until the next settings change";

    // With both keys present nothing is missing, so the page edits the provider in use and its
    // editor stays closed with the key filled in.
    ShellFixture both;
    both.write_settings("{\"first_run_at\": \"x\", \"gemini_api_key\": \"g\", \"twelvelabs_api_key\": \"t\"}");
    auto both_home = both.open();
    EXPECT_EQ(both.read(both_home).settings_page.edit_provider, AnalysisProvider::Gemini);
    EXPECT_FALSE(both.read(both_home).settings_page.provider_key_editor_open);
    EXPECT_EQ(both.read(both_home).inputs.provider_key.state.text, "g");
}

TEST(DesktopHome, TheMinimumRunDurationReachesTheLibraryQueries) {
    // Zero is a valid minimum and must not be taken for a missing value and replaced by 60. The
    // value 45 shows that an ordinary number gets through too.
    for (std::uint32_t minimum : {0u, 45u}) {
        SCOPED_TRACE(minimum);
        ShellFixture f;
        f.write_settings("{\"first_run_at\": \"x\", \"min_run_duration_seconds\": " + std::to_string(minimum) + "}");
        auto home = f.open();
        // This value is shared by the whole process, so the queries see it without being handed
        // the settings.
        EXPECT_EQ(core::MIN_RUN_DURATION_SECONDS.load(), static_cast<double>(minimum));
        EXPECT_EQ(f.read(home).inputs.min_run_duration.state.text, std::to_string(minimum));
    }
    // Puts back the default of 60, which the later tests in this process would otherwise not find.
    write_min_run_duration_seconds(60);
}

TEST(DesktopHome, AnInvalidSettingsFileIsMovedAsideAndReplacedByTheDefaults) {
    ShellFixture f;
    // One value that is not accepted makes the whole file invalid. The key beside it is not
    // carried over to the new settings and survives only in the file moved aside.
    f.write_settings("{\"bucket\": \"daily\", \"gemini_api_key\": \"kept\"}");
    auto home = f.open();
    EXPECT_EQ(f.read(home).settings.gemini_api_key, "");
    EXPECT_EQ(read_text(f.config.settings_path.string() + ".invalid"),
              "{\"bucket\": \"daily\", \"gemini_api_key\": \"kept\"}");
    EXPECT_EQ(nlohmann::json::parse(read_text(f.config.settings_path)).size(), 37u);
}

TEST(DesktopHome, EachTabButtonOpensItsPageAndTheVideoLibraryButtonLightsForItsThreeModes) {
    ShellFixture f;
    auto home = f.open();
    // The number is the index in the button's element id. Chart and Map have no button of their
    // own, because the Video Library button covers them.
    const std::pair<uint64_t, HomeTab> buttons[] = {{2, HomeTab::Videos}, {3, HomeTab::Achievements},
                                                    {4, HomeTab::Cuts},   {5, HomeTab::Analysis},
                                                    {6, HomeTab::Settings}, {7, HomeTab::Help}};
    for (const auto& [index, tab] : buttons) {
        const std::string id = element_id(kHomeTabButtonId, index);
        SCOPED_TRACE(id);
        // Stops here if the button is missing, since the lines below use the element without
        // another check.
        ASSERT_NE(f.t.find(id), nullptr);
        f.t.click(id);
        EXPECT_EQ(f.read(home).active_tab, tab);
        EXPECT_EQ(f.t.find(id)->style().background, white()) << "the clicked button looks active";
    }
    EXPECT_EQ(f.t.text_of("home-shell-tab#2"), "Video Library");
    EXPECT_EQ(f.t.text_of("home-shell-tab#3"), "Maneuvers");
    // Ends on Videos, so the switch back from another mode is covered as well.
    for (HomeTab tab : {HomeTab::Chart, HomeTab::Map, HomeTab::Videos}) {
        f.update(home, [&](DesktopHome& h) { h.set_home_tab(tab); });
        f.t.draw();
        EXPECT_EQ(f.t.find("home-shell-tab#2")->style().background, white());
        // A missing background is read as white, which is not transparent, so the check fails
        // unless the inactive button really has a transparent one.
        EXPECT_TRUE(f.t.find("home-shell-tab#3")->style().background.value_or(white()).is_transparent());
    }
    // The keyboard reaches the buttons too: tab moves along them, enter clicks.
    f.update(home, [](DesktopHome& h) { h.set_home_tab(HomeTab::Videos); });
    f.t.draw();
    // Two presses from here reach the second button, the one that opens Achievements.
    f.t.press("tab");
    f.t.press("tab");
    f.t.press("enter");
    EXPECT_EQ(f.read(home).active_tab, HomeTab::Achievements);

    // A real switch is marked for the next frame; every switch closes the popovers.
    f.update(home, [](DesktopHome& h) {
        h.set_home_tab(HomeTab::Videos);
        // Cleared by hand because no frame is drawn between these calls. Choosing the tab that is
        // already open must leave the flag false and still close the popover.
        h.tab_changed = false;
        h.open_popovers.open("videos-filter-popover");
        h.set_home_tab(HomeTab::Videos);
    });
    EXPECT_FALSE(f.read(home).tab_changed);
    EXPECT_TRUE(f.read(home).open_popovers.empty());
    f.update(home, [](DesktopHome& h) { h.set_home_tab(HomeTab::Help); });
    EXPECT_TRUE(f.read(home).tab_changed);
}

TEST(DesktopHome, EscapeClosesOverlaysAndDrawsNothingWhenNothingIsOpen) {
    ShellFixture f;
    // Uses the real start and not open(), because the start is what binds the escape key.
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    auto& windows = f.t.app().windows();
    ASSERT_EQ(windows.size(), 1u);
    // A refresh or check that ended later would draw a frame of its own and spoil the count taken
    // below.
    ASSERT_TRUE(testing::settle_window(f.t)) << "the first refresh and update check end";
    const uint64_t idle = f.t.frames_drawn();
    f.t.press("escape");
    EXPECT_EQ(f.t.frames_drawn(), idle) << "nothing changed, nothing drawn";
}

TEST(DesktopHome, DismissOverlaysClosesEverythingButTheOverlayOfRunningWork) {
    ShellFixture f;
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    auto main = open_main_window(f.t.app(), f.platform, f.config);  // a second one to hold the entity
    ASSERT_TRUE(main);
    f.t.draw();
    const auto home = main->home;
    f.update(home, [](DesktopHome& h) {
        h.open_popovers.open("videos-vtx-popover");
        h.open_popovers.open("videos-row-menu-popover");
        h.details_modal_open = true;
        h.updates.show_update_details = true;
        // No scan really runs here. The two fields are set by hand to look like one in progress
        // with its overlay open.
        h.scan.scan_overlay_state = ScanOverlayState::Expanded;
        h.scan.scan_running = true;
    });
    const uint64_t before = f.t.frames_drawn();
    // The key goes to the window opened last, which is the one whose view was changed above.
    f.t.press("escape");
    const DesktopHome& h = f.read(home);
    EXPECT_TRUE(h.open_popovers.empty());
    EXPECT_FALSE(h.details_modal_open);
    EXPECT_FALSE(h.updates.show_update_details);
    EXPECT_EQ(h.scan.scan_overlay_state, ScanOverlayState::Expanded) << "a running scan keeps its overlay";
    // The counterpart of the test before: once something was closed, a new frame must follow.
    EXPECT_GT(f.t.frames_drawn(), before);
    // With the scan marked as over, the same key has to hide the overlay it left alone before.
    f.update(home, [](DesktopHome& h) { h.scan.scan_running = false; });
    f.t.press("escape");
    EXPECT_EQ(f.read(home).scan.scan_overlay_state, ScanOverlayState::Hidden);
}

TEST(DesktopHome, CmdRTurnsTheRunsSeriesBackOnAndRequestsARefresh) {
    ShellFixture f;
    // The file selects neither the runs nor any metric, so a chart would have no series. Its first
    // run time is present, so opening the view does not write the file.
    f.write_settings("{\"first_run_at\": \"x\", \"selected_runs\": false}");
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    auto main = open_main_window(f.t.app(), f.platform, f.config);
    ASSERT_TRUE(main);
    f.t.draw();
    EXPECT_TRUE(f.read(main->home).settings.selected_runs) << "the window opener selects a series";
    EXPECT_EQ(f.read(main->home).refresh_generation, 1u);
    // Takes the only series away again, so that the key press has something to turn back on.
    f.update(main->home, [](DesktopHome& h) { h.settings.selected_runs = false; });
    f.t.press("cmd-r");
    EXPECT_TRUE(f.read(main->home).settings.selected_runs);
    EXPECT_EQ(f.read(main->home).refresh_generation, 2u);
    // The setting was turned on twice in memory, once by the opener and once by the key, and the
    // file still holds what the test wrote.
    EXPECT_NE(read_text(f.config.settings_path).find("\"selected_runs\": false"), std::string::npos)
        << "the refresh does not write the settings";

    f.update(main->home, [](DesktopHome& h) {
        h.settings.selected_runs = false;
        // One selected metric is enough, so the refresh must leave the runs switched off.
        h.settings.selected_metric_names = {"altitude"};
    });
    f.t.press("cmd-r");
    EXPECT_FALSE(f.read(main->home).settings.selected_runs) << "a metric series is a series";
}

TEST(ShellActions, EqualOnlyToThemselvesAndBuiltFromAnyValue) {
    ASSERT_TRUE(shell_actions_registered());
    // Built by push_back because an initializer list copies its elements and a unique_ptr cannot
    // be copied. The order must match that of the names below, which are looked up by the same
    // index.
    const std::vector<std::unique_ptr<Action>> actions = [] {
        std::vector<std::unique_ptr<Action>> list;
        list.push_back(std::make_unique<QuitApp>());
        list.push_back(std::make_unique<AboutApp>());
        list.push_back(std::make_unique<RefreshData>());
        list.push_back(std::make_unique<MinimizeWindow>());
        list.push_back(std::make_unique<CheckForUpdates>());
        list.push_back(std::make_unique<DismissOverlays>());
        return list;
    }();
    const char* names[] = {"desktop_shell::QuitApp",        "desktop_shell::AboutApp",
                           "desktop_shell::RefreshData",    "desktop_shell::MinimizeWindow",
                           "desktop_shell::CheckForUpdates", "desktop_shell::DismissOverlays"};
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(actions[i]->name(), names[i]);
        // Compares each action with all of them, itself included: only the pairs with equal
        // indexes may match.
        for (size_t j = 0; j < actions.size(); ++j) EXPECT_EQ(actions[i]->partial_eq(*actions[j]), i == j);
        EXPECT_TRUE(actions[i]->boxed_clone()->partial_eq(*actions[i]));
        const ActionRegistration* registration = ActionRegistry::global().find(names[i]);
        ASSERT_NE(registration, nullptr);
        EXPECT_FALSE(registration->json_schema());
        EXPECT_TRUE(registration->deprecated_aliases.empty());
        EXPECT_FALSE(registration->documentation);
        // These actions carry no data, so null, a number and an object must all build the same
        // action and none may be refused.
        for (const nlohmann::json& value : {nlohmann::json(), nlohmann::json(5), nlohmann::json{{"a", 1}}}) {
            auto built = ActionRegistry::global().build(names[i], value);
            ASSERT_TRUE(built) << built.error();
            EXPECT_TRUE((*built)->partial_eq(*actions[i]));
        }
    }
}

TEST(ShellActions, TheStartCallbackSetsTheIconBindsTwoKeysAndBuildsTheTwoMenus) {
    ShellFixture f;
    std::vector<std::string> icons;
    // Set before the start, which is when the icon is handed over.
    f.platform.set_window_icon = [&](std::string svg) { icons.push_back(std::move(svg)); };
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    // The icon compiled into the program, wherever it runs from.
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0], *widgets::embedded_asset("icons/orvane-desktop-512.svg"));
    // The callback receives the SVG text itself and not a path to a file.
    EXPECT_EQ(icons[0].rfind("<svg", 0), 0u);
    const auto& bindings = f.t.app().key_bindings();
    // The checks below rely on this order, with the refresh key first and escape second.
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].keystroke.to_string(), Keystroke::parse("cmd-r")->to_string());
    EXPECT_TRUE(bindings[0].action->partial_eq(RefreshData()));
    EXPECT_EQ(bindings[1].keystroke, *Keystroke::parse("escape"));
    EXPECT_TRUE(bindings[1].action->partial_eq(DismissOverlays()));

    const auto& menus = f.t.app().menus();
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[0].name, "Orvane");
    // The separator counts as an item, so Quit is at index 3.
    ASSERT_EQ(menus[0].items.size(), 4u);
    EXPECT_EQ(menus[0].items[0].name, "About Orvane");
    EXPECT_TRUE(menus[0].items[0].action->partial_eq(AboutApp()));
    EXPECT_EQ(menus[0].items[1].name, "Check for Updates...");
    EXPECT_TRUE(menus[0].items[1].action->partial_eq(CheckForUpdates()));
    EXPECT_EQ(menus[0].items[2].kind, MenuItem::Kind::Separator);
    EXPECT_EQ(menus[0].items[3].name, "Quit Orvane");
    EXPECT_TRUE(menus[0].items[3].action->partial_eq(QuitApp()));
    EXPECT_EQ(menus[1].name, "Window");
    ASSERT_EQ(menus[1].items.size(), 1u);
    EXPECT_EQ(menus[1].items[0].name, "Minimize");
    EXPECT_TRUE(menus[1].items[0].action->partial_eq(MinimizeWindow()));

    // Check for Updates reaches the main view first, then nothing visible happens.
    EXPECT_TRUE(f.t.window().dispatch_action(CheckForUpdates()));
    // Minimize without an active window does nothing.
    f.t.app().set_active_window(nullptr);
    // True means the action found its handler, even though there was no window to minimize.
    EXPECT_TRUE(f.t.app().dispatch_global_action(MinimizeWindow()));
    // Quitting only leaves a request behind, which is why the app can still be examined on the
    // next line.
    EXPECT_TRUE(f.t.app().dispatch_global_action(QuitApp()));
    EXPECT_TRUE(f.t.app().quit_requested());
}

TEST(ShellActions, TheStartRemovesOnlyOurTemporaryFilesThatAreOlderThanAnHour) {
    ShellFixture f;
    // The cleanup reports only through the log, so the path must be set before the start.
    processor::set_runtime_log_path(f.config.log_path);
    // One level below the artifact root, so the cleanup has to look into subfolders.
    const fs::path folder = f.config.artifact_root / "vid-0123abcd";
    fs::create_directories(folder);
    const auto write = [&](const std::string& name, std::chrono::hours age) {
        // The temporary stream is closed at the end of this statement. Were it still open, its
        // write on closing would undo the age set on the next line.
        std::ofstream(folder / name) << "{";
        fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
    };
    write("run-1.json.tmp-1700000000000", std::chrono::hours(2));      // a persist killed mid-way
    write(".orvane-thumbnail-k3Jx9a.jpg", std::chrono::hours(2));      // the same for its thumbnail
    write("run-2.json.tmp-1700000000001", std::chrono::hours(0));      // a persist still writing
    write("run-1.json", std::chrono::hours(2));                        // a finished artifact
    write("notes.tmp-1.txt", std::chrono::hours(2));                   // not a name of ours

    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    // Two of the five files qualify. The third has the right name but is new, the fourth is a
    // finished artifact, and the fifth has the marker in its name without matching the pattern.
    const std::string done = "[desktop.startup] removed 2 stale temporary files under '" +
                             f.config.artifact_root.string() + "'";
    std::string log;
    // The cleanup runs beside the test, so the log is polled up to 500 times, 10 ms apart, for
    // about 5 s at most. The loop ends as soon as the line appears.
    for (int i = 0; i < 500 && log.find(done) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = read_text(f.config.log_path);
    }
    // The log path belongs to the whole process and points into this test's folder, so it is
    // cleared before the folder goes.
    processor::set_runtime_log_path({});
    EXPECT_NE(log.find(done), std::string::npos) << log;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.tmp-1.txt", "run-1.json", "run-2.json.tmp-1700000000001"}));
}

TEST(ShellActions, EachAboutOpensAWindowAndItsCloseButtonClosesOnlyThatOne) {
    ShellFixture f;
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    Window* main = f.t.app().windows().front().get();
    EXPECT_TRUE(main->dispatch_action(AboutApp()));
    // A second request opens another window and does not reuse the first: one main window and two
    // About windows make 3.
    EXPECT_TRUE(main->dispatch_action(AboutApp()));
    ASSERT_EQ(f.t.app().windows().size(), 3u);
    ASSERT_EQ(f.opened.size(), 3u);
    EXPECT_EQ(f.opened[1].title, "About Orvane");
    EXPECT_EQ(f.opened[1].size, (Size{420, 220}));
    EXPECT_TRUE(f.opened[1].centered);
    EXPECT_EQ(f.opened[1].app_id, "com.quillfen.orvane");
    EXPECT_EQ(f.t.text_of("about-root"),
              "Orvane Local-first FPV replay, timeline, and maneuver analytics explorer. Version 2026.57.0 Close");
    // The click goes to the window itself: the test context would draw the closed window.
    Window* last = &f.t.window();
    // The button's place comes from the drawn frame, so it is read before the click that closes
    // the window.
    const Point close = f.t.bounds_of("about-close").center();
    last->dispatch_mouse_move(close);
    last->dispatch_mouse_down(MouseButton::Left, close);
    last->dispatch_mouse_up(MouseButton::Left, close);
    // Carries out the pending close, after which the window is no longer in the app's list.
    f.t.app().run_pending();
    const auto& windows = f.t.app().windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].get(), main);
    // By now the pointer may refer to a destroyed window. It is only compared as an address and
    // must not be followed.
    EXPECT_NE(windows[1].get(), last);
}

TEST(ShellActions, ReopeningWithoutAWindowBuildsASecondMainView) {
    ShellFixture f;
    ASSERT_TRUE(on_application_started(f.t.app(), f.platform, f.config));
    Window* first = f.t.app().windows().front().get();
    reopen_application(f.t.app(), f.platform, f.config);
    EXPECT_EQ(f.t.app().windows().size(), 1u) << "an open window is only activated";
    EXPECT_EQ(f.t.app().active_window(), first);
    f.t.app().close_window(*first);
    // The close has to be carried out first, otherwise the app would still list the window and
    // reopening would only activate it.
    f.t.app().run_pending();
    ASSERT_TRUE(f.t.app().windows().empty());
    reopen_application(f.t.app(), f.platform, f.config);
    ASSERT_EQ(f.t.app().windows().size(), 1u);
    f.t.draw();
    EXPECT_EQ(f.t.text_of("home-shell-tab#2"), "Video Library");
    // The start opened one window and the second reopening another. The first reopening added
    // none.
    EXPECT_EQ(f.opened.size(), 2u);
}

TEST(NativeEvents, TheQueueDrainsInSendOrderAndCtrlWheelIsAMagnifySample) {
    (void)drain_native_events();
    EXPECT_TRUE(drain_native_events().empty());
    const auto sender = native_event_sender();
    const Modifiers ctrl{true, false, false, false};
    // The vertical scroll distance becomes the amount of the magnification, and the pointer's
    // position goes with it: 1.5 at (10, 20) gives the event {1.5, 10, 20, 0, 0}.
    report_wheel_as_magnify(sender, {10, 20}, {0, 1.5}, ctrl);
    report_wheel_as_magnify(sender, {11, 21}, {0, -0.25}, ctrl);
    report_wheel_as_magnify(sender, {12, 22}, {0, 3}, Modifiers{});  // no Ctrl: a plain scroll
    report_wheel_as_magnify(sender, {13, 23}, {0, 1e-17}, ctrl);     // too small
    // Two of the four reports remain, in the order they were sent. The sign is kept, so scrolling
    // the other way gives -0.25.
    EXPECT_EQ(drain_native_events(), (std::vector<MapGestureEvent>{{1.5, 10, 20, 0, 0}, {-0.25, 11, 21, 0, 0}}));
    EXPECT_TRUE(drain_native_events().empty());

    // The frame discards what is queued, so the queue never grows.
    ShellFixture f;
    auto home = f.open();
    report_wheel_as_magnify(sender, {1, 1}, {0, 1}, ctrl);
    // Marks the window as changed so that the next draw really renders a frame, which is what
    // empties the queue.
    f.t.window().refresh();
    f.t.draw(false);
    EXPECT_TRUE(drain_native_events().empty());
}

}  // namespace
}  // namespace orvane::desktop
