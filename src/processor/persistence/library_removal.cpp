/*
 * Deletes a video's rows from the library database, or first re-labels what belongs to it as
 * another video's and then deletes the rest. Each entry point trims and checks its identifiers or
 * path before opening a session, changes the database in a single transaction and writes a log
 * line once that has succeeded. Plain removal sends all its deletions as one batch and repeats it
 * without any table found missing. Replacement works statement by statement on an open
 * transaction, where the handover has to come before the deletions because several tables appear
 * in both.
 */
#include "processor/persistence/library_removal.hpp"

#include <span>
#include <vector>

#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

constexpr std::string_view kAction = "video removal";
constexpr std::string_view kLibraryRemovalLog = "persistence";

Result<DatabaseSession> open_for_removal(std::string_view database, std::optional<std::string_view> auth_token) {
    auto session = open_session_for(kAction, database, auth_token);
    if (!session) return fail(session.error());
    apply_local_pragmas_or_warn(*session->connection, database, kAction);
    return session;
}

// Recognises the condition by SQLite's message text, so it depends on that wording reaching this
// point unchanged inside the error.
bool is_missing_table(std::string_view error) { return error.find("no such table") != std::string::npos; }

// The deletions of one video, on an open transaction; true when it had a
// videos row.
Result<bool> delete_video_rows(const Transaction& transaction, const std::string& video_id) {
    bool had_video = false;
    for (std::string_view table : kLibraryRemovalTables) {
        // Table names come from the fixed list above; the identifier is bound.
        const std::string sql = "DELETE FROM " + std::string(table) + " WHERE video_id = ?1";
        auto deleted = transaction.execute(sql, {std::string_view(video_id)});
        if (deleted) {
            // Only the videos table decides the result. Rows deleted elsewhere for an identifier
            // without a videos row still leave it false.
            if (table == "videos") had_video = *deleted > 0;
            continue;
        }
        // SQLite reports a missing table while preparing the statement, which leaves the
        // transaction open, so the remaining tables can be handled without starting again.
        if (is_missing_table(deleted.error())) continue;
        // Returns with the transaction uncommitted; ending it is up to the caller that owns it.
        return fail("Failed deleting '" + video_id + "' from " + std::string(table) + ": " + deleted.error());
    }
    return had_video;
}

// The deletions of one video in one deferred transaction, sent with its
// BEGIN and COMMIT as one batch (one request to a remote database, so the
// write lock is held for no round trip); any failure rolls every deletion
// back. A table the database lacks is left out and the rest sent again.
Status remove_video_rows(Connection& connection, const std::string& video_id) {
    // A working copy of the fixed list, since it shrinks when a table turns out to be missing.
    std::vector<std::string_view> tables(kLibraryRemovalTables.begin(), kLibraryRemovalTables.end());
    // Ends after a bounded number of rounds: each repeat needs one table fewer, and any other
    // outcome returns.
    for (;;) {
        StatementBatch batch;
        for (std::string_view table : tables) {
            // Table names come from the fixed list above; the identifier is bound.
            batch.add("DELETE FROM " + std::string(table) + " WHERE video_id = ?1", {Value(video_id)},
                      "Failed deleting '" + video_id + "' from " + std::string(table) + ": ");
        }
        auto removed = connection.run_atomically(TransactionMode::Deferred, batch.statements());
        if (removed) return {};
        const BatchError& error = removed.error();
        // The batch holds one statement per remaining table in the same order, so the failing
        // statement's index is also the table's index. With all eleven tables present in the list,
        // index 3 means run_object_extractions, and the next round sends ten. Failures of BEGIN or
        // COMMIT have no such index and are not repeated.
        if (error.stage == BatchError::Stage::Statement && error.index < tables.size() &&
            is_missing_table(error.message)) {
            tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(error.index));
            continue;
        }
        return fail(batch.error_text(error, "Failed opening transaction for video removal: ",
                                     "Failed committing video removal: "));
    }
}

// What a replaced video hands on, with ?1 the old identifier, ?2 the new one,
// ?3 the old path and ?4 the new one. A row the new video holds already under
// the same key gives way to the old video's.
struct HandedOver {
    std::string_view table;
    std::string_view sql;
    // How many of the leading parameters are bound. It must match the highest number used in the
    // statement, as SQLite rejects a bind to a parameter the statement does not have.
    std::size_t params = 2;
};
// OR REPLACE removes the new video's row when the re-labelled one would break a uniqueness rule;
// under a plain UPDATE the same clash is an error and stops the whole handover. Clips are matched
// by identifier or path and get both new values, so a clip known only by its old path ends up tied
// to the new identifier as well.
constexpr HandedOver kHandedOver[] = {
    {"video_manual_overrides", "UPDATE OR REPLACE video_manual_overrides SET video_id = ?2 WHERE video_id = ?1"},
    {"video_event_type_overrides",
     "UPDATE OR REPLACE video_event_type_overrides SET video_id = ?2 WHERE video_id = ?1"},
    {"video_manual_timeline_events",
     "UPDATE OR REPLACE video_manual_timeline_events SET video_id = ?2 WHERE video_id = ?1"},
    {"analysis_corrections", "UPDATE analysis_corrections SET video_id = ?2 WHERE video_id = ?1"},
    {"video_locations", "UPDATE OR REPLACE video_locations SET video_id = ?2 WHERE video_id = ?1"},
    {"video_location_suggestions", "UPDATE video_location_suggestions SET video_id = ?2 WHERE video_id = ?1"},
    {"location_frame_anchors", "UPDATE location_frame_anchors SET video_id = ?2 WHERE video_id = ?1"},
    {"location_match_skips", "UPDATE location_match_skips SET video_id = ?2 WHERE video_id = ?1"},
    {"saved_cut_clips",
     "UPDATE saved_cut_clips SET source_video_id = ?2, source_path = ?4 WHERE source_video_id = ?1 OR source_path = ?3",
     4},
};

}  // namespace

// Succeeds even when no table holds the identifier, so success does not tell that the video
// existed.
Status delete_video_from_library(std::string_view database, std::optional<std::string_view> auth_token,
                                 std::string_view video_id) {
    const std::string id(trim(video_id));
    if (id.empty()) return fail("Missing video id for library removal.");
    auto session = open_for_removal(database, auth_token);
    if (!session) return fail(session.error());
    if (auto removed = remove_video_rows(*session->connection, id); !removed) return removed;
    append_runtime_log_line(kLibraryRemovalLog,
                            "library remove video_id=" + id + " db='" + database_location_for_log(database) + "'");
    return {};
}

Result<bool> move_video_to_replacement(std::string_view database, std::optional<std::string_view> auth_token,
                                       const VideoReplacement& replacement) {
    // Only the identifiers are trimmed and checked for being blank; the paths are bound as given.
    const std::string from(trim(replacement.from_video_id));
    const std::string to(trim(replacement.to_video_id));
    if (from.empty() || to.empty()) return fail("Missing video id for library removal.");
    // The same video: its next run replaces the old one as any new run does.
    if (from == to) return false;
    auto session = open_for_removal(database, auth_token);
    if (!session) return fail(session.error());
    // An open transaction makes it possible to pass over a missing table in place and to read the
    // row count of the videos deletion.
    auto transaction = session->connection->transaction(TransactionMode::Deferred);
    if (!transaction) return fail("Failed opening transaction for video removal: " + transaction.error());
    // The order fixes the numbering: the first entry is ?1 and the last ?4, as the handover
    // statements expect.
    const Value params[] = {from, to, replacement.from_path, replacement.to_path};
    for (const HandedOver& step : kHandedOver) {
        // Binds the first two values for most steps and all four for the clips.
        auto moved = transaction->execute(step.sql, std::span<const Value>(params, step.params));
        if (moved || is_missing_table(moved.error())) continue;
        return fail("Failed handing '" + from + "' over to '" + to + "' in " + std::string(step.table) + ": " +
                    moved.error());
    }
    // Must follow the handover: corrections, overrides and manual timeline events are also in the
    // removal list, and deleting first would destroy the rows that are to be kept.
    auto removed = delete_video_rows(*transaction, from);
    if (!removed) return fail(removed.error());
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing video removal: " + committed.error());
    }
    append_runtime_log_line(kLibraryRemovalLog, "library replace video_id=" + from + " by video_id=" + to + " db='" +
                                                    database_location_for_log(database) + "'");
    // False does not mean that nothing was done: rows of an identifier without a videos row have
    // still been handed over and committed.
    return *removed;
}

Result<std::optional<std::string>> delete_video_from_library_by_input_path(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view input_path) {
    const std::string path(trim(input_path));
    if (path.empty()) return fail("Missing input path for library removal.");
    auto session = open_for_removal(database, auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;

    // Declared outside the block so that it outlives the query, whose rows are released at the
    // closing brace before the deletions begin on the same connection.
    std::string video_id;
    {
        // Takes at most one match, so a call removes a single video even if several rows hold the
        // same path.
        auto rows = connection.query("SELECT video_id FROM videos WHERE input_path = ?1 LIMIT 1",
                                     {std::string_view(path)});
        if (!rows) return fail("Failed finding video by input path '" + path + "': " + rows.error());
        auto row = (*rows)->step();
        if (!row) return fail("Failed reading video by input path '" + path + "': " + row.error());
        // The step worked but found no row. An unknown path is logged and returned as an empty
        // success, which lets callers tell it from a database failure.
        if (!*row) {
            append_runtime_log_line(kLibraryRemovalLog, "library remove skipped missing input_path='" + path +
                                                            "' db='" + database_location_for_log(database) + "'");
            return std::optional<std::string>{};
        }
        auto id = (*rows)->read_text(0);
        if (!id) return fail("Failed reading video_id for input path '" + path + "': " + id.error());
        video_id = std::move(*id);
    }
    // The identifier goes on exactly as stored, without trimming, so the deletions match the row
    // that was found.
    if (auto removed = remove_video_rows(connection, video_id); !removed) {
        return fail("Failed deleting video '" + video_id + "' for input path '" + path + "': " + removed.error());
    }
    append_runtime_log_line(kLibraryRemovalLog, "library remove input_path='" + path + "' video_id=" + video_id +
                                                    " db='" + database_location_for_log(database) + "'");
    return std::optional<std::string>{std::move(video_id)};
}

}  // namespace orvane::processor::persistence
