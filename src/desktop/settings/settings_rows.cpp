/*
 * Builds the element trees of the Settings page's rows and controls from the values passed in,
 * keeping no state between calls. The controls take a ready ClickFn; on_settings_click makes one
 * that reaches the main view through a weak handle, so a control never touches the view itself.
 * Choice and counter buttons take their ids from settings_label_pair_key, while a check toggle
 * uses its text, so labels have to differ among controls shown together. The label column's width
 * and gap are written out in several functions and have to stay equal for the rows to line up.
 */
#include "desktop/settings/settings_rows.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "ui/window.hpp"
#include "util/hash.hpp"
#include "widgets/button.hpp"
#include "widgets/text_view.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

Element row_label(std::string_view text, float width) {
    return div()
        .w(px(width))
        .flex_shrink_0()
        .pt(rems(0.25f))
        .text_xs()
        .font_bold()
        .text_color(neutral(500))
        .child(std::string(text));
}

Element counter_button(std::string_view name, std::uint64_t key, std::string_view label, bool disabled,
                       ClickFn on_click) {
    // The setters' results are dropped, so this counts on each of them changing the button in
    // place.
    widgets::Button button(element_id(name, key));
    std::move(button).label(label).ghost().compact().disabled(disabled);
    // An empty ClickFn is never attached, so a caller may leave a handler out without disabling
    // the button.
    if (!disabled && on_click) std::move(button).on_click(std::move(on_click));
    // Square, so the one-character labels get a target as wide as it is tall.
    return std::move(button).render().w(px(24)).px(px(0)).text_sm();
}

}  // namespace

// The handler owns its copy of the change because it runs after the caller has returned. The inner
// lambda captures by reference, so it has to run before update returns.
ClickFn on_settings_click(WeakEntity<DesktopHome> home, SettingsChange change) {
    return [home = std::move(home), change = std::move(change)](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { change(h, cx); });
    };
}

// The byte 0xFF never occurs in valid UTF-8, so it marks where each text ends. Without it ("ab",
// "c") and ("a", "bc") would both hash the bytes "abc" and share an id.
std::uint64_t settings_label_pair_key(std::string_view a, std::string_view b) {
    SipHash13 hasher;
    hasher.update(a);
    hasher.update_byte(0xFF);
    hasher.update(b);
    hasher.update_byte(0xFF);
    return hasher.finish();
}

Element settings_section_stack() { return div().flex_col().w_full().gap(rems(0.5f)); }

Element settings_row_label(std::string_view text) { return row_label(text, 92); }

Element settings_row_label_wide(std::string_view text) { return row_label(text, 128); }

Element settings_row_description(std::string_view text) {
    return div()
        .text_xs()
        .line_height(px(17))
        .text_color(neutral(500))
        .whitespace_normal()
        .child(std::string(text));
}

Element settings_row(Element label, Element control, std::initializer_list<std::string_view> descriptions,
                     float gap_px) {
    // A minimum width of 0 lets the flexible column become narrower than its text, so a long
    // description wraps instead of pushing the row wider.
    Element column = div().flex_col().flex_1().min_w(px(0)).gap(rems(0.25f)).child(std::move(control));
    for (const std::string_view description : descriptions) column.child(settings_row_description(description));
    return div()
        .flex_row()
        .w_full()
        .min_w(px(0))
        .items_start()
        .gap(px(gap_px))
        .child(std::move(label))
        .child(std::move(column));
}

// The blank repeats the 92 px of settings_row_label and the default gap of 20 px, so content
// starts at 112 px in both kinds of row.
Element settings_unlabelled_row(Element content) {
    return div()
        .flex_row()
        .w_full()
        .min_w(px(0))
        .items_start()
        .gap(px(20))
        .child(div().w(px(92)).flex_shrink_0())
        .child(div().flex_col().flex_1().min_w(px(0)).child(std::move(content)));
}

// Writes out the label's style, width and gap instead of calling settings_row, so a change to
// those numbers has to be made here too.
Element settings_path_row(std::string_view label, std::string path, std::string_view id, Window& window, App& app) {
    return div()
        .flex_row()
        .flex_wrap()
        .w_full()
        .min_w(px(0))
        .items_start()
        .gap(px(20))
        .child(div()
                   .w(px(92))
                   .flex_shrink_0()
                   .text_xs()
                   .font_bold()
                   .text_color(neutral(500))
                   .child(std::string(label)))
        .child(div().flex_1().min_w(px(0)).child(
            widgets::text_view(window, app, id, std::move(path), true).w_full().text_xs().text_color(neutral(800))));
}

Element settings_choice_list() { return div().flex_row().flex_wrap().items_center().gap(rems(0.25f)).min_w(px(0)); }

Element settings_choice_button(std::string_view row_label, std::string_view option_label, bool selected, bool locked,
                               ClickFn on_click) {
    widgets::Button button(element_id("settings-choice", settings_label_pair_key(row_label, option_label)));
    std::move(button).label(option_label).outline().selected(selected).disabled(locked);
    if (!locked && on_click) std::move(button).on_click(std::move(on_click));
    return std::move(button).render();
}

Element settings_counter(SettingsCounter counter) {
    // The value box's minimum width keeps the "+" button from moving when the value grows, say
    // from "9" to "10".
    return div()
        .flex_row()
        .items_center()
        .gap(rems(0.375f))
        .child(counter_button("settings-counter-dec", settings_label_pair_key(counter.row_label, "dec"), "-",
                              counter.dec_disabled, std::move(counter.on_dec)))
        .child(div()
                   .min_w(px(44))
                   .text_sm()
                   .text_right()
                   .text_color(neutral(800))
                   .whitespace_nowrap()
                   .child(std::move(counter.value_text)))
        .child(counter_button("settings-counter-inc", settings_label_pair_key(counter.row_label, "inc"), "+",
                              counter.inc_disabled, std::move(counter.on_inc)));
}

Element settings_check_toggle(std::string_view text, bool value, bool locked, ClickFn on_click) {
    // The border is there in both states, so toggling changes only colours and the tick, not the
    // box's size.
    Element box = div()
                      .size(rems(1))
                      .flex_shrink_0()
                      .rounded(rems(0.25f))
                      .border(1)
                      .flex_row()
                      .items_center()
                      .justify_center();
    if (value) {
        box.border_color(neutral(900))
            .bg(neutral(900))
            .child(div()
                       .text_xs()
                       .font_bold()
                       .text_color(white().opacity(locked ? 0.65f : 1.0f))
                       .child("\u2713"));
    } else {
        box.border_color(neutral(500)).bg(white());
    }
    // The press handler is attached before the lock is looked at, so a locked toggle swallows
    // presses as well.
    Element group = div()
                        .id(text)
                        .flex_row()
                        .items_center()
                        .gap(rems(0.5f))
                        .child(std::move(box))
                        .child(div().text_sm().text_color(neutral(locked ? 500 : 900)).child(std::string(text)))
                        .on_mouse_down(MouseButton::Left,
                                       [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); });
    if (locked) return std::move(group.opacity(0.6f));
    return std::move(group.cursor_pointer().on_click([on_click = std::move(on_click)](const ClickEvent& e, EventContext& ecx) {
        // Propagation stops even when no handler was given.
        ecx.stop_propagation();
        if (on_click) on_click(e, ecx);
    }));
}

}  // namespace orvane::desktop
