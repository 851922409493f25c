/*
 * Turns the selected maneuver into a cut clip and runs the horizontal replay timeline. A clip is
 * first built from the page state without changing it; the result is either handed on to the cuts
 * or shown as the replay error. The timeline part requests thumbnails, builds the cards of the
 * asked range and moves the scroll position by the wheel. Handlers that change page state notify
 * so that it is drawn again.
 */
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/cuts/cut_actions.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/maneuvers/maneuvers_render.hpp"
#include "desktop/media_paths.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <cmath>
#include <optional>
#include <utility>

namespace orvane::desktop {
namespace {

using processor::persistence::videos::saved_cuts::SavedCutClip;

}  // namespace

// Returns the clip, or the message to show when a check fails. The checks run in order, and each
// one makes the reads after it valid.
std::variant<SavedCutClip, std::string> build_maneuver_snippet(const DesktopHome& home) {
    if (!home.maneuvers.selected_visible_index) return std::string("Select a maneuver snippet first.");
    // The selection is a position among the visible entries, and the entry there is an index into
    // the events: with visible entries 4 and 7, position 1 means event 7. Both steps are
    // bounds-checked, since the lists can change separately from the selection.
    const std::size_t position = *home.maneuvers.selected_visible_index;
    const auto& visible = home.maneuvers.maneuver_visible_indices;
    if (position >= visible.size() || visible[position] >= home.maneuvers.maneuver_events.size()) {
        return std::string("Selected maneuver snippet is unavailable.");
    }
    const auto& row = home.maneuvers.maneuver_events[visible[position]];
    const std::string path = row.input_path ? std::string(trim(*row.input_path)) : std::string();
    if (path.empty()) return std::string("Selected maneuver source has no readable file path.");
    // NaN or infinity is refused here, before it can reach the range calculation and the clip's
    // times.
    if (!row.event_offset_seconds || !std::isfinite(*row.event_offset_seconds)) {
        return std::string("Selected maneuver snippet has no usable timestamp.");
    }
    const double offset = *row.event_offset_seconds;
    const auto range = maneuver_snippet_range(offset, home.settings.achievement_replay_before_seconds,
                                              home.settings.achievement_replay_after_seconds,
                                              row.video_duration_seconds);
    if (!range) return std::string("Could not build a valid snippet range for this maneuver.");
    SavedCutClip clip;
    clip.clip_id = new_cut_clip_id();
    clip.source_surface = "maneuvers";
    clip.source_label = row.event_label + " [" + format_clock_duration(range->start) + "-" +
                        format_clock_duration(range->end) + "]";
    clip.source_video_id = row.video_id;
    clip.source_run_id = row.run_id;
    clip.source_path = path;
    clip.event_offset_seconds = offset;
    clip.start_offset_seconds = range->start;
    clip.end_offset_seconds = range->end;
    // The lead and tail come from the computed range, not from the settings that were passed into
    // it.
    clip.before_seconds = range->before_seconds;
    clip.after_seconds = range->after_seconds;
    return clip;
}

void add_maneuver_snippet_to_cuts(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // While an earlier snippet task is still pending, a further call does nothing and shows no
    // message.
    if (home.cuts.maneuver_snippet_task && home.cuts.maneuver_snippet_task->is_pending()) return;
    auto built = build_maneuver_snippet(home);
    // The early return on a message guarantees that the variant holds a clip below, so `std::get`
    // cannot throw.
    if (auto* message = std::get_if<std::string>(&built)) {
        home.maneuvers.maneuver_replay_error = std::move(*message);
        cx.notify();
        return;
    }
    add_snippet_with_profile(home, std::get<SavedCutClip>(std::move(built)), true, cx);
    cx.notify();
}

void toggle_replay_keep_playing(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.settings.achievement_replay_keep_playing = !home.settings.achievement_replay_keep_playing;
    // Only switching on drops the replay index; switching off leaves it. The flag is flipped
    // before the save, so the new value is the one stored.
    if (home.settings.achievement_replay_keep_playing) home.maneuvers.replay_visible_index.reset();
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace orvane::desktop

namespace orvane::desktop {

std::vector<ui::Element> render_replay_timeline_items(const ManeuverReplayInputs& inputs, std::size_t begin,
                                                      std::size_t end, ui::WeakEntity<DesktopHome> view,
                                                      ui::FocusHandle focus, ui::Window& window, ui::App& app) {
    const std::size_t n = inputs.visible_indices.size();
    const ReplayWindow prefetch = replay_prefetch_range(begin, end, n);
    if (prefetch.end > prefetch.first && inputs.events != nullptr) {
        // Requests are gathered first so that the page is updated at most once per call, and not
        // at all when no event yields a request.
        std::vector<ThumbnailRequest> requests;
        for (std::size_t p = prefetch.first; p < prefetch.end; ++p) {
            const std::size_t index = inputs.visible_indices[p];
            // A visible index beyond the events is passed over instead of read out of range.
            if (index >= inputs.events->size()) continue;
            if (auto request = maneuver_thumbnail_request((*inputs.events)[index])) requests.push_back(std::move(*request));
        }
        if (!requests.empty()) {
            view.update(app, [&](DesktopHome& home, ui::Context<DesktopHome>& cx) {
                for (const auto& request : requests) home.request_thumbnail(request, cx);
            });
        }
    }
    std::vector<ui::Element> items;
    // Each card stands at the top of its column; the scroll bar runs below.
    for (std::size_t p = begin; p < end && p < n; ++p) {
        items.push_back(ui::div().h_full().child(render_maneuver_event_row(inputs, p, view, focus, window, app)));
    }
    return items;
}

void capture_replay_timeline_bounds(std::optional<ui::Bounds>& slot, const ui::Bounds& bounds) { slot = bounds; }

void scroll_replay_timeline_on_wheel(const ReplayWheelDelta& delta, ui::WeakEntity<DesktopHome> view,
                                     ui::FocusHandle focus, ui::EventContext& ecx) {
    const float distance = replay_wheel_distance(delta, ecx.window().options().rem_size * 1.25f);
    // With no distance the handler leaves early, so focus and scroll mode stay as they are and the
    // event travels on to other handlers.
    if (distance == 0) return;
    ui::ScrollHandle handle = ecx.window().scroll_handle("achievements-timeline-scroll");
    const ui::Point offset = handle.offset();
    // Only x moves; y is written back unchanged.
    handle.set_offset({offset.x + distance, offset.y});
    ecx.window().focus(focus);
    view.update(ecx.app(), [](DesktopHome& home, ui::Context<DesktopHome>& cx) {
        home.maneuvers.replay_scroll_mode = 5;
        cx.notify();
    });
    // The wheel has been used up here, so handlers further out must not scroll by the same event.
    ecx.stop_propagation();
}

}  // namespace orvane::desktop
