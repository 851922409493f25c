// The drone name of a new record and the OSD block around it: the moments
// whose frames are read for OSD telemetry, the name chosen from the most
// trusted input that has one, and the sidecar's values filling the gaps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/analytics.hpp"
#include "processor/analytics/provider_output.hpp"
#include "processor/osd_anchor_seam.hpp"

namespace orvane::processor::analytics {

inline constexpr const char* kDroneNameFromOsd = "osd_anchored_frames";
inline constexpr const char* kDroneNameFromProviderJson = "provider_json";
inline constexpr const char* kDroneNameFromText = "filename_or_text";
inline constexpr const char* kDroneNameFromSidecar = "sidecar_osd_text";

//! The timed events tagged or typed as armed, static or stats screens, in
//! order; with none, "osd_start" at 0 and (beyond 1 s) "osd_end" at the duration.
std::vector<OsdAnchor> select_osd_anchors(const std::vector<EventRecord>& events, double video_duration_seconds);

struct DroneNameChoice {
    std::string name;
    std::string source;

    bool operator==(const DroneNameChoice&) const = default;
};

//! The name from the OSD overlay, else the parsed reply, else the reply's
//! `drone_name` member or line, the file name's keyword, or a "drone name"
//! phrase in the reply; nothing when none gives one.
std::optional<DroneNameChoice> choose_drone_name(const std::optional<OsdAnalysis>& osd,
                                                 const ParsedProviderOutput& parsed, std::string_view reply,
                                                 std::string_view input_file_name);

//! Folds the sidecar's parsed drone name and VTX type into `record`: the name
//! replaces only a missing or text-derived one; the OSD block gets the values
//! where it lacks them, and is created when absent.
void apply_sidecar_osd_values(AnalyticsRecord& record);

}  // namespace orvane::processor::analytics
