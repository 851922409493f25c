#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

ui::Element render_library_map_mode(DesktopHome&, ui::Window&, HomeContext&) {
    // The mode bar goes above the row; the map and the filters panel go into it.
    return page_column().p(ui::rems(1)).gap(ui::rems(0.75f)).child(
        ui::div().flex_row().flex_1().min_h(ui::px(0)).overflow_hidden().gap(ui::rems(0.75f)));
}

}  // namespace orvane::desktop
