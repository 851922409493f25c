// The cuts draft strip docked at the bottom of the main window on every page: the draft's
// name, clip count and total length, collapsed to one line or expanded with a card per clip.
#pragma once

#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::desktop {

struct CutDraft;

//! What the strip shows of the draft.
struct CutsDraftStripView {
    std::string_view name;
    std::span<const processor::persistence::videos::saved_cuts::SavedCutClip> clips;
    bool collapsed = false;
    bool dismissed = false;
    //! The clip being played, if any.
    std::optional<std::size_t> playing_clip;
    //! The clips row's scroll handle: cards well outside its viewport are drawn as empty slots.
    std::optional<ui::ScrollHandle> scroll;
    //! The window is low: tighter margins, and the expanded header on one line.
    bool compact = false;
};

//! The strip's buttons, and the card of the clip at an index (whether it is being played).
struct CutsDraftStripActions {
    ui::ClickFn expand;
    ui::ClickFn collapse;
    ui::ClickFn dismiss;
    ui::ClickFn new_cut;
    std::function<ui::Element(std::size_t index, bool playing)> clip_card;
};

//! The draft's name as shown: "Cut" when it is empty or only white space.
[[nodiscard]] std::string cuts_draft_title_name(std::string_view name);
//! The sum of max(end - start, 0) over the clips; a length that is not finite adds nothing.
[[nodiscard]] double cuts_draft_total_seconds(
    std::span<const processor::persistence::videos::saved_cuts::SavedCutClip> clips);
//! "{count} clips · {length}", the length as a clock text or "-" for none.
[[nodiscard]] std::string cuts_draft_summary(
    std::span<const processor::persistence::videos::saved_cuts::SavedCutClip> clips);

//! Below this viewport height the strip takes its compact form.
inline constexpr float kCutsDraftStripCompactBelow = 720;
//! The height the strip takes below the page: 0 while it is not shown.
[[nodiscard]] float cuts_draft_strip_height(bool shown, bool collapsed, bool compact);
//! The same for the main view's draft in a viewport `viewport_height` high.
[[nodiscard]] float cuts_draft_strip_height(const CutDraft& draft, float viewport_height);

//! The strip's container over the window's bottom edge; none while the draft has no clips or
//! the strip is dismissed.
[[nodiscard]] std::optional<ui::Element> render_cuts_draft_strip_view(const CutsDraftStripView& view,
                                                                      const CutsDraftStripActions& actions);

}  // namespace orvane::desktop
