/*
 * Removes VTX types and drone names from an analytics record when the guidelines say they were
 * owned only since a day after the video's date. The guideline text is split into pieces, each
 * parsed into a kind, a normalised key and a start date, and the rules that start too late form
 * one exclusion set per kind. Names in the record go through the same normalisation before they
 * are looked up. What is removed may be replaced, by a file name hint for the VTX or a surviving
 * OSD reading for the drone.
 */
#include "processor/app/ownership_rules.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "processor/filename_vtx_defaults.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

// Needs a colon or equals sign after "vtx". The capture is lazy, so "VTX: HDZero only since
// 2024-05-01" yields "HDZero" and leaves "only" to the optional group.
const Regex& explicit_vtx_regex() {
    static const Regex re = Regex::compile_or_abort(
        R"((?i)\bvtx\b\s*[:=]\s*([a-z0-9 _-]+?)\s+(?:only\s+)?since(?:\s+on)?\b)", "valid explicit vtx ownership regex");
    return re;
}

// The separator is optional here, so "drone Mob6 since 2024-05" yields "Mob6". Blanks are allowed
// inside the capture, which lets names of several words through.
const Regex& explicit_drone_regex() {
    static const Regex re = Regex::compile_or_abort(
        R"((?i)\bdrone\b\s*[:=]?\s*([A-Za-z0-9 _-]+?)\s+(?:only\s+)?since(?:\s+on)?\b)",
        "valid explicit drone ownership regex");
    return re;
}

// Checks the digit layout only; is_valid_ymd_date judges the ranges afterwards.
const Regex& full_date_regex() {
    static const Regex re = Regex::compile_or_abort(R"((?i)\b(?:only\s+)?since(?:\s+on)?\s+(\d{4}-\d{2}-\d{2})\b)",
                                                    "valid ownership date regex");
    return re;
}

const Regex& year_month_regex() {
    static const Regex re = Regex::compile_or_abort(R"((?i)\b(?:only\s+)?since(?:\s+on)?\s+(\d{4})-(\d{2})\b)",
                                                    "valid ownership year-month regex");
    return re;
}

// Accepts any word of three to nine letters, the span from "may" to "september", and leaves it to
// month_from_name to refuse the others.
const Regex& month_name_regex() {
    static const Regex re = Regex::compile_or_abort(
        R"((?i)\b(?:only\s+)?since(?:\s+on)?\s+([a-z]{3,9})\s+(\d{4})\b)", "valid ownership month-name year regex");
    return re;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only in ASCII: the patterns' \d also takes other scripts' digits.
std::optional<int> parse_ascii_number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    // The callers pass groups of two or four digits, so the int cannot overflow.
    int value = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Zero padding keeps the result in the fixed YYYY-MM-DD width that later text comparisons of dates
// depend on.
std::optional<std::string> first_of_month(int year, int month) {
    if (month < 1 || month > 12) return std::nullopt;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-01", year, month);
    return std::string(buffer);
}

// Compares the whole word, not a prefix, so an unlisted abbreviation gives nothing.
std::optional<int> month_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 24> kNames = {{
        {"jan", 1}, {"january", 1}, {"feb", 2}, {"february", 2}, {"mar", 3}, {"march", 3},
        {"apr", 4}, {"april", 4}, {"may", 5}, {"jun", 6}, {"june", 6}, {"jul", 7},
        {"july", 7}, {"aug", 8}, {"august", 8}, {"sep", 9}, {"sept", 9}, {"september", 9},
        {"oct", 10}, {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12}, {"december", 12},
    }};
    std::string lower = to_ascii_lower(name);
    for (const auto& [key, month] : kNames) {
        if (lower == key) return month;
    }
    return std::nullopt;
}

enum class RuleKind { Vtx, Drone };

// A rule is built only with both parts known: value is a canonical VTX key or a normalised drone
// key, and since is a YYYY-MM-DD date.
struct OwnershipRule {
    RuleKind kind;
    std::string value;
    std::string since;

    // Compares kind, value and date, so the same device with two different dates stays two rules.
    bool operator==(const OwnershipRule&) const = default;
};

// Tries the labelled VTX form, then the labelled drone form, then any piece with a date and a
// recognisable VTX name. A labelled form that lacks a valid date or key falls through to the next.
// "HDZero since March 2024" has no label and becomes a VTX rule from 2024-03-01.
std::optional<OwnershipRule> parse_rule(std::string_view piece) {
    if (auto groups = explicit_vtx_regex().captures(piece); groups && (*groups)[1]) {
        auto since = parse_ownership_since_date(piece);
        auto key = canonical_vtx_from_text(*(*groups)[1]);
        if (since && key) return OwnershipRule{RuleKind::Vtx, std::move(*key), std::move(*since)};
    }
    if (auto groups = explicit_drone_regex().captures(piece); groups && (*groups)[1]) {
        auto since = parse_ownership_since_date(piece);
        auto key = normalize_drone_key(*(*groups)[1]);
        if (since && key) return OwnershipRule{RuleKind::Drone, std::move(*key), std::move(*since)};
    }
    auto since = parse_ownership_since_date(piece);
    if (!since) return std::nullopt;
    auto key = canonical_vtx_from_text(piece);
    if (!key) return std::nullopt;
    return OwnershipRule{RuleKind::Vtx, std::move(*key), std::move(*since)};
}

std::vector<OwnershipRule> parse_rules(std::string_view guidelines) {
    std::vector<OwnershipRule> rules;
    size_t start = 0;
    // The bound is inclusive because start may equal the size after a final separator; that gives
    // one empty piece, and end + 1 then leaves the loop. The empty piece between "\r" and "\n" is
    // skipped the same way.
    while (start <= guidelines.size()) {
        size_t end = guidelines.find_first_of(";\r\n", start);
        if (end == std::string_view::npos) end = guidelines.size();
        std::string_view piece = trim(guidelines.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        auto rule = parse_rule(piece);
        if (!rule) continue;
        bool seen = false;
        for (const auto& existing : rules) seen = seen || existing == *rule;
        if (!seen) rules.push_back(std::move(*rule));
    }
    return rules;
}

std::optional<std::string> video_date(const AnalyticsRecord& record) {
    if (!record.source.extracted_datetime) return std::nullopt;
    // Only the first ten characters count, so "2024-05-01T10:00:00" gives "2024-05-01". Text that
    // does not begin with such a date gives no date, and then no rule is applied.
    std::string_view text = trim(*record.source.extracted_datetime);
    if (text.size() < 10) return std::nullopt;
    std::string_view head = text.substr(0, 10);
    if (!is_valid_ymd_date(head)) return std::nullopt;
    return std::string(head);
}

// The OSD readings in walk order: start, end, then each sample.
std::vector<OsdMetadata*> osd_readings(AnalyticsRecord& record) {
    // The pointers lead into the record, so edits through them change it. They stay valid only
    // while the samples vector is not resized and start and end are not reset.
    std::vector<OsdMetadata*> readings;
    if (!record.osd) return readings;
    if (record.osd->start) readings.push_back(&*record.osd->start);
    if (record.osd->end) readings.push_back(&*record.osd->end);
    for (auto& sample : record.osd->samples) readings.push_back(&sample.metadata);
    return readings;
}

// The first VTX slot: start's, else end's, else the first sample's.
std::optional<std::string>* first_vtx_slot(AnalyticsRecord& record) {
    // A null pointer means there is no reading at all. The slot returned may itself be empty,
    // since start is taken even when its type is unset.
    if (!record.osd) return nullptr;
    if (record.osd->start) return &record.osd->start->vtx_type;
    if (record.osd->end) return &record.osd->end->vtx_type;
    if (!record.osd->samples.empty()) return &record.osd->samples.front().metadata.vtx_type;
    return nullptr;
}

// The file name is consulted only if no reading still holds a type after the removal, so a
// surviving reading outweighs any hint.
void apply_vtx_exclusions(AnalyticsRecord& record, const std::set<std::string>& excluded) {
    bool kept = false;
    for (OsdMetadata* reading : osd_readings(record)) drop_excluded_vtx(reading->vtx_type, excluded, kept);
    if (kept) return;
    for (std::string_view hint : match_vtx_candidates_from_filename(record.source.input_file_name)) {
        // A hint without a canonical key is looked up under its own text.
        std::string key = canonical_vtx_from_text(hint).value_or(std::string(hint));
        if (excluded.contains(key)) continue;
        auto* slot = first_vtx_slot(record);
        if (slot != nullptr && !slot->has_value()) *slot = std::string(hint);
        // The first hint that is not excluded ends the search, even when the record has no reading
        // to hold it.
        return;
    }
}

// Clears the record's own name together with its source, then the names in the readings. If the
// record is left without a name, the first surviving reading supplies one.
void apply_drone_exclusions(AnalyticsRecord& record, const std::set<std::string>& excluded) {
    if (record.drone_name && drone_key_in_set(*record.drone_name, excluded)) {
        record.drone_name.reset();
        record.drone_name_source.reset();
    }
    if (!record.osd) return;
    std::optional<std::string> candidate;
    for (OsdMetadata* reading : osd_readings(record)) {
        if (!reading->drone_name) continue;
        if (drone_key_in_set(*reading->drone_name, excluded)) {
            reading->drone_name.reset();
        } else if (!candidate) {
            // Only the first survivor is remembered, but the loop runs on so that excluded names
            // in later readings are cleared too.
            candidate = reading->drone_name;
        }
    }
    if (!record.drone_name && candidate) {
        record.drone_name = std::move(candidate);
        record.drone_name_source = "osd_anchored_frames";
    }
}

}  // namespace

// Goes from the most exact form to the least, and a form that matches with impossible values falls
// through. "since 2024-05-40" fails as a full date, then matches as year and month and gives
// 2024-05-01.
std::optional<std::string> parse_ownership_since_date(std::string_view rule_text) {
    if (auto groups = full_date_regex().captures(rule_text); groups && (*groups)[1]) {
        if (is_valid_ymd_date(*(*groups)[1])) return std::string(*(*groups)[1]);
    }
    if (auto groups = year_month_regex().captures(rule_text); groups && (*groups)[1] && (*groups)[2]) {
        auto year = parse_ascii_number(*(*groups)[1]);
        auto month = parse_ascii_number(*(*groups)[2]);
        if (year && month) {
            if (auto date = first_of_month(*year, *month)) return date;
        }
    }
    if (auto groups = month_name_regex().captures(rule_text); groups && (*groups)[1] && (*groups)[2]) {
        auto month = month_from_name(*(*groups)[1]);
        auto year = parse_ascii_number(*(*groups)[2]);
        if (year && month) return first_of_month(*year, *month);
    }
    return std::nullopt;
}

bool is_valid_ymd_date(std::string_view text) {
    // The length test comes first and keeps the fixed indexes below in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!is_ascii_digit(text[i])) return false;
    }
    int month = (text[5] - '0') * 10 + (text[6] - '0');
    int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The first matching family wins, so text naming both walksnail and analog gives the walksnail
// key. Rules and readings are compared through these keys, so the exact spelling returned matters
// less than its being the same on both sides.
std::optional<std::string> canonical_vtx_from_text(std::string_view text) {
    std::string lower = to_ascii_lower(trim(text));
    if (lower.empty()) return std::nullopt;
    if (contains(lower, "walksnail") || contains(lower, "avatarg")) return "digital_walksnail";
    if (contains(lower, "hdzero") || contains(lower, "hd zero") || contains(lower, "digitil_hdzero") ||
        contains(lower, "digital_hdzero") || contains(lower, "hdz")) {
        return "digitil_hdzero";
    }
    // "dji" must stand alone, follow a blank or open the text before a blank, so "DJI O3" matches
    // but "mydji" does not.
    if (contains(lower, "digital_dji") || lower == "dji" || contains(lower, " dji") || lower.starts_with("dji ")) {
        return "digital_dji";
    }
    if (contains(lower, "analog")) return "analog";
    return std::nullopt;
}

std::optional<std::string> normalize_drone_key(std::string_view name) {
    static constexpr std::string_view kEdgeChars = "\"',-.:;_";
    auto is_edge = [](char c) { return kEdgeChars.find(c) != std::string_view::npos; };
    // Strip blanks and edge punctuation, in any mix, from both ends.
    std::string_view text = name;
    // Removing punctuation can expose blanks and the reverse, so passes repeat until one changes
    // nothing. "- Mob  6 ." loses its dash and full stop, then the blanks inside them, and ends as
    // the key "mob 6".
    while (true) {
        std::string_view before = text;
        text = trim(text);
        while (!text.empty() && is_edge(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_edge(text.back())) text.remove_suffix(1);
        if (text == before) break;
    }
    std::string lower = to_ascii_lower(text);
    // Collapse every run of white space into one blank.
    std::string key;
    size_t pos = 0;
    bool in_space = false;
    while (pos < lower.size()) {
        size_t start = pos;
        // Decoding moves pos past one whole character, so the append below copies complete UTF-8
        // sequences.
        char32_t cp = decode_utf8(lower, pos);
        if (is_unicode_whitespace(cp)) {
            in_space = true;
            continue;
        }
        // The blank is written only when another character follows, so a key neither starts nor
        // ends with one.
        if (in_space && !key.empty()) key.push_back(' ');
        in_space = false;
        key.append(lower, start, pos - start);
    }
    if (key.empty()) return std::nullopt;
    return key;
}

// The set must hold keys already normalised, as parse_rule produces them. A name with nothing left
// after normalising is in no set.
bool drone_key_in_set(std::string_view name, const std::set<std::string>& keys) {
    auto key = normalize_drone_key(name);
    return key && keys.contains(*key);
}

// Only ever raises kept, so one flag can be carried across several readings; the caller starts it
// at false. A type without a known key counts as kept.
void drop_excluded_vtx(std::optional<std::string>& vtx_type, const std::set<std::string>& excluded_keys, bool& kept) {
    if (!vtx_type) return;
    auto key = canonical_vtx_from_text(*vtx_type);
    if (key && excluded_keys.contains(*key)) {
        vtx_type.reset();
    } else {
        kept = true;
    }
}

void apply_ownership_rules(AnalyticsRecord& record, const std::optional<std::string>& guidelines) {
    if (!guidelines) return;
    std::vector<OwnershipRule> rules = parse_rules(*guidelines);
    if (rules.empty()) return;
    auto date = video_date(record);
    if (!date) return;

    std::set<std::string> excluded_vtx;
    std::set<std::string> excluded_drones;
    for (const auto& rule : rules) {
        // Both dates have the same fixed width, so text order is date order. For a video of
        // 2024-05-10, a rule since 2024-06-01 excludes and one since 2024-05-10 does not. One
        // later rule is enough to exclude a value, even if another rule for it starts earlier.
        if (rule.since <= *date) continue;  // owned on the video's day
        (rule.kind == RuleKind::Vtx ? excluded_vtx : excluded_drones).insert(rule.value);
    }
    // The check is needed because apply_vtx_exclusions may also fill an empty slot from the file
    // name, which should not happen when nothing is excluded.
    if (!excluded_vtx.empty()) apply_vtx_exclusions(record, excluded_vtx);
    if (!excluded_drones.empty()) apply_drone_exclusions(record, excluded_drones);
}

}  // namespace orvane::processor::app
