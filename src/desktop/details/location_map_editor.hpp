// The location editor's map frame inside the Map dialog: the map view of the editor's slot
// fills it; over it the centre readout, the crosshair where Mark Location drops the pin, and
// the zoom and pan buttons.
#pragma once

#include "desktop/details/location_editor.hpp"
#include "platform/map_view.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <optional>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct LocationPin;

inline constexpr float kLocationMapFrameHeight = 420;
inline constexpr float kLocationCrosshairSize = 30;

//! The pins the editor asks its map for: none without a pin, else the one "editor-draft" pin
//! titled by the pin's label.
[[nodiscard]] std::vector<platform::NativeMapPin> location_editor_pins(const std::optional<LocationPin>& pin);

[[nodiscard]] ui::Element render_location_map_editor(DesktopHome& home, ui::Window& window,
                                                     ui::Context<DesktopHome>& cx);

// Button handlers: each changes only the editor's centre or zoom.
void zoom_location_map_in(DesktopHome& home);
void zoom_location_map_out(DesktopHome& home);
void pan_location_map(DesktopHome& home, PanDirection direction);

}  // namespace orvane::desktop
