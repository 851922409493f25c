/*
 * Reads a video's stored edits from the database and writes them onto one run of that video. The
 * work is split into functions that queue statements in a batch and functions that decode the
 * outcomes by position, so both halves of a pair must keep the same statement order. Edits are
 * read first, then the field update is queued, and only when events or type overrides exist are
 * the run's event rows read, merged in memory and rewritten as a whole. replay_manual_overrides
 * runs these steps in order on one connection; a caller with its own batches can use the parts
 * instead.
 */
#include "processor/persistence/videos/manual_replay.hpp"

#include <algorithm>

#include "processor/persistence/database.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

// NULL and numeric cells both come back as absent; numbers are not turned into text.
std::optional<std::string> manual_replay_optional_text(const Value& value) {
    if (const auto* text = value.if_text()) return *text;
    return std::nullopt;
}

// Keeps three results apart: a failed step is an error, no row is success with an empty optional,
// and a row gives Fields whose members may each still be absent.
Result<std::optional<VideoManualEdits::Fields>> read_field_overrides(Statement& statement) {
    auto row = statement.step();
    if (!row) return fail("Failed reading video manual override row: " + row.error());
    if (!*row) return std::optional<VideoManualEdits::Fields>();
    return std::optional<VideoManualEdits::Fields>(VideoManualEdits::Fields{
        manual_replay_optional_text(statement.column_value(0)), manual_replay_optional_text(statement.column_value(1)),
        manual_replay_optional_text(statement.column_value(2))});
}

// Steps until the statement has no more rows, keeping the query's order. The first four columns
// must be readable or the whole read fails and the events gathered so far are dropped; only the
// description may be absent. Column numbers follow the SELECT in add_manual_edit_reads.
Result<std::vector<ManualTimelineEventReplayRow>> read_manual_events(Statement& statement) {
    std::vector<ManualTimelineEventReplayRow> events;
    while (true) {
        auto step = statement.step();
        if (!step) return fail("Failed reading manual timeline event replay row: " + step.error());
        if (!*step) break;
        const Statement& row = statement;
        ManualTimelineEventReplayRow event;
        auto id = row.read_text(0);
        if (!id) return fail("Failed reading manual_event_id: " + id.error());
        auto key = row.read_text(1);
        if (!key) return fail("Failed reading manual replay event_key: " + key.error());
        auto name = row.read_text(2);
        if (!name) return fail("Failed reading manual replay display_name: " + name.error());
        auto offset = row.read_double(3);
        if (!offset) return fail("Failed reading manual replay event_offset_seconds: " + offset.error());
        event.manual_event_id = std::move(*id);
        event.event_key = std::move(*key);
        event.display_name = std::move(*name);
        event.event_offset_seconds = *offset;
        event.description = manual_replay_optional_text(row.column_value(4));
        events.push_back(std::move(event));
    }
    return events;
}

// Turns an event key into a display name: "gate_pass" becomes "gate pass". Letter case stays as it
// is.
std::string underscores_as_spaces(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// Replaces outcomes only on success. On failure the vector keeps what it held, so callers must
// return before decoding it.
Status run_reads(Connection& connection, const StatementBatch& batch, std::vector<StatementOutcome>& outcomes) {
    auto done = connection.run_batch(batch.statements());
    if (!done) return fail(batch.error_text(done.error()));
    outcomes = std::move(*done);
    return {};
}

Status run_writes(Connection& connection, const StatementBatch& batch) {
    // A video without field overrides queues no update, so an empty batch counts as success and
    // nothing is sent.
    if (batch.empty()) return {};
    auto done = connection.run_batch(batch.statements());
    if (!done) return fail(batch.error_text(done.error()));
    return {};
}

}  // namespace

void add_manual_edit_reads(StatementBatch& batch, std::string_view video_id) {
    batch.add("SELECT drone_name, vtx_type, keyframe_timestamp FROM video_manual_overrides WHERE video_id = ?1 LIMIT 1",
              {video_id}, "Failed querying video manual overrides: ", "Failed reading video manual override row: ");
    // The two tie-breakers after the offset fix the order of events that share a time, so their
    // replay order does not depend on how the rows are stored.
    batch.add("SELECT manual_event_id, event_key, display_name, event_offset_seconds, description "
              "FROM video_manual_timeline_events WHERE video_id = ?1 "
              "ORDER BY event_offset_seconds ASC, updated_at ASC, manual_event_id ASC",
              {video_id}, "Failed querying manual timeline event replay rows: ",
              "Failed reading manual timeline event replay row: ");
    batch.add(std::string(kVideoEventTypeOverridesSql), {video_id}, std::string(kVideoEventTypeOverridesError),
              "Failed reading video event-type override row: ");
}

Result<VideoManualEdits> read_manual_edits(std::span<const StatementOutcome> outcomes) {
    // Checked before indexing. Outcomes past the third are ignored, so a caller that mixes these
    // reads with others must pass a span that begins at the first of them.
    if (outcomes.size() < 3) return fail("Failed querying video manual overrides: missing result");
    VideoManualEdits edits;
    auto fields = read_field_overrides(*rows_of(outcomes[0]));
    if (!fields) return fail(fields.error());
    edits.fields = std::move(*fields);
    auto events = read_manual_events(*rows_of(outcomes[1]));
    if (!events) return fail(events.error());
    edits.manual_events = std::move(*events);
    auto overrides = read_video_event_type_overrides(*rows_of(outcomes[2]));
    if (!overrides) return fail(overrides.error());
    edits.type_overrides = std::move(*overrides);
    return edits;
}

void add_field_override_replay(StatementBatch& batch, std::string_view video_id, std::string_view run_id,
                               const VideoManualEdits& edits) {
    if (!edits.fields) return;
    // A NULL or blank override keeps the run's own value, while any other is stored as given,
    // since trim is used only in the test. ?5 drives three columns together: a new key frame also
    // clears thumbnail_uri, which belonged to the previous frame, and sets keyframe_edited to 1.
    // With ?3 = "  " and ?5 = "12.0", drone_name stays, keyframe_timestamp becomes "12.0" and
    // thumbnail_uri becomes NULL.
    batch.add("UPDATE video_outputs SET "
              "drone_name = CASE WHEN ?3 IS NOT NULL AND trim(?3) <> '' THEN ?3 ELSE drone_name END, "
              "vtx_type = CASE WHEN ?4 IS NOT NULL AND trim(?4) <> '' THEN ?4 ELSE vtx_type END, "
              "keyframe_timestamp = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN ?5 ELSE keyframe_timestamp END, "
              "thumbnail_uri = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN NULL ELSE thumbnail_uri END, "
              "keyframe_edited = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN 1 ELSE keyframe_edited END "
              "WHERE video_id = ?1 AND run_id = ?2",
              {video_id, run_id, edits.fields->drone_name, edits.fields->vtx_type, edits.fields->keyframe_timestamp},
              "Failed applying manual categorical overrides to run: ");
}

void add_event_replay_reads(StatementBatch& batch, std::string_view video_id, std::string_view run_id) {
    batch.add(std::string(kRunEventRowsSql), {video_id, run_id}, std::string(kRunEventRowsError),
              "Failed iterating transaction event row: ");
    add_run_anchor_reads(batch, video_id, run_id);
}

// Builds the statements without running them. The result depends on reads taken after the run's
// own rows were written; earlier outcomes would make the rewrite drop newer rows.
Result<StatementBatch> event_replay_writes(std::string_view video_id, std::string_view run_id,
                                           const VideoManualEdits& edits, std::span<const StatementOutcome> reads) {
    if (reads.size() < 3) return fail(std::string(kRunEventRowsError) + "missing result");
    auto rows = read_run_event_rows(*rows_of(reads[0]));
    if (!rows) return fail(rows.error());
    auto anchor = read_run_anchor_timestamp(*rows_of(reads[1]), *rows_of(reads[2]));
    if (!anchor) return fail(anchor.error());
    StatementBatch batch;
    for (const auto& [source, target] : edits.type_overrides) {
        // A blank target gets no event definition, but its override stays in the list passed on
        // below.
        if (trim(target).empty()) continue;
        add_event_definition(batch, target, underscores_as_spaces(target));
    }
    for (const auto& event : edits.manual_events) {
        add_event_definition(batch, event.event_key, event.display_name);
        EventExtractionRow row = event.to_event_extraction_row();
        // The outer check is for an anchor at all, as a run may have none. With an anchor of
        // 1000.0 and an offset of 12.5 the row gets 1012.5; without one the field keeps what
        // to_event_extraction_row gave it.
        if (*anchor) row.absolute_event_ts = **anchor + event.event_offset_seconds;
        rows->push_back(std::move(row));
    }
    // Overrides are applied after the manual events are appended, so both kinds of row pass
    // through them. Sorting comes next because manual rows were added at the end, and indexes are
    // assigned last so that they match the order written.
    auto replayed = apply_event_type_overrides_to_rows(std::move(*rows), edits.type_overrides);
    sort_and_reindex_event_extractions(replayed);
    add_run_event_rows_rewrite(batch, video_id, run_id, replayed);
    return batch;
}

// An error returns at once and leaves earlier writes in the open transaction, so the caller must
// roll back to undo a half-finished replay.
Status replay_manual_overrides(Connection& connection, std::string_view video_id, std::string_view run_id) {
    StatementBatch reads;
    add_manual_edit_reads(reads, video_id);
    std::vector<StatementOutcome> outcomes;
    if (auto done = run_reads(connection, reads, outcomes); !done) return done;
    auto edits = read_manual_edits(outcomes);
    if (!edits) return fail(edits.error());
    StatementBatch fields;
    add_field_override_replay(fields, video_id, run_id, *edits);
    if (auto done = run_writes(connection, fields); !done) return done;
    // Without manual events or type overrides the run's event rows are neither read nor rewritten.
    if (!edits->rewrites_events()) return {};

    StatementBatch event_reads;
    add_event_replay_reads(event_reads, video_id, run_id);
    // Overwrites the outcomes of the first reads, which have already been decoded into edits.
    if (auto done = run_reads(connection, event_reads, outcomes); !done) return done;
    auto writes = event_replay_writes(video_id, run_id, *edits, outcomes);
    if (!writes) return fail(writes.error());
    return run_writes(connection, *writes);
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
