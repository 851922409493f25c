// Manual timeline events: the pilot's own events, stored per video and added
// to the current run at once.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>

#include "processor/diagnostics.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/videos/edit_session.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

// Shared by all threads of the process and starts again at 0 with each start, so an id needs the
// clock reading beside it. The atomic increment gives two inserts that read the same nanosecond
// different numbers.
std::atomic<std::uint64_t> manual_event_counter{0};

// Wall-clock time, which can jump back when the system clock is set. A reading before 1970 would
// be negative and put a second minus sign into the id, so it becomes "0".
std::string nanoseconds_since_epoch_text() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return ns < 0 ? std::string("0") : std::to_string(ns);
}

// Shortest text that reads back as the same number; whole numbers without a point.
std::string shortest_decimal(double value) {
    // The shortest form of a double needs at most 24 characters, so to_chars cannot run out of
    // room and its error code is not looked at. It writes no terminating zero; the text ends at
    // result.ptr. 12.5 gives "12.5" and 3.0 gives "3".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

// The index 0 is only a placeholder until the list is sorted and renumbered. display_name is left
// behind because an extraction row has no field for it.
EventExtractionRow ManualTimelineEventReplayRow::to_event_extraction_row() const {
    EventExtractionRow row;
    row.event_index = 0;
    row.manual_event_id = manual_event_id;
    row.event_key = event_key;
    row.event_offset_seconds = event_offset_seconds;
    row.confidence = 1.0;
    row.description = description;
    return row;
}

// fetch_add returns the value before the increment, so the first id of a process ends in "-0".
// Each call uses up a number, even when the insert that asked for it fails later.
std::string next_manual_event_id() {
    const std::uint64_t counter = manual_event_counter.fetch_add(1);
    return "manual-event-" + nanoseconds_since_epoch_text() + "-" + std::to_string(counter);
}

namespace {

// Both columns must be set on the same row, since the anchor is their difference. The lowest
// event_index wins, which makes the choice repeatable.
constexpr std::string_view kAnchorFromEventsSql =
    "SELECT absolute_event_ts, event_offset_seconds FROM run_event_extractions "
    "WHERE video_id = ?1 AND run_id = ?2 AND absolute_event_ts IS NOT NULL "
    "AND event_offset_seconds IS NOT NULL ORDER BY event_index ASC LIMIT 1";
constexpr std::string_view kAnchorFromEventsError = "Failed querying existing run anchor timestamp: ";
constexpr std::string_view kAnchorFromEventsRowError = "Failed reading existing run anchor timestamp row: ";
constexpr std::string_view kAnchorFromRunSql =
    "SELECT extracted_ts, created_at FROM video_outputs WHERE video_id = ?1 AND run_id = ?2 LIMIT 1";
constexpr std::string_view kAnchorFromRunError = "Failed querying video output anchor timestamp: ";
constexpr std::string_view kAnchorFromRunRowError = "Failed reading video output anchor timestamp row: ";

// The anchor of the first event with both times, when there is one.
Result<std::optional<double>> anchor_from_events(Statement& statement) {
    // step() has three outcomes here: an error, false for no matching row, which means "no anchor"
    // and is no failure, and true for a row to read.
    auto row = statement.step();
    if (!row) return fail(std::string(kAnchorFromEventsRowError) + row.error());
    if (!*row) return std::optional<double>();
    auto absolute = statement.read_double(0);
    if (!absolute) return fail("Failed reading absolute_event_ts: " + absolute.error());
    auto offset = statement.read_double(1);
    if (!offset) return fail("Failed reading event_offset_seconds: " + offset.error());
    // An event at 1700000012.5 with offset 12.5 puts offset 0 at 1700000000.
    return std::optional<double>(*absolute - *offset);
}

// An integer extracted_ts wins. With NULL or another type there, created_at is parsed as a date
// text. When that fails too, the result is an empty anchor and not an error, so callers must cope
// with having none.
Result<std::optional<double>> anchor_from_run(Statement& statement) {
    auto row = statement.step();
    if (!row) return fail(std::string(kAnchorFromRunRowError) + row.error());
    if (!*row) return std::optional<double>();
    const Value extracted = statement.column_value(0);
    if (const auto* seconds = extracted.if_integer()) return std::optional<double>(static_cast<double>(*seconds));
    const Value created = statement.column_value(1);
    if (const auto* text = created.if_text()) {
        if (auto seconds = parse_extracted_datetime_to_unix_seconds(*text)) {
            return std::optional<double>(static_cast<double>(*seconds));
        }
    }
    return std::optional<double>();
}

}  // namespace

Result<std::optional<double>> load_run_anchor_timestamp(Connection& connection, std::string_view video_id,
                                                        std::string_view run_id) {
    {
        // The inner block ends this statement's lifetime before the second query is opened.
        auto statement = connection.query(kAnchorFromEventsSql, {video_id, run_id});
        if (!statement) return fail(std::string(kAnchorFromEventsError) + statement.error());
        auto anchor = anchor_from_events(**statement);
        // Stops on an error as well as on a found anchor; only a successful read without an anchor
        // goes on to the run's own time.
        if (!anchor || *anchor) return anchor;
    }
    auto statement = connection.query(kAnchorFromRunSql, {video_id, run_id});
    if (!statement) return fail(std::string(kAnchorFromRunError) + statement.error());
    return anchor_from_run(**statement);
}

// Adds the event read first and the run read second. read_run_anchor_timestamp takes its
// statements in that same order, so the two must change together. Unlike
// load_run_anchor_timestamp, both queries are sent even if the first one finds an anchor.
void add_run_anchor_reads(StatementBatch& batch, std::string_view video_id, std::string_view run_id) {
    batch.add(std::string(kAnchorFromEventsSql), {video_id, run_id}, std::string(kAnchorFromEventsError),
              std::string(kAnchorFromEventsRowError));
    batch.add(std::string(kAnchorFromRunSql), {video_id, run_id}, std::string(kAnchorFromRunError),
              std::string(kAnchorFromRunRowError));
}

// Keeps the precedence of load_run_anchor_timestamp: from_run is not stepped once from_events has
// given an anchor or an error.
Result<std::optional<double>> read_run_anchor_timestamp(Statement& from_events, Statement& from_run) {
    auto anchor = anchor_from_events(from_events);
    if (!anchor || *anchor) return anchor;
    return anchor_from_run(from_run);
}

Result<InsertedManualTimelineEvent> insert_video_run_manual_timeline_event(
    std::string_view location, const std::optional<std::string>& token, std::string_view video_id_in,
    std::string_view run_id_in, double offset_seconds, std::string_view event_type) {
    const std::string video_id(trim(video_id_in));
    const std::string run_id(trim(run_id_in));
    if (video_id.empty() || run_id.empty()) return fail("Missing video or run id for timeline event insert.");
    // NaN needs the isfinite test, because NaN < 0.0 is false and the comparison alone would let
    // it pass.
    if (!std::isfinite(offset_seconds) || offset_seconds < 0.0) {
        return fail("Current preview timestamp must be a valid non-negative number.");
    }
    auto key = normalize_event_type_key(event_type);
    if (!key) return fail("Event type must not be empty.");
    const std::string display_name = derive_event_display_name(event_type, *key);

    constexpr std::string_view kAction = "timeline event insert";
    // Comes before the transaction because opening the session also ensures the schema, which has
    // to run outside one.
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = connection.transaction();
    if (!transaction) return fail("Failed opening transaction for timeline event insert: " + transaction.error());
    if (auto done = ensure_event_definition(connection, *key, display_name); !done) return fail(done.error());
    auto anchor = load_run_anchor_timestamp(connection, video_id, run_id);
    if (!anchor) return fail(anchor.error());

    EventExtractionRow row;
    row.event_offset_seconds = offset_seconds;
    // With an anchor of 1700000000 and an offset of 12.5 the event gets 1700000012.5. Without an
    // anchor it keeps only its offset, which is enough for sorting.
    if (*anchor) row.absolute_event_ts = **anchor + offset_seconds;
    row.event_key = *key;
    // Also decides ties, since sorting compares event_index after the offset. A new event at 12.5
    // goes before an existing row at 12.5 with index 1; against a row with index 0 the event key
    // decides.
    row.event_index = 0;
    row.confidence = 1.0;
    // Made once and used for both the run's row and the stored row, so that the two can be matched
    // later.
    const std::string manual_event_id = next_manual_event_id();
    row.manual_event_id = manual_event_id;

    auto overrides = load_video_event_type_overrides(connection, video_id);
    if (!overrides) return fail(overrides.error());
    // The run's copy follows the overrides like a replayed event would, renames included.
    auto applied = apply_event_type_overrides_to_rows({row}, *overrides);
    // One row went in, so an empty list means that an override with a blank target dropped it.
    // Refusing here avoids storing an event that the run would not show.
    if (applied.empty()) {
        return fail("Current manual override rules remove this event type; choose a different event.");
    }
    // Stores the chosen key, not the renamed one. If an override turns "a" into "b", this table
    // keeps "a" while the run's row gets "b", so a replay can apply the overrides itself.
    if (auto stored = connection.execute(
            "INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
            "event_offset_seconds, description, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            {video_id, manual_event_id, *key, display_name, offset_seconds, Value(), iso8601_utc_now()});
        !stored) {
        return fail("Failed writing manual timeline event replay row: " + stored.error());
    }
    // The whole list is read and written back because an event inserted in the middle shifts the
    // index of the rows after it.
    auto rows = load_run_event_rows(connection, video_id, run_id);
    if (!rows) return fail(rows.error());
    rows->push_back(std::move(applied.front()));
    sort_and_reindex_event_extractions(*rows);
    if (auto written = rewrite_run_event_rows(connection, video_id, run_id, *rows); !written) {
        return fail(written.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing timeline event insert: " + committed.error());
    }
    append_runtime_log_line("persistence", "timeline-event insert video_id=" + video_id + " run_id=" + run_id +
                                               " event_key=" + *key +
                                               " offset_seconds=" + shortest_decimal(offset_seconds) + " db='" +
                                               database_location_for_log(location) + "'");
    // The name belongs to the chosen event type, even where an override gave the run's row another
    // key.
    return InsertedManualTimelineEvent{display_name, manual_event_id};
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
