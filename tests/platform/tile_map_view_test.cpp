// The tile map view in the headless test context, against a fake tile server on loopback.
#include "platform/tile_map/tile_map_view.hpp"

#include "platform/tile_map/web_mercator.hpp"
#include "platform/tile_map_fixture.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::MapSpec;
using testing::TileMapFixture;
using TileStatus = TileMapView::TileStatus;

// Tiles from a port where nothing listens: for tests of everything but the tiles.
constexpr const char* kNoServer = "http://127.0.0.1:1/{z}/{x}/{y}";

// Only the region is overridden; slot, size and pins stay as MapSpec sets them, so a test built on
// this varies the centre and zoom alone.
MapSpec centred(double latitude, double longitude, int zoom) {
    MapSpec shape;
    shape.latitude = latitude;
    shape.longitude = longitude;
    shape.zoom = zoom;
    return shape;
}

// The 3 x 2 tiles of a 768 x 512 map centred on 0, 45 at zoom 2.
std::vector<TileKey> three_by_two() {
    // At zoom 2 the world is 4 tiles or 1024 px wide. Longitude 45 lies at (45 + 180) / 360 =
    // 0.625 of it, pixel 640, so 768 px reach from 256 to 1024: columns 1 to 3. Latitude 0 is
    // pixel 512, so 512 px reach from 256 to 768: rows 1 and 2. The edges fall exactly on tile
    // borders, so a rounding slip would show up as an extra row or column.
    return {{2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {2, 1, 2}, {2, 2, 2}, {2, 3, 2}};
}

std::vector<std::string> three_by_two_paths() {
    std::vector<std::string> paths;
    for (const auto& k : three_by_two()) {
        paths.push_back("/tiles/" + std::to_string(k.z) + "/" + std::to_string(k.x) + "/" + std::to_string(k.y) + ".png");
    }
    // Two threads fetch the tiles, so arrival order proves nothing; the lists are compared in text
    // order instead. There "/tiles/2/1/2.png" comes before "/tiles/2/2/1.png", unlike the row by
    // row order of three_by_two().
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Where a coordinate lies on the map of `shape` painted at `bounds`.
ui::Point screen_point(const MapSpec& shape, const ui::Bounds& bounds, double latitude, double longitude) {
    // Both points are fractions of the world square, so their difference times the world's size
    // gives the pixel offset from the box's centre. At zoom 2 with the centre at longitude 45,
    // longitude 0 gives (0.5 - 0.625) * 1024 = 128 px to the left. The difference is not wrapped
    // at longitude 180, so keep both points on the same side of it.
    const WorldPoint c = project_to_world(shape.latitude, shape.longitude), p = project_to_world(latitude, longitude);
    const double world = world_size_points(shape.zoom);
    return {static_cast<float>(bounds.center().x + (p.x - c.x) * world),
            static_cast<float>(bounds.center().y + (p.y - c.y) * world)};
}

TEST(TileMapTiles, VisibleAreaAsksForExactlyItsTilesAtMostTwoAtATime) {
    TileMapFixture f;
    // The delay keeps each request open long enough for a second one to overlap it. With instant
    // answers the peak of two checked below could be missed.
    f.server.delay_ms = 40;
    f.open({MapSpec{}});
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    EXPECT_EQ(f.server.paths(), three_by_two_paths());
    EXPECT_EQ(f.server.max_in_flight(), 2);  // both tile threads busy, never a third
    for (const auto& r : f.server.requests()) EXPECT_EQ(r.user_agent, "Orvane/2026.57.0 (desktop video location map)");
    // One more frame after the last tile is Loaded, so that the frame's counts describe the
    // complete map.
    f.cx.draw();
    EXPECT_EQ(f.frame().tiles_drawn, 6u);
    EXPECT_EQ(f.uploader.last_size, (ui::Size{256, 256}));
    // Nothing is on its way and nothing moved: the window asks for no frame.
    EXPECT_FALSE(f.window->needs_redraw());
}

TEST(TileMapTiles, AMapCutOffBelowKeepsItsCentreAndAsksOnlyForTheTilesThatShow) {
    // The 768 x 512 map with only its top 256 px showing: the centre stays at the middle of the
    // whole box (where the location editor's crosshair is), so only the upper row shows.
    TileMapFixture f;
    MapSpec cut;
    // Half of the 512 px height. The pin below sits on the map's own centre, so its tip marks
    // where the view believes the middle is.
    cut.shown_height = 256;
    cut.pins = {{"middle", std::nullopt, std::nullopt, 0, 45, false}};
    f.open({cut});
    const std::vector<TileKey> upper = {{2, 1, 1}, {2, 2, 1}, {2, 3, 1}};
    ASSERT_TRUE(f.wait_for_tiles(upper, TileStatus::Loaded));
    f.cx.draw();
    EXPECT_EQ(f.server.paths().size(), 3u) << "the hidden lower row is not fetched";
    const ui::Bounds box = f.bounds_of(0);
    const auto& frame = f.frame();
    EXPECT_EQ(frame.viewport, box);
    EXPECT_EQ(frame.visible, (ui::Bounds{box.x, box.y, box.width, 256}));
    EXPECT_EQ(frame.tiles_drawn, 3u);
    ASSERT_EQ(frame.markers.size(), 1u);
    // A marker's lower edge is its coordinate. Here that is 256 px below the top of the box, right
    // on the cut; centring on the visible part would put it at 128.
    EXPECT_FLOAT_EQ(frame.markers[0].bounds.bottom(), box.center().y) << "the pin at the centre of the whole box";
    EXPECT_GT(frame.zoom_in_button.y, 256) << "the zoom buttons stay in the box's corner, out of sight";
}

TEST(TileMapTiles, SecondStartWithTheSameCacheAsksForNothing) {
    TileMapFixture f;
    f.open({MapSpec{}});
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    f.restart();
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    // These are the first start's six requests, still counted because the server's log is not
    // cleared before the restart. A seventh would mean that a cached tile was fetched again.
    EXPECT_EQ(f.server.requests().size(), 6u);
}

TEST(TileMapTiles, ExpiredTileIsRevalidatedAndKeptOnNotModified) {
    TileMapFixture f;
    f.open({MapSpec{}});
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    // The disk cache files a tile under its source's id, then zoom, column and row, so this is
    // tile {2, 1, 1}.
    const auto tile_file = f.cache.path() / "tiles" / f.view->source().cache_id() / "2" / "1" / "1.png";
    // Noted so that the later check can tell a tile that was kept from one that was written again
    // with the same bytes.
    const auto written = std::filesystem::last_write_time(tile_file);
    f.server.clear();

    f.wall_now += 24h * 8;  // past the seven days a tile is kept without asking
    f.restart();
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    // The log was cleared before the restart, so these six are all revalidations. Each must carry
    // the ETag stored with its tile, quotes included, or the server could not answer that nothing
    // changed.
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests) EXPECT_TRUE(r.if_none_match.starts_with("\"tile-2-")) << r.path;
    EXPECT_EQ(std::filesystem::last_write_time(tile_file), written);

    // The 304 renewed the expiry: a day later nothing is asked.
    f.server.clear();
    // Now nine days after the download but one day after the renewal. If the 304 had not stored a
    // new expiry, all six tiles would be asked for again.
    f.wall_now += 24h;
    f.restart();
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    EXPECT_TRUE(f.server.requests().empty());
}

// Each kind of failure must end in the same state: Failed tiles, the grid in their place, no
// texture, and one new attempt once the minute is over. The clock is moved by hand, so the minute
// costs no real time.
TEST(TileMapTiles, FailedTilesShowTheOfflineGridAndWaitAMinuteBeforeAskingAgain) {
    using Mode = testing::FakeTileServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        bool closed_port;
    };
    const Case cases[] = {{"server error", Mode::ServerError, false},
                          {"truncated png", Mode::Truncated, false},
                          {"body over 1 MiB", Mode::Oversized, false},
                          {"not 256 x 256", Mode::WrongSize, false},
                          {"closed port", Mode::Tiles, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileMapFixture f;
        f.server.mode = c.mode;
        // The URL is read while the server still runs. In the closed port case the server stops
        // afterwards, which leaves the view with a well-formed address that nobody answers.
        std::string url = f.server.url_template();
        if (c.closed_port) f.server.stop();
        f.open({MapSpec{}}, url);
        ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Failed));
        f.cx.draw();
        EXPECT_EQ(f.frame().tiles_offline, 6u);
        EXPECT_EQ(f.view->texture_count(), 0u);
        const size_t asked = f.server.requests().size();
        // With the port closed no request reaches the server, so its count stays at 0 throughout.
        // In that case the tile status alone shows whether the view tried again.
        EXPECT_EQ(asked, c.closed_port ? 0u : 6u);

        // One second short of the minute. Painting twice shows that repeated frames do not bring
        // the retry forward.
        f.clock->advance(59s);
        f.cx.draw();
        f.cx.draw();
        EXPECT_EQ(f.view->tile_status({2, 1, 1}), TileStatus::Failed);
        EXPECT_EQ(f.server.requests().size(), asked);

        // 59 s + 2 s = 61 s, past the minute. The paint that follows is what asks again, so the
        // status goes from Failed to Pending in that draw.
        f.clock->advance(2s);
        f.cx.draw();
        EXPECT_EQ(f.view->tile_status({2, 1, 1}), TileStatus::Pending);
        ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Failed));
        // Six requests from the first attempt and six from the second: one retry for each tile.
        EXPECT_EQ(f.server.requests().size(), c.closed_port ? 0u : 12u);
    }
}

TEST(TileMapTiles, LoadingTileIsDrawnFromItsLoadedParent) {
    TileMapFixture f;
    f.open({MapSpec{}});
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    // Slow enough that the next draw finds no zoom 3 tile loaded and has to use what zoom 2 left
    // behind.
    f.server.delay_ms = 300;
    // At zoom 3 the box covers columns 3 to 6 and rows 3 and 4. Halving these gives columns 1 to 3
    // and rows 1 and 2, the tiles already loaded: tile {3, 3, 3}, for instance, is drawn from a
    // quarter of {2, 1, 1}.
    f.maps[0].zoom = 3;  // the page asks for the next zoom: its tiles load from the server slowly
    f.cx.draw();
    EXPECT_GT(f.frame().tiles_scaled, 0u);
    EXPECT_EQ(f.frame().tiles_drawn, 0u);
    // Only tiles of the zoom shown are asked for.
    f.server.delay_ms = 0;
    // Waits until the scaled parents are gone, not just until the first sharp tile appears, so the
    // request log below covers the whole change of zoom.
    ASSERT_TRUE(f.wait_until([&] { return f.frame().tiles_drawn > 0 && f.frame().tiles_scaled == 0; }));
    for (const auto& r : f.server.requests()) EXPECT_TRUE(r.path.starts_with("/tiles/2/") || r.path.starts_with("/tiles/3/"));
}

TEST(TileMapTiles, AtMostTwoHundredFiftySixTexturesAreKeptAndEightUploadedPerFrame) {
    TileMapFixture f({1600, 1100});
    f.server.plain = true;
    MapSpec shape;
    shape.width = 1536;  // 6 x 4 tiles
    shape.height = 1024;
    shape.zoom = 7;
    shape.latitude = 0;
    // Zoom 7 has 128 columns, so this longitude is the border between columns 2 and 3. Three
    // columns on either side make the box cover exactly columns 0 to 5.
    shape.longitude = -180 + 360.0 * 3 / 128;  // the first step's centre
    f.open({shape});
    int most_per_frame = 0;
    for (int step = 0; step < 12; ++step) {
        // Each step moves six columns, a full box width, so no tile is shown twice. Step 0 shows
        // columns 0 to 5 and step 11 columns 66 to 71: 12 * 24 = 288 different tiles, more than
        // the 256 textures kept.
        f.maps[0].longitude = -180 + 360.0 * (3 + 6 * step) / 128;
        f.cx.draw();
        ASSERT_TRUE(f.wait_until([&] {
            // Reading the counter on both sides of a single draw gives the uploads of that frame.
            // A step's 24 tiles need at least three frames at eight each.
            const int before = f.uploader.uploads;
            f.cx.draw(false);
            most_per_frame = std::max(most_per_frame, f.uploader.uploads - before);
            return f.frame().tiles_drawn == 24u;
        })) << step;
    }
    EXPECT_LE(most_per_frame, 8);
    EXPECT_EQ(f.view->texture_count(), 256u);
    // 288 uploads less the 256 textures kept leaves 32 released, so each texture that was pushed
    // out was given back once.
    EXPECT_EQ(f.uploader.releases, 12 * 24 - 256);
    EXPECT_EQ(f.server.requests().size(), 12u * 24);
}

TEST(TileMapSync, UnchangedPaintPushesNoRegionRebuildsNoPinsAndAsksForNoTile) {
    TileMapFixture f;
    MapSpec shape;
    shape.pins = {{"cluster:0:0", "Quarry", std::nullopt, 10, 40, false}};
    f.open({shape});
    ASSERT_TRUE(f.wait_for_tiles(three_by_two(), TileStatus::Loaded));
    // Taken after the tiles are in. However many frames the wait drew, they must have added up to
    // a single region push and a single pin rebuild.
    const auto before = f.stats();
    EXPECT_EQ(before.region_pushes, 1u);
    EXPECT_EQ(before.pin_rebuilds, 1u);
    const int uploads = f.uploader.uploads;
    f.cx.draw();
    f.cx.draw();
    EXPECT_EQ(f.stats().region_pushes, before.region_pushes);
    EXPECT_EQ(f.stats().pin_rebuilds, before.pin_rebuilds);
    EXPECT_EQ(f.server.requests().size(), 6u);
    EXPECT_EQ(f.uploader.uploads, uploads);
}

TEST(TileMapSync, InvalidCentreLeavesTheMapExactlyAsItWas) {
    TileMapFixture f;
    const MapSpec shape = centred(10, 20, 13);
    f.open({shape});
    // Latitudes end at 90, so this request is invalid. It must be dropped whole: no push, no
    // change of region, and the map stays shown.
    f.maps[0].latitude = 90.5;
    f.cx.draw();
    EXPECT_EQ(f.region(), (NativeMapRegion{10, 20, 13}));
    EXPECT_EQ(f.stats().region_pushes, 1u);
    EXPECT_TRUE(f.view->is_shown(*f.window, NativeMapSlot::Library));

    // A paint normally shows its map, so hiding it first tests that an invalid request does not
    // bring a hidden map back.
    f.view->hide(*f.window, NativeMapSlot::Library);
    f.cx.draw();
    EXPECT_FALSE(f.view->is_shown(*f.window, NativeMapSlot::Library));
    EXPECT_EQ(f.region(), (NativeMapRegion{10, 20, 13}));
    // A valid request shows it again, with its region and pins kept.
    f.maps[0].latitude = 10;
    f.cx.draw();
    EXPECT_TRUE(f.view->is_shown(*f.window, NativeMapSlot::Library));
    // Still the first push: the request that shows the map again names the region it already has,
    // so nothing needs to move.
    EXPECT_EQ(f.stats().region_pushes, 1u);
}

TEST(TileMapSync, PushedZoomIsHeldToOneToEighteen) {
    // Both limits and one step beyond each. The map opens at zoom 2, so the first case is a real
    // move down to 1 and not a value left from the start.
    const std::pair<int, uint8_t> cases[] = {{0, 1}, {1, 1}, {18, 18}, {19, 18}};
    TileMapFixture f;
    f.open({MapSpec{}}, kNoServer);
    for (const auto& [asked, shown] : cases) {
        SCOPED_TRACE(asked);
        f.maps[0].zoom = asked;
        f.cx.draw();
        EXPECT_EQ(f.region()->zoom, shown);
    }
}

TEST(TileMapSync, CentreWithinTheToleranceAtTheSameZoomIsNotMoved) {
    // The tolerance is 2 percent of the span: 360 / 8192 = 0.0439 degrees, and 0.02 of that is
    // 0.00088. An offset of 0.0005 stays within it and 0.002 does not. The last case keeps the
    // centre and changes only the zoom, which is enough to move the map.
    struct Case {
        double latitude, longitude;
        int zoom;
        bool moved;
    };
    // Zoom 13 spans 0.0439 degrees: the tolerance is 0.00088 degrees.
    const Case cases[] = {{10.0005, 20.0005, 13, false}, {10.002, 20.0, 13, true}, {10.0, 20.0, 14, true}};
    TileMapFixture f;
    const MapSpec shape = centred(10, 20, 13);
    f.open({shape}, kNoServer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latitude);
        // Each case must start from the same region, because the tolerance is measured from what
        // the map shows. After a case that moved the map, this draw brings it back, and the
        // assertion checks that it did.
        f.maps[0] = shape;
        f.cx.draw();
        ASSERT_EQ(f.region(), (NativeMapRegion{10, 20, 13}));
        f.maps[0].latitude = c.latitude;
        f.maps[0].longitude = c.longitude;
        f.maps[0].zoom = c.zoom;
        f.cx.draw();
        const NativeMapRegion shown = *f.region();
        if (c.moved) {
            EXPECT_EQ(shown, (NativeMapRegion{c.latitude, c.longitude, static_cast<uint8_t>(c.zoom)}));
        } else {
            EXPECT_EQ(shown, (NativeMapRegion{10, 20, 13}));
        }
    }
    // The program's own region changes never count as the user's.
    EXPECT_FALSE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
}

TEST(TileMapSync, PinsAreRebuiltOnlyWhenTheirKeyChanges) {
    TileMapFixture f;
    MapSpec shape;
    shape.pins = {{"cluster:0:0", "Quarry", std::nullopt, 10, 40, false},
                 {"cluster:1:1,2", "2 videos", "2", -5, 60, false},
                 {"cluster:2:3", "Broken", std::nullopt, 91, 10, false}};
    f.open({shape}, kNoServer);
    EXPECT_EQ(f.stats().pin_rebuilds, 1u);
    EXPECT_EQ(f.stats().pins_shown, 2u);  // latitude 91 is left out

    f.maps[0].pins[0].title = "Old quarry";  // the title is not part of the key
    f.cx.draw();
    EXPECT_EQ(f.stats().pin_rebuilds, 1u);

    f.maps[0].pins[1].subtitle = "3";  // equal but for the subtitle
    f.cx.draw();
    EXPECT_EQ(f.stats().pin_rebuilds, 2u);
    // The same pins once more: the count stays at 2, which shows that the changed key was
    // remembered and not just noticed.
    f.cx.draw();
    EXPECT_EQ(f.stats().pin_rebuilds, 2u);
}

TEST(TileMapSettle, DraggedMapIsLeftAloneUntilItSettlesAndThenReadBack) {
    TileMapFixture f;
    const MapSpec shape = centred(10, 20, 13);
    f.open({shape}, kNoServer);
    EXPECT_FALSE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
    const uint64_t pushes = f.stats().region_pushes;

    f.cx.mouse_move({400, 300});
    f.cx.mouse_down({400, 300});
    // This move turns the press into a drag. The pointer keeps its height throughout, so only the
    // longitude may change.
    f.cx.mouse_move({350, 300});
    EXPECT_TRUE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
    // Meanwhile the page asks for another region: nothing is pushed while the user moves the map.
    f.maps[0].latitude = 10.1;
    f.cx.draw();
    f.cx.mouse_move({300, 300});
    f.cx.mouse_up({300, 300});
    // The wait is 650 ms after the release, so at 649 ms the map still counts as moving. The
    // page's latitude of 10.1 is far outside the tolerance and would be pushed by this draw if the
    // drag did not hold it back.
    f.clock->advance(649ms);
    f.cx.draw();
    EXPECT_TRUE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
    EXPECT_EQ(f.stats().region_pushes, pushes);

    f.clock->advance(1ms);
    // Asked without a draw in between: the answer follows the clock, not the next frame.
    EXPECT_FALSE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
    const auto dragged = f.region();
    ASSERT_TRUE(dragged);
    const WorldPoint start = project_to_world(10, 20);
    EXPECT_NEAR(dragged->latitude, 10, 1e-9);
    // The pointer went from 400 to 300, and pulling the map 100 px to the left moves its centre
    // 100 px to the right. Divided by the world's size at zoom 13 this is the shift in world
    // units.
    EXPECT_NEAR(dragged->longitude, world_x_to_longitude(start.x + 100 / world_size_points(13)), 1e-9);
    EXPECT_EQ(dragged->zoom, 13);
    // The page takes the region back, as the main view's frame step does; its next paint pushes nothing.
    f.maps[0].latitude = dragged->latitude;
    f.maps[0].longitude = dragged->longitude;
    f.cx.draw();
    EXPECT_EQ(f.stats().region_pushes, pushes);
    EXPECT_EQ(f.region(), dragged);
}

TEST(TileMapInput, WheelDoubleClickAndButtonsZoomByOneStep) {
    TileMapFixture f;
    const MapSpec shape = centred(46.5, 7.5, 9);
    f.open({shape}, kNoServer);
    const ui::Bounds b = f.bounds_of(0);
    // Well away from the centre, so that zooming about the pointer and zooming about the centre
    // give different results.
    const ui::Point pointer{b.x + 600, b.y + 120};
    // The reverse of screen_point(): a pixel's distance from the box's centre, divided by the
    // world's size, added to the centre the map shows now.
    auto world_under = [&](ui::Point p) {
        const NativeMapRegion r = *f.region();
        const WorldPoint c = project_to_world(r.latitude, r.longitude);
        const double size = world_size_points(r.zoom);
        return WorldPoint{c.x + (p.x - b.center().x) / size, c.y + (p.y - b.center().y) / size};
    };

    const WorldPoint before = world_under(pointer);
    f.window->dispatch_scroll_wheel(pointer, {0, -40});  // one notch up
    f.cx.draw(false);
    EXPECT_EQ(f.region()->zoom, 10);
    // The place under the pointer must stay put while the scale doubles, so the centre has to
    // shift.
    EXPECT_NEAR(world_under(pointer).x, before.x, 1e-9);
    EXPECT_NEAR(world_under(pointer).y, before.y, 1e-9);
    EXPECT_TRUE(f.view->is_user_region_change_settling(*f.window, NativeMapSlot::Library));
    f.window->dispatch_scroll_wheel(pointer, {0, 20});  // half a notch down: nothing yet
    f.cx.draw(false);
    EXPECT_EQ(f.region()->zoom, 10);
    // The 20 left over from the last event and these 60 make 80, two notches of 40: zoom 10 goes
    // to 8. Without the carried half only one step would follow.
    f.window->dispatch_scroll_wheel(pointer, {0, 60});
    f.cx.draw(false);
    EXPECT_EQ(f.region()->zoom, 8);

    // The clock does not move between the two clicks, so they count as a double click. Together
    // they zoom one step, from 8 to 9.
    f.cx.click_at(pointer);
    f.cx.click_at(pointer);  // a double click
    EXPECT_EQ(f.region()->zoom, 9);

    // Lets the double click time run out, so that the next click is not joined to the last one.
    f.cx.advance_clock(1s);
    f.cx.click_at(f.frame().zoom_in_button.center());
    f.cx.advance_clock(100ms);
    f.cx.click_at(f.frame().zoom_in_button.center());  // two quick clicks on a button are two clicks
    EXPECT_EQ(f.region()->zoom, 11);
    f.cx.advance_clock(1s);
    f.cx.click_at(f.frame().zoom_out_button.center());
    EXPECT_EQ(f.region()->zoom, 10);
    EXPECT_TRUE(take_native_map_pin_selections().empty());
}

// The queue of clicked pins belongs to no single view, so it is emptied first; ids left by an
// earlier test would otherwise appear in the first check.
TEST(TileMapPins, MarkerClickQueuesItsIdOncePerClickAndSelectsIt) {
    (void)take_native_map_pin_selections();
    TileMapFixture f;
    MapSpec shape;
    shape.pins = {{"cluster:0:0", "Quarry", std::nullopt, 0, 0, false},
                 {"cluster:1:1,2", "2 videos", "2", 0, 90, false}};
    f.open({shape}, kNoServer);
    const ui::Bounds b = f.bounds_of(0);
    const ui::Point quarry = screen_point(shape, b, 0, 0);
    // The coordinate is at the marker's tip, its lower edge. 24 px higher lies in the round head,
    // where a user would click.
    const ui::Point head{quarry.x, quarry.y - 24};

    f.cx.click_at(head);
    EXPECT_EQ(take_native_map_pin_selections(), std::vector<std::string>{"cluster:0:0"});
    EXPECT_EQ(f.stats().selected_pin, "cluster:0:0");
    ASSERT_TRUE(f.frame().callout);
    // Quarry is the first pin in the request but the last marker in the frame: the selected one is
    // moved to the end of the list.
    EXPECT_TRUE(f.frame().markers.back().selected);

    // A second later this is a new single click, not half of a double click. Clicking the pin that
    // is already selected must queue its id again.
    f.cx.advance_clock(1s);
    f.cx.click_at(head);
    EXPECT_EQ(take_native_map_pin_selections(), std::vector<std::string>{"cluster:0:0"});

    f.cx.advance_clock(1s);
    f.cx.click_at({b.x + 100, b.y + 400});  // empty map
    EXPECT_TRUE(take_native_map_pin_selections().empty());
    EXPECT_FALSE(f.stats().selected_pin);
    EXPECT_FALSE(f.frame().callout);

    // A drag that starts on a marker pans and selects nothing.
    f.cx.advance_clock(1s);
    f.cx.mouse_move(head);
    f.cx.mouse_down(head);
    f.cx.mouse_move({head.x + 40, head.y});
    f.cx.mouse_up({head.x + 40, head.y});
    EXPECT_TRUE(take_native_map_pin_selections().empty());
    EXPECT_FALSE(f.stats().selected_pin);
}

TEST(TileMapPins, BlueMarkersCarryTheirCountAndOnlyTheEditorHasACrosshair) {
    TileMapFixture f({1000, 600});
    MapSpec editor;
    editor.slot = NativeMapSlot::LocationEditor;
    editor.width = 300;
    editor.height = 200;
    // Both maps share one window and one view, so the checks below also show that each slot keeps
    // its own frame.
    editor.pins = {{"editor-draft", "Field", std::nullopt, 0, 45, true}};
    MapSpec library;
    library.width = 600;
    library.height = 400;
    library.pins = {{"cluster:0:0", "Quarry", std::nullopt, 10, 40, false},
                    {"cluster:1:1,2,3,4,5", "5 videos", "5", -10, 50, false},
                    {"cluster:2:6", std::nullopt, std::nullopt, 0, 60, false}};
    f.open({editor, library}, kNoServer);

    const auto& lib = f.frame(NativeMapSlot::Library);
    ASSERT_EQ(lib.markers.size(), 3u);
    EXPECT_FALSE(lib.markers[0].blue);
    // This pin's last field is false like that of its neighbours; the subtitle "5" is what makes
    // the marker blue, and it is also the text drawn on it.
    EXPECT_TRUE(lib.markers[1].blue);
    EXPECT_EQ(lib.markers[1].glyph, "5");
    EXPECT_FALSE(lib.markers[2].blue);
    // The part of the marker's box in which the count is drawn, so that the colour check meets no
    // other text. A marker without a count has no glyph there, which reads as 0.
    auto head = [](const ui::Bounds& m) { return ui::Bounds{m.x + 7, m.y + 5, 14, 18}; };
    EXPECT_EQ(f.cx.glyph_color_in(head(lib.markers[1].bounds)), ui::pack_abgr(ui::white()));
    EXPECT_EQ(f.cx.glyph_color_in(head(lib.markers[0].bounds)), 0u);

    // The page above the editor's map draws its crosshair; the map draws none of its own, and
    // its zoom buttons keep to the lower right corner, clear of the page's controls at the top.
    const auto& ed = f.frame(NativeMapSlot::LocationEditor);
    const ui::Bounds map = f.bounds_of(0);
    // The pixel where the page would paint its crosshair must not have that colour, since this
    // test has no page around the map.
    EXPECT_NE(f.cx.painted_color_at(map.center()), ui::pack_abgr(ui::rgb(0xDB2626)));
    EXPECT_GT(ed.zoom_in_button.y, map.center().y);
    EXPECT_LE(ed.zoom_out_button.bottom(), map.bottom() - 17);
}

}  // namespace
}  // namespace orvane::platform
