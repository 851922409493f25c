// The Maneuvers page: the trick overview, the opened maneuver with its events, the replay and
// the page's split.
#pragma once

#include "core/achievements.hpp"
#include "desktop/maneuvers/maneuvers.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

struct ManeuversState {
    std::optional<core::achievements::AchievementOverview> achievement_overview;
    std::optional<std::string> achievement_overview_error;
    ManeuverSortOrder maneuver_sort = ManeuverSortOrder::CountDescending;
    std::optional<std::string> expanded_trick_id;  //!< trimmed
    std::optional<std::size_t> selected_row;       //!< in the sorted list
    std::vector<core::achievements::AchievementEventRow> maneuver_events;
    std::vector<std::size_t> maneuver_visible_indices;  //!< the events kept after de-duplication
    std::optional<std::size_t> selected_visible_index;
    std::optional<std::size_t> replay_visible_index;
    std::optional<std::size_t> preferred_visible_index;
    std::optional<std::string> maneuver_timeline_error;
    bool maneuver_timeline_loading = false;
    std::optional<std::string> maneuver_replay_notice;
    std::optional<std::string> maneuver_replay_error;
    ui::FocusHandle maneuvers_focus_handle;
    float maneuver_split_ratio = 0.43f;
    ManeuverSplitDrag maneuver_split_drag;
    bool maneuver_scroll_to_selected = false;
    std::size_t replay_scroll_target = 0;
    std::uint8_t replay_scroll_mode = 0;  //!< 0 and 5: no request; 1-3 nearest; 4 centre
    std::optional<ui::Clock::time_point> replay_started_at;
    mutable ManeuverListCache maneuver_cache;
    std::uint64_t achievement_timeline_request_generation = 0;
};

}  // namespace orvane::desktop
