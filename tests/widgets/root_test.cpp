/*
 * Drives a window with a page, an optional modal and notification cards through simulated clicks,
 * keys and clock steps, and checks which layer gets each event. The fixture's build callback reads
 * its flags anew on each build, so a test sets a flag, draws, then looks elements up by id or
 * clicks at a point. Handlers write back to the same fields: a dismissal clears modal_open, and
 * the next build leaves the modal out.
 */
#include "widgets/root.hpp"

#include "ui/test_context.hpp"
#include "widgets/button.hpp"
#include "widgets/text_input.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

// A page with a button, a text input and a scroll area, under an optional modal.
struct RootFixture {
    TestAppContext t{{800, 600}};
    bool modal_open = false;
    bool dismissable = true;
    int page_clicks = 0, modal_clicks = 0, dismissals = 0;
    std::unique_ptr<TextInputState> input;
    Notifications notifications;

    RootFixture() {
        input = std::make_unique<TextInputState>(t.app().focus_handle());
        // The callback keeps the this pointer, so the fixture must stay at one address for as long
        // as the window can be built.
        t.open_window([this](Window& window, App&) {
            Element page = div().id("page").size_full().flex_col().gap(ui::px(8)).p(ui::px(20))
                               .child(Button("page-button").label("Page").on_click(
                                   [this](const ClickEvent&, EventContext&) { ++page_clicks; }))
                               .child(div().w(ui::px(200)).child(text_input(window, "page-input", *input, {})));
            Root root(std::move(page));
            if (modal_open) {
                // Stays empty when dismissable is false, which gives a modal that neither escape
                // nor a click on the backdrop closes.
                std::function<void(EventContext&)> dismiss;
                if (dismissable) dismiss = [this](EventContext&) { ++dismissals; modal_open = false; };
                root.modal(
                    "confirm",
                    div().w(ui::px(240)).h(ui::px(120)).child(Button("modal-button").label("OK").on_click(
                        [this](const ClickEvent&, EventContext&) { ++modal_clicks; })),
                    dismiss);
            }
            return std::move(root).notifications(notifications).render(window);
        });
    }
};

TEST(Root, AModalBlocksClicksAndKeysToThePageBeneath) {
    RootFixture f;
    f.t.click("page-input");
    f.t.type_text("a");
    EXPECT_EQ(f.input->text, "a");
    // Taken before the modal opens, so that the later click goes to a bare point on the screen,
    // where the backdrop then covers the button.
    const Point page_button = f.t.bounds_of("page-button").center();

    f.modal_open = true;
    f.t.draw();
    ASSERT_NE(f.t.find("confirm"), nullptr);
    f.t.click_at(page_button);
    EXPECT_EQ(f.page_clicks, 0) << "the backdrop lies over the page";
    EXPECT_FALSE(f.t.window().is_hovered("page-button"));
    EXPECT_EQ(f.dismissals, 1) << "a click on the backdrop dismisses";
    EXPECT_EQ(f.t.find("confirm"), nullptr);

    f.modal_open = true;
    f.t.draw();
    f.t.type_text("b");
    EXPECT_EQ(f.input->text, "a") << "the page's input lost the focus when the modal appeared";
    f.t.click("modal-button");
    // Four pixels in from the panel's corner misses the OK button, so modal_clicks stays at 1
    // while the panel still takes the click.
    f.t.click_at({f.t.bounds_of("confirm").x + 4, f.t.bounds_of("confirm").y + 4});
    EXPECT_EQ(f.modal_clicks, 1);
    EXPECT_EQ(f.dismissals, 1) << "clicks inside the panel keep the modal";
    f.t.press("escape");
    EXPECT_EQ(f.dismissals, 2);
    EXPECT_EQ(f.t.find("confirm-backdrop"), nullptr);
    f.t.click("page-button");
    EXPECT_EQ(f.page_clicks, 1) << "the page works again once the modal is gone";
}

TEST(Root, EscapeReachesAModalWhoseRootLiesInsideTheWindowsTree) {
    // As under a menu bar: the window's tree wraps the root, so the root is not where
    // unfocused keys go.
    TestAppContext t{{800, 600}};
    bool open = true;
    int dismissals = 0;
    t.open_window([&](Window& window, App&) {
        Root root(div().id("page").size_full());
        if (open) root.modal("confirm", div().w(ui::px(200)).h(ui::px(80)), [&](EventContext&) {
            ++dismissals;
            open = false;
        });
        return div().size_full().flex_col().child(div().h(ui::px(20))).child(std::move(root).render(window));
    });
    // No click comes first, so the test has given no element the focus, and the key must still
    // find the modal.
    t.press("escape");
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(t.find("confirm"), nullptr);
}

TEST(Root, AModalWithoutDismissStaysOnEscapeAndBackdropClicks) {
    RootFixture f;
    f.modal_open = true;
    f.dismissable = false;
    f.t.draw();
    f.t.press("escape");
    f.t.click_at({5, 5});
    EXPECT_NE(f.t.find("confirm"), nullptr);
    EXPECT_EQ(f.page_clicks, 0);
}

TEST(Root, NotificationsShowAboveModalsAndExpireOnTheClock) {
    RootFixture f;
    f.modal_open = true;
    const uint64_t saved = f.notifications.push(f.t.app(), {0, "Saved", "Settings written", NotificationKind::Success},
                                                std::chrono::seconds(3));
    // A zero lifetime does not mean expiry at once: the card is still there to be closed after the
    // draw.
    const uint64_t failed = f.notifications.push(f.t.app(), {0, "Failed", "", NotificationKind::Error},
                                                 Clock::duration::zero());
    f.t.draw();
    // Title, blank and message are 5 + 1 + 16 = 22 characters; the cut leaves out whatever text
    // the card shows after them.
    EXPECT_EQ(f.t.text_of(element_id("notification", saved)).substr(0, 22), "Saved Settings written");
    f.t.click(element_id("notification-close", failed));
    EXPECT_EQ(f.t.find(element_id("notification", failed)), nullptr) << "the close button reaches the card over the modal";
    EXPECT_EQ(f.dismissals, 0);
    // 2900 of the 3000 ms have passed here; the next step of 200 makes it 3100, past the end.
    f.t.advance_clock(std::chrono::milliseconds(2900));
    f.t.draw();
    EXPECT_NE(f.t.find(element_id("notification", saved)), nullptr);
    f.t.advance_clock(std::chrono::milliseconds(200));
    f.t.draw();
    EXPECT_EQ(f.t.find(element_id("notification", saved)), nullptr);
    EXPECT_TRUE(f.notifications.empty());

    // A list that moved (with the view owning it) still expires its notifications.
    Notifications moved;
    // The lifetime starts in one list and ends in another, so expiry must not depend on the
    // address of the list that took the push. No draw follows the clock step either: time alone
    // empties the list.
    moved.push(f.t.app(), {0, "Queued", "", NotificationKind::Info}, std::chrono::seconds(1));
    f.notifications = std::move(moved);
    EXPECT_FALSE(f.notifications.empty());
    f.t.advance_clock(std::chrono::seconds(1));
    EXPECT_TRUE(f.notifications.empty());
}

}  // namespace
}  // namespace orvane::widgets
