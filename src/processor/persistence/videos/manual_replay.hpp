// The replay of a video's remembered edits onto a newly stored run, whole or
// in its parts, so that a run write can send the replay's reads and writes
// with its own statements.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "processor/persistence/database.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/result.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {

//! Puts the video's field overrides, manual timeline events and event-type
//! overrides onto the run. Runs inside the caller's open transaction and
//! neither commits nor rolls back.
Status replay_manual_overrides(Connection& connection, std::string_view video_id, std::string_view run_id);

//! What the replay puts onto a run: the video's remembered edits.
struct VideoManualEdits {
    //! The field overrides (drone name, VTX type, key frame), when the video has a row of them.
    struct Fields {
        std::optional<std::string> drone_name;
        std::optional<std::string> vtx_type;
        std::optional<std::string> keyframe_timestamp;
    };
    std::optional<Fields> fields;
    std::vector<ManualTimelineEventReplayRow> manual_events;
    std::vector<EventTypeOverride> type_overrides;

    //! Whether the run's event rows are rebuilt.
    [[nodiscard]] bool rewrites_events() const { return !manual_events.empty() || !type_overrides.empty(); }
};

//! The three reads of the video's edits, added to `batch`.
void add_manual_edit_reads(StatementBatch& batch, std::string_view video_id);
//! The edits from the outcomes of those three reads, in their order.
Result<VideoManualEdits> read_manual_edits(std::span<const StatementOutcome> outcomes);

//! The update that puts the field overrides onto the run; nothing without them.
void add_field_override_replay(StatementBatch& batch, std::string_view video_id, std::string_view run_id,
                               const VideoManualEdits& edits);

//! The reads the event replay needs after the run's rows are written (its
//! event rows and its anchor time), three statements added to `batch`.
void add_event_replay_reads(StatementBatch& batch, std::string_view video_id, std::string_view run_id);
//! The event definitions and the rewrite of the run's event rows, from the
//! outcomes of those three reads, in their order.
Result<StatementBatch> event_replay_writes(std::string_view video_id, std::string_view run_id,
                                           const VideoManualEdits& edits, std::span<const StatementOutcome> reads);

}  // namespace orvane::processor::persistence::videos::manual_overrides
