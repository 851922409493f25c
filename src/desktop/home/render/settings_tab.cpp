#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

ui::Element render_settings_tab(DesktopHome&, ui::Window&, HomeContext&, const SettingsPageLocations&) {
    return page_column();
}

}  // namespace orvane::desktop
