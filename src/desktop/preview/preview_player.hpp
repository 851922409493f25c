// The preview panel the Video Library, Maneuvers, Saved Cuts and Tools pages show: a box with
// the still frame of a suspended preview (or a caller's image), the live video of the window's
// preview with its control bar (play and pause, seek bar with position and length, volume,
// full screen), and a one-line message when there is nothing to show.
#pragma once

#include "desktop/preview/native_preview.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

//! How long the pointer's last move over the panel keeps the window drawing.
inline constexpr std::chrono::seconds kPreviewHoverExtension{3};

//! Writes the main view's hover deadline (`preview_hover_until`) inside its update; the
//! panel's mouse-move handler calls it with now + 3 s.
using PreviewHoverDeadlineFn = std::function<void(ui::Clock::time_point until, ui::App& app)>;

//! The panel's mouse-move rule: the deadline becomes now + 3 s.
void extend_preview_hover_deadline(std::optional<ui::Clock::time_point>& preview_hover_until, ui::Clock::time_point now);

//! The preview's line while nothing is selected on the Video Library page.
inline constexpr std::string_view kNoPreviewMessage = "Select a video row to preview it here.";

//! The preview panel: full width, `height` px. `hover_deadline` is the main view's deadline
//! writer (none on pages without a main view: no mouse-move listener then); `still` a still
//! image to show beneath (a file path or an uploaded texture); `show_native` lays the window's
//! live preview over the panel (the caller decides, from whether the preview may show);
//! `volume` is the video_preview_volume setting, given to each new source before its seek.
//! `empty_message` is the line shown while there is neither a source nor a still.
[[nodiscard]] ui::Element render_preview_player(const PreviewHoverDeadlineFn& hover_deadline,
                                                const PreviewSourceState& source,
                                                const std::optional<ui::ImageSource>& still, bool show_native,
                                                ui::Window& window, float volume, float height,
                                                std::string_view empty_message = kNoPreviewMessage);

}  // namespace orvane::desktop
