#include "processor/persistence/backfill.hpp"

#include <string>
#include <vector>

#include "processor/persistence/artifact_fields.hpp"
#include "processor/persistence/database.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {

namespace {

// A drone name that needs replacing: missing, blank, the word null, or a
// fragment of a JSON answer.
#define ORVANE_UNUSABLE_DRONE_NAME(column)                                                       \
    "(" column " IS NULL OR trim(" column ") = '' OR lower(trim(" column ")) = 'null' OR "       \
    "instr(lower(" column "), '\"overall_flight_time_seconds\"') > 0 OR "                        \
    "instr(lower(" column "), '\"events\"') > 0)"

#define ORVANE_BLANK(column) "(" column " IS NULL OR trim(" column ") = '')"

constexpr std::string_view kCandidateQuery =
    "SELECT vo.video_id, vo.run_id, vo.artifact_uri, v.input_path, vo.extracted_datetime, "
    "vo.extracted_datetime_source, vo.extracted_ts, vo.drone_name, vo.vtx_type, vo.video_duration_seconds, "
    "vo.video_summary, vo.keyframe_timestamp, vo.thumbnail_uri "
    "FROM video_outputs vo LEFT JOIN videos v ON v.video_id = vo.video_id "
    "WHERE " ORVANE_BLANK("vo.extracted_datetime") " OR " ORVANE_BLANK("vo.extracted_datetime_source")
    " OR vo.extracted_ts IS NULL OR " ORVANE_UNUSABLE_DRONE_NAME("vo.drone_name")
    " OR " ORVANE_BLANK("vo.vtx_type") " OR vo.video_duration_seconds IS NULL OR " ORVANE_BLANK("vo.video_summary")
    " OR " ORVANE_BLANK("vo.keyframe_timestamp") " OR " ORVANE_BLANK("vo.thumbnail_uri");

// A blank stored capture date is replaced like a NULL one.
constexpr std::string_view kUpdateRow =
    "UPDATE video_outputs SET "
    "extracted_datetime = CASE WHEN " ORVANE_BLANK("extracted_datetime") " THEN ?3 ELSE extracted_datetime END, "
    "extracted_datetime_source = CASE WHEN " ORVANE_BLANK("extracted_datetime_source") " THEN ?4 "
    "WHEN lower(trim(extracted_datetime_source)) = 'unavailable' AND ?3 IS NOT NULL THEN ?4 "
    "ELSE extracted_datetime_source END, "
    "extracted_ts = COALESCE(extracted_ts, ?5), "
    "drone_name = CASE WHEN " ORVANE_UNUSABLE_DRONE_NAME("drone_name") " THEN ?6 ELSE drone_name END, "
    "video_duration_seconds = COALESCE(video_duration_seconds, ?8), "
    "video_summary = CASE WHEN " ORVANE_BLANK("video_summary") " THEN ?9 ELSE video_summary END, "
    "keyframe_timestamp = CASE WHEN " ORVANE_BLANK("keyframe_timestamp") " THEN ?10 ELSE keyframe_timestamp END, "
    "thumbnail_uri = CASE WHEN " ORVANE_BLANK("thumbnail_uri") " THEN ?11 ELSE thumbnail_uri END, "
    "vtx_type = CASE WHEN " ORVANE_BLANK("vtx_type") " THEN ?7 ELSE vtx_type END "
    "WHERE video_id = ?1 AND run_id = ?2";

#undef ORVANE_UNUSABLE_DRONE_NAME
#undef ORVANE_BLANK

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

// Parameters ?1 to ?11 of the update of one row.
std::vector<Value> compute_row_update(std::string video_id, std::string run_id, const Statement& row) {
    const auto artifact_path = trimmed_cell(row, 2);
    const auto input_path = optional_cell(row.read_optional_text(3));
    const auto stored_datetime = trimmed_cell(row, 4);
    const auto stored_source = trimmed_cell(row, 5);
    const auto stored_ts = optional_cell(row.read_optional_int64(6));
    const auto stored_drone_name = normalize_drone_name_field(optional_cell(row.read_optional_text(7)));
    const auto stored_vtx_type = trimmed_cell(row, 8);
    const auto stored_duration = optional_cell(row.read_optional_double(9));
    const auto stored_summary = trimmed_cell(row, 10);
    const auto stored_keyframe = trimmed_cell(row, 11);
    const auto stored_thumbnail = trimmed_cell(row, 12);

    // The artifact is parsed once, and only when one of its fields is wanted.
    std::optional<ArtifactFields> artifact;
    if (artifact_path && (!stored_datetime || !stored_drone_name || !stored_vtx_type || !stored_duration ||
                          !stored_summary || !stored_keyframe)) {
        artifact = read_artifact_fields(*artifact_path);
    }

    std::optional<std::string> datetime = stored_datetime;
    std::optional<std::string> found_source;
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
    };
}

}  // namespace

Status backfill_video_output_fields(Connection& connection) {
    std::vector<std::vector<Value>> updates;
    {
        auto candidates = connection.query(kCandidateQuery);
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
            updates.push_back(compute_row_update(std::move(*video_id), std::move(*run_id), row));
        }
    }
    if (updates.empty()) return {};

    auto transaction = connection.transaction(TransactionMode::Immediate);
    if (!transaction) return fail("Failed opening extracted_datetime backfill transaction: " + transaction.error());
    {
        auto update = transaction->prepare(kUpdateRow);
        if (!update) return fail("Failed updating extracted_datetime backfill row: " + update.error());
        for (const auto& params : updates) {
            (*update)->reset();
            auto bound = (*update)->bind_all(params);
            if (!bound) return fail("Failed updating extracted_datetime backfill row: " + bound.error());
            auto done = (*update)->step();
            if (!done) return fail("Failed updating extracted_datetime backfill row: " + done.error());
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing extracted_datetime backfill transaction: " + committed.error());
    }
    return {};
}

}  // namespace orvane::processor::persistence
