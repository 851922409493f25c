// What a release of the mouse button on the timeline chart does: a click on one bucket
// narrows the library to that bucket's videos, a drag across buckets sets a custom time
// window from the first bucket's start to the last second of the other.
#pragma once

#include "desktop/chart_helpers.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace orvane::desktop {

struct DesktopHome;

//! The bucket under `pointer` of a chart of `shown` buckets laid out in `bounds`, placed as the
//! painter places them (6 px in from each side); none outside the chart or when nothing is shown.
[[nodiscard]] std::optional<std::size_t> chart_bucket_at(const ui::Bounds& bounds, std::size_t shown, ui::Point pointer);

//! Ends the press begun on the chart at the bucket under `pointer` (or, outside the chart, at
//! the bucket the press had reached). `buckets` are the points of the first visible series.
void handle_chart_mouse_up(DesktopHome& home, ui::Context<DesktopHome>& cx, std::span<const TimelineChartPoint> buckets,
                           std::size_t shown, ui::Point pointer);

//! The left-button release listener of the chart area, holding the chart's buckets.
[[nodiscard]] ui::MouseUpFn chart_mouse_up_listener(ui::WeakEntity<DesktopHome> home, TimelineChartPoints buckets,
                                                    std::size_t shown);

//! Drops the chart entries whose bucket lies outside [start, end]; true when any bucket key
//! read as a time, and then the chart's hover and press are reset and the status is "Loaded".
bool retain_chart_data_in_range(DesktopHome& home, std::int64_t start, std::int64_t end);

}  // namespace orvane::desktop
