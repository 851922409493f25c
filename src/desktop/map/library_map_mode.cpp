/*
 * Lays out the library page in map mode: the mode bar on top and below it a row that fills the
 * remaining height with the map card and the filters panel.
 */
#include "desktop/home/pages.hpp"

#include "desktop/home/home.hpp"
#include "desktop/filters/filters_panel.hpp"
#include "desktop/map/library_map.hpp"
#include "desktop/library/mode_bar.hpp"

namespace orvane::desktop {

ui::Element render_library_map_mode(DesktopHome& home, ui::Window& window, HomeContext& cx) {
    return page_column()
        .p(ui::rems(1))
        .gap(ui::rems(0.75f))
        .child(render_video_library_mode_bar(home.active_tab, home.videos.list_panel_collapsed,
                                             home.filters_panel_collapsed, cx.weak_entity()))
        .child(ui::div()
                   .flex_row()
                   .flex_1()
                   .min_h(ui::px(0))
                   .overflow_hidden()
                   .gap(ui::rems(0.75f))
                   .child(render_library_map(home, window, cx))
                   .child(render_filters_panel(home, window, cx)));
}

}  // namespace orvane::desktop
