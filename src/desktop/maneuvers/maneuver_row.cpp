// One trick of the maneuver list: caret, name, Replay/Hide and Timeline buttons, count, and the
// replay timeline under the open trick.
#include "desktop/home/home.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/maneuvers/maneuvers_render.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

// Handles a press on the row header, outside the buttons. It toggles the maneuver through the same
// `apply_maneuver_selection` as the Replay button, and asks for a redraw only when that reports a
// change.
void on_maneuver_row_mouse_down(DesktopHome& home, const std::string& trick_id, std::size_t position, Window& window,
                                Context<DesktopHome>& cx) {
    window.focus(home.maneuvers.maneuvers_focus_handle);
    if (apply_maneuver_selection(home, trick_id, position, cx.app())) cx.notify();
}

}  // namespace

// Draws the row purely from the home's state; the handlers change that state and request a redraw
// instead of touching the elements.
Element render_maneuver_row(DesktopHome& home, const core::achievements::AchievementTrickCount& row,
                            std::size_t position, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    // Selection goes by position and expansion by trick id, so the two are independent. After a
    // collapse, for instance, the row is still selected, because `collapse_maneuver` leaves
    // `selected_row` alone.
    const bool selected = home.maneuvers.selected_row == position;
    const bool open = home.maneuvers.expanded_trick_id && *home.maneuvers.expanded_trick_id == row.trick_id;
    // Runs for each row on each render, which is affordable because `chart_event_key_for_trick`
    // remembers its answers. Without a key the Timeline button is disabled.
    const bool has_chart_key = chart_event_key_for_trick(home, row.trick_id).has_value();
    const FocusHandle focus = home.maneuvers.maneuvers_focus_handle;
    // The handlers outlive this call and capture their own copy of the id; `row` is a reference
    // into a list that may be sorted again before the click arrives.
    const std::string trick_id = row.trick_id;

    // The column has a fixed width and does not shrink, so the buttons line up from row to row and
    // a long name is truncated instead.
    Element buttons = div()
                          .id("achievements-buttons", position)
                          .flex_row()
                          .items_center()
                          .justify_end()
                          .gap(rems(0.5f))
                          .w(px(kManeuverButtonColumnWidth))
                          .flex_shrink_0()
                          .on_mouse_down(MouseButton::Left,
                                         [focus](const MouseDownEvent&, EventContext& ecx) {
                                             ecx.window().focus(focus);
                                             // Without this, one click on Replay would act twice:
                                             // the press would reach the header and expand the
                                             // maneuver, then the click would find it expanded and
                                             // collapse it again.
                                             ecx.stop_propagation();
                                         })
                          .child(widgets::Button(element_id("achievements-replay", position))
                                     .label(open ? "Hide" : "Replay")
                                     .compact()
                                     .on_click([view, trick_id, position](const ClickEvent&, EventContext& ecx) {
                                         // Serves Replay and Hide alike:
                                         // `apply_maneuver_selection` decides from the state at
                                         // the time of the click, not from the label that was
                                         // drawn.
                                         view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                             ecx.window().focus(h.maneuvers.maneuvers_focus_handle);
                                             if (apply_maneuver_selection(h, trick_id, position, hcx.app()))
                                                 hcx.notify();
                                         });
                                     }))
                          .child(widgets::Button(element_id("achievements-chart", position))
                                     .label("Timeline")
                                     .compact()
                                     .disabled(!has_chart_key)
                                     .on_click([view, trick_id](const ClickEvent&, EventContext& ecx) {
                                         view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                             // Focus is set again on the click, after the press
                                             // handler of the column has already done so, and
                                             // before the chart opens.
                                             ecx.window().focus(h.maneuvers.maneuvers_focus_handle);
                                             open_maneuver_chart(h, trick_id, hcx);
                                         });
                                     }));

    // The header reacts to the press, while its buttons wait for the full click. The background of
    // a selected row is very faint: 0.12 times 0.22 gives an opacity of about 0.026.
    Element header =
        div()
            .id("achievements-row-header", position)
            .flex_row()
            .items_center()
            .w_full()
            .p(rems(0.5f))
            .gap(rems(1))
            .cursor_pointer()
            .bg(selected ? palette_color("blue", 500).opacity(0.12f * 0.22f) : white())
            .on_mouse_down(MouseButton::Left,
                           [view, trick_id, position](const MouseDownEvent&, EventContext& ecx) {
                               // The press goes through the weak view, so the element does not
                               // keep the home alive.
                               view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                                   on_maneuver_row_mouse_down(h, trick_id, position, ecx.window(), hcx);
                               });
                           })
            .child(div()
                       .flex_1()
                       .min_w(px(0))
                       .child(div()
                                  .flex_row()
                                  .w_full()
                                  .items_center()
                                  .gap(rems(0.5f))
                                  .child(div().text_xs().text_color(neutral(500)).child(open ? "\u25BE" : "\u25B8"))
                                  .child(div()
                                             .id("achievements-row-name", position)
                                             .flex_1()
                                             .min_w(px(0))
                                             .text_sm()
                                             .text_color(neutral(900))
                                             .truncate()
                                             .child(maneuver_display_name(row.display_name)))))
            .child(std::move(buttons))
            .child(div()
                       .id("achievements-row-count", position)
                       .w(px(kManeuverCountColumnWidth))
                       .flex_shrink_0()
                       .pr(px(12))
                       .text_sm()
                       .font_bold()
                       .text_right()
                       .text_color(row.count < 1 ? neutral(500) : neutral(900))
                       .child(std::to_string(row.count)));

    // The outer box holds the header and, for an open row, the timeline, so both sit within one
    // border. Clipping the overflow keeps their square corners inside the rounded ones.
    Element item = div()
                       .id("achievements-row", position)
                       .flex_col()
                       .flex_shrink_0()
                       .w_full()
                       .bg(white())
                       .border()
                       .border_color(selected ? palette_color("blue", 600).opacity(0.35f) : neutral(200))
                       .rounded(rems(0.25f))
                       .overflow_hidden()
                       .child(std::move(header));
    // Only the open row gathers these inputs and renders a timeline; closed rows skip the work.
    if (open) {
        ManeuverReplayInputs inputs;
        // A pointer, not a copy, so the events must stay in place while the timeline is drawn. The
        // indices on the next line are copied and refer to positions in this very vector.
        inputs.events = &home.maneuvers.maneuver_events;
        inputs.visible_indices = home.maneuvers.maneuver_visible_indices;
        inputs.loading = home.maneuvers.maneuver_timeline_loading;
        inputs.error = home.maneuvers.maneuver_timeline_error;
        // A position in `visible_indices`, not in the event list; the cards compare it with their
        // own position.
        inputs.selected_position = home.maneuvers.selected_visible_index;
        inputs.offline = home.offline_mode;
        inputs.unavailable_sources = &home.source_check.unavailable_sources;
        // The section is added after the header in a column, so the timeline opens beneath its own
        // row and pushes the rows below down.
        item.child(div()
                       .id("achievements-replay-section", position)
                       .w_full()
                       .border_t()
                       .border_t_color(selected ? palette_color("blue", 600).opacity(0.2f) : neutral(200))
                       .child(render_maneuver_replay_timeline(home, inputs, window, cx)));
    }
    return item;
}

}  // namespace orvane::desktop
