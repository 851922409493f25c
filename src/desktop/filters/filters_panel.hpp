// The filters panel beside the Video Library's table, timeline and map: a 68 px strip with
// the clear-all button while collapsed, else the 252 px panel with the time, series, filter,
// grouping, search and hidden-videos controls. It is rebuilt from the main view on every
// frame and keeps no state of its own.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

[[nodiscard]] ui::Element render_filters_panel(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

//! A 34 px compact button with the icon "circle-x.svg" at 16 px and a tooltip.
[[nodiscard]] ui::Element render_filter_clear_button(std::string_view id, std::string_view tooltip, ui::ClickFn on_click);
//! A section's label: 0.75 rem, bold, neutral 700.
[[nodiscard]] ui::Element render_filter_section_label(std::string_view text);

//! What the time-range dropdown shows, and whether that is a custom span (a dragged window,
//! or on the table page the bucket filter's bucket).
struct TimeRangeLabel {
    std::string text;
    bool custom_span = false;
};
[[nodiscard]] TimeRangeLabel time_range_trigger_label(const DesktopHome& home);
//! The span as one date "%Y-%m-%d" or "{}..{}"; "Custom" when either end lies outside the calendar.
[[nodiscard]] std::string format_time_span_label(std::int64_t start, std::int64_t end);

//! "Calculating..." until the filter options arrive and while a full reload runs or waits,
//! "Unavailable" when the load failed before any arrived, else "{} hidden".
[[nodiscard]] std::string hidden_videos_text(const DesktopHome& home);

}  // namespace orvane::desktop
