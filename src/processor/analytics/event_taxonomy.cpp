/*
 * Turns wording about drone flight into a fixed set of manoeuvre keys, using constant tables and
 * text matching. Free text first goes through normalize_match_text, and the result is tested by
 * strict_key_for_match_text, where gap wording comes first, then the phrase table, then a few
 * broad words. canonicalize_closed_event_key puts exact matches in front of that path, while the
 * two derive functions for lists feed it one timeline line or one event at a time and drop
 * whatever maps to nothing. The normalize_event functions are a separate path: they tidy type,
 * kind and tag words into underscore form without forcing them into the fixed set.
 */
#include "processor/analytics/event_taxonomy.hpp"

#include <array>

#include "util/text.hpp"

namespace orvane::processor::analytics {
namespace {

// The row order is the vocabulary order that closed_event_keys exposes. The array size is fixed by
// kClosedEventKeyCount, so a new row needs that count raised with it: too many rows do not
// compile, while too few leave blank rows at the end, and then the empty text would count as a
// key.
constexpr std::array<ClosedEventDefinition, kClosedEventKeyCount> kDefinitions{{
    {"flip",
     "A full 360-degree rotation on the pitch axis, either forward or backward, with a clear recovery to controlled flight."},
    {"roll",
     "A full 360-degree rotation on the roll axis with a clearly visible sideways tumbling motion."},
    {"barrel_roll",
     "A full roll while still traveling forward through a climbing corkscrew path rather than rotating in place."},
    {"gap_flying",
     "Accurately fly through openings between trees, poles, buildings, or structures."},
    {"power_loop",
     "Fly toward an object, punch up, pitch back to loop over it vertically, and dive down the other side."},
    {"immelman",
     "Begin a power loop, then at the peak execute a fast 180-degree roll to complete the direction change."},
    {"maverick",
     "Fly beneath an object, pitch backward over it, then pass back under while keeping a forward-looking orientation."},
    {"blind_loop",
     "Approach an object, yaw 180 degrees just before it, then commit into a power-loop-style arc while facing away from the direction of travel."},
    {"power_flip",
     "Start a power loop, then add a clear flip at the apex before completing the rest of the loop."},
    {"power_split",
     "Start a power loop and transition after the apex into a split-S-style dive and reversal."},
    {"dive",
     "Free-fall controllably from height with the camera pointed steeply downward, then recover near the bottom."},
    {"climb",
     "A visually clear ascent where the drone is actively gaining altitude; anchor near the strongest upward transition or peak."},
    {"dash",
     "A fast, committed straight-line burst along a line, toward a gap, or out of a feature without a major tumbling rotation."},
    {"stall_rewind",
     "Ascend toward an object, stall near the top, then descend back down retracing the same line."},
    {"stall_turn",
     "Punch upward, stall briefly or float at the top, then fall and recover as a discrete dramatic reversal."},
    {"helix",
     "Spiral upward or downward around a tall object while maintaining an orbit-like radius."},
    {"jump_rope",
     "A proximity move that arcs up and over an object with a yaw-led entry and a controlled descent on the far side."},
    {"cinnamon_roll",
     "An orbit-like maneuver with clear altitude variation that goes over the object on one side and under it on the other."},
    {"whiplash",
     "A snappy proximity move where the drone looks back at an object while rolling and pitching through it before leveling out."},
    {"snapback",
     "A backward pitching move under an object that snaps out with a quick 180-degree roll while keeping the feature in view."},
    {"vanny_roll",
     "A move that combines a 180-degree yaw change, a full roll during backward flight, and a matching yaw return to forward flight."},
    {"precision_flying",
     "Tight, controlled line choice through constrained space or around obstacles with deliberate accuracy."},
    {"proximity_power_loop",
     "A power loop executed very close to a structure or gap, where the tight proximity is central to the move."},
    {"u_turn",
     "A smooth turning reversal where the drone bends through a U-shaped arc and exits back the opposite way."},
    {"low_altitude_hover",
     "Hold position and heading low to the ground in Acro flight without obvious forward travel."},
    {"figure_8",
     "Fly a connected two-loop path that traces a visible figure-eight around one or two reference points."},
    {"yaw_spin",
     "Rapid rotation around the yaw axis while maintaining controlled flight."},
    {"inverted_yaw_spin",
     "A yaw spin performed while the drone is clearly inverted."},
    {"stall",
     "Punch upward, cut throttle to briefly stall or float, then fall and recover."},
    {"lines",
     "Commit to a clean, readable flight line that tracks terrain or structures with minimal wasted movement."},
    {"orbit",
     "Fly in a circle around an object while keeping the camera pointed at it."},
    {"s_turns",
     "Linked left-right carving turns that create a visible S-shaped path."},
    {"matty_flip",
     "Pitch back past inverted and dive backward away from an object, like a reverse power loop."},
    {"anti_matty",
     "A mirror-image matty-style move where the drone pitches forward under the object instead of backward over it."},
    {"matty_twister",
     "A matty flip with an added twisting rotation during the descending backward phase."},
    {"rubiks_cube",
     "A compound tumbling move combining roll and flip phases on alternating axes, like a Rubik's Cube pattern."},
    {"cubiks_rube",
     "An inverse Rubik's-Cube-style tumble that uses half-roll, full-flip, and half-roll phases in the same rotational direction."},
    {"madd_flip",
     "A disorienting multi-axis flip combining pitch, roll, and yaw for a sharp mid-flip directional change."},
    {"bando_dive",
     "A steep dive closely tracking a building or abandoned structure face before leveling out low."},
    {"wall_ride",
     "Skim along a wall or vertical surface while maintaining very close proximity through the move."},
    {"reverse_wall_ride",
     "A wall ride performed while traveling backward along the surface."},
    {"wall_tap",
     "Approach a wall and briefly tap or touch it before recovering away."},
    {"spin_through_gap",
     "Rotate through a gap while the drone is still threading the opening."},
    {"split_s",
     "Half roll to inverted, then pull back on pitch to dive and reverse direction in an S-shaped arc."},
    {"reverse_split_s",
     "The inverse of a split-S: pull up into a half loop and roll upright at the top to reverse direction at higher altitude."},
    {"trippy_spin",
     "Continuous forward roll while traveling through the air, creating a corkscrew effect."},
    {"juicy_flick",
     "A quick aggressive snap backward to glance behind, then an immediate recovery back to forward flight."},
    {"maddy_flip",
     "A disorienting multi-axis flip that mixes pitch, roll, and yaw for a sharp directional change."},
    {"waffle",
     "A quick alternating-axis wobble or tumble with a compact rhythmic feel rather than a full clean loop or roll."},
    {"yaw_split_s",
     "A Split-S-style reversal with a clear yaw-driven twist during the inversion and dive."},
    {"knife_edge",
     "Roll the drone about 90 degrees sideways and fly through a gap or along a surface using sustained yaw control."},
    {"reverse_knife_edge",
     "A knife-edge-style pass performed while the drone is traveling backward."},
    {"double_dutch",
     "A jump-rope-style move with an added roll at the peak before completing the descent."},
    {"proximity_flying",
     "Controlled flight very close to objects, terrain, or structures where the near-miss is central to the maneuver."},
}};

// Built from kDefinitions at compile time, so index i names the same manoeuvre in both arrays and
// a key is written down only once.
constexpr std::array<std::string_view, kClosedEventKeyCount> kKeys = [] {
    std::array<std::string_view, kClosedEventKeyCount> keys{};
    for (std::size_t i = 0; i < kClosedEventKeyCount; ++i) keys[i] = kDefinitions[i].key;
    return keys;
}();

// One row of either table below. The phrase must be written in the form normalize_match_text
// produces, in lower case with single spaces and no hyphen, underscore or apostrophe, or it can
// never match; the key must be spelled as in kDefinitions, which nothing checks.
struct PhraseRule {
    std::string_view phrase;
    std::string_view key;
};

// Order matters: a phrase stands before every shorter phrase inside it, and
// between different phrases of one text the earlier row wins.
constexpr PhraseRule kPhraseRules[] = {
    {"powerloop", "power_loop"},
    {"proximity power loop", "proximity_power_loop"},
    {"fake power loop", "maverick"},
    {"fake out power loop", "maverick"},
    {"power loop fake out", "maverick"},
    {"power loop", "power_loop"},
    {"immelmann", "immelman"},
    {"immelman", "immelman"},
    {"maverick", "maverick"},
    {"maverik", "maverick"},
    {"blind loop", "blind_loop"},
    {"power flip", "power_flip"},
    {"power split", "power_split"},
    {"matty flip", "matty_flip"},
    {"madd flip", "madd_flip"},
    {"maddy flip", "maddy_flip"},
    {"flip", "flip"},
    {"barrel roll", "barrel_roll"},
    {"cinnamon roll", "cinnamon_roll"},
    {"vanny roll", "vanny_roll"},
    {"roll", "roll"},
    {"climb", "climb"},
    {"ascent", "climb"},
    {"ascending", "climb"},
    {"ascend", "climb"},
    {"dash", "dash"},
    {"stall rewind", "stall_rewind"},
    {"stall turn", "stall_turn"},
    {"helix", "helix"},
    {"jump rope", "jump_rope"},
    {"whiplash", "whiplash"},
    {"snapback", "snapback"},
    {"precision flying", "precision_flying"},
    {"u turn", "u_turn"},
    {"low altitude hover", "low_altitude_hover"},
    {"figure 8", "figure_8"},
    {"figure eight", "figure_8"},
    {"inverted yaw spin", "inverted_yaw_spin"},
    {"yaw spin", "yaw_spin"},
    {"stall", "stall"},
    {"lines", "lines"},
    {"orbit", "orbit"},
    {"s turns", "s_turns"},
    {"s turn", "s_turns"},
    {"anti matty", "anti_matty"},
    {"matty twister", "matty_twister"},
    {"rubiks cube", "rubiks_cube"},
    {"rubik cube", "rubiks_cube"},
    {"rubik s cube", "rubiks_cube"},
    {"cubik s rube", "cubiks_rube"},
    {"cubiks rube", "cubiks_rube"},
    {"bando dive", "bando_dive"},
    {"building dive", "bando_dive"},
    {"reverse wall ride", "reverse_wall_ride"},
    {"wall ride", "wall_ride"},
    {"wall tap", "wall_tap"},
    {"reverse split s", "reverse_split_s"},
    {"yaw split s", "yaw_split_s"},
    {"split s", "split_s"},
    {"trippy spin", "trippy_spin"},
    {"juicy flick", "juicy_flick"},
    {"waffle", "waffle"},
    {"reverse knife edge", "reverse_knife_edge"},
    {"knife edge", "knife_edge"},
    {"double dutch", "double_dutch"},
    {"proximity flying", "proximity_flying"},
    {"proximity pass", "proximity_flying"},
    {"dive", "dive"},
};

// Compared with the whole normalised text, not searched for inside it. That lets "high altitude"
// alone mean climb while a longer sentence that merely mentions high altitude does not; the other
// rows give what the phrase rules would give as well.
constexpr PhraseRule kKeyAliases[] = {
    {"immelmann", "immelman"},
    {"high altitude", "climb"},
    {"building dive", "bando_dive"},
    {"flying through gaps", "gap_flying"},
};

// Works byte by byte, which leaves UTF-8 text intact because an ASCII byte never occurs inside a
// multi-byte sequence. Replacement is one for one, so two spaces become two underscores.
void replace_char(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
}

// Expects text already in normalize_match_text form; raw text with capitals or hyphens would miss
// the phrases.
std::optional<std::string> strict_key_for_match_text(std::string_view n) {
    if (n.empty()) return std::nullopt;
    // Has to precede the next test, since the phrase itself contains "gap" and would otherwise end
    // up as gap_flying.
    if (contains(n, "spin through gap")) return "spin_through_gap";
    // Gap wording outranks the whole phrase table: "dive through a gap" gives gap_flying although
    // "dive" has a row of its own.
    if (contains(n, "gap") || contains(n, "through gate") || contains(n, "hoop")) return "gap_flying";
    // The position of the row decides, not the position in the text: "dive then flip" gives flip,
    // because the flip row stands above the dive row.
    for (const auto& rule : kPhraseRules) {
        if (contains(n, rule.phrase)) return std::string(rule.key);
    }
    // These broad words are tried only after the table has failed, so "close proximity wall ride"
    // is still wall_ride and "proximity" on its own becomes proximity_flying.
    if (contains(n, "proximity")) return "proximity_flying";
    if (contains(n, "precision")) return "precision_flying";
    // Both spellings are needed because "gain altitude" is not a substring of "gaining altitude".
    if (contains(n, "gain altitude") || contains(n, "gaining altitude") || contains(n, "pulling up")) return "climb";
    return std::nullopt;
}

// The colon is left out on purpose of this set: split_timeline_line removes it only from the end
// of a token, after these characters.
bool is_timeline_token_edge(char c) { return c == ',' || c == '.' || c == '[' || c == ']'; }

// Length of the first code point run of `text` that is not Unicode white space.
size_t leading_token_length(std::string_view text) {
    // The position moves on only after a whole code point has proved not to be white space, so the
    // result falls on a code point boundary and the text can be cut there.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        if (is_unicode_whitespace(decode_utf8(text, next))) break;
        pos = next;
    }
    return pos;
}

}  // namespace

// The span refers to a constant with static storage, so it and the views inside it stay valid for
// the whole run of the program.
std::span<const ClosedEventDefinition, kClosedEventKeyCount> closed_event_definitions() { return kDefinitions; }

std::span<const std::string_view, kClosedEventKeyCount> closed_event_keys() { return kKeys; }

std::vector<std::string> closed_event_key_list() { return {kKeys.begin(), kKeys.end()}; }

// Membership is decided by the description lookup, so the two functions cannot disagree about what
// a key is.
bool is_closed_event_key(std::string_view key) { return default_event_definition_description(key).has_value(); }

// Accepts any text, not only keys. For a key the result equals its match text, which
// canonicalize_closed_event_key relies on for its exact comparison.
std::string closed_event_display_name(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        if (c == '_') c = ' ';
    }
    return name;
}

// The returned view points at a string literal in the table, not at the argument, so it outlives
// the caller's key.
std::optional<std::string_view> default_event_definition_description(std::string_view key) {
    for (const auto& definition : kDefinitions) {
        if (definition.key == key) return definition.description;
    }
    return std::nullopt;
}

// The order of steps matters: punctuation becomes spaces before the runs are collapsed, so "Wall -
// Ride" ends as "wall ride" and not with three spaces in the middle. Lower-casing is ASCII only,
// which is enough because the table phrases are ASCII.
std::string normalize_match_text(std::string_view text) {
    std::string lowered = to_ascii_lower(trim(text));
    for (char& c : lowered) {
        if (c == '\'' || c == '-' || c == '_') c = ' ';
    }
    return collapse_whitespace(lowered);
}

// Tries three stages, from narrow to broad: an alias equal to the whole text, a key equal to the
// whole text, then the phrase rules. "High-Altitude" becomes "high altitude" and stops at the
// alias stage with climb; "Matty_Flip" becomes "matty flip" and stops at the key stage.
std::optional<std::string> canonicalize_closed_event_key(std::string_view text) {
    const std::string n = normalize_match_text(text);
    if (n.empty()) return std::nullopt;
    for (const auto& alias : kKeyAliases) {
        if (n == alias.phrase) return std::string(alias.key);
    }
    // This exact pass makes every key map to itself, whatever the order of the phrase rows.
    for (std::string_view key : kKeys) {
        // A key's match text is the key with its underscores as spaces.
        if (closed_event_display_name(key) == n) return std::string(key);
    }
    // Reached by longer wording only, for example "a fast wall tap", which equals no key but
    // contains the phrase of wall_tap.
    return strict_key_for_match_text(n);
}

// Skips the alias stage of canonicalize_closed_event_key, so "High altitude" alone gives no key
// here but gives climb there.
std::optional<std::string> derive_strict_closed_event_key_from_text(std::string_view text) {
    return strict_key_for_match_text(normalize_match_text(text));
}

// Splits at colons from left to right and weighs the parts by how many there were: "01:02:03" is
// 3600 + 120 + 3 = 3723, "01:30.5" is 90.5, and "1:90" is 150 because parts may exceed 59.
std::optional<double> parse_time_seconds(std::string_view text) {
    std::string_view rest = trim(text);
    double parts[3];
    size_t count = 0;
    while (true) {
        size_t colon = rest.find(':');
        // Must stay ahead of the store into parts, which has room for three values; the fourth
        // part of "1:2:3:4" is refused here.
        if (count == 3) return std::nullopt;
        // When no colon is left, colon is npos and substr takes the whole remainder, which is the
        // last part.
        auto value = parse_float_strict(rest.substr(0, colon));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (count == 3) return parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    if (count == 2) return parts[0] * 60.0 + parts[1];
    // A single number is not a clock time. Because of this, a timeline line such as "3 flips in a
    // row" keeps its number as part of the description.
    return std::nullopt;
}

// Takes off list markers, cuts the first word and accepts the line only if that word is a clock
// time. "- 00:12: power loop" yields the token "00:12:", which is trimmed to "00:12", and the rest
// "power loop". The time has to be followed by white space or the end of the line: in "00:12:dive"
// the whole text is one token and is refused.
std::optional<std::pair<std::string, std::string>> split_timeline_line(std::string_view line) {
    // Stars go first, then hyphens, then white space, each pass only once. A line made up of
    // markers alone, such as "---", becomes empty and is refused by the length check below.
    size_t skip = line.find_first_not_of('*');
    line = skip == std::string_view::npos ? std::string_view{} : line.substr(skip);
    skip = line.find_first_not_of('-');
    line = skip == std::string_view::npos ? std::string_view{} : line.substr(skip);
    line = trim_start(line);
    const size_t token_length = leading_token_length(line);
    if (token_length == 0) return std::nullopt;

    // The time parser accepts no brackets or punctuation around the time, so they are peeled off
    // here. A trailing colon goes as well, since it would add an empty third part to "00:12:".
    std::string_view token = line.substr(0, token_length);
    while (!token.empty() && is_timeline_token_edge(token.front())) token.remove_prefix(1);
    while (!token.empty() && is_timeline_token_edge(token.back())) token.remove_suffix(1);
    while (!token.empty() && token.back() == ':') token.remove_suffix(1);
    // The time is only checked, not converted: the caller receives the text as written, "00:12"
    // and not 12.
    if (!parse_time_seconds(token)) return std::nullopt;

    // Cut by the length of the untrimmed token, so brackets or commas peeled off the time do not
    // reappear in the description.
    std::string_view rest = line.substr(token_length);
    while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    return std::pair{std::string(token), std::string(trim(rest))};
}

// Lines are handled one by one and their order is kept. Two lines with the same manoeuvre give two
// records, and a line without a key gives none.
std::vector<ClosedEventRecord> derive_canonical_closed_events_from_timeline_text(std::string_view text) {
    std::vector<ClosedEventRecord> events;
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        std::optional<std::string> timestamp;
        std::string description;
        if (auto split = split_timeline_line(line)) {
            timestamp = std::move(split->first);
            description = std::move(split->second);
        } else {
            // Without a leading time the whole trimmed line is the description and the record has
            // no timestamp.
            description = std::string(line);
        }
        // Derived from the description alone, and before the description is moved into the record
        // on the last line of the loop.
        auto key = derive_strict_closed_event_key_from_text(description);
        if (!key) continue;
        events.push_back(ClosedEventRecord{std::move(*key), std::move(timestamp), std::move(description), 0.0});
    }
    return events;
}

// The fields are joined into one text, so the rule order applies across all of them and a field
// has no priority of its own. An event of type "dive" whose notes mention a flip becomes flip,
// because that row comes first.
std::vector<ClosedEventRecord> derive_closed_events_from_events(const std::vector<EventRecord>& events) {
    std::vector<ClosedEventRecord> closed;
    for (const auto& event : events) {
        std::string text = to_unicode_lower(event.event_type);
        // The spaces keep the last word of one field from fusing with the first word of the next.
        text += ' ';
        text += to_unicode_lower(event.event_kind);
        text += ' ';
        text += to_unicode_lower(event.description);
        if (event.notes) {
            text += ' ';
            text += to_unicode_lower(*event.notes);
        }
        auto key = derive_strict_closed_event_key_from_text(text);
        if (!key) continue;
        closed.push_back(ClosedEventRecord{std::move(*key), event.timestamp, event.description, event.confidence});
    }
    return closed;
}

// The separators are unified before the comparison, so "Under Table" and "under-table" both reach
// "passing_under". Only a truly empty text becomes "other"; a single space would become "_", which
// is why read_event trims the type first.
std::string normalize_event_type(std::string_view text) {
    std::string word = to_unicode_lower(text);
    replace_char(word, '-', '_');
    replace_char(word, ' ', '_');
    if (word.empty()) return "other";
    if (word == "under_table" || word == "under_chair") return "passing_under";
    return word;
}

// The aliases are compared after normalisation, so "Drone Armed" becomes "drone_armed" and then
// "arm". An empty kind gives "other", as it does for a type.
std::string normalize_event_kind(std::string_view text) {
    std::string kind = normalize_event_type(text);
    if (kind == "drone_arm" || kind == "drone_armed" || kind == "overlay_armed") return "arm";
    if (kind == "drone_disarm" || kind == "drone_disarmed" || kind == "overlay_disarmed") return "disarm";
    if (kind == "camera_pan") return "camera_motion";
    return kind;
}

// An empty result stays empty so that read_event can recognise and drop the tag instead of storing
// "other".
std::string normalize_event_tag(std::string_view text) {
    std::string tag = to_unicode_lower(trim(text));
    replace_char(tag, '-', '_');
    replace_char(tag, ' ', '_');
    if (tag == "under_table" || tag == "under_chair") return "passing_under";
    return tag;
}

}  // namespace orvane::processor::analytics
