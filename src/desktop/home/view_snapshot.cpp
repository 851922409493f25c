#include "desktop/home/view_snapshot.hpp"

#include <memory>
#include <mutex>

namespace orvane::desktop {
namespace {

using Rows = std::vector<core::service::ProcessedFileRow>;
using EventCounts = RunKeyHashMap<std::vector<core::service::EventKeyCount>>;
using FilteredKeys = std::optional<RunKeyHashSet>;

//! What the slot holds: the small parts by value, the three library-sized parts shared, so a
//! snapshot whose library did not change (a new selection, the same rows reloaded) reuses
//! them instead of copying and freeing the whole library again.
struct StoredSnapshot {
    RestorableViewSnapshot small;  // its three large members stay empty
    std::shared_ptr<const Rows> library_rows;
    std::shared_ptr<const EventCounts> run_event_counts;
    std::shared_ptr<const FilteredKeys> filtered_run_keys;
};

struct SnapshotSlot {
    std::mutex lock;
    std::optional<StoredSnapshot> snapshot;
};

//! Made on first use and kept to the end of the process.
SnapshotSlot& snapshot_slot() {
    static auto* slot = new SnapshotSlot();
    return *slot;
}

//! The stored part when it equals `current`, else a new copy of `current`.
template <class T>
std::shared_ptr<const T> reuse_or_copy(const std::shared_ptr<const T>& stored, const T& current) {
    if (stored && *stored == current) return stored;
    return std::make_shared<const T>(current);
}

}  // namespace

void DesktopHome::refresh_snapshot() const {
    std::shared_ptr<const Rows> rows;
    std::shared_ptr<const EventCounts> counts;
    std::shared_ptr<const FilteredKeys> keys;
    SnapshotSlot& slot = snapshot_slot();
    {
        std::lock_guard guard(slot.lock);
        if (slot.snapshot) {
            rows = slot.snapshot->library_rows;
            counts = slot.snapshot->run_event_counts;
            keys = slot.snapshot->filtered_run_keys;
        }
    }
    // Copies are made outside the lock; the lock covers the swap only.
    std::optional<StoredSnapshot> next = StoredSnapshot{
        RestorableViewSnapshot{
            timeline_focus,
            timeline_scroll_request,
            selected_video_details,
            selected_source_profile,
            {},
            timeline_events,
            filtered_videos_error,
            videos_load_error,
            selected_video_id,
            selected_run_id,
            details_error,
            preview_source,
            {},
            {},
        },
        reuse_or_copy(rows, library_rows),
        reuse_or_copy(counts, run_event_counts),
        reuse_or_copy(keys, filtered_run_keys),
    };
    {
        std::lock_guard guard(slot.lock);
        slot.snapshot.swap(next);
    }
    // The previous snapshot is freed here, outside the lock.
}

void DesktopHome::restore_view_snapshot() {
    std::optional<RestorableViewSnapshot> copy = read_view_snapshot();
    if (!copy) return;
    RestorableViewSnapshot& s = *copy;
    timeline_focus = s.timeline_focus;
    timeline_scroll_request = s.timeline_scroll_request;
    selected_video_details = std::move(s.selected_video_details);
    selected_source_profile = std::move(s.selected_source_profile);
    library_rows = std::move(s.library_rows);
    timeline_events = std::move(s.timeline_events);
    filtered_videos_error = std::move(s.filtered_videos_error);
    videos_load_error = std::move(s.videos_load_error);
    selected_video_id = std::move(s.selected_video_id);
    selected_run_id = std::move(s.selected_run_id);
    details_error = std::move(s.details_error);
    preview_source = std::move(s.preview_source);
    run_event_counts = std::move(s.run_event_counts);
    filtered_run_keys = std::move(s.filtered_run_keys);
    note_library_view_changed();
}

std::optional<RestorableViewSnapshot> read_view_snapshot() {
    std::optional<StoredSnapshot> held;
    SnapshotSlot& slot = snapshot_slot();
    {
        std::lock_guard guard(slot.lock);
        held = slot.snapshot;  // the large parts are shared, not copied, here
    }
    if (!held) return std::nullopt;
    RestorableViewSnapshot out = std::move(held->small);
    out.library_rows = *held->library_rows;
    out.run_event_counts = *held->run_event_counts;
    out.filtered_run_keys = *held->filtered_run_keys;
    return out;
}

void clear_view_snapshot() {
    std::optional<StoredSnapshot> old;
    SnapshotSlot& slot = snapshot_slot();
    {
        std::lock_guard guard(slot.lock);
        slot.snapshot.swap(old);
    }
}

}  // namespace orvane::desktop
