// Text inputs: single line, multi-line or masked, with a placeholder, editing at a caret,
// and change and submit events.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace orvane::widgets {

//! The edited text and caret of one input; owned by the view that draws it.
struct TextInputState {
    explicit TextInputState(ui::FocusHandle focus_handle, std::string initial = {})
        : focus(focus_handle), text(std::move(initial)), caret(text.size()) {}
    ui::FocusHandle focus;
    std::string text;
    size_t caret = 0;  // byte offset, on a UTF-8 boundary
};

struct TextInputOptions {
    std::string placeholder;
    bool multiline = false;
    bool masked = false;  // shows one bullet per character, never the text
    //! Called after every edit with the new text.
    std::function<void(const std::string&)> on_change;
    //! Called on enter (single line) or cmd-enter (multi-line).
    std::function<void(const std::string&)> on_submit;
};

//! The text shown for `text` in a masked input: one bullet per code point.
[[nodiscard]] std::string masked_text(std::string_view text);

//! A box with the element id `id` that takes focus on a press and edits `state` from the
//! keys typed while focused. `state` must outlive the frame's tree.
[[nodiscard]] ui::Element text_input(std::string_view id, TextInputState& state, const TextInputOptions& options);

}  // namespace orvane::widgets
