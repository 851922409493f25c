// The Drone Management section of the Tools page.
#include "desktop/home/drone_management_data.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/render/analysis_tab.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Shades come from the theme palette, so the card's background, border and summary text stay
// within one grey family.
Hsla neutral(int shade) { return widgets::palette_color("neutral", shade); }

// The plural is a bare "s" for every count but 1: 0 gives "0 drones", 1 gives "1 drone". A noun
// with an irregular plural would come out wrong.
std::string counted(std::size_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace

// Each count picks its own plural, so 1 and 3 read "1 drone · 3 assigned names".
std::string drone_management_summary(const DroneManagementData& data) {
    return counted(data.drone_count, "drone") + " \u00b7 " + counted(data.assigned_name_count, "assigned name");
}

// Uses just the window and `data`; the maximum width follows the viewport's width at the time of
// the call. The zero minimum height lets the card shrink below its content, which is then clipped.
Element render_drone_management_section(DesktopHome&, Window& window, Context<DesktopHome>&, const DroneManagementData& data) {
    return div()
        .id("analysis-drone-management")
        .w_full()
        .max_w(px(video_analysis_card_max_width(window.viewport().width)))
        .flex_1()
        .min_h(px(0))
        .flex_col()
        .p(rems(0.75f))
        .gap(rems(0.5f))
        .bg(neutral(100))
        .border(1)
        .border_color(neutral(300))
        .rounded(rems(0.25f))
        .overflow_hidden()
        .child(div()
                   .w_full()
                   .flex_row()
                   .items_center()
                   .gap(rems(0.5f))
                   .child(render_section_title("Drone Management"))
                   .child(div()
                              .id("filter-drone-summary")
                              .text_xs()
                              .text_color(neutral(500))
                              .child(drone_management_summary(data))));
}

}  // namespace orvane::desktop
