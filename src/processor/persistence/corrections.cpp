/*
 * Stores correction records for analysis runs and lists them by video. A record is inserted as
 * pending and later updated to failed or success; all three writes go through one retry helper,
 * which opens a fresh session for each attempt, prepares it and then calls the write it was given.
 * Times are taken before the first attempt, so a retry stores the same time as the try before it.
 * The listing uses one session without retries: it reads the rows, asks for the event counts of
 * the runs involved together, and then attaches the differences to rows that name a reanalysis
 * run.
 */
#include "processor/persistence/corrections.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

// Ids tried past a taken one before creation gives up.
constexpr int kMaxCorrectionIdBumps = 1000;
// Searched for inside the insert error, so it has to match SQLite's wording for this table and
// column. If either were renamed without changing this text, a taken id would no longer be stepped
// over and creation would fail instead.
constexpr std::string_view kCorrectionIdConflict = "UNIQUE constraint failed: analysis_corrections.correction_id";

std::chrono::system_clock::time_point wall_time(const CorrectionClocks& clocks) {
    return clocks.wall_now ? clocks.wall_now() : std::chrono::system_clock::now();
}

// A clock set before 1970 gives a negative count, which is raised to 0 so that the id built from
// it has no second minus sign.
std::int64_t unix_millis(std::chrono::system_clock::time_point now) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return std::max<std::int64_t>(millis, 0);
}

// One write in up to three attempts, each on a new connection: pragmas, the
// tables, then the statement. Only a busy or locked database is retried,
// after attempt n x 75 ms; open and connect failures end the write at once.
template <class T, class Write>
Result<T> run_correction_write(std::string_view database, std::optional<std::string_view> auth_token,
                               const CorrectionClocks& clocks, Write&& write) {
    Clock& waits = clocks.waits != nullptr ? *clocks.waits : *real_clock();
    for (int attempt = 1;; ++attempt) {
        // Declared outside the block because the error must outlive the connection, the schema
        // status and the write result, which all end with it.
        std::string error;
        {
            auto session = open_session(database, auth_token);
            if (!session) return fail(session.error());
            Connection& connection = *session->connection;
            Status ready = apply_local_pragmas(connection, database);
            if (ready) {
                ready = ensure_schema_once(connection, "prompt and correction tables",
                                           ensure_prompt_and_correction_tables);
            }
            if (ready) {
                Result<T> written = write(connection);
                if (written) return written;
                error = std::move(written.error());
            } else {
                error = std::move(ready.error());
            }
        }  // this attempt's connection is closed before the wait
        // The busy test looks for SQLite's words anywhere in the text, so it still works on errors
        // that a write has put its own prefix before. With three attempts the waits are 75 ms and
        // 150 ms; a failure of the third is returned without a wait.
        if (attempt >= kCorrectionWriteAttempts || !is_busy_error(error)) return fail(std::move(error));
        waits.sleep_for(kCorrectionRetryStep * attempt);
    }
}

}  // namespace

Result<std::string> create_analysis_correction(std::string_view database,
                                               std::optional<std::string_view> auth_token,
                                               const AnalysisCorrectionRequest& request,
                                               const CorrectionClocks& clocks) {
    // Captured by reference in the write below, so an id already moved forward in one attempt is
    // not tried again from the start in the next. The creation time beside it is constant and
    // stays that of the request even when the id moves on.
    std::int64_t id_millis = unix_millis(wall_time(clocks));
    const std::string created_at = iso8601_utc_at(wall_time(clocks));
    return run_correction_write<std::string>(
        database, auth_token, clocks, [&](Connection& connection) -> Result<std::string> {
            for (int bump = 0;; ++bump) {
                std::string correction_id = "corr-" + std::to_string(id_millis);
                auto inserted = connection.execute(
                    "INSERT INTO analysis_corrections (correction_id, video_id, original_run_id, reanalysis_run_id, "
                    "status, requested_downsample_fps, requested_downscale_height, wrong_notes, expected_notes, "
                    "rules_hints, prompt_profile_json, error_text, created_at, completed_at) "
                    "VALUES (?1, ?2, ?3, NULL, 'pending', ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10, NULL)",
                    {correction_id, request.video_id, request.original_run_id, request.requested_downsample_fps,
                     request.requested_downscale_height, request.wrong_notes, request.expected_notes,
                     request.rules_hints, request.prompt_profile_json, created_at});
                // The id is returned as inserted. With a start of 1700000000123 and that id taken,
                // the row gets corr-1700000000124.
                if (inserted) return correction_id;
                // Two corrections in one millisecond: the later takes the next one.
                if (inserted.error().find(kCorrectionIdConflict) != std::string::npos &&
                    bump < kMaxCorrectionIdBumps) {
                    ++id_millis;
                    continue;
                }
                // Reached for an error other than a taken id, or when the bumps are used up.
                // SQLite's text is kept at the end so that the retry helper can still recognise a
                // busy database.
                return fail("Failed inserting analysis_corrections row: " + inserted.error());
            }
        });
}

Status mark_analysis_correction_failed(std::string_view database, std::optional<std::string_view> auth_token,
                                       std::string_view correction_id, std::string_view error_text,
                                       const CorrectionClocks& clocks) {
    const std::string completed_at = iso8601_utc_at(wall_time(clocks));
    // A view into the caller's text, which stays valid through all attempts because they run
    // before this function returns.
    const std::string_view trimmed = trim(error_text);
    return run_correction_write<void>(database, auth_token, clocks, [&](Connection& connection) -> Status {
        auto updated = connection.execute(
            "UPDATE analysis_corrections SET status = 'failed', error_text = ?2, completed_at = ?3 "
            "WHERE correction_id = ?1",
            {correction_id, trimmed, completed_at});
        // Only a failed statement is an error here. The number of updated rows is not looked at,
        // so an id without a row also ends in success.
        if (!updated) return fail("Failed updating analysis_corrections failure row: " + updated.error());
        return {};
    });
}

Status mark_analysis_correction_success(std::string_view database, std::optional<std::string_view> auth_token,
                                        std::string_view correction_id, std::string_view reanalysis_run_id,
                                        const CorrectionClocks& clocks) {
    const std::string completed_at = iso8601_utc_at(wall_time(clocks));
    return run_correction_write<void>(database, auth_token, clocks, [&](Connection& connection) -> Status {
        auto updated = connection.execute(
            "UPDATE analysis_corrections SET status = 'success', reanalysis_run_id = ?2, error_text = NULL, "
            "completed_at = ?3 WHERE correction_id = ?1",
            {correction_id, reanalysis_run_id, completed_at});
        if (!updated) return fail("Failed updating analysis_corrections success row: " + updated.error());
        return {};
    });
}

namespace {

// A required text column: NULL or another storage class is an error.
Status read_required(const Statement& row, int column, std::string_view name, std::string& out) {
    auto value = row.read_text(column);
    if (!value) return fail("Failed reading " + std::string(name) + ": " + value.error());
    out = std::move(*value);
    return {};
}

// Optional columns read a value of another storage class as absent.
template <class T>
std::optional<T> optional_or_absent(Result<std::optional<T>> value) {
    // Drops the read error on purpose, so one odd optional cell, such as text in the frame rate
    // column, does not fail the whole listing.
    return value ? std::move(*value) : std::nullopt;
}

// Reads by position, so the indexes must follow the column order of the SELECT in the listing
// below; a column added in the middle there shifts those after it here. The first missing or
// mistyped required column ends the read.
Result<AnalysisCorrection> read_correction_row(const Statement& row) {
    AnalysisCorrection correction;
    if (auto s = read_required(row, 0, "correction_id", correction.correction_id); !s) return fail(s.error());
    if (auto s = read_required(row, 1, "video_id", correction.video_id); !s) return fail(s.error());
    if (auto s = read_required(row, 2, "original_run_id", correction.original_run_id); !s) return fail(s.error());
    correction.reanalysis_run_id = optional_or_absent(row.read_optional_text(3));
    if (auto s = read_required(row, 4, "status", correction.status); !s) return fail(s.error());
    correction.requested_downsample_fps = optional_or_absent(row.read_optional_double(5));
    correction.requested_downscale_height = optional_or_absent(row.read_optional_int64(6));
    correction.wrong_notes = optional_or_absent(row.read_optional_text(7));
    correction.expected_notes = optional_or_absent(row.read_optional_text(8));
    correction.rules_hints = optional_or_absent(row.read_optional_text(9));
    correction.prompt_profile_json = optional_or_absent(row.read_optional_text(10));
    correction.error_text = optional_or_absent(row.read_optional_text(11));
    if (auto s = read_required(row, 12, "created_at", correction.created_at); !s) return fail(s.error());
    correction.completed_at = optional_or_absent(row.read_optional_text(13));
    return correction;
}

}  // namespace

Result<std::vector<AnalysisCorrection>> list_analysis_corrections_for_video(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view video_id,
    std::uint64_t limit) {
    constexpr auto kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The range check stands before the cast, which would otherwise turn a huge limit into a
    // negative one, and SQLite takes a negative LIMIT as no limit. A limit of 0 becomes 1.
    const std::int64_t row_limit = limit > kMaxSigned ? 100 : std::max<std::int64_t>(static_cast<std::int64_t>(limit), 1);

    auto session = open_session(database, auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (auto ensured =
            ensure_schema_once(connection, "prompt and correction tables", ensure_prompt_and_correction_tables);
        !ensured) {
        return fail(ensured.error());
    }

    std::vector<AnalysisCorrection> corrections;
    {
        // created_at is text holding whole seconds, so it is cast to compare as a number. Rows of
        // the same second fall back to the id, whose digits are milliseconds. The enclosing block
        // drops the statement before the count reads start.
        auto rows = connection.query(
            "SELECT correction_id, video_id, original_run_id, reanalysis_run_id, status, requested_downsample_fps, "
            "requested_downscale_height, wrong_notes, expected_notes, rules_hints, prompt_profile_json, error_text, "
            "created_at, completed_at FROM analysis_corrections WHERE video_id = ?1 "
            "ORDER BY CAST(created_at AS INTEGER) DESC, correction_id DESC LIMIT ?2",
            {video_id, row_limit});
        if (!rows) return fail("Failed querying analysis_corrections rows: " + rows.error());
        while (true) {
            auto row = (*rows)->step();
            if (!row) return fail("Failed iterating analysis_corrections rows: " + row.error());
            if (!*row) break;
            auto correction = read_correction_row(**rows);
            if (!correction) return fail(correction.error());
            corrections.push_back(std::move(*correction));
        }
    }

    // Each run's counts are read once per listing, all of them together.
    std::vector<BatchStatement> count_reads;
    for (const auto& correction : corrections) {
        // The same test and the same trimming are used when the counts are looked up below. A read
        // kept ahead answers only a query with equal text and parameters, so an untrimmed id here
        // would miss.
        if (!correction.reanalysis_run_id || trim(*correction.reanalysis_run_id).empty()) continue;
        count_reads.push_back(run_event_kind_counts_read(video_id, correction.original_run_id));
        count_reads.push_back(run_event_kind_counts_read(video_id, trim(*correction.reanalysis_run_id)));
    }
    connection.read_ahead(count_reads);
    std::map<std::string, EventKindCounts, std::less<>> counts_by_run;
    // Loads the counts of a run on first use and answers later corrections of the same run from
    // the map. The returned pointer stays valid while further runs are added, since std::map does
    // not move its elements; the code below holds two such pointers at once.
    auto counts_of = [&](const std::string& run_id) -> Result<const EventKindCounts*> {
        if (auto found = counts_by_run.find(run_id); found != counts_by_run.end()) return &found->second;
        auto counts = load_run_event_kind_counts(connection, video_id, run_id);
        if (!counts) return fail(counts.error());
        return &counts_by_run.emplace(run_id, std::move(*counts)).first->second;
    };
    for (auto& correction : corrections) {
        // Rows without a usable reanalysis run are still listed, with their differences left
        // empty.
        if (!correction.reanalysis_run_id) continue;
        const std::string reanalysis_run(trim(*correction.reanalysis_run_id));
        if (reanalysis_run.empty()) continue;
        auto original = counts_of(correction.original_run_id);
        if (!original) return fail(original.error());
        auto reanalysis = counts_of(reanalysis_run);
        if (!reanalysis) return fail(reanalysis.error());
        correction.event_kind_deltas = build_event_kind_deltas(**original, **reanalysis);
    }
    return corrections;
}

}  // namespace orvane::processor::persistence
