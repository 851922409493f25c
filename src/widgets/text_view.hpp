// A read-only text view whose text can be selected with the pointer or select-all and
// copied to the clipboard.
#pragma once

#include "ui/element.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::ui {
class App;
class Window;
}

namespace orvane::widgets {

//! Selection of one text view, kept in the window's element state under "{id}/state".
struct TextViewState {
    ui::FocusHandle focus;
    std::string text;    // the text the selection belongs to; another text clears it
    size_t anchor = 0;   // byte offsets, on code point boundaries
    size_t head = 0;
    [[nodiscard]] size_t selection_begin() const { return anchor < head ? anchor : head; }
    [[nodiscard]] size_t selection_end() const { return anchor < head ? head : anchor; }
    [[nodiscard]] std::string selected_text() const;
};

//! A box with the id `id` showing `text` (its text element is "{id}-text"). When `selectable`,
//! a press and drag select, shift-press extends, cmd-a selects all and cmd-c copies the
//! selection to the application's clipboard while the view has the focus.
[[nodiscard]] ui::Element text_view(ui::Window& window, ui::App& app, std::string_view id, std::string text,
                                    bool selectable = true);

}  // namespace orvane::widgets
