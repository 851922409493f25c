// The edits of the cuts draft: a new draft, adding a snippet, removing a clip, dragging a clip
// to another slot, widening or narrowing a clip around its anchor, playing a clip and setting
// the cut name and export inputs from code. Each edit of the clips or the name ends by storing
// the draft.
#include "desktop/home/actions.hpp"
#include "desktop/cuts/cut_persistence.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/cuts/cut_draft.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/media_paths.hpp"
#include "processor/persistence/processing_profile.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace orvane::desktop {

namespace saved_cuts = processor::persistence::videos::saved_cuts;

namespace {

// Puts the caret and the selection anchor together at the end of the new text, so no selection or
// caret from the old text can point past it.
void set_input_from_code(HomeTextInput& input, const std::string& text) {
    input.state.text = text;
    input.state.caret = input.state.anchor = input.state.text.size();
}

// A blank path, a folder and a path whose status can't be read all give false; the error code
// overload keeps file system errors from throwing.
bool names_existing_file(const std::string& path) {
    if (trim(path).empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec) && !ec;
}

// The view points into the caller's string, so it must not outlive `run_id`.
std::optional<std::string_view> run_id_view(const std::optional<std::string>& run_id) {
    return run_id ? std::optional<std::string_view>(*run_id) : std::nullopt;
}

}  // namespace

// `name_set_by_code` is up just while the input is written, which marks that change as one not
// typed by the user. Nothing is stored here; a caller that needs the name kept calls
// `persist_cut_draft` afterwards.
void set_cut_name_input(DesktopHome& home, std::string text) {
    home.cuts.cut_draft.name = text;
    home.cuts.cut_draft.name_set_by_code = true;
    set_input_from_code(home.inputs.cut_name, home.cuts.cut_draft.name);
    home.cuts.cut_draft.name_set_by_code = false;
}

void set_export_file_name_input(DesktopHome& home, std::string text) {
    home.cuts.cut_draft.export_file_name = std::move(text);
    set_input_from_code(home.inputs.output_file_name, home.cuts.cut_draft.export_file_name);
}

void set_export_resolution_input(DesktopHome& home, std::string text) {
    home.cuts.cut_draft.export_resolution = std::move(text);
    set_input_from_code(home.inputs.export_height, home.cuts.cut_draft.export_resolution);
}

void set_export_fps_input(DesktopHome& home, std::string text) {
    home.cuts.cut_draft.export_fps = std::move(text);
    set_input_from_code(home.inputs.export_fps, home.cuts.cut_draft.export_fps);
}

void set_export_folder_input(DesktopHome& home, std::string text) {
    // The draft keeps two forms: the trimmed folder, and the text exactly as given for the input.
    // The trimmed copy has to be made before `text` is moved away.
    home.cuts.cut_draft.export_folder = std::string(trim(text));
    home.cuts.cut_draft.export_folder_text = std::move(text);
    set_input_from_code(home.inputs.export_folder, home.cuts.cut_draft.export_folder_text);
}

std::size_t cut_draft_clip_count(const CutsState& cuts) { return cuts.cut_draft.clips.size(); }

std::optional<double> cut_draft_clip_end_seconds(const CutsState& cuts, std::size_t index) {
    if (index >= cuts.cut_draft.clips.size()) return std::nullopt;
    return cuts.cut_draft.clips[index].end_offset_seconds;
}

// Asks for the picture at the clip's start offset, so it has to be called again whenever that
// offset changes, as `set_cut_clip_window` does. Offline, or with an index past the end, it does
// nothing.
void request_cut_clip_thumbnail(DesktopHome& home, std::size_t index, ui::Context<DesktopHome>& cx) {
    if (home.offline_mode || index >= home.cuts.cut_draft.clips.size()) return;
    const auto& clip = home.cuts.cut_draft.clips[index];
    if (auto request = clip_thumbnail_request(clip.source_video_id, run_id_view(clip.source_run_id), clip.source_path,
                                              clip.start_offset_seconds)) {
        home.request_thumbnail(*request, cx);
    }
}

void request_cut_clip_thumbnails(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (home.offline_mode) return;
    for (std::size_t i = 0; i < home.cuts.cut_draft.clips.size(); ++i) request_cut_clip_thumbnail(home, i, cx);
}

void start_new_cut_draft(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // A drag still in progress is finished first, while the old clips exist: its move is applied
    // and stored before the list is emptied.
    commit_cut_clip_move(home, cx);
    CutDraft& d = home.cuts.cut_draft;
    d.clear_drag_state();
    d.strip_collapsed = false;
    d.strip_dismissed = false;
    d.saved_cut_id.reset();
    d.active_cut_id.reset();
    d.clips.clear();
    d.current_clip.reset();
    d.cuts_error.reset();
    d.draft_is_new = true;
    next_request_generation(d.draft_serial);
    // The default name is worked out from the saved cuts, and the export file name, height and
    // frame rate go back to their defaults. The export folder is left as it was.
    set_cut_name_input(home, default_cut_name(d.saved_cuts));
    set_export_file_name_input(home, {});
    set_export_resolution_input(home, std::string(kDefaultExportHeight));
    set_export_fps_input(home, std::string(kDefaultExportFps));
}

void add_snippet_to_cut_draft(DesktopHome& home, saved_cuts::SavedCutClip clip, bool from_maneuvers,
                              ui::Context<DesktopHome>& cx) {
    // With the strip dismissed, the snippet opens a new draft instead of joining the old clips.
    // This has to come before the flags below, because starting a draft marks it as new again.
    if (home.cuts.cut_draft.strip_dismissed) start_new_cut_draft(home, cx);
    CutDraft& d = home.cuts.cut_draft;
    d.strip_dismissed = false;
    d.draft_is_new = false;
    d.clips.push_back(std::move(clip));
    // The new clip becomes the current one when the Cuts tab is showing; from another tab the
    // current clip stays as it was.
    if (home.active_tab == HomeTab::Cuts) d.current_clip = d.clips.size() - 1;
    // A blank name gets the default before the draft is stored below, so the stored draft carries
    // it.
    if (trim(d.name).empty()) set_cut_name_input(home, default_cut_name(d.saved_cuts));
    request_cut_clip_thumbnails(home, cx);
    d.cuts_error.reset();
    d.cuts_status.reset();
    persist_cut_draft(home, cx);
    if (from_maneuvers) {
        home.maneuvers.maneuver_replay_error.reset();
        home.maneuvers.maneuver_replay_notice = "Snippet added to Cuts.";
    } else {
        home.cuts.library_timeline_error.reset();
        home.cuts.library_timeline_status = "Snippet added to Cuts.";
    }
}

// Looks up the processing profile of the clip's run in the background, then adds the clip through
// `add_snippet_to_cut_draft`. The clip is added whether or not a profile was found, so a failed
// lookup costs just the frame rate and height.
void add_snippet_with_profile(DesktopHome& home, saved_cuts::SavedCutClip clip, bool from_maneuvers,
                              ui::Context<DesktopHome>& cx) {
    using processor::persistence::VideoRunProcessingProfile;
    using Lookup = std::optional<VideoRunProcessingProfile>;
    // Each origin has its own task slot, so a lookup from the maneuvers doesn't block one from the
    // timeline. A second request from the same origin is dropped while the first is pending; the
    // answer's handler frees the slot.
    std::optional<ui::Task>& task = from_maneuvers ? home.cuts.maneuver_snippet_task : home.cuts.timeline_snippet_task;
    if (task && task->is_pending()) return;
    // Taken before the clip moves into the answer's handler: the two arguments may be made in
    // either order.
    std::string video_id = clip.source_video_id;
    std::string run_id = clip.source_run_id.value_or(std::string());
    task = cx.background<Lookup>(
        [database = home.database_url, token = home.auth_token, video_id = std::move(video_id),
         run_id = std::move(run_id)]() -> Lookup {
            try {
                // The database address and token are captured as copies, so the background work
                // doesn't touch the home object. The token view points into the lambda's own copy.
                auto found = processor::persistence::load_video_run_processing_profile(
                    database, token ? std::optional<std::string_view>(*token) : std::nullopt, video_id, run_id);
                if (found && *found) return **found;
            } catch (...) {
                // An unreadable profile leaves the clip without one.
            }
            return std::nullopt;
        },
        [clip = std::move(clip), from_maneuvers](DesktopHome& h, Lookup profile,
                                                 ui::Context<DesktopHome>& hcx) mutable {
            (from_maneuvers ? h.cuts.maneuver_snippet_task : h.cuts.timeline_snippet_task).reset();
            // With no profile the clip keeps the values it came with.
            if (profile) {
                clip.source_processed_fps = profile->processed_fps;
                clip.source_processed_height = profile->processed_height;
            }
            add_snippet_to_cut_draft(h, std::move(clip), from_maneuvers, hcx);
            hcx.notify();
        });
}

void remove_cut_clip(DesktopHome& home, std::size_t index, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    // A valid index is selected and then removed. An index past the end means the current clip
    // instead, and the call ends with an error text if there is none.
    if (index < d.clips.size()) {
        d.current_clip = index;
        d.reveal_kind = CutRevealKind::None;
    } else if (d.current_clip && *d.current_clip < d.clips.size()) {
        index = *d.current_clip;
    } else {
        d.cuts_error = "Select a cut clip to remove.";
        return;
    }
    d.clips.erase(d.clips.begin() + static_cast<std::ptrdiff_t>(index));
    // The clip that slides into the gap becomes current, or the new last one when the end was
    // removed: taking index 2 out of three clips gives min(2, 1) = 1.
    d.current_clip = d.clips.empty() ? std::nullopt : std::optional<std::size_t>(std::min(index, d.clips.size() - 1));
    // `playing_clip` is a position, so it must follow its clip. Removing the playing clip stops
    // playback; removing clip 1 while clip 3 plays turns 3 into 2.
    if (d.playing_clip) {
        if (*d.playing_clip == index) {
            d.playing_clip.reset();
            d.playback_started_at.reset();
        } else if (*d.playing_clip > index) {
            --*d.playing_clip;
        }
    }
    d.cuts_error.reset();
    d.cuts_status.reset();
    persist_cut_draft(home, cx);
}

// Only notes a possible drag; `move_cut_clip_pointer` turns it into a real one once the pointer
// has moved far enough. What an earlier drag left behind is cleared here. The index isn't checked
// until the drag begins.
void press_cut_clip(CutsState& cuts, std::size_t index, ui::Point pointer) {
    CutDraft& d = cuts.cut_draft;
    d.current_clip = index;
    d.reveal_kind = CutRevealKind::None;
    d.pressed_clip = CutPressedClip{index, pointer};
    d.press_cancelled = false;
    d.drag_pointer = pointer;
    d.dragged_clip.reset();
    d.drag_source.reset();
    d.drop_target.reset();
    d.drag_grab_offset.reset();
}

// Has two phases: a press waiting to become a drag, and a running drag. `pressed_clip` and
// `drag_source` tell them apart, and starting the drag clears the first as it sets the second.
// Returns true when the drag started or was updated, false when nothing changed.
bool move_cut_clip_pointer(CutsState& cuts, ui::Point pointer, float scrolled, ui::Clock::time_point now) {
    CutDraft& d = cuts.cut_draft;
    if (d.pressed_clip && !d.drag_source) {
        const float dx = pointer.x - d.pressed_clip->position.x;
        const float dy = pointer.y - d.pressed_clip->position.y;
        // Straight-line distance from the press, so small jitters stay a click. The index is
        // checked as well, because the list may have become shorter since the press.
        if (std::hypot(dx, dy) < kCutDragThreshold || d.pressed_clip->index >= d.clips.size()) return false;
        const std::size_t index = d.pressed_clip->index;
        d.pressed_clip.reset();
        // A copy: the clip itself stays in its place in the list until the move is committed.
        d.dragged_clip = d.clips[index];
        d.drag_source = index;
        // The drop target starts on the clip's own slot.
        d.drop_target = index;
        d.drag_pointer = pointer;
        d.drag_grab_offset = kCutDragGrabOffset;
        d.suppress_clicks_until = now + kCutClickSuppression;
        return true;
    }
    if (!d.drag_source) return false;
    d.drag_pointer = pointer;
    // Outside the timeline there is no drop target, so releasing there leaves the order as it is.
    // Coming back inside sets a target again.
    if (d.timeline_bounds && d.timeline_bounds->contains(pointer)) {
        d.drop_target = cut_timeline_slot(pointer.x, d.timeline_bounds->x, scrolled, d.clips.size());
        d.current_clip = d.drag_source;
    } else {
        d.drop_target.reset();
    }
    return true;
}

bool cut_clip_clicks_suppressed(const CutsState& cuts, ui::Clock::time_point now) {
    return cuts.cut_draft.suppress_clicks_until && now < *cuts.cut_draft.suppress_clicks_until;
}

// Ends a press or a drag. The list changes only if a drag has a drop target and
// `cut_clip_move_destination` gives a landing position; the drag state is cleared in every case,
// so calling this with nothing in progress is harmless to the clips.
void commit_cut_clip_move(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    const bool dragging = d.drag_source.has_value();
    if (dragging && d.drop_target) {
        const std::size_t source = *d.drag_source;
        // `landing` is an index into the list after the clip has been taken out, which is why the
        // erase comes before the insert and the same number can serve as the current clip.
        if (auto landing = cut_clip_move_destination(source, *d.drop_target, d.clips.size())) {
            auto moved = std::move(d.clips[source]);
            d.clips.erase(d.clips.begin() + static_cast<std::ptrdiff_t>(source));
            d.clips.insert(d.clips.begin() + static_cast<std::ptrdiff_t>(*landing), std::move(moved));
            d.current_clip = *landing;
            // Keeps `playing_clip` on the same clip. Moving 0 to 2 shifts the clips between one
            // place down, so playing 1 becomes 0; moving 3 to 1 shifts them up, so playing 2
            // becomes 3.
            if (d.playing_clip) {
                std::size_t& playing = *d.playing_clip;
                if (playing == source) {
                    playing = *landing;
                } else if (source < *landing && playing > source && playing <= *landing) {
                    --playing;
                } else if (*landing < source && playing >= *landing && playing < source) {
                    ++playing;
                }
            }
            persist_cut_draft(home, cx);
        }
    }
    // Set for a drag that moved nothing as well, so the click made by its release doesn't count as
    // a click on a clip.
    if (dragging) d.suppress_clicks_until = cx.app().now() + kCutClickSuppression;
    d.clear_drag_state();
}

void release_cut_clip_pointer(DesktopHome& home, ui::Point pointer, float scrolled, ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    const ui::Clock::time_point now = cx.app().now();
    if (d.press_cancelled) {
        // The click that follows this release belongs to the cancelled press.
        d.press_cancelled = false;
        d.suppress_clicks_until = now + kCutClickSuppression;
    }
    // Takes the release position into account before committing, so the drop lands where the
    // button was let go and not at the last reported movement.
    if (d.drag_source) (void)move_cut_clip_pointer(home.cuts, pointer, scrolled, now);
    commit_cut_clip_move(home, cx);
}

// Drops a press or drag without touching the clip order; returns false when there was none. If the
// button is still down, `press_cancelled` records it, because the release is yet to come and
// `release_cut_clip_pointer` must then suppress its click.
bool cancel_cut_clip_drag(CutsState& cuts, bool button_down, ui::Clock::time_point now) {
    CutDraft& d = cuts.cut_draft;
    if (!d.pressed_clip && !d.drag_source) return false;
    if (d.drag_source) d.suppress_clicks_until = now + kCutClickSuppression;
    d.press_cancelled = button_down;
    d.clear_drag_state();
    return true;
}

// Rebuilds the clip's range from its anchor and the wanted seconds before and after. Returns
// false, with the clip unchanged, for an index past the end or when no window can be built.
bool set_cut_clip_window(DesktopHome& home, std::size_t index, std::uint32_t before, std::uint32_t after,
                         ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    if (index >= d.clips.size()) return false;
    saved_cuts::SavedCutClip& clip = d.clips[index];
    const double start = clip.start_offset_seconds;
    const double end = clip.end_offset_seconds;
    // Without an event offset the anchor is the start. It is held inside the present range: with
    // 10 to 16 and an event at 20 it becomes 16. The clamp is skipped for a reversed range, since
    // `std::clamp` requires its low bound not to exceed the high one.
    double anchor = clip.event_offset_seconds.value_or(start);
    if (end >= start) anchor = std::clamp(anchor, start, end);

    std::optional<double> duration;
    const bool loaded_is_clip = home.selected_video_details &&
                                home.selected_video_details->video_id == clip.source_video_id && clip.source_run_id &&
                                home.selected_video_details->run_id == *clip.source_run_id;
    // The loaded details are used when both video and run match; otherwise the run's stored info
    // is asked, if the clip names a run. The duration can stay unknown, and the window is then
    // built without it.
    if (loaded_is_clip) {
        duration = home.selected_video_details->video_duration_seconds;
    } else if (clip.source_run_id && !trim(*clip.source_run_id).empty()) {
        if (auto info = desktop::video_info_diff(home, clip.source_video_id, *clip.source_run_id)) {
            duration = info->video_duration_seconds;
        }
    }
    const auto window = build_clip_window(anchor, before, after, duration);
    if (!window) return false;
    clip.before_seconds = window->before;
    clip.after_seconds = window->after;
    // Storing the anchor lets the next change work from the same point, even for a clip that had
    // no event offset.
    clip.event_offset_seconds = anchor;
    clip.start_offset_seconds = window->start;
    clip.end_offset_seconds = window->end;
    request_cut_clip_thumbnail(home, index, cx);
    d.cuts_error.reset();
    d.cuts_status.reset();
    persist_cut_draft(home, cx);
    // A clip that is current or playing restarts from its new start, so the preview follows the
    // changed range. Other clips are changed without disturbing the preview.
    if ((d.current_clip && *d.current_clip == index) || (d.playing_clip && *d.playing_clip == index)) {
        d.current_clip = index;
        start_preview_source_check(home, clip.source_path, clip.start_offset_seconds);
        d.playing_clip = index;
        d.playback_started_at = cx.app().now();
    }
    return true;
}

// Makes a clip current and starts its preview. The checks come first: a bad index or a missing
// source file stops playback and leaves the current clip and the selected video alone.
void play_cut_draft_clip(DesktopHome& home, std::size_t index, CutRevealKind reveal, bool from_click,
                         ui::Context<DesktopHome>& cx) {
    CutDraft& d = home.cuts.cut_draft;
    if (index >= d.clips.size()) {
        d.playing_clip.reset();
        return;
    }
    const saved_cuts::SavedCutClip& clip = d.clips[index];
    if (!names_existing_file(clip.source_path)) {
        // The message counts clips from 1, so index 0 reads as "clip 1".
        d.cuts_error = "Unable to play clip " + std::to_string(index + 1) + ": source file is missing (" +
                       clip.source_path + ")";
        d.playing_clip.reset();
        return;
    }
    d.current_clip = index;
    // A click also loads the video's data, but just when the trimmed video and run are both
    // present and differ from the selection; this avoids reloading what is already selected.
    // Without a click, the ids are set as they stand and nothing is loaded from here.
    if (from_click) {
        const std::string video(trim(clip.source_video_id));
        const std::string run(trim(clip.source_run_id.value_or(std::string())));
        if (!video.empty() && !run.empty() && (home.selected_video_id != video || home.selected_run_id != run)) {
            home.selected_video_id = video;
            home.selected_run_id = run;
            home.load_selected_video_data(cx);
        }
    } else {
        home.selected_video_id = clip.source_video_id;
        home.selected_run_id = clip.source_run_id;
    }
    // Cleared first, so that the offline notice of the preview stays.
    d.cuts_error.reset();
    start_preview_source_check(home, clip.source_path, clip.start_offset_seconds);
    d.playing_clip = index;
    d.playback_started_at = cx.app().now();
    // Records which clip to reveal and how; `press_cut_clip` and `remove_cut_clip` set the kind
    // back to `None`.
    d.reveal_clip = index;
    d.reveal_kind = reveal;
}

}  // namespace orvane::desktop
