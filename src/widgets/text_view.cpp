/*
 * Shows read-only text and, when selectable, lets pointer and keys mark a range of it and copy
 * that to the clipboard. The range lives in a shared state kept by the window, so it survives the
 * rebuilding of the tree. Handlers write its two ends and the canvas paints the boxes between them
 * while the view has the focus.
 */
#include "widgets/text_view.hpp"

#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/text_geometry.hpp"
#include "widgets/theme.hpp"

#include <memory>

namespace orvane::widgets {

using namespace orvane::ui;

// The ends are clamped first because substr throws when its start lies past the end of the text.
std::string TextViewState::selected_text() const {
    const size_t b = std::min(selection_begin(), text.size()), e = std::min(selection_end(), text.size());
    return text.substr(b, e - b);
}

namespace {

// Shift is refused too, so cmd-shift combinations pass on to other handlers.
bool command_only(const Modifiers& m) { return m.control && !m.alt && !m.shift; }

}  // namespace

Element text_view(Window& window, App& app, std::string_view id, std::string value, bool selectable) {
    const std::string key(id);
    auto state = window.element_state<std::shared_ptr<TextViewState>>(key + "/state", [&app] {
        auto s = std::make_shared<TextViewState>();
        s->focus = app.focus_handle();
        return s;
    });
    // Offsets into the old text could lie past the end of the new one or inside a character. The
    // comparison must come before `value` is moved into the element below.
    if (state->text != value) {
        state->text = value;
        state->anchor = state->head = 0;
    }
    const std::string text_id = key + "-text";

    Element view = div();
    view.id(id).relative().child(text(std::move(value)).id(text_id));
    if (!selectable) return view;

    Window* w = &window;
    auto offset_at = [w, text_id](Point p) -> size_t {
        const Element* t = w->find(text_id);
        if (t == nullptr || w->text_system() == nullptr) return 0;
        return text_offset_at(*t, *w->text_system(), p);
    };
    const Hsla highlight = palette_color("blue", 500).opacity(0.3f);
    view.track_focus(state->focus)
        .cursor(Cursor::Text)
        .on_mouse_down(MouseButton::Left,
                       [state, offset_at](const MouseDownEvent& e, EventContext& cx) {
                           // Only the head follows the pointer. After a drag from 4 to 9, a
                           // shift-press at 2 selects 2 to 4.
                           state->head = offset_at(e.position);
                           if (!e.modifiers.shift) state->anchor = state->head;
                           cx.refresh();
                       })
        .on_drag([state, offset_at](const DragEvent& e, EventContext& cx) {
            state->head = offset_at(e.position);
            cx.refresh();
        })
        .on_key_down([state](const KeyDownEvent& e, EventContext& cx) {
            if (!command_only(e.keystroke.modifiers)) return;
            if (e.keystroke.key == "a") {
                state->anchor = 0;
                state->head = state->text.size();
            } else if (e.keystroke.key == "c") {
                const std::string selected = state->selected_text();
                // With nothing selected the clipboard keeps its content, but the key is still
                // taken.
                if (!selected.empty()) cx.app().clipboard().write_text(selected);
            } else {
                return;
            }
            cx.refresh();
            cx.stop_propagation();
        })
        .child(canvas([state, w, text_id, highlight](const Bounds&, Painter& p) {
                   // No caret is drawn, so a collapsed range paints nothing.
                   if (!w->is_focused(state->focus) || state->selection_begin() == state->selection_end()) return;
                   const Element* t = w->find(text_id);
                   if (t == nullptr || w->text_system() == nullptr) return;
                   for (const Bounds& b :
                        range_bounds(*t, *w->text_system(), state->selection_begin(), state->selection_end())) {
                       p.fill_rect(b, highlight);
                   }
               })
                   .absolute()
                   .inset(ui::px(0)));
    return view;
}

}  // namespace orvane::widgets
