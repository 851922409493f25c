/*
 * Turns a hand correction of a run into two writes that are committed together: one to the run's
 * row in video_outputs and one to the video's row in video_manual_overrides. The update functions
 * trim and check their input, open a session with its schema ensured, and describe the work as a
 * RunEdit. run_edit makes up to three attempts at it, each reading the current key frame first and
 * then sending the writes with the commit. Log lines and the removal of cached thumbnails follow
 * only after a successful edit.
 */
#include "processor/persistence/videos/manual_overrides.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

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

// Attempts of one edit; only a busy database makes it try again.
constexpr int kEditAttempts = 3;

// Takes ?1 as the video, ?2 as the value and ?3 as the time. On conflict only the named column and
// updated_at change, so a new drone name leaves a remembered VTX type as it was. SQL cannot bind a
// column name as a parameter, which is why it is joined into the text.
std::string override_upsert_sql(std::string_view column) {
    // The column is one of three fixed names chosen by the caller.
    const std::string name(column);
    return "INSERT INTO video_manual_overrides (video_id, " + name +
           ", updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(video_id) DO UPDATE SET " + name + " = excluded." + name +
           ", updated_at = excluded.updated_at";
}

// The time is taken when the batch is built, so a repeated attempt writes a fresh updated_at.
void add_override_upsert(StatementBatch& batch, std::string_view video_id, std::string_view column,
                         std::string_view value) {
    batch.add(override_upsert_sql(column), {video_id, value, iso8601_utc_now()},
              "Failed writing video manual override '" + std::string(column) + "': ");
}

struct EditFailure {
    std::string text;
    // Lets run_edit try again; with false the text goes straight to the caller.
    bool busy = false;
};

// What an edit writes once it has read the run's key frame, and the words of its failures.
struct RunEdit {
    // The three views own nothing, so the strings behind them must outlive run_edit. The callers
    // keep the trimmed ids in a local for that reason.
    std::string_view action;
    std::string_view video_id;
    std::string_view run_id;
    std::string read_prefix;      //!< a failed read of the run's row
    std::string read_row_prefix;  //!< a failure while its row is read
    std::string commit_prefix;
    // Called once in each attempt that finds the run, so up to three times for one edit. It must
    // build a new batch each time and have no other effect. Its first statement has to be the
    // update of video_outputs, because attempt_run_edit judges by that statement's change count
    // whether the run exists.
    std::function<StatementBatch(const std::optional<std::string>& keyframe)> writes;
};

// One attempt: the run's row is read in a transaction that takes no lock yet,
// then the writes and the commit go out in one request.
tl::expected<std::optional<std::string>, EditFailure> attempt_run_edit(Connection& connection, const RunEdit& edit,
                                                                        TransactionMode mode) {
    StatementBatch read;
    // Fetches the key frame as it is before the edit; the caller needs it to find the old
    // thumbnail. It also proves that the run exists before anything is written.
    read.add("SELECT keyframe_timestamp FROM video_outputs WHERE video_id = ?1 AND run_id = ?2",
             {edit.video_id, edit.run_id}, edit.read_prefix, edit.read_row_prefix);
    auto opened = connection.transaction_with(mode, read.statements());
    if (!opened) {
        const std::string open_prefix = "Failed opening transaction for " + std::string(edit.action) + ": ";
        return tl::unexpected(EditFailure{read.error_text(opened.error(), open_prefix),
                                          is_busy_error(opened.error().message)});
    }
    const StatementOutcome& row = opened->results.front();
    // A missing run is not a busy database, so this failure is reported without another attempt.
    if (row.rows.empty()) return tl::unexpected(EditFailure{not_found_text(edit.video_id, edit.run_id), false});
    // A value stored with another type than text counts as no key frame.
    std::optional<std::string> keyframe;
    if (!row.rows.front().empty()) {
        if (const auto* text = row.rows.front().front().if_text()) keyframe = *text;
    }
    // Built only now, since the builder is given the key frame that was just read.
    const StatementBatch writes = edit.writes(keyframe);
    auto done = opened->transaction.commit_with(writes.statements());
    if (!done) {
        return tl::unexpected(EditFailure{writes.error_text(done.error(), {}, edit.commit_prefix),
                                          is_busy_error(done.error().message)});
    }
    // The row read in the same transaction is the one the first write changes.
    if (done->empty() || done->front().changes == 0) {
        return tl::unexpected(EditFailure{not_found_text(edit.video_id, edit.run_id), false});
    }
    return keyframe;
}

// Runs the edit; the first attempt holds the write lock only while its write
// request runs, the later ones (after another writer got in between) take it first.
Result<std::optional<std::string>> run_edit(Connection& connection, const RunEdit& edit) {
    // Attempt 1 is deferred, attempts 2 and 3 are immediate. The waits between them are 25 ms and
    // 50 ms, so a busy database adds at most 75 ms of sleep; after the third attempt there is no
    // wait.
    for (int attempt = 1;; ++attempt) {
        const TransactionMode mode = attempt == 1 ? TransactionMode::Deferred : TransactionMode::Immediate;
        auto done = attempt_run_edit(connection, edit, mode);
        if (done) return std::move(*done);
        // Errors other than busy end the loop at once, as repeating them would not help.
        if (!done.error().busy || attempt == kEditAttempts) return fail(std::move(done.error().text));
        std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    }
}

// Shared by the drone name and the VTX type, whose column has the same name in both tables. It
// expects trimmed ids and a checked value, and ignores the key frame that run_edit returns.
Status update_video_metadata_field(std::string_view location, const std::optional<std::string>& token,
                                   std::string_view video_id, std::string_view run_id, std::string_view column,
                                   std::string_view value) {
    constexpr std::string_view kAction = "metadata update";
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    const std::string update_prefix = "Failed updating video metadata field '" + std::string(column) + "': ";
    // The read and the update share one prefix, so a caller sees the same wording whichever of
    // them failed. The lambda may capture by reference because run_edit finishes before this
    // function returns.
    RunEdit edit{kAction, video_id, run_id, update_prefix, update_prefix, "Failed committing metadata update: ",
                 [&](const std::optional<std::string>&) {
                     StatementBatch writes;
                     // The column is one of two fixed names chosen by the caller.
                     writes.add("UPDATE video_outputs SET " + std::string(column) +
                                    " = ?3 WHERE video_id = ?1 AND run_id = ?2",
                                {video_id, run_id, value}, update_prefix);
                     // Comes second, after the update of the run, to keep the change count of that
                     // update in front.
                     add_override_upsert(writes, video_id, column, value);
                     return writes;
                 }};
    if (auto done = run_edit(*session->connection, edit); !done) return fail(done.error());
    append_runtime_log_line("persistence", "metadata update video_id=" + std::string(video_id) +
                                               " run_id=" + std::string(run_id) + " field=" + std::string(column) +
                                               " value='" + std::string(value) + "' db='" + database_location_for_log(location) +
                                               "'");
    return {};
}

// Owns its copies, so views into it stay valid for as long as the caller holds it.
struct TrimmedIds {
    std::string video_id;
    std::string run_id;
};

// Trims before testing, so an id of nothing but blanks is refused like an empty one.
Result<TrimmedIds> trimmed_ids(std::string_view video_id, std::string_view run_id, std::string_view missing_text) {
    TrimmedIds ids{std::string(trim(video_id)), std::string(trim(run_id))};
    if (ids.video_id.empty() || ids.run_id.empty()) return fail(std::string(missing_text));
    return ids;
}

}  // namespace

Result<DatabaseSession> open_manual_edit_session(std::string_view action, std::string_view location,
                                                 const std::optional<std::string>& token) {
    std::optional<std::string_view> token_view;
    // The view points into the caller's token, which therefore has to live through the opening
    // call.
    if (token) token_view = *token;
    // A local file's connection is kept from the last edit or persist, with its statements prepared.
    auto session = open_kept_session_for(action, location, token_view);
    if (!session) return fail(session.error());
    apply_local_pragmas_or_warn(*session->connection, location, action);
    if (auto ensured = ensure_schema_once(*session->connection, "manual edits", ensure_manual_override_schema);
        !ensured) {
        return fail(ensured.error());
    }
    return session;
}

// The first match wins, so the order of the tests is part of the result: "Analog DJI" becomes
// "digital_dji" because the DJI test stands before the analog one. Matching ignores ASCII case,
// but text that matches nothing comes back with its case kept.
std::string normalize_manual_vtx_type(std::string_view text) {
    const std::string trimmed(trim(text));
    const std::string lowered = to_ascii_lower(trimmed);
    if (contains(lowered, "walksnail") || contains(lowered, "avatarg")) return "digital_walksnail";
    // Several spellings lead to one key. The key returned here must stay identical to the one for
    // "hdz" below, or one type would be stored under two keys.
    for (std::string_view part : {"hdzero", "hd zero", "digitil_hdzero", "digital_hdzero", "digial_hdzero"}) {
        if (contains(lowered, part)) return "digitil_hdzero";
    }
    if (lowered == "digital_dji") return "digital_dji";
    // The short forms must be the whole text, as they are too short for a substring search.
    if (lowered == "hdz") return "digitil_hdzero";
    if (lowered == "dji") return "digital_dji";
    // "dji" has to follow a space or lead the text with a space after it: "Team DJI" and "DJI O3"
    // match, while "djinn" and "o3-dji" do not.
    if (contains(lowered, " dji") || lowered.starts_with("dji ")) return "digital_dji";
    if (contains(lowered, "analog")) return "analog";
    for (std::string_view part : {"action camera", "action_camera", "action-camera"}) {
        if (contains(lowered, part)) return "action_camera";
    }
    return trimmed;
}

Status ensure_manual_override_schema(Connection& connection) { return ensure_manual_edit_schema(connection); }

// Runs the same upsert as add_override_upsert, but at once on the given connection, for callers
// that do not collect a batch. It opens no transaction of its own.
Status upsert_video_manual_override(Connection& connection, std::string_view video_id, std::string_view column,
                                    std::string_view value) {
    if (auto done = connection.execute(override_upsert_sql(column), {video_id, value, iso8601_utc_now()}); !done) {
        return fail("Failed writing video manual override '" + std::string(column) + "': " + done.error());
    }
    return {};
}

void remove_cached_keyframe_thumbnails(std::string_view video_id, std::string_view run_id,
                                       const std::optional<std::string>& previous,
                                       const std::optional<std::string>& next) {
    // Loops over pointers so that neither optional is copied. If both hold the same time, the
    // second removal finds no file and does no harm.
    for (const auto* time : {&previous, &next}) {
        if (!*time) continue;
        const std::string_view trimmed = trim(**time);
        if (trimmed.empty()) continue;
        // Video "v1", run "r1" and time "00:12" give the key "v1-r1-00:12". The time is trimmed so
        // that blanks around a stored value do not lead to another file.
        const std::string key = std::string(video_id) + "-" + std::string(run_id) + "-" + std::string(trimmed);
        // The overload with an error code does not throw on a file system error. A missing file is
        // the normal case here, and a file that cannot be removed must not turn a committed edit
        // into a failure.
        std::error_code ignored;
        std::filesystem::remove(cached_thumbnail_path_for_key(key), ignored);
    }
}

Result<std::string> update_video_run_drone_name(std::string_view location, const std::optional<std::string>& token,
                                                std::string_view video_id, std::string_view run_id,
                                                std::string_view drone_name) {
    auto ids = trimmed_ids(video_id, run_id, "Missing video or run id for drone-name update.");
    if (!ids) return fail(ids.error());
    // The normalised name is both stored and returned, so the caller can show exactly what the
    // database holds. An empty result is reported as a missing name.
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
    // Has to be tested before normalising, which returns blank input as an empty string that would
    // then be stored as the type.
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
    // Only trimmed and tested for being blank; the format of the time is not checked here.
    const std::string value(trim(keyframe_timestamp));
    if (value.empty()) return fail("Keyframe timestamp must not be empty.");

    constexpr std::string_view kAction = "keyframe update";
    auto session = open_manual_edit_session(kAction, location, token);
    if (!session) return fail(session.error());
    RunEdit edit{kAction, ids->video_id, ids->run_id, "Failed reading current keyframe timestamp: ",
                 "Failed reading current keyframe row: ", "Failed committing keyframe update: ",
                 [&](const std::optional<std::string>&) {
                     StatementBatch writes;
                     // thumbnail_uri is cleared in the same statement because it belongs to the
                     // previous key frame.
                     writes.add("UPDATE video_outputs SET keyframe_timestamp = ?3, thumbnail_uri = NULL, "
                                "keyframe_edited = 1 WHERE video_id = ?1 AND run_id = ?2",
                                {ids->video_id, ids->run_id, value}, "Failed updating keyframe timestamp: ");
                     add_override_upsert(writes, ids->video_id, "keyframe_timestamp", value);
                     return writes;
                 }};
    auto previous = run_edit(*session->connection, edit);
    if (!previous) return fail(previous.error());
    // Waits for the commit, so a failed edit leaves the cached files alone. The new time's file
    // goes too, so that an image left from an earlier choice of the same time is not used again.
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
    RunEdit edit{kAction, ids->video_id, ids->run_id, "Failed reading current keyframe timestamp: ",
                 "Failed reading current keyframe row: ", "Failed committing keyframe removal: ",
                 [&](const std::optional<std::string>&) {
                     StatementBatch writes;
                     // Sets keyframe_edited here as well, so a removal counts as an edit just like
                     // a new time does.
                     writes.add("UPDATE video_outputs SET keyframe_timestamp = NULL, thumbnail_uri = NULL, "
                                "keyframe_edited = 1 WHERE video_id = ?1 AND run_id = ?2",
                                {ids->video_id, ids->run_id}, "Failed clearing keyframe timestamp: ");
                     // A plain UPDATE and not the upsert: a video without a remembered correction
                     // gets no row, and a remembered drone name or VTX type stays.
                     writes.add("UPDATE video_manual_overrides\n         SET keyframe_timestamp = NULL,\n"
                                "             updated_at = ?2\n         WHERE video_id = ?1",
                                {ids->video_id, iso8601_utc_now()},
                                "Failed clearing video manual override 'keyframe_timestamp': ");
                     return writes;
                 }};
    auto previous = run_edit(*session->connection, edit);
    if (!previous) return fail(previous.error());
    // There is no new key frame, so only the previous one's thumbnail is removed.
    remove_cached_keyframe_thumbnails(ids->video_id, ids->run_id, *previous, std::nullopt);
    append_runtime_log_line("persistence", "keyframe remove video_id=" + ids->video_id + " run_id=" + ids->run_id +
                                               " db='" + database_location_for_log(location) + "'");
    return {};
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
