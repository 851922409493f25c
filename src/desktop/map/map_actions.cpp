/*
 * Searches places and saves or clears a run's location on worker threads, then applies the answers
 * to the page. A start function fills a worker slot and sets its running flag, the thread function
 * makes the blocking call and sends one message, and the drain empties the slot and hands the
 * message to the matching apply function. Saving and clearing share one slot and flag; the search
 * has its own. The threads work on their own copies of the input and do not touch the page, so
 * answers take effect only when the drain is called.
 */
#include "desktop/map/map_actions.hpp"

#include "desktop/home/home.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "util/text.hpp"

#include <utility>

namespace orvane::desktop {
namespace {

namespace locations = processor::persistence::locations;

// Used when the editor has no search function, so that the request still passes through the worker
// and ends as an ordinary search error.
PlaceSearchOutcome place_search_unavailable(const std::string&) { return fail("Place search is not available."); }

//! The details' location after the run's own location was saved.
core::service::locations::EffectiveVideoLocation explicit_details_location(const core::service::VideoDetails& details,
                                                                           const locations::VideoLocation& saved) {
    // Own and source ids are the same, because the location belongs to this run itself. The
    // coordinates and label come from the saved record; the file name, time and thumbnail come
    // from the loaded details.
    core::service::locations::EffectiveVideoLocation entry;
    entry.run_ts = details.run_ts;
    entry.video_id = saved.video_id;
    entry.run_id = saved.run_id;
    entry.input_file_name = details.input_file_name;
    entry.source_video_id = saved.video_id;
    entry.source_run_id = saved.run_id;
    entry.place_label = saved.place_label;
    entry.thumbnail_uri = details.thumbnail_uri;
    entry.latitude = saved.latitude;
    entry.longitude = saved.longitude;
    entry.source = locations::VideoLocationSource::Explicit;
    return entry;
}

//! The loaded details when they are of this run: the run the location editor shows.
core::service::VideoDetails* shown_run(DesktopHome& home, std::string_view video_id, std::string_view run_id) {
    // Null when the user has moved to another run while the worker was busy. The pointer refers
    // into the page's details and is valid only until those are replaced.
    auto& details = home.selected_video_details;
    if (!details || details->video_id != video_id || details->run_id != run_id) return nullptr;
    return &*details;
}

// Invalidates the selected video's store, if there is one, before requesting the shared refresh,
// so that both are loaded anew after the change.
void reload_after_location_change(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (home.selected_video_store) {
        home.selected_video_store.update(cx.app(), [](SelectedVideoDataStore& store,
                                                      ui::Context<SelectedVideoDataStore>& scx) { store.invalidate(scx); });
    }
    home.request_data_refresh(DesktopRefreshKind::Shared, cx);
}

void apply_search(DesktopHome& home, LocationWorkerEvent::SearchFinished finished) {
    // Cleared before the query check, because the worker has ended even when its answer is
    // dropped.
    home.location_editor.place_search_running = false;
    // Both sides are trimmed, so an added trailing space does not discard the answer. For an
    // outdated query the results and error stay as they are.
    if (trim(finished.query) != trim(home.inputs.place_search.state.text)) return;  // typed over since
    if (!finished.result) {
        // Old results are removed so that they do not stand beside the error of a different query.
        home.location_editor.place_search_results.clear();
        home.location_editor.location_error = std::move(finished.result.error());
        return;
    }
    home.location_editor.place_search_results = std::move(*finished.result);
    home.location_editor.location_error.reset();
    home.location_editor.location_status = "Location search complete";
}

void apply_saved(DesktopHome& home, locations::VideoLocation saved, ui::Context<DesktopHome>& cx) {
    home.location_editor.location_save_running = false;
    // The details, pin and centre are updated at once, without waiting for the refresh. If another
    // run is shown by now, its pin and unsaved draft are left alone, while the status and the
    // refresh below still apply.
    if (auto* details = shown_run(home, saved.video_id, saved.run_id)) {
        details->location = explicit_details_location(*details, saved);
        home.location_editor.location_pin = LocationPin{saved.place_label, saved.latitude, saved.longitude};
        home.location_editor.location_map_center = {saved.latitude, saved.longitude};
        home.location_editor.location_draft_dirty = false;
    }
    home.location_editor.location_status = "Location saved";
    home.location_editor.location_error.reset();
    if (home.settings.map_position_filter) home.location_saved_video_id = saved.video_id;
    reload_after_location_change(home, cx);
}

void apply_cleared(DesktopHome& home, LocationWorkerEvent::Cleared cleared, ui::Context<DesktopHome>& cx) {
    home.location_editor.location_save_running = false;
    // After a failure the location, the pin and the draft stay, and nothing is reloaded since no
    // change is known to have been made.
    if (cleared.error) {
        home.location_editor.location_error = std::move(cleared.error);
        return;
    }
    // Unlike after a save, the map centre is kept, so the view does not jump when the pin goes.
    if (auto* details = shown_run(home, cleared.video_id, cleared.run_id)) {
        details->location.reset();
        home.location_editor.location_pin.reset();
        home.location_editor.location_draft_dirty = false;
    }
    home.location_editor.location_status = "Location cleared";
    home.location_editor.location_error.reset();
    reload_after_location_change(home, cx);
}

// Moves the payload of the event into its handler. A failed save touches only the flag and the
// error, which keeps the draft for another attempt. The last branch takes the event to be a
// Cleared one; std::get throws if it holds something else.
void apply_location_event(DesktopHome& home, LocationWorkerEvent event, ui::Context<DesktopHome>& cx) {
    if (auto* search = std::get_if<LocationWorkerEvent::SearchFinished>(&event.value)) {
        apply_search(home, std::move(*search));
    } else if (auto* saved = std::get_if<LocationWorkerEvent::Saved>(&event.value)) {
        apply_saved(home, std::move(saved->location), cx);
    } else if (auto* failed = std::get_if<LocationWorkerEvent::SaveFailed>(&event.value)) {
        home.location_editor.location_save_running = false;
        home.location_editor.location_error = std::move(failed->error);
    } else {
        apply_cleared(home, std::get<LocationWorkerEvent::Cleared>(std::move(event.value)), cx);
    }
}

//! One slot's drain: each worker sends one message, so the slot empties once it came; a
//! worker gone without it ends `running`.
void drain_location_slot(DesktopHome& home, WorkerSlot<LocationWorkerEvent>& slot, bool& running,
                         ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(slot);
    if (!drained) return;
    // No message and still connected means the worker is busy, so the slot must stay.
    if (drained->messages.empty() && !drained->disconnected) return;
    // The messages have already been moved out into the drained value, so the slot can be freed
    // before they are applied.
    slot.reset();
    // With a message, the apply function ends the flag itself; without one nobody else would, and
    // the page would look busy for good.
    if (drained->messages.empty()) running = false;
    for (auto& event : drained->messages) apply_location_event(home, std::move(event), cx);
}

std::string location_start_error(const std::string& cause) { return "Failed to start the location worker: " + cause; }

}  // namespace

// Sends the query back with the result, because apply_search compares it with the current input.
// The outcome of the send is ignored, as the thread has nothing left to do either way.
void place_search_thread(std::string query, const PlaceSearchFn& search, const Sender<LocationWorkerEvent>& sender) {
    PlaceSearchOutcome result = search(query);
    (void)sender.send(LocationWorkerEvent{LocationWorkerEvent::SearchFinished{std::move(query), std::move(result)}});
}

// Blocks on the database call, so it belongs on a worker. Success and failure each send exactly
// one message, which the drain relies on.
void save_location_thread(const SaveLocationInput& input, const Sender<LocationWorkerEvent>& sender) {
    auto saved = locations::save_video_location(input.database, input.video_id, input.run_id, input.latitude,
                                                input.longitude, input.place_label);
    if (saved) {
        (void)sender.send(LocationWorkerEvent{LocationWorkerEvent::Saved{std::move(*saved)}});
    } else {
        (void)sender.send(LocationWorkerEvent{LocationWorkerEvent::SaveFailed{std::move(saved.error())}});
    }
}

// Both outcomes use the same message, with the error set only on failure. The ids travel along so
// that the page can tell whether the run is still the shown one.
void clear_location_thread(const ClearLocationInput& input, const Sender<LocationWorkerEvent>& sender) {
    auto removed = locations::delete_video_location(input.database, input.video_id, input.run_id);
    std::optional<std::string> error;
    if (!removed) error = std::move(removed.error());
    (void)sender.send(LocationWorkerEvent{LocationWorkerEvent::Cleared{input.video_id, input.run_id, std::move(error)}});
}

// Works on a copy, leaving the page's own database setting unchanged. A token already in the
// location wins; the page's token only fills a gap.
processor::persistence::DatabaseLocation location_worker_database(const DesktopHome& home) {
    processor::persistence::DatabaseLocation location = home.database;
    if (!location.auth_token) location.auth_token = home.auth_token;
    return location;
}

void start_place_search_worker(LocationEditorState& location_editor, std::string query) {
    // The function is copied into the worker, so the thread does not depend on the editor state
    // while it runs.
    PlaceSearchFn search =
        location_editor.place_search ? location_editor.place_search : PlaceSearchFn(place_search_unavailable);
    auto started = start_worker(
        location_editor.place_search_task,
        [query = std::move(query), search = std::move(search)](Sender<LocationWorkerEvent> sender) mutable {
            place_search_thread(std::move(query), search, sender);
        });
    if (!started) {
        // After a failed start the flag follows the slot: true if an earlier worker still occupies
        // it, false if it is empty.
        location_editor.place_search_running = location_editor.place_search_task.has_value();
        location_editor.location_error = location_start_error(started.error());
        return;
    }
    location_editor.place_search_running = true;
}

void start_save_location_worker(DesktopHome& home, std::string video_id, std::string run_id,
                                std::optional<std::string> place_label, double latitude, double longitude) {
    // The input owns all its strings and is moved into the thread, so it outlives this call.
    SaveLocationInput input{location_worker_database(home),
                            std::move(video_id),
                            std::move(run_id),
                            std::move(place_label),
                            latitude,
                            longitude};
    auto started = start_worker(
        home.location_editor.location_task,
        [input = std::move(input)](Sender<LocationWorkerEvent> sender) { save_location_thread(input, sender); });
    if (!started) {
        // The slot may hold an earlier save or clear, as both use it; the flag then stays on until
        // that one is drained.
        home.location_editor.location_save_running = home.location_editor.location_task.has_value();
        home.location_editor.location_error = location_start_error(started.error());
        return;
    }
    home.location_editor.location_save_running = true;
}

// Takes the same slot and flag as saving.
void start_clear_location_worker(DesktopHome& home, std::string video_id, std::string run_id) {
    ClearLocationInput input{location_worker_database(home), std::move(video_id), std::move(run_id)};
    auto started = start_worker(
        home.location_editor.location_task,
        [input = std::move(input)](Sender<LocationWorkerEvent> sender) { clear_location_thread(input, sender); });
    if (!started) {
        home.location_editor.location_save_running = home.location_editor.location_task.has_value();
        home.location_editor.location_error = location_start_error(started.error());
        return;
    }
    home.location_editor.location_save_running = true;
}

// Has to be called repeatedly while a worker runs, since nothing here waits for one. Each slot is
// paired with the flag that its start function sets.
void drain_location_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    drain_location_slot(home, home.location_editor.place_search_task, home.location_editor.place_search_running, cx);
    drain_location_slot(home, home.location_editor.location_task, home.location_editor.location_save_running, cx);
}

}  // namespace orvane::desktop
