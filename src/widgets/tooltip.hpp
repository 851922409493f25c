// Tooltips: the look of the box the window shows near the pointer once an element with a
// tooltip has been hovered for the toolkit's delay.
#pragma once

#include "ui/element.hpp"

#include <string>

namespace orvane::widgets {

//! The tooltip box (id "tooltip") showing `text`.
[[nodiscard]] ui::Element tooltip_box(std::string text);

//! A tooltip listener for Element::tooltip that shows `text` in the default box.
[[nodiscard]] ui::TooltipFn text_tooltip(std::string text);

}  // namespace orvane::widgets
