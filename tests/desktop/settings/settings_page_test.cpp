// The Settings page in the headless test context, on a settings file in a temporary data
// folder: the section list, the counters, toggles and choices of every section read back
// from "desktop-settings.json", the scan lock, the provider keys' masking, the power toggle
// against a scripted power source, the replay and chart rules and the storage paths.
#include "desktop/settings/settings_page.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_power.hpp"
#include "support/media.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/env.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using testing::read_text;

constexpr const char* kFirstRun = R"("first_run_at": "2026-01-01T00:00:00+00:00")";

std::string counter_id(std::string_view row, std::string_view direction) {
    return element_id(direction == "dec" ? "settings-counter-dec" : "settings-counter-inc",
                      settings_label_pair_key(row, direction));
}

std::string choice_id(std::string_view row, std::string_view option) {
    return element_id("settings-choice", settings_label_pair_key(row, option));
}

//! The main window in the headless context on a settings file with `settings_members`
//! (JSON members without braces), a scripted power source on mains and a credential store
//! in memory; the runtime log in the temporary folder.
struct SettingsFixture {
    TempDir dir = testing::make_test_dir("orvane-settings-page-");
    TestAppContext t{Size{1152, 774}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    std::shared_ptr<testing::ScriptedPower> power = std::make_shared<testing::ScriptedPower>();
    std::shared_ptr<testing::MemoryCredentialStore> keys = std::make_shared<testing::MemoryCredentialStore>();
    std::optional<fs::path> previous_log;
    // Keys and the local server come only from what a test sets.
    testing::ScopedEnv gemini_env{"GEMINI_API_KEY", std::nullopt};
    testing::ScopedEnv google_env{"GOOGLE_API_KEY", std::nullopt};
    testing::ScopedEnv twelvelabs_env{"TWELVELABS_API_KEY", std::nullopt};
    testing::ScopedEnv local_env{"LOCAL_PI_BASE_URL", std::nullopt};
    Entity<DesktopHome> home;

    explicit SettingsFixture(const std::string& settings_members = "") {
        config = testing::startup_config_in(dir.path() / "orvane");
        const std::string members = settings_members.empty() ? kFirstRun : std::string(kFirstRun) + ", " + settings_members;
        EXPECT_TRUE(write_file_atomically(config.settings_path, "{" + members + "}"));
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        platform.services = {power, keys};
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir.path() / "desktop.log");
        clear_env_overlay();
    }
    ~SettingsFixture() {
        clear_env_overlay();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }

    void open(SettingsSection section = SettingsSection::Providers) {
        auto main = open_main_window(t.app(), platform, config);
        ASSERT_TRUE(main) << main.error();
        home = main->home;
        testing::settle_window(t);
        update([section](DesktopHome& h, Context<DesktopHome>&) {
            h.set_home_tab(HomeTab::Settings);
            h.settings_page.settings_section = section;
        });
    }
    DesktopHome& view() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    [[nodiscard]] std::string file_text() const { return read_text(config.settings_path); }
    [[nodiscard]] DesktopSettings file() const {
        auto parsed = parse_desktop_settings(file_text());
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed.value_or(DesktopSettings{});
    }
    [[nodiscard]] std::string log() const { return read_text(dir.path() / "desktop.log"); }
    //! Two presses on the same element before any frame is drawn.
    void double_click(std::string_view id) {
        const Point p = t.bounds_of(id).center();
        for (int i = 0; i < 2; ++i) {
            t.window().dispatch_mouse_down(MouseButton::Left, p);
            t.window().dispatch_mouse_up(MouseButton::Left, p);
        }
        t.draw();
    }
    [[nodiscard]] bool disabled(std::string_view id) const {
        const Element* e = t.find(id);
        return e != nullptr && e->style().opacity < 1.0f;
    }
};

TEST(SettingsRows, LabelPairKeysAreSipHashOfBothTextsEachEndedBy0xFF) {
    EXPECT_EQ(settings_label_pair_key("Target", "Directory"), 10738199517700039509ull);
    EXPECT_EQ(settings_label_pair_key("Target", "File"), 9432130268200211607ull);
    EXPECT_EQ(settings_label_pair_key("Minimum run", "dec"), 6338731469716421701ull);
    EXPECT_NE(settings_label_pair_key("ab", "c"), settings_label_pair_key("a", "bc"));
    EXPECT_NE(choice_id("Gemini model", "Max"), choice_id("Aggregate", "Max"));
    EXPECT_NE(choice_id("Downscale", "Original"), choice_id("FPS", "Original"));
}

TEST(SettingsPage, TheEightSectionsSwitchThePanelWithoutSavingAndSurviveATabChange) {
    SettingsFixture f;
    f.open();
    ASSERT_NE(f.t.find("settings-about"), nullptr) << "the About block stays at the top";
    const char* labels[] = {"Providers", "Scan", "Timeline", "Location", "Maneuvers", "Charts & Filters", "System",
                            "Storage"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(f.t.text_of(element_id("settings-section", i)), labels[i]);
    const Bounds list = f.t.bounds_of(element_id("settings-section", 0));
    EXPECT_FLOAT_EQ(list.width, 180);

    const std::string before = f.file_text();
    const Bounds first_panel = f.t.bounds_of("settings-section-panel");
    EXPECT_FLOAT_EQ(first_panel.right(), 1152 - 24);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(labels[i]);
        f.t.click(element_id("settings-section", i));
        EXPECT_EQ(f.view().settings_page.settings_section, kSettingsSections[i]);
        EXPECT_TRUE(f.t.text_of("settings-section-panel").starts_with(labels[i]));
        // The card keeps its box whether or not the page needs its scroll bar.
        const Bounds panel = f.t.bounds_of("settings-section-panel");
        EXPECT_FLOAT_EQ(panel.x, first_panel.x);
        EXPECT_FLOAT_EQ(panel.width, first_panel.width);
    }
    EXPECT_EQ(f.file_text(), before) << "the section is window state";
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Help); });
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
    EXPECT_EQ(f.view().settings_page.settings_section, SettingsSection::Storage);
}

TEST(SettingsPage, CountersStepFromTheShownValueSaturateAndSaveEachChange) {
    SettingsFixture f(R"("timeline_seek_lead_seconds": 30, "timeline_event_dedupe_window_seconds": 0,
                        "location_continuity_window_minutes": 1500)");
    f.open(SettingsSection::Timeline);
    EXPECT_TRUE(f.t.text_of("settings-section-panel").find("30s") != std::string::npos);
    EXPECT_TRUE(f.disabled(counter_id("Seek lead", "inc")));
    EXPECT_TRUE(f.disabled(counter_id("Event dedupe", "dec")));

    f.t.click(counter_id("Seek lead", "inc"));  // disabled: nothing
    EXPECT_EQ(f.view().settings.timeline_seek_lead_seconds, 30u);
    f.t.click(counter_id("Seek lead", "dec"));
    EXPECT_EQ(f.file().timeline_seek_lead_seconds, 29u);
    // Two presses before the next frame compute from the same shown value: one step.
    f.double_click(counter_id("Seek lead", "dec"));
    EXPECT_EQ(f.file().timeline_seek_lead_seconds, 28u);
    f.t.click(counter_id("Event dedupe", "inc"));
    EXPECT_EQ(f.file().timeline_event_dedupe_window_seconds, 1u);

    f.t.click(element_id("settings-section", 3));
    EXPECT_TRUE(f.t.text_of("settings-section-panel").find("1440min") != std::string::npos)
        << "a stored 1500 is brought to 1440";
    EXPECT_TRUE(f.disabled(counter_id("Continuity", "inc")));
    f.t.click(counter_id("Continuity", "dec"));
    EXPECT_EQ(f.file().location_continuity_window_minutes, 1439u);
    EXPECT_EQ(f.view().library_status, "Applying filters...") << "the continuity change reloads the lists";

    // The bare rules: wider arithmetic, so 0 - 1 and max + 1 stay inside.
    EXPECT_EQ(settings_counter_decrement(0, 30), 0u);
    EXPECT_EQ(settings_counter_increment(30, 30), 30u);
    EXPECT_EQ(settings_counter_increment(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()),
              std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(settings_counter_decrement(1500, 1440), 1440u);
}

TEST(SettingsPage, EventDedupeKeepsTheFocusedTimelineEventInsideTheEventsStillShown) {
    SettingsFixture f(R"("timeline_event_dedupe_window_seconds": 0)");
    f.open(SettingsSection::Timeline);
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        for (double offset : {0.0, 1.0, 2.0, 3.0, 20.0}) {
            core::service::VideoTimelineEvent event;
            event.event_key = offset < 10 ? "flip" : "roll";
            event.event_offset_seconds = offset;
            h.timeline_events.push_back(event);
        }
        h.timeline_focus = 3;
    });
    f.t.click(counter_id("Event dedupe", "inc"));  // 1 s: flips at 0 and 2 stay, 20 s roll stays
    EXPECT_EQ(f.view().timeline_focus, std::optional<std::size_t>(2));
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.timeline_events.clear(); });
    f.t.click(counter_id("Event dedupe", "inc"));
    EXPECT_FALSE(f.view().timeline_focus) << "nothing shown, nothing focused";
}

TEST(SettingsPage, TheScanSectionLocksWhileAScanRunsAndRewritesLegacyEffortNames) {
    SettingsFixture f(R"("scan_effort_mode": "preview_flash")");
    f.open(SettingsSection::Scan);
    EXPECT_TRUE(f.file_text().find("\"preview_flash\"") != std::string::npos);
    const Element* normal = f.t.find(choice_id("Gemini model", "Normal"));
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(f.view().settings.scan_effort_mode, ScanEffortMode::Normal);

    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.scan.scan_running = true; });
    for (const auto& [row, option] : std::vector<std::pair<std::string, std::string>>{
             {"Target", "File"}, {"Gemini model", "Max"}, {"TwelveLabs", "Pegasus 1.2"}, {"Downscale", "160p"},
             {"FPS", "1"}}) {
        SCOPED_TRACE(row + " " + option);
        EXPECT_TRUE(f.disabled(choice_id(row, option)));
        f.t.click(choice_id(row, option));
    }
    f.t.click("Overwrite existing");
    EXPECT_EQ(f.view().settings.scan_path_target, ScanPathTarget::Directory);
    EXPECT_EQ(f.view().settings.scan_effort_mode, ScanEffortMode::Normal);
    EXPECT_EQ(f.view().settings.scan_downscale_target, ScanDownscaleTarget::P320);
    EXPECT_FALSE(f.view().settings.scan_overwrite_existing);
    const Element* locked_toggle = f.t.find("Overwrite existing");
    ASSERT_NE(locked_toggle, nullptr);
    EXPECT_FLOAT_EQ(locked_toggle->style().opacity, 0.6f);

    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.scan.scan_running = false; });
    f.t.click(choice_id("Gemini model", "Normal"));  // the selected one: still stored and saved
    EXPECT_TRUE(f.file_text().find("\"scan_effort_mode\": \"normal\"") != std::string::npos) << f.file_text();
    f.t.click(choice_id("FPS", "Original"));
    EXPECT_EQ(f.file().scan_fps_target, ScanFpsTarget::Original);
    f.double_click("Replace with mp4");
    EXPECT_FALSE(f.file().scan_replace_ts_with_mp4) << "both presses negate the shown value";
}

TEST(SettingsPage, ProviderKeysAreMaskedInCodePoints) {
    const struct {
        std::string key;
        std::string masked;
    } cases[] = {
        {"12345678", "********"},
        {"  abc  ", "********"},
        {"123456789", "1234*6789"},
        {"AIzaSyA-0123456789abcdefghijklmnopqrst", "AIza" + std::string(30, '*') + "qrst"},
        {"AIza0123456789abcdefghijklmnopqrstuvwx", "AIza" + std::string(30, '*') + "uvwx"},
        {"\u00e9\u00e9\u00e9\u00e9-middle-\u00fc\u00fc\u00fc\u00fc", "\u00e9\u00e9\u00e9\u00e9********\u00fc\u00fc\u00fc\u00fc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(mask_api_key(c.key), c.masked);
    }
    EXPECT_EQ(mask_api_key(std::string(39, 'k')).size(), 39u);
}

TEST(SettingsPage, TheProvidersSectionListsKeysMaskedAndNeverInClear) {
    SettingsFixture f;
    const std::string gemini = "AIzaSyA-secret-gemini-key-0123456789";
    f.keys->keys["gemini"] = gemini;
    f.keys->keys["twelvelabs"] = "   ";
    f.open(SettingsSection::Providers);
    const DesktopHome& h = f.view();
    EXPECT_EQ(h.settings_page.edit_provider, AnalysisProvider::TwelveLabs) << "the blank key counts as none";
    EXPECT_TRUE(h.settings_page.provider_key_editor_open);
    const std::string panel = f.t.text_of("settings-section-panel");
    EXPECT_EQ(panel.find(gemini), std::string::npos);
    EXPECT_NE(panel.find(mask_api_key(gemini)), std::string::npos);
    EXPECT_NE(f.t.find("settings-provider-api-key"), nullptr) << "the editor shows for the key still missing";
    EXPECT_EQ(f.t.text_of("settings-provider-dropdown"), "TwelveLabs");
    EXPECT_EQ(f.t.find("settings-provider-add"), nullptr);
    EXPECT_EQ(panel.find(kNoKeyringNote), std::string::npos) << "the store answers";

    // Done with a blank key keeps the editor open; the listed row's Edit moves it to Gemini.
    f.t.click("settings-provider-api-key-done");
    EXPECT_TRUE(f.view().settings_page.provider_key_editor_open);
    f.t.click(element_id("settings-provider-edit", 0));
    EXPECT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::Gemini);
    EXPECT_EQ(f.view().inputs.provider_key.state.text, gemini);
    EXPECT_TRUE(f.view().inputs.provider_key.options.masked);
    EXPECT_EQ(f.t.text_of("settings-section-panel").find(gemini), std::string::npos);
    EXPECT_EQ(f.t.find(element_id("settings-provider-edit", 0)), nullptr) << "the edited provider is not listed";

    // The chooser switches the edited provider without changing a stored key.
    f.t.click("settings-provider-dropdown");
    ASSERT_NE(f.t.find(element_id("settings-provider-option", 1)), nullptr);
    f.t.click(element_id("settings-provider-option", 1));
    EXPECT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    EXPECT_EQ(f.view().inputs.provider_key.state.text, "   ");
    EXPECT_EQ(f.view().settings.gemini_api_key, gemini);
    EXPECT_EQ(f.file().gemini_api_key, "") << "the file never holds a key the store keeps";
}

TEST(SettingsPage, KeysFromTheEnvironmentAreListedByTheirVariableAndTheLocalServerByItsAddress) {
    SettingsFixture f;
    const std::string gemini = "AIzaSyA-environment-gemini-key-0123";
    const std::string twelvelabs = "tlk_environment-twelvelabs-key-4567";
    testing::ScopedEnv google("GOOGLE_API_KEY", gemini);
    testing::ScopedEnv tl("TWELVELABS_API_KEY", twelvelabs);
    testing::ScopedEnv local("LOCAL_PI_BASE_URL", "http://pilot:hunter2@pi.lan:11434/ ");
    testing::ScopedEnv model("LOCAL_PI_MODEL", "qwen2.5vl");
    f.open(SettingsSection::Providers);
    EXPECT_FALSE(f.view().settings_page.provider_key_editor_open) << "both keys resolve";
    const std::string panel = f.t.text_of("settings-section-panel");
    EXPECT_EQ(f.t.text_of(element_id("settings-provider-key", 0)), "GOOGLE_API_KEY");
    EXPECT_EQ(f.t.text_of(element_id("settings-provider-key", 1)), "TWELVELABS_API_KEY");
    EXPECT_EQ(f.t.text_of("settings-provider-local"), "http://pi.lan:11434 \u00b7 qwen2.5vl");
    for (const std::string& secret : {gemini, twelvelabs, std::string("hunter2")}) {
        EXPECT_EQ(panel.find(secret), std::string::npos) << secret;
        EXPECT_EQ(panel.find(mask_api_key(secret)), std::string::npos) << "not even masked";
    }
    EXPECT_NE(panel.find("From the environment or a .env file"), std::string::npos);
    EXPECT_TRUE(f.disabled("settings-provider-add")) << "both providers have a key";

    // Editing an environment key starts from an empty input with that provider's placeholder;
    // "Done" on it keeps the environment key and closes the editor.
    f.t.click(element_id("settings-provider-edit", 1));
    EXPECT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    EXPECT_EQ(f.view().inputs.provider_key.state.text, "");
    EXPECT_EQ(f.view().inputs.provider_key.options.placeholder, "Paste TwelveLabs API key");
    EXPECT_EQ(f.t.text_of("settings-provider-api-key"), "Paste TwelveLabs API key");
    f.t.click("settings-provider-dropdown");
    f.t.click(element_id("settings-provider-option", 0));
    EXPECT_EQ(f.view().inputs.provider_key.options.placeholder, "Paste Gemini API key");
    f.t.click("settings-provider-api-key-done");
    EXPECT_FALSE(f.view().settings_page.provider_key_editor_open);
    EXPECT_NE(f.t.find(element_id("settings-provider-key", 0)), nullptr);
}

TEST(SettingsPage, WithoutAKeyringTheKeyRowSaysWhereTheKeyIsKept) {
    SettingsFixture f(R"("gemini_api_key": "AIzaSyA-file-key-0123456789", "twelvelabs_api_key": "tl-file-key-0123456789")");
    f.keys->answers = false;
    f.open(SettingsSection::Providers);
    EXPECT_FALSE(f.view().settings_page.provider_key_editor_open);
    const std::string panel = f.t.text_of("settings-section-panel");
    EXPECT_NE(panel.find(kNoKeyringNote), std::string::npos);
    EXPECT_EQ(panel.find("AIzaSyA-file-key-0123456789"), std::string::npos);
    EXPECT_TRUE(f.disabled("settings-provider-add")) << "both providers have a key";
    EXPECT_EQ(f.log().find("file-key"), std::string::npos) << "a key never reaches the log";
}

TEST(SettingsPage, TheVolumeCounterWorksOnWholePercentages) {
    const struct {
        float stored;
        const char* shown;
        bool dec_disabled;
        bool inc_disabled;
        float after_dec;
        float after_inc;
    } cases[] = {
        {0.004f, "0%", true, false, 0.004f, 0.01f},
        {1.0f, "100%", false, true, 0.99f, 1.0f},
        {0.503f, "50%", false, false, 0.49f, 0.51f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SettingsFixture f("\"video_preview_volume\": " + std::to_string(c.stored));
        f.open(SettingsSection::System);
        EXPECT_NE(f.t.text_of("settings-section-panel").find(c.shown), std::string::npos);
        EXPECT_EQ(f.disabled(counter_id("Audio playback volume", "dec")), c.dec_disabled);
        EXPECT_EQ(f.disabled(counter_id("Audio playback volume", "inc")), c.inc_disabled);
        f.t.click(counter_id("Audio playback volume", "inc"));
        EXPECT_FLOAT_EQ(f.view().settings.video_preview_volume, c.after_inc);
        f.update([&](DesktopHome& h, Context<DesktopHome>&) { h.settings.video_preview_volume = c.stored; });
        f.t.click(counter_id("Audio playback volume", "dec"));
        EXPECT_FLOAT_EQ(f.view().settings.video_preview_volume, c.after_dec);
    }
}

TEST(SettingsPage, TheMinimumRunSaturatesAndTheSleepToggleActsAtOnce) {
    SettingsFixture f(R"("min_run_duration_seconds": 4294967295, "prevent_sleep_during_analysis": false)");
    f.open(SettingsSection::System);
    const std::string before = f.file_text();
    f.t.click(counter_id("Minimum run", "inc"));
    EXPECT_EQ(f.view().settings.min_run_duration_seconds, 4294967295u);
    EXPECT_EQ(f.file_text(), before) << "an unchanged value saves nothing";
    f.t.click(counter_id("Minimum run", "dec"));
    EXPECT_EQ(f.file().min_run_duration_seconds, 4294967294u);

    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.scan.scan_running = true; });
    EXPECT_EQ(f.power->counts().acquires, 0);
    f.t.click("Prevent sleep during analysis when plugged in");
    EXPECT_TRUE(f.file().prevent_sleep_during_analysis);
    EXPECT_EQ(f.power->counts().acquires, 1) << "a scan on mains takes the lock at once";
    EXPECT_TRUE(f.view().sleep_prevention.held());
    EXPECT_NE(f.log().find("[desktop.settings] prevent_sleep_during_analysis updated enabled=true"), std::string::npos);
    f.t.click("Prevent sleep during analysis when plugged in");
    EXPECT_FALSE(f.view().sleep_prevention.held());
    EXPECT_NE(f.log().find("prevent_sleep_during_analysis updated enabled=false"), std::string::npos);
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.scan.scan_running = false; });
}

TEST(SettingsPage, ReplayDedupeClampsTheFocusAndTheReplayAndKeepPlayingEndsTheReplay) {
    SettingsFixture f(R"("achievement_replay_dedupe_window_seconds": 0)");
    f.open(SettingsSection::Maneuvers);
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        for (double offset : {1.0, 2.0, 3.0, 4.0}) {
            core::achievements::AchievementEventRow row;
            row.event_key = "flip";
            row.run_id = "run-1";
            row.video_id = "vid-1";
            row.event_offset_seconds = offset;
            h.maneuvers.maneuver_events.push_back(row);
        }
        h.maneuvers.maneuver_visible_indices = {0, 1, 2, 3};
        h.maneuvers.selected_visible_index = 3;
        h.maneuvers.replay_visible_index = 3;
    });
    f.t.click(counter_id("Replay dedupe", "inc"));  // 1 s: 1, 3 stay
    EXPECT_EQ(f.view().maneuvers.maneuver_visible_indices, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(f.view().maneuvers.selected_visible_index, std::optional<std::size_t>(1));
    EXPECT_EQ(f.view().maneuvers.replay_visible_index, std::optional<std::size_t>(1));
    EXPECT_EQ(f.file().achievement_replay_dedupe_window_seconds, 1u);

    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.maneuvers.maneuver_events.clear(); });
    f.t.click(counter_id("Replay dedupe", "inc"));
    EXPECT_FALSE(f.view().maneuvers.selected_visible_index);
    EXPECT_FALSE(f.view().maneuvers.replay_visible_index);

    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.maneuvers.replay_visible_index = 0; });
    f.t.click("Keep playing after replay window");
    EXPECT_TRUE(f.file().achievement_replay_keep_playing);
    EXPECT_FALSE(f.view().maneuvers.replay_visible_index);
    f.t.click(counter_id("Replay before", "dec"));
    f.t.click(counter_id("Replay after", "inc"));
    EXPECT_EQ(f.file().achievement_replay_before_seconds, 1u);
    EXPECT_EQ(f.file().achievement_replay_after_seconds, 4u);
}

TEST(SettingsPage, ChartChoicesKeepASeriesAndClearKeepsTheMapAreaAndTheRunsFlag) {
    SettingsFixture f;
    f.open(SettingsSection::ChartsAndFilters);
    testing::settle_window(f.t);
    // After the first refresh, which keeps only selections the library offers.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.settings.selected_drone_names = {"A", "B"};
        h.settings.selected_vtx_types = {"analog"};
        h.settings.map_position_filter = MapPositionFilter{1, 2, 3, 4, "field"};
    });
    EXPECT_EQ(f.t.text_of("settings-shared-filter-summary"),
              "runs=true, events=0, metrics=0, drones=2, vtx=1, objects=0, locations=0");

    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.settings.selected_runs = false;
        h.filter_options.reset();
    });
    f.t.click("settings-clear-shared-filters");
    EXPECT_EQ(f.view().library_status, "Applying filters...");
    DesktopSettings saved = f.file();
    EXPECT_FALSE(saved.selected_runs) << "Clear does not add a series";
    EXPECT_TRUE(saved.selected_drone_names.empty());
    EXPECT_TRUE(saved.selected_vtx_types.empty());
    ASSERT_TRUE(saved.map_position_filter);
    EXPECT_EQ(saved.map_position_filter->label, "field");
    EXPECT_EQ(f.t.text_of("settings-shared-filter-summary"),
              "runs=false, events=0, metrics=0, drones=0, vtx=0, objects=0, locations=0");

    testing::settle_window(f.t);
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.filter_options.reset(); });
    f.t.click(choice_id("Bucket", "Weekly"));
    EXPECT_EQ(f.view().library_status, "Loading trends data...") << "no filter options yet";
    saved = f.file();
    EXPECT_EQ(saved.bucket, ChartBucket::Weekly);
    EXPECT_TRUE(saved.selected_runs) << "a choice keeps at least one series";

    testing::settle_window(f.t);
    f.update([](DesktopHome& h, Context<DesktopHome>&) { h.filter_options = core::service::FilterOptions{}; });
    f.t.click(choice_id("Group by", "VTX"));
    EXPECT_EQ(f.view().library_status, "Loading chart data...");
    EXPECT_EQ(f.file().chart_group_by, ChartGroupBy::Vtx);
    EXPECT_EQ(f.t.text_of("settings-drone-name-threshold-text"), "AI auto-assign 80%");
}

TEST(SettingsPage, TheStorageRowsShowTheStartUpPathsAndARemoteDatabaseWithoutCredentials) {
    SettingsFixture f;
    f.open(SettingsSection::Storage);
    // Only the page reads the location from here on; no query is made with it.
    f.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.database.url = "libsql://u:p@host/db?authToken=x&mode=rw";
        h.auth_token = "token-value";
    });
    EXPECT_EQ(f.t.text_of("settings-master-path-settings"), f.config.settings_path.string());
    EXPECT_EQ(f.t.text_of("settings-master-path-env"), f.config.env_path.string());
    EXPECT_EQ(f.t.text_of("settings-master-path-logs"), f.config.log_path.string());
    EXPECT_EQ(f.t.text_of("settings-master-path-artifacts"), f.config.artifact_root.string());
    const std::string db = f.t.text_of("settings-master-path-db");
    EXPECT_EQ(db, "libsql://host/db");
    EXPECT_EQ(f.t.text_of("settings-section-panel").find("token-value"), std::string::npos);
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(SettingsPage, ATypedKeyIsStoredAsTypedAndCommittedOnceWhenTheEditorIsDone) {
    SettingsFixture f(R"("provider": "twelve_labs")");
    f.keys->keys["twelvelabs"] = "tl-stored-key-0123456789";
    f.open(SettingsSection::Providers);
    ASSERT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::Gemini);
    f.t.click("settings-provider-api-key");
    f.t.type_text(" gem-key-123456789 ");
    const DesktopHome& h = f.view();
    EXPECT_EQ(h.settings.gemini_api_key, " gem-key-123456789 ") << "stored untrimmed";
    EXPECT_EQ(h.settings.provider_api_key, "tl-stored-key-0123456789") << "the scan provider's key";
    EXPECT_EQ(count_of(f.log(), "provider key updated"), 0u) << "typing alone commits nothing";
    EXPECT_EQ(f.keys->stores, 0);

    f.t.click("settings-provider-api-key-done");
    f.t.run_until_parked();
    EXPECT_FALSE(f.view().settings_page.provider_key_editor_open) << "the key is there now";
    EXPECT_NE(f.t.text_of("settings-section-panel").find("gem-*********6789"), std::string::npos)
        << "listed trimmed and masked";
    EXPECT_EQ(count_of(f.log(), "provider key updated edit_provider=Gemini api_key_configured=true"), 1u);
    EXPECT_EQ(f.keys->stores, 1) << "the store is offered the whole key once";
    EXPECT_EQ(f.keys->keys["gemini"], " gem-key-123456789 ");
    EXPECT_EQ(f.file().gemini_api_key, "") << "the store holds it";
    EXPECT_EQ(f.log().find("gem-key"), std::string::npos);

    // Filling the input from code, or switching the edited provider, changes no key.
    f.t.click(element_id("settings-provider-edit", 1));
    EXPECT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    f.t.click("settings-provider-dropdown");
    f.t.click(element_id("settings-provider-option", 0));
    f.t.run_until_parked();
    EXPECT_EQ(f.view().settings_page.edit_provider, AnalysisProvider::Gemini);
    EXPECT_EQ(f.view().inputs.provider_key.state.text, " gem-key-123456789 ");
    EXPECT_EQ(count_of(f.log(), "provider key updated"), 1u);
    EXPECT_EQ(f.keys->stores, 1);

    // A key of white space only is no key: the editor stays, Done keeps it open.
    f.update([](DesktopHome& hh, Context<DesktopHome>&) { hh.open_popovers.close_all(); });
    f.t.click("settings-provider-api-key");
    f.t.press("cmd-a");
    f.t.type_text("   ");
    f.t.click("settings-provider-api-key-done");
    f.t.run_until_parked();
    EXPECT_TRUE(f.view().settings_page.provider_key_editor_open);
    EXPECT_EQ(count_of(f.log(), "edit_provider=Gemini api_key_configured=false"), 1u);
    EXPECT_EQ(f.keys->keys.count("gemini"), 0u) << "a cleared key leaves the store";
}

// Enter commits as Done does; so does the focus leaving the input (here for the next field).
TEST(SettingsPage, EnterOrTheFocusLeavingTheKeyInputCommitsTheKey) {
    for (const char* commit : {"enter", "tab"}) {
        SCOPED_TRACE(commit);
        SettingsFixture f;
        f.open(SettingsSection::Providers);
        f.t.click("settings-provider-api-key");
        f.t.type_text("gem-key-abcdefgh");
        f.t.press(commit);
        f.t.draw();
        f.t.run_until_parked();
        EXPECT_EQ(count_of(f.log(), "provider key updated edit_provider=Gemini api_key_configured=true"), 1u);
        EXPECT_EQ(f.keys->keys["gemini"], "gem-key-abcdefgh");
        f.t.press(commit);
        f.t.draw();
        f.t.run_until_parked();
        EXPECT_EQ(f.keys->stores, 1) << "a second commit without a change offers nothing";
    }
}

}  // namespace
}  // namespace orvane::desktop
