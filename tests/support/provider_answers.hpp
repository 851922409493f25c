// What a provider answers for one clip when asked for the structured record: one takeoff and
// two trees, as the fake services hand it back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::testing {

inline std::string structured_scan_answer(std::string_view summary = "One lap around the field.") {
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", summary},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:00 takeoff from the grass."},
        {"events",
         {{{"event_type", "takeoff"}, {"timestamp", "00:00"}, {"description", "Takeoff"}, {"confidence", 0.9}}}},
        {"objects", {{{"object_key", "tree"}, {"count", 2}}}},
    };
    return answer.dump();
}

}  // namespace orvane::testing
