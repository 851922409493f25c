// Text inputs: single line, multi-line or masked, with a placeholder, editing at a caret
// with a selection, the clipboard, and change and submit events.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::widgets {

//! The edited text, caret and selection of one input; owned by the view that draws it.
struct TextInputState {
    explicit TextInputState(ui::FocusHandle focus_handle, std::string initial = {})
        : focus(focus_handle), text(std::move(initial)), caret(text.size()), anchor(caret) {}
    ui::FocusHandle focus;
    std::string text;
    size_t caret = 0;   // byte offset, on a UTF-8 boundary
    size_t anchor = 0;  // the other end of the selection; equal to `caret` when nothing is selected
    bool reveal_caret = false;  // a multi-line input scrolls the caret into view at the next frame

    //! The text and selection before an edit, for undo and redo.
    struct Snapshot {
        std::string text;
        size_t caret = 0;
        size_t anchor = 0;
    };
    std::vector<Snapshot> undo_stack;
    std::vector<Snapshot> redo_stack;
    bool typing = false;  // the last edit typed characters; more typing joins its undo step
    [[nodiscard]] size_t selection_begin() const { return anchor < caret ? anchor : caret; }
    [[nodiscard]] size_t selection_end() const { return anchor < caret ? caret : anchor; }
    [[nodiscard]] bool has_selection() const { return anchor != caret; }
    void select_all() {
        anchor = 0;
        caret = text.size();
    }
};

struct TextInputOptions {
    std::string placeholder;
    bool multiline = false;
    bool masked = false;  // shows one bullet per character, never the text
    //! Drawn muted; takes no focus, keys or presses.
    bool disabled = false;
    //! Called after every edit with the new text.
    std::function<void(const std::string&)> on_change;
    //! Called on enter (single line) or cmd-enter (multi-line).
    std::function<void(const std::string&)> on_submit;
    //! Called with the text when the input loses the focus, before the next frame.
    std::function<void(const std::string&)> on_blur;
};

//! The text shown for `text` in a masked input: one bullet per code point.
[[nodiscard]] std::string masked_text(std::string_view text);

//! A box with the element id `id` (its text element "{id}-text") that takes focus on a press
//! (or with tab) and edits `state` from the keys typed while focused: shift with the arrows,
//! home and end selects, cmd with left and right moves by words and with backspace and delete
//! deletes them, cmd-z undoes and cmd-shift-z redoes, cmd-a selects all, cmd-c, cmd-x and cmd-v
//! copy, cut and paste through the application's clipboard (a masked input never copies or
//! cuts, and moves by words to its ends), and a press and drag place the caret and select. A multi-line input scrolls when its text is taller than its box
//! (size it by chaining h() on the result) and keeps the caret in view while editing.
//! `state` must outlive the frame's tree.
[[nodiscard]] ui::Element text_input(ui::Window& window, std::string_view id, TextInputState& state,
                                     const TextInputOptions& options);

}  // namespace orvane::widgets
