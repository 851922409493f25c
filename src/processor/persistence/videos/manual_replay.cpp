#include "processor/persistence/videos/manual_replay.hpp"

#include <algorithm>

#include "processor/persistence/database.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

std::optional<std::string> manual_replay_optional_text(const Value& value) {
    if (const auto* text = value.if_text()) return *text;
    return std::nullopt;
}

Status replay_field_overrides(Connection& connection, std::string_view video_id, std::string_view run_id) {
    auto statement = connection.query(
        "SELECT drone_name, vtx_type, keyframe_timestamp FROM video_manual_overrides WHERE video_id = ?1 LIMIT 1",
        {video_id});
    if (!statement) return fail("Failed querying video manual overrides: " + statement.error());
    auto row = (*statement)->step();
    if (!row) return fail("Failed reading video manual override row: " + row.error());
    if (!*row) return {};
    const auto drone_name = manual_replay_optional_text((*statement)->column_value(0));
    const auto vtx_type = manual_replay_optional_text((*statement)->column_value(1));
    const auto keyframe = manual_replay_optional_text((*statement)->column_value(2));
    statement->reset();  // finalise the read before the update
    if (auto applied = connection.execute(
            "UPDATE video_outputs SET "
            "drone_name = CASE WHEN ?3 IS NOT NULL AND trim(?3) <> '' THEN ?3 ELSE drone_name END, "
            "vtx_type = CASE WHEN ?4 IS NOT NULL AND trim(?4) <> '' THEN ?4 ELSE vtx_type END, "
            "keyframe_timestamp = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN ?5 ELSE keyframe_timestamp END, "
            "thumbnail_uri = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN NULL ELSE thumbnail_uri END, "
            "keyframe_edited = CASE WHEN ?5 IS NOT NULL AND trim(?5) <> '' THEN 1 ELSE keyframe_edited END "
            "WHERE video_id = ?1 AND run_id = ?2",
            {video_id, run_id, drone_name, vtx_type, keyframe});
        !applied) {
        return fail("Failed applying manual categorical overrides to run: " + applied.error());
    }
    return {};
}

Result<std::vector<ManualTimelineEventReplayRow>> load_manual_events(Connection& connection,
                                                                     std::string_view video_id) {
    auto statement = connection.query(
        "SELECT manual_event_id, event_key, display_name, event_offset_seconds, description "
        "FROM video_manual_timeline_events WHERE video_id = ?1 "
        "ORDER BY event_offset_seconds ASC, updated_at ASC, manual_event_id ASC",
        {video_id});
    if (!statement) return fail("Failed querying manual timeline event replay rows: " + statement.error());
    std::vector<ManualTimelineEventReplayRow> events;
    while (true) {
        auto step = (*statement)->step();
        if (!step) return fail("Failed reading manual timeline event replay row: " + step.error());
        if (!*step) break;
        const Statement& row = **statement;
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

std::string underscores_as_spaces(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

}  // namespace

Status replay_manual_overrides(Connection& connection, std::string_view video_id, std::string_view run_id) {
    if (auto fields = replay_field_overrides(connection, video_id, run_id); !fields) return fields;
    auto manual_events = load_manual_events(connection, video_id);
    if (!manual_events) return fail(manual_events.error());
    auto overrides = load_video_event_type_overrides(connection, video_id);
    if (!overrides) return fail(overrides.error());
    if (manual_events->empty() && overrides->empty()) return {};

    auto rows = load_run_event_rows(connection, video_id, run_id);
    if (!rows) return fail(rows.error());
    auto anchor = load_run_anchor_timestamp(connection, video_id, run_id);
    if (!anchor) return fail(anchor.error());
    for (const auto& [source, target] : *overrides) {
        if (trim(target).empty()) continue;
        if (auto done = ensure_event_definition(connection, target, underscores_as_spaces(target)); !done) return done;
    }
    for (const auto& event : *manual_events) {
        if (auto done = ensure_event_definition(connection, event.event_key, event.display_name); !done) return done;
        EventExtractionRow row = event.to_event_extraction_row();
        if (*anchor) row.absolute_event_ts = **anchor + event.event_offset_seconds;
        rows->push_back(std::move(row));
    }
    auto replayed = apply_event_type_overrides_to_rows(std::move(*rows), *overrides);
    sort_and_reindex_event_extractions(replayed);
    return rewrite_run_event_rows(connection, video_id, run_id, replayed);
}

}  // namespace orvane::processor::persistence::videos::manual_overrides
