// Per-frame result polling: the drains in order, the finished saved-cut load, the poll
// callback and the condition under which the frame registers it.
#include "desktop/cuts/cut_export.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/home/events.hpp"

#include "desktop/tools/custom_context.hpp"
#include "desktop/tools/drone_groups.hpp"
#include "desktop/home/home.hpp"
#include "desktop/preview/native_coordination.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/reanalysis/reanalysis_worker.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/settings/help_page.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/library/video_actions.hpp"
#include "desktop/network_volume.hpp"
#include "platform/preview_host.hpp"
#include "processor/persistence/prompts.hpp"
#include "ui/window.hpp"

#include <chrono>

namespace orvane::desktop {

namespace {

//! A refresh that failed as a whole: the status says so, the runtime log keeps the cause,
//! and a refresh of the library's rows leaves the cause on the Video Library page, which
//! would otherwise look like an empty library.
void refresh_failed(DesktopHome& home, DesktopRefreshKind kind, std::string error) {
    log_refresh_failure(kind, error);
    if (kind != DesktopRefreshKind::Charts) home.videos.videos_load_error = error;
    home.last_refresh_error = std::move(error);
    home.library_status = "Load failed";
}

}  // namespace

void drain_refresh_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.refresh_receiver);
    if (!drained) return;
    const auto start_waiting_or_end = [&] {
        if (home.waiting_refresh_request) {
            DesktopRefreshRequest next = std::move(*home.waiting_refresh_request);
            home.waiting_refresh_request.reset();
            home.start_refresh_worker(std::move(next));
            return true;
        }
        home.refresh_in_progress = false;
        return false;
    };
    // A message releases the drained channel; a disconnect then says nothing about the
    // request the loop may have started on a channel of its own.
    bool released = false;
    // A library read across a commit is shown, then read again.
    std::optional<DesktopRefreshKind> read_again;
    for (auto& message : drained->messages) {
        released = true;
        const bool current = home.active_refresh_request &&
                             home.active_refresh_request->generation == message.request.generation;
        const bool torn = message.outcome && message.outcome->library_changed_while_read;
        if (message.half == RefreshHalf::Library && message.outcome && current && !home.waiting_refresh_request) {
            // The library is shown now; the refresh goes on until its rest has come.
            apply_refresh_result(home, std::move(*message.outcome), message.request.kind, cx, RefreshHalf::Library);
            // Waits behind the rest of this one.
            if (torn) home.request_data_refresh(message.request.kind, cx);
            continue;
        }
        // The rest of a refresh whose library was shown is shown even when another request
        // waits: that one runs next either way.
        const bool accepted = current && (message.half == RefreshHalf::Rest || !home.waiting_refresh_request);
        home.active_refresh_request.reset();
        home.refresh_receiver.reset();
        if (accepted) {
            if (message.outcome) {
                if (torn && message.half != RefreshHalf::Rest) read_again = message.request.kind;
                apply_refresh_result(home, std::move(*message.outcome), message.request.kind, cx, message.half);
            } else {
                refresh_failed(home, message.request.kind, std::move(message.outcome.error()));
            }
        }
        // A request that waited reads after the change anyway.
        const bool another_waited = home.waiting_refresh_request.has_value();
        start_waiting_or_end();
        if (read_again && !another_waited) home.request_data_refresh(*read_again, cx);
        break;  // the channel is dropped: what else it held is of no request now
    }
    if (drained->disconnected && !released && home.active_refresh_request) {
        const DesktopRefreshKind kind = home.active_refresh_request->kind;
        home.active_refresh_request.reset();
        home.refresh_receiver.reset();
        if (!start_waiting_or_end()) refresh_failed(home, kind, "Desktop refresh worker disconnected unexpectedly.");
    }
}

void DesktopHome::drain_worker_channels(ui::Window& window, ui::Context<DesktopHome>& cx) {
    worker_wakes.note_drain();
    // The drains of the other workers join this list, in this order, as their workers land:
    // refresh, location, source check, metadata write, scan, reanalysis, prompt, drone-name
    // groups, cut export.
    drain_refresh_results(*this, cx);
    drain_location_results(*this, cx);
    drain_source_check_results(*this);
    // Rows and cards drawn before the answer show what it says.
    if (source_check.unavailable_sources.drain()) cx.notify();
    drain_metadata_results(*this, window, cx);
    drain_scan_events(*this, cx);
    drain_reanalysis_results(*this, cx);
    drain_campaign_preparation(*this, cx);
    drain_prompt_results(*this, cx);
    drain_startup_loads(*this, cx);
    drain_provider_key_read(*this, cx);
    drain_scan_volume_lookups(*this);
    drain_filter_name_results(*this, cx);
    drain_video_removal_results(*this, cx);
    drain_cut_write_results(*this, cx);
    drain_export_results(*this, cx);
}

void DesktopHome::poll_worker_results(ui::Window& window, ui::Context<DesktopHome>& cx) {
    drain_worker_channels(window, cx);
    apply_finished_saved_cut_load(*this, window, cx);
    discard_native_events();
    advance_maneuver_replay(*this, window, cx);
}

bool DesktopHome::selected_video_details_loaded() const { return selected_video_details.has_value(); }

void DesktopHome::load_selected_video_data(ui::Context<DesktopHome>& cx) { SelectedVideoDataStore::load(*this, cx.app()); }

bool DesktopHome::wants_next_frame_poll(const ui::Window& window) const {
    // A map at rest asks for nothing: tiles and the end of a gesture wake the window themselves.
    if (preview.map_in_motion && (active_tab == HomeTab::Map || (map_modal_open && selected_video_details_loaded()))) {
        return true;
    }
    if (native_preview_plays_on_screen(*this, window)) return true;
    if (settings_page.feedback_sending) return true;
    // A view bound to an application looks for the scan's messages on a timer instead.
    if (scan.scan_running && !worker_wakes.bound()) return true;
    // The refresh, the source check and the start-up reads wake the window when they have
    // answered, and the update check's answer redraws it: none of them needs a frame before.
    // A view bound to no application has no wakes and polls for them.
    if (!worker_wakes.bound() &&
        (refresh_in_progress || source_check.source_check_receiver || source_check.unavailable_sources.looking_up() ||
         startup_loads || scan.scan_volume_results)) {
        return true;
    }
    if (reanalysis.reanalysis_running || reanalysis.campaign_preparing || videos.video_removal_running) return true;
    if (tools.prompt_update_running || tools.drone_group_job_running || reanalysis.campaign_scope_counting) return true;
    if (metadata.metadata_write_running || location_editor.place_search_running ||
        location_editor.location_save_running)
        return true;
    if (cuts.cut_writer && cuts.cut_writer->pending() > 0) return true;
    if (cuts.cut_draft.export_results) return true;
    return cuts.cut_draft.playing_clip.has_value();
}

void DesktopHome::schedule_scan_events_poll(ui::Context<DesktopHome>& cx) {
    if (!scan.scan_running || !worker_wakes.bound() || scan.scan_events_poll.is_pending()) return;
    scan.scan_events_poll = cx.app().timer(kScanEventsPollInterval, [weak = cx.weak_entity()](ui::App& app) {
        weak.update(app, [](DesktopHome& h, ui::Context<DesktopHome>& hcx) {
            h.scan.scan_events_poll = {};
            if (!h.scan.scan_running) return;
            // A frame drains the messages; without any the window stays as it is.
            if (h.scan.scan_events && h.scan.scan_events->pending()) {
                hcx.notify();
            } else {
                h.schedule_scan_events_poll(hcx);
            }
        });
    });
}

void DesktopHome::schedule_next_frame_poll(ui::Window& window, ui::Context<DesktopHome>& cx) {
    schedule_scan_events_poll(cx);
    if (!wants_next_frame_poll(window)) return;
    window.on_next_frame([weak = cx.weak_entity()](ui::Window& w, ui::App& app) { poll_results_next_frame(weak, w, app); });
}

CutPlaybackStep next_cut_playback_step(const CutDraftPlayback& playback, HomeTab tab, ui::Clock::time_point now,
                                       std::size_t clip_count, std::optional<double> clip_end_seconds,
                                       std::optional<std::uint64_t> preview_time_ms) {
    if (tab != HomeTab::Cuts) return CutPlaybackStep::Stop;
    if (!playback.playing) return CutPlaybackStep::Nothing;
    if (playback.clip_started_at && now - *playback.clip_started_at < std::chrono::milliseconds(400)) {
        return CutPlaybackStep::Nothing;
    }
    if (playback.clip_index >= clip_count || !clip_end_seconds) return CutPlaybackStep::Stop;
    if (!preview_time_ms) return CutPlaybackStep::Nothing;
    if (static_cast<double>(*preview_time_ms) / 1000.0 + 0.001 < *clip_end_seconds) return CutPlaybackStep::Nothing;
    return playback.clip_index + 1 < clip_count ? CutPlaybackStep::PlayNext : CutPlaybackStep::PauseAndStop;
}

namespace {

void stop_cut_playback(CutDraft& draft) {
    draft.playing_clip.reset();
    draft.playback_started_at.reset();
}

}  // namespace

void poll_results_next_frame(const ui::WeakEntity<DesktopHome>& home, ui::Window& window, ui::App& app) {
    home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.drain_worker_channels(window, cx);
        h.discard_native_events();
        drain_feedback_results(h);
        advance_maneuver_replay(h, window, cx);

        const std::size_t clip_count = cut_draft_clip_count(h.cuts);
        const CutDraftPlayback playback{h.cuts.cut_draft.playing_clip.has_value(),
                                        h.cuts.cut_draft.playing_clip.value_or(0),
                                        h.cuts.cut_draft.playback_started_at};
        const auto index = playback.clip_index;
        const auto step = next_cut_playback_step(
            playback, h.active_tab, app.now(), clip_count,
            index < clip_count ? cut_draft_clip_end_seconds(h.cuts, index) : std::nullopt,
            playback.playing && h.active_tab == HomeTab::Cuts ? read_native_preview_time_ms(h.preview_source, window)
                                                              : std::nullopt);
        switch (step) {
            case CutPlaybackStep::Nothing: break;
            case CutPlaybackStep::Stop:
                stop_cut_playback(h.cuts.cut_draft);
                break;
            case CutPlaybackStep::PlayNext:
                play_cut_draft_clip(h, index + 1, CutRevealKind::Advance, false, cx);
                break;
            case CutPlaybackStep::PauseAndStop:
                platform::pause_native_preview(window);
                stop_cut_playback(h.cuts.cut_draft);
                break;
        }
        cx.notify();
    });
}

void DesktopHome::start_scan_volume_lookup() {
    if (scan.scan_volume_results || !scan.scan_volume_wanted_path) return;
    auto detect = scan.scan_hooks.detect_volume;
    auto started = start_worker(
        scan.scan_volume_results,
        [path = *scan.scan_volume_wanted_path, detect = std::move(detect)](Sender<ScanVolumeLookup> sender) {
            auto volume = detect ? detect(path) : detect_network_volume(path);
            (void)sender.send(ScanVolumeLookup{path, std::move(volume)});
        },
        worker_wakes.wake());
    if (!started) scan.scan_volume_wanted_path.reset();  // no share is stored for it
}

void drain_scan_volume_lookups(DesktopHome& home) {
    auto drained = drain_worker_slot(home.scan.scan_volume_results);
    if (!drained || (drained->messages.empty() && !drained->disconnected)) return;
    home.scan.scan_volume_results.reset();
    for (auto& lookup : drained->messages) {
        if (!home.scan.scan_volume_wanted_path || *home.scan.scan_volume_wanted_path != lookup.path) continue;
        home.scan.scan_volume_wanted_path.reset();
        if (home.settings.scan_path_network_volume != lookup.volume) {
            home.settings.scan_path_network_volume = std::move(lookup.volume);
            home.save_desktop_settings();
        }
    }
    home.start_scan_volume_lookup();  // the path typed since, if any
}

void DesktopHome::start_startup_loads() {
    auto started = start_worker(
        startup_loads,
        [database = database, url = database_url, token = auth_token](Sender<StartupLoads> sender) {
            namespace prompts = processor::persistence::prompts;
            (void)prompts::clear_built_in_prompt_overrides(url, token);
            StartupLoads loads{prompts::load_user_prompt_context(url, token),
                               core::filter_canonicalization::list_canonical_groups(
                                   database, core::filter_canonicalization::kDroneNameDimension)};
            (void)sender.send(std::move(loads));
        },
        worker_wakes.wake());
    if (!started) append_runtime_log("desktop.prompts", "custom context load failed: " + started.error());
}

void drain_startup_loads(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.startup_loads);
    if (!drained) return;
    for (auto& loads : drained->messages) {
        if (loads.custom_context) {
            // A save made meanwhile, or text typed before the load answered, stays.
            if (!home.tools.custom_context_save_started &&
                home.inputs.user_context.state.text == home.tools.saved_custom_context) {
                home.set_user_context_text(std::move(*loads.custom_context));
            }
        } else {
            // The editor stays empty; the reason shows, so a save does not overwrite unseen text.
            append_runtime_log("desktop.prompts", "custom context load failed: " + loads.custom_context.error());
            home.tools.analysis_status_detail = std::move(loads.custom_context.error());
        }
        // Groups saved meanwhile are newer than these.
        if (loads.drone_name_groups && !home.tools.drone_group_job_running && home.tools.drone_name_groups.empty()) {
            home.tools.drone_name_groups = std::move(*loads.drone_name_groups);
        }
    }
    if (!drained->messages.empty() || drained->disconnected) {
        home.startup_loads.reset();
        cx.notify();
    }
}

void user_context_thread(UserContextSaveRequest request) {
    namespace prompts = processor::persistence::prompts;
    UserContextSaveReply reply{std::move(request.failed_message), UserContextSaveReply::Failed{},
                               request.reload_corrections};
    if (auto saved = prompts::save_user_prompt_context(request.database, request.auth_token, request.text, "manual");
        !saved) {
        reply.outcome = UserContextSaveReply::Failed{std::move(saved.error())};
    } else if (auto stored = prompts::load_user_prompt_context(request.database, request.auth_token); !stored) {
        // The text is stored, but the editor cannot be shown what is stored.
        reply.outcome = UserContextSaveReply::Failed{std::move(stored.error())};
    } else {
        reply.outcome = UserContextSaveReply::Saved{std::move(request.saved_message), std::move(*stored)};
    }
    (void)request.sender.send(std::move(reply));
}

void drone_group_thread(Sender<DroneGroupReply> sender, core::DatabaseLocation location, DroneGroupRequest request) {
    (void)sender.send(run_drone_group_job(request, location));
}

}  // namespace orvane::desktop
