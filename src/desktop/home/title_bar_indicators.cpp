// The right-hand row of the title bar: the update indicator, a blue pill shown while a
// newer release that is not skipped is on offer (a click opens the update alert), and the
// offline indicator, a cloud button shown while offline (a click goes online again).
#include "desktop/home/home.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/updates/updates.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {

using namespace orvane::ui;

std::vector<Element> render_title_bar_indicators(DesktopHome& home, Window&, HomeContext& cx) {
    std::vector<Element> indicators;
    if (newer_update_known(home)) {
        const auto blue = [](int shade) { return widgets::palette_color("blue", shade); };
        const WeakEntity<DesktopHome> weak = cx.weak_entity();
        indicators.push_back(div()
                                 .id("update-titlebar-indicator")
                                 .flex_row()
                                 .items_center()
                                 .justify_center()
                                 .h(px(28))
                                 .px(px(18))
                                 .rounded_full()
                                 .bg(blue(500))
                                 .hover([blue](Element& e) { e.bg(blue(600)); })
                                 .active([blue](Element& e) { e.bg(blue(600).opacity(0.9f)); })
                                 .cursor_pointer()
                                 .focusable()
                                 .text_sm()
                                 .font_semibold()
                                 .text_color(white())
                                 .whitespace_nowrap()
                                 .child("Update")
                                 // The title bar beneath hears nothing of a press on the pill.
                                 .on_mouse_down(MouseButton::Left,
                                                [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
                                 .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                     weak.update(ecx.app(), [&](DesktopHome& h, HomeContext& hcx) {
                                         show_update_available_alert(h, ecx.window(), hcx);
                                     });
                                 }));
    }
    if (home.offline_mode) {
        const WeakEntity<DesktopHome> weak = cx.weak_entity();
        indicators.push_back(widgets::Button("offline-source-cloud")
                                 .icon("cloud.svg")
                                 .ghost()
                                 .tooltip("Offline mode: go online and search again")
                                 .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                     weak.update(ecx.app(),
                                                 [](DesktopHome& h, HomeContext& hcx) { go_online(h, hcx); });
                                 }));
    }
    return indicators;
}

}  // namespace orvane::desktop
