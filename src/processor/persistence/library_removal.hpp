// Taking a video out of the library index: its rows in the run, correction
// and manual-edit tables, in one transaction. Artifact files, thumbnails,
// location rows and saved-cut clips stay.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {

//! The tables a removal deletes the video's rows from, in order: derived
//! rows, corrections and manual edits, run rows, the video row last.
inline constexpr std::array<std::string_view, 11> kLibraryRemovalTables = {
    "run_osd_metric_ranges",      "run_keywords",           "run_event_extractions",
    "run_object_extractions",     "run_location_extractions", "analysis_corrections",
    "video_event_type_overrides", "video_manual_overrides", "video_manual_timeline_events",
    "video_outputs",              "videos",
};

//! Removes the video (identifier trimmed) from every table of the list; a
//! table the database lacks is skipped. All deletions or none take effect.
Status delete_video_from_library(std::string_view database, std::optional<std::string_view> auth_token,
                                 std::string_view video_id);

//! Finds the video whose stored `input_path` equals the trimmed path byte for
//! byte and removes it; the removed identifier, or nothing when no video has the path.
Result<std::optional<std::string>> delete_video_from_library_by_input_path(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view input_path);

}  // namespace orvane::processor::persistence
