// What a scan processes: the recordings below a folder (or one file), in path
// order, the provider name check, and the replacement of a transport-stream
// recording by its MP4 copy together with the library entry of the old file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/persistence/videos.hpp"
#include "util/result.hpp"

namespace orvane {
class Regex;
}  // namespace orvane

namespace orvane::processor::app {

//! The list shown to users.
inline constexpr const char* kSupportedVideoExtensions = ".mp4, .avi, .ts";

//! The files to process for `path`: every supported recording below a folder,
//! ordered by path text, or the single file. `match_regex` filters file names
//! of a folder walk.
Result<std::vector<std::filesystem::path>> resolve_input_files(const std::filesystem::path& path,
                                                               const std::optional<std::string>& match_regex);

//! Accepts a single recording; refuses "._" sidecar files and other extensions.
Status validate_input_file(const std::filesystem::path& path);

//! Extension "mp4", "avi" or "ts" in any ASCII case (a name that only begins
//! with a dot has none).
bool has_supported_video_extension(const std::filesystem::path& path);

bool has_ts_extension(const std::filesystem::path& path);

//! Appends the supported recordings below `directory`, entries in path text
//! order and sub-folders walked where they stand. A folder already entered
//! (by device and inode, e.g. through a link loop) is not walked again.
Status collect_video_files(const std::filesystem::path& directory, std::vector<std::filesystem::path>& out,
                           const Regex* match_regex);

//! "gemini", "local_pi" or "twelvelabs" after trimming; case matters.
Result<std::string> normalize_provider_name(std::string_view name);

//! Remuxes the ".ts" recording into an MP4 beside it, then deletes the ".ts";
//! the MP4 path. When only the deletion fails, the MP4 stays.
Result<std::filesystem::path> replace_ts_input_with_mp4(const std::filesystem::path& ts_path);

//! Removes the library entry of the replaced ".ts" (the video `video_id`, the
//! one the scan's check looked at) after handing everything the pilot made on it
//! to the video its MP4 is stored as, when `persist` names a database; outcomes
//! are only logged.
void remove_replaced_ts_library_entry(const std::filesystem::path& ts_path, const std::filesystem::path& mp4_path,
                                      std::string_view video_id, const persistence::PersistOptions& persist);

}  // namespace orvane::processor::app
