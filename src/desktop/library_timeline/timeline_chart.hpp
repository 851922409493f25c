// The timeline chart's painter and what stands around it: the entries of the hovered bucket
// with their markers and tooltip rows, and the legend chips that narrow the chart to chosen
// series. Everything is rebuilt each frame from the chart model.
#pragma once

#include "desktop/chart_helpers.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::ui {
class Painter;
}

namespace orvane::desktop {

struct DesktopHome;

using SeriesColors = std::unordered_map<std::string, ui::Hsla>;

//! One visible series at the hovered bucket: its label, colour, raw value and the point's y
//! measured from the chart's top edge.
struct ChartHoverEntry {
    std::string label;
    ui::Hsla color;
    double value = 0;
    float y = 0;
};

//! Paints every series in order into `bounds`: its curve and, with `area`, the region under
//! it. A series without a colour paints nothing visible.
void paint_timeline_chart(const ui::Bounds& bounds, ui::Painter& painter, const std::vector<TimelineChartSeries>& series,
                          const SeriesColors& colors, bool area);

//! An entry for each series with a point at `index`, placed in a chart of `rect`'s height.
[[nodiscard]] std::vector<ChartHoverEntry> hovered_bucket_entries(const std::vector<TimelineChartSeries>& series,
                                                                  std::size_t index, const SeriesColors& colors,
                                                                  const ui::Bounds& rect);

//! An 8 x 8 px circle in each entry's colour with a white border, centred at (hover x, y).
[[nodiscard]] std::vector<ui::Element> build_hover_markers(const std::vector<ChartHoverEntry>& entries, float hover_x);

//! A swatch and "{label}: {value}" for each entry.
[[nodiscard]] std::vector<ui::Element> build_tooltip_rows(const std::vector<ChartHoverEntry>& entries);

//! The code points of the row's label and value texts, plus 2 for ": "; each invalid UTF-8
//! byte counts one.
[[nodiscard]] std::size_t tooltip_row_char_count(const ChartHoverEntry& entry);

//! Code points of valid UTF-8, each invalid byte counting one.
[[nodiscard]] std::size_t count_code_points(std::string_view text);

//! Copies of the series whose key is in `keys`, in list order.
[[nodiscard]] std::vector<TimelineChartSeries> series_in_legend_selection(const std::vector<TimelineChartSeries>& series,
                                                                          const std::set<std::string>& keys);

//! The legend chip of the series at `position` of `series`, active or dimmed by the legend's
//! picks; a click toggles the series.
[[nodiscard]] ui::Element build_legend_entry(const std::vector<TimelineChartSeries>& series, std::size_t position,
                                             const DesktopHome& home, const ui::WeakEntity<DesktopHome>& weak);

//! Drops picks that are no current key, then adds `key` to the picks or, when picked, removes it.
void toggle_legend_series(DesktopHome& home, const std::string& key, const std::vector<std::string>& current_keys);

}  // namespace orvane::desktop
