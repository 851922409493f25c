// Jumping through a recording from its timeline: the selected video's timeline cards and the
// Maneuvers page's replay list, each row starting the preview a little before its event, and
// the Maneuvers replay moving on by itself once an event has played out. Every start goes
// through the source check, which verifies the file on a worker before the preview loads it.
#include "desktop/event_dedupe.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/video_timeline/timeline_row.hpp"
#include "ui/window.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvane::desktop {
namespace {

// Zero is usable, so an event at the very start can be replayed; a missing, negative, infinite or
// NaN time is not.
bool usable_time(std::optional<double> time) { return time && std::isfinite(*time) && *time >= 0; }

//! The whole second a preview starts at: the time rounded down, 0 without a usable time.
std::uint64_t start_second(bool has_time, double time) {
    // The value is tested even when has_time is set, because start_preview_source_check passes
    // true for whatever time it is given.
    if (!has_time || !std::isfinite(time) || time < 0) return 0;
    // 12.9 starts at second 12. If the conversion yields no value, the preview starts at 0.
    return saturating_u64(std::floor(time)).value_or(0);
}

//! How long a focused maneuver plays before the replay may move on.
constexpr auto kManeuverAdvanceGuard = std::chrono::milliseconds(400);
//! Slack for a preview time read in whole milliseconds.
constexpr double kPlayedOutToleranceSeconds = 0.001;
//! The scroll mode byte that leaves a list where it is.
constexpr std::uint8_t kScrollModeKeep = 5;

}  // namespace

bool start_event_replay(DesktopHome& home, std::size_t position, TimelineScrollAlign align, ui::Window&,
                        ui::Context<DesktopHome>&) {
    // `position` counts the cards left after de-duplication, not the entries of timeline_events,
    // so it is checked against the de-duplicated list. A position outside it changes nothing; a
    // valid one sets the focus and the scroll request even if the playback below then returns
    // false.
    const std::vector<std::size_t> shown =
        dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds);
    if (position >= shown.size()) return false;
    home.timeline_focus = position;
    home.video_timeline.timeline_scroll_request = TimelineScrollRequest{position, align};
    return play_focused_timeline_event(home);
}

bool play_focused_timeline_event(DesktopHome& home) {
    if (!home.timeline_focus) return false;
    // The list is worked out again because timeline_focus is a position in it, and the events or
    // the window setting may have changed since the focus was set. A focus that no longer fits is
    // dropped instead of playing some other event.
    const std::vector<std::size_t> shown =
        dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds);
    if (*home.timeline_focus >= shown.size()) {
        home.timeline_focus.reset();
        return false;
    }
    // Maps the card position back to the event: with shown = {0, 3, 4}, focus 1 plays event 3.
    const std::size_t index = shown[*home.timeline_focus];
    if (index >= home.timeline_events.size() || !home.selected_video_details) return false;
    const core::service::VideoTimelineEvent& event = home.timeline_events[index];
    const std::optional<double> time = event.event_offset_seconds;
    double seek = 0;
    const bool has_time = usable_time(time);
    if (has_time) {
        // The key frame event starts at its exact time, other events start earlier by the lead,
        // but not before 0. With a lead of 3 seconds, an event at 10.5 seeks to 7.5, which
        // start_second rounds down to 7, and an event at 2 seeks to 0.
        seek = event.event_key == kKeyFrameEventKey
                   ? *time
                   : std::max(*time - static_cast<double>(home.settings.timeline_seek_lead_seconds), 0.0);
    }
    // The result is true once the source has been asked for, even when open_preview_source stops
    // at a missing path or at offline mode.
    open_preview_source(home, home.selected_video_details->input_path, has_time, false, seek);
    return true;
}

bool focus_maneuver_event(DesktopHome& home, std::size_t position, std::uint8_t scroll_mode, ui::Window&,
                          ui::Context<DesktopHome>& cx) {
    if (position >= home.maneuvers.maneuver_visible_indices.size()) return false;
    // Both indices get the same position because advance_maneuver_replay moves on only while they
    // agree. Changing the selection alone therefore stops the automatic advance.
    home.maneuvers.selected_visible_index = position;
    home.maneuvers.replay_visible_index = position;
    home.maneuvers.replay_scroll_target = position;
    // Mode 0 is turned into "keep"; other values pass through, such as the 3 used by the automatic
    // advance.
    home.maneuvers.replay_scroll_mode = scroll_mode == 0 ? kScrollModeKeep : scroll_mode;
    const std::size_t index = home.maneuvers.maneuver_visible_indices[position];
    if (index >= home.maneuvers.maneuver_events.size()) return false;
    const core::achievements::AchievementEventRow& row = home.maneuvers.maneuver_events[index];
    home.selected_video_id = row.video_id;
    // An empty run id selects no run instead of a run with an empty id.
    home.selected_run_id = row.run_id.empty() ? std::nullopt : std::optional<std::string>(row.run_id);
    const bool has_time = usable_time(row.event_offset_seconds);
    const double seek =
        has_time
            ? std::max(*row.event_offset_seconds - static_cast<double>(home.settings.achievement_replay_before_seconds),
                       0.0)
            : 0.0;
    open_preview_source(home, row.input_path, has_time, true, seek);
    home.maneuvers.replay_visible_index = position;
    // The guard in advance_maneuver_replay is measured from this moment, so it must come from the
    // same clock, cx.app().now().
    home.maneuvers.replay_started_at = cx.app().now();
    return true;
}

void advance_maneuver_replay(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx) {
    // The early returns in this function change nothing, so a later call can try again with the
    // same replay.
    if (home.active_tab != HomeTab::Achievements || home.settings.achievement_replay_keep_playing ||
        !home.maneuvers.expanded_trick_id)
        return;
    if (home.maneuvers.maneuver_timeline_loading || home.maneuvers.maneuver_timeline_error ||
        home.maneuvers.maneuver_events.empty())
        return;
    if (!home.maneuvers.selected_visible_index || !home.maneuvers.replay_visible_index ||
        *home.maneuvers.replay_visible_index != *home.maneuvers.selected_visible_index)
        return;
    // Within 400 ms of the start no decision is made, which gives the new preview time to replace
    // the old one's position. A clock reading before the start also waits; without a start time
    // the guard is skipped.
    if (home.maneuvers.replay_started_at) {
        const ui::Clock::time_point now = cx.app().now();
        if (now < *home.maneuvers.replay_started_at || now - *home.maneuvers.replay_started_at < kManeuverAdvanceGuard)
            return;
    }
    if (!home.maneuvers.selected_row) return;
    const std::size_t position = *home.maneuvers.replay_visible_index;
    if (position >= home.maneuvers.maneuver_visible_indices.size()) return;
    const std::size_t index = home.maneuvers.maneuver_visible_indices[position];
    if (index >= home.maneuvers.maneuver_events.size()) return;

    const std::optional<std::uint64_t> now_ms = read_native_preview_time_ms(home.preview_source, window);
    if (!now_ms) return;
    const std::optional<double> time = home.maneuvers.maneuver_events[index].event_offset_seconds;
    // Without a finite event time there is no end to wait for, so the replay stays on this row.
    if (!time || !std::isfinite(*time)) return;
    // The tolerance makes up for the reading's lost fraction of a millisecond. If the replay
    // should end at 14.3456 s, a reading of 14345 ms counts as 14.346 and is enough, while 14344
    // ms gives 14.345 and waits.
    const double played = static_cast<double>(*now_ms) / 1000.0 + kPlayedOutToleranceSeconds;
    if (played < *time + static_cast<double>(home.settings.achievement_replay_after_seconds)) return;
    if (position + 1 < home.maneuvers.maneuver_visible_indices.size()) {
        focus_maneuver_event(home, position + 1, 3, window, cx);
    } else {
        // After the last row the replay index is cleared, which ends the advance; the row itself
        // stays selected.
        home.maneuvers.replay_visible_index.reset();
    }
}

void open_preview_source(DesktopHome& home, const std::optional<std::string>& path, bool has_time, bool maneuvers_slot,
                         double time) {
    // The slot decides whose messages are written: the Maneuvers page's or the library's. The
    // references let the rest of the function serve both.
    std::optional<std::string>& error =
        maneuvers_slot ? home.maneuvers.maneuver_replay_error : home.library_source_error;
    std::optional<std::string>& notice =
        maneuvers_slot ? home.maneuvers.maneuver_replay_notice : home.library_preview_error;
    if (!path) {
        notice.reset();
        error = "No file path for this video.";
        return;
    }
    if (home.offline_mode) {
        error.reset();
        notice.reset();
        return;
    }
    notice.reset();
    start_source_check(home, *path, start_second(has_time, time), true);
    // The preview state starts over, so advance_maneuver_replay does not read a playback time from
    // the previous source.
    home.preview_source = PreviewSourceState{};
}

void start_preview_source_check(DesktopHome& home, std::string_view path, double time) {
    // Offline is reported in the cut draft's error here, whereas open_preview_source clears its
    // messages and stays silent.
    if (home.offline_mode) {
        home.cuts.cut_draft.cuts_error = "Offline mode is active; source video access is paused.";
        return;
    }
    home.cuts.cut_draft.cuts_error.reset();
    start_source_check(home, path, start_second(true, time), true);
    home.preview_source = PreviewSourceState{};
}

}  // namespace orvane::desktop
