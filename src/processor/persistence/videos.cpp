/*
 * Stores the analysis of one recording twice: the payload as an artifact file, and its metadata
 * and index rows in a SQLite database. persist_record writes the artifact first, gathers a
 * RunMetadataWrite and hands it to store_run, which opens the session and calls
 * write_run_metadata. Each attempt there reads the stored state, then either replaces the video's
 * run or, when the same run and checksum come again, only completes the stored row, all inside one
 * transaction. When the rows can't be stored, the artifact is marked pending, and
 * persist_pending_run later sends it through persist_record again.
 */
#include "processor/persistence/videos.hpp"

#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <thread>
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
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

constexpr std::string_view kVideosLog = "persistence";
// Attempts of one run write; only a busy database makes it try again.
constexpr int kRunWriteAttempts = 3;

// The five run tables, in the order the prune and the replacement delete them.
constexpr std::array<std::string_view, 6> kPruneOrder = {
    "run_osd_metric_ranges",    "run_keywords",          "run_event_extractions",
    "run_object_extractions", "run_location_extractions", "video_outputs",
};
// The derived tables without video_outputs: these rows are cleared for one run while its
// video_outputs row stays, which the replay path depends on.
constexpr std::array<std::string_view, 5> kClearOrder = {
    "run_keywords", "run_osd_metric_ranges", "run_event_extractions", "run_object_extractions",
    "run_location_extractions",
};

// Appended to "DELETE FROM <table>", hence the leading blank. The ranking is read from
// video_outputs itself, so that table has to be pruned last: once its surplus rows were gone, no
// run would rank above 1 and the derived rows of the dropped runs would stay behind.
constexpr std::string_view kNonNewestRuns =
    " WHERE (video_id, run_id) IN (SELECT video_id, run_id FROM (SELECT video_id, run_id, ROW_NUMBER() OVER ("
    "PARTITION BY video_id ORDER BY COALESCE(CAST(created_at AS INTEGER), 0) DESC, run_id DESC) AS run_rank "
    "FROM video_outputs) WHERE run_rank > 1)";

// The 23 parameters are bound by position, so a new column needs the same place here and in the
// value list of attempt_run_write. There is no conflict clause; the statement relies on the
// deletes queued before it to have removed the video's earlier row.
constexpr std::string_view kInsertRun =
    "INSERT INTO video_outputs (video_id, run_id, schema_version, analytics_index_version, created_at, "
    "extracted_datetime, extracted_datetime_source, extracted_ts, status, output_format, artifact_uri, "
    "checksum_sha256, provider, model, drone_name, video_summary, keyframe_timestamp, thumbnail_uri, processed_fps, "
    "processed_height, prompt_version, vtx_type, video_duration_seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)";

// Completes the run's row (parameters ?3 to ?12) without overwriting what is there.
const std::string& fill_blanks_sql() {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The numbers are SQL parameter numbers and must match the bind list in
    // attempt_run_write, where ?1 and ?2 are the video and the run: drone_name is 6 because it is
    // the sixth value bound there.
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

// The derived rows of the run, one insert each.
void add_derived_rows(StatementBatch& batch, const RunMetadataWrite& run) {
    const DerivedIndexRows& rows = run.index_rows;
    const Value video = run.video_id;
    const Value run_id = run.run_id;
    // The inserts here have no conflict clause, so they count on the run's earlier derived rows
    // being deleted earlier in the same batch.
    for (const KeywordRow& row : rows.keyword_rows) {
        batch.add("INSERT INTO run_keywords (video_id, run_id, keyword, source_field) VALUES (?1, ?2, ?3, ?4)",
                  {video, run_id, row.keyword, row.source_field}, "Failed inserting run_keywords row: ");
    }
    for (const EventExtractionRow& row : rows.event_rows) {
        batch.add("INSERT INTO run_event_extractions (video_id, run_id, event_index, manual_event_id, event_key, "
                  "event_offset_seconds, absolute_event_ts, confidence, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                  "?7, ?8, ?9)",
                  {video, run_id, row.event_index, row.manual_event_id, row.event_key, row.event_offset_seconds,
                   row.absolute_event_ts, row.confidence, row.description},
                  "Failed inserting run_event_extractions row: ");
    }
    for (const OsdMetricRangeRow& row : rows.osd_metric_rows) {
        batch.add("INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name, min_value, max_value, "
                  "sample_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  {video, run_id, row.metric_name, row.min_value, row.max_value, row.sample_count},
                  "Failed inserting run_osd_metric_ranges row: ");
    }
    for (const ObjectExtractionRow& row : rows.object_rows) {
        batch.add("INSERT INTO run_object_extractions (video_id, run_id, object_key, object_count) VALUES (?1, ?2, "
                  "?3, ?4)",
                  {video, run_id, row.object_key, row.object_count}, "Failed inserting run_object_extractions row: ");
    }
    // Repeated keys would break the table's key and lose the whole run.
    for (const LocationExtractionRow& row : merge_duplicate_location_rows(rows.location_rows)) {
        // The flag is bound as the integer 1 or 0.
        batch.add("INSERT INTO run_location_extractions (video_id, run_id, location_key, confidence, is_primary) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)",
                  {video, run_id, row.location_key, row.confidence, row.is_primary ? 1 : 0},
                  "Failed inserting run_location_extractions row: ");
    }
}

// Queues one DELETE per table, in the order given. The tail is appended as it stands and must
// start with a blank, and the same params go with each statement, so the tail's placeholders have
// to fit them: none for the prune, ?1 for the replacement of one video.
void add_deletes(StatementBatch& batch, std::string_view sql_tail, std::span<const std::string_view> tables,
                 const std::vector<Value>& params, std::string_view prefix) {
    for (std::string_view table : tables) {
        // A table name can't be a bound parameter in SQL, so it is spliced into the text; the
        // names come from the constant arrays above.
        std::string sql = "DELETE FROM ";
        sql.append(table).append(sql_tail);
        batch.add(std::move(sql), params, std::string(prefix));
    }
}

// Also used for the reads and the update of the retention flag, so an error text with this prefix
// does not prove that a delete was running.
constexpr std::string_view kPrunePrefix = "Failed pruning legacy duplicate runs: ";
constexpr std::string_view kStoredRunPrefix = "Failed reading existing video run row: ";
constexpr std::string_view kRetentionFlagRead = "SELECT prune_pending FROM video_outputs_retention WHERE id = 1";
// An UPDATE creates no row. Where the row with id 1 is missing, the flag stays unknown, and the
// next run write treats the prune as pending again.
constexpr std::string_view kClearRetentionFlag = "UPDATE video_outputs_retention SET prune_pending = 0 WHERE id = 1";
// Ranking every run costs six window sorts over video_outputs; a library that
// already holds one run per video (the usual case) is found by one index scan,
// and a library the retention row knows to be tidy is not scanned at all.
constexpr std::string_view kSeveralRunsWhenPending =
    "SELECT 1 FROM video_outputs WHERE (SELECT prune_pending FROM video_outputs_retention WHERE id = 1) IS NOT 0 "
    "GROUP BY video_id HAVING count(*) > 1 LIMIT 1";
// The same search without the flag's guard, for a database that has no video_outputs_retention
// table to ask.
constexpr std::string_view kSeveralRuns = "SELECT 1 FROM video_outputs GROUP BY video_id HAVING count(*) > 1 LIMIT 1";
// Has no ORDER BY, so while a video still has several runs the row returned is arbitrary. That is
// why the statement runs a second time after a prune.
constexpr std::string_view kStoredRun = "SELECT run_id, checksum_sha256 FROM video_outputs WHERE video_id = ?1 LIMIT 1";

// Whether the run's stored row (at most one after the prune) is this run with this artifact.
Result<bool> read_stored_replay(const StatementOutcome& outcome, const RunMetadataWrite& run) {
    auto rows = rows_of(outcome);
    auto row = rows->step();
    if (!row) return fail(std::string(kStoredRunPrefix) + row.error());
    // A video without a stored run is an ordinary first write, not a failure.
    if (!*row) return false;
    auto run_id = rows->read_text(0);
    if (!run_id) return fail(std::string(kStoredRunPrefix) + run_id.error());
    auto checksum = rows->read_text(1);
    if (!checksum) return fail(std::string(kStoredRunPrefix) + checksum.error());
    // Both values must agree. With run r1 and checksum aa stored, an incoming r1/aa is a replay,
    // while r1/bb and r2/aa each replace the stored run.
    return *run_id == run.run_id && *checksum == run.checksum_sha256;
}

// One attempt at the run write, and whether a failure met a busy database.
struct AttemptFailure {
    // The full text for the caller, with the prefix of the step that failed.
    std::string text;
    // Decides whether write_run_metadata tries again. Failures in interpreting rows already read
    // set it to false, so they end the write at once.
    bool busy = false;
};
using AttemptOutcome = tl::expected<bool, AttemptFailure>;

// Takes two strings because the busy test needs the database's own message, while the text already
// carries a prefix for the reader.
AttemptFailure attempt_failure(std::string text, std::string_view message) {
    return AttemptFailure{std::move(text), is_busy_error(message)};
}

// The tables outside the run index that name a video's runs: its saved
// location with the suggestions and anchors behind it, and the clips of
// saved cuts. The location service creates them on first use.
constexpr std::string_view kRunNamingTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('video_locations', "
    "'video_location_suggestions', 'location_frame_anchors', 'saved_cut_clips')";
constexpr std::string_view kRunNamingTablesPrefix = "Failed listing the tables that name runs: ";

// Each flag gates the statements on its table: SQLite rejects a statement that names a missing
// table, and that would fail the whole run write.
struct RunNamingTables {
    bool locations = false;
    bool suggestions = false;
    bool anchors = false;
    bool cut_clips = false;
};

RunNamingTables read_run_naming_tables(const StatementOutcome& outcome) {
    RunNamingTables found;
    for (const auto& row : outcome.rows) {
        // A row without a text value in its first column is passed over, so it leaves the flags as
        // they are.
        const std::string* name = row.empty() ? nullptr : row[0].if_text();
        if (name == nullptr) continue;
        if (*name == "video_locations") found.locations = true;
        if (*name == "video_location_suggestions") found.suggestions = true;
        if (*name == "location_frame_anchors") found.anchors = true;
        if (*name == "saved_cut_clips") found.cut_clips = true;
    }
    return found;
}

// The newest saved location among the video's other runs (?1 the video, ?2 the new run),
// while the new run has none of its own.
constexpr std::string_view kCarriedLocationRun =
    "(SELECT run_id FROM video_locations WHERE video_id = ?1 AND run_id <> ?2 AND NOT EXISTS (SELECT 1 FROM "
    "video_locations WHERE video_id = ?1 AND run_id = ?2) ORDER BY updated_at DESC, run_id DESC LIMIT 1)";

// A new run takes over what the pilot tied to the run it replaces: the saved
// location (moved, so no row is left under a run the library no longer has),
// the suggestions and anchors of that location, so that an accepted suggestion
// still reads as one and a later clear retires the anchors, and the saved
// cuts' clips of the video.
void add_run_naming_carry(StatementBatch& batch, const RunMetadataWrite& run, const RunNamingTables& tables) {
    // Bound as ?1 and ?2 in each statement below, and so also inside kCarriedLocationRun, which
    // uses the same two numbers.
    const std::vector<Value> ids = {run.video_id, run.run_id};
    // The run to carry from is looked up in video_locations, so without that table the suggestions
    // and anchors have no source run and stay as they are.
    if (tables.locations) {
        // Suggestions and anchors have to move before the location does. Each statement evaluates
        // kCarriedLocationRun afresh, and once the new run has a location of its own the subquery
        // yields NULL, which equals no run_id, so these updates would then change nothing.
        if (tables.suggestions) {
            batch.add("UPDATE video_location_suggestions SET run_id = ?2 WHERE video_id = ?1 AND run_id = " +
                          std::string(kCarriedLocationRun),
                      ids, "Failed carrying location suggestions to the new run: ");
        }
        if (tables.anchors) {
            batch.add("UPDATE location_frame_anchors SET run_id = ?2 WHERE video_id = ?1 AND run_id = " +
                          std::string(kCarriedLocationRun),
                      ids, "Failed carrying location anchors to the new run: ");
        }
        // With locations under run A (updated_at 10) and run B (updated_at 20) and a new run C,
        // B's row is copied to C and keeps its updated_at. If C already has a location, the
        // subquery is NULL and nothing is copied.
        batch.add("INSERT INTO video_locations (video_id, run_id, latitude, longitude, place_label, updated_at) "
                  "SELECT video_id, ?2, latitude, longitude, place_label, updated_at FROM video_locations WHERE "
                  "video_id = ?1 AND run_id = " +
                      std::string(kCarriedLocationRun) + " ON CONFLICT (video_id, run_id) DO NOTHING",
                  ids, "Failed carrying the saved location to the new run: ");
        // Runs after the copy, because it deletes the row the copy reads from. It has no condition
        // on the carry: locations under any other run of the video go, even when the new run had
        // its own. In the example above, A and B both disappear.
        batch.add("DELETE FROM video_locations WHERE video_id = ?1 AND run_id <> ?2", ids,
                  "Failed carrying the saved location to the new run: ");
    }
    // Independent of the locations: the clips are matched by video alone, whichever earlier run
    // they name. A clip whose source_run_id is NULL names no run and keeps its NULL.
    if (tables.cut_clips) {
        batch.add("UPDATE saved_cut_clips SET source_run_id = ?2 WHERE source_video_id = ?1 AND source_run_id IS NOT "
                  "NULL AND source_run_id <> ?2",
                  ids, "Failed pointing saved cut clips at the new run: ");
    }
}

// What the run write reads before it writes: the retention state, whether a
// prune is due, the stored run of the video, the video's manual edits and
// which of the tables that name runs exist.
struct RunWriteReads {
    // Assumed until the first read fails for want of the table; open_run_write then sets it to
    // false and repeats the reads.
    bool retention_table = true;
    // Starts as true so that an unknown state leads to a look at the library. Without the
    // retention table it stays true, and several_runs alone decides on the prune.
    bool prune_pending = true;
    bool several_runs = false;
    // True when the stored row is this very run with this checksum. Before a prune it may describe
    // an arbitrary one of several runs, and is then read again.
    bool replay = false;
    videos::manual_overrides::VideoManualEdits edits;
    RunNamingTables naming_tables;
};

// The order of these reads is a contract with open_run_write, which picks the outcomes by
// position: the flag (only with the retention table), the search for several runs, the stored run,
// the manual edits, and the naming tables last.
StatementBatch run_write_reads(const RunMetadataWrite& run, bool with_retention_table) {
    StatementBatch reads;
    if (with_retention_table) {
        reads.add(std::string(kRetentionFlagRead), {}, std::string(kPrunePrefix));
        // The flag is tested inside the statement with IS NOT 0, so the NULL of a missing row
        // counts as pending too, in step with how open_run_write reads the flag.
        reads.add(std::string(kSeveralRunsWhenPending), {}, std::string(kPrunePrefix));
    } else {
        reads.add(std::string(kSeveralRuns), {}, std::string(kPrunePrefix));
    }
    reads.add(std::string(kStoredRun), {run.video_id}, std::string(kStoredRunPrefix));
    videos::manual_overrides::add_manual_edit_reads(reads, run.video_id);
    // Has to stay last: the number of manual edit reads is not fixed here, so the outcome is
    // fetched from the back of the results.
    reads.add(std::string(kRunNamingTables), {}, std::string(kRunNamingTablesPrefix));
    return reads;
}

// Opens the transaction with the reads. A database without the retention
// table is looked at as a whole.
tl::expected<std::pair<Transaction, RunWriteReads>, AttemptFailure> open_run_write(Connection& connection,
                                                                                    const RunMetadataWrite& run,
                                                                                    TransactionMode mode) {
    RunWriteReads read;
    StatementBatch reads = run_write_reads(run, true);
    auto opened = connection.transaction_with(mode, reads.statements());
    // Only statements 0 and 1 name the retention table. A missing table reported for index 2 or
    // later concerns something else and is returned as an error instead of starting the second
    // round.
    if (!opened && opened.error().stage == BatchError::Stage::Statement && opened.error().index < 2 &&
        opened.error().message.find("no such table") != std::string::npos) {
        read.retention_table = false;
        // The batch is replaced as well as the results, because the error text below is looked up
        // in the batch that was actually sent.
        reads = run_write_reads(run, false);
        opened = connection.transaction_with(mode, reads.statements());
    }
    if (!opened) {
        // The busy test gets the raw message, so that a lock met while opening leads to another
        // attempt.
        return tl::unexpected(attempt_failure(reads.error_text(opened.error(), "Failed opening metadata transaction: "),
                                              opened.error().message));
    }
    std::span<const StatementOutcome> results = opened->results;
    if (read.retention_table) {
        // Without the row nothing is known.
        const auto& flag = results[0];
        const Value* pending = !flag.rows.empty() && !flag.rows[0].empty() ? &flag.rows[0][0] : nullptr;
        // Only a stored integer 0 counts as tidy. A missing row, a value of another type or any
        // other number means that a prune may be due.
        read.prune_pending = pending == nullptr || pending->if_integer() == nullptr || *pending->if_integer() != 0;
        // Drops the flag's outcome, so that from here on the positions are the same with and
        // without the retention table: 0 several runs, 1 stored run, 2 onwards the manual edits.
        results = results.subspan(1);
    }
    read.several_runs = !results[0].rows.empty();
    auto replay = read_stored_replay(results[1], run);
    if (!replay) return tl::unexpected(AttemptFailure{replay.error(), false});
    read.replay = *replay;
    // This span still ends with the outcome of the naming tables, which is read separately from
    // the back.
    auto edits = videos::manual_overrides::read_manual_edits(results.subspan(2));
    if (!edits) return tl::unexpected(AttemptFailure{edits.error(), false});
    read.edits = std::move(*edits);
    read.naming_tables = read_run_naming_tables(results.back());
    return std::make_pair(std::move(opened->transaction), std::move(read));
}

// Prunes every video to its newest run, then reads this video's stored run again.
tl::expected<bool, AttemptFailure> prune_and_reread(Transaction& transaction, const RunMetadataWrite& run,
                                                    const RunWriteReads& read) {
    // Runs inside the transaction already open and does not commit, so the prune takes effect only
    // together with the run write that follows.
    StatementBatch prune;
    add_deletes(prune, kNonNewestRuns, kPruneOrder, {}, kPrunePrefix);
    // Cleared in the same transaction as the deletes, so the flag can't say tidy when the prune
    // itself was not committed.
    if (read.retention_table) prune.add(std::string(kClearRetentionFlag), {}, std::string(kPrunePrefix));
    // Queued after the deletes, so that it sees the run that survived, and last, so that its
    // outcome is the back of the results.
    prune.add(std::string(kStoredRun), {run.video_id}, std::string(kStoredRunPrefix));
    auto done = transaction.run(prune.statements());
    if (!done) return tl::unexpected(attempt_failure(prune.error_text(done.error()), done.error().message));
    auto replay = read_stored_replay(done->back(), run);
    if (!replay) return tl::unexpected(AttemptFailure{replay.error(), false});
    return *replay;
}

// Makes one complete try in a single transaction: reads, an optional prune, then the queued writes
// and the commit. The value tells whether a new video_outputs row was inserted; a replay gives
// false. An error carries the busy mark that lets write_run_metadata choose between another try
// and giving up.
AttemptOutcome attempt_run_write(Connection& connection, const RunMetadataWrite& run, TransactionMode mode) {
    auto opened = open_run_write(connection, run, mode);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    // These names refer into opened, which therefore has to live until the commit.
    auto& [transaction, read] = *opened;

    // Adding to the batch sends nothing yet. The statements go to the database together further
    // down, in the order queued here.
    StatementBatch writes;
    // The prune can't wait in the batch: it may remove the stored run that was read at the start,
    // and whether this is a replay has to be settled before the writes below are chosen.
    if (read.prune_pending && read.several_runs) {
        auto replay = prune_and_reread(transaction, run, read);
        if (!replay) return tl::unexpected(std::move(replay.error()));
        read.replay = *replay;
    } else if (read.prune_pending && read.retention_table) {
        // The flag was set but no video has more than one run, so there is nothing to delete, and
        // lowering the flag travels with the other writes.
        writes.add(std::string(kClearRetentionFlag), {}, std::string(kPrunePrefix));
    }

    // ?4 fills both first_seen_at and last_seen_at of a new video. For a known one the update
    // leaves first_seen_at out, so the earliest time is kept while the path, the file name and
    // last_seen_at follow this run.
    writes.add("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES (?1, "
               "?2, ?3, ?4, ?4) ON CONFLICT(video_id) DO UPDATE SET input_path = excluded.input_path, "
               "input_file_name = excluded.input_file_name, last_seen_at = excluded.last_seen_at",
               {run.video_id, run.input_path, run.input_file_name, run.created_at}, "Failed upserting videos row: ");
    // Normalised once, so that the insert and the fill of a replayed row use the same spelling.
    const std::optional<std::string> drone_name =
        run.drone_name ? normalize_drone_name_field(std::string_view(*run.drone_name)) : std::nullopt;
    // Where the run's INSERT sits in the batch; it stays empty for a replay, which inserts no such
    // row.
    std::optional<std::size_t> insert_index;
    if (!read.replay) {
        // Matches by video only, so it clears whatever run is stored, including one with the same
        // run_id and another checksum. The INSERT that follows depends on this.
        add_deletes(writes, " WHERE video_id = ?1", kPruneOrder, {run.video_id},
                    "Failed removing older run rows for replacement: ");
        insert_index = writes.size();
        writes.add(std::string(kInsertRun),
                   {run.video_id,      run.run_id,        run.schema_version,     run.analytics_index_version,
                    run.created_at,    run.extracted_datetime, run.extracted_datetime_source, run.extracted_ts,
                    run.status,        run.output_format, run.artifact_uri,       run.checksum_sha256,
                    run.provider,      run.model,         drone_name,             run.video_summary,
                    run.keyframe_timestamp, run.thumbnail_uri, run.processed_fps, run.processed_height,
                    run.prompt_version, run.vtx_type,     run.video_duration_seconds},
                   "Failed writing metadata row: ");
        // Only for a replacement. In a replay the run id is the stored one, so nothing has to move
        // to another run.
        add_run_naming_carry(writes, run, read.naming_tables);
    }
    // A row inserted just now holds these values already.
    if (read.replay) {
        // A replay touches just the columns that fill_blanks_sql lists, and those only where they
        // are empty; the stored checksum, model and created_at stay as they are.
        writes.add(fill_blanks_sql(),
                   {run.video_id, run.run_id, run.extracted_datetime, run.extracted_datetime_source, run.extracted_ts,
                    drone_name, run.video_summary, run.keyframe_timestamp, run.thumbnail_uri, run.vtx_type,
                    run.processed_height, run.video_duration_seconds},
                   "Failed updating extracted datetime fields: ");
    }
    // Needed for a replay, whose earlier derived rows would otherwise stand beside the new ones.
    // After a replacement these tables hold nothing more for the video, and the deletes find no
    // rows.
    for (std::string_view table : kClearOrder) {
        std::string sql = "DELETE FROM ";
        sql.append(table).append(" WHERE video_id = ?1 AND run_id = ?2");
        writes.add(std::move(sql), {run.video_id, run.run_id}, "Failed clearing " + std::string(table) + " rows: ");
    }
    add_derived_rows(writes, run);
    // Queued after the row has been inserted or completed, so the overrides work on the run's
    // final row and are not covered by later statements of this batch.
    videos::manual_overrides::add_field_override_replay(writes, run.video_id, run.run_id, read.edits);

    constexpr std::string_view kCommitPrefix = "Failed committing metadata transaction: ";
    // Outcomes are matched to statements by position. A replay has no insert_index and yields
    // false; otherwise the INSERT must have changed at least one row.
    const auto inserted_of = [&](const std::vector<StatementOutcome>& outcomes) {
        return insert_index && *insert_index < outcomes.size() && outcomes[*insert_index].changes > 0;
    };
    // Without manual event work, the whole write and its commit go out together. Otherwise the
    // transaction stays open for a further round, because the later statements depend on event
    // rows that have to be read back first.
    if (!read.edits.rewrites_events()) {
        auto done = transaction.commit_with(writes.statements());
        if (!done) return tl::unexpected(attempt_failure(writes.error_text(done.error(), {}, kCommitPrefix),
                                                         done.error().message));
        return inserted_of(*done);
    }
    // The manual events and event-type overrides are put onto the rows just written.
    const std::size_t reads_at = writes.size();
    // In the same batch but behind the inserts, so that the reads see the event rows just written.
    videos::manual_overrides::add_event_replay_reads(writes, run.video_id, run.run_id);
    auto done = transaction.run(writes.statements());
    if (!done) return tl::unexpected(attempt_failure(writes.error_text(done.error()), done.error().message));
    // Taken from this round's outcomes, as the commit below returns outcomes for a different
    // batch, in which insert_index would point at an unrelated statement.
    const bool inserted = inserted_of(*done);
    auto replay = videos::manual_overrides::event_replay_writes(
        run.video_id, run.run_id, read.edits, std::span<const StatementOutcome>(*done).subspan(reads_at));
    if (!replay) return tl::unexpected(AttemptFailure{replay.error(), false});
    // The event changes and all earlier writes become permanent together here; until then nobody
    // else sees the run without its manual events.
    auto committed = transaction.commit_with(replay->statements());
    if (!committed) {
        return tl::unexpected(attempt_failure(replay->error_text(committed.error(), {}, kCommitPrefix),
                                              committed.error().message));
    }
    return inserted;
}

// The first trimmed VTX text of an OSD metadata value; nothing when it names none.
std::optional<std::string_view> vtx_text(const std::optional<OsdMetadata>& metadata) {
    if (!metadata || !metadata->vtx_type) return std::nullopt;
    // The result is a view into the metadata, valid only as long as the record it came from.
    return trim(*metadata->vtx_type);
}

// Prepares the connection and then leaves the retries to write_run_metadata. The connection
// belongs to the session, so the session must stay in scope until the write is done.
Result<bool> store_run(const RunMetadataWrite& run) {
    // A local file's connection is kept from the last persist into it, with
    // its statements prepared.
    auto session = open_kept_session(run.database_url, run.auth_token);
    if (!session) return fail(session.error());
    Connection& connection = session->connection();
    if (!is_remote_location(run.database_url)) {
        // A concurrent writer (another save, a manual edit) is waited for, not failed on.
        const std::string busy = "PRAGMA busy_timeout = " + std::to_string(kLocalBusyTimeoutMs);
        if (auto set = connection.execute(busy); !set) return fail("Failed setting SQLite busy_timeout: " + set.error());
    }
    // Comes after the busy timeout, so that on a local file the schema statements wait for another
    // writer too.
    if (auto schema = ensure_schema_once(connection, "run persistence", ensure_run_persistence_schema); !schema) {
        return fail(schema.error());
    }
    return write_run_metadata(connection, run);
}

std::string flag(bool value) { return value ? "true" : "false"; }

// An artifact whose rows could not be stored is marked pending, so that the
// next scan of its recording stores it without asking the provider again;
// when even the mark cannot be written it goes, with its thumbnail. Says which.
std::string keep_or_remove_unstored_artifact(const std::filesystem::path& artifact, const std::string& input_text) {
    // For messages and the log only. The conversion may lose bytes, so the file operations below
    // use the path itself.
    const std::string artifact_text = utf8_lossy(artifact.native());
    if (auto marked = mark_artifact_pending(artifact, input_text); marked) {
        append_runtime_log_line(kVideosLog, "artifact kept pending file='" + input_text + "' artifact='" +
                                                  artifact_text + "'");
        return "The analysis is kept in '" + artifact_text +
               "'; the next scan of this file adds it to the library without analysing the file again.";
    } else {
        append_runtime_log_line(kVideosLog, "artifact removed file='" + input_text + "' artifact='" + artifact_text +
                                                  "' error='" + marked.error() + "'");
    }
    // The error_code overloads don't throw, so a failed removal can't replace the database error
    // that the caller is about to report.
    std::error_code ignored;
    std::filesystem::remove(artifact, ignored);
    std::filesystem::remove(thumbnail_path_for_artifact(artifact), ignored);
    return "The analysis was removed; the next scan of this file analyses it again.";
}

}  // namespace

// Returns true when a new row was inserted and false when the run was already stored. The caller
// must have put the schema in place, as no table is created here.
Result<bool> write_run_metadata(Connection& connection, const RunMetadataWrite& run) {
    // The first attempt reads without a lock and writes in one request, so the
    // write lock is held only while that request runs. Another writer that
    // committed meanwhile makes the write fail as busy; the next attempts then
    // take the write lock first, waiting for it as long as the connection waits.
    for (int attempt = 1;; ++attempt) {
        const TransactionMode mode = attempt == 1 ? TransactionMode::Deferred : TransactionMode::Immediate;
        auto written = attempt_run_write(connection, run, mode);
        if (written) return *written;
        // Only a busy failure is worth repeating, since anything else would fail the same way
        // again. After the third attempt the busy error is returned as well.
        if (!written.error().busy || attempt == kRunWriteAttempts) return fail(std::move(written.error().text));
        // Waits 25 ms after the first attempt and 50 ms after the second; the third either
        // succeeds or returns above.
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    }
}

// Looks at the OSD texts first and falls back on the file name only when they give nothing, so a
// value read from the picture outranks one guessed from a name.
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
    // A file name counts only when it matches exactly one candidate. With two matches there is no
    // ground for choosing, so the result is empty, as it is with none.
    auto candidates = match_vtx_candidates_from_filename(record.source.input_file_name);
    if (candidates.size() == 1) return std::string(candidates.front());
    return std::nullopt;
}

Result<std::optional<PersistOutcome>> persist_record(const std::filesystem::path& input_path, OutputFormat format,
                                                     const AnalyticsRecord& record, std::string_view payload,
                                                     const PersistOptions& options) {
    // Switched-off persistence is a success with an empty value, which callers must tell apart
    // from an error.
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
    // Passing an earlier run id leads back to the same artifact path, which is what lets
    // persist_pending_run store a run left behind. A fresh id always makes a new run.
    outcome.run_id = options.run_id ? *options.run_id : new_run_id();
    auto artifact_path = artifact_path_for_run(options.artifact_root, outcome.video_id, outcome.run_id);
    if (!artifact_path) return fail(artifact_path.error());
    outcome.artifact_path = *artifact_path;
    // Computed once and used for both the artifact and the row, because read_stored_replay
    // recognises a repeated run by comparing this value.
    outcome.checksum_sha256 = sha256_hex(payload);
    // What an earlier persist into this folder left when it was killed.
    remove_stale_persist_temporaries(outcome.artifact_path.parent_path());

    const std::string input_text = utf8_lossy(input_path.native());
    const std::string artifact_text = utf8_lossy(outcome.artifact_path.native());
    append_runtime_log_line(kVideosLog, "persist start file='" + input_text + "' video_id=" + outcome.video_id +
                                              " run_id=" + outcome.run_id + " artifact='" + artifact_text + "' db='" +
                                              database_location_for_log(*location) + "'");

    // The file comes before the rows, so a stored row names an artifact that was written first. If
    // this step fails, the database has not been touched.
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
    // Also becomes first_seen_at and last_seen_at in the videos table.
    run.created_at = iso8601_utc_now();
    run.artifact_uri = artifact_text;
    run.checksum_sha256 = outcome.checksum_sha256;

    auto thumbnail = extract_thumbnail_for_artifact(input_path, outcome.artifact_path, record.keyframe_timestamp,
                                                    record.video_duration_seconds);
    // A missing thumbnail doesn't stop the persist: the failure is logged and thumbnail_uri stays
    // empty. Success without a path is a separate case and is not logged.
    if (!thumbnail) {
        append_runtime_log_line(kVideosLog, "thumbnail generation skipped file='" + input_text + "' artifact='" +
                                                  artifact_text + "' error='" + thumbnail.error() + "'");
    } else if (*thumbnail) {
        run.thumbnail_uri = utf8_lossy((*thumbnail)->native());
    }

    run.output_format = format == OutputFormat::Json ? "json" : "text";
    // Has to come before the index rows are derived, because derive_index_rows_from_json takes
    // this time as its second argument.
    if (record.source.extracted_datetime) {
        run.extracted_ts = parse_extracted_datetime_to_unix_seconds(*record.source.extracted_datetime);
    }
    auto index_rows = derive_index_rows_from_json(payload, run.extracted_ts);
    if (!index_rows) return fail("Failed deriving index rows from structured JSON payload: " + index_rows.error());
    run.index_rows = std::move(*index_rows);
    // Worked out from the record, unlike the index rows, which are derived from the payload text.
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
        // The caller gets the database error first and then, on a new line, what became of the
        // artifact.
        return fail(inserted.error() + "\n" + keep_or_remove_unstored_artifact(outcome.artifact_path, input_text));
    }
    // Only after the rows are stored; clearing earlier would lose the chance to pick the run up
    // again after a failure.
    clear_pending_marks(outcome.artifact_path.parent_path());
    append_runtime_log_line(kVideosLog, "persist complete file='" + input_text + "' video_id=" + outcome.video_id +
                                              " run_id=" + outcome.run_id + " inserted=" + flag(*inserted) +
                                              " replay=" + flag(*artifact_replay));
    // Either half is enough: if the artifact was already there but the row is new, as can happen
    // when a pending run is stored later, this still reports a replay.
    outcome.replay = *artifact_replay || !*inserted;
    return std::optional<PersistOutcome>(std::move(outcome));
}

// Stores at most one pending run per call and returns it with its record, so that the caller can
// go on without a new analysis. An empty value means that there was nothing to store or that
// persistence is off.
Result<std::optional<PendingRunStored>> persist_pending_run(const std::filesystem::path& input_path,
                                                            const PersistOptions& options) {
    if (!options.enabled) return std::optional<PendingRunStored>();
    auto video_id = options.video_id ? Result<std::string>(*options.video_id) : derive_video_id_for_input(input_path);
    if (!video_id) return fail(video_id.error());
    // The id becomes a folder name on the next line, so it is checked before it is joined to the
    // root. An unsuitable id means no pending run here, not an error.
    if (!check_path_id("video id", *video_id)) return std::optional<PendingRunStored>();
    const std::filesystem::path folder = options.artifact_root / *video_id;
    for (const std::filesystem::path& artifact : pending_artifacts(folder)) {
        // A mark whose artifact cannot be read back is no run to store.
        auto payload = read_regular_file(artifact, kMaxArtifactFileBytes);
        // A read failure is turned into a failed record, so that unreadable and undecodable
        // artifacts share the branch below.
        auto record = payload ? deserialize_record(*payload) : Result<AnalyticsRecord>(fail(payload.error()));
        if (!record) {
            append_runtime_log_line(kVideosLog, "pending artifact dropped artifact='" + utf8_lossy(artifact.native()) +
                                                      "' error='" + record.error() + "'");
            std::error_code ignored;
            // Removes only the mark, so that the next scan doesn't stop at this artifact again;
            // the artifact file itself is left in place.
            std::filesystem::remove(pending_marker_path(artifact), ignored);
            continue;
        }
        PersistOptions pending = options;
        pending.video_id = *video_id;
        // The run id is recovered from the file name without its extension: r7.json gives r7.
        // Together with the video id this makes persist_record arrive at the same artifact path.
        pending.run_id = artifact.stem().string();
        // Hands over the bytes as read, not a newly serialised record, so the checksum is that of
        // the existing file.
        auto stored = persist_record(input_path, OutputFormat::Json, *record, *payload, pending);
        // A run that fails again ends the loop, and the remaining pending artifacts are not tried
        // in this call.
        if (!stored) return fail(stored.error());
        if (!*stored) return std::optional<PendingRunStored>();
        // The record is moved out only now, after persist_record has finished reading it.
        return std::optional<PendingRunStored>(PendingRunStored{std::move(*record), std::move(**stored)});
    }
    return std::optional<PendingRunStored>();
}

}  // namespace orvane::processor::persistence
