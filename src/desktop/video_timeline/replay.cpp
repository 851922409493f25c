// Jumping through a recording from its timeline: the selected video's timeline cards and the
// Maneuvers page's replay list, each row starting the preview a little before its event, and
// the Maneuvers replay moving on by itself once an event has played out. Every start goes
// through the source check, which verifies the file on a worker before the preview loads it.
#include "desktop/event_dedupe.hpp"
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

bool usable_time(std::optional<double> time) { return time && std::isfinite(*time) && *time >= 0; }

//! The whole second a preview starts at: the time rounded down, 0 without a usable time.
std::uint64_t start_second(bool has_time, double time) {
    if (!has_time || !std::isfinite(time) || time < 0) return 0;
    return saturating_u64(std::floor(time)).value_or(0);
}

//! How long a focused maneuver plays before the replay may move on.
constexpr auto kManeuverAdvanceGuard = std::chrono::milliseconds(400);
//! Slack for a preview time read in whole milliseconds.
constexpr double kPlayedOutToleranceSeconds = 0.001;
//! The scroll mode byte that leaves a list where it is.
constexpr std::uint8_t kScrollModeKeep = 5;

}  // namespace

bool DesktopHome::start_event_replay(std::size_t position, TimelineScrollAlign align, ui::Window&,
                                     ui::Context<DesktopHome>&) {
    const std::vector<std::size_t> shown =
        dedupe_timeline_events_in_window(timeline_events, settings.timeline_event_dedupe_window_seconds);
    if (position >= shown.size()) return false;
    timeline_focus = position;
    video_timeline.timeline_scroll_request = TimelineScrollRequest{position, align};
    return play_focused_timeline_event();
}

bool DesktopHome::play_focused_timeline_event() {
    if (!timeline_focus) return false;
    const std::vector<std::size_t> shown =
        dedupe_timeline_events_in_window(timeline_events, settings.timeline_event_dedupe_window_seconds);
    if (*timeline_focus >= shown.size()) {
        timeline_focus.reset();
        return false;
    }
    const std::size_t index = shown[*timeline_focus];
    if (index >= timeline_events.size() || !selected_video_details) return false;
    const core::service::VideoTimelineEvent& event = timeline_events[index];
    const std::optional<double> time = event.event_offset_seconds;
    double seek = 0;
    const bool has_time = usable_time(time);
    if (has_time) {
        seek = event.event_key == kKeyFrameEventKey
                   ? *time
                   : std::max(*time - static_cast<double>(settings.timeline_seek_lead_seconds), 0.0);
    }
    open_preview_source(selected_video_details->input_path, has_time, false, seek);
    return true;
}

bool DesktopHome::focus_maneuver_event(std::size_t position, std::uint8_t scroll_mode, ui::Window&,
                                       ui::Context<DesktopHome>& cx) {
    if (position >= maneuvers.maneuver_visible_indices.size()) return false;
    maneuvers.selected_visible_index = position;
    maneuvers.replay_visible_index = position;
    maneuvers.replay_scroll_target = position;
    maneuvers.replay_scroll_mode = scroll_mode == 0 ? kScrollModeKeep : scroll_mode;
    const std::size_t index = maneuvers.maneuver_visible_indices[position];
    if (index >= maneuvers.maneuver_events.size()) return false;
    const core::achievements::AchievementEventRow& row = maneuvers.maneuver_events[index];
    selected_video_id = row.video_id;
    selected_run_id = row.run_id.empty() ? std::nullopt : std::optional<std::string>(row.run_id);
    const bool has_time = usable_time(row.event_offset_seconds);
    const double seek =
        has_time ? std::max(*row.event_offset_seconds - static_cast<double>(settings.achievement_replay_before_seconds),
                            0.0)
                 : 0.0;
    open_preview_source(row.input_path, has_time, true, seek);
    maneuvers.replay_visible_index = position;
    maneuvers.replay_started_at = cx.app().now();
    return true;
}

void DesktopHome::advance_maneuver_replay(ui::Window& window, ui::Context<DesktopHome>& cx) {
    if (active_tab != HomeTab::Achievements || settings.achievement_replay_keep_playing || !maneuvers.expanded_trick_id) return;
    if (maneuvers.maneuver_timeline_loading || maneuvers.maneuver_timeline_error || maneuvers.maneuver_events.empty()) return;
    if (!maneuvers.selected_visible_index || !maneuvers.replay_visible_index || *maneuvers.replay_visible_index != *maneuvers.selected_visible_index) return;
    if (maneuvers.replay_started_at) {
        const ui::Clock::time_point now = cx.app().now();
        if (now < *maneuvers.replay_started_at || now - *maneuvers.replay_started_at < kManeuverAdvanceGuard) return;
    }
    if (!maneuvers.selected_row) return;
    const std::size_t position = *maneuvers.replay_visible_index;
    if (position >= maneuvers.maneuver_visible_indices.size()) return;
    const std::size_t index = maneuvers.maneuver_visible_indices[position];
    if (index >= maneuvers.maneuver_events.size()) return;

    const std::optional<std::uint64_t> now_ms = read_native_preview_time_ms(preview_source, window);
    if (!now_ms) return;
    const std::optional<double> time = maneuvers.maneuver_events[index].event_offset_seconds;
    if (!time || !std::isfinite(*time)) return;
    const double played = static_cast<double>(*now_ms) / 1000.0 + kPlayedOutToleranceSeconds;
    if (played < *time + static_cast<double>(settings.achievement_replay_after_seconds)) return;
    if (position + 1 < maneuvers.maneuver_visible_indices.size()) {
        focus_maneuver_event(position + 1, 3, window, cx);
    } else {
        maneuvers.replay_visible_index.reset();
    }
}

void DesktopHome::open_preview_source(const std::optional<std::string>& path, bool has_time, bool maneuvers_slot,
                                      double time) {
    std::optional<std::string>& error = maneuvers_slot ? maneuvers.maneuver_replay_error : library_source_error;
    std::optional<std::string>& notice = maneuvers_slot ? maneuvers.maneuver_replay_notice : library_preview_error;
    if (!path) {
        notice.reset();
        error = "No file path for this video.";
        return;
    }
    if (offline_mode) {
        error.reset();
        notice.reset();
        return;
    }
    notice.reset();
    start_source_check(*path, start_second(has_time, time), true);
    preview_source = PreviewSourceState{};
}

void DesktopHome::start_preview_source_check(std::string_view path, double time) {
    if (offline_mode) {
        cuts.cut_draft.cuts_error = "Offline mode is active; source video access is paused.";
        return;
    }
    cuts.cut_draft.cuts_error.reset();
    start_source_check(path, start_second(true, time), true);
    preview_source = PreviewSourceState{};
}

}  // namespace orvane::desktop
