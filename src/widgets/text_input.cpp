#include "widgets/text_input.hpp"

#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <memory>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t previous_boundary(const std::string& s, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

size_t next_boundary(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

bool has_command_modifier(const Modifiers& m) { return m.control || m.super || m.alt; }

}  // namespace

std::string masked_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!is_continuation(static_cast<unsigned char>(c))) out += "\u2022";
    }
    return out;
}

Element text_input(std::string_view id, TextInputState& state, const TextInputOptions& options) {
    const Theme& theme = Theme::default_theme();
    if (state.caret > state.text.size()) state.caret = state.text.size();
    TextInputState* s = &state;
    auto callbacks = std::make_shared<TextInputOptions>(options);

    auto on_key = [s, callbacks](const KeyDownEvent& e, EventContext& cx) {
        const std::string& key = e.keystroke.key;
        const Modifiers& mods = e.keystroke.modifiers;
        bool edited = false, handled = true;
        if (key == "enter") {
            if (callbacks->multiline && !has_command_modifier(mods)) {
                s->text.insert(s->caret, "\n");
                s->caret += 1;
                edited = true;
            } else if (!callbacks->multiline || mods.control || mods.super) {
                if (callbacks->on_submit) callbacks->on_submit(s->text);
            }
        } else if (key == "backspace") {
            if (s->caret > 0) {
                const size_t from = previous_boundary(s->text, s->caret);
                s->text.erase(from, s->caret - from);
                s->caret = from;
                edited = true;
            }
        } else if (key == "delete") {
            if (s->caret < s->text.size()) {
                s->text.erase(s->caret, next_boundary(s->text, s->caret) - s->caret);
                edited = true;
            }
        } else if (key == "left") {
            s->caret = previous_boundary(s->text, s->caret);
        } else if (key == "right") {
            s->caret = next_boundary(s->text, s->caret);
        } else if (key == "home") {
            s->caret = 0;
        } else if (key == "end") {
            s->caret = s->text.size();
        } else if (!e.text.empty() && !has_command_modifier(mods)) {
            std::string typed = e.text;
            if (!callbacks->multiline) std::erase(typed, '\n');
            std::erase_if(typed, [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
            if (typed.empty()) return;
            s->text.insert(s->caret, typed);
            s->caret += typed.size();
            edited = true;
        } else {
            handled = false;  // shortcuts go on to the bindings
        }
        if (!handled) return;
        if (edited && callbacks->on_change) callbacks->on_change(s->text);
        cx.refresh();
        cx.stop_propagation();
    };

    const bool empty = state.text.empty();
    std::string shown = empty ? options.placeholder : (options.masked ? masked_text(state.text) : state.text);

    Element e = div();
    e.id(id)
        .track_focus(state.focus)
        .on_key_down(std::move(on_key))
        .cursor(Cursor::Text)
        .px(ui::px(8))
        .py(ui::px(6))
        .min_h(ui::px(32))
        .rounded(ui::px(6))
        .border(1)
        .border_color(theme.input_border)
        .bg(theme.background)
        .text_sm()
        .text_color(empty ? theme.muted_foreground : theme.foreground);
    if (options.multiline) {
        e.min_h(ui::px(80)).whitespace_normal();
    } else {
        e.truncate();
    }
    if (!shown.empty()) e.child(text(std::move(shown)));
    return e;
}

}  // namespace orvane::widgets
