// The cuts draft's edits: its name and export fields with their inputs, clips added from the
// timeline strip and the Maneuvers replay, removed, pressed, dragged into a new order and given
// a new range, their thumbnails, and playing one clip in the preview.
#pragma once

#include "desktop/cuts/cut_draft.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"
#include "ui/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

struct DesktopHome;
struct CutsState;

//! Set a draft field and its text input together.
void set_cut_name_input(DesktopHome& home, std::string text);
void set_export_file_name_input(DesktopHome& home, std::string text);
void set_export_resolution_input(DesktopHome& home, std::string text);
void set_export_fps_input(DesktopHome& home, std::string text);
//! The "Export folder" input and the draft's folder fields together.
void set_export_folder_input(DesktopHome& home, std::string text);
//! The cuts draft's clip count, and a clip's end in seconds (none past the end).
[[nodiscard]] std::size_t cut_draft_clip_count(const CutsState& cuts);
[[nodiscard]] std::optional<double> cut_draft_clip_end_seconds(const CutsState& cuts, std::size_t index);
//! Thumbnails of one clip's start, and of every clip; nothing while offline.
void request_cut_clip_thumbnail(DesktopHome& home, std::size_t index, ui::Context<DesktopHome>& cx);
void request_cut_clip_thumbnails(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Empties the draft (a pending drag is committed first) and names it by the default rule.
void start_new_cut_draft(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Appends a clip built by the caller (a new draft first while the strip is dismissed) and
//! confirms in the Maneuvers replay's messages when `from_maneuvers`, else the timeline's.
void add_snippet_to_cut_draft(DesktopHome& home, processor::persistence::videos::saved_cuts::SavedCutClip clip,
                              bool from_maneuvers, ui::Context<DesktopHome>& cx);
//! Reads the processing profile of the clip's run on the background executor (the database
//! may be remote), then adds the clip with it (without one when it cannot be read). One
//! lookup per source at a time: a press while one runs is ignored.
void add_snippet_with_profile(DesktopHome& home, processor::persistence::videos::saved_cuts::SavedCutClip clip,
                              bool from_maneuvers, ui::Context<DesktopHome>& cx);
//! Removes the clip at `index`, else the current clip; the last one deletes the stored cut.
void remove_cut_clip(DesktopHome& home, std::size_t index, ui::Context<DesktopHome>& cx);
//! A press on a clip card at `pointer` (logical points): it becomes the current clip.
void press_cut_clip(CutsState& cuts, std::size_t index, ui::Point pointer);
//! The pointer moved while a card is pressed or dragged; `scrolled` is how far the timeline
//! is scrolled to the left. True when the drag state changed.
bool move_cut_clip_pointer(CutsState& cuts, ui::Point pointer, float scrolled, ui::Clock::time_point now);
//! True while card clicks are ignored after a drag.
[[nodiscard]] bool cut_clip_clicks_suppressed(const CutsState& cuts, ui::Clock::time_point now);
//! Ends a drag: moves the clip to its drop slot and stores the draft when it moved.
void commit_cut_clip_move(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The button went up at `pointer`, wherever that is: a drag lands in the slot under it (none
//! outside the timeline) and ends; after a cancelled press the release clicks no card.
void release_cut_clip_pointer(DesktopHome& home, ui::Point pointer, float scrolled, ui::Context<DesktopHome>& cx);
//! Drops a press or drag without moving anything: escape while the button is down
//! (`button_down`: its release is still to come), or a move with the button up whose release
//! never reached the page. True when there was one to drop.
bool cancel_cut_clip_drag(CutsState& cuts, bool button_down, ui::Clock::time_point now);
//! Rebuilds one clip's range around its anchor; false when nothing changed.
bool set_cut_clip_window(DesktopHome& home, std::size_t index, std::uint32_t before, std::uint32_t after,
                         ui::Context<DesktopHome>& cx);
//! Plays one clip of the cuts draft in the preview from its start; a missing file stops
//! playback with an error. `from_click` loads the clip's video as the selection when it
//! differs; the keys and the automatic advance only point the selection at it.
void play_cut_draft_clip(DesktopHome& home, std::size_t index, CutRevealKind reveal, bool from_click,
                         ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
