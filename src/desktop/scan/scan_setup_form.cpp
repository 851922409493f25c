// The scan form of the expanded scan overlay: the path with its chooser and target, the
// model, downscale and frame-rate dropdowns, the two check boxes and "Start scan". It keeps
// no state: every control writes its setting and saves at once.
#include "desktop/home/home.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <functional>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Two literals joined at compile time, so the space that ends the first one keeps "after" and
// "conversion" apart. Only build_replace_ts_help_tooltip reads it.
constexpr std::string_view kReplaceTsHelp =
    "When enabled, scanned .ts files are converted to .mp4 before analysis. The original .ts is removed only after "
    "conversion succeeds.";

using HomeRef = WeakEntity<DesktopHome>;

// Turns a change of the home into a click handler. The handler keeps only a weak reference, so an
// element left on screen does not own the home, and the change runs inside update, where it gets
// the mutable home and its context. The handler lambda is not mutable, so `change` must be
// callable as const: a mutable lambda passed here does not compile.
template <class F>
ClickFn on_home(const HomeRef& home, F change) {
    // `home` and `change` are captured by value because the handler runs long after the form was
    // built, when on_home's parameters are gone.
    return [home, change = std::move(change)](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, HomeContext& cx) { change(h, cx); });
    };
}

// Keeps a left press on a row from reaching the elements around it. Other mouse buttons still pass
// through, and the row's click handler is attached separately.
void mark_press_handled(Element& e) {
    e.on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); });
}

// Copies the text into a std::string, so the element does not depend on how long the caller's view
// lives.
Element label(std::string_view text) { return div().text_sm().whitespace_nowrap().child(std::string(text)); }

//! A label and its control, which wrap to the next line together.
Element labelled(Element label, Element control) {
    // Without flex_shrink_0 a narrow row could squeeze the pair instead of moving it to the next
    // line.
    return div().flex_row().items_center().gap(rems(0.5f)).flex_shrink_0().child(std::move(label)).child(
        std::move(control));
}

// Draws one radio button with its text. It holds no selection: the caller compares the setting and
// passes `selected`, so a click shows only once the setting has changed and the form is drawn
// again.
Element radio_option(std::string_view id, std::string_view text, bool selected, bool disabled, ClickFn click) {
    Element circle = div()
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .w(rems(1))
                         .h(rems(1))
                         .flex_shrink_0()
                         .rounded_full()
                         .border(1)
                         .border_color(neutral(selected ? 900 : 500));
    // The dot is half the ring's size (0.5 of 1 rem) and is centred by the ring's own flex
    // alignment, so it needs no offsets.
    if (selected) circle.child(div().w(rems(0.5f)).h(rems(0.5f)).rounded_full().bg(neutral(900)));
    Element row = div()
                      .id(id)
                      .flex_row()
                      .items_center()
                      .gap(rems(0.5f))
                      .child(std::move(circle))
                      .child(div().text_sm().text_color(neutral(disabled ? 500 : 900)).child(std::string(text)));
    // Done before the disabled test, so a disabled row swallows the press as well and it does not
    // act on what lies around the form.
    mark_press_handled(row);
    if (disabled) {
        row.opacity(0.6f);
    } else {
        // A disabled row never gets this handler; `click` is then simply dropped, so nothing has
        // to test for a running scan when a click arrives.
        row.cursor_pointer().on_click(std::move(click));
    }
    return row;
}

// The check box counterpart of radio_option, with the same split: `on` is the value at drawing
// time, and flipping it is left to `click`.
Element check_box_row(std::string_view id, std::string_view text, bool on, bool disabled, ClickFn click) {
    Element box = div()
                      .flex_row()
                      .items_center()
                      .justify_center()
                      .w(rems(1))
                      .h(rems(1))
                      .flex_shrink_0()
                      .rounded(rems(0.25f))
                      .border(1);
    if (on) {
        // The tick is white on a nearly black box. When disabled it is made translucent itself, on
        // top of the opacity the whole row gets below.
        box.border_color(neutral(900)).bg(neutral(900)).child(
            div().text_size(rems(0.75f)).font_bold().text_color(disabled ? white().opacity(0.65f) : white()).child("✓"));
    } else {
        box.border_color(neutral(500)).bg(white());
    }
    Element row = div()
                      .id(id)
                      .flex_row()
                      .items_center()
                      .gap(rems(0.5f))
                      .child(std::move(box))
                      .child(div().text_sm().whitespace_nowrap().text_color(neutral(disabled ? 500 : 900)).child(
                          std::string(text)));
    // As in radio_option, this comes before the disabled test so that both states stop the press.
    mark_press_handled(row);
    if (disabled) {
        row.opacity(0.6f);
    } else {
        row.cursor_pointer().on_click(std::move(click));
    }
    return row;
}

// The "?" beside the "Replace with mp4" check box. It takes no disabled flag, so the help can
// still be read during a scan. The form places it next to the check box row, not inside it, so a
// click on it does not toggle the setting. The tooltip is given as a function and its box is made
// when that is called.
Element help_circle() {
    return div()
        .id("video-library-scan-replace-ts-with-mp4-help")
        .flex_row()
        .items_center()
        .justify_center()
        .w(rems(1.25f))
        .h(rems(1.25f))
        .flex_shrink_0()
        .rounded_full()
        .border(1)
        .border_color(neutral(400))
        .child(div().text_size(rems(0.75f)).text_color(neutral(600)).child("?"))
        .tooltip([] { return build_replace_ts_help_tooltip(); });
}

// The width is in pixels and fixed by the caller, while the gap between rows is in rems and
// follows the font size.
Element option_list(float width, std::vector<Element> rows) {
    return div().flex_col().gap(rems(0.25f)).w(px(width)).children(std::move(rows));
}

//! One dropdown of the form: its trigger with the current label, its list while open.
Element form_dropdown(const DesktopHome& home, const HomeRef& weak, Window& window, App& app, std::string_view prefix,
                      std::string trigger_label, bool disabled, std::function<Element()> make_list) {
    // The popover id and the trigger id are both derived from `prefix`, so each dropdown needs a
    // prefix of its own; two with the same one would share their open state.
    const std::string popover_id = dropdown_popover_id(prefix);
    // Disabled wins over the stored open state: if a scan starts while a list is showing, the next
    // drawing leaves the list out even though open_popovers may still name it.
    const bool open = !disabled && home.open_popovers.is_open(popover_id);
    widgets::Popover popover = dropdown_trigger(popover_id, weak, open)
                                   .anchor(widgets::PopoverAnchor::BottomLeft)
                                   .trigger(widgets::Button(dropdown_trigger_id(prefix))
                                                .label(trigger_label)
                                                .compact()
                                                .disabled(disabled)
                                                .render());
    // The list is built only while it shows, and right here, so `make_list` may capture the
    // caller's locals by reference. The content lambda is const, and the shared_ptr is what lets
    // it move the element out. It can do so only once per drawing: a second call would return a
    // moved-from element.
    if (open) {
        (void)std::move(popover).content(
            [list = std::make_shared<Element>(make_list())](Window&, App&) { return std::move(*list); });
    }
    // Rendering consumes the popover, so anything to be set on it, such as the content above, must
    // come before this line.
    return std::move(popover).render(window, app);
}

// Shared by the three lists so that the chosen row looks the same in each: filled when selected,
// outlined otherwise.
widgets::ButtonColors row_colors(bool selected) {
    return selected ? build_neutral_button_colors() : build_neutral_outline_button_colors();
}

// One row of the model list. The index serves only to make the element id unique within the list;
// what a click selects is the option itself.
Element build_scan_model_option_row(const HomeRef& weak, const ScanModelOption& option, std::size_t index,
                                    bool selected) {
    Element item = build_model_option_item(
        element_id("video-library-scan-model-option", index), scan_model_option_label(option),
        selected, row_colors(selected));
    // The option is copied into the handler because `option` refers to an element of the form
    // inputs, which need not exist any more when the click comes.
    item.on_click(on_home(weak, [option](DesktopHome& h, HomeContext& cx) { select_scan_model_option(h, option, cx); }));
    return item;
}

// Like the model row, with an enum value in place of the option record.
Element build_scan_downscale_option_row(const HomeRef& weak, ScanDownscaleTarget value, std::size_t index,
                                        bool selected) {
    Element item = build_model_option_item(
        element_id("video-library-scan-downscale-option", index), scan_downscale_label(value),
        selected, row_colors(selected));
    // The handler carries the value and not its index, so a click sets what the row displayed even
    // if the list has since been rebuilt in another order, for instance after a change of
    // provider.
    item.on_click(
        on_home(weak, [value](DesktopHome& h, HomeContext& cx) { select_scan_downscale_option(h, value, cx); }));
    return item;
}

// The frame-rate row; its id prefix differs from those of the other two lists, so equal indexes do
// not give equal ids.
Element build_scan_fps_option_row(const HomeRef& weak, ScanFpsTarget value, std::size_t index, bool selected) {
    Element item = build_model_option_item(element_id("video-library-scan-fps-option", index),
                                           scan_fps_label(value), selected, row_colors(selected));
    item.on_click(on_home(weak, [value](DesktopHome& h, HomeContext& cx) { select_scan_fps_option(h, value, cx); }));
    return item;
}

// Builds a row for each offered model. Whether a row is selected is asked of
// scan_model_option_selected with the whole settings record, since a model option is not held in
// one setting that could be compared directly.
Element build_scan_model_option_list(const HomeRef& weak, const std::vector<ScanModelOption>& options,
                                     const DesktopSettings& settings) {
    std::vector<Element> rows;
    for (std::size_t i = 0; i < options.size(); ++i) {
        rows.push_back(build_scan_model_option_row(weak, options[i], i, scan_model_option_selected(options[i], settings)));
    }
    // 280 pixels, twice the width of the downscale and frame-rate lists.
    return option_list(280, std::move(rows));
}

// `current` is the effective downscale from the form inputs, the same value the trigger shows, so
// the highlighted row and the trigger label agree.
Element build_scan_downscale_option_list(const HomeRef& weak, const std::vector<ScanDownscaleTarget>& options,
                                         ScanDownscaleTarget current) {
    std::vector<Element> rows;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // If no option equals `current`, no row is highlighted; with no options the list is just
        // empty.
        rows.push_back(build_scan_downscale_option_row(weak, options[i], i, options[i] == current));
    }
    return option_list(140, std::move(rows));
}

// Here `current` is the stored frame-rate setting itself, with no effective value worked out in
// between.
Element build_scan_fps_option_list(const HomeRef& weak, const std::vector<ScanFpsTarget>& options,
                                   ScanFpsTarget current) {
    std::vector<Element> rows;
    for (std::size_t i = 0; i < options.size(); ++i) {
        rows.push_back(build_scan_fps_option_row(weak, options[i], i, options[i] == current));
    }
    return option_list(140, std::move(rows));
}

}  // namespace

// Returns a finished button without a click handler; the row builders above add theirs to the
// element. Width and corner radius are set after render() because they belong to the element, not
// to the button: w_full makes every row as wide as its list whatever the length of its text.
Element build_model_option_item(std::string_view id, std::string_view text, bool selected,
                                const widgets::ButtonColors& colors) {
    return widgets::Button(id).label(text).compact().selected(selected).custom(colors).render().w_full().rounded(
        rems(0.25f));
}

Element build_replace_ts_help_tooltip() { return widgets::tooltip_box(std::string(kReplaceTsHelp)); }

// Works out what the form needs from the home without changing it. The result is a snapshot:
// render_scan_setup_form combines it with settings it reads directly, so build it again after any
// change to the home, or the dropdown lists and the rest of the form may disagree.
ScanSetupFormInputs build_scan_setup_form_inputs(const DesktopHome& home) {
    ScanSetupFormInputs in;
    in.model_options = build_scan_model_options(home.settings);
    in.effective_downscale = effective_scan_downscale(home.settings);
    // The choices depend on the provider, so they go stale as soon as the user picks a model of
    // another one.
    in.downscale_options = scan_downscale_options(home.settings.provider);
    in.fps_options = scan_fps_options();
    in.start_colors = build_blue_outline_button_colors();
    // A path of spaces alone counts as empty: "   " trims to "" and the button stays disabled.
    // Whether the path exists is not looked at here.
    in.start_disabled = home.scan.scan_running || trim(home.inputs.scan_path.state.text).empty();
    return in;
}

// Builds the form in two rows: path and target first, then the options with the start button. The
// click handlers go through on_home and so act on the home as it is at the time of the click,
// while labels and marks show it as it was when drawn.
Element render_scan_setup_form(DesktopHome& home, const ScanSetupFormInputs& in, Window& window, HomeContext& cx) {
    const HomeRef weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    // Disables the controls during a scan. The start button uses in.start_disabled instead, which
    // also covers an empty path.
    const bool disabled = home.scan.scan_running;
    App& app = cx.app();

    // The text and cursor state live in the home, so what the user typed survives the rebuilding
    // of the elements on each drawing.
    Element input = widgets::text_input(window, "video-library-scan-path-input", home.inputs.scan_path.state,
                                        home.inputs.scan_path.options)
                        .w_full();
    // The field takes the width left over in its row but never less than 280 pixels; when that
    // does not fit, the row wraps.
    Element holder = div().flex_1().min_w(px(280)).child(std::move(input));
    // text_input gets no disabled flag, so the dimmed look during a scan is put on the element
    // around it.
    if (disabled) holder.opacity(0.6f).on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) {
        ecx.stop_propagation();
    });

    // Both radio buttons compare the same setting with different values, so at most one of them is
    // ever marked.
    Element row1 =
        div()
            .flex_row()
            .flex_wrap()
            .items_center()
            .gap(rems(0.5f))
            .w_full()
            .child(label("Path"))
            .child(std::move(holder))
            .child(widgets::Button("video-library-scan-choose-path")
                       .label("Choose...")
                       .compact()
                       .disabled(disabled)
                       .on_click(on_home(weak, [](DesktopHome& h, HomeContext& c) { open_scan_path_prompt(h, c); })))
            .child(div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5f))
                       .child(div().text_xs().text_color(neutral(600)).child("Target"))
                       .child(radio_option("video-library-scan-path-target-file", "File",
                                           s.scan_path_target == ScanPathTarget::File, disabled,
                                           on_home(weak, [](DesktopHome& h, HomeContext& c) {
                                               // Each radio handler stands for one fixed target, so
                                               // unlike the check boxes it needs no value from the
                                               // time of drawing.
                                               set_scan_path_target_file(h, c);
                                           })))
                       .child(radio_option("video-library-scan-path-target-directory", "Directory",
                                           s.scan_path_target == ScanPathTarget::Directory, disabled,
                                           on_home(weak, [](DesktopHome& h, HomeContext& c) {
                                               set_scan_path_target_directory(h, c);
                                           }))));

    // These copies are captured by the toggle handlers below, which thus report the value the user
    // saw when clicking. A box drawn unchecked passes false, even if the setting has changed in
    // the meantime.
    const bool overwrite = s.scan_overwrite_existing;
    const bool replace_ts = s.scan_replace_ts_with_mp4;
    // flex_1 with a minimum width of 0 lets this group shrink below the width of its content, so
    // its controls wrap within it and the start button keeps its place on the right.
    Element options =
        div()
            .flex_row()
            .flex_wrap()
            .items_center()
            .gap(rems(0.5f))
            .flex_1()
            .min_w(px(0))
            .child(labelled(label("Model"),
                            form_dropdown(home, weak, window, app, "video-library-scan-model",
                                          scan_settings_model_label(s), disabled,
                                          [&] { return build_scan_model_option_list(weak, in.model_options, s); })))
            .child(labelled(label("Downscale"),
                            form_dropdown(home, weak, window, app, "video-library-scan-downscale",
                                          std::string(scan_downscale_label(in.effective_downscale)), disabled, [&] {
                                              // The reference captures here are sound because
                                              // form_dropdown calls this function before it
                                              // returns and does not keep it.
                                              return build_scan_downscale_option_list(weak, in.downscale_options,
                                                                                      in.effective_downscale);
                                          })))
            .child(labelled(label("FPS"),
                            form_dropdown(home, weak, window, app, "video-library-scan-fps",
                                          std::string(scan_fps_label(s.scan_fps_target)), disabled, [&] {
                                              return build_scan_fps_option_list(weak, in.fps_options,
                                                                                s.scan_fps_target);
                                          })))
            .child(check_box_row("video-library-scan-overwrite-existing", "Overwrite existing", overwrite, disabled,
                                 on_home(weak, [overwrite](DesktopHome& h, HomeContext& c) {
                                     toggle_scan_overwrite_existing(h, overwrite, c);
                                 })))
            .child(div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.25f))
                       .child(check_box_row("video-library-scan-replace-ts-with-mp4", "Replace with mp4", replace_ts,
                                            disabled, on_home(weak, [replace_ts](DesktopHome& h, HomeContext& c) {
                                                toggle_scan_replace_ts_with_mp4(h, replace_ts, c);
                                            })))
                       .child(help_circle()));

    // This row does not wrap; only the options inside it do. The button must not shrink, so all of
    // the narrowing falls on them.
    Element row2 = div()
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5f))
                       .w_full()
                       .child(std::move(options))
                       .child(widgets::Button("video-library-scan-start-stop")
                                  .label("Start scan")
                                  .compact()
                                  .custom(in.start_colors)
                                  .disabled(in.start_disabled)
                                  .on_click(on_home(weak, [](DesktopHome& h, HomeContext& c) { start_scan(h, c); }))
                                  .render()
                                  .flex_shrink_0());

    // flex_shrink_0 keeps the card at its full height when the overlay is short of space, so its
    // rows are not squashed.
    return render_card_box(neutral(100), neutral(300))
        .id("video-library-scan-form")
        .flex_col()
        .gap(rems(0.5f))
        .w_full()
        .flex_shrink_0()
        .p(rems(0.75f))
        .child(std::move(row1))
        .child(std::move(row2));
}

}  // namespace orvane::desktop
