// The element tree: a fresh tree is built on every frame by render functions,
// laid out by layout.hpp, painted by paint.hpp and hit-tested by window.hpp.
//
// Builders chain on temporaries: div().flex_row().gap(px(4)).p(rem(1)).child(text("a")).
#pragma once

#include "ui/events.hpp"
#include "ui/style.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::ui {

class Action;
class App;
class EventContext;
class Painter;
class Element;
struct LayoutAccess;
struct ScrollPlacements;

//! Where scroll_to_item brings an item: the least scroll that shows it, or the item at the
//! viewport's leading edge, its trailing edge, or its middle.
enum class ScrollStrategy : uint8_t { Nearest, Leading, Trailing, Center };

//! Scroll position of one scroll container, kept between frames.
struct ScrollState {
    Point offset;
    Size viewport;
    Size content;
    std::optional<size_t> pending_item;  // scroll_to_item request, applied at the next layout
    ScrollStrategy pending_strategy = ScrollStrategy::Nearest;
    bool gutter = false;  // the content overflowed at the last layout: room is kept for the bar
};

//! Element ids are texts; the named-integer form joins the name and the index with '#'.
using ElementId = std::string;
[[nodiscard]] ElementId element_id(std::string_view name, uint64_t index);

//! A scroll position that outlives frames; share it between a list and code that scrolls it.
class ScrollHandle {
public:
    ScrollHandle();
    [[nodiscard]] Point offset() const;
    void set_offset(Point offset);
    //! Brings item `index` of the tracked list into view at the next layout.
    void scroll_to_item(size_t index);
    //! The same, placing the item by `strategy` (horizontal uniform lists).
    void scroll_to_item(size_t index, ScrollStrategy strategy);
    //! The same, centring the item in the viewport (uniform lists).
    void scroll_to_item_centered(size_t index);
    //! Size of the scrolled viewport and of its content, as of the last layout.
    [[nodiscard]] Size viewport_size() const;
    [[nodiscard]] Size content_size() const;
    [[nodiscard]] const std::shared_ptr<ScrollState>& state() const { return state_; }

private:
    std::shared_ptr<ScrollState> state_;
};

//! Identifies one focusable element across frames.
class FocusHandle {
public:
    FocusHandle() = default;
    explicit FocusHandle(uint64_t id) : id_(id) {}
    [[nodiscard]] uint64_t id() const { return id_; }
    [[nodiscard]] bool valid() const { return id_ != 0; }
    friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

private:
    uint64_t id_ = 0;
};

struct ImageSource {
    std::string path;         // asset path, served by the application's asset source
    uintptr_t texture = 0;    // or a texture already on the GPU
    Size texture_size;
};

using PaintFn = std::function<void(const Bounds&, Painter&)>;

//! What only an image or a canvas holds, kept apart so that other elements stay small: a frame
//! builds and moves thousands of them.
struct ElementMedia {
    ImageSource image;
    PaintFn paint;
};
using StyleFn = std::function<void(Element&)>;
using ClickFn = std::function<void(const ClickEvent&, EventContext&)>;
using MouseDownFn = std::function<void(const MouseDownEvent&, EventContext&)>;
using MouseUpFn = std::function<void(const MouseUpEvent&, EventContext&)>;
using MouseMoveFn = std::function<void(const MouseMoveEvent&, EventContext&)>;
using DragFn = std::function<void(const DragEvent&, EventContext&)>;
using HoverFn = std::function<void(bool hovered, EventContext&)>;
using ScrollWheelFn = std::function<void(const ScrollWheelEvent&, EventContext&)>;
using KeyDownFn = std::function<void(const KeyDownEvent&, EventContext&)>;
using ActionFn = std::function<void(const Action&, EventContext&)>;
using TooltipFn = std::function<Element()>;
using RenderRangeFn = std::function<std::vector<Element>(size_t begin, size_t end)>;

struct MouseButtonListener {
    MouseButton button;
    bool outside;  // fires only when the pointer is outside the element
    std::function<void(Point, Modifiers, int click_count, EventContext&)> fn;
};

struct Listeners {
    ClickFn click;
    std::vector<MouseButtonListener> mouse_down;
    std::vector<MouseButtonListener> mouse_up;
    MouseMoveFn mouse_move;
    DragFn drag;
    HoverFn hover;
    ScrollWheelFn scroll_wheel;
    KeyDownFn key_down;
    std::vector<std::pair<std::string, ActionFn>> actions;
    TooltipFn tooltip;
    //! Called once the focus has moved away from `focus`, before the next frame.
    std::function<void(App&)> blur;
    StyleFn hover_style;
    StyleFn active_style;
    FocusHandle focus;
    std::shared_ptr<ScrollState> scroll;
    bool occlude = false;
    bool tab_stop = false;  // reached with tab and shift-tab
    bool modal = false;           // a modal layer: the focus stays inside the topmost one
    bool returns_focus = false;   // gives the focus back when it goes away (popovers, modals)
};

//! One line of laid-out text: a byte range of the element's text.
struct TextLine {
    uint32_t begin = 0;
    uint32_t end = 0;
    float width = 0;
    bool ellipsis = false;
    bool rtl = false;  // its paragraph runs right to left (its first strong character does)
};

//! Counts edits of elements that layout has already read. What layout derives from a tree and
//! keeps for its next layout stays valid only while this count stays the same.
[[nodiscard]] uint64_t edit_epoch();
void note_edit_of_laid_out_element();

//! Whether layout has read an element: from then on an edit of it counts (see edit_epoch). Its
//! setters note the edit, and so does this mark when another element's layout result is
//! assigned over it, as moving another element onto it does.
struct LayoutReadMark {
    bool read = false;
    LayoutReadMark() = default;
    LayoutReadMark(const LayoutReadMark&) noexcept = default;
    LayoutReadMark& operator=(const LayoutReadMark& other) noexcept {
        if (read) note_edit_of_laid_out_element();
        read = other.read;
        return *this;
    }
    ~LayoutReadMark() = default;
};

//! What layout computed for an element (absolute window coordinates). What layout writes for
//! every item of a list, culled or not, comes first, in one cache line.
struct LayoutResult {
    Bounds bounds;  // border box
    Point rel;      // working value: position relative to the parent's border box (or containing block)
    Bounds clip;    // the region where the element is visible
    bool displayed = true;
    //! Placed by its scroll container without laying out what it holds, because its box lies
    //! wholly outside the container's viewport: its size and `rel` are this layout's, what it
    //! holds keeps an older layout (or none), and it is neither painted nor hit-tested. Its
    //! window position is this layout's when its container placed every child (`places_all`).
    bool culled = false;
    LayoutReadMark watched;
    //! The final placement gives every child its window position, culled ones included; false
    //! when a scroll container kept its places from the last layout and placed only the
    //! children in view.
    bool places_all = true;
    //! Whether an absolutely positioned child may be among the children.
    bool absolute_children = true;
    bool anchored_x = false;  // absolute element placed by a horizontal inset
    bool anchored_y = false;  // absolute element placed by a vertical inset
    //! The children that painting and hit testing visit, [first, end), and the final placement
    //! too unless `places_all`: all others are culled or not displayed.
    uint32_t visit_first = 0;
    uint32_t visit_end = UINT32_MAX;

    Size content_size;    // extent of the children, for scroll containers
    Point scroll_offset;  // applied to the children
    ResolvedTextStyle text;
    Edges<float> padding;  // resolved padding

    // Working values of the layout pass.
    float baseline = -1;  // a laid-out container's first baseline from its border box top; -1: none
    struct CacheSlot {
        uint32_t pass = 0;
        float key[6] = {};
        Size size;
    };
    CacheSlot cache[4];
    uint8_t cache_next = 0;
    bool lines_natural = false;      // no line was broken or cut for width
    bool lines_min_content = false;  // made for a min-content measure (words kept whole)
    uint32_t lines_pass = 0;         // pass in which `lines` were made
    float lines_limit = 0;           // width limit the lines were made for
    uint32_t laid_out_pass = 0;      // the layout pass that last laid the element out
    std::vector<TextLine> lines;
    //! Where a scroll container put its children, kept for the next layout of an unchanged tree.
    std::shared_ptr<ScrollPlacements> placements;
};

enum class ElementKind : uint8_t { Div, Text, Image, Canvas, UniformList };

struct UniformListData {
    size_t count = 0;
    float item_height = 0;  // the item width of a horizontal list
    bool horizontal = false;
    RenderRangeFn render_range;
    size_t first_rendered = 0;
};

#define ORVANE_UI_SETTER(NAME, PARAMS, ...)     \
    Element& NAME PARAMS& {                     \
        touch();                                \
        __VA_ARGS__;                            \
        return *this;                           \
    }                                           \
    Element&& NAME PARAMS&& {                   \
        touch();                                \
        __VA_ARGS__;                            \
        return std::move(*this);                \
    }

class Element {
public:
    Element() = default;
    explicit Element(ElementKind kind) : kind_(kind) {}
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    ~Element();

    // Identity and children
    ORVANE_UI_SETTER(id, (std::string_view v), id_ = v)
    ORVANE_UI_SETTER(id, (std::string_view name, uint64_t index), id_ = ::orvane::ui::element_id(name, index))
    ORVANE_UI_SETTER(child, (Element&& e), add_child(std::move(e)))
    ORVANE_UI_SETTER(child, (std::string text_value), add_text_child(std::move(text_value)))
    ORVANE_UI_SETTER(child, (const char* text_value), add_text_child(text_value))
    ORVANE_UI_SETTER(children, (std::vector<Element> list), add_children(std::move(list)))
    //! Adds `e` only when `condition` holds.
    ORVANE_UI_SETTER(child_if, (bool condition, Element&& e), if (condition) add_child(std::move(e)))
    //! Runs `fn` on this element when `condition` holds (conditional styling).
    ORVANE_UI_SETTER(when, (bool condition, const std::function<void(Element&)>& fn), if (condition) fn(*this))

    // Display and flex
    ORVANE_UI_SETTER(flex, (), style_.display = Display::Flex)
    ORVANE_UI_SETTER(block, (), style_.display = Display::Block)
    ORVANE_UI_SETTER(hidden, (), style_.display = Display::None)
    ORVANE_UI_SETTER(invisible, (), style_.visible = false)
    ORVANE_UI_SETTER(flex_row, (), style_.display = Display::Flex; style_.direction = FlexDirection::Row)
    ORVANE_UI_SETTER(flex_col, (), style_.display = Display::Flex; style_.direction = FlexDirection::Column)
    ORVANE_UI_SETTER(flex_wrap, (), style_.wrap = FlexWrap::Wrap)
    ORVANE_UI_SETTER(flex_nowrap, (), style_.wrap = FlexWrap::NoWrap)
    ORVANE_UI_SETTER(flex_grow, (float v = 1), style_.grow = v)
    ORVANE_UI_SETTER(flex_shrink, (float v = 1), style_.shrink = v)
    ORVANE_UI_SETTER(flex_none, (), style_.grow = 0; style_.shrink = 0)
    ORVANE_UI_SETTER(flex_shrink_0, (), style_.shrink = 0)
    //! grow 1, shrink 1, basis 0
    ORVANE_UI_SETTER(flex_1, (), style_.grow = 1; style_.shrink = 1; style_.basis = orvane::ui::px(0))
    ORVANE_UI_SETTER(flex_basis, (Length v), style_.basis = v)
    ORVANE_UI_SETTER(gap, (Length v), style_.gap_x = v; style_.gap_y = v)
    ORVANE_UI_SETTER(gap_x, (Length v), style_.gap_x = v)
    ORVANE_UI_SETTER(gap_y, (Length v), style_.gap_y = v)
    ORVANE_UI_SETTER(items_start, (), style_.align_items = AlignItems::Start)
    ORVANE_UI_SETTER(items_end, (), style_.align_items = AlignItems::End)
    ORVANE_UI_SETTER(items_center, (), style_.align_items = AlignItems::Center)
    ORVANE_UI_SETTER(items_stretch, (), style_.align_items = AlignItems::Stretch)
    ORVANE_UI_SETTER(items_baseline, (), style_.align_items = AlignItems::Baseline)
    ORVANE_UI_SETTER(self_start, (), style_.align_self = AlignSelf::Start)
    ORVANE_UI_SETTER(self_end, (), style_.align_self = AlignSelf::End)
    ORVANE_UI_SETTER(self_center, (), style_.align_self = AlignSelf::Center)
    ORVANE_UI_SETTER(self_stretch, (), style_.align_self = AlignSelf::Stretch)
    ORVANE_UI_SETTER(self_baseline, (), style_.align_self = AlignSelf::Baseline)
    ORVANE_UI_SETTER(justify_start, (), style_.justify = Justify::Start)
    ORVANE_UI_SETTER(justify_end, (), style_.justify = Justify::End)
    ORVANE_UI_SETTER(justify_center, (), style_.justify = Justify::Center)
    ORVANE_UI_SETTER(justify_between, (), style_.justify = Justify::Between)
    ORVANE_UI_SETTER(justify_around, (), style_.justify = Justify::Around)
    ORVANE_UI_SETTER(justify_evenly, (), style_.justify = Justify::Evenly)
    ORVANE_UI_SETTER(content_start, (), style_.align_content = AlignContent::Start)
    ORVANE_UI_SETTER(content_end, (), style_.align_content = AlignContent::End)
    ORVANE_UI_SETTER(content_center, (), style_.align_content = AlignContent::Center)
    ORVANE_UI_SETTER(content_between, (), style_.align_content = AlignContent::Between)
    ORVANE_UI_SETTER(content_stretch, (), style_.align_content = AlignContent::Stretch)
    ORVANE_UI_SETTER(content_around, (), style_.align_content = AlignContent::Around)
    ORVANE_UI_SETTER(content_evenly, (), style_.align_content = AlignContent::Evenly)

    // Sizes
    ORVANE_UI_SETTER(w, (Length v), style_.width = v)
    ORVANE_UI_SETTER(h, (Length v), style_.height = v)
    ORVANE_UI_SETTER(size, (Length v), style_.width = v; style_.height = v)
    ORVANE_UI_SETTER(w_full, (), style_.width = full())
    ORVANE_UI_SETTER(h_full, (), style_.height = full())
    ORVANE_UI_SETTER(size_full, (), style_.width = full(); style_.height = full())
    ORVANE_UI_SETTER(min_w, (Length v), style_.min_width = v)
    ORVANE_UI_SETTER(min_h, (Length v), style_.min_height = v)
    ORVANE_UI_SETTER(max_w, (Length v), style_.max_width = v)
    ORVANE_UI_SETTER(max_h, (Length v), style_.max_height = v)

    // Spacing
    ORVANE_UI_SETTER(p, (Length v), style_.padding = {v, v, v, v})
    ORVANE_UI_SETTER(px, (Length v), style_.padding.left = v; style_.padding.right = v)
    ORVANE_UI_SETTER(py, (Length v), style_.padding.top = v; style_.padding.bottom = v)
    ORVANE_UI_SETTER(pt, (Length v), style_.padding.top = v)
    ORVANE_UI_SETTER(pr, (Length v), style_.padding.right = v)
    ORVANE_UI_SETTER(pb, (Length v), style_.padding.bottom = v)
    ORVANE_UI_SETTER(pl, (Length v), style_.padding.left = v)
    ORVANE_UI_SETTER(m, (Length v), style_.margin = {v, v, v, v})
    ORVANE_UI_SETTER(mx, (Length v), style_.margin.left = v; style_.margin.right = v)
    ORVANE_UI_SETTER(my, (Length v), style_.margin.top = v; style_.margin.bottom = v)
    ORVANE_UI_SETTER(mt, (Length v), style_.margin.top = v)
    ORVANE_UI_SETTER(mr, (Length v), style_.margin.right = v)
    ORVANE_UI_SETTER(mb, (Length v), style_.margin.bottom = v)
    ORVANE_UI_SETTER(ml, (Length v), style_.margin.left = v)

    // Positioning
    ORVANE_UI_SETTER(relative, (), style_.position = Position::Relative)
    ORVANE_UI_SETTER(absolute, (), style_.position = Position::Absolute)
    ORVANE_UI_SETTER(inset, (Length v), style_.inset = {v, v, v, v})
    ORVANE_UI_SETTER(top, (Length v), style_.inset.top = v)
    ORVANE_UI_SETTER(right, (Length v), style_.inset.right = v)
    ORVANE_UI_SETTER(bottom, (Length v), style_.inset.bottom = v)
    ORVANE_UI_SETTER(left, (Length v), style_.inset.left = v)

    // Overflow
    ORVANE_UI_SETTER(overflow_hidden, (), style_.overflow_x = Overflow::Hidden; style_.overflow_y = Overflow::Hidden)
    ORVANE_UI_SETTER(overflow_x_hidden, (), style_.overflow_x = Overflow::Hidden)
    ORVANE_UI_SETTER(overflow_y_hidden, (), style_.overflow_y = Overflow::Hidden)
    ORVANE_UI_SETTER(overflow_scroll, (), style_.overflow_x = Overflow::Scroll; style_.overflow_y = Overflow::Scroll)
    ORVANE_UI_SETTER(overflow_x_scroll, (), style_.overflow_x = Overflow::Scroll)
    ORVANE_UI_SETTER(overflow_y_scroll, (), style_.overflow_y = Overflow::Scroll)

    // Decoration
    ORVANE_UI_SETTER(bg, (Hsla c), style_.background = c)
    //! A vertical linear gradient from `top` to `bottom` across the border box.
    ORVANE_UI_SETTER(bg_vertical_gradient, (Hsla top, Hsla bottom), style_.vertical_gradient = std::pair(top, bottom))
    ORVANE_UI_SETTER(border, (float width = 1), style_.border_widths = {width, width, width, width})
    ORVANE_UI_SETTER(border_t, (float width = 1), style_.border_widths.top = width)
    ORVANE_UI_SETTER(border_r, (float width = 1), style_.border_widths.right = width)
    ORVANE_UI_SETTER(border_b, (float width = 1), style_.border_widths.bottom = width)
    ORVANE_UI_SETTER(border_l, (float width = 1), style_.border_widths.left = width)
    ORVANE_UI_SETTER(border_color, (Hsla c), style_.border_colors = {c, c, c, c})
    ORVANE_UI_SETTER(border_t_color, (Hsla c), style_.border_colors.top = c)
    ORVANE_UI_SETTER(border_r_color, (Hsla c), style_.border_colors.right = c)
    ORVANE_UI_SETTER(border_b_color, (Hsla c), style_.border_colors.bottom = c)
    ORVANE_UI_SETTER(border_l_color, (Hsla c), style_.border_colors.left = c)
    ORVANE_UI_SETTER(rounded, (Length v), style_.corner_radii = {v, v, v, v})
    ORVANE_UI_SETTER(rounded_full, (), style_.corner_radii = {orvane::ui::px(9999), orvane::ui::px(9999),
                                                              orvane::ui::px(9999), orvane::ui::px(9999)})
    ORVANE_UI_SETTER(rounded_t, (Length v), style_.corner_radii.top_left = v; style_.corner_radii.top_right = v)
    ORVANE_UI_SETTER(rounded_b, (Length v), style_.corner_radii.bottom_left = v; style_.corner_radii.bottom_right = v)
    ORVANE_UI_SETTER(rounded_l, (Length v), style_.corner_radii.top_left = v; style_.corner_radii.bottom_left = v)
    ORVANE_UI_SETTER(rounded_r, (Length v), style_.corner_radii.top_right = v; style_.corner_radii.bottom_right = v)
    ORVANE_UI_SETTER(shadow, (BoxShadow s), style_.shadows.push_back(s))
    ORVANE_UI_SETTER(opacity, (float v), style_.opacity = v)
    ORVANE_UI_SETTER(object_fit_contain, (), style_.image_contain = true)
    ORVANE_UI_SETTER(cursor, (Cursor c), style_.cursor = c)
    ORVANE_UI_SETTER(cursor_pointer, (), style_.cursor = Cursor::Pointer)

    // Text
    ORVANE_UI_SETTER(text_size, (Length v), style_.text.size = v)
    ORVANE_UI_SETTER(text_xs, (), style_.text.size = rems(0.75f))
    ORVANE_UI_SETTER(text_sm, (), style_.text.size = rems(0.875f))
    ORVANE_UI_SETTER(text_base, (), style_.text.size = rems(1.0f))
    ORVANE_UI_SETTER(text_lg, (), style_.text.size = rems(1.125f))
    ORVANE_UI_SETTER(text_xl, (), style_.text.size = rems(1.25f))
    ORVANE_UI_SETTER(font_weight, (uint16_t v), style_.text.weight = v)
    ORVANE_UI_SETTER(font_medium, (), style_.text.weight = 500)
    ORVANE_UI_SETTER(font_semibold, (), style_.text.weight = 600)
    ORVANE_UI_SETTER(font_bold, (), style_.text.weight = 700)
    ORVANE_UI_SETTER(font_family, (FontFamily f), style_.text.family = f)
    ORVANE_UI_SETTER(font_family, (std::string_view name), style_.text.family = font_family_named(name))
    ORVANE_UI_SETTER(text_color, (Hsla c), style_.text.color = c)
    ORVANE_UI_SETTER(line_height, (Length v), style_.text.line_height = v)
    ORVANE_UI_SETTER(whitespace_nowrap, (), style_.text.white_space = WhiteSpace::NoWrap)
    ORVANE_UI_SETTER(whitespace_normal, (), style_.text.white_space = WhiteSpace::Normal)
    //! One line, cut with an ellipsis when too wide.
    ORVANE_UI_SETTER(truncate, (), style_.text.white_space = WhiteSpace::NoWrap; style_.text.ellipsis = true;
                     style_.overflow_x = Overflow::Hidden)
    //! Words break anywhere and so never make the box wider than its parent gives it.
    ORVANE_UI_SETTER(wrap_anywhere, (), style_.text.wrap_anywhere = true)
    ORVANE_UI_SETTER(text_left, (), style_.text.align = TextAlign::Left)
    ORVANE_UI_SETTER(text_center, (), style_.text.align = TextAlign::Center)
    ORVANE_UI_SETTER(text_right, (), style_.text.align = TextAlign::Right)

    // Listeners. Click, hover, drag and active styles need an element id.
    ORVANE_UI_SETTER(on_click, (ClickFn fn), listeners().click = std::move(fn))
    ORVANE_UI_SETTER(on_mouse_down, (MouseButton b, MouseDownFn fn), add_mouse_down(b, false, std::move(fn)))
    ORVANE_UI_SETTER(on_mouse_down_out, (MouseButton b, MouseDownFn fn), add_mouse_down(b, true, std::move(fn)))
    ORVANE_UI_SETTER(on_mouse_up, (MouseButton b, MouseUpFn fn), add_mouse_up(b, false, std::move(fn)))
    ORVANE_UI_SETTER(on_mouse_up_out, (MouseButton b, MouseUpFn fn), add_mouse_up(b, true, std::move(fn)))
    ORVANE_UI_SETTER(on_mouse_move, (MouseMoveFn fn), listeners().mouse_move = std::move(fn))
    ORVANE_UI_SETTER(on_drag, (DragFn fn), listeners().drag = std::move(fn))
    ORVANE_UI_SETTER(on_hover, (HoverFn fn), listeners().hover = std::move(fn))
    ORVANE_UI_SETTER(on_scroll_wheel, (ScrollWheelFn fn), listeners().scroll_wheel = std::move(fn))
    ORVANE_UI_SETTER(on_key_down, (KeyDownFn fn), listeners().key_down = std::move(fn))
    //! Handles the action named `name` when it is dispatched through this element.
    ORVANE_UI_SETTER(on_action, (std::string_view name, ActionFn fn),
                     listeners().actions.emplace_back(std::string(name), std::move(fn)))
    ORVANE_UI_SETTER(tooltip, (TooltipFn fn), listeners().tooltip = std::move(fn))
    ORVANE_UI_SETTER(hover, (StyleFn fn), listeners().hover_style = std::move(fn))
    ORVANE_UI_SETTER(active, (StyleFn fn), listeners().active_style = std::move(fn))
    ORVANE_UI_SETTER(track_focus, (FocusHandle h), listeners().focus = h)
    //! With track_focus: `fn` runs when the focus leaves this element's handle.
    ORVANE_UI_SETTER(on_blur, (std::function<void(App&)> fn), listeners().blur = std::move(fn))
    //! A stop of the tab order (in tree order). The element needs an id or a tracked focus
    //! handle; the focused one hears keys first, and enter or space click it.
    ORVANE_UI_SETTER(focusable, (), listeners().tab_stop = true)
    ORVANE_UI_SETTER(track_scroll, (const ScrollHandle& h), listeners().scroll = h.state())
    //! Keeps the pointer from reaching elements painted below this one.
    ORVANE_UI_SETTER(occlude, (), listeners().occlude = true)
    //! Paints only, as a canvas without listeners does: the element and its subtree are never
    //! hit (the pointer reaches what lies beneath) and hold no tab stop. For a copy that follows
    //! the pointer, a crosshair, a marker laid over controls.
    ORVANE_UI_SETTER(paint_only, (), style_.paint_only = true)
    //! Painted after the rest of the window and hit-tested first (popovers, menus).
    ORVANE_UI_SETTER(deferred, (), deferred_ = true)
    //! A floating layer with an id (a popover's panel): when it goes away while the focus was
    //! inside it, the focus goes back to where it was before the layer showed.
    ORVANE_UI_SETTER(returns_focus, (), listeners().returns_focus = true)
    //! A modal layer with an id (a dialog's backdrop): as returns_focus, and while it shows,
    //! tab and shift-tab cycle inside the topmost one and keys that find the focus outside it
    //! go to it, so nothing behind a dialog takes the keyboard.
    ORVANE_UI_SETTER(modal_layer, (), listeners().modal = true; listeners().returns_focus = true)
    //! An absolute element that flips to the other side of its containing block, or shifts,
    //! to stay inside the window (popovers, menus, tooltips).
    ORVANE_UI_SETTER(keep_in_window, (), style_.keep_in_window = true)

    template <class A>
    Element&& on_action(std::function<void(const A&, EventContext&)> fn) && {
        touch();
        add_typed_action<A>(std::move(fn));
        return std::move(*this);
    }
    template <class A>
    Element& on_action(std::function<void(const A&, EventContext&)> fn) & {
        touch();
        add_typed_action<A>(std::move(fn));
        return *this;
    }

    // Access
    [[nodiscard]] ElementKind kind() const { return kind_; }
    [[nodiscard]] const ElementId& element_id() const { return id_; }
    [[nodiscard]] const Style& style() const { return style_; }
    [[nodiscard]] Style& style_mut() {
        touch();
        return style_;
    }
    [[nodiscard]] const std::vector<Element>& children() const { return children_; }
    [[nodiscard]] std::vector<Element>& children_mut() {
        touch();
        deferred_or_scroll_below_ = true;  // what the caller puts there is not known
        return children_;
    }
    [[nodiscard]] const std::string& text_content() const { return text_; }
    [[nodiscard]] const ImageSource& image_source() const;
    [[nodiscard]] const PaintFn& paint_fn() const;
    [[nodiscard]] const Listeners* listeners_if_any() const { return listeners_.get(); }
    [[nodiscard]] bool is_deferred() const { return deferred_; }
    //! Whether an element below may be deferred or scroll: exact for a subtree built with
    //! child() and children(), and true once children_mut() has handed the children out.
    [[nodiscard]] bool may_hold_deferred_or_scroll() const { return deferred_or_scroll_below_; }
    [[nodiscard]] UniformListData* uniform_list_data() {
        touch();
        return list_.get();
    }
    [[nodiscard]] const LayoutResult& layout() const { return layout_; }
    [[nodiscard]] LayoutResult& layout_mut() { return layout_; }
    //! The first element with this id in the subtree (depth first), or null.
    [[nodiscard]] const Element* find(std::string_view id) const;
    //! All text of the subtree, joined by spaces.
    [[nodiscard]] std::string collect_text() const;

    friend Element text(std::string value);
    friend Element img(std::string asset_path);
    friend Element img_texture(uintptr_t texture, Size texture_size);
    friend Element canvas(PaintFn paint);
    friend Element uniform_list(std::string_view id, size_t count, float item_height, RenderRangeFn render_range);
    friend Element horizontal_uniform_list(std::string_view id, size_t count, float item_width,
                                           RenderRangeFn render_range);

private:
    friend struct LayoutAccess;
    //! Notes an edit once layout has read the element. An edit made through a reference kept
    //! from style_mut() or children_mut() across a layout goes unnoticed: take it anew.
    void touch() {
        if (layout_.watched.read) [[unlikely]] note_edit_of_laid_out_element();
    }
    void note_child(const Element& e) {
        deferred_or_scroll_below_ = deferred_or_scroll_below_ || e.deferred_or_scroll_below_ || e.deferred_ ||
                                    e.style_.overflow_x == Overflow::Scroll || e.style_.overflow_y == Overflow::Scroll;
    }
    void add_child(Element&& e) {
        note_child(e);
        children_.push_back(std::move(e));
    }
    void add_children(std::vector<Element>&& list);
    Listeners& listeners();
    void add_text_child(std::string value);
    void add_mouse_down(MouseButton b, bool outside, MouseDownFn fn);
    void add_mouse_up(MouseButton b, bool outside, MouseUpFn fn);
    template <class A>
    void add_typed_action(std::function<void(const A&, EventContext&)> fn) {
        listeners().actions.emplace_back(std::string(A::action_name),
                                         [fn = std::move(fn)](const Action& a, EventContext& cx) {
                                             fn(static_cast<const A&>(a), cx);
                                         });
    }

    // What layout reads and writes for every item of a list comes first.
    ElementKind kind_ = ElementKind::Div;
    bool deferred_ = false;
    bool deferred_or_scroll_below_ = false;
    Style style_;
    LayoutResult layout_;
    std::vector<Element> children_;
    ElementId id_;
    std::string text_;
    std::unique_ptr<ElementMedia> media_;
    std::unique_ptr<Listeners> listeners_;
    std::unique_ptr<UniformListData> list_;
};

#undef ORVANE_UI_SETTER

//! The children that painting, hit testing and the final placement visit: after a scroll
//! container's layout the ones it laid out, all others being culled or not displayed.
[[nodiscard]] inline std::span<const Element> visited_children(const Element& e) {
    const auto& all = e.children();
    const LayoutResult& lr = e.layout();
    const size_t end = std::min<size_t>(lr.visit_end, all.size());
    const size_t first = std::min<size_t>(lr.visit_first, end);
    return {all.data() + first, end - first};
}

//! A box; block layout (children stacked, full width) until flex() or flex_row()/flex_col().
[[nodiscard]] Element div();
//! A run of text styled by its ancestors' text properties.
[[nodiscard]] Element text(std::string value);
//! An image from the asset source (for example "icons/vtx/dji.svg").
[[nodiscard]] Element img(std::string asset_path);
[[nodiscard]] Element img_texture(uintptr_t texture, Size texture_size);
//! A box whose content is drawn by `paint` with the box's bounds.
[[nodiscard]] Element canvas(PaintFn paint);
//! A vertically scrolling list of `count` rows of `item_height` px; only visible rows are built.
[[nodiscard]] Element uniform_list(std::string_view id, size_t count, float item_height, RenderRangeFn render_range);
//! A horizontally scrolling row of `count` items of `item_width` px, as tall as the list.
[[nodiscard]] Element horizontal_uniform_list(std::string_view id, size_t count, float item_width,
                                              RenderRangeFn render_range);

}  // namespace orvane::ui
