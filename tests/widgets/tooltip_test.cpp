/*
 * Verifies when a tooltip appears, where it is placed and what removes it. Each test opens a
 * window, hovers an element, moves the injected clock forward and draws before looking for the
 * "tooltip" element, so no real waiting is involved. Placement is compared with the hovered
 * button's centre, which serves as the pointer position, and with the window's edges. Removal is
 * tried through pointer movement, key presses and the disappearance of the hovered element.
 */
#include "widgets/tooltip.hpp"

#include "ui/test_context.hpp"
#include "widgets/button.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

TEST(Tooltip, ShowsAfterTheHoverDelayOnTheInjectedClockAndGoesWithThePointer) {
    TestAppContext t;
    t.open_window([](Window&, App&) {
        return div().size_full().p(ui::px(20)).flex_row().gap(ui::px(20))
            .child(Button("offline-source-cloud").icon("cloud.svg").tooltip("Offline mode: go online and search again"))
            .child(div().id("plain").w(ui::px(40)).h(ui::px(20)));
    });
    t.hover("offline-source-cloud");
    EXPECT_EQ(t.find("tooltip"), nullptr);
    // 300 ms must be too short and 300 + 250 = 550 ms must be enough, so the hover delay can
    // change between those bounds without failing this test.
    t.advance_clock(std::chrono::milliseconds(300));
    t.draw(false);
    EXPECT_EQ(t.find("tooltip"), nullptr) << "not before the delay";
    t.advance_clock(std::chrono::milliseconds(250));
    t.draw(false);
    EXPECT_EQ(t.text_of("tooltip"), "Offline mode: go online and search again");
    const Bounds tip = t.bounds_of("tooltip");
    const Bounds button = t.bounds_of("offline-source-cloud");
    EXPECT_GT(tip.y, button.center().y) << "below the pointer";

    t.hover("plain");
    EXPECT_EQ(t.find("tooltip"), nullptr);
    // Two seconds is well past the delay, which rules out a tip that is merely still pending.
    t.advance_clock(std::chrono::seconds(2));
    t.draw(false);
    EXPECT_EQ(t.find("tooltip"), nullptr) << "an element without a tooltip shows none";
}

TEST(Tooltip, NearTheWindowsCornerItShowsOnTheOtherSideOfThePointer) {
    TestAppContext t{{400, 300}};
    t.open_window([](Window&, App&) {
        return div().size_full().flex_row().justify_end().items_end()
            .child(Button("corner").label("Export").tooltip("Export the selected cut to the Videos folder"));
    });
    t.hover("corner");
    t.advance_clock(std::chrono::milliseconds(600));
    t.draw(false);
    const Bounds tip = t.bounds_of("tooltip");
    const Point pointer = t.bounds_of("corner").center();
    EXPECT_LE(tip.right(), 400);
    // The button sits in the bottom right corner, so the tip has to end at or above the pointer
    // instead of starting below it.
    EXPECT_LE(tip.bottom(), pointer.y) << "above the pointer";
    EXPECT_GE(tip.x, 0);
}

TEST(Tooltip, GoesWhenThePointerLeavesTheWindowAKeyIsPressedOrItsElementGoesAway) {
    TestAppContext t;
    // The builder and the key handler capture this flag by reference. A change shows only once the
    // window is built again, which is why the handler calls refresh after clearing it.
    bool menu = true;
    t.open_window([&](Window&, App&) {
        Element page = div().size_full().p(ui::px(20)).flex_col().gap(ui::px(20))
                           .child(Button("help").label("?").tooltip("Open the help page"));
        // A menu item with a tooltip, closed by escape while the pointer rests on it.
        if (menu) page.child(Button("menu-item").label("Remove").tooltip("Remove this event"));
        return std::move(page).on_key_down([&](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.key != "escape") return;
            menu = false;
            cx.refresh();
        });
    });
    // Rests for 600 ms, longer than the 550 ms that suffices in the first test. Asserting the
    // result before each removal step matters: without it, a tip that never appeared would satisfy
    // the later checks for its absence.
    auto shown_after_rest = [&](const char* id) {
        t.hover(id);
        t.advance_clock(std::chrono::milliseconds(600));
        t.draw(false);
        return t.find("tooltip") != nullptr;
    };
    ASSERT_TRUE(shown_after_rest("help"));
    t.window().dispatch_mouse_leave();
    t.draw(false);
    EXPECT_EQ(t.find("tooltip"), nullptr) << "the pointer left the window";

    ASSERT_TRUE(shown_after_rest("help"));
    t.press("tab");
    EXPECT_EQ(t.find("tooltip"), nullptr) << "a key hides it";
    // Waiting past the delay again shows that the key press did not just restart the hover timer.
    t.advance_clock(std::chrono::seconds(2));
    t.draw();
    EXPECT_EQ(t.find("tooltip"), nullptr) << "and it stays hidden while the pointer rests";

    // Hovering a different element brings tooltips back after the key press hid the last one.
    ASSERT_TRUE(shown_after_rest("menu-item"));
    t.press("escape");
    t.draw();
    EXPECT_EQ(t.find("tooltip"), nullptr) << "escape closed its menu";

    // The same menu closed by the program (a finished save) under a still pointer.
    menu = true;
    t.draw();
    ASSERT_TRUE(shown_after_rest("menu-item"));
    menu = false;
    // No key or pointer event occurs in this step, so the tip has to go because the rebuild drops
    // its element.
    t.window().refresh();
    t.draw(false);
    EXPECT_EQ(t.find("tooltip"), nullptr);
    // Confirms that the rest of the page was still drawn, so the tip is not missing merely because
    // the window is empty.
    EXPECT_NE(t.find("help"), nullptr);
}

TEST(Tooltip, AtTheWindowsRightEdgeALongTipShiftsInsideTheWindow) {
    TestAppContext t{{400, 300}};
    t.open_window([](Window&, App&) {
        return div().size_full().flex_row().justify_end().items_center().child(
            Button("stepper").label("+").compact().tooltip("Keep 5 seconds of video after the event in the cut"));
    });
    t.hover("stepper");
    t.advance_clock(std::chrono::milliseconds(600));
    t.draw(false);
    const Bounds tip = t.bounds_of("tooltip");
    // Leaves half a pixel of slack on the 400 pixel width: a right edge at 400.5 passes, one at
    // 401 fails.
    EXPECT_LE(tip.right(), 400.5f);
    EXPECT_GE(tip.x, 0);
    // The button is centred vertically, so there is room below and only the horizontal position
    // has to give way.
    EXPECT_GT(tip.y, t.bounds_of("stepper").center().y) << "still below the pointer";
    EXPECT_EQ(t.text_of("tooltip"), "Keep 5 seconds of video after the event in the cut");
}

}  // namespace
}  // namespace orvane::widgets
