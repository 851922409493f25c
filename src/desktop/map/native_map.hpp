// The paint callbacks of the two map elements and the canvas that carries them: each callback
// owns the centre, zoom and pins captured when the page was rendered and hands them, with the
// element's bounds at paint time, to the window's map view.
#pragma once

#include "platform/map_view.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

//! The location editor's map: its slot, with the crosshair at the centre.
[[nodiscard]] ui::PaintFn paint_location_editor_map(ui::Window& window, double latitude, double longitude, uint8_t zoom,
                                                    std::vector<platform::NativeMapPin> pins);
//! The Video Library's map mode.
[[nodiscard]] ui::PaintFn paint_library_map(ui::Window& window, double latitude, double longitude, uint8_t zoom,
                                            std::vector<platform::NativeMapPin> pins);
//! A canvas with the element id `id` painted by `paint`, whose pointer input moves the map of `slot`.
[[nodiscard]] ui::Element native_map_canvas(std::string_view id, platform::NativeMapSlot slot, ui::PaintFn paint);

}  // namespace orvane::desktop
