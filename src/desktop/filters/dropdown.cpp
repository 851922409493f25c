/*
 * Ties popovers to the main view's open set: the widget reports a wanted open or close, the
 * listener updates the view, and a redraw follows only if the set changed.
 */
#include "desktop/filters/dropdown.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

std::string dropdown_popover_id(std::string_view prefix) { return std::string(prefix) + "-popover"; }

std::string dropdown_trigger_id(std::string_view prefix) { return std::string(prefix) + "-dropdown"; }

widgets::Popover dropdown_trigger(std::string_view popover_id, ui::WeakEntity<DesktopHome> home,
                                  std::optional<bool> open) {
    // The callback owns a copy of the id, because the caller's view may be gone when it fires.
    return widgets::Popover(popover_id)
        .open(open)
        .on_open_change([id = std::string(popover_id), home = std::move(home)](bool want, ui::Window&, ui::App& app) {
            home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
                on_dropdown_open_change(h, cx, id, want);
            });
        });
}

void on_dropdown_open_change(DesktopHome& home, ui::Context<DesktopHome>& cx, std::string_view popover_id, bool open) {
    if (home.set_popover_open(popover_id, open)) cx.notify();
}

}  // namespace orvane::desktop
