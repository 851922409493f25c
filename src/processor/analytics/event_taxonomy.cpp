#include "processor/analytics/event_taxonomy.hpp"

#include <array>

namespace orvane::processor::analytics {
namespace {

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

constexpr std::array<std::string_view, kClosedEventKeyCount> kKeys = [] {
    std::array<std::string_view, kClosedEventKeyCount> keys{};
    for (std::size_t i = 0; i < kClosedEventKeyCount; ++i) keys[i] = kDefinitions[i].key;
    return keys;
}();

}  // namespace

std::span<const ClosedEventDefinition, kClosedEventKeyCount> closed_event_definitions() { return kDefinitions; }

std::span<const std::string_view, kClosedEventKeyCount> closed_event_keys() { return kKeys; }

std::vector<std::string> closed_event_key_list() { return {kKeys.begin(), kKeys.end()}; }

bool is_closed_event_key(std::string_view key) { return default_event_definition_description(key).has_value(); }

std::string closed_event_display_name(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        if (c == '_') c = ' ';
    }
    return name;
}

std::optional<std::string_view> default_event_definition_description(std::string_view key) {
    for (const auto& definition : kDefinitions) {
        if (definition.key == key) return definition.description;
    }
    return std::nullopt;
}

}  // namespace orvane::processor::analytics
