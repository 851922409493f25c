// The filters panel of a main view beside an empty page, in a window of the headless context
// or of the real window system: the view reads a temporary settings file, and the test sets
// what a refresh would have brought (filter options, chart series, map locations).
#pragma once

#include "desktop/home/home.hpp"
#include "desktop/home/render/filters_panel.hpp"
#include "ui/window.hpp"
#include "widgets/root.hpp"
#include "widgets/theme.hpp"

#include <memory>

namespace orvane::testing {

//! The window's root: a page filling the room beside the panel, as the library pages place it.
inline ui::App::RootFn filters_panel_root(std::shared_ptr<ui::Entity<desktop::DesktopHome>> view) {
    return [view](ui::Window& w, ui::App& a) -> ui::Element {
        if (!*view) return ui::div();
        return view->update(a, [&](desktop::DesktopHome& home, ui::Context<desktop::DesktopHome>& cx) {
            ui::Element page = ui::div()
                                   .id("filters-test-page")
                                   .size_full()
                                   .flex_row()
                                   .gap(ui::rems(0.75f))
                                   .p(ui::rems(1))
                                   .bg(ui::white())
                                   .child(ui::div().flex_1().h_full().rounded(ui::rems(0.25f)).border(1).border_color(
                                       widgets::palette_color("neutral", 200)))
                                   .child(desktop::render_filters_panel(home, w, cx));
            return widgets::Root(std::move(page)).render(w);
        });
    };
}

}  // namespace orvane::testing
