// Filling a text input of the main view from code, as if the user had typed: the whole text
// is replaced and the input's change route runs once, after the caller's update has ended.
#pragma once

#include <string>

namespace orvane::ui {
class App;
}

namespace orvane::desktop {

struct HomeTextInput;

//! Replaces the input's whole text (caret at its end, no selection, undo history kept for the
//! user) and posts its change route with the new text; not an Enter and not a loss of focus.
void set_input_state_value(HomeTextInput& input, std::string text, ui::App& app);
//! The same with an empty text.
void clear_input_state_value(HomeTextInput& input, ui::App& app);

}  // namespace orvane::desktop
