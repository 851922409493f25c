/*
 * Turns the draw list's clip corners into an origin and a size.
 */
#include "platform/paint_clip.hpp"

#include "ui/paint.hpp"

#include <imgui.h>

#include <algorithm>

namespace orvane::platform {

ui::Bounds current_paint_clip(const ui::Painter& painter) {
    ImDrawList* dl = painter.draw_list();
    if (dl == nullptr) return {-1e9f, -1e9f, 2e9f, 2e9f};
    const ImVec2 min = dl->GetClipRectMin(), max = dl->GetClipRectMax();
    // Crossed corners give a size of zero, not a negative one.
    return {min.x, min.y, std::max(0.0f, max.x - min.x), std::max(0.0f, max.y - min.y)};
}

}  // namespace orvane::platform
