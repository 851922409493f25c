// The dialog layer of the Video Library table page: the Reanalyze, Details and Map dialogs of
// the selected video, each a centred panel over a dimmed backdrop, later ones drawn above.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <optional>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! The panels' heights for a layer `viewport_height` px high.
[[nodiscard]] float details_dialog_height(float viewport_height);
[[nodiscard]] float map_dialog_height(float viewport_height);
inline constexpr float kDetailsDialogWidth = 760;
inline constexpr float kMapDialogWidth = 980;

//! The layer with the open dialogs in order; empty when none is open.
[[nodiscard]] ui::Element build_video_details_modals(DesktopHome& home, ui::Window& window,
                                                     ui::Context<DesktopHome>& cx);

// Handlers of the Close buttons and the backdrops.
void close_details_modal(DesktopHome& home);
void close_map_modal(DesktopHome& home);
void dismiss_details_modal_from_backdrop(DesktopHome& home);
void dismiss_map_modal_from_backdrop(DesktopHome& home);

}  // namespace orvane::desktop
