/*
 * Draws the timeline page and keeps the pointer state of its chart. Rendering first brings a
 * cached plot and its labels up to date, then builds the chart, legend, status lines and filters
 * panel from them. The laid-out rectangle of the plot is known only at paint time, so a probe
 * stores it in home.library_timeline and asks for another frame; until then hover, drag and
 * tooltip are not drawn. The mouse handlers turn pointer positions into bucket indices through
 * that rectangle, write them to the same state, and notify so that the next frame shows them.
 */
#include "desktop/library_timeline/library_timeline.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/library_timeline/chart_selection.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters/filters_panel.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/library_timeline/timeline_chart.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/chart.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <array>
#include <functional>

namespace orvane::desktop {

//! What the cached plot was built from. The chart data is compared by the identity and size
//! of its lists and the text of their end entries: a refresh moves new lists in and the range
//! pruning shortens them, either of which changes these.
struct TimelineChartCacheKey {
    std::vector<std::uint64_t> data;
    bool selected_runs = false;
    std::vector<std::string> event_types;
    std::vector<std::string> metric_names;
    ChartBucket bucket = ChartBucket::Daily;
    ChartGroupBy group_by = ChartGroupBy::None;
    std::set<std::string> legend;

    // Compares member by member. A further input of the plot has to become a member here and be
    // filled in current_chart_cache, or a change of it would leave the old plot on screen.
    friend bool operator==(const TimelineChartCacheKey&, const TimelineChartCacheKey&) = default;
};

//! The widths the cached labels were placed for.
struct TimelineChartWidths {
    // Empty until the plot layer has been laid out once.
    std::optional<float> plot_width;
    float viewport_width = 0;

    friend bool operator==(const TimelineChartWidths&, const TimelineChartWidths&) = default;
};

//! The plot outlives width changes; only the labels follow them.
struct TimelineChartCache {
    TimelineChartCacheKey key;
    // Shared with the paint callbacks, so a plot still being drawn survives the replacement of the
    // cache.
    std::shared_ptr<const TimelineChartPlot> plot;
    TimelineChartWidths widths;
    TimelineChartLabels labels;
};

namespace {

using namespace orvane::ui;

// The plot takes the upper 302 of these, which leaves 18 for the x-axis labels.
constexpr float kChartAreaHeight = 320;
// Above the content row: the title bar, the page's padding, the mode bar and the gap below it.
constexpr float kRowChrome = 44 + 2 * 16 + 32 + 12;
constexpr float kPlotHeight = 302;
// Quarters of kPlotHeight, so a change of that height has to be carried over here: 302 / 4 = 75.5.
constexpr std::array<float, 5> kTickTops = {0, 75.5f, 151, 226.5f, 302};

Hsla palette(std::string_view scale, int shade) { return widgets::palette_color(scale, shade); }
std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The address and size catch a list that was replaced or shortened; the end entries catch new
// content of the same size at a reused address. An edit in place between the ends would not show,
// so lists have to be replaced or resized rather than changed in the middle.
void fingerprint_counts(std::vector<std::uint64_t>& out, const std::vector<core::EventTrendBucket>& list) {
    out.push_back(reinterpret_cast<std::uintptr_t>(list.data()));
    out.push_back(list.size());
    // front() and back() need an entry; an empty list is told by its size alone.
    if (list.empty()) return;
    out.push_back(text_hash(list.front().bucket) ^ static_cast<std::uint64_t>(list.front().count));
    out.push_back(text_hash(list.back().bucket) ^ static_cast<std::uint64_t>(list.back().count));
}

// Takes in the bucket texts of the end points but not their values, so new values have to arrive
// in a new list to be noticed.
void fingerprint_ranges(std::vector<std::uint64_t>& out, const std::vector<core::MetricTrendPoint>& list) {
    out.push_back(reinterpret_cast<std::uintptr_t>(list.data()));
    out.push_back(list.size());
    if (list.empty()) return;
    out.push_back(text_hash(list.front().bucket));
    out.push_back(text_hash(list.back().bucket));
}

// Flattens all five chart members into one list of numbers. Each map's size goes in ahead of its
// entries and each list's size ahead of its hashes, so entries moving from one map to the next do
// not read as the same data.
std::vector<std::uint64_t> chart_data_fingerprint(const RefreshChartData& charts) {
    std::vector<std::uint64_t> out;
    fingerprint_counts(out, charts.event_trend);
    out.push_back(charts.event_trend_by_type.size());
    for (const auto& [key, list] : charts.event_trend_by_type) {
        out.push_back(text_hash(key));
        fingerprint_counts(out, list);
    }
    out.push_back(charts.metric_trend_by_name.size());
    for (const auto& [key, list] : charts.metric_trend_by_name) {
        out.push_back(text_hash(key));
        fingerprint_ranges(out, list);
    }
    out.push_back(charts.grouped_event_series.size());
    for (const auto& [key, list] : charts.grouped_event_series) {
        out.push_back(text_hash(key));
        fingerprint_counts(out, list);
    }
    out.push_back(charts.grouped_metric_series.size());
    for (const auto& [key, list] : charts.grouped_metric_series) {
        out.push_back(text_hash(key));
        fingerprint_ranges(out, list);
    }
    return out;
}

// The first visible series stands for all: the axis labels, the mouse handlers and the hover line
// use this one count, so they agree on where a bucket lies.
std::size_t bucket_count(const TimelineChartPlot& plot) {
    return plot.visible_series.empty() ? 0 : plot.visible_series.front().points.size();
}

// The chart bounds must be set, since they are dereferenced here; both mouse handlers return early
// without them.
std::optional<std::size_t> bucket_under(const DesktopHome& home, std::size_t count, Point pointer) {
    if (count == 0) return std::nullopt;
    return widgets::ChartGeometry{*home.library_timeline.timeline_chart_bounds}.index_at(pointer, count);
}

Element status_line(std::string text, Hsla color) { return div().text_sm().text_color(color).child(std::move(text)); }

//! The x-axis labels under the plot, at the label points.
Element x_axis_labels(const TimelineChartPlot& plot, const TimelineChartLabels& placed, float rem_size) {
    std::vector<widgets::ChartAxisLabel> labels;
    labels.reserve(placed.label_points.size());
    for (std::size_t i = 0; i < placed.label_points.size(); ++i) {
        labels.push_back({placed.label_indices[i], bucket_display_label(placed.label_points[i].bucket, plot.bucket)});
    }
    ResolvedTextStyle style;
    style.size = 0.75f * rem_size;
    style.line_height = style.size * default_line_height_factor;
    style.color = neutral(600);
    const std::size_t count = bucket_count(plot);
    // The callback runs at paint time, after this function has returned, so it owns the labels,
    // style and count instead of referring to the arguments.
    return canvas([labels = std::move(labels), style, count](const Bounds& b, Painter& painter) {
               // Keeps a label near an end from spilling out of the canvas; the pop below has to
               // match.
               painter.push_clip(b);
               widgets::paint_chart_x_labels(painter, widgets::ChartGeometry{b}, count, labels, style);
               painter.pop_clip();
           })
        .absolute()
        .inset(px(0));
}

//! The invisible canvas over the plot layer that reports where it was laid out: a rectangle
//! other than the stored one is stored before the next frame, which then draws once more.
Element bounds_probe(const DesktopHome& home, Window& window, const WeakEntity<DesktopHome>& weak) {
    // The paint callback receives no window, so the pointer is captured for it.
    Window* target = &window;
    return canvas([stored = home.library_timeline.timeline_chart_bounds, target, weak](const Bounds& b, Painter&) {
               // This compares with the bounds stored when the element was built. Equality ends
               // the cycle of store, notify and draw, so a settled layout asks for no further
               // frame.
               if (stored == b) return;
               // Storing changes the view and notifies it, so it waits for the next frame instead
               // of happening in the middle of painting. The weak handle does not keep the view
               // alive until then.
               target->on_next_frame([weak, b](Window&, App& app) {
                   weak.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) { store_chart_bounds(h, cx, b); });
               });
           })
        .absolute()
        .inset(px(0));
}

// Writes each tick twice, once at either side of the chart area, where the gutters are. The loop
// stops at the shorter of the tick list and kTickTops, so ticks beyond the fifth are not drawn.
Element y_axis_labels(const TimelineChartPlot& plot) {
    Element labels = div().absolute().inset(px(0));
    for (std::size_t i = 0; i < plot.y_ticks.size() && i < kTickTops.size(); ++i) {
        labels.child(div().absolute().top(px(kTickTops[i])).left(px(4)).text_sm().whitespace_nowrap().child(plot.y_ticks[i]));
        labels.child(div().absolute().top(px(kTickTops[i])).right(px(4)).text_sm().whitespace_nowrap().child(plot.y_ticks[i]));
    }
    return labels;
}

// Places the box in the coordinates of the whole chart area, gutters included. The index must lie
// within the first visible series; chart_area checks this before the call.
Element tooltip(const TimelineChartPlot& plot, const std::vector<ChartHoverEntry>& entries, std::size_t index,
                float gutter_width, float hover_x, float plot_width) {
    const std::string title = bucket_display_label(plot.visible_series.front().points[index].bucket, plot.bucket);
    // The width is estimated from the longest line, counted in code points so that multibyte text
    // is not taken as wider than it is.
    std::size_t chars = count_code_points(title);
    for (const auto& entry : entries) chars = std::max(chars, tooltip_row_char_count(entry));
    // A longest line of 24 characters gives 24 * 7 + 28 = 196. Three entries give a height of 3 *
    // 22 + 20 = 86; with none, one row is still reserved.
    const float width = std::clamp(static_cast<float>(chars) * 7 + 28, 160.0f, 360.0f);
    const float height = static_cast<float>(std::max<std::size_t>(entries.size(), 1)) * 22 + 20;
    const float total = std::max(2 * gutter_width + plot_width, 1.0f);
    const float room = std::max(total - width - 8, 8.0f);
    // Goes 12 right of the hover line, or flips to its left where that would not fit. With a total
    // of 680 and width 196, room is 476: a line at 300 puts the box at 312, while one at 500 would
    // need 512 and gets 500 - 196 - 12 = 292.
    const float left = hover_x + 12 <= room ? hover_x + 12 : std::min(std::max(hover_x - width - 12, 8.0f), room);
    float mean = 8;
    if (!entries.empty()) {
        float sum = 0;
        for (const auto& entry : entries) sum += entry.y;
        mean = sum / static_cast<float>(entries.size());
    }
    // Centres the box on the mean height of the hovered points, at least 8 from the top and, if it
    // fits, 8 above the plot's foot. With height 86, a mean of 100 gives 57, while a mean of 280
    // would give 237 and is held at 208.
    const float top = std::min(std::max(kPlotHeight - 8 - height, 8.0f), std::max(mean - height / 2, 8.0f));
    return div()
        .absolute()
        .left(px(left))
        .top(px(top))
        .flex_col()
        .p(rems(0.5f))
        .gap(rems(0.25f))
        .bg(white().opacity(0.985f))
        .border(1)
        .border_color(neutral(400).opacity(0.8f))
        .rounded(rems(0.25f))
        .text_color(neutral(900))
        .child(div().text_sm().whitespace_nowrap().child(title))
        .children(build_tooltip_rows(entries));
}

// Stacks the plot layer, the axes and the pointer overlays in one area of fixed height. There must
// be at least one visible series, because the release listener takes the points of the first;
// render_library_timeline checks that.
Element chart_area(DesktopHome& home, Window& window, const WeakEntity<DesktopHome>& weak,
                   const std::shared_ptr<const TimelineChartPlot>& shared, const TimelineChartLabels& labels) {
    const TimelineChartPlot& plot = *shared;
    const float g = labels.gutter_width;
    const std::size_t n = bucket_count(plot);
    const bool grouped = home.settings.chart_group_by != ChartGroupBy::None;

    // Inset by the gutter on both sides, so an x inside this layer needs g added before it is used
    // in the surrounding area.
    Element plot_layer = div()
                       .absolute()
                       .top(px(0))
                       .bottom(px(0))
                       .left(px(g))
                       .right(px(g))
                       .child(bounds_probe(home, window, weak))
                       .child(x_axis_labels(plot, labels, window.options().rem_size))
                       .child(canvas([shared, grouped](const Bounds& b, Painter& painter) {
                                  // Holding the shared plot keeps the series and colours alive
                                  // until painting, whatever happens to the cache in between.
                                  paint_timeline_chart(b, painter, shared->visible_series, shared->series_colors, grouped);
                              })
                                  .absolute()
                                  .inset(px(0)));

    Element area = div()
                       .relative()
                       .w_full()
                       .h(px(kChartAreaHeight))
                       .flex_shrink_0()
                       .on_mouse_down(MouseButton::Left,
                                      [weak, n](const MouseDownEvent& e, EventContext& ecx) {
                                          // The bucket count is the one this frame was drawn with,
                                          // so the press is read against the buckets the user
                                          // sees.
                                          weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                                              handle_chart_mouse_down(h, cx, n, e.position);
                                          });
                                      })
                       .on_mouse_move([weak, n](const MouseMoveEvent& e, EventContext& ecx) {
                           weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                               handle_chart_mouse_move(h, cx, n, e.position);
                           });
                       })
                       .on_mouse_up(MouseButton::Left,
                                    chart_mouse_up_listener(weak, plot.visible_series.front().points, n))
                       .on_mouse_up_out(MouseButton::Left, [weak](const MouseUpEvent&, EventContext& ecx) {
                           weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                               handle_chart_mouse_up_out(h, cx);
                           });
                       });
    // A press of any of the three buttons elsewhere drops the hover and the drag, although only
    // the left button starts one.
    for (const MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle}) {
        area.on_mouse_down_out(button, [weak](const MouseDownEvent&, EventContext& ecx) {
            weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { handle_chart_mouse_down_out(h, cx); });
        });
    }
    area.child(std::move(plot_layer))
        .child(div().absolute().top(px(0)).left(px(g)).w(px(1)).h(px(kPlotHeight)).bg(neutral(300)))
        .child(div().absolute().top(px(0)).right(px(g)).w(px(1)).h(px(kPlotHeight)).bg(neutral(300)))
        .child(y_axis_labels(plot));

    // On the first frame nothing can be placed yet; the probe stores the bounds and causes the
    // frame that passes this point.
    if (!home.library_timeline.timeline_chart_bounds) return area;
    const Bounds bounds = *home.library_timeline.timeline_chart_bounds;
    // The stored bounds are where the layer was painted, while the overlays are children of this
    // area. The same size at origin 0 gives positions within the layer, to which g is added.
    const widgets::ChartGeometry local{{0, 0, bounds.width, bounds.height}};
    // The hover index can outlive the plot it was taken from, so it is checked against the present
    // count before it indexes the points.
    const bool hovering =
        home.library_timeline.timeline_hover_bucket && *home.library_timeline.timeline_hover_bucket < n;
    std::vector<ChartHoverEntry> entries;
    float hover_x = 0;
    if (hovering) {
        hover_x = g + local.point_x(*home.library_timeline.timeline_hover_bucket, n);
        entries = hovered_bucket_entries(plot.visible_series, *home.library_timeline.timeline_hover_bucket,
                                         plot.series_colors, bounds);
        area.child(div()
                       .absolute()
                       .top(px(0))
                       .left(px(hover_x))
                       .w(px(1))
                       .h(px(kPlotHeight))
                       .bg(palette("blue", 500).opacity(0.45f)))
            .children(build_hover_markers(entries, hover_x));
    }
    // A press still on its first bucket is a click in the making and shows no band.
    if (home.library_timeline.timeline_drag_start && home.library_timeline.timeline_drag_end &&
        *home.library_timeline.timeline_drag_start != *home.library_timeline.timeline_drag_end) {
        // The two ends may come in either order: dragging from bucket 4 back to 2 gives the same
        // band as from 2 to 4, through the minimum and the absolute difference below.
        const float a = local.point_x(*home.library_timeline.timeline_drag_start, n),
                    b = local.point_x(*home.library_timeline.timeline_drag_end, n);
        area.child(div()
                       .absolute()
                       .top(px(0))
                       .h(px(kPlotHeight))
                       .left(px(g + std::min(a, b)))
                       .w(px(std::max(std::abs(b - a), 1.0f)))
                       .bg(palette("blue", 500).opacity(0.14f))
                       .border(1)
                       .border_color(palette("blue", 500).opacity(0.4f)));
    }
    // Added last so that the tooltip lies above the band, the hover line and the markers.
    if (hovering)
        area.child(tooltip(plot, entries, *home.library_timeline.timeline_hover_bucket, g, hover_x, bounds.width));
    return area;
}

// Lists aligned_series rather than visible_series, so the entries do not depend on which series
// are drawn at the moment.
Element legend(const TimelineChartPlot& plot, const DesktopHome& home, const WeakEntity<DesktopHome>& weak) {
    Element row = div()
                      .flex_row()
                      .flex_wrap()
                      .items_center()
                      .p(rems(0.5f))
                      .gap(rems(0.5f))
                      .bg(neutral(200))
                      .border(1)
                      .border_color(neutral(300))
                      .rounded(rems(0.25f));
    for (std::size_t i = 0; i < plot.aligned_series.size(); ++i) {
        row.child(build_legend_entry(plot.aligned_series, i, home, weak));
    }
    return row;
}

//! The cache brought up to date: the plot built again when its inputs changed, the labels
//! placed again when the plot or a width did.
const TimelineChartCache& current_chart_cache(DesktopHome& home, float viewport_width) {
    // The values are given by position and have to follow the member order of
    // TimelineChartCacheKey.
    TimelineChartCacheKey key{chart_data_fingerprint(home.library_timeline.charts),
                              home.settings.selected_runs,
                              home.settings.selected_event_types,
                              home.settings.selected_metric_names,
                              home.settings.bucket,
                              home.settings.chart_group_by,
                              home.library_timeline.timeline_legend_selection};
    const TimelineChartWidths widths{home.library_timeline.timeline_chart_bounds
                                         ? std::optional<float>(home.library_timeline.timeline_chart_bounds->width)
                                         : std::nullopt,
                                     viewport_width};
    auto& cache = home.library_timeline.timeline_chart_cache;
    // The key is tested first, because a new plot needs new labels even at unchanged widths.
    if (!cache || cache->key != key) {
        auto plot = std::make_shared<const TimelineChartPlot>(build_timeline_chart_plot(
            home.library_timeline.charts, home.settings, home.library_timeline.timeline_legend_selection));
        // The labels are placed before the plot pointer is moved into the cache below.
        TimelineChartLabels labels = place_timeline_chart_labels(*plot, widths.plot_width, widths.viewport_width);
        cache = std::make_shared<TimelineChartCache>(
            TimelineChartCache{std::move(key), std::move(plot), widths, std::move(labels)});
    } else if (cache->widths != widths) {
        // A resize lands here: the plot stays and only the label placement is computed again.
        cache->labels = place_timeline_chart_labels(*cache->plot, widths.plot_width, widths.viewport_width);
        cache->widths = widths;
    }
    // The reference points into the cache held by home and is good until a later call replaces
    // that cache.
    return *cache;
}

}  // namespace

// Returns shared ownership, so the plot stays usable after the cache has moved on to another.
std::shared_ptr<const TimelineChartPlot> timeline_chart_model(DesktopHome& home, float viewport_width) {
    return current_chart_cache(home, viewport_width).plot;
}

// Returns a copy, which later width changes do not touch.
TimelineChartLabels timeline_chart_labels(DesktopHome& home, float viewport_width) {
    return current_chart_cache(home, viewport_width).labels;
}

// Starts a press with both ends on the same bucket, so a release without movement counts as a
// click. A press in the area but on no bucket, such as in a gutter, discards any earlier one.
void handle_chart_mouse_down(DesktopHome& home, Context<DesktopHome>& cx, std::size_t count, Point pointer) {
    if (!home.library_timeline.timeline_chart_bounds) return;
    if (const auto index = bucket_under(home, count, pointer)) {
        home.library_timeline.timeline_hover_bucket = index;
        home.library_timeline.timeline_drag_start = index;
        home.library_timeline.timeline_drag_end = index;
    } else {
        home.library_timeline.timeline_drag_start.reset();
        home.library_timeline.timeline_drag_end.reset();
    }
    cx.notify();
}

// Follows the pointer with the hover and, during a press, with the far end of the drag. Moving off
// the buckets empties that end while the start stays, so the band disappears and comes back when
// the pointer returns.
void handle_chart_mouse_move(DesktopHome& home, Context<DesktopHome>& cx, std::size_t count, Point pointer) {
    if (!home.library_timeline.timeline_chart_bounds) return;
    const auto index = bucket_under(home, count, pointer);
    // Compared before the assignment; movement within one bucket then costs no redraw.
    bool changed = home.library_timeline.timeline_hover_bucket != index;
    home.library_timeline.timeline_hover_bucket = index;
    if (home.library_timeline.timeline_drag_start) {
        changed = changed || home.library_timeline.timeline_drag_end != index;
        home.library_timeline.timeline_drag_end = index;
    }
    if (changed) cx.notify();
}

// A release outside the chart area cancels the press without selecting. One inside the area but
// beside the plot goes to handle_chart_mouse_up instead.
void handle_chart_mouse_up_out(DesktopHome& home, Context<DesktopHome>& cx) {
    if (!home.library_timeline.timeline_drag_start && !home.library_timeline.timeline_drag_end) return;
    home.library_timeline.timeline_drag_start.reset();
    home.library_timeline.timeline_drag_end.reset();
    cx.notify();
}

void handle_chart_mouse_down_out(DesktopHome& home, Context<DesktopHome>& cx) {
    // Read before the reset, since it decides whether a redraw is asked for.
    const bool hovered = home.library_timeline.timeline_hover_bucket.has_value();
    home.library_timeline.timeline_hover_bucket.reset();
    home.library_timeline.timeline_drag_start.reset();
    home.library_timeline.timeline_drag_end.reset();
    if (hovered) cx.notify();
}

// Called from the page's own move listener, so the hover also ends when the pointer leaves the
// chart for another part of the page. It leaves a running press alone.
void clear_chart_hover_outside(DesktopHome& home, Context<DesktopHome>& cx, Point pointer) {
    if (!home.library_timeline.timeline_chart_bounds || !home.library_timeline.timeline_hover_bucket) return;
    if (widgets::ChartGeometry{*home.library_timeline.timeline_chart_bounds}.contains(pointer)) return;
    home.library_timeline.timeline_hover_bucket.reset();
    cx.notify();
}

// A new width makes the next frame place the labels again, which can change the gutters and so the
// bounds; the equality test stops the rounds once they settle.
void store_chart_bounds(DesktopHome& home, Context<DesktopHome>& cx, const Bounds& bounds) {
    if (home.library_timeline.timeline_chart_bounds == bounds) return;
    home.library_timeline.timeline_chart_bounds = bounds;
    cx.notify();
}

Element render_library_timeline(DesktopHome& home, Window& window, HomeContext& cx, float viewport_width) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const TimelineChartCache& chart = current_chart_cache(home, viewport_width);
    // Keeps the plot alive for the rest of this function, independent of the cache entry.
    const std::shared_ptr<const TimelineChartPlot> plot = chart.plot;
    const bool grouped = home.settings.chart_group_by != ChartGroupBy::None;

    // Grows into free room of the card; its basis is its content, which the card's automatic
    // height is made of.
    Element block = div().flex_col().flex_grow().flex_shrink().justify_end().gap(rems(0.5f));
    // Both are needed: without a visible series there is nothing to take points from, and without
    // bucket keys there is no axis. The two later status lines cover those cases, so one of the
    // three always appears.
    if (!plot->visible_series.empty() && !plot->bucket_keys.empty()) {
        block.child(chart_area(home, window, weak, plot, chart.labels)).child(legend(*plot, home, weak));
    }
    if (plot->has_zero_filled) {
        block.child(status_line("Zero-filled buckets are display-only continuity points.", neutral(600)));
    }
    if (!plot->visible_series.empty() && plot->bucket_keys.empty()) {
        // Series chosen, but no bucket holds a value: say so instead of an axis of zeros.
        block.child(status_line("Nothing to chart for the selected filters and time range.", neutral(600)));
    }
    if (plot->visible_series.empty()) {
        block.child(status_line(grouped ? "No grouped timeline values available for the selected filters."
                                        : "No series selected. Enable runs, events, or ranges.",
                                neutral(600)));
    }

    // In a row lower than the chart (a low window, the cuts draft docked below), the card
    // scrolls rather than cutting the chart off.
    const float row_height = std::max(page_viewport(home, window).height - kRowChrome, 0.0f);
    // The limit takes the fixed parts off the page's height: 44 + 32 + 32 + 12 = 120, so a
    // viewport 800 high lets the card grow to 680.
    Element card = div()
                       .id("timeline-chart-card")
                       .flex_col()
                       .flex_1()
                       .w_full()
                       .max_h(px(row_height))
                       .overflow_y_scroll()
                       .track_scroll(window.scroll_handle("timeline-chart-card-scroll"))
                       .p(rems(0.75f))
                       .gap(rems(0.5f))
                       .bg(neutral(100))
                       .border(1)
                       .border_color(neutral(300))
                       .rounded(rems(0.25f));
    // Progress and errors are added above the chart block and do not replace it, so the data
    // loaded earlier stays readable during a refresh or after a failed one.
    if (home.refresh_in_progress) card.child(status_line("Loading in progress...", palette("yellow", 700)));
    if (home.last_refresh_error) card.child(status_line("Error: " + *home.last_refresh_error, palette("red", 600)));
    card.child(std::move(block));

    return page_column()
        .p(rems(1))
        .gap(rems(0.75f))
        .bg_vertical_gradient(white(), neutral(100))
        .on_mouse_move([weak](const MouseMoveEvent& e, EventContext& ecx) {
            weak.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { clear_chart_hover_outside(h, cx, e.position); });
        })
        .child(render_video_library_mode_bar(home.active_tab, home.videos.list_panel_collapsed,
                                             home.filters_panel_collapsed, cx.weak_entity()))
        .child(div()
                   .flex_row()
                   .flex_1()
                   .min_h(px(0))
                   .items_center()
                   .w_full()
                   .gap(rems(0.75f))
                   .overflow_hidden()
                   .child(std::move(card))
                   .child(render_filters_panel(home, window, cx)));
}

}  // namespace orvane::desktop
