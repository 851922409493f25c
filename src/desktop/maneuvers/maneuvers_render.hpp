// The parts of the Maneuvers page: the trick rows, the replay timeline of the opened trick and
// its event cards, and the handlers they attach. UI thread only.
#pragma once

#include "core/achievements.hpp"
#include "desktop/maneuvers/maneuvers.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::ui {
class Window;
class EventContext;
}

namespace orvane::desktop {

struct DesktopHome;
class SourceAvailability;

inline constexpr float kManeuverButtonColumnWidth = 176;
inline constexpr float kManeuverCountColumnWidth = 80;

//! What the replay timeline and its cards are drawn from, taken once per frame. `events` is the
//! main view's list: the strip builds its cards during the layout of the same frame, before
//! anything can change it.
struct ManeuverReplayInputs {
    const std::vector<core::achievements::AchievementEventRow>* events = nullptr;
    std::vector<std::size_t> visible_indices;
    bool loading = false;
    std::optional<std::string> error;
    std::optional<std::size_t> selected_position;
    bool offline = false;
    const SourceAvailability* unavailable_sources = nullptr;  //!< the main view's
};

//! One row of the maneuver list, with the replay section when it is the open trick.
[[nodiscard]] ui::Element render_maneuver_row(DesktopHome& home, const core::achievements::AchievementTrickCount& row,
                                              std::size_t position, ui::Window& window,
                                              ui::Context<DesktopHome>& cx);

//! The header with the replay chips and the strip of event cards of the open trick.
[[nodiscard]] ui::Element render_maneuver_replay_timeline(DesktopHome& home, const ManeuverReplayInputs& inputs,
                                                          ui::Window& window, ui::Context<DesktopHome>& cx);

//! The card of strip position `position`; an empty element past the lists' ends.
[[nodiscard]] ui::Element render_maneuver_event_row(const ManeuverReplayInputs& inputs, std::size_t position,
                                                    ui::WeakEntity<DesktopHome> view, ui::FocusHandle focus,
                                                    ui::Window& window, ui::App& app);

//! The strip's range callback: prefetches the thumbnails of [begin - 8, end + 8) and builds the
//! cards of [begin, end).
[[nodiscard]] std::vector<ui::Element> render_replay_timeline_items(const ManeuverReplayInputs& inputs,
                                                                    std::size_t begin, std::size_t end,
                                                                    ui::WeakEntity<DesktopHome> view,
                                                                    ui::FocusHandle focus, ui::Window& window,
                                                                    ui::App& app);
//! The strip canvas's paint: records its bounds for the next frame's visible window.
void capture_replay_timeline_bounds(std::optional<ui::Bounds>& slot, const ui::Bounds& bounds);
//! The strip's wheel: scrolls it sideways by the dominant axis, focuses the page and ends the
//! standing scroll request (the user moved the strip).
void scroll_replay_timeline_on_wheel(const ReplayWheelDelta& delta, ui::WeakEntity<DesktopHome> view,
                                     ui::FocusHandle focus, ui::EventContext& ecx);

//! The popover id of an event card: "achievements-timeline-event-popover-{key}-{video}-{pos}".
[[nodiscard]] std::string maneuver_event_popover_id(const core::achievements::AchievementEventRow& row,
                                                    std::size_t position);
//! The card's "%Y-%m-%d" date and "{time} · {offset}" line.
[[nodiscard]] std::string maneuver_event_date_text(const core::achievements::AchievementEventRow& row);
[[nodiscard]] std::string maneuver_event_time_text(const core::achievements::AchievementEventRow& row);

//! The event menu of the card at strip position `position`: the metadata popover aimed at the
//! row's event; empty once the main view is gone.
[[nodiscard]] ui::Element render_maneuver_event_menu(const core::achievements::AchievementEventRow& row,
                                                     const std::string& popover_id, std::size_t position,
                                                     ui::WeakEntity<DesktopHome> view, ui::Window& window,
                                                     ui::App& app);

//! The element id of a replay chip's button: `hash_element_id_parts("achievement-counter", label, direction)`.
[[nodiscard]] std::string replay_counter_button_id(std::string_view label, std::string_view direction);

//! The page's keys ("up", "down", "left", "right", "space"); true when the key was used.
bool on_maneuvers_key_down(DesktopHome& home, ui::Window& window, std::string_view key, ui::Context<DesktopHome>& cx);

//! The Timeline button: shows the library chart of the trick's event type.
void open_maneuver_chart(DesktopHome& home, std::string_view trick_id, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
