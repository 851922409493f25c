// Re-deriving what the system computes from a stored record's words (closed
// events, objects, locations) with the current rules, plus the text-based
// derivations that record building also falls back to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/analytics.hpp"

namespace orvane::processor::analytics {

//! Location tags found in text and the primary one (the first after sorting).
struct TextLocations {
    std::vector<LocationExtractionRecord> locations;
    std::optional<std::string> primary_location;

    bool operator==(const TextLocations&) const = default;
};

//! Replaces `closed_events`, `objects`, `locations`, `primary_location` and
//! `timeline_text` of `record`; non-blank guidance is appended to the timeline
//! text and so reaches objects and locations, but not the closed events.
void retaxonomize_record_from_timeline(AnalyticsRecord& record, const std::optional<std::string>& guidance);

//! One "<timestamp or --:--> - <description>" line per described event; with
//! none, the first 120 non-empty trimmed lines of `fallback`.
std::string format_timeline_line(const std::vector<EventRecord>& events, std::string_view fallback);

//! Default object keys counted (non-overlapping, also inside words) in the
//! lower-cased summary, timeline text, event descriptions and context words.
std::vector<ObjectExtractionRecord> derive_objects_from_text(const std::vector<EventRecord>& events,
                                                             std::string_view summary, std::string_view timeline_text);

//! Location tags from keywords of the lower-cased timeline text and summary.
TextLocations derive_locations_from_text(std::string_view timeline_text, std::string_view summary);

}  // namespace orvane::processor::analytics
