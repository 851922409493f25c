// What the store observers compute from a delivered load before they write it into the main
// view: the key-frame entry of the selected video's timeline and the event to focus.
#pragma once

#include "core/service/video_details.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

//! The key-frame entry's event key, label, description and index (no stored event has it).
inline constexpr std::string_view kKeyFrameEventKey = "__orvane_keyframe__";
inline constexpr std::string_view kKeyFrameEventLabel = "key frame";
inline constexpr std::string_view kKeyFrameEventDescription = "Model-selected representative frame.";
inline constexpr std::int64_t kKeyFrameEventIndex = -1;  //!< every bit set

//! The key-frame time of a run: its seek time text parsed as seconds; none when it does not parse.
[[nodiscard]] std::optional<double> key_frame_seconds(std::optional<std::string_view> keyframe,
                                                      std::optional<double> duration_seconds);

//! The loaded events with the key-frame entry at `key_frame` seconds, unless an event already
//! sits in the same whole second; it goes before the first event without a usable offset or
//! not earlier than it.
[[nodiscard]] std::vector<core::service::VideoTimelineEvent> timeline_with_key_frame(
    std::vector<core::service::VideoTimelineEvent> events, std::optional<double> key_frame);

//! The focus after a timeline load, as a position in the de-duplicated list.
struct TimelineFocusChoice {
    std::optional<std::size_t> focus;
    bool keep_pending_manual_focus = false;  //!< the awaited manual event has not loaded yet
};

//! A pending manual event first (by its id), then the preferred position limited to the last,
//! then the key frame (its entry or an event in its second), then the first; none when nothing
//! is visible.
[[nodiscard]] TimelineFocusChoice choose_timeline_focus(const std::vector<core::service::VideoTimelineEvent>& events,
                                                        const std::vector<std::size_t>& visible,
                                                        std::optional<double> key_frame,
                                                        std::optional<std::size_t> preferred, bool pending_manual,
                                                        const std::optional<std::string>& pending_manual_id);

//! The Saved Cuts page that shows the draft's cut, else `page` limited to the last page.
[[nodiscard]] std::size_t saved_cuts_page_for(const std::vector<processor::persistence::videos::saved_cuts::SavedCut>& cuts,
                                              const std::optional<std::string>& draft_cut_id, std::size_t page);

}  // namespace orvane::desktop
