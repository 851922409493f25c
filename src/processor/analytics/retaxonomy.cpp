/*
 * Derives timeline lines, object counts and location tags from a record's words by plain keyword
 * search, without asking a provider. Each derivation lower-cases its texts and joins them into one
 * search string before matching. Re-deriving a stored record first settles the timeline text, adds
 * any guidance, and then runs the object and location searches over that same text, while closed
 * events come from the events alone.
 */
#include "processor/analytics/retaxonomy.hpp"

#include <algorithm>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/analytics/provider_output.hpp"
#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

// Limits only the fallback text; lines made from events are not capped.
constexpr size_t kMaxFallbackTimelineLines = 120;

// A row matches when either word is found, and gives its tag once however often the words occur.
struct LocationKeyword {
    std::string_view first_word;
    std::string_view second_word;  // empty when the row has one word
    std::string_view tag;
    double confidence;
};

constexpr LocationKeyword kLocationKeywords[] = {
    {"indoor", "inside", "indoors", 0.9}, {"outdoor", "", "outdoor", 0.8}, {"backyard", "", "backyard", 0.8},
    {"field", "", "field", 0.8},          {"forest", "", "forest", 0.8},
};

// Resumes after each match, so "aa" is counted once in "aaa". The part must not be empty, because
// the position would then never advance and the loop would not end.
std::int64_t count_occurrences(std::string_view text, std::string_view part) {
    std::int64_t count = 0;
    for (size_t pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + part.size())) ++count;
    return count;
}

}  // namespace

std::string format_timeline_line(const std::vector<EventRecord>& events, std::string_view fallback) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        std::string_view description = trim(event.description);
        if (description.empty()) continue;
        // An event without a timestamp but described as "Drone lands" gives "--:-- - Drone lands".
        std::string line = event.timestamp.value_or("--:--");
        line += " - ";
        line += description;
        lines.push_back(std::move(line));
    }
    if (!lines.empty()) return join(lines, "\n");
    for (std::string_view raw : split_lines(fallback)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        lines.emplace_back(line);
        if (lines.size() == kMaxFallbackTimelineLines) break;
    }
    return join(lines, "\n");
}

std::vector<ObjectExtractionRecord> derive_objects_from_text(const std::vector<EventRecord>& events,
                                                             std::string_view summary, std::string_view timeline_text) {
    std::string search = to_unicode_lower(summary);
    search += ' ';
    search += to_unicode_lower(timeline_text);
    // The counts are mentions, not distinct objects: a key found in one description is counted
    // again when the timeline repeats that description. The spaces between pieces keep a
    // single-word key from matching across two of them.
    for (const auto& event : events) {
        search += ' ';
        search += to_unicode_lower(event.description);
        if (!event.context) continue;
        for (const auto& word : *event.context) {
            search += ' ';
            search += to_unicode_lower(word);
        }
    }
    std::vector<ObjectExtractionRecord> objects;
    for (std::string_view key : default_object_keys()) {
        if (std::int64_t count = count_occurrences(search, key); count > 0) objects.push_back({std::string(key), count});
    }
    std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
        return a.count != b.count ? a.count > b.count : a.object_key < b.object_key;
    });
    return objects;
}

TextLocations derive_locations_from_text(std::string_view timeline_text, std::string_view summary) {
    std::string search = to_unicode_lower(timeline_text);
    search += ' ';
    search += to_unicode_lower(summary);
    TextLocations result;
    for (const auto& row : kLocationKeywords) {
        bool found = contains(search, row.first_word) || (!row.second_word.empty() && contains(search, row.second_word));
        if (found) result.locations.push_back({std::string(row.tag), row.confidence, false});
    }
    // Equal confidences are ordered by tag, which decides the primary: with only "forest" and
    // "backyard" found, both at 0.8, backyard comes first. Any match for indoors, at 0.9, goes
    // ahead of the rest.
    std::stable_sort(result.locations.begin(), result.locations.end(), [](const auto& a, const auto& b) {
        return a.confidence != b.confidence ? a.confidence > b.confidence : a.location_key < b.location_key;
    });
    if (!result.locations.empty()) {
        result.locations.front().is_primary = true;
        result.primary_location = result.locations.front().location_key;
    }
    return result;
}

void retaxonomize_record_from_timeline(AnalyticsRecord& record, const std::optional<std::string>& guidance) {
    std::string timeline = record.timeline_text;
    // A stored timeline is kept when it has any text; only a blank one is rebuilt. The temporary
    // string from value_or lives until the call returns, which is long enough for the view passed
    // to it.
    if (trim(timeline).empty()) timeline = format_timeline_line(record.events, record.raw_extraction_text.value_or(""));
    if (guidance) {
        std::string_view trimmed = trim(*guidance);
        if (!trimmed.empty()) {
            timeline += "\n\nGuidance:\n";
            timeline += trimmed;
        }
    }
    record.closed_events = derive_closed_events_from_events(record.events);
    // Takes the local timeline with its guidance, not the field in the record, which still holds
    // the old text here.
    record.objects = derive_objects_from_text(record.events, record.video_summary, timeline);
    auto located = derive_locations_from_text(timeline, record.video_summary);
    record.locations = std::move(located.locations);
    record.primary_location = std::move(located.primary_location);
    // Moved last because both derivations above read it. The stored text includes the guidance, so
    // a later call starts from it.
    record.timeline_text = std::move(timeline);
}

}  // namespace orvane::processor::analytics
