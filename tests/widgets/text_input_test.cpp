#include "widgets/text_input.hpp"

#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

struct InputFixture {
    TestAppContext t;
    std::unique_ptr<TextInputState> state;
    TextInputOptions options;
    std::vector<std::string> changes, submits;
    int page_keys = 0;

    explicit InputFixture(bool multiline = false, bool masked = false) {
        state = std::make_unique<TextInputState>(t.app().focus_handle());
        options.placeholder = "Search videos";
        options.multiline = multiline;
        options.masked = masked;
        options.on_change = [this](const std::string& s) { changes.push_back(s); };
        options.on_submit = [this](const std::string& s) { submits.push_back(s); };
        t.open_window([this](Window&, App&) {
            return div().size_full().p(ui::px(20))
                .on_key_down([this](const KeyDownEvent&, EventContext&) { ++page_keys; })
                .child(div().w(ui::px(300)).child(text_input("field", *state, options)));
        });
    }
};

TEST(TextInput, TypingIntoTheFocusedInputEmitsOneChangePerEdit) {
    InputFixture f;
    EXPECT_EQ(f.t.text_of("field"), "Search videos");
    f.t.type_text("ab");
    EXPECT_TRUE(f.changes.empty()) << "an unfocused input ignores keys";
    f.t.click("field");
    f.page_keys = 0;
    f.t.type_text("fpv");
    EXPECT_EQ(f.changes, (std::vector<std::string>{"f", "fp", "fpv"}));
    EXPECT_EQ(f.t.text_of("field"), "fpv");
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

TEST(TextInput, BackspaceRemovesWholeCodePoints) {
    InputFixture f;
    f.t.click("field");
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

}  // namespace
}  // namespace orvane::widgets
