/*
 * Turns clicks in the filters panel into edits of the shared selection, and answers whether a
 * filter is on and how many runs the chart holds. Most handlers edit `home.settings` or the time
 * window first and then call `commit_chart_filter_change`, which repairs the series choice, saves
 * and requests a reload, in that order. The single-choice lists reach it through `finish_choice`,
 * the clear buttons of the lists through `clear_list_and_commit`. The Runs toggle, the duration
 * steps and the two panel-wide buttons go their own way. The commit itself asks for no redraw, so
 * its callers do.
 */
#include "desktop/filters/shared_filters.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"

#include <algorithm>
#include <limits>

namespace orvane::desktop {
namespace {

// `finish_choice` closes a list by the id it is given here, so each id has to equal the one its
// list is opened under.
constexpr const char* kGroupByPopover = "shared-group-by-popover";
constexpr const char* kBucketPopover = "shared-bucket-popover";
constexpr const char* kTimeRangePopover = "shared-time-range-popover";
constexpr const char* kAggregatePopover = "shared-range-aggregate-popover";

// Returns a reference into `settings`, so an edit of the result is an edit of the settings.
// ObjectKeys leaves the switch and shares the final return, which gives the function a result on
// every path.
std::vector<std::string>& selection_list(DesktopSettings& settings, SharedFilterList list) {
    switch (list) {
        case SharedFilterList::EventTypes: return settings.selected_event_types;
        case SharedFilterList::MetricNames: return settings.selected_metric_names;
        case SharedFilterList::DroneNames: return settings.selected_drone_names;
        case SharedFilterList::VtxTypes: return settings.selected_vtx_types;
        case SharedFilterList::ObjectKeys: break;
    }
    return settings.selected_object_keys;
}

// `list` has to be a member of `home.settings`, since the commit saves those settings and not the
// argument. There is no test for a change: clearing an empty list still saves and reloads.
void clear_list_and_commit(DesktopHome& home, HomeContext& cx, std::vector<std::string>& list) {
    list.clear();
    home.commit_chart_filter_change(cx);
    cx.notify();
}

//! The tail of every single-choice handler: commit on a change, close the list, redraw.
void finish_choice(DesktopHome& home, HomeContext& cx, bool changed, const char* popover_id) {
    if (changed) home.commit_chart_filter_change(cx);
    home.set_popover_open(popover_id, false);
    cx.notify();
}

void step_min_run_duration(DesktopHome& home, HomeContext& cx, bool up) {
    const std::uint32_t current = home.settings.min_run_duration_seconds;
    std::uint32_t next = current;
    // Both bounds are tested before the arithmetic because unsigned values wrap: 0 - 1 would give
    // 4,294,967,295. At a bound `next` stays equal to `current`.
    if (up && current < std::numeric_limits<std::uint32_t>::max()) next = current + 1;
    if (!up && current > 0) next = current - 1;
    if (home.set_min_run_duration_seconds(next, cx)) cx.notify();
}

}  // namespace

bool time_filter_active(const DesktopHome& home) {
    return home.settings.range != TimeRange::All || home.custom_time_window.has_value() ||
           home.selected_bucket_filter.has_value();
}

bool any_filter_active(const DesktopHome& home) {
    const DesktopSettings& s = home.settings;
    return time_filter_active(home) || s.chart_group_by != ChartGroupBy::None || !s.selected_event_types.empty() ||
           !s.selected_metric_names.empty() || !s.selected_drone_names.empty() || !s.selected_vtx_types.empty() ||
           !s.selected_object_keys.empty() || s.map_position_filter.has_value();
}

std::int64_t runs_count(const DesktopHome& home) {
    std::int64_t sum = 0;
    for (const auto& bucket : home.library_timeline.charts.event_trend) {
        // The room left is tested before adding, as signed overflow is undefined. With the sum 5
        // below the maximum and a count of 10, the sum exceeds maximum - 10 and is held at the
        // maximum.
        if (bucket.count > 0) sum = sum > std::numeric_limits<std::int64_t>::max() - bucket.count
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : sum + bucket.count;
    }
    // The total covers the unfiltered library, so it may stand in for an empty chart only while no
    // filter is on; otherwise 0 is the real answer.
    if (sum == 0 && !any_filter_active(home) && home.filter_options) {
        return std::max<std::int64_t>(home.filter_options->total_runs, 0);
    }
    return sum;
}

void apply_series_fix_up(DesktopSettings& settings) {
    // With Runs off, unticking the last event type while no metric is selected empties all three
    // sources, and Runs comes back on.
    if (!settings.selected_runs && settings.selected_event_types.empty() && settings.selected_metric_names.empty()) {
        settings.selected_runs = true;
    }
}

void DesktopHome::commit_chart_filter_change(HomeContext& cx) {
    // Has to come before the save and the request, so that neither works with a selection that has
    // no series.
    apply_series_fix_up(settings);
    save_desktop_settings();
    library_source_error.reset();
    // The request marks the refresh as pending and clears the last refresh error.
    request_data_refresh(DesktopRefreshKind::Shared, cx);
}

void on_event_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    clear_list_and_commit(home, cx, home.settings.selected_event_types);
}
void on_metric_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    clear_list_and_commit(home, cx, home.settings.selected_metric_names);
}
void on_drone_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    clear_list_and_commit(home, cx, home.settings.selected_drone_names);
}
void on_vtx_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    clear_list_and_commit(home, cx, home.settings.selected_vtx_types);
}
void on_object_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    clear_list_and_commit(home, cx, home.settings.selected_object_keys);
}

void on_map_area_filter_clear_click(DesktopHome& home, HomeContext& cx) {
    home.settings.map_position_filter.reset();
    home.commit_chart_filter_change(cx);
    cx.notify();
}

void on_time_range_clear_click(DesktopHome& home, HomeContext& cx) {
    // Read before the resets below, after which both would be empty and a cleared window would go
    // uncommitted.
    bool changed = home.selected_bucket_filter.has_value() || home.custom_time_window.has_value();
    home.selected_bucket_filter.reset();
    home.note_library_view_changed();
    home.custom_time_window.reset();
    if (home.settings.range != TimeRange::All) {
        home.settings.range = TimeRange::All;
        changed = true;
    }
    if (changed) home.commit_chart_filter_change(cx);
    cx.notify();
}

void choose_chart_group_by(DesktopHome& home, HomeContext& cx, ChartGroupBy value) {
    const bool changed = home.settings.chart_group_by != value;
    // The legend selection was made among the old grouping's entries, so it goes with that
    // grouping; picking the current grouping again keeps it.
    if (changed) {
        home.settings.chart_group_by = value;
        home.library_timeline.timeline_legend_selection.clear();
    }
    finish_choice(home, cx, changed, kGroupByPopover);
}

void choose_chart_bucket(DesktopHome& home, HomeContext& cx, ChartBucket value) {
    const bool changed = home.settings.bucket != value;
    home.settings.bucket = value;
    finish_choice(home, cx, changed, kBucketPopover);
}

void choose_time_range(DesktopHome& home, HomeContext& cx, TimeRange value) {
    // Picking the range that is already set still counts while a custom window or bucket overrides
    // it: both are dropped and the range applies again.
    const bool changed =
        home.settings.range != value || home.custom_time_window.has_value() || home.selected_bucket_filter.has_value();
    if (changed) {
        home.settings.range = value;
        home.custom_time_window.reset();
        home.selected_bucket_filter.reset();
        home.note_library_view_changed();
    }
    finish_choice(home, cx, changed, kTimeRangePopover);
}

void choose_metric_aggregate(DesktopHome& home, HomeContext& cx, MetricAggregate value) {
    const bool changed = home.settings.metric_aggregate != value;
    home.settings.metric_aggregate = value;
    finish_choice(home, cx, changed, kAggregatePopover);
}

void on_runs_toggle_click(DesktopHome& home, HomeContext& cx) {
    DesktopSettings& s = home.settings;
    // True only when switching Runs off would leave no series. All other cases can flip it freely,
    // which is why this handler needs no fix-up: if Runs goes off, an event type or a metric
    // remains.
    const bool only_series = s.selected_runs && s.selected_event_types.empty() && s.selected_metric_names.empty();
    if (!only_series) {
        s.selected_runs = !s.selected_runs;
        // Once the filter options are there, reloading the charts is enough; before that the full
        // reload has to bring the options too.
        if (home.filter_options) {
            home.save_desktop_settings();
            home.request_data_refresh(DesktopRefreshKind::Charts, cx);
        } else {
            // Written with the next save.
            home.request_data_refresh(DesktopRefreshKind::Full, cx);
        }
    }
    if (home.selected_bucket_filter) {
        // The bucket's runs depend on the series; they are resolved again on the page the
        // toggle was pressed on.
        const std::string key = home.selected_bucket_filter->bucket_key;
        // `key` is a copy because this call may replace the filter that owns the string. The step
        // also runs when the toggle above was refused.
        home.select_trend_bucket(key, cx, false);
        home.open_popovers.close_all();
    }
    cx.notify();
}

void on_min_run_duration_dec_click(DesktopHome& home, HomeContext& cx) { step_min_run_duration(home, cx, false); }
void on_min_run_duration_inc_click(DesktopHome& home, HomeContext& cx) { step_min_run_duration(home, cx, true); }

void on_filters_refresh_click(DesktopHome& home, HomeContext& cx) {
    apply_series_fix_up(home.settings);
    home.request_data_refresh(DesktopRefreshKind::Full, cx);
    cx.notify();
}

void on_filters_clear_click(DesktopHome& home, HomeContext& cx) {
    if (home.clear_all_filters(cx)) cx.notify();
}

void toggle_shared_filter_value(DesktopHome& home, HomeContext& cx, SharedFilterList list, std::string_view value,
                                bool was_selected) {
    // The new state comes from what the clicked row showed, not from the list, so handling the
    // same click twice gives the same list.
    set_selected_value(selection_list(home.settings, list), value, !was_selected);
    const bool series = list == SharedFilterList::EventTypes || list == SharedFilterList::MetricNames;
    // Drone, VTX and object ticks leave Runs alone, as they are not series. Unticking does too; if
    // it removes the last series, the commit restores Runs.
    if (series && !was_selected) home.settings.selected_runs = false;
    home.commit_chart_filter_change(cx);
    cx.notify();
}

}  // namespace orvane::desktop
