// Vertical lists that scroll: a scroll list holding all its rows, and a virtual list
// that builds only the rows in view. Both show the toolkit's scroll bar while the rows
// overflow. A long list (hundreds of rows and more) whose rows differ in height belongs in
// a virtual list: a scroll list lays out rows out of view only when they vary in height.
#pragma once

#include "ui/element.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::widgets {

//! Geometry of a vertical scroll bar thumb inside a track of the viewport's height.
struct ScrollThumb {
    float top = 0;
    float height = 0;
    bool visible = false;
};

//! The thumb for a viewport of `viewport` px over `content` px scrolled by `offset` px.
[[nodiscard]] ScrollThumb scroll_thumb(float viewport, float content, float offset);

//! A frame (id "{id}-frame") holding a scroll container `id` with `rows` stacked in it, with a
//! scroll bar along its right edge whose thumb can be dragged. Size the frame by chaining on it.
[[nodiscard]] ui::Element scroll_list(ui::Window& window, std::string_view id, std::vector<ui::Element> rows);

//! A frame (id "{id}-frame") holding a virtual list `id` of `count` rows of `row_height` px;
//! `render_rows(begin, end)` builds only the rows in view. The scroll offset stays in the
//! window's state under `id`, so `window.scroll_handle(id)` reads and moves it.
[[nodiscard]] ui::Element virtual_list(ui::Window& window, std::string_view id, size_t count, float row_height,
                                       ui::RenderRangeFn render_rows);

}  // namespace orvane::widgets
