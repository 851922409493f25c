/*
 * Builds the two scrolling lists, each wrapped by frame() in a clipping column. Both take their
 * scroll handle from the window under the list's id, so two lists with the same id would share one
 * position. scroll_list receives finished rows, while virtual_list passes a callback on to
 * uniform_list.
 */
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

// The list's scroll bar is the toolkit's, drawn inside the scroll container.
Element frame(std::string_view id, Element list) {
    // The zero minimum height lets the frame shrink below its content in a flex parent, which is
    // what leaves the list something to scroll.
    return div()
        .id(std::string(id) + "-frame")
        .relative()
        .flex()
        .flex_col()
        .min_h(ui::px(0))
        .overflow_hidden()
        .child(std::move(list));
}

}  // namespace

ScrollThumb scroll_thumb(float viewport, float content, float offset) {
    // The viewport's height is passed twice because it is also the track's length.
    const ThumbSpan span = thumb_span(viewport, viewport, content, offset);
    return {span.start, span.length, span.visible};
}

Element scroll_list(Window& window, std::string_view id, std::vector<Element> rows) {
    const std::string key(id);
    ScrollHandle handle = window.scroll_handle(key);
    for (auto& row : rows) row.flex_shrink_0();  // rows keep their height; the list scrolls instead
    Element list = div();
    list.id(id).flex_1().min_h(ui::px(0)).flex_col().overflow_y_scroll().track_scroll(handle).children(std::move(rows));
    return frame(id, std::move(list));
}

Element virtual_list(Window& window, std::string_view id, size_t count, float row_height, RenderRangeFn render_rows) {
    const std::string key(id);
    ScrollHandle handle = window.scroll_handle(key);
    Element list = uniform_list(id, count, row_height, std::move(render_rows));
    list.flex_1().min_h(ui::px(0)).track_scroll(handle);
    return frame(id, std::move(list));
}

}  // namespace orvane::widgets
