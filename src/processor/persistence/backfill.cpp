/*
 * Fills empty columns of stored runs from the artifact, the thumbnail beside it and the
 * recording's path. One query picks the rows that still lack something, a row to be updated
 * becomes a list of twelve parameters, and the lists then run as one batch in a single
 * transaction. The query's column order, the parameter list and the numbers in the update must
 * agree, since values are matched by position only. The state column decides whether a row comes
 * back: 1 ends its turn, while 2 holds it until its artifact file exists.
 */
#include "processor/persistence/backfill.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/run_field_fill.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

std::string column_of(std::string_view prefix, std::string_view column) {
    return std::string(prefix) + std::string(column);
}

// The rows the backfill still has to look at, columns named with `prefix`:
// not done yet, and missing a field that the artifact or the path can give.
// A key frame the pilot set or removed is not missing.
std::string pending_condition(std::string_view prefix) {
    // The partial index and the candidate query both take their condition from here; SQLite uses
    // such an index only when the query's condition implies the index's, so the two must not drift
    // apart. IS NOT also holds for NULL, so a row without a state counts as not done.
    auto blank = [&](std::string_view column) { return blank_sql(column_of(prefix, column)); };
    return column_of(prefix, "backfill_state") + " IS NOT 1 AND (" + blank("extracted_datetime") + " OR " +
           blank("extracted_datetime_source") + " OR " + column_of(prefix, "extracted_ts") + " IS NULL OR " +
           unusable_drone_name_sql(column_of(prefix, "drone_name")) + " OR " + blank("vtx_type") + " OR " +
           column_of(prefix, "video_duration_seconds") + " IS NULL OR " + blank("video_summary") + " OR (" +
           column_of(prefix, "keyframe_edited") + " IS NOT 1 AND (" + blank("keyframe_timestamp") + " OR " +
           blank("thumbnail_uri") + ")))";
}

// LEFT JOIN keeps an output whose video has no row; its input_path is then NULL and the path gives
// no datetime. Columns are read by number later, up to 13 for backfill_state, so a new one belongs
// at the end.
const std::string& candidate_query() {
    static const std::string sql =
        "SELECT vo.video_id, vo.run_id, vo.artifact_uri, v.input_path, vo.extracted_datetime, "
        "vo.extracted_datetime_source, vo.extracted_ts, vo.drone_name, vo.vtx_type, vo.video_duration_seconds, "
        "vo.video_summary, vo.keyframe_timestamp, vo.thumbnail_uri, vo.backfill_state "
        "FROM video_outputs vo LEFT JOIN videos v ON v.video_id = vo.video_id WHERE " +
        pending_condition("vo.");
    return sql;
}

// Parameters ?3 to ?11 fill the row's empty fields; ?12 is its new backfill state.
const std::string& update_row_sql() {
    static const std::string sql = [] {
        // The numbers are places in the list that compute_row_update returns, not places in this
        // table: vtx_type stands last here but is the seventh value, ?7.
        constexpr ColumnFill kFills[] = {
            {"extracted_datetime", EmptyWhen::Blank, 3},
            {"extracted_datetime_source", EmptyWhen::BlankOrUnavailable, 4, 3},
            {"extracted_ts", EmptyWhen::Null, 5},
            {"drone_name", EmptyWhen::UnusableDroneName, 6},
            {"video_duration_seconds", EmptyWhen::Null, 8},
            {"video_summary", EmptyWhen::Blank, 9},
            {"keyframe_timestamp", EmptyWhen::Blank, 10},
            {"thumbnail_uri", EmptyWhen::Blank, 11},
            {"vtx_type", EmptyWhen::Blank, 7},
        };
        return fill_empty_run_columns_sql(kFills, "backfill_state = ?12");
    }();
    return sql;
}

// Also stored when fields stayed empty, so a row with nothing to find is not examined again at the
// next pass.
constexpr std::int64_t kBackfillDone = 1;
// The artifact file was wanted and not there; the row is looked at again once it is.
constexpr std::int64_t kBackfillAwaitingArtifact = 2;

bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A text cell trimmed; absent when NULL, empty or not text.
std::optional<std::string> trimmed_cell(const Statement& row, int index) {
    auto value = row.read_optional_text(index);
    if (!value || !*value) return std::nullopt;
    const std::string_view trimmed = trim(**value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

template <class T>
std::optional<T> optional_cell(Result<std::optional<T>> value) {
    return value ? std::move(*value) : std::nullopt;
}

// Parameters ?1 to ?12 of the update of one row.
std::vector<Value> compute_row_update(std::string video_id, std::string run_id, const Statement& row) {
    const auto artifact_path = trimmed_cell(row, 2);
    const auto input_path = optional_cell(row.read_optional_text(3));
    const auto stored_datetime = trimmed_cell(row, 4);
    const auto stored_source = trimmed_cell(row, 5);
    const auto stored_ts = optional_cell(row.read_optional_int64(6));
    // A stored name that normalizes to nothing, such as "null", counts as missing, so the artifact
    // may supply one.
    const auto stored_drone_name = normalize_drone_name_field(optional_cell(row.read_optional_text(7)));
    const auto stored_vtx_type = trimmed_cell(row, 8);
    const auto stored_duration = optional_cell(row.read_optional_double(9));
    const auto stored_summary = trimmed_cell(row, 10);
    const auto stored_keyframe = trimmed_cell(row, 11);
    const auto stored_thumbnail = trimmed_cell(row, 12);

    // The artifact is parsed once, and only when one of its fields is wanted.
    std::optional<ArtifactFields> artifact;
    std::int64_t state = kBackfillDone;
    // The thumbnail, the timestamp and the source are not in this test: the first is found beside
    // the artifact, the second is worked out from the datetime, and the third is only taken
    // together with a new datetime. A row that lacks just these ends as done without its artifact
    // being opened.
    if (artifact_path && (!stored_datetime || !stored_drone_name || !stored_vtx_type || !stored_duration ||
                          !stored_summary || !stored_keyframe)) {
        artifact = read_artifact_fields(*artifact_path);
        // A file that is there but unusable stays so; a missing one may come back.
        if (!artifact && !is_regular_file(*artifact_path)) state = kBackfillAwaitingArtifact;
    }

    std::optional<std::string> datetime = stored_datetime;
    std::optional<std::string> found_source;
    // The stored datetime wins, then the artifact, then the path. The source moves with the
    // datetime it describes, so a new datetime brings its own, and a stored datetime with a blank
    // source is paired with "unavailable" even when the artifact names one.
    if (!datetime) {
        std::optional<CaptureDatetime> found = artifact ? artifact->extracted_datetime : std::nullopt;
        if (!found && input_path) found = parse_datetime_and_source_from_path(*input_path);
        if (found) {
            datetime = std::move(found->datetime);
            found_source = std::move(found->source);
        }
    }
    std::string source = found_source ? *found_source : stored_source ? *stored_source : std::string("unavailable");

    std::optional<std::int64_t> timestamp = stored_ts;
    // Worked out from whichever datetime was chosen above: "1970-01-01T00:01:00" gives 60. A
    // stored timestamp is kept.
    if (!timestamp && datetime) timestamp = parse_extracted_datetime_to_unix_seconds(*datetime);

    auto from_artifact = [&](const std::optional<std::string>& stored, auto member) -> std::optional<std::string> {
        if (stored) return stored;
        if (artifact) return (*artifact).*member;
        return std::nullopt;
    };
    std::optional<double> duration = stored_duration;
    if (!duration && artifact) duration = artifact->video_duration_seconds;
    std::optional<std::string> thumbnail = stored_thumbnail;
    if (!thumbnail && artifact_path) thumbnail = read_thumbnail_uri_for_artifact(*artifact_path);

    return {
        Value(std::move(video_id)),
        Value(std::move(run_id)),
        Value(datetime),
        Value(std::move(source)),
        Value(timestamp),
        Value(from_artifact(stored_drone_name, &ArtifactFields::drone_name)),
        Value(from_artifact(stored_vtx_type, &ArtifactFields::vtx_type)),
        Value(duration),
        Value(from_artifact(stored_summary, &ArtifactFields::video_summary)),
        Value(from_artifact(stored_keyframe, &ArtifactFields::keyframe_timestamp)),
        Value(thumbnail),
        Value(state),
    };
}

}  // namespace

std::string backfill_pending_index_sql() {
    // IF NOT EXISTS goes by the name alone: a database that already has this index keeps the old
    // condition when pending_condition changes, until the index is dropped. The prefix is empty
    // because an index names the columns of its own table.
    return "CREATE INDEX IF NOT EXISTS idx_video_outputs_backfill_pending ON video_outputs(video_id, run_id) WHERE " +
           pending_condition("");
}

// Only reads the database. A failure to step or to read an id ends the whole call, so the caller
// does not get a partial list.
Result<std::vector<std::vector<Value>>> backfill_row_updates(Connection& connection) {
    std::vector<std::vector<Value>> updates;
    auto candidates = connection.query(candidate_query());
    if (!candidates) return fail("Failed querying extracted_datetime backfill candidates: " + candidates.error());
    Statement& row = **candidates;
    for (;;) {
        auto next = row.step();
        if (!next) return fail("Failed iterating extracted_datetime backfill candidates: " + next.error());
        if (!*next) break;
        auto video_id = row.read_text(0);
        if (!video_id) return fail("Failed reading backfill video_id: " + video_id.error());
        auto run_id = row.read_text(1);
        if (!run_id) return fail("Failed reading backfill run_id: " + run_id.error());
        // A row waiting for its artifact file is left alone until the file is there.
        const auto state = optional_cell(row.read_optional_int64(13));
        if (state == kBackfillAwaitingArtifact) {
            // A waiting row whose artifact path is now blank goes on and ends as done, as there is
            // no file left to wait for.
            const auto artifact_path = trimmed_cell(row, 2);
            if (artifact_path && !is_regular_file(*artifact_path)) continue;
        }
        updates.push_back(compute_row_update(std::move(*video_id), std::move(*run_id), row));
    }
    return updates;
}

StatementBatch backfill_update_batch(std::vector<std::vector<Value>> updates) {
    StatementBatch batch;
    for (auto& params : updates) {
        batch.add(update_row_sql(), std::move(params), "Failed updating extracted_datetime backfill row: ");
    }
    return batch;
}

// The rows are read and the files parsed before this transaction opens, so it does not hold the
// write lock during the file access. With no updates it returns before opening one at all.
Status backfill_video_output_fields(Connection& connection) {
    auto updates = backfill_row_updates(connection);
    if (!updates) return fail(updates.error());
    if (updates->empty()) return {};
    const StatementBatch batch = backfill_update_batch(std::move(*updates));
    if (auto done = connection.run_atomically(TransactionMode::Immediate, batch.statements()); !done) {
        return fail(batch.error_text(done.error(), "Failed opening extracted_datetime backfill transaction: ",
                                     "Failed committing extracted_datetime backfill transaction: "));
    }
    return {};
}

}  // namespace orvane::processor::persistence
