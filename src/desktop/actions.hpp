// The shell's six commands. Menus and key bindings dispatch them; the application
// handles QuitApp, AboutApp, MinimizeWindow and CheckForUpdates, the main view
// RefreshData and DismissOverlays (and CheckForUpdates first, while it has the focus).
#pragma once

#include "ui/action.hpp"

namespace orvane::desktop {

ORVANE_UI_ACTION(desktop_shell, QuitApp);
ORVANE_UI_ACTION(desktop_shell, AboutApp);
ORVANE_UI_ACTION(desktop_shell, RefreshData);
ORVANE_UI_ACTION(desktop_shell, MinimizeWindow);
ORVANE_UI_ACTION(desktop_shell, CheckForUpdates);
ORVANE_UI_ACTION(desktop_shell, DismissOverlays);

//! True once the six actions are in the toolkit's global registry; they register
//! themselves when the program loads, before `run` starts.
bool shell_actions_registered();

}  // namespace orvane::desktop
