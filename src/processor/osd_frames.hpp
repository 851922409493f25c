// OSD telemetry read from still frames of a recording with the Gemini image
// model: frames around anchor moments, one batch request with a per-frame
// fallback, re-inspection of frames whose video-link reception was not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processor/osd_anchor_seam.hpp"
#include "processor/osd_metadata.hpp"
#include "processor/provider_callbacks.hpp"
#include "util/file_io.hpp"
#include "util/result.hpp"

namespace orvane::processor {

//! Seconds between an anchor and the frames read before and after it.
inline constexpr double kOsdSampleOffsetSeconds = 0.3;
inline constexpr const char* kOsdImageMimeType = "image/jpeg";

//! Reads the OSD from frames just before and after each anchor and condenses
//! them into samples in time order, start and end readings and anomaly flags.
//! Never fails: whatever cannot be grabbed or read is missing, and the worst
//! outcome is the empty analysis (the result is always present).
std::optional<OsdAnalysis> extract_osd_summary_from_anchors(
    const std::filesystem::path& input_path, const std::string& model, double video_duration_seconds,
    std::uint64_t timeout_secs, bool specific_field_focus, const std::optional<std::string>& osd_prompt_override,
    const std::optional<std::string>& osd_guidelines, const std::vector<OsdAnchor>& anchors,
    const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check);

//! The record builder's OSD reader: extract_osd_summary_from_anchors with the
//! request's fields (its user rules go in as the guidelines, absent when blank).
OsdAnchorExtractor osd_anchor_extractor();

//! Grabs the frame at `seconds` into a new JPEG file of its own in the system
//! temporary folder; the file is removed when the returned object is dropped.
Result<TempFile> extract_frame_at_timestamp(const std::filesystem::path& input_path, double seconds);

//! Asks the model for the OSD of one JPEG frame; the answer is sanitised.
Result<OsdMetadata> extract_osd_metadata_from_image(const std::string& image_bytes, const std::string& model,
                                                    std::uint64_t timeout_secs, bool specific_field_focus,
                                                    const std::optional<std::string>& osd_prompt_override,
                                                    const std::optional<std::string>& osd_guidelines,
                                                    const RateLimitRetryCallback& on_rate_limit,
                                                    const StopCheck& stop_check);

//! Mode line, base text (the trimmed override or the built-in OSD prompt), the
//! user's guidelines and, for several frames, the batch instruction.
std::string build_osd_prompt(bool specific_field_focus, const std::optional<std::string>& osd_prompt_override,
                             const std::optional<std::string>& osd_guidelines, bool multi_frame);

//! The text used as prompt override when re-inspecting one frame.
std::string build_frame_inspection_prompt(const std::optional<std::string>& osd_prompt_override,
                                          const std::optional<std::string>& osd_guidelines);

//! The response schema of one OsdMetadata.
nlohmann::ordered_json build_osd_metadata_schema();

//! The trimmed reply when it is a braced object, else its first "{" through its
//! last "}", else nothing.
std::optional<std::string> extract_json_object_text(std::string_view reply);

//! Makes every number outside its plausible range (or not a number) absent.
void sanitize_osd_metadata(OsdMetadata& metadata);

}  // namespace orvane::processor
