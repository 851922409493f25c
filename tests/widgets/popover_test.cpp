/*
 * Exercises popovers and dropdowns in a headless window: where a panel opens, what closes it, and
 * which keys it takes before the page behind it. The open state is kept in three ways: in a
 * PopoverSet shared by the page, in a variable of the caller that is updated through a change
 * callback, or by the widget itself. Three fixtures build pages around these and record clicks,
 * reports and picks. A change that a test makes directly to such state is followed by a draw, and
 * only then is the tree looked at.
 */
#include "widgets/popover.hpp"

#include "ui/test_context.hpp"
#include "widgets/button.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

// Two popovers side by side, each toggled by its own button, above a clickable page.
struct PopoverFixture {
    TestAppContext t{{800, 600}};
    PopoverSet set;
    int page_clicks = 0;

    // All members are ready before this body opens the window, so the render callback can use them
    // at once. It keeps this, so the fixture has to stay where it was built.
    PopoverFixture() {
        t.open_window([this](Window&, App&) {
            auto anchor = [this](const char* id) {
                // The listener runs after the render has returned, so it holds its own std::string
                // copy of the id.
                return Button(std::string(id) + "-button").label(id).on_click(
                    [this, id = std::string(id)](const ClickEvent&, EventContext& cx) {
                        set.toggle(id);
                        // Asks for the frame in which the panel appears or goes away.
                        cx.refresh();
                    });
            };
            // Escape is handled on the page, for both popovers at once. The page also counts its
            // clicks, which shows whether a press got through a panel.
            return div().id("page").size_full().on_key_down(set.escape_listener())
                .on_click([this](const ClickEvent&, EventContext&) { ++page_clicks; })
                .child(div().flex_row().gap(ui::px(200)).p(ui::px(20))
                           .child(popover(set, "first", anchor("first"),
                                          div().id("first-body").w(ui::px(150)).h(ui::px(80)).child("One")))
                           .child(popover(set, "second", anchor("second"),
                                          div().id("second-body").w(ui::px(150)).h(ui::px(80)).child("Two"))));
        });
    }
};

TEST(Popover, OpensBelowItsAnchorAndStaysOpenOnAClickInside) {
    PopoverFixture f;
    EXPECT_EQ(f.t.find("first"), nullptr);
    f.t.click("first-button");
    ASSERT_NE(f.t.find("first"), nullptr);
    // The popover wraps its anchor in an element named after its own id with "-anchor" added, and
    // the panel itself has the plain id.
    const Bounds anchor = f.t.bounds_of("first-anchor");
    const Bounds panel = f.t.bounds_of("first");
    EXPECT_GE(panel.y, anchor.bottom());
    EXPECT_EQ(panel.x, anchor.x);
    f.t.click("first-body");
    EXPECT_TRUE(f.set.is_open("first"));
    EXPECT_EQ(f.t.text_of("first"), "One");
    f.t.click("first-button");
    EXPECT_FALSE(f.set.is_open("first")) << "the anchor toggles it closed, not reopened by the outside press";
}

TEST(Popover, AtTheWindowsRightEdgeItOpensInsideTheWindow) {
    TestAppContext t{{400, 300}};
    PopoverSet set;
    set.open("edge");
    t.open_window([&](Window&, App&) {
        // The anchor is pushed to the right edge of a 400 px window, 4 px from the border. The
        // panel is more than 220 px wide, so lined up with the anchor's left edge it would run out
        // of the window.
        return div().size_full().flex_row().justify_end().items_start().p(ui::px(4))
            .child(popover(set, "edge", Button("edge-button").label("More"),
                           div().id("edge-body").w(ui::px(220)).h(ui::px(80))));
    });
    const Bounds panel = t.bounds_of("edge");
    const Bounds anchor = t.bounds_of("edge-anchor");
    EXPECT_LE(panel.right(), 400) << "shifted left to fit";
    EXPECT_GE(panel.x, 0);
    EXPECT_GE(panel.y, anchor.bottom()) << "still below its anchor, where there is room";
    EXPECT_EQ(t.bounds_of("edge-body").x, panel.x + 11) << "the content moves with the panel (border and padding)";
}

TEST(Popover, KeepsTheSideItOpenedOnWhileItsContentChanges) {
    // An anchor 200 px down a 300 px window: a short list fits below it, a longer one does not.
    TestAppContext t{{400, 300}};
    PopoverSet set;
    // The render callback reads this by reference, so changing it and drawing again resizes the
    // panel while it is open.
    float content_height = 60;
    t.open_window([&](Window&, App&) {
        return div().size_full().flex_col().items_start().pt(ui::px(200)).child(
            popover(set, "grow", Button("grow-button").label("Rows"),
                    div().id("grow-body").w(ui::px(150)).h(ui::px(content_height))));
    });
    set.open("grow");
    t.draw();
    // The anchor begins at 200 px, so less than 100 px is left under the button. 60 px of content
    // with its border and padding does not fit there, and the panel opens above.
    const Bounds anchor = t.bounds_of("grow-anchor");
    EXPECT_LE(t.bounds_of("grow").bottom(), anchor.y);
    content_height = 20;  // now it would fit either way: it stays above
    t.draw();
    EXPECT_LE(t.bounds_of("grow").bottom(), anchor.y);
    // The closed state is drawn before the popover opens again, so that the side chosen earlier no
    // longer holds.
    set.close("grow");
    t.draw();
    t.draw();
    set.open("grow");
    t.draw();
    EXPECT_GE(t.bounds_of("grow").y, anchor.bottom()) << "opened again, it chooses anew";
    // Too tall for the room under the anchor but shorter than the 300 px window, so the panel can
    // still be shown whole by moving it up over its anchor.
    content_height = 200;
    t.draw();
    const Bounds tall = t.bounds_of("grow");
    EXPECT_GE(tall.y, 0);
    EXPECT_LE(tall.bottom(), 300) << "shifted inside the window, not flipped";
}

TEST(Popover, SeveralOpenAtOnceAndAnOutsideClickClosesThem) {
    PopoverFixture f;
    f.t.click("first-button");
    f.t.click("second-button");
    EXPECT_EQ(f.set.ids(), (std::vector<std::string>{"second"}))
        << "pressing the second anchor is outside the first popover";
    // Opened through the set and not by a press, because a press on the first anchor would count
    // as outside the second popover and close it.
    f.set.open("first");
    f.t.draw();
    EXPECT_EQ(f.set.ids().size(), 2u);
    f.t.click("second-body");
    EXPECT_EQ(f.set.ids().size(), 2u) << "a press inside one open popover keeps the others";
    EXPECT_EQ(f.page_clicks, 0) << "the page beneath a popover hears nothing";
    // This point is bare page, clear of both panels, so both popovers see a press outside.
    f.t.click_at({700, 500});
    EXPECT_TRUE(f.set.empty());
    EXPECT_EQ(f.t.find("second"), nullptr);
}

TEST(Popover, EscapeClosesOpenPopoversAndOnlyThen) {
    PopoverFixture f;
    f.set.open("first");
    f.set.open("second");
    f.t.draw();
    // One press closes both popovers, not just the one opened last.
    f.t.press("escape");
    EXPECT_TRUE(f.set.empty());
    EXPECT_EQ(f.t.find("first"), nullptr);
    // With nothing open these keys must leave the set as it is; enter in particular must not open
    // a popover again.
    f.t.press("shift-escape");
    f.t.press("enter");
    EXPECT_TRUE(f.set.empty());
}

TEST(Dropdown, PicksAnOptionAndCloses) {
    TestAppContext t;
    PopoverSet set;
    size_t selected = 0;
    const std::vector<std::string> options{"Day", "Week", "Month"};
    t.open_window([&](Window&, App&) {
        // The caller owns the choice: the dropdown is given the current index and a callback that
        // stores the new one, and the next frame shows that option's label.
        return div().size_full().p(ui::px(20)).child(
            dropdown(set, "bucket", options, selected, [&](size_t i) { selected = i; }));
    });
    EXPECT_EQ(t.text_of("bucket"), "Day");
    t.click("bucket");
    ASSERT_NE(t.find("bucket-list"), nullptr);
    t.click(element_id("bucket-option", 2));
    EXPECT_EQ(selected, 2u);
    EXPECT_EQ(t.find("bucket-list"), nullptr);
    EXPECT_EQ(t.text_of("bucket"), "Month");
}

// A dropdown whose open state lives with its caller, beside one the widget set keeps.
struct TriggerFixture {
    TestAppContext t{{800, 600}};
    std::vector<std::string> open;  // the caller's set of open ids
    // The calls to the change listeners in order, each as the popover's id and the state it asks
    // for.
    std::vector<std::pair<std::string, bool>> reports;
    // Goes up each time a popover asks for its content, so zero shows that a closed one builds
    // nothing.
    int content_builds = 0;

    TriggerFixture() {
        t.open_window([this](Window& window, App& app) {
            // Makes one listener per popover. The returned lambda copies id, because the reference
            // it came from ends with the render.
            auto listener = [this](const std::string& id) {
                return [this, id](bool want, Window&, App&) {
                    reports.emplace_back(id, want);
                    // Erasing before adding keeps at most one entry per id, even if the same
                    // request to open comes twice.
                    std::erase(open, id);
                    if (want) open.push_back(id);
                };
            };
            auto content = [this](const char* body) {
                // body is kept as a bare pointer, so only strings that outlive the window, such as
                // the literals below, may be passed.
                return [this, body](Window&, App&) {
                    ++content_builds;
                    return div().id(std::string(body)).w(ui::px(160)).h(ui::px(60)).child(body);
                };
            };
            // Worked out on each frame and handed to the first popover through open(). The second
            // is given no open(), so it keeps its state itself.
            const bool drone_open = std::find(open.begin(), open.end(), "shared-drone-popover") != open.end();
            // The triggers end up in the bottom left and bottom right corners, so neither has room
            // for a panel under it.
            return div().id("page").size_full().flex_row().justify_between().items_end().p(ui::px(20))
                .child(Popover("shared-drone-popover")
                           .open(drone_open)
                           .on_open_change(listener("shared-drone-popover"))
                           .anchor(PopoverAnchor::TopLeft)
                           .trigger(Button("shared-drone-dropdown").label("Drones").outline())
                           .content(content("drone-list"))
                           .render(window, app))
                .child(Popover("videos-reanalyze-model-popover")
                           .on_open_change(listener("videos-reanalyze-model-popover"))
                           .anchor(PopoverAnchor::BottomRight)
                           .trigger(Button("videos-reanalyze-model-dropdown").label("Model").outline())
                           .content(content("model-list"))
                           .render(window, app));
        });
    }
};

TEST(Popover, ACallerKeptStateOpensOnlyThroughTheCallerAndClosesOnAnOutsidePress) {
    TriggerFixture f;
    EXPECT_EQ(f.content_builds, 0) << "content is built only while open";
    // The click does not open the panel by itself. It calls the listener with true, the listener
    // adds the id to the caller's list, and the next frame passes that on through open().
    f.t.click("shared-drone-dropdown");
    EXPECT_EQ(f.reports, (std::vector<std::pair<std::string, bool>>{{"shared-drone-popover", true}}));
    ASSERT_NE(f.t.find("drone-list"), nullptr);
    // The trigger sits on the window's bottom edge: the content opens above it instead of below.
    EXPECT_LE(f.t.bounds_of("shared-drone-popover").bottom(), f.t.bounds_of("shared-drone-popover-anchor").y);
    EXPECT_GE(f.t.bounds_of("shared-drone-popover").y, 0);
    f.t.click("drone-list");
    EXPECT_EQ(f.reports.size(), 1u) << "a press inside keeps it";
    // The caller closes it by dropping the id; the next render has no content.
    f.open.clear();
    f.t.draw();
    EXPECT_EQ(f.t.find("drone-list"), nullptr);
    // The caller can open it without any press, by adding the id and drawing.
    f.open.push_back("shared-drone-popover");
    f.t.draw();
    // A press far from the panel has to come back as a request with false; the listener then drops
    // the id and the panel goes.
    f.t.click_at({700, 100});
    EXPECT_EQ(f.reports.back(), (std::pair<std::string, bool>{"shared-drone-popover", false}));
    EXPECT_EQ(f.t.find("drone-list"), nullptr);
}

TEST(Popover, AWidgetKeptStateTogglesItselfAndStillReportsEachChange) {
    TriggerFixture f;
    f.t.click("videos-reanalyze-model-dropdown");
    ASSERT_NE(f.t.find("model-list"), nullptr);
    const Bounds anchor = f.t.bounds_of("videos-reanalyze-model-popover-anchor");
    const Bounds panel = f.t.bounds_of("videos-reanalyze-model-popover");
    EXPECT_LE(panel.bottom(), anchor.y) << "a bottom corner opens above the trigger";
    // With a right corner as the anchor the right edges line up, so the panel grows to the left
    // and stays inside the window.
    EXPECT_FLOAT_EQ(panel.right(), anchor.right());
    // The listener adds this popover's id to the list as well, but the render looks there only for
    // the first popover's id.
    f.open.clear();  // the caller's set does not close a popover the widget set keeps
    f.t.draw();
    EXPECT_NE(f.t.find("model-list"), nullptr);
    f.t.click("videos-reanalyze-model-dropdown");
    EXPECT_EQ(f.t.find("model-list"), nullptr);
    // Exactly two reports, one for each click: clearing the caller's list and drawing again added
    // none.
    EXPECT_EQ(f.reports, (std::vector<std::pair<std::string, bool>>{{"videos-reanalyze-model-popover", true},
                                                                   {"videos-reanalyze-model-popover", false}}));
}

// A page dropdown as the window builds one: a caller-kept popover whose options are buttons
// that pick and close it.
struct OptionsFixture {
    TestAppContext t{{600, 400}};
    bool open = false;
    // Empty until an option is clicked, so "nothing picked" can be told from a pick of option 0.
    std::optional<size_t> picked;
    int page_escapes = 0;
    int page_keys = 0;  // arrows and enter that reached the page
    // Has to come after t, whose app hands out the handle. Tracking it lets the page itself hold
    // the focus, which decides who hears a key first.
    FocusHandle page_focus = t.app().focus_handle();

    OptionsFixture() {
        t.open_window([this](Window& window, App& app) {
            return div().id("page").size_full().p(ui::px(20)).track_focus(page_focus)
                .on_key_down([this](const KeyDownEvent& e, EventContext&) {
                    const std::string& key = e.keystroke.key;
                    if (key == "escape") ++page_escapes;
                    if (key == "up" || key == "down" || key == "enter") ++page_keys;
                })
                .child(Popover("bucket-popover")
                           .open(open)
                           .on_open_change([this](bool want, Window&, App&) { open = want; })
                           .trigger(Button("bucket-dropdown").label("Daily").render())
                           .content([this](Window&, App&) {
                               // The options are plain buttons that know nothing of the popover,
                               // so each listener does the whole job: it records the pick, closes
                               // the list and asks for a new frame.
                               Element list = div().flex_col();
                               for (size_t i = 0; i < 3; ++i) {
                                   list.child(Button(element_id("bucket-option", i)).label("Option").on_click(
                                       [this, i](const ClickEvent&, EventContext& cx) {
                                           picked = i;
                                           // The popover shows whatever open says, so without this
                                           // line a pick would leave the list on the page.
                                           open = false;
                                           cx.refresh();
                                       }));
                               }
                               return list;
                           })
                           .render(window, app));
        });
    }
    std::string focused() { return t.window().focused_element_id(); }
};

TEST(Popover, TheArrowsOpenTheListAndWalkItsOptionsAndThePickGivesTheFocusBack) {
    OptionsFixture f;
    // The trigger gets the focus directly, without a press, so the first key is what opens the
    // list.
    f.t.window().focus_element("bucket-dropdown");
    f.t.press("down");
    // Makes sure that the options are in the tree before the focus is checked.
    f.t.draw();
    ASSERT_TRUE(f.open);
    EXPECT_EQ(f.focused(), element_id("bucket-option", 0)) << "down opens the list on its first option";
    std::vector<std::string> walked;
    // Starting on option 0, the focus goes to 1, then 2, stays on 2, and comes back to 1.
    for (const char* key : {"down", "down", "down", "up"}) {
        f.t.press(key);
        walked.push_back(f.focused());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{element_id("bucket-option", 1), element_id("bucket-option", 2),
                                                element_id("bucket-option", 2), element_id("bucket-option", 1)}))
        << "down stops at the last option";
    f.t.press("enter");
    f.t.draw();
    // Option 1 had the focus when enter was pressed, so that is the one picked.
    EXPECT_EQ(f.picked, 1u);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(f.focused(), "bucket-dropdown") << "the focus goes back to the trigger";
    f.t.press("escape");
    // The count of one comes from this press alone, made with the list closed and the focus on the
    // trigger.
    EXPECT_EQ(f.page_escapes, 1) << "escape reaches the page again";

    f.t.press("up");
    f.t.draw();
    EXPECT_EQ(f.focused(), element_id("bucket-option", 2)) << "up opens the list on its last option";
    // The focus is inside the list here, so escape closes the list itself. In the next test the
    // focus is on the page and the page gets the key instead.
    f.t.press("escape");
    f.t.draw();
    EXPECT_FALSE(f.open);
    EXPECT_EQ(f.focused(), "bucket-dropdown");
}

// A list opened by the pointer while the page keeps the focus (a press on the trigger gives it
// to the page that tracks a focus handle): the keys that walk and pick go to the list; escape
// goes on to the page, whose dismissal closes its lists.
TEST(Popover, AListOpenedByAPressTakesTheArrowsAndEnterBeforeThePage) {
    OptionsFixture f;
    f.t.click("bucket-dropdown");
    ASSERT_TRUE(f.open);
    ASSERT_TRUE(f.t.window().is_focused(f.page_focus)) << "the focus stayed on the page";
    // The list is open but none of its options has the focus, so enter has nothing to pick. It
    // must not close the list, and it must not go through to the page either.
    f.t.press("enter");
    EXPECT_FALSE(f.picked) << "enter with no option reached picks nothing";
    EXPECT_TRUE(f.open);
    // The first press moves the focus from the page into the list, onto option 0; the second goes
    // on to option 1, which enter then picks.
    f.t.press("down");
    EXPECT_EQ(f.focused(), element_id("bucket-option", 0));
    f.t.press("down");
    f.t.press("enter");
    f.t.draw();
    EXPECT_EQ(f.picked, 1u);
    // Enter, down, down and enter were sent, and the page's counter must have missed all four.
    EXPECT_EQ(f.page_keys, 0) << "nothing reached the page behind the list";
    f.t.click("bucket-dropdown");
    ASSERT_TRUE(f.open);
    // Puts the focus on the page so that escape starts there and not inside the list.
    f.t.window().focus(f.page_focus);
    f.t.press("escape");
    EXPECT_EQ(f.page_escapes, 1);
    // This page only counts escapes, so the test closes the list itself.
    f.open = false;
    f.t.draw();
    f.t.press("down");
    // The focus is still on the page, so the same key that walked the list before now counts
    // there.
    EXPECT_EQ(f.page_keys, 1) << "with the list closed the page has the arrows";
}

}  // namespace
}  // namespace orvane::widgets
