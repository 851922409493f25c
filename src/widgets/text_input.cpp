/*
 * Builds an editable text box as an element tree and wires key, pointer and blur handlers that
 * edit a state owned by the caller. The handlers and the painting canvas hold raw pointers to that
 * state and to the window, so both must outlive the tree. Offsets in the state count bytes of the
 * real text; to_display and from_display convert them where the layout shows bullets instead. A
 * key edits the state in place, then the end of the key handler files the undo step, reports the
 * change and asks for a new frame. Hit testing, sideways shift, selection and caret depend on the
 * laid-out text element, found by the input's id plus "-text".
 */
#include "widgets/text_input.hpp"

#include "ui/app.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/text_geometry.hpp"
#include "widgets/theme.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

// masked_text writes this many bytes for each code point and the offset conversions multiply and
// divide by it, so another mask character needs a matching value here.
constexpr size_t bullet_bytes = 3;  // "\u2022" in UTF-8

// Continuation bytes have 10 as their top bits: of the two bytes of "é", 0xC3 gives 0xC0 and
// starts the character, while 0xA9 gives 0x80 and continues it.
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Shift is left out because it takes part in ordinary typing, as for capitals.
bool has_command_modifier(const Modifiers& m) { return m.control || m.super || m.alt; }

// Text from the clipboard as the input takes it: line breaks kept (multi-line) or made
// blanks (single line), other control characters dropped.
std::string clean_pasted(std::string_view in, bool multiline) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one break: "a\r\nb" must not come out with two line breaks or
            // two blanks.
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
            out += multiline ? '\n' : ' ';
        } else if (c == '\t') {
            out += ' ';
        } else if (c >= 0x20 && c != 0x7F) {
            // The unsigned value lets bytes from 0x80 up pass; compared as a signed char they
            // would be negative, fall below 0x20, and every non-ASCII character would be lost.
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Offsets in the shown text (bullets when masked) and in the edited text.
size_t to_display(const TextInputState& s, bool masked, size_t offset) {
    // With "aéb" and offset 3, two code points lie before it, so the masked offset is 6.
    return masked ? code_points_before(s.text, offset) * bullet_bytes : offset;
}

// The inverse of to_display: in masked "aéb" the shown offset 6 is code point 2, which starts at
// byte 3. An offset inside a bullet rounds down to that bullet's start.
size_t from_display(const TextInputState& s, bool masked, size_t offset) {
    // With no text the element may be showing the placeholder, whose offsets mean nothing in the
    // edited text.
    if (s.text.empty()) return 0;
    return masked ? offset_of_code_point(s.text, offset / bullet_bytes) : std::min(offset, s.text.size());
}

// Returns whether there was a selection, which lets backspace and delete stop there instead of
// also removing a character. Both ends land on the start of the gap, the one offset that is still
// valid after the erase.
bool erase_selection(TextInputState& s) {
    if (!s.has_selection()) return false;
    const size_t b = s.selection_begin();
    s.text.erase(b, s.selection_end() - b);
    s.caret = s.anchor = b;
    return true;
}

// Typing, enter and paste all come through here, so each replaces the selection. The insertion
// relies on erase_selection having put the caret at the start of what it removed; an empty value
// just deletes the selection.
void insert_text(TextInputState& s, const std::string& value) {
    erase_selection(s);
    s.text.insert(s.caret, value);
    s.caret += value.size();
    s.anchor = s.caret;
}

// Words are runs of letters and digits; any byte of a multi-byte character counts as a letter.
bool is_word_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) != 0;
}

// Skips separators first and then the word, so from the end of "foo bar  " (9) it gives 4.
// Starting on a character boundary it also ends on one, because every byte of a multi-byte
// character is a word byte.
size_t word_start_before(const std::string& text, size_t at) {
    while (at > 0 && !is_word_byte(text[at - 1])) --at;
    while (at > 0 && is_word_byte(text[at - 1])) --at;
    return at;
}

// Stops at the end of the next word, not at its start: in "foo bar", 3 gives 7.
size_t word_end_after(const std::string& text, size_t at) {
    while (at < text.size() && !is_word_byte(text[at])) ++at;
    while (at < text.size() && is_word_byte(text[at])) ++at;
    return at;
}

// Each step holds a whole copy of the text, so this bounds the memory. Undo and redo only move
// steps between the stacks, which together stay within the same limit.
constexpr size_t max_undo_steps = 200;

// Must run while the state still holds the text and selection from before the edit, as it saves
// them as they stand. The early return need not clear the redo stack: `typing` is set only after
// that stack was emptied, and restore resets it.
void remember(TextInputState& s, bool typing) {
    if (typing && s.typing && !s.undo_stack.empty()) return;  // one step for a run of typing
    s.undo_stack.push_back({s.text, s.caret, s.anchor});
    if (s.undo_stack.size() > max_undo_steps) s.undo_stack.erase(s.undo_stack.begin());
    s.redo_stack.clear();
    s.typing = typing;
}

// Serves undo and redo alike, with the stacks swapped. The current state goes to `to` first, so
// the step can be reversed. `from` must not be empty, which the caller checks.
void restore(TextInputState& s, std::vector<TextInputState::Snapshot>& from, std::vector<TextInputState::Snapshot>& to) {
    to.push_back({s.text, s.caret, s.anchor});
    TextInputState::Snapshot snap = std::move(from.back());
    from.pop_back();
    s.text = std::move(snap.text);
    s.caret = std::min(snap.caret, s.text.size());
    s.anchor = std::min(snap.anchor, s.text.size());
    // Text typed after an undo or redo then gets a step of its own instead of joining an older
    // run.
    s.typing = false;
}

// Searches from the byte before `at`, so a newline at the caret itself counts as the end of this
// line: in "ab\ncd", 2 gives 0 and 4 gives 3. At 0 the subtraction would wrap round and search the
// whole text, hence the guard.
size_t line_start(const std::string& text, size_t at) {
    const size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

// Works on newlines in the text, not on wrapped lines, so home and end go by paragraph while up
// and down go by laid-out line.
size_t line_end(const std::string& text, size_t at) {
    const size_t nl = text.find('\n', at);
    return nl == std::string::npos ? text.size() : nl;
}

// How far a single-line input's text is moved left so the caret at `caret` (in the shown text)
// keeps a margin inside the box, from the last frame's box and text style; `kept` is the shift
// of the last frame. Nothing moves while the text fits.
float single_line_shift(const Window& w, std::string_view id, const std::string& text_id, const std::string& shown,
                        size_t caret, float kept) {
    const Element* input = w.find(id);
    const Element* t = w.find(text_id);
    const TextSystem* ts = w.text_system();
    // Before the input has been laid out there is nothing to measure, so the text starts
    // unshifted.
    if (input == nullptr || t == nullptr || ts == nullptr) return 0;
    const LayoutResult& box = input->layout();
    const float inner = box.bounds.width - box.padding.left - box.padding.right - input->style().border_widths.left -
                        input->style().border_widths.right;
    const ResolvedTextStyle& style = t->layout().text;
    const float width = ts->measure_width(style, shown);
    if (inner <= 0 || width <= inner) return 0;
    // The cap of a third keeps the two margins from meeting in a narrow box: an inner width of 60
    // gives 20 on each side and 20 between them.
    const float margin = std::min(32.0f, inner / 3);
    const float x = caret_x_in_line(*ts, style, shown, caret);
    // Starting from the kept shift makes the text move only when the caret enters a margin. With
    // an inner width of 200 and margins of 32, a caret at 250 shifts the text by 82; moving it
    // back to 230 puts it at 148 in the box, and the shift stays.
    float shift = kept;
    if (x - shift < margin) shift = x - margin;
    if (x - shift > inner - margin) shift = x - (inner - margin);
    // The extra pixel leaves room for the caret after the last character. The upper bound is above
    // zero because text that fits has already returned, and std::clamp needs its bounds in order.
    return std::clamp(shift, 0.0f, width + 1 - inner);
}

}  // namespace

std::string masked_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Counting the bytes that start a character gives one bullet each, the same count
        // to_display relies on: the three bytes of "aé" become two bullets.
        if (!is_utf8_continuation(static_cast<unsigned char>(c))) out += "\u2022";
    }
    return out;
}

Element text_input(Window& window, std::string_view id, TextInputState& state, const TextInputOptions& options) {
    const Theme& theme = Theme::default_theme();
    // The caller can set the text between frames, so offsets past its end are pulled back before
    // use. The caret comes first because a stray anchor collapses onto it.
    if (state.caret > state.text.size()) state.caret = state.text.size();
    if (state.anchor > state.text.size()) state.anchor = state.caret;
    TextInputState* s = &state;
    // The handlers run after this call has returned, when the caller's options may be gone, so
    // they share a copy.
    auto callbacks = std::make_shared<TextInputOptions>(options);
    const std::string text_id = std::string(id) + "-text";
    Window* w = &window;

    // The edited-text offset under a point, through the shown text's layout.
    auto offset_at = [s, w, text_id, masked = options.masked](Point p) -> size_t {
        const Element* t = w->find(text_id);
        // Without a layout to test against the caret stays where it is.
        if (t == nullptr || w->text_system() == nullptr || s->text.empty()) return s->text.empty() ? 0 : s->caret;
        return from_display(*s, masked, text_offset_at(*t, *w->text_system(), p));
    };

    // Branches edit the state directly and report through `edited` and `handled`; the common end
    // turns that into an undo step, on_change and a refresh. Undo and redo return early, because
    // recording them as edits would clear the redo stack.
    auto on_key = [s, callbacks, offset_at, w, text_id](const KeyDownEvent& e, EventContext& cx) {
        const std::string& key = e.keystroke.key;
        const Modifiers& mods = e.keystroke.modifiers;
        // Shortcuts and word moves go by the control flag; super alone counts only for submitting
        // with enter.
        const bool command = mods.control && !mods.alt;
        const bool masked = callbacks->masked;
        bool edited = false, handled = true;
        const std::string before = s->text;
        const size_t caret_before = s->caret, anchor_before = s->anchor;
        bool typed_chars = false;
        // Moves the caret; shift keeps the anchor and so extends the selection.
        auto move_to = [&](size_t to) {
            s->caret = to;
            if (!mods.shift) s->anchor = to;
        };
        if (key == "enter") {
            if (callbacks->multiline && !has_command_modifier(mods)) {
                insert_text(*s, "\n");
                edited = true;
            } else if (!callbacks->multiline || mods.control || mods.super) {
                // A single-line input submits whatever the modifiers. In a multi-line one, enter
                // with alt alone neither inserts nor submits, but the key is still taken.
                if (callbacks->on_submit) callbacks->on_submit(s->text);
            }
        } else if (key == "backspace") {
            if (erase_selection(*s)) {
                edited = true;
            } else if (s->caret > 0) {
                // In a masked input a word jump would show where the blanks of the hidden text
                // stand, so the deletion runs to the start.
                const size_t from = command ? (masked ? 0 : word_start_before(s->text, s->caret))
                                            : previous_boundary(s->text, s->caret);
                s->text.erase(from, s->caret - from);
                s->caret = s->anchor = from;
                edited = true;
            }
        } else if (key == "delete") {
            if (erase_selection(*s)) {
                edited = true;
            } else if (s->caret < s->text.size()) {
                const size_t to = command ? (masked ? s->text.size() : word_end_after(s->text, s->caret))
                                          : next_boundary(s->text, s->caret);
                s->text.erase(s->caret, to - s->caret);
                edited = true;
            }
        } else if (key == "left") {
            if (command) {
                move_to(masked ? 0 : word_start_before(s->text, s->caret));
            } else if (s->has_selection() && !mods.shift) {
                // A plain arrow drops the selection at the edge it points to, without a further
                // step: with 2 to 5 selected, left gives 2 and right gives 5.
                move_to(s->selection_begin());
            } else {
                move_to(previous_boundary(s->text, s->caret));
            }
        } else if (key == "right") {
            if (command) {
                move_to(masked ? s->text.size() : word_end_after(s->text, s->caret));
            } else if (s->has_selection() && !mods.shift) {
                move_to(s->selection_end());
            } else {
                move_to(next_boundary(s->text, s->caret));
            }
        } else if (key == "home") {
            move_to(callbacks->multiline && !command ? line_start(s->text, s->caret) : 0);
        } else if (key == "end") {
            move_to(callbacks->multiline && !command ? line_end(s->text, s->caret) : s->text.size());
        } else if ((key == "up" || key == "down") && callbacks->multiline) {
            // One laid-out line up or down, at the caret's horizontal position.
            const Element* t = w->find(text_id);
            // With masking excluded, the shown and edited offsets are the same, so the caret
            // offset goes to the layout unconverted.
            if (t != nullptr && w->text_system() != nullptr && !s->text.empty() && !callbacks->masked) {
                const Bounds c = caret_bounds(*t, *w->text_system(), s->caret);
                // Aims at the middle of the neighbouring line: for a caret 20 high at y 40, up
                // tests y 30 and down tests y 70. Past the first or last line the caret goes to
                // the start or end of the text.
                const float y = key == "up" ? c.y - c.height / 2 : c.bottom() + c.height / 2;
                if (y < t->layout().bounds.y) {
                    move_to(0);
                } else if (y > t->layout().bounds.bottom()) {
                    move_to(s->text.size());
                } else {
                    move_to(offset_at({c.x, y}));
                }
            }
        } else if (command && key == "z") {
            // cmd-z undoes the last edit, cmd-shift-z redoes it.
            auto& from = mods.shift ? s->redo_stack : s->undo_stack;
            auto& to = mods.shift ? s->undo_stack : s->redo_stack;
            if (!from.empty()) {
                restore(*s, from, to);
                if (callbacks->on_change) callbacks->on_change(s->text);
            }
            s->reveal_caret = callbacks->multiline;
            cx.refresh();
            cx.stop_propagation();
            return;
        } else if (command && !mods.shift && key == "a") {
            s->select_all();
        } else if (command && !mods.shift && (key == "c" || key == "x")) {
            // A masked input keeps its text off the clipboard.
            if (callbacks->masked || !s->has_selection()) {
                // The shortcut is taken although nothing is copied, so it does not go on to a
                // parent that might copy something else.
                handled = true;
            } else {
                const size_t b = s->selection_begin();
                cx.app().clipboard().write_text(s->text.substr(b, s->selection_end() - b));
                if (key == "x") edited = erase_selection(*s);
            }
        } else if (command && !mods.shift && key == "v") {
            const std::string pasted = clean_pasted(cx.app().clipboard().read_text(), callbacks->multiline);
            if (!pasted.empty() || s->has_selection()) {
                insert_text(*s, pasted);
                edited = true;
            }
        } else if (!e.text.empty() && !has_command_modifier(mods)) {
            std::string typed = e.text;
            if (!callbacks->multiline) std::erase(typed, '\n');
            std::erase_if(typed, [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
            // An event with nothing left to insert is not taken, so it goes on to other handlers.
            if (typed.empty()) return;
            insert_text(*s, typed);
            edited = true;
            typed_chars = true;
        } else if (!has_command_modifier(mods) && (key.size() == 1 || key == "space")) {
            // The key of a character: its text follows as a key event of its own. The input
            // takes it, so a parent never reads a typed letter or space as its shortcut.
            cx.stop_propagation();
            return;
        } else {
            handled = false;  // shortcuts go on to the bindings
        }
        if (!handled) return;
        // Replacing a selection with identical text leaves nothing to undo, so it files no step,
        // though on_change is still called.
        if (edited && s->text != before) {
            // The undo step holds the text as it was before this edit.
            const std::string after = s->text;
            const size_t caret_after = s->caret, anchor_after = s->anchor;
            // remember saves the live state, so the old text and selection are put back for the
            // call and the new ones restored after it. Typing "c" after "ab" saves "ab"; a "d"
            // typed next joins that step, and one undo returns to "ab".
            s->text = before;
            s->caret = caret_before;
            s->anchor = anchor_before;
            // The state is the old one here, so this asks whether the typing replaced a selection;
            // if so it gets a step of its own, apart from typing before and after it.
            remember(*s, typed_chars && !s->has_selection());
            s->text = after;
            s->caret = caret_after;
            s->anchor = anchor_after;
        } else if (s->caret != caret_before) {
            s->typing = false;  // typing after a caret move starts a new undo step
        }
        s->reveal_caret = callbacks->multiline;
        // Comes after the undo step is filed, so a callback finds text, caret and history in
        // agreement.
        if (edited && callbacks->on_change) callbacks->on_change(s->text);
        cx.refresh();
        cx.stop_propagation();
    };

    const bool empty = state.text.empty();
    // The placeholder is never masked. When it is empty too, no text element is made at all.
    std::string shown = empty ? options.placeholder : (options.masked ? masked_text(state.text) : state.text);
    const Hsla highlight = palette_color("blue", 500).opacity(0.3f);
    const Hsla caret_color = theme.foreground;
    const bool masked = options.masked;

    const bool disabled = options.disabled;
    Element e = div();
    e.id(id).relative().track_focus(state.focus);
    // A disabled input gets no handlers, so they need no check of their own.
    if (!disabled) {
        e.on_blur([s, callbacks](ui::App&) {
             if (callbacks->on_blur) callbacks->on_blur(s->text);
         })
            .focusable()
            .on_key_down(std::move(on_key))
            .on_mouse_down(MouseButton::Left,
                           [s, offset_at](const MouseDownEvent& ev, EventContext& cx) {
                               // The press sets both ends and the drag moves only the caret, which
                               // leaves the anchor where the press was. With shift the old anchor
                               // stays and the selection extends to the press.
                               s->caret = offset_at(ev.position);
                               if (!ev.modifiers.shift) s->anchor = s->caret;
                               cx.refresh();
                           })
            .on_drag([s, offset_at](const DragEvent& ev, EventContext& cx) {
                s->caret = offset_at(ev.position);
                cx.refresh();
            })
            .cursor(Cursor::Text);
    }
    // The canvas below repeats these sizes with the border added, 8 + 1 as 9 and 6 + 1 as 7, so
    // they have to change together.
    e.px(ui::px(8))
        .py(ui::px(6))
        .min_h(ui::px(32))
        .rounded(ui::px(6))
        .border(1)
        .border_color(!disabled && window.is_focused(state.focus) ? theme.focus_ring : theme.input_border)
        .bg(disabled ? theme.secondary : theme.background)
        .text_sm()
        .text_color(empty || disabled ? theme.muted_foreground : theme.foreground);
    std::shared_ptr<ScrollState> scroll;
    float scroll_y = 0;
    if (options.multiline) {
        const ScrollHandle handle = window.scroll_handle(std::string(id));
        scroll = handle.state();
        // The canvas is moved by this amount to stay over the visible box: at 40 its top is 40 and
        // its bottom -40, the same height further down the content.
        scroll_y = scroll->offset.y;
        e.min_h(ui::px(80)).whitespace_normal().overflow_y_scroll().track_scroll(handle);
    }
    // A single line being edited stays whole and scrolls sideways to keep the caret in view; an
    // input that is not being edited cuts its text with an ellipsis.
    float shift = 0;
    const bool editing = !options.multiline && !disabled && window.is_focused(state.focus) && !empty;
    if (!options.multiline) {
        // Lives in the window between frames under a key of its own, as the element tree is
        // rebuilt by each call.
        float& kept = window.element_state<float>("input-shift:" + std::string(id));
        if (editing) {
            kept = single_line_shift(window, id, text_id, shown, to_display(state, masked, state.caret), kept);
            shift = kept;
            e.whitespace_nowrap().overflow_hidden();
        } else {
            // The next edit then starts from unshifted text instead of an old position.
            kept = 0;
            e.truncate();
        }
    }
    if (!shown.empty()) {
        // Moves `shown` away, so the shift, which measures it, has to be worked out before this.
        Element t = text(std::move(shown)).id(text_id);
        // Keeps the text at its full width and shifts it by a negative margin. The shift is thus
        // part of the layout that hit testing and caret boxes read, and neither corrects for it.
        if (editing) t.flex_shrink_0().min_w(relative(1.0f)).ml(ui::px(-shift));
        e.child(std::move(t));
    }
    // Selection and caret, drawn over the text from this frame's layout while focused.
    e.child(canvas([s, w, text_id, highlight, caret_color, masked, disabled, scroll, input_id = std::string(id)](
                       const Bounds& box, Painter& p) {
                if (disabled || !w->is_focused(s->focus) || w->text_system() == nullptr) return;
                // Treated as missing when the text is empty, even if a placeholder element exists,
                // so the caret does not depend on the placeholder's layout.
                const Element* t = s->text.empty() ? nullptr : w->find(text_id);
                // The request is cleared once it is served; if it stayed set, each repaint would
                // pull the view back to the caret and the user could not scroll away.
                if (s->reveal_caret && scroll && t != nullptr) {
                    // Scrolls by the caret's distance outside the padded box; the next frame shows it.
                    s->reveal_caret = false;
                    const Element* input = w->find(input_id);
                    const Bounds c = caret_bounds(*t, *w->text_system(), to_display(*s, masked, s->caret));
                    if (input != nullptr) {
                        const Bounds b = input->layout().bounds;
                        constexpr float inner = 7;  // padding and border
                        float delta = 0;
                        // With a box bottom at 200 the limit is 193, so a caret ending at 210
                        // scrolls by 17. The top test comes second and wins when the caret's line
                        // is taller than the box.
                        if (c.bottom() > b.bottom() - inner) delta = c.bottom() - (b.bottom() - inner);
                        if (c.y < b.y + inner) delta = c.y - (b.y + inner);
                        if (delta != 0) {
                            scroll->offset.y = std::max(0.0f, scroll->offset.y + delta);
                            w->refresh();
                        }
                    }
                }
                if (t == nullptr) {
                    // Empty: the caret stands at the start of the content box.
                    p.fill_rect({box.x + 9, box.y + 7, 1, box.height - 14}, caret_color);
                    return;
                }
                if (s->has_selection()) {
                    for (const Bounds& b : range_bounds(*t, *w->text_system(), to_display(*s, masked, s->selection_begin()),
                                                        to_display(*s, masked, s->selection_end()))) {
                        p.fill_rect(b, highlight);
                    }
                }
                // Drawn after the highlight so the selection does not tint it.
                p.fill_rect(caret_bounds(*t, *w->text_system(), to_display(*s, masked, s->caret)), caret_color);
            })
                .absolute()
                .inset(ui::px(0))
                // Stays over the visible box while the content scrolls beneath it.
                .top(ui::px(scroll_y))
                .bottom(ui::px(-scroll_y)));
    return e;
}

}  // namespace orvane::widgets
