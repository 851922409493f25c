/*
 * Drives windows built from small element trees with simulated presses, keys, wheel steps and
 * clock steps, then checks which listener hears the input, where focus and scrolling end up and
 * when frames are drawn. A test hands open_window a builder closure, sends input through the
 * context and reads back counters, painted colours or layout. Builders read the test's flags by
 * reference at build time, so a changed flag takes effect only once another frame is built,
 * through draw() or a listener's refresh(). draw(false) leaves an idle window undrawn, which lets
 * tests prove that something asked for the frame. Fixture structs bundle a context with its larger
 * tree.
 */
#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

namespace orvane::ui {
namespace {

// The two actions carry no data and are told apart by type alone: handlers register with
// on_action<Dismiss> or on_action<Refresh>, while bindings and menu items each own an instance
// made with make_unique.
ORVANE_UI_ACTION(test_shell, Dismiss);
ORVANE_UI_ACTION(test_shell, Refresh);

// The clickable boxes are parent and child, not siblings, so this also shows that a click does not
// bubble from the inner element to an outer one that listens too. The inner box covers 10..60 on
// both axes, which leaves {300, 300} to the outer one.
TEST(Input, ClickReachesTheTopmostElementOnly) {
    TestAppContext t;
    int below = 0, above = 0;
    t.open_window([&](Window&, App&) {
        return div().relative().size_full().child(
            div().id("below").size_full().on_click([&](const ClickEvent&, EventContext&) { ++below; })
                .child(div().id("above").absolute().left(px(10)).top(px(10)).w(px(50)).h(px(50))
                           .on_click([&](const ClickEvent&, EventContext&) { ++above; })));
    });
    t.click("above");
    EXPECT_EQ(above, 1);
    EXPECT_EQ(below, 0) << "the element beneath must not hear a click on the one above";
    t.click_at({300, 300});
    EXPECT_EQ(below, 1);
    EXPECT_EQ(above, 1);
}

// The overlay is declared first and would lose to the page if order alone decided. It wins because
// it is absolutely positioned and the page is in normal flow; both cover the point {100, 100}.
TEST(Input, LaterSiblingsAndAbsoluteChildrenLieOnTop) {
    TestAppContext t;
    std::vector<std::string> clicks;
    auto on = [&](const char* id) {
        return [&clicks, id](const ClickEvent&, EventContext&) { clicks.emplace_back(id); };
    };
    t.open_window([&](Window&, App&) {
        return div().relative().size_full()
            .child(div().id("overlay").absolute().inset(px(0)).on_click(on("overlay")))
            .child(div().id("page").size_full().on_click(on("page")));
    });
    t.click_at({100, 100});
    EXPECT_EQ(clicks, std::vector<std::string>{"overlay"});
}

// The first canvas has neither id nor listener and spans the whole root above the in-flow card, so
// the press at the card's centre, {50, 50}, passes through it. The second canvas has a listener
// and sits at x 200..250, clear of the card, so the two clicks cannot be confused.
TEST(Input, APaintOnlyCanvasOverSiblingsLeavesThemThePress) {
    TestAppContext t;
    int card = 0, probe = 0;
    t.open_window([&](Window&, App&) {
        return div().relative().size_full()
            .child(canvas([](const Bounds&, Painter&) {}).absolute().inset(px(0)))
            .child(canvas([](const Bounds&, Painter&) {}).id("probe").absolute().left(px(200)).top(px(0)).w(px(50)).h(px(50))
                       .on_click([&](const ClickEvent&, EventContext&) { ++probe; }))
            .child(div().id("card").w(px(100)).h(px(100)).on_click([&](const ClickEvent&, EventContext&) { ++card; }));
    });
    t.click("card");
    EXPECT_EQ(card, 1) << "a bounds probe laid over the cards must not swallow their clicks";
    t.click("probe");
    EXPECT_EQ(probe, 1) << "a canvas with listeners still takes its presses";
}

// The popover's parent is 40 px high and clips, yet the popover spans y 30..130, and the table
// starts at y 40 and comes later in the tree. Without deferred(), the clip would cut the popover
// at y 40 and the table would cover the rest. Paint order and hit order are checked separately, as
// either could be wrong alone.
TEST(Input, DeferredPopoverLiesAboveLaterSiblingsAndEscapesClipping) {
    TestAppContext t({400, 400});
    std::vector<std::string> clicks;
    const Hsla popover_bg = rgb(0xfef2f2);
    t.open_window([&](Window&, App&) {
        return div().flex_col().size_full()
            .child(div().h(px(40)).overflow_hidden().relative().child(
                div().id("popover").absolute().top(px(30)).left(px(0)).w(px(200)).h(px(100)).deferred().bg(popover_bg)
                    .on_click([&](const ClickEvent&, EventContext&) { clicks.emplace_back("popover"); })))
            .child(div().id("table").h(px(300)).bg(white()).on_click([&](const ClickEvent&, EventContext&) {
                clicks.emplace_back("table");
            }));
    });
    const Point over_table{100, 100};  // inside the popover and inside the table beneath it
    EXPECT_EQ(t.painted_color_at(over_table), pack_abgr(popover_bg));
    t.click_at(over_table);
    EXPECT_EQ(clicks, std::vector<std::string>{"popover"});
}

// Rows a scroll list does not show are neither laid out nor painted, yet their controls keep
// their places in the tab order, a popover opened from one still shows and takes clicks, and a
// list inside one keeps its scroll offset.
TEST(Input, RowsOutOfViewKeepTheirTabStopsPopoversAndScrollOffsets) {
    TestAppContext t({400, 400});
    int popover_clicks = 0;
    const Hsla popover_bg = rgb(0xfef2f2);
    t.open_window([&](Window& w, App&) {
        Element list = div().id("list").flex_col().h(px(100)).overflow_y_scroll().track_scroll(w.scroll_handle("list"));
        for (uint64_t i = 0; i < 40; ++i) {
            Element row = div().id("row", i).relative().h(px(40)).flex_shrink_0().child(
                div().id("field", i).w(px(80)).h(px(20)).focusable());
            // The inner list shows 20 px of 100 px of content, so it can scroll by up to 80 px and
            // the wheel step of 30 leaves it at a non-zero offset. Its row must still be in view
            // when that step is sent, hence before the outer list is moved.
            if (i == 1) {
                row.child(div().id("inner").flex_col().h(px(20)).overflow_y_scroll().child(
                    div().h(px(100)).flex_shrink_0()));
            }
            // Row 8 spans 320..360 of the content. With the list scrolled by 400, the popover's
            // top lands at 320 + 30 - 400 = -50 and its bottom at 150, so it reaches past the
            // list's lower edge at 100 even though its row is above the viewport.
            if (i == 8) {
                row.child(div().id("popover").absolute().top(px(30)).left(px(0)).w(px(200)).h(px(200)).deferred()
                              .bg(popover_bg).on_click([&](const ClickEvent&, EventContext&) { ++popover_clicks; }));
            }
            list.child(std::move(row));
        }
        return div().flex_col().size_full().child(std::move(list));
    });
    t.scroll("inner", {0, 30});
    const float inner_offset = t.find("inner")->layout().scroll_offset.y;
    ASSERT_GT(inner_offset, 0);
    // At offset 400 the 100 px viewport shows content 400..500, which is rows 10 to 12. Row 7 ends
    // at 320 and row 30 starts at 1200, so both are culled; row 8 is just as far out of view but
    // is kept for the popover it holds.
    t.window().scroll_handle("list").set_offset({0, 400});
    t.draw();
    ASSERT_TRUE(t.find("row#0")->layout().culled);
    ASSERT_TRUE(t.find("row#7")->layout().culled);
    ASSERT_FALSE(t.find("row#8")->layout().culled) << "out of view, but it holds the popover";
    ASSERT_TRUE(t.find("row#30")->layout().culled);
    EXPECT_EQ(t.painted_color_at({100, 140}), pack_abgr(popover_bg)) << "below the list, where the popover hangs";
    t.click_at({100, 140});
    EXPECT_EQ(popover_clicks, 1);

    // Row 30 was culled in the frame just checked, so reaching its field shows that the tab order
    // does not depend on a row being laid out. The two backward steps go from 30 through 29 to 28.
    t.window().focus_element("field#29");
    t.press("tab");
    EXPECT_EQ(t.window().focused_element_id(), "field#30");
    t.press("shift-tab");
    t.press("shift-tab");
    EXPECT_EQ(t.window().focused_element_id(), "field#28");

    // Row 1 was out of view in between, so its inner list has to come back with the offset stored
    // earlier. The comparison is exact: any reset or new clamping while the row was culled would
    // show.
    t.window().scroll_handle("list").set_offset({0, 0});
    t.draw();
    EXPECT_EQ(t.find("inner")->layout().scroll_offset.y, inner_offset);
}

// The press lands at {50, 50} in the first box and the release at {150, 50} in the second. Testing
// the sum for zero covers both wrong outcomes, a click credited to the pressed box or to the one
// under the release.
TEST(Input, ClickNeedsPressAndReleaseOnTheSameElement) {
    TestAppContext t;
    int a = 0, b = 0;
    t.open_window([&](Window&, App&) {
        return div().flex_row()
            .child(div().id("a").w(px(100)).h(px(100)).on_click([&](const ClickEvent&, EventContext&) { ++a; }))
            .child(div().id("b").w(px(100)).h(px(100)).on_click([&](const ClickEvent&, EventContext&) { ++b; }));
    });
    t.mouse_down(t.bounds_of("a").center());
    t.mouse_up(t.bounds_of("b").center());
    EXPECT_EQ(a + b, 0);
}

// No draw is requested between a pointer move and the colour checks, so the hover change must
// bring about its own repaint. The text colour is set on the hovered element but read from the
// glyphs of its child, which inherit it. The listener log must hold one entry for entering and one
// for leaving, not one for every move.
TEST(Input, HoverStyleFollowsThePointer) {
    TestAppContext t;
    const Hsla rest = rgb(0xffffff), hovered = rgb(0x2563eb);
    std::vector<bool> hover_calls;
    t.open_window([&](Window&, App&) {
        return div().p(px(20)).child(div()
                                         .id("tab")
                                         .w(px(112))
                                         .h(px(28))
                                         .bg(rest)
                                         .text_color(rgb(0x404040))
                                         .hover([&](Element& s) { s.bg(hovered).text_color(white()); })
                                         .on_hover([&](bool h, EventContext&) { hover_calls.push_back(h); })
                                         .child("Cuts"));
    });
    const Point inside = t.bounds_of("tab").center();
    EXPECT_EQ(t.painted_color_at(inside), pack_abgr(rest));
    EXPECT_EQ(t.glyph_color_in(t.bounds_of("tab")), pack_abgr(rgb(0x404040)));
    t.mouse_move(inside);
    EXPECT_TRUE(t.window().is_hovered("tab"));
    EXPECT_EQ(t.painted_color_at(inside), pack_abgr(hovered));
    EXPECT_EQ(t.glyph_color_in(t.bounds_of("tab")), pack_abgr(white())) << "the label takes the hover text colour";
    t.mouse_move({700, 500});
    EXPECT_EQ(t.painted_color_at(inside), pack_abgr(rest));
    EXPECT_EQ(hover_calls, (std::vector<bool>{true, false}));
}

// The same key is pressed with and without a handler in the tree. Nothing is focused, so the root
// element is what the action reaches first; only when it has no handler does the application's
// run. The flag is read by the builder, so the draw after setting it is needed before the second
// press can find the new handler.
TEST(Input, EscapeReachesTheApplicationActionWhenNothingHandlesIt) {
    TestAppContext t;
    int global = 0, element = 0;
    bool element_handles = false;
    t.app().on_action<Dismiss>([&](const Dismiss&, App&) { ++global; });
    t.app().bind_keys({*KeyBinding::make("escape", std::make_unique<Dismiss>())});
    t.open_window([&](Window&, App&) {
        Element root = div().id("root").size_full();
        if (element_handles) root.on_action<Dismiss>([&](const Dismiss&, EventContext&) { ++element; });
        return root;
    });
    t.press("escape");
    EXPECT_EQ(global, 1);
    element_handles = true;
    t.draw();
    t.press("escape");
    EXPECT_EQ(element, 1);
    EXPECT_EQ(global, 1) << "an element handler on the focus path stops the action";
}

// A key travels from the focused element up through its parents, and only then to the bindings.
// The page's listener logs without stopping the key, so the binding still fires on the first two
// presses; once the field stops it, the refresh count stays at 2. The cmd modifier is written as
// ctrl in the logged keystroke, which is why the expected text differs from the text pressed.
TEST(Input, KeysGoToTheFocusedElementThenItsParentsThenBindings) {
    TestAppContext t;
    const FocusHandle field = t.app().focus_handle();
    std::vector<std::string> log;
    int refreshes = 0;
    bool field_stops = false;
    t.app().on_action<Refresh>([&](const Refresh&, App&) { ++refreshes; });
    t.app().bind_keys({*KeyBinding::make("cmd-r", std::make_unique<Refresh>())});
    t.open_window([&](Window&, App&) {
        return div().id("page").size_full().on_key_down([&](const KeyDownEvent& e, EventContext&) {
            log.push_back("page:" + e.keystroke.to_string());
        }).child(div().id("field").w(px(100)).h(px(30)).track_focus(field).on_key_down(
            [&](const KeyDownEvent& e, EventContext& cx) {
                log.push_back("field:" + e.keystroke.to_string());
                if (field_stops) cx.stop_propagation();
            }));
    });
    t.press("cmd-r");
    EXPECT_EQ(log, std::vector<std::string>{"page:ctrl-r"}) << "without focus only the root hears keys";
    EXPECT_EQ(refreshes, 1);
    t.click("field");
    EXPECT_TRUE(t.window().is_focused(field));
    log.clear();
    t.press("cmd-r");
    EXPECT_EQ(log, (std::vector<std::string>{"field:ctrl-r", "page:ctrl-r"}));
    EXPECT_EQ(refreshes, 2);
    field_stops = true;
    t.press("cmd-r");
    EXPECT_EQ(refreshes, 2) << "a key handled by the focused element never reaches the bindings";
}

// The button's activation by key has to run, and consume the key, before the key listener of its
// parent is asked. Space and enter give two clicks and no shortcut; after blur() the same space
// key goes to the page and the click count stays at 2.
TEST(Input, AFocusedControlsOwnActivationComesBeforeItsParentsShortcut) {
    TestAppContext t;
    int clicks = 0, shortcuts = 0;
    t.open_window([&](Window&, App&) {
        // The page plays and pauses on space, as the library's preview does.
        return div().id("page").size_full().on_key_down([&](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.key != "space") return;
            ++shortcuts;
            cx.stop_propagation();
        }).child(div().id("ok").w(px(80)).h(px(30)).focusable().on_click([&](const ClickEvent&, EventContext&) { ++clicks; }));
    });
    t.window().focus_element("ok");
    t.press("space");
    t.press("enter");
    EXPECT_EQ(clicks, 2) << "the focused button takes space and enter";
    EXPECT_EQ(shortcuts, 0);
    t.window().blur();
    t.press("space");
    EXPECT_EQ(shortcuts, 1) << "with no control taking the key, the page's shortcut applies";
    EXPECT_EQ(clicks, 2);
}

// A dialog below a 44 px title bar: its layer does not cover the whole window.
struct DialogFixture {
    TestAppContext t{{600, 400}};
    bool dialog = true;
    std::vector<std::string> heard;
    int tab_clicks = 0;

    // The builder and the listeners capture this, so the fixture must stay at the address where it
    // was constructed: copying or moving it would leave them pointing at the old object. Tests
    // switch the dialog through the flag and then draw, as the flag is read only while building.
    DialogFixture() {
        t.open_window([this](Window&, App&) {
            auto button = [this](const char* id) {
                return div().id(id).w(px(60)).h(px(24)).focusable().on_click(
                    [this, id](const ClickEvent&, EventContext&) { heard.push_back(std::string("click:") + id); });
            };
            Element root = div().id("page").relative().size_full().on_key_down(
                [this](const KeyDownEvent& e, EventContext&) { heard.push_back("page:" + e.keystroke.key); });
            root.child(div().flex_row().h(px(44)).child(
                div().id("tab").w(px(60)).h(px(24)).focusable().on_click([this](const ClickEvent&, EventContext&) {
                    ++tab_clicks;
                })));
            if (dialog) {
                root.child(div().id("dialog").absolute().top(px(44)).left(px(0)).right(px(0)).bottom(px(0)).modal_layer()
                               .on_key_down([this](const KeyDownEvent& e, EventContext& cx) {
                                   // Other keys return early and are left to travel on. For
                                   // escape, the flag must change before the rebuild that
                                   // refresh() asks for, and stopping the key keeps it from any
                                   // further listener, such as the page's, which would log it as
                                   // "page:escape".
                                   if (e.keystroke.key != "escape") return;
                                   heard.push_back("dialog:escape");
                                   dialog = false;
                                   cx.refresh();
                                   cx.stop_propagation();
                               })
                               .child(button("first"))
                               .child(button("second")));
            }
            return root;
        });
    }
};

// The focus is placed on the tab while the dialog is closed, so that opening it leaves the focused
// element outside the layer. Tab then goes first, second and wraps to first; shift-tab wraps back
// to second and goes on to first. The final enter counts one click, which shows that the restored
// focus works and is not merely reported.
TEST(Input, AModalLayerKeepsTheTabOrderAndTheKeysInsideIt) {
    DialogFixture f;
    f.dialog = false;
    f.t.draw();
    f.t.window().focus_element("tab");
    f.dialog = true;
    f.t.draw();
    f.t.press("enter");
    EXPECT_EQ(f.tab_clicks, 0) << "the tab bar behind the dialog takes no key";
    std::vector<std::string> order;
    for (const char* key : {"tab", "tab", "tab", "shift-tab", "shift-tab"}) {
        f.t.press(key);
        order.push_back(f.t.window().focused_element_id());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first"}));
    f.t.press("escape");
    EXPECT_FALSE(f.dialog);
    EXPECT_EQ(f.t.window().focused_element_id(), "tab") << "the focus goes back where it was before the dialog";
    f.t.press("enter");
    EXPECT_EQ(f.tab_clicks, 1);
}

// The dialog is open from construction and nothing holds the focus, so there is no focus path
// leading into it. The log is compared as a whole: an additional "page:escape" would fail the test
// as surely as a missing dialog entry.
TEST(Input, WithTheFocusOutsideAModalLayerItsKeysStillReachIt) {
    DialogFixture f;
    f.t.window().blur();
    f.t.press("escape");
    EXPECT_EQ(f.heard, std::vector<std::string>{"dialog:escape"}) << "escape closes the dialog, not the page";
}

TEST(Input, ALayerThatClosesWithTheFocusInsideGivesItBack) {
    // A popover panel inside a dialog: closing it hands the focus to its trigger in the dialog.
    TestAppContext t{{600, 400}};
    bool panel = false;
    t.open_window([&](Window&, App&) {
        Element dialog = div().id("dialog").absolute().inset(px(20)).modal_layer().child(
            div().id("trigger").w(px(60)).h(px(24)).focusable().on_click([&](const ClickEvent&, EventContext& cx) {
                panel = true;
                cx.refresh();
            }));
        // The panel is a child of the dialog, so two layers are open at once. Its own button
        // removes it, which means the focused element disappears with the layer and the window has
        // to fall back on the focus held before the panel took it.
        if (panel) {
            dialog.child(div().id("panel").absolute().top(px(40)).deferred().returns_focus().child(
                div().id("option").w(px(60)).h(px(24)).focusable().on_click([&](const ClickEvent&, EventContext& cx) {
                    panel = false;
                    cx.refresh();
                })));
        }
        // The focusable box outside the dialog comes first in the tree. It gives a wrongly
        // restored focus somewhere else to land, so ending on the trigger cannot be put down to it
        // being the only stop left.
        return div().id("page").relative().size_full().child(div().id("behind").w(px(10)).h(px(10)).focusable())
            .child(std::move(dialog));
    });
    t.window().focus_element("trigger");
    t.press("enter");
    ASSERT_NE(t.find("panel"), nullptr);
    t.window().focus_element("option");
    t.press("enter");
    t.draw();
    EXPECT_EQ(t.find("panel"), nullptr);
    EXPECT_EQ(t.window().focused_element_id(), "trigger");
}

// The listener is registered only while the field is shown, so the frame that drops the field no
// longer contains it, and the window has to run the one from the earlier frame. The first draw
// puts the focused field into a frame; the third checks that the blur is not reported again.
TEST(Input, ABlurListenerRunsWhenItsFocusedElementGoesAway) {
    TestAppContext t;
    const FocusHandle field = t.app().focus_handle();
    bool shown = true;
    int blurs = 0;
    t.open_window([&](Window&, App&) {
        Element page = div().size_full();
        if (shown) page.child(div().id("field").w(px(80)).h(px(20)).track_focus(field).on_blur([&](App&) { ++blurs; }));
        return page;
    });
    t.window().focus(field);
    t.draw();
    shown = false;
    t.draw();
    t.draw();
    EXPECT_EQ(blurs, 1) << "a field that leaves the page with the focus commits like one that loses it";
}

// The inner list holds 4 x 50 = 200 px in 100 px, a range of 100; the outer holds 600 px in 300.
// Three steps of 60 take the inner list to 60, then to its limit of 100, and only the third moves
// the outer one. The result of exactly -60 shows that the 20 px left over from the second step are
// not passed on.
TEST(Input, WheelScrollsTheInnermostScrollContainerThatCanMove) {
    TestAppContext t({400, 400});
    t.open_window([&](Window&, App&) {
        Element inner = div().id("inner").flex_col().h(px(100)).flex_shrink_0().overflow_y_scroll();
        for (int i = 0; i < 4; ++i) inner.child(div().h(px(50)).flex_shrink_0());
        return div().flex_col().child(div().id("outer").flex_col().h(px(300)).overflow_y_scroll()
                                          .child(std::move(inner)).child(div().h(px(500)).flex_shrink_0()));
    });
    t.scroll("inner", {0, 60});
    EXPECT_FLOAT_EQ(t.bounds_of("inner").y, 0) << "the outer list did not move";
    t.scroll("inner", {0, 60});  // 100 of 100 px: the inner list is at its end now
    t.scroll("inner", {0, 60});  // so this one moves the outer list
    EXPECT_FLOAT_EQ(t.bounds_of("inner").y, -60);
}

// The drag delta is measured from the press, not from the previous move: the second move gives
// 400, where a step-by-step delta would give 360. The handle is only 8 px high, so both moves
// happen outside it and still count as its drag. The panel hears the release because it happens
// outside its own bounds.
TEST(Input, MouseUpOutsideAndDragFollowThePressedElement) {
    TestAppContext t;
    std::vector<float> drags;
    int ups_outside = 0;
    t.open_window([&](Window&, App&) {
        return div().flex_col().child(div().id("handle").h(px(8)).on_drag([&](const DragEvent& e, EventContext&) {
            drags.push_back(e.delta().y);
        })).child(div().id("panel").h(px(200)).on_mouse_up_out(MouseButton::Left, [&](const MouseUpEvent&, EventContext&) {
            ++ups_outside;
        }));
    });
    const Point start = t.bounds_of("handle").center();
    t.mouse_down(start);
    t.mouse_move({start.x, start.y + 40});
    t.mouse_move({start.x, start.y + 400});  // far outside every element
    t.mouse_up({start.x, start.y + 400});
    EXPECT_EQ(drags, (std::vector<float>{40, 400}));
    EXPECT_EQ(ups_outside, 1);
    t.mouse_move({start.x, start.y + 10});
    EXPECT_EQ(drags.size(), 2u) << "the drag ends with the release";
}

TEST(Input, ElementStateIsDroppedWhenTheElementIsNoLongerDrawn) {
    TestAppContext t;
    bool show = true;
    t.open_window([&](Window& w, App&) {
        Element root = div();
        if (show) {
            // The listener keeps this reference after the builder has returned, so the count must
            // live in the window's storage and not in the builder's frame. Asking for the key
            // again in each build that shows the counter is also what keeps the value alive; one
            // build without it starts again from zero.
            int& clicks = w.element_state<int>("counter/state");
            root.child(div().id("counter").h(px(20)).on_click([&clicks](const ClickEvent&, EventContext&) { ++clicks; })
                           .child(std::to_string(clicks)));
        }
        return root;
    });
    t.click("counter");
    t.click("counter");
    t.draw();
    EXPECT_EQ(t.text_of("counter"), "2") << "state survives frames";
    show = false;
    t.draw();
    show = true;
    t.draw();
    EXPECT_EQ(t.text_of("counter"), "0") << "a frame without the element dropped its state";
}

// The clock is moved by hand, so no real waiting is involved. Because draw(false) draws only on
// request, finding the tip afterwards shows that the elapsed delay itself asked for a frame.
// Leaving the element removes the tip without an explicit draw.
TEST(Input, TooltipShowsAfterThePointerRests) {
    TestAppContext t;
    t.open_window([&](Window&, App&) {
        return div().child(div().id("thumb").w(px(72)).h(px(64)).tooltip([] {
            return div().id("tip").bg(rgb(0x171717)).child("Rolled over the gap");
        }));
    });
    t.hover("thumb");
    EXPECT_EQ(t.find("tip"), nullptr);
    t.advance_clock(std::chrono::milliseconds(600));
    t.draw(false);
    EXPECT_EQ(t.text_of("tip"), "Rolled over the gap");
    t.mouse_move({700, 500});
    EXPECT_EQ(t.find("tip"), nullptr);
}

// The anchors are 40 px wide and sit at x 0..40 and 360..400. A tip confined to its anchor's width
// would wrap its words, and one starting at the right anchor would run past the window, since it
// is over 80 px wide; it has to be moved left to fit. The half pixel in the right-hand limit
// allows for rounding.
TEST(Input, ATooltipKeepsItsWordsOnOneLineAndInsideTheWindow) {
    TestAppContext t{Size{400, 300}};
    t.open_window([&](Window&, App&) {
        Element row = div().size_full().flex_row().justify_between();
        for (const char* id : {"left", "right"}) {
            row.child(div().id(id).w(px(40)).h(px(40)).tooltip([] { return div().id("tip").child("Rolled over the gap"); }));
        }
        return row;
    });
    for (const char* anchor : {"left", "right"}) {
        SCOPED_TRACE(anchor);
        t.hover(anchor);
        t.advance_clock(std::chrono::milliseconds(600));
        t.draw(false);
        const Element* tip = t.find("tip");
        ASSERT_NE(tip, nullptr);
        const Bounds b = tip->layout().bounds;
        EXPECT_LT(b.height, 24) << "one line, not a word per line";
        EXPECT_GT(b.width, 80);
        EXPECT_GE(b.x, 0);
        EXPECT_LE(b.right(), 400.5f);
        // Both anchors build a tip with the same id, so the pointer leaves for an empty spot
        // before the next round; otherwise the lookup could find the tip of the previous anchor.
        t.mouse_move({200, 250});
    }
}

// The frame counter is read after the window has opened, so frames drawn while opening do not
// matter. Registering with on_next_frame is itself a request for a frame, so one draw(false) runs
// the callback and raises the count by one; the next finds nothing to do.
TEST(Input, FramesAreDrawnOnlyWhenSomethingAsksForOne) {
    TestAppContext t;
    t.open_window([&](Window&, App&) { return div().id("root"); });
    const uint64_t frames = t.frames_drawn();
    t.draw(false);
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), frames) << "an idle window draws nothing";
    int polls = 0;
    t.window().on_next_frame([&](Window&, App&) { ++polls; });
    t.draw(false);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(t.frames_drawn(), frames + 1);
    t.draw(false);
    EXPECT_EQ(t.frames_drawn(), frames + 1) << "a next-frame callback runs once";
}

TEST(Input, ADrawnFrameCallbackWaitsForAFrameThatSomethingElseAsksFor) {
    TestAppContext t;
    int label = 0;
    t.open_window([&](Window&, App&) { return div().id("root").child(std::to_string(label)); });
    const uint64_t frames = t.frames_drawn();
    int polls = 0;
    // Registers itself again each time, as a poll that waits for an answer does.
    std::function<void(Window&, App&)> poll = [&](Window& w, App&) {
        ++polls;
        label = polls;
        // Registering from inside the callback must queue it for a later frame and not extend the
        // round now running, or one frame would call it without end. The label is changed before
        // the tree is built, which is why the same frame already shows "1".
        w.on_next_drawn_frame(poll);
    };
    t.window().on_next_drawn_frame(poll);
    t.draw(false);
    t.draw(false);
    EXPECT_EQ(polls, 0) << "it asks for no frame";
    EXPECT_EQ(t.frames_drawn(), frames);
    t.window().refresh();
    t.draw(false);
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(t.text_of("root"), "1") << "what it changed shows in the frame it ran before";
    t.draw(false);
    EXPECT_EQ(polls, 1) << "re-registering keeps the window idle";
    EXPECT_EQ(t.frames_drawn(), frames + 1);
}

// The test does not move the clock between the first two clicks, so they count as 1 and 2, both in
// the press event and in the press carried by the click event. Each limit is then tried alone: 600
// ms later at the same place, and 40 px away with no time added. The row is 200 px wide, so the
// shifted point, x 140, still hits it.
TEST(Input, TheClickCountReachesHandlersForDoubleClicks) {
    TestAppContext t;
    std::vector<int> downs, clicks;
    t.open_window([&](Window&, App&) {
        return div().child(div().id("row").w(px(200)).h(px(30))
                               .on_mouse_down(MouseButton::Left,
                                              [&](const MouseDownEvent& e, EventContext&) { downs.push_back(e.click_count); })
                               .on_click([&](const ClickEvent& e, EventContext&) { clicks.push_back(e.down.click_count); }));
    });
    t.click("row");
    t.click("row");
    EXPECT_EQ(clicks, (std::vector<int>{1, 2})) << "a second press soon after and near the first";
    EXPECT_EQ(downs, (std::vector<int>{1, 2}));
    t.advance_clock(std::chrono::milliseconds(600));
    t.click("row");
    EXPECT_EQ(clicks.back(), 1) << "too late for a double click";
    const Point c = t.bounds_of("row").center();
    t.click_at({c.x + 40, c.y});
    EXPECT_EQ(clicks.back(), 1) << "too far for a double click";
}

// The boolean given to scrollbar_box selects the axis, true for vertical. Content of 600 px in a
// 200 px strip leaves a range of 400, so moving the thumb by half its travel gives an offset of
// 200. The box is copied before the drag, so both pointer positions come from the geometry at
// rest. At 150 px the content fits and the bar goes.
TEST(Input, ScrollBarsShowOnlyWhileContentOverflowsAndTheirThumbsDrag) {
    TestAppContext t{{400, 300}};
    float wide = 600;
    t.open_window([&](Window&, App&) {
        return div().child(div().id("strip").w(px(200)).h(px(60)).flex_row().overflow_x_scroll()
                               .child(div().w(px(wide)).h(px(40)).flex_shrink_0()));
    });
    const ScrollbarBox bar = scrollbar_box(*t.find("strip"), false);
    ASSERT_TRUE(bar.visible);
    EXPECT_FALSE(scrollbar_box(*t.find("strip"), true).visible) << "no vertical bar without vertical scrolling";
    EXPECT_FLOAT_EQ(bar.strip.bottom(), t.bounds_of("strip").bottom());
    EXPECT_FLOAT_EQ(bar.range, 400);
    const Point grip = bar.thumb.center();
    t.mouse_move(grip);
    t.mouse_down(grip);
    t.mouse_move({grip.x + bar.travel / 2, grip.y});
    t.mouse_up({grip.x + bar.travel / 2, grip.y});
    EXPECT_NEAR(t.find("strip")->layout().scroll_offset.x, 200, 0.01) << "half the travel scrolls half the range";
    wide = 150;
    t.draw();
    EXPECT_FALSE(scrollbar_box(*t.find("strip"), false).visible) << "content that fits shows no bar";
}

// The copy spans x 10..130 and y 10..90, directly above the strip, so {50, 50} lies in both.
// paint_only() is set on the outer element but must also cover the card inside it, which has its
// own click listener and tab stop. With the card left out, "after" is the only stop, and a second
// tab wraps round to it.
TEST(Input, APaintOnlyCopyUnderThePointerLeavesMovesReleasesAndTabToWhatLiesBeneath) {
    TestAppContext t;
    int moves = 0, releases = 0, copy_clicks = 0;
    t.open_window([&](Window&, App&) {
        return div()
            .id("page")
            .relative()
            .size_full()
            .on_mouse_move([&](const MouseMoveEvent&, EventContext&) { ++moves; })
            .child(div().id("strip").w(px(400)).h(px(100)).on_mouse_up(MouseButton::Left,
                                                                    [&](const MouseUpEvent&, EventContext&) { ++releases; }))
            .child(div().id("after").w(px(40)).h(px(20)).focusable())
            .child(div().id("copy").absolute().left(px(10)).top(px(10)).w(px(120)).h(px(80)).paint_only().child(
                div().id("copy-card").size_full().focusable().on_click(
                    [&](const ClickEvent&, EventContext&) { ++copy_clicks; })));
    });
    const Point over_copy{50, 50};
    t.mouse_move(over_copy);
    EXPECT_EQ(moves, 1) << "the page hears the move made over the copy";
    EXPECT_TRUE(t.window().is_hovered("strip"));
    EXPECT_FALSE(t.window().is_hovered("copy-card"));
    t.mouse_down(over_copy);
    t.mouse_up(over_copy);
    EXPECT_EQ(releases, 1) << "the release reaches the strip beneath";
    EXPECT_EQ(copy_clicks, 0);
    t.press("tab");
    EXPECT_EQ(t.window().focused_element_id(), "after") << "the copy holds no tab stop";
    t.press("tab");
    EXPECT_EQ(t.window().focused_element_id(), "after");
}

// The row tracks no handle, so a press on it gives the focus to the nearest ancestor that does,
// the page. The log shows which element was chosen: a key starts at the focused element and goes
// up, so if the outer view held the focus, only "view:down" would appear.
TEST(Input, OfTwoElementsTrackingOneHandleTheInnermostHoldsTheFocus) {
    TestAppContext t;
    const FocusHandle handle = t.app().focus_handle();
    std::vector<std::string> heard;
    const auto log = [&heard](const char* who) {
        return [&heard, who](const KeyDownEvent& e, EventContext&) { heard.push_back(std::string(who) + ":" + e.keystroke.key); };
    };
    t.open_window([&](Window&, App&) {
        return div().id("view").size_full().track_focus(handle).on_key_down(log("view")).child(
            div().id("page").w(px(300)).h(px(200)).track_focus(handle).on_key_down(log("page")).child(
                div().id("row").w(px(100)).h(px(20)).on_click([](const ClickEvent&, EventContext&) {})));
    });
    t.click("row");  // a press inside the page gives it the focus
    ASSERT_TRUE(t.window().is_focused(handle));
    t.press("down");
    EXPECT_EQ(heard, (std::vector<std::string>{"page:down", "view:down"}));
}

// Ten rows of 50 px in a 120 px high scroll container, the last ones culled while out of view.
struct ScrolledStops {
    TestAppContext t{{300, 400}};
    ScrolledStops() {
        t.open_window([](Window& w, App&) {
            ScrollHandle handle = w.scroll_handle("body");
            // With 8 px of padding, 50 px stops and 4 px gaps, stop i starts at 8 + 54 * i in the
            // content: stop 3 spans 170..220 and stop 9 spans 494..544. The content is 552 px
            // high, so the 120 px viewport can scroll by 432.
            Element body = div().id("body").flex_col().h(px(120)).p(px(8)).gap(px(4)).overflow_y_scroll().track_scroll(handle);
            for (uint64_t i = 0; i < 10; ++i) body.child(div().id("stop", i).h(px(50)).flex_shrink_0().focusable());
            return div().p(px(20)).child(std::move(body));
        });
    }
    //! The focused stop's box lies inside the container's viewport with room for its ring.
    ::testing::AssertionResult shows(std::string_view id) {
        const Bounds view = t.bounds_of("body");
        const Bounds b = t.bounds_of(id);
        // The ring is drawn outside the stop's box, so the box alone being in view is not enough:
        // this margin must fit above and below it. The comparison allows half a pixel for
        // rounding, and the failure text gives both ranges so that a miss can be measured.
        const float ring = focus_ring_offset + focus_ring_width;
        if (b.y - ring >= view.y - 0.5f && b.bottom() + ring <= view.bottom() + 0.5f) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << id << " at " << b.y << ".." << b.bottom() << ", viewport " << view.y
                                             << ".." << view.bottom();
    }
};

// Nothing is focused at first, so the first tab lands on stop 0 and the fourth on stop 3, whose
// bottom edge at 220 lies below the 120 px viewport. Stop 0 starts at 8, so an offset under 8
// means the list returned nearly to the top. No draw is requested after a key, so the scrolling
// must belong to the key's own frame.
TEST(Input, TabToAStopOutsideAScrolledViewportScrollsItIntoViewWithItsRing) {
    ScrolledStops f;
    for (int i = 0; i < 4; ++i) f.t.press("tab");
    ASSERT_EQ(f.t.window().focused_element_id(), "stop#3");
    EXPECT_TRUE(f.shows("stop#3")) << "in the frame that moved the focus";
    f.t.press("shift-tab");
    f.t.press("shift-tab");
    f.t.press("shift-tab");
    EXPECT_EQ(f.t.window().focused_element_id(), "stop#0");
    EXPECT_TRUE(f.shows("stop#0"));
    EXPECT_LT(f.t.window().scroll_handle("body").offset().y, 8) << "back at the top, the ring in the padding";
    f.t.press("shift-tab");  // wraps to the last stop, culled until now
    ASSERT_EQ(f.t.window().focused_element_id(), "stop#9");
    EXPECT_TRUE(f.shows("stop#9"));
    // A pointer press moves no scroll position.
    const float offset = f.t.window().scroll_handle("body").offset().y;
    // With stop 9 shown at the lower end, stop 8, at 440..490 in the content, is in view as well
    // and can be clicked without scrolling first.
    f.t.click("stop#8");
    EXPECT_FLOAT_EQ(f.t.window().scroll_handle("body").offset().y, offset);
}

// The menu bar of two menus, the first with a separator, over a page that logs its keys.
struct MenuBarFixture {
    TestAppContext t{{600, 400}};
    std::vector<std::string> page_keys;
    int refreshes = 0, dismissals = 0;
    // The action handlers and the page's listener capture this, so the fixture must not be copied
    // or moved once built. Handlers and menus are in place before the window opens, and the menu
    // bar appears only because the window options ask for it.
    MenuBarFixture() {
        t.app().on_action<Refresh>([this](const Refresh&, App&) { ++refreshes; });
        t.app().on_action<Dismiss>([this](const Dismiss&, App&) { ++dismissals; });
        // Separators count as items, so in the first menu Refresh is 0, the separator 1 and
        // Dismiss 2. The second menu has the single item 0. The test compares highlighted indices
        // against this numbering.
        std::vector<Menu> menus(2);
        menus[0].name = "File";
        menus[0].items.push_back(MenuItem::action_item("Refresh", std::make_unique<Refresh>()));
        menus[0].items.push_back(MenuItem::separator());
        menus[0].items.push_back(MenuItem::action_item("Dismiss", std::make_unique<Dismiss>()));
        menus[1].name = "Window";
        menus[1].items.push_back(MenuItem::action_item("Dismiss", std::make_unique<Dismiss>()));
        t.app().set_menus(std::move(menus));
        WindowOptions options;
        options.menu_bar = true;
        t.open_window(options, [this](Window&, App&) {
            return div().id("page").size_full().on_key_down(
                [this](const KeyDownEvent& e, EventContext&) { page_keys.push_back(e.keystroke.key); });
        });
    }
    Window& w() { return t.window(); }
};

// The highlight in the first menu goes 0, 2, 0 and back to 2, never resting on 1, the separator.
// With two menus, right goes 1 then 0, and left wraps to 1. Escape is then pressed with the second
// menu open, whose only item is Dismiss, so a dismissal count of 0 shows that closing does not
// pick an item.
TEST(Input, TheMenuBarOpensWithF10OrAltAloneAndTheArrowsWalkItsMenus) {
    MenuBarFixture f;
    f.t.press("f10");
    ASSERT_EQ(f.w().open_menu(), 0u);
    EXPECT_NE(f.t.find("app-menu-list#0"), nullptr);
    EXPECT_EQ(f.w().highlighted_menu_item(), 0u) << "on the first item";
    f.t.press("down");
    EXPECT_EQ(f.w().highlighted_menu_item(), 2u) << "over the separator";
    f.t.press("down");
    EXPECT_EQ(f.w().highlighted_menu_item(), 0u) << "wrapping";
    f.t.press("up");
    EXPECT_EQ(f.w().highlighted_menu_item(), 2u);
    f.t.press("right");
    EXPECT_EQ(f.w().open_menu(), 1u);
    EXPECT_NE(f.t.find("app-menu-list#1"), nullptr);
    EXPECT_EQ(f.t.find("app-menu-list#0"), nullptr);
    f.t.press("right");
    EXPECT_EQ(f.w().open_menu(), 0u) << "wrapping";
    f.t.press("left");
    EXPECT_EQ(f.w().open_menu(), 1u);
    f.t.press("a");
    f.t.press("escape");
    EXPECT_FALSE(f.w().open_menu()) << "escape closes the menu";
    EXPECT_EQ(f.dismissals, 0) << "and only that";
    EXPECT_TRUE(f.page_keys.empty()) << "an open menu holds the keyboard";

    // Modifier changes go straight to the window and not through press(), so the test draws before
    // reading the result. Only a press and release with no key in between count as a tap.
    f.w().dispatch_modifier_key("alt", true);
    f.w().dispatch_modifier_key("alt", false);
    f.t.draw();
    ASSERT_EQ(f.w().open_menu(), 0u) << "alt alone opens the first menu";
    f.t.press("enter");
    EXPECT_EQ(f.refreshes, 1) << "enter picks the highlighted item";
    EXPECT_FALSE(f.w().open_menu());
    f.w().dispatch_modifier_key("alt", true);
    // The letter arrives between alt going down and coming up, which cancels the tap, so the
    // release opens nothing. The key still reaches the page and is logged as "r", while alt itself
    // leaves no entry in the log.
    f.t.press("alt-r");
    f.w().dispatch_modifier_key("alt", false);
    f.t.draw();
    EXPECT_FALSE(f.w().open_menu()) << "alt with another key is a shortcut, not a tap";
    f.t.press("down");
    EXPECT_EQ(f.page_keys, std::vector<std::string>({"r", "down"})) << "with the menus closed the page has its keys";
}

// The check works on a bare tree, with no window or context. The div around the offending element
// has no id either, so the report has to climb to the nearest ancestor with one, "page". One
// element gives two entries, one for each kind of listener that needs an id.
TEST(Input, ListenersThatNeedAnIdAreReportedOnElementsWithoutOne) {
    Element tree = div().id("page").child(div().child(div().on_click([](const ClickEvent&, EventContext&) {})
                                                          .hover([](Element& e) { e.bg(white()); })))
                       .child(div().id("ok").on_click([](const ClickEvent&, EventContext&) {}))
                       .child(div().on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext&) {}));
    EXPECT_EQ(listeners_without_id(tree),
              (std::vector<std::string>{"on_click on an element without an id, inside \"page\"",
                                        "hover on an element without an id, inside \"page\""}))
        << "mouse-down listeners work without an id";
}

}  // namespace
}  // namespace orvane::ui
