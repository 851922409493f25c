// The clip a canvas paint callback draws into, for platform views that follow their element.
#pragma once

#include "ui/geometry.hpp"

namespace orvane::ui {
class Painter;
}

namespace orvane::platform {

//! The clip rectangle `painter` draws into now: the innermost clip of the scroll areas around
//! the element being painted; unbounded when the painter draws nowhere.
[[nodiscard]] ui::Bounds current_paint_clip(const ui::Painter& painter);

}  // namespace orvane::platform
