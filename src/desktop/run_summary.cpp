/*
 * Compares two runs by turning each field into its display text and checking the texts for
 * equality. One table holds label and formatter for each row, and both runs pass through the same
 * formatter, so a difference comes from the data and not from the formatting.
 */
#include "desktop/run_summary.hpp"

#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/text_keys.hpp"
#include "util/text.hpp"

#include <array>
#include <functional>

namespace orvane::desktop {
namespace {

using core::service::VideoDetails;

// A missing, empty or blank name gives "-", so a change between these is no difference; " Alpha "
// and "Alpha" also compare equal.
std::string drone_text(const std::optional<std::string>& name) {
    if (!name) return "-";
    std::string trimmed(trim(*name));
    return trimmed.empty() ? "-" : trimmed;
}

std::string vtx_text(const std::optional<std::string>& key) { return key ? camera_kind_label(*key) : "-"; }

struct Field {
    const char* label;
    std::function<std::string(const VideoDetails&)> text;
};

// Built once, on the first call. The array size must match the number of entries: a spare slot
// would hold a null label and an empty function, which throws when called.
const std::array<Field, 10>& summary_fields() {
    static const std::array<Field, 10> fields = {{
        {"Run ID", [](const VideoDetails& d) { return d.run_id; }},
        {"Run time", [](const VideoDetails& d) { return format_utc_timestamp(d.run_ts); }},
        {"Drone", [](const VideoDetails& d) { return drone_text(d.drone_name); }},
        {"VTX", [](const VideoDetails& d) { return vtx_text(d.vtx_type); }},
        {"Video duration", [](const VideoDetails& d) { return format_optional_clock_duration(d.video_duration_seconds); }},
        {"Timeline events", [](const VideoDetails& d) { return std::to_string(d.event_count); }},
        {"Timeline start", [](const VideoDetails& d) { return format_utc_timestamp(d.start_ts); }},
        {"Timeline end", [](const VideoDetails& d) { return format_utc_timestamp(d.end_ts); }},
        {"Event kinds", [](const VideoDetails& d) { return std::to_string(d.event_counts.size()); }},
        {"Metrics", [](const VideoDetails& d) { return std::to_string(d.metric_ranges.size()); }},
    }};
    return fields;
}

}  // namespace

VideoInfoDiff run_summary_rows(const VideoDetails& before, const VideoDetails& after) {
    VideoInfoDiff diff;
    diff.rows.reserve(summary_fields().size());
    for (const Field& field : summary_fields()) {
        RunSummaryRow row{field.label, field.text(before), field.text(after)};
        // Values that differ only below the precision of their text count as unchanged.
        row.changed = row.before != row.after;
        if (row.changed) ++diff.changed_count;
        diff.rows.push_back(std::move(row));
    }
    return diff;
}

}  // namespace orvane::desktop
