// Thinning out repeated events for display: the same trick reported again within a few
// seconds of the last shown one is hidden. Both functions keep the list's order and give
// the positions of the entries to show; a window of 0 seconds shows everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::core::service {
struct VideoTimelineEvent;
}
namespace orvane::core::achievements {
struct AchievementEventRow;
}

namespace orvane::desktop {

//! Positions (ascending) of the events to show: an event whose key (trimmed, ASCII lower
//! case) was last shown at most `window_seconds` earlier is dropped. Events with a blank
//! key or without a finite, non-negative offset are always shown and leave the others alone.
[[nodiscard]] std::vector<size_t> dedupe_timeline_events_in_window(
    const std::vector<core::service::VideoTimelineEvent>& events, std::uint32_t window_seconds);

//! The same over replay rows, keyed by the event key and the run (the run id, or the video id
//! when the run id is blank): the same trick in another run is always shown.
[[nodiscard]] std::vector<size_t> dedupe_achievement_events_in_window(
    const std::vector<core::achievements::AchievementEventRow>& rows, std::uint32_t window_seconds);

}  // namespace orvane::desktop
