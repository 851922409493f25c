// Saved cuts: named compilations of clips, each a time range of one recording,
// stored with their clips in the library database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane::processor::persistence::videos::saved_cuts {

struct SavedCutClip {
    std::string clip_id;
    std::int64_t sort_index = 0;
    std::string source_surface;
    std::optional<std::string> source_label;
    std::string source_video_id;
    std::optional<std::string> source_run_id;
    std::string source_path;
    std::optional<double> event_offset_seconds;
    std::optional<std::int64_t> before_seconds;
    std::optional<std::int64_t> after_seconds;
    double start_offset_seconds = 0.0;
    double end_offset_seconds = 0.0;
    std::optional<double> source_processed_fps;
    std::optional<std::int64_t> source_processed_height;
    std::optional<std::string> availability_state;

    friend bool operator==(const SavedCutClip&, const SavedCutClip&) = default;
};

struct SavedCut {
    std::string cut_id;
    std::string name;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_export_name;
    std::optional<std::int64_t> last_export_height;
    std::optional<double> last_export_fps;
    std::optional<std::string> export_artifact_uri;
    std::uint64_t clip_count = 0;
    std::optional<double> total_duration_seconds;
    std::vector<SavedCutClip> clips;  //!< empty in list results
};

//! A clip to write; its position in the list is its sort index.
struct SavedCutClipInput {
    std::optional<std::string> clip_id;  //!< absent or blank: a new clip
    std::string source_surface;
    std::optional<std::string> source_label;
    std::string source_video_id;
    std::optional<std::string> source_run_id;
    std::string source_path;
    std::optional<double> event_offset_seconds;
    std::optional<std::int64_t> before_seconds;
    std::optional<std::int64_t> after_seconds;
    double start_offset_seconds = 0.0;
    double end_offset_seconds = 0.0;
    std::optional<double> source_processed_fps;
    std::optional<std::int64_t> source_processed_height;
    std::optional<std::string> availability_state;
};

struct SavedCutInput {
    std::optional<std::string> cut_id;  //!< absent or blank: a new cut
    std::string name;
    std::optional<std::string> last_export_name;
    std::optional<std::int64_t> last_export_height;
    std::optional<double> last_export_fps;
    std::optional<std::string> export_artifact_uri;
    std::vector<SavedCutClipInput> clips;  //!< the complete new clip list
};

//! Every cut without clips, most recently updated first.
Result<std::vector<SavedCut>> list_saved_cuts(std::string_view location, const std::optional<std::string>& token);

//! The cut with its clips in play order; nothing when it is not stored.
Result<std::optional<SavedCut>> load_saved_cut(std::string_view location, const std::optional<std::string>& token,
                                               std::string_view cut_id);

//! Writes the cut and replaces its clips in one transaction; returns its id.
Result<std::string> upsert_saved_cut(std::string_view location, const std::optional<std::string>& token,
                                     SavedCutInput input);

//! Deletes the cut and its clips; an unknown id is no error.
Status delete_saved_cut(std::string_view location, const std::optional<std::string>& token, std::string_view cut_id);

}  // namespace orvane::processor::persistence::videos::saved_cuts
