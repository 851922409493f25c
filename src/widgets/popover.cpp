#include "widgets/popover.hpp"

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

KeyDownFn PopoverSet::escape_listener() {
    return [this](const KeyDownEvent& e, EventContext& cx) {
        if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{} || open_.empty()) return;
        open_.clear();
        cx.refresh();
        cx.stop_propagation();
    };
}

Element popover(PopoverSet& set, std::string_view id, Element anchor, Element content, PopoverSide side) {
    const std::string anchor_id = std::string(id) + "-anchor";
    Element box = div();
    box.id(anchor_id).relative().flex_shrink_0().child(std::move(anchor));
    if (!set.is_open(id)) return box;

    const Theme& theme = Theme::default_theme();
    PopoverSet* s = &set;
    Element panel = div();
    panel.id(id)
        .absolute()
        .left(ui::px(0))
        .deferred()
        .occlude()
        .min_w(ui::px(120))
        .p(ui::px(4))
        .rounded(ui::px(6))
        .border(1)
        .border_color(theme.border)
        .bg(theme.popover_background)
        .text_color(theme.foreground)
        .shadow(BoxShadow{black().opacity(0.12f), {0, 4}, 12, 0})
        .on_mouse_down_out(MouseButton::Left,
                           [s, id = std::string(id), anchor_id](const MouseDownEvent& e, EventContext& cx) {
                               // A press on the anchor is left to the anchor (it usually toggles), and
                               // a press inside another open popover (a nested one) keeps this one.
                               const Element* a = cx.window().find(anchor_id);
                               if (a && a->layout().bounds.contains(e.position)) return;
                               for (const std::string& other : s->ids()) {
                                   const Element* p = cx.window().find(other);
                                   if (p && p->layout().bounds.contains(e.position)) return;
                               }
                               s->close(id);
                               cx.refresh();
                           })
        .on_key_down([s, id = std::string(id)](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{}) return;
            s->close(id);
            cx.refresh();
            cx.stop_propagation();
        })
        .child(std::move(content));
    if (side == PopoverSide::Below) {
        panel.top(relative(1.0f)).mt(ui::px(4));
    } else {
        panel.bottom(relative(1.0f)).mb(ui::px(4));
    }
    box.child(std::move(panel));
    return box;
}

Element Popover::render(Window& window, App& app) && {
    const std::string anchor_id = id_ + "-anchor";
    // The state the widget set keeps when the caller gives none.
    auto kept = window.element_state<std::shared_ptr<bool>>(id_ + "/open", [] { return std::make_shared<bool>(false); });
    const bool is_open = open_.value_or(*kept);
    const bool keeps = !open_.has_value();
    auto change = std::make_shared<OpenChangeFn>(std::move(on_open_change_));
    auto request = [kept, keeps, change](bool want, EventContext& cx) {
        if (keeps) *kept = want;
        if (*change) (*change)(want, cx.window(), cx.app());
        cx.refresh();
    };

    Element box = div();
    box.id(anchor_id).relative().flex_shrink_0().child(std::move(trigger_))
        .on_mouse_down(MouseButton::Left, [request, is_open](const MouseDownEvent&, EventContext& cx) { request(!is_open, cx); });
    if (!is_open || !content_) return box;

    const Theme& theme = Theme::default_theme();
    Element panel = div();
    panel.id(id_)
        .absolute()
        .deferred()
        .occlude()
        .min_w(ui::px(120))
        .p(ui::px(4))
        .rounded(ui::px(6))
        .border(1)
        .border_color(theme.border)
        .bg(theme.popover_background)
        .text_color(theme.foreground)
        .shadow(BoxShadow{black().opacity(0.12f), {0, 4}, 12, 0})
        .on_mouse_down_out(MouseButton::Left,
                           [request, anchor_id](const MouseDownEvent& e, EventContext& cx) {
                               const Element* a = cx.window().find(anchor_id);
                               if (a && a->layout().bounds.contains(e.position)) return;  // the trigger toggles
                               request(false, cx);
                           })
        .on_key_down([request](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{}) return;
            request(false, cx);
            cx.stop_propagation();
        })
        .child(content_(window, app));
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

Element dropdown(PopoverSet& set, std::string_view id, const std::vector<std::string>& options, size_t selected,
                 std::function<void(size_t)> on_select) {
    const std::string list_id = std::string(id) + "-list";
    const std::string label = selected < options.size() ? options[selected] : std::string();
    PopoverSet* s = &set;
    Element trigger = Button(id).label(label).outline().on_click([s, list_id](const ClickEvent&, EventContext& cx) {
        s->toggle(list_id);
        cx.refresh();
    });
    Element list = div().flex_col().gap(ui::px(2));
    auto select = std::make_shared<std::function<void(size_t)>>(std::move(on_select));
    for (size_t i = 0; i < options.size(); ++i) {
        list.child(Button(element_id(std::string(id) + "-option", i))
                       .label(options[i])
                       .ghost()
                       .selected(i == selected)
                       .on_click([s, list_id, select, i](const ClickEvent&, EventContext& cx) {
                           s->close(list_id);
                           if (*select) (*select)(i);
                           cx.refresh();
                       }));
    }
    return popover(set, list_id, std::move(trigger), std::move(list));
}

}  // namespace orvane::widgets
