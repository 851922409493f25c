/*
 * Turns one JSON artifact into index rows by running five independent readers over the same
 * unchanged document. The readers share small lookup helpers that treat an absent field and a
 * field of the wrong type alike, so malformed content costs a value or a row, and only text that
 * cannot be parsed is an error. Event rows come from the first of three sources that yields any,
 * while the other readers gather, fold and sort their own part. Merging duplicate locations is a
 * separate step that a caller has to ask for, since the derivation here does not run it.
 */
#include "processor/persistence/index_rows.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "processor/analytics/event_taxonomy.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

using nlohmann::json;
using analytics::canonicalize_closed_event_key;
using analytics::derive_canonical_closed_events_from_timeline_text;
using analytics::derive_strict_closed_event_key_from_text;

// Null means that the object lacks the key or is not an object at all. A key holding JSON null
// still gives a valid pointer, so callers check the type as well. The pointer leads into the
// document and is usable only while that document lives unchanged.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Borrows the string inside the document without copying it; a number or null under the key counts
// as absent.
const std::string* text_member(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// Integers and floating-point numbers both come back as double, but a number written as a string,
// such as "0.8", counts as absent.
std::optional<double> number_member(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Turns blank text into "no value", so that a description or location key of spaces alone is never
// stored as a string.
std::optional<std::string> trimmed_nonempty(std::string_view text) {
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Both parts are needed: capture 1000 with offset 75 gives 1075, while a missing capture time or
// an unreadable timestamp leaves the absolute time unset instead of passing the bare offset off as
// one.
std::optional<double> absolute_time(std::optional<std::int64_t> capture, std::optional<double> offset) {
    if (!capture || !offset) return std::nullopt;
    return static_cast<double>(*capture) + *offset;
}

// Only a string timestamp is read. A numeric one such as 75 gives no offset, whereas "75" gives 75
// seconds.
std::optional<double> offset_of(const json& element) {
    const std::string* timestamp = text_member(element, "timestamp");
    return timestamp != nullptr ? parse_event_timestamp_seconds(*timestamp) : std::nullopt;
}

// One row of a listed event, its times and confidence read from the element.
EventExtractionRow event_row(const json& element, std::size_t index, std::string key,
                             std::optional<std::string> description, std::optional<std::int64_t> capture) {
    EventExtractionRow row;
    // The index is the element's place in the source array, not its place among the accepted rows,
    // so skipped elements leave gaps: if elements 0 and 2 are accepted, the rows carry 0 and 2.
    row.event_index = static_cast<std::int64_t>(index);
    row.event_key = std::move(key);
    row.event_offset_seconds = offset_of(element);
    row.absolute_event_ts = absolute_time(capture, row.event_offset_seconds);
    row.confidence = number_member(element, "confidence").value_or(0.0);
    row.description = std::move(description);
    return row;
}

// Reads the list whose elements may name their event key outright. An element without a usable key
// is dropped, not stored with an empty one.
std::vector<EventExtractionRow> rows_from_closed_events(const json& document, std::optional<std::int64_t> capture) {
    std::vector<EventExtractionRow> rows;
    const json* list = member(document, "closed_events");
    if (list == nullptr || !list->is_array()) return rows;
    for (std::size_t index = 0; index < list->size(); ++index) {
        const json& element = (*list)[index];
        if (!element.is_object()) continue;
        const std::string* description_text = text_member(element, "description");
        std::optional<std::string> description =
            description_text != nullptr ? trimmed_nonempty(*description_text) : std::nullopt;
        const std::string* key_text = text_member(element, "event_key");
        std::optional<std::string> key = canonicalize_closed_event_key(key_text != nullptr ? *key_text : "");
        // The description is consulted only when the stated key is not accepted, so a valid key
        // wins over whatever the text suggests. This must come before the description is moved
        // into the row.
        if (!key && description) key = derive_strict_closed_event_key_from_text(*description);
        if (!key) continue;
        rows.push_back(event_row(element, index, std::move(*key), std::move(description), capture));
    }
    return rows;
}

std::vector<EventExtractionRow> rows_from_events(const json& document, std::optional<std::int64_t> capture) {
    std::vector<EventExtractionRow> rows;
    const json* list = member(document, "events");
    if (list == nullptr || !list->is_array()) return rows;
    for (std::size_t index = 0; index < list->size(); ++index) {
        const json& element = (*list)[index];
        if (!element.is_object()) continue;
        std::optional<std::string> description;
        // The first of these fields that holds a string decides, even when it is blank: with a
        // description of spaces and a filled summary, the row has no description and the summary
        // is not tried.
        for (const char* key : {"description", "summary", "notes"}) {
            if (const std::string* text = text_member(element, key)) {
                description = trimmed_nonempty(*text);
                break;
            }
        }
        const std::string* type = text_member(element, "event_type");
        // The key is derived from one joined text: type, kind, description, then notes, separated
        // by spaces so that neighbouring words cannot run together. Type "crash" with description
        // "hit gate" gives "crash hit gate ". Notes that already served as the description occur
        // in it twice, which affects only the derivation and not the stored description.
        std::string key_text = type != nullptr ? *type : std::string();
        key_text += ' ';
        if (const std::string* kind = text_member(element, "event_kind")) key_text.append(*kind).append(" ");
        if (description) key_text.append(*description).append(" ");
        if (const std::string* notes = text_member(element, "notes")) {
            if (auto trimmed = trimmed_nonempty(*notes)) key_text += *trimmed;
        }
        std::optional<std::string> key = derive_strict_closed_event_key_from_text(key_text);
        if (!key) continue;
        rows.push_back(event_row(element, index, std::move(*key), std::move(description), capture));
    }
    return rows;
}

// Last source of events, working from free text; an absent timeline is passed on as empty text.
// The records are local to the loop, so their strings are moved into the rows.
std::vector<EventExtractionRow> rows_from_timeline(const json& document, std::optional<std::int64_t> capture) {
    const std::string* timeline = text_member(document, "timeline_text");
    std::vector<EventExtractionRow> rows;
    std::int64_t index = 0;
    for (ClosedEventRecord& event : derive_canonical_closed_events_from_timeline_text(timeline ? *timeline : "")) {
        EventExtractionRow row;
        // Here the index counts the derived events from 0 without gaps, as there is no source
        // array to point back to.
        row.event_index = index++;
        row.event_key = std::move(event.event_key);
        if (event.timestamp) row.event_offset_seconds = parse_event_timestamp_seconds(*event.timestamp);
        row.absolute_event_ts = absolute_time(capture, row.event_offset_seconds);
        row.confidence = event.confidence;
        row.description = std::move(event.description);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<EventExtractionRow> derive_event_rows(const json& document, std::optional<std::int64_t> capture) {
    std::vector<EventExtractionRow> rows = rows_from_closed_events(document, capture);
    // The test is on accepted rows, not on the presence of the list: a closed_events array whose
    // elements were all rejected still falls through to the next source. Rows of different sources
    // are never mixed, so their indexes cannot collide.
    if (rows.empty()) rows = rows_from_events(document, capture);
    if (rows.empty()) rows = rows_from_timeline(document, capture);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.event_index < b.event_index; });
    return rows;
}

std::vector<KeywordRow> derive_keyword_rows(const json& document) {
    // The set removes repeats and fixes the order by keyword, then source. A word found in both
    // description and notes keeps one row for each source, while ten uses within notes give a
    // single row.
    std::set<std::pair<std::string, std::string>> pairs;
    auto add = [&pairs](std::string_view text, const char* source) {
        for (std::string& token : extract_keyword_tokens(text)) pairs.emplace(std::move(token), source);
    };
    const json* list = member(document, "events");
    if (list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            if (!element.is_object()) continue;
            if (const json* context = member(element, "context"); context != nullptr && context->is_array()) {
                for (const json& item : *context) {
                    // Context entries that are not strings are passed over without discarding the
                    // rest of the array.
                    if (item.is_string()) add(item.get_ref<const std::string&>(), "context");
                }
            }
            if (const std::string* text = text_member(element, "description")) add(*text, "description");
            if (const std::string* text = text_member(element, "notes")) add(*text, "notes");
        }
    }
    std::vector<KeywordRow> rows;
    rows.reserve(pairs.size());
    for (const auto& [keyword, source] : pairs) rows.push_back({keyword, source});
    return rows;
}

// Tells whether at least one known metric held a number, which the caller uses to decide if the
// samples were of any use. Names outside the fixed list are ignored.
bool fold_metrics(OsdMetricMap& metrics, const json& metadata) {
    bool folded = false;
    for (std::string_view name : kOsdMetricNames) {
        if (auto value = number_member(metadata, std::string(name).c_str())) {
            record_osd_metric_value(metrics, name, *value);
            folded = true;
        }
    }
    return folded;
}

std::vector<OsdMetricRangeRow> derive_osd_metric_rows(const json& document) {
    OsdMetricMap metrics;
    const json* osd = member(document, "osd");
    if (osd != nullptr && osd->is_object()) {
        bool folded = false;
        if (const json* samples = member(*osd, "samples"); samples != nullptr && samples->is_array()) {
            for (const json& sample : *samples) {
                const json* metadata = member(sample, "metadata");
                // The fold stands left of the || on purpose: with the operands swapped,
                // short-circuiting would skip every sample after the first one that held a metric,
                // and the ranges would cover that sample alone.
                if (metadata != nullptr && metadata->is_object()) folded = fold_metrics(metrics, *metadata) || folded;
            }
        }
        // The start and end readings are used only when no sample gave any metric. Adding them to
        // usable samples would change the sample counts and could widen the ranges.
        if (!folded) {
            for (const char* part : {"start", "end"}) {
                const json* metadata = member(*osd, part);
                if (metadata != nullptr && metadata->is_object()) fold_metrics(metrics, *metadata);
            }
        }
    }
    std::vector<OsdMetricRangeRow> rows;
    for (const auto& [name, range] : metrics) {
        rows.push_back({name, std::get<0>(range), std::get<1>(range), std::get<2>(range)});
    }
    // The hash map has no dependable order. Its names are unique, so sorting by name alone settles
    // the order completely.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.metric_name < b.metric_name; });
    return rows;
}

// Gives a count of at least 1, whatever the field holds: a missing field, 0, -3, 2.5 and "4" all
// become 1.
std::int64_t object_count_of(const json& element) {
    const json* count = member(element, "count");
    if (count == nullptr) return 1;
    // The unsigned case comes first because the library also reports unsigned values as integers.
    // A value above the signed 64-bit maximum would not fit the result, so it counts as 1 and is
    // not clamped to the maximum.
    if (count->is_number_unsigned()) {
        const auto value = count->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) || value < 1
                   ? 1
                   : static_cast<std::int64_t>(value);
    }
    if (count->is_number_integer()) return std::max<std::int64_t>(count->get<std::int64_t>(), 1);
    return 1;
}

// Accepts objects with a key and count as well as plain strings, which count once. Keys are
// trimmed and lower-cased before adding up, so {"object_key": "Gate", "count": 2} and " gate "
// together give "gate" with 3.
std::vector<ObjectExtractionRow> derive_object_rows(const json& document) {
    std::unordered_map<std::string, std::int64_t> counts;
    const json* list = member(document, "objects");
    if (list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            std::string key;
            std::int64_t count = 1;
            if (element.is_object()) {
                const std::string* text = text_member(element, "object_key");
                if (text == nullptr) continue;
                key = to_unicode_lower(trim(*text));
                count = object_count_of(element);
            } else if (element.is_string()) {
                key = to_unicode_lower(trim(element.get_ref<const std::string&>()));
            } else {
                continue;
            }
            if (key.empty()) continue;
            std::int64_t& total = counts[key];
            // Compares before adding, since signed overflow is undefined. The count is at least 1,
            // so the subtraction itself cannot overflow, and a total that would pass the maximum
            // stays there.
            total = total > std::numeric_limits<std::int64_t>::max() - count ? std::numeric_limits<std::int64_t>::max()
                                                                               : total + count;
        }
    }
    std::vector<ObjectExtractionRow> rows;
    for (auto& [key, count] : counts) rows.push_back({key, count});
    // Highest count first, with the key breaking ties; keys are unique here, so the order does not
    // depend on the hash map.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.object_count != b.object_count) return a.object_count > b.object_count;
        return a.object_key < b.object_key;
    });
    return rows;
}

std::vector<LocationExtractionRow> derive_location_rows(const json& document) {
    std::vector<LocationExtractionRow> rows;
    const json* list = member(document, "locations");
    // Any locations array, even an empty one, rules out the primary_location fallback below, which
    // applies only when the field is absent or not an array. The fallback row is primary with
    // confidence 1.0.
    if (list != nullptr && list->is_array()) {
        for (const json& element : *list) {
            if (!element.is_object()) continue;
            const std::string* key = text_member(element, "location_key");
            if (key == nullptr) continue;
            auto trimmed = trimmed_nonempty(*key);
            if (!trimmed) continue;
            const json* primary = member(element, "is_primary");
            rows.push_back({std::move(*trimmed), number_member(element, "confidence").value_or(0.0),
                            primary != nullptr && primary->is_boolean() && primary->get<bool>()});
        }
    } else if (const std::string* primary = text_member(document, "primary_location")) {
        if (auto trimmed = trimmed_nonempty(*primary)) rows.push_back({std::move(*trimmed), 1.0, true});
    }
    // Primary rows lead, then higher confidence, then key. Duplicate keys stay as separate rows,
    // and rows equal in all three fields are identical, so an unstable sort still gives a
    // repeatable result.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.is_primary != b.is_primary) return a.is_primary;
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return a.location_key < b.location_key;
    });
    return rows;
}

// Compares plain ranges, so the result does not depend on the locale and every byte of a
// multi-byte UTF-8 character is refused.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<DerivedIndexRows> derive_index_rows_from_json(std::string_view payload,
                                                     std::optional<std::int64_t> capture_unix_seconds) {
    json document;
    // Only the parse is guarded: its exception becomes an ordinary failure that carries the
    // parser's message.
    try {
        document = json::parse(payload);
    } catch (const json::exception& error) {
        return fail(std::string("invalid structured JSON: ") + error.what());
    }
    return derive_index_rows(document, capture_unix_seconds);
}

DerivedIndexRows derive_index_rows(const json& document, std::optional<std::int64_t> capture_unix_seconds) {
    DerivedIndexRows rows;
    rows.keyword_rows = derive_keyword_rows(document);
    rows.event_rows = derive_event_rows(document, capture_unix_seconds);
    rows.osd_metric_rows = derive_osd_metric_rows(document);
    rows.object_rows = derive_object_rows(document);
    rows.location_rows = derive_location_rows(document);
    return rows;
}

std::optional<double> parse_event_timestamp_seconds(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.find(':') == std::string_view::npos) {
        auto value = parse_float_strict(trimmed);
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused along with negative values.
        if (!value || !(*value >= 0.0)) return std::nullopt;
        return value;
    }
    std::vector<double> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = trimmed.find(':', start);
        // For the last part the length is npos, which takes the rest of the text. The start is at
        // most one past the last colon, hence never beyond the end, and substr cannot throw.
        auto part = parse_float_strict(trimmed.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!part) return std::nullopt;
        parts.push_back(*part);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    auto below_sixty = [](double value) { return value >= 0.0 && value < 60.0; };
    if (parts.size() == 2) {
        // Only the leading part may reach 60: "75:30" gives 75 * 60 + 30 = 4530, while "1:75"
        // gives nothing.
        if (!(parts[0] >= 0.0) || !below_sixty(parts[1])) return std::nullopt;
        return parts[0] * 60.0 + parts[1];
    }
    if (parts.size() == 3) {
        if (!(parts[0] >= 0.0) || !below_sixty(parts[1]) || !below_sixty(parts[2])) return std::nullopt;
        // For example, "1:02:03" gives 3600 + 120 + 3 = 3723. With four or more parts neither form
        // applies and the result is empty.
        return parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    }
    return std::nullopt;
}

std::vector<std::string> extract_keyword_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        // Shorter runs are dropped: "Gap-3 hit a Tree2" gives "gap", "hit" and "tree2", losing "3"
        // and "a". Repeated words are kept here.
        if (current.size() >= 2) tokens.push_back(current);
        current.clear();
    };
    for (char c : text) {
        if (is_ascii_alnum(c)) {
            current += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            flush();
        }
    }
    // Text that ends in a letter or digit has no separator after it, so its last word would be
    // lost without this call.
    flush();
    return tokens;
}

void record_osd_metric_value(OsdMetricMap& metrics, std::string_view metric_name, double value) {
    // The first value is both minimum and maximum, so no starting limits are needed. Values 80, 60
    // and 70 lead to (60, 80, 3).
    auto [entry, inserted] = metrics.try_emplace(std::string(metric_name), value, value, 1);
    if (inserted) return;
    auto& [min_value, max_value, count] = entry->second;
    min_value = std::min(min_value, value);
    max_value = std::max(max_value, value);
    ++count;
}

std::vector<LocationExtractionRow> merge_duplicate_location_rows(std::vector<LocationExtractionRow> rows) {
    std::vector<LocationExtractionRow> merged;
    // Holds indexes into the merged rows, not pointers, because growing the vector may move its
    // elements.
    std::unordered_map<std::string, std::size_t> position;
    for (LocationExtractionRow& row : rows) {
        // The key is copied into the map before the row is moved from, and keys are compared
        // exactly, including case.
        auto [found, inserted] = position.try_emplace(row.location_key, merged.size());
        if (inserted) {
            merged.push_back(std::move(row));
            continue;
        }
        LocationExtractionRow& kept = merged[found->second];
        kept.confidence = std::max(kept.confidence, row.confidence);
        // The two fields are merged independently: ("a", 0.9, not primary) and ("a", 0.4, primary)
        // give ("a", 0.9, primary). The rows are not sorted again, so a raised confidence or
        // primary flag does not move a row forward.
        kept.is_primary = kept.is_primary || row.is_primary;
    }
    return merged;
}

}  // namespace orvane::processor::persistence
