// Flexbox layout of an element tree: computes every element's border box in window
// coordinates, its clip region, text lines and scroll extents.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <memory>

namespace orvane::ui {

class TextSystem;

//! The side a popover-like element (keep_in_window) took when it first showed.
struct Placement {
    bool decided = false;
    bool flipped_y = false;  // moved to the other side of its anchor vertically
    bool flipped_x = false;
};

struct LayoutContext {
    const TextSystem* text_system = nullptr;  // null measures text as zero-sized
    float rem_size = 16.0f;
    ResolvedTextStyle root_text;
    //! Scroll state for a scroll container with this id (kept by the window between frames).
    std::function<std::shared_ptr<ScrollState>(const ElementId&)> scroll_state_for;
    //! Placement kept for a keep_in_window element with this id while it stays drawn.
    std::function<std::shared_ptr<Placement>(const ElementId&)> placement_for;
};

//! Lays out `root` to fill `viewport` at `origin`.
void layout_tree(Element& root, Bounds viewport, const LayoutContext& cx);

}  // namespace orvane::ui
