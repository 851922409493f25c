/*
 * Hands a map's centre, zoom and pins to the platform's map view on each paint of its element. The
 * two public paint functions share one helper and differ only in the slot; the canvas function
 * then carries such a callback and ties pointer input to a slot.
 */
#include "desktop/map/native_map.hpp"

#include <utility>

namespace orvane::desktop {

namespace {

ui::PaintFn paint_map(ui::Window& window, platform::NativeMapSlot slot, double latitude, double longitude, uint8_t zoom,
                      std::vector<platform::NativeMapPin> pins) {
    // The bounds stay empty until a paint fills them in. The window is held by plain pointer, so
    // the callback must not run once the window is gone.
    platform::NativeMapRequest request{&window, {}, slot, latitude, longitude, zoom, std::move(pins)};
    return [request = std::move(request)](const ui::Bounds& bounds, ui::Painter& painter) mutable {
        request.bounds = bounds;
        platform::sync_native_map_view(request, painter);
    };
}

}  // namespace

ui::PaintFn paint_location_editor_map(ui::Window& window, double latitude, double longitude, uint8_t zoom,
                                      std::vector<platform::NativeMapPin> pins) {
    return paint_map(window, platform::NativeMapSlot::LocationEditor, latitude, longitude, zoom, std::move(pins));
}

ui::PaintFn paint_library_map(ui::Window& window, double latitude, double longitude, uint8_t zoom,
                              std::vector<platform::NativeMapPin> pins) {
    return paint_map(window, platform::NativeMapSlot::Library, latitude, longitude, zoom, std::move(pins));
}

ui::Element native_map_canvas(std::string_view id, platform::NativeMapSlot slot, ui::PaintFn paint) {
    ui::Element element = ui::canvas(std::move(paint)).id(id);
    // Pass the slot the paint callback was made for, or input here would go to the other map.
    platform::attach_native_map_input(element, slot);
    return element;
}

}  // namespace orvane::desktop
