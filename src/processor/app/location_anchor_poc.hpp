// The two image-model requests of visual location matching: choosing the
// frames of a video that make good location anchors, and asking whether the
// matched frames and their anchors' frames show the same physical place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processor/location_anchors.hpp"
#include "processor/provider_callbacks.hpp"
#include "processor/persistence/locations.hpp"
#include "util/result.hpp"

namespace orvane::processor::app {

//! The location-matching settings of one analysis, with the values every
//! caller sets when matching is requested.
struct LocationMatchingSettings {
    //! Model of the frame selection and the match verification.
    std::string location_model = "gemini-3.1-flash-lite";
    std::string location_embedding_model = "gemini-embedding-2";
    std::uint64_t location_anchor_frames = 5;
    std::uint64_t location_candidate_frames = 24;
    std::uint32_t location_embedding_side = 16;
    std::uint32_t location_embedding_dimensions = 768;
    float location_min_verifier_confidence = 0.75F;
    bool location_ai_frame_selection = false;
    //! 0: local gray embedding; 1: local RGB embedding; any other value: Gemini embedding.
    std::uint8_t location_embedding_mode = 0;
};

//! What the location step reads: the settings and the analysis they belong to.
struct LocationMatchingArgs : LocationMatchingSettings {
    std::string provider;
    std::string model;
    std::uint64_t timeout_secs = 600;
    //! The scan's stop check: watches each of the step's provider requests.
    StopCheck stop_check;
};

struct LocationAnchorAiFrameSelectionItem {
    std::uint64_t image_index = 0;  //!< 1-based position in the request
    std::int64_t timestamp_ms = 0;
    float quality_score = 0.0F;
    std::string reason;
    std::optional<bool> usable;
    std::optional<bool> dominant_foreground;
    std::optional<float> scene_visibility_score;
    std::optional<float> video_signal_quality_score;
    std::optional<float> persistent_landmark_score;
    std::optional<std::string> dominant_artifact;
};

struct LocationAnchorAiFrameSelectionResponse {
    std::vector<LocationAnchorAiFrameSelectionItem> selected;
};

struct LocationAnchorVerifierResponse {
    bool same_physical_location = false;
    float confidence = 0.0F;
    std::vector<std::string> matched_landmarks;
    std::vector<std::string> conflicting_evidence;
    std::string reason;
};

//! The whole reply parsed as one record; keys not listed are ignored.
Result<LocationAnchorAiFrameSelectionResponse> parse_frame_selection_response(std::string_view text);
Result<LocationAnchorVerifierResponse> parse_verifier_response(std::string_view text);

//! The model of both requests: `location_model` unless it is the default
//! lite model of a Gemini run, which then uses the run's own model.
std::string location_analysis_model(const LocationMatchingArgs& args);

nlohmann::ordered_json frame_selection_response_schema();
nlohmann::ordered_json verifier_response_schema();

//! The trimmed reply when it is one object, else its first "{" through its
//! last "}", else nothing.
std::optional<std::string> extract_anchor_json_text(std::string_view reply);

//! The prompt of the frame selection for `quota` frames and the labels of the
//! images sent ("1: 500ms, 2: 1500ms").
std::string frame_selection_prompt(std::uint64_t quota, std::string_view labels);

//! Shows the model up to `candidate_count` evenly spaced frames and returns
//! the offsets of the usable ones it picked (at most `quota`), ascending.
Result<std::vector<std::int64_t>> select_anchor_frames_with_ai(const std::filesystem::path& input,
                                                               std::optional<double> duration_seconds,
                                                               std::uint64_t candidate_count, std::uint64_t quota,
                                                               const std::string& model,
                                                               std::uint64_t timeout_secs,
                                                               const StopCheck& stop_check = {});

//! Candidate frames, then the matched anchors' frames from their source
//! videos, and the model's verdict on whether they show one place.
Result<LocationAnchorVerifierResponse> verify_location_match(
    const persistence::DatabaseLocation& database, const LocationMatchingArgs& args,
    const std::filesystem::path& input, const std::vector<location_anchors::LocationMatchEvidence>& evidence,
    const std::vector<persistence::locations::LocationAnchor>& anchors);

}  // namespace orvane::processor::app
