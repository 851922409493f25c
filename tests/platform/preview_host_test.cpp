/*
 * Checks the preview host, a record of optional request slots together with a player. Three tests
 * work on a bare host: they parse the play request, store and delete the snapshot, and hide the
 * preview. The last ties a host to a window and follows pause and toggle from the window through
 * the host to a fake player. Toggling reports false until a host, a player and a loaded source are
 * all there.
 */
#include "platform/preview_host.hpp"

#include "support/fake_preview_player.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(PreviewHostSlots, PlayFlagIsExactlyOneOrZero) {
    PreviewHost host;
    // A host with no request reads the same as one whose text is not recognised.
    EXPECT_EQ(read_native_preview_play_flag(host), PreviewPlayFlag::None);
    struct Case {
        const char* text;
        PreviewPlayFlag flag;
    } cases[] = {{"1", PreviewPlayFlag::Play}, {"0", PreviewPlayFlag::Pause}, {"10", PreviewPlayFlag::None},
                 {"", PreviewPlayFlag::None},  {" 1", PreviewPlayFlag::None}};
    // The text is compared whole, so "10" does not pass for its first character and " 1" is not
    // trimmed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        host.play_request = c.text;
        EXPECT_EQ(read_native_preview_play_flag(host), c.flag);
    }
}

TEST(PreviewHostSlots, SnapshotPathIsStoredAsUtf8AndDeletedWithItsFile) {
    auto dir = testing::make_test_dir();
    PreviewHost host;
    EXPECT_EQ(read_native_preview_snapshot_path(host), std::nullopt);
    set_native_preview_snapshot_path(host, "/tmp/bad-\xff.png");
    // The byte ff can never occur in UTF-8, so it is stored as the replacement character U+FFFD,
    // whose bytes are ef bf bd.
    EXPECT_EQ(read_native_preview_snapshot_path(host), "/tmp/bad-\xef\xbf\xbd.png");

    const fs::path png = dir.path() / "snap.png";
    ASSERT_TRUE(write_file_atomically(png, "png"));
    set_native_preview_snapshot_path(host, png.string());
    delete_native_preview_snapshot(host);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_EQ(host.snapshot_path, std::nullopt);

    // The length is given explicitly because a string built from the bare literal would end at the
    // NUL; the eight characters include it and the b after it.
    host.snapshot_path = std::string("/tmp/a\0b", 8);
    delete_native_preview_snapshot(host);
    EXPECT_EQ(host.snapshot_path, std::nullopt) << "a path with a NUL is only forgotten";
}

TEST(PreviewHostSlots, HideEmptiesEverySlotAndKeepsThePlayer) {
    auto dir = testing::make_test_dir();
    const fs::path png = dir.path() / "snap.png";
    ASSERT_TRUE(write_file_atomically(png, "png"));
    PreviewHost host;
    auto owned = std::make_unique<testing::FakePreviewPlayer>();
    // A plain pointer is kept because ownership moves to the host on the next line; it stays valid
    // while the host keeps this player.
    testing::FakePreviewPlayer* player = owned.get();
    host.player = std::move(owned);
    player->load("/videos/a.mp4", 12, 0.5f);
    player->play();
    ASSERT_TRUE(player->attach_video_output());
    // Every slot is filled and the player is running with an output, so each reset below shows as
    // a real change.
    host.hidden = false;
    host.source_key = "/videos/a.mp4#12";
    host.play_request = "1";
    host.hover_state = "1|2|3";
    host.snapshot_path = png.string();

    hide_native_preview(host);
    EXPECT_TRUE(host.hidden);
    // These are optionals, so a single one still holding a value makes the whole expression true
    // and fails the check.
    EXPECT_FALSE(host.source_key || host.play_request || host.hover_state || host.snapshot_path);
    EXPECT_FALSE(fs::exists(png));
    ASSERT_EQ(host.player.get(), player) << "the player is reused";
    EXPECT_FALSE(player->has_source());
    EXPECT_FALSE(player->has_video_output());
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->controls_style(), PreviewControlsStyle::None);
}

TEST(PreviewHostOfWindow, PauseAndToggleFollowTheChainToThePlayer) {
    ui::TestAppContext cx;
    ui::Window& window = cx.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    EXPECT_EQ(native_preview_host(window), nullptr);
    EXPECT_FALSE(toggle_native_preview_playback(window)) << "no host";
    pause_native_preview(window);

    PreviewHost& host = ensure_native_preview_host(window);
    EXPECT_EQ(native_preview_host(window), &host);
    // Asking again returns the same host rather than replacing it, so references handed out
    // earlier stay good.
    EXPECT_EQ(&ensure_native_preview_host(window), &host);
    EXPECT_FALSE(toggle_native_preview_playback(window)) << "no player";
    auto owned = std::make_unique<testing::FakePreviewPlayer>();
    testing::FakePreviewPlayer* player = owned.get();
    host.player = std::move(owned);
    EXPECT_FALSE(toggle_native_preview_playback(window)) << "no source";

    player->load("/videos/a.mp4", 0, 1);
    EXPECT_TRUE(toggle_native_preview_playback(window));
    EXPECT_GT(player->rate(), 0);
    // The result is true for stopping as well as for starting: it tells whether there was
    // something to toggle, not whether it now plays.
    EXPECT_TRUE(toggle_native_preview_playback(window));
    EXPECT_EQ(player->rate(), 0);
    player->play();
    pause_native_preview(window);
    EXPECT_EQ(player->rate(), 0);

    detach_native_preview_host(window);
    EXPECT_EQ(native_preview_host(window), nullptr);
}

}  // namespace
}  // namespace orvane::platform
