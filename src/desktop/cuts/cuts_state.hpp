// The cuts draft with its writer and storage, the snippet lookups that add to it, the export
// folder chooser, saved-cut database work and the saved-cut load waiting for the frame.
#pragma once

#include "desktop/cuts/cut_draft.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/home/events.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

//! What the frame's playback step reads of the cuts draft: whether a clip plays, which one and
//! when it was started.
struct CutDraftPlayback {
    bool playing = false;
    std::size_t clip_index = 0;
    std::optional<ui::Clock::time_point> clip_started_at;
};

struct CutsState {
    //! The star's processing-profile lookup while it runs; dropping it drops the lookup.
    std::optional<ui::Task> maneuver_snippet_task;
    //! The profile lookup of a snippet of the selected video's timeline strip.
    std::optional<ui::Task> timeline_snippet_task;
    CutDraft cut_draft;
    //! The serial writer of the draft, started by its first write.
    std::optional<CutWriter> cut_writer;
    //! The export folder chooser while it is open.
    std::optional<ui::Task> export_folder_task;
    //! Saved-cut deletions and export write-backs running on the background executor, each
    //! applied when it answers; finished ones are dropped when the next one starts.
    std::vector<ui::Task> cut_database_tasks;
    //! Where the writer stores cuts; empty: the library database. Tests put a storage here.
    std::function<CutStorage()> cut_storage_factory;
    //! The Video Library timeline's message pair (the snippet confirmation).
    std::optional<std::string> library_timeline_error;
    std::optional<std::string> library_timeline_status;
    //! The saved-cut load the store finished, until the next frame takes it.
    std::optional<SavedCutLoadResult> pending_saved_cut_load;
};

}  // namespace orvane::desktop
