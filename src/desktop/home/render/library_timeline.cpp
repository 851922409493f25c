/*
 * Builds the timeline page as a padded column holding the mode bar, which takes the active tab,
 * both collapsed flags and a weak handle.
 */
#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/render/mode_bar.hpp"

namespace orvane::desktop {

ui::Element render_library_timeline(DesktopHome& home, ui::Window&, HomeContext& cx, float) {
    return page_column().p(ui::px(16)).gap(ui::px(12)).child(render_video_library_mode_bar(
        home.active_tab, home.list_panel_collapsed, home.filters_panel_collapsed, cx.weak_entity()));
}

}  // namespace orvane::desktop
