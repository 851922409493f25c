/*
 * Draws the preview panel in a test window, with a fake player handed out by the platform's player
 * factory, and checks what the panel shows and what it asks of the player. A test changes the
 * page's fields, redraws through show(), sends pointer or key input, then reads the element tree,
 * the window's preview host and the fake. The page sets the factory on construction and clears it
 * on destruction.
 */
#include "desktop/preview/preview_player.hpp"

#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

using platform::PreviewControlsStyle;
using testing::FakePreviewPlayer;

// A page with the preview panel at the top left.
struct PreviewPanelPage {
    ui::TestAppContext cx;
    PreviewSourceState source;
    std::optional<ui::ImageSource> still;
    bool native = true;
    bool with_main_view = true;
    std::optional<ui::Clock::time_point> hover_until;
    // Borrowed: the factory gives the player away and keeps this pointer. It stays null until the
    // panel asks for a player, so null means nothing was loaded.
    FakePreviewPlayer* player = nullptr;
    ui::Window* window = nullptr;

    PreviewPanelPage() {
        platform::set_preview_player_factory([this](ui::Window&) {
            auto made = std::make_unique<FakePreviewPlayer>();
            player = made.get();
            player->length = 30;
            return made;
        });
        window = &cx.open_window([this](ui::Window& w, ui::App&) {
            PreviewHoverDeadlineFn hover;
            // The fields are read again at each draw, so a test can change them between draws.
            // Without a main view the callback stays empty.
            if (with_main_view) hover = [this](ui::Clock::time_point until, ui::App&) { hover_until = until; };
            // With 10 px of padding and a height of 200 the panel ends at y = 210: (100, 100) is
            // inside it, (600, 500) below it.
            return ui::div().size_full().p(ui::px(10)).child(
                render_preview_player(hover, source, still, native, w, 0.5f, 200));
        });
    }
    ~PreviewPanelPage() {
        // The factory captured this page, so it must not outlast it. The window is still alive
        // here, because cx is destroyed after this body.
        platform::set_preview_player_factory(nullptr);
        platform::detach_native_preview_host(*window);
    }
    platform::PreviewHost* host() { return platform::native_preview_host(*window); }
    void show(PreviewSourceState s) {
        source = std::move(s);
        // Drawn twice, so that what the first paint changes in the host can show in the tree the
        // test reads.
        cx.draw();
        cx.draw();
    }
};

TEST(PreviewPlayerPanel, MessageOrStillWithoutAPlayableSource) {
    PreviewPanelPage page;
    EXPECT_EQ(page.cx.text_of("preview-message"), "Select a video row to preview it here.");
    EXPECT_EQ(page.cx.bounds_of("preview-player").height, 200);

    page.still = ui::ImageSource{"/tmp/thumb.png", 0, {}};
    page.show({});
    EXPECT_EQ(page.cx.find("preview-message"), nullptr);
    EXPECT_NE(page.cx.find("preview-still"), nullptr);

    // The still is left set, so the message has to win over it.
    page.show(PreviewSourceState::unavailable("Video source unavailable."));
    EXPECT_EQ(page.cx.text_of("preview-message"), "Video source unavailable.");
    ASSERT_NE(page.host(), nullptr);
    EXPECT_TRUE(page.host()->hidden) << "the native flag is set, yet nothing is shown";
    EXPECT_EQ(page.player, nullptr);
}

TEST(PreviewPlayerPanel, WithoutTheNativeFlagTheHostIsLeftAlone) {
    PreviewPanelPage page;
    page.native = false;
    page.show(PreviewSourceState::ready({"/videos/a.mp4", 4, false}));
    ASSERT_NE(page.host(), nullptr) << "made by the first paint, with nothing to show";
    // A made-up frame serves as a marker: any placement by the panel would overwrite it. The next
    // source differs in its start time, 5 instead of 4.
    page.host()->frame = {1, 2, 3, 4};
    page.show(PreviewSourceState::ready({"/videos/a.mp4", 5, false}));
    EXPECT_EQ(page.host()->frame, (ui::Bounds{1, 2, 3, 4})) << "not moved";
    EXPECT_FALSE(page.host()->source_key);
    EXPECT_EQ(page.player, nullptr) << "nothing loaded";
    EXPECT_EQ(page.cx.find("preview-video"), nullptr);
    EXPECT_EQ(page.cx.find("preview-message"), nullptr);
}

TEST(PreviewPlayerPanel, HoverExtendsTheDeadlineOnlyWithAMainView) {
    PreviewPanelPage page;
    page.show(PreviewSourceState::ready({"/videos/a.mp4", 4, false}));
    page.cx.mouse_move({600, 500});
    EXPECT_FALSE(page.hover_until) << "a move elsewhere in the window";
    page.cx.mouse_move({100, 100});
    ASSERT_TRUE(page.hover_until);
    EXPECT_EQ(*page.hover_until, page.cx.app().now() + std::chrono::seconds(3));

    PreviewPanelPage tools;
    tools.with_main_view = false;
    tools.show(PreviewSourceState::ready({"/videos/a.mp4", 4, false}));
    tools.cx.mouse_move({100, 100});
    EXPECT_FALSE(tools.hover_until);
    std::optional<ui::Clock::time_point> until;
    // Starting from no deadline at all, 10 s plus the 3 s extension gives 13 s.
    extend_preview_hover_deadline(until, ui::Clock::time_point(std::chrono::seconds(10)));
    EXPECT_EQ(until, ui::Clock::time_point(std::chrono::seconds(13)));
}

TEST(PreviewPlayerPanel, ControlBarPlaysSeeksSetsVolumeAndGoesFullScreen) {
    PreviewPanelPage page;
    page.show(PreviewSourceState::ready({"/videos/a.mp4", 4, false}));
    ASSERT_NE(page.player, nullptr);
    EXPECT_EQ(page.player->calls.front(), "load /videos/a.mp4 4 volume 0.500000");
    page.cx.mouse_move({120, 110});
    page.cx.draw();
    ASSERT_NE(page.cx.find("preview-controls"), nullptr) << "the pointer moved over the video";
    EXPECT_EQ(page.cx.text_of("preview-controls"), "00:04 00:30");

    page.cx.click("preview-play-toggle");
    EXPECT_GT(page.player->rate(), 0);
    page.cx.click("preview-play-toggle");
    EXPECT_EQ(page.player->rate(), 0);

    const ui::Bounds seek = page.cx.bounds_of("preview-seek");
    // Halfway along a 30 s clip is 15 s; the tolerance allows for pixel rounding.
    page.cx.click_at({seek.x + seek.width / 2, seek.center().y});
    EXPECT_NEAR(page.player->time.seconds, 15, 0.2);

    const ui::Bounds volume = page.cx.bounds_of("preview-volume");
    page.cx.click_at({volume.x + volume.width / 4, volume.center().y});
    EXPECT_NEAR(page.player->volume(), 0.25f, 0.02f);
    // Muting has to remember the 0.25 just set, not the 0.5 the panel started with.
    page.cx.click("preview-volume-toggle");
    EXPECT_EQ(page.player->volume(), 0.0f);
    page.cx.click("preview-volume-toggle");
    EXPECT_NEAR(page.player->volume(), 0.25f, 0.02f) << "unmuting restores the volume";

    page.cx.click("preview-full-screen-toggle");
    page.cx.draw();
    EXPECT_TRUE(page.host()->full_screen);
    EXPECT_EQ(page.cx.bounds_of("preview-video"), page.window->viewport());
    page.cx.press("escape");
    page.cx.draw();
    EXPECT_FALSE(page.host()->full_screen);
    EXPECT_LT(page.cx.bounds_of("preview-video").width, page.window->viewport().width);
}

}  // namespace
}  // namespace orvane::desktop
