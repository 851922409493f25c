/*
 * Builds what a metadata popover shows: an action menu, or an editor with a text input, the
 * matching saved values, a button for a value not saved yet, and status and error lines. The
 * editor reads the typed text from the home's input state at each render and derives both the list
 * and the button from it. Clicks on an option or on that button take the same path through
 * on_metadata_value_chosen into save_metadata_edit, and both are disabled while a write is
 * running.
 */
#include "desktop/metadata/metadata_editor.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/list.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <memory>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

constexpr float kEditorWidth = 280;
constexpr float kEditorMaxHeight = 320;
// The pitch of the virtual list. Option buttons are 32 high, which leaves 2 px of each slot free.
constexpr float kOptionRowHeight = 34;
// Room for about five and a half rows (5 * 34 = 170, plus 18), so a longer list shows a cut-off
// row at its end.
constexpr float kOptionListMaxHeight = 188;

Element metadata_editor_small_text(std::string text, Hsla color) {
    return div().text_xs().text_color(color).child(std::move(text));
}

// Handle and value are captured by copy, since the click comes after the render that built the
// handler.
ClickFn choose_on_click(WeakEntity<DesktopHome> view, std::string value) {
    return [view, value = std::move(value)](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            on_metadata_value_chosen(h, value);
            cx.notify();
        });
    };
}

Element render_metadata_editor(MetadataPopoverContent& content, DesktopHome& home, WeakEntity<DesktopHome> view,
                               Window& window) {
    // The current target wins only when this popover is the current one and such a target is set;
    // otherwise the target the popover was built with applies. The reference points into content,
    // so the list callback below captures a copy.
    const MetadataTarget& target =
        content.is_current && content.current_target ? *content.current_target : content.target;
    const std::string& query = home.inputs.metadata_value.state.text;
    const std::vector<std::string> all = sort_metadata_value_options(std::move(content.values), content.current_value);
    // Shared ownership keeps the filtered strings alive for the list callback, which captures the
    // pointer and may outlive this function's locals.
    auto shown = std::make_shared<const std::vector<std::string>>(filter_metadata_value_options(all, query, target));
    std::optional<std::string> new_value;
    const std::string_view typed = trim(query);
    // The comparison runs over all saved values, not just the filtered ones, and ignores ASCII
    // case: typing " Rain " with "rain" saved offers no new value. Blank input offers none either.
    if (!typed.empty() &&
        std::none_of(all.begin(), all.end(), [&](const std::string& v) { return equals_ignore_ascii_case(v, typed); })) {
        new_value = std::string(typed);
    }

    Element editor = div().id(element_id("video-metadata-editor", content.hash)).flex_col().gap(px(6))
                         .w(px(kEditorWidth)).max_h(px(kEditorMaxHeight)).p(px(6)).rounded(rems(0.375f)).border(1)
                         .border_color(neutral(300)).bg(white());
    // Only an add-event target carries a frame offset. Converting before the division keeps the
    // fraction, so 83500 ms becomes 83.5 s.
    if (const auto* card = std::get_if<MetadataTarget::AddEvent>(&target.value)) {
        editor.child(metadata_editor_small_text(
            "Current frame: " + format_clock_duration(static_cast<double>(card->offset_ms) / 1000), neutral(600)));
    }
    editor.child(widgets::text_input(window, element_id("video-metadata-value-input", content.hash),
                                     home.inputs.metadata_value.state, home.inputs.metadata_value.options)
                     .w_full());
    const std::size_t count = shown->size();
    if (count > 0) {
        const bool running = content.write_running;
        // The count is part of the id, so the container gets a different id when filtering changes
        // the number of options.
        editor.child(div().id(element_id("video-metadata-options-scroll", count)).flex_col().w_full()
                         .h(px(option_list_height(count))).flex_shrink_0()
                         .child(widgets::virtual_list(window, "video-metadata-options-list", count, kOptionRowHeight,
                                                      [shown, target, running, view](std::size_t b, std::size_t e) {
                                                          return render_metadata_option_rows(*shown, b, e, target,
                                                                                             running, view);
                                                      })
                                    .size_full()));
    } else {
        // Covers both cases of an empty list: nothing saved at all, and nothing left after
        // filtering.
        editor.child(metadata_editor_small_text("No matching saved values yet.", neutral(500)));
    }
    if (new_value) {
        const std::string label = (target.is_add_event() ? "Add \"" : "Save \"") + *new_value + "\"";
        Element save = widgets::Button(element_id("video-metadata-custom-save", content.hash))
                           .label(label)
                           .custom(build_blue_outline_button_colors())
                           .disabled(content.write_running)
                           .on_click(choose_on_click(view, *new_value));
        save.w_full().flex_shrink_0();
        editor.child(std::move(save));
    }
    if (content.status) editor.child(metadata_editor_small_text(*content.status, neutral(600)));
    if (content.error) editor.child(metadata_editor_small_text(*content.error, palette_color("red", 600)));
    return editor;
}

}  // namespace

// Grows by whole rows between one row and the maximum: 0 and 1 give 34, 3 give 102, and 6 would
// need 204 but are cut to 188, beyond which the list scrolls.
float option_list_height(std::size_t count) {
    return std::max(kOptionRowHeight, std::min(static_cast<float>(count) * kOptionRowHeight, kOptionListMaxHeight));
}

// Builds the rows of the half-open range [begin, end) that the virtual list asks for. The end is
// clamped to the list's size, and a begin past it yields no rows.
std::vector<Element> render_metadata_option_rows(const std::vector<std::string>& shown, std::size_t begin,
                                                 std::size_t end, const MetadataTarget& target, bool write_running,
                                                 const WeakEntity<DesktopHome>& view) {
    std::vector<Element> rows;
    const std::size_t stop = std::min(end, shown.size());
    for (std::size_t i = begin; i < stop; ++i) {
        // The row shows a label made for the target, but its click passes on the stored value
        // itself, so the label's wording never gets saved. The id is the index in the filtered
        // list and therefore does not stick to a value as the filter changes.
        rows.push_back(build_option_row_button(element_id("video-metadata-option", i),
                                               metadata_option_label(shown[i], target),
                                               build_neutral_outline_button_colors(), write_running,
                                               choose_on_click(view, shown[i])));
    }
    return rows;
}

void on_metadata_value_chosen(DesktopHome& home, std::string value) { save_metadata_edit(home, std::move(value)); }

// The menu appears only in menu mode and while this popover is not the current one; once it is
// current, the same popover renders the editor. The content is taken by value, so both paths may
// move its fields out.
Element render_metadata_popover_content(MetadataPopoverContent content, DesktopHome& home,
                                        WeakEntity<DesktopHome> view, Window& window) {
    if (content.menu_mode && !content.is_current) {
        MetadataMenuArgs menu;
        menu.key = std::move(content.key);
        menu.hash = content.hash;
        menu.target = std::move(content.target);
        menu.event_seconds = content.event_seconds;
        menu.caller_preferred_index = content.caller_preferred_index;
        menu.editable = content.editable;
        menu.can_set_keyframe = content.can_set_keyframe;
        menu.is_keyframe = content.is_keyframe;
        return render_metadata_action_menu(menu, view);
    }
    return render_metadata_editor(content, home, view, window);
}

ui::Element build_option_row_button(const ui::ElementId& id, std::string_view label,
                                    const widgets::ButtonColors& colors, bool disabled, ui::ClickFn on_press) {
    widgets::Button button(id);
    // The button is turned into a plain element first, and the full width and fixed height are
    // then set on that element.
    ui::Element row = std::move(button).label(label).custom(colors).disabled(disabled).on_click(std::move(on_press));
    row.w_full().h(ui::px(32)).flex_shrink_0();
    return row;
}

}  // namespace orvane::desktop
