/*
 * Checks the virtual list, the scroll list and the thumb arithmetic in a headless window. The
 * virtual list gets a builder callback that records each range it is asked for, so a test sees
 * which rows were built and not only where they lie. The scroll list gets all its rows at once and
 * is then moved by scrolling, by dragging its thumb and by a press on the track. Offsets persist
 * in the window's scroll handle, so the steps within a test build on each other.
 */
#include "widgets/list.hpp"

#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

TEST(VirtualList, BuildsOnlyTheRowsInViewAndFollowsTheScrollOffset) {
    TestAppContext t{{400, 300}};
    // Ranges are half open, [begin, end), and are added in the order the list asks for them, so
    // back() is the latest.
    std::vector<std::pair<size_t, size_t>> ranges;
    int clicked = -1;
    t.open_window([&](Window& window, App&) {
        return div().size_full().flex_col().child(
            virtual_list(window, "rows", 10000, 20,
                         [&](size_t begin, size_t end) {
                             ranges.emplace_back(begin, end);
                             std::vector<Element> rows;
                             for (size_t i = begin; i < end; ++i) {
                                 // Each listener copies its own i, because the loop variable is
                                 // gone by the time of a click, while all of them write to the one
                                 // clicked.
                                 rows.push_back(div().id("row", i).h(ui::px(20)).child("Row " + std::to_string(i))
                                                    .on_click([&clicked, i](const ClickEvent&, EventContext&) {
                                                        clicked = static_cast<int>(i);
                                                    }));
                             }
                             return rows;
                         })
                .h(ui::px(200)));
    });
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.back().first, 0u);
    EXPECT_LE(ranges.back().second, 12u) << "200 px of 20 px rows, plus one partly shown";
    EXPECT_EQ(t.text_of(element_id("row", 3)), "Row 3");
    EXPECT_EQ(t.find(element_id("row", 50)), nullptr);

    // 1010 / 20 = 50.5, so row 50 is half hidden at the top and row 51 starts 10 px below the
    // list's edge.
    t.scroll("rows", {0, 1010});
    EXPECT_EQ(t.find(element_id("row", 0)), nullptr);
    ASSERT_NE(t.find(element_id("row", 51)), nullptr);
    EXPECT_FLOAT_EQ(t.bounds_of(element_id("row", 51)).y, t.bounds_of("rows").y + 51 * 20 - 1010);
    t.click(element_id("row", 55));
    EXPECT_EQ(clicked, 55);

    // Past the end, the offset stops at the last row.
    t.scroll("rows", {0, 1e9f});
    // 10000 rows of 20 px less the 200 px in view leave a largest offset of 199,800 px.
    EXPECT_FLOAT_EQ(t.window().scroll_handle("rows").offset().y, 10000 * 20 - 200);
    EXPECT_NE(t.find(element_id("row", 9999)), nullptr);
    EXPECT_LE(ranges.back().second, 10000u);
}

TEST(VirtualList, AnEmptyListBuildsNoRowsAndShowsNoThumb) {
    TestAppContext t;
    // Set by the builder, which must not be called for a count of zero, not even with an empty
    // range.
    bool asked = false;
    t.open_window([&](Window& window, App&) {
        return div().size_full().child(virtual_list(window, "empty", 0, 20, [&](size_t, size_t) {
                                           asked = true;
                                           return std::vector<Element>{};
                                       }).h(ui::px(100)));
    });
    EXPECT_FALSE(asked);
    // The arguments are the height in view, the height of the content and the offset.
    EXPECT_FALSE(scroll_thumb(100, 0, 0).visible);
}

TEST(ScrollList, ScrollsItsRowsAndTheThumbDragMovesTheOffset) {
    TestAppContext t{{400, 300}};
    t.open_window([&](Window& window, App&) {
        std::vector<Element> rows;
        for (int i = 0; i < 40; ++i) rows.push_back(div().id("item", static_cast<uint64_t>(i)).h(ui::px(25)).child("Item"));
        return div().size_full().flex_col().child(scroll_list(window, "items", std::move(rows)).h(ui::px(100)));
    });
    const float top = t.bounds_of("items").y;
    // Rows are 25 px high, so row 4 starts 4 * 25 = 100 px down, exactly at the lower edge of the
    // view.
    EXPECT_FLOAT_EQ(t.bounds_of(element_id("item", 4)).y, top + 100);
    t.scroll("items", {0, 50});
    EXPECT_FLOAT_EQ(t.bounds_of(element_id("item", 4)).y, top + 50);

    // 100 px over 1000 px: a 20 px thumb on an 80 px track for 900 px of offset.
    const ScrollThumb thumb = scroll_thumb(100, 1000, 50);
    EXPECT_TRUE(thumb.visible);
    EXPECT_FLOAT_EQ(thumb.height, 20);
    // An offset of 50 out of 900 moves the thumb by the same share of its 80 px of travel, about
    // 4.4 px.
    EXPECT_FLOAT_EQ(thumb.top, 50.0f / 900 * 80);
    // The toolkit's bar along the right edge: a 92 px track (4 px clear at each end) with 72 px of travel.
    const ScrollbarBox bar = scrollbar_box(*t.find("items"), true);
    ASSERT_TRUE(bar.visible);
    EXPECT_FLOAT_EQ(bar.strip.right(), t.bounds_of("items").right());
    EXPECT_FLOAT_EQ(bar.travel, 72);
    EXPECT_FLOAT_EQ(bar.thumb.y, top + 4 + 50.0f / 900 * 72);
    const Point grip = bar.thumb.center();
    t.mouse_move(grip);
    t.mouse_down(grip);
    t.mouse_move({grip.x, grip.y + 40});
    t.mouse_up({grip.x, grip.y + 40});
    // A drag of 40 px on 72 px of travel is worth 40 * 900 / 72 = 500 px of content, added to the
    // 50 already scrolled.
    EXPECT_FLOAT_EQ(t.window().scroll_handle("items").offset().y, 50 + 40 * 900.0f / 72);
    // A press on the track below the thumb brings the thumb's middle there.
    const ScrollbarBox moved = scrollbar_box(*t.find("items"), true);
    // At an offset of 550 the thumb spans 48 to 68 px below the list's top, so the press falls at
    // 78. Centred there, the thumb would start at 68, still short of its last position at 76.
    const Point below{moved.thumb.center().x, moved.thumb.bottom() + 10};
    t.mouse_down(below);
    t.mouse_up(below);
    EXPECT_NEAR(scrollbar_box(*t.find("items"), true).thumb.center().y, below.y, 0.01);
    // Content exactly as tall as the view already counts as fitting.
    EXPECT_FALSE(scroll_thumb(100, 100, 0).visible) << "content that fits shows no thumb";
}

}  // namespace
}  // namespace orvane::widgets
