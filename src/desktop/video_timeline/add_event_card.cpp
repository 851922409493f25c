/*
 * Draws the add-event card and handles its presses. build_add_event_card_args copies the typed
 * text's matches, the write state and any messages out of the main view, and
 * render_add_timeline_event_form turns that snapshot, plus the view's live text inputs, into
 * elements. Presses travel back through a weak handle: a type row rewrites the typed text, so the
 * next snapshot has another list and new-type note, and the save button hands over to
 * save_add_event. Both end in cx.notify(), which asks for the redraw that shows the change.
 */
#include "desktop/video_timeline/add_event_card.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_editor.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/list.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

constexpr float kAddEventCardWidth = 320;
constexpr float kTimeInputWidth = 56;
// Goes to the virtual list as its row height. option_list_height takes just the row count, so a
// change here does not reach the height of the box around the list.
constexpr float kAddEventCardOptionRowHeight = 34;

Element add_event_card_small_text(std::string text, Hsla color) {
    return div().text_xs().text_color(color).child(std::move(text));
}

Element time_field(Window& window, std::string_view id, HomeTextInput& input, std::string unit) {
    return div().flex_row().items_center().gap(px(4))
        .child(widgets::text_input(window, id, input.state, input.options).w(px(kTimeInputWidth)))
        .child(add_event_card_small_text(std::move(unit), neutral(600)));
}

}  // namespace

AddEventCardArgs build_add_event_card_args(const DesktopHome& home) {
    const MetadataTarget types_target{MetadataTarget::TimelineEvent{}};
    // While the filter options are not loaded this list is empty, so any non-blank typed text
    // counts as a new type.
    const std::vector<std::string> all = sort_metadata_value_options(
        home.filter_options ? home.filter_options->event_types : std::vector<std::string>{}, std::nullopt);
    AddEventCardArgs args;
    args.shown_types = filter_metadata_value_options(all, home.metadata.add_event_type_text, types_target);
    const std::string_view typed = trim(home.metadata.add_event_type_text);
    // Compared with all saved types rather than the filtered ones, ignoring ASCII case. With
    // "Drift" saved, typing " drift " gives no new type, while "drift 2" does; blank text gives
    // none either.
    if (!typed.empty() &&
        std::none_of(all.begin(), all.end(), [&](const std::string& t) { return equals_ignore_ascii_case(t, typed); })) {
        args.new_type = std::string(typed);
    }
    // The status and error fields belong to whichever metadata edit is current, so they are copied
    // only when that edit is the add-event one. Otherwise the card would show another edit's
    // message.
    if (home.metadata.metadata_edit_target && home.metadata.metadata_edit_target->is_add_event()) {
        args.status = home.metadata.status_text;
        args.error = home.metadata.metadata_edit_error;
    }
    // Hashed from a constant, not from the typed text, so the save button's id stays the same
    // while the user types.
    args.hash = hash_element_id(kAddEventCardPopoverId);
    args.write_running = home.metadata.metadata_write_running;
    return args;
}

void choose_add_event_option(DesktopHome& home, const std::string& value) {
    home.metadata.add_event_type_text = value;
    // The typed text lives in two places that must change together: add_event_type_text drives the
    // filter and the new-type test, the input state is what the field shows. The new state takes
    // over the old focus handle, so the field stays the same focus target.
    home.inputs.add_event_type.state = widgets::TextInputState(home.inputs.add_event_type.state.focus, value);
}

std::vector<Element> render_add_event_option_rows(const std::vector<std::string>& types, std::size_t begin,
                                                  std::size_t end, bool write_running,
                                                  const WeakEntity<DesktopHome>& view) {
    std::vector<Element> rows;
    // The end is clamped to the list, and a begin at or past it gives no rows.
    for (std::size_t i = begin; i < std::min(end, types.size()); ++i) {
        // The press runs after this call, so it owns a copy of the type's text. It carries the
        // saved spelling, while the row label has its whitespace collapsed; the chosen value
        // therefore still equals the saved type.
        ClickFn press = [view, value = types[i]](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                choose_add_event_option(h, value);
                cx.notify();
            });
        };
        // The id follows the row's place in the filtered list, so the same id can stand for
        // another type once the typed text changes.
        rows.push_back(build_option_row_button(element_id("videos-timeline-add-event-option", i),
                                               collapse_whitespace(types[i]), build_neutral_outline_button_colors(),
                                               write_running, std::move(press)));
    }
    return rows;
}

Element render_add_timeline_event_form(const AddEventCardArgs& args, DesktopHome& home, WeakEntity<DesktopHome> view,
                                       Window& window) {
    Element card = div().id("videos-timeline-add-event-card").flex_col().gap(px(6)).w(px(kAddEventCardWidth)).p(px(8))
                       .rounded(rems(0.375f)).border(1).border_color(neutral(300)).bg(white())
                       .child(add_event_card_small_text("Add timeline event", neutral(700)))
                       .child(render_caption_text("Time"))
                       .child(div().flex_row().items_center().gap(px(8))
                                  .child(time_field(window, "videos-timeline-add-event-minutes",
                                                    home.inputs.add_event_minutes, "min"))
                                  .child(time_field(window, "videos-timeline-add-event-seconds",
                                                    home.inputs.add_event_seconds, "sec")))
                       .child(render_caption_text("Event type"))
                       .child(widgets::text_input(window, "videos-timeline-add-event-type", home.inputs.add_event_type.state,
                                                  home.inputs.add_event_type.options)
                                  .w_full());
    const std::size_t count = args.shown_types.size();
    if (count > 0) {
        const float height = option_list_height(count);
        // The row callback gets its own copy of the types because `args` may be a temporary, as it
        // is in render_timeline_add_event_card.
        std::vector<std::string> types = args.shown_types;
        const bool running = args.write_running;
        // The match count is part of the id, so going from 12 matches to 3 makes this a different
        // element.
        card.child(div().id(element_id("videos-timeline-add-event-options-scroll", count)).flex_col().w_full()
                       .h(px(height)).flex_shrink_0()
                       .child(widgets::virtual_list(window, "videos-timeline-add-event-options-list", count,
                                                    kAddEventCardOptionRowHeight,
                                                    [types = std::move(types), running, view](std::size_t b,
                                                                                              std::size_t e) {
                                                        return render_add_event_option_rows(types, b, e, running, view);
                                                    })
                                  .size_full()));
    } else {
        card.child(add_event_card_small_text("No matching saved event types yet.", neutral(500)));
    }
    // Independent of the list above: text that matches part of a saved type can list that type and
    // still be announced as new.
    if (args.new_type)
        card.child(add_event_card_small_text("New event type will be added: " + *args.new_type, neutral(600)));
    // The press carries no values. save_add_event gets the main view alone, so it works on the
    // view's state at press time, not on what this frame drew.
    ClickFn save = [view](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& cx) {
            save_add_event(h);
            cx.notify();
        });
    };
    Element button = widgets::Button(element_id("videos-timeline-add-event-save", args.hash))
                         .label("Save event")
                         .custom(build_blue_outline_button_colors())
                         .disabled(args.write_running)
                         .on_click(std::move(save));
    button.w_full();
    card.child(std::move(button));
    if (args.status) card.child(add_event_card_small_text(*args.status, neutral(600)));
    if (args.error) card.child(add_event_card_small_text(*args.error, palette_color("red", 600)));
    return card;
}

Element render_timeline_add_event_card(DesktopHome& home, WeakEntity<DesktopHome> view, Window& window, App&) {
    return render_add_timeline_event_form(build_add_event_card_args(home), home, std::move(view), window);
}

}  // namespace orvane::desktop
