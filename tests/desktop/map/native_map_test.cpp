/*
 * Paints two map canvases side by side in one test window and checks the request each leaves in
 * its own slot of a fake map view. The fake is installed before the window opens, because opening
 * it already lays out and paints. The recorded requests are then compared with the window, the
 * captured values and the laid-out bounds.
 */
#include "desktop/map/native_map.hpp"

#include "platform/fake_map_view.hpp"
#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using platform::NativeMapSlot;

TEST(NativeMapPaint, EachMapAsksItsOwnSlotWithWhatWasCapturedAndTheBoundsAtPaintTime) {
    testing::FakeMapView fake;
    platform::install_native_map_view(&fake);
    ui::TestAppContext cx({800, 600});
    const std::vector<platform::NativeMapPin> draft{{"editor-draft", "Quarry", std::nullopt, 46.5, 7.9, true}};
    cx.open_window([&](ui::Window& window, ui::App&) {
        // The fixed editor leaves the library 800 - 20 - 10 - 300 = 470 wide, so swapped bounds
        // would show up.
        return ui::div().size_full().flex_row().p(ui::px(10)).gap(ui::px(10))
            .child(native_map_canvas("video-location-map", NativeMapSlot::LocationEditor,
                                     paint_location_editor_map(window, 46.5, 7.9, 15, draft))
                       .w(ui::px(300)).h(ui::px(200)))
            .child(native_map_canvas("library-map-canvas", NativeMapSlot::Library,
                                     paint_library_map(window, 10, 20, 4, {}))
                       .flex_1().h_full());
    });
    const auto& editor = fake.slot(NativeMapSlot::LocationEditor);
    ASSERT_TRUE(editor.last_request);
    EXPECT_EQ(editor.last_request->window, &cx.window());
    EXPECT_EQ(editor.last_request->bounds, cx.bounds_of("video-location-map"));
    EXPECT_EQ(editor.last_request->zoom, 15);
    EXPECT_EQ(editor.last_request->pins, draft);
    EXPECT_TRUE(editor.input_attached);
    const auto& library = fake.slot(NativeMapSlot::Library);
    ASSERT_TRUE(library.last_request);
    EXPECT_EQ(library.last_request->bounds, cx.bounds_of("library-map-canvas"));
    EXPECT_EQ(library.last_request->latitude, 10);
    EXPECT_TRUE(library.last_request->pins.empty());
    // The fake is a local of this test, so the installed pointer is cleared before it dies.
    platform::install_native_map_view(nullptr);
}

}  // namespace
}  // namespace orvane::desktop
