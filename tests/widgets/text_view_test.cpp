/*
 * Exercises selecting and copying text in a simulated window. The fixture draws one selectable and
 * one fixed view, and converts character offsets into pointer positions so that a drag can start
 * and end on exact glyph boundaries. Results are read back from the view's stored state, the
 * painted colour and the app clipboard.
 */
#include "widgets/text_view.hpp"

#include "ui/test_context.hpp"
#include "ui/text_system.hpp"
#include "widgets/text_geometry.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

struct ViewFixture {
    TestAppContext t{{600, 300}};
    std::string path_text = "Path: /media/clips/flight.mp4";

    ViewFixture() {
        // The builder captures this and reads path_text when it runs, so a test can assign new
        // text and redraw. The fixture must therefore stay at one address while its window lives.
        t.open_window([this](Window& window, App& app) {
            return div().size_full().p(ui::px(20)).flex_col().gap(ui::px(10))
                .child(div().w(ui::px(400)).text_sm().child(text_view(window, app, "details-path", path_text)))
                .child(div().w(ui::px(400)).text_sm().child(text_view(window, app, "details-fixed", "Fixed", false)));
        });
    }
    Point point_at(size_t offset) {
        const Bounds c = caret_bounds(*t.find("details-path-text"), *TextSystem::shared(), offset);
        return {c.x, c.center().y};
    }
};

TEST(TextView, DragSelectsAndCopyPutsTheSelectionOnTheClipboard) {
    ViewFixture f;
    ASSERT_NE(TextSystem::shared(), nullptr);
    EXPECT_EQ(f.t.text_of("details-path"), f.path_text);
    // "Path: " fills offsets 0 to 5, so the carets at 6 and 12 enclose the six characters of
    // "/media".
    const Point from = f.point_at(6), to = f.point_at(12);
    f.t.mouse_move(from);
    f.t.mouse_down(from);
    f.t.mouse_move(to);
    f.t.mouse_up(to);
    auto& state = *f.t.window().element_state<std::shared_ptr<TextViewState>>("details-path/state");
    EXPECT_EQ(state.selected_text(), "/media");
    // The highlight is painted over the selected glyphs.
    const Point middle{(from.x + to.x) / 2, from.y};
    EXPECT_EQ(f.t.painted_color_at(middle), pack_abgr(palette_color("blue", 500).opacity(0.3f)));
    f.t.press("cmd-c");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "/media");

    // Shift-press extends from the anchor; select all takes the whole text.
    f.t.window().dispatch_mouse_down(MouseButton::Left, f.point_at(0), Modifiers{false, false, true, false});
    f.t.window().dispatch_mouse_up(MouseButton::Left, f.point_at(0));
    f.t.draw();
    // The drag left its anchor at 6, so extending to 0 replaces the range 6 to 12 with 0 to 6.
    EXPECT_EQ(state.selected_text(), "Path: ");
    f.t.press("cmd-a");
    f.t.press("cmd-c");
    EXPECT_EQ(f.t.app().clipboard().read_text(), f.path_text);
}

TEST(TextView, SelectionSurvivesRedrawsButNotANewText) {
    ViewFixture f;
    f.t.click("details-path");
    f.t.press("cmd-a");
    f.t.draw();
    // Copying the shared_ptr keeps this state object readable across the draws that follow.
    auto state = f.t.window().element_state<std::shared_ptr<TextViewState>>("details-path/state");
    EXPECT_EQ(state->selected_text(), f.path_text);
    f.path_text = "Path: /other.mp4";
    f.t.draw();
    EXPECT_EQ(state->selected_text(), "");
}

TEST(TextView, AViewThatIsNotSelectableCopiesNothing) {
    ViewFixture f;
    // Known clipboard content makes an unwanted copy visible, since it would replace this text.
    f.t.app().clipboard().write_text("before");
    f.t.click("details-fixed");
    f.t.press("cmd-a");
    f.t.press("cmd-c");
    EXPECT_EQ(f.t.app().clipboard().read_text(), "before");
    EXPECT_EQ(f.t.text_of("details-fixed"), "Fixed");
}

}  // namespace
}  // namespace orvane::widgets
