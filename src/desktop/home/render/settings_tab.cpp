#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"
#include "ui/window.hpp"

#include <algorithm>

namespace orvane::desktop {

//! A column of the viewport's width less 48 px, at most 1280 px, opening with the About block.
ui::Element render_settings_tab(DesktopHome& home, ui::Window& window, HomeContext& cx, const SettingsPageLocations&) {
    const float width = std::clamp(window.viewport().width - 48, 0.0f, 1280.0f);
    return page_column().items_center().pt(ui::rems(1.5f)).child(
        ui::div().flex_col().w(ui::px(width)).child(render_settings_about_block(home, window, cx)));
}

}  // namespace orvane::desktop
