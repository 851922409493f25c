/*
 * Checks the layout engine by building small element trees, running layout_tree over them and
 * comparing the boxes it stores in each element with numbers worked out by hand or taken from a
 * browser. Plain cases live in tables that expect_boxes runs one by one; the scroll, list and text
 * tests drive the passes themselves. Scroll state lives outside the trees and reaches layout
 * through the context's scroll_state_for callback, so a test sets an offset or a pending item
 * before a pass and reads the clamped offset, content size and gutter after it. Text needs a
 * TextSystem in the context, which the TextLayout fixture supplies.
 */
#include "ui/layout.hpp"

#include "ui/text_system.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::ui {
namespace {

// An element's id with the bounds it must get. Positions are absolute within the viewport, not
// relative to the parent: a child at 4 px inside a container at 100 px is listed at 104.
struct WantBox {
    const char* id;
    Bounds want;
};

struct LayoutCase {
    const char* name;
    // A function rather than a ready tree, because layout_tree writes its results into the
    // elements; each run thus starts from a tree no earlier pass has touched.
    std::function<Element()> build;
    Size viewport;
    std::vector<WantBox> boxes;
};

// The size is a flex basis on the main axis, not a guarantee: such a box still shrinks when its
// line overflows, so cases that need it rigid add flex_shrink_0.
Element box(const char* id, float w, float h) { return div().id(id).w(px(w)).h(px(h)); }

// Builds the case's tree, lays it out and compares the listed boxes; elements left out of the list
// go unchecked. The context is the caller's, so scroll state or a text system can be passed in.
void expect_boxes(const LayoutCase& c, const LayoutContext& cx) {
    SCOPED_TRACE(c.name);
    Element root = c.build();
    // The root is given the whole viewport as its box. Cases that need a container of another
    // size, or one that sizes to its content, therefore nest it in an outer div.
    layout_tree(root, {0, 0, c.viewport.width, c.viewport.height}, cx);
    for (const auto& b : c.boxes) {
        SCOPED_TRACE(b.id);
        const Element* e = root.find(b.id);
        // A fatal assertion returns from this helper only, so a missing id ends the current case
        // while the caller's loop goes on to the next.
        ASSERT_NE(e, nullptr);
        const Bounds got = e->layout().bounds;
        // The tolerance absorbs float rounding in shares such as 87.5 or 62.5 without hiding an
        // error of a visible size.
        EXPECT_NEAR(got.x, b.want.x, 0.01);
        EXPECT_NEAR(got.y, b.want.y, 0.01);
        EXPECT_NEAR(got.width, b.want.width, 0.01);
        EXPECT_NEAR(got.height, b.want.height, 0.01);
    }
}

// Boxes as CSS flexbox computes them with box-sizing: border-box. The cases marked
// "(browser)" were checked against headless Chromium with scripts/layout_boxes_chromium.py.
const std::vector<LayoutCase>& flex_cases() {
    // Built on the first call and kept for the life of the program, which is what makes returning
    // a reference valid.
    static const std::vector<LayoutCase> cases = {
        {"row with gap and padding (browser)",
         [] { return div().flex_row().p(px(10)).gap(px(5)).child(box("a", 50, 20)).child(box("b", 30, 40)); },
         {400, 300},
         {{"a", {10, 10, 50, 20}}, {"b", {65, 10, 30, 40}}}},
        {"column stretches children across its width (browser)",
         [] {
             // No child has a width, so each stretches to 400 - 2 * 8 = 384. The second starts
             // after the padding, the first row and the gap: 8 + 20 + 4 = 32.
             return div().flex_col().p(px(8)).gap(px(4)).child(div().id("a").h(px(20))).child(div().id("b").h(px(30)));
         },
         {400, 300},
         {{"a", {8, 8, 384, 20}}, {"b", {8, 32, 384, 30}}}},
        {"grow shares free space by factor (browser)",
         [] {
             // The bases take 50 + 50 + 100 = 200 of 300, leaving 100 to share 1 : 3. So a grows
             // by 25 to 75 and b by 75 to 125, while c, with no grow factor, stays at 100.
             return div()
                 .flex_row()
                 .child(div().id("a").w(px(50)).flex_grow(1))
                 .child(div().id("b").w(px(50)).flex_grow(3))
                 .child(div().id("c").w(px(100)));
         },
         {300, 100},
         {{"a", {0, 0, 75, 100}}, {"b", {75, 0, 125, 100}}, {"c", {200, 0, 100, 100}}}},
        {"shrink is weighted by the flex basis (browser)",
         [] {
             // The line is 50 too long. Each item gives way by its shrink factor times its basis,
             // here 100 to 300, so a loses 12.5 and b loses 37.5.
             return div()
                 .flex_row()
                 .child(div().id("a").w(px(100)).h(px(10)))
                 .child(div().id("b").w(px(100)).h(px(10)).flex_shrink(3));
         },
         {150, 50},
         {{"a", {0, 0, 87.5f, 10}}, {"b", {87.5f, 0, 62.5f, 10}}}},
        {"max width freezes an item and the rest grows (browser)",
         [] {
             // Both start from a basis of 0 and would get 150 each. The cap holds a at 50, and the
             // space it cannot use must be handed out again, which takes b to 250.
             return div()
                 .flex_row()
                 .child(div().id("a").flex_1().max_w(px(50)).h(px(10)))
                 .child(div().id("b").flex_1().h(px(10)));
         },
         {300, 50},
         {{"a", {0, 0, 50, 10}}, {"b", {50, 0, 250, 10}}}},
        {"min width stops shrinking (browser)",
         [] {
             // The line is 60 too long, so an even split would leave both at 50. That is below a's
             // minimum, so a is frozen at 70 and b has to take the remaining cut, down to 30.
             return div()
                 .flex_row()
                 .child(div().id("a").w(px(80)).min_w(px(70)).h(px(10)))
                 .child(div().id("b").w(px(80)).h(px(10)));
         },
         {100, 50},
         {{"a", {0, 0, 70, 10}}, {"b", {70, 0, 30, 10}}}},
        {"absolute insets against the padding box (browser)",
         [] {
             // Insets count from inside the 2 px border and ignore the padding of 10. So corner
             // ends 20 px before 398 and starts at 398 - 20 - 50 = 328, cover is 396 by 296, and
             // bottom starts at 298 - 5 - 10 = 283.
             return div()
                 .relative()
                 .p(px(10))
                 .border(2)
                 .child(div().id("corner").absolute().top(px(10)).right(px(20)).w(px(50)).h(px(30)))
                 .child(div().id("cover").absolute().inset(px(0)))
                 .child(div().id("bottom").absolute().left(px(5)).bottom(px(5)).w(px(10)).h(px(10)));
         },
         {400, 300},
         {{"corner", {328, 12, 50, 30}}, {"cover", {2, 2, 396, 296}}, {"bottom", {7, 283, 10, 10}}}},
        {"justify between with centred items (browser)",
         [] {
             // The free 300 - 60 = 240 is split over the two spaces between items, 120 each, which
             // puts b at 140 and c at 280. Centring gives (100 - 20) / 2 = 40 down.
             return div()
                 .flex_row()
                 .justify_between()
                 .items_center()
                 .child(box("a", 20, 20))
                 .child(box("b", 20, 20))
                 .child(box("c", 20, 20));
         },
         {300, 100},
         {{"a", {0, 40, 20, 20}}, {"b", {140, 40, 20, 20}}, {"c", {280, 40, 20, 20}}}},
        {"wrap breaks lines and stretches them over the height (browser)",
         [] {
             return div().child(div().flex_row().flex_wrap().gap(px(10)).w(px(100)).h(px(200))
                 .child(box("a", 40, 20)).child(box("b", 40, 20)).child(box("c", 40, 20))
                 .child(box("d", 40, 20)).child(box("e", 40, 20)));
         },
         {400, 400},
         {{"a", {0, 0, 40, 20}}, {"b", {50, 0, 40, 20}}, {"c", {0, 70, 40, 20}}, {"e", {0, 140, 40, 20}}}},
        {"grow from the flex basis and freeze an item at its minimum (browser)",
         [] { return div().flex_col().child(div().id("a").flex_grow(1).min_h(px(60))).child(div().id("b").flex_grow(1)); },
         {200, 100},
         {{"a", {0, 0, 200, 60}}, {"b", {0, 60, 200, 40}}}},
        {"grow with a minimum on the second item (browser)",
         [] { return div().flex_row().child(div().id("a").flex_grow(1)).child(div().id("b").flex_grow(2).min_w(px(250))); },
         {300, 50},
         {{"a", {0, 0, 50, 50}}, {"b", {50, 0, 250, 50}}}},
        {"wrapped lines are as tall as their tallest item (browser)",
         [] {
             // 40 + 10 + 40 = 90 does not fit in 85, so b wraps. The gap is set along the row
             // only, so the second line follows at 40 with no space between them and the container
             // is 80 tall.
             return div().flex_col().items_start().child(
                 div().id("wrap").flex_row().flex_wrap().w(px(85)).gap_x(px(10))
                     .child(div().id("a").child(div().w(px(40)).h(px(40))))
                     .child(div().id("b").child(div().w(px(40)).h(px(40)))));
         },
         {200, 200},
         {{"wrap", {0, 0, 85, 80}}, {"a", {0, 0, 40, 40}}, {"b", {0, 40, 40, 40}}}},
        {"stretch reaches the item's own line (browser)",
         [] {
             // The first line is as tall as a, 60, and b stretches to that and not to the
             // container's 80. c would need 120 px in a row of 100, so it wraps and gets a line as
             // tall as its content, 20.
             return div().flex_col().items_start().child(
                 div().id("wrap").flex_row().flex_wrap().w(px(100))
                     .child(box("a", 40, 60))
                     .child(div().id("b").w(px(40)))
                     .child(div().id("c").w(px(40)).child(div().h(px(20)))));
         },
         {200, 200},
         {{"wrap", {0, 0, 100, 80}}, {"b", {40, 0, 40, 60}}, {"c", {0, 60, 40, 20}}}},
        {"a single wrapped line obeys align-content (browser)",
         [] {
             // With content_center the line keeps its natural height of 20 and moves to (100 - 20)
             // / 2 = 40. Since b stretches to the line, it is 20 tall, not 100.
             return div().child(div().flex_row().flex_wrap().content_center().w(px(100)).h(px(100))
                                    .child(box("a", 40, 20)).child(div().id("b").w(px(40))));
         },
         {200, 200},
         {{"a", {0, 40, 40, 20}}, {"b", {40, 40, 40, 20}}}},
        {"a single wrapped line stretches by default (browser)",
         [] {
             // The same tree without content_center: the single line now takes the full 100 px,
             // and b stretches with it while a keeps its fixed height.
             return div().child(div().flex_row().flex_wrap().w(px(100)).h(px(100))
                                    .child(box("a", 40, 20)).child(div().id("b").w(px(40))));
         },
         {200, 200},
         {{"a", {0, 0, 40, 20}}, {"b", {40, 0, 40, 100}}}},
        {"a wrapping container without a width takes its content's width (browser)",
         [] {
             // The start alignment stops the containers from stretching, so each is sized by its
             // content. The first would like 120 px but gets the available 100, fits two boxes per
             // line and ends up 20 tall; the second needs only 30 + 4 + 30 = 64.
             return div().flex_col().items_start()
                 .child(div().id("wrap").flex_row().flex_wrap()
                            .child(box("a", 40, 10)).child(box("b", 40, 10)).child(box("c", 40, 10)))
                 .child(div().id("narrow").flex_row().flex_wrap().gap(px(4)).child(box("d", 30, 10)).child(box("e", 30, 10)));
         },
         {100, 200},
         {{"wrap", {0, 0, 100, 20}}, {"c", {0, 10, 40, 10}}, {"narrow", {0, 20, 64, 10}}, {"e", {34, 20, 30, 10}}}},
        {"overflowing justify between falls back to start (browser)",
         [] {
             // Three rigid items of 50 in a row of 100 leave -50 of free space. Negative space is
             // not shared out between the items: they are packed from the start and c runs over
             // the end.
             return div().flex_row().justify_between().child(div().id("a").w(px(50)).flex_shrink_0())
                 .child(div().w(px(50)).flex_shrink_0()).child(div().id("c").w(px(50)).flex_shrink_0());
         },
         {100, 50},
         {{"a", {0, 0, 50, 50}}, {"c", {100, 0, 50, 50}}}},
        {"overflowing justify around falls back to start (browser)",
         [] {
             // Sharing out -50 here would give each item -16.7, half of it on either side, and
             // push a to about -8.3. The fallback keeps a at 0.
             return div().flex_row().justify_around().child(div().id("a").w(px(50)).flex_shrink_0())
                 .child(div().w(px(50)).flex_shrink_0()).child(div().id("c").w(px(50)).flex_shrink_0());
         },
         {100, 50},
         {{"a", {0, 0, 50, 50}}, {"c", {100, 0, 50, 50}}}},
        {"overflowing justify evenly falls back to start (browser)",
         [] {
             // Here the -50 would fall into four equal parts and put a at -12.5; again the
             // fallback keeps it at 0.
             return div().flex_row().justify_evenly().child(div().id("a").w(px(50)).flex_shrink_0())
                 .child(div().w(px(50)).flex_shrink_0()).child(div().id("c").w(px(50)).flex_shrink_0());
         },
         {100, 50},
         {{"a", {0, 0, 50, 50}}, {"c", {100, 0, 50, 50}}}},
        {"overflowing justify centre spills over both ends (browser)",
         [] {
             // Centring has no such fallback: the excess of 50 is split over both ends, so a
             // starts at -25 and b ends at 125.
             return div().flex_row().justify_center().child(div().id("a").w(px(100)).flex_shrink_0())
                 .child(div().id("b").w(px(50)).flex_shrink_0());
         },
         {100, 50},
         {{"a", {-25, 0, 100, 50}}, {"b", {75, 0, 50, 50}}}},
        {"an absolute child without insets sits at its static position (browser)",
         [] {
             // With no inset on an axis, the parent's alignment places the child as if it were the
             // sole item: (110 - 60) / 2 = 25 and (100 - 40) / 2 = 30. In the second parent only
             // top is set, so x still comes from justify_end, 110 - 5 - 60 = 45, while y is 100 +
             // 3, where items_end would have put it lower.
             return div()
                 .child(div().id("parent").relative().flex_row().justify_center().items_center().w(px(110)).h(px(100))
                            .child(div().id("abs").absolute().w(px(60)).h(px(40))))
                 .child(div().id("parent2").relative().flex_row().justify_end().items_end().p(px(5)).w(px(110)).h(px(100))
                            .child(div().id("abs2").absolute().top(px(3)).w(px(60)).h(px(40))));
         },
         {300, 200},
         {{"abs", {25, 30, 60, 40}}, {"abs2", {45, 103, 60, 40}}}},
        {"wrap with content packed at the start",
         [] {
             // Packed lines keep their height of 20, so the second starts at 20 + 10 = 30 instead
             // of the 70 that stretched lines give.
             return div().child(div().flex_row().flex_wrap().content_start().gap(px(10)).w(px(100)).h(px(200))
                 .child(box("a", 40, 20)).child(box("b", 40, 20)).child(box("c", 40, 20)));
         },
         {400, 400},
         {{"c", {0, 30, 40, 20}}}},
        {"margins offset items and count in the line (browser)",
         [] { return div().flex_row().child(div().id("a").m(px(5)).w(px(20)).h(px(20))).child(box("b", 10, 10)); },
         {200, 100},
         {{"a", {5, 5, 20, 20}}, {"b", {30, 0, 10, 10}}}},
        {"fractions of the parent and full size",
         [] {
             // Fractions refer to the parent's content box: a quarter of 440 - 40 is 100, and the
             // full height is 100 - 40 = 60. The growing item takes the remaining 300.
             return div().flex_row().p(px(20))
                 .child(div().id("quarter").w(relative(0.25f)).h_full())
                 .child(div().id("rest").flex_1());
         },
         {440, 100},
         {{"quarter", {20, 20, 100, 60}}, {"rest", {120, 20, 300, 60}}}},
        {"block children stack and size the parent to content (browser)",
         [] {
             // The group has no height of its own and gets 4 + 20 + 10 + 4 = 38, which is where
             // the next item starts. Its children fill the width inside the padding, 200 - 8 =
             // 192.
             return div().flex_col().child(div().id("group").p(px(4)).child(div().id("x").h(px(20))).child(div().id("y").h(px(10))))
                 .child(div().id("after").h(px(5)));
         },
         {200, 300},
         {{"group", {0, 0, 200, 38}}, {"x", {4, 4, 192, 20}}, {"y", {4, 24, 192, 10}}, {"after", {0, 38, 200, 5}}}},
        {"rows in a scroll column shrink unless told not to (browser)",
         [] {
             // The rows need 120 in 100. The last one refuses to shrink, so the first two lose 10
             // each. After that nothing overflows, which is why the rows still have the full width
             // of 200 and no gutter is taken.
             return div().child(div().flex_col().h(px(100)).overflow_y_scroll()
                                    .child(div().id("s0").h(px(40))).child(div().id("s1").h(px(40)))
                                    .child(div().id("k0").h(px(40)).flex_shrink_0()));
         },
         {200, 300},
         {{"s0", {0, 0, 200, 30}}, {"s1", {0, 30, 200, 30}}, {"k0", {0, 60, 200, 40}}}},
        {"relative offset moves only the item",
         [] { return div().flex_row().child(div().id("a").relative().left(px(7)).top(px(3)).w(px(10)).h(px(10))).child(box("b", 10, 10)); },
         {100, 100},
         {{"a", {7, 3, 10, 10}}, {"b", {10, 0, 10, 10}}}},
        {"the pill tab bar: fixed height, centred items",
         [] {
             // The bar takes its width from its content, 4 + 112 + 4 + 112 + 4 = 236. Its 32 px
             // include the vertical padding, leaving 28, exactly the height of the tabs.
             return div().flex_row().items_start().child(
                 div().id("bar").flex_row().h(px(32)).py(px(2)).px(px(4)).gap(px(4)).items_center().rounded_full()
                     .child(div().id("t1").h(px(28)).min_w(px(112)))
                     .child(div().id("t2").h(px(28)).min_w(px(112))));
         },
         {800, 100},
         {{"bar", {0, 0, 236, 32}}, {"t1", {4, 2, 112, 28}}, {"t2", {120, 2, 112, 28}}}},
    };
    return cases;
}

TEST(Layout, FlexCasesGiveTheExpectedBoxes) {
    // A bare context is enough: the table holds no text, and its one scroll container lays out
    // without a scroll_state_for callback.
    LayoutContext cx;
    for (const auto& c : flex_cases()) expect_boxes(c, cx);
}

// Three passes over freshly built trees that share nothing but the scroll state: the first fills
// in the content size, the second clamps a too large offset, the third serves a request to show an
// item.
TEST(Layout, ScrollContainerKeepsContentSizeAndAppliesOffset) {
    std::map<std::string, std::shared_ptr<ScrollState>> states;
    LayoutContext cx;
    // Makes the state when an id is first asked for and hands back the same object afterwards.
    // That is how an offset outlives the tree, which is rebuilt for each pass.
    cx.scroll_state_for = [&](const ElementId& id) {
        auto& s = states[id];
        if (!s) s = std::make_shared<ScrollState>();
        return s;
    };
    auto build = [] {
        Element list = div().id("list").flex_col().h(px(100)).overflow_y_scroll();
        // Without flex_shrink_0 the rows would shrink to fit, as in CSS.
        for (int i = 0; i < 5; ++i) list.child(div().id("row", static_cast<uint64_t>(i)).h(px(40)).flex_shrink_0());
        return div().flex_col().child(std::move(list));
    };
    Element first = build();
    // Five rows of 40 make 200 px of content in a view of 100, so the last row starts at 160, well
    // outside the view.
    layout_tree(first, {0, 0, 200, 300}, cx);
    EXPECT_FLOAT_EQ(first.find("row#4")->layout().bounds.y, 160) << "rows keep their height in a scroll container";
    ASSERT_TRUE(states.count("list"));
    EXPECT_FLOAT_EQ(states["list"]->content.height, 200);

    states["list"]->offset = {0, 500};  // clamped to content - viewport
    Element second = build();
    layout_tree(second, {0, 0, 200, 300}, cx);
    // Layout writes the clamped value, 200 - 100 = 100, back to the state, and the rows are placed
    // with it: row 0 moves to -100. The clip stays with the container and does not scroll.
    EXPECT_FLOAT_EQ(states["list"]->offset.y, 100);
    EXPECT_FLOAT_EQ(second.find("row#0")->layout().bounds.y, -100);
    EXPECT_FLOAT_EQ(second.find("row#0")->layout().clip.y, 0) << "children are clipped to the container";
    EXPECT_FLOAT_EQ(second.find("row#0")->layout().clip.height, 100);

    states["list"]->pending_item = 1;  // bring row 1 into view from above
    Element third = build();
    layout_tree(third, {0, 0, 200, 300}, cx);
    // From an offset of 100, row 1 at 40 to 80 lies above the view, so the least move that shows
    // it puts its top at the view's top.
    EXPECT_FLOAT_EQ(states["list"]->offset.y, 40);
}

// A vertical scroll container that overflows keeps a gutter for its bar (classic scroll bars of
// 10 px in the browser, overflow auto); one whose content fits gives its content the full width.
TEST(Layout, AnOverflowingScrollColumnKeepsAGutterForItsBar) {
    const LayoutCase cases[] = {
        {"overflowing column, with padding (browser)",
         [] {
             // 160 px of rows in 100 overflow, so the width left for them is 200 minus 10 for the
             // gutter minus 2 * 4 of padding, 182.
             return div().child(div().flex_col().h(px(100)).px(px(4)).overflow_y_scroll()
                                    .child(div().id("a").h(px(80)).flex_shrink_0())
                                    .child(div().id("b").h(px(80)).flex_shrink_0()));
         },
         {200, 300},
         {{"a", {4, 0, 182, 80}}, {"b", {4, 80, 182, 80}}}},
        {"column whose content fits (browser)",
         [] {
             // A row of 60 in 100 leaves nothing to scroll, so the row keeps the full width.
             return div().child(div().flex_col().h(px(100)).overflow_y_scroll().child(div().id("a").h(px(60)).flex_shrink_0()));
         },
         {200, 300},
         {{"a", {0, 0, 200, 60}}}},
    };
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    for (const auto& c : cases) expect_boxes(c, cx);
    // With kept scroll state the decision carries over to the next frame, and flips back once
    // the content fits.
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    auto build = [](float row) {
        return div().child(div().id("list").flex_col().h(px(100)).overflow_y_scroll().child(
            div().id("a").h(px(row)).flex_shrink_0()));
    };
    // The order matters, as the frames share one state. The first finds the overflow, the second
    // starts with the gutter already on and must not flip back because of it, and the third, with
    // a row of 50, must drop it. The widths are 190, 190 and 200.
    for (const float row : {150.0f, 150.0f, 50.0f}) {
        Element root = build(row);
        layout_tree(root, {0, 0, 200, 300}, cx);
        EXPECT_FLOAT_EQ(root.find("a")->layout().bounds.width, row > 100 ? 190 : 200) << row;
        EXPECT_EQ(state->gutter, row > 100);
    }
}

// Checks culling: a row outside the view still gets its place and counts in the content size, but
// its children are left without boxes.
TEST(Layout, AScrollColumnLaysOutOnlyTheRowsInView) {
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    auto build = [] {
        // A height of 20 plus a gap of 2 puts the rows 22 px apart after 4 px of padding, so row i
        // starts at 4 + 22 * i in the content. The positions expected below follow from that.
        Element list = div().id("list").flex_col().gap(px(2)).p(px(4)).h(px(100)).overflow_y_scroll();
        for (int i = 0; i < 1000; ++i) {
            list.child(div().id("row", static_cast<uint64_t>(i)).h(px(20)).flex_shrink_0().child(div().id("cell", static_cast<uint64_t>(i)).w(px(30)).h(px(10))));
        }
        return div().flex_col().w(px(300)).child(std::move(list));
    };
    Element root = build();
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_FLOAT_EQ(state->content.height, 4 + 1000 * 20 + 999 * 2 + 4);
    // Row 50 starts at 1104 in a view of 100. Its width is what padding and gutter leave, 300 - 8
    // - 10 = 282.
    const Element* far = root.find("row#50");
    EXPECT_TRUE(far->layout().culled) << "far out of view";
    EXPECT_EQ(far->layout().bounds, (Bounds{4, 4 + 50 * 22, 282, 20})) << "placed all the same";
    EXPECT_EQ(root.find("cell#50")->layout().bounds, Bounds{}) << "what it holds is never laid out";
    // The new offset goes into the shared state; the rebuilt tree picks it up through the
    // callback.
    state->offset.y = 22 * 500;
    Element again = build();
    layout_tree(again, {0, 0, 300, 400}, cx);
    // Row 500 starts at 4 + 500 * 22 in the content, which is 4 px below the viewport's top;
    // the rows leave the scroll bar's gutter free.
    EXPECT_EQ(again.find("row#500")->layout().bounds, (Bounds{4, 4, 282, 20}));
    EXPECT_EQ(again.find("cell#500")->layout().bounds, (Bounds{4, 4, 30, 10}));
    EXPECT_EQ(again.find("row#503")->layout().bounds, (Bounds{4, 70, 282, 20}));
    // At this offset of 11000, row 499 spans -18 to 2 and row 498 spans -40 to -20. At the other
    // end row 504 spans 92 to 112 and row 505 starts at 114, past the view's 100.
    EXPECT_FALSE(again.find("row#499")->layout().culled) << "its last 2 px show above the gap before row 500";
    EXPECT_TRUE(again.find("row#498")->layout().culled);
    EXPECT_FALSE(again.find("row#504")->layout().culled) << "cut by the viewport's bottom edge";
    EXPECT_TRUE(again.find("row#505")->layout().culled);
    EXPECT_TRUE(again.find("row#0")->layout().culled);
    // Row 10 lies far above the current view, so it is aligned with the top edge. That gives 4 +
    // 220 = 224 and leaves the list's top padding out of sight.
    state->pending_item = 10;
    Element third = build();
    layout_tree(third, {0, 0, 300, 400}, cx);
    EXPECT_FLOAT_EQ(state->offset.y, 4 + 10 * 22) << "scrolled up to bring row 10 to the top";
    EXPECT_FALSE(third.find("row#10")->layout().culled);
    EXPECT_EQ(third.find("cell#10")->layout().bounds, (Bounds{4, 0, 30, 10}));
}

// A tree that is kept and laid out again, as benchmarks and tests do, keeps the rows' places
// from its second layout on; an edit of any element layout has read throws them away.
TEST(Layout, ARowListLaidOutAgainFollowsTheScrollAndAnyEdit) {
    // One tree is used throughout, unlike in the test above, so each step also checks that results
    // left by the previous pass do not leak into the next.
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    Element root = div().flex_col().w(px(300)).child(div().id("list").flex_col().h(px(100)).overflow_y_scroll());
    for (int i = 0; i < 100; ++i) {
        root.children_mut()[0].child(div().id("row", static_cast<uint64_t>(i)).h(px(20)).flex_shrink_0().child(
            div().id("cell", static_cast<uint64_t>(i)).w(px(30)).h(px(10))));
    }
    // Fetched only after the last row is added, since adding children can move the earlier ones
    // and leave a reference dangling.
    Element& row3 = root.children_mut()[0].children_mut()[3];
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_FALSE(root.find("row#4")->layout().culled);
    EXPECT_TRUE(root.find("row#60")->layout().culled);

    // Row 60 starts at 1200 and lands on the view's top. Rows 0 to 4, laid out in the first pass,
    // must now be marked as culled.
    state->offset.y = 20 * 60;
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_TRUE(root.find("row#4")->layout().culled) << "left the view";
    EXPECT_FALSE(root.find("row#60")->layout().culled);
    EXPECT_EQ(root.find("row#60")->layout().bounds, (Bounds{0, 0, 290, 20}));
    EXPECT_EQ(root.find("cell#60")->layout().bounds, (Bounds{0, 0, 30, 10}));
    EXPECT_FLOAT_EQ(state->content.height, 2000);

    state->offset.y = 20 * 58;  // the places kept from the last layout serve this one
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_FALSE(root.find("row#58")->layout().culled) << "came into view";
    EXPECT_EQ(root.find("row#58")->layout().bounds, (Bounds{0, 0, 290, 20}));
    EXPECT_EQ(root.find("cell#60")->layout().bounds, (Bounds{0, 40, 30, 10}));
    // Row 64 starts at 1280 - 1160 = 120, below the view's 100, though the previous pass showed it
    // at 80.
    EXPECT_TRUE(root.find("row#64")->layout().culled) << "left the view";

    state->offset.y = 20 * 60;
    // Row 3 grows from 20 to 40, so each row after it moves down by 20: row 60 now starts at 1220,
    // which is 20 at an offset of 1200. Places kept from before the edit would put it at 0.
    row3.h(px(40));  // taken before the first layout: the setter itself must count as an edit
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_EQ(root.find("row#60")->layout().bounds, (Bounds{0, 20, 290, 20})) << "20 px lower";
    EXPECT_EQ(root.find("cell#60")->layout().bounds, (Bounds{0, 20, 30, 10}));
    EXPECT_FLOAT_EQ(state->content.height, 2020);

    // Keeps rows 0 to 49, 49 * 20 + 40 = 1020 px with the taller row 3. The offset of 1200 is now
    // past the end and must come back to 920, where the last row is in view.
    root.children_mut()[0].children_mut().resize(50);
    layout_tree(root, {0, 0, 300, 400}, cx);
    EXPECT_FLOAT_EQ(state->offset.y, 1020 - 100) << "clamped to the shorter list";
    EXPECT_FLOAT_EQ(state->content.height, 1020);
    EXPECT_FALSE(root.find("row#49")->layout().culled);

    // The same along a row that scrolls sideways.
    auto sideways = std::make_shared<ScrollState>();
    // Swaps in a fresh state, so the strip does not inherit the list's offset or content size.
    cx.scroll_state_for = [&](const ElementId&) { return sideways; };
    Element strip = div().w(px(300)).child(div().id("strip").flex_row().h(px(50)).overflow_x_scroll());
    for (int i = 0; i < 100; ++i) {
        strip.children_mut()[0].child(div().id("tile", static_cast<uint64_t>(i)).w(px(30)).flex_shrink_0());
    }
    layout_tree(strip, {0, 0, 300, 400}, cx);
    // The second pass is deliberate: places are kept from then on, so the scrolled pass that
    // follows runs against kept ones.
    layout_tree(strip, {0, 0, 300, 400}, cx);
    // At an offset of 1515, tile 49 ends at 1500 and is gone, tile 50 starts at -15, tile 60 spans
    // 285 to 315 across the right edge at 300, and tile 61 starts at 315. The tiles stay 50 px
    // tall: overflowing sideways takes no gutter from the height here.
    sideways->offset.x = 30 * 50 + 15;
    layout_tree(strip, {0, 0, 300, 400}, cx);
    EXPECT_TRUE(strip.find("tile#49")->layout().culled);
    EXPECT_EQ(strip.find("tile#50")->layout().bounds, (Bounds{-15, 0, 30, 50}));
    EXPECT_FALSE(strip.find("tile#60")->layout().culled) << "cut by the view's right edge";
    EXPECT_TRUE(strip.find("tile#61")->layout().culled);
    EXPECT_TRUE(strip.find("tile#5")->layout().culled);
}

// A scroll container places every item where a container that only clips would, whether its
// items take the one-pass placement or the general algorithm, and only lays out fewer of them.
// Both scroll and clip on both axes, so that neither keeps a gutter for a bar.
TEST(Layout, AScrollContainerPlacesItsItemsAsAClippingOneDoes) {
    // One way of filling a container. list gives the bare container, to which the test adds id,
    // size and overflow; item gives the i-th child, whose first child must be the cell, as the
    // comparison reads it from there. sideways picks the axis the offset applies to.
    struct Case {
        const char* name;
        std::function<Element()> list;
        std::function<Element(uint64_t)> item;
        bool sideways = false;
    };
    // The item functions hold this by reference, so it has to be declared before the table and
    // outlive it.
    auto cell = [](uint64_t i) { return div().id("cell", i).w(px(30)).h(px(10)); };
    const std::vector<Case> cases = {
        {"fixed rows with a gap and padding", [] { return div().flex_col().gap(px(2)).p(px(4)); },
         [&](uint64_t i) { return div().id("item", i).h(px(20)).flex_shrink_0().child(cell(i)); }},
        {"narrower rows with margins, centred across", [] { return div().flex_col().items_center(); },
         [&](uint64_t i) { return div().id("item", i).w(px(200)).h(px(20)).m(px(3)).flex_shrink_0().child(cell(i)); }},
        {"a block of rows", [] { return div().p(px(5)); },
         [&](uint64_t i) { return div().id("item", i).h(px(15)).child(cell(i)); }},
        {"rows as tall as what they hold", [] { return div().flex_col(); },
         [&](uint64_t i) { return div().id("item", i).flex_shrink_0().p(px(i % 3)).child(cell(i)); }},
        {"rows moved by an inset", [] { return div().flex_col(); },
         [&](uint64_t i) { return div().id("item", i).relative().top(px(5)).h(px(20)).flex_shrink_0().child(cell(i)); }},
        {"hidden rows and an absolute child among them", [] {
             // The overlay is added before the items and takes no room in the column. It scrolls
             // with the content, which is checked separately at the end of the loop.
             return div().flex_col().relative().child(div().id("overlay").absolute().top(px(0)).w(px(10)).h(px(10)));
         },
         [&](uint64_t i) {
             // Hides rows 1, 5, 9 and so on. Hidden rows take no space, so the rows after them
             // move up and a row's place cannot be had from its index alone.
             Element row = div().id("item", i).h(px(20)).flex_shrink_0().child(cell(i));
             return i % 4 == 1 ? std::move(row).hidden() : std::move(row);
         }},
        {"rows that shrink to fit", [] { return div().flex_col(); },
         [&](uint64_t i) { return div().id("item", i).h(px(20)).min_h(px(10)).child(cell(i)); }},
        {"rows with a basis", [] { return div().flex_col(); },
         [&](uint64_t i) { return div().id("item", i).flex_basis(px(20)).flex_shrink_0().child(cell(i)); }},
        {"rows at the end", [] { return div().flex_col().justify_end(); },
         [&](uint64_t i) { return div().id("item", i).h(px(20)).flex_shrink_0().child(cell(i)); }},
        {"a sideways strip", [] { return div().flex_row().gap(px(4)); },
         [&](uint64_t i) { return div().id("item", i).w(px(40)).flex_shrink_0().child(cell(i)); }, true},
    };
    constexpr uint64_t items = 60;
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    for (const auto& c : cases) {
        // Zero covers the start of the list; 130 is not a multiple of the row heights, so in most
        // cases a row is cut by the view's edge.
        for (const float offset : {0.0f, 130.0f}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset));
            // The two trees differ in nothing but the overflow mode, so a difference in the boxes
            // can come only from the scrolling path.
            auto build = [&](bool scrolls) {
                Element list = c.list().id("list").w(px(300)).h(px(100));
                if (scrolls) {
                    list.overflow_scroll();
                } else {
                    list.overflow_hidden();
                }
                for (uint64_t i = 0; i < items; ++i) list.child(c.item(i));
                return div().flex_col().w(px(300)).child(std::move(list));
            };
            *state = ScrollState{};
            (c.sideways ? state->offset.x : state->offset.y) = offset;
            Element scrolled = build(true);
            layout_tree(scrolled, {0, 0, 300, 400}, cx);
            // Read after the pass, as layout may have clamped the requested offset; the comparison
            // needs the value the items were really placed with.
            const Point off = state->offset;
            Element clipped = build(false);
            layout_tree(clipped, {0, 0, 300, 400}, cx);
            int laid_out = 0;
            for (uint64_t i = 0; i < items; ++i) {
                SCOPED_TRACE(i);
                const Element& got = *scrolled.find(element_id("item", i));
                const Element& want = *clipped.find(element_id("item", i));
                ASSERT_EQ(got.layout().displayed, want.layout().displayed);
                // A hidden item has no box worth comparing; what matters is that both trees agree
                // that it is hidden.
                if (!want.layout().displayed) continue;
                const Bounds a = got.layout().bounds, b = want.layout().bounds;
                // The clipping container does not scroll, so adding the offset turns a scrolled
                // position back into the unscrolled one.
                EXPECT_NEAR(a.x + off.x, b.x, 0.01);
                EXPECT_NEAR(a.y + off.y, b.y, 0.01);
                EXPECT_NEAR(a.width, b.width, 0.01);
                EXPECT_NEAR(a.height, b.height, 0.01);
                // Culled items have had their own box checked by now, but their cell was never
                // laid out, so there is nothing further to compare.
                if (got.layout().culled) continue;
                ++laid_out;
                const Bounds ca = got.children()[0].layout().bounds, cb = want.children()[0].layout().bounds;
                EXPECT_NEAR(ca.x + off.x, cb.x, 0.01);
                EXPECT_NEAR(ca.y + off.y, cb.y, 0.01);
            }
            // At least one item must have been compared down to its cell, or the checks above
            // would pass on an empty view. The upper limit shows that culling took place: the
            // shortest rows are 10 px, so a view of 100 touches about 11 of them.
            EXPECT_GE(laid_out, 1);
            EXPECT_LE(laid_out, 20) << "of " << items;
            // Present in one case only; in the others the lookup gives null and the check is
            // skipped.
            if (const Element* overlay = scrolled.find("overlay")) {
                EXPECT_NEAR(overlay->layout().bounds.y + off.y, clipped.find("overlay")->layout().bounds.y, 0.01);
            }
        }
    }
}

// Unlike the culled rows above, items of a uniform list outside the view are not in the tree at
// all: the callback is asked for a half-open range [b, e) and makes just those.
TEST(Layout, UniformListBuildsOnlyVisibleRows) {
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    // Logs each range the list asks for, so the test can check both how many items were built and
    // how often the callback ran.
    std::vector<std::pair<size_t, size_t>> ranges;
    auto build = [&] {
        return div().flex_col().child(uniform_list("list", 1000, 20, [&](size_t b, size_t e) {
                                          ranges.emplace_back(b, e);
                                          std::vector<Element> rows;
                                          for (size_t i = b; i < e; ++i) rows.push_back(div().id("item", i));
                                          return rows;
                                      }).h(px(100)));
    };
    Element root = build();
    layout_tree(root, {0, 0, 300, 400}, cx);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, 0u);
    // Five rows of 20 fill the 100 px; the limit of 7 leaves the list room for a little extra
    // without fixing how much.
    EXPECT_LE(ranges[0].second, 7u);
    state->pending_item = 500;
    Element again = build();
    layout_tree(again, {0, 0, 300, 400}, cx);
    // Item 500 spans 10000 to 10020 and lies below the view, so the least scroll lines up its
    // bottom edge: 10020 - 100 = 9920. Its top then shows at 80. The range must be chosen after
    // this scroll is applied, or the item would be missing from the tree.
    EXPECT_FLOAT_EQ(state->offset.y, 500 * 20 + 20 - 100);
    const Element* item = again.find("item#500");
    ASSERT_NE(item, nullptr);
    EXPECT_FLOAT_EQ(item->layout().bounds.y, 80);
    EXPECT_FLOAT_EQ(item->layout().bounds.height, 20);
    EXPECT_EQ(again.find("item#0"), nullptr);
}

TEST(Layout, HorizontalUniformListBuildsOnlyVisibleItemsAndCentresOnRequest) {
    auto state = std::make_shared<ScrollState>();
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return state; };
    std::vector<std::pair<size_t, size_t>> ranges;
    auto build = [&] {
        return div().flex_col().child(horizontal_uniform_list("strip", 100, 116, [&](size_t b, size_t e) {
                                          ranges.emplace_back(b, e);
                                          std::vector<Element> items;
                                          for (size_t i = b; i < e; ++i) items.push_back(div().id("card", i));
                                          return items;
                                      }).w(px(300)).h(px(118)));
    };
    Element root = build();
    layout_tree(root, {0, 0, 400, 400}, cx);
    ASSERT_EQ(ranges.size(), 1u);
    // Items 0 to 2 already cover 348 of the 300 px; the range asked for holds one more, ending
    // before 4.
    EXPECT_EQ(ranges[0], (std::pair<size_t, size_t>{0, 4}));
    EXPECT_FLOAT_EQ(state->content.width, 100 * 116);
    EXPECT_FLOAT_EQ(root.find("card#1")->layout().bounds.x, 116);
    EXPECT_FLOAT_EQ(root.find("card#1")->layout().bounds.height, 118);

    // Least scroll: item 10 ends at the right edge.
    state->pending_item = 10;
    Element nearest = build();
    layout_tree(nearest, {0, 0, 400, 400}, cx);
    // Item 10 ends at 11 * 116 = 1276, so an offset of 976 brings that edge to the right side of
    // the view.
    EXPECT_FLOAT_EQ(state->offset.x, 11 * 116 - 300);
    EXPECT_FLOAT_EQ(nearest.find("card#10")->layout().bounds.right(), 300);

    // Centred, and clamped at the end.
    ScrollHandle handle;
    handle.scroll_to_item_centered(20);
    // The callback captured the variable, not the object, so from here on layout uses the handle's
    // state and the offset reached so far is left behind.
    state = handle.state();
    Element centred = build();
    layout_tree(centred, {0, 0, 400, 400}, cx);
    // The item's middle, 2320 + 58 = 2378, is put at the view's middle, 150, giving 2228.
    EXPECT_FLOAT_EQ(state->offset.x, 20 * 116 + 58 - 150);
    handle.scroll_to_item_centered(99);
    Element last = build();
    layout_tree(last, {0, 0, 400, 400}, cx);
    // Centring item 99 would need 11392, but the content ends at 11600 and the largest offset is
    // 11300. The request is cleared even though it could not be met in full.
    EXPECT_FLOAT_EQ(state->offset.x, 100 * 116 - 300);
    EXPECT_FALSE(state->pending_item);
}

TEST(Layout, HorizontalListStrategiesPlaceTheItemAtAnEdgeOrTheMiddle) {
    ScrollHandle handle;
    LayoutContext cx;
    cx.scroll_state_for = [&](const ElementId&) { return handle.state(); };
    auto build = [] {
        return div().flex_col().child(horizontal_uniform_list("strip", 100, 84, [](size_t b, size_t e) {
                                          std::vector<Element> items;
                                          for (size_t i = b; i < e; ++i) items.push_back(div().id("card", i));
                                          return items;
                                      }).w(px(500)).h(px(100)));
    };
    // left is where the item must appear in a strip of 500 with items of 84: 0 for Leading, 500 -
    // 84 = 416 for Trailing, 250 - 42 = 208 for Center. For item 40, at 3360, these mean offsets
    // of 3360, 2944 and 3152.
    struct Case {
        size_t item;
        ScrollStrategy strategy;
        float left;  // the item's left edge in the strip
    };
    const Case cases[] = {
        {40, ScrollStrategy::Leading, 0},
        {40, ScrollStrategy::Trailing, 500 - 84},
        {40, ScrollStrategy::Center, 250 - 42},
        {0, ScrollStrategy::Trailing, 0},          // clamped at the start
        {99, ScrollStrategy::Leading, 500 - 84},   // clamped at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " " << static_cast<int>(c.strategy));
        // Starts each case from the same offset, so that its result cannot come from where the
        // previous case had scrolled to.
        handle.set_offset({});
        handle.scroll_to_item(c.item, c.strategy);
        Element root = build();
        layout_tree(root, {0, 0, 600, 400}, cx);
        const Element* card = root.find(element_id("card", c.item));
        ASSERT_NE(card, nullptr);
        EXPECT_FLOAT_EQ(card->layout().bounds.x, c.left);
        EXPECT_FALSE(handle.state()->pending_item);
    }
    // The call without a strategy keeps the least scroll: a visible item stays where it is.
    handle.set_offset({84 * 10, 0});
    // Item 12 spans 1008 to 1092, inside the 840 to 1340 now in view, so the offset must not
    // change.
    handle.scroll_to_item(12);
    Element root = build();
    layout_tree(root, {0, 0, 600, 400}, cx);
    EXPECT_FLOAT_EQ(handle.offset().x, 840);
}

// Gives each test a context with the shared text system. Expected widths are measured with the
// same system and not written out as constants, except where a test compares with boxes from the
// browser.
class TextLayout : public ::testing::Test {
protected:
    void SetUp() override {
        ts_ = TextSystem::shared();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // ts_ without checking it.
        ASSERT_NE(ts_, nullptr) << "fonts-inter and fonts-dejavu-core must be installed";
        cx_.text_system = ts_;
    }
    // The width of the text on a single line in the default style at the given size, used as the
    // reference for what layout should give an unwrapped run.
    float width_of(const std::string& s, float size = 16) const {
        ResolvedTextStyle st;
        st.size = size;
        return ts_->measure_width(st, s);
    }
    TextSystem* ts_ = nullptr;
    LayoutContext cx_;
};

TEST_F(TextLayout, TextSizesToItsWidthOnOneLine) {
    // items_start and a row without grow factors let the element take its natural size on both
    // axes, which is what is measured here.
    Element root = div().flex_row().items_start().child(div().id("t").text_sm().child("Video Library"));
    layout_tree(root, {0, 0, 800, 100}, cx_);
    const auto& b = root.find("t")->layout().bounds;
    EXPECT_NEAR(b.width, width_of("Video Library", 14), 0.05);
    EXPECT_FLOAT_EQ(b.height, 14 * default_line_height_factor);
    // Layout and width_of share one text system, so an error in it would cancel out above. This
    // coarse range in pixels catches that.
    EXPECT_GT(b.width, 60);
    EXPECT_LT(b.width, 110);
}

TEST_F(TextLayout, TextWrapsAtWordsWithinTheBoxWidth) {
    const std::string message = "The scan worker stopped before it reported completion of the batch.";
    Element root = div().flex_col().child(div().id("t").w(px(120)).line_height(px(20)).child(message));
    layout_tree(root, {0, 0, 800, 400}, cx_);
    const Element* t = root.find("t");
    // A string passed to child() becomes a child element of its own, and that element, not the box
    // around it, holds the lines.
    const Element& run = t->children()[0];
    ASSERT_GT(run.layout().lines.size(), 2u);
    for (const auto& line : run.layout().lines) EXPECT_LE(line.width, 120.01f);
    EXPECT_FLOAT_EQ(t->layout().bounds.height, 20.0f * static_cast<float>(run.layout().lines.size()));
    std::string rejoined;
    for (const auto& line : run.layout().lines) {
        // begin and end index into the message and leave out the space at which a line broke.
        // Putting one space back between lines must give the original, which shows that no word
        // was lost, repeated or reordered.
        if (!rejoined.empty()) rejoined += ' ';
        rejoined += message.substr(line.begin, line.end - line.begin);
    }
    EXPECT_EQ(rejoined, message);
}

TEST_F(TextLayout, TruncatedTextEndsWithAnEllipsisInsideTheBox) {
    Element root = div().flex_row().child(div().id("t").w(px(60)).truncate().child("Quad A freestyle over the river"));
    layout_tree(root, {0, 0, 800, 100}, cx_);
    const Element& run = root.find("t")->children()[0];
    ASSERT_EQ(run.layout().lines.size(), 1u);
    EXPECT_TRUE(run.layout().lines[0].ellipsis);
    EXPECT_LE(run.layout().lines[0].width, 60.01f);
    // Some of the text has to survive; an ellipsis alone would also have fitted the box.
    EXPECT_GT(run.layout().lines[0].end, 0u);
}

TEST_F(TextLayout, FlexItemDoesNotShrinkBelowItsLongestWord) {
    const std::string word = "Supercalifragilistic";
    // An item does not shrink below its min-content width, and a single word cannot be broken, so
    // t keeps the word's width even though the row is only 40 px. The empty box has no content to
    // protect and gives up all its 30 px.
    Element root =
        div().child(div().flex_row().w(px(40)).child(div().id("t").child(word)).child(div().id("x").w(px(30)).h(px(5))));
    layout_tree(root, {0, 0, 800, 100}, cx_);
    EXPECT_NEAR(root.find("t")->layout().bounds.width, width_of(word), 0.05);
    EXPECT_FLOAT_EQ(root.find("x")->layout().bounds.width, 0) << "the empty box absorbs the shrinking";
}

// Boxes from headless Chromium with the same faces (scripts/layout_boxes_chromium.py).
TEST_F(TextLayout, BaselineAlignmentLinesUpTheFirstBaselines) {
    // In these boxes the label's baseline lies 12 px below its top and the value's 19. Lining them
    // up puts the label at 19 - 12 = 7. The box without text uses its bottom edge, so it sits at
    // 19 - 10 = 9.
    auto label = [] { return div().id("label").text_size(px(12)).line_height(px(15)).child("Speed"); };
    auto value = [] { return div().id("value").text_size(px(20)).line_height(px(25)).child("42"); };
    const LayoutCase cases[] = {
        {"items baseline, with a box that has no text (browser)",
         [&] { return div().flex_row().items_baseline().child(label()).child(value()).child(box("box", 10, 10)); },
         {300, 100},
         {{"label", {0, 7, 36.40625f, 15}}, {"value", {36.40625f, 0, 24.953125f, 25}}, {"box", {61.359375f, 9, 10, 10}}}},
        {"self baseline among start-aligned items (browser)",
         [&] {
             // Two items that ask for the baseline themselves align with each other just as if the
             // container had asked, so the boxes match those of the case above.
             return div().flex_row().items_start().child(label().self_baseline()).child(value().self_baseline());
         },
         {300, 100},
         {{"label", {0, 7, 36.40625f, 15}}, {"value", {36.40625f, 0, 24.953125f, 25}}}},
        // A container's baseline is its first line's: a column's from its first item (an icon
        // gives its bottom edge), a block's from its first text, a row's from where its items sit.
        {"column with an icon above the value (browser)",
         [&] {
             // The column's first item is the icon, whose bottom edge at 20 is the baseline, so
             // the label moves to 20 - 12 = 8. The value below it plays no part.
             return div().flex_row().items_baseline().child(label()).child(
                 div().id("col").flex_col().child(box("icon", 20, 20)).child(value()));
         },
         {300, 100},
         {{"label", {0, 8, 36.40625f, 15}}, {"col", {36.40625f, 0, 24.953125f, 45}}, {"value", {36.40625f, 20, 24.953125f, 25}}}},
        {"block with an icon above the value (browser)",
         [&] {
             // The same content in a block skips the icon and takes the value's baseline, 20 + 19
             // = 39, which puts the label at 27.
             return div().flex_row().items_baseline().child(label()).child(
                 div().id("col").child(box("icon", 20, 20)).child(value()));
         },
         {300, 100},
         {{"label", {0, 27, 36.40625f, 15}}, {"value", {36.40625f, 20, 24.953125f, 25}}}},
        {"end-aligned value in a taller row (browser)",
         [&] {
             // The value sits at the bottom of the row, 40 - 25 = 15 down, so its baseline is at
             // 34 and the label goes to 22.
             return div().flex_row().items_baseline().child(label()).child(
                 div().id("row").flex_row().items_end().h(px(40)).child(value()));
         },
         {300, 100},
         {{"label", {0, 22, 36.40625f, 15}}, {"row", {36.40625f, 0, 24.953125f, 40}}, {"value", {36.40625f, 15, 24.953125f, 25}}}},
        {"centred row led by an icon, with padding (browser)",
         [&] {
             // Below the padding 37 px remain, so the icon starts at 3 + 3.5 = 6.5 and ends at
             // 36.5. As the first item it sets the row's baseline, and the label goes to 24.5; the
             // value's own baseline, at 28, is not used.
             return div().flex_row().items_baseline().child(label()).child(
                 div().id("row").flex_row().items_center().h(px(40)).pt(px(3)).child(box("icon", 10, 30)).child(value()));
         },
         {300, 100},
         {{"label", {0, 24.5f, 36.40625f, 15}}, {"icon", {36.40625f, 6.5f, 10, 30}}, {"value", {46.40625f, 9, 24.953125f, 25}}}},
    };
    // Does the work of expect_boxes with a wider tolerance: 0.02 leaves room for one step of 1/64
    // px, about 0.0156, which 0.01 would not.
    for (const auto& c : cases) {
        // Widths come from the shaped advances, to 1/64 px as in the browser.
        SCOPED_TRACE(c.name);
        Element root = c.build();
        layout_tree(root, {0, 0, c.viewport.width, c.viewport.height}, cx_);
        for (const auto& b : c.boxes) {
            SCOPED_TRACE(b.id);
            const Bounds got = root.find(b.id)->layout().bounds;
            EXPECT_NEAR(got.x, b.want.x, 0.02);
            EXPECT_NEAR(got.y, b.want.y, 0.02);
            EXPECT_NEAR(got.width, b.want.width, 0.02);
            EXPECT_NEAR(got.height, b.want.height, 0.02);
        }
    }
}

// The rows of a scroll container that it shows get the boxes they get when the container holds
// them in one column of its own, which it never culls.
TEST_F(TextLayout, RowsInViewOfAScrollColumnGetTheBoxesOfAnUnculledLayout) {
    auto state = std::make_shared<ScrollState>();
    cx_.scroll_state_for = [&](const ElementId&) { return state; };
    constexpr int kRows = 60;
    // Every fifth row is a bare strip of 18 px. The others hold one to seven copies of a phrase
    // that wraps, and thumbs of two heights, so row heights vary and depend on the width left for
    // the text, gutter included.
    auto rows = [] {
        std::vector<Element> out;
        for (int i = 0; i < kRows; ++i) {
            const auto n = static_cast<uint64_t>(i);
            if (i % 5 == 4) {
                out.push_back(div().id("row", n).h(px(18)).flex_shrink_0());
                continue;
            }
            std::string words;
            for (int w = 0; w <= i % 7; ++w) words += "a loop over the old quarry ";
            out.push_back(div().id("row", n).flex_row().items_center().gap(px(6)).p(px(4)).border(1).flex_shrink_0()
                              .child(div().id("thumb", n).w(px(40)).h(px(i % 3 == 0 ? 40 : 24)).flex_shrink_0())
                              .child(div().id("words", n).flex_1().min_w(px(0)).text_sm().child(std::move(words))));
        }
        return out;
    };
    // The shared shell of both trees. The gap is left out because it has to go on whichever column
    // holds the rows directly.
    auto list = [] { return div().id("list").flex_col().p(px(5)).h(px(240)).overflow_y_scroll(); };
    // The start, a point in the middle, and a value far past the end that layout has to clamp to
    // the last full view.
    for (const float offset : {0.0f, 333.0f, 1e6f}) {
        SCOPED_TRACE(offset);
        state->offset.y = offset;
        Element culling = div().flex_col().w(px(320)).child(list().gap(px(3)).children(rows()));
        layout_tree(culling, {0, 0, 320, 600}, cx_);
        // Copied before the second layout, which overwrites the same state.
        const Size content = state->content;
        // Set afresh because the first pass may have clamped it. Both trees must reach the same
        // final offset by themselves, or the boxes below would differ.
        state->offset.y = offset;
        // The list's one child is a column holding the rows, so the list has no separate rows to
        // cull and lays out the whole column.
        Element whole = div().flex_col().w(px(320)).child(list().child(div().flex_col().gap(px(3)).children(rows())));
        layout_tree(whole, {0, 0, 320, 600}, cx_);
        EXPECT_NEAR(state->content.height, content.height, 0.01);
        int shown = 0;
        for (int i = 0; i < kRows; ++i) {
            const auto n = static_cast<uint64_t>(i);
            if (culling.find(element_id("row", n))->layout().culled) continue;
            ++shown;
            for (const char* name : {"row", "thumb", "words"}) {
                const Element* got = culling.find(element_id(name, n));
                // The bare rows have no thumb and no words, so those two names are not found
                // there.
                if (got == nullptr) continue;
                SCOPED_TRACE(got->element_id());
                const Bounds a = got->layout().bounds, b = whole.find(got->element_id())->layout().bounds;
                EXPECT_NEAR(a.x, b.x, 0.01);
                EXPECT_NEAR(a.y, b.y, 0.01);
                EXPECT_NEAR(a.width, b.width, 0.01);
                EXPECT_NEAR(a.height, b.height, 0.01);
            }
        }
        // The view is 240 px tall. The lower limit makes sure that real rows were compared at each
        // offset, the upper one that the rest were culled.
        EXPECT_GE(shown, 3);
        EXPECT_LE(shown, 12) << "of " << kRows;
    }
}

TEST_F(TextLayout, SymbolsComeFromTheMergedFace) {
    ResolvedTextStyle st;
    for (const char* symbol : {"\u2713", "\u25B8", "\u22EE", "\u2014", "\u2022", "\u2026", "\u2192", "\u00B7", "\u21BB", "\u25A0"}) {
        SCOPED_TRACE(symbol);
        // Measured in the default style; a width above 2 px shows that the symbol takes up real
        // space and does not collapse to nothing.
        EXPECT_GT(ts_->measure_width(st, symbol), 2.0f);
    }
    // The name has to resolve to the serif family, and that family has to reach a different face:
    // the same word must not measure the same as in the default style.
    st.family = font_family_named("New York");
    EXPECT_EQ(st.family, FontFamily::Serif);
    EXPECT_NE(ts_->measure_width(st, "Quad"), ts_->measure_width(ResolvedTextStyle{}, "Quad"));
}

}  // namespace
}  // namespace orvane::ui
