// The filter and chart selection that the Video Library's table, timeline and map share:
// the values derived from it, the rule that keeps at least one chart series, the commit
// step that saves a change and reloads the data, and the changes the filters panel makes.
//
// Everything runs on the UI thread inside an update of the main view. Each handler ends by
// asking for a redraw unless its comment says otherwise; none can fail (a settings file that
// cannot be written is skipped by the save, and the refresh still runs).
#pragma once

#include "desktop/settings.hpp"
#include "ui/app.hpp"

#include <cstdint>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;
using HomeContext = ui::Context<DesktopHome>;

//! `range` is not All, or a custom time window or a bucket filter is set.
[[nodiscard]] bool time_filter_active(const DesktopHome& home);
//! A time filter, a grouping, a selected event type, metric, drone, VTX type or object, or a
//! map area. The Runs series, the bucket, the aggregate, the minimum duration and the
//! location keys do not count.
[[nodiscard]] bool any_filter_active(const DesktopHome& home);
//! The runs of the chart's buckets (negative counts as 0); when that is 0, nothing is
//! filtered and the filter options are loaded, their total run count instead.
[[nodiscard]] std::int64_t runs_count(const DesktopHome& home);

//! Turns the Runs series on when no series would be left.
void apply_series_fix_up(DesktopSettings& settings);

// Clear buttons of the filters panel.
void on_event_filter_clear_click(DesktopHome& home, HomeContext& cx);
void on_metric_filter_clear_click(DesktopHome& home, HomeContext& cx);
void on_drone_filter_clear_click(DesktopHome& home, HomeContext& cx);
void on_vtx_filter_clear_click(DesktopHome& home, HomeContext& cx);
void on_object_filter_clear_click(DesktopHome& home, HomeContext& cx);
void on_map_area_filter_clear_click(DesktopHome& home, HomeContext& cx);
//! Drops the custom window and the bucket filter and sets the range to All; commits only
//! when something was set.
void on_time_range_clear_click(DesktopHome& home, HomeContext& cx);

// Choices of the single-choice lists: commit when the value changes (for the range also
// while a custom window or bucket filter is set), then close the list's popover.
void choose_chart_group_by(DesktopHome& home, HomeContext& cx, ChartGroupBy value);
void choose_chart_bucket(DesktopHome& home, HomeContext& cx, ChartBucket value);
void choose_time_range(DesktopHome& home, HomeContext& cx, TimeRange value);
void choose_metric_aggregate(DesktopHome& home, HomeContext& cx, MetricAggregate value);

//! Switches the Runs series, unless it is the only one; then resolves a bucket filter again
//! for the new series and stays on the page.
void on_runs_toggle_click(DesktopHome& home, HomeContext& cx);
//! One second less or more, held at 0 and 4,294,967,295; redraws only on a change.
void on_min_run_duration_dec_click(DesktopHome& home, HomeContext& cx);
void on_min_run_duration_inc_click(DesktopHome& home, HomeContext& cx);
//! Reloads everything; the series fix-up is written with the next save.
void on_filters_refresh_click(DesktopHome& home, HomeContext& cx);
//! Clear all; redraws only when something was cleared.
void on_filters_clear_click(DesktopHome& home, HomeContext& cx);

//! Which selection list a multi-select option list edits.
enum class SharedFilterList : std::uint8_t { EventTypes, MetricNames, DroneNames, VtxTypes, ObjectKeys };

//! Ticks (`was_selected` false) or unticks `value` in the list and commits. Ticking an event
//! type or a metric replaces the Runs series. The list's popover stays open.
void toggle_shared_filter_value(DesktopHome& home, HomeContext& cx, SharedFilterList list, std::string_view value,
                                bool was_selected);

}  // namespace orvane::desktop
