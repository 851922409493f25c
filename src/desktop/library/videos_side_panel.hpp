// The selected video's side panel of the Video Library table page, above the split handle: the
// message line, the badge strip and actions, the embedded preview player with its poster, the
// loading and error texts, and the box of an unreachable source file with its Details and Go
// offline buttons; and the "left"/"right" keys that walk the selected video's timeline.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! Whether the player may show the live video: no popover open, none of the Reanalyze, Details
//! and Map dialogs nor an expanded scan overlay, no update notice for a newer version showing,
//! a verified preview source and the selected video's details loaded. Else it shows its poster.
[[nodiscard]] bool preview_player_permission(const DesktopHome& home);

//! The preview's line for a selected video that has no picture to show: with the file
//! unreachable, offline without a cached frame, or without a file at all.
inline constexpr std::string_view kNoSelectedVideoPicture = "No picture for the selected video.";
//! The line the player shows while it has neither a source nor a still: the prompt to select
//! a row, "Loading preview..." while the selected video's file is being checked, else
//! kNoSelectedVideoPicture.
[[nodiscard]] std::string_view videos_preview_empty_message(const DesktopHome& home);

//! The player's still: the snapshot the window's preview left for the current source and start
//! when that file exists, else the selected video's thumbnail; none when neither exists.
[[nodiscard]] std::optional<ui::ImageSource> preview_poster_image(const DesktopHome& home, const ui::Window& window);

//! The source box's "Go offline": keeps what the notice said, stops touching source files, clears
//! the box, the message line and the preview source, and forgets the pending source check, so a
//! late check result changes nothing.
void go_offline(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The source box's "Details" / "Hide details".
void toggle_source_error_details(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The card a "left" or "right" key focuses in a timeline of `count` cards: one back (staying at
//! the first) or one on (staying at the last), the first when nothing is focused; none for an
//! empty timeline or another key.
[[nodiscard]] std::optional<std::size_t> timeline_key_target(std::string_view key, std::optional<std::size_t> focus,
                                                             std::size_t count);

}  // namespace orvane::desktop
