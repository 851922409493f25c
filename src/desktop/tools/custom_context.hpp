// The user's custom context on the Tools page: the save on the prompt worker and the drain
// that applies its one reply.
#pragma once

#include "ui/app.hpp"

namespace orvane::desktop {

struct DesktopHome;
struct ToolsState;

//! Applies the prompt worker's reply (the text read back, or the storage error), or reports
//! a worker that ended without one. A reply and the close in one pass: the reply wins.
void drain_prompt_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! Shows or hides the custom context editor.
void toggle_custom_context(ToolsState& tools, ui::Context<DesktopHome>& cx);
//! Saves the editor's text on the prompt worker, unless a save runs.
void save_user_custom_context(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
