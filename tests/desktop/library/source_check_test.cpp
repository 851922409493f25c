// The source check of the previewed video: when a check starts, what the worker finds for a
// local file, a missing one and one on a network share (a mount table fixture), and what the
// drain makes of each result.
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/source_check.hpp"
#include "platform/volumes.hpp"
#include "desktop/network_volume.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;

// The fixture runs the check without a window: a bare DesktopHome in a test app, with a directory
// for the media files and the log. A test starts a check or plants a result with answer(), drains
// it and reads the state through h(). The members are destroyed in reverse order, so the home goes
// before its app and the directory goes last.
struct SourceFixture {
    TempDir dir = testing::make_test_dir("orvane-source-check-");
    TestAppContext t;
    Entity<DesktopHome> home;
    SourceFixture() {
        // The log is sent to this fixture's own directory, so that counting lines in it cannot
        // pick up what another test wrote.
        processor::set_runtime_log_path(dir.path() / "runtime.log");
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.settings_path = dir.path() / "desktop-settings.json";
            // The notice for an unreachable file takes its video id from this selection, which is
            // why the missing-file test expects "v".
            h.selected_video_id = "v";
            return h;
        });
    }
    // Lends the entity's state outside an update, so a test can set fields directly. Such a write
    // tells no observer about the change, and the reference must not outlive the fixture.
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    //! Drains until the pending check answered (10 s at most).
    bool finish() {
        // The predicate drains by itself, because there is no window here whose drawing could do
        // it. The end sign is the released receiver and not a successful result, so a failed check
        // finishes as well, and so does a state in which no check runs.
        return testing::settle_window_free([&] {
            drain_source_check_results(h());
            return !h().source_check.source_check_receiver;
        });
    }
    //! Puts `result` in a channel of its own as the running check's answer.
    void answer(SourceCheckResult result) {
        // The sender is local and dies when this method returns. The receiver therefore holds one
        // result and then a closed channel, which is what a worker that has ended leaves behind.
        auto channel = make_channel<SourceCheckResult>();
        (void)channel.sender.send(std::move(result));
        // The pending path is left alone. A test that wants the result applied must set the same
        // path there first, because the drain compares the two.
        h().source_check.source_check_receiver = std::move(channel.receiver);
    }
    std::string log() {
        // At most 1 MiB is read. A log that was not written, or cannot be read, gives an empty
        // string, so a search in it reports a missing line.
        auto text = read_regular_file(dir.path() / "runtime.log", 1 << 20);
        return text ? *text : std::string();
    }
};

TEST(SourceCheckStart, BlankPathsOfflineModeAndThePendingPathStartNothing) {
    SourceFixture f;
    // Three spaces trim to an empty path, which neither opens a channel nor leaves a pending path.
    start_source_check(f.h(), "   ", 0, false);
    EXPECT_FALSE(f.h().source_check.source_check_receiver);
    EXPECT_FALSE(f.h().source_check.source_check_pending_path);

    f.h().offline_mode = true;
    start_source_check(f.h(), "/media/a.mp4", 0, false);
    EXPECT_FALSE(f.h().source_check.source_check_receiver) << "offline";
    f.h().offline_mode = false;

    // The pending path is planted without a worker behind it, so the missing receiver below proves
    // that the start returned early. The path passed in has blanks around it, and it equals the
    // pending one only after trimming.
    f.h().source_check.source_check_pending_path = "/media/a.mp4";
    // A marker text: the refused start must leave the error on show as it was.
    f.h().library_source_error = "kept";
    start_source_check(f.h(), "  /media/a.mp4 ", 0, false);
    EXPECT_FALSE(f.h().source_check.source_check_receiver) << "that check already runs";
    EXPECT_EQ(f.h().library_source_error, "kept");
}

TEST(SourceCheckStart, ANewPathReplacesTheRunningCheckAndTheOldResultIsDropped) {
    SourceFixture f;
    const fs::path a = f.dir.path() / "a.mp4";
    const fs::path b = f.dir.path() / "b.mp4";
    // Both files exist, so either check would succeed. Which one is shown then depends on the
    // pending path alone and not on which worker is faster.
    ASSERT_TRUE(write_file_atomically(a, "a"));
    ASSERT_TRUE(write_file_atomically(b, "b"));
    f.h().source_check.source_unavailable_notice = SourceUnavailableNotice{"v", "/old", "hint", "details"};
    start_source_check(f.h(), a.string(), 3, false);
    EXPECT_FALSE(f.h().source_check.source_unavailable_notice) << "a new check clears the old notice";
    // The seconds and the flag differ from the first call's 3 and false, so the expected source
    // {b, 7, true} shows that they come from the second call too.
    start_source_check(f.h(), b.string(), 7, true);
    EXPECT_EQ(f.h().source_check.source_check_pending_path, b.string());
    ASSERT_TRUE(f.finish());
    const PreviewSource* ready = f.h().preview_source.ready();
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(*ready, (PreviewSource{b.string(), 7, true}));

    // A result for a path that is no longer pending changes nothing.
    f.h().source_check.source_check_pending_path = "/media/current.mp4";
    // A success without a network volume: the outer result holds a value and the optional inside
    // it is empty. Were the path not compared, this would replace b with a.
    f.answer(SourceCheckResult{a.string(), std::optional<ScanPathNetworkVolume>{}, 0, false});
    drain_source_check_results(f.h());
    EXPECT_EQ(f.h().preview_source.ready()->path, b.string());
    EXPECT_FALSE(f.h().source_check.source_check_receiver) << "the ended worker's channel is released";
    EXPECT_FALSE(f.h().source_check.source_check_pending_path) << "no check is left pending by a worker that is gone";
}

// The shown file is checked again now and then; when the preview was let go before that check
// answers (another page, a video without a file), the answer brings it back neither way.
TEST(SourceCheckDrain, ACheckAgainOfAPreviewLetGoMeanwhileBringsNothingBack) {
    SourceFixture f;
    const fs::path a = f.dir.path() / "a.mp4";
    ASSERT_TRUE(write_file_atomically(a, "a"));
    // The preview is put in place by hand, because a check again is about a file that is already
    // shown. The last argument of the start below marks it as such.
    f.h().preview_source = PreviewSourceState::ready({a.string(), 3, false});
    start_source_check(f.h(), a.string(), 3, false, true);
    // The worker may have answered by now, but results are applied only by a drain and the first
    // drain is inside finish(). The preview is thus let go before the answer is looked at,
    // whatever the worker's speed.
    f.h().preview_source = PreviewSourceState{};
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.h().preview_source, PreviewSourceState{}) << "the preview stays let go";

    // While the preview still shows it, the answer keeps it as it is.
    f.h().preview_source = PreviewSourceState::ready({a.string(), 3, false});
    start_source_check(f.h(), a.string(), 3, false, true);
    ASSERT_TRUE(f.finish());
    ASSERT_NE(f.h().preview_source.ready(), nullptr);
    EXPECT_EQ(*f.h().preview_source.ready(), (PreviewSource{a.string(), 3, false}));
}

TEST(SourceCheckDrain, AMissingFileGivesTheNoticeTheTextAndOneLogLine) {
    SourceFixture f;
    // The directory exists and the file in it was not created, so the failure comes from the file
    // alone.
    const std::string missing = (f.dir.path() / "gone.mp4").string();
    start_source_check(f.h(), missing, 0, false);
    ASSERT_TRUE(f.finish());
    const DesktopHome& h = f.h();
    ASSERT_TRUE(h.source_check.source_unavailable_notice);
    EXPECT_EQ(h.source_check.source_unavailable_notice->video_id, "v");
    // The hint follows from where the path lies. The temporary directory is taken to be on a local
    // drive, so the text speaks of a drive and not of the network.
    EXPECT_EQ(h.source_check.source_unavailable_notice->hint,
              "The drive that holds it is not connected, or the file was moved.")
        << "a local folder";
    EXPECT_EQ(h.source_check.source_unavailable_notice->details,
              "File path: " + missing + "\nSource detail: Video source is unavailable: " + missing);
    EXPECT_FALSE(h.source_check.source_error_details_expanded);
    EXPECT_EQ(h.library_source_error, "Video source unavailable.");
    EXPECT_FALSE(h.preview_source.ready());
    // The searched text stops after the error's opening words. It pins the quoted path and the
    // start of the message, and leaves the rest of the line free.
    const std::string line = "preview source unavailable path='" + missing + "' error='Video source is unavailable: ";
    const std::string log = f.log();
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from one character past the first hit finds a second copy if there is one;
    // npos means that the failure was logged once.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line";
    EXPECT_NE(log.find("desktop.videos"), std::string::npos);
}

TEST(SourceCheckDrain, TheHintSaysWhetherTheFileLayOnANetworkShareAndTheAnswerIsCached) {
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network ? "network share" : "local drive");
        SourceFixture f;
        // The path must equal the one in the result below, or the drain would drop the result as
        // outdated and no notice would appear.
        f.h().source_check.source_check_pending_path = "/mnt/drone/a.mp4";
        SourceCheckResult result{"/mnt/drone/a.mp4", fail("Video source is unavailable: /mnt/drone/a.mp4"), 0, false};
        // The share flag is set apart from the error text, which is the same in both rounds. The
        // differing hint can therefore come only from this flag.
        result.network_share = network;
        f.answer(std::move(result));
        drain_source_check_results(f.h());
        ASSERT_TRUE(f.h().source_check.source_unavailable_notice);
        EXPECT_EQ(f.h().source_check.source_unavailable_notice->hint,
                  network ? "Check your network connection, or go offline to keep using cached visuals."
                          : "The drive that holds it is not connected, or the file was moved.");
        // The first value says whether the file was reachable, the second whether it lay on a
        // share. A reachable local file is stored as {true, false} in the next test.
        EXPECT_EQ(f.h().source_check.unavailable_sources.status("/mnt/drone/a.mp4"), (SourceStatus{false, network}));
    }
}

TEST(SourceCheckDrain, AReachableLocalFileIsPreviewedAndTheSettingsStayUnwritten) {
    SourceFixture f;
    const fs::path clip = f.dir.path() / "clip.mp4";
    // One byte that is no video is enough: the check asks whether the file can be reached and does
    // not decode it.
    ASSERT_TRUE(write_file_atomically(clip, "x"));
    // An error left from an earlier source, which a successful check has to take away.
    f.h().library_source_error = "old";
    start_source_check(f.h(), clip.string(), 12, false);
    ASSERT_TRUE(f.finish());
    ASSERT_NE(f.h().preview_source.ready(), nullptr);
    EXPECT_EQ(*f.h().preview_source.ready(), (PreviewSource{clip.string(), 12, false}));
    EXPECT_FALSE(f.h().library_source_error);
    // No share was found for the file, so there is nothing to store and no reason to write the
    // settings.
    EXPECT_FALSE(f.h().settings.scan_path_network_volume);
    EXPECT_FALSE(fs::exists(f.h().settings_path)) << "the settings file is not written";
    EXPECT_EQ(f.h().source_check.unavailable_sources.status(clip.string()), (SourceStatus{true, false}));
}

TEST(SourceCheckPath, AFileOnAShareOfTheMountTableGivesItsVolume) {
    const TempDir dir = testing::make_test_dir("orvane-source-share-");
    // The mount table below is built from this path. Resolving symbolic links first keeps the
    // mount point and the file's path in the same form, so that one is a prefix of the other.
    const fs::path share = fs::canonical(dir.path());
    const fs::path clip = share / "flights" / "clip.mp4";
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(write_file_atomically(clip, "x"));
    const auto mounts = platform::parse_mountinfo("22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
                                                  "40 22 0:40 / " + share.string() +
                                                  " rw,relatime - cifs //nas/drone rw\n");
    // The detector reads the fixture table instead of the machine's own mounts, so the outcome
    // does not depend on where the test runs.
    const NetworkVolumeDetector detect = [&](std::string_view p) { return detect_network_volume(p, mounts); };
    auto found = check_source_path(clip.string(), std::nullopt, detect);
    ASSERT_TRUE(found) << found.error();
    // The outer result says that the file was reached, the optional inside it that a share holds
    // it. Both have to be looked at before the double dereference below.
    ASSERT_TRUE(*found);
    EXPECT_EQ(**found, (ScanPathNetworkVolume{share.string(), "smb://nas/drone"}));

    // A missing file under no known share, and under a known share that does not cover it.
    const std::string gone = (share / "gone.mp4").string();
    auto missing = check_source_path(gone, std::nullopt, detect);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Video source is unavailable: " + gone);
    // The known share is /mnt/other, which is no parent of the missing file, so it must not change
    // the error text.
    auto elsewhere = check_source_path(gone, ScanPathNetworkVolume{"/mnt/other", "smb://nas/other"}, detect);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), "Video source is unavailable: " + gone);
}

TEST(SourceCheckDrain, AShareIsStoredOnlyWhenNoneCoversTheScanPath) {
    const ScanPathNetworkVolume found{"/mnt/clips", "smb://nas/clips"};
    const ScanPathNetworkVolume scans{"/mnt/drone", "smb://nas/drone"};
    struct Case {
        const char* name;
        std::optional<ScanPathNetworkVolume> stored;
        std::string scan_path;
        ScanPathNetworkVolume expected;
        bool written;
    };
    // In the second case /mnt/drone/2025 lies under the stored /mnt/drone, so that share stays and
    // no file is written. In the third, /home/pilot/videos is outside it, so the found share
    // replaces it, although /mnt/clips does not cover that scan path either.
    const Case cases[] = {
        {"none stored", std::nullopt, "/mnt/drone/2025", found, true},
        {"the stored share covers the scan path", scans, "/mnt/drone/2025", scans, false},
        {"the stored share no longer covers it", scans, "/home/pilot/videos", found, true},
    };
    for (const auto& c : cases) {
        // A new fixture for each case gives a new directory. A settings file written by the first
        // case would otherwise make the second look written.
        SourceFixture f;
        f.h().settings.scan_path = c.scan_path;
        f.h().settings.scan_path_network_volume = c.stored;
        f.h().source_check.source_check_pending_path = "/mnt/clips/a.mp4";
        f.answer(SourceCheckResult{"/mnt/clips/a.mp4", std::optional<ScanPathNetworkVolume>(found), 4, true});
        drain_source_check_results(f.h());
        EXPECT_EQ(f.h().settings.scan_path_network_volume, c.expected) << c.name;
        EXPECT_EQ(fs::exists(f.h().settings_path), c.written) << c.name;
        // The clip is previewed in all three cases; whether the share is stored has no influence
        // on that.
        ASSERT_NE(f.h().preview_source.ready(), nullptr) << c.name;
        EXPECT_EQ(f.h().preview_source.ready()->start_seconds, 4u);
    }
}

TEST(SourceCheckSelected, ChecksTheSelectedRowAtItsKeyFrameAndGoingOnlineChecksAgain) {
    SourceFixture f;
    const fs::path clip = f.dir.path() / "clip.mp4";
    ASSERT_TRUE(write_file_atomically(clip, "x"));
    // Both rows have the same video id and differ in their run. Looking up by the id alone would
    // meet the first row and check /elsewhere.mp4.
    core::service::ProcessedFileRow other, row;
    other.video_id = "v";
    other.run_id = "run-1";
    other.input_path = "/elsewhere.mp4";
    row.video_id = "v";
    row.run_id = "run-2";
    row.input_path = "  " + clip.string() + " ";
    // One minute and 5.8 seconds is 65.8 seconds; the fraction is cut off, so the preview is
    // expected to start at 65.
    row.keyframe_timestamp = "01:05.8";
    f.h().library_rows = {other, row};
    f.h().selected_run_id = "run-2";
    f.home.update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { check_selected_source(h, cx); });
    ASSERT_TRUE(f.finish());
    ASSERT_NE(f.h().preview_source.ready(), nullptr);
    EXPECT_EQ(*f.h().preview_source.ready(), (PreviewSource{clip.string(), 65, false}));

    // Offline, then back online: the cloud's action checks the loaded video's file once.
    f.h().offline_mode = true;
    f.h().source_check.offline_source_hint = "hint";
    f.h().source_check.source_unavailable_notice = SourceUnavailableNotice{"v", "/x", "hint", "details"};
    f.home.update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { check_selected_source(h, cx); });
    EXPECT_FALSE(f.h().source_check.source_check_receiver) << "offline: no check";
    // Going online takes the path from the loaded details, so they are filled in for the same run
    // as the selected row.
    core::service::VideoDetails details;
    details.video_id = "v";
    details.run_id = "run-2";
    details.input_path = clip.string();
    f.h().selected_video_details = details;
    f.home.update(f.t.app(), [](DesktopHome& h, Context<DesktopHome>& cx) { go_online(h, cx); });
    EXPECT_FALSE(f.h().offline_mode);
    EXPECT_FALSE(f.h().source_check.offline_source_hint);
    EXPECT_FALSE(f.h().source_check.source_unavailable_notice);
    EXPECT_EQ(f.h().source_check.source_check_pending_path, clip.string());
    // Waits for the worker, so that the check is answered before the fixture removes its
    // directory.
    ASSERT_TRUE(f.finish());
}

TEST(OfflineIndicator, TheCloudShowsOnlyOfflineAndAClickGoesOnlineAndChecksOnce) {
    const TempDir dir = testing::make_test_dir("orvane-offline-cloud-");
    TestAppContext t{Size{1152, 800}};
    DesktopPlatform platform;
    // The main window is opened inside the test context, which keeps it headless and lets find()
    // and click() reach its elements.
    platform.open_window = [&](const WindowOptions&, App::RootFn root) -> Result<Window*> {
        return &t.open_window(std::move(root));
    };
    auto main = open_main_window(t.app(), platform, testing::startup_config_in(dir.path() / "orvane"));
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(testing::settle_window(t));
    // Changes the home and asks for a redraw, so the lookups that follow see a frame drawn from
    // the new state.
    const auto update = [&](auto fn) {
        main->home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        t.draw();
    };
    EXPECT_EQ(t.find("offline-source-cloud"), nullptr) << "online";
    const fs::path clip = dir.path() / "clip.mp4";
    ASSERT_TRUE(write_file_atomically(clip, "x"));
    update([&](DesktopHome& h) {
        h.offline_mode = true;
        h.selected_video_id = "v";
        core::service::VideoDetails details;
        details.video_id = "v";
        details.run_id = "r";
        details.input_path = clip.string();
        h.selected_video_details = details;
    });
    ASSERT_NE(t.find("offline-source-cloud"), nullptr);
    t.click("offline-source-cloud");
    t.draw();
    EXPECT_EQ(t.find("offline-source-cloud"), nullptr) << "hidden at once";
    // Read before the page settles: the click itself ends offline mode, and the check it starts is
    // still to be waited for.
    EXPECT_FALSE(main->home.read(t.app()).offline_mode);
    ASSERT_TRUE(testing::settle_window(t));
    const PreviewSource* checked = main->home.read(t.app()).preview_source.ready();
    ASSERT_NE(checked, nullptr) << "the loaded video's file was checked";
    EXPECT_EQ(checked->path, clip.string());
}

}  // namespace
}  // namespace orvane::desktop
