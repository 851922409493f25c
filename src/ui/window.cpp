// Frames and input routing of one window.
#include "ui/window.hpp"

#include "ui/layout.hpp"
#include "ui/text_system.hpp"

#include <algorithm>

namespace orvane::ui {

namespace {

constexpr auto tooltip_delay = std::chrono::milliseconds(500);

void hit(const Element& e, Point p, std::vector<const Element*>& path, bool& found, bool skip_deferred) {
    const LayoutResult& lr = e.layout();
    if (found || !lr.displayed || !e.style().visible) return;
    if (e.is_deferred() && skip_deferred) return;  // hit-tested before the rest of the tree
    const bool clips = e.style().overflow_x != Overflow::Visible || e.style().overflow_y != Overflow::Visible;
    const bool inside = lr.clip.intersect(lr.bounds).contains(p);
    if (clips && !inside) return;
    const auto& kids = e.children();
    // Reverse paint order: absolute children above in-flow ones, later siblings above earlier.
    for (auto it = kids.rbegin(); it != kids.rend() && !found; ++it) {
        if (it->style().position == Position::Absolute) hit(*it, p, path, found, skip_deferred);
    }
    for (auto it = kids.rbegin(); it != kids.rend() && !found; ++it) {
        if (it->style().position != Position::Absolute) hit(*it, p, path, found, skip_deferred);
    }
    if (found || inside) {
        found = true;
        path.push_back(&e);
    }
}

void collect_deferred(const Element& e, std::vector<const Element*>& out) {
    if (!e.layout().displayed) return;
    if (e.is_deferred()) {
        out.push_back(&e);
        return;
    }
    for (const auto& c : e.children()) collect_deferred(c, out);
}

// Path from the topmost element under `p` up to the root; deferred subtrees are tried
// first and report only their own part of the path.
std::vector<const Element*> hit_tree(const Element& root, Point p) {
    std::vector<const Element*> deferred;
    collect_deferred(root, deferred);
    std::vector<const Element*> path;
    bool found = false;
    for (auto it = deferred.rbegin(); it != deferred.rend() && !found; ++it) hit(**it, p, path, found, false);
    if (!found) hit(root, p, path, found, true);
    return path;
}

void visit(const Element& e, const std::function<void(const Element&)>& fn) {
    if (!e.layout().displayed) return;
    fn(e);
    for (const auto& c : e.children()) visit(c, fn);
}

bool find_focus_path(const Element& e, FocusHandle focus, std::vector<const Element*>& path) {
    if (!e.layout().displayed) return false;
    const Listeners* l = e.listeners_if_any();
    if (l && l->focus == focus) {
        path.push_back(&e);
        return true;
    }
    for (const auto& c : e.children()) {
        if (find_focus_path(c, focus, path)) {
            path.push_back(&e);
            return true;
        }
    }
    return false;
}

}  // namespace

void EventContext::refresh() { window_.refresh(); }

Window::Window(App& app, WindowOptions options, App::RootFn root)
    : app_(app), options_(std::move(options)), root_(std::move(root)), text_system_(TextSystem::shared()),
      size_(options_.size) {}

Window::~Window() = default;

void Window::set_size(Size size) {
    if (size == size_) return;
    size_ = size;
    dirty_ = true;
}

void Window::set_content_scale(float scale) {
    scale = std::clamp(scale, 0.25f, 8.0f);
    if (scale == content_scale_) return;
    content_scale_ = scale;
    dirty_ = true;
}

void Window::set_content_origin(Point origin) {
    if (origin == origin_) return;
    origin_ = origin;
    dirty_ = true;
}

void Window::on_next_frame(std::function<void(Window&, App&)> fn) {
    next_frame_.push_back(std::move(fn));
    if (app_.platform() != nullptr) app_.platform()->wake();
}

void Window::run_next_frame_callbacks() {
    auto callbacks = std::move(next_frame_);
    next_frame_.clear();
    for (auto& fn : callbacks) {
        app_.begin_update();
        fn(*this, app_);
        app_.end_update();
    }
}

std::shared_ptr<ScrollState> Window::scroll_state_for(const ElementId& id) {
    return element_state<std::shared_ptr<ScrollState>>("scroll:" + id, [] { return std::make_shared<ScrollState>(); });
}

ScrollHandle Window::scroll_handle(const std::string& key) {
    return element_state<ScrollHandle>("handle:" + key);
}

void Window::draw(ImDrawList* draw_list) {
    dirty_ = false;
    const uint64_t current = frame_count_ + 1;
    app_.begin_update();
    Element tree = root_ ? root_(*this, app_) : div();
    app_.end_update();
    if (options_.menu_bar && !app_.menus().empty()) {
        tree = div().size_full().flex_col().child(build_menu_bar()).child(
            div().flex_1().min_h(px(0)).flex().flex_col().child(std::move(tree)));
    }

    LayoutContext cx;
    cx.text_system = text_system_;
    cx.rem_size = options_.rem_size;
    cx.root_text.size = options_.rem_size;
    cx.root_text.line_height = options_.rem_size * default_line_height_factor;
    cx.scroll_state_for = [this](const ElementId& id) { return scroll_state_for(id); };

    // The tooltip of the hovered element is laid out above everything, near the pointer.
    const Element* tip_owner = nullptr;
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (l && l->tooltip && !e->element_id().empty()) {
            tip_owner = e;
            break;
        }
    }
    std::optional<Element> tip;
    if (tip_owner != nullptr && tip_owner->element_id() == tooltip_id_ &&
        app_.now() - tooltip_since_ >= tooltip_delay) {
        tip = tip_owner->listeners_if_any()->tooltip();
    }
    if (tip) {
        tree.child(div()
                       .absolute()
                       .left(px(mouse_.x - origin_.x + 12))
                       .top(px(mouse_.y - origin_.y + 16))
                       .deferred()
                       .child(std::move(*tip)));
        tree.style_mut().position = tree.style().position == Position::Static ? Position::Relative : tree.style().position;
    }

    tree_ = std::move(tree);
    hovered_path_.clear();
    layout_tree(tree_, viewport(), cx);

    // Hover is recomputed on the new tree so hover styles follow the pointer.
    PaintInputs in;
    in.text_system = text_system_;
    in.resolve_image = resolve_image_;
    in.rem_size = options_.rem_size;
    in.content_scale = content_scale_;
    hovered_path_ = hit_path(mouse_);
    in.hovered.insert(hovered_path_.begin(), hovered_path_.end());
    if (!pressed_id_.empty()) in.active = tree_.find(pressed_id_);
    cursor_.reset();
    for (const Element* e : hovered_path_) {
        if (e->style().cursor != Cursor::Default) {
            cursor_ = e->style().cursor;
            break;
        }
    }
    paint_tree(tree_, draw_list, in);

    frame_count_ = current;
    for (auto it = states_.begin(); it != states_.end();) {
        if (it->second.last_frame < current) {
            it = states_.erase(it);
        } else {
            ++it;
        }
    }
}

Element Window::build_menu_bar() {
    const Hsla bar_bg = rgb(0xf5f5f5), line = rgb(0xe5e5e5), frame = rgb(0xd4d4d4), text_color = rgb(0x171717);
    const Hsla highlight = rgb(0x3b82f6);
    Element bar = div().id("app-menu-bar").flex_row().items_center().h(px(24)).px(px(4)).bg(bar_bg).border_b(1)
                      .border_color(line).text_size(px(13)).text_color(text_color)
                      .on_mouse_down_out(MouseButton::Left, [this](const MouseDownEvent&, EventContext& cx) {
                          if (open_menu_) {
                              open_menu_.reset();
                              cx.refresh();
                          }
                      });
    const auto& menus = app_.menus();
    for (size_t i = 0; i < menus.size(); ++i) {
        const bool open = open_menu_ == i;
        Element title = div().id("app-menu", i).relative().flex().items_center().h_full().px(px(10)).rounded(px(4))
                            .child(menus[i].name)
                            .on_click([this, i](const ClickEvent&, EventContext& cx) {
                                open_menu_ = open_menu_ == i ? std::nullopt : std::optional<size_t>(i);
                                cx.refresh();
                            });
        if (open) {
            title.bg(line);
            Element list = div().id("app-menu-list", i).absolute().top(px(24)).left(px(0)).deferred().flex_col()
                               .min_w(px(200)).py(px(4)).bg(white()).border(1).border_color(frame).rounded(px(6))
                               .shadow({rgba(0x00000026), {0, 2}, 8, 0});
            for (size_t j = 0; j < menus[i].items.size(); ++j) {
                const MenuItem& item = menus[i].items[j];
                if (item.kind == MenuItem::Kind::Separator) {
                    list.child(div().h(px(1)).my(px(4)).bg(line));
                    continue;
                }
                auto action = item.action;
                list.child(div().id("app-menu-item", i * 1000 + j).px(px(12)).py(px(4)).whitespace_nowrap()
                               .hover([highlight](Element& s) { s.bg(highlight).text_color(white()); })
                               .child(item.name)
                               .on_click([this, action](const ClickEvent&, EventContext& cx) {
                                   open_menu_.reset();
                                   cx.refresh();
                                   if (action) dispatch_action(*action);
                               }));
            }
            title.child(std::move(list));
        }
        bar.child(std::move(title));
    }
    return bar;
}

std::vector<const Element*> Window::hit_path(Point p) const { return hit_tree(tree_, p); }

std::vector<const Element*> Window::focus_path() const {
    std::vector<const Element*> path;
    if (focused_.valid()) find_focus_path(tree_, focused_, path);
    if (path.empty()) path.push_back(&tree_);
    return path;
}

bool Window::is_hovered(std::string_view id) const {
    return std::find(hovered_ids_.begin(), hovered_ids_.end(), id) != hovered_ids_.end();
}

void Window::focus(FocusHandle handle) {
    if (focused_ == handle) return;
    focused_ = handle;
    dirty_ = true;
}

void Window::update_hover(Point p) {
    auto path = hit_path(p);
    std::vector<ElementId> ids;
    for (const Element* e : path) {
        if (!e->element_id().empty()) ids.push_back(e->element_id());
    }
    const bool changed = path != hovered_path_ || ids != hovered_ids_;
    if (changed) {
        // Hover listeners hear of elements entering and leaving the pointer's path.
        app_.begin_update();
        auto call_hover = [&](const ElementId& id, bool hovered) {
            const Element* e = tree_.find(id);
            if (e == nullptr) return;
            const Listeners* l = e->listeners_if_any();
            if (l && l->hover) {
                EventContext cx(app_, *this, *e);
                l->hover(hovered, cx);
            }
        };
        for (const auto& id : hovered_ids_) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) call_hover(id, false);
        }
        for (const auto& id : ids) {
            if (std::find(hovered_ids_.begin(), hovered_ids_.end(), id) == hovered_ids_.end()) call_hover(id, true);
        }
        app_.end_update();
        dirty_ = true;
    }
    hovered_ids_ = std::move(ids);
    hovered_path_ = std::move(path);

    ElementId tip;
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (l && l->tooltip && !e->element_id().empty()) {
            tip = e->element_id();
            break;
        }
    }
    if (tip != tooltip_id_) {
        tooltip_id_ = tip;
        tooltip_since_ = app_.now();
        tooltip_timer_ = Task();
        if (!tip.empty()) {
            tooltip_timer_ = app_.timer(tooltip_delay, [this](App&) { refresh(); });
        }
        dirty_ = true;
    }
}

void Window::dispatch_mouse_move(Point position, Modifiers modifiers) {
    mouse_ = position;
    update_hover(position);
    app_.begin_update();
    MouseMoveEvent ev{position, std::nullopt, modifiers};
    if (!pressed_id_.empty()) ev.pressed_button = MouseButton::Left;
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (!l || !l->mouse_move) continue;
        EventContext cx(app_, *this, *e);
        l->mouse_move(ev, cx);
        if (cx.stopped()) break;
    }
    if (!pressed_id_.empty()) {
        if (const Element* e = tree_.find(pressed_id_)) {
            const Listeners* l = e->listeners_if_any();
            if (l && l->drag) {
                EventContext cx(app_, *this, *e);
                l->drag(DragEvent{press_position_, position}, cx);
            }
        }
    }
    app_.end_update();
}

void Window::dispatch_mouse_down(MouseButton button, Point position, Modifiers modifiers, int click_count) {
    mouse_ = position;
    update_hover(position);
    const auto path = hovered_path_;
    app_.begin_update();
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (l && l->focus.valid()) {
            focus(l->focus);
            break;
        }
    }
    pressed_id_.clear();
    if (button == MouseButton::Left) {
        for (const Element* e : path) {
            const Listeners* l = e->listeners_if_any();
            if (l && !e->element_id().empty() && (l->click || l->active_style || l->drag)) {
                pressed_id_ = e->element_id();
                press_position_ = position;
                dirty_ = true;
                break;
            }
        }
    }
    dispatch_mouse_button(&Listeners::mouse_down, path, button, position, modifiers);
    (void)click_count;
    app_.end_update();
}

// Button listeners along the hit path, innermost first, until one stops the
// event; then the "outside" listeners of every element the position misses.
void Window::dispatch_mouse_button(std::vector<MouseButtonListener> Listeners::*which,
                                   const std::vector<const Element*>& path, MouseButton button, Point position,
                                   Modifiers modifiers) {
    bool stopped = false;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (!l) continue;
        for (const auto& ml : l->*which) {
            if (ml.outside || ml.button != button) continue;
            EventContext cx(app_, *this, *e);
            ml.fn(position, modifiers, cx);
            stopped = stopped || cx.stopped();
        }
        if (stopped) break;
    }
    visit(tree_, [&](const Element& e) {
        const Listeners* l = e.listeners_if_any();
        if (!l || (l->*which).empty() || e.layout().bounds.contains(position)) return;
        for (const auto& ml : l->*which) {
            if (!ml.outside || ml.button != button) continue;
            EventContext cx(app_, *this, e);
            ml.fn(position, modifiers, cx);
        }
    });
}

void Window::dispatch_mouse_up(MouseButton button, Point position, Modifiers modifiers) {
    mouse_ = position;
    update_hover(position);
    const auto path = hovered_path_;
    app_.begin_update();
    dispatch_mouse_button(&Listeners::mouse_up, path, button, position, modifiers);
    if (button == MouseButton::Left && !pressed_id_.empty()) {
        const ElementId pressed = std::move(pressed_id_);
        pressed_id_.clear();
        dirty_ = true;
        for (const Element* e : path) {
            if (e->element_id() != pressed) continue;
            const Listeners* l = e->listeners_if_any();
            if (l && l->click) {
                EventContext cx(app_, *this, *e);
                l->click(ClickEvent{MouseDownEvent{button, press_position_, modifiers, 1}, MouseUpEvent{button, position, modifiers}},
                         cx);
            }
            break;
        }
    }
    app_.end_update();
}

void Window::dispatch_scroll_wheel(Point position, Point delta, Modifiers modifiers) {
    mouse_ = position;
    update_hover(position);
    const auto path = hovered_path_;
    app_.begin_update();
    ScrollWheelEvent ev{position, delta, modifiers};
    bool stopped = false;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (!l || !l->scroll_wheel) continue;
        EventContext cx(app_, *this, *e);
        l->scroll_wheel(ev, cx);
        if (cx.stopped()) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        // The innermost scroll container that can still move takes the wheel.
        for (const Element* e : path) {
            const Style& s = e->style();
            const bool sx = s.overflow_x == Overflow::Scroll, sy = s.overflow_y == Overflow::Scroll;
            if (!sx && !sy) continue;
            std::shared_ptr<ScrollState> state;
            if (const Listeners* l = e->listeners_if_any(); l && l->scroll) state = l->scroll;
            if (!state && !e->element_id().empty()) state = scroll_state_for(e->element_id());
            if (!state) continue;
            const float max_x = std::max(0.0f, state->content.width - state->viewport.width);
            const float max_y = std::max(0.0f, state->content.height - state->viewport.height);
            const Point before = state->offset;
            Point after = before;
            if (sx) after.x = std::clamp(before.x + (delta.x != 0 ? delta.x : (sy ? 0 : delta.y)), 0.0f, max_x);
            if (sy) after.y = std::clamp(before.y + delta.y, 0.0f, max_y);
            if (after == before) continue;
            state->offset = after;
            dirty_ = true;
            break;
        }
    }
    app_.end_update();
}

void Window::dispatch_key_down(const KeyDownEvent& event) {
    const auto path = focus_path();
    app_.begin_update();
    bool stopped = false;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (!l || !l->key_down) continue;
        EventContext cx(app_, *this, *e);
        l->key_down(event, cx);
        if (cx.stopped()) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        if (const Action* action = app_.match_keystroke(event.keystroke)) {
            auto copy = action->boxed_clone();
            dispatch_action(*copy);
        }
    }
    app_.end_update();
}

bool Window::dispatch_action(const Action& action) {
    const auto path = focus_path();
    app_.begin_update();
    bool handled = false;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (!l) continue;
        bool stop = false;
        for (const auto& [name, fn] : l->actions) {
            if (name != action.name()) continue;
            EventContext cx(app_, *this, *e);
            fn(action, cx);
            handled = true;
            if (!cx.propagating()) {
                stop = true;
                break;
            }
        }
        if (stop) break;
    }
    if (!handled) handled = app_.dispatch_global_action(action);
    app_.end_update();
    return handled;
}

}  // namespace orvane::ui
