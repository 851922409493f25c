// The frame rate and height at which a stored run's video was processed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {

struct VideoRunProcessingProfile {
    double processed_fps = 0.0;         //!< finite and above 0
    std::int64_t processed_height = 0;  //!< at least 1

    friend bool operator==(const VideoRunProcessingProfile&, const VideoRunProcessingProfile&) = default;
};

//! The profile stored with the run (both identifiers trimmed and matching one
//! `video_outputs` row); nothing when the row is missing or either value is
//! NULL or out of range. Brings the `video_outputs` columns up to date first.
Result<std::optional<VideoRunProcessingProfile>> load_video_run_processing_profile(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view video_id,
    std::string_view run_id);

}  // namespace orvane::processor::persistence
