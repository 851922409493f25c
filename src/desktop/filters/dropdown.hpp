// The dropdowns of the main window: a popover whose open state lives in the main view's
// set of open popovers, so any handler can close it by removing its id and it survives
// the rebuilding of the tree on every frame.
#pragma once

#include "ui/app.hpp"
#include "widgets/popover.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

//! "{prefix}-popover": the popover's element id and its entry in the open set.
[[nodiscard]] std::string dropdown_popover_id(std::string_view prefix);
//! "{prefix}-dropdown": the id of the trigger button.
[[nodiscard]] std::string dropdown_trigger_id(std::string_view prefix);

//! The popover part of a dropdown: element id `popover_id`, open as `open` says (or kept by
//! the widget set when nullopt), every open or close it asks for recorded in the main view's
//! open set. Everything else is at the widget set's defaults (top-left anchor, no trigger,
//! no content).
//!
//! A caller, in this order: takes `open` from `home.open_popovers` (or passes nullopt); calls
//! this; anchors the popover bottom-left (all but the Settings page's provider choice); gives
//! it the trigger button with the id `dropdown_trigger_id(prefix)` and its label; sets the
//! option list as its content.
[[nodiscard]] widgets::Popover dropdown_trigger(std::string_view popover_id, ui::WeakEntity<DesktopHome> home,
                                                std::optional<bool> open);

//! The open-change listener: records the new state of `popover_id` and redraws the main view
//! only when the set changed.
void on_dropdown_open_change(DesktopHome& home, ui::Context<DesktopHome>& cx, std::string_view popover_id, bool open);

}  // namespace orvane::desktop
