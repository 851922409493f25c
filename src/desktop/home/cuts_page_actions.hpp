// Click handlers of the cuts draft strip: a new draft, and collapsing, expanding and
// dismissing the strip. Each runs inside an update of the main view and redraws.
#pragma once

#include "ui/app.hpp"

namespace orvane::desktop {

struct DesktopHome;

//! Starts a new empty draft (the strip shows again, expanded).
void start_new_cut(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Hides the strip: clears the collapsed flag and sets the dismissed flag.
void dismiss_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Clears the collapsed flag.
void expand_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Sets the collapsed flag.
void collapse_cuts_draft_strip(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
