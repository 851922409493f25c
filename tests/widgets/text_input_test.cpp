/*
 * Tests the text input from key and mouse events through to its state, its callbacks and what is
 * drawn. The caller owns the TextInputState and the build callback hands it to text_input on each
 * build, so a test can read or set text, caret and anchor directly, but needs a draw before it
 * measures elements after such a change. Caret and selection positions are byte offsets into the
 * UTF-8 text. Several tests put a key handler on the parent to see which keys the input lets
 * through.
 */
#include "widgets/text_input.hpp"

#include "ui/test_context.hpp"
#include "ui/text_system.hpp"
#include "widgets/text_geometry.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

// Logs each callback of one input in order, so tests can compare whole histories and catch a
// missing or doubled event as well as a wrong text.
struct InputFixture {
    TestAppContext t;
    std::unique_ptr<TextInputState> state;
    TextInputOptions options;
    std::vector<std::string> changes, submits;
    // Counts the key presses that reach the parent's handler; it stays at 0 while the input
    // consumes its keys.
    int page_keys = 0;

    explicit InputFixture(bool multiline = false, bool masked = false) {
        state = std::make_unique<TextInputState>(t.app().focus_handle());
        options.placeholder = "Search videos";
        options.multiline = multiline;
        options.masked = masked;
        options.on_change = [this](const std::string& s) { changes.push_back(s); };
        options.on_submit = [this](const std::string& s) { submits.push_back(s); };
        t.open_window([this](Window& window, App&) {
            return div().size_full().p(ui::px(20))
                .on_key_down([this](const KeyDownEvent&, EventContext&) { ++page_keys; })
                .child(div().w(ui::px(300)).child(text_input(window, "field", *state, options)));
        });
    }
};

TEST(TextInput, TypingIntoTheFocusedInputEmitsOneChangePerEdit) {
    InputFixture f;
    EXPECT_EQ(f.t.text_of("field"), "Search videos");
    f.t.type_text("ab");
    EXPECT_TRUE(f.changes.empty()) << "an unfocused input ignores keys";
    f.t.click("field");
    // The keys typed before the click were not taken by the input, so the count starts afresh from
    // the moment it has the focus.
    f.page_keys = 0;
    f.t.type_text("fpv");
    EXPECT_EQ(f.changes, (std::vector<std::string>{"f", "fp", "fpv"}));
    EXPECT_EQ(f.t.text_of("field"), "fpv");
    // From "fpv" with the caret at 3, left moves it to 2, backspace removes the p and x goes in
    // its place: "fv", then "fxv". With the three typed letters that makes five changes.
    f.t.press("left");
    f.t.press("backspace");
    f.t.type_text("x");
    f.t.press("end");
    f.t.press("delete");  // nothing after the caret: no change
    EXPECT_EQ(f.changes.back(), "fxv");
    EXPECT_EQ(f.changes.size(), 5u);
    f.t.press("enter");
    EXPECT_EQ(f.submits, std::vector<std::string>{"fxv"});
    EXPECT_EQ(f.page_keys, 0) << "keys the input handles stop there";
    f.t.press("cmd-r");
    EXPECT_EQ(f.page_keys, 1) << "shortcuts go on";
}

TEST(TextInput, LosingTheFocusCallsOnBlurOnceWithTheText) {
    TestAppContext t;
    TextInputState state(t.app().focus_handle());
    // The page gets a focus handle of its own, so that a click outside the input moves the focus
    // there.
    const FocusHandle page = t.app().focus_handle();
    TextInputOptions options;
    std::vector<std::string> blurs;
    options.on_blur = [&](const std::string& s) { blurs.push_back(s); };
    t.open_window([&](Window& window, App&) {
        return div().id("page").size_full().p(ui::px(20)).track_focus(page)
            .child(div().w(ui::px(300)).child(text_input(window, "field", state, options)));
    });
    t.click("field");
    t.type_text("ab");
    EXPECT_TRUE(blurs.empty());
    // The input lies within the first 320 px across, so this point hits the bare page.
    t.click_at({500, 400});  // the page takes the focus
    t.draw(false);
    EXPECT_EQ(blurs, std::vector<std::string>{"ab"});
    // The focus is already on the page, so this click must not report a second blur.
    t.click_at({500, 400});
    t.draw(false);
    EXPECT_EQ(blurs.size(), 1u) << "only a focus change away from the input blurs it";
    t.click("field");
    // Here the focus goes nowhere instead of to another element, and that counts as a blur too.
    t.window().blur();
    t.draw(false);
    EXPECT_EQ(blurs.size(), 2u);
}

TEST(TextInput, BackspaceRemovesWholeCodePoints) {
    InputFixture f;
    f.t.click("field");
    // Built by hand to carry a character of two bytes. Removing just one byte on backspace would
    // leave broken UTF-8 and an extra change in the log.
    KeyDownEvent e;
    e.keystroke.key = "é";
    e.text = "\xC3\xA9";
    f.t.window().dispatch_key_down(e);
    f.t.press("backspace");
    EXPECT_EQ(f.changes, (std::vector<std::string>{"\xC3\xA9", ""}));
    EXPECT_EQ(f.t.text_of("field"), "Search videos");
}

TEST(TextInput, MaskedInputShowsNoClearText) {
    InputFixture f(false, true);
    f.t.click("field");
    f.t.type_text("sk-secret");
    EXPECT_EQ(f.state->text, "sk-secret");
    const std::string shown = f.t.text_of("field");
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    EXPECT_EQ(shown, masked_text("sk-secret"));
    // One bullet stands for each code point, not each byte: the three bytes here give two bullets.
    // A bullet itself takes three bytes, so offsets into the masked text differ from offsets into
    // the real one.
    EXPECT_EQ(masked_text("a\xC3\xA9"), "\u2022\u2022");
}

TEST(TextInput, MultiLineTakesEnterAsANewLineAndSubmitsOnCmdEnter) {
    InputFixture f(true);
    f.t.click("field");
    f.t.type_text("a");
    f.t.press("enter");
    f.t.type_text("b");
    EXPECT_EQ(f.state->text, "a\nb");
    EXPECT_TRUE(f.submits.empty());
    f.t.press("cmd-enter");
    EXPECT_EQ(f.submits, std::vector<std::string>{"a\nb"});
}

TEST(TextInput, ShiftArrowsSelectAndTypingOrDeletingReplacesTheSelection) {
    InputFixture f;
    f.t.click("field");
    f.t.type_text("drone");
    // The anchor stays at 5 while the caret goes to 3, which selects "ne"; typing p then turns
    // "drone" into "drop" in a single change.
    f.t.press("shift-left");
    f.t.press("shift-left");
    EXPECT_EQ(f.state->selection_begin(), 3u);
    EXPECT_EQ(f.state->selection_end(), 5u);
    f.t.type_text("p");
    EXPECT_EQ(f.state->text, "drop");
    f.t.press("shift-home");
    f.t.press("backspace");
    EXPECT_EQ(f.state->text, "");
    f.t.type_text("abc");
    // Selects the c, from 2 to 3. The plain left that follows stops at the selection's start, 2,
    // and does not go one further to 1.
    f.t.press("shift-left");
    f.t.press("left");
    EXPECT_FALSE(f.state->has_selection()) << "an arrow without shift collapses the selection";
    EXPECT_EQ(f.state->caret, 2u);
    f.t.press("cmd-a");
    f.t.press("delete");
    EXPECT_EQ(f.state->text, "");
    EXPECT_EQ(f.changes, (std::vector<std::string>{"d", "dr", "dro", "dron", "drone", "drop", "", "a", "ab", "abc", ""}));
}

TEST(TextInput, CopyCutAndPasteGoThroughTheClipboard) {
    InputFixture f;
    f.t.click("field");
    f.t.type_text("tiny whoop");
    f.t.press("cmd-a");
    f.t.press("cmd-c");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "tiny whoop");
    EXPECT_EQ(f.state->text, "tiny whoop");
    // Home also drops the selection left by cmd-a. Five steps right put the caret after "tiny ",
    // so shift-end selects bytes 5 to 10, "whoop".
    f.t.press("home");
    for (int i = 0; i < 5; ++i) f.t.press("right");
    f.t.press("shift-end");
    f.t.press("cmd-x");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "whoop");
    EXPECT_EQ(f.state->text, "tiny ");
    f.changes.clear();
    // The CR LF pair becomes one blank, the tab another, and the control character \x01 is
    // dropped. The whole paste counts as one change.
    f.t.app().clipboard().write_text("cine\r\nwhoop\tx\x01");
    f.t.press("cmd-v");
    EXPECT_EQ(f.state->text, "tiny cine whoop x") << "a single line takes line breaks and tabs as blanks";
    EXPECT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.page_keys, 0);
}

TEST(TextInput, AMaskedInputNeverCopiesOrCutsItsText) {
    InputFixture f(false, true);
    // Filled beforehand, so that a copy or cut that wrote anything, even bullets, would show.
    f.t.app().clipboard().write_text("clipboard");
    f.t.click("field");
    f.t.type_text("sk-secret");
    f.t.press("cmd-a");
    f.t.press("cmd-c");
    f.t.press("cmd-x");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "clipboard");
    EXPECT_EQ(f.state->text, "sk-secret");
    // The selection from cmd-a is still in place after the refused cut, so the paste replaces the
    // text instead of adding to it.
    f.t.press("cmd-v");
    EXPECT_EQ(f.state->text, "clipboard") << "pasting into a masked input works";
}

TEST(TextInput, MultiLinePasteKeepsLineBreaksAndUpDownMoveByLine) {
    InputFixture f(true);
    f.t.click("field");
    f.t.app().clipboard().write_text("one\r\ntwo");
    f.t.press("cmd-v");
    EXPECT_EQ(f.state->text, "one\ntwo");
    // The paste leaves the caret at 7, the end of "two"; up takes it to 3, just before the line
    // break. Later, shift-down from 0 lands on 4, the start of "two", so the selection includes
    // the break.
    f.t.press("up");
    EXPECT_EQ(f.state->caret, 3u) << "from the end of the second line to the end of the first";
    f.t.press("home");
    EXPECT_EQ(f.state->caret, 0u);
    f.t.press("shift-down");
    EXPECT_EQ(f.state->caret, 4u);
    EXPECT_EQ(f.state->selection_begin(), 0u);
}

TEST(TextInput, APressPlacesTheCaretADragSelectsAndTheCaretIsPaintedWhileFocused) {
    InputFixture f;
    f.state->text = "analog goggles";
    // The text was set behind the input's back, so it must be drawn before its layout can be
    // measured.
    f.t.draw();
    const Element* shown = f.t.find("field-text");
    ASSERT_NE(shown, nullptr);
    const TextSystem& ts = *TextSystem::shared();
    const Bounds at6 = caret_bounds(*shown, ts, 6);
    const Bounds at14 = caret_bounds(*shown, ts, 14);
    f.t.mouse_move({at6.x, at6.center().y});
    f.t.mouse_down({at6.x, at6.center().y});
    EXPECT_EQ(f.state->caret, 6u);
    // Looked up again instead of using shown, which came from the tree drawn before the press.
    const Bounds caret = caret_bounds(*f.t.find("field-text"), ts, 6);
    EXPECT_EQ(f.t.painted_color_at({caret.x + 0.5f, caret.center().y}), pack_abgr(Theme::default_theme().foreground));
    // 30 px beyond the last letter still selects just up to the end of the text, 14.
    f.t.mouse_move({at14.x + 30, at14.center().y});
    f.t.mouse_up({at14.x + 30, at14.center().y});
    EXPECT_EQ(f.state->selection_begin(), 6u);
    EXPECT_EQ(f.state->selection_end(), 14u);
    f.t.press("cmd-c");
    EXPECT_EQ(f.t.app().clipboard().read_text(), " goggles");

    f.t.window().blur();
    f.t.draw();
    EXPECT_NE(f.t.painted_color_at({caret.x + 0.5f, caret.center().y}), pack_abgr(Theme::default_theme().foreground))
        << "no caret without the focus";
}

TEST(TextInput, AMultiLineInputScrollsToKeepTheCaretInView) {
    TestAppContext t;
    TextInputState state(t.app().focus_handle());
    TextInputOptions options;
    options.multiline = true;
    t.open_window([&](Window& window, App&) {
        return div().p(ui::px(20)).w(ui::px(300)).child(text_input(window, "context", state, options).h(ui::px(100)));
    });
    t.click("context");
    // Twelve lines and a last one make thirteen, more than the 100 px box can show, so the caret
    // at the end is visible only if the box scrolls.
    for (int i = 0; i < 12; ++i) {
        t.type_text("line " + std::to_string(i));
        t.press("enter");
    }
    t.type_text("last");
    t.draw(false);
    const Bounds box = t.bounds_of("context");
    EXPECT_FLOAT_EQ(box.height, 100) << "the box keeps its height";
    const TextSystem& ts = *TextSystem::shared();
    const Bounds caret = caret_bounds(*t.find("context-text"), ts, state.caret);
    EXPECT_GT(t.window().scroll_handle("context").offset().y, 0);
    EXPECT_LE(caret.bottom(), box.bottom());
    EXPECT_GE(caret.y, box.y);
    t.press("cmd-home");
    t.draw(false);
    EXPECT_FLOAT_EQ(t.window().scroll_handle("context").offset().y, 0) << "back at the top with the caret";
}

TEST(TextInput, TheKeysOfTypedCharactersNeverReachAParentsShortcut) {
    // A popover's trigger box that toggles on space, around the input of its panel.
    TestAppContext t;
    TextInputState state(t.app().focus_handle());
    TextInputOptions options;
    std::vector<std::string> shortcuts;
    t.open_window([&](Window& window, App&) {
        return div().id("trigger-box").size_full().p(ui::px(20))
            .on_key_down([&](const KeyDownEvent& e, EventContext&) { shortcuts.push_back(e.keystroke.to_string()); })
            .child(div().w(ui::px(300)).child(text_input(window, "drone", state, options)));
    });
    t.click("drone");
    t.type_text("Quad A");  // the window system's order: each key, then its character
    EXPECT_EQ(state.text, "Quad A");
    // The message is built only when the check fails, and then the list has a first entry to show.
    EXPECT_TRUE(shortcuts.empty()) << shortcuts.front();
    t.press("escape");
    t.press("ctrl-r");
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"escape", "ctrl-r"})) << "keys the input does not take go on";
}

TEST(TextInput, ALongSingleLineScrollsToKeepTheCaretInViewAndCutsWithAnEllipsisOnlyWhenNotEdited) {
    TestAppContext t;
    TextInputState state(t.app().focus_handle());
    TextInputOptions options;
    t.open_window([&](Window& window, App&) {
        return div().p(ui::px(20)).flex_col().gap(ui::px(8))
            .child(div().w(ui::px(160)).child(text_input(window, "path", state, options)))
            .child(div().id("elsewhere").w(ui::px(40)).h(ui::px(20)).focusable());
    });
    const TextSystem& ts = *TextSystem::shared();
    // Measures box and caret anew at each call, since both the text's position and the caret
    // change between draws.
    auto caret_inside = [&] {
        const Bounds box = t.bounds_of("path");
        const Bounds caret = caret_bounds(*t.find("path-text"), ts, state.caret);
        return caret.x >= box.x && caret.right() <= box.right();
    };
    t.click("path");
    const std::string path = "/media/pilot/goggles/DCIM/2026-03-14 Quad A field day/";
    // Splitting by char works because the path is plain ASCII; a longer code point would be torn
    // apart. Drawing after each one catches a caret that leaves the box only for a moment.
    for (const char c : path) {
        t.type_text(std::string(1, c));
        t.draw(false);
        ASSERT_TRUE(caret_inside()) << "after " << state.caret << " characters";
    }
    EXPECT_LT(t.bounds_of("path-text").x, t.bounds_of("path").x) << "the start has scrolled out on the left";
    EXPECT_FALSE(t.find("path-text")->layout().lines.front().ellipsis) << "no ellipsis while editing";
    t.press("home");
    t.draw(false);
    EXPECT_TRUE(caret_inside());
    EXPECT_GE(t.bounds_of("path-text").x, t.bounds_of("path").x) << "home scrolls back to the start";
    t.press("end");
    t.draw(false);
    EXPECT_TRUE(caret_inside());

    // Moving the focus away ends the editing: the text goes back to its start and is cut to the
    // box's width.
    t.window().focus_element("elsewhere");
    t.draw();
    EXPECT_TRUE(t.find("path-text")->layout().lines.front().ellipsis) << "an input not being edited cuts its text";
    EXPECT_GE(t.bounds_of("path-text").x, t.bounds_of("path").x);
}

TEST(TextInput, ARightToLeftLineIsRightAlignedAndTheCaretLandsWhereTheClickWas) {
    InputFixture f;
    const std::string arabic = "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621.";
    f.state->text = arabic;
    f.t.click("field");
    const TextSystem& ts = *TextSystem::shared();
    const Element& shown = *f.t.find("field-text");
    const Bounds box = f.t.bounds_of("field");
    // Offset 0 is the start in reading order, so in this line it has the larger x.
    const Bounds start = caret_bounds(shown, ts, 0), end = caret_bounds(shown, ts, arabic.size());
    EXPECT_GT(start.x, end.x) << "reading starts at the right";
    EXPECT_NEAR(start.x, box.right() - 9, 2.0f) << "right-aligned inside the padding";

    // A click on a letter's right half puts the caret before it in reading order (its right edge).
    std::vector<TextSystem::CharBox> boxes;
    ts.char_boxes(shown.layout().text, arabic, BaseDirection::RightToLeft, boxes);
    // The boxes are relative to the line. The first letter's right edge is where the caret for
    // offset 0 stands, and the difference gives the line's left origin in the window.
    const float origin = start.x - boxes.front().right;
    // The first letter, the last of the first word and one inside the second word, so that an
    // error that grows along the line or at the blank shows up.
    for (const size_t k : {size_t{0}, size_t{3}, size_t{7}}) {
        const auto& letter = boxes[k];
        f.t.mouse_move({origin + letter.right - 1, start.center().y});
        f.t.mouse_down({origin + letter.right - 1, start.center().y});
        f.t.mouse_up({origin + letter.right - 1, start.center().y});
        EXPECT_EQ(f.state->caret, letter.begin) << k;
        EXPECT_NEAR(caret_bounds(*f.t.find("field-text"), ts, f.state->caret).x, origin + letter.right, 0.5f);
    }
    // The first word selected: one box at the right end, not its mirror on the left.
    f.state->anchor = 0;
    // The first word has four letters of two bytes each, so the blank at index 4 begins at byte 8
    // and the range 0 to 8 covers just the word.
    f.state->caret = boxes[4].begin;
    const auto selected = range_bounds(*f.t.find("field-text"), ts, 0, f.state->caret);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_NEAR(selected.front().right(), start.x, 0.5f);
}

}  // namespace
}  // namespace orvane::widgets
