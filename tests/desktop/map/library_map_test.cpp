// The library's map mode (clusters, pins, the buttons) and the location editor's state (the
// dirty rule, the region copy, the place search start) in the headless main window.
#include "desktop/map/library_map.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/home/pages.hpp"
#include "platform/fake_map_view.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using platform::NativeMapSlot;
namespace locations = core::service::locations;

// Builds a located video whose run id and file name come from `id`, so "a" gives run "run-a" and
// file "a.mp4". The label is optional because it decides the pin title: with one the pin shows it,
// without one the file name.
locations::EffectiveVideoLocation located(std::string id, double latitude, double longitude,
                                          std::optional<std::string> label = std::nullopt) {
    locations::EffectiveVideoLocation entry;
    entry.video_id = id;
    entry.run_id = "run-" + id;
    entry.input_file_name = id + ".mp4";
    entry.place_label = std::move(label);
    entry.latitude = latitude;
    entry.longitude = longitude;
    return entry;
}

// Degrees of longitude that are `points` apart on screen at `zoom`.
double degrees_for_points(double points, int zoom) { return points * 360.0 / (256.0 * std::exp2(zoom)); }

// Clusters and pins are worked out from plain values here, without a window. The table pins down
// ids and titles; the checks after it cover subtitle, coordinates, highlight, edge positions and
// the pins key.
TEST(LibraryMapClusters, GroupingPinsAndSelection) {
    const Size area{800, 600};
    struct Case {
        const char* name;
        std::vector<locations::EffectiveVideoLocation> videos;
        MapCoordinate center;
        std::uint8_t zoom;
        std::string selected;
        std::vector<std::string> ids;
        std::vector<std::string> titles;
    };
    // The same 25 points on screen fall on either side of the grouping radius. At zoom 5 the world
    // is 256 * 32 = 8192 points wide, so 25 points are about 1.1 degrees and lie inside the radius
    // of 29. At zoom 12 they are about 0.0086 degrees and lie outside the radius of 22.
    const double d25_5 = degrees_for_points(25, 5), d25_12 = degrees_for_points(25, 12);
    // An id is "cluster:", the cluster's position, then the positions of its members in `videos`.
    // "cluster:0:0,2" is thus the first cluster, holding the first and third video. In the far
    // case, 170 and 175 degrees both lie well outside the area at zoom 10, so both are held to the
    // same edge and meet there.
    const Case cases[] = {
        {"one place, two videos", {located("a", 47, 8), located("b", 47, 8)}, {47, 8}, 10, "", {"cluster:0:0,1"},
         {"2 videos"}},
        {"25 points apart at zoom 5", {located("a", 0, 0), located("b", 0, d25_5)}, {0, 0}, 5, "", {"cluster:0:0,1"},
         {"2 videos"}},
        {"25 points apart at zoom 12", {located("a", 0, 0), located("b", 0, d25_12)}, {0, 0}, 12, "",
         {"cluster:0:0", "cluster:1:1"}, {"a.mp4", "b.mp4"}},
        {"far videos gather at the edge", {located("a", 0, 0), located("far1", 0, 170), located("far2", 0.001, 175)},
         {0, 0}, 10, "", {"cluster:0:0", "cluster:1:1,2"}, {"a.mp4", "2 videos"}},
        {"the label before the file name", {located("a", 1, 1, "Quarry"), located("b", 40, 40)}, {1, 1}, 8, "b",
         {"cluster:0:0", "cluster:1:1"}, {"Quarry", "b.mp4"}},
        {"a later member joins the first cluster in reach",
         {located("a", 0, 0), located("b", 0, 5), located("c", 0, 0)}, {0, 0}, 12, "",
         {"cluster:0:0,2", "cluster:1:1"}, {"2 videos", "b.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clusters = cluster_library_map(c.videos, c.center, c.zoom, area, c.selected);
        // The pins must be built from the same list the clusters were made from, as a cluster
        // refers to its members by position.
        const auto pins = library_map_pins(c.videos, clusters);
        // The loop indexes the expected ids by pin, so a wrong count has to stop the test before
        // it reads past their end.
        ASSERT_EQ(pins.size(), c.ids.size());
        for (std::size_t i = 0; i < pins.size(); ++i) {
            EXPECT_EQ(pins[i].id, c.ids[i]);
            EXPECT_EQ(pins[i].title, c.titles[i]);
        }
    }

    // A group's pin: the count as subtitle, the members' mean coordinates; a single one has none.
    std::vector videos{located("a", 10, 170), located("b", 20, 175), located("c", 0, 0)};
    // Seen from 0, 0 at zoom 10, the first two videos are pushed into the same corner and form one
    // group, while the third sits in the middle of the area alone.
    auto clusters = cluster_library_map(videos, {0, 0}, 10, area, "b");
    auto pins = library_map_pins(videos, clusters);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].subtitle, "2");
    // The mean is taken from the real coordinates, (10 + 20) / 2 = 15 and (170 + 175) / 2 = 172.5,
    // and not from the on-screen position, which was held to the edge.
    EXPECT_DOUBLE_EQ(pins[0].latitude, 15);
    EXPECT_DOUBLE_EQ(pins[0].longitude, 172.5);
    EXPECT_TRUE(pins[0].highlighted) << "the selected video is a member";
    EXPECT_FALSE(pins[1].subtitle);
    EXPECT_FALSE(pins[1].highlighted);
    // Edge positions are held to 4..W-18 and 4..H-18.
    EXPECT_FLOAT_EQ(clusters[0].centroid.x, 800 - 18);
    // Both videos lie north-east of the centre, so the group ends at the right limit, 782, and the
    // top limit, 4.
    EXPECT_FLOAT_EQ(clusters[0].centroid.y, 4);

    // Only the selected id differs between the two calls. Ids, titles and coordinates stay equal,
    // so the key can differ only if it covers the highlight.
    const auto moved = library_map_pins(videos, cluster_library_map(videos, {0, 0}, 10, area, "c"));
    EXPECT_NE(platform::build_native_map_pins_key(moved), platform::build_native_map_pins_key(pins))
        << "the selection moving out of a group changes the pins key";

    struct Radius {
        int zoom;
        float radius;
    };
    // The samples fit 34 minus the zoom with a floor of 18: zoom 12 gives 22, zoom 16 just reaches
    // 18, and zoom 18 stays at 18 where the subtraction would give 16.
    for (const Radius r : {Radius{0, 34}, Radius{5, 29}, Radius{12, 22}, Radius{16, 18}, Radius{18, 18}}) {
        EXPECT_FLOAT_EQ(library_map_cluster_radius(r.zoom), r.radius) << r.zoom;
    }
}

// A main window on a temporary folder with a fake map behind it. Members are destroyed in reverse
// order, so the home handle goes before the app context, and the context before the fake map and
// the folder.
struct MapPage {
    TempDir dir = testing::make_test_dir("orvane-library-map-");
    testing::FakeMapView map;
    TestAppContext t{Size{1152, 900}};
    DesktopStartupConfig config;
    Entity<DesktopHome> home;

    MapPage() {
        // The view is installed for the program and not handed to a window, so it has to be in
        // place before the main window opens and draws. The pin selections are emptied as well, or
        // a click left by an earlier test could be taken for one made here.
        platform::install_native_map_view(&map);
        (void)platform::take_native_map_pin_selections();
        config = testing::startup_config_in(dir.path() / "orvane");
        DesktopPlatform platform;
        // The window is opened in the test context instead of on the desktop, which lets the real
        // start-up code run without a display.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        EXPECT_TRUE(testing::settle_window(t));
    }
    ~MapPage() {
        // The dialog is closed and the window settled while the fake is still installed. Only then
        // is the pointer withdrawn, because `map` dies with this object and must not stay
        // reachable.
        update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = false; });
        (void)testing::settle_window(t);
        platform::install_native_map_view(nullptr);
        (void)platform::take_native_map_pin_selections();
    }
    // For looking at the state. A change made through this reference would neither notify nor
    // redraw, so tests change the state through `update`.
    DesktopHome& read() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        // Notifying and then drawing before the return means that a check right after `update`
        // already sees the new texts and the new map request. An empty `fn` is therefore a way to
        // ask for one more frame.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        t.draw();
    }
    std::string text(std::string_view id) { return t.text_of(id); }
    // Refers to the fake's own record of the last request, not to a copy, so tests call it again
    // after each change.
    const platform::NativeMapRequest& request() {
        const auto& last = map.slot(NativeMapSlot::Library).last_request;
        EXPECT_TRUE(last.has_value());
        return *last;
    }
};

TEST(LibraryMapPage, EmptyLibraryButtonsAndReadout) {
    MapPage p;
    // A centre away from the origin is set first, so the 0, 0 and zoom 4 read below must come from
    // opening the page without located videos and not from what was there before.
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        h.library_map.library_map_center = {12, 34};
        h.library_map.map_videos_without_location = 7;
        show_library_map_mode(h, cx);
    });
    EXPECT_EQ(p.text("library-map-title"), "Map (0)");
    EXPECT_EQ(p.text("library-map-without-location"), "7 without location");
    EXPECT_TRUE(p.request().pins.empty());
    EXPECT_EQ(p.text("library-map-center"), "Center 0.0000, 0.0000   Zoom 4");
    // The centre is moved off again so that the button has something to undo. With no videos to
    // fit, it returns to the same 0, 0 and zoom 4.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_map.library_map_center = {5, 5}; });
    p.t.click("library-map-fit");
    EXPECT_EQ(p.read().library_map.library_map_center, (MapCoordinate{0, 0}));
    EXPECT_EQ(p.read().library_map.library_map_zoom, 4);

    EXPECT_EQ(p.text("library-map-zoom-out"), "\u2212") << "a minus sign, as in the Map dialog";
    struct Zoom {
        const char* button;
        std::uint8_t before, after;
    };
    // The buttons keep the zoom within 2..18. One step in from 0 would be 1 and is raised to 2,
    // and a step in from 18 stays at 18.
    const Zoom zooms[] = {{"library-map-zoom-in", 0, 2},   {"library-map-zoom-in", 1, 2},
                          {"library-map-zoom-in", 17, 18}, {"library-map-zoom-in", 18, 18},
                          {"library-map-zoom-out", 2, 2},  {"library-map-zoom-out", 3, 2},
                          {"library-map-zoom-out", 18, 17}};
    for (const Zoom& z : zooms) {
        // Writing the zoom directly allows starting values such as 0 and 1, which the buttons
        // themselves do not produce.
        p.update([&](DesktopHome& h, Context<DesktopHome>&) { h.library_map.library_map_zoom = z.before; });
        p.t.click(z.button);
        EXPECT_EQ(p.read().library_map.library_map_zoom, z.after) << z.button << " from " << int(z.before);
    }

    struct Pan {
        const char* button;
        MapCoordinate before;
        std::uint8_t zoom;
        MapCoordinate after;
    };
    // A pan moves by 2^(4 - zoom) degrees: 1 at zoom 4, 8 at zoom 1 and 2^-14 at zoom 18. The
    // result is held at the limits and does not wrap: 89.5 + 1 becomes 90, and 179.9 + 4 becomes
    // 180, not a western longitude.
    const Pan pans[] = {{"library-map-pan-n", {10, 20}, 4, {11, 20}},   {"library-map-pan-n", {89.5, 20}, 4, {90, 20}},
                        {"library-map-pan-s", {0, 0}, 1, {-8, 0}},      {"library-map-pan-w", {0, -179.5}, 4, {0, -180}},
                        {"library-map-pan-e", {0, 179.9}, 2, {0, 180}}, {"library-map-pan-e", {0, 0}, 18, {0, std::exp2(-14)}}};
    for (const Pan& pan : pans) {
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.library_map.library_map_center = pan.before;
            h.library_map.library_map_zoom = pan.zoom;
        });
        p.t.click(pan.button);
        EXPECT_EQ(p.read().library_map.library_map_center, pan.after) << pan.button << " at " << pan.before.latitude;
    }
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.library_map.library_map_center = {47.123456, -8.5};
        h.library_map.library_map_zoom = 11;
    });
    // The readout rounds to four decimals, 47.123456 to 47.1235, while the map request below keeps
    // the full value.
    EXPECT_EQ(p.text("library-map-center"), "Center 47.1235, -8.5000   Zoom 11");
    EXPECT_EQ(p.request().latitude, 47.123456);
    EXPECT_EQ(p.request().zoom, 11);
}

TEST(LibraryMapPage, PinsFollowTheVideosAndTheSelectionAndAreCachedOtherwise) {
    MapPage p;
    p.update([](DesktopHome& h, Context<DesktopHome>& cx) {
        // The first two share a place and the third is a degree away in both directions. A centre
        // left at 0, 0 would hold all three to one corner at zoom 12 and give a single pin, so two
        // pins also show that the page looks near the videos.
        h.library_map.map_locations = {located("a", 47, 8, "Lake"), located("b", 47, 8), located("c", 46, 7)};
        // The generation is raised with every replacement of the list, so a layout kept from the
        // old list can be told from a new one.
        ++h.library_map.map_locations_generation;
        h.library_map.library_map_zoom = 12;
        show_library_map_mode(h, cx);
    });
    EXPECT_EQ(p.text("library-map-title"), "Map (3)");
    ASSERT_EQ(p.request().pins.size(), 2u);
    EXPECT_EQ(p.request().pins[0].id, "cluster:0:0,1");
    EXPECT_EQ(p.request().pins[0].title, "2 videos");
    EXPECT_FALSE(p.request().pins[0].highlighted);

    const std::string* before = &p.read().library_map.library_map_layout->pins_key;
    // The key is copied because the layout that holds it may be replaced by the next change, and
    // the comparison needs the old text.
    const std::string key = *before;
    // The list and its generation stay as they are, so this shows that a new selection alone is
    // enough to renew the pins.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_video_id = "b"; });
    EXPECT_TRUE(p.request().pins[0].highlighted) << "the selection joined the group";
    EXPECT_NE(p.read().library_map.library_map_layout->pins_key, key);

    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.library_map.map_locations = {located("c", 46, 7)};
        ++h.library_map.map_locations_generation;
    });
    ASSERT_EQ(p.request().pins.size(), 1u);
    // An id names positions in the current list, so the remaining video now has position 0. Ids
    // therefore must not be kept across a change of the list.
    EXPECT_EQ(p.request().pins[0].id, "cluster:0:0");
    EXPECT_EQ(p.request().pins[0].title, "c.mp4");

    // A clicked group becomes the library's map area and the table shows.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        // The two places are 0.02 degrees of longitude apart, about a quarter of a point at zoom
        // 4, which makes them one group.
        h.library_map.map_locations = {located("a", 47, 8, "Lake"), located("b", 47.01, 8.02)};
        ++h.library_map.map_locations_generation;
        h.library_map.library_map_zoom = 4;
    });
    ASSERT_EQ(p.request().pins.size(), 1u);
    // This stands in for a click on the map, which reports a pin by its id. The page picks the
    // selection up when it next draws, hence the empty update and the settling after it.
    platform::push_native_map_pin_selection(p.request().pins[0].id);
    p.update([](DesktopHome&, Context<DesktopHome>&) {});
    (void)testing::settle_window(p.t);
    EXPECT_EQ(p.read().active_tab, HomeTab::Videos);
    ASSERT_TRUE(p.read().settings.map_position_filter);
    EXPECT_EQ(p.read().settings.map_position_filter->label, "2 map videos");
}

// Location editor state ------------------------------------------------------------------

TEST(LocationEditorState, TheDraftIsDirtyOnlyWhenItDiffersFromTheStoredLocation) {
    MapPage p;
    using Source = locations::VideoLocationSource;
    // `details` tells a video whose details are loaded from none at all. `stored` is the location
    // those details carry and is ignored when they are absent.
    struct Case {
        const char* name;
        bool details;
        std::optional<locations::EffectiveVideoLocation> stored;
        std::optional<LocationPin> draft;
        bool dirty;
    };
    const auto stored = [](std::optional<std::string> label, Source source) {
        auto entry = located("vid-1", 47, 8, std::move(label));
        entry.source = source;
        return entry;
    };
    // Only an own location can match a draft. An inherited one leaves any draft dirty, even at the
    // same place, since the video has no location of its own yet. Labels are compared trimmed and
    // a blank one equals none. Coordinates have a small tolerance: 0.0000005 degrees apart counts
    // as equal, 0.00001 does not.
    const Case cases[] = {
        {"nothing loaded, no draft", false, std::nullopt, std::nullopt, false},
        {"nothing loaded, a draft", false, std::nullopt, LocationPin{std::nullopt, 1, 2}, true},
        {"no location, no draft", true, std::nullopt, std::nullopt, false},
        {"no location, a draft", true, std::nullopt, LocationPin{"X", 1, 2}, true},
        {"inherited, a draft at its place", true, stored("Lake", Source::Continuity), LocationPin{"Lake", 47, 8}, true},
        {"inherited, no draft", true, stored("Lake", Source::Continuity), std::nullopt, false},
        {"own, no draft", true, stored("Lake", Source::Explicit), std::nullopt, true},
        {"own, the label padded", true, stored("Lake", Source::Explicit), LocationPin{"  Lake ", 47, 8}, false},
        {"own, the label dropped", true, stored("Lake", Source::Explicit), LocationPin{std::nullopt, 47, 8}, true},
        {"own without label, a blank label", true, stored(std::nullopt, Source::Explicit), LocationPin{"  ", 47, 8},
         false},
        {"own, 0.0000005 away", true, stored("Lake", Source::Explicit), LocationPin{"Lake", 47.0000005, 8}, false},
        {"own, 0.00001 away", true, stored("Lake", Source::Explicit), LocationPin{"Lake", 47, 8.00001}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            // Details from the row before must not leak into a row that has none.
            h.selected_video_details.reset();
            if (c.details) {
                core::service::VideoDetails details;
                details.video_id = "vid-1";
                details.location = c.stored;
                h.selected_video_details = details;
            }
            h.location_editor.location_pin = c.draft;
            // The flag starts at the opposite of the expected value, so a call that leaves it
            // untouched fails in every row.
            h.location_editor.location_draft_dirty = !c.dirty;
            update_location_draft_dirty(h);
        });
        EXPECT_EQ(p.read().location_editor.location_draft_dirty, c.dirty);
    }
}

TEST(LocationEditorState, TheMapRegionIsCopiedOnlyAfterTheUserMovedItAndSettled) {
    MapPage p;
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        core::service::VideoDetails details;
        details.video_id = "vid-1";
        details.run_id = "run-1";
        h.selected_video_id = "vid-1";
        h.selected_video_details = details;
        h.map_modal_open = true;
    });
    // The slot is the fake's live state. Writing its region and settling flag plays the part of a
    // user dragging the map.
    auto& slot = p.map.slot(NativeMapSlot::LocationEditor);
    ASSERT_TRUE(slot.region);

    // The user drags: nothing is copied while the map settles, then the new centre is.
    slot.settling = true;
    slot.region = platform::NativeMapRegion{10, 20, 6};
    // Draws one frame without changing anything, which gives the editor the chance to copy the
    // region too early.
    p.update([](DesktopHome&, Context<DesktopHome>&) {});
    EXPECT_EQ(p.read().location_editor.location_map_center, (MapCoordinate{0, 0}));
    slot.settling = false;
    // Two frames pass before the check, so the copy need not show in the very first one after
    // settling.
    p.update([](DesktopHome&, Context<DesktopHome>&) {});
    p.update([](DesktopHome&, Context<DesktopHome>&) {});
    EXPECT_EQ(p.read().location_editor.location_map_center, (MapCoordinate{10, 20}));
    EXPECT_EQ(p.read().location_editor.location_map_zoom, 6);

    // A move below 0.000001 degrees changes nothing.
    slot.region = platform::NativeMapRegion{10.0000004, 20, 6};
    p.update([](DesktopHome&, Context<DesktopHome>&) {});
    EXPECT_EQ(p.read().location_editor.location_map_center, (MapCoordinate{10, 20}));

    // The editor's own buttons win over a map that has not repainted yet.
    p.t.click("video-location-pan-up");
    p.t.click("video-location-zoom-in");
    // The pan came first and used zoom 6, a step of 2^(4 - 6) = 0.25, so the latitude is 10.25.
    // After zooming in it would have been 0.125. The slot still reports the old region, which must
    // not be copied over these values.
    EXPECT_EQ(p.read().location_editor.location_map_center.latitude, 10 + std::exp2(4 - 6));
    EXPECT_EQ(p.read().location_editor.location_map_zoom, 7);
    EXPECT_EQ(slot.last_request->zoom, 7);
}

TEST(LocationEditorState, SearchStartsForTextOnlyOnceAtATimeAndNeverReachesTheNextVideo) {
    MapPage p;
    // Both are atomic because the search runs on a worker thread while the test reads the count
    // and sets the release.
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    p.update([&](DesktopHome& h, Context<DesktopHome>&) {
        // Holds the worker until the test releases it, so the state during a running search can be
        // checked without a race.
        h.location_editor.place_search = [&](const std::string& query) -> PlaceSearchOutcome {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return std::vector<PlaceSearchResult>{{query, 1, 2}};
        };
    });
    const auto search = [&](const std::string& text) {
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.inputs.place_search.state.text = text;
            start_place_search(h);
        });
    };
    // Blank text is noted as the query but starts no worker.
    search("   ");
    EXPECT_EQ(p.read().location_editor.place_search_query, "   ");
    EXPECT_FALSE(p.read().location_editor.place_search_running);

    search("Lake");
    EXPECT_TRUE(p.read().location_editor.place_search_running);
    search("Quarry");
    EXPECT_EQ(p.read().location_editor.place_search_query, "Quarry") << "the text is kept";
    // Gives a wrongly started second worker time to be counted. Without the pause the count could
    // still read 1 by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started.load(), 1) << "one search at a time";

    // Another video is selected: the running search's hits go nowhere.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        reset_location_editor(h.location_editor);
        h.inputs.place_search.state.text = "Lake";  // the old query, so only the dropped channel stops it
    });
    EXPECT_FALSE(p.read().location_editor.place_search_running);
    EXPECT_EQ(p.read().location_editor.location_map_zoom, 4);
    release = true;
    // For at least 100 milliseconds the released worker can finish and frames can drain. Checking
    // at once would pass simply because the hits had not arrived yet.
    for (int i = 0; i < 50; ++i) {
        p.t.run_until_parked();
        p.t.draw(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(p.read().location_editor.place_search_results.empty());
    EXPECT_FALSE(p.read().location_editor.location_status);
}

}  // namespace
}  // namespace orvane::desktop
