// The Maneuvers page's state types and the pure rules behind it: the list order, the page
// layout, the shown trick names, the replay chips' texts, the snippet range of an event, the
// replay strip's visible window, thumbnail prefetch range and wheel distance.
#pragma once

#include "core/achievements.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::desktop {

//! The order of the maneuver list; texts compare byte by byte.
enum class ManeuverSortOrder : std::uint8_t { CountAscending, CountDescending, Name };

//! Sorts `rows` stably in `order` (count, then display name, then trick id; Name drops the count).
void sort_maneuver_rows(std::vector<core::achievements::AchievementTrickCount>& rows, ManeuverSortOrder order);

//! A drag of the split between the replay panel and the list.
struct ManeuverSplitDrag {
    std::uint32_t active = 0;  //!< 1 while dragging
    float start_y = 0;
    float start_ratio = 0;
    float available_height = 0;
};

//! The page's sizes for a content area of `width` x `height`.
struct ManeuverPageLayout {
    float available_height = 0;
    float header_height = 0;
    float preview_height = 0;
    float replay_panel_height = 0;
    float player_height = 0;
    float list_width = 0;
    float list_height = 0;
};

[[nodiscard]] ManeuverPageLayout maneuver_page_layout(float width, float height, bool has_message_line,
                                                      float split_ratio);

//! The split ratio after the pointer moved from `drag.start_y` to `pointer_y`: 0.2 .. 0.8.
[[nodiscard]] float maneuver_split_ratio_for(const ManeuverSplitDrag& drag, float pointer_y);

//! What the sorted list and the chart keys were last computed from, and the results.
struct ManeuverListCache {
    std::vector<core::achievements::AchievementTrickCount> source_rows;
    std::optional<ManeuverSortOrder> sorted_for;
    std::vector<core::achievements::AchievementTrickCount> sorted;
    bool sorted_valid = false;
    std::vector<std::string> chart_event_types;
    bool chart_valid = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> chart_keys;  //!< by trick text
};

//! The event type among `event_types` that the chart uses for `trick`: the exact text, else the
//! first that counts as the trick, else the first with the same normal form; none for a trick
//! whose normal form is empty.
[[nodiscard]] std::optional<std::string> find_chart_event_key(const std::vector<std::string>& event_types,
                                                              std::string_view trick);

//! A replay setting stepped by `step` (+1 or -1) within 0..`max`, a stored value above `max`
//! first pulled down to it.
[[nodiscard]] std::uint32_t step_replay_setting(std::uint32_t value, int step, std::uint32_t max);

//! The name a maneuver row shows: trimmed; title case when it has no upper-case letter.
[[nodiscard]] std::string maneuver_display_name(std::string_view display_name);

//! "1 second" or "{} seconds".
[[nodiscard]] std::string replay_seconds_text(std::uint32_t seconds);
//! The tooltip of a replay chip ("Before", "After", "Dedupe"); empty for another label.
[[nodiscard]] std::string replay_setting_description(std::string_view label, std::uint32_t seconds,
                                                     bool keep_playing);

//! The clip range of an event at `offset` seconds: start and end inside [0, duration].
struct ManeuverSnippetRange {
    double start = 0;
    double end = 0;
    std::uint32_t before_seconds = 0;
    std::uint32_t after_seconds = 0;
};

//! None when no range longer than zero can be built.
[[nodiscard]] std::optional<ManeuverSnippetRange> maneuver_snippet_range(double offset, std::uint32_t before,
                                                                        std::uint32_t after,
                                                                        std::optional<double> duration);

//! The strip's positions in view: [first, end).
struct ReplayWindow {
    std::size_t first = 0;
    std::size_t end = 0;
};

inline constexpr float kReplayItemWidth = 116;
inline constexpr float kReplayItemHeight = 118;
//! The strip's scroll bar row below the cards: 2 px gap, 0.25 rem padding and the bar.
inline constexpr float kReplayScrollbarBand = 20;

//! The window of `count` items at scroll offset `offset_x` (0 at the start, growing towards later
//! items) in a strip `bounds_width` wide; none without measured bounds or items.
[[nodiscard]] std::optional<ReplayWindow> replay_visible_window(std::size_t count, float offset_x,
                                                                std::optional<float> bounds_width);

//! Whether a standing scroll request for `target` must be ordered this frame.
[[nodiscard]] bool replay_scroll_needed(std::uint8_t mode, std::size_t target, const std::optional<ReplayWindow>& window);

//! The positions to prefetch thumbnails for when the strip builds [begin, end) of `count`.
[[nodiscard]] ReplayWindow replay_prefetch_range(std::size_t begin, std::size_t end, std::size_t count);

//! A wheel delta as the strip takes it: pixel, or lines of `line_height` px.
struct ReplayWheelDelta {
    float x = 0;
    float y = 0;
    bool lines = false;
};

//! The horizontal distance a wheel delta scrolls the strip (the dominant axis; a tie keeps x).
[[nodiscard]] float replay_wheel_distance(const ReplayWheelDelta& delta, float line_height);

}  // namespace orvane::desktop
