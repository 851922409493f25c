/*
 * Turns names, library rows, durations and chart labels into text to compare, sort by or show. The
 * functions keep no state and do not call one another. Blank or unusable input leads to a fallback
 * value, not an error.
 */
#include "desktop/home/text_keys.hpp"

#include "core/service.hpp"
#include "desktop/helpers.hpp"
#include "util/text.hpp"

#include <cmath>

namespace orvane::desktop {

// "Fly-By 2" becomes "flyby2". Names without an ASCII letter or digit all give the empty key, so
// they compare equal.
std::string make_alphanumeric_key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            key += c;
        } else if (c >= 'a' && c <= 'z') {
            key += c;
        } else if (c >= 'A' && c <= 'Z') {
            key += static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

std::string select_video_row_sort_name(const core::service::VideoRunRow& row) {
    if (row.input_path) {
        if (const std::string_view path = trim(*row.input_path); !path.empty()) return std::string(path);
    }
    if (const std::string_view run = trim(row.run_id); !run.empty()) return std::string(run);
    return row.video_id;
}

std::string format_optional_clock_duration(std::optional<double> seconds) {
    // The test sees the unrounded value, so 0.4 passes it and is formatted as 0 seconds, not as a
    // dash.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return "-";
    return format_clock_duration(std::round(*seconds));
}

std::optional<std::string_view> parse_metric_series_name(std::string_view label) {
    std::string_view rest = trim(label);
    // Both longer prefixes have 12 characters. A bare "Metric: " loses its space to the trim,
    // matches no prefix and gives none.
    if (rest.size() >= 12 && (rest.substr(0, 12) == "Metric Min: " || rest.substr(0, 12) == "Metric Max: ")) {
        rest.remove_prefix(12);
    } else if (rest.size() >= 8 && rest.substr(0, 8) == "Metric: ") {
        rest.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    // Cuts at the first " (", so "Metric: Speed (peak) (m/s)" gives "Speed".
    if (const size_t unit = rest.find(" ("); unit != std::string_view::npos) rest = rest.substr(0, unit);
    rest = trim(rest);
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::string format_snippet_adjust_tooltip(std::string_view side, std::uint32_t seconds) {
    const std::string amount = seconds == 1 ? std::string("1 second") : std::to_string(seconds) + " seconds";
    // Any side other than exactly "Before" gets the "after" wording.
    if (side == "Before") return "Adjust the selected snippet to start " + amount + " before its event";
    return "Adjust the selected snippet to end " + amount + " after its event";
}

}  // namespace orvane::desktop
