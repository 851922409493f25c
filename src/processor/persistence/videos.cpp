#include "processor/persistence/videos.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/diagnostics.hpp"
#include "processor/filename_vtx_defaults.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/run_field_fill.hpp"
#include "processor/persistence/videos/manual_replay.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/video_tools.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

constexpr std::string_view kVideosLog = "persistence";

// The five run tables, in the order the prune and the replacement delete them.
constexpr std::array<std::string_view, 6> kPruneOrder = {
    "run_osd_metric_ranges",    "run_keywords",          "run_event_extractions",
    "run_object_extractions", "run_location_extractions", "video_outputs",
};
constexpr std::array<std::string_view, 5> kClearOrder = {
    "run_keywords", "run_osd_metric_ranges", "run_event_extractions", "run_object_extractions",
    "run_location_extractions",
};

constexpr std::string_view kNonNewestRuns =
    " WHERE (video_id, run_id) IN (SELECT video_id, run_id FROM (SELECT video_id, run_id, ROW_NUMBER() OVER ("
    "PARTITION BY video_id ORDER BY COALESCE(CAST(created_at AS INTEGER), 0) DESC, run_id DESC) AS run_rank "
    "FROM video_outputs) WHERE run_rank > 1)";

constexpr std::string_view kInsertRun =
    "INSERT INTO video_outputs (video_id, run_id, schema_version, analytics_index_version, created_at, "
    "extracted_datetime, extracted_datetime_source, extracted_ts, status, output_format, artifact_uri, "
    "checksum_sha256, provider, model, drone_name, video_summary, keyframe_timestamp, thumbnail_uri, processed_fps, "
    "processed_height, prompt_version, vtx_type, video_duration_seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

// Completes the run's row (parameters ?3 to ?12) without overwriting what is there.
const std::string& fill_blanks_sql() {
    static const std::string sql = [] {
        constexpr ColumnFill kFills[] = {
            {"extracted_datetime", EmptyWhen::Null, 3},
            {"extracted_datetime_source", EmptyWhen::BlankOrUnavailable, 4, 3},
            {"extracted_ts", EmptyWhen::Null, 5},
            {"drone_name", EmptyWhen::Blank, 6},
            {"video_summary", EmptyWhen::Blank, 7},
            {"keyframe_timestamp", EmptyWhen::Blank, 8},
            {"thumbnail_uri", EmptyWhen::Blank, 9},
            {"vtx_type", EmptyWhen::Blank, 10},
            {"processed_height", EmptyWhen::Null, 11},
            {"video_duration_seconds", EmptyWhen::Null, 12},
        };
        return fill_empty_run_columns_sql(kFills);
    }();
    return sql;
}

Status with_prefix(std::string_view prefix, const std::string& error) { return fail(std::string(prefix) + error); }

Status run_each(Connection& connection, std::string_view sql_tail, std::span<const std::string_view> tables,
                std::initializer_list<Value> params, std::string_view prefix) {
    for (std::string_view table : tables) {
        std::string sql = "DELETE FROM ";
        sql.append(table).append(sql_tail);
        if (auto done = connection.execute(sql, params); !done) return with_prefix(prefix, done.error());
    }
    return {};
}

// Runs one prepared insert per row, rebinding the same statement.
template <class Row, class Bind>
Status insert_rows(Connection& connection, std::string_view sql, const std::vector<Row>& rows, std::string_view prefix,
                   Bind bind_row) {
    if (rows.empty()) return {};
    auto statement = connection.prepare(sql);
    if (!statement) return with_prefix(prefix, statement.error());
    for (const Row& row : rows) {
        const std::vector<Value> values = bind_row(row);
        if (auto bound = (*statement)->bind_all(values); !bound) return with_prefix(prefix, bound.error());
        if (auto stepped = (*statement)->step(); !stepped) return with_prefix(prefix, stepped.error());
        if (auto reset = (*statement)->reset(); !reset) return with_prefix(prefix, reset.error());
    }
    return {};
}

Status insert_derived_rows(Connection& connection, const RunMetadataWrite& run) {
    const DerivedIndexRows& rows = run.index_rows;
    const Value video = run.video_id;
    const Value run_id = run.run_id;
    if (auto done = insert_rows(
            connection, "INSERT INTO run_keywords (video_id, run_id, keyword, source_field) VALUES (?1, ?2, ?3, ?4)",
            rows.keyword_rows, "Failed inserting run_keywords row: ",
            [&](const KeywordRow& row) { return std::vector<Value>{video, run_id, row.keyword, row.source_field}; });
        !done) {
        return done;
    }
    if (auto done = insert_rows(
            connection,
            "INSERT INTO run_event_extractions (video_id, run_id, event_index, manual_event_id, event_key, "
            "event_offset_seconds, absolute_event_ts, confidence, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, ?9)",
            rows.event_rows, "Failed inserting run_event_extractions row: ",
            [&](const EventExtractionRow& row) {
                return std::vector<Value>{video,
                                          run_id,
                                          row.event_index,
                                          row.manual_event_id,
                                          row.event_key,
                                          row.event_offset_seconds,
                                          row.absolute_event_ts,
                                          row.confidence,
                                          row.description};
            });
        !done) {
        return done;
    }
    if (auto done = insert_rows(connection,
                                "INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name, min_value, "
                                "max_value, sample_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                rows.osd_metric_rows, "Failed inserting run_osd_metric_ranges row: ",
                                [&](const OsdMetricRangeRow& row) {
                                    return std::vector<Value>{video,         run_id,        row.metric_name,
                                                              row.min_value, row.max_value, row.sample_count};
                                });
        !done) {
        return done;
    }
    if (auto done = insert_rows(connection,
                                "INSERT INTO run_object_extractions (video_id, run_id, object_key, object_count) "
                                "VALUES (?1, ?2, ?3, ?4)",
                                rows.object_rows, "Failed inserting run_object_extractions row: ",
                                [&](const ObjectExtractionRow& row) {
                                    return std::vector<Value>{video, run_id, row.object_key, row.object_count};
                                });
        !done) {
        return done;
    }
    // Repeated keys would break the table's key and lose the whole run.
    const std::vector<LocationExtractionRow> locations = merge_duplicate_location_rows(rows.location_rows);
    return insert_rows(connection,
                       "INSERT INTO run_location_extractions (video_id, run_id, location_key, confidence, "
                       "is_primary) VALUES (?1, ?2, ?3, ?4, ?5)",
                       locations, "Failed inserting run_location_extractions row: ",
                       [&](const LocationExtractionRow& row) {
                           return std::vector<Value>{video, run_id, row.location_key, row.confidence,
                                                     row.is_primary ? 1 : 0};
                       });
}

// Whether some video may hold more than its newest run. The retention row
// says so in one key read; without the row or its table nothing is known, so
// the library is looked at as a whole.
bool prune_may_be_needed(Connection& connection) {
    auto state = connection.query("SELECT prune_pending FROM video_outputs_retention WHERE id = 1");
    if (!state) return true;
    auto row = (*state)->step();
    if (!row || !*row) return true;
    const Value pending = (*state)->column_value(0);
    const auto* flag = pending.if_integer();
    return flag == nullptr || *flag != 0;
}

// Ranking every run costs six window sorts over video_outputs; a library that
// already holds one run per video (the usual case) is found by one index scan,
// and a library known to be tidy is not scanned at all.
Status prune_non_newest_runs(Connection& connection) {
    constexpr std::string_view kPrefix = "Failed pruning legacy duplicate runs: ";
    if (!prune_may_be_needed(connection)) return {};
    auto several = connection.query(
        "SELECT 1 FROM video_outputs GROUP BY video_id HAVING count(*) > 1 LIMIT 1");
    if (!several) return with_prefix(kPrefix, several.error());
    auto found = (*several)->step();
    if (!found) return with_prefix(kPrefix, found.error());
    if (*found) {
        if (auto pruned = run_each(connection, kNonNewestRuns, kPruneOrder, {}, kPrefix); !pruned) return pruned;
    }
    // Only a table that the schema made is marked; a database without it keeps being looked at.
    auto marked = connection.execute("UPDATE video_outputs_retention SET prune_pending = 0 WHERE id = 1");
    if (!marked && marked.error().find("no such table") == std::string::npos) {
        return with_prefix(kPrefix, marked.error());
    }
    return {};
}

Result<bool> is_stored_replay(Connection& connection, const RunMetadataWrite& run) {
    constexpr std::string_view kPrefix = "Failed reading existing video run row: ";
    auto statement =
        connection.query("SELECT run_id, checksum_sha256 FROM video_outputs WHERE video_id = ?1 LIMIT 1", {run.video_id});
    if (!statement) return fail(std::string(kPrefix) + statement.error());
    auto row = (*statement)->step();
    if (!row) return fail(std::string(kPrefix) + row.error());
    if (!*row) return false;
    auto run_id = (*statement)->read_text(0);
    if (!run_id) return fail(std::string(kPrefix) + run_id.error());
    auto checksum = (*statement)->read_text(1);
    if (!checksum) return fail(std::string(kPrefix) + checksum.error());
    return *run_id == run.run_id && *checksum == run.checksum_sha256;
}

// The first trimmed VTX text of an OSD metadata value; nothing when it names none.
std::optional<std::string_view> vtx_text(const std::optional<OsdMetadata>& metadata) {
    if (!metadata || !metadata->vtx_type) return std::nullopt;
    return trim(*metadata->vtx_type);
}

Result<bool> store_run(const RunMetadataWrite& run) {
    auto session = open_session(run.database_url, run.auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!is_remote_location(run.database_url)) {
        // A concurrent writer (another save, a manual edit) is waited for, not failed on.
        const std::string busy = "PRAGMA busy_timeout = " + std::to_string(kLocalBusyTimeoutMs);
        if (auto set = connection.execute(busy); !set) return fail("Failed setting SQLite busy_timeout: " + set.error());
    }
    if (auto schema = ensure_run_persistence_schema(connection); !schema) return fail(schema.error());
    return write_run_metadata(connection, run);
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<bool> write_run_metadata(Connection& connection, const RunMetadataWrite& run) {
    // Immediate: the first statement is a read, and a deferred transaction that
    // reads before it writes gets "database is locked" from SQLite without the
    // busy wait when another writer holds the lock.
    auto transaction = connection.transaction(TransactionMode::Immediate);
    if (!transaction) return fail("Failed opening metadata transaction: " + transaction.error());

    if (auto pruned = prune_non_newest_runs(connection); !pruned) return fail(pruned.error());
    auto replay = is_stored_replay(connection, run);
    if (!replay) return fail(replay.error());

    if (auto upserted = connection.execute(
            "INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES (?1, ?2, "
            "?3, ?4, ?4) ON CONFLICT(video_id) DO UPDATE SET input_path = excluded.input_path, input_file_name = "
            "excluded.input_file_name, last_seen_at = excluded.last_seen_at",
            {run.video_id, run.input_path, run.input_file_name, run.created_at});
        !upserted) {
        return fail("Failed upserting videos row: " + upserted.error());
    }

    const std::optional<std::string> drone_name =
        run.drone_name ? normalize_drone_name_field(std::string_view(*run.drone_name)) : std::nullopt;
    bool inserted = false;
    if (!*replay) {
        if (auto removed = run_each(connection, " WHERE video_id = ?1", kPruneOrder, {run.video_id},
                                    "Failed removing older run rows for replacement: ");
            !removed) {
            return fail(removed.error());
        }
        const std::array<Value, 23> values = {
            run.video_id,      run.run_id,        run.schema_version,     run.analytics_index_version,
            run.created_at,    run.extracted_datetime, run.extracted_datetime_source, run.extracted_ts,
            run.status,        run.output_format, run.artifact_uri,       run.checksum_sha256,
            run.provider,      run.model,         drone_name,             run.video_summary,
            run.keyframe_timestamp, run.thumbnail_uri, run.processed_fps, run.processed_height,
            run.prompt_version, run.vtx_type,     run.video_duration_seconds,
        };
        auto written = connection.execute(kInsertRun, values);
        if (!written) return fail("Failed writing metadata row: " + written.error());
        inserted = *written > 0;
    }

    if (auto filled = connection.execute(fill_blanks_sql(), {run.video_id, run.run_id, run.extracted_datetime,
                                                       run.extracted_datetime_source, run.extracted_ts, drone_name,
                                                       run.video_summary, run.keyframe_timestamp, run.thumbnail_uri,
                                                       run.vtx_type, run.processed_height,
                                                       run.video_duration_seconds});
        !filled) {
        return fail("Failed updating extracted datetime fields: " + filled.error());
    }

    for (std::string_view table : kClearOrder) {
        std::string sql = "DELETE FROM ";
        sql.append(table).append(" WHERE video_id = ?1 AND run_id = ?2");
        if (auto cleared = connection.execute(sql, {run.video_id, run.run_id}); !cleared) {
            return fail("Failed clearing " + std::string(table) + " rows: " + cleared.error());
        }
    }
    if (auto rows = insert_derived_rows(connection, run); !rows) return fail(rows.error());
    if (auto replayed = videos::manual_overrides::replay_manual_overrides(connection, run.video_id, run.run_id); !replayed) {
        return fail(replayed.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing metadata transaction: " + committed.error());
    }
    return inserted;
}

std::optional<std::string> derive_run_vtx_type(const AnalyticsRecord& record) {
    if (record.osd) {
        std::optional<std::string_view> first = vtx_text(record.osd->start);
        if (!first) first = vtx_text(record.osd->end);
        if (first && !first->empty()) return std::string(*first);
        for (const OsdFrameSample& sample : record.osd->samples) {
            if (!sample.metadata.vtx_type) continue;
            std::string_view trimmed = trim(*sample.metadata.vtx_type);
            if (!trimmed.empty()) return std::string(trimmed);
            break;
        }
    }
    auto candidates = match_vtx_candidates_from_filename(record.source.input_file_name);
    if (candidates.size() == 1) return std::string(candidates.front());
    return std::nullopt;
}

Result<std::optional<PersistOutcome>> persist_record(const std::filesystem::path& input_path, OutputFormat format,
                                                     const AnalyticsRecord& record, std::string_view payload,
                                                     const PersistOptions& options) {
    if (!options.enabled) return std::optional<PersistOutcome>();
    auto location = resolve_database_location(options.database_url);
    if (!location) return fail("Persistence enabled but " + std::string(kDatabaseUrlVariable) + " is not set.");
    auto token = resolve_auth_token(options.auth_token);

    PersistOutcome outcome;
    if (options.video_id) {
        outcome.video_id = *options.video_id;
    } else {
        auto derived = derive_video_id_for_input(input_path);
        if (!derived) return fail(derived.error());
        outcome.video_id = std::move(*derived);
    }
    outcome.run_id = options.run_id ? *options.run_id : new_run_id();
    auto artifact_path = artifact_path_for_run(options.artifact_root, outcome.video_id, outcome.run_id);
    if (!artifact_path) return fail(artifact_path.error());
    outcome.artifact_path = *artifact_path;
    outcome.checksum_sha256 = sha256_hex(payload);
    // What an earlier persist into this folder left when it was killed.
    remove_stale_persist_temporaries(outcome.artifact_path.parent_path());

    const std::string input_text = utf8_lossy(input_path.native());
    const std::string artifact_text = utf8_lossy(outcome.artifact_path.native());
    append_runtime_log_line(kVideosLog, "persist start file='" + input_text + "' video_id=" + outcome.video_id +
                                              " run_id=" + outcome.run_id + " artifact='" + artifact_text + "' db='" +
                                              database_location_for_log(*location) + "'");

    auto artifact_replay = write_artifact_atomically(outcome.artifact_path, payload, outcome.checksum_sha256);
    if (!artifact_replay) {
        append_runtime_log_line(kVideosLog, "artifact write failed file='" + input_text + "' artifact='" +
                                                  artifact_text + "' error='" + artifact_replay.error() + "'");
        return fail(artifact_replay.error());
    }

    RunMetadataWrite run;
    run.database_url = *location;
    run.auth_token = token;
    run.video_id = outcome.video_id;
    run.run_id = outcome.run_id;
    run.created_at = iso8601_utc_now();
    run.artifact_uri = artifact_text;
    run.checksum_sha256 = outcome.checksum_sha256;

    auto thumbnail = extract_thumbnail_for_artifact(input_path, outcome.artifact_path, record.keyframe_timestamp,
                                                    record.video_duration_seconds);
    if (!thumbnail) {
        append_runtime_log_line(kVideosLog, "thumbnail generation skipped file='" + input_text + "' artifact='" +
                                                  artifact_text + "' error='" + thumbnail.error() + "'");
    } else if (*thumbnail) {
        run.thumbnail_uri = utf8_lossy((*thumbnail)->native());
    }

    run.output_format = format == OutputFormat::Json ? "json" : "text";
    if (record.source.extracted_datetime) {
        run.extracted_ts = parse_extracted_datetime_to_unix_seconds(*record.source.extracted_datetime);
    }
    auto index_rows = derive_index_rows_from_json(payload, run.extracted_ts);
    if (!index_rows) return fail("Failed deriving index rows from structured JSON payload: " + index_rows.error());
    run.index_rows = std::move(*index_rows);
    run.vtx_type = derive_run_vtx_type(record);

    run.input_path = record.source.input_path;
    run.input_file_name = record.source.input_file_name;
    run.schema_version = record.schema_version;
    run.provider = record.provider;
    run.model = record.model;
    run.video_summary = record.video_summary;
    run.processed_fps = record.processed_fps;
    run.processed_height = record.processed_height;
    run.keyframe_timestamp = record.keyframe_timestamp;
    run.drone_name = record.drone_name;
    run.extracted_datetime = record.source.extracted_datetime;
    run.extracted_datetime_source = record.source.extracted_datetime_source;
    run.video_duration_seconds = record.video_duration_seconds;
    run.prompt_version = options.prompt_version;

    auto inserted = store_run(run);
    if (!inserted) {
        append_runtime_log_line(kVideosLog, "db insert failed file='" + input_text + "' video_id=" +
                                                  outcome.video_id + " run_id=" + outcome.run_id + " artifact='" +
                                                  artifact_text + "' error='" + inserted.error() + "'");
        return fail(inserted.error());
    }
    append_runtime_log_line(kVideosLog, "persist complete file='" + input_text + "' video_id=" + outcome.video_id +
                                              " run_id=" + outcome.run_id + " inserted=" + flag(*inserted) +
                                              " replay=" + flag(*artifact_replay));
    outcome.replay = *artifact_replay || !*inserted;
    return std::optional<PersistOutcome>(std::move(outcome));
}

}  // namespace orvane::processor::persistence
