/*
 * Turns a model's text reply into a ParsedProviderOutput. parse_provider_output drives the work:
 * strip_code_fences cuts out the JSON text, the JSON is parsed, with a second attempt after
 * convert_time_fields_to_seconds, and then each section is read by its own helper. A reply without
 * a usable JSON object gives no result, whereas a missing or wrongly typed field inside the object
 * only leaves that field empty. The helpers borrow pointers into the parsed document, which
 * therefore has to live until the records have been filled with their own copies.
 */
#include "processor/analytics/provider_output.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "processor/analytics/event_list.hpp"
#include "processor/analytics/event_taxonomy.hpp"
#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

using nlohmann::json;

// read_objects looks up normalised names here, so entries must be in lower case with single
// spaces. Objects with other names are dropped.
constexpr std::string_view kObjectKeys[] = {"cat",        "white car",     "highway", "hill", "in house", "woman",
                                            "kid",        "basketball",    "swimming pool", "big tree"};

// normalize_location_key spells out these same five results itself, so a new location has to be
// added in both places.
constexpr std::string_view kLocationKeys[] = {"indoors", "outdoor", "backyard", "field", "forest"};

// Searched as substrings of lower-cased text, so "chairs" counts as "chair". The order here is the
// order of the words in a result.
constexpr std::string_view kContextKeywords[] = {"chair", "table",   "tree", "wall", "couch",
                                                 "sofa",  "floor", "ceiling", "door", "window"};

// Compared with the whole name after lower-casing and collapsing white space. Inner spaces are not
// removed, which is why "hdzero" and "hd zero" are separate entries.
constexpr std::string_view kGenericDroneLabels[] = {"na",      "n/a",        "dji",        "vtx",        "none",
                                                    "inav",    "hdzero",     "analog",     "avatar",     "unknown",
                                                    "hd zero", "walksnail",  "avatar hd",  "betaflight", "cleanflight",
                                                    "null"};

constexpr std::string_view kFence = "```";

// The pointer is borrowed from the document. A member whose value is JSON null is present and
// gives a non-null pointer, so it stops the name fallbacks built on this function.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A wrong type counts as absent here, unlike in member, so a fallback name is also tried when the
// first one holds something other than text.
const std::string* string_member(const json& object, const char* name) {
    const json* value = member(object, name);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A JSON number, or a text that reads as a decimal number or a clock time.
std::optional<double> read_float(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Plain numbers are tried first: "95" gives 95. "01:35" is not a number and falls through to
    // the clock form, which also gives 95.
    if (auto number = parse_float_strict(trim(text))) return number;
    return parse_time_seconds(text);
}

// Trimmed text; absent when empty or exactly "null".
std::optional<std::string> read_text(const std::string* text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = trim(*text);
    if (trimmed.empty() || trimmed == "null") return std::nullopt;
    return std::string(trimmed);
}

// Nearest integer, halves away from zero, saturated to the int64 range.
std::int64_t round_to_count(double value) {
    // NaN has to leave first: it fails both range comparisons below, and converting it to an
    // integer is undefined.
    if (std::isnan(value)) return 0;
    double rounded = std::round(value);
    // The largest int64 has no exact double; the nearest one is one above it, so the test includes
    // equality to keep that value out of the cast.
    if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// Meant for values that are not negative, as in read_objects: an overflow in either direction
// gives the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
    return sum;
}

void append_unique(std::vector<std::string>& list, std::string word) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(std::move(word));
}

// An empty result is reported as absent, so read_event can go on to the notes. Only words of
// kContextKeywords survive, in a list as well as in a single text.
std::optional<std::vector<std::string>> read_context(const json& element) {
    const json* value = member(element, "context");
    // The second name is tried only when "context" is missing altogether; a null or an empty list
    // there still decides.
    if (!value) value = member(element, "context_keywords");
    if (!value) return std::nullopt;
    std::vector<std::string> words;
    if (value->is_array()) {
        for (const auto& item : *value) {
            if (!item.is_string()) continue;
            for (auto& word : extract_context_keywords(item.get_ref<const std::string&>())) append_unique(words, std::move(word));
        }
    } else if (value->is_string()) {
        // Needs no duplicate check, since one extraction names each keyword at most once.
        words = extract_context_keywords(value->get_ref<const std::string&>());
    }
    if (words.empty()) return std::nullopt;
    return words;
}

// The steps build on each other: the kind and the description fall back to the type, the default
// tags need both type and description, and the context may come from the notes. Keep this order
// when adding a field.
EventRecord read_event(const json& element) {
    EventRecord event;
    const json* type = member(element, "event_type");
    if (!type) type = member(element, "type");
    event.event_type =
        type && type->is_string() ? normalize_event_type(trim(type->get_ref<const std::string&>())) : "other";

    const std::string* kind = string_member(element, "event_kind");
    // Without a text kind the normalised type is used and passed through the kind aliases, so type
    // "drone_arm" keeps its type word but gets the kind "arm".
    event.event_kind = normalize_event_kind(kind ? std::string_view(*kind) : std::string_view(event.event_type));

    if (const std::string* timestamp = string_member(element, "timestamp")) {
        std::string_view trimmed = trim(*timestamp);
        if (!trimmed.empty()) event.timestamp = std::string(trimmed);
    }

    event.confidence = read_float(member(element, "confidence")).value_or(0.0);

    // The first description-like member present decides, even when it is unusable.
    const json* description = member(element, "description");
    if (!description) description = member(element, "summary");
    if (!description) description = member(element, "notes");
    std::string_view described =
        description && description->is_string() ? trim(description->get_ref<const std::string&>()) : std::string_view{};
    if (!described.empty()) {
        event.description = std::string(described);
    } else {
        // The type word stands in for a missing description, with "passing_under" written as
        // "passing under".
        event.description = event.event_type;
        std::replace(event.description.begin(), event.description.end(), '_', ' ');
    }

    if (const json* tags = member(element, "tags"); tags && tags->is_array()) {
        for (const auto& item : *tags) {
            if (!item.is_string()) continue;
            // Normalising before the duplicate check makes "Wall Tap" and "wall-tap" a single
            // "wall_tap".
            std::string tag = normalize_event_tag(item.get_ref<const std::string&>());
            if (!tag.empty()) append_unique(event.tags, std::move(tag));
        }
    }
    // Also taken when a tag list was given but held nothing usable, such as only blanks or
    // numbers.
    if (event.tags.empty()) event.tags = derive_event_tags(event.event_type, event.description);

    if (const std::string* notes = string_member(element, "notes")) {
        std::string_view trimmed = trim(*notes);
        if (!trimmed.empty()) event.notes = std::string(trimmed);
    }

    event.context = read_context(element);
    // Only a fallback: notes are not searched once the context member has yielded a word.
    if (!event.context && event.notes) {
        auto words = extract_context_keywords(*event.notes);
        if (!words.empty()) event.context = std::move(words);
    }
    return event;
}

std::vector<EventRecord> read_events(const json& object) {
    std::vector<EventRecord> events;
    const json* list = member(object, "events");
    if (!list || !list->is_array()) return events;
    for (const auto& element : *list) {
        if (element.is_object()) events.push_back(read_event(element));
    }
    return events;
}

// Adds up the counts of repeated names: "cat" with 2, "hill" without a count and "Cat" with "3"
// give cat 5 and hill 1.
std::vector<ObjectExtractionRecord> read_objects(const json& object) {
    std::vector<ObjectExtractionRecord> objects;
    const json* list = member(object, "objects");
    if (!list || !list->is_array()) return objects;
    std::map<std::string, std::int64_t> counts;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        const std::string* key_text = string_member(element, "object_key");
        if (!key_text) continue;
        std::string key = normalize_match_text(*key_text);
        if (std::find(std::begin(kObjectKeys), std::end(kObjectKeys), key) == std::end(kObjectKeys)) continue;
        std::int64_t count = 1;
        // An object that is listed counts at least once, so 0, a negative number or 0.4, which
        // rounds to 0, all become 1.
        if (auto value = read_float(member(element, "count"))) count = std::max<std::int64_t>(round_to_count(*value), 1);
        auto& total = counts[key];
        total = saturating_add(total, count);
    }
    // The map yields the keys alphabetically and the stable sort keeps that order among equal
    // counts, so the result does not depend on the order in the reply.
    for (auto& [key, count] : counts) objects.push_back(ObjectExtractionRecord{key, count});
    std::stable_sort(objects.begin(), objects.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    return objects;
}

// Merges entries for the same place and keeps the highest confidence. "inside" at 0.4 marked
// primary, "field" at 0.9 and "indoors" at 0.7 give field 0.9, then indoors 0.7 as the primary
// one.
std::vector<LocationExtractionRecord> read_locations(const json& object) {
    std::vector<LocationExtractionRecord> locations;
    const json* list = member(object, "locations");
    if (!list || !list->is_array()) return locations;
    std::map<std::string, double> best;
    std::optional<std::string> primary;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        const std::string* key_text = string_member(element, "location_key");
        if (!key_text) continue;
        auto key = normalize_location_key(*key_text);
        if (!key) continue;
        double confidence = read_float(member(element, "confidence")).value_or(0.0);
        // A NaN confidence could never be stored; it counts as no confidence.
        if (std::isnan(confidence)) confidence = 0.0;
        confidence = std::clamp(confidence, 0.0, 1.0);
        // Placed before the primary check, so an entry without confidence is neither listed nor
        // able to claim the primary mark.
        if (confidence == 0.0) continue;
        // The first usable entry with the flag wins and later flags are ignored, so at most one
        // location is primary.
        if (!primary) {
            const json* flag = member(element, "is_primary");
            if (flag && flag->is_boolean() && flag->get<bool>()) primary = *key;
        }
        auto [it, inserted] = best.emplace(*key, confidence);
        if (!inserted) it->second = std::max(it->second, confidence);
    }
    // With no flagged entry, primary is empty and compares unequal to each key, so no location is
    // marked.
    for (auto& [key, confidence] : best) locations.push_back(LocationExtractionRecord{key, confidence, key == primary});
    std::stable_sort(locations.begin(), locations.end(),
                     [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
    return locations;
}

// A syntax error shows up as a discarded value instead of an exception. The JSON literal null
// parses successfully and is turned away later by the object check.
std::optional<json> parse_json_value(std::string_view text) {
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Gives the shortest digits that read back as the same number, without an exponent: 90.0 becomes
// "90" and 90.5 stays "90.5". The buffer is large because the biggest doubles have 309 digits
// before the point.
std::string shortest_decimal(double value) {
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

}  // namespace

std::span<const std::string_view> default_object_keys() { return kObjectKeys; }

std::span<const std::string_view> default_location_keys() { return kLocationKeys; }

// Prefers the text between the first two fences and otherwise takes everything from the first
// opening brace to the last closing one. Fenced text is returned without a look at its content; an
// opening fence with no partner falls through to the braces.
std::optional<std::string> strip_code_fences(std::string_view reply) {
    size_t open = reply.find(kFence);
    if (open != std::string_view::npos) {
        // The search starts behind the opening fence, or it would find that one again.
        size_t close = reply.find(kFence, open + kFence.size());
        if (close != std::string_view::npos) {
            std::string_view inner = trim(reply.substr(open + kFence.size(), close - open - kFence.size()));
            while (inner.starts_with("json")) inner.remove_prefix(4);
            // Trimmed a second time because removing the "json" label exposes the line break after
            // it.
            return std::string(trim(inner));
        }
    }
    size_t first = reply.find('{');
    if (first == std::string_view::npos) return std::nullopt;
    // Searching from the end keeps nested objects whole and drops closing remarks after the JSON.
    size_t last = reply.rfind('}');
    if (last == std::string_view::npos || last < first) return std::nullopt;
    return std::string(reply.substr(first, last - first + 1));
}

// Repairs clock times written as bare values, which JSON does not allow: the line
// "start_time_seconds": 01:30, becomes "start_time_seconds": 90, and parses. It works by line and
// takes everything after the first colon as the value, so it expects one field per line; a line
// whose value is not a clock time is copied unchanged.
std::string convert_time_fields_to_seconds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::string_view line : split_lines(text)) {
        size_t colon = line.find(':');
        bool examined = colon != std::string_view::npos &&
                        (line.find("\"start_time_seconds\"") != std::string_view::npos ||
                         line.find("\"end_time_seconds\"") != std::string_view::npos);
        std::optional<double> seconds;
        if (examined) {
            // The comma goes first, since it stands outside the quotes; with it still there the
            // closing quote would not be last and would stay.
            std::string_view value = trim(line.substr(colon + 1));
            while (!value.empty() && value.back() == ',') value.remove_suffix(1);
            value = trim(value);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            seconds = parse_time_seconds(trim(value));
        }
        if (seconds) {
            out.append(line.substr(0, colon));
            out.append(": ");
            out.append(shortest_decimal(*seconds));
            // The comma was cut off with the value, so it is put back when the original line ended
            // in one; without it the next field would break the parse.
            std::string_view before = trim_end(line);
            if (!before.empty() && before.back() == ',') out.push_back(',');
        } else {
            out.append(line);
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<ParsedProviderOutput> parse_provider_output(std::string_view reply) {
    auto candidate = strip_code_fences(reply);
    if (!candidate) return std::nullopt;
    // The JSON reader rejects ill-formed UTF-8; a stray byte should not cost the whole reply.
    if (!is_valid_utf8(*candidate)) candidate = utf8_lossy(*candidate);
    auto value = parse_json_value(*candidate);
    // Only tried when the text does not parse as it stands, so valid JSON is never rewritten. The
    // fields being converted are not read below; the conversion just makes the rest of the
    // document readable.
    if (!value) value = parse_json_value(convert_time_fields_to_seconds(*candidate));
    if (!value || !value->is_object()) return std::nullopt;
    const json& object = *value;

    ParsedProviderOutput output;
    if (const std::string* name = string_member(object, "drone_name")) output.drone_name = clean_drone_name(*name);
    // An empty "video_summary" still counts as found and leaves the summary absent; the other name
    // is used only when the first is missing or not text.
    const std::string* summary = string_member(object, "video_summary");
    if (!summary) summary = string_member(object, "summary");
    output.video_summary = read_text(summary);
    output.keyframe_timestamp = read_text(string_member(object, "keyframe_timestamp"));
    output.overall_flight_time_seconds = read_float(member(object, "overall_flight_time_seconds"));
    output.timeline_text = read_text(string_member(object, "timeline_text"));
    if (const std::string* location = string_member(object, "primary_location")) {
        output.primary_location = normalize_location_key(*location);
    }
    output.events = read_events(object);
    output.objects = read_objects(object);
    output.locations = read_locations(object);
    return output;
}

std::optional<std::string> normalize_location_key(std::string_view text) {
    const std::string n = normalize_match_text(text);
    if (n == "indoors" || n == "indoor" || n == "inside") return "indoors";
    if (n == "outdoor" || n == "outdoors" || n == "outside") return "outdoor";
    if (n == "backyard" || n == "field" || n == "forest") return n;
    return std::nullopt;
}

// The lower-cased copy serves only the comparison; the name is returned with its own capitals and
// inner spacing. Since the whole name must match, "HD  Zero" is dropped while a longer name
// containing a listed word is kept.
std::optional<std::string> clean_drone_name(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty() || equals_ignore_ascii_case(trimmed, "null")) return std::nullopt;
    const std::string compare = collapse_whitespace(to_ascii_lower(trimmed));
    for (std::string_view label : kGenericDroneLabels) {
        if (compare == label) return std::nullopt;
    }
    return std::string(trimmed);
}

// Each keyword appears at most once and in table order: "A wall behind two chairs" gives chair,
// then wall.
std::vector<std::string> extract_context_keywords(std::string_view text) {
    const std::string lowered = to_unicode_lower(text);
    std::vector<std::string> words;
    for (std::string_view keyword : kContextKeywords) {
        if (lowered.find(keyword) != std::string::npos) words.emplace_back(keyword);
    }
    return words;
}

// Keeps the first sentence and ends it with a full stop, whatever mark it had: "Great flight! Then
// a dive." becomes "Great flight."
std::optional<std::string> normalize_summary_sentence(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string collapsed = collapse_whitespace(*text);
    if (collapsed.empty()) return std::nullopt;
    std::string_view sentence = collapsed;
    size_t stop = sentence.find_first_of(".!?");
    if (stop != std::string_view::npos) sentence = trim(sentence.substr(0, stop));
    // Text that begins with a stop mark has an empty first sentence, so the whole text is used:
    // "...and away" becomes "...and away."
    if (sentence.empty()) sentence = collapsed;
    std::string out(sentence);
    out.push_back('.');
    return out;
}

}  // namespace orvane::processor::analytics
