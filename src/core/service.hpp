// The read side of the library index: opening the database for one
// operation, schema probes that stand in for columns an older database
// lacks, value conversions, the latest-runs expression, the video lists and
// the filter options. Every operation opens or receives its own connection
// and keeps nothing between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/persistence/query_support.hpp"
#include "processor/persistence/database.hpp"
#include "util/result.hpp"

namespace orvane::core {

using processor::persistence::DatabaseLocation;

//! The active filters of one library query. An empty list leaves its
//! dimension unfiltered; absent bounds leave the range open.
struct LibraryFilterSelection {
    std::optional<std::int64_t> range_start;  //!< inclusive, Unix seconds
    std::optional<std::int64_t> range_end;    //!< inclusive, Unix seconds
    std::vector<std::string> drone_names;
    std::vector<std::string> vtx_types;
    std::vector<std::string> object_keys;
    std::vector<std::string> location_keys;
    std::vector<std::pair<std::string, std::string>> video_run_keys;  //!< (video id, run id)
};

enum class ChartBucket : std::uint8_t { Minute, Hourly, Daily, Weekly, Monthly };

//! The strftime pattern of the bucket keys ("%Y-W%W" for weeks that begin on Monday).
std::string_view chart_bucket_pattern(ChartBucket bucket);
//! Keys to the second, for one point per run.
inline constexpr std::string_view kSecondBucketPattern = "%Y-%m-%d %H:%M:%S";
//! "strftime('{pattern}', {time}, 'unixepoch')" over a time in Unix seconds.
std::string strftime_unixepoch_sql(std::string_view pattern, std::string_view time);
std::string chart_bucket_sql(ChartBucket bucket, std::string_view time);
//! The key SQLite's strftime gives for the pattern at that time; nothing
//! outside the years 0000 to 9999. Knows the conversions of the bucket patterns.
std::optional<std::string> format_bucket_key(std::string_view pattern, std::int64_t unix_seconds);
//! Appends that key to `out`; false, with `out` as it was, when there is none.
bool append_bucket_key(std::string& out, std::string_view pattern, std::int64_t unix_seconds);
//! The first and last second whose key under the pattern is `key`; nothing when none is.
std::optional<std::pair<std::int64_t, std::int64_t>> bucket_key_bounds(std::string_view pattern, std::string_view key);

//! Minimum run duration in seconds, written by the main view and read by the
//! library queries; one word stored and loaded whole (relaxed ordering).
inline std::atomic<double> MIN_RUN_DURATION_SECONDS{60.0};

namespace service {

using Connection = processor::persistence::Connection;
using Value = processor::persistence::Value;

//! One row of the library for the latest run of a video.
struct VideoRunRow {
    std::string video_id;
    std::string run_id;
    std::string input_file_name;
    std::optional<std::string> input_path;
    std::optional<std::string> drone_name;
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<std::string> thumbnail_uri;
    std::optional<std::string> vtx_type;
    std::optional<std::int64_t> run_ts;
    std::optional<double> video_duration_seconds;

    friend bool operator==(const VideoRunRow&, const VideoRunRow&) = default;
};

//! What the filtered run keys and the map take of a library row: the few fields of
//! VideoRunRow they read, so that a list of most of the library stays small.
struct VideoRunBrief {
    std::string video_id;
    std::string run_id;
    std::string input_file_name;
    std::optional<std::string> thumbnail_uri;
    std::optional<std::int64_t> run_ts;

    friend bool operator==(const VideoRunBrief&, const VideoRunBrief&) = default;
};

//! One analysed file with its latest run.
struct ProcessedFileRow {
    std::string video_id;
    std::string run_id;
    std::string input_file_name;
    std::optional<std::string> input_path;
    std::optional<std::int64_t> last_seen_at;
    std::optional<std::int64_t> run_ts;
    std::optional<double> video_duration_seconds;
    std::optional<std::string> video_summary;
    std::optional<std::string> keyframe_timestamp;
    std::optional<std::string> thumbnail_uri;

    friend bool operator==(const ProcessedFileRow&, const ProcessedFileRow&) = default;
};

struct EventKeyCount {
    std::string event_key;
    std::int64_t count = 0;

    friend bool operator==(const EventKeyCount&, const EventKeyCount&) = default;
};

//! The values the filter panels offer, over the latest run of each video.
struct FilterOptions {
    std::int64_t total_runs = 0;
    std::int64_t total_videos = 0;
    std::int64_t hidden_videos = 0;
    std::vector<std::string> event_types;
    std::vector<EventKeyCount> event_type_counts;
    std::vector<std::string> drone_names;
    std::vector<std::string> raw_drone_names;
    std::vector<std::string> vtx_types;
    std::vector<std::string> object_keys;
    std::vector<std::string> location_keys;
    std::vector<std::string> metric_names;
    friend bool operator==(const FilterOptions&, const FilterOptions&) = default;
};

//! A row whose columns 0 to 10 follow the fields of VideoRunRow; unreadable
//! cells take their fallbacks. The five texts from drone_name on are trimmed
//! here as SQL's trim() would have them first (a blob read as its bytes).
VideoRunRow read_video_run_row(const processor::persistence::Statement& row);
//! The fields of a VideoRunBrief from such a row, read as `read_video_run_row` reads them.
VideoRunBrief read_video_run_brief(const processor::persistence::Statement& row);

//! Opens the database of `location` (remote for the remote schemes, else a
//! local file created when missing); the caller opens one connection from it.
Result<std::unique_ptr<processor::persistence::Database>> connect_database(const DatabaseLocation& location);

//! One connection, reporting "Failed connecting to database: {}" and "Failed
//! opening DB connection: {}"; for a local file it may be one kept open from
//! an earlier call (see `lease_connection`).
Result<processor::persistence::DatabaseSession> open_connection(const DatabaseLocation& location);

using processor::persistence::table_exists;

//! True when a database message reports a missing table.
bool is_missing_table_error(std::string_view message);

using processor::persistence::as_f64;
using processor::persistence::as_i64;
using processor::persistence::as_string;
using processor::persistence::as_trimmed_string;
using processor::persistence::format_plain_decimal;

//! Unix seconds of a text column holding digits or an ISO 8601 time; NULL
//! when empty or unreadable.
std::string run_timestamp_expr(std::string_view column);

Result<std::string> resolve_run_timestamp_expr(Connection& connection);

//! The earliest event time in whole seconds of the run that `alias` names,
//! looked up for that run alone; NULL when it has no event times.
std::string earliest_event_time_sql(std::string_view alias);
Result<std::string> resolve_video_summary_column(Connection& connection);
Result<std::string> resolve_keyframe_timestamp_column(Connection& connection);
Result<std::string> resolve_thumbnail_expr(Connection& connection);
Result<std::string> resolve_video_duration_column(Connection& connection, std::string_view alias);
Result<bool> has_manual_event_id_column(Connection& connection);

//! The probed column expressions the run lists select, from one read of the
//! table's columns; a probe that fails gives "NULL" (the run's own time
//! falls back to the creation time).
struct ListColumns {
    std::string run_ts;        //!< grouped over the joined events `ret`
    std::string inner_run_ts;  //!< the run's own time, used when it has no event times
    std::string summary;
    std::string keyframe;
    std::string thumbnail;
    std::string duration;  //!< over `vo`
};
//! `many_rows` false reads the columns of one run's row: the manual overrides are then looked
//! up for that row, not read whole.
ListColumns resolve_list_columns(Connection& connection, bool many_rows = true);

//! The minimum-duration rule over `alias`, or nothing when the database
//! stores no durations.
Result<std::optional<std::string>> build_min_run_duration_predicate(Connection& connection,
                                                                    std::string_view alias);

//! The `latest_runs` common table expression: the newest run of each video
//! among the runs that pass the filters and the required predicate.
Result<std::string> latest_runs_cte_sql_with_required_predicate(const std::vector<std::string>& drone_names,
                                                                const std::vector<std::string>& vtx_types,
                                                                const std::vector<std::string>& object_keys,
                                                                const std::vector<std::string>& location_keys,
                                                                const std::optional<std::string>& required_predicate);

//! The same runs as `latest_runs_cte_sql_with_required_predicate`, found per
//! video by walking its runs in the latest-run order and taking the first
//! that passes. The CTE also gives each run's rowid as `rid`, and before it
//! `latest_rids(rid)` holds the rowids alone (NULL for none). Only valid where
//! `picks_latest_runs_per_video` holds. `visited_videos`, a condition on
//! vo.video_id, leaves out the videos that fail it.
Result<std::string> latest_runs_per_video_cte_sql(const std::vector<std::string>& drone_names,
                                                  const std::vector<std::string>& vtx_types,
                                                  const std::vector<std::string>& object_keys,
                                                  const std::vector<std::string>& location_keys,
                                                  const std::optional<std::string>& required_predicate,
                                                  const std::optional<std::string>& visited_videos = std::nullopt);

//! A condition on vo.video_id met by every video whose latest run may lie in
//! the time range: a run's time is its earliest event time when it has one,
//! so its video has an event in the range or a run without event times.
//! Nothing without bounds.
std::optional<std::string> videos_possibly_in_range_sql(std::optional<std::int64_t> start,
                                                        std::optional<std::int64_t> end);
//! The same videos, with the runs without event times also found by their
//! own time through the schema's time indexes (where the table has every
//! time column), so that a short range reads only its own runs.
std::optional<std::string> videos_possibly_in_range_sql(Connection& connection, std::optional<std::int64_t> start,
                                                        std::optional<std::int64_t> end);

//! True when video_outputs is a rowid table keyed by (video_id, run_id), both
//! NOT NULL: each video's runs are then in a strict order, so the per-video
//! form picks exactly the run the window form ranks first.
bool picks_latest_runs_per_video(Connection& connection);

//! True when the file names of a list can be read from `videos` apart from the list, with
//! the rows its join gives: both identifiers are declared text and the table's own key is its
//! identifier alone, compared byte for byte, so a run matches at most the one video with the
//! same bytes.
bool video_names_read_apart(Connection& connection);

//! True when video_outputs is keyed as `picks_latest_runs_per_video` needs
//! and carries the run order columns of the schema, kept by its triggers:
//! each run's rank among its video's runs (newest 0, NULL where unknown),
//! its earliest event time and the longest duration of its newer runs.
bool ranks_latest_runs(Connection& connection);

//! What a run must pass to count for its video's latest run, written for
//! any alias of video_outputs.
struct LatestRunFilter {
    std::vector<std::string> drone_names;  //!< as given to the filter builder (groups already widened)
    std::vector<std::string> vtx_types;
    std::vector<std::string> object_keys;
    std::vector<std::string> location_keys;
    std::vector<std::pair<std::string, std::string>> video_run_keys;
    std::optional<double> minimum_duration;  //!< nothing when the database stores no durations
    bool successful_only = false;             //!< only runs whose status reads "success"
    //! The schema's indexes of the newest and older runs are there
    //! (`newest_run_indexes_present`): the runs can be found from them.
    bool from_newest_runs = false;
};

//! Whether video_outputs has the indexes of its newest runs (by key and in
//! table order) and of its older runs by the durations of their newer runs.
bool newest_run_indexes_present(Connection& connection);

//! The same runs as `latest_runs_cte_sql_with_required_predicate`, as a
//! condition on `vo` through the run order columns: a run that passes is the
//! latest when no newer run of its video lasts the minimum, or else when
//! none of them passes; a video whose ranks are unknown has its runs walked
//! in the latest-run order.
//! `sql` defines latest_runs(video_id, run_id, rid) and latest_rids(rid) by
//! that condition (after run_keys(video_id, run_id), the explicit pairs,
//! when there are any). `visited_videos`, a condition on vo.video_id, leaves
//! out the videos that fail it. Only valid where `ranks_latest_runs` holds.
//! With `from_newest_runs`, where no drone name, explicit pair or visited
//! video narrows the runs (each of those has a path of its own), the runs
//! are found from the newest-run indexes: the condition reads the newest
//! runs through their index and the few older or unranked ones that stand
//! for their video from `latest_older(video_id, run_id, rid)`, and
//! latest_runs lists the newest runs in (video_id, run_id) order, then those;
//! `keyed` tells so, and `newest` is then the condition on the newest runs
//! that `latest_runs_rows_sql` reads them by.
struct RankedLatestRuns {
    std::string sql;
    std::string condition;
    bool keyed = false;
    std::string newest;
};
//! With a keyed `RankedLatestRuns::newest`, the latest runs as a subquery `(...)`
//! of `columns` of `vo` (or "*"), the newest ones, then the others: for a
//! statement that reads them all, each part seeks by its own index where the
//! condition alone would be read as a union of two index lookups. Named
//! columns come from the newest runs' index (those of the condition are in it),
//! "*" from the table in its order.
std::string latest_runs_rows_sql(const std::string& newest, std::string_view columns);
Result<RankedLatestRuns> latest_runs_ranked_sql(const LatestRunFilter& filter,
                                                const std::optional<std::string>& visited_videos = std::nullopt);

//! MIN_RUN_DURATION_SECONDS as the queries use it (60 when it is not a number).
double min_run_duration_seconds();
//! The minimum-duration rule over a duration column: runs without a stored
//! duration always pass.
std::string min_run_duration_predicate_sql(std::string_view duration_column, double minimum);

//! The latest run of every video that passes the selection, newest first.
Result<std::vector<VideoRunRow>> load_filtered_videos(Connection& connection,
                                                      const LibraryFilterSelection& selection);
//! Whether the selection lists every latest run: then its filtered list holds the runs of
//! `load_processed_files`.
bool narrows_nothing(const LibraryFilterSelection& selection);
//! The statement `load_filtered_videos` runs for the selection, to read it ahead.
Result<std::string> filtered_videos_sql(Connection& connection, const LibraryFilterSelection& selection);
Result<std::vector<VideoRunRow>> fetch_filtered_videos(const DatabaseLocation& location,
                                                       const LibraryFilterSelection& selection);
//! The same runs in the same order, each as its brief; `expected_rows` as for
//! `load_processed_files`.
Result<std::vector<VideoRunBrief>> load_filtered_run_briefs(Connection& connection,
                                                            const LibraryFilterSelection& selection,
                                                            std::size_t expected_rows = 0);
Result<std::vector<VideoRunBrief>> fetch_filtered_run_briefs(const DatabaseLocation& location,
                                                             const LibraryFilterSelection& selection,
                                                             std::size_t expected_rows = 0);

//! At most 200 videos of one chart bucket (or of one exact second).
Result<std::vector<VideoRunRow>> load_bucket_videos(const DatabaseLocation& location,
                                                    const LibraryFilterSelection& selection, ChartBucket bucket,
                                                    std::string_view bucket_key);

//! The order of `load_processed_files`: by path, or any, for a caller that sorts the rows itself.
enum class ProcessedFilesOrder { ByPath, Any };

//! Every analysed file whose latest run passes the minimum duration, by path.
//! `expected_rows`, when about as many rows as the library holds (those of the last read),
//! lets them be read in place rather than gathered and joined.
Result<std::vector<ProcessedFileRow>> load_processed_files(const DatabaseLocation& location,
                                                           std::size_t expected_rows = 0,
                                                           ProcessedFilesOrder order = ProcessedFilesOrder::ByPath);

Result<FilterOptions> load_filter_options(const DatabaseLocation& location);
Result<FilterOptions> fetch_filter_options(const DatabaseLocation& location);

}  // namespace service
}  // namespace orvane::core
