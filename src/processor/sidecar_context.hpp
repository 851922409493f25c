// What was read from a sidecar telemetry file beside a recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::processor {

//! The text model's reading of a sidecar; every member may be missing.
struct OsdSidecarParsed {
    std::optional<std::string> drone_name;
    std::optional<std::string> on_time;
    std::optional<std::string> total_arm;
    std::optional<double> min_battery;
    std::optional<double> battery;
    std::optional<double> min_rssi;
    std::optional<double> max_current;
    std::optional<double> used_mah;
    std::optional<std::string> vtx_type;
    std::optional<double> confidence;

    bool operator==(const OsdSidecarParsed&) const = default;
};

struct OsdSidecarContext {
    std::string path;
    //! "discovered", "parse_error", "model_error", "normalize_error" or "unsupported_provider".
    std::string status;
    std::optional<std::string> model;
    std::optional<std::string> warning;
    std::uint64_t normalized_lines = 0;
    std::optional<std::string> normalized_excerpt;
    std::optional<OsdSidecarParsed> parsed;

    bool operator==(const OsdSidecarContext&) const = default;
};

struct SidecarContext {
    std::optional<OsdSidecarContext> osd;

    bool operator==(const SidecarContext&) const = default;
};

}  // namespace orvane::processor
