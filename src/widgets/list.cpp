#include "widgets/list.hpp"

#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

constexpr float scrollbar_width = 8;
constexpr float min_thumb = 20;

// The strip along the right edge: paints the thumb from the scroll state of this frame's
// layout and moves the offset while the thumb is dragged.
Element scrollbar(Window& window, const std::string& id, const ScrollHandle& handle) {
    const std::shared_ptr<ScrollState> state = handle.state();
    const Hsla thumb_color = palette_color("neutral", 400).opacity(0.7f);
    auto& drag_start = window.element_state<float>(id + "/drag-start");
    float* start = &drag_start;
    return canvas([state, thumb_color](const Bounds& b, Painter& p) {
               const ScrollThumb t = scroll_thumb(state->viewport.height, state->content.height, state->offset.y);
               if (!t.visible) return;
               p.fill_rect({b.x + 1, b.y + t.top, b.width - 2, t.height}, thumb_color, (b.width - 2) / 2);
           })
        .id(id + "-scrollbar")
        .absolute()
        .top(ui::px(0))
        .bottom(ui::px(0))
        .right(ui::px(0))
        .w(ui::px(scrollbar_width))
        .on_mouse_down(MouseButton::Left,
                       [state, start](const MouseDownEvent&, EventContext& cx) {
                           *start = state->offset.y;
                           cx.stop_propagation();
                       })
        .on_drag([state, start](const DragEvent& e, EventContext& cx) {
            const float range = state->content.height - state->viewport.height;
            const ScrollThumb t = scroll_thumb(state->viewport.height, state->content.height, *start);
            const float track = state->viewport.height - t.height;
            if (!t.visible || range <= 0 || track <= 0) return;
            state->offset.y = std::clamp(*start + e.delta().y * range / track, 0.0f, range);
            cx.refresh();
        });
}

Element frame(std::string_view id, Element list, Element bar) {
    return div()
        .id(std::string(id) + "-frame")
        .relative()
        .flex()
        .flex_col()
        .min_h(ui::px(0))
        .overflow_hidden()
        .child(std::move(list))
        .child(std::move(bar));
}

}  // namespace

ScrollThumb scroll_thumb(float viewport, float content, float offset) {
    ScrollThumb t;
    if (viewport <= 0 || content <= viewport + 0.5f) return t;
    t.visible = true;
    t.height = std::clamp(viewport * viewport / content, std::min(min_thumb, viewport), viewport);
    const float range = content - viewport;
    t.top = std::clamp(offset / range, 0.0f, 1.0f) * (viewport - t.height);
    return t;
}

Element scroll_list(Window& window, std::string_view id, std::vector<Element> rows) {
    const std::string key(id);
    ScrollHandle handle = window.scroll_handle(key);
    for (auto& row : rows) row.flex_shrink_0();  // rows keep their height; the list scrolls instead
    Element list = div();
    list.id(id).flex_1().min_h(ui::px(0)).flex_col().overflow_y_scroll().track_scroll(handle).children(std::move(rows));
    return frame(id, std::move(list), scrollbar(window, key, handle));
}

Element virtual_list(Window& window, std::string_view id, size_t count, float row_height, RenderRangeFn render_rows) {
    const std::string key(id);
    ScrollHandle handle = window.scroll_handle(key);
    Element list = uniform_list(id, count, row_height, std::move(render_rows));
    list.flex_1().min_h(ui::px(0)).track_scroll(handle);
    return frame(id, std::move(list), scrollbar(window, key, handle));
}

}  // namespace orvane::widgets
