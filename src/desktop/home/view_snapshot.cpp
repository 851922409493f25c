#include "desktop/home/view_snapshot.hpp"

#include <mutex>

namespace orvane::desktop {
namespace {

struct SnapshotSlot {
    std::mutex lock;
    std::optional<RestorableViewSnapshot> snapshot;
};

//! Made on first use and kept to the end of the process.
SnapshotSlot& snapshot_slot() {
    static auto* slot = new SnapshotSlot();
    return *slot;
}

}  // namespace

void DesktopHome::refresh_snapshot() const {
    // The copies are made outside the lock, which covers the swap only. The library-sized
    // parts are shared with this view, not copied.
    std::optional<RestorableViewSnapshot> next = RestorableViewSnapshot{
        timeline_focus,         video_timeline.timeline_scroll_request,
        selected_video_details, videos.selected_source_profile,
        library_rows,           timeline_events,
        filtered_videos_error,  videos.videos_load_error,
        selected_video_id,      selected_run_id,
        details_error,          preview_source,
        run_event_counts,       filtered_run_keys,
    };
    SnapshotSlot& slot = snapshot_slot();
    {
        std::lock_guard guard(slot.lock);
        slot.snapshot.swap(next);
    }
    // The previous snapshot may hold the last reference to an older library.
    release_off_ui_thread(std::move(next));
}

void DesktopHome::restore_view_snapshot() {
    std::optional<RestorableViewSnapshot> copy = read_view_snapshot();
    if (!copy) return;
    RestorableViewSnapshot& s = *copy;
    timeline_focus = s.timeline_focus;
    video_timeline.timeline_scroll_request = s.timeline_scroll_request;
    selected_video_details = std::move(s.selected_video_details);
    videos.selected_source_profile = std::move(s.selected_source_profile);
    library_rows = std::move(s.library_rows);
    timeline_events = std::move(s.timeline_events);
    filtered_videos_error = std::move(s.filtered_videos_error);
    videos.videos_load_error = std::move(s.videos_load_error);
    selected_video_id = std::move(s.selected_video_id);
    selected_run_id = std::move(s.selected_run_id);
    details_error = std::move(s.details_error);
    preview_source = std::move(s.preview_source);
    run_event_counts = std::move(s.run_event_counts);
    filtered_run_keys = std::move(s.filtered_run_keys);
    note_library_view_changed();
}

std::optional<RestorableViewSnapshot> read_view_snapshot() {
    SnapshotSlot& slot = snapshot_slot();
    std::lock_guard guard(slot.lock);
    return slot.snapshot;  // the large parts are shared, not copied
}

void clear_view_snapshot() {
    std::optional<RestorableViewSnapshot> old;
    SnapshotSlot& slot = snapshot_slot();
    {
        std::lock_guard guard(slot.lock);
        slot.snapshot.swap(old);
    }
}

}  // namespace orvane::desktop
