/*
 * Records the old text, caret and anchor as an undo step before replacing them; clearing takes the
 * same path.
 */
#include "desktop/home/input_state.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

void set_input_state_value(HomeTextInput& input, std::string text, ui::App& app) {
    widgets::TextInputState& state = input.state;
    state.undo_stack.push_back({state.text, state.caret, state.anchor});
    state.redo_stack.clear();
    state.typing = false;
    state.text = std::move(text);
    // Read from state.text because text is already moved from; "abc" puts the caret at 3.
    state.caret = state.text.size();
    state.anchor = state.caret;
    if (input.options.on_change) {
        // Captures copies, so later edits to the input cannot alter what this call reports.
        app.post([route = input.options.on_change, value = state.text](ui::App&) { route(value); });
    }
}

void clear_input_state_value(HomeTextInput& input, ui::App& app) { set_input_state_value(input, {}, app); }

}  // namespace orvane::desktop
