// Frames and input routing of one window.
#include "ui/window.hpp"

#include "ui/layout.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvane::ui {

namespace {

// Used twice for the same wait: as the length of the timer that asks for a frame, and as the age
// draw checks before it builds the tip. The two must stay equal, or the frame the timer asks for
// may find the tip not due yet.
constexpr auto tooltip_delay = std::chrono::milliseconds(500);

// Whether `e` shows, for the walks that also go below culled elements (focus, tab order,
// layers): there layout results are stale, and the style decides.
bool shown(const Element& e, bool culled_above) {
    return culled_above ? e.style().display != Display::None : e.layout().displayed;
}

// Fills `path` from the innermost element outwards: an element adds itself after its children have
// been tried. `found` is shared by the whole walk, so the first branch that holds the point ends
// the search in its siblings, while the ancestors still add themselves on the way back.
void hit(const Element& e, Point p, std::vector<const Element*>& path, bool& found, bool skip_deferred) {
    const LayoutResult& lr = e.layout();
    if (found || !lr.displayed || lr.culled || !e.style().visible) return;
    if (e.is_deferred() && skip_deferred) return;  // hit-tested before the rest of the tree
    // A canvas without listeners only paints (or measures its box), as does a paint-only
    // subtree: what lies beneath takes the press.
    if (e.style().paint_only || (e.kind() == ElementKind::Canvas && e.listeners_if_any() == nullptr)) return;
    const bool clips = e.style().overflow_x != Overflow::Visible || e.style().overflow_y != Overflow::Visible;
    // The clip is what the ancestors leave visible, so a part of the element scrolled out of its
    // container is not hit.
    const bool inside = lr.clip.intersect(lr.bounds).contains(p);
    // Only an element that clips may skip its children here. Without clipping, a child can stick
    // out of its parent's box and still be under the pointer.
    if (clips && !inside) return;
    const std::span<const Element> kids = visited_children(e);
    // Reverse paint order: absolute children above in-flow ones, later siblings above earlier.
    if (lr.absolute_children) {
        for (auto it = kids.rbegin(); it != kids.rend() && !found; ++it) {
            if (it->style().position == Position::Absolute) hit(*it, p, path, found, skip_deferred);
        }
    }
    for (auto it = kids.rbegin(); it != kids.rend() && !found; ++it) {
        if (it->style().position != Position::Absolute) hit(*it, p, path, found, skip_deferred);
    }
    // An ancestor joins the path when a child was hit, even if the point lies outside its own box;
    // otherwise events would not travel up from an overflowing child.
    if (found || inside) {
        found = true;
        path.push_back(&e);
    }
}

// A culled subtree holds no deferred element: layout never culls one that does.
void collect_deferred(const Element& e, std::vector<const Element*>& out) {
    if (!e.layout().displayed || e.layout().culled) return;
    if (e.is_deferred()) {
        out.push_back(&e);
        // The walk stops at the outermost deferred element. Deferred elements inside it are
        // reached by hit itself, which hit_tree calls with `skip_deferred` off for these subtrees.
        return;
    }
    for (const auto& c : visited_children(e)) collect_deferred(c, out);
}

// Path from the topmost element under `p` up to the root; deferred subtrees are tried
// first and report only their own part of the path.
std::vector<const Element*> hit_tree(const Element& root, Point p) {
    std::vector<const Element*> deferred;
    collect_deferred(root, deferred);
    std::vector<const Element*> path;
    bool found = false;
    // Later deferred subtrees lie above earlier ones, so they are tried from the back. The main
    // tree comes last and skips deferred elements, since each of them has already been tried.
    for (auto it = deferred.rbegin(); it != deferred.rend() && !found; ++it) hit(**it, p, path, found, false);
    if (!found) hit(root, p, path, found, true);
    return path;
}

//! Calls `fn` with every shown element and whether it lies out of view, culled or below a
//! culled element.
void visit(const Element& e, const std::function<void(const Element&, bool)>& fn, bool culled_above = false) {
    if (!shown(e, culled_above)) return;
    const bool out_of_view = culled_above || e.layout().culled;
    fn(e, out_of_view);
    // Walks children() rather than visited_children(), because callers also need the elements that
    // layout culled.
    for (const auto& c : e.children()) visit(c, fn, out_of_view);
}

// When several elements track one focus handle (a page inside the view that tracks it too),
// the innermost holds the focus: the keys reach the others on their way up.
bool find_focus_path(const Element& e, FocusHandle focus, std::string_view id, std::vector<const Element*>& path,
                     bool culled_above = false) {
    if (!shown(e, culled_above)) return false;
    const Listeners* l = e.listeners_if_any();
    // An id is matched before the children are searched and a handle after them, so for an id the
    // outermost match wins and for a handle the innermost. An empty id matches nothing, and an
    // element found by id must also be a tab stop.
    if (l && !id.empty() && l->tab_stop && e.element_id() == id) {
        path.push_back(&e);
        return true;
    }
    const bool below = culled_above || e.layout().culled;
    for (const auto& c : e.children()) {
        if (find_focus_path(c, focus, id, path, below)) {
            path.push_back(&e);
            return true;
        }
    }
    if (l && focus.valid() && l->focus == focus) {
        path.push_back(&e);
        return true;
    }
    return false;
}

// Matches by address, so `target` has to come from the tree being searched; a pointer kept from
// before a rebuild is not usable. The path runs from the target up to `e`, and stays empty when
// the target is not shown.
bool find_element_path(const Element& e, const Element* target, std::vector<const Element*>& path,
                       bool culled_above = false) {
    if (!shown(e, culled_above)) return false;
    if (&e == target) {
        path.push_back(&e);
        return true;
    }
    const bool below = culled_above || e.layout().culled;
    for (const auto& c : e.children()) {
        if (find_element_path(c, target, path, below)) {
            path.push_back(&e);
            return true;
        }
    }
    return false;
}

// The displayed layers that give the focus back, in paint order (deferred subtrees last).
void collect_focus_layers(const Element& e, bool in_deferred, std::vector<const Element*>& normal,
                          std::vector<const Element*>& deferred, bool culled_above = false) {
    if (!shown(e, culled_above)) return;
    const bool here_deferred = in_deferred || e.is_deferred();
    // A layer without an id is left out because the memory of where its focus returns is kept
    // under the layer's id.
    if (const Listeners* l = e.listeners_if_any(); l && l->returns_focus && !e.element_id().empty()) {
        (here_deferred ? deferred : normal).push_back(&e);
    }
    const bool below = culled_above || e.layout().culled;
    for (const auto& c : e.children()) collect_focus_layers(c, here_deferred, normal, deferred, below);
}

// The last entry is the topmost layer; top_modal_layer and top_open_list rely on this order and
// keep the last match they see.
std::vector<const Element*> focus_layers(const Element& root) {
    std::vector<const Element*> normal, deferred;
    collect_focus_layers(root, false, normal, deferred);
    normal.insert(normal.end(), deferred.begin(), deferred.end());
    return normal;
}

// Out of view tab stops stay in the order: a focus moved onto one finds it.
void collect_tab_stops(const Element& e, std::vector<const Element*>& out, bool culled_above = false) {
    // A hidden, paint-only or practically transparent element removes its whole subtree from the
    // tab order, not just itself.
    if (!shown(e, culled_above) || !e.style().visible || e.style().paint_only || e.style().opacity <= 0.001f) return;
    // A tab stop needs a handle or an id, since focus_stop has no other way to record it as the
    // focused element.
    if (const Listeners* l = e.listeners_if_any(); l && l->tab_stop && (l->focus.valid() || !e.element_id().empty())) {
        out.push_back(&e);
    }
    const bool below = culled_above || e.layout().culled;
    for (const auto& c : e.children()) collect_tab_stops(c, out, below);
}

// `near` carries the id of the closest ancestor that has one, so that a message about an element
// without an id can still say where to look.
void collect_missing_ids(const Element& e, const std::string& near, std::vector<std::string>& out) {
    const std::string& here = e.element_id().empty() ? near : e.element_id();
    if (const Listeners* l = e.listeners_if_any(); l && e.element_id().empty()) {
        // These listeners depend on an id because the window remembers the pressed, hovered and
        // tooltip elements by id from one frame to the next. Button, move, wheel and key listeners
        // are called straight from the path and need none.
        const std::pair<bool, const char*> needs[] = {{static_cast<bool>(l->click), "on_click"},
                                                      {static_cast<bool>(l->drag), "on_drag"},
                                                      {static_cast<bool>(l->hover), "on_hover"},
                                                      {static_cast<bool>(l->hover_style), "hover"},
                                                      {static_cast<bool>(l->active_style), "active"},
                                                      {static_cast<bool>(l->tooltip), "tooltip"}};
        for (const auto& [set, name] : needs) {
            if (set) out.push_back(std::string(name) + " on an element without an id, inside \"" + near + "\"");
        }
    }
    for (const auto& c : e.children()) collect_missing_ids(c, here, out);
}

// Both limits are inclusive and apply between one press and the one before it, so a triple click
// may take longer than this in total. The distance is checked on each axis separately.
constexpr auto double_click_time = std::chrono::milliseconds(500);
constexpr float double_click_distance = 4.0f;

}  // namespace

std::vector<std::string> listeners_without_id(const Element& root) {
    std::vector<std::string> out;
    collect_missing_ids(root, "the root", out);
    return out;
}

void EventContext::refresh() { window_.refresh(); }

// `size_` reads the member `options_`, as the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so `options_` must stay declared before `size_`.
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
    // The limits come before the comparison, so an out-of-range scale repeated by the caller does
    // not redraw every time: 0 becomes 0.25, and a second 0 changes nothing.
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

// Queues `fn` for run_next_frame_callbacks and wakes the platform, so that an idle loop gets round
// to running it. The window is not marked dirty here; a callback that changes what is shown has to
// ask for the redraw itself.
void Window::on_next_frame(std::function<void(Window&, App&)> fn) {
    next_frame_.push_back(std::move(fn));
    if (app_.platform() != nullptr) app_.platform()->wake();
}

void Window::run_callbacks(std::vector<std::function<void(Window&, App&)>>& pending) {
    // Taken out first: a callback may register the next one.
    auto callbacks = std::move(pending);
    // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly
    // before any callback can add to it. What a callback registers now waits for the next run,
    // which also keeps a callback that registers itself again from looping here.
    pending.clear();
    for (auto& fn : callbacks) {
        app_.begin_update();
        fn(*this, app_);
        app_.end_update();
    }
}

void Window::run_next_frame_callbacks() { run_callbacks(next_frame_); }

// The prefix keeps this state apart from other state stored for the same id, such as its
// placement. The state is shared, so a scrollbar drag that holds it keeps it alive even after draw
// has dropped the entry.
std::shared_ptr<ScrollState> Window::scroll_state_for(const ElementId& id) {
    return element_state<std::shared_ptr<ScrollState>>("scroll:" + id, [] { return std::make_shared<ScrollState>(); });
}

ScrollHandle Window::scroll_handle(const std::string& key) {
    return element_state<ScrollHandle>("handle:" + key);
}

// Builds, lays out and paints one frame, and the order matters. Replacing the tree invalidates
// every element pointer held so far; hit testing needs the finished layout; focus is settled
// before the ring is looked up; and unused element state is dropped last, when the frame has had
// its chance to use it.
void Window::draw(ImDrawList* draw_list) {
    // Before the frame is marked clean, so that what they change shows in this frame.
    run_callbacks(next_drawn_frame_);
    // Taken before the root function runs. A layer that opens during the build and grabs the focus
    // must remember the focus from before it, not its own.
    frame_start_focus_ = {focused_, focused_id_};
    // Cleared before the build rather than after it, so that a change made while building, laying
    // out or moving the focus leaves the window dirty for another frame.
    dirty_ = false;
    const uint64_t current = frame_count_ + 1;
    app_.begin_update();
    Element tree = root_ ? root_(*this, app_) : div();
    app_.end_update();
    const bool framed = options_.menu_bar && !app_.menus().empty();
    if (framed) {
        // The page becomes the only child of the second child, and `content_root_` below is found
        // by exactly these positions. The minimum height of 0 lets the page's box shrink below its
        // content, so a tall page does not push the frame past the window.
        tree = div().size_full().flex_col().child(build_menu_bar()).child(
            div().flex_1().min_h(px(0)).flex().flex_col().child(std::move(tree)));
    }

    LayoutContext cx;
    cx.text_system = text_system_;
    cx.rem_size = options_.rem_size;
    cx.root_text.size = options_.rem_size;
    cx.root_text.line_height = options_.rem_size * default_line_height_factor;
    cx.scroll_state_for = [this](const ElementId& id) { return scroll_state_for(id); };
    cx.placement_for = [this](const ElementId& id) {
        return element_state<std::shared_ptr<Placement>>("placement:" + id, [] { return std::make_shared<Placement>(); });
    };

    // The tooltip of the hovered element is laid out above everything, near the pointer.
    const Element* tip_owner = nullptr;
    // These pointers still refer to the previous frame's tree, which lives until `tree_` is
    // assigned below. The search for the tooltip's owner therefore has to happen before that.
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (l && l->tooltip && !e->element_id().empty()) {
            tip_owner = e;
            break;
        }
    }
    std::optional<Element> tip;
    // The hovered owner must be the element whose delay is running. If the two differ, the start
    // time belongs to another element and would show this tip too early.
    if (tip_owner != nullptr && tip_owner->element_id() == tooltip_id_ && !tooltip_suppressed_ &&
        app_.now() - tooltip_since_ >= tooltip_delay) {
        tip = tip_owner->listeners_if_any()->tooltip();
    }
    if (tip) {
        // Below and right of the pointer, or on its other side where the window ends. The
        // anchor is as wide as the window so that the tip is measured against the window,
        // not wrapped word by word in a box of no width.
        tree.child(div()
                       .absolute()
                       .left(px(mouse_.x - origin_.x))
                       .top(px(mouse_.y - origin_.y))
                       .w(px(viewport().width))
                       .h(px(0))
                       .deferred()
                       .child(div().absolute().left(px(12)).top(px(16)).keep_in_window().child(std::move(*tip))));
        // The tip's box is placed by left and top against the root, which has to be positioned for
        // that. A root that already has a position of its own keeps it.
        tree.style_mut().position = tree.style().position == Position::Static ? Position::Relative : tree.style().position;
    }

    tree_ = std::move(tree);
    // The tooltip was appended after the menu bar and the page box, so index 1 is still the page
    // box. Without a menu bar the page is the tree itself.
    content_root_ = framed ? &tree_.children()[1].children()[0] : &tree_;
#ifndef NDEBUG
    // Listeners on elements without an id are never called: stop here so the page gets fixed.
    if (const auto problems = listeners_without_id(tree_); !problems.empty()) {
        for (const auto& p : problems) std::fprintf(stderr, "orvane ui: %s\n", p.c_str());
        std::abort();
    }
#endif
    // Its pointers led into the tree that was just replaced; nothing may follow them until the new
    // layout can be hit-tested.
    hovered_path_.clear();
    layout_tree(tree_, viewport(), cx);

    // Hover is recomputed on the new tree so hover styles follow the pointer.
    PaintInputs in;
    in.text_system = text_system_;
    in.resolve_image = resolve_image_;
    in.rem_size = options_.rem_size;
    in.content_scale = content_scale_;
    hovered_path_ = hit_path(mouse_);
    // Has to follow the new hit path and come before painting, since it may take the tip back out
    // of the tree when the pointer now rests on a different owner.
    sync_tooltip_owner(tip.has_value());
    return_focus_from_closed_layers();
    if (pending_focus_) {
        // The request is taken out first and is good for one frame: when the scope is not in this
        // tree or holds no tab stop, it is dropped. It runs after the focus returned from closed
        // layers, so an explicit request wins over that.
        const PendingFocus pending = std::move(*pending_focus_);
        pending_focus_.reset();
        if (const Element* scope = tree_.find(pending.scope)) {
            std::vector<const Element*> stops;
            collect_tab_stops(*scope, stops);
            if (!stops.empty()) focus_stop(pending.last ? stops.back() : stops.front());
        }
    }
    // The flag stays set while there is a focus whose element is not in the tree yet, so an
    // element that appears a frame later is still scrolled into view. If a container did scroll,
    // positions and hover are out of date and both are computed again.
    if (reveal_focus_) {
        std::vector<const Element*> path;
        if (!focused_.valid() && focused_id_.empty()) {
            reveal_focus_ = false;
        } else if (find_focus_path(tree_, focused_, focused_id_, path)) {
            reveal_focus_ = false;
            if (scroll_focus_into_view()) {
                layout_tree(tree_, viewport(), cx);
                hovered_path_ = hit_path(mouse_);
            }
        }
    }
    // Runs once the focus has settled for this frame, so that the listener kept is that of the
    // element which really holds it.
    track_focused_blur();
    in.hovered.insert(hovered_path_.begin(), hovered_path_.end());
    if (!pressed_id_.empty()) in.active = tree_.find(pressed_id_);
    in.clip_masks = clip_masks_;
    if (scrollbar_drag_) in.dragged_scrollbar = scrollbar_drag_->state.get();
    // The ring shows only after the focus was moved by tab stop; a mouse press clears
    // `focus_visible_`.
    if (focus_visible_ && (focused_.valid() || !focused_id_.empty())) {
        std::vector<const Element*> path;
        if (find_focus_path(tree_, focused_, focused_id_, path)) in.focus_ring = path.front();
    }
    // The path starts at the innermost element, so the first cursor that is not the default wins
    // over those of its ancestors.
    cursor_.reset();
    for (const Element* e : hovered_path_) {
        if (e->style().cursor != Cursor::Default) {
            cursor_ = e->style().cursor;
            break;
        }
    }
    paint_tree(tree_, draw_list, in);

    frame_count_ = current;
    // State that this frame did not use goes away. With `current` at 42, an entry last used in
    // frame 41 is erased, so an element that disappears for one drawn frame starts afresh when it
    // returns.
    for (auto it = states_.begin(); it != states_.end();) {
        if (it->second.last_frame < current) {
            it = states_.erase(it);
        } else {
            ++it;
        }
    }
}

// The bar is rebuilt from the app's menus each frame. What persists is `open_menu_` and
// `menu_highlight_`, both plain indices, which the mouse listeners here and the keyboard handling
// below change together: whenever the open menu changes, the highlight is reset.
Element Window::build_menu_bar() {
    const Hsla bar_bg = rgb(0xf5f5f5), line = rgb(0xe5e5e5), frame = rgb(0xd4d4d4), text_color = rgb(0x171717);
    const Hsla highlight = rgb(0x3b82f6);
    Element bar = div().id("app-menu-bar").flex_row().items_center().h(px(24)).px(px(4)).bg(bar_bg).border_b(1)
                      .border_color(line).text_size(px(13)).text_color(text_color)
                      .on_mouse_down_out(MouseButton::Left, [this](const MouseDownEvent&, EventContext& cx) {
                          // A press in the open list does not arrive here although the list hangs
                          // below the bar: the list is a descendant of the bar, and
                          // dispatch_mouse_button does not count a press on a descendant as
                          // outside.
                          if (open_menu_) {
                              open_menu_.reset();
                              menu_highlight_.reset();
                              cx.refresh();
                          }
                      });
    const auto& menus = app_.menus();
    for (size_t i = 0; i < menus.size(); ++i) {
        const bool open = open_menu_ == i;
        Element title = div().id("app-menu", i).relative().flex().items_center().h_full().px(px(10)).rounded(px(4))
                            .child(menus[i].name)
                            .on_click([this, i](const ClickEvent&, EventContext& cx) {
                                // A click on the open title closes it, and a click on another
                                // title switches to that menu.
                                open_menu_ = open_menu_ == i ? std::nullopt : std::optional<size_t>(i);
                                menu_highlight_.reset();
                                cx.refresh();
                            });
        if (open) {
            title.bg(line);
            // The list hangs from its title, which is positioned, at the bar's height of 24. Being
            // deferred, it is hit-tested before the page beneath it.
            Element list = div().id("app-menu-list", i).absolute().top(px(24)).left(px(0)).deferred().keep_in_window().flex_col()
                               .min_w(px(200)).py(px(4)).bg(white()).border(1).border_color(frame).rounded(px(6))
                               .shadow({rgba(0x00000026), {0, 2}, 8, 0});
            for (size_t j = 0; j < menus[i].items.size(); ++j) {
                const MenuItem& item = menus[i].items[j];
                if (item.kind == MenuItem::Kind::Separator) {
                    list.child(div().h(px(1)).my(px(4)).bg(line));
                    continue;
                }
                // Copied into the click listener, so that the listener does not refer back into
                // the app's menu list when it runs later.
                auto action = item.action;
                // The index counts separators too, matching the way step_menu_highlight numbers
                // the items.
                const bool keyed = menu_highlight_ == j;
                // One number is made from menu and item so that ids do not collide between menus:
                // item 5 of menu 2 gets 2005. This holds as long as a menu has no more than 1000
                // entries.
                list.child(div().id("app-menu-item", i * 1000 + j).px(px(12)).py(px(4)).whitespace_nowrap()
                               .hover([highlight](Element& s) { s.bg(highlight).text_color(white()); })
                               .when(keyed, [highlight](Element& s) { s.bg(highlight).text_color(white()); })
                               .child(item.name)
                               .on_click([this, action](const ClickEvent&, EventContext& cx) {
                                   // The menu is closed before the action runs, so that whatever
                                   // the action does already finds the menu state cleared.
                                   open_menu_.reset();
                                   menu_highlight_.reset();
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

// The result is never empty: a null target, or one that is not shown, gives the path of the root
// alone. Callers read front() and back() without checking.
std::vector<const Element*> Window::path_to(const Element* target) const {
    std::vector<const Element*> path;
    if (target != nullptr) find_element_path(tree_, target, path);
    if (path.empty()) path.push_back(&tree_);
    return path;
}

// Never empty either, and its first entry need not be focused: with no focus, or a focus that is
// not in the tree, it is the content root's path. Callers that must tell the two apart check for
// that themselves.
std::vector<const Element*> Window::focus_path() const {
    std::vector<const Element*> path;
    if (focused_.valid() || !focused_id_.empty()) find_focus_path(tree_, focused_, focused_id_, path);
    // Without a focused element the keys still reach the view, not only the menu bar's frame.
    if (path.empty()) return path_to(content_root_);
    return path;
}

// Null when no modal layer is shown. Being built on focus_layers, it sees only layers that return
// the focus and have an id.
const Element* Window::top_modal_layer() const {
    const Element* top = nullptr;
    for (const Element* layer : focus_layers(tree_)) {
        if (layer->listeners_if_any()->modal) top = layer;
    }
    return top;
}

// Where keys and actions go. If the focus lies outside the topmost modal layer, the path starts at
// that layer instead, so the page behind a dialog gets no keys while the dialog is up.
std::vector<const Element*> Window::key_path() const {
    auto path = focus_path();
    const Element* modal = top_modal_layer();
    if (modal != nullptr && std::find(path.begin(), path.end(), modal) == path.end()) return path_to(modal);
    return path;
}

// Finds the topmost layer that is not modal. While a modal layer is shown, only layers inside it
// count.
const Element* Window::top_open_list() const {
    const Element* modal = top_modal_layer();
    const Element* top = nullptr;
    for (const Element* layer : focus_layers(tree_)) {
        if (layer->listeners_if_any()->modal) continue;
        if (modal != nullptr) {
            std::vector<const Element*> inside;
            if (!find_element_path(*modal, layer, inside)) continue;  // on the page behind the dialog
        }
        top = layer;
    }
    return top;
}

bool Window::focus_within(std::string_view id) const {
    // Needed because focus_path falls back to the content root: without this test, the root's own
    // id would count as holding the focus when nothing does.
    if (!focused_.valid() && focused_id_.empty()) return false;
    const auto path = focus_path();
    return std::any_of(path.begin(), path.end(), [&](const Element* e) { return e->element_id() == id; });
}

// Walks from the focused element outwards and moves each scroll container just far enough to show
// it. The return value says whether an offset changed; the layout is then out of date and the
// caller has to run it again.
bool Window::scroll_focus_into_view() {
    std::vector<const Element*> path;
    if (!find_focus_path(tree_, focused_, focused_id_, path)) return false;
    // Below a culled element positions are an older layout's; the outermost culled element on
    // the path was placed by this layout, so the reveal starts from its box.
    size_t known_from = 0;
    // The path runs outwards, so the last culled entry found is the outermost one.
    for (size_t k = 0; k < path.size(); ++k) {
        if (path[k]->layout().culled) known_from = k;
    }
    const bool start_culled = path[known_from]->layout().culled;
    // Room for the focus ring, which would otherwise be cut off at the container's edge.
    constexpr float margin = focus_ring_offset + focus_ring_width;
    // The end edge is fitted first and the start edge second, so the start wins when the target is
    // longer than the view. For a view of 100 at offset 0, an item from 150 to 180 gives offset
    // 80, while one from 50 to 250 gives first 150 and then 50. The result stays between 0 and the
    // scroll range.
    const auto fit = [](float lo, float hi, float view_start, float view_length, float offset, float range) {
        if (hi > view_start + offset + view_length) offset = hi - view_start - view_length;
        if (lo < view_start + offset) offset = lo - view_start;
        return std::clamp(offset, 0.0f, std::max(0.0f, range));
    };
    Bounds target = path[known_from]->layout().bounds;
    bool changed = false;
    for (size_t k = known_from + 1; k < path.size(); ++k) {
        const Element& c = *path[k];
        const Style& s = c.style();
        const bool sx = s.overflow_x == Overflow::Scroll, sy = s.overflow_y == Overflow::Scroll;
        if (!sx && !sy) continue;
        std::shared_ptr<ScrollState> state;
        // A scroll state attached to the element comes before the one kept under its id. The wheel
        // and scrollbar code choose in the same order; if they differed, they would move different
        // offsets for one container.
        if (const Listeners* l = c.listeners_if_any(); l && l->scroll) state = l->scroll;
        if (!state && !c.element_id().empty()) state = scroll_state_for(c.element_id());
        if (!state) continue;
        const LayoutResult& lr = c.layout();
        // The target in the container's border box, unscrolled.
        Bounds rel{target.x - lr.bounds.x + lr.scroll_offset.x, target.y - lr.bounds.y + lr.scroll_offset.y,
                   target.width, target.height};
        // When the culled element sits directly in this container, its own relative position is
        // used instead of the one derived from window coordinates.
        if (k == known_from + 1 && start_culled) {
            const LayoutResult& item = path[known_from]->layout();
            rel = {item.rel.x, item.rel.y, item.bounds.width, item.bounds.height};
        }
        Point off = state->offset;
        if (sx) {
            off.x = fit(rel.x - margin, rel.right() + margin, s.border_widths.left, state->viewport.width, off.x,
                        state->content.width - state->viewport.width);
        }
        if (sy) {
            off.y = fit(rel.y - margin, rel.bottom() + margin, s.border_widths.top, state->viewport.height, off.y,
                        state->content.height - state->viewport.height);
        }
        // Changes of half a pixel or less are ignored, so that rounding does not cause another
        // layout.
        if (std::abs(off.x - state->offset.x) > 0.5f || std::abs(off.y - state->offset.y) > 0.5f) {
            state->offset = off;
            changed = true;
        }
        // Carries the target on to the next container outwards, as it will lie after this scroll.
        // In a container at y 100, a target at 150 inside it with the new offset 80 ends up at
        // 170.
        target = {lr.bounds.x + rel.x - (sx ? off.x : 0), lr.bounds.y + rel.y - (sy ? off.y : 0), rel.width,
                  rel.height};
    }
    return changed;
}

// The highlight is cleared first, so that the step forward lands on the first item that is not a
// separator. Passing an index past the last menu highlights nothing.
void Window::open_menu_from_keyboard(size_t index) {
    open_menu_ = index;
    menu_highlight_.reset();
    step_menu_highlight(false);
    dirty_ = true;
}

void Window::step_menu_highlight(bool backwards) {
    const auto& menus = app_.menus();
    if (!open_menu_ || *open_menu_ >= menus.size()) return;
    const auto& items = menus[*open_menu_].items;
    const size_t n = items.size();
    if (n == 0) return;
    // Without a highlight the start lies one step before the wanted end: with 4 items, forward
    // starts at 3 and steps to 0, and backwards starts at 0 and steps to 3.
    size_t at = menu_highlight_.value_or(backwards ? 0 : n - 1);
    // Bounded by the number of items, so a menu made of separators alone ends the search and
    // leaves the highlight as it was.
    for (size_t tried = 0; tried < n; ++tried) {
        at = backwards ? (at + n - 1) % n : (at + 1) % n;
        if (items[at].kind != MenuItem::Kind::Separator) {
            menu_highlight_ = at;
            dirty_ = true;
            return;
        }
    }
}

// Returns true when the key was used up and must not reach the page. dispatch_key_down asks here
// before anything else, so an open menu comes before focused controls and key bindings.
bool Window::handle_menu_bar_key(const Keystroke& k) {
    const auto& menus = app_.menus();
    if (!options_.menu_bar || menus.empty()) return false;
    const Modifiers none{};
    const auto close = [this] {
        open_menu_.reset();
        menu_highlight_.reset();
        dirty_ = true;
    };
    if (k.key == "f10" && k.modifiers == none) {
        if (open_menu_) {
            close();
        } else {
            open_menu_from_keyboard(0);
        }
        return true;
    }
    if (!open_menu_) return false;
    // The menus may have become fewer since this one was opened. The stale index is dropped and
    // the key goes on to the page.
    if (*open_menu_ >= menus.size()) {
        close();
        return false;
    }
    // An open menu holds the keyboard: what it does not use goes nowhere.
    if (k.modifiers != none) return true;
    const size_t n = menus.size();
    if (k.key == "escape") {
        close();
    } else if (k.key == "left" || k.key == "right") {
        // Wraps at both ends: with 3 menus, left from menu 0 gives (0 + 3 - 1) % 3 = 2.
        open_menu_from_keyboard(k.key == "right" ? (*open_menu_ + 1) % n : (*open_menu_ + n - 1) % n);
    } else if (k.key == "up" || k.key == "down") {
        step_menu_highlight(k.key == "up");
    } else if ((k.key == "enter" || k.key == "space") && menu_highlight_) {
        const auto& items = menus[*open_menu_].items;
        // Copied before closing, because close clears the highlight the lookup needs. Holding the
        // shared pointer also keeps the action alive if running it changes the menus.
        const std::shared_ptr<const Action> action =
            *menu_highlight_ < items.size() ? items[*menu_highlight_].action : nullptr;
        close();
        if (action) dispatch_action(*action);
    }
    return true;
}

// Pressing and releasing Alt alone toggles the menu bar. The press arms `alt_tap_`, and any other
// modifier, key, mouse press or wheel movement in between disarms it, so Alt used as part of a
// combination does not open a menu on release.
void Window::dispatch_modifier_key(std::string_view key, bool pressed) {
    if (key != "alt") {
        alt_tap_ = false;
        return;
    }
    if (pressed) {
        alt_tap_ = true;
        return;
    }
    const bool tap = alt_tap_;
    alt_tap_ = false;
    if (!tap || !options_.menu_bar || app_.menus().empty()) return;
    if (open_menu_) {
        open_menu_.reset();
        menu_highlight_.reset();
        dirty_ = true;
    } else {
        open_menu_from_keyboard(0);
    }
}

// Layers that appeared remember the focus from before this frame; for layers that went away
// while their focus went with them, the focus goes back there (the latest layer first, so a
// popover closing inside a dialog hands the focus to the dialog, not to the page behind it).
void Window::return_focus_from_closed_layers() {
    const auto layers = focus_layers(tree_);
    auto shown = [&](const ElementId& id) {
        return std::any_of(layers.begin(), layers.end(), [&](const Element* l) { return l->element_id() == id; });
    };
    // An empty memory counts as absent, so a layer closing while nothing has the focus also hands
    // it back.
    auto present = [&](const FocusMemory& f) {
        std::vector<const Element*> path;
        return (f.handle.valid() || !f.id.empty()) && find_focus_path(tree_, f.handle, f.id, path);
    };
    for (auto it = layer_returns_.rbegin(); it != layer_returns_.rend(); ++it) {
        if (shown(it->layer)) continue;
        // The focus moves only if its present element is gone and the remembered one is still in
        // the tree. Once one layer has restored it, the test fails for the earlier layers, and
        // they leave it alone.
        if (!present({focused_, focused_id_}) && present(it->focus)) {
            if (it->focus.handle.valid()) {
                focus(it->focus.handle);
            } else {
                focus_element(it->focus.id);
            }
        }
        // The empty id marks the entry for removal below. Shown layers have ids, so no live entry
        // can carry this mark.
        it->layer.clear();
    }
    std::erase_if(layer_returns_, [](const LayerReturn& r) { return r.layer.empty(); });
    for (const Element* l : layers) {
        const bool known = std::any_of(layer_returns_.begin(), layer_returns_.end(),
                                       [&](const LayerReturn& r) { return r.layer == l->element_id(); });
        // Recorded once, when the layer first appears. Later focus changes inside the layer must
        // not overwrite the place to return to.
        if (!known) layer_returns_.push_back({l->element_id(), frame_start_focus_});
    }
}

// The focused element's blur listener is kept, so that it still runs when the element goes
// away with the focus on it (a page switched, a popover closed).
void Window::track_focused_blur() {
    std::vector<const Element*> path;
    if ((focused_.valid() || !focused_id_.empty()) && find_focus_path(tree_, focused_, focused_id_, path)) {
        const Listeners* l = path.front()->listeners_if_any();
        // Renewed in each frame the element is found, so that the listener run later is the latest
        // one. A focus held by id alone has no blur call, and the kept listener is cleared.
        focused_blur_ = l != nullptr && focused_.valid() ? l->blur : nullptr;
        return;
    }
    // The focused element is no longer in the tree, so its kept listener is queued. It is cleared
    // afterwards, or later frames would queue it again for the same loss.
    if (focused_blur_) on_next_frame([fn = std::move(focused_blur_)](Window&, App& app) { fn(app); });
    focused_blur_ = nullptr;
}

// The pointer may rest on another element than before without moving (a menu closed, the page
// changed beneath it): the tooltip of an element no longer under the pointer goes at once,
// and the one now under it starts its delay.
void Window::sync_tooltip_owner(bool tip_shown) {
    ElementId owner;
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (l != nullptr && l->tooltip && !e->element_id().empty()) {
            owner = e->element_id();
            break;
        }
    }
    // The same owner keeps its start time, so redraws during the wait do not begin the delay
    // again.
    if (owner == tooltip_id_) return;
    if (tip_shown) {
        // The tip is the last child draw added to the tree, so removing the last child removes
        // exactly the tip. This is valid only between building the tree and painting it, and only
        // if `tip_shown` is true.
        tree_.children_mut().pop_back();
        dirty_ = true;
    }
    tooltip_id_ = owner;
    tooltip_since_ = app_.now();
    tooltip_suppressed_ = false;
    tooltip_timer_ = owner.empty() ? Task() : app_.timer(tooltip_delay, [this](App&) { refresh(); });
}

// With no modal layer the order covers the whole tree, menu bar frame included.
std::vector<const Element*> Window::tab_stops() const {
    // The topmost modal layer keeps the tab order inside it.
    const Element* modal = top_modal_layer();
    std::vector<const Element*> stops;
    collect_tab_stops(modal != nullptr ? *modal : tree_, stops);
    return stops;
}

void Window::focus_next(bool backwards) {
    const auto stops = tab_stops();
    if (stops.empty()) return;
    const auto path = focus_path();
    // The root in front may just be the fallback for having no focus. As null is not among the
    // stops, the search then fails and the step starts at the first stop, or at the last one when
    // going backwards.
    const Element* current = path.front() == &tree_ ? nullptr : path.front();
    auto it = std::find(stops.begin(), stops.end(), current);
    size_t next = 0;
    if (it == stops.end()) {
        next = backwards ? stops.size() - 1 : 0;
    } else {
        const size_t at = static_cast<size_t>(it - stops.begin());
        // Wraps around: with 3 stops, forward from 2 gives 0 and backwards from 0 gives 2.
        next = backwards ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    focus_stop(stops[next]);
}

// Expects an element from collect_tab_stops, which guarantees that it has listeners and either a
// valid handle or an id. The handle is preferred when there are both.
void Window::focus_stop(const Element* stop) {
    const Listeners* l = stop->listeners_if_any();
    if (l->focus.valid()) {
        focus(l->focus);
    } else {
        focus_element(stop->element_id());
    }
    // Set after the focus call, which returns early when the focus is already there and otherwise
    // copies the old `focus_visible_` into `reveal_focus_`. A step by tab stop has to show the
    // ring and scroll in either case.
    focus_visible_ = true;
    reveal_focus_ = true;
    dirty_ = true;
}

// Unlike focus_next, this does not wrap: at either end it stays on the same stop and still returns
// true. False means that the scope is missing or has no tab stop. If the focus is outside the
// scope, the step enters at its first stop, or at the last when going backwards.
bool Window::focus_step_within(std::string_view scope_id, bool backwards) {
    const Element* scope = tree_.find(scope_id);
    if (scope == nullptr) return false;
    std::vector<const Element*> stops;
    collect_tab_stops(*scope, stops);
    if (stops.empty()) return false;
    const auto path = focus_path();
    const auto it = std::find(stops.begin(), stops.end(), path.front());
    size_t next = backwards ? stops.size() - 1 : 0;
    if (it != stops.end()) {
        const size_t at = static_cast<size_t>(it - stops.begin());
        next = backwards ? (at == 0 ? 0 : at - 1) : std::min(at + 1, stops.size() - 1);
    }
    focus_stop(stops[next]);
    return true;
}

// Only notes the request, because the scope may not exist until the next build. draw resolves it
// after layout, and a second call before then replaces the first.
void Window::focus_into_next_frame(std::string_view scope_id, bool last) {
    pending_focus_ = PendingFocus{std::string(scope_id), last};
    dirty_ = true;
}

std::string Window::focused_element_id() const {
    const auto path = focus_path();
    return path.front() == &tree_ && !focused_.valid() && focused_id_.empty() ? std::string() : path.front()->element_id();
}

// Answers from the ids of the last pointer event. draw refreshes the hovered path but not these
// ids, so after a rebuild they can lag until the next event.
bool Window::is_hovered(std::string_view id) const {
    return std::find(hovered_ids_.begin(), hovered_ids_.end(), id) != hovered_ids_.end();
}

// The focus is held either by handle or by id, and setting one clears the other. `reveal_focus_`
// follows `focus_visible_`, so that a focus given by a mouse press does not make the page scroll
// under the pointer.
void Window::focus(FocusHandle handle) {
    if (focused_ == handle && focused_id_.empty()) return;
    const FocusHandle previous = focused_;
    focused_ = handle;
    focused_id_.clear();
    dirty_ = true;
    reveal_focus_ = focus_visible_;
    if (previous != handle) notify_blur(previous);
}

void Window::notify_blur(FocusHandle previous) {
    if (!previous.valid()) return;
    // Dropped first, so that track_focused_blur does not run the same listener a second time if
    // the old element disappears in the next frame.
    focused_blur_ = nullptr;
    // Deferred, so that the listener may update an entity whose update moved the focus.
    std::vector<const Element*> path;
    if (!find_focus_path(tree_, previous, {}, path)) return;
    const Listeners* l = path.front()->listeners_if_any();
    if (l == nullptr || !l->blur) return;
    on_next_frame([fn = l->blur](Window&, App& app) { fn(app); });
}

// The counterpart of focus for elements without a handle. Only a previous handle can have a blur
// listener to notify, so moving from one id to another notifies nobody.
void Window::focus_element(std::string_view id) {
    if (!focused_.valid() && focused_id_ == id) return;
    const FocusHandle previous = focused_;
    focused_ = {};
    focused_id_ = id;
    dirty_ = true;
    reveal_focus_ = focus_visible_;
    notify_blur(previous);
}

void Window::blur() {
    if (!focused_.valid() && focused_id_.empty()) return;
    const FocusHandle previous = focused_;
    focused_ = {};
    focused_id_.clear();
    dirty_ = true;
    notify_blur(previous);
}

// A positive `given` count is taken as it is; otherwise the count grows by one for a press with
// the same button, close to the last one in place and time, and starts at 1 again for any other.
// Three quick presses on one spot give 1, 2 and 3. The result is stored in both cases, so later
// presses continue from it.
int Window::count_click(MouseButton button, Point position, int given) {
    const auto now = app_.now();
    int count = given;
    if (count <= 0) {
        const bool near = std::abs(position.x - last_press_position_.x) <= double_click_distance &&
                          std::abs(position.y - last_press_position_.y) <= double_click_distance;
        count = near && button == last_press_button_ && now - last_press_time_ <= double_click_time
                    ? last_click_count_ + 1
                    : 1;
    }
    last_press_time_ = now;
    last_press_position_ = position;
    last_press_button_ = button;
    last_click_count_ = count;
    return count;
}

// A press on the scroll bar of a scroll container under the pointer grabs its thumb; a press
// on the track beside the thumb first centres the thumb there.
bool Window::handle_scrollbar_press(const std::vector<const Element*>& path, Point position) {
    for (const Element* e : path) {
        for (const bool vertical : {true, false}) {
            const ScrollbarBox bar = scrollbar_box(*e, vertical);
            if (!bar.visible || !bar.strip.contains(position)) continue;
            std::shared_ptr<ScrollState> state;
            if (const Listeners* l = e->listeners_if_any(); l && l->scroll) state = l->scroll;
            if (!state && !e->element_id().empty()) state = scroll_state_for(e->element_id());
            // The press is used up even when there is nothing to drag, so that it does not fall
            // through to the content under the bar.
            if (!state || bar.travel <= 0) return true;
            const float pointer = vertical ? position.y : position.x;
            const float thumb_start = vertical ? bar.thumb.y : bar.thumb.x;
            const float thumb_length = vertical ? bar.thumb.height : bar.thumb.width;
            float& offset = vertical ? state->offset.y : state->offset.x;
            if (pointer < thumb_start || pointer > thumb_start + thumb_length) {
                const float moved = pointer - (thumb_start + thumb_length / 2);
                // Turns a distance on the track into a scroll distance. With a thumb of 20 at the
                // start of its track, travel 80 and range 400, a press 50 along the track is 40
                // from the thumb's centre and moves the offset by 40 * 400 / 80 = 200.
                offset = std::clamp(offset + moved * bar.range / bar.travel, 0.0f, bar.range);
            }
            // The drag starts from the offset after any jump, so the first movement of the pointer
            // continues from where the thumb now is.
            scrollbar_drag_ = ScrollbarDrag{state, vertical, offset, pointer, bar.travel};
            dirty_ = true;
            return true;
        }
    }
    return false;
}

void Window::update_hover(Point p) {
    auto path = hit_path(p);
    std::vector<ElementId> ids;
    for (const Element* e : path) {
        if (!e->element_id().empty()) ids.push_back(e->element_id());
    }
    // Both are compared because draw replaces the path without telling the hover listeners. The
    // path may then already match while the ids still show whom a leave or enter call is owed.
    const bool changed = path != hovered_path_ || ids != hovered_ids_;
    if (changed) {
        // Hover listeners hear of elements entering and leaving the pointer's path.
        app_.begin_update();
        // Elements are looked up by id in the current tree. One that has gone from the tree gets
        // no leave call.
        auto call_hover = [&](const ElementId& id, bool hovered) {
            const Element* e = tree_.find(id);
            if (e == nullptr) return;
            const Listeners* l = e->listeners_if_any();
            if (l && l->hover) {
                EventContext cx(app_, *this, *e);
                l->hover(hovered, cx);
            }
        };
        // All leave calls come before the first enter call, so a listener for the new element runs
        // after the old one has cleaned up.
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
    // A new owner restarts the delay and lifts the suppression a key press had set. Moving about
    // within the same owner changes neither.
    if (tip != tooltip_id_) {
        tooltip_id_ = tip;
        tooltip_suppressed_ = false;
        tooltip_since_ = app_.now();
        tooltip_timer_ = Task();
        if (!tip.empty()) {
            tooltip_timer_ = app_.timer(tooltip_delay, [this](App&) { refresh(); });
        }
        dirty_ = true;
    }
}

void Window::dispatch_mouse_leave() {
    // A point far from any layout, so that hit testing finds nothing and update_hover sends the
    // leave calls and drops the tooltip as for an ordinary move.
    mouse_ = {-1e9f, -1e9f};
    update_hover(mouse_);
}

void Window::dispatch_mouse_move(Point position, Modifiers modifiers) {
    mouse_ = position;
    if (scrollbar_drag_) {
        ScrollbarDrag& d = *scrollbar_drag_;
        // Taken from the current sizes rather than from those at the press, as the content may
        // grow or shrink during the drag.
        const float range = std::max(0.0f, d.vertical ? d.state->content.height - d.state->viewport.height
                                                      : d.state->content.width - d.state->viewport.width);
        const float moved = (d.vertical ? position.y : position.x) - d.start_pointer;
        float& offset = d.vertical ? d.state->offset.y : d.state->offset.x;
        // Computed from the start of the drag each time, not added up, so a pointer that
        // overshoots the end and comes back finds the thumb under it again. With start offset 50,
        // range 400 and track 80, a move of 10 gives 50 + 50 = 100.
        offset = std::clamp(d.start_offset + (d.track > 0 ? moved * range / d.track : 0), 0.0f, range);
        dirty_ = true;
        // While the thumb is held, the page gets neither hover changes nor move events.
        return;
    }
    update_hover(position);
    app_.begin_update();
    MouseMoveEvent ev{position, std::nullopt, modifiers};
    if (left_held_) ev.pressed_button = MouseButton::Left;
    for (const Element* e : hovered_path_) {
        const Listeners* l = e->listeners_if_any();
        if (!l || !l->mouse_move) continue;
        EventContext cx(app_, *this, *e);
        l->mouse_move(ev, cx);
        if (cx.stopped()) break;
    }
    // Drag events go to the pressed element wherever the pointer is, even if a move listener
    // stopped the event. It is looked up by id because the tree may have been rebuilt since the
    // press; if it has gone, nothing is called.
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
    alt_tap_ = false;
    if (button == MouseButton::Left) left_held_ = true;
    update_hover(position);
    const auto path = hovered_path_;
    // Counted before the scrollbar gets its chance, so presses on a bar are part of the click
    // sequence as well.
    const int count = count_click(button, position, click_count);
    // A press on a scrollbar moves no focus and reaches no listener. The left button is already
    // marked as held, and the matching release ends the drag.
    if (button == MouseButton::Left && handle_scrollbar_press(path, position)) return;
    app_.begin_update();
    // An element with a focus handle takes the focus; else the innermost focusable one.
    focus_visible_ = false;
    reveal_focus_ = false;
    const Element* focus_target = nullptr;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (l && l->focus.valid()) {
            focus_target = e;
            break;
        }
        // No break here: the innermost tab stop is only a fallback, and the search goes on
        // outwards for an element with a handle, which replaces it.
        if (l && l->tab_stop && !e->element_id().empty() && focus_target == nullptr) focus_target = e;
    }
    // A press on something that cannot take the focus leaves it where it is.
    if (focus_target != nullptr) {
        const Listeners* l = focus_target->listeners_if_any();
        if (l->focus.valid()) {
            focus(l->focus);
        } else {
            focus_element(focus_target->element_id());
        }
    }
    pressed_id_.clear();
    if (button == MouseButton::Left) {
        for (const Element* e : path) {
            const Listeners* l = e->listeners_if_any();
            // The innermost element with an id and one of these three becomes the pressed one. A
            // button inside a clickable row therefore takes the click, and the row does not get
            // one of its own.
            if (l && !e->element_id().empty() && (l->click || l->active_style || l->drag)) {
                pressed_id_ = e->element_id();
                press_position_ = position;
                dirty_ = true;
                break;
            }
        }
    }
    press_count_ = count;
    // Runs after the focus has moved and the pressed element is recorded, so a mouse_down listener
    // that sets the focus itself has the last word.
    dispatch_mouse_button(&Listeners::mouse_down, path, button, position, modifiers, count);
    app_.end_update();
}

// Button listeners along the hit path, innermost first, until one stops the
// event; then the "outside" listeners of every element the position misses. An element that
// holds the hit element is never missed, though its bounds may not hold the position: a press in
// a menu's list, laid in a layer of its own below the bar, is a press in the bar.
void Window::dispatch_mouse_button(std::vector<MouseButtonListener> Listeners::*which,
                                   const std::vector<const Element*>& path, MouseButton button, Point position,
                                   Modifiers modifiers, int count) {
    bool stopped = false;
    for (const Element* e : path) {
        const Listeners* l = e->listeners_if_any();
        if (!l) continue;
        for (const auto& ml : l->*which) {
            if (ml.outside || ml.button != button) continue;
            EventContext cx(app_, *this, *e);
            ml.fn(position, modifiers, count, cx);
            // Stopping takes effect after all matching listeners of this element have run. It
            // keeps the event from the ancestors, but not from the outside listeners below.
            stopped = stopped || cx.stopped();
        }
        if (stopped) break;
    }
    // A deferred layer's hit path stops at the layer: its holders come from the tree.
    std::vector<const Element*> holders = path;
    if (!path.empty()) {
        const auto above = path_to(path.back());
        holders.insert(holders.end(), above.begin(), above.end());
    }
    // Out of view, an element is never where the press is.
    visit(tree_, [&](const Element& e, bool out_of_view) {
        const Listeners* l = e.listeners_if_any();
        // An element in view whose bounds hold the position is not missed, even if something else
        // covers it there. For one out of view the bounds are not asked, as they may be left from
        // an older layout.
        if (!l || (l->*which).empty() || (!out_of_view && e.layout().bounds.contains(position))) return;
        if (std::find(holders.begin(), holders.end(), &e) != holders.end()) return;
        for (const auto& ml : l->*which) {
            if (!ml.outside || ml.button != button) continue;
            EventContext cx(app_, *this, e);
            ml.fn(position, modifiers, count, cx);
        }
    });
}

void Window::dispatch_mouse_up(MouseButton button, Point position, Modifiers modifiers) {
    mouse_ = position;
    if (button == MouseButton::Left) left_held_ = false;
    // The release ends the drag and nothing else: no mouse_up listener and no click, matching the
    // press that was kept from the page.
    if (scrollbar_drag_ && button == MouseButton::Left) {
        scrollbar_drag_.reset();
        dirty_ = true;
        return;
    }
    update_hover(position);
    const auto path = hovered_path_;
    app_.begin_update();
    dispatch_mouse_button(&Listeners::mouse_up, path, button, position, modifiers, 1);
    if (button == MouseButton::Left && !pressed_id_.empty()) {
        // Taken out before the listener runs, so that the press is over by the time it is called.
        const ElementId pressed = std::move(pressed_id_);
        pressed_id_.clear();
        dirty_ = true;
        for (const Element* e : path) {
            // A click needs the pressed element somewhere on the path of the release. Releasing
            // elsewhere cancels it, while moving from one child to another inside the same element
            // still counts. mouse_up listeners have run by now and cannot prevent it.
            if (e->element_id() != pressed) continue;
            const Listeners* l = e->listeners_if_any();
            if (l && l->click) {
                EventContext cx(app_, *this, *e);
                l->click(ClickEvent{MouseDownEvent{button, press_position_, modifiers, press_count_},
                                    MouseUpEvent{button, position, modifiers}},
                         cx);
            }
            break;
        }
    }
    app_.end_update();
}

// Gives the event both units: 3 lines at 20 pixels each become a delta of 60, and the line count
// travels along for listeners that scroll by lines.
void Window::dispatch_scroll_wheel_lines(Point position, Point lines, float pixels_per_line, Modifiers modifiers) {
    dispatch_scroll_wheel_event(ScrollWheelEvent{
        position, {lines.x * pixels_per_line, lines.y * pixels_per_line}, modifiers, lines, line_height()});
}

void Window::dispatch_scroll_wheel(Point position, Point delta, Modifiers modifiers) {
    dispatch_scroll_wheel_event(ScrollWheelEvent{position, delta, modifiers, std::nullopt, 0});
}

void Window::dispatch_scroll_wheel_event(const ScrollWheelEvent& ev) {
    const Point position = ev.position;
    const Point delta = ev.delta;
    mouse_ = position;
    alt_tap_ = false;
    update_hover(position);
    const auto path = hovered_path_;
    app_.begin_update();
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
    // The built-in scrolling comes after the listeners of the whole path, so any of them can
    // replace it by stopping the event.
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
            // A container that scrolls only sideways also takes the vertical wheel: delta (0, 60)
            // moves it by 60 in x. If it scrolls both ways, the vertical part stays vertical.
            if (sx) after.x = std::clamp(before.x + (delta.x != 0 ? delta.x : (sy ? 0 : delta.y)), 0.0f, max_x);
            if (sy) after.y = std::clamp(before.y + delta.y, 0.0f, max_y);
            // A container already at its end in this direction is passed over, so the wheel goes
            // on to the next one outwards.
            if (after == before) continue;
            state->offset = after;
            dirty_ = true;
            break;
        }
    }
    app_.end_update();
}

void Window::dispatch_key_down(const KeyDownEvent& event) {
    alt_tap_ = false;
    if (!tooltip_id_.empty() && !tooltip_suppressed_) {
        // A key press hides the tooltip, and it stays hidden until the pointer comes to a
        // different owner.
        tooltip_suppressed_ = true;
        dirty_ = true;
    }
    const Keystroke& k = event.keystroke;
    const Modifiers none{}, shift{false, false, true, false};
    if (handle_menu_bar_key(k)) return;
    auto path = key_path();
    // An open list takes the keys that walk it and pick from it first, however it was opened:
    // with the focus left on the page or dialog behind it (a press there gives it the focus),
    // they would act on that. A control that has the focus keeps its keys; escape keeps its
    // way to the view, whose dismissal closes the list with the other overlays.
    const Element* routed = nullptr;
    const Listeners* holder = path.front()->listeners_if_any();
    const bool on_control = holder != nullptr && holder->tab_stop;
    if (!on_control && k.modifiers == none && (k.key == "up" || k.key == "down" || k.key == "enter")) {
        const Element* list = top_open_list();
        // If the list is already on the path, its listeners get the key anyway, and the focused
        // element inside it should stay first.
        if (list != nullptr && std::find(path.begin(), path.end(), list) == path.end()) {
            path = path_to(list);
            routed = list;
        }
    }
    app_.begin_update();
    const bool focused = (focused_.valid() || !focused_id_.empty()) && routed == nullptr &&
                         path.front() != content_root_ && path.front() != top_modal_layer();
    bool stopped = false;
    for (size_t i = 0; i < path.size() && !stopped; ++i) {
        const Element* e = path[i];
        const Listeners* l = e->listeners_if_any();
        if (l && l->key_down) {
            EventContext cx(app_, *this, *e);
            l->key_down(event, cx);
            stopped = cx.stopped();
        }
        if (stopped || i != 0 || !focused) continue;
        // The focused element's own activation comes before the shortcuts of its parents.
        if ((k.key == "enter" || k.key == "space") && k.modifiers == none && l && l->click) {
            const Point c = e->layout().bounds.center();
            EventContext cx(app_, *this, *e);
            l->click(ClickEvent{MouseDownEvent{MouseButton::Left, c, none, 1}, MouseUpEvent{MouseButton::Left, c, none}}, cx);
            dirty_ = true;
            stopped = true;
        }
    }
    // Tab moves the focus only if no listener on the path stopped the key, so an element can keep
    // it for itself.
    if (!stopped && k.key == "tab" && (k.modifiers == none || k.modifiers == shift)) {
        focus_next(k.modifiers.shift);
        stopped = true;
    }
    if (!stopped) {
        if (const Action* action = app_.match_keystroke(event.keystroke)) {
            // The pointer leads to an action the app holds for its key bindings. The copy stays
            // valid even if a listener changes the bindings while the action runs.
            auto copy = action->boxed_clone();
            dispatch_action(*copy);
        }
    }
    app_.end_update();
}

// Offers the action to the elements on the key path, innermost first, and to the app's global
// handlers only if none of them had a listener for it. The result tells whether anything handled
// it.
bool Window::dispatch_action(const Action& action) {
    const auto path = key_path();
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
            // Running a listener counts as handling, even if it lets the action propagate.
            // Ancestors may then still see the action, but the global handlers do not.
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
