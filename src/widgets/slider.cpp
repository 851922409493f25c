/*
 * Turns pointer positions and key presses into snapped values, and draws a track, its filled part
 * and a thumb. The pointer and key listeners share one state, the last value and the callback,
 * which is how a repeated value is recognised whichever input it comes from. Each call of slider
 * makes that state anew from `value`, so the caller must store what `on_change` reports and pass
 * it in on the next build.
 */
#include "widgets/slider.hpp"

#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

// Used both to read the pointer and to place the thumb; the two must agree for the thumb to stay
// under the pointer.
constexpr float kThumb = 14;

// Half a thumb is left out at each end. With a box 214 wide at x = 0, 200 are usable, and a
// pointer at 57 gives (57 - 7) / 200 = 0.25, or 25 in a range of 0 to 100. A box no wider than the
// thumb gives the minimum.
float value_at(const SliderRange& range, const Bounds& b, float x) {
    const float usable = b.width - kThumb;
    const float t = usable > 0 ? std::clamp((x - b.x - kThumb / 2) / usable, 0.0f, 1.0f) : 0.0f;
    return snap_slider_value(range, range.min + t * (range.max - range.min));
}

}  // namespace

// Accepts a reversed range and counts steps from the lower end; NaN gives that end. For 0 to 10
// with step 4, a raw 10 rounds to 12, overshoots and falls back to 8.
float snap_slider_value(const SliderRange& range, float raw) {
    const float lo = std::min(range.min, range.max), hi = std::max(range.min, range.max);
    if (std::isnan(raw)) return lo;
    float v = std::clamp(raw, lo, hi);
    if (range.step > 0) {
        v = lo + std::round((v - lo) / range.step) * range.step;
        // The last step may overshoot a maximum that is not a whole number of steps away.
        if (v > hi + range.step * 1e-4f) v -= range.step;
        // Trims an excess too small for the test above, such as a rounding error on the last step.
        v = std::clamp(v, lo, hi);
    }
    return v;
}

Element slider(std::string_view id, const SliderRange& range, float value, std::function<void(float)> on_change) {
    const Theme& theme = Theme::default_theme();
    const float shown = snap_slider_value(range, value);
    // Signed, so a reversed range works too: from 10 to 0, a value of 7.5 gives -2.5 / -10 = 0.25.
    const float span = range.max - range.min;
    const float fraction = span != 0 ? (shown - range.min) / span : 0.0f;

    auto state = std::make_shared<std::pair<float, std::function<void(float)>>>(shown, std::move(on_change));
    auto set = [range, state](float x, EventContext& cx) {
        const float v = value_at(range, cx.bounds(), x);
        if (v == state->first) return;
        // Stored before the callback runs, so later events on these same listeners compare with
        // the new value.
        state->first = v;
        if (state->second) state->second(v);
        cx.refresh();
    };

    // The arrow keys move a focused slider by one step (a hundredth of the range when continuous).
    const float key_step = range.step > 0 ? range.step : std::abs(range.max - range.min) / 100;
    auto on_key = [range, state, key_step](const KeyDownEvent& e, EventContext& cx) {
        if (e.keystroke.modifiers != Modifiers{}) return;
        const std::string& key = e.keystroke.key;
        const float lo = std::min(range.min, range.max), hi = std::max(range.min, range.max);
        float v = state->first;
        if (key == "left" || key == "down") {
            v -= key_step;
        } else if (key == "right" || key == "up") {
            v += key_step;
        } else if (key == "pagedown") {
            v -= key_step * 10;
        } else if (key == "pageup") {
            v += key_step * 10;
        } else if (key == "home") {
            v = lo;
        } else if (key == "end") {
            v = hi;
        } else {
            // Other keys leave before propagation is stopped and remain available to other
            // listeners.
            return;
        }
        v = snap_slider_value(range, v);
        // Stopped before the test for a change, so a key pressed at the end of the range is still
        // consumed.
        cx.stop_propagation();
        if (v == state->first) return;
        state->first = v;
        if (state->second) state->second(v);
        cx.refresh();
    };

    // With a width of 214 and a fraction of 0.25 the thumb's left is 53.5 - 3.5 = 50 and its
    // centre 57, the pointer position that gives the same fraction in value_at.
    return div()
        .id(id)
        .relative()
        .h(ui::px(kThumb + 6))
        .min_w(ui::px(60))
        .focusable()
        .rounded(ui::px(4))
        .on_key_down(std::move(on_key))
        .cursor_pointer()
        .on_mouse_down(MouseButton::Left, [set](const MouseDownEvent& e, EventContext& cx) { set(e.position.x, cx); })
        .on_drag([set](const DragEvent& e, EventContext& cx) { set(e.position.x, cx); })
        .child(div()
                   .absolute()
                   .left(ui::px(kThumb / 2))
                   .right(ui::px(kThumb / 2))
                   .top(ui::px((kThumb + 6) / 2 - 2))
                   .h(ui::px(4))
                   .rounded_full()
                   .bg(theme.track)
                   .child(div().h_full().w(relative(fraction)).rounded_full().bg(theme.primary)))
        .child(div()
                   .id(std::string(id) + "-thumb")
                   .absolute()
                   .top(ui::px(3))
                   // left = fraction * (width - thumb): the thumb stays inside the box at both ends.
                   .left(relative(fraction))
                   .ml(ui::px(-fraction * kThumb))
                   .size(ui::px(kThumb))
                   .rounded_full()
                   .bg(white())
                   .border(1)
                   .border_color(theme.primary));
}

}  // namespace orvane::widgets
