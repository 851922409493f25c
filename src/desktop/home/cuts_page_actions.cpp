/*
 * Strip state is two plain flags on the draft, so each handler ends with a notify to get the
 * change drawn.
 */
#include "desktop/home/cuts_page_actions.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

void start_new_cut(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.start_new_cut_draft(cx);
    cx.notify();
}

void dismiss_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // Cleared too, so dismissing never leaves both flags set.
    home.cut_draft.strip_collapsed = false;
    home.cut_draft.strip_dismissed = true;
    cx.notify();
}

void expand_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // Leaves strip_dismissed as it is, so expanding does not undo a dismissal.
    home.cut_draft.strip_collapsed = false;
    cx.notify();
}

void collapse_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.cut_draft.strip_collapsed = true;
    cx.notify();
}

}  // namespace orvane::desktop
