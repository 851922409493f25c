// The pieces of the Saved Cuts page: the clip card (shared with the cuts draft strip), the
// saved cut row, and the cuts timeline strip with its measuring canvas.
#pragma once

#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
class SourceAvailability;

struct CutClipCardOptions {
    bool selected = false;
    bool offline = false;
    bool show_menu = false;
    bool ghost = false;
    bool drop_before = false;
    bool drop_after = false;
    const SourceAvailability* unavailable_sources = nullptr;  //!< the main view's
};

//! The card's element id: "cut-clip-card" with the hash of the prefix and the clip id.
[[nodiscard]] ui::ElementId cut_clip_card_id(std::string_view prefix, std::string_view clip_id);
//! One clip of the draft as a 132 x 118 card, with "prefix" telling its place apart.
[[nodiscard]] ui::Element render_cut_clip_card(ui::WeakEntity<DesktopHome> view,
                                               const processor::persistence::videos::saved_cuts::SavedCutClip& clip,
                                               std::string_view prefix, std::size_t index,
                                               const CutClipCardOptions& options, ui::Window& window,
                                               ui::App& app);
//! The card menu's content: the "Remove" button for the card's index.
[[nodiscard]] ui::Element render_cut_clip_menu(ui::WeakEntity<DesktopHome> view, std::size_t index,
                                               std::uint64_t card_hash);
//! A press on a card: selects it and arms a drag.
void press_cut_clip_card(DesktopHome& home, std::size_t index, ui::Point position, ui::Context<DesktopHome>& cx);
//! A click on a card: selects and plays it, unless clicks are suppressed after a drag.
void click_cut_clip_card(DesktopHome& home, std::size_t index, ui::Context<DesktopHome>& cx);

//! One saved cut of the list, active when its id is `active_cut_id`.
[[nodiscard]] ui::Element render_saved_cut_row(ui::WeakEntity<DesktopHome> view,
                                               processor::persistence::videos::saved_cuts::SavedCut cut,
                                               std::size_t position, const std::optional<std::string>& active_cut_id);
//! The row's click: opens the cut.
void on_saved_cut_row_click(DesktopHome& home, std::string_view cut_id, ui::Context<DesktopHome>& cx);

//! The measured strip bounds: stored (and a redraw asked) only when they changed.
void store_cuts_timeline_bounds(DesktopHome& home, const ui::Bounds& bounds, ui::Context<DesktopHome>& cx);
//! The cuts timeline: its card strip with scroll bar, or the empty text without clips. Acts on
//! the pending reveal request first.
[[nodiscard]] ui::Element render_cuts_timeline(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);
//! The page's pointer moves start and follow a clip drag (the copy follows the pointer over
//! the whole page); a move with the button up drops a press or drag that is left.
[[nodiscard]] ui::Element track_cut_clip_drag(ui::Element page, ui::WeakEntity<DesktopHome> view, ui::Window& window);
//! The copy following the pointer while a clip is dragged; it paints only.
[[nodiscard]] std::optional<ui::Element> render_cut_drag_overlay(DesktopHome& home, ui::Window& window,
                                                                ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
