// The filters panel of a main view beside an empty page, in a window of the headless context
// or of the real window system: the view reads a temporary settings file, and the test sets
// what a refresh would have brought (filter options, chart series, map locations).
#pragma once

#include "desktop/home/home.hpp"
#include "desktop/filters/filters_panel.hpp"
#include "ui/window.hpp"
#include "widgets/root.hpp"
#include "widgets/theme.hpp"

#include <chrono>
#include <memory>
#include <thread>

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

//! Waits (up to 20 s) until the refresh worker the view started last has sent its message and
//! ended, so that no worker still reads the database while the test process winds down.
inline void wait_for_refresh_worker(desktop::DesktopHome& home) {
    if (!home.refresh_receiver) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    (void)home.refresh_receiver->recv_timeout(std::chrono::seconds(20));
    while (!home.refresh_receiver->disconnected() && std::chrono::steady_clock::now() < until) {
        (void)home.refresh_receiver->try_recv();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace orvane::testing
