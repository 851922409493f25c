// A horizontal linear slider between a minimum and a maximum, snapping to its step.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <string_view>

namespace orvane::widgets {

struct SliderRange {
    float min = 0;
    float max = 1;
    float step = 0;  // 0: continuous
};

//! `raw` clamped to the range and rounded to the nearest step from the minimum.
[[nodiscard]] float snap_slider_value(const SliderRange& range, float raw);

//! A slider showing `value`; a press or drag on it calls `on_change` with the snapped value
//! under the pointer, once per change of value. It is a stop of the tab order: the arrow
//! keys move it by a step, page up and down by ten, home and end to the ends.
[[nodiscard]] ui::Element slider(std::string_view id, const SliderRange& range, float value,
                                 std::function<void(float)> on_change);

}  // namespace orvane::widgets
