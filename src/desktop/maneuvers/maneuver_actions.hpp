// The actions of the Maneuvers replay panel: the star that adds the selected event to the cuts
// draft, and the Keep Playing toggle.
#pragma once

#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"

#include <string>
#include <variant>

namespace orvane::desktop {

struct DesktopHome;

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

}  // namespace orvane::desktop
