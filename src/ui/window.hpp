// One window's frame and input state: builds the tree from the root view, lays it
// out, paints it, and routes pointer and keyboard input through the last frame's
// tree (hit testing, hover, press and click by id, focus, scroll, key dispatch).
// The same code runs headless in tests and inside the GLFW platform window.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/paint.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

struct ImDrawList;

namespace orvane::ui {

class TextSystem;

struct WindowOptions {
    std::string title = "Orvane";
    Size size{1152, 774};
    //! The smallest size the user can make the window; zero leaves it free.
    Size min_size{0, 0};
    bool centered = true;
    float rem_size = 16.0f;
    //! Draws the application's menus as a bar along the top of the window.
    bool menu_bar = false;
    //! Moves a centred window up by this many window units, never above the work area's top.
    float vertical_offset = 0;
    //! The application identifier given to the window system (the X11 window class).
    std::string app_id;
};

class Window;

//! What a listener gets: the application, the window and the element's bounds.
class EventContext {
public:
    EventContext(App& app, Window& window, const Element& element) : app_(app), window_(window), element_(element) {}
    [[nodiscard]] App& app() { return app_; }
    [[nodiscard]] Window& window() { return window_; }
    [[nodiscard]] const Bounds& bounds() const { return element_.layout().bounds; }
    [[nodiscard]] const ElementId& element_id() const { return element_.element_id(); }
    //! Stops the event (or action) from reaching the elements further up.
    void stop_propagation() { stopped_ = true; }
    //! For action handlers: let the action continue to the next handler.
    void propagate() { propagate_ = true; }
    [[nodiscard]] bool stopped() const { return stopped_; }
    [[nodiscard]] bool propagating() const { return propagate_; }
    //! Asks for a redraw of the window.
    void refresh();

private:
    App& app_;
    Window& window_;
    const Element& element_;
    bool stopped_ = false;
    bool propagate_ = false;
};

class Window {
public:
    Window(App& app, WindowOptions options, App::RootFn root);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    //! Builds, lays out and paints one frame; `draw_list` null lays out only.
    void draw(ImDrawList* draw_list);
    //! The tree of the last frame, as laid out.
    [[nodiscard]] const Element& last_tree() const { return tree_; }
    [[nodiscard]] const Element* find(std::string_view id) const { return tree_.find(id); }

    [[nodiscard]] Size size() const { return size_; }
    void set_size(Size size);
    //! Offset of the element area (below a menu bar drawn by the platform).
    void set_content_origin(Point origin);
    [[nodiscard]] Bounds viewport() const { return {origin_.x, origin_.y, size_.width, size_.height - origin_.y}; }
    [[nodiscard]] const WindowOptions& options() const { return options_; }
    //! Device pixels per window unit (the screen's content scale); text is rasterised at it.
    void set_content_scale(float scale);
    [[nodiscard]] float content_scale() const { return content_scale_; }
    void set_text_system(const TextSystem* ts) { text_system_ = ts; }
    [[nodiscard]] const TextSystem* text_system() const { return text_system_; }
    //! Stencil callbacks for rounded clipping (set by a platform that has a stencil buffer).
    void set_clip_masks(const ClipMaskCallbacks& masks) { clip_masks_ = masks; }
    //! Finds the texture of an image path for a box of the given size (in window units).
    void set_image_resolver(std::function<std::optional<ImageSource>(const std::string&, Size)> fn) {
        resolve_image_ = std::move(fn);
    }

    // Redraw scheduling
    void refresh() { dirty_ = true; }
    [[nodiscard]] bool needs_redraw() const { return dirty_ || !next_frame_.empty(); }
    //! Runs `fn` once, just before the next frame is drawn; the window keeps drawing while asked.
    void on_next_frame(std::function<void(Window&, App&)> fn);
    //! Runs `fn` once, just before the next frame that is drawn for any other reason; asks for
    //! no frame itself, so a callback that waits for input may re-register every frame while
    //! the window stays idle.
    void on_next_drawn_frame(std::function<void(Window&, App&)> fn) { next_drawn_frame_.push_back(std::move(fn)); }
    //! Runs the callbacks registered for this frame (the platform calls it before draw).
    void run_next_frame_callbacks();
    [[nodiscard]] uint64_t frame_count() const { return frame_count_; }

    // Input
    void dispatch_mouse_move(Point position, Modifiers modifiers = {});
    //! `click_count` 0 counts presses here: a press of the same button near the last one and
    //! soon after it counts one more (a double click gives 2).
    void dispatch_mouse_down(MouseButton button, Point position, Modifiers modifiers = {}, int click_count = 0);
    void dispatch_mouse_up(MouseButton button, Point position, Modifiers modifiers = {});
    void dispatch_scroll_wheel(Point position, Point delta, Modifiers modifiers = {});
    //! A wheel that steps in lines: the pixel delta is `lines` times `pixels_per_line`, and
    //! listeners also get the lines and the window's line height.
    void dispatch_scroll_wheel_lines(Point position, Point lines, float pixels_per_line, Modifiers modifiers = {});
    //! The pointer left the window: nothing is hovered and no tooltip shows.
    void dispatch_mouse_leave();
    //! The default font's line height in pixels.
    [[nodiscard]] float line_height() const { return options_.rem_size * default_line_height_factor; }
    //! The focused element's key listener, then enter and space click it (its own activation
    //! comes before any shortcut of its parents), then the key listeners of its parents; then
    //! tab and shift-tab move the focus; then the key bindings. With no focus the keys start
    //! at the root view's element; with a modal layer showing and the focus outside it, at
    //! the modal layer.
    void dispatch_key_down(const KeyDownEvent& event);
    //! A modifier key ("alt", "control", "shift", "super") went down or up. Alt pressed and
    //! released with no other key or button between opens the menu bar's first menu (or closes
    //! the open one), as F10 does.
    void dispatch_modifier_key(std::string_view key, bool pressed);
    //! Dispatches along the focus path, then to the application; true when handled.
    bool dispatch_action(const Action& action);
    [[nodiscard]] Point mouse_position() const { return mouse_; }
    //! The elements under `p` in the last frame, the topmost first, up to the root: the path a
    //! press there takes.
    [[nodiscard]] std::vector<const Element*> hit_path(Point p) const;
    //! The topmost modal layer shown in the last frame, or null.
    [[nodiscard]] const Element* top_modal_layer() const;
    [[nodiscard]] bool is_hovered(std::string_view id) const;
    [[nodiscard]] std::optional<Cursor> cursor() const { return cursor_; }

    // Focus
    void focus(FocusHandle handle);
    //! Focuses the focusable element with this id (one without a focus handle).
    void focus_element(std::string_view id);
    void blur();
    [[nodiscard]] bool is_focused(FocusHandle handle) const { return handle.valid() && focused_ == handle; }
    [[nodiscard]] FocusHandle focused() const { return focused_; }
    //! Id of the focused element in the last frame's tree; empty when none has the focus.
    [[nodiscard]] std::string focused_element_id() const;
    //! Moves the focus to the next (or previous) stop of the tab order, wrapping around.
    void focus_next(bool backwards = false);
    //! Moves the focus to the next (or previous) tab stop inside the element `scope_id`,
    //! staying on the last (first) one; to its first (last) stop when the focus is not inside
    //! it. False when the element is not drawn or holds no stop.
    bool focus_step_within(std::string_view scope_id, bool backwards = false);
    //! Once the next frame is laid out, focuses the first (or last) tab stop inside the element
    //! `scope_id` when that frame draws it (a popover's list that opens with that frame).
    void focus_into_next_frame(std::string_view scope_id, bool last = false);
    //! The focus was moved with the keyboard: the focused element shows a focus ring.
    [[nodiscard]] bool focus_visible() const { return focus_visible_; }
    //! Whether the focused element lies inside the element `id` (or is it).
    [[nodiscard]] bool focus_within(std::string_view id) const;
    //! The menu of the menu bar that is open, if one is, and the item the keys highlight in it.
    [[nodiscard]] std::optional<size_t> open_menu() const { return open_menu_; }
    [[nodiscard]] std::optional<size_t> highlighted_menu_item() const { return menu_highlight_; }

    //! State kept under `key` while some frame uses it; created by `init` when missing.
    template <class T>
    T& element_state(const std::string& key, const std::function<T()>& init = [] { return T(); });
    //! A scroll handle kept under `key`, for track_scroll.
    [[nodiscard]] ScrollHandle scroll_handle(const std::string& key);
    [[nodiscard]] size_t element_state_count() const { return states_.size(); }

    [[nodiscard]] App& app() { return app_; }

private:
    struct StateEntry {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> value;
        uint64_t last_frame = 0;
    };
    struct FocusMemory {
        FocusHandle handle;
        ElementId id;
    };
    //! A layer that gives the focus back, and the focus from before it showed.
    struct LayerReturn {
        ElementId layer;
        FocusMemory focus;
    };
    //! From the focused element up to the root; from the root view's element when none is focused.
    std::vector<const Element*> focus_path() const;
    //! The focus path, or the path of the topmost modal layer when the focus is outside it.
    std::vector<const Element*> key_path() const;
    std::vector<const Element*> path_to(const Element* target) const;
    //! The topmost open popover (a layer that gives the focus back without being modal), above
    //! the topmost modal layer when one shows; null when none is open.
    const Element* top_open_list() const;
    //! Keys for an open menu of the menu bar, and F10; true when the menu bar took the key.
    bool handle_menu_bar_key(const Keystroke& k);
    void open_menu_from_keyboard(size_t index);
    void step_menu_highlight(bool backwards);
    //! Scrolls the scroll containers around the focused element until it shows with its ring;
    //! true when an offset changed.
    bool scroll_focus_into_view();
    void return_focus_from_closed_layers();
    void track_focused_blur();
    void sync_tooltip_owner(bool tip_shown);
    std::vector<const Element*> tab_stops() const;
    int count_click(MouseButton button, Point position, int given);
    bool handle_scrollbar_press(const std::vector<const Element*>& path, Point position);
    void update_hover(Point p);
    void dispatch_mouse_button(std::vector<MouseButtonListener> Listeners::*which,
                               const std::vector<const Element*>& path, MouseButton button, Point position,
                               Modifiers modifiers, int count);
    std::shared_ptr<ScrollState> scroll_state_for(const ElementId& id);
    void run_callbacks(std::vector<std::function<void(Window&, App&)>>& pending);
    Element build_menu_bar();
    void notify_blur(FocusHandle previous);

    App& app_;
    void dispatch_scroll_wheel_event(const ScrollWheelEvent& event);
    WindowOptions options_;
    App::RootFn root_;
    const TextSystem* text_system_ = nullptr;
    std::function<std::optional<ImageSource>(const std::string&, Size)> resolve_image_;
    ClipMaskCallbacks clip_masks_;
    Size size_;
    Point origin_;
    float content_scale_ = 1.0f;
    Element tree_;
    const Element* content_root_ = &tree_;  // the root view's element inside the menu bar's frame
    FocusMemory frame_start_focus_;
    std::vector<LayerReturn> layer_returns_;
    struct PendingFocus {
        std::string scope;
        bool last = false;
    };
    std::optional<PendingFocus> pending_focus_;
    void focus_stop(const Element* stop);
    //! The blur listener of the element focused in the last frame, for when that element goes away.
    std::function<void(App&)> focused_blur_;
    bool dirty_ = true;
    uint64_t frame_count_ = 0;
    std::vector<std::function<void(Window&, App&)>> next_frame_;
    std::vector<std::function<void(Window&, App&)>> next_drawn_frame_;
    std::unordered_map<std::string, StateEntry> states_;
    Point mouse_{-1, -1};
    std::vector<ElementId> hovered_ids_;
    std::vector<const Element*> hovered_path_;
    ElementId pressed_id_;
    Point press_position_;
    int press_count_ = 1;
    FocusHandle focused_;
    ElementId focused_id_;
    bool focus_visible_ = false;
    Clock::time_point last_press_time_{};
    Point last_press_position_{-1e9f, -1e9f};
    MouseButton last_press_button_ = MouseButton::Left;
    int last_click_count_ = 0;
    struct ScrollbarDrag {
        std::shared_ptr<ScrollState> state;
        bool vertical = true;
        float start_offset = 0;
        float start_pointer = 0;
        float track = 0;  // px the thumb can travel
    };
    std::optional<ScrollbarDrag> scrollbar_drag_;
    std::optional<Cursor> cursor_;
    ElementId tooltip_id_;
    //! A key was pressed: no tooltip until the pointer moves to another element.
    bool tooltip_suppressed_ = false;
    Clock::time_point tooltip_since_{};
    Task tooltip_timer_;
    std::optional<size_t> open_menu_;
    std::optional<size_t> menu_highlight_;
    bool alt_tap_ = false;        // alt went down with nothing else since
    bool reveal_focus_ = false;   // the focus moved by the keyboard: bring it into view
    bool left_held_ = false;
};

//! Listeners that work only on elements with an id (click, drag, hover, hover and active
//! styles, tooltips) found on elements without one, each described with the nearest
//! ancestor id. A debug build stops with these at the frame that draws them.
[[nodiscard]] std::vector<std::string> listeners_without_id(const Element& root);

template <class T>
T& Window::element_state(const std::string& key, const std::function<T()>& init) {
    StateEntry& entry = states_[key];
    if (!entry.value || entry.type != std::type_index(typeid(T))) {
        entry.value = std::make_shared<T>(init());
        entry.type = std::type_index(typeid(T));
    }
    entry.last_frame = frame_count_ + 1;
    return *static_cast<T*>(entry.value.get());
}

template <class T>
Window& App::open_window(const WindowOptions& options, const Entity<T>& view) {
    Entity<T> root = view;
    return open_window(options, [root](Window& window, App& app) {
        return root.update(app, [&](T& value, Context<T>& cx) { return value.render(window, cx); });
    });
}

}  // namespace orvane::ui
