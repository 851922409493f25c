// The library timeline: the chart series of the last refresh, the legend selection, the hover
// and press on the chart, its cached model, and the bucket query of a click.
#pragma once

#include "desktop/home/refresh.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane::desktop {

struct TimelineChartCache;

struct LibraryTimelineState {
    //! The bucket query of the last chart bucket click, while it runs.
    std::optional<ui::Task> trend_bucket_task;
    //! Series keys picked in the chart legend; empty means every series. Not saved.
    std::set<std::string> timeline_legend_selection;
    //! The chart series of the last refresh.
    RefreshChartData charts;
    //! The chart's hovered bucket and the buckets where a press began and has got to.
    std::optional<std::size_t> timeline_hover_bucket;
    std::optional<std::size_t> timeline_drag_start;
    std::optional<std::size_t> timeline_drag_end;
    //! Where the chart was laid out last, in window units.
    std::optional<ui::Bounds> timeline_chart_bounds;
    //! The chart model of the last frame with the inputs it was built from.
    std::shared_ptr<TimelineChartCache> timeline_chart_cache;
};

}  // namespace orvane::desktop
