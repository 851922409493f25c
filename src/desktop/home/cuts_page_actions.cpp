#include "desktop/home/cuts_page_actions.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

std::span<const processor::persistence::videos::saved_cuts::SavedCutClip> DesktopHome::cut_draft_clips() const {
    return cut_draft.clips;
}
std::size_t DesktopHome::cut_draft_clip_count() const { return cut_draft.clips.size(); }
std::optional<double> DesktopHome::cut_draft_clip_end_seconds(std::size_t index) const {
    if (index >= cut_draft.clips.size()) return std::nullopt;
    return cut_draft.clips[index].end_offset_seconds;
}

void start_new_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.start_new_cut_draft(cx);
    cx.notify();
}

void dismiss_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cut_draft.strip_collapsed = false;
    home.cut_draft.strip_dismissed = true;
    cx.notify();
}

void expand_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cut_draft.strip_collapsed = false;
    cx.notify();
}

void collapse_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cut_draft.strip_collapsed = true;
    cx.notify();
}

}  // namespace orvane::desktop
