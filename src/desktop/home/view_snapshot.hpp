// The library and selection of the last main view, kept for the process: a main view built
// again (the window reopened) starts from it instead of an empty library.
#pragma once

#include "desktop/home/home.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

//! What a new main view restores, in this order: copies of the selection's parts, and the
//! library, its event counts and filtered keys shared with the view they came from.
struct RestorableViewSnapshot {
    //! The selected video's timeline view: its focused event and the strip's scroll request.
    std::optional<std::size_t> timeline_focus;
    TimelineScrollRequest timeline_scroll_request;
    std::optional<core::service::VideoDetails> selected_video_details;
    std::optional<processor::SourceVideoProfile> selected_source_profile;
    LibraryRows library_rows;
    std::vector<core::service::VideoTimelineEvent> timeline_events;
    std::optional<std::string> filtered_videos_error;
    std::optional<std::string> videos_load_error;
    std::optional<std::string> selected_video_id;
    std::optional<std::string> selected_run_id;
    std::optional<std::string> details_error;
    PreviewSourceState preview_source;
    Shared<RunEventCounts> run_event_counts;
    std::shared_ptr<const RunKeyHashSet> filtered_run_keys;
};

//! A copy of the process-wide snapshot; none before the first one was taken.
[[nodiscard]] std::optional<RestorableViewSnapshot> read_view_snapshot();
//! Empties the process-wide slot, as at the start of the process.
void clear_view_snapshot();

}  // namespace orvane::desktop
