#include "processor/persistence/library_removal.hpp"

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

// The deletions of one video in one deferred transaction, sent with its
// BEGIN and COMMIT as one batch (one request to a remote database, so the
// write lock is held for no round trip); any failure rolls every deletion
// back. A table the database lacks is left out and the rest sent again.
Status remove_video_rows(Connection& connection, const std::string& video_id) {
    std::vector<std::string_view> tables(kLibraryRemovalTables.begin(), kLibraryRemovalTables.end());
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
        if (error.stage == BatchError::Stage::Statement && error.index < tables.size() &&
            error.message.find("no such table") != std::string::npos) {
            tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(error.index));
            continue;
        }
        return fail(batch.error_text(error, "Failed opening transaction for video removal: ",
                                     "Failed committing video removal: "));
    }
}

}  // namespace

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

Result<std::optional<std::string>> delete_video_from_library_by_input_path(
    std::string_view database, std::optional<std::string_view> auth_token, std::string_view input_path) {
    const std::string path(trim(input_path));
    if (path.empty()) return fail("Missing input path for library removal.");
    auto session = open_for_removal(database, auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;

    std::string video_id;
    {
        auto rows = connection.query("SELECT video_id FROM videos WHERE input_path = ?1 LIMIT 1",
                                     {std::string_view(path)});
        if (!rows) return fail("Failed finding video by input path '" + path + "': " + rows.error());
        auto row = (*rows)->step();
        if (!row) return fail("Failed reading video by input path '" + path + "': " + row.error());
        if (!*row) {
            append_runtime_log_line(kLibraryRemovalLog, "library remove skipped missing input_path='" + path +
                                                            "' db='" + database_location_for_log(database) + "'");
            return std::optional<std::string>{};
        }
        auto id = (*rows)->read_text(0);
        if (!id) return fail("Failed reading video_id for input path '" + path + "': " + id.error());
        video_id = std::move(*id);
    }
    if (auto removed = remove_video_rows(connection, video_id); !removed) {
        return fail("Failed deleting video '" + video_id + "' for input path '" + path + "': " + removed.error());
    }
    append_runtime_log_line(kLibraryRemovalLog, "library remove input_path='" + path + "' video_id=" + video_id +
                                                    " db='" + database_location_for_log(database) + "'");
    return std::optional<std::string>{std::move(video_id)};
}

}  // namespace orvane::processor::persistence
