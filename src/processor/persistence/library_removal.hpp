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

//! A video whose recording was replaced by a copy under another path: `from`
//! the video as the library holds it, `to` the identifier the copy is stored as.
struct VideoReplacement {
    std::string from_video_id;
    std::string from_path;
    std::string to_video_id;
    std::string to_path;
};

//! Hands everything the pilot made on `from` to `to`: its manual edits,
//! corrections, saved locations with their suggestions, anchors and match
//! skips, and the saved cuts' clips (by video or by path, which becomes
//! `to_path`), then removes `from` as delete_video_from_library does; all in
//! one transaction. A table the database lacks is skipped. True when `from`
//! had a videos row; nothing happens when both identifiers are one.
Result<bool> move_video_to_replacement(std::string_view database, std::optional<std::string_view> auth_token,
                                       const VideoReplacement& replacement);

//! Finds the video whose stored `input_path` equals the trimmed path byte for
//! byte and removes it; the removed identifier, or nothing when no video has the path.
Result<std::optional<std::string>> delete_video_from_library_by_input_path(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view input_path);

}  // namespace orvane::processor::persistence
