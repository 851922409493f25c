/*
 * Turns the options gathered by a Button chain into one styled element. render() takes its colours
 * from the caller's set or from the default theme by variant, sizes the box from the compact and
 * icon-only states, then adds the optional shadow, icon, label and tooltip. An enabled button goes
 * on to receive focus, hover and press colours and its click handler. Rendering consumes the
 * button, since the label and the click function are moved out of it.
 */
#include "widgets/button.hpp"

#include "ui/window.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

namespace orvane::widgets {

using namespace orvane::ui;

ButtonColors button_variant_colors(ButtonVariant variant) {
    const Theme& t = Theme::default_theme();
    switch (variant) {
        case ButtonVariant::Primary:
            return {t.primary, t.primary_foreground, t.primary, t.primary_hover, t.primary_active, false};
        case ButtonVariant::Outline:
            return {t.background, t.foreground, t.border, t.ghost_hover, t.ghost_active, false};
        case ButtonVariant::Ghost:
            return {transparent_black(), t.foreground, transparent_black(), t.ghost_hover, t.ghost_active, false};
        case ButtonVariant::Default:
        // Custom has no row of its own: it shares Default's colours below, the base
        // default_custom_button_colors() hands out.
        case ButtonVariant::Custom:
            break;
    }
    return {t.secondary, t.foreground, t.border, t.secondary_hover, t.secondary_active, false};
}

ButtonColors default_custom_button_colors() { return button_variant_colors(ButtonVariant::Default); }

Element icon_image(std::string_view name, float size) {
    return img("icons/" + std::string(name)).flex_shrink_0().size(ui::px(size));
}

Element Button::render() && {
    const Theme& theme = Theme::default_theme();
    const ButtonColors c = variant_ == ButtonVariant::Custom ? colors_ : button_variant_colors(variant_);
    // An icon without a label gives a square button, 24 or 32 px wide like its height. A compact
    // square keeps the 16 px icon; a compact button with a label gets 14 px.
    const bool icon_only = label_.empty() && !icon_.empty();
    const float height = compact_ ? 24 : 32;
    const float icon_size = compact_ && !icon_only ? 14 : 16;

    Element e = div();
    e.id(id_)
        .flex_row()
        .items_center()
        .justify_center()
        .flex_shrink_0()
        .gap(ui::px(6))
        .h(ui::px(height))
        .rounded(ui::px(6))
        .border(1)
        .border_color(c.border)
        .bg(selected_ ? theme.selected : c.background)
        .text_color(c.foreground)
        .text_size(compact_ ? rems(0.75f) : rems(0.875f))
        .font_medium()
        .whitespace_nowrap();
    if (icon_only) {
        e.w(ui::px(height));
    } else {
        e.px(ui::px(compact_ ? 8 : 12));
    }
    if (selected_) e.border_color(theme.focus_ring);
    if (c.shadow) e.shadow(BoxShadow{black().opacity(0.1f), {0, 1}, 2, 0});
    if (!icon_.empty()) e.child(icon_image(icon_, icon_size));
    if (!label_.empty()) e.child(text(std::move(label_)));
    if (!tooltip_.empty()) {
        e.tooltip(text_tooltip(tooltip_));
    }
    if (disabled_) {
        // Takes the press itself, so that neither elements beneath nor ancestors hear it.
        e.opacity(0.5f)
            .cursor(Cursor::NotAllowed)
            .occlude()
            .active([](Element&) {})
            .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& cx) { cx.stop_propagation(); });
        // Leaves before focus, hover and click are attached, so a disabled button is no tab stop
        // and its click function is dropped.
        return e;
    }
    const Hsla hover = c.hover, active = c.active;
    e.focusable()
        .cursor_pointer()
        .hover([hover](Element& s) { s.bg(hover); })
        .active([active](Element& s) { s.bg(active); });
    if (on_click_) e.on_click(std::move(on_click_));
    return e;
}

}  // namespace orvane::widgets
