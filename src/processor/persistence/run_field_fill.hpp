// The one statement shape that fills empty columns of a stored run's row: the
// run writer's completion of a replayed run and the backfill from artifacts
// both build theirs here, so that what counts as empty and which columns the
// pilot's edits hold are decided in one place.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvane::processor::persistence {

//! When a stored value counts as empty and takes the new one.
enum class EmptyWhen {
    Null,               //!< NULL only
    Blank,              //!< NULL, or empty after SQLite's trim()
    UnusableDroneName,  //!< blank, "null" in any case, or a fragment of a JSON answer
    //! blank, or "unavailable" (trimmed, any case) while the parameter
    //! `dated_by` holds a capture date
    BlankOrUnavailable,
};

struct ColumnFill {
    std::string_view column;  //!< a fixed column name of video_outputs
    EmptyWhen empty_when = EmptyWhen::Blank;
    int parameter = 0;  //!< the ?N that holds the new value
    int dated_by = 0;   //!< for BlankOrUnavailable
};

//! "(column IS NULL OR trim(column) = '')".
std::string blank_sql(std::string_view column);

//! The condition of EmptyWhen::UnusableDroneName on `column`.
std::string unusable_drone_name_sql(std::string_view column);

//! "UPDATE video_outputs SET ... WHERE video_id = ?1 AND run_id = ?2": each
//! listed column takes its parameter when its stored value is empty, then the
//! assignments of `also_set` (for example "backfill_state = ?12") apply.
//! keyframe_timestamp and thumbnail_uri are never filled in a row whose key
//! frame the pilot set or removed (keyframe_edited = 1).
std::string fill_empty_run_columns_sql(std::span<const ColumnFill> fills, std::string_view also_set = {});

}  // namespace orvane::processor::persistence
