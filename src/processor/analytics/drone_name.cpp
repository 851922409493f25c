/*
 * Settles which moments of a video are read for OSD data and which drone name a record carries.
 * select_osd_anchors picks the moments from the events or, failing that, from the duration.
 * choose_drone_name asks its inputs one after another and stops at the first name, returning it
 * with a source text. apply_sidecar_osd_values must run after that choice is stored in the record,
 * because it uses the stored source to decide whether the sidecar may replace the name.
 */
#include "processor/analytics/drone_name.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "processor/analytics/event_taxonomy.hpp"
#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

using nlohmann::json;

// Tags and types are lowered before the lookup, so entries here must be lower case. "drone_armed"
// counts only as an event type, not as a tag.
constexpr std::array<std::string_view, 3> kAnchorTags = {"overlay_armed", "static_screen", "stats_screen"};
constexpr std::array<std::string_view, 4> kAnchorEventTypes = {"overlay_armed", "static_screen", "stats_screen",
                                                               "drone_armed"};
// List order is the priority, not the position in the file name: "mini_fpv_dji.mp4" gives "dji".
// The name is lowered before the search, so entries must be lower case.
constexpr std::array<std::string_view, 6> kFileNameKeywords = {"dji", "mavic", "mini", "avata", "fpv", "drone"};
constexpr std::string_view kQuotedMember = "\"drone_name\"";
constexpr std::string_view kNamePhrase = "drone name";
// Counted in bytes, so a name in a non-Latin script reaches the limit with fewer characters.
constexpr size_t kMaxPhraseNameBytes = 40;

template <size_t N>
bool list_contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto item : list) {
        if (item == value) return true;
    }
    return false;
}

bool is_anchor_event(const EventRecord& event) {
    for (const auto& tag : event.tags) {
        if (list_contains(kAnchorTags, to_unicode_lower(tag))) return true;
    }
    return list_contains(kAnchorEventTypes, to_unicode_lower(event.event_type));
}

// When the start and the end carry different names, the start wins.
std::optional<std::string> name_from_osd(const std::optional<OsdAnalysis>& osd) {
    if (!osd) return std::nullopt;
    if (osd->start && osd->start->drone_name) return osd->start->drone_name;
    if (osd->end && osd->end->drone_name) return osd->end->drone_name;
    return std::nullopt;
}

std::optional<json> read_json(const std::string& text) {
    // With exceptions off, malformed text comes back as a discarded value. That differs from JSON
    // null: the text "null" parses well, passes here and is turned away later by the is_object()
    // test.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The `drone_name` member of the reply's JSON object. Outer nothing: no such
// member (or no object at all); inner nothing: a member without a usable name.
std::optional<std::optional<std::string>> name_from_json_member(std::string_view reply) {
    auto candidate = strip_code_fences(reply);
    if (!candidate) return std::nullopt;
    auto value = read_json(*candidate);
    // The time conversion is tried only after the plain text fails to parse, so a reply that is
    // already valid JSON is read unchanged.
    if (!value) value = read_json(convert_time_fields_to_seconds(*candidate));
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("drone_name");
    if (it == value->end()) return std::nullopt;
    // This is an empty inner optional, not std::nullopt, which would empty the outer one and tell
    // choose_drone_name that the member does not exist.
    if (!it->is_string()) return std::optional<std::string>();
    const std::string_view text = trim(it->get_ref<const std::string&>());
    if (text.empty() || text == "null") return std::optional<std::string>();
    return clean_drone_name(text);
}

std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::optional<std::string> name_from_quoted_member_line(std::string_view reply) {
    for (auto raw : split_lines(reply)) {
        const std::string_view line = trim(raw);
        if (line.find(kQuotedMember) == std::string_view::npos) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view value = trim(line.substr(colon + 1));
        // The comma is cut before the quotes are stripped, because the closing quote stands in
        // front of it: from `"Avata 2",` this leaves `"Avata 2"`, and the next step leaves Avata
        // 2.
        if (const size_t comma = value.find(','); comma != std::string_view::npos) value = trim(value.substr(0, comma));
        value = trim(strip_double_quotes(value));
        // A line without a real value lets the search go on. The first real value ends it,
        // whatever clean_drone_name makes of it.
        if (value.empty() || value == "null" || value == "drone_name") continue;
        return clean_drone_name(value);
    }
    return std::nullopt;
}

std::optional<std::string> name_from_file_name(std::string_view input_file_name) {
    const std::string lowered = to_unicode_lower(input_file_name);
    for (auto keyword : kFileNameKeywords) {
        if (lowered.find(keyword) != std::string::npos) return std::string(keyword);
    }
    return std::nullopt;
}

// "... drone name is X", "Drone name: X", "drone name = X": the words after the
// phrase, past an optional ":", "=" or "is".
std::string_view phrase_candidate(std::string_view line, size_t phrase_at) {
    std::string_view rest = trim_start(line.substr(phrase_at + kNamePhrase.size()));
    if (rest.starts_with(':') || rest.starts_with('=')) {
        // The whitespace test on the third byte keeps a word such as "island" from losing its
        // first two letters as if they were "is".
        rest.remove_prefix(1);
    } else if (rest.size() > 2 && equals_ignore_ascii_case(rest.substr(0, 2), "is") &&
               is_unicode_whitespace(static_cast<unsigned char>(rest[2]))) {
        rest.remove_prefix(2);
    }
    rest = trim(rest);
    // "Drone name: Avata 2, armed" gives "Avata 2". The cut also falls at a hyphen, and text that
    // begins with one of these marks leaves an empty candidate, which the caller skips.
    if (const size_t cut = rest.find_first_of(",-.:;"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    return trim(rest);
}

std::optional<std::string> name_from_phrase(std::string_view reply) {
    for (auto line : split_lines(reply)) {
        // ASCII lowering keeps byte offsets, so the phrase's position holds in `line`.
        const std::string lowered = to_ascii_lower(line);
        // The member name has an underscore and cannot match the phrase, but other text on its
        // line could, so the whole line is passed over.
        if (lowered.find(kQuotedMember) != std::string::npos) continue;
        const size_t at = lowered.find(kNamePhrase);
        if (at == std::string::npos) continue;
        const std::string_view candidate = phrase_candidate(line, at);
        if (candidate.empty() || candidate.size() > kMaxPhraseNameBytes) continue;
        // A candidate that clean_drone_name refuses does not end the search; the following lines
        // still get their turn.
        if (auto name = clean_drone_name(candidate)) return name;
    }
    return std::nullopt;
}

// Blank text counts as absent, so a sidecar field of spaces can neither replace a name nor fill a
// gap.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

void fill_gaps(OsdMetadata& target, const OsdMetadata& values) {
    if (!target.drone_name) target.drone_name = values.drone_name;
    if (!target.vtx_type) target.vtx_type = values.vtx_type;
}

}  // namespace

std::vector<OsdAnchor> select_osd_anchors(const std::vector<EventRecord>& events, double video_duration_seconds) {
    std::vector<OsdAnchor> anchors;
    for (const auto& event : events) {
        if (!is_anchor_event(event) || !event.timestamp) continue;
        // Events whose time is missing or unreadable give no anchor, so a list holding only such
        // events ends in the fallback below, just as an empty one does.
        if (auto seconds = parse_time_seconds(*event.timestamp)) anchors.push_back({event.event_type, *seconds});
    }
    // A 120 s video gets anchors at 0 and 120, a 0.8 s video only the one at 0, and a duration of
    // 0 leaves the list empty.
    if (anchors.empty() && video_duration_seconds > 0.0) {
        anchors.push_back({"osd_start", 0.0});
        if (video_duration_seconds > 1.0) anchors.push_back({"osd_end", video_duration_seconds});
    }
    return anchors;
}

std::optional<DroneNameChoice> choose_drone_name(const std::optional<OsdAnalysis>& osd,
                                                 const ParsedProviderOutput& parsed, std::string_view reply,
                                                 std::string_view input_file_name) {
    if (auto name = name_from_osd(osd)) return DroneNameChoice{std::move(*name), kDroneNameFromOsd};
    if (parsed.drone_name) return DroneNameChoice{*parsed.drone_name, kDroneNameFromProviderJson};

    // A JSON member that names no usable drone rules out the looser line reading.
    const auto member = name_from_json_member(reply);
    // Three cases meet here: a usable name is taken, a member without one skips to the file name,
    // and only a missing member opens the line reading.
    if (member && *member) return DroneNameChoice{std::move(**member), kDroneNameFromText};
    if (!member) {
        if (auto name = name_from_quoted_member_line(reply)) return DroneNameChoice{std::move(*name), kDroneNameFromText};
    }
    // The file name comes before the free-text phrase, so with "dji_01.mp4" a phrase in the reply
    // is not looked at.
    if (auto name = name_from_file_name(input_file_name)) return DroneNameChoice{std::move(*name), kDroneNameFromText};
    if (auto name = name_from_phrase(reply)) return DroneNameChoice{std::move(*name), kDroneNameFromText};
    return std::nullopt;
}

void apply_sidecar_osd_values(AnalyticsRecord& record) {
    if (!record.sidecar_context || !record.sidecar_context->osd || !record.sidecar_context->osd->parsed) return;
    const OsdSidecarParsed& parsed = *record.sidecar_context->osd->parsed;
    OsdMetadata values;
    values.drone_name = trimmed_or_absent(parsed.drone_name);
    values.vtx_type = trimmed_or_absent(parsed.vtx_type);

    // A name read from OSD frames or the provider's JSON stays; one guessed from the file name or
    // reply text gives way.
    if (values.drone_name && (!record.drone_name || record.drone_name_source == kDroneNameFromText)) {
        record.drone_name = values.drone_name;
        record.drone_name_source = kDroneNameFromSidecar;
    }

    if (!record.osd) {
        // The block is created even when both sidecar values turned out blank.
        record.osd = OsdAnalysis{{}, values, std::nullopt, {}};
        return;
    }
    // An existing block leaves with both start and end present: a missing side takes the sidecar's
    // values whole, and a present one keeps what it already had.
    if (record.osd->start) fill_gaps(*record.osd->start, values);
    else record.osd->start = values;
    if (record.osd->end) fill_gaps(*record.osd->end, values);
    else record.osd->end = values;
}

}  // namespace orvane::processor::analytics
