/*
 * Loads the details, timeline events and source profile of the selected video. `load` turns the
 * selection into a key and passes it to request_keyed_load, which leaves a running load alone,
 * answers from the cache or calls `load_task`. The job, `run_load_job`, works in the background
 * from the key and connection alone, and `accept` stores its outcome on the UI thread.
 */
#include "desktop/library/selected_video_store.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "util/text.hpp"

#include <filesystem>
#include <limits>

namespace orvane::desktop {

// Stopping at the maximum avoids a wrap to 0, which would start handing out old numbers again.
std::uint64_t next_request_generation(std::uint64_t& counter) {
    if (counter < std::numeric_limits<std::uint64_t>::max()) ++counter;
    return counter;
}

// Touches the view's fields only. `load` pairs it with a clear of the store, since a load still
// running could otherwise deliver the old video's data afterwards.
void reset_selected_video_view(DesktopHome& home) {
    home.selected_video_loading = false;
    home.details_error.reset();
    home.selected_video_details.reset();
    home.videos.selected_source_profile.reset();
    home.timeline_events.clear();
    home.timeline_error.reset();
    home.timeline_focus.reset();
    home.video_timeline.preferred_timeline_event.reset();
    home.video_timeline.pending_focus_manual_event = false;
    home.video_timeline.pending_focus_manual_event_id.reset();
    home.preview_source = PreviewSourceState{};
}

void SelectedVideoDataStore::load(DesktopHome& home, ui::App& app) {
    if (!home.selected_video_store) return;
    if (!home.selected_video_id) {
        reset_selected_video_view(home);
        home.selected_video_store.update(
            app, [](SelectedVideoDataStore& store, ui::Context<SelectedVideoDataStore>& cx) { store.clear(cx); });
        // The corrections describe the previous video too; their load resets them.
        SelectedVideoCorrectionsStore::load(home, app);
        return;
    }
    // Raised before the store is asked, so it is up even when the cache answers at once.
    home.selected_video_loading = true;
    home.details_error.reset();
    home.library_source_error.reset();
    home.library_preview_error.reset();
    SelectedVideoKey key{*home.selected_video_id, home.selected_run_id,
                         next_request_generation(home.videos.selected_video_request_generation),
                         static_cast<std::uint64_t>(continuity_window_seconds(home.settings))};
    home.selected_video_store.update(app, [&](SelectedVideoDataStore& store, ui::Context<SelectedVideoDataStore>& cx) {
        request_keyed_load(store, cx, std::move(key));
    });
}

void SelectedVideoDataStore::clear(ui::Context<SelectedVideoDataStore>& cx) { forget_load(cx); }

// Emptying the cache alone would not do: a load already running could put details read before the
// edit back through `accept`.
void SelectedVideoDataStore::invalidate(ui::Context<SelectedVideoDataStore>& cx) {
    cache.clear();
    clear(cx);
}

SelectedVideoResult SelectedVideoDataStore::run_load_job(const SelectedVideoKey& key, const StoreConnection& connection) {
    auto loaded = core::service::fetch_video_details_with_timeline(
        connection, key.video_id, key.run_id, static_cast<std::int64_t>(key.continuity_window_seconds));
    if (!loaded) return fail(loaded.error());
    SelectedVideoData data;
    // A run that is not found counts as a success with empty data, so `accept` caches that answer
    // too, until `invalidate`.
    if (!*loaded) return data;
    data.timeline_events = std::move((*loaded)->timeline_events);
    // `path` refers into the loaded details, so these are moved out only after the probe.
    if (const auto& path = (*loaded)->details.input_path; path && !trim(*path).empty()) {
        // A source that cannot be probed only leaves the profile out; a file that is not there
        // (a drive not connected) is not handed to the prober, whose start costs more than the
        // rest of the load.
        std::error_code missing;
        if (std::filesystem::exists(*path, missing)) {
            if (auto profile = processor::probe_source_video_profile(*path)) data.source_profile = *profile;
        }
    }
    data.details = std::move((*loaded)->details);
    return data;
}

void SelectedVideoDataStore::load_task(SelectedVideoKey key, ui::Context<SelectedVideoDataStore>& cx) {
    // The job gets its own copies of key and connection, as it may outlive the store.
    start_keyed_load(*this, cx, key, [key, connection = connection] { return run_load_job(key, connection); });
}

void SelectedVideoDataStore::accept(SelectedVideoKey key, SelectedVideoResult result) {
    if (result) {
        // A request for video "v" without a run id that loads run "r7" is cached under (v, none,
        // window) and (v, r7, window), so picking r7 later needs no load. Failures are not cached
        // and are tried again.
        cache.insert_or_assign(cache_key_of(key), *result);
        if (result->details && !result->details->run_id.empty()) {
            cache.insert_or_assign(SelectedVideoCacheKey{key.video_id, result->details->run_id, key.continuity_window_seconds},
                                   *result);
        }
    }
    latest_result = Loaded{std::move(key), std::move(result)};
}

}  // namespace orvane::desktop
