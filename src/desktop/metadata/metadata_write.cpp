/*
 * Carries one metadata edit from the view to the database and its result back.
 * `start_metadata_write` admits a single write at a time and hands the edit to a worker, which
 * runs the matching override operation, logs it and sends one reply. `drain_metadata_results`
 * picks that reply up on the view's side and either shows the error or applies the saved result,
 * so a write counts as running until it has been drained. The worker does not touch `DesktopHome`;
 * its answer comes back through the receiver in `home.metadata`. A saved edit closes its popover,
 * drops the data read before it and requests a full refresh.
 */
#include "desktop/metadata/metadata_write.hpp"

#include "desktop/metadata/metadata_target.hpp"
#include "desktop/helpers.hpp"
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/runtime_log.hpp"
#include "platform/preview_host.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/query_support.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "ui/window.hpp"

#include <utility>

namespace orvane::desktop {
namespace {

namespace overrides = processor::persistence::videos::manual_overrides;
using processor::persistence::format_plain_decimal;

constexpr std::string_view kMetadataWriteLog = "desktop.video-metadata-write";


std::string ids(const std::string& video_id, const std::string& run_id) {
    return "video_id=" + video_id + " run_id=" + run_id;
}

// Starts with a space because it is appended directly to the text from `ids`.
std::string event_fields(const std::string& event_key, const std::optional<std::string>& manual_event_id,
                         const std::optional<std::int64_t>& event_index) {
    return " event_key=" + event_key + " manual_event_id=" + or_none(manual_event_id) +
           " event_index=" + or_none(event_index);
}

//! The status of a successful write, or the operation's error.
struct WriteOutcome {
    Result<std::string> status;
    // Set by a successful insert and empty for the other edits; `metadata_write_apply_saved` uses
    // it to request the focus for the new event.
    std::optional<std::string> new_event_id;
};

// Picks the database operation by the kind of edit and brings the differing results into one form.
// Each edit makes exactly one call.
WriteOutcome run_write(const MetadataEdit& edit, const std::string& db, const std::optional<std::string>& token) {
    // Generic, so it takes whatever value type an operation returns; that value is dropped, as
    // just success or the error matters. The status text is built before the outcome is known and
    // is discarded on failure.
    const auto with_status = [](auto result, std::string status) {
        return result ? WriteOutcome{std::move(status), std::nullopt} : WriteOutcome{fail(std::move(result.error())), std::nullopt};
    };
    struct Visitor {
        const std::string& db;
        const std::optional<std::string>& token;
        // A local struct cannot capture, so the lambda and the two arguments are held by
        // reference. They outlive the visitor, which is used up within this function.
        decltype(with_status)& status_of;

        WriteOutcome operator()(const MetadataEdit::SetDroneName& e) const {
            return status_of(overrides::update_video_run_drone_name(db, token, e.video_id, e.run_id, e.value),
                             "Drone name saved");
        }
        WriteOutcome operator()(const MetadataEdit::SetVtxType& e) const {
            return status_of(overrides::update_video_run_vtx_type(db, token, e.video_id, e.run_id, e.value),
                             "VTX type saved");
        }
        WriteOutcome operator()(const MetadataEdit::ReplaceEventType& e) const {
            return status_of(overrides::replace_video_run_event_type(db, token, e.video_id, e.run_id, e.event_key,
                                                                     e.manual_event_id, e.event_index, e.new_value),
                             "Event type saved");
        }
        WriteOutcome operator()(const MetadataEdit::InsertTimelineEvent& e) const {
            // Does not go through `status_of`, because the inserted event is needed: its display
            // name goes into the status, in place of the typed text, and its id into the outcome.
            auto inserted = overrides::insert_video_run_manual_timeline_event(db, token, e.video_id, e.run_id,
                                                                              e.offset_seconds, e.new_value);
            if (!inserted) return {fail(std::move(inserted.error())), std::nullopt};
            return {"Added '" + inserted->display_name + "' at " + format_clock_duration(e.offset_seconds),
                    std::move(inserted->manual_event_id)};
        }
        // What is stored is `keyframe_timestamp`; `offset_seconds` serves the status text.
        WriteOutcome operator()(const MetadataEdit::SetKeyframe& e) const {
            return status_of(
                overrides::update_video_run_keyframe_timestamp(db, token, e.video_id, e.run_id, e.keyframe_timestamp),
                "Keyframe set at " + format_clock_duration(e.offset_seconds));
        }
        WriteOutcome operator()(const MetadataEdit::ClearKeyframe& e) const {
            return status_of(overrides::clear_video_run_keyframe_timestamp(db, token, e.video_id, e.run_id),
                             "Keyframe removed");
        }
        WriteOutcome operator()(const MetadataEdit::RemoveEvent& e) const {
            return status_of(overrides::remove_video_run_event_type(db, token, e.video_id, e.run_id, e.event_key,
                                                                    e.manual_event_id, e.event_index),
                             "Event removed");
        }
    };
    return std::visit(Visitor{db, token, with_status}, edit.kind);
}

// The flag and the id are reset together, so an id from an earlier insert cannot be left behind
// for a later request. Called when a write is refused or reports a failure.
void clear_focus_request(DesktopHome& home) {
    home.video_timeline.pending_focus_manual_event = false;
    home.video_timeline.pending_focus_manual_event_id.reset();
}

//! Closes the finished edit's popover and resets the add-event card for the next event.
void close_metadata_target(DesktopHome& home, ui::Window& window) {
    // The target may have been reset while the write ran; then there is no popover to name and no
    // form to reset.
    if (!home.metadata.metadata_edit_target) return;
    // The recorded key wins over the derived id, which is built from the event key alone and is
    // the same for events sharing that key. It is copied because the recorded key is reset just
    // below.
    const std::string popover = home.metadata.open_metadata_popover_key
                                    ? *home.metadata.open_metadata_popover_key
                                    : metadata_popover_id(*home.metadata.metadata_edit_target);
    home.set_popover_open(popover, false);
    home.metadata.open_metadata_popover_key.reset();
    // Needs the target, so it comes before the reset at the end.
    if (home.metadata.metadata_edit_target->is_add_event()) {
        // The next event is preset at the preview's present position, not at the time of the event
        // just added. This reads the player, so it has to happen before the preview is hidden.
        fill_add_event_time(home, read_native_preview_time_ms(home.preview_source, window));
    } else {
        clear_add_event_form(home);
    }
    home.metadata.metadata_edit_target.reset();
}

//! Keeps the preview's position for the rebuilt preview and tears the player's view down, so
//! the next frame loads the refreshed run from there.
void rebuild_preview_at_its_position(DesktopHome& home, ui::Window& window) {
    // Read first, because hiding the player below would take away the view that knows the time.
    const std::optional<std::uint64_t> ms = read_native_preview_time_ms(home.preview_source, window);
    // Without a preview source or a readable time the old start position stays, and the player's
    // view is hidden all the same.
    if (auto* source = std::get_if<PreviewSource>(&home.preview_source.value); source && ms) {
        // 12499 ms gives 12 and 12500 ms gives 13.
        source->start_seconds = *ms / 1000 + (*ms % 1000 >= 500 ? 1 : 0);  // to the nearest second
    }
    if (platform::PreviewHost* host = platform::native_preview_host(window)) platform::hide_native_preview(*host);
}

// The order of steps matters: the popover is closed while the player can still tell its time, the
// position is kept before the player is hidden, and the stores are emptied before the refresh is
// requested, so that it does not build on data from before the write.
void metadata_write_apply_saved(DesktopHome& home, MetadataWriteReply::Saved saved, ui::Window& window,
                                ui::Context<DesktopHome>& cx) {
    home.metadata.status_text = std::move(saved.status);
    home.metadata.metadata_edit_error.reset();
    // Just an insert brings an id. Its request replaces any preferred timeline event, so the two
    // do not compete for the selection; other edits leave both as they are.
    if (saved.new_event_id) {
        home.video_timeline.pending_focus_manual_event = true;
        home.video_timeline.pending_focus_manual_event_id = std::move(saved.new_event_id);
        home.video_timeline.preferred_timeline_event.reset();
    }
    close_metadata_target(home, window);
    rebuild_preview_at_its_position(home, window);
    // The preferred index logged here is the one `save_metadata_edit` set when an event type was
    // replaced.
    append_runtime_log(
        kMetadataWriteLog,
        "post-success refresh active_tab=" + home_tab_log_name(home.active_tab) +
            " expanded_trick_id=" + or_none(home.maneuvers.expanded_trick_id) +
            " selected_achievement_visible_index=" + optional_index_log_text(home.maneuvers.selected_visible_index) +
            " preferred_achievement_visible_index=" + optional_index_log_text(home.maneuvers.preferred_visible_index));
    ui::App& app = cx.app();
    // This store and the two below hold data read before the write. One that does not exist yet is
    // skipped, having nothing outdated to drop.
    if (home.selected_video_store) {
        home.selected_video_store.update(
            app, [](SelectedVideoDataStore& store, ui::Context<SelectedVideoDataStore>& scx) { store.invalidate(scx); });
    }
    if (home.achievement_timeline_store) {
        home.achievement_timeline_store.update(
            app, [](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>& scx) {
                store.clear(scx);
            });
    }
    if (home.corrections_store) {
        home.corrections_store.update(
            app, [](SelectedVideoCorrectionsStore& store, ui::Context<SelectedVideoCorrectionsStore>& scx) {
                store.clear(scx);
            });
    }
    // Turns `selected_runs` on when no chart series is selected, ahead of the request so that the
    // refresh starts with the setting in place.
    if (home.no_chart_series_selected()) home.settings.selected_runs = true;
    home.request_data_refresh(DesktopRefreshKind::Full, cx);
}

}  // namespace

// Without a default case, compilers can warn when a new tab has no name here. The return after the
// switch covers a value outside the listed ones.
std::string home_tab_log_name(HomeTab tab) {
    switch (tab) {
        case HomeTab::Chart: return "Chart";
        case HomeTab::Map: return "Map";
        case HomeTab::Videos: return "Videos";
        case HomeTab::Achievements: return "Achievements";
        case HomeTab::Cuts: return "Cuts";
        case HomeTab::Analysis: return "Analysis";
        case HomeTab::Settings: return "Settings";
        case HomeTab::Help: return "Help";
    }
    return "Videos";
}

std::string optional_index_log_text(const std::optional<std::size_t>& index) {
    return index ? "Some(" + std::to_string(*index) + ")" : "None";
}

// The worker puts this same text into its start, success and error lines, so the lines of one
// write can be matched. It is built from the edit alone; the database location is logged beside it
// and the token is not part of it.
std::string describe_metadata_edit(const MetadataEdit& edit) {
    struct Visitor {
        std::string operator()(const MetadataEdit::SetDroneName& e) const {
            return "set-drone " + ids(e.video_id, e.run_id) + " value='" + e.value + "'";
        }
        std::string operator()(const MetadataEdit::SetVtxType& e) const {
            return "set-vtx " + ids(e.video_id, e.run_id) + " value='" + e.value + "'";
        }
        std::string operator()(const MetadataEdit::ReplaceEventType& e) const {
            return "replace-event " + ids(e.video_id, e.run_id) +
                   event_fields(e.event_key, e.manual_event_id, e.event_index) + " new_value='" + e.new_value + "'";
        }
        std::string operator()(const MetadataEdit::InsertTimelineEvent& e) const {
            return "insert-event " + ids(e.video_id, e.run_id) + " offset_seconds=" +
                   format_plain_decimal(e.offset_seconds) + " new_value='" + e.new_value + "'";
        }
        std::string operator()(const MetadataEdit::SetKeyframe& e) const {
            return "set-keyframe " + ids(e.video_id, e.run_id) + " offset_seconds=" +
                   format_plain_decimal(e.offset_seconds) + " keyframe_timestamp='" + e.keyframe_timestamp + "'";
        }
        std::string operator()(const MetadataEdit::ClearKeyframe& e) const {
            return "clear-keyframe " + ids(e.video_id, e.run_id);
        }
        std::string operator()(const MetadataEdit::RemoveEvent& e) const {
            return "remove-event " + ids(e.video_id, e.run_id) +
                   event_fields(e.event_key, e.manual_event_id, e.event_index);
        }
    };
    return std::visit(Visitor{}, edit.kind);
}

// Stays in the status line from the start of the write until its reply is drained.
std::string metadata_edit_saving_text(const MetadataEdit& edit) {
    struct Visitor {
        std::string operator()(const MetadataEdit::SetDroneName&) const { return "Saving drone name..."; }
        std::string operator()(const MetadataEdit::SetVtxType&) const { return "Saving VTX type..."; }
        std::string operator()(const MetadataEdit::ReplaceEventType&) const { return "Saving event type..."; }
        std::string operator()(const MetadataEdit::InsertTimelineEvent& e) const {
            return "Adding event at " + format_clock_duration(e.offset_seconds) + "...";
        }
        // Shows the timestamp text that will be stored, while the success message shows the offset
        // as a clock time.
        std::string operator()(const MetadataEdit::SetKeyframe& e) const {
            return "Setting keyframe at " + e.keyframe_timestamp + "...";
        }
        std::string operator()(const MetadataEdit::ClearKeyframe&) const { return "Removing keyframe..."; }
        std::string operator()(const MetadataEdit::RemoveEvent&) const { return "Removing event..."; }
    };
    return std::visit(Visitor{}, edit.kind);
}

// Made before the write starts and carried through the worker into the reply, so a failure can be
// named after the edit itself has been moved away.
std::string metadata_edit_failure_label(const MetadataEdit& edit) {
    struct Visitor {
        std::string operator()(const MetadataEdit::SetDroneName&) const { return "Drone name save failed"; }
        std::string operator()(const MetadataEdit::SetVtxType&) const { return "VTX save failed"; }
        std::string operator()(const MetadataEdit::ReplaceEventType&) const { return "Event type save failed"; }
        std::string operator()(const MetadataEdit::InsertTimelineEvent&) const { return "Event insert failed"; }
        std::string operator()(const MetadataEdit::SetKeyframe&) const { return "Keyframe update failed"; }
        std::string operator()(const MetadataEdit::ClearKeyframe&) const { return "Keyframe removal failed"; }
        std::string operator()(const MetadataEdit::RemoveEvent&) const { return "Event removal failed"; }
    };
    return std::visit(Visitor{}, edit.kind);
}

// Owns its input and works from that alone, as the view may change meanwhile. Each path ends in
// one reply. The result of sending it is ignored: when the receiver is gone, there is nobody left
// to tell.
void metadata_write_thread(MetadataWriteInput input) {
    const std::string request = describe_metadata_edit(input.edit);
    // Log lines use this form of the location; the write itself takes `input.database` as it is.
    const std::string db = processor::persistence::database_location_for_log(input.database);
    append_runtime_log(kMetadataWriteLog, "start db='" + db + "' request=" + request);
    WriteOutcome outcome = run_write(input.edit, input.database, input.auth_token);
    // `Failed` is a placeholder to construct the reply with; both branches below replace it.
    MetadataWriteReply reply{std::move(input.failure_label), MetadataWriteReply::Failed{}};
    if (outcome.status) {
        // Logged before the status is moved into the reply, after which its text could no longer
        // be relied on.
        append_runtime_log(kMetadataWriteLog,
                           "success db='" + db + "' request=" + request + " status='" + *outcome.status + "'");
        reply.outcome = MetadataWriteReply::Saved{std::move(*outcome.status), std::move(outcome.new_event_id)};
    } else {
        append_runtime_log(kMetadataWriteLog,
                           "error db='" + db + "' request=" + request + " error='" + outcome.status.error() + "'");
        reply.outcome = MetadataWriteReply::Failed{std::move(outcome.status.error())};
    }
    (void)input.sender.send(std::move(reply));
}

void start_metadata_write(DesktopHome& home, MetadataEdit edit) {
    // A second edit is refused, not queued, because there is one receiver slot and a new worker
    // would take it from the running one.
    if (home.metadata.metadata_write_running) {
        home.metadata.status_text = "Metadata save already in progress";
        clear_focus_request(home);
        return;
    }
    // Taken before `edit` is moved into the input.
    std::string saving = metadata_edit_saving_text(edit);
    MetadataWriteInput input{{}, std::move(edit), home.database_url, {}, home.auth_token};
    // Reads `input.edit`, as `edit` itself has been moved from by now. The empty sender is filled
    // in by the worker's function below.
    input.failure_label = metadata_edit_failure_label(input.edit);
    // `mutable` lets the function put the sender into its captured input and move the whole on to
    // the write.
    auto started = start_worker(home.metadata.metadata_write_receiver,
                                [input = std::move(input)](Sender<MetadataWriteReply> sender) mutable {
                                    input.sender = std::move(sender);
                                    metadata_write_thread(std::move(input));
                                });
    if (!started) {
        home.metadata.status_text = "Failed to start the metadata save: " + started.error();
        return;
    }
    // Set after the worker has started, so a failed start leaves it false and the user can try
    // again.
    home.metadata.metadata_write_running = true;
    home.metadata.status_text = std::move(saving);
    home.metadata.metadata_edit_error.reset();
}

// Has to be called repeatedly while a write runs, since nothing else in this code clears
// `metadata_write_running`; until then further saves are refused.
void drain_metadata_results(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.metadata.metadata_write_receiver);
    if (!drained) return;
    for (auto& reply : drained->messages) {
        // Cleared before the reply is handled, so the disconnect check below does not report a
        // finished write as lost when the reply and the worker's end arrive in the same drain.
        home.metadata.metadata_write_running = false;
        home.metadata.metadata_write_receiver.reset();
        // The popover and the edited target are left as they are on failure, so the user can
        // correct the value and save again.
        if (auto* failed = std::get_if<MetadataWriteReply::Failed>(&reply.outcome)) {
            home.metadata.status_text = std::move(reply.failure_label);
            home.metadata.metadata_edit_error = std::move(failed->error);
            clear_focus_request(home);
        } else {
            metadata_write_apply_saved(home, std::get<MetadataWriteReply::Saved>(std::move(reply.outcome)), window, cx);
        }
    }
    // Reached with the flag still set just when the worker ended without a reply. Without this the
    // flag would stay set and block each later save.
    if (drained->disconnected && home.metadata.metadata_write_running) {
        home.metadata.metadata_write_running = false;
        home.metadata.metadata_write_receiver.reset();
        home.metadata.status_text = "Metadata save failed";
        home.metadata.metadata_edit_error = "Metadata worker disconnected unexpectedly before completion.";
    }
}

}  // namespace orvane::desktop
