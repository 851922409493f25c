// Runs under xvfb-run: the selected video's Details and Map dialogs in the real main window on
// a fixture library, the Map dialog's editor drawn by the tile map from a fake tile server on
// loopback. Saves "video-details-dialog.png" (one correction expanded) and
// "video-map-dialog.png" (a saved location with a suggestion and search hits).
#include "desktop/layout_checks.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "platform/fake_tile_server.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "processor/persistence/corrections.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
namespace locations = core::service::locations;

// Drives the shared test window by hand: state goes in through update, input through click, and
// both run the event loop afterwards so that the next find or save sees the result.
struct DialogWindow : testing_support::LibraryWindow {
    DialogWindow() : LibraryWindow("orvane-details-dialogs-window-") {}
    const ui::Element* find(std::string_view id) { return main.window->find(id); }
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        settle();
    }
    // Runs a fixed eight turns of the loop and watches no condition. Code that waits for loading
    // or for tiles therefore calls it repeatedly under its own bound.
    void settle() {
        for (int i = 0; i < 8; ++i) glfw->run_once(10ms);
    }
    // The ASSERT leaves only this helper when the id is missing: the test is marked failed, yet
    // the caller carries on with its next line. The centre is copied into p before any event is
    // sent, so the release does not touch the element again after the press.
    void click(std::string_view id) {
        const ui::Element* e = find(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        settle();
    }
};

// Both corrections made here share the clip's latest run and one creation time. They differ only
// in id and status until the test adds more.
processor::persistence::AnalysisCorrection correction(const testing::FixtureVideo& video, std::string id,
                                                      std::string status) {
    processor::persistence::AnalysisCorrection c;
    c.correction_id = std::move(id);
    c.video_id = video.video_id;
    c.original_run_id = video.latest_run().run_id;
    c.status = std::move(status);
    c.created_at = "2026-03-14T18:22:05Z";
    return c;
}

TEST(VideoDetailsDialogsWindow, DetailsWithAnExpandedCorrectionAndTheMapWithItsEditor) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    // A video with a saved location and events.
    const testing::FixtureVideo* chosen = nullptr;
    for (const auto& video : library->videos) {
        // The pointer goes into library->videos, so the library has to stay alive and unchanged
        // for as long as clip is used.
        if (video.location == testing::FixtureLocationKind::Saved && video.latest_run().events.size() >= 3) {
            chosen = &video;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr);
    const testing::FixtureVideo& clip = *chosen;

    DialogWindow w;
    ASSERT_TRUE(w.open(*library));
    testing::FakeTileServer tiles;
    auto cache = testing::make_test_dir();
    platform::TileMapOptions map_options;
    map_options.server.url_template = tiles.url_template();
    map_options.server.attribution = "Tiles: test server";
    map_options.cache_base = cache.path() / "tiles";
    // Declared after the window, the tile server and the cache directory, so it is destroyed
    // before them; the view is built on the window's app and texture uploader.
    auto map = std::make_unique<platform::TileMapView>(w.app, w.glfw->texture_uploader(), map_options);
    platform::install_native_map_view(map.get());

    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    // The result has two layers, checked separately below: the outer one carries an error, the
    // inner one is empty when there are no details to return.
    auto details = core::service::fetch_video_details(library->location(), clip.video_id, std::nullopt, 0);
    ASSERT_TRUE(details) << details.error();
    ASSERT_TRUE(*details);
    // A copy, so the additions below change only what the dialogs are shown and not the fetched
    // result.
    core::service::VideoDetails loaded = **details;
    ASSERT_TRUE(loaded.location);
    if (loaded.metric_ranges.empty()) loaded.metric_ranges = {{"rssi", -88.0, -41.5}, {"link_quality", 62.0, 100.0}};
    if (!loaded.location_suggestion) {
        locations::LocationSuggestion suggestion;
        // The offset puts the suggestion roughly 230 m north of the saved point and a little to
        // the west, so the two positions are distinct.
        suggestion.latitude = loaded.location->latitude + 0.0021;
        suggestion.longitude = loaded.location->longitude - 0.0013;
        suggestion.place_label = "Quarry north rim";
        suggestion.confidence = 0.876f;
        suggestion.evidence_count = 3;
        loaded.location_suggestion = suggestion;
    }

    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        // The rows are moved out, so rows is spent after this. They are sorted by the tab's
        // current mode before the selection is made.
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        h.select_video(clip.video_id, loaded.run_id, cx);
    });
    // Stops as soon as both flags clear, or after 200 rounds without failing.
    for (int i = 0; i < 200 && (w.home().refresh_in_progress || w.home().selected_video_loading); ++i) w.settle();
    // The selection's corrections load answers on its own; let it land before the test sets its own.
    for (int i = 0; i < 25; ++i) {
        // With the sleep, 25 rounds last at least half a second. No flag is watched here, so the
        // wait is purely one of time.
        w.settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Two corrections, the failed one expanded with its notes, its counts and its difference.
    auto failed = correction(clip, "corr-1773512525000", "failed");
    failed.wrong_notes = "The second power loop is missing";
    failed.expected_notes = "Two power loops, then a dive";
    failed.error_text = "  Provider request failed: HTTP 503 (model overloaded)  ";
    // The three kinds cover a count that differs, one that is equal and one with zero on one side.
    failed.event_kind_deltas = {{"power_loop", 1, 2}, {"dive", 1, 1}, {"split_s", 0, 1}};
    auto done = correction(clip, "corr-1773512899000", "completed");
    done.reanalysis_run_id = "run-1773512901234";
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        // Everything is set within one update, before the loop runs again, so the dialog opens on
        // complete state. The location editor loaded here is also the one that the Map dialog, the
        // drag and the suggestion click work on later.
        h.selected_video_details = loaded;
        load_location_editor(h.location_editor, loaded.location);
        h.video_corrections.corrections = {failed, done};
        h.video_corrections.corrections_error.reset();
        VideoInfoDiff diff;
        const char* labels[] = {"Run ID", "Run time", "Drone", "VTX", "Video duration", "Timeline events",
                                "Timeline start", "Timeline end", "Event kinds", "Metrics"};
        for (const char* label : labels) diff.rows.push_back({label, "same", "same", false});
        // Rows are replaced by position: 0 is "Run ID" and 5 is "Timeline events" in labels.
        // Reordering that list means changing these indexes, and changed_count is set by hand to
        // match the two rows marked true.
        diff.rows[0] = {"Run ID", failed.original_run_id, "-", true};
        diff.rows[5] = {"Timeline events", "3", "4", true};
        diff.changed_count = 2;
        // The difference and the expansion are both keyed by the failed correction's id, so the
        // completed one has neither.
        h.video_corrections.video_info_diff = {{failed.correction_id, diff}};
        h.video_corrections.expanded_correction_ids = {failed.correction_id};
        h.details_modal_open = true;
    });
    ASSERT_NE(w.find("videos-details-modal"), nullptr);
    ASSERT_NE(w.find(ui::element_id("videos-correction-failure", 0)), nullptr);
    w.save("video-details-dialog.png");

    // The corrections further down.
    ASSERT_NE(w.find("videos-details-modal-body"), nullptr);
    // The offset is set on the scroll handle directly, outside update, so a redraw is requested
    // before settling.
    w.main.window->scroll_handle("videos-details-modal-body-scroll").set_offset({0, 600});
    w.main.window->refresh();
    w.settle();
    w.save("video-details-dialog-corrections.png");

    // The Map dialog with search hits; the tiles come from the fake server.
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.details_modal_open = false;
        h.map_modal_open = true;
        h.location_editor.place_search_results = {
            {"Quarry Road 12, Wettingen, Aargau, Switzerland", loaded.location->latitude, loaded.location->longitude},
            {"Quarry Lake, Baden, Switzerland", loaded.location->latitude + 0.01, loaded.location->longitude + 0.02}};
        h.location_editor.location_status = "Location search complete";
    });
    // Waits for four tile requests or five seconds, whichever comes first. A request received is
    // not yet a tile drawn, hence the further rounds before the picture is saved.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until && tiles.requests().size() < 4) w.settle();
    for (int i = 0; i < 30; ++i) w.settle();
    ASSERT_NE(w.find("video-location-map"), nullptr);
    ASSERT_NE(w.find("video-location-suggestion"), nullptr);
    w.save("video-map-dialog.png");
    // The page under the dialog is out of reach; the dialog's own controls stand apart, except
    // the map's buttons, which lie over the map by design.
    for (const std::string& pair : testing_support::overlapping_controls(*w.find("videos-map-modal"))) {
        // Only pairs that name the canvas first are exempt. Other overlaps are each reported
        // without ending the test.
        if (pair.starts_with("video-location-map-canvas and ")) continue;
        ADD_FAILURE() << "overlap: " << pair;
    }

    // A drag that starts on the crosshair pans the editor's map: the crosshair only paints.
    const ui::Element* map_canvas = w.find("video-location-map-canvas");
    ASSERT_NE(map_canvas, nullptr);
    const ui::Point from = map_canvas->layout().bounds.center();
    const double longitude_before = w.home().location_editor.location_map_center.longitude;
    w.main.window->dispatch_mouse_move(from);
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, from, {}, 1);
    for (int step = 1; step <= 10; ++step) {
        // Ten steps of 12 pixels reach 120 to the left, the same point where the button is
        // released.
        w.main.window->dispatch_mouse_move({from.x - 12.0f * static_cast<float>(step), from.y});
        w.settle();
    }
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, {from.x - 120, from.y}, {});
    for (int i = 0; i < 30; ++i) w.settle();
    // Checks the direction of the pan, not its distance.
    EXPECT_GT(w.home().location_editor.location_map_center.longitude, longitude_before)
        << "dragged to the left, the map looks east";

    w.click("video-location-use-suggestion");
    EXPECT_TRUE(w.home().location_editor.location_draft_dirty);
    for (int i = 0; i < 20; ++i) w.settle();
    w.save("video-map-dialog-suggestion.png");

    // The installed pointer is raw and map is freed when the test returns, so it is withdrawn
    // first.
    platform::install_native_map_view(nullptr);
}

}  // namespace
}  // namespace orvane::desktop
