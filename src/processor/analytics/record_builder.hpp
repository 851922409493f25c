// Building the analysis record of one run from a provider's reply and the
// facts taken from the recording: its name and folders, its measured duration,
// OSD telemetry read around chosen moments and the sidecar already read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/analytics.hpp"
#include "processor/analytics/provider_output.hpp"
#include "processor/osd_anchor_seam.hpp"
#include "processor/provider_callbacks.hpp"
#include "processor/sidecar_context.hpp"
#include "util/result.hpp"

namespace orvane::processor::analytics {

//! How a run came about: "initial" for a first analysis, and the run it
//! re-derives from, if any.
struct RunLineage {
    std::string analysis_mode = "initial";
    std::optional<std::string> source_run_id;
};

struct BuildRecordInputs {
    std::filesystem::path input_path;
    //! Exactly "gemini" enables the OSD frame reading.
    std::string provider;
    std::string model;
    std::optional<double> processed_fps;
    std::optional<std::uint32_t> processed_height;
    std::string provider_reply;
    //! Keep a copy of the reply as `raw_extraction_text`.
    bool keep_raw_reply = false;
    std::uint64_t osd_timeout_seconds = 0;
    //! True: the specific-field OSD prompt mode; false: the generic one.
    bool osd_specific_field_prompt = false;
    std::string user_rules;
    std::optional<std::string> osd_prompt_override;
    std::optional<SidecarContext> sidecar_context;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_requested;
    RunLineage lineage;
    //! Reads OSD telemetry from frames; empty reads nothing.
    OsdAnchorExtractor extract_osd_summary_from_anchors;
};

//! The record of one run. Fails only for an input path without a UTF-8 file
//! name and for a recording whose duration ffprobe cannot give; every gap in
//! the reply is derived or defaulted. The sidecar context and lineage are moved
//! out of `inputs`.
Result<AnalyticsRecord> build_record(BuildRecordInputs inputs);

//! The provider's flight time when plausible (positive, at most 5 s beyond the
//! recording, not ending more than 1 s before the latest event), else the duration.
void apply_overall_flight_time(AnalyticsRecord& record, std::optional<double> provider_seconds);

//! The reply's first sentence, else a sentence from the first and last event
//! kinds (and the first context word), else a fixed default.
std::string derive_video_summary(const std::optional<std::string>& reply_summary,
                                 const std::vector<EventRecord>& events);

//! The reply's key-frame time, clamped to the recording and written "MM:SS";
//! nothing when it does not parse or is negative.
std::optional<std::string> derive_keyframe_timestamp(const std::optional<std::string>& reply_time,
                                                     double video_duration_seconds);

//! `locations` and `primary_location` of `record` from the reply's entries and
//! primary, or from the text when the reply has neither.
void apply_locations(AnalyticsRecord& record, const std::vector<LocationExtractionRecord>& reply_locations,
                     const std::optional<std::string>& reply_primary);

}  // namespace orvane::processor::analytics
