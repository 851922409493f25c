// Reanalysis of a stored run, guided by the user's corrections. The shallow
// depth re-derives the stored record from its timeline and asks Gemini (text
// only) for a new keyframe; the deep depth analyses the recording again. Both
// store a new run of the same video and record the request and its end in a
// row of analysis_corrections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "processor/analytics.hpp"
#include "processor/app/process_input.hpp"
#include "processor/prompts.hpp"
#include "util/result.hpp"

namespace orvane::processor::app {

enum class ReanalyzeMode { Shallow, DeepRerun };

struct ReanalysisRequest {
    std::string video_id;
    std::string run_id;  //!< the stored run to reanalyse
    std::filesystem::path input_path;
    std::optional<std::string> wrong_notes;
    std::optional<std::string> expected_notes;
    std::optional<std::string> rules_hints;
    std::optional<std::string> model;
    std::optional<float> downsample_fps;
    std::optional<std::uint32_t> downscale_height;
    std::uint64_t location_anchor_frames = 5;
    std::uint64_t location_candidate_frames = 24;
    std::uint32_t location_embedding_dimensions = 768;
    float location_min_verifier_confidence = 0.75f;
    bool location_matching = false;
    //! Absent: the deep path.
    std::optional<ReanalyzeMode> mode;
};

struct ReanalysisOutcome {
    std::string video_id;
    std::string run_id;  //!< the new run
    std::string correction_id;
};

//! The Gemini model of the keyframe question and of the deep path's defaults.
inline constexpr const char* kDefaultReanalysisGeminiModel = "gemini-3.1-flash-lite";

//! Where new runs go when no artifact root is given (relative to the working folder).
inline constexpr const char* kDefaultReanalysisArtifactRoot = ".orvane-artifacts";

//! Runs one reanalysis job: the common checks, the prompt map with the user's
//! guidance, then the shallow or the deep path. The correction row, once
//! created, ends "success" or "failed". `stop_check` is polled as the scan's is,
//! and watches every provider request; a stop fails the job with the stop text.
Result<ReanalysisOutcome> run_native_provider_reanalyze_with_artifact_root(
    std::string_view provider, const ReanalysisRequest& request, const std::string& database,
    const std::optional<std::string>& auth_token, const std::optional<std::filesystem::path>& artifact_root,
    const ProgressStageCallback& on_stage = {}, const StopCheck& stop_check = {});

//! The options of the deep rerun: those of a scan with the same provider,
//! model, frame rate and location settings. `provider` is already normalised.
ProcessArgs deep_reanalysis_process_args(const std::string& provider, const ReanalysisRequest& request);

//! The prompt of the keyframe question: instructions, summary, timeline, events
//! and the extracted transcript when there is one.
std::string build_shallow_keyframe_prompt(const AnalyticsRecord& record);

//! Asks `model` for one representative keyframe time; nothing when the model
//! answers null, blank or anything but a string.
Result<std::optional<std::string>> choose_shallow_keyframe(const AnalyticsRecord& record, const std::string& model,
                                                           const StopCheck& stop_check = {});

//! The map's "user_rules" with the guidance block of the three texts appended
//! (after a blank line when the rules are not blank); unchanged without guidance.
void merge_reanalysis_guidance(prompts::PromptMap& map, const std::optional<std::string>& wrong_notes,
                               const std::optional<std::string>& expected_notes,
                               const std::optional<std::string>& rules_hints);

//! The map as one compact JSON object, keys sorted; nothing when a text is not UTF-8.
std::optional<std::string> prompt_profile_json(const prompts::PromptMap& map);

}  // namespace orvane::processor::app
