/*
 * Draws the filters panel, as a narrow strip or at full width, from the settings, filter options
 * and refresh state of the main view. The full panel is put together anew on each render, and its
 * buttons carry handlers that reach the view through a weak reference. Whether a dropdown is open
 * is kept in the view as a set of popover ids, and one prefix ties together trigger, popover and
 * open state. The content of an open dropdown is handed over as a callback that owns copies of
 * what it shows, so it does not depend on the locals of the render that made it. The text helpers
 * at the end decide which of several competing states a caption shows.
 */
#include "desktop/filters/filters_panel.hpp"

#include "desktop/chart_helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/filters/filter_option_lists.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/filters/shared_filters.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/popover.hpp"
#include "widgets/text_input.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <functional>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

constexpr float kCollapsedWidth = 68;
constexpr float kExpandedWidth = 252;
// Shared by the icon buttons, so a dropdown gives up the same width in any row that gains a clear
// button.
constexpr float kCompactButtonWidth = 34;

using HomeChange = void (*)(DesktopHome&, HomeContext&);

// The common shell of the strip and the full panel. It does not shrink, so whatever stands beside
// it has to give way in a narrow window.
Element panel_frame(float width) {
    return div()
        .flex_col()
        .w(px(width))
        .h_full()
        .flex_shrink_0()
        .p(rems(0.5f))
        .bg(neutral(100))
        .border(1)
        .border_color(neutral(300))
        .rounded(rems(0.25f));
}

// The caller supplies the id because the strip and the header each have such a button. With
// nothing to clear it is disabled rather than left out, so its neighbors do not move.
Element clear_all_button(std::string_view id, bool enabled, const HomeRef& home) {
    return widgets::Button(id)
        .icon("circle-x.svg")
        .compact()
        .tooltip("Clear active filters")
        .disabled(!enabled)
        .on_click(on_home_click(home, on_filters_clear_click))
        .render()
        .w(px(kCompactButtonWidth));
}

// Returns an open column holding just the heading; the caller appends its rows.
Element section(std::string_view label) {
    return div().flex_col().gap(rems(0.25f)).child(render_filter_section_label(label));
}

Element control_row() { return div().flex_row().items_center().gap(rems(0.25f)).w_full(); }

//! The content of a dropdown's popover, built only while it is open.
using ContentFn = std::function<Element(Window&, App&)>;

//! A dropdown of the panel: open while its popover id is in the open set, opening below its
//! trigger (above it where the window ends), taking the free width of its row.
Element panel_dropdown(const DesktopHome& home, const HomeRef& ref, Window& window, App& app, std::string_view prefix,
                       std::string label, const std::function<ContentFn()>& make_content) {
    // The prefix has to be unique within the panel: two dropdowns with the same one would share a
    // popover id and open together. The outer function, make_content, is called here and now, and
    // only while open, so it may capture by reference. The ContentFn it returns is kept by the
    // popover and must own its data.
    const std::string popover_id = dropdown_popover_id(prefix);
    // Read once, so the trigger and the decision to supply content agree within one render.
    const bool open = home.open_popovers.is_open(popover_id);
    widgets::Popover popover = dropdown_trigger(popover_id, ref, open)
                                   .anchor(widgets::PopoverAnchor::TopLeft)
                                   .trigger(widgets::dropdown_button(dropdown_trigger_id(prefix), label, true).w_full());
    // The setters change the popover in place; the list is only built while it shows.
    if (open) (void)std::move(popover).content(make_content());
    return std::move(popover).render(window, app).flex_1();
}

//! A multi-select dropdown with its clear button while anything is selected.
Element value_filter_row(const DesktopHome& home, const HomeRef& ref, Window& window, App& app,
                         std::string_view prefix, std::string_view label,
                         const std::vector<std::string>* options, const std::vector<std::string>& selected,
                         Element (*build_list)(const OptionListData&, Window&), const char* clear_id,
                         const char* clear_tooltip, HomeChange clear) {
    // The count is the size of the stored selection, not the number of ticked rows. With two
    // drones selected, one of which is no longer among the options, the trigger still reads
    // "Drones (2)".
    Element row = control_row().child(panel_dropdown(
        home, ref, window, app, prefix, std::string(label) + " (" + std::to_string(selected.size()) + ")", [&] {
            // Reached only while the dropdown is open, so a closed row copies no option vectors.
            // Null options stand for filter options that are not there yet and give an empty list.
            OptionListData data{options ? *options : std::vector<std::string>{}, selected, ref};
            // The copy moves into the callback, since the local `data` is gone by the time the
            // list is built.
            return ContentFn([data = std::move(data), build_list](Window& w, App&) { return build_list(data, w); });
        }));
    // Depends on the selection alone, so a stored selection can be cleared even while there are no
    // options to list.
    if (!selected.empty()) row.child(render_filter_clear_button(clear_id, clear_tooltip, on_home_click(ref, clear)));
    return row;
}

// Only the clear button depends on `any_active`; the refresh button stays enabled. The title may
// shrink to nothing, which keeps both buttons inside the panel.
Element header(bool any_active, const HomeRef& ref) {
    return div()
        .flex_row()
        .w_full()
        .items_center()
        .justify_between()
        .child(div().flex_1().min_w(px(0)).child(render_section_title("Filters")))
        .child(div()
                   .flex_row()
                   .gap(rems(0.25f))
                   .child(widgets::Button("shared-filters-refresh")
                              .label("\u21bb")
                              .compact()
                              .tooltip("Refresh data")
                              .on_click(on_home_click(ref, on_filters_refresh_click))
                              .render()
                              .w(px(kCompactButtonWidth)))
                   .child(clear_all_button("shared-filters-clear-expanded", any_active, ref)));
}

Element map_area_row(const DesktopHome& home, const HomeRef& ref) {
    const bool area = home.settings.map_position_filter.has_value();
    // The locations count only while an area is set. With 12 locations on the map the button reads
    // "Map area (0)" without the filter and "Map area (12)" with it.
    const std::size_t located = area ? home.library_map.map_locations.size() : 0;
    // The button sets no filter itself. It leads to the map, where a marker is clicked, so it
    // needs no popover like the other rows.
    Element row = control_row().child(widgets::Button("shared-map-area-filter")
                                          .label("Map area (" + std::to_string(located) + ")")
                                          .compact()
                                          .tooltip("Click a map marker to filter by map area")
                                          .on_click(on_home_click(ref, show_library_map_mode))
                                          .render()
                                          .flex_1());
    if (area) {
        row.child(render_filter_clear_button("shared-location-clear", "Clear map area filter",
                                             on_home_click(ref, on_map_area_filter_clear_click)));
    }
    return row;
}

// Pairs the number of hidden videos with the minimum duration that can be typed or stepped. All
// three controls work on the view, none on state kept in the elements.
Element hidden_section(DesktopHome& home, Window& window, const HomeRef& ref) {
    // The text input works directly on state held by the view, which is why this function takes a
    // non-const view while the other rows do not. Elements are rebuilt at each render and could
    // not keep typed text.
    HomeTextInput& input = home.inputs.min_run_duration;
    return div()
        .flex_col()
        .gap(rems(0.25f))
        .child(div()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .child(render_filter_section_label("Hidden"))
                   .child(div().id("shared-hidden-count").text_xs().text_color(neutral(500)).child(
                       hidden_videos_text(home))))
        .child(control_row()
                   .child(div().flex_1().min_w(px(0)).text_xs().text_color(neutral(700)).child(
                       "Hide videos shorter than:"))
                   .child(widgets::Button("shared-min-run-duration-dec")
                              .label("-")
                              .compact()
                              .on_click(on_home_click(ref, on_min_run_duration_dec_click)))
                   // The seconds can be typed as well as stepped.
                   .child(div()
                              .id("shared-min-run-duration-value")
                              .flex_row()
                              .items_center()
                              .gap(px(2))
                              .min_w(px(44))
                              .text_xs()
                              .text_color(neutral(900))
                              .child(widgets::text_input(window, "shared-min-run-duration-input", input.state,
                                                         input.options)
                                         .w(px(56))
                                         .px(px(6)))
                              .child("s"))
                   .child(widgets::Button("shared-min-run-duration-inc")
                              .label("+")
                              .compact()
                              .on_click(on_home_click(ref, on_min_run_duration_inc_click))));
}

// Builds each section as a local element first and moves them into the frame at the end. The order
// on screen is therefore set by the final chain, not by the order of the blocks here.
Element expanded_panel(DesktopHome& home, Window& window, HomeContext& cx) {
    // Each handler gets a copy of this weak handle, so a handler still held by an element does not
    // keep the view alive.
    const HomeRef ref = cx.weak_entity();
    App& app = cx.app();
    const DesktopSettings& s = home.settings;
    const auto& options = home.filter_options;
    // Picks one vector of the filter options through a member pointer, or null while there are
    // none. The result points into the view and is meant for this render only; value_filter_row
    // copies from it what must last longer.
    const auto list = [&](const std::vector<std::string> core::service::FilterOptions::*field) {
        return options ? &((*options).*field) : nullptr;
    };
    // Worked out once for both the trigger and the list, so the caption and the custom row inside
    // the list show the same text.
    const TimeRangeLabel time_label = time_range_trigger_label(home);

    Element time = section("Time");
    time.child(control_row().child(panel_dropdown(home, ref, window, app, "shared-bucket",
                                                  std::string(chart_bucket_label(s.bucket)), [&] {
                                                      // Captures the bucket by value. `s` is a reference
                                                      // into the view, and this callback is kept beyond
                                                      // the current call.
                                                      return ContentFn([bucket = s.bucket, ref](Window&, App&) {
                                                          return build_bucket_option_list(bucket, ref);
                                                      });
                                                  })));
    // Kept in a local rather than added straight away, because a clear button may still have to
    // join the row.
    Element range_row = control_row().child(panel_dropdown(
        home, ref, window, app, "shared-time-range", time_label.text, [&] {
            // Takes the whole label: its flag decides whether the list starts with the custom row,
            // and its text fills that row.
            return ContentFn([range = s.range, label = time_label, ref](Window&, App&) {
                return build_time_range_option_list(range, label.custom_span, label.text, ref);
            });
        }));
    // The button follows time_filter_active rather than the label's custom_span flag, so the two
    // need not change together.
    if (time_filter_active(home)) {
        range_row.child(render_filter_clear_button("shared-time-range-clear", "Clear time range filter",
                                                   on_home_click(ref, on_time_range_clear_click)));
    }
    time.child(std::move(range_row));

    // Does not use section(), because here the heading shares its row with the runs button.
    Element series = div().flex_col().gap(rems(0.25f));
    series.child(control_row()
                     .child(render_filter_section_label("Series"))
                     .child(widgets::Button("shared-runs-toggle-inline")
                                .label("Runs (" + std::to_string(runs_count(home)) + ")")
                                .compact()
                                .selected(s.selected_runs)
                                .on_click(on_home_click(ref, on_runs_toggle_click))
                                .render()
                                .flex_1()))
        .child(value_filter_row(home, ref, window, app, "shared-event", "Maneuver",
                                list(&core::service::FilterOptions::event_types), s.selected_event_types,
                                build_event_option_list, "shared-event-clear", "Clear maneuver filter",
                                on_event_filter_clear_click))
        .child(value_filter_row(home, ref, window, app, "shared-range", "Metrics",
                                list(&core::service::FilterOptions::metric_names), s.selected_metric_names,
                                build_metric_option_list, "shared-range-clear", "Clear range filter",
                                on_metric_filter_clear_click))
        .child(control_row().child(panel_dropdown(home, ref, window, app, "shared-range-aggregate",
                                                  std::string(metric_aggregate_label(s.metric_aggregate)), [&] {
                                                      return ContentFn([aggregate = s.metric_aggregate, ref](Window&,
                                                                                                             App&) {
                                                          return build_metric_aggregate_option_list(aggregate, ref);
                                                      });
                                                  })));

    Element filters = section("Filters");
    // In each row the option field, the selection, the list builder and the clear handler must
    // belong to the same filter. They have the same types from row to row, so the compiler would
    // accept a mix-up, such as the drone selection with the VTX list.
    filters
        .child(value_filter_row(home, ref, window, app, "shared-drone", "Drones",
                                list(&core::service::FilterOptions::drone_names), s.selected_drone_names,
                                build_drone_option_list, "shared-drone-clear", "Clear drone filter",
                                on_drone_filter_clear_click))
        .child(value_filter_row(home, ref, window, app, "shared-vtx", "VTX",
                                list(&core::service::FilterOptions::vtx_types), s.selected_vtx_types,
                                build_vtx_option_list, "shared-vtx-clear", "Clear VTX filter", on_vtx_filter_clear_click))
        .child(value_filter_row(home, ref, window, app, "shared-object", "Objects",
                                list(&core::service::FilterOptions::object_keys), s.selected_object_keys,
                                build_object_option_list, "shared-object-clear", "Clear object filter",
                                on_object_filter_clear_click))
        .child(map_area_row(home, ref));

    // A lone control with its caption beside it instead of a heading above. The caption never
    // wraps, and the dropdown takes the width that is left.
    Element group_by = control_row()
                           .child(div().text_xs().text_color(neutral(700)).whitespace_nowrap().child("Group by"))
                           .child(panel_dropdown(home, ref, window, app, "shared-group-by",
                                                 std::string(chart_group_by_label(s.chart_group_by)), [&] {
                                                     return ContentFn([group = s.chart_group_by, ref](Window&, App&) {
                                                         return build_group_by_option_list(group, ref);
                                                     });
                                                 }));

    // The search text is held in home.inputs, so it does not depend on this element, which is not
    // built while the panel is collapsed.
    Element search = section("Search");
    search.child(widgets::text_input(window, "shared-description-search", home.inputs.description_search.state,
                                     home.inputs.description_search.options)
                     .w_full());

    // Scrolls in a window too short for all its sections.
    return panel_frame(kExpandedWidth)
        .id("shared-filters-panel")
        .overflow_y_scroll()
        .gap(rems(0.75f))
        .child(header(any_filter_active(home), ref))
        .child(std::move(time))
        .child(std::move(series))
        .child(std::move(filters))
        .child(std::move(group_by))
        .child(std::move(search))
        .child(hidden_section(home, window, ref));
}

}  // namespace

// Has no disabled state, unlike the button that clears everything: the rows above add it only
// while their filter is set.
Element render_filter_clear_button(std::string_view id, std::string_view tooltip, ClickFn on_click) {
    return widgets::Button(id)
        .icon("circle-x.svg")
        .compact()
        .tooltip(tooltip)
        .on_click(std::move(on_click))
        .render()
        .w(px(kCompactButtonWidth));
}

// Copies the text into the element, so the view passed in only has to last for the call.
Element render_filter_section_label(std::string_view text) {
    return div().text_xs().font_bold().text_color(neutral(700)).whitespace_nowrap().child(std::string(text));
}

// Both ends count as inside the span, so a caller with an exclusive end must step back first. The
// time of day is dropped: a span within one day gives a single date, a longer one gives two dates
// joined by "..".
std::string format_time_span_label(std::int64_t start, std::int64_t end) {
    const auto first = core::format_bucket_key("%Y-%m-%d", start);
    const auto last = core::format_bucket_key("%Y-%m-%d", end);
    // One end that cannot be formatted is enough to fall back to the general word, so half a span
    // is never shown.
    if (!first || !last) return "Custom";
    if (*first == *last) return *first;
    return *first + ".." + *last;
}

// The first match wins: a custom window, then a selected bucket on the videos tab, then the stored
// range. The flag returned with the text is true for the first two, and the time range list uses
// it to add its disabled row and leave the choices unmarked.
TimeRangeLabel time_range_trigger_label(const DesktopHome& home) {
    if (home.custom_time_window) {
        return {format_time_span_label(home.custom_time_window->first, home.custom_time_window->second), true};
    }
    // On any other tab a selected bucket is passed over and the caption shows the stored range.
    if (home.active_tab == HomeTab::Videos && home.selected_bucket_filter) {
        const ChartBucket bucket = home.settings.bucket;
        // A key that does not parse, or a bucket that cannot be stepped, falls through to the
        // stored range, so the trigger still has a caption.
        if (const auto start = parse_flexible_datetime(home.selected_bucket_filter->bucket_key, bucket)) {
            // `next` is where the following bucket starts, so one less is still inside this one. A
            // daily bucket thus reads as one date; without the -1 it would reach into the next day
            // and read as two. A weekly bucket shows its first and last day.
            if (const auto next = step_time_bucket(*start, bucket)) return {format_time_span_label(*start, *next - 1), true};
        }
    }
    return {std::string(time_range_label(home.settings.range)), false};
}

// The order of the checks matters. A full refresh comes first, so a count from earlier options is
// not shown while a new one is on its way. Without options, a stored error separates a failed load
// from one that has not finished.
std::string hidden_videos_text(const DesktopHome& home) {
    // An absent request counts as not full. A refresh of another kind is ignored too, so the
    // present count stays visible during it.
    const auto full = [](const std::optional<DesktopRefreshRequest>& request) {
        return request && request->kind == DesktopRefreshKind::Full;
    };
    if (full(home.active_refresh_request) || full(home.waiting_refresh_request)) return "Calculating...";
    // A library that failed to load has no count to wait for.
    if (!home.filter_options) return home.last_refresh_error ? "Unavailable" : "Calculating...";
    // A negative count is shown as "0 hidden", while 7 gives "7 hidden". The explicit type is
    // needed because std::max takes two arguments of one type and the literal 0 is an int.
    return std::to_string(std::max<std::int64_t>(home.filter_options->hidden_videos, 0)) + " hidden";
}

// The entry point for both forms of the panel. Since they are separate element trees, a control
// wanted in both has to be added to each.
Element render_filters_panel(DesktopHome& home, Window& window, HomeContext& cx) {
    // Returns before any dropdown or text input is built. Only the look changes: settings, open
    // popovers and typed text are left as they are.
    if (home.filters_panel_collapsed) {
        // The strip keeps the button that clears everything, so active filters can be dropped
        // without expanding the panel. Its id differs from the one in the header.
        return panel_frame(kCollapsedWidth)
            .id("shared-filters-strip")
            .items_center()
            .gap(rems(0.5f))
            .child(clear_all_button("shared-filters-clear-collapsed", any_filter_active(home), cx.weak_entity()))
            .child(render_caption_text("Filters"));
    }
    return expanded_panel(home, window, cx);
}

}  // namespace orvane::desktop
