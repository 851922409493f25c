/*
 * Checks the slider's snapping as a pure function, then through mouse events on a drawn slider
 * whose callback stores the value that the next build shows.
 */
#include "widgets/slider.hpp"

#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

TEST(Slider, SnapsToTheStepWithinTheRange) {
    struct Case {
        SliderRange range;
        float raw, expected;
    };
    // Steps count from min, not from zero: for 1..10 by 4 the stops are 1, 5 and 9, so 9.9 gives
    // 9. A step of 0 keeps the raw value, and NAN falls back to min.
    const Case cases[] = {
        {{0, 100, 5}, 12.4f, 10},  {{0, 100, 5}, 12.6f, 15}, {{0, 100, 5}, -3, 0},
        {{0, 100, 5}, 140, 100},   {{1, 10, 4}, 9.9f, 9},    {{0.5f, 2, 0.25f}, 1.3f, 1.25f},
        {{0, 1, 0}, 0.337f, 0.337f}, {{0, 10, 1}, NAN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(snap_slider_value(c.range, c.raw), c.expected)
            << c.range.min << ".." << c.range.max << " step " << c.range.step << " raw " << c.raw;
    }
}

TEST(Slider, PressAndDragEmitSnappedValuesOncePerChange) {
    TestAppContext t;
    float value = 20;
    std::vector<float> changes;
    t.open_window([&](Window&, App&) {
        return div().p(ui::px(20)).child(div().w(ui::px(214)).child(
            slider("volume", {0, 100, 10}, value, [&](float v) {
                value = v;
                changes.push_back(v);
            })));
    });
    const Bounds b = t.bounds_of("volume");
    ASSERT_FLOAT_EQ(b.width, 214);
    const float y = b.center().y;
    // Maps a value to a window x: the 214 px box less 7 px at each end leaves 200 px of travel, so
    // 73 lies 153 px from the left edge.
    auto x_of = [&](float v) { return b.x + 7 + v / 100 * 200; };
    t.mouse_down({x_of(73), y});
    EXPECT_EQ(changes, std::vector<float>{70});
    t.mouse_move({x_of(74), y});  // still 70: no event
    t.mouse_move({x_of(86), y});
    t.mouse_move({x_of(300), y});  // past the end
    t.mouse_up({x_of(300), y});
    EXPECT_EQ(changes, (std::vector<float>{70, 90, 100}));
    EXPECT_FLOAT_EQ(value, 100);
    const Bounds thumb = t.bounds_of("volume-thumb");
    EXPECT_NEAR(thumb.right(), b.right(), 0.5f) << "the thumb sits at the end at the maximum";
}

}  // namespace
}  // namespace orvane::widgets
