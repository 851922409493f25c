/*
 * Keeps the built-in prompt texts as constants and works out which text applies when a prompt map
 * may hold other wording. Reads of a map go through lookup_prompt_slot_text, which treats a blank
 * entry like a missing one. Its callers differ in what follows: fall back to the built-in default,
 * join the text to the built-in rules, or try the next OSD key. Further functions build text
 * blocks from optional pieces and leave out blank ones. No state changes between calls, so they
 * can run in any order, and returned strings and maps belong to the caller.
 */
#include "processor/prompts.hpp"

#include <array>

#include "util/text.hpp"

namespace orvane::processor::prompts {
namespace {

// Two slots in kBuiltinSlots share this text, so an edit here changes the default of both. The
// answer keys must stay spelled as in the closed event list of STRUCTURED_OUTPUT_INSTRUCTIONS,
// because that text asks for those keys exactly. In a raw string each line break and quote is part
// of the prompt; the text ends at the closing delimiter, without a final newline.
constexpr std::string_view kEventPrompt = R"PROMPT(Classify this short FPV drone clip into closed maneuver events. The clip is centred on one human-labelled event, and the target moment usually lies near 00:02. Judge the visual motion of the aircraft and the camera only; ignore the OSD, text overlays, audio, menus and telemetry.

Allowed priority answers: gap_flying, immelman, power_loop, climb, figure_8, s_turns, maddy_flip, dive.

Decision rules:
- Passing through or just clearing an opening, gate, branch gap or narrow slot is gap_flying.
- Pulling up and reversing at the top with a half-roll or a top-of-arc exit is immelman.
- A loop-shaped path that returns downward or comes back through the same area is power_loop.
- Mainly rising without going over the top is climb.
- A path that crosses between two opposed lobes is figure_8.
- Alternating left-right carving is s_turns.
- A disorienting multi-axis tumbling flip is maddy_flip.
- A mainly downward path is dive.

Use the priority answer even when the cue is short or only partly visible. Do not emit the generic substitutes proximity_flying, precision_flying, low_altitude_hover, dash, roll, flip, orbit, or lines when a priority answer fits. Emit at most two closed events unless the same short action clearly combines three priority answers.)PROMPT";

// The ranges are requests to the model; this text enforces nothing by itself. Battery limits are
// per cell: a four-cell pack shown as 16.8 V lies outside [2.0, 4.35], while its per-cell value,
// 16.8 / 4 = 4.2, lies inside.
constexpr std::string_view kOsdPrompt = R"PROMPT(Extract FPV OSD telemetry from the visual input. When you are given video frames, read the on-screen overlays directly. When you are given sidecar token analysis, infer values only from the supplied normalised tokens. Return null for any value that is uncertain or unreadable.

Fields: drone_name, rssi, link_quality, vtx_reception, vtx_type, flight_mode, drone_battery_level, goggles_battery_level, throttle_level, temperature. Report the exact on-screen values; use null when uncertain.

drone_name is the aircraft or profile name only. It is never a transmitter, goggles, firmware or VTX system label (Walksnail, HDZero, DJI, analog, Betaflight, unknown).

vtx_type must be one of: analog, digital_dji, digital_walksnail, digitil_hdzero, action_camera. Classify it from video-link evidence and keep it separate from the drone name. Use digital_walksnail only with explicit Walksnail or Avatar evidence. Green HDZero-style bar groups without such text, and four green cellular-style bar arcs, are digitil_hdzero.

Numeric fields (rssi, link_quality, vtx_reception, drone_battery_level, goggles_battery_level, throttle_level, temperature) are numbers, not strings. Battery values are decimal volts without a unit.

Field notes:
- vtx_reception is the video-link bars or arcs, often at the top of the screen.
- drone_battery_level is the flight pack voltage or percentage.
- goggles_battery_level is the goggles or ground-station battery, often a separate overlay at the top.
- temperature is reported only when a Celsius sign or label makes Celsius unambiguous; return it without the sign.
- In HDZero footage the green arcs or bars are the reception quality, and the goggles battery reads as the cell count followed by the voltage.

Sanity ranges (anything outside is null):
- rssi is negative only, within [-120, 0].
- drone_battery_level and goggles_battery_level are per-cell volts within [2.0, 4.35].
- throttle_level is within [0, 100].
- vtx_reception is within [0, 10].
- link_quality is within [0, 100].
- temperature is Celsius-marked and within [30, 110].

Battery interpretation: the opening frames usually show a fully charged pack, so use them to anchor the per-cell reading. A reading already within [2.0, 4.35] is the per-cell value unless something clearly contradicts it. Prefer null over guessing.

Keep the field mapping consistent across all frames of one request, and for overlays that repeat in the same screen position.)PROMPT";

// Used in two ways: as the default text of the user_rules slot, and directly by
// effective_user_rules_text, which does not need a map to find it.
constexpr std::string_view kUserRules = R"PROMPT(Immelman-first correction layer from supervised experiment 062:
- Keep the video prompt unchanged and do not widen its list of answers.
- In snippet mode, emit up to three clearly supported priority labels within the 12-second window instead of only one.
- immelman is the first choice for an upward pull that reaches a top reversal, a half-roll, an inverted apex or a change of exit direction, even when only the apex is visible.
- power_loop needs a visible, committed loop body that returns toward the same feature or line; do not use it for every upward reversal.
- When both a loop body and a top reversal are visible, emit both.
- With power_loop, do not add gap_flying, proximity_flying, roll, flip, dash or lines without a separate, unmistakable cue.
- Emit climb only for visible ascent or peak gain without a loop or reversal; never replace it with roll or low_altitude_hover.
- In dense freestyle, emit the bundle figure_8 (opposed lobes or a crossover), s_turns (alternating carves) and maddy_flip (multi-axis tumble), and avoid low_altitude_hover, generic roll and generic flip as substitutes.
- gap_flying needs an actual visible opening, and excludes proximity_flying and dash for the same cue.
- Keep timestamps near the strongest cue, usually around 00:02 in snippet mode.)PROMPT";

// The array order is the display order that builtin_prompt_slots hands out. Keys must stay unique:
// default_prompt_map keeps the first entry of a repeated key, and effective_prompt_value stops at
// the first match. The two event slots have separate keys, so one can be overridden without the
// other. The views point at string literals, which live as long as the program.
constexpr std::array<PromptSlot, 4> kBuiltinSlots = {{
    {kGeminiVideoEventPromptSlot, "Gemini video event prompt", kEventPrompt},
    {kLocalPiEventFlowPromptSlot, "Local PI event prompt", kEventPrompt},
    {kOsdPromptSlot, "OSD prompt", kOsdPrompt},
    {kUserRulesSlot, "User rules", kUserRules},
}};

// Looked up in this order for the OSD prompt; only stored overrides supply the last four.
constexpr std::array<std::string_view, 5> kOsdPromptKeys = {
    kOsdPromptSlot, "osd_metadata_prompt_specific", "osd_metadata_prompt_generic", "osd_metadata_context_guidance",
    "osd_sidecar_text_prompt"};

// The one definition of "blank" for map entries, rules and guidance: "  a " gives "a", while "   "
// gives nothing, just like an absent text.
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // This view points into the argument, which may be a temporary made from a plain string, as in
    // lookup_prompt_slot_text. The result is therefore copied into a string of its own before
    // returning.
    std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Has no data members, so a single shared instance can serve all callers, as builtin_prompt_store
// arranges.
class BuiltinPromptStore final : public PromptStore {
public:
    // Both parameters are unnamed because the location and token have no influence on the result;
    // passing nothing for either is fine.
    PromptMap load_effective_prompt_map_best_effort(const std::optional<std::string>&,
                                                    const std::optional<std::string>&) const override {
        return default_prompt_map();
    }
};

}  // namespace

// The extern declaration in prompts.hpp gives this constant external linkage. A const at namespace
// scope is otherwise private to its source file, so without that include other files could not
// link to it. The event keys named in the rules must match the closed event list above them, and
// the field names in the sample are the ones the model is told to return.
const std::string_view STRUCTURED_OUTPUT_INSTRUCTIONS = R"PROMPT(Return JSON only (no markdown fences) with this shape:
{
  "drone_name": "aircraft or profile name, or null",
  "video_summary": "one sentence on where this was filmed and what happened, or null",
  "keyframe_timestamp": "MM:SS or HH:MM:SS of one representative frame, or null",
  "timeline_text": "one line per event, each with its time context",
  "primary_location": "indoors | outdoor | backyard | field | forest | null",
  "objects": [
    {"object_key": "a key from the default object list", "count": 1}
  ],
  "locations": [
    {"location_key": "indoors|outdoor|backyard|field|forest", "confidence": 0.0, "is_primary": true}
  ],
  "closed_events": [
    {"event_key": "a key from the closed event list", "timestamp": "MM:SS or HH:MM:SS (optional)", "description": "what happened", "confidence": 0.0}
  ],
  "overall_flight_time_seconds": "number or null",
  "events": [
    {"event_type": "event type", "timestamp": "MM:SS or HH:MM:SS (optional)", "description": "what happened", "tags": ["tag"], "confidence": 0.0, "context": ["keyword (optional)"], "notes": "optional notes"}
  ]
}
In "objects", "count" is an integer of at least 1. In "locations" and "closed_events", "confidence" is between 0 and 1. In "events", "confidence" is always present: use 0.0 when it is unknown.

Include all notable timeline events; do not skip state changes.

Closed event list for closed_events.event_key (use these keys exactly):
flip, roll, barrel_roll, gap_flying, power_loop, immelman, maverick, blind_loop, power_flip, power_split, dive, climb, dash, stall_rewind, stall_turn, helix, jump_rope, cinnamon_roll, whiplash, snapback, vanny_roll, precision_flying, proximity_power_loop, u_turn, low_altitude_hover, figure_8, yaw_spin, inverted_yaw_spin, stall, lines, orbit, s_turns, matty_flip, anti_matty, matty_twister, rubiks_cube, cubiks_rube, madd_flip, bando_dive, wall_ride, reverse_wall_ride, wall_tap, spin_through_gap, split_s, reverse_split_s, trippy_spin, juicy_flick, maddy_flip, waffle, yaw_split_s, knife_edge, reverse_knife_edge, double_dutch, proximity_flying

Default object list for objects.object_key:
cat, white car, highway, hill, in house, woman, kid, basketball, swimming pool, big tree

Rules:
- Output strict, parseable JSON and nothing else.
- video_summary is one sentence grounded in what the video shows.
- keyframe_timestamp points at a frame that represents the whole video, not just its opening.
- Every timestamp is a string in the form "MM:SS" or "HH:MM:SS".
- confidence is always a float within [0.0, 1.0]; use 0.0 when it is unknown.
- Set unknown fields to null.
- drone_name is never a VTX, goggles, firmware or system label (Walksnail, HDZero, DJI, analog, Betaflight, unknown).

Maneuver rules:
- power_loop: the aircraft pulls up and over a feature in a full loop and comes back down on the other side or through the same area.
- immelman: the aircraft pulls up into a half loop and exits the top with a half-roll or a change of direction. Accept the spelling Immelmann, but always emit immelman. Never emit both power_loop and immelman for one motion unless two separate cues are visible.
- flip: a rotation around the pitch axis without travelling through a loop path.
- roll: a rotation around the roll axis in place or along a straight line.
- barrel_roll: a roll combined with forward travel, so the path spirals around a line.
- dash: fast, committed straight-line travel only; not every forward movement is a dash.
- climb: visible ascent, anchored at the strongest upward transition; do not repeat it for one ascent.
- low_altitude_hover: holding close to the ground with little travel; not a substitute for a maneuver that is visible.
- proximity_flying: flying close to objects, terrain or structures without passing through an opening.
- figure_8: two connected loop arcs that cross over each other.
- s_turns: alternating left and right carving turns.
- lines: deliberate, clean lines flown along or around a feature.
- maddy_flip: a disorienting, multi-axis tumbling flip.
- In short snippets, prefer the priority maneuvers (gap_flying, immelman, power_loop, climb, figure_8, s_turns, maddy_flip, dive) over broad labels.
- Never infer a maneuver from OSD or menu text alone.
- Never emit scenery as an event type, event kind, tag or closed event key.
- Add the anchor tags drone_armed, overlay_armed, static_screen and stats_screen to events[].tags when they are visible.
- Report only events grounded in visual evidence.)PROMPT";

// The span refers to the static array and copies nothing, so it stays valid for the whole run.
std::span<const PromptSlot> builtin_prompt_slots() { return kBuiltinSlots; }

// Builds a fresh map of owned strings on each call, so a caller may put overrides over the entries
// without touching the built-in texts or another caller's map.
PromptMap default_prompt_map() {
    PromptMap map;
    for (const auto& slot : kBuiltinSlots) map.emplace(std::string(slot.slot_key), std::string(slot.default_text));
    return map;
}

// The result is a trimmed copy, so it does not depend on the map staying alive.
std::optional<std::string> lookup_prompt_slot_text(std::string_view slot_key, const PromptMap* map) {
    if (map == nullptr || map->empty()) return std::nullopt;
    // The key is copied into a string because this map type, with its default hash, cannot be
    // searched by string_view.
    auto found = map->find(std::string(slot_key));
    if (found == map->end()) return std::nullopt;
    // An entry holding only spaces gives nothing here, so blanking an override brings back the
    // caller's fallback rather than sending an empty prompt.
    return trimmed_non_blank(found->second);
}

// With {"osd_prompt": "  "} the blank entry is passed over and the built-in OSD text is returned;
// with {"osd_prompt": " x "} the result is "x". A null map leads straight to the built-in texts.
std::string effective_prompt_value(std::string_view slot_key, const PromptMap* map) {
    // The move is needed to avoid a copy: the returned value is the string inside the optional,
    // not the local variable itself.
    if (auto text = lookup_prompt_slot_text(slot_key, map)) return std::move(*text);
    for (const auto& slot : kBuiltinSlots) {
        if (slot.slot_key == slot_key) return std::string(slot.default_text);
    }
    // Reached when the key is neither in the map with usable text nor a built-in slot. An unset
    // "osd_sidecar_text_prompt" ends here, so callers must be ready for an empty string.
    return {};
}

// The built-in part comes from the constant and not from the map, so text in the map can add to
// these rules but cannot remove them. The built-in rules come first.
std::string effective_user_rules_text(const PromptMap* map) {
    std::string builtin(trim(kUserRules));
    std::string user = lookup_prompt_slot_text(kUserRulesSlot, map).value_or(std::string());
    // The separator is written only between two non-empty parts, so the result never starts or
    // ends with a stray blank line.
    if (!builtin.empty() && !user.empty()) return builtin + "\n\n" + user;
    return builtin.empty() ? user : builtin;
}

// The first key with non-blank text wins and later keys are not read. If "osd_prompt" is blank and
// "osd_metadata_prompt_generic" holds "x", the result is "x". A map from default_prompt_map
// already has text under "osd_prompt", so the search ends at the first key. Unlike
// effective_prompt_value, this has no built-in fallback: a null map gives nothing.
std::optional<std::string> resolve_osd_prompt_override(const PromptMap* map) {
    for (std::string_view key : kOsdPromptKeys) {
        if (auto text = lookup_prompt_slot_text(key, map)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_osd_prompt_text(const std::optional<std::string>& osd_prompt, const PromptMap* map) {
    // Only presence is tested. An explicit empty string counts as given and is returned unchanged
    // and untrimmed, without a look at the map.
    if (osd_prompt) return osd_prompt;
    return resolve_osd_prompt_override(map);
}

// Blank or absent rules leave the prompt exactly as it came in, without a dangling "User rules:"
// heading.
std::string append_user_rules_block(std::string_view prompt, const std::optional<std::string>& rules) {
    std::string out(prompt);
    if (auto trimmed = trimmed_non_blank(rules)) out += "\n\nUser rules:\n" + *trimmed;
    return out;
}

// With only what_to_expect set to " two dives ", the result is "Reanalysis guidance:\n- What to
// expect: two dives". The order of the lines is fixed, whichever texts are present.
std::optional<std::string> build_reanalysis_guidance_block(const std::optional<std::string>& what_was_wrong,
                                                           const std::optional<std::string>& what_to_expect,
                                                           const std::optional<std::string>& rules_and_hints) {
    // Each label carries its own leading newline, so skipped lines leave no gap and the block has
    // no newline at its end.
    const std::array<std::pair<std::string_view, std::optional<std::string>>, 3> lines = {{
        {"\n- What was wrong: ", trimmed_non_blank(what_was_wrong)},
        {"\n- What to expect: ", trimmed_non_blank(what_to_expect)},
        {"\n- Rules and hints: ", trimmed_non_blank(rules_and_hints)},
    }};
    std::string block = "Reanalysis guidance:";
    // The block already holds its heading, so its being non-empty says nothing; this flag records
    // whether a line was added.
    bool any = false;
    for (const auto& [label, text] : lines) {
        if (!text) continue;
        block += label;
        block += *text;
        any = true;
    }
    if (!any) return std::nullopt;
    return block;
}

// Differs from resolve_osd_prompt_text in that a blank text becomes nothing instead of being
// passed on.
std::optional<std::string> load_osd_guidelines(const std::optional<std::string>& text) { return trimmed_non_blank(text); }

const PromptStore& builtin_prompt_store() {
    // Created on the first call, which C++ makes safe against simultaneous first callers; the
    // returned reference stays valid until the program shuts down.
    static const BuiltinPromptStore store;
    return store;
}

}  // namespace orvane::processor::prompts
