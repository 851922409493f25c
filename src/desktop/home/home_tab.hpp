// The active page of the main window and the tab-bar button each page lights up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane::desktop {

//! Timeline, map and table mode of the Video Library, then the Maneuvers, Cuts, Tools,
//! Settings and Help pages.
enum class HomeTab : std::uint8_t { Chart, Map, Videos, Achievements, Cuts, Analysis, Settings, Help };

inline constexpr std::size_t kHomeTabCount = 8;

//! The tab-bar button slot of each page: the three Video Library modes share slot 0.
inline constexpr std::array<std::uint8_t, kHomeTabCount> kHomeTabSlots = {0, 0, 0, 1, 2, 3, 4, 5};

[[nodiscard]] constexpr std::uint8_t home_tab_slot(HomeTab tab) { return kHomeTabSlots[static_cast<std::size_t>(tab)]; }

}  // namespace orvane::desktop
