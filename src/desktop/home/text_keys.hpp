// Small pure text helpers that pages of several areas share: a loose comparison key for names,
// the ordering text of a library row, an optional clock duration, the metric inside a chart
// series label, and the tooltip of the snippet steppers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::core::service {
struct VideoRunRow;
}

namespace orvane::desktop {

//! The ASCII letters (lower-cased) and digits of `text`, in order; everything else dropped.
[[nodiscard]] std::string make_alphanumeric_key(std::string_view text);

//! The row's trimmed input path when not blank, else its trimmed run id when not blank, else
//! its video id as it stands.
[[nodiscard]] std::string select_video_row_sort_name(const core::service::VideoRunRow& row);

//! "-" for none, zero, a negative or a non-finite value; else the seconds rounded half away from
//! zero as "MM:SS" below an hour and "H:MM:SS" from an hour on.
[[nodiscard]] std::string format_optional_clock_duration(std::optional<double> seconds);

//! The metric name of a "Metric: ", "Metric Min: " or "Metric Max: " series label, without its
//! " (unit)" suffix and trimmed; none for other labels or an empty name. A view into `label`.
[[nodiscard]] std::optional<std::string_view> parse_metric_series_name(std::string_view label);

//! The tooltip of the Before ("start ... before") and After ("end ... after") stepper buttons.
[[nodiscard]] std::string format_snippet_adjust_tooltip(std::string_view side, std::uint32_t seconds);

}  // namespace orvane::desktop
