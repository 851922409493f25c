// The timeline strip's star: a clip of the selected video around the preview's position, or
// around the focused timeline card when the preview has none, added to the cuts draft.
#pragma once

#include "processor/persistence/videos/saved_cuts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvane::ui {
class Window;
template <class T>
class Context;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;

//! The clip for a preview at `player_ms` (none without a player), without the run's processing
//! profile (the draft reads that off the UI thread); else the message that says why there is none.
[[nodiscard]] std::variant<processor::persistence::videos::saved_cuts::SavedCutClip, std::string>
build_timeline_snippet(const DesktopHome& home, std::optional<std::uint64_t> player_ms);

//! Builds the clip at the preview's position and hands it to the cuts draft once its run's
//! profile is read in the background; a failure goes to the Video Library's message line and
//! leaves the draft alone.
void add_timeline_snippet_to_cuts(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);
//! The same with the preview position given.
void add_timeline_snippet_at(DesktopHome& home, std::optional<std::uint64_t> player_ms, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
