// Runs under xvfb-run: the Video Library's map page with clustered pins and the Map dialog of a
// video after a place search, in the real main window on a fixture library; the maps are the
// tile map drawn from a fake tile server, the search answered by a fake geocoder, both on
// loopback. Saves "library-map-page.png" and "video-map-dialog-search.png".
#include "desktop/library_window.hpp"
#include "desktop/details/location_editor.hpp"

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/map/place_search.hpp"
#include "desktop/home/pages.hpp"
#include "platform/fake_tile_server.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
namespace locations = core::service::locations;

TEST(LibraryMapWindow, ClustersOnTheMapPageAndASearchHitInTheMapDialog) {
    // The test opens a real window, so without a display it is skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    // Thirty of these get a location below and the other thirty are reported as being without one.
    // No media files are needed, as only ids and names are used.
    options.videos = 60;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    testing_support::LibraryWindow w("orvane-library-map-window-");
    ASSERT_TRUE(w.open(*library));
    testing::FakeTileServer tiles;
    auto cache = testing::make_test_dir();
    platform::TileMapOptions map_options;
    map_options.server.url_template = tiles.url_template();
    map_options.server.attribution = "Tiles: test server";
    // The tile cache sits in a new temporary folder, so tiles have to come from the fake server
    // and its request count can be waited on.
    map_options.cache_base = cache.path() / "tiles";
    auto map = std::make_unique<platform::TileMapView>(w.app, w.glfw->texture_uploader(), map_options);
    platform::install_native_map_view(map.get());
    (void)platform::take_native_map_pin_selections();
    // The start-up refresh is given up to 100 frames to end, so that it does not overlap with the
    // locations the test puts in.
    for (int i = 0; i < 100 && w.home().refresh_in_progress; ++i) w.run_frames(1);

    // Thirty located videos at three spots, ten each.
    const std::pair<double, double> spots[] = {{47.4105, 8.5012}, {47.4621, 8.6480}, {47.3214, 8.6233}};
    const char* labels[] = {"Quarry north rim", "Gravel pit", "Forest gap"};
    std::vector<locations::EffectiveVideoLocation> located;
    // `i % 3` picks the spot and `i / 3`, 0 to 9, the place within it. The furthest video is
    // 0.0036 degrees of latitude off, about 8 points at zoom 11, while the spots are more than 100
    // points apart. Each spot thus becomes one group.
    for (std::size_t i = 0; i < 30 && i < library->videos.size(); ++i) {
        const auto& video = library->videos[i];
        locations::EffectiveVideoLocation entry;
        entry.video_id = video.video_id;
        entry.run_id = video.latest_run().run_id;
        entry.input_file_name = video.input_file_name;
        entry.place_label = labels[i % 3];
        entry.latitude = spots[i % 3].first + 0.0004 * static_cast<double>(i / 3);
        entry.longitude = spots[i % 3].second - 0.0003 * static_cast<double>(i / 3);
        located.push_back(std::move(entry));
    }
    // The loop also stops at the end of a shorter library, which would make every count below
    // wrong.
    ASSERT_EQ(located.size(), 30u);
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_map.map_locations = located;
        ++h.library_map.map_locations_generation;
        h.library_map.map_videos_without_location = 30;
        h.library_map.library_map_zoom = 11;
        show_library_map_mode(h, cx);
    });
    // Six requested tiles show that the map has begun to load. The time limit only ends the wait;
    // the extra frames that follow let the answers be drawn.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until && tiles.requests().size() < 6) w.run_frames(1);
    w.run_frames(30);
    EXPECT_EQ(w.text_of("library-map-title"), "Map (30)");
    const platform::MapSlotFrame* frame = map->last_frame(*w.main.window, platform::NativeMapSlot::Library);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->markers.size(), 3u);
    for (const auto& marker : frame->markers) {
        EXPECT_TRUE(marker.blue);
        // Thirty videos over three spots put ten in each group, and the marker shows that count.
        EXPECT_EQ(marker.glyph, "10");
    }
    w.save("library-map-page.png");

    // Once its tiles have loaded, the map page at rest draws no frame for two seconds.
    const auto loaded = std::chrono::steady_clock::now() + 15s;
    // A library refresh or an update check still under way could cause frames of its own, so both
    // must end along with the tiles before rest is measured.
    while (std::chrono::steady_clock::now() < loaded &&
           (map->last_frame(*w.main.window, platform::NativeMapSlot::Library)->tiles_loading > 0 ||
            w.home().refresh_in_progress || w.home().updates.update_check_in_progress)) {
        w.run_frames(1);
    }
    ASSERT_EQ(map->last_frame(*w.main.window, platform::NativeMapSlot::Library)->tiles_loading, 0u);
    // Late loads a busy machine delivers still draw: the page is at rest once a second passes
    // without a frame.
    const auto quiet_by = std::chrono::steady_clock::now() + 15s;
    // Each round turns the loop for a second and compares the frame count with the one before. An
    // equal count ends the wait, a higher one becomes the new baseline. `run_frames(1)` does not
    // force a frame, or the count could never stand still.
    for (std::uint64_t seen = w.main.window->frame_count(); std::chrono::steady_clock::now() < quiet_by;) {
        const auto quiet_until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < quiet_until) w.run_frames(1);
        if (w.main.window->frame_count() == seen) break;
        seen = w.main.window->frame_count();
    }
    const std::uint64_t frames_at_rest = w.main.window->frame_count();
    const auto rest_until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < rest_until) w.run_frames(1);
    EXPECT_EQ(w.main.window->frame_count(), frames_at_rest) << "the map page at rest draws no frame";

    // A click on a group's marker filters the library to its area and shows the table.
    const ui::Point tip = frame->markers.front().bounds.center();
    // Press and release at the same point make the click. The frames after it let the page receive
    // the selection and switch to the table.
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, tip, {}, 1);
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, tip, {});
    w.run_frames(10);
    EXPECT_EQ(w.home().active_tab, HomeTab::Videos);
    ASSERT_TRUE(w.home().settings.map_position_filter);
    EXPECT_EQ(w.home().settings.map_position_filter->label, "10 map videos");

    // The Map dialog of a video: a search answered by the geocoder, its first hit picked.
    testing::FakeHttpServer geocoder;
    // Answers every query with the same two hits. Latitude and longitude arrive as strings, so the
    // search has to turn them into numbers for the pin checked below.
    geocoder.server().Get("/search", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"([{"display_name":"Gravel pit, Rümlang, Zürich, Switzerland","lat":"47.4621","lon":"8.6480"},
                                 {"display_name":"Gravel Road 4, Kloten, Switzerland","lat":"47.4502","lon":"8.5861"}])",
                             "application/json");
    });
    geocoder.start();
    const auto& clip = library->videos[1];
    auto details = core::service::fetch_video_details(library->location(), clip.video_id, std::nullopt, 0);
    // The fetch can fail, or succeed without finding the video, so both levels are checked before
    // use.
    ASSERT_TRUE(details && *details) << (details ? "" : details.error());
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.settings.map_position_filter.reset();
        // The address is captured by value, because the search runs on a worker and must not
        // depend on this scope.
        h.location_editor.place_search = [base = geocoder.base_url()](const std::string& query) {
            return search_place(query, PlaceSearchOptions{base, 5s});
        };
        h.select_video(clip.video_id, (*details)->run_id, cx);
    });
    // The window's own load of the video is waited for first, so that it does not replace the
    // details set next.
    for (int i = 0; i < 200 && w.home().selected_video_loading; ++i) w.run_frames(1);
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.selected_video_details = **details;
        // Loading without a location gives the editor an empty draft, so the pin checked later can
        // only come from the chosen hit.
        load_location_editor(h.location_editor, std::nullopt);
        h.inputs.place_search.state.text = "gravel pit";
        h.map_modal_open = true;
    });
    w.run_frames(10);
    w.click("video-location-search");
    for (int i = 0; i < 300 && w.home().location_editor.place_search_running; ++i) w.run_frames(1);
    ASSERT_EQ(w.home().location_editor.place_search_results.size(), 2u);
    {
        // Index 0 is the first hit. The element is looked up only now, since it exists once the
        // results have been drawn.
        const ui::Element* hit = w.main.window->find(ui::element_id("video-location-result", 0));
        ASSERT_NE(hit, nullptr);
        const ui::Point p = hit->layout().bounds.center();
        w.main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        w.main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        w.run_frames(6);
    }
    EXPECT_EQ(w.home().location_editor.location_pin,
              (LocationPin{"Gravel pit, Rümlang, Zürich, Switzerland", 47.4621, 8.6480}));
    EXPECT_GE(w.home().location_editor.location_map_zoom, 15);
    const auto more = std::chrono::steady_clock::now() + 5s;
    // The new place at a closer zoom needs other tiles. Waiting for at least four more requests
    // gives the map time to repaint and report its region before the centre is checked.
    const std::size_t before = tiles.requests().size();
    while (std::chrono::steady_clock::now() < more && tiles.requests().size() < before + 4) w.run_frames(1);
    w.run_frames(30);
    EXPECT_EQ(w.home().location_editor.location_map_center, (MapCoordinate{47.4621, 8.6480}))
        << "the map did not move it back";
    w.save("video-map-dialog-search.png");

    // The dialog closes and a few frames pass while the map is still installed. It is then
    // withdrawn, because `map` is destroyed before the window at the end of the test.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.map_modal_open = false; });
    w.run_frames(3);
    platform::install_native_map_view(nullptr);
}

}  // namespace
}  // namespace orvane::desktop
