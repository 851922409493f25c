// The option lists inside the filters panel's dropdowns: five multi-select lists of check
// rows (maneuvers, metrics, drones, VTX types, objects) that stay open while values are
// ticked, and four single-choice lists (grouping, bucket, time range, aggregate) whose
// choice closes them. A list keeps no state: it shows what the panel copied into it at its
// last render, and every change goes through the main view and a redraw.
#pragma once

#include "desktop/filters/shared_filters.hpp"
#include "desktop/settings.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
using HomeRef = ui::WeakEntity<DesktopHome>;

// Labels of the four choices, as the panel and the lists show them.
[[nodiscard]] std::string_view chart_bucket_label(ChartBucket value);
[[nodiscard]] std::string_view time_range_label(TimeRange value);
[[nodiscard]] std::string_view chart_group_by_label(ChartGroupBy value);
[[nodiscard]] std::string_view metric_aggregate_label(MetricAggregate value);

//! The choices of each list, in the order they are offered.
inline constexpr std::array<ChartGroupBy, 5> kGroupByChoices = {ChartGroupBy::None, ChartGroupBy::Drone,
                                                                ChartGroupBy::Vtx, ChartGroupBy::Object,
                                                                ChartGroupBy::Location};
inline constexpr std::array<ChartBucket, 5> kBucketChoices = {ChartBucket::Minute, ChartBucket::Hourly,
                                                              ChartBucket::Daily, ChartBucket::Weekly,
                                                              ChartBucket::Monthly};
inline constexpr std::array<TimeRange, 4> kTimeRangeChoices = {TimeRange::Last24h, TimeRange::Last7d,
                                                               TimeRange::Last30d, TimeRange::All};
inline constexpr std::array<MetricAggregate, 5> kAggregateChoices = {
    MetricAggregate::Average, MetricAggregate::Min, MetricAggregate::Max, MetricAggregate::P50, MetricAggregate::Std};

//! What one multi-select list is copied with when its popover opens.
struct OptionListData {
    std::vector<std::string> options;   //!< one row each, in this order
    std::vector<std::string> selected;  //!< ticked rows; values without a row are not shown
    HomeRef home;
};

// The multi-select lists: a 320 px wide scroll area at most 260 px high with one check row per
// option, of which only the rows in view are built.
[[nodiscard]] ui::Element build_event_option_list(const OptionListData& data, ui::Window& window);
[[nodiscard]] ui::Element build_metric_option_list(const OptionListData& data, ui::Window& window);
[[nodiscard]] ui::Element build_drone_option_list(const OptionListData& data, ui::Window& window);
[[nodiscard]] ui::Element build_vtx_option_list(const OptionListData& data, ui::Window& window);
[[nodiscard]] ui::Element build_object_option_list(const OptionListData& data, ui::Window& window);

// One check row ("shared-event-check#{index}" and the like) of each list.
[[nodiscard]] ui::Element build_event_option_row(std::size_t index, const std::string& value, const OptionListData& data);
[[nodiscard]] ui::Element build_metric_option_row(std::size_t index, const std::string& value, const OptionListData& data);
[[nodiscard]] ui::Element build_drone_option_row(std::size_t index, const std::string& value, const OptionListData& data);
[[nodiscard]] ui::Element build_vtx_option_row(std::size_t index, const std::string& value, const OptionListData& data);
[[nodiscard]] ui::Element build_object_option_row(std::size_t index, const std::string& value, const OptionListData& data);

// The click handlers of the check rows: tick the value when it was shown unticked, else untick.
void toggle_event_type_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected);
void toggle_metric_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected);
void toggle_drone_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected);
void toggle_vtx_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected);
void toggle_object_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected);

// The single-choice lists: a 220 px column with one button per choice, the current one
// marked. While a custom time range is active the time list starts with a disabled row
// showing `trigger_text`, and none of its four choices is marked.
[[nodiscard]] ui::Element build_group_by_option_list(ChartGroupBy current, const HomeRef& home);
[[nodiscard]] ui::Element build_bucket_option_list(ChartBucket current, const HomeRef& home);
[[nodiscard]] ui::Element build_metric_aggregate_option_list(MetricAggregate current, const HomeRef& home);
[[nodiscard]] ui::Element build_time_range_option_list(TimeRange current, bool custom_range_active,
                                                       const std::string& trigger_text, const HomeRef& home);

}  // namespace orvane::desktop
