// The observers of the main view's stores. Each runs on the UI thread after its store
// notified: it takes the store's latest result (leaving it empty), drops a result that
// belongs to another selection, writes the view's fields and redraws the view.
#include "desktop/home/observers.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/details/location_editor.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace orvane::desktop {
namespace {

using core::service::VideoTimelineEvent;

// An offset that is absent, negative, infinite or NaN gives an event no usable place in time. The
// callers rely on this test before they apply std::floor or compare offsets.
bool observers_usable_offset(const std::optional<double>& offset) {
    return offset && std::isfinite(*offset) && *offset >= 0;
}

//! Takes the store's latest result out of it, without notifying it.
template <class Store>
auto take_latest(ui::Entity<Store>& store, ui::App& app) {
    decltype(std::declval<Store&>().latest_result) taken;
    // A view without this store gets the same empty value as a store with nothing new, so the
    // observers need a single test for both.
    if (!store) return taken;
    store.update(app, [&](Store& s, ui::Context<Store>&) {
        taken = std::move(s.latest_result);
        // A moved-from optional still counts as holding a value, so without the reset the next
        // notification would deliver an emptied result again.
        s.latest_result.reset();
    });
    return taken;
}

// Corrections, their error, the diff with its note and the expanded ids are cleared together, so
// nothing of an earlier video stays beside a new one.
void reset_corrections_view(DesktopHome& home) {
    home.video_corrections.corrections.clear();
    home.video_corrections.corrections_error.reset();
    home.video_corrections.video_info_diff.clear();
    home.video_corrections.video_info_diff_note.reset();
    home.video_corrections.expanded_correction_ids.clear();
}

}  // namespace

std::optional<double> key_frame_seconds(std::optional<std::string_view> keyframe, std::optional<double> duration_seconds) {
    return parse_clock_seconds(thumbnail_seek_timestamp(keyframe, duration_seconds));
}

std::vector<VideoTimelineEvent> timeline_with_key_frame(std::vector<VideoTimelineEvent> events,
                                                        std::optional<double> key_frame) {
    if (!key_frame) return events;
    // Times are compared by whole second. A key frame at 12.7 falls in second 12, so an event at
    // 12.1 already stands for it, while one at 13.0 does not.
    const double second = std::floor(*key_frame);
    const bool taken = std::any_of(events.begin(), events.end(), [&](const VideoTimelineEvent& e) {
        return observers_usable_offset(e.event_offset_seconds) && std::floor(*e.event_offset_seconds) == second;
    });
    if (taken) return events;
    // Inserting before the first later or unusable offset keeps an ascending list ascending. With
    // offsets 5, 20 and a key frame at 12.7 the entry goes before 20; when no event qualifies, or
    // the list is empty, the search ends at end() and the entry is appended.
    const auto at = std::find_if(events.begin(), events.end(), [&](const VideoTimelineEvent& e) {
        return !observers_usable_offset(e.event_offset_seconds) || *e.event_offset_seconds >= *key_frame;
    });
    VideoTimelineEvent entry;
    entry.event_index = kKeyFrameEventIndex;
    entry.event_key = std::string(kKeyFrameEventKey);
    entry.event_label = std::string(kKeyFrameEventLabel);
    entry.event_offset_seconds = *key_frame;
    entry.description = std::string(kKeyFrameEventDescription);
    events.insert(at, std::move(entry));
    return events;
}

TimelineFocusChoice choose_timeline_focus(const std::vector<VideoTimelineEvent>& events,
                                          const std::vector<std::size_t>& visible, std::optional<double> key_frame,
                                          std::optional<std::size_t> preferred, bool pending_manual,
                                          const std::optional<std::string>& pending_manual_id) {
    TimelineFocusChoice choice;
    bool found_manual = false;
    if (!visible.empty()) {
        // A pending manual event shuts out the other choices. Until its id turns up among the
        // visible events the focus stays empty, rather than jumping to the preferred event or the
        // key frame in the meantime.
        if (pending_manual) {
            if (pending_manual_id) {
                for (std::size_t i = 0; i < visible.size(); ++i) {
                    // visible holds positions in events, while the focus is a position in visible.
                    // With visible 0, 2, 5 and the match at events[5], the focus becomes 2.
                    if (events[visible[i]].manual_event_id == pending_manual_id) {
                        choice.focus = i;
                        found_manual = true;
                        break;
                    }
                }
            }
        } else if (preferred) {
            // The list may have become shorter since the position was noted: position 7 among
            // three visible events becomes 2. The subtraction cannot wrap because visible is not
            // empty here.
            choice.focus = std::min(*preferred, visible.size() - 1);
        } else {
            // The first event is the fallback and stays chosen when the loop finds no key frame.
            choice.focus = 0;
            for (std::size_t i = 0; i < visible.size(); ++i) {
                const auto& e = events[visible[i]];
                // timeline_with_key_frame adds no entry when an event already sits in that second,
                // so that event has to be accepted in its place. The first match in visible order
                // wins.
                if (e.event_key == kKeyFrameEventKey ||
                    (key_frame && observers_usable_offset(e.event_offset_seconds) &&
                     std::floor(*e.event_offset_seconds) == std::floor(*key_frame))) {
                    choice.focus = i;
                    break;
                }
            }
        }
    }
    // Also holds when nothing is visible, so the wait goes on until a later load. A pending
    // request without an id cannot be matched to an event, so it is not kept.
    choice.keep_pending_manual_focus = pending_manual && pending_manual_id && !found_manual;
    return choice;
}

std::size_t saved_cuts_page_for(const std::vector<processor::persistence::videos::saved_cuts::SavedCut>& cuts,
                                const std::optional<std::string>& draft_cut_id, std::size_t page) {
    if (draft_cut_id) {
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            // Pages count from zero, so integer division turns the cut's position into its page. A
            // draft cut that is not in the list falls through to the limit below.
            if (cuts[i].cut_id == *draft_cut_id) return i / kSavedCutsPageSize;
        }
    }
    // Rounds up, so one cut more than a full page opens another page. An empty list counts as one
    // page, which keeps pages - 1 from wrapping below zero.
    const std::size_t pages = cuts.empty() ? 1 : (cuts.size() + kSavedCutsPageSize - 1) / kSavedCutsPageSize;
    return std::min(page, pages - 1);
}

void DesktopHome::observe_stores(ui::Context<DesktopHome>& cx) {
    // The Maneuvers page registers the timeline store's observer in between.
    subscriptions.push_back(cx.observe<SelectedVideoDataStore>(
        selected_video_store, [](DesktopHome& h, ui::Entity<SelectedVideoDataStore>, ui::Context<DesktopHome>& hcx) {
            h.on_selected_video_data_changed(hcx);
        }));
    subscriptions.push_back(cx.observe<MediaGenerationStore>(
        media_store, [](DesktopHome& h, ui::Entity<MediaGenerationStore>, ui::Context<DesktopHome>& hcx) {
            h.on_media_store_changed(hcx);
        }));
    subscriptions.push_back(cx.observe<SelectedVideoCorrectionsStore>(
        corrections_store,
        [](DesktopHome& h, ui::Entity<SelectedVideoCorrectionsStore>, ui::Context<DesktopHome>& hcx) {
            h.on_corrections_store_changed(hcx);
        }));
    subscriptions.push_back(cx.observe<SavedCutsStore>(
        saved_cuts_store, [](DesktopHome& h, ui::Entity<SavedCutsStore>, ui::Context<DesktopHome>& hcx) {
            h.on_saved_cuts_changed(hcx);
        }));
    subscriptions.push_back(cx.observe<SavedCutDetailsStore>(
        saved_cut_details_store, [](DesktopHome& h, ui::Entity<SavedCutDetailsStore>, ui::Context<DesktopHome>& hcx) {
            h.on_saved_cut_details_changed(hcx);
        }));
}

void DesktopHome::on_selected_video_data_changed(ui::Context<DesktopHome>& cx) {
    auto taken = take_latest(selected_video_store, cx.app());
    // Asked for before the early returns, so each path redraws, also when the store notified
    // without a finished result.
    cx.notify();
    if (!taken) return;
    selected_video_loading = false;
    const SelectedVideoKey& key = taken->request;
    if (!selected_video_id || *selected_video_id != key.video_id) return;
    // The runs are compared just when both sides name one. A load requested without a run is
    // accepted, and the run it delivers becomes the selected one further down.
    if (selected_run_id && key.run_id && *selected_run_id != *key.run_id) return;

    // A failed load leaves the preferred position and the pending manual event in place, so the
    // next load that succeeds can still use them.
    if (!taken->result) {
        selected_video_details.reset();
        videos.selected_source_profile.reset();
        details_error = taken->result.error();
        timeline_events.clear();
        timeline_error.reset();
        timeline_focus.reset();
        preview_source = PreviewSourceState{};
        return;
    }
    SelectedVideoData& data = *taken->result;
    // The load itself worked but found no record for the video. There is nothing left to focus,
    // scroll to or correct, so the pending focus requests and the corrections go as well.
    if (!data.details) {
        selected_video_details.reset();
        videos.selected_source_profile.reset();
        details_error = "No DB details found for selected video.";
        timeline_events.clear();
        timeline_error.reset();
        video_timeline.preferred_timeline_event.reset();
        timeline_focus.reset();
        video_timeline.timeline_scroll_request = {};
        video_timeline.pending_focus_manual_event = false;
        video_timeline.pending_focus_manual_event_id.reset();
        preview_source = PreviewSourceState{};
        reset_corrections_view(*this);
        if (corrections_store) {
            corrections_store.update(cx.app(), [](SelectedVideoCorrectionsStore& store,
                                                  ui::Context<SelectedVideoCorrectionsStore>& scx) {
                store.forget_load(scx);
            });
        }
        refresh_snapshot();
        return;
    }

    core::service::VideoDetails& details = *data.details;
    // The returned view points into the details' own string, so it must be used before details is
    // moved away below.
    const auto as_view = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    const std::optional<double> key_frame =
        key_frame_seconds(as_view(details.keyframe_timestamp), details.video_duration_seconds);
    auto events = timeline_with_key_frame(std::move(data.timeline_events), key_frame);
    selected_run_id = details.run_id;
    // A preview already on this file (a clip that plays, the time an event was added at)
    // stays where it is; only a preview of another file, or none, moves to the key frame.
    const std::string input_path(trim(details.input_path.value_or(std::string())));
    // An empty path never counts as already shown, so outside offline mode such a video still goes
    // through start_source_check. A check that is pending for the same path counts like a finished
    // one and is not started twice.
    const bool preview_on_this_file =
        !input_path.empty() && ((preview_source.ready() && preview_source.ready()->path == input_path) ||
                                source_check.source_check_pending_path == input_path);
    // Offline mode drops the preview and its error and starts no source check.
    if (offline_mode) {
        preview_source = PreviewSourceState{};
        library_preview_error.reset();
    } else if (!preview_on_this_file) {
        // Converting a negative or non-finite double to an unsigned integer is undefined, hence
        // the tests first. A key frame at 12.7 starts the preview at second 12, and a missing one
        // at 0.
        const std::uint64_t start =
            key_frame && std::isfinite(*key_frame) && *key_frame >= 0 ? static_cast<std::uint64_t>(std::floor(*key_frame)) : 0;
        start_source_check(*this, input_path, start, false);
        preview_source = PreviewSourceState{};
    }
    // Reads details.location, so it has to run before details is moved into the view.
    load_location_editor(location_editor, details.location);
    videos.selected_source_profile = std::move(data.source_profile);
    selected_video_details = std::move(details);
    details_error.reset();

    // The positions refer to events with the key-frame entry already in it. That same list becomes
    // timeline_events below, so the chosen focus must be read against it, de-duplicated with the
    // same window.
    const auto visible = dedupe_timeline_events_in_window(events, settings.timeline_event_dedupe_window_seconds);
    const std::optional<std::size_t> preferred = video_timeline.preferred_timeline_event;
    // The preferred position serves one load; left in place, it would also override the key frame
    // on the next one.
    video_timeline.preferred_timeline_event.reset();
    const TimelineFocusChoice choice =
        choose_timeline_focus(events, visible, key_frame, preferred, video_timeline.pending_focus_manual_event,
                              video_timeline.pending_focus_manual_event_id);
    // The request ends once its event is found or when it has no id to wait for. Otherwise flag
    // and id survive for a later load.
    if (!choice.keep_pending_manual_focus) {
        video_timeline.pending_focus_manual_event = false;
        video_timeline.pending_focus_manual_event_id.reset();
    }
    timeline_focus = choice.focus;
    // Without a focus the request is emptied, so no scroll asked for an earlier timeline is
    // carried out on this one.
    video_timeline.timeline_scroll_request =
        choice.focus ? TimelineScrollRequest{*choice.focus, TimelineScrollAlign::Center} : TimelineScrollRequest{};
    timeline_events = std::move(events);
    timeline_error.reset();
    SelectedVideoCorrectionsStore::load(*this, cx.app());
    refresh_snapshot();
}

void DesktopHome::on_corrections_store_changed(ui::Context<DesktopHome>& cx) {
    auto taken = take_latest(corrections_store, cx.app());
    cx.notify();
    // The selection may have changed while the corrections loaded, so a result for another video
    // is dropped.
    if (!taken || !selected_video_id || *selected_video_id != taken->request.key) return;
    SelectedVideoCorrections& loaded = taken->result;
    // The previous corrections are cleared on failure too, which leaves the error standing alone
    // instead of beside outdated entries.
    if (!loaded.corrections) {
        video_corrections.corrections.clear();
        video_corrections.corrections_error = loaded.corrections.error();
        video_corrections.video_info_diff.clear();
        video_corrections.video_info_diff_note.reset();
        video_corrections.expanded_correction_ids.clear();
        return;
    }
    // Entries the user expanded stay open across a reload as long as their correction still
    // exists: with a and b expanded and b and c loaded, b remains. The ids are collected before
    // the list is moved into the view.
    std::unordered_set<std::string> present;
    for (const auto& c : *loaded.corrections) present.insert(c.correction_id);
    std::erase_if(video_corrections.expanded_correction_ids,
                  [&](const std::string& id) { return !present.contains(id); });
    video_corrections.corrections = std::move(*loaded.corrections);
    video_corrections.corrections_error.reset();
    video_corrections.video_info_diff = std::move(loaded.diffs);
    video_corrections.video_info_diff_note = std::move(loaded.diff_error);
}

void DesktopHome::reload_saved_cuts(ui::Context<DesktopHome>& cx) {
    if (!saved_cuts_store) return;
    // Set after the store test, because without a store no result would arrive to clear the flag
    // again.
    cuts.cut_draft.saved_cuts_loading = true;
    const std::uint64_t generation = next_request_generation(cuts.cut_draft.saved_cuts_generation);
    saved_cuts_store.update(cx.app(), [&](SavedCutsStore& store, ui::Context<SavedCutsStore>& scx) {
        store.reload(generation, scx);
    });
}

void DesktopHome::on_saved_cuts_changed(ui::Context<DesktopHome>& cx) {
    auto taken = take_latest(saved_cuts_store, cx.app());
    cx.notify();
    if (!taken) return;
    // A reload asked while this list loaded runs next; the page stays "loading" until it ends.
    cuts.cut_draft.saved_cuts_loading = saved_cuts_store.read(cx.app()).loading;
    // On failure the list and page shown before stay as they are, and only the error changes.
    if (!*taken) {
        cuts.cut_draft.cuts_error = taken->error();
        return;
    }
    cuts.cut_draft.saved_cuts = std::move(**taken);
    // Computed from the new list, which may be shorter than the old one. The page of the active
    // cut wins over the page that was open.
    cuts.cut_draft.saved_cuts_page =
        saved_cuts_page_for(cuts.cut_draft.saved_cuts, cuts.cut_draft.active_cut_id, cuts.cut_draft.saved_cuts_page);
    cuts.cut_draft.cuts_error.reset();
}

void DesktopHome::on_saved_cut_details_changed(ui::Context<DesktopHome>& cx) {
    auto taken = take_latest(saved_cut_details_store, cx.app());
    cx.notify();
    // The next frame opens it into the draft when it is still the active cut.
    if (!taken) return;
    // The result is handed on whole, an error included. A further result that arrives before this
    // one is used replaces it.
    cuts.pending_saved_cut_load = SavedCutLoadResult{std::move(taken->request.key), std::move(taken->result)};
}

void DesktopHome::on_media_store_changed(ui::Context<DesktopHome>& cx) {
    std::deque<MediaGenerationEvent> completions;
    if (media_store) {
        media_store.update(cx.app(), [&](MediaGenerationStore& store, ui::Context<MediaGenerationStore>&) {
            // Several generations can finish before this observer runs, and each counts, so the
            // whole queue is taken at once. The swap leaves the store an empty queue, and the
            // entries are handled after its update has ended.
            completions.swap(store.completions);
        });
    }
    cx.notify();
    for (auto& done : completions) {
        // Three outcomes are told apart: an error is logged, a success with a frame is entered in
        // the lookups under its cache key, and a success without a frame changes nothing.
        if (!done.result) {
            append_runtime_log("desktop.videos", "thumbnail generation failed key='" + done.cache_key + "' error='" +
                                                     done.result.error() + "'");
        } else if (*done.result) {
            videos.thumbnail_lookups.frame_cached(done.cache_key, **done.result);
        }
        if (done.result && *done.result && !offline_mode) {
            // A frame came from the file, so it is reachable again; offline mode is the user's choice.
            source_check.source_unavailable_notice.reset();
            source_check.source_error_details_expanded = false;
            library_source_error.reset();
        }
    }
}

}  // namespace orvane::desktop
