// The selected video's timeline strip: the card kept focused across a reload and the scroll
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

//! Where a timeline strip brings a requested card: its leading or trailing edge, or its middle;
//! None asks for no scroll.
enum class TimelineScrollAlign : std::uint8_t { None = 0, Start = 1, End = 2, Center = 4 };

//! The card a timeline list is asked to bring into view, and how.
struct TimelineScrollRequest {
    std::size_t index = 0;
    TimelineScrollAlign align = TimelineScrollAlign::None;
    friend bool operator==(const TimelineScrollRequest&, const TimelineScrollRequest&) = default;
};

struct VideoTimelineState {
    std::optional<std::size_t> preferred_timeline_event;  //!< kept focused across the next reload
    bool pending_focus_manual_event = false;              //!< focus this manual event once loaded
    std::optional<std::string> pending_focus_manual_event_id;
    TimelineScrollRequest timeline_scroll_request;
};

}  // namespace orvane::desktop
