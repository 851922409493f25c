// Run lookups on a connection of their own; none of them writes a row.
#include "processor/persistence/run_lookups.hpp"

#include <system_error>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

constexpr std::string_view kRunLookupsLog = "persistence";

// The closed keys as SQL string literals, quotes doubled, joined by ", ".
std::string closed_event_key_literals() {
    // The list is pasted into the query text because a bound parameter stands for a single value,
    // not for the whole list of an IN.
    std::string list;
    for (std::string_view key : analytics::closed_event_keys()) {
        if (!list.empty()) list += ", ";
        list += '\'';
        for (char c : key) {
            // A key such as a'b becomes 'a''b', so the quote inside it does not end the literal.
            if (c == '\'') list += '\'';
            list += c;
        }
        list += '\'';
    }
    return list;
}

}  // namespace

Result<std::optional<std::string>> fetch_latest_run_id_for_video(std::string_view database,
                                                                 std::optional<std::string_view> auth_token,
                                                                 std::string_view video_id) {
    auto session = open_session(database, auth_token);
    if (!session) return fail(session.error());
    // Compared as text, "9" would rank above "10"; the cast ranks them as numbers. Text that does
    // not start with a number casts to 0, and run_id then settles ties, so repeated calls pick the
    // same run.
    auto rows = session->connection->query(
        "SELECT run_id FROM video_outputs WHERE video_id = ?1 "
        "ORDER BY CAST(created_at AS INTEGER) DESC, run_id DESC LIMIT 1",
        {video_id});
    if (!rows) return fail("Failed querying latest run_id: " + rows.error());
    auto row = (*rows)->step();
    // The step has two levels: a failed Result is a database error, while a successful false means
    // there is no row. The second is a normal answer here and becomes an empty optional.
    if (!row) return fail("Failed iterating latest run_id row: " + row.error());
    if (!*row) return std::optional<std::string>{};
    auto run_id = (*rows)->read_text(0);
    if (!run_id) return fail("Failed reading run_id: " + run_id.error());
    return std::optional<std::string>{std::move(*run_id)};
}

Result<std::string> load_artifact_payload_for_run(std::string_view database,
                                                  std::optional<std::string_view> auth_token,
                                                  std::string_view video_id, std::string_view run_id) {
    // Declared outside the block so that the path outlives the session, which ends with the block;
    // no session of this function stays open while a possibly large file is read.
    std::string artifact_uri;
    {
        auto session = open_session(database, auth_token);
        if (!session) return fail(session.error());
        auto rows = session->connection->query(
            "SELECT artifact_uri FROM video_outputs WHERE video_id = ?1 AND run_id = ?2 LIMIT 1", {video_id, run_id});
        if (!rows) return fail("Failed querying artifact_uri for run: " + rows.error());
        auto row = (*rows)->step();
        if (!row) return fail("Failed iterating artifact_uri row: " + row.error());
        // Unlike the latest-run lookup, a missing row is an error here, since the caller asked for
        // one particular run.
        if (!*row) return fail("No artifact row found for requested run.");
        auto uri = (*rows)->read_text(0);
        if (!uri) return fail("Failed reading artifact_uri: " + uri.error());
        artifact_uri = std::move(*uri);
    }
    // The path comes from a row: read only a regular file, within the cap.
    auto payload = read_regular_file(std::filesystem::path(artifact_uri), kMaxArtifactFileBytes);
    if (!payload) return fail("Failed reading artifact '" + artifact_uri + "': " + payload.error());
    // The whole document is checked before it is returned, so a caller gets either valid UTF-8 or
    // an error, not a repaired text.
    if (!is_valid_utf8(*payload)) {
        return fail("Failed reading artifact '" + artifact_uri + "': stream did not contain valid UTF-8");
    }
    // The move takes the text out of the Result; returning *payload alone would copy the document.
    return std::move(*payload);
}

Result<std::string> library_video_id_for_input(const std::filesystem::path& input_path,
                                               const std::optional<std::string>& database,
                                               const std::optional<std::string>& auth_token) {
    // Without a location the library is skipped and the identifier comes from the path alone, so
    // this function still answers when no database is configured.
    const auto location = resolve_database_location(database);
    if (location) {
        auto session = open_session_for("video lookup", *location, resolve_auth_token(auth_token));
        if (!session) return fail(session.error());
        // Kept in a named string because the query is given only a view of it. The match is plain
        // equality, so another spelling of the same file, such as a relative path, finds no row.
        const std::string path = utf8_lossy(input_path.native());
        auto rows = session->connection->query("SELECT video_id FROM videos WHERE input_path = ?1 LIMIT 1",
                                               {std::string_view(path)});
        // A library that never stored a video has no table for it; a remote one says so at the first row.
        const auto missing_table = [](const std::string& error) {
            // Matches on the wording of SQLite's message, as the error arrives as text; any other
            // failure is still reported to the caller.
            return error.find("no such table") != std::string::npos;
        };
        if (!rows && !missing_table(rows.error())) {
            return fail("Failed finding video by input path '" + path + "': " + rows.error());
        }
        if (rows) {
            auto row = (*rows)->step();
            // With a missing table the row stays an error here, so the next condition is false and
            // control falls through to the derived identifier.
            if (!row && !missing_table(row.error())) {
                return fail("Failed reading video by input path '" + path + "': " + row.error());
            }
            if (row && *row) {
                auto id = (*rows)->read_optional_text(0);
                if (!id) return fail("Failed reading video_id for input path '" + path + "': " + id.error());
                // A NULL or blank identifier counts as not found. Trimming serves only this test:
                // a stored " ab " is returned with its spaces.
                if (*id && !trim(**id).empty()) return std::move(**id);
            }
        }
    }
    // Reached without a location, without a videos table, without a matching row, or when the
    // stored identifier is NULL or blank.
    return derive_video_id_for_input(input_path);
}

Result<bool> persisted_new_taxonomy_run_exists_for_input(const std::filesystem::path& input_path,
                                                         const TaxonomyCheckOptions& options) {
    // A given video_id is used as it stands and the path is not derived at all. Otherwise
    // derivation comes before the database check, so its failure is returned even when no database
    // is configured.
    auto derived = options.video_id ? Result<std::string>(*options.video_id) : derive_video_id_for_input(input_path);
    if (!derived) return fail(derived.error());
    const std::string video_id = std::move(*derived);
    const auto database = resolve_database_location(options.database_url);
    if (!database) return false;
    const auto auth_token = resolve_auth_token(options.auth_token);
    const std::string display_path = utf8_lossy(input_path.native());

    auto session = open_session_for("taxonomy check", *database, auth_token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    apply_local_pragmas_or_warn(connection, *database, "taxonomy check");

    // One qualifying run of the video is enough, even if newer runs have no such rows. Object and
    // location rows count by their presence alone, while an event row must also carry a closed
    // key. Its key is trimmed and lowercased first, so " ABC " matches a closed key abc; a closed
    // key containing capitals would match nothing. COALESCE turns a NULL key into an empty string
    // before the comparison.
    const std::string sql =
        "SELECT 1 FROM video_outputs AS vo WHERE vo.video_id = ?1 AND ("
        "EXISTS (SELECT 1 FROM run_object_extractions AS o WHERE o.video_id = vo.video_id AND o.run_id = vo.run_id) "
        "OR EXISTS (SELECT 1 FROM run_location_extractions AS l "
        "WHERE l.video_id = vo.video_id AND l.run_id = vo.run_id) "
        "OR EXISTS (SELECT 1 FROM run_event_extractions AS e WHERE e.video_id = vo.video_id AND e.run_id = vo.run_id "
        "AND lower(trim(COALESCE(e.event_key, ''))) IN (" +
        closed_event_key_literals() + "))) LIMIT 1";
    auto rows = connection.query(sql, {std::string_view(video_id)});
    if (!rows) {
        // A missing table means that nothing was stored in this form yet, so the answer is false
        // rather than an error.
        if (rows.error().find("no such table") != std::string::npos) return false;
        return fail("Failed checking persisted taxonomy state: " + rows.error());
    }
    auto row = (*rows)->step();
    if (!row) return fail("Failed reading persisted taxonomy check row: " + row.error());
    // The query selects a constant with LIMIT 1, so whether a row came back is the whole answer
    // and no column is read.
    const bool exists = *row;
    append_runtime_log_line(kRunLookupsLog, "existing taxonomy check file='" + display_path + "' video_id=" + video_id +
                                              " db='" + database_location_for_log(*database) +
                                              "' exists=" + (exists ? "true" : "false"));
    return exists;
}

}  // namespace orvane::processor::persistence
