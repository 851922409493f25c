// The Video Library's timeline mode: the chart card beside the filters panel, and the pointer
// handlers of the chart (hover, press and drag across buckets, leaving the plot).
#pragma once

#include "desktop/chart_helpers.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"

#include <cstddef>
#include <memory>

namespace orvane::desktop {

struct DesktopHome;

//! The chart's plot for this frame, built again only when the chart data, the chart settings or
//! the legend's picks changed since the last one; a width change keeps it.
[[nodiscard]] std::shared_ptr<const TimelineChartPlot> timeline_chart_model(DesktopHome& home, float viewport_width);
//! The chart's labels for this frame, placed again when the plot, the plot width or the
//! viewport width changed.
[[nodiscard]] TimelineChartLabels timeline_chart_labels(DesktopHome& home, float viewport_width);

//! A left press on the chart area with `count` buckets shown.
void handle_chart_mouse_down(DesktopHome& home, ui::Context<DesktopHome>& cx, std::size_t count, ui::Point pointer);
//! The pointer moved over the chart area.
void handle_chart_mouse_move(DesktopHome& home, ui::Context<DesktopHome>& cx, std::size_t count, ui::Point pointer);
//! A left release outside the chart area ends a press.
void handle_chart_mouse_up_out(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Any press outside the chart area drops the hover and the press.
void handle_chart_mouse_down_out(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The pointer moved somewhere on the page: outside the plot the hover goes.
void clear_chart_hover_outside(DesktopHome& home, ui::Context<DesktopHome>& cx, ui::Point pointer);
//! Stores where the plot was laid out; a redraw only when it moved or changed size.
void store_chart_bounds(DesktopHome& home, ui::Context<DesktopHome>& cx, const ui::Bounds& bounds);

}  // namespace orvane::desktop
