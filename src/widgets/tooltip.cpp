/*
 * Builds the tooltip box and wraps it in a callback that makes a new box on each call.
 */
#include "widgets/tooltip.hpp"

#include "widgets/theme.hpp"

namespace orvane::widgets {

using namespace orvane::ui;

Element tooltip_box(std::string value) {
    return div()
        .id("tooltip")
        .max_w(ui::px(320))
        .px(ui::px(8))
        .py(ui::px(4))
        .rounded(ui::px(6))
        .bg(palette_color("neutral", 900))
        .text_color(white())
        .text_xs()
        .shadow(BoxShadow{black().opacity(0.15f), {0, 2}, 6, 0})
        .child(std::move(value));
}

TooltipFn text_tooltip(std::string value) {
    // The lambda owns the text and passes a copy to each box, so it can be called repeatedly.
    return [value = std::move(value)] { return tooltip_box(value); };
}

}  // namespace orvane::widgets
