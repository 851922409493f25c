// Runs under xvfb-run: the tile map in a real window against a fake tile server, captured to
// "map-tiles.png" (tiles, three pins with one selected, the location editor's map) and
// "map-offline.png" (the server stopped) in $ORVANE_SCREENSHOT_DIR.
#include "platform/fake_tile_server.hpp"
#include "platform/map_view.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Declared by hand, so the signature must match the linked definition exactly: with C linkage the
// linker does not compare parameter types. It returns 0 when writing fails.
extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride_in_bytes);

namespace orvane::platform {
namespace {

using namespace orvane::ui;
using widgets::palette_color;

// Falls back to the working directory when the variable is not set. Creating a folder that already
// exists does nothing; any other failure throws and fails the test.
std::filesystem::path screenshot_dir() {
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    std::filesystem::path path = dir ? dir : ".";
    std::filesystem::create_directories(path);
    return path;
}

// The ASSERT macros need a function that returns void, and they leave only this function. A failed
// capture is recorded, but the calling test carries on.
void save_png(GlfwPlatform& platform, Window& window, const std::string& name) {
    int width = 0, height = 0;
    const auto pixels = platform.capture(window, width, height);
    ASSERT_GT(width, 0);
    const auto path = screenshot_dir() / name;
    // Four bytes a pixel with no padding between rows, so the stride is width * 4.
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0) << path;
}

// A page like the library's map mode, with the location editor's small map beside it.
Element map_page(Window& window) {
    const std::vector<NativeMapPin> pins{
        {"cluster:0:0", "Quarry line", std::nullopt, 46.552, 7.861, false},
        {"cluster:1:1", "Old bridge gap, Lauterbrunnen valley", std::nullopt, 46.47, 7.99, false},
        {"cluster:2:2,3,4,5,6,7,8,9,10,11,12,13", "12 videos", "12", 46.59, 8.09, false},
    };
    // The bounds stay empty here because the layout is not known yet; painted() fills them in at
    // each paint.
    NativeMapRequest library{&window, {}, NativeMapSlot::Library, 46.53, 7.97, 11, pins};
    NativeMapRequest editor{&window, {}, NativeMapSlot::LocationEditor, 46.5512, 7.8634, 14,
                            {{"editor-draft", "Quarry line", std::nullopt, 46.5523, 7.8652, true}}};
    // The returned callback owns a copy of the request, pins included, so it can outlive
    // map_page(). It is mutable because each paint writes the current bounds into that copy. The
    // window is held as a plain pointer and must outlive the page.
    auto painted = [](NativeMapRequest request) {
        return [request](const Bounds& bounds, Painter& painter) mutable {
            request.bounds = bounds;
            sync_native_map_view(request, painter);
        };
    };
    Element library_map = canvas(painted(library)).id("library-map-canvas").flex_1().h_full().rounded(px(6));
    // Input finds its map by slot, so this must be the slot named in the request painted on the
    // same canvas.
    attach_native_map_input(library_map, NativeMapSlot::Library);
    Element editor_map = canvas(painted(editor)).id("video-location-map").w(px(320)).h(px(220));
    attach_native_map_input(editor_map, NativeMapSlot::LocationEditor);
    const Hsla muted = palette_color("neutral", 500);
    return div().size_full().flex_col().bg(palette_color("neutral", 50)).p(px(14)).gap(px(10))
        .child(div().flex_row().items_baseline().gap(px(10))
                   .child(div().text_sm().font_bold().child("Map (7)"))
                   .child(div().text_xs().text_color(muted).child("2 without location")))
        .child(div().flex_row().flex_1().min_h(px(0)).gap(px(14))
                   .child(div().flex_1().h_full().border(1).border_color(palette_color("neutral", 300)).overflow_hidden()
                              .child(std::move(library_map)))
                   .child(div().w(px(322)).flex_col().gap(px(8))
                              .child(div().text_sm().font_semibold().child("Location"))
                              .child(div().border(1).border_color(palette_color("neutral", 300)).child(std::move(editor_map)))
                              .child(div().text_xs().text_color(muted).child("Quarry line - 46.5523, 7.8652"))));
}

// Members are destroyed in reverse order, so the platform goes before the App it was created with.
// The window is only borrowed.
struct MapWindow {
    App app;
    std::unique_ptr<GlfwPlatform> platform;
    Window* window = nullptr;

    // Runs the real event loop, since tiles arrive from other threads in real time. The condition
    // is tested after each pass, and false after ten seconds lets the caller's ASSERT fail instead
    // of hanging.
    bool run_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            platform->run_once(std::chrono::milliseconds(20));
            if (done()) return true;
        }
        return false;
    }
};

bool settled(const TileMapView& view, const Window& window, bool offline) {
    for (NativeMapSlot slot : {NativeMapSlot::Library, NativeMapSlot::LocationEditor}) {
        // There is no frame until the slot has been painted, which counts as not settled.
        const MapSlotFrame* frame = view.last_frame(window, slot);
        if (frame == nullptr || frame->tiles_loading > 0 || frame->tiles_scaled > 0) return false;
        if (offline ? frame->tiles_drawn > 0 || frame->tiles_offline == 0 : frame->tiles_offline > 0 || frame->tiles_drawn == 0) {
            return false;
        }
    }
    return true;
}

TEST(TileMapWindow, ShowsServedTilesPinsAndCrosshairThenTheOfflineGrid) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FakeTileServer server;
    auto cache = testing::make_test_dir();
    MapWindow w;
    auto created = GlfwPlatform::create(w.app);
    ASSERT_TRUE(created) << created.error();
    w.platform = std::move(*created);

    TileMapOptions options;
    options.server.url_template = server.url_template();
    options.server.attribution = "Tiles: test server";
    options.cache_base = cache.path() / "tiles";
    auto view = std::make_unique<TileMapView>(w.app, w.platform->texture_uploader(), options);
    // Installed before the window opens, because the page reaches the view through
    // sync_native_map_view(), which takes no view as an argument.
    install_native_map_view(view.get());

    WindowOptions window_options;
    window_options.title = "map";
    window_options.size = {1100, 700};
    auto opened = w.platform->open_window(window_options, [](Window& window, App&) { return map_page(window); });
    ASSERT_TRUE(opened) << opened.error();
    w.window = *opened;
    ASSERT_TRUE(w.run_until([&] { return settled(*view, *w.window, false); }));

    // Select a pin, as a user clicks it.
    const MapSlotFrame* frame = view->last_frame(*w.window, NativeMapSlot::Library);
    ASSERT_EQ(frame->markers.size(), 3u);
    const Bounds bridge = frame->markers[1].bounds;
    // 14 px below the marker's top edge is inside its head; the tip at the bottom would be a
    // narrow target.
    const Point head{bridge.center().x, bridge.y + 14};
    w.window->dispatch_mouse_move(head);
    w.window->dispatch_mouse_down(MouseButton::Left, head);
    w.window->dispatch_mouse_up(MouseButton::Left, head);
    EXPECT_EQ(take_native_map_pin_selections(), std::vector<std::string>{"cluster:1:1"});
    // The click only changes the state. One pass of the loop paints it, and the frame is then
    // looked up again to see the callout.
    w.platform->run_once(std::chrono::milliseconds(0));
    ASSERT_TRUE(view->last_frame(*w.window, NativeMapSlot::Library)->callout);
    save_png(*w.platform, *w.window, "map-tiles.png");

    // Idle: with every tile in and nothing moving, no frame is drawn.
    for (int i = 0; i < 3; ++i) w.platform->run_once(std::chrono::milliseconds(50));
    // Counted after a few passes that let frames still due from the click and the capture be
    // drawn. From here on, two seconds must add none.
    const uint64_t frames = w.platform->frames_drawn(*w.window);
    const auto idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < idle_until) w.platform->run_once(std::chrono::milliseconds(100));
    EXPECT_EQ(w.platform->frames_drawn(*w.window), frames) << "an idle map draws no frames";

    // The server goes away; a fresh start with an empty cache has nothing but the grid to show.
    server.stop();
    auto offline_cache = testing::make_test_dir();
    // The rest of the options stay the same, stopped server included. With the old folder the
    // tiles would come from disk and the grid would never show.
    options.cache_base = offline_cache.path() / "tiles";
    // The installed pointer does not own the view, so it is cleared before the assignment below
    // destroys the old one. Otherwise a paint could reach a deleted view.
    install_native_map_view(nullptr);
    view = std::make_unique<TileMapView>(w.app, w.platform->texture_uploader(), options);
    install_native_map_view(view.get());
    // An idle window draws nothing by itself, as just checked, so the new view would wait for a
    // paint that never comes.
    w.window->refresh();
    ASSERT_TRUE(w.run_until([&] { return settled(*view, *w.window, true); }));
    save_png(*w.platform, *w.window, "map-offline.png");

    // Uninstalled first, then destroyed, for the same reason as above. The view must also go
    // before the platform, whose texture uploader it was given.
    install_native_map_view(nullptr);
    view.reset();  // while the window's context is current
}

}  // namespace
}  // namespace orvane::platform
