// The main window's frame: the title bar with the tab bar, the page of the active tab,
// the cuts draft strip and the overlays. DesktopHome::render lives in frame.cpp.
#pragma once

#include "desktop/home/home_tab.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <string_view>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! Id base of the tab-bar buttons; a button's id is the base joined with its target tab
//! ("home-shell-tab#2" opens Videos).
inline constexpr std::string_view kHomeTabButtonId = "home-shell-tab";

//! The window's viewport less what is docked below the page (the cuts draft strip, the
//! collapsed scan overlay): the room the pages work their sizes out from.
[[nodiscard]] ui::Size page_viewport(const DesktopHome& home, const ui::Window& window);

//! One tab-bar button: active when the active tab shares the target's slot; a click
//! switches to `target` and redraws.
[[nodiscard]] ui::Element render_home_tab_button(std::string_view id_base, std::string_view label, HomeTab target,
                                                 HomeTab active, ui::WeakEntity<DesktopHome> home);

}  // namespace orvane::desktop
