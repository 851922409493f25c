/*
 * Draws floating panels tied to an anchor box and handles their opening, closing and keys.
 * popover() and dropdown() keep the open ids and highlights in a PopoverSet passed in by the
 * caller, whereas Popover::render uses the caller's open flag or one kept in the window's element
 * state. In each form the panel is a child of the anchor's box and exists just while open: a
 * listener changes the state and refreshes, and the next render adds or drops the panel. Listeners
 * hold the set by raw pointer, so it must outlive the elements built from it.
 */
#include "widgets/popover.hpp"

#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <memory>

namespace orvane::widgets {

using namespace orvane::ui;

bool PopoverSet::is_open(std::string_view id) const {
    return std::find(open_.begin(), open_.end(), id) != open_.end();
}

void PopoverSet::open(std::string_view id) {
    // Keeps an id in the list at most once, however often it is opened.
    if (!is_open(id)) open_.emplace_back(id);
}

void PopoverSet::close(std::string_view id) {
    std::erase_if(open_, [&](const std::string& s) { return s == id; });
}

void PopoverSet::toggle(std::string_view id) {
    if (is_open(id)) {
        close(id);
    } else {
        open(id);
    }
}

// The fallback covers an id that has had no highlight set. Closing a popover does not clear its
// highlight, so whoever opens it again has to set a fresh one, as dropdown() does.
size_t PopoverSet::highlighted(std::string_view id, size_t fallback) const {
    for (const auto& [key, index] : highlighted_) {
        if (key == id) return index;
    }
    return fallback;
}

void PopoverSet::set_highlighted(std::string_view id, size_t index) {
    for (auto& [key, value] : highlighted_) {
        if (key == id) {
            value = index;
            return;
        }
    }
    highlighted_.emplace_back(std::string(id), index);
}

// Closes all the popovers of the set at one press, unlike a panel's own escape handling, which
// closes a single id. With none open, or with a modifier held, the key travels on to other
// listeners. The listener captures this set and must not outlive it.
KeyDownFn PopoverSet::escape_listener() {
    return [this](const KeyDownEvent& e, EventContext& cx) {
        if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{} || open_.empty()) return;
        open_.clear();
        cx.refresh();
        cx.stop_propagation();
    };
}

namespace {

// The floating panel both popover forms draw.
Element popover_panel(std::string_view id, const Theme& theme, float padding = 10) {
    Element panel = div();
    // The panel carries the popover's plain id, the name under which listeners look it up and move
    // the focus inside it.
    panel.id(id)
        .absolute()
        .deferred()
        .keep_in_window()
        .occlude()
        .returns_focus()
        .min_w(ui::px(120))
        .p(ui::px(padding))
        .rounded(ui::px(6))
        .border(1)
        .border_color(theme.border)
        .bg(theme.popover_background)
        .text_color(theme.foreground)
        .shadow(BoxShadow{black().opacity(0.12f), {0, 4}, 12, 0});
    return panel;
}

// `keys`, when given, hears the panel's keys before its own escape handling (a dropdown's
// highlight keys, which also reach the panel while the focus is outside it).
Element popover_with_padding(PopoverSet& set, std::string_view id, Element anchor, Element content, PopoverSide side,
                             float padding, KeyDownFn keys = nullptr) {
    // The box needs an id of its own because the panel takes the plain one.
    const std::string anchor_id = std::string(id) + "-anchor";
    Element box = div();
    box.id(anchor_id).relative().flex_shrink_0().child(std::move(anchor));
    // A closed popover is just its anchor; the content was already built by the caller and is
    // dropped here.
    if (!set.is_open(id)) return box;

    const Theme& theme = Theme::default_theme();
    PopoverSet* s = &set;
    Element panel = popover_panel(id, theme, padding);
    panel.left(ui::px(0))
        .on_mouse_down_out(MouseButton::Left,
                           [s, id = std::string(id), anchor_id](const MouseDownEvent& e, EventContext& cx) {
                               // A press on the anchor is left to the anchor (it usually toggles), and
                               // a press inside another open popover (a nested one) keeps this one.
                               const Element* a = cx.window().find(anchor_id);
                               // Closing here as well would undo the anchor's work: the press
                               // would close the popover and the click that follows would toggle
                               // it open again.
                               if (a && a->layout().bounds.contains(e.position)) return;
                               for (const std::string& other : s->ids()) {
                                   const Element* p = cx.window().find(other);
                                   if (p && p->layout().bounds.contains(e.position)) return;
                               }
                               s->close(id);
                               cx.refresh();
                           })
        .on_key_down([s, id = std::string(id), keys = std::move(keys)](const KeyDownEvent& e, EventContext& cx) {
            // A handler that acted on the key has stopped the event. Going on would handle it
            // twice, for example moving both a dropdown's highlight and the focus on one press of
            // down.
            if (keys) {
                keys(e, cx);
                if (cx.stopped()) return;
            }
            if (e.keystroke.modifiers != Modifiers{}) return;
            const std::string& key = e.keystroke.key;
            if (key == "escape") {
                s->close(id);
                cx.refresh();
            } else if (key == "down" || key == "up") {
                // The arrows are stopped below even when the focus could not move, so they do not
                // scroll or step anything behind the panel.
                if (cx.window().focus_step_within(id, key == "up")) cx.refresh();
            } else if (key != "enter" || cx.window().focus_within(id)) {
                // Reached by keys the panel has no use for, and by enter while the focus is inside
                // it, so that the focused option can act on it. Enter with the focus elsewhere is
                // stopped below.
                return;  // enter with nothing chosen inside the list chooses nothing
            }
            cx.stop_propagation();
        })
        .child(std::move(content));
    // relative(1.0f) stands for the full height of the anchor's box: the panel's near edge meets
    // the box's far edge and the margin adds a 4 px gap.
    if (side == PopoverSide::Below) {
        panel.top(relative(1.0f)).mt(ui::px(4));
    } else {
        panel.bottom(relative(1.0f)).mb(ui::px(4));
    }
    box.child(std::move(panel));
    return box;
}

// A small downward chevron, stroked.
Element chevron(Hsla color) {
    // In a 10 by 10 px box at the origin the stroke runs from (1, 3) down to (5, 7) and up to (9,
    // 3).
    return canvas([color](const Bounds& b, Painter& p) {
               Path path;
               path.move_to({b.x + 1, b.y + b.height / 2 - 2});
               path.line_to({b.center().x, b.y + b.height / 2 + 2});
               path.line_to({b.right() - 1, b.y + b.height / 2 - 2});
               p.stroke_path(path, 1.5f, color);
           })
        .w(ui::px(10))
        .h(ui::px(10))
        .flex_shrink_0();
}

}  // namespace

Element popover(PopoverSet& set, std::string_view id, Element anchor, Element content, PopoverSide side) {
    return popover_with_padding(set, id, std::move(anchor), std::move(content), side, 10);
}

Element Popover::render(Window& window, App& app) && {
    const std::string anchor_id = id_ + "-anchor";
    // The state the widget set keeps when the caller gives none.
    auto kept = window.element_state<std::shared_ptr<bool>>(id_ + "/open", [] { return std::make_shared<bool>(false); });
    // A value from the caller wins over the kept flag. In that case request() merely reports the
    // wish through the callback, and the panel changes once the caller renders with the new value.
    const bool is_open = open_.value_or(*kept);
    const bool keeps = !open_.has_value();
    // Shared so that the copies of request held by the several listeners all reach the one
    // callback.
    auto change = std::make_shared<OpenChangeFn>(std::move(on_open_change_));
    auto request = [kept, keeps, change](bool want, EventContext& cx) {
        if (keeps) *kept = want;
        if (*change) (*change)(want, cx.window(), cx.app());
        cx.refresh();
    };

    // Enter and space on the trigger toggle; the trigger's box is a tab stop unless the trigger is one.
    const bool trigger_focusable = trigger_.listeners_if_any() != nullptr && trigger_.listeners_if_any()->tab_stop;
    // The listeners below capture is_open as it was at this render. Each request refreshes, and
    // the next render installs listeners that know the new state.
    Element box = div();
    box.id(anchor_id).relative().flex_shrink_0().when(!trigger_focusable, [](Element& e) { e.focusable(); })
        .child(std::move(trigger_))
        .on_mouse_down(MouseButton::Left, [request, is_open](const MouseDownEvent&, EventContext& cx) { request(!is_open, cx); })
        .on_key_down([request, is_open, id = id_](const KeyDownEvent& e, EventContext& cx) {
            const std::string& key = e.keystroke.key;
            if (e.keystroke.modifiers != Modifiers{}) return;
            if (key == "enter" || key == "space") {
                request(!is_open, cx);
            } else if (key == "escape" && is_open) {
                request(false, cx);
            } else if ((key == "down" || key == "up") && !is_open) {
                // The arrows open the list and go to its first (or last) option.
                request(true, cx);
                // The panel is not part of the current frame, so moving the focus into it has to
                // wait for the next one.
                cx.window().focus_into_next_frame(id, key == "up");
            } else if (key == "down" || key == "up") {
                // Here an arrow that moves nothing is passed on, whereas the panel's own listener
                // stops it.
                if (!cx.window().focus_step_within(id, key == "up")) return;
                cx.refresh();
            } else {
                return;
            }
            cx.stop_propagation();
        });
    // The content callback runs past this point alone, so a closed popover does not build its
    // content.
    if (!is_open || !content_) return box;

    const Theme& theme = Theme::default_theme();
    Element panel = popover_panel(id_, theme);
    panel.on_mouse_down_out(MouseButton::Left,
                           [request, anchor_id](const MouseDownEvent& e, EventContext& cx) {
                               const Element* a = cx.window().find(anchor_id);
                               if (a && a->layout().bounds.contains(e.position)) return;  // the trigger toggles
                               request(false, cx);
                           })
        .on_key_down([request, id = id_](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.modifiers != Modifiers{}) return;
            const std::string& key = e.keystroke.key;
            if (key == "escape") {
                request(false, cx);
            } else if (key == "down" || key == "up") {
                // Up and down walk the options (and fields) of the open panel, and never reach
                // the page behind it.
                if (cx.window().focus_step_within(id, key == "up")) cx.refresh();
            } else if (key != "enter" || cx.window().focus_within(id)) {
                return;  // enter with nothing chosen inside the list chooses nothing
            }
            cx.stop_propagation();
        })
        .child(content_(window, app));
    // anchor_ names the panel corner fastened to the trigger: TopLeft hangs the panel below with
    // left edges aligned, BottomRight puts it above with right edges aligned.
    const bool below = anchor_ == PopoverAnchor::TopLeft || anchor_ == PopoverAnchor::TopRight;
    const bool left = anchor_ == PopoverAnchor::TopLeft || anchor_ == PopoverAnchor::BottomLeft;
    if (below) {
        panel.top(relative(1.0f)).mt(ui::px(4));
    } else {
        panel.bottom(relative(1.0f)).mb(ui::px(4));
    }
    if (left) {
        panel.left(ui::px(0));
    } else {
        panel.right(ui::px(0));
    }
    box.child(std::move(panel));
    return box;
}

Element dropdown_button(std::string_view id, std::string_view label, bool compact) {
    const Theme& theme = Theme::default_theme();
    // The button gets no label of its own: the text is added as a growing child that can be cut
    // short, which pushes the chevron to the right edge. With no icon either, it keeps the padding
    // of a text button.
    Element trigger = compact ? Button(id).outline().compact().render() : Button(id).outline().render();
    trigger.justify_between().child(div().flex_1().min_w(ui::px(0)).text_left().truncate().child(std::string(label)))
        .child(chevron(theme.muted_foreground));
    return trigger;
}

Element dropdown_option(std::string_view id, std::string_view label, bool selected, ClickFn on_click, bool compact) {
    Button button = Button(id).label(label).ghost().selected(selected).on_click(std::move(on_click));
    Element option = compact ? std::move(button).compact().render() : std::move(button).render();
    // Replaces the centring set by Button::render, so that option labels line up on the left.
    option.justify_start().w_full();
    return option;
}

Element dropdown(PopoverSet& set, std::string_view id, const std::vector<std::string>& options, size_t selected,
                 std::function<void(size_t)> on_select) {
    const Theme& theme = Theme::default_theme();
    // For the id "unit" the trigger is "unit", the panel "unit-list" and the box around the
    // trigger "unit-list-anchor". The set knows the dropdown by the list's id.
    const std::string list_id = std::string(id) + "-list";
    // An index past the end, which includes any index into an empty list, shows an empty label.
    const std::string label = selected < options.size() ? options[selected] : std::string();
    PopoverSet* s = &set;
    Element trigger = Button(id).label(label).outline().on_click([s, list_id, selected](const ClickEvent&, EventContext& cx) {
        s->toggle(list_id);
        // Puts the highlight back on the selection, so one left over from an earlier opening does
        // not return.
        s->set_highlighted(list_id, selected);
        cx.refresh();
    });
    trigger.child(chevron(theme.muted_foreground));
    auto select = std::make_shared<std::function<void(size_t)>>(std::move(on_select));
    const bool open = set.is_open(list_id);
    const size_t highlight = open ? set.highlighted(list_id, selected) : selected;
    Element list = div().flex_col().gap(ui::px(2));
    for (size_t i = 0; i < options.size(); ++i) {
        Element option = Button(element_id(std::string(id) + "-option", i))
                             .label(options[i])
                             .ghost()
                             .selected(i == selected)
                             .on_click([s, list_id, select, i](const ClickEvent&, EventContext& cx) {
                                 // The list is closed before the callback runs, so on_select
                                 // already finds it closed in the set.
                                 s->close(list_id);
                                 if (*select) (*select)(i);
                                 cx.refresh();
                             });
        option.justify_start();
        // The selected option keeps its own background even when it is the highlighted one.
        if (i == highlight && i != selected) option.bg(theme.ghost_hover);
        list.child(std::move(option));
    }
    // The keys go to the focused trigger itself, before its own activation would toggle the list,
    // and to the open list while the focus is elsewhere.
    const size_t count = options.size();
    KeyDownFn keys = [s, list_id, select, selected, count](const KeyDownEvent& e, EventContext& cx) {
        // Leaving on an empty list also keeps count - 1 below from wrapping round.
        if (e.keystroke.modifiers != Modifiers{} || count == 0) return;
        const std::string& key = e.keystroke.key;
        const bool is_open = s->is_open(list_id);
        // The stored highlight can lie past the end, for instance after the options shrank: 7 with
        // five options becomes 4.
        const size_t at = std::min(s->highlighted(list_id, selected), count - 1);
        if (key == "down" || key == "up") {
            // The first arrow press opens the list on the current selection without moving; the
            // next one steps.
            if (!is_open) {
                s->open(list_id);
                s->set_highlighted(list_id, std::min(selected, count - 1));
            } else {
                // The highlight stops at the ends: with three options, down at 2 stays at 2 and up
                // at 0 stays at 0. The test for 0 is needed because the index is unsigned.
                s->set_highlighted(list_id, key == "down" ? std::min(at + 1, count - 1) : (at == 0 ? 0 : at - 1));
            }
        } else if ((key == "enter" || key == "space") && is_open) {
            s->close(list_id);
            if (*select) (*select)(at);
        } else if (key == "escape" && is_open) {
            s->close(list_id);
        } else {
            // Enter or space on a closed list ends up here unstopped, so the trigger's own
            // activation can click it open.
            return;
        }
        cx.refresh();
        cx.stop_propagation();
    };
    // The trigger takes a copy, since the original is moved into the panel's listener below.
    trigger.on_key_down(keys);
    return popover_with_padding(set, list_id, std::move(trigger), std::move(list), PopoverSide::Below, 4,
                                std::move(keys));
}

}  // namespace orvane::widgets
