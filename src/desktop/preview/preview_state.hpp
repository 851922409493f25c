// The embedded preview's frame-to-frame state: the controls' hover time, the recheck of its
// file, the volume waiting to be saved, and whether a map on screen still moves.
#pragma once

#include "ui/app.hpp"

#include <optional>
#include <string>

namespace orvane::desktop {

struct PreviewState {
    //! A map on screen (the map page or the Map dialog's) is still moving under the user's hand
    //! or by the program; the frame step sets it, and the window polls only while it holds.
    bool map_in_motion = false;
    //! While this lies in the future the frame step keeps requesting frames, so the preview's
    //! controls fade on time; the preview panel's mouse-move handler sets it.
    std::optional<ui::Clock::time_point> preview_hover_until;
    //! The last recheck of the verified preview file: its path and when it was asked for.
    std::optional<std::string> preview_source_check_path;
    std::optional<ui::Clock::time_point> preview_source_check_at;
    //! The player's volume reached the setting but not yet the file; when the file was last written for it.
    bool preview_volume_save_pending = false;
    std::optional<ui::Clock::time_point> preview_volume_saved_at;
};

}  // namespace orvane::desktop
