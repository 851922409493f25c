// Event rows of a run in memory, their order, the event-type overrides and the
// event-type replacement and removal edits.
#include <algorithm>
#include <cmath>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/videos/edit_session.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

std::string replace_underscores(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

// A readable real, an integer read as real; anything else is absent.
std::optional<double> optional_real(const Value& value) {
    if (const auto* real = value.if_real()) return *real;
    if (const auto* integer = value.if_integer()) return static_cast<double>(*integer);
    return std::nullopt;
}

// Null and non-text values become absent instead of failing the read, which suits the nullable
// columns.
std::optional<std::string> optional_text(const Value& value) {
    if (const auto* text = value.if_text()) return *text;
    return std::nullopt;
}

// A blank id counts as no id. An edit whose manual_event_id is only spaces therefore goes on to
// the index or key path instead of searching for an empty id.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed(trim(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// One checked edit request. The first target present decides its reach: manual_event_id, then
// event_index, and with neither of them every row of the run whose key equals source.
struct EventEdit {
    std::string video_id;
    std::string run_id;
    // Trimmed but not normalised, because it is compared exactly with the stored event_key values.
    std::string source;
    std::optional<std::string> manual_event_id;
    std::optional<std::int64_t> event_index;
};

// Dereferences manual_event_id, so it may be called only once that id is known to be present.
std::string no_instance_row(const EventEdit& edit) {
    return "No timeline row found for video '" + edit.video_id + "' run '" + edit.run_id + "' and event '" +
           *edit.manual_event_id + "'.";
}

// Dereferences event_index, so it belongs to the index path only, as does index_mismatch.
std::string no_index_row(const EventEdit& edit) {
    return "No timeline row found for video '" + edit.video_id + "' run '" + edit.run_id + "' at event index '" +
           std::to_string(*edit.event_index) + "'.";
}

std::string index_mismatch(const EventEdit& edit) {
    return "Timeline row for video '" + edit.video_id + "' run '" + edit.run_id + "' at event index '" +
           std::to_string(*edit.event_index) + "' no longer matches event type '" + edit.source + "'.";
}

std::string no_key_rows(const EventEdit& edit) {
    return "No event rows found for video '" + edit.video_id + "' run '" + edit.run_id + "' and event type '" +
           edit.source + "'.";
}

// The first row of the given index, checked against the source key.
Result<std::vector<EventExtractionRow>::iterator> find_indexed_row(std::vector<EventExtractionRow>& rows,
                                                                   const EventEdit& edit) {
    // Searches by the stored index and not by position in the vector, since the two can differ:
    // removing by key leaves gaps such as 0, 2. The returned iterator points into rows and must be
    // used before rows is sorted or shrunk.
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const EventExtractionRow& row) { return row.event_index == *edit.event_index; });
    if (it == rows.end()) return fail(no_index_row(edit));
    // Edits renumber the rows, so an index the caller read earlier may now belong to another
    // event. Comparing the key stops the edit from changing that event instead.
    if (it->event_key != edit.source) return fail(index_mismatch(edit));
    return it;
}

// Works on the arguments alone, so both public edits call it before opening a session and bad
// input fails without reaching the database. The action only words the errors.
Result<EventEdit> validate_event_edit(std::string_view video_id, std::string_view run_id, std::string_view source,
                                      const std::optional<std::string>& manual_event_id,
                                      std::optional<std::int64_t> event_index, std::string_view action) {
    EventEdit edit{std::string(trim(video_id)), std::string(trim(run_id)), std::string(trim(source)),
                   trimmed_or_absent(manual_event_id), event_index};
    if (edit.video_id.empty() || edit.run_id.empty()) {
        return fail("Missing video or run id for " + std::string(action) + ".");
    }
    if (edit.source.empty()) return fail("Missing source event type for " + std::string(action) + ".");
    return edit;
}

// Carries out one replacement inside the caller's open transaction. Some failures are found only
// after a write, so the caller must not commit when this returns an error. The instance and index
// paths load, change and rewrite all rows of the run; the key path updates rows in place and
// records an override.
Status replace_in_transaction(Connection& connection, const EventEdit& edit, const std::string& new_key,
                              const std::string& display_name, std::string_view location) {
    const std::string db = database_location_for_log(location);
    constexpr std::string_view kCategory = "persistence.timeline-edit";
    if (edit.manual_event_id) {
        const std::string& id = *edit.manual_event_id;
        append_runtime_log_line(kCategory, "instance-targeted replace video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_key=" + edit.source +
                                               " manual_event_id=" + id + " new_event_key=" + new_key + " db='" +
                                               db + "'");
        // A manual event is held in its own table as well as in the run's rows, so both are
        // changed to keep them in agreement. Whether the event was found is judged by the run rows
        // matched below, not by this statement's row count.
        if (auto updated = connection.execute(
                "UPDATE video_manual_timeline_events SET event_key = ?3, display_name = ?4, updated_at = ?5 "
                "WHERE video_id = ?1 AND manual_event_id = ?2",
                {edit.video_id, id, new_key, display_name, iso8601_utc_now()});
            !updated) {
            return fail("Failed updating manual timeline event row: " + updated.error());
        }
        auto rows = load_run_event_rows(connection, edit.video_id, edit.run_id);
        if (!rows) return fail(rows.error());
        std::size_t matched = 0;
        for (auto& row : *rows) {
            // The id alone selects the row; the source key is not compared on this path. A row
            // without a manual id never equals the id, so detected events stay as they are.
            if (row.manual_event_id == id) {
                row.event_key = new_key;
                ++matched;
            }
        }
        // The manual table has already been updated here, so this error relies on the caller
        // leaving the transaction uncommitted.
        if (matched == 0) return fail(no_instance_row(edit));
        sort_and_reindex_event_extractions(*rows);
        append_runtime_log_line(kCategory, "instance-targeted replace matched_rows=" + std::to_string(matched) +
                                               " video_id=" + edit.video_id + " run_id=" + edit.run_id +
                                               " manual_event_id=" + id);
        // Sorting may have given any row a new index, so the whole run is written back and not
        // just the matched rows.
        return rewrite_run_event_rows(connection, edit.video_id, edit.run_id, *rows);
    }
    if (edit.event_index) {
        const std::string index = std::to_string(*edit.event_index);
        append_runtime_log_line(kCategory, "index-targeted replace video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_key=" + edit.source +
                                               " event_index=" + index + " new_event_key=" + new_key + " db='" +
                                               db + "'");
        auto rows = load_run_event_rows(connection, edit.video_id, edit.run_id);
        if (!rows) return fail(rows.error());
        // No override is stored on this path: the edit concerns one event, whereas an override
        // would change every event of that key in the video.
        auto row = find_indexed_row(*rows, edit);
        if (!row) return fail(row.error());
        (*row)->event_key = new_key;
        // Rows move here, so the iterator no longer points reliably at the edited event and must
        // not be used after this call.
        sort_and_reindex_event_extractions(*rows);
        append_runtime_log_line(kCategory, "index-targeted replace matched_rows=1 video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_index=" + index);
        return rewrite_run_event_rows(connection, edit.video_id, edit.run_id, *rows);
    }
    append_runtime_log_line(kCategory, "legacy replace video_id=" + edit.video_id + " run_id=" + edit.run_id +
                                           " event_key=" + edit.source + " new_event_key=" + new_key + " db='" +
                                           db + "'");
    // Changing the key alone affects neither time nor index, so the rows can be updated in place
    // without a reload or a rewrite.
    auto changed = connection.execute(
        "UPDATE run_event_extractions SET event_key = ?4 WHERE video_id = ?1 AND run_id = ?2 AND event_key = ?3",
        {edit.video_id, edit.run_id, edit.source, new_key});
    if (!changed) return fail("Failed updating run event rows: " + changed.error());
    // Checked before the override is written, so a key the run does not contain leaves no override
    // behind.
    if (*changed == 0) return fail(no_key_rows(edit));
    // The override is stored per video and not per run, so the choice can also be applied to rows
    // of another run through apply_event_type_overrides_to_rows.
    return upsert_video_event_type_override(connection, edit.video_id, edit.source, new_key);
}

// Mirrors replace_in_transaction, with the same order of targets and the same need for an open
// transaction that is committed only on success. The first two paths close the gap in the
// numbering; the key path leaves the remaining indices alone.
Status remove_in_transaction(Connection& connection, const EventEdit& edit, std::string_view location) {
    const std::string db = database_location_for_log(location);
    constexpr std::string_view kCategory = "persistence.timeline-remove";
    if (edit.manual_event_id) {
        const std::string& id = *edit.manual_event_id;
        append_runtime_log_line(kCategory, "instance-targeted remove video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_key=" + edit.source +
                                               " manual_event_id=" + id + " db='" + db + "'");
        // Deletes the manual event itself; the copy in the run's rows is removed separately below.
        // Finding no such copy is the error, whatever this statement deleted.
        if (auto deleted = connection.execute(
                "DELETE FROM video_manual_timeline_events WHERE video_id = ?1 AND manual_event_id = ?2",
                {edit.video_id, id});
            !deleted) {
            return fail("Failed deleting manual timeline event row: " + deleted.error());
        }
        auto rows = load_run_event_rows(connection, edit.video_id, edit.run_id);
        if (!rows) return fail(rows.error());
        const std::size_t before = rows->size();
        // The size before and after tells whether anything matched, and the difference is the
        // removed count in the log.
        std::erase_if(*rows, [&](const EventExtractionRow& row) { return row.manual_event_id == id; });
        if (rows->size() == before) return fail(no_instance_row(edit));
        sort_and_reindex_event_extractions(*rows);
        append_runtime_log_line(kCategory, "instance-targeted remove removed_rows=" +
                                               std::to_string(before - rows->size()) +
                                               " remaining_rows=" + std::to_string(rows->size()) +
                                               " video_id=" + edit.video_id + " run_id=" + edit.run_id +
                                               " manual_event_id=" + id);
        return rewrite_run_event_rows(connection, edit.video_id, edit.run_id, *rows);
    }
    if (edit.event_index) {
        const std::string index = std::to_string(*edit.event_index);
        append_runtime_log_line(kCategory, "index-targeted remove video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_key=" + edit.source +
                                               " event_index=" + index + " db='" + db + "'");
        auto rows = load_run_event_rows(connection, edit.video_id, edit.run_id);
        if (!rows) return fail(rows.error());
        auto row = find_indexed_row(*rows, edit);
        if (!row) return fail(row.error());
        // Erasing invalidates the iterator, so nothing below may use it. With rows 0, 1, 2 and
        // index 1 removed, the old row 2 is renumbered to 1 by the next call, provided the order
        // is unchanged.
        rows->erase(*row);
        sort_and_reindex_event_extractions(*rows);
        append_runtime_log_line(kCategory, "index-targeted remove removed_rows=1 remaining_rows=" +
                                               std::to_string(rows->size()) + " video_id=" + edit.video_id +
                                               " run_id=" + edit.run_id + " event_index=" + index);
        return rewrite_run_event_rows(connection, edit.video_id, edit.run_id, *rows);
    }
    append_runtime_log_line(kCategory, "legacy remove video_id=" + edit.video_id + " run_id=" + edit.run_id +
                                           " event_key=" + edit.source + " db='" + db + "'");
    // The surviving rows keep their event_index: removing the key of row 1 from rows 0, 1, 2
    // leaves 0 and 2.
    auto deleted =
        connection.execute("DELETE FROM run_event_extractions WHERE video_id = ?1 AND run_id = ?2 AND event_key = ?3",
                           {edit.video_id, edit.run_id, edit.source});
    if (!deleted) return fail("Failed deleting run event rows: " + deleted.error());
    if (*deleted == 0) return fail(no_key_rows(edit));
    // An empty target marks the key as removed for this video; apply_event_type_overrides_to_rows
    // drops rows whose override target is blank.
    return upsert_video_event_type_override(connection, edit.video_id, edit.source, "");
}

// A new definition goes to the end of the order: a highest sort_order of 4 gives 5. On an empty
// table MAX is null, null plus one stays null, and COALESCE turns it into 0. An insert that meets
// a uniqueness conflict is ignored without an error, so a definition already there keeps its name
// and position.
constexpr std::string_view kInsertEventDefinition =
    "INSERT OR IGNORE INTO event_definitions (event_key, display_name, description, sort_order) "
    "VALUES (?1, ?2, NULL, COALESCE((SELECT MAX(sort_order) + 1 FROM event_definitions), 0))";

}  // namespace

// Turns typed text into a stored event key, or nothing when no usable character is left. Callers
// must handle the absent case even for text that was not blank, such as underscores alone.
std::optional<std::string> normalize_event_type_key(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::string candidate = analytics::normalize_event_kind(trimmed);
    // Text without an underscore is also looked up among the closed keys, and a match replaces the
    // normalised form. Text that contains one is taken as written in key form and skips the
    // lookup.
    if (trimmed.find('_') == std::string_view::npos) {
        if (auto closed = analytics::canonicalize_closed_event_key(trimmed)) candidate = std::move(*closed);
    }
    // The view points into candidate, which must stay alive and unchanged until the copy at the
    // end. Only outer underscores are cut: a candidate of "__flip_left_" becomes "flip_left".
    std::string_view key = trim(candidate);
    while (!key.empty() && key.front() == '_') key.remove_prefix(1);
    while (!key.empty() && key.back() == '_') key.remove_suffix(1);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

// Prefers the wording the user typed and falls back to the key when that is blank: blank text with
// the key "hard_landing" gives "hard landing".
std::string derive_event_display_name(std::string_view text, std::string_view event_key) {
    const std::string_view trimmed = trim(text);
    const std::string display = collapse_whitespace(replace_underscores(trimmed.empty() ? event_key : trimmed));
    // Text made only of underscores is not blank when trimmed, yet it turns into spaces and can
    // collapse to nothing. The key then supplies the name.
    if (display.empty()) return replace_underscores(event_key);
    return display;
}

// Puts rows in timeline order and renumbers them from 0. Rows with offsets 9, none and 4 come out
// as 4, 9 and none, with indices 0, 1 and 2. An empty list stays empty.
void sort_and_reindex_event_extractions(std::vector<EventExtractionRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const EventExtractionRow& a, const EventExtractionRow& b) {
        const bool a_has = a.event_offset_seconds.has_value();
        const bool b_has = b.event_offset_seconds.has_value();
        // When just one of the two rows has an offset, that row goes first, so untimed events
        // gather at the end.
        if (a_has != b_has) return a_has;
        if (a_has) {
            // NaN compares as equal to everything.
            if (*a.event_offset_seconds < *b.event_offset_seconds) return true;
            if (*b.event_offset_seconds < *a.event_offset_seconds) return false;
        }
        // Equal offsets, and pairs of untimed rows, keep their earlier numbering; the key decides
        // only when the indices are equal too.
        if (a.event_index != b.event_index) return a.event_index < b.event_index;
        return a.event_key < b.event_key;
    });
    // Renumbering has to wait until the sort is done, because the comparison reads the old
    // indices.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].event_index = static_cast<std::int64_t>(i);
}

// Takes the rows by value and returns those that survive, in their given order. Indices are not
// renumbered here, so dropping a row leaves a gap until sort_and_reindex_event_extractions is
// called.
std::vector<EventExtractionRow> apply_event_type_overrides_to_rows(std::vector<EventExtractionRow> rows,
                                                                   const std::vector<EventTypeOverride>& overrides) {
    std::vector<EventExtractionRow> kept;
    kept.reserve(rows.size());
    for (auto& row : rows) {
        bool dropped = false;
        for (const auto& [source, target] : overrides) {
            // Compared with the row's current key, so overrides can chain and their order matters.
            // With a to b followed by b to c, a row of key a ends as c; with the pairs the other
            // way round it ends as b.
            if (source != row.event_key) continue;
            // A blank target means the event type was removed. The search stops here because no
            // later override can bring the row back.
            if (trim(target).empty()) {
                dropped = true;
                break;
            }
            row.event_key = target;
        }
        if (!dropped) kept.push_back(std::move(row));
    }
    return kept;
}

// Succeeds as well when the insert was ignored, so it can be called repeatedly for the same key.
Status ensure_event_definition(Connection& connection, std::string_view event_key, std::string_view display_name) {
    if (auto done = connection.execute(kInsertEventDefinition, {event_key, display_name}); !done) {
        return fail("Failed ensuring event definition: " + done.error());
    }
    return {};
}

// Only queues the insert; nothing is written until the batch is run. The text handed over last is
// the error prefix for this statement.
void add_event_definition(StatementBatch& batch, std::string_view event_key, std::string_view display_name) {
    batch.add(std::string(kInsertEventDefinition), {event_key, display_name}, "Failed ensuring event definition: ");
}

// Keeps one override per video and source key, and the latest edit wins: replacing a by b and
// later removing a leaves a single row for a with an empty target.
Status upsert_video_event_type_override(Connection& connection, std::string_view video_id,
                                        std::string_view source_event_key, std::string_view target_event_key) {
    if (auto done = connection.execute(
            "INSERT INTO video_event_type_overrides (video_id, source_event_key, target_event_key, updated_at) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(video_id, source_event_key) DO UPDATE SET "
            "target_event_key = excluded.target_event_key, updated_at = excluded.updated_at",
            {video_id, source_event_key, target_event_key, iso8601_utc_now()});
        !done) {
        return fail("Failed writing video event-type override: " + done.error());
    }
    return {};
}

// Reads by position: index, manual id, key, offset, absolute time, confidence, description. Any
// statement passed in must select its columns in that order. The first bad row fails the whole
// read, so no partial list is returned that a rewrite could then store.
Result<std::vector<EventExtractionRow>> read_run_event_rows(Statement& statement) {
    std::vector<EventExtractionRow> rows;
    while (true) {
        auto step = statement.step();
        if (!step) return fail("Failed iterating transaction event row: " + step.error());
        if (!*step) break;
        const Statement& row = statement;
        EventExtractionRow event;
        const Value index = row.column_value(0);
        // Index and key are required, unlike the other columns. The typed read in the error branch
        // is there only for its error text.
        if (!index.if_integer()) {
            return fail("Failed reading transaction event_index: " + std::string(row.read_int64(0).error()));
        }
        event.event_index = *index.if_integer();
        const Value key = row.column_value(2);
        if (!key.if_text()) {
            return fail("Failed reading transaction event_key: " + std::string(row.read_text(2).error()));
        }
        event.event_key = *key.if_text();
        event.manual_event_id = optional_text(row.column_value(1));
        event.event_offset_seconds = optional_real(row.column_value(3));
        event.absolute_event_ts = optional_real(row.column_value(4));
        // A missing or non-numeric confidence becomes 0.0, and a later rewrite of the row stores
        // that number.
        event.confidence = optional_real(row.column_value(5)).value_or(0.0);
        event.description = optional_text(row.column_value(6));
        rows.push_back(std::move(event));
    }
    return rows;
}

Result<std::vector<EventExtractionRow>> load_run_event_rows(Connection& connection, std::string_view video_id,
                                                            std::string_view run_id) {
    auto statement = connection.query(kRunEventRowsSql, {video_id, run_id});
    if (!statement) return fail(std::string(kRunEventRowsError) + statement.error());
    return read_run_event_rows(**statement);
}

// Queues a full replacement of the run's rows. The list must be complete, because a row left out
// of it is deleted; an empty list leaves the run without events.
void add_run_event_rows_rewrite(StatementBatch& batch, std::string_view video_id, std::string_view run_id,
                                const std::vector<EventExtractionRow>& rows) {
    // Has to come first, since it would otherwise delete the newly inserted rows. It also clears
    // the old indices before the renumbered rows take them.
    batch.add("DELETE FROM run_event_extractions WHERE video_id = ?1 AND run_id = ?2", {video_id, run_id},
              "Failed clearing run_event_extractions rows for rewrite: ");
    for (const auto& row : rows) {
        batch.add("INSERT INTO run_event_extractions (video_id, run_id, event_index, manual_event_id, event_key, "
                  "event_offset_seconds, absolute_event_ts, confidence, description) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  {video_id, run_id, row.event_index, row.manual_event_id, row.event_key, row.event_offset_seconds,
                   row.absolute_event_ts, row.confidence, row.description},
                  "Failed inserting rewritten run_event_extractions row: ");
    }
}

// Deletes before it inserts, so the edits here call it with their transaction open, which ties
// both steps to the commit of the whole edit.
Status rewrite_run_event_rows(Connection& connection, std::string_view video_id, std::string_view run_id,
                              const std::vector<EventExtractionRow>& rows) {
    StatementBatch batch;
    add_run_event_rows_rewrite(batch, video_id, run_id, rows);
    if (auto done = connection.run_batch(batch.statements()); !done) return fail(batch.error_text(done.error()));
    return {};
}

// Keeps the order in which the statement yields the rows, which matters because overrides can
// chain when applied. Both columns must be readable text; an empty target is valid and means
// removal.
Result<std::vector<EventTypeOverride>> read_video_event_type_overrides(Statement& statement) {
    std::vector<EventTypeOverride> overrides;
    while (true) {
        auto step = statement.step();
        if (!step) return fail("Failed reading video event-type override row: " + step.error());
        if (!*step) break;
        auto source = statement.read_text(0);
        if (!source) return fail("Failed reading override source_event_key: " + source.error());
        auto target = statement.read_text(1);
        if (!target) return fail("Failed reading override target_event_key: " + target.error());
        overrides.emplace_back(std::move(*source), std::move(*target));
    }
    return overrides;
}

Result<std::vector<EventTypeOverride>> load_video_event_type_overrides(Connection& connection,
                                                                       std::string_view video_id) {
    auto statement = connection.query(kVideoEventTypeOverridesSql, {video_id});
    if (!statement) return fail(std::string(kVideoEventTypeOverridesError) + statement.error());
    return read_video_event_type_overrides(**statement);
}

// Validates, opens a session, then makes all changes in one transaction and returns the normalised
// key that was stored, which can differ from the text passed in. An early return before the commit
// reports failure with nothing committed.
Result<std::string> replace_video_run_event_type(std::string_view location, const std::optional<std::string>& token,
                                                 std::string_view video_id, std::string_view run_id,
                                                 std::string_view source_event_type,
                                                 const std::optional<std::string>& manual_event_id,
                                                 std::optional<std::int64_t> event_index,
                                                 std::string_view new_event_type) {
    constexpr std::string_view kAction = "event-type update";
    auto edit = validate_event_edit(video_id, run_id, source_event_type, manual_event_id, event_index, kAction);
    if (!edit) return fail(edit.error());
    auto new_key = normalize_event_type_key(new_event_type);
    if (!new_key) return fail("Event type must not be empty.");
    const std::string display_name = derive_event_display_name(new_event_type, *new_key);

    // Declared before the transaction and therefore destroyed after it, so the connection outlives
    // the transaction that uses it.
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = connection.transaction();
    if (!transaction) return fail("Failed opening transaction for event-type update: " + transaction.error());
    // Shares the transaction with the row changes, so a new definition is not committed when the
    // edit finds no matching event.
    if (auto done = connection.execute(kInsertEventDefinition, {*new_key, display_name}); !done) {
        return fail("Failed inserting event definition: " + done.error());
    }
    if (auto done = replace_in_transaction(connection, *edit, *new_key, display_name, location); !done) {
        return fail(done.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing event-type update: " + committed.error());
    }
    // Written after the commit, so this line marks a stored edit, while the targeted lines logged
    // earlier may belong to one that failed.
    append_runtime_log_line("persistence", "event-type update video_id=" + edit->video_id + " run_id=" +
                                               edit->run_id + " old=" + edit->source + " new=" + *new_key +
                                               " db='" + database_location_for_log(location) + "'");
    return *new_key;
}

// Follows the same steps as replace_video_run_event_type, but neither adds nor deletes an event
// definition, since definitions are not tied to a single video.
Status remove_video_run_event_type(std::string_view location, const std::optional<std::string>& token,
                                   std::string_view video_id, std::string_view run_id,
                                   std::string_view source_event_type,
                                   const std::optional<std::string>& manual_event_id,
                                   std::optional<std::int64_t> event_index) {
    constexpr std::string_view kAction = "event removal";
    auto edit = validate_event_edit(video_id, run_id, source_event_type, manual_event_id, event_index, kAction);
    if (!edit) return fail(edit.error());

    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = connection.transaction();
    if (!transaction) return fail("Failed opening transaction for event removal: " + transaction.error());
    // Leaves before the commit on failure, which matters because the manual event may already have
    // been deleted inside the transaction.
    if (auto done = remove_in_transaction(connection, *edit, location); !done) return done;
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing event removal: " + committed.error());
    }
    append_runtime_log_line("persistence", "event remove video_id=" + edit->video_id + " run_id=" + edit->run_id +
                                               " event_key=" + edit->source + " db='" + database_location_for_log(location) + "'");
    return {};
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
