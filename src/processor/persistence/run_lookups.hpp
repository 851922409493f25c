// Read-side lookups of stored runs: the newest run of a video, the artifact
// document of a run, and whether a recording already has a run whose index
// rows were written under the closed event vocabulary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvane::processor::persistence {

//! The newest run of the video, ranked by the integer value of `created_at`
//! and then by `run_id` text, both descending; nothing when it has no run.
//! Creates no table, applies no pragma and reads no environment.
Result<std::optional<std::string>> fetch_latest_run_id_for_video(std::string_view database,
                                                                 std::optional<std::string_view> auth_token,
                                                                 std::string_view video_id);

//! The artifact document of the run, read from the file its `artifact_uri`
//! names (a regular file within the artifact size cap, valid UTF-8), unparsed.
Result<std::string> load_artifact_payload_for_run(std::string_view database,
                                                  std::optional<std::string_view> auth_token,
                                                  std::string_view video_id, std::string_view run_id);

//! The library's video for a recording: the one whose stored input path is the
//! path's text byte for byte, else the identifier derived from the path (also
//! without a database location or a videos table).
Result<std::string> library_video_id_for_input(const std::filesystem::path& input_path,
                                               const std::optional<std::string>& database,
                                               const std::optional<std::string>& auth_token);

//! What the current-taxonomy check takes from the persistence options.
struct TaxonomyCheckOptions {
    std::optional<std::string> database_url;  //!< else TURSO_DATABASE_URL
    std::optional<std::string> auth_token;    //!< else TURSO_AUTH_TOKEN
    std::optional<std::string> video_id;      //!< else derived from the input path
};

//! True when some stored run of the recording has an object row, a location
//! row or an event row whose key is one of the closed vocabulary. False
//! without a database location (nothing opened, nothing logged) and when a
//! table is missing (nothing logged); otherwise the answer is logged under
//! `persistence`.
Result<bool> persisted_new_taxonomy_run_exists_for_input(const std::filesystem::path& input_path,
                                                         const TaxonomyCheckOptions& options);

}  // namespace orvane::processor::persistence
