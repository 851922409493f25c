// The Details and Map dialogs of the selected video in the headless main window: the dialog
// layer, the information panel with its correction cards, and the location section with its
// map editor over a recording map view and a place search double.
#include "desktop/details/video_details_modals.hpp"

#include "core/service/video_details.hpp"
#include "desktop/actions.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/metadata/correction_card.hpp"
#include "desktop/details/location_map_editor.hpp"
#include "desktop/details/video_details_info.hpp"
#include "desktop/details/video_location_section.hpp"
#include "platform/fake_map_view.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using platform::NativeMapSlot;
using processor::persistence::AnalysisCorrection;
namespace locations = core::service::locations;

// The other fields stay unset, which is what the tests for dashes and prompts rely on. The ids
// match those in saved_at and make_correction, so the pieces belong to one video and run.
core::service::VideoDetails make_details() {
    core::service::VideoDetails details;
    details.video_id = "vid-1";
    details.run_id = "run-1";
    details.input_file_name = "clip.mp4";
    details.input_path = "/videos/clip.mp4";
    return details;
}

// Only an explicit location names the video itself as its source. Any other kind points to
// "vid-neighbour", the name the inherited note is expected to show.
locations::EffectiveVideoLocation saved_at(double latitude, double longitude, std::optional<std::string> label,
                                           locations::VideoLocationSource source) {
    locations::EffectiveVideoLocation location;
    location.video_id = "vid-1";
    location.run_id = "run-1";
    location.source_video_id = source == locations::VideoLocationSource::Explicit ? "vid-1" : "vid-neighbour";
    location.latitude = latitude;
    location.longitude = longitude;
    location.place_label = std::move(label);
    location.source = source;
    return location;
}

// Opens the main window in a test context and gives the tests ways to change its state, draw and
// look things up. Members are destroyed in reverse order, so the home handle goes before the
// context, and the map and the folder outlive the window that uses them. Keep that order when
// adding members.
struct DialogsPage {
    TempDir dir = testing::make_test_dir("orvane-details-dialogs-");
    testing::FakeMapView map;
    TestAppContext t;
    DesktopStartupConfig config;
    Entity<DesktopHome> home;
    // Counts calls of the search double, so a test can tell one search from two or none.
    int searches = 0;

    explicit DialogsPage(Size size = {1152, 900}) : t(size) {
        // Installed before the window opens, so that its first frame already finds the recording
        // map. What is installed is a pointer to a member, which is why the destructor has to take
        // it out again.
        platform::install_native_map_view(&map);
        config = testing::startup_config_in(dir.path() / "orvane");
        DesktopPlatform platform;
        // Replaces the platform's window with one of the test context. The context keeps owning
        // it; only its address is handed to the code that opens the main window.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        // Escape reaches the dialogs through the DismissOverlays action, and this binding is what
        // lets a test press the key.
        if (auto escape = KeyBinding::make("escape", std::make_unique<DismissOverlays>())) t.app().bind_keys({*escape});
        update([this](DesktopHome& h, Context<DesktopHome>&) {
            h.settings.range = TimeRange::All;
            h.location_editor.place_search = [this](const std::string& query) -> PlaceSearchOutcome {
                ++searches;
                std::vector<PlaceSearchResult> hits;
                // Seven hits are one more than the section lists, so the cut at six can be seen.
                // Each lies a degree further north: hit 2 is at 47 + 2 = 49.
                for (int i = 0; i < 7; ++i) hits.push_back({query + " " + std::to_string(i), 47.0 + i, 8.0});
                return hits;
            };
        });
        settle();
    }
    ~DialogsPage() {
        // An open Map dialog keeps the window polling the map every frame.
        update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = false; });
        // The window has to come to rest with the dialog closed while the map is still installed;
        // only then is the pointer removed, and the map itself is destroyed after that.
        settle();
        platform::install_native_map_view(nullptr);
    }
    //! Draws frames until `done` holds (10 s at most).
    template <class F>
    bool wait_until(F&& done) {
        // The steady clock keeps the limit true when the system time is changed during a run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            // On a timeout the last draw is skipped and false returned, so callers must check the
            // result.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Queued work runs before each draw, so an answer from a worker reaches the state
            // first and then the screen. The short sleep leaves the workers time to produce it.
            t.run_until_parked();
            t.draw(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One more draw after the condition holds, so that lookups by the caller see elements made
        // from the final state.
        t.draw();
        return true;
    }
    // Meant for reading. A change made through this reference neither notifies nor draws, so tests
    // change the state with update instead.
    DesktopHome& read() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        // Notifies after every change, so callers need not, and then draws, so that the next
        // lookup by id sees the new state and not the elements of the frame before.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    void settle() { EXPECT_TRUE(testing::settle_window(t)); }
    //! Video "vid-1" selected with `details` loaded and one dialog open.
    void open_with(core::service::VideoDetails details, bool map_dialog) {
        // Sets what selecting a video would leave behind, without loading anything. Only the flag
        // of the requested dialog is raised and the other is left as it was, so a test can call
        // this repeatedly on one page with new details.
        update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.selected_video_id = details.video_id;
            h.selected_run_id = details.run_id;
            // Pin, map centre and zoom come from the saved location, so the editor has to be
            // loaded from the same details that are shown.
            load_location_editor(h.location_editor, details.location);
            // Has to come after the lines above, which still read the ids and the location from
            // the details moved away here.
            h.selected_video_details = std::move(details);
            (map_dialog ? h.map_modal_open : h.details_modal_open) = true;
        });
    }
    bool disabled(std::string_view id) {
        const Element* e = t.find(id);
        // A missing element fails the test here. Without this, asking that a control is not
        // disabled would pass when the control is not drawn at all.
        EXPECT_NE(e, nullptr) << id;
        // Disabled controls are recognised by being drawn faded, so this reads the style and does
        // not try a click.
        return e != nullptr && e->style().opacity < 1;
    }
    std::string text(std::string_view id) { return t.text_of(id); }
};

// The dialog layer --------------------------------------------------------------------------

TEST(VideoDetailsDialogs, PanelHeightsClampTheViewportAndTheLayerIsAbsentWithoutAFlag) {
    struct Case {
        float viewport, details, map;
    };
    // Below the floors the panels take the room there is, 16 px clear of either edge.
    for (const Case& c : {Case{400, 368, 368}, Case{596, 564, 564}, Case{700, 668, 668}, Case{1000, 760, 820}}) {
        // Each height is the viewport less 32 px, up to a cap of 760 for Details and 820 for the
        // Map. At 700 both get 668; at 1000 there would be 968, so both stop at their caps.
        EXPECT_FLOAT_EQ(details_dialog_height(c.viewport), c.details) << c.viewport;
        EXPECT_FLOAT_EQ(map_dialog_height(c.viewport), c.map) << c.viewport;
    }

    {
        // A window 1044 px high leaves the dialogs 1000 px below the title bar. Closed before the
        // next window opens: its workers answer into its own queue.
        DialogsPage p({1152, 1044});
        // With neither flag set the layer itself is missing, not just empty, so it cannot take
        // presses meant for the page.
        EXPECT_EQ(p.t.find("videos-details-modals"), nullptr);
        p.open_with(make_details(), false);
        // Details stays open, so both panels are laid out and measured in the same frame.
        p.update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = true; });
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-details-modal").height, 760);
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-details-modal").width, 760);
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-map-modal").height, 820);
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-map-modal").width, 980);
        // The layer covers the whole window, its tab bar dimmed too; the panels sit below the title bar.
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-details-modals").y, 0);
        EXPECT_FLOAT_EQ(p.t.bounds_of("videos-details-modals").height, 1044);
        EXPECT_GE(p.t.bounds_of("videos-map-modal").y, 44.0f);
        EXPECT_LE(p.t.bounds_of("videos-map-modal").bottom(), 1044.0f);

        // Another page keeps the flags but draws no dialog.
        p.update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Settings); });
        EXPECT_EQ(p.t.find("videos-details-modals"), nullptr);
        EXPECT_TRUE(p.read().details_modal_open);
    }

    // At the default window the Details panel keeps a margin above and below.
    DialogsPage standard({1152, 774});
    standard.open_with(make_details(), false);
    const Bounds details = standard.t.bounds_of("videos-details-modal");
    // The title bar takes 44 px of the 774, which leaves 730. With 16 px kept at either end the
    // panel is 698 high and runs from 60 to 758.
    EXPECT_FLOAT_EQ(details.y, 44 + 16);
    EXPECT_FLOAT_EQ(details.bottom(), 774 - 16);
}

TEST(VideoDetailsDialogs, PanelsAreNarrowedAndLoweredToTheWindowKeepingTheirMargins) {
    {
        // Lower than the Map panel's least height: the panel keeps its 1 rem margins, its body
        // scrolls. Closed before the next window opens: its workers answer into its own queue.
        DialogsPage p({700, 444});
        p.open_with(make_details(), true);
        const Bounds panel = p.t.bounds_of("videos-map-modal");
        // Both directions give way: 700 - 32 = 668 wide instead of 980, and 444 - 44 - 32 = 368
        // high.
        EXPECT_FLOAT_EQ(panel.width, 700 - 32);
        EXPECT_FLOAT_EQ(panel.height, 444 - 44 - 32);
        EXPECT_FLOAT_EQ(panel.bottom(), 444 - 16);
    }

    // The usual window: the panel fits the room below the title bar with its 1 rem margin.
    DialogsPage usual({1152, 774});
    usual.open_with(make_details(), false);
    // 698 px is under the cap of 760, so here the window decides the height and not the cap.
    EXPECT_FLOAT_EQ(usual.t.bounds_of("videos-details-modal").height, 774 - 44 - 32);
    EXPECT_FLOAT_EQ(usual.t.bounds_of("videos-details-modal").y, 44 + 16);
}

TEST(VideoDetailsDialogs, OnlyALeftPressOnTheDimAreaClosesTheDialog) {
    DialogsPage p;
    p.open_with(make_details(), false);
    const Bounds panel = p.t.bounds_of("videos-details-modal");
    // Offsets from the panel's corner, chosen to hit parts that have no press action of their own.
    // They still must not let the press through to the layer behind, which would close the dialog.
    const Point presses[] = {
        {panel.x + 4, panel.y + 4},                       // padding
        p.t.bounds_of("videos-details-info").center(),    // body
        {panel.x + 20, panel.y + 18},                     // title
    };
    // The dialog stays open through the loop, so each point is tried on the same panel.
    for (const Point& at : presses) {
        p.t.mouse_down(at);
        p.t.mouse_up(at);
        EXPECT_TRUE(p.read().details_modal_open) << at.x << "," << at.y;
    }
    // Left of the panel and level with its body, so the press meets the dimmed layer and nothing
    // else.
    const Point dim{panel.x - 40, panel.y + 100};
    p.t.mouse_down(dim, MouseButton::Right);
    p.t.mouse_up(dim, MouseButton::Right);
    EXPECT_TRUE(p.read().details_modal_open) << "a right press does nothing";
    p.t.mouse_down(dim);
    p.t.mouse_up(dim);
    EXPECT_FALSE(p.read().details_modal_open);
    EXPECT_EQ(p.t.find("videos-details-modal"), nullptr);

    // The close button is the other way out, tried here on the Map dialog.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = true; });
    p.t.click("videos-map-modal-close");
    EXPECT_FALSE(p.read().map_modal_open);
}

TEST(VideoDetailsDialogs, TheMapIsDrawnAboveTheDetailsAndEscapeClosesBoth) {
    DialogsPage p;
    p.open_with(make_details(), false);
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = true; });
    // The Map's backdrop lies over the Details dialog: a press on the dim area closes the Map only,
    // and a press where the Details panel is lands on the Map panel.
    const Bounds details = p.t.bounds_of("videos-details-modal");
    const Bounds map = p.t.bounds_of("videos-map-modal");
    // Guards the press that follows: if the Details centre were outside the Map panel, the press
    // would land on the Map's backdrop and close it.
    ASSERT_TRUE(map.contains(details.center()));
    p.t.mouse_down(details.center());
    p.t.mouse_up(details.center());
    EXPECT_TRUE(p.read().map_modal_open);
    // Halfway between the window's left edge and the Map panel.
    const Point dim{map.x / 2, map.y + 10};
    p.t.mouse_down(dim);
    p.t.mouse_up(dim);
    EXPECT_FALSE(p.read().map_modal_open);
    // One press closes one dialog: it must not go on to the Details backdrop, which covers the
    // same spot.
    EXPECT_TRUE(p.read().details_modal_open);

    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = true; });
    // Unlike a press on the backdrop, a single Escape clears both flags.
    p.t.press("escape");
    EXPECT_FALSE(p.read().map_modal_open);
    EXPECT_FALSE(p.read().details_modal_open);
}

TEST(VideoDetailsDialogs, TheDetailsBodyShowsOneOfLoadingErrorPromptOrThePanel) {
    DialogsPage p;
    // The first three fields are the state put in, the last four say which parts of the body must
    // be drawn for it.
    struct Case {
        bool details, loading;
        std::optional<std::string> error;
        bool loading_box, notice, panel, prompt;
    };
    // Loaded details win: the panel shows alone, even with a stale error or a load under way.
    // Without details, the loading box and the error can stand together, and the prompt appears
    // only when there is neither.
    const Case cases[] = {
        {false, false, std::nullopt, false, false, false, true},
        {false, true, std::nullopt, true, false, false, false},
        {false, false, "No DB details found for selected video.", false, true, false, false},
        {false, true, "No DB details found for selected video.", true, true, false, false},
        {true, true, "stale", false, false, true, false},
        {true, false, std::nullopt, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.details << c.loading << c.error.has_value());
        // Each round sets every field the body depends on, so nothing carries over from the row
        // before.
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.selected_video_id = "vid-1";
            h.selected_video_details = c.details ? std::optional(make_details()) : std::nullopt;
            h.selected_video_loading = c.loading;
            h.details_error = c.error;
            h.details_modal_open = true;
        });
        EXPECT_EQ(p.t.find("videos-details-loading-box") != nullptr, c.loading_box);
        EXPECT_EQ(p.t.find("videos-details-modal-error") != nullptr, c.notice);
        EXPECT_EQ(p.t.find("videos-details-info") != nullptr, c.panel);
        // The prompt is looked for in the text of the whole body, as the other three parts are
        // found by their own ids.
        EXPECT_EQ(p.text("videos-details-modal-body").find("Select a video to see details") != std::string::npos,
                  c.prompt);
        if (c.loading_box) {
            EXPECT_EQ(p.text("videos-details-loading-box"), "Wait Loading...");
        }
        if (c.notice) {
            // Both rows that expect the notice carry an error, so there is a value to read here.
            EXPECT_NE(p.text("videos-details-modal-error").find(*c.error), std::string::npos);
        }
    }
}

TEST(VideoDetailsDialogs, TheMapBodyWithoutDetailsShowsItsPrompt) {
    DialogsPage p;
    // The load flag is set on purpose: the Map body shows the same prompt during a load, where the
    // Details body would show its loading box.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_id = "vid-1";
        h.selected_video_loading = true;
        h.map_modal_open = true;
    });
    // Compared as a whole, so any loading text beside the prompt would fail too.
    EXPECT_EQ(p.text("videos-map-modal-body"), "\u2316 Select a video to mark its location");
    EXPECT_EQ(p.t.find("video-location-section"), nullptr);
}

// The information panel ------------------------------------------------------------------------

TEST(VideoDetailsInfo, PathFallsBackAndTrimsWhileFileShowsTheStoredName) {
    struct Case {
        std::optional<std::string> path;
        std::string file, shown_path;
    };
    // The path falls back to the file name and then to the video id, and a value of blanks counts
    // as missing at each step. What is chosen is trimmed at its ends; the blank inside "a b.mp4"
    // stays.
    const Case cases[] = {
        {std::nullopt, "clip.mp4", "Path: clip.mp4"},
        {"   ", "  clip.mp4 ", "Path: clip.mp4"},
        {std::nullopt, "   ", "Path: vid-1"},
        {"  /videos/a b.mp4 ", "a b.mp4", "Path: /videos/a b.mp4"},
    };
    DialogsPage p;
    for (const Case& c : cases) {
        auto details = make_details();
        details.input_path = c.path;
        details.input_file_name = c.file;
        p.open_with(details, false);
        EXPECT_EQ(p.text("videos-details-info-path"), c.shown_path);
        // The file line repeats the stored name with its blanks, so the two lines may differ for
        // one video: "  clip.mp4 " here, "clip.mp4" in the path.
        EXPECT_EQ(p.text("videos-details-info-file"), "File: " + c.file);
    }
}

TEST(VideoDetailsInfo, DurationsTimesAndAnEmptyTimelineShowDashes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> seconds;
        std::string shown;
    };
    DialogsPage p;
    // Zero, negative, not-a-number and missing durations have no meaning to show and give a dash.
    // 59.5 s rounds to a full minute, and from an hour on the hours are added in front.
    for (const Case& c : {Case{0, "-"}, Case{-1, "-"}, Case{nan, "-"}, Case{std::nullopt, "-"}, Case{59.5, "01:00"},
                          Case{3600, "1:00:00"}}) {
        auto details = make_details();
        details.video_duration_seconds = c.seconds;
        p.open_with(details, false);
        EXPECT_EQ(p.text("videos-details-info-duration"), "Video duration: " + c.shown);
    }
    // Still the details of the loop's last round, whose other fields were never set.
    EXPECT_EQ(p.text("videos-details-info-events"), "Timeline events: 0");
    // Two dashes for the missing ends with the separator between them.
    EXPECT_EQ(p.text("videos-details-info-range"), "Timeline range: - - -");
    EXPECT_EQ(p.text("videos-details-info-run-time"), "Run time: -");
    EXPECT_EQ(p.text("videos-details-info-summary"), "Summary: -");
    EXPECT_EQ(p.text("videos-details-event-counts"), "Maneuver counts (0) No maneuver counts for this run.");
    EXPECT_EQ(p.text("videos-details-metrics"), "Metrics (0) No metrics for this run.");

    auto details = make_details();
    // Seconds since the Unix epoch, shown as UTC. The expected texts therefore hold in any time
    // zone, and an end 90 s later reads 22:14:50.
    details.run_ts = 1'700'000'000;
    details.start_ts = 1'700'000'000;
    details.end_ts = 1'700'000'090;
    details.event_count = 4;
    // A summary that is present but empty shows as empty; only a missing one gives the dash
    // checked above.
    details.video_summary = "";
    p.open_with(details, false);
    EXPECT_EQ(p.text("videos-details-info-run-time"), "Run time: 2023-11-14 22:13:20");
    EXPECT_EQ(p.text("videos-details-info-range"), "Timeline range: 2023-11-14 22:13:20 - 2023-11-14 22:14:50");
    EXPECT_EQ(p.text("videos-details-info-events"), "Timeline events: 4");
    EXPECT_EQ(p.text("videos-details-info-summary"), "Summary: ");
}

TEST(VideoDetailsInfo, CountsAndMetricRangesReadAsListed) {
    // Underscores become blanks, runs of them shrink to one and the ends are trimmed, so "
    // split__s  " reads "split s". If nothing would be left, the name is returned as it was, so a
    // label is not blank without reason.
    EXPECT_EQ(event_count_label("power_loop"), "power loop");
    EXPECT_EQ(event_count_label("  split__s  "), "split s");
    EXPECT_EQ(event_count_label("___"), "___");
    EXPECT_EQ(event_count_label(" _ "), " _ ");

    auto details = make_details();
    details.event_counts = {{"power_loop", 3}, {"___", 1}};
    // Name, lowest and highest value. Whole numbers print without decimals and others with two, so
    // -40.5 becomes -40.50. A missing end gives a dash, and a metric without a known unit, here
    // wind_gust, gives the bare number.
    details.metric_ranges = {{"rssi", -90.0, -40.5}, {"wind_gust", std::nullopt, 12.25}, {"link_quality", 50, 100}};
    DialogsPage p;
    p.open_with(details, false);
    EXPECT_EQ(p.text(element_id("videos-details-event-count-label", 0)), "power loop: 3");
    EXPECT_EQ(p.text(element_id("videos-details-event-count-label", 1)), "___: 1");
    EXPECT_EQ(p.text(element_id("videos-details-metric-range", 0)), "RSSI: -90 dB - -40.50 dB");
    EXPECT_EQ(p.text(element_id("videos-details-metric-range", 1)), "Wind Gust: - - 12.25");
    EXPECT_EQ(p.text(element_id("videos-details-metric-range", 2)), "Link Quality: 50 % - 100 %");
    EXPECT_NE(p.text("videos-details-event-counts").find("Maneuver counts (2)"), std::string::npos);
    EXPECT_NE(p.text("videos-details-metrics").find("Metrics (3)"), std::string::npos);
}

TEST(VideoDetailsInfo, DroneAndVtxTriggersNameTheValueOrAskForOne) {
    // A blank drone name counts as none and asks for a choice, but a real one is shown untrimmed.
    EXPECT_EQ(drone_trigger_text(std::nullopt), "Select drone");
    EXPECT_EQ(drone_trigger_text("   "), "Select drone");
    EXPECT_EQ(drone_trigger_text(" Nazgul 5 "), " Nazgul 5 ");
    // Here missing and empty differ: a missing type asks for a choice, an empty one is a stored
    // value and shows a dash.
    EXPECT_EQ(vtx_trigger_text(std::nullopt), "Select VTX");
    EXPECT_EQ(vtx_trigger_text(""), "-");
    // The key is spelled this way in the lookup being tested; the expected label depends on that
    // spelling.
    EXPECT_EQ(vtx_trigger_text("digitil_hdzero"), "HDZero");

    auto details = make_details();
    details.drone_name = "   ";
    details.vtx_type = "";
    DialogsPage p;
    p.open_with(details, false);
    // The label and the trigger's text are read as one line, which shows that the panel passes the
    // stored values through the two functions above.
    EXPECT_EQ(p.text("videos-details-info-drone"), "Drone Select drone");
    EXPECT_EQ(p.text("videos-details-info-vtx"), "VTX -");
    EXPECT_LE(p.t.bounds_of("videos-details-drone-popover-trigger").width, 230);
}

TEST(VideoDetailsInfo, TheCorrectionsCardShowsItsErrorNoteOrEmptyText) {
    struct Case {
        std::optional<std::string> error, note;
        std::string shown;
    };
    // An error takes the place of the empty text. A note does not: it stands before that text, and
    // an empty note leaves no trace.
    const Case cases[] = {
        {"Failed loading corrections: locked", std::nullopt, "Corrections (0) Failed loading corrections: locked"},
        {std::nullopt, "", "Corrections (0) No correction records for this video yet."},
        {std::nullopt, "Run summaries unavailable: gone",
         "Corrections (0) Run summaries unavailable: gone No correction records for this video yet."},
    };
    DialogsPage p;
    p.open_with(make_details(), false);
    for (const Case& c : cases) {
        // Both fields are set in each round, so the error of the first row cannot linger into the
        // next.
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.video_corrections.corrections_error = c.error;
            h.video_corrections.video_info_diff_note = c.note;
        });
        EXPECT_EQ(p.text("videos-details-corrections"), c.shown);
    }
}

// Correction cards ---------------------------------------------------------------------------

AnalysisCorrection make_correction(std::string id) {
    // The new run, error, notes and counts are left unset, so a plain correction gives a card with
    // "after=-" and nothing to report. Tests add just what they are about.
    AnalysisCorrection c;
    c.correction_id = std::move(id);
    c.video_id = "vid-1";
    c.original_run_id = "run-1";
    c.status = "completed";
    c.created_at = "2026-03-01T10:00:00Z";
    return c;
}

// Makes ten rows of which the first `changed` differ. With 2, rows 0 and 1 go from "a0" and "a1"
// to "b", and the rest have equal sides. The count is taken from the argument and not from the
// rows, so it must not exceed 10.
VideoInfoDiff diff_with(std::size_t changed) {
    static const char* labels[] = {"Run ID",          "Run time",       "Drone",        "VTX",          "Video duration",
                                   "Timeline events", "Timeline start", "Timeline end", "Event kinds", "Metrics"};
    VideoInfoDiff diff;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool differs = i < changed;
        diff.rows.push_back({labels[i], "a" + std::to_string(i), differs ? "b" : "a" + std::to_string(i), differs});
    }
    diff.changed_count = changed;
    return diff;
}

TEST(CorrectionCards, CollapsedCardsShowTheirPositionStatusAndRuns) {
    DialogsPage p;
    p.open_with(make_details(), false);
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // Only the first gets a second run, so the two cards show both forms of the "after" line.
        h.video_corrections.corrections = {make_correction("corr-a"), make_correction("corr-b")};
        h.video_corrections.corrections[0].reanalysis_run_id = "run-2";
    });
    // Titles count from 1 while element ids count from 0.
    EXPECT_EQ(p.text(element_id("videos-correction-title", 0)), "1. corr-a");
    EXPECT_EQ(p.text(element_id("videos-correction-title", 1)), "2. corr-b");
    EXPECT_EQ(p.text(element_id("videos-correction-status", 0)), "status=completed \u00B7 created=2026-03-01T10:00:00Z");
    EXPECT_EQ(p.text(element_id("videos-correction-before", 1)), "before=run-1");
    EXPECT_EQ(p.text(element_id("videos-correction-after", 0)), "after=run-2");
    EXPECT_EQ(p.text(element_id("videos-correction-after", 1)), "after=-");
    EXPECT_EQ(p.text(element_id("videos-correction-details-toggle", 1)), "Show details");
    // A collapsed card leaves its details out of the tree altogether, so a missing element is the
    // sign of a closed card.
    EXPECT_EQ(p.t.find(element_id("videos-correction-kinds", 0)), nullptr);
    EXPECT_NE(p.text("videos-details-corrections").find("Corrections (2)"), std::string::npos);
}

TEST(CorrectionCards, TheToggleExpandsOnlyItsCardAndASecondPressCollapsesIt) {
    DialogsPage p;
    p.open_with(make_details(), false);
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.video_corrections.corrections = {make_correction("corr-a"), make_correction("corr-b")};
    });
    p.t.click(element_id("videos-correction-details-toggle", 0));
    // Open cards are remembered by correction id and not by position, although the toggle is found
    // by position. Comparing the whole set also shows that the second card was not added.
    EXPECT_EQ(p.read().video_corrections.expanded_correction_ids, std::set<std::string>{"corr-a"});
    EXPECT_EQ(p.text(element_id("videos-correction-details-toggle", 0)), "Hide details");
    EXPECT_NE(p.t.find(element_id("videos-correction-kinds", 0)), nullptr);
    EXPECT_EQ(p.t.find(element_id("videos-correction-kinds", 1)), nullptr);
    p.t.click(element_id("videos-correction-details-toggle", 0));
    // The second press takes the id out again, leaving the set empty.
    EXPECT_TRUE(p.read().video_corrections.expanded_correction_ids.empty());
    EXPECT_EQ(p.t.find(element_id("videos-correction-kinds", 0)), nullptr);
}

TEST(CorrectionCards, ExpandedCardsShowTheTrimmedFailureTheNotesTheChangedRowsAndTheCounts) {
    DialogsPage p;
    p.open_with(make_details(), false);
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // Four corrections, one for each kind of card: failed with notes and counts, pending with
        // a blank error, done with differences, and done without any.
        AnalysisCorrection failed = make_correction("corr-failed");
        failed.status = "failed";
        failed.error_text = " boom ";
        failed.wrong_notes = "";
        failed.expected_notes = "a power loop";
        failed.event_kind_deltas = {{"power_loop", 1, 3}, {"flip", 2, 0}};
        AnalysisCorrection pending = make_correction("corr-pending");
        pending.status = "pending";
        pending.error_text = "   ";
        AnalysisCorrection done = make_correction("corr-done");
        done.reanalysis_run_id = "run-2";
        AnalysisCorrection same = make_correction("corr-same");
        same.reanalysis_run_id = "run-3";
        h.video_corrections.corrections = {failed, pending, done, same};
        // The differences are keyed by correction id. The failed and the pending one have no
        // entry, which is why their cards must draw no difference box.
        h.video_corrections.video_info_diff = {{"corr-done", diff_with(2)}, {"corr-same", diff_with(0)}};
        // Opened through the state instead of the toggles, as the clicks have a test of their own.
        h.video_corrections.expanded_correction_ids = {"corr-failed", "corr-pending", "corr-done", "corr-same"};
    });
    // The failed one: the trimmed error, the notes present (an empty one too), the counts table.
    EXPECT_EQ(p.text(element_id("videos-correction-failure", 0)), "Failure details boom");
    EXPECT_EQ(p.text(element_id("videos-correction-wrong", 0)), "wrong: ");
    EXPECT_EQ(p.text(element_id("videos-correction-expected", 0)), "expected: a power loop");
    // The notes on the rules were never set. Unlike the empty "wrong" note, which keeps its row,
    // an unset note gives no row.
    EXPECT_EQ(p.t.find(element_id("videos-correction-rules", 0)), nullptr);
    // The cells are read row by row: kind, count before, count after. The kind keeps its stored
    // form here, power_loop and not "power loop".
    EXPECT_EQ(p.text(element_id("videos-correction-kinds", 0)),
              "Event-kind counts (before vs after) Event kind Before After power_loop 1 3 flip 2 0");
    EXPECT_EQ(p.t.find(element_id("videos-correction-diff-box", 0)), nullptr);
    // The pending one: no failure box for a blank error, no difference, no counts.
    EXPECT_EQ(p.t.find(element_id("videos-correction-failure", 1)), nullptr);
    EXPECT_EQ(p.t.find(element_id("videos-correction-diff-box", 1)), nullptr);
    EXPECT_EQ(p.text(element_id("videos-correction-kinds", 1)),
              "Event-kind counts (before vs after) No event-kind counts available.");
    // The differences: only changed rows; ten equal rows give the title alone.
    EXPECT_EQ(p.text(element_id("videos-correction-diff-box", 2)),
              "Video info diff (2 changed / 10 fields) Run ID a0 -> b Run time a1 -> b");
    // An entry without changes still draws the box, which tells "compared and equal" from "not
    // compared".
    EXPECT_EQ(p.text(element_id("videos-correction-diff-box", 3)), "Video info diff (0 changed / 10 fields)");
    // The id is nested: row 1 of the box on card 2, that is the second changed row.
    EXPECT_NE(p.t.find(element_id(element_id("videos-correction-diff", 2), 1)), nullptr);
}

// The location section -------------------------------------------------------------------------

TEST(VideoLocationSection, ThePinRowNamesThePinOrFollowsTheMapCentre) {
    DialogsPage p;
    p.open_with(make_details(), true);
    // Without a pin the row follows the map centre, so the coordinates are shown although the
    // title says that nothing is marked.
    EXPECT_EQ(p.text("video-location-pin-title"), "No marker set");
    EXPECT_EQ(p.text("video-location-pin-coordinates"), "0.00000, 0.00000");
    EXPECT_EQ(p.text("video-location-zoom"), "Zoom 4");
    // At zoom 4 one step is a full degree, so one press up and one to the right lead from 0, 0 to
    // 1, 1.
    p.t.click("video-location-pan-up");
    p.t.click("video-location-pan-right");
    EXPECT_EQ(p.text("video-location-pin-coordinates"), "1.00000, 1.00000");
    // The centre is written with four decimals, the pin row with five.
    EXPECT_EQ(p.text("video-location-map-center"), "Center 1.0000, 1.0000");
    p.t.click("video-location-zoom-in");
    EXPECT_EQ(p.text("video-location-zoom"), "Zoom 5");

    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // Once there is a pin, its place is shown and no longer the map centre. The title depends
        // on the label alone, so a pin without one keeps the old title.
        h.location_editor.location_pin = LocationPin{std::nullopt, 47.5, -8.25};
    });
    EXPECT_EQ(p.text("video-location-pin-title"), "No marker set");
    EXPECT_EQ(p.text("video-location-pin-coordinates"), "47.50000, -8.25000");
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.location_editor.location_pin->place_label = "Lake"; });
    EXPECT_EQ(p.text("video-location-pin-title"), "Lake");
}

TEST(VideoLocationSection, MarkLocationKeepsTheLabelOnlyWhileTheCentreStaysOnThePin) {
    DialogsPage p;
    // No details loaded: the pin is dropped, nothing is saved.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.location_editor.location_map_center = {47.0, 8.0};
        h.location_editor.location_pin = LocationPin{"Lake", 47.0, 8.0};
    });
    p.update([&](DesktopHome& h, Context<DesktopHome>&) { mark_location_at_map_center(h, p.t.window()); });
    // The centre lies exactly on the pin, so the pin keeps its label.
    EXPECT_EQ(p.read().location_editor.location_pin, (LocationPin{"Lake", 47.0, 8.0}));
    EXPECT_EQ(p.read().location_editor.location_status, "Pin dropped at map center");
    // The draft counts as changed even though no save could start: without loaded details there is
    // no video to save it for.
    EXPECT_TRUE(p.read().location_editor.location_draft_dirty);
    EXPECT_FALSE(p.read().location_editor.location_save_running);
    EXPECT_FALSE(p.read().location_editor.location_task.has_value());

    // The user moved the map by 0.00001 degrees: the label becomes the new centre.
    p.map.slot(NativeMapSlot::LocationEditor).region = platform::NativeMapRegion{47.00001, 8.0, 4};
    // The centre is taken from the region the native map reports, so a move made on the map itself
    // counts without any event reaching the editor first.
    p.update([&](DesktopHome& h, Context<DesktopHome>&) { mark_location_at_map_center(h, p.t.window()); });
    // The old name no longer fits the place, so the label is made from the coordinates with five
    // decimals, just enough to show a move of 0.00001.
    EXPECT_EQ(p.read().location_editor.location_pin, (LocationPin{"47.00001, 8.00000", 47.00001, 8.0}));
}

TEST(VideoLocationSection, MarkLocationSavesADirtyPinOnceAndShowsTheWorkersError) {
    DialogsPage p;
    auto details = make_details();
    details.location = saved_at(47.0, 8.0, "Lake", locations::VideoLocationSource::Explicit);
    // The save goes to a database server that takes the request and never answers, so the
    // section shows it running however fast the machine; closing the server fails the save.
    testing::SilentPeer server;
    // The server must be listening before its address is used.
    ASSERT_GT(server.port, 0);
    const std::string url = server.url();
    // Has to come before the save is pressed, which is when the request goes to this address.
    p.update([&](DesktopHome& h, Context<DesktopHome>&) {
        h.database.url = url;
        h.database.auth_token = "token";
    });
    p.open_with(details, true);
    EXPECT_EQ(p.text("video-location-pin-title"), "Lake");
    // Loading a saved location brings the map close, where an editor without one starts at zoom 4.
    EXPECT_EQ(p.read().location_editor.location_map_zoom, 15);

    // At the saved place with its label: nothing differs, nothing is saved.
    p.t.click("video-location-save");
    // The mark was pressed, yet the draft is clean again: pin, label and saved place agree.
    EXPECT_FALSE(p.read().location_editor.location_draft_dirty);
    EXPECT_FALSE(p.read().location_editor.location_save_running);

    // At zoom 15 a step is 1/2048 of a degree, about 0.0005. That is enough to make the pin differ
    // from the saved place, so this press on Mark Location does start a save.
    p.t.click("video-location-pan-up");
    p.t.click("video-location-save");
    EXPECT_TRUE(p.read().location_editor.location_save_running);
    EXPECT_EQ(p.text("video-location-save"), "Saving");
    // Saving and clearing are both held back while a save runs, so a second change cannot start on
    // top of it.
    EXPECT_TRUE(p.disabled("video-location-save"));
    EXPECT_TRUE(p.disabled("video-location-clear"));
    EXPECT_FALSE(p.disabled("video-location-search")) << "a search may still start during a save";
    server.close();
    // The failure comes back from a worker, so frames are drawn until the flag falls. The error
    // text and the button's usual label must then both be back.
    EXPECT_TRUE(p.wait_until([&] { return !p.read().location_editor.location_save_running; }));
    EXPECT_FALSE(p.text("video-location-error").empty());
    EXPECT_EQ(p.text("video-location-save"), "Mark Location");
}

TEST(VideoLocationSection, SuggestionCardReadsItsNumbersAndUseRaisesTheZoom) {
    DialogsPage p;
    auto details = make_details();
    locations::LocationSuggestion suggestion;
    suggestion.latitude = 48.8566;
    suggestion.longitude = 2.3522;
    // 0.876 is shown as a rounded percentage, 88%.
    suggestion.confidence = 0.876f;
    suggestion.evidence_count = 3;
    details.location_suggestion = suggestion;
    p.open_with(details, true);
    EXPECT_EQ(p.text("video-location-suggestion"), "Suggested location 48.85660, 2.35220 \u00B7 88% \u00B7 3 anchors Use");

    // Zoom before and after a place is taken over. It is raised to 15 if lower and otherwise kept,
    // so a user who is already closer, at 17, is not moved back out.
    struct Case {
        std::uint8_t before, after;
    };
    for (const Case& c : {Case{4, 15}, Case{17, 17}}) {
        // The round before ends with a pin for Paris and a changed draft, so both are reset;
        // otherwise the checks below could pass on old values.
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.location_editor.location_map_zoom = c.before;
            h.location_editor.location_pin.reset();
            h.location_editor.location_draft_dirty = false;
        });
        p.t.click("video-location-use-suggestion");
        EXPECT_EQ(p.read().location_editor.location_map_zoom, c.after);
        // A suggestion is only a pair of coordinates, so its pin has no label, unlike the pin of a
        // search result below.
        EXPECT_EQ(p.read().location_editor.location_pin, (LocationPin{std::nullopt, 48.8566, 2.3522}));
        EXPECT_EQ(p.read().location_editor.location_map_center, (MapCoordinate{48.8566, 2.3522}));
        EXPECT_TRUE(p.read().location_editor.location_draft_dirty);
        EXPECT_EQ(p.text("video-location-status"), "Location suggestion selected");
        EXPECT_FALSE(p.read().location_editor.location_save_running) << "Use saves nothing";

        // The zoom was raised by the suggestion, so it is put back before the search result is
        // tried from the same start.
        p.update([&](DesktopHome& h, Context<DesktopHome>&) { h.location_editor.location_map_zoom = c.before; });
        p.update([](DesktopHome& h, Context<DesktopHome>&) { use_place_search_result(h, {"Paris", 48.85, 2.35}); });
        EXPECT_EQ(p.read().location_editor.location_map_zoom, c.after);
        EXPECT_EQ(p.read().location_editor.location_pin, (LocationPin{"Paris", 48.85, 2.35}));
    }
    // Non-finite numbers print as such.
    EXPECT_EQ(format_coordinates(std::nan(""), std::numeric_limits<double>::infinity(), 5), "NaN, inf");
    // 0.125 lies exactly between 0.12 and 0.13 in binary too, and the tie goes to the even digit.
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(format_fixed(87.6, 0), "88");
}

TEST(VideoLocationSection, SearchStartsOnlyForTextShowsSixHitsAndEnterSearchesToo) {
    DialogsPage p;
    p.open_with(make_details(), true);
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.inputs.place_search.state.text = "   "; });
    p.t.click("video-location-search");
    // The text is taken over as typed, but blanks alone are no query: neither the running flag nor
    // a task may appear.
    EXPECT_EQ(p.read().location_editor.place_search_query, "   ");
    EXPECT_FALSE(p.read().location_editor.place_search_running);
    EXPECT_FALSE(p.read().location_editor.place_search_task.has_value());

    // The hits below begin with "Zurich" without blanks, so the query is trimmed before it is
    // searched for.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.inputs.place_search.state.text = " Zurich "; });
    p.t.click("video-location-search");
    // The search runs beside the window and may have been answered already, so either a running
    // search or a finished call is accepted.
    EXPECT_TRUE(p.read().location_editor.place_search_running || p.searches == 1);
    EXPECT_TRUE(p.wait_until([&] { return !p.read().location_editor.place_search_running; }));
    EXPECT_EQ(p.searches, 1);
    EXPECT_EQ(p.text("video-location-status"), "Location search complete");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(p.text(element_id("video-location-result", i)), "Zurich " + std::to_string(i));
    }
    // The double returned seven hits; the last one must not be listed.
    EXPECT_EQ(p.t.find(element_id("video-location-result", 6)), nullptr);
    p.t.click(element_id("video-location-result", 2));
    // Choosing a hit turns its name into the pin's label and its place into the pin.
    EXPECT_EQ(p.read().location_editor.location_pin, (LocationPin{"Zurich 2", 49.0, 8.0}));

    // Enter in the field starts the same search.
    p.t.click("video-location-search-input");
    // The click gave the field the focus, so the key goes there. The text is still " Zurich ", so
    // this repeats the same search.
    p.t.press("enter");
    EXPECT_TRUE(p.read().location_editor.place_search_running || p.searches == 2);
    EXPECT_TRUE(p.wait_until([&] { return !p.read().location_editor.place_search_running; }));
    EXPECT_EQ(p.searches, 2);
}

TEST(VideoLocationSection, AnInheritedLocationCannotBeClearedAndNamesItsSource) {
    DialogsPage p;
    auto details = make_details();
    // The location belongs to another video, which is what this source stands for in saved_at.
    // There is nothing stored for this one that could be cleared.
    details.location = saved_at(46.0, 7.0, std::nullopt, locations::VideoLocationSource::Continuity);
    p.open_with(details, true);
    EXPECT_TRUE(p.disabled("video-location-clear"));
    EXPECT_EQ(p.text("video-location-inherited"), "Inherited from vid-neighbour");
    // Calls the function directly, past the faded button: it has to refuse an inherited location
    // by itself and not rely on the button.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { clear_video_location(h); });
    EXPECT_FALSE(p.read().location_editor.location_save_running);

    // The same place, now the video's own: the source alone decides whether it can be cleared.
    details.location = saved_at(46.0, 7.0, std::nullopt, locations::VideoLocationSource::Explicit);
    p.open_with(details, true);
    EXPECT_FALSE(p.disabled("video-location-clear"));
    EXPECT_EQ(p.t.find("video-location-inherited"), nullptr);
}

// The map editor ------------------------------------------------------------------------------

TEST(LocationMapEditor, ZoomAndPanStepsStayInRange) {
    struct Zoom {
        std::uint8_t at, in, out;
    };
    // Steps stay within 2 to 18, and a value from outside is brought to the nearest end in either
    // direction: 0 and 1 give 2, 30 gives 18. Inside the range a step is one, so 4 leads to 5 or
    // 3.
    for (const Zoom& z : {Zoom{0, 2, 2}, Zoom{1, 2, 2}, Zoom{2, 3, 2}, Zoom{3, 4, 2}, Zoom{4, 5, 3}, Zoom{17, 18, 16},
                          Zoom{18, 18, 17}, Zoom{30, 18, 18}}) {
        // The cast makes a failure print a number; a std::uint8_t would be printed as a character.
        EXPECT_EQ(location_map_zoom_in(z.at), z.in) << int(z.at);
        EXPECT_EQ(location_map_zoom_out(z.at), z.out) << int(z.at);
    }
    // The step is 2 to the power of (4 - zoom) degrees, so it halves with each level: 4 degrees at
    // zoom 2, 1 at zoom 4, 1/2048 at zoom 15. These are exact in binary, so the pans below can be
    // compared for equality.
    EXPECT_DOUBLE_EQ(location_map_pan_step(18), std::ldexp(1.0, -14));
    EXPECT_DOUBLE_EQ(location_map_pan_step(2), 4.0);
    EXPECT_DOUBLE_EQ(location_map_pan_step(15), std::ldexp(1.0, -11));

    struct Pan {
        MapCoordinate from;
        std::uint8_t zoom;
        PanDirection direction;
        MapCoordinate to;
    };
    // The first four start half a degree from an edge and step by one: 89.5 + 1 stops at 90. East
    // and west stop at 180 as well and do not wrap round to the other side. The last shows the 4
    // degree step of zoom 2.
    const Pan pans[] = {
        {{89.5, 0}, 4, PanDirection::North, {90, 0}},
        {{-89.5, 0}, 4, PanDirection::South, {-90, 0}},
        {{0, -179.5}, 4, PanDirection::West, {0, -180}},
        {{0, 179.5}, 4, PanDirection::East, {0, 180}},
        {{10, 20}, 2, PanDirection::East, {10, 24}},
    };
    for (const Pan& pan : pans) {
        EXPECT_EQ(pan_map_center(pan.from, pan.zoom, pan.direction), pan.to) << pan.from.latitude << "," << pan.from.longitude;
    }
}

TEST(LocationMapEditor, TheMapIsAskedForTheEditorsPinAndTheCrosshairIsCentred) {
    // No pin gives an empty list, so the map is asked to show none rather than one at 0, 0.
    EXPECT_TRUE(location_editor_pins(std::nullopt).empty());
    const auto pins = location_editor_pins(LocationPin{std::nullopt, 1.5, 2.5});
    ASSERT_EQ(pins.size(), 1U);
    EXPECT_EQ(pins[0].id, "editor-draft");
    // A missing label stays missing; the coordinates are not put in its place.
    EXPECT_EQ(pins[0].title, std::nullopt);
    EXPECT_EQ(pins[0].subtitle, std::nullopt);

    // A wide and a narrow window, since the map frame's width follows the window. The page lives
    // inside the loop, so one window is closed before the next is opened.
    for (const float window_width : {1152.0f, 760.0f}) {
        SCOPED_TRACE(window_width);
        DialogsPage p({window_width, 900});
        auto details = make_details();
        details.location = saved_at(47.25, 8.5, "Lake", locations::VideoLocationSource::Explicit);
        p.open_with(details, true);
        // The recording map keeps what the section asked for during the last draw, which open_with
        // has just made.
        const auto& request = p.map.slot(NativeMapSlot::LocationEditor).last_request;
        ASSERT_TRUE(request);
        EXPECT_EQ(request->latitude, 47.25);
        EXPECT_EQ(request->longitude, 8.5);
        EXPECT_EQ(request->zoom, 15);
        ASSERT_EQ(request->pins.size(), 1U);
        EXPECT_EQ(request->pins[0].title, "Lake");
        // The native map must cover exactly the canvas element, or the drawn crosshair would point
        // to a different place than the map's centre.
        EXPECT_EQ(request->bounds, p.t.bounds_of("video-location-map-canvas"));

        const Bounds frame = p.t.bounds_of("video-location-map");
        const Bounds cross = p.t.bounds_of("video-location-crosshair");
        EXPECT_FLOAT_EQ(frame.height, 420);
        // The crosshair is 30 px in size. The frame is 420 high, so the offset from the top is
        // (420 - 30) / 2 = 195; the width varies, so the side offset is worked out from the frame.
        EXPECT_FLOAT_EQ(cross.x - frame.x, (frame.width - 30) / 2);
        EXPECT_FLOAT_EQ(cross.y - frame.y, 195);
    }
}

}  // namespace
}  // namespace orvane::desktop
