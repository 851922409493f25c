/*
 * Turns the release of a press on the timeline chart into a filter on the library. The listener
 * hands the release point to the release handler, which finds the bucket under it, takes and
 * clears the press kept in home.library_timeline, and then acts on a click or a drag. A drag sets
 * the custom time window, prunes the loaded chart entries to it, and only then commits the filter
 * change. Stored bucket indices are positions in the drawn list, so they are dropped when pruning
 * reports a change.
 */
#include "desktop/library_timeline/chart_selection.hpp"

#include "desktop/home/home.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {

namespace {
//! The painter's inset of the first and last bucket from the chart's sides.
constexpr float kChartInset = 6;
}  // namespace

// Rounds to the nearest bucket point. With x 100, width 212 and 5 buckets the span is 200; a
// pointer at x 160 gives dx 54, and floor(54 / 200 * 4 + 0.5) is 1.
std::optional<std::size_t> chart_bucket_at(const ui::Bounds& bounds, std::size_t shown, ui::Point pointer) {
    const bool inside = bounds.x <= pointer.x && pointer.x <= bounds.x + bounds.width && bounds.y <= pointer.y &&
                        pointer.y <= bounds.y + bounds.height;
    if (!inside || shown == 0) return std::nullopt;
    if (shown == 1) return 0;
    const float span = std::max(bounds.width - 2 * kChartInset, 0.0f);
    if (span == 0) return std::nullopt;
    // The clamp gives the side insets to the first and last bucket, so the index stays below
    // shown.
    const float dx = std::clamp(pointer.x - bounds.x - kChartInset, 0.0f, span);
    return static_cast<std::size_t>(std::floor(dx / span * static_cast<float>(shown - 1) + 0.5f));
}

void handle_chart_mouse_up(DesktopHome& home, ui::Context<DesktopHome>& cx, std::span<const TimelineChartPoint> buckets,
                           std::size_t shown, ui::Point pointer) {
    if (!home.library_timeline.timeline_chart_bounds) {
        home.library_timeline.timeline_drag_start.reset();
        home.library_timeline.timeline_drag_end.reset();
        return;
    }
    std::optional<std::size_t> index = chart_bucket_at(*home.library_timeline.timeline_chart_bounds, shown, pointer);
    // The bucket last reached may itself be empty, and then the release selects nothing.
    if (!index) index = home.library_timeline.timeline_drag_end;
    const std::optional<std::size_t> pressed = home.library_timeline.timeline_drag_start;
    // Cleared before the checks below, so a release that selects nothing still ends the press.
    home.library_timeline.timeline_drag_start.reset();
    home.library_timeline.timeline_drag_end.reset();
    if (!pressed || !index) return;

    if (*index == *pressed) {
        if (*index >= buckets.size()) return;
        home.library_timeline.timeline_hover_bucket = *index;
        home.select_trend_bucket(buckets[*index].bucket, cx);
        cx.notify();
        return;
    }
    // Ordered, so a drag to the left gives the same window as one to the right.
    const std::size_t low = std::min(*index, *pressed);
    const std::size_t high = std::max(*index, *pressed);
    if (high >= buckets.size()) return;
    const ChartBucket bucket = home.settings.bucket;
    const auto start = parse_flexible_datetime(buckets[low].bucket, bucket);
    const auto high_start = parse_flexible_datetime(buckets[high].bucket, bucket);
    if (!start || !high_start) return;
    const auto after = step_time_bucket(*high_start, bucket);
    if (!after) return;
    // The window includes its end: a next bucket starting at 259200 makes it 259199.
    const std::int64_t end = *after - 1;
    if (end < *start) return;
    home.custom_time_window = std::pair{*start, end};
    const bool pruned = retain_chart_data_in_range(home, *start, end);
    home.commit_chart_filter_change(cx);
    if (pruned) cx.notify();
}

ui::MouseUpFn chart_mouse_up_listener(ui::WeakEntity<DesktopHome> home, TimelineChartPoints buckets, std::size_t shown) {
    return [home = std::move(home), buckets = std::move(buckets), shown](const ui::MouseUpEvent& event,
                                                                         ui::EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            handle_chart_mouse_up(h, cx, buckets.span(), shown, event.position);
        });
    };
}

bool retain_chart_data_in_range(DesktopHome& home, std::int64_t start, std::int64_t end) {
    if (end < start) return false;
    const ChartBucket bucket = home.settings.bucket;
    bool any = retain_count_buckets_in_range(home.library_timeline.charts.event_trend, bucket, start, end);
    for (auto& [type, entries] : home.library_timeline.charts.event_trend_by_type) {
        // The call stands left of || so that it runs for every list; the other order would skip
        // pruning once any is true.
        any = retain_count_buckets_in_range(entries, bucket, start, end) || any;
    }
    for (auto& [name, entries] : home.library_timeline.charts.metric_trend_by_name) {
        any = retain_metric_buckets_in_range(entries, bucket, start, end) || any;
    }
    for (auto& [name, entries] : home.library_timeline.charts.grouped_event_series) {
        any = retain_count_buckets_in_range(entries, bucket, start, end) || any;
    }
    for (auto& [name, entries] : home.library_timeline.charts.grouped_metric_series) {
        any = retain_metric_buckets_in_range(entries, bucket, start, end) || any;
    }
    if (any) {
        home.library_timeline.timeline_hover_bucket.reset();
        home.library_timeline.timeline_drag_start.reset();
        home.library_timeline.timeline_drag_end.reset();
        home.library_status = "Loaded";
    }
    return any;
}

}  // namespace orvane::desktop
