/*
 * Builds event records from a free-text reply and brings parsed events into one vocabulary.
 * parse_plain_text_events works line by line and fills a new record for each line it keeps, while
 * normalize_parsed_event rewrites one existing event in place. Both use derive_event_tags and the
 * taxonomy's normalizers, and the only shared data are constant tables. The order of steps inside
 * normalize_parsed_event matters, since later ones read the type, description and tags that
 * earlier ones have settled.
 */
#include "processor/analytics/event_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/analytics/provider_output.hpp"
#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

struct PhraseTag {
    std::string_view phrase;
    std::string_view tag;
};

// Phrases are searched as substrings of the lowered description, so they must be lower case, and
// one text can give several tags: "Person walks past the camera" yields person_visible,
// person_moving and camera_motion, in table order.
constexpr PhraseTag kPhraseTags[] = {
    {"armed", "overlay_armed"},   {"disarmed", "overlay_disarmed"}, {"person", "person_visible"},
    {"walk", "person_moving"},    {"camera", "camera_motion"},      {"pan", "camera_pan"},
    {"stats screen", "stats_screen"}, {"hand", "hand_visible"},     {"static", "static_screen"},
};

// Quoted member names that mark a line of JSON text in a plain-text reply.
constexpr std::string_view kJsonMemberNames[] = {
    "timestamp",          "event_type", "notes",      "start_time_seconds",          "end_time_seconds",
    "confidence",         "drone_name", "video_summary", "overall_flight_time_seconds",
};

bool has(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

void append_missing(std::vector<std::string>& list, std::string_view word) {
    if (!has(list, word)) list.emplace_back(word);
}

// The first matching test wins, so the order ranks the events: "Hits a branch under the table" is
// "hits", not "passing_under". The word "under" counts only together with one of the listed
// obstacles.
std::string_view plain_text_event_word(std::string_view description) {
    const std::string d = to_unicode_lower(description);
    if (contains(d, "crash")) return "crash";
    if (contains(d, "hit") || contains(d, "collision") || contains(d, "bump")) return "hits";
    if (contains(d, "under") && (contains(d, "table") || contains(d, "chair") || contains(d, "tree") ||
                                 contains(d, "branch") || contains(d, "arch"))) {
        return "passing_under";
    }
    if (contains(d, "loop")) return "loop";
    if (contains(d, "date") && contains(d, "time")) return "date_time";
    return "other";
}

bool is_json_member_line(std::string_view line) {
    if (!line.starts_with('"')) return false;
    line.remove_prefix(1);
    for (std::string_view name : kJsonMemberNames) {
        // The closing quote must follow directly, so `"notes": ...` matches but `"notes_extra":
        // ...` does not.
        if (line.starts_with(name) && line.substr(name.size()).starts_with('"')) return true;
    }
    return false;
}

}  // namespace

std::string format_minutes_seconds(double seconds) {
    std::int64_t whole = 0;
    if (std::isfinite(seconds) && seconds > 0) {
        // Rounding comes before the split into minutes and seconds, so 59.6 becomes 01:00 and not
        // 00:60. Minutes do not roll over into hours: 3725 s gives 62:05.
        double rounded = std::round(seconds);
        // Converting a double beyond the 64-bit range to an integer is undefined behavior, so huge
        // values are capped first.
        whole = rounded >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(rounded);
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return buffer;
}

// The normalized type leads, followed by the phrase tags not yet in the list. The result is never
// empty, because "other" is added when nothing matched.
std::vector<std::string> derive_event_tags(std::string_view event_type, std::string_view description) {
    std::vector<std::string> tags;
    std::string type = normalize_event_type(event_type);
    if (type != "other") tags.push_back(std::move(type));
    const std::string d = to_unicode_lower(description);
    for (const auto& row : kPhraseTags) {
        if (contains(d, row.phrase)) append_missing(tags, row.tag);
    }
    if (tags.empty()) tags.emplace_back("other");
    return tags;
}

std::vector<EventRecord> parse_plain_text_events(std::string_view reply) {
    std::vector<EventRecord> events;
    for (std::string_view raw : split_lines(reply)) {
        std::string_view line = trim(raw);
        // Brackets are skipped only when they stand alone, so a line that merely begins with "["
        // still reaches the timeline split.
        if (line.empty() || line.starts_with('{') || line.starts_with('}') || line == "[" || line == "]") continue;
        // Without this, a line such as `"notes": "hit a tree"` from broken JSON would become a
        // "hits" event.
        if (is_json_member_line(line)) continue;

        std::optional<std::string> timestamp;
        std::string description;
        if (auto split = split_timeline_line(line)) {
            timestamp = std::move(split->first);
            description = std::move(split->second);
        } else {
            description = std::string(line);
        }
        const std::string_view word = plain_text_event_word(description);
        // A timestamp is enough to keep a line of unknown kind; a line without one must name a
        // known event, which drops ordinary prose.
        if (word == "other" && !timestamp) continue;

        EventRecord event;
        event.event_type = normalize_event_type(word);
        event.event_kind = normalize_event_kind(word);
        event.timestamp = std::move(timestamp);
        event.tags = derive_event_tags(word, description);
        event.confidence = 0.0;
        auto context = extract_context_keywords(description);
        if (!context.empty()) event.context = std::move(context);
        // The notes take a copy first, because the next line moves the description away. Tags and
        // context are read from it above for the same reason.
        event.notes = description;
        event.description = std::move(description);
        events.push_back(std::move(event));
    }
    return events;
}

void normalize_parsed_event(EventRecord& event, double video_duration_seconds) {
    if (event.timestamp) {
        auto seconds = parse_time_seconds(*event.timestamp);
        // An event at 120 s in a 90 s video is moved to 01:30. A time that cannot be parsed is
        // left as it came.
        if (seconds && *seconds > video_duration_seconds) event.timestamp = format_minutes_seconds(video_duration_seconds);
    }

    event.event_type = normalize_event_type(event.event_type);
    event.event_kind = normalize_event_kind(event.event_kind);
    // The type serves as the kind when none was given, so it has to be normalized before this
    // point.
    if (trim(event.event_kind).empty()) event.event_kind = normalize_event_kind(event.event_type);
    // "stats_screen" becomes the description "stats screen". This must precede the tag step, which
    // searches the description for phrases.
    if (trim(event.description).empty()) {
        event.description = event.event_type;
        std::replace(event.description.begin(), event.description.end(), '_', ' ');
    }

    std::vector<std::string> tags;
    // Tags are derived only when the event brought none. If it brought some and all normalize to
    // empty text, the steps below supply the type's tags or "other".
    if (!event.tags.empty()) {
        for (const auto& tag : event.tags) {
            std::string normalized = normalize_event_tag(tag);
            if (!normalized.empty()) tags.push_back(std::move(normalized));
        }
    } else {
        tags = derive_event_tags(event.event_type, event.description);
    }
    // The short tag stays and the overlay form joins it, since the overlay form is what the OSD
    // anchor selection looks for.
    if (has(tags, "armed") && !has(tags, "overlay_armed")) tags.emplace_back("overlay_armed");
    if (has(tags, "disarmed") && !has(tags, "overlay_disarmed")) tags.emplace_back("overlay_disarmed");
    if (event.event_type == "drone_armed" || event.event_type == "overlay_armed") {
        append_missing(tags, "drone_armed");
        append_missing(tags, "overlay_armed");
    }
    if (event.event_type == "static_screen") append_missing(tags, "static_screen");
    if (event.event_type == "stats_screen") append_missing(tags, "stats_screen");
    if (tags.empty()) tags.emplace_back("other");
    event.tags.clear();
    // Different raw tags can normalize to the same word, so the list is rebuilt with the first of
    // each: a, b, a becomes a, b.
    for (auto& tag : tags) {
        if (!has(event.tags, tag)) event.tags.push_back(std::move(tag));
    }

    // A context that came with words is kept. Otherwise the words from the notes go first,
    // followed by those that only the description has.
    if (!event.context || event.context->empty()) {
        std::vector<std::string> words;
        if (event.notes) words = extract_context_keywords(*event.notes);
        for (auto& word : extract_context_keywords(event.description)) {
            if (!has(words, word)) words.push_back(std::move(word));
        }
        if (!words.empty()) event.context = std::move(words);
    }

    // Confidence is held to the range 0 to 1: -0.2 becomes 0 and 1.7 becomes 1.
    if (event.confidence < 0.0) event.confidence = 0.0;
    if (event.confidence > 1.0) event.confidence = 1.0;
}

// Either field is enough to drop an event, and the remaining events keep their order.
void remove_scenery_events(std::vector<EventRecord>& events) {
    std::erase_if(events, [](const EventRecord& event) {
        return normalize_match_text(event.event_type) == "scenery" || normalize_match_text(event.event_kind) == "scenery";
    });
}

}  // namespace orvane::processor::analytics
