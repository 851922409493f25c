// OSD telemetry read from frames of a recording.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::processor {

//! The OSD values read from one frame; every member may be missing.
struct OsdMetadata {
    std::optional<std::string> drone_name;
    std::optional<double> rssi;
    std::optional<double> link_quality;
    std::optional<double> vtx_reception;
    std::optional<std::string> vtx_type;
    std::optional<std::string> flight_mode;
    std::optional<double> drone_battery_level;
    std::optional<double> goggles_battery_level;
    std::optional<double> throttle_level;
    std::optional<double> temperature;

    bool operator==(const OsdMetadata&) const = default;
};

//! One frame read around an event anchor.
struct OsdFrameSample {
    std::string anchor_event_type;
    double anchor_timestamp_seconds = 0.0;
    std::string sample_position;
    double sample_timestamp_seconds = 0.0;
    OsdMetadata metadata;

    bool operator==(const OsdFrameSample&) const = default;
};

//! The OSD telemetry summary of one recording.
struct OsdAnalysis {
    std::vector<OsdFrameSample> samples;
    std::optional<OsdMetadata> start;
    std::optional<OsdMetadata> end;
    std::vector<std::string> anomalies;

    bool operator==(const OsdAnalysis&) const = default;
};

//! The model's answer for several frames at once.
struct OsdBatchResponse {
    std::vector<OsdMetadata> samples;

    bool operator==(const OsdBatchResponse&) const = default;
};

}  // namespace orvane::processor
