#include "processor/persistence/videos/manual_overrides.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "processor/diagnostics.hpp"
#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos/edit_session.hpp"
#include "processor/video_tools.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

std::string not_found_text(std::string_view video_id, std::string_view run_id) {
    return "Video metadata row not found for video '" + std::string(video_id) + "' run '" + std::string(run_id) +
           "'.";
}

Status run_schema_statement(Connection& connection, std::string_view sql, std::string_view prefix) {
    if (auto done = connection.execute(sql); !done) return fail(std::string(prefix) + done.error());
    return {};
}

Status with_prefix(Status status, std::string_view prefix) {
    if (!status) return fail(std::string(prefix) + status.error());
    return {};
}

Result<Transaction> begin_edit(Connection& connection, std::string_view action) {
    auto transaction = connection.transaction();
    if (!transaction) return fail("Failed opening transaction for " + std::string(action) + ": " + transaction.error());
    return transaction;
}

Status update_video_metadata_field(std::string_view location, const std::optional<std::string>& token,
                                   std::string_view video_id, std::string_view run_id, std::string_view column,
                                   std::string_view value) {
    constexpr std::string_view kAction = "metadata update";
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = begin_edit(connection, kAction);
    if (!transaction) return fail(transaction.error());

    // The column is one of two fixed names chosen by the caller.
    const std::string sql =
        "UPDATE video_outputs SET " + std::string(column) + " = ?3 WHERE video_id = ?1 AND run_id = ?2";
    auto changed = connection.execute(sql, {video_id, run_id, value});
    if (!changed) return fail("Failed updating video metadata field '" + std::string(column) + "': " + changed.error());
    if (*changed == 0) return fail(not_found_text(video_id, run_id));
    if (auto remembered = upsert_video_manual_override(connection, video_id, column, value); !remembered) {
        return remembered;
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing metadata update: " + committed.error());
    }
    append_runtime_log_line("persistence", "metadata update video_id=" + std::string(video_id) +
                                               " run_id=" + std::string(run_id) + " field=" + std::string(column) +
                                               " value='" + std::string(value) + "' db='" + database_location_for_log(location) +
                                               "'");
    return {};
}

Result<std::optional<std::string>> read_current_keyframe(Connection& connection, std::string_view video_id,
                                                         std::string_view run_id) {
    auto statement = connection.query("SELECT keyframe_timestamp FROM video_outputs WHERE video_id = ?1 AND run_id = ?2",
                                      {video_id, run_id});
    if (!statement) return fail("Failed reading current keyframe timestamp: " + statement.error());
    auto row = (*statement)->step();
    if (!row) return fail("Failed reading current keyframe row: " + row.error());
    if (!*row) return fail(not_found_text(video_id, run_id));
    // A value stored with another type than text counts as no key frame.
    auto value = (*statement)->column_value(0);
    if (const auto* text = value.if_text()) return std::optional<std::string>(*text);
    return std::optional<std::string>();
}

struct TrimmedIds {
    std::string video_id;
    std::string run_id;
};

Result<TrimmedIds> trimmed_ids(std::string_view video_id, std::string_view run_id, std::string_view missing_text) {
    TrimmedIds ids{std::string(trim(video_id)), std::string(trim(run_id))};
    if (ids.video_id.empty() || ids.run_id.empty()) return fail(std::string(missing_text));
    return ids;
}

}  // namespace

Result<DatabaseSession> open_manual_edit_session(std::string_view action, std::string_view location,
                                                 const std::optional<std::string>& token) {
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    auto session = open_session_for(action, location, token_view);
    if (!session) return fail(session.error());
    apply_local_pragmas_or_warn(*session->connection, location, action);
    if (auto ensured = ensure_manual_override_schema(*session->connection); !ensured) return fail(ensured.error());
    return session;
}

std::string normalize_manual_vtx_type(std::string_view text) {
    const std::string trimmed(trim(text));
    const std::string lowered = to_ascii_lower(trimmed);
    if (contains(lowered, "walksnail") || contains(lowered, "avatarg")) return "digital_walksnail";
    for (std::string_view part : {"hdzero", "hd zero", "digitil_hdzero", "digital_hdzero", "digial_hdzero"}) {
        if (contains(lowered, part)) return "digitil_hdzero";
    }
    if (lowered == "digital_dji") return "digital_dji";
    if (lowered == "hdz") return "digitil_hdzero";
    if (lowered == "dji") return "digital_dji";
    if (contains(lowered, " dji") || lowered.starts_with("dji ")) return "digital_dji";
    if (contains(lowered, "analog")) return "analog";
    for (std::string_view part : {"action camera", "action_camera", "action-camera"}) {
        if (contains(lowered, part)) return "action_camera";
    }
    return trimmed;
}

Status ensure_manual_override_schema(Connection& connection) {
    if (auto s = run_schema_statement(connection, schema_sql::kCreateVideoOutputs, "Failed ensuring metadata table: ");
        !s) {
        return s;
    }
    if (auto s = run_schema_statement(connection, schema_sql::kCreateEventDefinitions,
                                      "Failed ensuring event definitions table: ");
        !s) {
        return s;
    }
    if (auto s = run_schema_statement(connection, schema_sql::kCreateRunEventExtractions,
                                      "Failed ensuring event extraction table: ");
        !s) {
        return s;
    }
    if (auto s = ensure_run_event_extractions_columns(connection); !s) return s;
    if (auto s = with_prefix(ensure_video_outputs_columns(connection), "Failed ensuring video_outputs columns: "); !s) {
        return s;
    }
    if (auto s = with_prefix(ensure_manual_override_tables(connection), "Failed ensuring manual override tables: ");
        !s) {
        return s;
    }
    return with_prefix(ensure_definition_tables(connection), "Failed ensuring taxonomy seed rows: ");
}

Status upsert_video_manual_override(Connection& connection, std::string_view video_id, std::string_view column,
                                    std::string_view value) {
    // The column is one of three fixed names chosen by the caller.
    const std::string name(column);
    const std::string sql = "INSERT INTO video_manual_overrides (video_id, " + name +
                            ", updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(video_id) DO UPDATE SET " + name +
                            " = excluded." + name + ", updated_at = excluded.updated_at";
    if (auto done = connection.execute(sql, {video_id, value, iso8601_utc_now()}); !done) {
        return fail("Failed writing video manual override '" + name + "': " + done.error());
    }
    return {};
}

void remove_cached_keyframe_thumbnails(std::string_view video_id, std::string_view run_id,
                                       const std::optional<std::string>& previous,
                                       const std::optional<std::string>& next) {
    for (const auto* time : {&previous, &next}) {
        if (!*time) continue;
        const std::string_view trimmed = trim(**time);
        if (trimmed.empty()) continue;
        const std::string key = std::string(video_id) + "-" + std::string(run_id) + "-" + std::string(trimmed);
        std::error_code ignored;
        std::filesystem::remove(cached_thumbnail_path_for_key(key), ignored);
    }
}

Result<std::string> update_video_run_drone_name(std::string_view location, const std::optional<std::string>& token,
                                                std::string_view video_id, std::string_view run_id,
                                                std::string_view drone_name) {
    auto ids = trimmed_ids(video_id, run_id, "Missing video or run id for drone-name update.");
    if (!ids) return fail(ids.error());
    auto name = normalize_drone_name_field(trim(drone_name));
    if (!name) return fail("Drone name must not be empty.");
    if (auto done = update_video_metadata_field(location, token, ids->video_id, ids->run_id, "drone_name", *name);
        !done) {
        return fail(done.error());
    }
    return *name;
}

Result<std::string> update_video_run_vtx_type(std::string_view location, const std::optional<std::string>& token,
                                              std::string_view video_id, std::string_view run_id,
                                              std::string_view vtx_type) {
    auto ids = trimmed_ids(video_id, run_id, "Missing video or run id for VTX update.");
    if (!ids) return fail(ids.error());
    if (trim(vtx_type).empty()) return fail("VTX type must not be empty.");
    const std::string stored = normalize_manual_vtx_type(vtx_type);
    if (auto done = update_video_metadata_field(location, token, ids->video_id, ids->run_id, "vtx_type", stored);
        !done) {
        return fail(done.error());
    }
    return stored;
}

Result<std::string> update_video_run_keyframe_timestamp(std::string_view location,
                                                        const std::optional<std::string>& token,
                                                        std::string_view video_id, std::string_view run_id,
                                                        std::string_view keyframe_timestamp) {
    auto ids = trimmed_ids(video_id, run_id, "Missing video or run id for keyframe update.");
    if (!ids) return fail(ids.error());
    const std::string value(trim(keyframe_timestamp));
    if (value.empty()) return fail("Keyframe timestamp must not be empty.");

    constexpr std::string_view kAction = "keyframe update";
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = begin_edit(connection, kAction);
    if (!transaction) return fail(transaction.error());
    auto previous = read_current_keyframe(connection, ids->video_id, ids->run_id);
    if (!previous) return fail(previous.error());
    auto changed = connection.execute(
        "UPDATE video_outputs SET keyframe_timestamp = ?3, thumbnail_uri = NULL, keyframe_edited = 1 "
        "WHERE video_id = ?1 AND run_id = ?2",
        {ids->video_id, ids->run_id, value});
    if (!changed) return fail("Failed updating keyframe timestamp: " + changed.error());
    if (*changed == 0) return fail(not_found_text(ids->video_id, ids->run_id));
    if (auto remembered = upsert_video_manual_override(connection, ids->video_id, "keyframe_timestamp", value);
        !remembered) {
        return fail(remembered.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing keyframe update: " + committed.error());
    }
    remove_cached_keyframe_thumbnails(ids->video_id, ids->run_id, *previous, value);
    append_runtime_log_line("persistence", "keyframe update video_id=" + ids->video_id + " run_id=" + ids->run_id +
                                               " value='" + value + "' db='" + database_location_for_log(location) + "'");
    return value;
}

Status clear_video_run_keyframe_timestamp(std::string_view location, const std::optional<std::string>& token,
                                          std::string_view video_id, std::string_view run_id) {
    auto ids = trimmed_ids(video_id, run_id, "Missing video or run id for keyframe removal.");
    if (!ids) return fail(ids.error());

    constexpr std::string_view kAction = "keyframe removal";
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto transaction = begin_edit(connection, kAction);
    if (!transaction) return fail(transaction.error());
    auto previous = read_current_keyframe(connection, ids->video_id, ids->run_id);
    if (!previous) return fail(previous.error());
    auto changed = connection.execute(
        "UPDATE video_outputs SET keyframe_timestamp = NULL, thumbnail_uri = NULL, keyframe_edited = 1 "
        "WHERE video_id = ?1 AND run_id = ?2",
        {ids->video_id, ids->run_id});
    if (!changed) return fail("Failed clearing keyframe timestamp: " + changed.error());
    if (*changed == 0) return fail(not_found_text(ids->video_id, ids->run_id));
    if (auto cleared = connection.execute(
            "UPDATE video_manual_overrides\n         SET keyframe_timestamp = NULL,\n             updated_at = ?2\n"
            "         WHERE video_id = ?1",
            {ids->video_id, iso8601_utc_now()});
        !cleared) {
        return fail("Failed clearing video manual override 'keyframe_timestamp': " + cleared.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing keyframe removal: " + committed.error());
    }
    remove_cached_keyframe_thumbnails(ids->video_id, ids->run_id, *previous, std::nullopt);
    append_runtime_log_line("persistence", "keyframe remove video_id=" + ids->video_id + " run_id=" + ids->run_id +
                                               " db='" + database_location_for_log(location) + "'");
    return {};
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
