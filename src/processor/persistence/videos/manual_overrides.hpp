// The pilot's corrections of a run: drone name, VTX type and key frame,
// event types and removals, and manual timeline events. Each edit writes the
// run at once and remembers the correction per video, so that the replay puts
// it onto every later run of the same video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processor/persistence/database.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {

// ---- Field overrides ----

//! Free VTX text onto a VTX type key by the ordered substring/equality table;
//! unrecognised text is returned trimmed as typed.
std::string normalize_manual_vtx_type(std::string_view text);

//! The tables and columns every manual edit needs; runs outside a transaction.
Status ensure_manual_override_schema(Connection& connection);

//! Remembers `value` in the video's `column` ("drone_name", "vtx_type" or
//! "keyframe_timestamp") of video_manual_overrides; touches no other field column.
Status upsert_video_manual_override(Connection& connection, std::string_view video_id, std::string_view column,
                                    std::string_view value);

//! Deletes the cached thumbnails of the previous and the new key frame; never fails.
void remove_cached_keyframe_thumbnails(std::string_view video_id, std::string_view run_id,
                                       const std::optional<std::string>& previous,
                                       const std::optional<std::string>& next);

Result<std::string> update_video_run_drone_name(std::string_view location, const std::optional<std::string>& token,
                                                std::string_view video_id, std::string_view run_id,
                                                std::string_view drone_name);
Result<std::string> update_video_run_vtx_type(std::string_view location, const std::optional<std::string>& token,
                                              std::string_view video_id, std::string_view run_id,
                                              std::string_view vtx_type);
Result<std::string> update_video_run_keyframe_timestamp(std::string_view location,
                                                        const std::optional<std::string>& token,
                                                        std::string_view video_id, std::string_view run_id,
                                                        std::string_view keyframe_timestamp);
Status clear_video_run_keyframe_timestamp(std::string_view location, const std::optional<std::string>& token,
                                          std::string_view video_id, std::string_view run_id);

// ---- Event rows ----

//! One row of run_event_extractions of a known run.
struct EventExtractionRow {
    std::int64_t event_index = 0;
    std::optional<std::string> manual_event_id;
    std::string event_key;
    std::optional<double> event_offset_seconds;
    std::optional<double> absolute_event_ts;
    double confidence = 0.0;
    std::optional<std::string> description;

    friend bool operator==(const EventExtractionRow&, const EventExtractionRow&) = default;
};

//! (source_event_key, target_event_key) pairs in replay order; a blank target removes.
using EventTypeOverride = std::pair<std::string, std::string>;

//! The event key of a chosen event type, or nothing when it is blank.
std::optional<std::string> normalize_event_type_key(std::string_view text);

//! The typed text (or the key when blank) with "_" as spaces and white space collapsed.
std::string derive_event_display_name(std::string_view text, std::string_view event_key);

//! Stable sort: rows with an offset by ascending offset, rows without last;
//! then event_index, then event_key by bytes. Renumbers event_index from 0.
void sort_and_reindex_event_extractions(std::vector<EventExtractionRow>& rows);

//! Each row's key walked once through the list: a matching pair renames it,
//! a matching pair with a blank target drops the row. Neither sorts nor renumbers.
std::vector<EventExtractionRow> apply_event_type_overrides_to_rows(std::vector<EventExtractionRow> rows,
                                                                   const std::vector<EventTypeOverride>& overrides);

//! Inserts the key when missing, after every existing sort order.
Status ensure_event_definition(Connection& connection, std::string_view event_key, std::string_view display_name);
//! The same insert, added to a batch.
void add_event_definition(StatementBatch& batch, std::string_view event_key, std::string_view display_name);

Status upsert_video_event_type_override(Connection& connection, std::string_view video_id,
                                        std::string_view source_event_key, std::string_view target_event_key);

//! The run's rows by event_index (?1 the video, ?2 the run), and the words of its failure.
inline constexpr std::string_view kRunEventRowsSql =
    "SELECT event_index, manual_event_id, event_key, event_offset_seconds, absolute_event_ts, confidence, "
    "description FROM run_event_extractions WHERE video_id = ?1 AND run_id = ?2 ORDER BY event_index ASC";
inline constexpr std::string_view kRunEventRowsError = "Failed loading run_event_extractions rows from transaction: ";
Result<std::vector<EventExtractionRow>> read_run_event_rows(Statement& rows);
Result<std::vector<EventExtractionRow>> load_run_event_rows(Connection& connection, std::string_view video_id,
                                                            std::string_view run_id);

//! Replaces every row of the run with `rows`, in list order.
Status rewrite_run_event_rows(Connection& connection, std::string_view video_id, std::string_view run_id,
                              const std::vector<EventExtractionRow>& rows);
//! The same statements, added to a batch.
void add_run_event_rows_rewrite(StatementBatch& batch, std::string_view video_id, std::string_view run_id,
                                const std::vector<EventExtractionRow>& rows);

//! The video's event-type overrides by updated_at, then source key (?1 the video).
inline constexpr std::string_view kVideoEventTypeOverridesSql =
    "SELECT source_event_key, target_event_key FROM video_event_type_overrides WHERE video_id = ?1 "
    "ORDER BY updated_at ASC, source_event_key ASC";
inline constexpr std::string_view kVideoEventTypeOverridesError = "Failed querying video event-type overrides: ";
Result<std::vector<EventTypeOverride>> read_video_event_type_overrides(Statement& rows);
Result<std::vector<EventTypeOverride>> load_video_event_type_overrides(Connection& connection,
                                                                       std::string_view video_id);

//! Gives one event, a manual event or all rows of a key another type; returns the stored key.
Result<std::string> replace_video_run_event_type(std::string_view location, const std::optional<std::string>& token,
                                                 std::string_view video_id, std::string_view run_id,
                                                 std::string_view source_event_type,
                                                 const std::optional<std::string>& manual_event_id,
                                                 std::optional<std::int64_t> event_index,
                                                 std::string_view new_event_type);

//! Removes one event, a manual event or all rows of a key.
Status remove_video_run_event_type(std::string_view location, const std::optional<std::string>& token,
                                   std::string_view video_id, std::string_view run_id,
                                   std::string_view source_event_type,
                                   const std::optional<std::string>& manual_event_id,
                                   std::optional<std::int64_t> event_index);

// ---- Manual timeline events ----

//! A stored manual event as the replay reads it.
struct ManualTimelineEventReplayRow {
    std::string manual_event_id;
    std::string event_key;
    std::string display_name;
    double event_offset_seconds = 0.0;
    std::optional<std::string> description;

    //! Offset and id set, no absolute time, index 0, confidence 1.0.
    [[nodiscard]] EventExtractionRow to_event_extraction_row() const;
};

struct InsertedManualTimelineEvent {
    std::string display_name;
    std::string manual_event_id;
};

//! Absolute time (Unix seconds) at offset 0 of the run, when it can be found:
//! from its first event with both times, else from the run's own time.
Result<std::optional<double>> load_run_anchor_timestamp(Connection& connection, std::string_view video_id,
                                                        std::string_view run_id);
//! The two reads of `load_run_anchor_timestamp` (?1 the video, ?2 the run),
//! added to a batch, and the anchor from their rows.
void add_run_anchor_reads(StatementBatch& batch, std::string_view video_id, std::string_view run_id);
Result<std::optional<double>> read_run_anchor_timestamp(Statement& from_events, Statement& from_run);

//! "manual-event-<ns>-<counter>".
std::string next_manual_event_id();

//! Adds a manual event at `offset_seconds` to the video and to this run.
Result<InsertedManualTimelineEvent> insert_video_run_manual_timeline_event(
    std::string_view location, const std::optional<std::string>& token, std::string_view video_id,
    std::string_view run_id, double offset_seconds, std::string_view event_type);

}  // namespace orvane::processor::persistence::videos::manual_overrides
