#include "platform/preview_host.hpp"

#include "support/fake_preview_player.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(PreviewHostSlots, PlayFlagIsExactlyOneOrZero) {
    PreviewHost host;
    EXPECT_EQ(read_native_preview_play_flag(host), PreviewPlayFlag::None);
    struct Case {
        const char* text;
        PreviewPlayFlag flag;
    } cases[] = {{"1", PreviewPlayFlag::Play}, {"0", PreviewPlayFlag::Pause}, {"10", PreviewPlayFlag::None},
                 {"", PreviewPlayFlag::None},  {" 1", PreviewPlayFlag::None}};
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
    EXPECT_EQ(read_native_preview_snapshot_path(host), "/tmp/bad-\xef\xbf\xbd.png");

    const fs::path png = dir.path() / "snap.png";
    ASSERT_TRUE(write_file_atomically(png, "png"));
    set_native_preview_snapshot_path(host, png.string());
    delete_native_preview_snapshot(host);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_EQ(host.snapshot_path, std::nullopt);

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
    testing::FakePreviewPlayer* player = owned.get();
    host.player = std::move(owned);
    player->load("/videos/a.mp4", 12, 0.5f);
    player->play();
    ASSERT_TRUE(player->attach_video_output());
    host.hidden = false;
    host.source_key = "/videos/a.mp4#12";
    host.play_request = "1";
    host.hover_state = "1|2|3";
    host.snapshot_path = png.string();

    hide_native_preview(host);
    EXPECT_TRUE(host.hidden);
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
    EXPECT_EQ(&ensure_native_preview_host(window), &host);
    EXPECT_FALSE(toggle_native_preview_playback(window)) << "no player";
    auto owned = std::make_unique<testing::FakePreviewPlayer>();
    testing::FakePreviewPlayer* player = owned.get();
    host.player = std::move(owned);
    EXPECT_FALSE(toggle_native_preview_playback(window)) << "no source";

    player->load("/videos/a.mp4", 0, 1);
    EXPECT_TRUE(toggle_native_preview_playback(window));
    EXPECT_GT(player->rate(), 0);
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

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(PreviewSnapshotFiles, NameIsTheSafeKeyAndTheMilliseconds) {
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {{"/Videos/a b.mp4#12", "_Videos_a_b_mp4_12-1700000000123.png"},
                 {"\xC3\xA9", "_-1700000000123.png"},
                 {"clip_1-x", "clip_1-x-1700000000123.png"},
                 {"", "preview-snapshot-1700000000123.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(preview_snapshot_file_name(c.key, 1700000000123), c.name);
    }
}

TEST(PreviewSnapshotFiles, FolderIsPrivateToTheUser) {
    auto dir = testing::make_test_dir();
    {
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        fs::create_directories(dir.path() / "run");
        auto folder = ensure_preview_snapshot_folder();
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(*folder, dir.path() / "run" / "orvane" / "preview-snapshots");
        for (const fs::path& p : {folder->parent_path(), *folder}) {
            EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
        }
        fs::permissions(*folder, fs::perms::all);
        ASSERT_TRUE(ensure_preview_snapshot_folder());
        EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all) << "tightened";
        EXPECT_EQ(build_preview_snapshot_path("k#1").parent_path(), *folder);
    }
    {
        testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
        fs::create_directories(dir.path() / "elsewhere");
        fs::create_directories(dir.path() / "cache" / "orvane");
        fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "cache" / "orvane" / "preview-snapshots");
        EXPECT_FALSE(ensure_preview_snapshot_folder()) << "a link in place of the folder is refused";
    }
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/run");
    testing::ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    testing::ScopedEnv home("HOME", (dir.path() / "home").string());
    EXPECT_EQ(preview_snapshot_folder(), dir.path() / "home" / ".cache" / "orvane" / "preview-snapshots");
}

struct SuspendedHost {
    TempDir dir = testing::make_test_dir();
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    PreviewHost host;
    testing::FakePreviewPlayer* player = nullptr;
    SuspendedHost() {
        auto owned = std::make_unique<testing::FakePreviewPlayer>();
        player = owned.get();
        host.player = std::move(owned);
        player->load("/videos/a b.mp4", 12, 1);
        host.source_key = "/videos/a b.mp4#12";
        host.hidden = false;
    }
    // What the frame step does when an overlay covers the preview.
    bool suspend() {
        const bool started = start_native_preview_snapshot(host);
        player->pause();
        host.play_request = "1";
        host.hidden = true;
        return started;
    }
};

TEST(PreviewSnapshots, ArrivingSnapshotBecomesThePathOnlyWhileStillWanted) {
    SuspendedHost s;
    s.player->snapshots_finish_at_once = false;
    ASSERT_TRUE(s.suspend());
    EXPECT_FALSE(s.host.snapshot_path) << "set only when the file is written";
    s.player->finish_snapshots();
    EXPECT_TRUE(apply_native_preview_updates(s.host));
    ASSERT_TRUE(s.host.snapshot_path);
    EXPECT_EQ(fs::path(*s.host.snapshot_path).filename().string().rfind("_videos_a_b_mp4_12-", 0), 0u);
    EXPECT_TRUE(fs::exists(*s.host.snapshot_path));

    // A snapshot that arrives after the preview was resumed is thrown away.
    const std::string first = *s.host.snapshot_path;
    s.host.play_request.reset();
    delete_native_preview_snapshot(s.host);
    ASSERT_TRUE(start_native_preview_snapshot(s.host));
    forget_native_preview_snapshot_request(s.host);
    s.player->finish_snapshots();
    EXPECT_FALSE(apply_native_preview_updates(s.host));
    EXPECT_FALSE(s.host.snapshot_path);
    EXPECT_TRUE(fs::is_empty(fs::path(first).parent_path())) << "no file is left behind";
}

TEST(PreviewSnapshots, FailedSnapshotLeavesNoPathAndThePreviewPaused) {
    SuspendedHost s;
    s.player->snapshots_fail = true;
    s.player->play();
    ASSERT_TRUE(s.suspend());
    EXPECT_FALSE(apply_native_preview_updates(s.host));
    EXPECT_FALSE(s.host.snapshot_path);
    EXPECT_FALSE(s.host.pending_snapshot_path);
    EXPECT_EQ(s.player->rate(), 0);
    s.player->unload();
    EXPECT_FALSE(start_native_preview_snapshot(s.host)) << "nothing to grab without a source";
}

}  // namespace
}  // namespace orvane::platform
