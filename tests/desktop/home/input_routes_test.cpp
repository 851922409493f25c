// Typing into the main view's inputs in the headless context: a window draws the view's inputs
// the way the pages do, the keys go through the widget set and its routes to the view.
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "desktop/network_volume.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "widgets/slider.hpp"
#include "widgets/text_input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using testing::read_text;

//! The element id under which the test window draws each input.
struct DrawnInput {
    // Tests pass this same id to click, type_into or paste_into, so an input missing from the
    // table is neither drawn nor reachable by a test.
    const char* id;
    // A pointer to member rather than a pointer to an input, since the table is built before there
    // is a view. draw_inputs applies it to the inputs of the view being drawn.
    HomeTextInput HomeInputs::*input;
};
// The order here is the order down the column. Tests find inputs by id, so a new row may go
// anywhere as long as its id is unique and the column still fits the window.
const DrawnInput kDrawnInputs[] = {
    {"in-provider-key", &HomeInputs::provider_key},
    {"in-min-run", &HomeInputs::min_run_duration},
    {"in-scan-path", &HomeInputs::scan_path},
    {"in-description", &HomeInputs::description_search},
    {"in-place", &HomeInputs::place_search},
    {"in-metadata", &HomeInputs::metadata_value},
    {"in-event-type", &HomeInputs::add_event_type},
    {"in-minutes", &HomeInputs::add_event_minutes},
    {"in-seconds", &HomeInputs::add_event_seconds},
    {"in-drone-name", &HomeInputs::drone_name},
    {"in-filter-names", &HomeInputs::filter_names},
    {"in-cut-name", &HomeInputs::cut_name},
    {"in-output-file", &HomeInputs::output_file_name},
    {"in-height", &HomeInputs::export_height},
    {"in-fps", &HomeInputs::export_fps},
    {"in-folder", &HomeInputs::export_folder},
};

//! A main view built as the application builds it, over a settings file with a Gemini key
//! only (so the key input edits the TwelveLabs key), with a credential store in memory.
struct InputsFixture {
    // Declared first and so destroyed last: the settings and log files in it outlast the view and
    // the app context below.
    TempDir dir = testing::make_test_dir("orvane-inputs-");
    TestAppContext t{Size{700, 760}};
    DesktopStartupConfig config;
    // Shared with the view through DesktopServices, so a test can look into the store after the
    // view has written a key.
    std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
    // A shared pointer to a handle that starts empty. The window's draw function needs a copy
    // before the view can be created, because creating the view needs the window; both then see
    // the handle once it is assigned.
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();
    // Read by the member initializer, before the constructor body points the log into the test
    // folder. The destructor puts this path back, since the log path belongs to the process and
    // not to the fixture.
    std::optional<fs::path> previous_log = processor::runtime_log_path();
    // Counts what observers of the view are told. The constructor sets it back to 0 at its end, so
    // a test starts counting from a settled view.
    int notifications = 0;
    Subscription counting;

    // Tests that need another starting state pass their own JSON. It has to come in here, because
    // the file is written before the view is created from it.
    explicit InputsFixture(std::string settings = R"({"first_run_at": "2026-01-01T00:00:00+00:00",
        "provider": "gemini", "gemini_api_key": "g-key", "twelvelabs_api_key": ""})") {
        config = testing::startup_config_in(dir.path() / "orvane");
        clear_view_snapshot();  // an earlier view of this process would restore its library
        // Set before the view exists, so that what it logs while starting lands in the file
        // log_text reads.
        processor::set_runtime_log_path(config.log_path);
        EXPECT_TRUE(write_file_atomically(config.settings_path, settings));
        Window& window = t.open_window([view = view](Window& w, App& app) -> Element {
            // A draw can come before the entity is assigned, and again after a test has emptied
            // the handle; both get an empty element instead of an update on no view.
            if (!*view) return div();
            return view->update(app, [&](DesktopHome& home, Context<DesktopHome>&) { return draw_inputs(w, home); });
        });
        DesktopServices services;
        services.credentials = store;
        *view = t.app().new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(window, cx, config, services); });
        // The callback captures this, so the subscription must not outlive the fixture. As the
        // last member it is the first to be destroyed.
        counting = t.app().observe<DesktopHome>(*view, [this](Entity<DesktopHome>, App&) { ++notifications; });
        // The update check started with the view, and the keyring's first answers, come before
        // the typing starts (this root draws only the inputs: the answers are drained here).
        EXPECT_TRUE(testing::settle_window_free([&] {
            // Polled until no read is pending. An answer arriving later could change the key or
            // add a notification in the middle of a test.
            view->update(t.app(), [](DesktopHome& home, Context<DesktopHome>& cx) { drain_provider_key_read(home, cx); });
            return !h().provider_keys.reading();
        }));
        t.run_until_parked();
        t.draw();
        // Startup and the first draw may have notified; those are not to be counted against the
        // test's own input.
        notifications = 0;
    }
    // Runs before any member is destroyed, so the view, the app and the folder are still there.
    // The handle is checked first because h() needs a live view, and
    // NoHandlerRunsOnceTheViewIsGone leaves it empty.
    ~InputsFixture() {
        // A refresh asked for by a handler ends before the folder goes.
        if (*view && h().refresh_receiver) {
            (void)testing::settle_window_free([&] {
                view->update(t.app(), [](DesktopHome& home, Context<DesktopHome>& cx) { drain_refresh_results(home, cx); });
                return !h().refresh_in_progress;
            });
        }
        // With no earlier log path an empty path is set, so the process does not keep pointing at
        // a folder that is about to go.
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
    }

    // Static, so the window's draw function can call it without holding the fixture; what it needs
    // comes from the view handed in.
    static Element draw_inputs(Window& window, DesktopHome& home) {
        Element column = div().flex_col().gap(px(2)).p(px(4)).w(px(600));
        for (const auto& drawn : kDrawnInputs) {
            // A reference, not a copy: the widget must edit the view's own text state, which the
            // tests read back through h().inputs.
            HomeTextInput& input = home.inputs.*drawn.input;
            // The fixed height keeps the column inside the window, so a click on any id can land
            // without scrolling: 16 inputs of 34 with 16 gaps of 2 and padding of 8 take 584 of
            // the 760, leaving room for the slider.
            column.child(div().h(px(34)).child(widgets::text_input(window, drawn.id, input.state, input.options)));
        }
        HomeSlider& slider = home.tools.drone_name_confidence;
        column.child(widgets::slider("in-confidence", slider.range, slider.value, slider.on_change));
        return column;
    }

    // Hands the view out of update as a plain reference. It is the live object, so a test that
    // keeps it sees later changes, but it must not be used once the view is gone. Changes that
    // need a context go through view->update instead.
    DesktopHome& h() {
        return *view->update(t.app(), [](DesktopHome& home, Context<DesktopHome>&) { return &home; });
    }
    //! Replaces the whole text of the input drawn as `id` by typing it.
    void type_into(const char* id, std::string_view text) {
        // The click gives the input the focus, then the old text is selected and deleted. The
        // handler therefore sees the empty text and the partial texts on the way: typing 120
        // passes through 1 and 12. Use paste_into where such steps would matter.
        t.click(id);
        t.press("cmd-a");
        t.press("backspace");
        t.type_text(text);
        t.draw(false);
    }
    //! Replaces the whole text at once, as a paste does: one change with the whole text.
    void paste_into(const char* id, const std::string& text) {
        t.click(id);
        t.press("cmd-a");
        t.app().clipboard().write_text(text);
        // Pasting over the selection skips the empty text in between, so tests that count
        // refreshes or depend on the previous value see a single change.
        t.press("cmd-v");
        t.draw(false);
    }
    [[nodiscard]] std::string log_text() const { return read_text(config.log_path); }
};

TEST(InputRoutes, TypingIntoEachRoutedInputReachesItsField) {
    struct Case {
        // Must be one of the ids in kDrawnInputs.
        const char* id;
        const char* typed;
        // Turns the field into text, so that numbers, strings and the joined folder pair can share
        // one comparison.
        std::function<std::string(const DesktopHome&)> field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"in-provider-key", "tl-secret", [](const DesktopHome& h) { return h.settings.twelvelabs_api_key; },
         "tl-secret"},
        {"in-min-run", "120", [](const DesktopHome& h) { return std::to_string(h.settings.min_run_duration_seconds); },
         "120"},
        {"in-scan-path", " /no/such/folder ", [](const DesktopHome& h) { return h.settings.scan_path; },
         " /no/such/folder "},
        {"in-description", "Loop", [](const DesktopHome& h) { return h.videos.description_search_text; }, "Loop"},
        {"in-place", "46.5, 7.9", [](const DesktopHome& h) { return h.location_editor.place_search_query; },
         "46.5, 7.9"},
        {"in-metadata", "Nazgul ", [](const DesktopHome& h) { return h.metadata.metadata_value_text; }, "Nazgul "},
        {"in-event-type", "power loop", [](const DesktopHome& h) { return h.metadata.add_event_type_text; },
         "power loop"},
        {"in-minutes", "12", [](const DesktopHome& h) { return h.metadata.add_event_minutes_text; }, "12"},
        {"in-seconds", "7", [](const DesktopHome& h) { return h.metadata.add_event_seconds_text; }, "7"},
        {"in-cut-name", "Evening", [](const DesktopHome& h) { return h.cuts.cut_draft.name; }, "Evening"},
        {"in-output-file", "cut.mp4", [](const DesktopHome& h) { return h.cuts.cut_draft.export_file_name; },
         "cut.mp4"},
        {"in-height", "720", [](const DesktopHome& h) { return h.cuts.cut_draft.export_resolution; }, "720"},
        {"in-fps", "30", [](const DesktopHome& h) { return h.cuts.cut_draft.export_fps; }, "30"},
        {"in-folder", " /tmp/cuts ",
         [](const DesktopHome& h) {
             // Two fields in one string: the draft keeps the raw text next to the folder it uses.
             // Typing the path with a space at both ends gives the raw text, the bar, then the
             // path without the spaces.
             return h.cuts.cut_draft.export_folder_text + "|" + h.cuts.cut_draft.export_folder;
         },
         " /tmp/cuts |/tmp/cuts"},
    };
    // One view serves the whole table, so earlier edits stay in place while later inputs are typed
    // into. A handler that overwrote its own field wrongly shows up under the id in the trace.
    InputsFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        f.type_into(c.id, c.typed);
        EXPECT_EQ(c.field(f.h()), c.expected);
    }
    EXPECT_EQ(f.h().inputs.export_folder.state.text, " /tmp/cuts ") << "the input keeps what was typed";
}

TEST(InputRoutes, TheDraftStartsWithTheExportFolderInputsText) {
    InputsFixture f;
    const DesktopHome& h = f.h();
    // The input and the draft hold separate copies of the text, so they have to agree before the
    // first key is typed; no change event has run yet to bring them together.
    EXPECT_EQ(h.cuts.cut_draft.export_folder_text, h.inputs.export_folder.state.text);
    EXPECT_FALSE(h.cuts.cut_draft.export_folder.empty());
    EXPECT_EQ(h.metadata.add_event_minutes_text, "0");
    EXPECT_EQ(h.metadata.add_event_seconds_text, "00");
}

TEST(InputRoutes, MinimumRunDurationTakesOnlyWholeNumbers) {
    struct Case {
        const char* typed;
        // 60 doubles as the mark of a refused text, so no accepted case may store 60. One plus
        // sign and outer spaces are taken; a unit, a minus, a second plus or an inner space is
        // refused. 4294967295 is the largest 32-bit value, and one more is refused rather than
        // wrapped to 0.
        std::uint32_t stored;
    };
    // The input starts at 60 each time.
    const Case cases[] = {
        {"+90", 90},        {" 45 ", 45},       {"90s", 60},  {"-5", 60}, {"+", 60},       {"", 60},
        {"4294967296", 60}, {"4294967295", 4294967295u},      {"0", 0},  {"++5", 60},     {"1 2", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new view for each case, so the setting is back at 60 and the refresh generation at 0.
        InputsFixture f;
        f.paste_into("in-min-run", c.typed);
        const DesktopHome& h = f.h();
        EXPECT_EQ(h.settings.min_run_duration_seconds, c.stored);
        // This value is global to the process and survives the fixture. After 45 has been stored,
        // the refused "90s" case passes because it is 60 again with the new view.
        EXPECT_EQ(core::MIN_RUN_DURATION_SECONDS.load(), static_cast<double>(c.stored));
        EXPECT_EQ(h.inputs.min_run_duration.state.text, c.typed) << "the input keeps the text as typed";
        // A paste is one change, so an accepted value raises the generation exactly once; typed
        // key by key, 90 would pass through 9 first.
        EXPECT_EQ(h.refresh_generation, c.stored == 60 ? 0u : 1u);
        const std::string file = read_text(f.config.settings_path);
        // The fixture's settings do not name this setting, so a refused text gives no value to
        // look for in the file.
        if (c.stored != 60) {
            EXPECT_NE(file.find("\"min_run_duration_seconds\": " + std::to_string(c.stored)), std::string::npos) << file;
        }
    }
}

TEST(InputRoutes, TheSameMinimumAgainNeitherSavesNorRefreshes) {
    InputsFixture f;
    f.paste_into("in-min-run", "90");
    ASSERT_EQ(f.h().refresh_generation, 1u);
    // Moving the file's time an hour back makes a rewrite visible even where file times are
    // coarse.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(f.config.settings_path, old_time);
    // Both texts differ from "90" but parse to 90, so the comparison has to be made on the number
    // and not on the text.
    f.paste_into("in-min-run", "+90");
    f.paste_into("in-min-run", "090");
    EXPECT_EQ(f.h().refresh_generation, 1u);
    EXPECT_EQ(fs::last_write_time(f.config.settings_path), old_time);
}

TEST(InputRoutes, AMinimumWithNoChartSeriesTurnsTheRunsSeriesOn) {
    InputsFixture f(R"({"first_run_at": "2026-01-01T00:00:00+00:00", "selected_runs": false,
        "selected_event_types": [], "selected_metric_names": []})");
    ASSERT_FALSE(f.h().settings.selected_runs);
    // 30 differs from the default of 60, so the edit counts as a change; the same value again
    // would not reach this step.
    f.paste_into("in-min-run", "30");
    EXPECT_TRUE(f.h().settings.selected_runs);
}

TEST(InputRoutes, EditingTheTwelveLabsKeyKeepsTheGeminiKeyForScansAndNeverShowsTheKey) {
    InputsFixture f;
    // The precondition for the rest: with a Gemini key stored and no TwelveLabs key, the input
    // edits the latter.
    ASSERT_EQ(f.h().settings_page.edit_provider, AnalysisProvider::TwelveLabs);
    // A lone space counts as no key, which the log line shows as false.
    f.type_into("in-provider-key", " ");
    f.t.press("enter");
    EXPECT_NE(f.log_text().find("provider key updated edit_provider=TwelveLabs api_key_configured=false"),
              std::string::npos);
    f.type_into("in-provider-key", "tl-7Hq2secret");
    const DesktopHome& h = f.h();
    EXPECT_EQ(h.settings.twelvelabs_api_key, "tl-7Hq2secret");
    EXPECT_EQ(h.settings.gemini_api_key, "g-key");
    EXPECT_EQ(h.settings.provider_api_key, "g-key") << "scans use the Gemini key";
    f.t.press("enter");
    f.t.run_until_parked();
    const std::string log = f.log_text();
    EXPECT_NE(log.find("provider key updated edit_provider=TwelveLabs api_key_configured=true"), std::string::npos);
    // The searched characters come from just behind the key's start, so a log line with a
    // shortened key of seven characters or more would fail here as well as one with the whole key.
    EXPECT_EQ(log.find("7Hq2"), std::string::npos) << "no prefix of the key in the log";
    EXPECT_EQ(log.find("g-key"), std::string::npos);
    const std::string file = read_text(f.config.settings_path);
    EXPECT_EQ(file.find("7Hq2"), std::string::npos) << file;
    // The key is kept in the credential store, which is why the settings file checked above must
    // not hold it.
    EXPECT_EQ(f.store->keys[std::string(kTwelveLabsKeyName)], "tl-7Hq2secret");
}

TEST(InputRoutes, AScanPathUnderTheStoredShareKeepsItWithoutLookingAtTheFileSystem) {
    InputsFixture f(R"({"first_run_at": "2026-01-01T00:00:00+00:00", "scan_path": "/mnt/orvane-nas/flights",
        "scan_path_network_volume": {"volume_root_path": "/mnt/orvane-nas", "remount_url": "smb://nas/fpv"}})");
    ASSERT_TRUE(f.h().settings.scan_path_network_volume);
    // Neither path exists: a lookup would find no share. A paste keeps the path on the share
    // throughout; typed key by key it would leave the share at the first key.
    f.paste_into("in-scan-path", " /mnt/orvane-nas/flights/2026 ");
    ASSERT_TRUE(f.h().settings.scan_path_network_volume);
    EXPECT_EQ(f.h().settings.scan_path_network_volume->remount_url, "smb://nas/fpv");
    EXPECT_NE(read_text(f.config.settings_path).find("/mnt/orvane-nas/flights/2026"), std::string::npos);

    // The text begins with the share's root, yet the folder is a sibling of it: /mnt/orvane-nasx
    // is not below /mnt/orvane-nas. A plain prefix comparison would wrongly keep the share.
    f.paste_into("in-scan-path", "/mnt/orvane-nasx");
    EXPECT_FALSE(f.h().settings.scan_path_network_volume) << "outside the share and missing: no share";
}

TEST(InputRoutes, ALocalOrUnnamablePathHasNoShare) {
    InputsFixture f(R"({"first_run_at": "2026-01-01T00:00:00+00:00",
        "scan_path_network_volume": {"volume_root_path": "/mnt/orvane-nas", "remount_url": "smb://nas/fpv"}})");
    f.type_into("in-scan-path", f.dir.path().string());
    EXPECT_FALSE(f.h().settings.scan_path_network_volume);
    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) {
        // The share is put back because the first half of the test has cleared it; otherwise the
        // check below would pass without the handler doing anything.
        h.settings.scan_path_network_volume = ScanPathNetworkVolume{"/mnt/orvane-nas", "smb://nas/fpv"};
        // The length of 6 is needed: without it the string would end at the NUL and be just "/".
        // The event goes straight to the handler, since such a text cannot be typed as keys.
        h.on_scan_path_input_event(InputEvent{InputEventKind::Change, std::string("/\0/mnt", 6)}, cx);
    });
    EXPECT_FALSE(f.h().settings.scan_path_network_volume) << "a NUL names no file, though \"/\" exists";
}

TEST(InputRoutes, TheShareOfATypedScanPathIsLookedUpOffTheUiThreadAndOnlyTheNewestIsStored) {
    InputsFixture f;
    // The lookup of the first path hangs as on a hung mount until the test lets it go.
    std::promise<void> release;
    // Shared, so that the hook can hold its own copy and wait on it from the lookup's thread.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the hook counts on the lookup's thread while the test reads on its own.
    std::atomic<int> lookups{0};
    f.view->update(f.t.app(), [&](DesktopHome& h, Context<DesktopHome>&) {
        h.scan.scan_hooks.detect_volume = [&, released](std::string_view path) -> std::optional<ScanPathNetworkVolume> {
            ++lookups;
            if (path == "/mnt/nas/a") released.wait();
            return ScanPathNetworkVolume{"/mnt/nas", "smb://nas/" + std::string(path.substr(9))};
        };
    });
    // The first path starts the lookup that hangs. The next two arrive meanwhile and wait as the
    // wanted path, where c replaces b.
    f.paste_into("in-scan-path", "/mnt/nas/a");
    f.paste_into("in-scan-path", "/mnt/nas/b");
    f.paste_into("in-scan-path", "/mnt/nas/c");
    EXPECT_FALSE(f.h().settings.scan_path_network_volume) << "the keys came through while the lookup hangs";
    EXPECT_EQ(lookups.load(), 1) << "one lookup at a time";
    // Has to come before the draining, which would otherwise wait for an answer that cannot
    // arrive.
    release.set_value();
    const auto drain_until = [&](auto done) {
        return testing::settle_window_free([&] {
            // Answers are taken up inside an update of the view; the lookup's thread does not
            // write the settings itself.
            f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>&) { drain_scan_volume_lookups(h); });
            return done();
        });
    };
    // Both must be empty: after a's answer is dropped there is still c to look up, so a missing
    // result alone would not mean the work is done.
    EXPECT_TRUE(drain_until([&] { return !f.h().scan.scan_volume_results && !f.h().scan.scan_volume_wanted_path; }));
    EXPECT_EQ(lookups.load(), 2) << "a's answer is dropped and only the newest path, c, is looked up";
    ASSERT_TRUE(f.h().settings.scan_path_network_volume);
    EXPECT_EQ(f.h().settings.scan_path_network_volume->remount_url, "smb://nas/c");
    EXPECT_NE(read_text(f.config.settings_path).find("smb://nas/c"), std::string::npos);
}

TEST(InputRoutes, ADescriptionSearchThatHidesTheSelectionClearsItAndShowsTheFirstPage) {
    InputsFixture f;
    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>&) {
        // The rows below are given no time, so the widest range is chosen and the description is
        // what decides which are listed.
        h.settings.range = TimeRange::All;
        for (int i = 0; i < 70; ++i) {
            core::service::ProcessedFileRow row;
            row.video_id = "vid-" + std::to_string(i);
            row.run_id = "run-" + std::to_string(i);
            // Row 60 is the one summary without "loop" or "power", and it is the selected one, so
            // the search hides exactly the selection.
            row.video_summary = i == 60 ? "A slow cruise" : "Power loop over the trees";
            h.library_rows.edit().push_back(row);
        }
        h.selected_video_id = "vid-60";
        h.selected_run_id = "run-60";
        h.videos.videos_page = 1;
    });
    f.type_into("in-description", "loop");
    const DesktopHome& h = f.h();
    EXPECT_FALSE(h.selected_video_id);
    EXPECT_FALSE(h.selected_run_id);
    EXPECT_EQ(h.videos.videos_page, 0u);

    // Row 55 matches the next search but lies beyond the first page. Starting at page 0 shows that
    // the page follows the selection; pages count from 0, so 1 is the second.
    f.view->update(f.t.app(), [](DesktopHome& home, Context<DesktopHome>&) {
        home.selected_video_id = "vid-55";
        home.videos.videos_page = 0;
    });
    f.type_into("in-description", "power");
    EXPECT_EQ(f.h().selected_video_id, "vid-55") << "a selection still listed stays";
    EXPECT_EQ(f.h().videos.videos_page, 1u) << "and its page shows";
}

TEST(InputRoutes, TheCutNameWrittenByTheProgramIsNoEdit) {
    InputsFixture f;
    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>&) {
        // Tells the handler that the text comes from the program. The name still reaches the
        // draft, but nothing is stored and no redraw is asked for.
        h.cuts.cut_draft.name_set_by_code = true;
        h.cuts.cut_draft.clips.emplace_back();  // a draft that a user edit would store
        // Both operations fail, so no cut is kept anywhere. The test looks at whether a writer was
        // started, not at whether it succeeded.
        h.cuts.cut_storage_factory = [] {
            return CutStorage{[](auto) -> Result<std::string> { return fail("not stored here"); },
                              [](std::string_view) -> Status { return fail("not stored here"); }};
        };
    });
    f.notifications = 0;
    f.type_into("in-cut-name", "Saved cut");
    EXPECT_EQ(f.h().cuts.cut_draft.name, "Saved cut");
    EXPECT_FALSE(f.h().cuts.cut_writer) << "nothing written";
    EXPECT_EQ(f.notifications, 0) << "nothing stored, nothing to redraw";

    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) {
        h.cuts.cut_draft.name_set_by_code = false;
        // Called directly because type_into would first empty the input and pass through other
        // names, and those would be real changes.
        h.on_cut_name_input_event(InputEvent{InputEventKind::Change, "Saved cut"}, cx);
    });
    EXPECT_FALSE(f.h().cuts.cut_writer) << "the same name is no change";
    f.type_into("in-cut-name", "Saved cuts");
    EXPECT_TRUE(f.h().cuts.cut_writer) << "a typed name is stored";
}

TEST(InputRoutes, TheConfidenceSliderGivesAThresholdBetweenZeroAndOne) {
    InputsFixture f;
    f.t.click("in-confidence");
    // The click is there for the focus and may leave the slider anywhere, so Home sets a known
    // start for the step that follows.
    f.t.press("home");
    EXPECT_DOUBLE_EQ(f.h().tools.drone_name_auto_select_threshold, 0.0);
    f.t.press("right");
    // One step moves the slider by 5 on its scale of 0 to 100, and the threshold is that value
    // divided by 100. 0.05 has no exact binary form, hence the tolerant comparison, while 0 and 1
    // are exact.
    EXPECT_FLOAT_EQ(f.h().tools.drone_name_auto_select_threshold, 0.05f);
    EXPECT_EQ(f.h().tools.drone_name_confidence.value, 5.0f) << "the slider shows its new value";
    f.t.press("end");
    EXPECT_DOUBLE_EQ(f.h().tools.drone_name_auto_select_threshold, 1.0);
    // The handler gets a value the slider's own keys did not reach; divided by 100 it would be
    // 1.5, but the threshold stays at 1.
    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { h.on_confidence_slider_event(150, cx); });
    EXPECT_DOUBLE_EQ(f.h().tools.drone_name_auto_select_threshold, 1.0);
    EXPECT_NE(read_text(f.config.settings_path).find("first_run_at"), std::string::npos);
}

TEST(InputRoutes, TheDroneNameReactsToEnterAndToFocusLeavingNotToTyping) {
    InputsFixture f;
    f.view->update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>&) {
        h.tools.drone_name_draft_names = {"zion b", "ZION-A"};
    });
    // The selection is stored under a normalized name: "ZION HDZ" becomes "zionhdz", in lower case
    // and without the space.
    const auto remembered = [&] { return f.h().tools.pending_drone_name_selections.contains("zionhdz"); };
    f.t.click("in-drone-name");
    // Reset after the click, so that a notification from taking the focus is not counted as one
    // from typing.
    f.notifications = 0;
    f.t.type_text("ZION HDZ");
    f.t.draw(false);
    EXPECT_EQ(f.notifications, 0);
    EXPECT_FALSE(remembered()) << "typing alone submits nothing";
    f.t.press("enter");
    EXPECT_EQ(f.notifications, 1);
    EXPECT_TRUE(remembered());

    // Forgets what Enter submitted, so that finding the name again proves that leaving the input
    // submits it too.
    f.view->update(f.t.app(),
                   [](DesktopHome& h, Context<DesktopHome>&) { h.tools.pending_drone_name_selections.clear(); });
    f.t.click("in-filter-names");
    f.t.draw(false);
    EXPECT_EQ(f.notifications, 2) << "the focus moved to another input";
    EXPECT_TRUE(remembered());
    // Typing in the other input must not submit the drone name a second time, so the count stays
    // at 2.
    f.t.type_text("x");
    f.t.draw(false);
    EXPECT_EQ(f.notifications, 2);
}

TEST(InputRoutes, NoHandlerRunsOnceTheViewIsGone) {
    InputsFixture f;
    // Copies of the handlers, since the inputs that own them go with the view. They stand for a
    // callback that is still held somewhere when the view closes.
    const auto route = f.h().inputs.provider_key.options.on_change;
    const auto blur = f.h().inputs.drone_name.options.on_blur;
    const std::string file = read_text(f.config.settings_path);
    const std::string log = f.log_text();
    // The subscription and the view's handle are both let go before the handlers are called.
    f.counting = {};
    *f.view = {};
    // On a live view this would change the key and blur would submit a name. Here both have to
    // return quietly, with the settings file and the log exactly as they were read above.
    route("tl-late");
    blur("late");
    EXPECT_EQ(read_text(f.config.settings_path), file);
    EXPECT_EQ(f.log_text(), log);
}

}  // namespace
}  // namespace orvane::desktop
