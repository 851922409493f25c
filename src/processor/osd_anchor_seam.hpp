// The call through which record building asks for OSD telemetry read from
// frames around chosen moments of a recording. The frame reader plugs in here;
// tests plug in a recorder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/osd_metadata.hpp"
#include "processor/provider_callbacks.hpp"

namespace orvane::processor {

//! A moment to read the OSD around: the event type that led to it and its time.
struct OsdAnchor {
    std::string event_type;
    double seconds = 0.0;

    bool operator==(const OsdAnchor&) const = default;
};

//! What the frame reader is given for one recording.
struct OsdAnchorRequest {
    std::filesystem::path input_path;
    std::string model;
    double video_duration_seconds = 0.0;
    std::uint64_t timeout_seconds = 0;
    //! True: the specific-field prompt mode; false: the generic one.
    bool specific_field_prompt = false;
    //! The built-in OSD prompt is used when absent or blank.
    std::optional<std::string> prompt_override;
    //! Appended to the prompt when not blank.
    std::string user_rules;
    //! Never empty.
    std::vector<OsdAnchor> anchors;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_requested;
};

//! Reads OSD telemetry around the anchors; reports no error, only what it read.
using OsdAnchorExtractor = std::function<std::optional<OsdAnalysis>(const OsdAnchorRequest& request)>;

}  // namespace orvane::processor
