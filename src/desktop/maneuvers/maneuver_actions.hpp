// The actions of the Maneuvers replay panel: the star that adds the selected event to the cuts
// draft, and the Keep Playing toggle.
#pragma once

#include "core/achievements.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;
struct ManeuversState;

//! The clip of the selected replay event, without the run's processing profile; or the
//! panel's message why none can be built.
[[nodiscard]] std::variant<processor::persistence::videos::saved_cuts::SavedCutClip, std::string>
build_maneuver_snippet(const DesktopHome& home);

//! The star: builds the clip, looks the run's processing profile up in the background and then
//! adds the clip to the cuts draft (without the profile when there is none or the lookup
//! failed). A failure sets `maneuver_replay_error`; a click while a lookup runs is ignored.
void add_maneuver_snippet_to_cuts(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! Inverts Keep Playing; switching it on ends the auto-advance of the replayed event.
void toggle_replay_keep_playing(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The same list, sorted once per overview and order and kept until either changes.
[[nodiscard]] const std::vector<core::achievements::AchievementTrickCount>& sorted_maneuvers(
    const ManeuversState& maneuvers);
//! The overview's rows in `maneuver_sort` order (a copy); empty before the first overview.
[[nodiscard]] std::vector<core::achievements::AchievementTrickCount> collect_sorted_maneuvers(const DesktopHome& home);
//! Expands the maneuver of the trimmed `trick_id` and starts loading its events; false for a
//! blank id or the one already expanded.
bool select_maneuver(DesktopHome& home, std::string_view trick_id, ui::App& app);
//! Collapses the expanded maneuver and empties the timeline store.
void collapse_maneuver(DesktopHome& home, ui::App& app);
//! A click on the row at `row`: collapses the expanded maneuver, else expands this one.
bool apply_maneuver_selection(DesktopHome& home, std::string_view trick_id, std::size_t row, ui::App& app);
//! Expands the maneuver at `row` of the sorted list (keyboard); true when anything moved.
bool open_maneuver_at(DesktopHome& home, std::size_t row, ui::App& app);
//! The event type of the library's options that the chart shows for `trick`.
[[nodiscard]] std::optional<std::string> chart_event_key_for_trick(const DesktopHome& home, std::string_view trick);
//! The replay setting steppers (step +1 or -1): save the settings when the value changes.
void step_replay_before_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx);
void step_replay_after_seconds(DesktopHome& home, int step, ui::Context<DesktopHome>& cx);
void step_replay_dedupe_window(DesktopHome& home, int step, ui::Context<DesktopHome>& cx);
//! The observer of the timeline store: applies a result of the expanded trick.
void on_achievement_timeline_changed(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
