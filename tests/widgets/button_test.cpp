/*
 * Drives buttons through a test window with simulated pointer input, then reads back painted
 * colors, bounds, text and handler counts. Each window is built from a closure that returns the
 * element tree, and buttons are looked up by the id they were made with. The handlers capture
 * local counters by reference, so those locals must outlive the window's use. Together the tests
 * cover pointer states, disabled buttons, the fill of each listed variant, and sizing.
 */
#include "widgets/button.hpp"

#include "ui/test_context.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

TEST(Button, ClickRunsTheHandlerAndHoverAndPressChangeTheFill) {
    TestAppContext t;
    int clicks = 0;
    // Fill, hover and press get different colors, so each check below can tell one state from
    // another.
    const ButtonColors colors{white(), palette_color("blue", 600), palette_color("blue", 500),
                              palette_color("blue", 50), palette_color("blue", 100), false};
    t.open_window([&](Window&, App&) {
        return div().p(ui::px(20)).child(Button("save").label("Save").custom(colors).on_click(
            [&](const ClickEvent&, EventContext&) { ++clicks; }));
    });
    const Point centre = t.bounds_of("save").center();
    EXPECT_EQ(t.painted_color_at(centre), pack_abgr(white()));
    const Bounds b = t.bounds_of("save");
    const Bounds inner{b.x + 4, b.y + 4, b.width - 8, b.height - 8};  // inside the border
    EXPECT_EQ(t.glyph_color_in(inner), pack_abgr(palette_color("blue", 600)));
    // The order matters: the pointer must rest on the button before the press, and the release on
    // the same spot completes the click.
    t.mouse_move(centre);
    EXPECT_EQ(t.painted_color_at(centre), pack_abgr(palette_color("blue", 50)));
    t.mouse_down(centre);
    EXPECT_EQ(t.painted_color_at(centre), pack_abgr(palette_color("blue", 100)));
    t.mouse_up(centre);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(t.text_of("save"), "Save");
}

TEST(Button, ClickOnADisabledButtonReachesNothing) {
    TestAppContext t;
    // One counter for each place the click could leak to: the button itself, the row's click and
    // mouse-down handlers, and the full-window layer behind the row.
    int button = 0, parent = 0, beneath = 0, parent_down = 0;
    t.open_window([&](Window&, App&) {
        return div().relative().size_full()
            .child(div().id("beneath").absolute().inset(ui::px(0))
                       .on_click([&](const ClickEvent&, EventContext&) { ++beneath; }))
            .child(div().id("row").absolute().left(ui::px(10)).top(ui::px(10)).w(ui::px(300)).h(ui::px(60))
                       .on_click([&](const ClickEvent&, EventContext&) { ++parent; })
                       .on_mouse_down(MouseButton::Left,
                                      [&](const MouseDownEvent&, EventContext&) { ++parent_down; })
                       .child(Button("delete").label("Delete").primary().disabled().on_click(
                           [&](const ClickEvent&, EventContext&) { ++button; })));
    });
    t.click("delete");
    EXPECT_EQ(button, 0);
    EXPECT_EQ(parent, 0);
    EXPECT_EQ(parent_down, 0);
    EXPECT_EQ(beneath, 0);
    // The row covers x 10 to 310 and y 10 to 70, so this point is 4 px above its lower edge. It
    // shows that the zero counts come from the disabled button and not from a row that ignores
    // clicks.
    t.click_at({20, 66});  // the row itself, below the button, still works
    EXPECT_EQ(parent, 1);
}

TEST(Button, VariantsPaintTheirRestingFill) {
    const Theme& theme = Theme::default_theme();
    struct Case {
        const char* id;
        std::function<Element()> make;
        Hsla fill;
    };
    // The yellow page makes a button without a fill recognizable: the ghost case expects this very
    // color at its centre.
    const Hsla page = palette_color("yellow", 100);
    const std::vector<Case> cases = {
        {"default", [] { return Button("default").label("A").render(); }, theme.secondary},
        {"primary", [] { return Button("primary").label("A").primary().render(); }, theme.primary},
        {"outline", [] { return Button("outline").label("A").outline().render(); }, theme.background},
        {"ghost", [] { return Button("ghost").label("A").ghost().render(); }, page},
        {"selected", [] { return Button("selected").label("A").ghost().selected().render(); }, theme.selected},
    };
    for (const Case& c : cases) {
        // A new window for each case, so no hover or press state carries over from the one before.
        TestAppContext t;
        t.open_window([&](Window&, App&) { return div().size_full().bg(page).p(ui::px(20)).child(c.make()); });
        const uint32_t painted = t.painted_color_at(t.bounds_of(c.id).center());
        // A translucent fill is blended with the page, so its exact color is not compared, only
        // that it changed what lies beneath.
        if (c.fill.a < 1) {
            EXPECT_NE(painted, pack_abgr(page)) << c.id;
        } else {
            EXPECT_EQ(painted, pack_abgr(c.fill)) << c.id;
        }
    }
}

TEST(Button, CompactAndIconOnlyFormsAreSmallerAndSquare) {
    TestAppContext t;
    t.open_window([&](Window&, App&) {
        // items_start lets each button keep its own width. Stretched across the column, the icon
        // button could not have equal sides.
        return div().flex_col().items_start().gap(ui::px(8)).p(ui::px(20))
            .child(Button("normal").label("Scan"))
            .child(Button("compact").label("Scan").compact())
            .child(Button("icon").icon("cloud.svg"))
            .child(Button("both").icon("cloud.svg").label("Offline"));
    });
    EXPECT_LT(t.bounds_of("compact").height, t.bounds_of("normal").height);
    const Bounds icon = t.bounds_of("icon");
    EXPECT_EQ(icon.width, icon.height);
    const Element* img_el = t.find("icon");
    ASSERT_NE(img_el, nullptr);
    // A single child means the icon stands alone, with no label element next to it.
    ASSERT_EQ(img_el->children().size(), 1u);
    // The name given to icon() is resolved under "icons/", so callers pass just the file name.
    EXPECT_EQ(img_el->children()[0].image_source().path, "icons/cloud.svg");
    EXPECT_EQ(t.text_of("both"), "Offline");
}

}  // namespace
}  // namespace orvane::widgets
