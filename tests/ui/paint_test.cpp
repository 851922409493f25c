/*
 * Tests what small element trees paint and which parts of them can be clicked. Apart from checks
 * that call the triangulation and arc geometry directly, a test opens a window on a TestAppContext
 * with a callback that builds the tree, then reads back colours, texture bounds, clip callbacks or
 * click counts. The sample points are worked out from the sizes set in the tree, so changing a
 * padding, width or border means recomputing them. Clip masks and the scroll offset are set after
 * the window opens, so those tests call draw() before reading the frame.
 */
#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvane::ui {
namespace {

// Sums absolute areas, so triangles of either winding count and one lying over a notch cannot
// cancel out. A plain fan from the arrow's first point gives 50 + 15 = 65 instead of 35, where
// signed areas would give 50 - 15 = 35 and hide it.
double area_of(const std::vector<Point>& poly, const std::vector<uint32_t>& tris) {
    double sum = 0;
    // Comparing i + 2 with the size, instead of i with size() - 2, avoids unsigned wraparound on
    // an empty list, which then sums to 0.
    for (size_t i = 0; i + 2 < tris.size(); i += 3) {
        const Point a = poly[tris[i]], b = poly[tris[i + 1]], c = poly[tris[i + 2]];
        sum += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2.0;
    }
    return sum;
}

TEST(Paint, ConcavePolygonsTriangulateToTheirArea) {
    struct Case {
        const char* name;
        std::vector<Point> poly;
        double area;
    };
    // The L is 10 x 4 plus 4 x 6 = 64, listed in both windings because the result must not depend
    // on the point order. The arrow is a triangle of 50 less a notch of 15.
    const Case cases[] = {
        {"square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 100},
        {"L shape, clockwise on screen", {{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}, 64},
        {"L shape, other winding", {{0, 10}, {4, 10}, {4, 4}, {10, 4}, {10, 0}, {0, 0}}, 64},
        {"arrow with a deep notch", {{0, 0}, {10, 5}, {0, 10}, {3, 5}}, 35},
        {"too few points", {{0, 0}, {1, 1}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(area_of(c.poly, triangulate_polygon(c.poly)), c.area, 1e-3);
    }
}

TEST(Paint, CanvasFillsANonConvexPathAndLeavesTheNotchEmpty) {
    TestAppContext t({200, 200});
    const Hsla fill = rgb(0x3b82f6);
    t.open_window([&](Window&, App&) {
        return div().bg(white()).size_full().child(canvas([fill](const Bounds& b, Painter& p) {
            Path path;
            path.move_to({b.x, b.y});
            path.line_to({b.x + 100, b.y});
            path.line_to({b.x + 100, b.y + 40});
            path.line_to({b.x + 40, b.y + 40});
            path.line_to({b.x + 40, b.y + 100});
            path.line_to({b.x, b.y + 100});
            path.close();
            p.fill_path(path, fill);
        }).id("chart").w(px(100)).h(px(100)));
    });
    // (80, 20) is in the horizontal arm and (20, 80) in the vertical one; (80, 80) is inside the
    // path's bounding box but beyond both inner edges at 40.
    EXPECT_EQ(t.painted_color_at({80, 20}), pack_abgr(fill));
    EXPECT_EQ(t.painted_color_at({20, 80}), pack_abgr(fill));
    EXPECT_EQ(t.painted_color_at({80, 80}), pack_abgr(white())) << "the notch of the L stays unpainted";
}

TEST(Paint, ArcsFollowScreenAnglesAndChildrenAreClipped) {
    Path arc;
    // Angles are in radians and y grows downwards, so the arc starts at y = 6 - 4.6 = 1.4 and ends
    // at x = 10.6. Twenty pieces need 21 points, both ends included.
    arc.arc({6, 6}, 4.6f, -std::numbers::pi_v<float> / 2, 0);
    ASSERT_EQ(arc.contours().size(), 1u);
    const auto& pts = arc.contours()[0].points;
    EXPECT_EQ(pts.size(), 21u) << "a quarter turn uses the minimum of 20 pieces";
    EXPECT_NEAR(pts.front().y, 6 - 4.6, 1e-4) << "-pi/2 points up";
    EXPECT_NEAR(pts.back().x, 6 + 4.6, 1e-4) << "0 points right";

    TestAppContext t({200, 200});
    const Hsla red = rgb(0xdc2626);
    t.open_window([&](Window&, App&) {
        return div().bg(white()).size_full().child(
            div().w(px(50)).h(px(50)).overflow_hidden().child(div().w(px(150)).h(px(150)).bg(red)));
    });
    // Both points are inside the 150-unit child, but only the first is inside its 50-unit parent.
    EXPECT_EQ(t.painted_color_at({25, 25}), pack_abgr(red));
    EXPECT_EQ(t.painted_color_at({100, 100}), pack_abgr(white())) << "overflow hidden clips the child";
}

// These three serve as markers: the test tells the callbacks apart by address alone, so they must
// stay separate functions.
void mask_raise(const ImDrawList*, const ImDrawCmd*) {}
void mask_use(const ImDrawList*, const ImDrawCmd*) {}
void mask_lower(const ImDrawList*, const ImDrawCmd*) {}

TEST(Paint, ARoundedClipIsLoweredUnderTheClipItWasRaisedUnder) {
    // Two rounded boxes that clip their children (a text input's, nested in a card); each
    // mask shape must be lowered exactly where it was raised, its soft edge included, or a
    // raised pixel would keep whatever paints there later (a dialog's map) from showing.
    TestAppContext t({300, 200});
    Window& w = t.open_window([](Window&, App&) {
        return div().size_full().p(px(20)).child(
            div().rounded(px(4)).border(1).overflow_hidden().p(px(10)).child(
                div().w(px(120)).h(px(32)).rounded(px(6)).border(1).overflow_hidden().child(
                    div().w(px(400)).h(px(20)).bg(rgb(0x3b82f6)))));
    });
    w.set_clip_masks({&mask_raise, &mask_use, &mask_lower});
    t.draw();
    // Used as a stack, because the clips nest: the inner box is raised last and must be lowered
    // first, under the same clip.
    std::vector<Bounds> raised;
    int lowered = 0;
    for (const auto& c : t.painted_callbacks()) {
        if (c.fn == reinterpret_cast<const void*>(&mask_raise)) raised.push_back(c.next_clip);
        if (c.fn != reinterpret_cast<const void*>(&mask_lower)) continue;
        // Must be fatal, since back() and pop_back() on an empty vector are undefined.
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(c.next_clip, raised.back()) << "mask " << c.data;
        raised.pop_back();
        ++lowered;
    }
    // Without this count the test would pass on a frame that has no mask callbacks at all.
    EXPECT_EQ(lowered, 2);
    EXPECT_TRUE(raised.empty());
}

TEST(Paint, AContainerThatScrollsOneWayClipsBothWays) {
    TestAppContext t({300, 200});
    const Hsla red = rgb(0xdc2626);
    int clicks = 0;
    t.open_window([&](Window&, App&) {
        return div().bg(white()).size_full().child(
            div().id("list").flex_col().w(px(100)).h(px(100)).overflow_y_scroll().child(
                div().id("wide").flex_shrink_0().w(px(250)).h(px(40)).bg(red).on_click(
                    [&clicks](const ClickEvent&, EventContext&) { ++clicks; })));
    });
    EXPECT_EQ(t.painted_color_at({50, 20}), pack_abgr(red));
    // The row is 250 wide, so x = 200 is on it but past the list's edge at 100.
    EXPECT_EQ(t.painted_color_at({200, 20}), pack_abgr(white())) << "clipped at the right edge";
    t.click_at({200, 20});
    EXPECT_EQ(clicks, 0) << "nor can the clipped part be clicked";
}

TEST(Paint, AFullyRoundedBorderHasNoSpikesWhereItsCornersMeet) {
    // The four corner arcs of a circle meet at its top, right, bottom and left; a point they
    // shared twice used to give the stroke a zero-length piece and a spike there.
    TestAppContext t({100, 100});
    const Hsla red = rgb(0xef4444);
    t.open_window([&](Window&, App&) {
        return div().size_full().bg(white()).p(px(20)).child(
            div().w(px(42)).h(px(42)).rounded(px(9999)).border(2.5f).border_color(red));
    });
    // The box spans 20 to 62 with its centre at 41, and the 2.5 border covers 20 to 22.5 at the
    // top, so 21.25 is mid-stroke.
    EXPECT_EQ(t.painted_color_at({41, 21.25f}), pack_abgr(red)) << "on the ring at the top";
    // Each outside point is 21.8 from the centre, 0.8 beyond the outer radius of 21: four where
    // the arcs meet, and one on the diagonal as a check away from the joins.
    const float diagonal = 41 + 21.8f / std::numbers::sqrt2_v<float>;
    for (const Point outside : {Point{41, 19.2f}, Point{41, 62.8f}, Point{19.2f, 41}, Point{62.8f, 41},
                                Point{diagonal, diagonal}}) {
        SCOPED_TRACE(::testing::Message() << outside.x << "," << outside.y);
        EXPECT_EQ(t.painted_color_at(outside), pack_abgr(white()));
    }
}

TEST(Paint, OpacityScalesTheAlphaOfTheWholeSubtree) {
    TestAppContext t({100, 100});
    t.open_window([&](Window&, App&) {
        return div().size_full().opacity(0.5f).child(div().size_full().bg(black()));
    });
    // The top byte is alpha: 0.5 x 255 = 127.5, rounded up to 128.
    EXPECT_EQ(t.painted_color_at({50, 50}) >> 24, 128u);
}

TEST(Paint, AContainedImageKeepsItsAspectInsideItsBox) {
    TestAppContext t({200, 200});
    t.open_window([&](Window&, App&) {
        return div().size_full().child(img_texture(1, {200, 50}).size_full().object_fit_contain());
    });
    // The 200 x 50 picture already fits the width at scale 1, which leaves (200 - 50) / 2 = 75
    // above it.
    const Bounds drawn = t.painted_texture_bounds(1);
    EXPECT_FLOAT_EQ(drawn.width, 200);
    EXPECT_FLOAT_EQ(drawn.height, 50) << "4:1 as the picture, not stretched to the square box";
    EXPECT_FLOAT_EQ(drawn.y, 75) << "centred";
}

TEST(Paint, TheFocusRingLiesOverTheSiblingsPaintedAfterIt) {
    TestAppContext t({300, 300});
    t.open_window([](Window&, App&) {
        Element list = div().flex_col().w(px(200)).p(px(20));
        for (uint64_t i = 0; i < 3; ++i) {
            // Each row white inside a white wrapper: a ring painted with its row alone would be
            // covered by the next wrapper.
            list.child(div().id("wrap", i).bg(white()).child(div().id("row", i).h(px(32)).bg(white()).focusable()));
        }
        return list;
    });
    t.press("tab");
    t.press("tab");
    // The middle row is used because it has a neighbour on both sides; 4 units past its edges is
    // already inside the next wrapper.
    ASSERT_EQ(t.window().focused_element_id(), "row#1");
    const Bounds row = t.bounds_of("row#1");
    const uint32_t below = t.painted_color_at({row.center().x, row.bottom() + 4});
    const uint32_t above = t.painted_color_at({row.center().x, row.y - 4});
    // Bits 16 to 23 hold blue and the low byte red. Plain white has 255 in both, so the strict
    // comparison fails if a sibling covers the ring.
    EXPECT_GT((below >> 16) & 0xFF, below & 0xFF) << "blue over the next row";
    EXPECT_GT((above >> 16) & 0xFF, above & 0xFF) << "and over the one before";
}

TEST(Input, ContentScrolledOutOfItsContainerCannotBeClicked) {
    TestAppContext t({300, 300});
    int clicks = 0;
    t.open_window([&](Window& w, App&) {
        ScrollHandle handle = w.scroll_handle("list");
        Element list = div().id("list").flex_col().h(px(100)).overflow_y_scroll().track_scroll(handle);
        for (int i = 0; i < 10; ++i) {
            list.child(div().id("row", static_cast<uint64_t>(i)).h(px(40)).flex_shrink_0().on_click(
                [&clicks](const ClickEvent&, EventContext&) { ++clicks; }));
        }
        return div().flex_col().child(std::move(list)).child(div().id("below").h(px(100)));
    });
    // The handle is looked up by the same name the tree uses. Ten rows of 40 in a view of 100 can
    // scroll by up to 300, so 200 is in range and brings rows 5 to 7 into view.
    t.window().scroll_handle("list").set_offset({0, 200});
    t.draw();
    EXPECT_FLOAT_EQ(t.bounds_of("row#0").y, -200);
    t.click_at({150, 150});  // where row 3 would lie without the clip
    EXPECT_EQ(clicks, 0);
    // A click on a row in view must count, which shows the handler works and the zero above comes
    // from the clip.
    t.click("row#5");
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace orvane::ui
