// Storing one analysed run: the artifact file, its thumbnail, the videos row,
// the run's video_outputs row and derived rows in one transaction that also
// keeps the library at one run per video, and the runtime log lines of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "processor/analytics.hpp"
#include "processor/persistence/index_rows.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;

//! The run as handed to the database stage; every field feeds the column of its name.
struct RunMetadataWrite {
    std::string database_url;
    std::optional<std::string> auth_token;
    std::string video_id;
    std::string run_id;
    std::string input_path;
    std::string input_file_name;
    std::string schema_version;
    std::string analytics_index_version = "1.0.0";
    std::string created_at;
    std::optional<std::string> extracted_datetime;
    std::string extracted_datetime_source;
    std::optional<std::int64_t> extracted_ts;
    std::string status = "success";
    std::string output_format;
    std::string artifact_uri;
    std::string checksum_sha256;
    std::string provider;
    std::string model;
    std::optional<std::string> drone_name;  //!< normalised by write_run_metadata
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<std::string> thumbnail_uri;
    std::optional<std::string> vtx_type;
    std::optional<double> processed_fps;
    std::optional<std::uint32_t> processed_height;
    std::optional<std::string> prompt_version;
    std::optional<double> video_duration_seconds;
    DerivedIndexRows index_rows;
};

//! Writes the run in one immediate transaction: prunes every video to its newest
//! run (looked for only when the retention flag says some video may hold more
//! than one), upserts the videos row, replaces the video's previous run (unless the
//! same run and checksum are stored already: a replay), fills blank columns
//! (never a key frame or thumbnail the pilot decided),
//! rewrites the derived rows and replays the manual edits. True when the run's
//! row was inserted, false on a replay. A failure leaves the database unchanged.
Result<bool> write_run_metadata(Connection& connection, const RunMetadataWrite& run);

struct PersistOptions {
    std::filesystem::path artifact_root;
    std::optional<std::string> database_url;  //!< else TURSO_DATABASE_URL
    std::optional<std::string> auth_token;    //!< else TURSO_AUTH_TOKEN
    std::optional<std::string> video_id;      //!< else derived from the input path
    std::optional<std::string> run_id;        //!< else made from the clock
    std::optional<std::string> prompt_version;
    bool enabled = false;
};

struct PersistOutcome {
    std::string video_id;
    std::string run_id;
    std::filesystem::path artifact_path;
    std::string checksum_sha256;
    //! The artifact held this payload already, or the run's row was stored already.
    bool replay = false;
};

//! The VTX type of a run: OSD start, else end, else the first sample naming
//! one, else the single file-name hint of `input_file_name`.
std::optional<std::string> derive_run_vtx_type(const AnalyticsRecord& record);

//! Stores one run: artifact, thumbnail, schema update and the metadata
//! transaction, logged under "persistence". Nothing when persistence is disabled.
//! When the metadata cannot be stored, the artifact is marked pending for the
//! next scan (or removed when it cannot be marked), and the error's second line
//! says which.
Result<std::optional<PersistOutcome>> persist_record(const std::filesystem::path& input_path, OutputFormat format,
                                                     const AnalyticsRecord& record, std::string_view payload,
                                                     const PersistOptions& options);

//! A run that a failed persist left pending, now stored.
struct PendingRunStored {
    AnalyticsRecord record;
    PersistOutcome stored;
};

//! Stores the newest run of the recording's video that a failed persist left
//! pending, from its artifact, as persist_record stores a run (a later
//! successful persist of the video clears every pending mark). Nothing when the
//! video has none or persistence is disabled; a mark whose artifact cannot be
//! read back is dropped.
Result<std::optional<PendingRunStored>> persist_pending_run(const std::filesystem::path& input_path,
                                                            const PersistOptions& options);

}  // namespace orvane::processor::persistence
