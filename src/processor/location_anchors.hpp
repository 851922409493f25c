// Primitives of visual location matching: one frame of a video as a JPEG or
// as a small raw pixel vector, the video's duration, evenly spread frame
// offsets, and the matcher that clusters frames by the anchors they resemble.
// Everything is synchronous and stateless; ffmpeg and ffprobe are found on
// the search path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "processor/persistence/locations.hpp"
#include "util/result.hpp"

namespace orvane::processor::location_anchors {

using persistence::locations::LocationAnchor;
using persistence::locations::LocationMatchSkipReason;

//! One embedded frame of the video being matched.
struct FrameEmbedding {
    std::vector<float> embedding;
    std::optional<std::string> jpeg;
    std::int64_t timestamp_ms = 0;
};

struct LocationMatchConfig {
    std::uint64_t min_matches = 2;
    std::uint64_t min_distinct_anchors = 1;
    double cluster_radius_meters = 150.0;
    float min_similarity = 0.8F;
    float ambiguity_margin = 0.08F;
};

//! One frame's best anchor.
struct LocationMatchEvidence {
    std::string anchor_video_id;
    std::int64_t timestamp_ms = 0;
    std::int64_t anchor_id = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    float similarity = 0.0F;

    friend bool operator==(const LocationMatchEvidence&, const LocationMatchEvidence&) = default;
};

struct AnchorCluster {
    std::vector<LocationMatchEvidence> members;
    double latitude_sum = 0.0;
    double longitude_sum = 0.0;
    float similarity_sum = 0.0F;
};

struct LocationMatch {
    std::string video_id;
    std::string run_id;
    std::vector<std::int64_t> matched_anchor_ids;
    std::optional<std::string> place_label;
    double latitude = 0.0;
    double longitude = 0.0;
    std::uint64_t evidence_count = 0;
    float confidence = 0.0F;
    std::vector<LocationMatchEvidence> evidence;
};

struct LocationMatchSkip {
    LocationMatchSkipReason reason = LocationMatchSkipReason::RecoverableError;
    std::string message;
};

using LocationMatchOutcome = std::variant<LocationMatch, LocationMatchSkip>;

//! The seek argument of the frame readers: offset / 1000 in its shortest
//! decimal form ("0", "1.5", "12.345"); a negative offset counts as 0.
std::string frame_seek_argument(std::int64_t timestamp_ms);

//! One JPEG frame scaled to `max_height` lines.
Result<std::string> extract_jpeg_frame(const std::filesystem::path& input, std::int64_t timestamp_ms,
                                       std::uint32_t max_height);

//! The frame squashed to side x side pixels, gray or RGB, each byte / 255.
Result<std::vector<float>> local_frame_embedding(const std::filesystem::path& input, std::int64_t timestamp_ms,
                                                 std::uint32_t side, bool rgb);

//! The container duration from ffprobe, when positive and finite.
std::optional<double> local_video_duration_seconds(const std::filesystem::path& input);

//! `count` offsets in milliseconds spread over the video, keeping a margin of
//! a tenth of it (at most one second) at both ends.
std::vector<std::int64_t> representative_frame_timestamps(std::optional<double> duration_seconds,
                                                          std::uint64_t count);

//! Metres between two points on the sphere used for clustering.
double haversine_distance_meters(double latitude_a, double longitude_a, double latitude_b, double longitude_b);

//! The best anchor of every frame, clustered greedily in timestamp order;
//! the winning cluster is a match unless one of the refusal rules applies.
LocationMatchOutcome match_location_anchors(const std::string& video_id, const std::string& run_id,
                                            const std::vector<FrameEmbedding>& frames,
                                            const std::vector<LocationAnchor>& anchors,
                                            const LocationMatchConfig& config);

}  // namespace orvane::processor::location_anchors
