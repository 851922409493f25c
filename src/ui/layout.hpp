// Flexbox layout of an element tree: computes every element's border box in window
// coordinates, its clip region, text lines and scroll extents.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <memory>

namespace orvane::ui {

class TextSystem;

struct LayoutContext {
    const TextSystem* text_system = nullptr;  // null measures text as zero-sized
    float rem_size = 16.0f;
    ResolvedTextStyle root_text;
    //! Scroll state for a scroll container with this id (kept by the window between frames).
    std::function<std::shared_ptr<ScrollState>(const ElementId&)> scroll_state_for;
};

//! Lays out `root` to fill `viewport` at `origin`.
void layout_tree(Element& root, Bounds viewport, const LayoutContext& cx);

}  // namespace orvane::ui
