// The widget gallery driven from the keyboard, headless.
#include "gallery.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

// t has to be declared before g, because g is built from t.app() and members are initialised in
// declaration order. The window keeps a callback that holds this, so the fixture must not be
// copied or moved.
struct GalleryFixture {
    TestAppContext t{{1000, 840}};
    gallery::Gallery g{t.app()};
    GalleryFixture() {
        t.open_window([this](Window& w, App& a) { return g.render(w, a); });
    }
    std::string focused() { return t.window().focused_element_id(); }
};

TEST(Keyboard, TabWalksTheFocusableWidgetsInTreeOrderAndWraps) {
    GalleryFixture f;
    EXPECT_TRUE(listeners_without_id(f.t.window().last_tree()).empty()) << "every widget's listeners are reachable";
    // Follows the order in which the gallery adds its widgets, first column and then second. The
    // three bucket options are stops because the gallery starts with that list open.
    const std::vector<std::string> order = {
        "b-default", "b-primary", "b-outline", "b-ghost", "b-compact", "b-selected", "b-blue", "b-red",
        "b-icon-x", "b-icon-cloud", "b-icon-next", "in-search", "in-key", "in-empty", "in-notes", "volume",
        "bucket", "bucket-option#0", "bucket-option#1", "bucket-option#2", "info-button"};
    for (const auto& id : order) {
        f.t.press("tab");
        EXPECT_EQ(f.focused(), id);
    }
    f.t.press("tab");
    EXPECT_EQ(f.focused(), order.front()) << "past the last stop the order starts again";
    f.t.press("shift-tab");
    EXPECT_EQ(f.focused(), order.back());
    f.t.press("shift-tab");
    // There are 21 stops, so this is index 19, "bucket-option#2".
    EXPECT_EQ(f.focused(), order[order.size() - 2]);
    EXPECT_TRUE(f.t.window().focus_visible());
    EXPECT_EQ(f.t.find("b-disabled")->listeners_if_any()->tab_stop, false) << "a disabled button is skipped";
}

TEST(Keyboard, TheFocusedButtonShowsARingAndEnterOrSpaceClicksIt) {
    GalleryFixture f;
    f.t.press("tab");
    ASSERT_EQ(f.focused(), "b-default");
    const Bounds b = f.t.bounds_of("b-default");
    const uint32_t gap = f.t.painted_color_at({b.x - 1.5f, b.center().y});
    const uint32_t ring = f.t.painted_color_at({b.x - 4, b.center().y});
    // Blue is in bits 16 to 23 and red in the lowest byte. Equal values mean a neutral colour such
    // as white, and a larger blue means the ring.
    EXPECT_EQ((gap >> 16) & 0xFF, gap & 0xFF) << "clear of the border";
    EXPECT_GT((ring >> 16) & 0xFF, ring & 0xFF) << "a blue ring a little outside the button";
    f.t.press("enter");
    f.t.press("space");
    EXPECT_EQ(f.g.page_clicks, 2);
    f.t.click("in-empty");
    EXPECT_FALSE(f.t.window().focus_visible()) << "a pointer press hides the ring";
    // The mask drops the top byte, so only the three colour bytes are compared with white.
    EXPECT_EQ(f.t.painted_color_at({b.x - 1.5f, b.center().y}) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Keyboard, ArrowsMoveTheFocusedSliderByItsStep) {
    GalleryFixture f;
    f.t.window().focus_element("volume");
    f.t.press("right");
    // The gallery starts at 0.4, so one step of 0.1 gives 0.5 and two steps back give 0.3.
    EXPECT_FLOAT_EQ(f.g.volume, 0.5f);
    f.t.press("left");
    f.t.press("left");
    EXPECT_FLOAT_EQ(f.g.volume, 0.3f);
    f.t.press("end");
    EXPECT_FLOAT_EQ(f.g.volume, 1.0f);
    f.t.press("right");
    EXPECT_FLOAT_EQ(f.g.volume, 1.0f) << "it stops at the maximum";
}

TEST(Keyboard, ArrowsMoveTheHighlightOfAnOpenDropdownAndEnterPicksIt) {
    GalleryFixture f;
    // The gallery starts with this list open. Closing it and drawing again means the first "down"
    // has to open it.
    f.g.popovers.close_all();
    f.t.draw();
    f.t.window().focus_element("bucket");
    f.t.press("down");
    ASSERT_NE(f.t.find("bucket-list"), nullptr) << "down opens the list";
    // The highlight starts on the current choice, index 1, and goes 2, 2, 1, 0, 0: it stops at
    // both ends and does not wrap.
    for (const char* key : {"down", "down", "up", "up", "up"}) f.t.press(key);
    f.t.press("enter");
    EXPECT_EQ(f.g.bucket, 0u) << "from Week down to Month (and no further), then up to Day";
    EXPECT_EQ(f.t.find("bucket-list"), nullptr);
    // The first press opens the list on Day and the second moves the highlight to Week, so escape
    // has a move to throw away.
    f.t.press("down");
    f.t.press("down");
    f.t.press("escape");
    EXPECT_EQ(f.t.find("bucket-list"), nullptr);
    EXPECT_EQ(f.g.bucket, 0u) << "escape picks nothing";
}

TEST(Keyboard, WordEditsInATextInputAndUndoRedo) {
    GalleryFixture f;
    TextInputState& s = *f.g.search;
    f.t.window().focus(s.focus);
    // End drops the selection the gallery starts with and puts the caret after "session", so the
    // word deletion works from the end of the text.
    f.t.press("end");
    f.t.press("ctrl-backspace");
    EXPECT_EQ(s.text, "freestyle ");
    f.t.type_text("line");
    EXPECT_EQ(s.text, "freestyle line");
    f.t.press("ctrl-z");
    EXPECT_EQ(s.text, "freestyle ") << "the typed word is one step";
    f.t.press("ctrl-z");
    EXPECT_EQ(s.text, "freestyle session") << "ctrl-z undoes the word deletion";
    f.t.press("ctrl-shift-z");
    EXPECT_EQ(s.text, "freestyle ");
    // Takes back the deletion that was just redone, so the caret moves below run over the full 17
    // characters.
    f.t.press("ctrl-z");
    f.t.press("home");
    // Going right stops at the end of a word and going left at its start: from 0 to 9, on to 17,
    // then back to 10, just after the space.
    f.t.press("ctrl-right");
    EXPECT_EQ(s.caret, 9u);
    f.t.press("ctrl-right");
    EXPECT_EQ(s.caret, s.text.size());
    f.t.press("ctrl-left");
    EXPECT_EQ(s.caret, 10u);
    // Deletes forward from 10 to the end of the text and leaves the space before the caret.
    f.t.press("ctrl-delete");
    EXPECT_EQ(s.text, "freestyle ");
}

}  // namespace
}  // namespace orvane::widgets
