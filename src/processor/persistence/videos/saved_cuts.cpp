/*
 * Stores, lists, loads and deletes named cuts, each a row in saved_cuts with its ordered clips in
 * saved_cut_clips. Every public call opens its own session through open_cut_session, which also
 * ensures the tables. Input is trimmed and checked before the session opens, so a rejected request
 * never reaches the database. Writes and deletes go out as one atomic batch covering both tables,
 * while the two read paths share one SELECT and one row decoder whose column order must match. The
 * only state kept between calls is a pair of counters used in generated ids.
 */
#include "processor/persistence/videos/saved_cuts.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::saved_cuts {
namespace {

// Suffixes for generated cut and clip ids. They keep ids apart when two are made at the same clock
// reading, and being atomic they give concurrent calls different numbers. Both restart at 0 with
// the process, where the clock part of the id takes over.
std::atomic<std::uint64_t> cut_counter{0};
std::atomic<std::uint64_t> clip_counter{0};

std::string nanoseconds_text() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count; "0" keeps a minus sign out of the ids, which
    // use hyphens as separators.
    return ns < 0 ? std::string("0") : std::to_string(ns);
}

// Folds blank text into absent, so "  a " becomes "a" and "   " is treated like a value that was
// not given.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed(trim(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The finite check is needed for infinity, which would pass the comparison with zero. Zero,
// negatives and NaN become absent and cause no error.
std::optional<double> positive_finite(std::optional<double> value) {
    if (value && std::isfinite(*value) && *value > 0.0) return value;
    return std::nullopt;
}

std::optional<std::int64_t> positive(std::optional<std::int64_t> value) {
    if (value && *value > 0) return value;
    return std::nullopt;
}

// Unlike positive(), this keeps 0, which is a valid number of seconds before or after an event.
std::optional<std::int64_t> non_negative(std::optional<std::int64_t> value) {
    if (value && *value >= 0) return value;
    return std::nullopt;
}

std::optional<std::string> cell_text(const Value& value) {
    if (const auto* text = value.if_text()) return *text;
    return std::nullopt;
}

// Accepts integer cells too, so a stored 30 reads as 30.0 and is not lost as absent.
std::optional<double> cell_real(const Value& value) {
    if (const auto* real = value.if_real()) return *real;
    if (const auto* integer = value.if_integer()) return static_cast<double>(*integer);
    return std::nullopt;
}

// Does not convert the other way: a cell holding the real 5.0 reads as absent.
std::optional<std::int64_t> cell_integer(const Value& value) {
    if (const auto* integer = value.if_integer()) return *integer;
    return std::nullopt;
}

// For columns a row cannot do without. The prefix names the column in the error, as the row
// decoders pass a different one for each.
Result<std::string> required_text(const Statement& row, int index, std::string_view error_prefix) {
    auto text = row.read_text(index);
    if (!text) return fail(std::string(error_prefix) + text.error());
    return text;
}

// Open, connect, pragmas (a warning only) and the saved-cut tables.
Result<DatabaseSession> open_cut_session(std::string_view action, std::string_view location,
                                         const std::optional<std::string>& token) {
    // The view points into the caller's token and copies nothing.
    std::optional<std::string_view> token_view;
    if (token) token_view = *token;
    auto session = open_session_for(action, location, token_view);
    if (!session) return fail(session.error());
    apply_local_pragmas_or_warn(*session->connection, location, action);
    // Comes before any statement on the cut tables, and a failure here ends the call, so the
    // queries that follow can rely on the tables.
    if (auto ensured = ensure_schema_once(*session->connection, "saved cut tables", ensure_saved_cut_tables);
        !ensured) {
        return fail("Failed ensuring saved cut tables: " + ensured.error());
    }
    return session;
}

// Count and duration are computed by subqueries, so a cut without clips is still returned, with a
// count of 0 and a NULL duration because SUM over no rows is NULL. Clips of 2.0 to 5.0 and 10.0 to
// 14.5 give 3.0 + 4.5 = 7.5, and a stored clip that ends before it starts adds 0. The trailing
// space lets callers append WHERE or ORDER BY. read_cut_row reads these columns by number, so a
// change of order must be made in both places.
constexpr std::string_view kCutSelect =
    "SELECT sc.cut_id, sc.name, sc.created_at, sc.updated_at, sc.last_export_name, sc.last_export_height, "
    "sc.last_export_fps, sc.export_artifact_uri, "
    "(SELECT COUNT(*) FROM saved_cut_clips clips WHERE clips.cut_id = sc.cut_id) AS clip_count, "
    "(SELECT SUM(MAX(0.0, clips.end_offset_seconds - clips.start_offset_seconds)) FROM saved_cut_clips clips "
    "WHERE clips.cut_id = sc.cut_id) AS total_duration_seconds "
    "FROM saved_cuts sc ";

// The id, name and two timestamps must be readable or the row fails; the export columns may be
// absent. The clips list is left empty for load_saved_cut to fill.
Result<SavedCut> read_cut_row(const Statement& row) {
    SavedCut cut;
    auto id = required_text(row, 0, "Failed reading saved cut id: ");
    if (!id) return fail(id.error());
    auto name = required_text(row, 1, "Failed reading saved cut name: ");
    if (!name) return fail(name.error());
    auto created = required_text(row, 2, "Failed reading saved cut created_at: ");
    if (!created) return fail(created.error());
    auto updated = required_text(row, 3, "Failed reading saved cut updated_at: ");
    if (!updated) return fail(updated.error());
    cut.cut_id = std::move(*id);
    cut.name = std::move(*name);
    cut.created_at = std::move(*created);
    cut.updated_at = std::move(*updated);
    cut.last_export_name = cell_text(row.column_value(4));
    cut.last_export_height = cell_integer(row.column_value(5));
    cut.last_export_fps = cell_real(row.column_value(6));
    cut.export_artifact_uri = cell_text(row.column_value(7));
    const auto count = cell_integer(row.column_value(8));
    // The sign is checked before the cast, since a negative number would turn into a huge unsigned
    // one.
    cut.clip_count = count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
    // Stays absent for a cut without clips, which is different from a duration of 0.
    cut.total_duration_seconds = cell_real(row.column_value(9));
    return cut;
}

// Column numbers follow the clip SELECT in load_saved_cut. The four texts are required and read
// first; a missing sort index or bound falls back to 0, and the remaining columns may be absent.
Result<SavedCutClip> read_clip_row(const Statement& row) {
    SavedCutClip clip;
    auto id = required_text(row, 0, "Failed reading saved clip id: ");
    if (!id) return fail(id.error());
    auto surface = required_text(row, 2, "Failed reading saved clip source_surface: ");
    if (!surface) return fail(surface.error());
    auto video = required_text(row, 4, "Failed reading saved clip source_video_id: ");
    if (!video) return fail(video.error());
    auto path = required_text(row, 6, "Failed reading saved clip source_path: ");
    if (!path) return fail(path.error());
    clip.clip_id = std::move(*id);
    clip.sort_index = cell_integer(row.column_value(1)).value_or(0);
    clip.source_surface = std::move(*surface);
    clip.source_label = cell_text(row.column_value(3));
    clip.source_video_id = std::move(*video);
    clip.source_run_id = cell_text(row.column_value(5));
    clip.source_path = std::move(*path);
    clip.event_offset_seconds = cell_real(row.column_value(7));
    clip.before_seconds = cell_integer(row.column_value(8));
    clip.after_seconds = cell_integer(row.column_value(9));
    clip.start_offset_seconds = cell_real(row.column_value(10)).value_or(0.0);
    clip.end_offset_seconds = cell_real(row.column_value(11)).value_or(0.0);
    clip.source_processed_fps = cell_real(row.column_value(12));
    clip.source_processed_height = cell_integer(row.column_value(13));
    clip.availability_state = cell_text(row.column_value(14));
    return clip;
}

// The clip checked and cleaned; `number` is its 1-based position.
Status normalize_clip(SavedCutClipInput& clip, std::size_t number) {
    // Used only in messages, so the first clip is reported as "clip 1". The clip is changed in
    // place, and after a failure it may be partly cleaned.
    const std::string n = std::to_string(number);
    clip.source_surface = std::string(trim(clip.source_surface));
    if (clip.source_surface.empty()) return fail("Saved cut clip " + n + " is missing source surface.");
    clip.source_video_id = std::string(trim(clip.source_video_id));
    if (clip.source_video_id.empty()) return fail("Saved cut clip " + n + " is missing source video id.");
    clip.source_path = std::string(trim(clip.source_path));
    if (clip.source_path.empty()) return fail("Saved cut clip " + n + " is missing source path.");
    // Must come before the comparisons below: NaN is unequal to everything, itself included, so
    // NaN bounds would pass the equality test.
    if (!std::isfinite(clip.start_offset_seconds) || !std::isfinite(clip.end_offset_seconds)) {
        return fail("Saved cut clip " + n + " has invalid (non-finite) clip bounds.");
    }
    // Negative bounds are moved up to 0 before they are compared. A clip from -3 to 5 becomes 0 to
    // 5, while one from -3 to -1 collapses to 0 and 0 and is rejected.
    const double start = std::max(clip.start_offset_seconds, 0.0);
    const double end = std::max(clip.end_offset_seconds, 0.0);
    if (start == end) return fail("Saved cut clip " + n + " must have an end time after start time.");
    // Reversed bounds are put in order: 8 to 5 is stored as 5 to 8. After this the end is strictly
    // greater than the start, so each accepted clip has a positive length.
    clip.start_offset_seconds = std::min(start, end);
    clip.end_offset_seconds = std::max(start, end);
    if (clip.event_offset_seconds) {
        const double offset = *clip.event_offset_seconds;
        // A negative or non-finite offset is dropped without failing the clip. The inner test
        // turns -0.0 into plain 0.0, because -0.0 also passes the check for zero or more.
        clip.event_offset_seconds =
            std::isfinite(offset) && offset >= 0.0 ? std::optional<double>(offset == 0.0 ? 0.0 : offset)
                                                   : std::nullopt;
    }
    clip.before_seconds = non_negative(clip.before_seconds);
    clip.after_seconds = non_negative(clip.after_seconds);
    clip.source_processed_fps = positive_finite(clip.source_processed_fps);
    clip.source_processed_height = positive(clip.source_processed_height);
    // A blank clip id becomes absent here, which is what makes cut_writes generate one.
    clip.clip_id = trimmed_or_absent(clip.clip_id);
    clip.source_label = trimmed_or_absent(clip.source_label);
    clip.source_run_id = trimmed_or_absent(clip.source_run_id);
    clip.availability_state = trimmed_or_absent(clip.availability_state);
    return {};
}

// The cut's row, then its clips in place of the stored ones.
StatementBatch cut_writes(const std::string& cut_id, const SavedCutInput& input) {
    // One timestamp serves the cut and all its clips, so rows from the same save carry equal
    // times.
    const std::string now = iso8601_utc_now();
    StatementBatch batch;
    // An existing cut keeps its created_at, which is left out of the update list. All other
    // columns are overwritten, so export fields absent from the input clear the stored ones; a
    // caller that wants to keep them must send them again.
    batch.add("INSERT INTO saved_cuts (cut_id, name, created_at, updated_at, last_export_name, last_export_height, "
              "last_export_fps, export_artifact_uri) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
              "ON CONFLICT(cut_id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at, "
              "last_export_name = excluded.last_export_name, last_export_height = excluded.last_export_height, "
              "last_export_fps = excluded.last_export_fps, export_artifact_uri = excluded.export_artifact_uri",
              {cut_id, input.name, now, now, input.last_export_name, input.last_export_height, input.last_export_fps,
               input.export_artifact_uri},
              "Failed writing saved cut row: ");
    // Must run before the inserts. It removes clips the new input no longer has and frees the ids
    // of those it sends again.
    batch.add("DELETE FROM saved_cut_clips WHERE cut_id = ?1", {cut_id}, "Failed clearing saved cut clips: ");
    // The order of the input list becomes sort_index, counted from 0, and loading sorts by it.
    for (std::size_t position = 0; position < input.clips.size(); ++position) {
        const SavedCutClipInput& clip = input.clips[position];
        // The counter advances only when an id is generated, giving for example
        // "cut-clip-1700000000000000000-0" for the first clip in a process.
        const std::string clip_id = clip.clip_id ? *clip.clip_id
                                                 : "cut-clip-" + nanoseconds_text() + "-" +
                                                       std::to_string(clip_counter.fetch_add(1));
        batch.add("INSERT INTO saved_cut_clips (cut_id, clip_id, sort_index, source_surface, source_label, "
                  "source_video_id, source_run_id, source_path, event_offset_seconds, before_seconds, after_seconds, "
                  "start_offset_seconds, end_offset_seconds, source_processed_fps, source_processed_height, "
                  "availability_state, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
                  {cut_id, clip_id, static_cast<std::int64_t>(position), clip.source_surface, clip.source_label,
                   clip.source_video_id, clip.source_run_id, clip.source_path, clip.event_offset_seconds,
                   clip.before_seconds, clip.after_seconds, clip.start_offset_seconds, clip.end_offset_seconds,
                   clip.source_processed_fps, clip.source_processed_height, clip.availability_state, now, now},
                  "Failed writing saved cut clip row: ");
    }
    return batch;
}

}  // namespace

// Returns summaries: clip count and total duration are filled, the clips themselves are not. One
// unreadable row fails the whole list.
Result<std::vector<SavedCut>> list_saved_cuts(std::string_view location, const std::optional<std::string>& token) {
    auto session = open_cut_session("saved cuts list", location, token);
    if (!session) return fail(session.error());
    // Most recently updated cuts come first, with cut_id deciding between equal times so that the
    // order is repeatable.
    auto statement =
        session->connection->query(std::string(kCutSelect) + "ORDER BY sc.updated_at DESC, sc.cut_id DESC");
    if (!statement) return fail("Failed querying saved cuts list: " + statement.error());
    std::vector<SavedCut> cuts;
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail("Failed iterating saved cuts rows: " + step.error());
        if (!*step) break;
        auto cut = read_cut_row(**statement);
        if (!cut) return fail(cut.error());
        cuts.push_back(std::move(*cut));
    }
    return cuts;
}

// An unknown id is success with an empty optional, while a blank id is an error raised before the
// database is opened.
Result<std::optional<SavedCut>> load_saved_cut(std::string_view location, const std::optional<std::string>& token,
                                               std::string_view cut_id_in) {
    const std::string cut_id(trim(cut_id_in));
    if (cut_id.empty()) return fail("Missing cut id.");
    auto session = open_cut_session("saved cut load", location, token);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    std::optional<SavedCut> cut;
    {
        // The inner scope destroys this statement before the clip query starts on the same
        // connection.
        auto statement = connection.query(std::string(kCutSelect) + "WHERE sc.cut_id = ?1", {cut_id});
        if (!statement) return fail("Failed querying saved cut: " + statement.error());
        auto step = (*statement)->step();
        if (!step) return fail("Failed reading saved cut row: " + step.error());
        if (!*step) return std::optional<SavedCut>();
        auto row = read_cut_row(**statement);
        if (!row) return fail(row.error());
        cut = std::move(*row);
    }
    // sort_index gives the saved order; updated_at and clip_id only settle rows that share an
    // index.
    auto statement = connection.query(
        "SELECT clip_id, sort_index, source_surface, source_label, source_video_id, source_run_id, source_path, "
        "event_offset_seconds, before_seconds, after_seconds, start_offset_seconds, end_offset_seconds, "
        "source_processed_fps, source_processed_height, availability_state FROM saved_cut_clips "
        "WHERE cut_id = ?1 ORDER BY sort_index ASC, updated_at ASC, clip_id ASC",
        {cut_id});
    if (!statement) return fail("Failed querying saved cut clips: " + statement.error());
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail("Failed reading saved cut clip row: " + step.error());
        if (!*step) break;
        auto clip = read_clip_row(**statement);
        if (!clip) return fail(clip.error());
        // The cut is known to hold a value here, since the missing row returned earlier.
        cut->clips.push_back(std::move(*clip));
    }
    return cut;
}

// Takes the input by value and cleans that copy. The returned id is how the caller learns a
// generated one, and it is the id to pass in for later saves of the same cut.
Result<std::string> upsert_saved_cut(std::string_view location, const std::optional<std::string>& token,
                                     SavedCutInput input) {
    input.name = std::string(trim(input.name));
    if (input.name.empty()) return fail("Cut name must not be empty.");
    std::string cut_id;
    // A given id is used after trimming whether or not such a cut exists, so it may update one or
    // create it. A missing or blank id starts a new cut.
    if (auto given = trimmed_or_absent(input.cut_id)) {
        cut_id = std::move(*given);
    } else {
        cut_id = "cut-" + nanoseconds_text() + "-" + std::to_string(cut_counter.fetch_add(1));
    }
    // The first bad clip rejects the whole cut before anything is written. The index is passed
    // plus one to match the positions shown in messages.
    for (std::size_t i = 0; i < input.clips.size(); ++i) {
        if (auto normalized = normalize_clip(input.clips[i], i + 1); !normalized) return fail(normalized.error());
    }
    input.last_export_name = trimmed_or_absent(input.last_export_name);
    input.export_artifact_uri = trimmed_or_absent(input.export_artifact_uri);
    input.last_export_height = positive(input.last_export_height);
    input.last_export_fps = positive_finite(input.last_export_fps);

    auto session = open_cut_session("saved cut write", location, token);
    if (!session) return fail(session.error());
    // The row and the clips in one transaction, sent as one request.
    const StatementBatch writes = cut_writes(cut_id, input);
    // A failure anywhere leaves the earlier cut and its clips in place, so the delete and reinsert
    // of clips is never seen half done. The two extra prefixes cover failures to open or commit,
    // which belong to no single statement.
    if (auto done = session->connection->run_atomically(TransactionMode::Deferred, writes.statements()); !done) {
        return fail(writes.error_text(done.error(), "Failed opening transaction for saved cut write: ",
                                      "Failed committing saved cut write: "));
    }
    return cut_id;
}

// The number of deleted rows is not checked, so deleting an unknown id succeeds and a repeated
// delete does no harm.
Status delete_saved_cut(std::string_view location, const std::optional<std::string>& token,
                        std::string_view cut_id_in) {
    const std::string cut_id(trim(cut_id_in));
    if (cut_id.empty()) return fail("Missing cut id.");
    auto session = open_cut_session("saved cut delete", location, token);
    if (!session) return fail(session.error());
    StatementBatch deletes;
    // Clips are removed explicitly and ahead of their cut, so no clip is left pointing to a
    // deleted row and the code does not depend on a cascade in the schema.
    deletes.add("DELETE FROM saved_cut_clips WHERE cut_id = ?1", {cut_id}, "Failed deleting saved cut clips: ");
    deletes.add("DELETE FROM saved_cuts WHERE cut_id = ?1", {cut_id}, "Failed deleting saved cut row: ");
    if (auto done = session->connection->run_atomically(TransactionMode::Deferred, deletes.statements()); !done) {
        return fail(deletes.error_text(done.error(), "Failed opening transaction for saved cut delete: ",
                                       "Failed committing saved cut delete: "));
    }
    return {};
}

}  // namespace orvane::processor::persistence::videos::saved_cuts
