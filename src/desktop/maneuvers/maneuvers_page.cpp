// The Maneuvers page: the replay panel with the preview, the split handle, and the sortable
// list of tricks with the opened trick's replay timeline.
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/maneuvers/maneuvers_render.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/preview/preview_player.hpp"
#include "desktop/ui_kit.hpp"
#include "platform/preview_host.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <string>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

// Takes the start ratio from the panel height the pressed handle was laid out with, not from the
// stored ratio, so the drag begins where the handle is drawn. A panel of 344 px in 800 px
// available gives 0.43.
void start_split_drag(DesktopHome& home, float pointer_y, const ManeuverPageLayout& layout, Context<DesktopHome>& cx) {
    auto& drag = home.maneuvers.maneuver_split_drag;
    drag.active = 1;
    drag.start_y = pointer_y;
    // Without a positive available height the division has no meaning, so a fixed ratio stands in.
    drag.start_ratio = layout.available_height > 0 ? layout.replay_panel_height / layout.available_height : 0.43f;
    drag.available_height = layout.available_height;
    // Stored at once, so that drag_split measures its first change against the ratio this drag
    // starts from.
    home.maneuvers.maneuver_split_ratio = drag.start_ratio;
    cx.notify();
}

// Works out the ratio from the drag's start on each move, not from the previous move. Small moves
// that are skipped are therefore not lost: they count as soon as their sum passes the threshold.
void drag_split(DesktopHome& home, float pointer_y, Context<DesktopHome>& cx) {
    if (home.maneuvers.maneuver_split_drag.active != 1) return;
    const float ratio = maneuver_split_ratio_for(home.maneuvers.maneuver_split_drag, pointer_y);
    // Changes of 0.001 or less cause no redraw; with 800 px available that is 0.8 px.
    if (std::abs(ratio - home.maneuvers.maneuver_split_ratio) > 0.001f) {
        home.maneuvers.maneuver_split_ratio = ratio;
        cx.notify();
    }
}

// Leaves the ratio as the last move stored it. The early return lets a release without a running
// drag pass with no redraw.
void end_split_drag(DesktopHome& home, Context<DesktopHome>& cx) {
    if (home.maneuvers.maneuver_split_drag.active != 1) return;
    home.maneuvers.maneuver_split_drag.active = 0;
    cx.notify();
}

// A `width` above zero gives a fixed column with its content at the right end; zero lets the cell
// take the remaining space. `on_press` is a plain function pointer, so the lambdas passed in can't
// capture and must reach their state through the home they are given.
Element maneuvers_page_header_cell(std::string_view id, std::string arrow, std::string_view label, bool active,
                                   float width, WeakEntity<DesktopHome> view, void (*on_press)(DesktopHome&)) {
    Element cell = div()
                       .id(id)
                       .flex_row()
                       .items_center()
                       .gap(rems(0.25f))
                       .text_xs()
                       .cursor_pointer()
                       .text_color(active ? neutral(900) : neutral(700))
                       .child(std::move(arrow))
                       .child(div().font_bold().child(std::string(label)))
                       .on_mouse_down(MouseButton::Left, [view, on_press](const MouseDownEvent&, EventContext& ecx) {
                           // The handler outlives this render call, so it holds a weak handle and
                           // goes through update to change the page. The notify belongs here
                           // because `on_press` only sets the sort order.
                           view.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
                               on_press(home);
                               cx.notify();
                           });
                       });
    if (width > 0) {
        cell.w(px(width)).flex_shrink_0().pr(px(12)).justify_end();
    } else {
        cell.flex_1();
    }
    return cell;
}

// Both count orders mark the Count header as active; only the arrow tells them apart. The Name
// order has a single direction, so pressing its header again changes nothing.
Element render_list_header(ManeuverSortOrder sort, float list_width, WeakEntity<DesktopHome> view) {
    const bool by_name = sort == ManeuverSortOrder::Name;
    const std::string count_arrow = sort == ManeuverSortOrder::CountAscending    ? "\u2191"
                                    : sort == ManeuverSortOrder::CountDescending ? "\u2193"
                                                                                 : "";
    // The childless cell in the middle holds the width of the rows' button column. Without it the
    // Maneuver header would stretch over that column.
    return div()
        .id("achievements-list-header")
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .w(px(list_width))
        .gap(rems(1))
        .px(rems(0.5f))
        .child(maneuvers_page_header_cell(
            "achievements-sort-name", by_name ? "\u2191" : "", "Maneuver", by_name, 0, view,
            [](DesktopHome& home) { home.maneuvers.maneuver_sort = ManeuverSortOrder::Name; }))
        .child(div().w(px(kManeuverButtonColumnWidth)).flex_shrink_0())
        .child(maneuvers_page_header_cell("achievements-sort-count", count_arrow, "Count", !by_name,
                                          kManeuverCountColumnWidth, view, [](DesktopHome& home) {
                                              // Any order other than ascending leads to ascending:
                                              // coming from Name, the first press gives ascending,
                                              // the second descending, the third ascending again.
                                              home.maneuvers.maneuver_sort =
                                                  home.maneuvers.maneuver_sort == ManeuverSortOrder::CountAscending
                                                      ? ManeuverSortOrder::CountDescending
                                                      : ManeuverSortOrder::CountAscending;
                                          }));
}

//! What the replay panel's preview shows: only the picked event's recording, never what
//! another page pointed the shared preview at.
struct ReplayPreview {
    PreviewSourceState source;
    std::string_view empty_message = "Open a maneuver and pick an event to replay it here.";
};

// Follows the selection to a recording path, then tries three cases in order: the shared source is
// ready for this path, the path is known to be absent, or its check is still pending. If none
// fits, the default source and message are returned.
ReplayPreview replay_preview(const DesktopHome& home) {
    ReplayPreview out;
    if (!home.maneuvers.expanded_trick_id || !home.maneuvers.selected_visible_index ||
        *home.maneuvers.selected_visible_index >= home.maneuvers.maneuver_visible_indices.size()) {
        return out;
    }
    // The selection is a position among the visible events, not an event index. With visible
    // indices {4, 7} and selection 1, the event is number 7.
    const std::size_t index = home.maneuvers.maneuver_visible_indices[*home.maneuvers.selected_visible_index];
    // The indices and the events are separate vectors, so the index is checked against the events
    // too before it is used.
    if (index >= home.maneuvers.maneuver_events.size() || !home.maneuvers.maneuver_events[index].input_path) return out;
    // The comparisons below need an exact match, so surrounding white space is removed first.
    const std::string path(trim(*home.maneuvers.maneuver_events[index].input_path));
    if (const PreviewSource* ready = home.preview_source.ready(); ready && ready->path == path) {
        out.source = home.preview_source;
    } else if (const auto status = home.source_check.unavailable_sources.status(path); status && !status->present) {
        out.source = PreviewSourceState::unavailable(std::string(kVideoSourceUnavailable) + " " +
                                                     std::string(source_unavailable_hint(status->network_share)));
    } else if (home.source_check.source_check_pending_path == path) {
        // `empty_message` is only a view, so it must point at text that outlives the returned
        // struct, as a literal does.
        out.empty_message = "Loading preview...";
    }
    return out;
}

Element render_replay_panel(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                            const ManeuverPageLayout& layout) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    // Only stores the deadline and asks for no redraw.
    PreviewHoverDeadlineFn hover = [view](ui::Clock::time_point until, App& app) {
        view.update(app, [&](DesktopHome& h, Context<DesktopHome>&) { h.preview.preview_hover_until = until; });
    };
    const ReplayPreview preview = replay_preview(home);
    // The panel keeps its computed height and doesn't shrink, so the list below takes up any
    // shortage. The native preview may show only when the source chosen above is ready and the
    // home allows it for this window.
    Element panel =
        render_card_box(white())
            .id("achievements-replay-panel")
            .flex_col()
            .h(px(layout.replay_panel_height))
            .min_h(px(180))
            .flex_shrink_0()
            .p(rems(0.75f))
            .gap(rems(0.5f))
            .overflow_hidden()
            .child(div()
                       .text_xs()
                       .font_family(kHeadingFamily)
                       .font_bold()
                       .text_color(neutral(700))
                       .child("Maneuver Replay"))
            .child(render_preview_player(
                hover, preview.source, std::nullopt, preview.source.ready() && home.native_preview_may_show(window),
                window, home.settings.video_preview_volume, layout.player_height, preview.empty_message));
    if (home.maneuvers.maneuver_replay_notice) {
        panel.child(div()
                        .id("achievements-replay-notice")
                        .text_xs()
                        .text_color(neutral(600))
                        .truncate()
                        .child(*home.maneuvers.maneuver_replay_notice));
    }
    if (home.maneuvers.maneuver_replay_error) {
        panel.child(div()
                        .id("achievements-replay-error")
                        .text_xs()
                        .text_color(palette_color("red", 600))
                        .truncate()
                        .child(*home.maneuvers.maneuver_replay_error));
    }
    return panel;
}

// The press handler keeps a copy of the layout, since it runs after this render has ended; the
// drag thus starts from the heights that were on screen.
Element maneuvers_page_render_split_handle(const DesktopHome& home, const ManeuverPageLayout& layout,
                                           WeakEntity<DesktopHome> view) {
    return render_split_handle("achievements-split-handle", home.maneuvers.maneuver_split_drag.active == 1,
                               neutral_split_handle_look(), [view, layout](float pointer_y, App& app) {
                                   view.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                                       start_split_drag(h, pointer_y, layout, cx);
                                   });
                               });
}

}  // namespace

// Returns whether the key was used, which the caller needs to decide if the event travels on. Up
// and down move through the sorted rows, left and right through the opened trick's visible events.
// Keys typed into a text field are left alone.
bool on_maneuvers_key_down(DesktopHome& home, Window& window, std::string_view key, Context<DesktopHome>& cx) {
    if (home.is_text_input_focused(window.focused())) return false;
    bool used = false;
    if (key == "up" || key == "down") {
        const std::size_t n = sorted_maneuvers(home.maneuvers).size();
        // Besides having nothing to open, an empty list would make `n - 1` below wrap round to a
        // huge value.
        if (n == 0) return false;
        const auto before = home.maneuvers.selected_row;
        std::size_t target = 0;
        // Stops at both ends instead of wrapping: with 5 rows, down on row 4 stays at 4 and up on
        // row 0 stays at 0. With no selection either key picks row 0.
        if (before) target = key == "up" ? (*before > 0 ? *before - 1 : 0) : std::min(*before + 1, n - 1);
        used = open_maneuver_at(home, target, cx.app());
        // An empty `before` differs from any target, so the first selection scrolls as well, while
        // a key press at the end of the list doesn't.
        if (used && before != target) home.maneuvers.maneuver_scroll_to_selected = true;
    } else if (key == "left" || key == "right") {
        const std::size_t n = home.maneuvers.maneuver_visible_indices.size();
        if (n == 0) return false;
        const auto at = home.maneuvers.selected_visible_index;
        std::size_t target = 0;
        if (at) target = key == "left" ? (*at > 0 ? *at - 1 : 0) : std::min(*at + 1, n - 1);
        used = focus_maneuver_event(home, target, key == "left" ? 1 : 2, window, cx);
    } else if (key == "space") {
        used = platform::toggle_native_preview_playback(window);
    }
    if (used) cx.notify();
    return used;
}

// Switches to the Chart tab in either case. Without a matching event the chart settings stay as
// they are and only the status line tells why.
void open_maneuver_chart(DesktopHome& home, std::string_view trick_id, Context<DesktopHome>& cx) {
    const auto key = chart_event_key_for_trick(home, trick_id);
    if (!key) {
        home.set_home_tab(HomeTab::Chart);
        home.library_status = "No chart event found for trick '" + std::string(trick_id) + "'";
        cx.notify();
        return;
    }
    // Replaces the whole event selection, so the chart is narrowed to this one trick and earlier
    // picks are dropped.
    home.settings.selected_event_types = {*key};
    home.settings.selected_runs = false;
    home.library_timeline.timeline_legend_selection.clear();
    home.set_home_tab(HomeTab::Chart);
    // If the home still counts no series as selected, runs are turned back on. This must come
    // before the save, so that the saved settings include the fallback.
    if (home.no_chart_series_selected()) home.settings.selected_runs = true;
    home.save_desktop_settings();
    // The maneuver filter narrows the library's rows as well as the chart: the refresh reads
    // both, as the maneuver dropdown's does.
    home.request_data_refresh(DesktopRefreshKind::Shared, cx);
    home.library_status = std::string(refresh_kind_status_text(DesktopRefreshKind::Charts));
    cx.notify();
}

ui::Element render_achievements_tab(DesktopHome& home, ui::Window& window, HomeContext& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    const auto& rows = sorted_maneuvers(home.maneuvers);

    ScrollHandle list_scroll = window.scroll_handle("achievements-row-list-scroll");
    // A one-time request, cleared even when no row is selected, so that later frames don't pull
    // the list back while the user scrolls.
    if (home.maneuvers.maneuver_scroll_to_selected) {
        if (home.maneuvers.selected_row) list_scroll.scroll_to_item(*home.maneuvers.selected_row);
        home.maneuvers.maneuver_scroll_to_selected = false;
    }

    const Size viewport = page_viewport(home, window);
    // The layout has to know about a message line beforehand, because the replay panel adds the
    // notice or error below the player.
    const bool message_line = home.maneuvers.maneuver_replay_notice || home.maneuvers.maneuver_replay_error;
    const ManeuverPageLayout layout =
        maneuver_page_layout(viewport.width, viewport.height, message_line, home.maneuvers.maneuver_split_ratio);

    Element list_panel = div()
                             .id("achievements-list-panel")
                             .flex_col()
                             .w(px(layout.list_width))
                             .h(px(layout.list_height))
                             .min_w(px(0))
                             .min_h(px(128))
                             .flex_1()
                             .gap(rems(0.5f))
                             .overflow_hidden()
                             // Over the rows, which leave room for the list's scroll bar once it scrolls.
                             .child(render_list_header(
                                 home.maneuvers.maneuver_sort,
                                 layout.list_width - (list_scroll.state()->gutter ? scrollbar_thickness : 0.0f), view));
    if (home.maneuvers.achievement_overview_error) {
        list_panel.child(div()
                             .id("achievements-overview-error")
                             .text_xs()
                             .text_color(palette_color("red", 600))
                             .child(*home.maneuvers.achievement_overview_error));
    }
    // The note is added above the list and doesn't replace it; the rows are still built below.
    if (!home.maneuvers.achievement_overview || home.maneuvers.achievement_overview->summary.total_count == 0) {
        list_panel.child(div().id("achievements-empty").text_xs().text_color(neutral(600)).child(
            "No trick occurrences detected yet. The catalog is shown below with zero counts."));
    }
    // The zero minimum height lets the list become shorter than its rows, which is what makes it
    // scroll inside the panel.
    Element list = div()
                       .id("achievements-row-list")
                       .flex_col()
                       .w(px(layout.list_width))
                       .flex_1()
                       .min_h(px(0))
                       .gap(rems(0.5f))
                       .overflow_y_scroll()
                       .track_scroll(list_scroll);
    // A row's position here is the index that `selected_row` and scroll_to_item use. Another child
    // placed before or between the rows would make the scroll land on the wrong one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        list.child(render_maneuver_row(home, rows[i], i, window, cx));
    }
    list_panel.child(std::move(list));

    Element card = render_card_box(neutral(100))
                       .id("achievements-card")
                       .flex_col()
                       .w_full()
                       .flex_1()
                       .min_h(px(0))
                       .p(rems(0.75f))
                       .gap(rems(0.25f))
                       .overflow_hidden()
                       .child(render_replay_panel(home, window, cx, layout))
                       .child(maneuvers_page_render_split_handle(home, layout, view))
                       .child(std::move(list_panel));
    // The drag is tracked on the whole card, not on the narrow handle, so the pointer may leave
    // the handle while dragging.
    card = track_split_drag(std::move(card), view, &drag_split, &end_split_drag);

    const FocusHandle focus = home.maneuvers.maneuvers_focus_handle;
    // A left press on the page focuses it, which is how the arrow and space keys come to reach the
    // key handler.
    return page_column()
        .id("achievements-page")
        .p(rems(1))
        .gap(rems(0.75f))
        .bg(neutral(50))
        .track_focus(focus)
        .focusable()
        .on_mouse_down(MouseButton::Left, [focus](const MouseDownEvent&, EventContext& ecx) { ecx.window().focus(focus); })
        .on_key_down([view](const KeyDownEvent& event, EventContext& ecx) {
            bool used = false;
            view.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
                used = on_maneuvers_key_down(home, ecx.window(), event.keystroke.key, cx);
            });
            // A key the page did not use goes on to other handlers; `used` also stays false if the
            // update doesn't run.
            if (used) ecx.stop_propagation();
        })
        .child(std::move(card));
}

}  // namespace orvane::desktop
