// The scan path's network share: finding it in a mount table, matching a stored record,
// and reconnecting through a fake gio on PATH while a virtual clock runs.
#include "desktop/network_volume.hpp"

#include "platform/volumes.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pins how a scan path is tied to a network share and how a lost share is asked to come back. The
// table tests hand a made-up mount list, a stored record or a URL to one lookup and compare the
// answer, so no real share is mounted. The Reconnect tests run reconnect_scan_volume against a
// shell script that stands in for gio or xdg-open. The script logs its arguments, and the test
// reads that log beside the returned status and the sleeps of a fake clock. The script must be on
// PATH before the reconnect call, and TearDown puts the saved PATH back.
TEST(NetworkVolume, DetectedFromTheMountThatHoldsTheRealPath) {
    const TempDir dir = testing::make_test_dir("orvane-volume-");
    // The mount entries below are spelled with the resolved root, because detection goes by the
    // real path. If the temporary folder lay behind a link, unresolved entries would not match.
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "share" / "clips");
    fs::create_directories(root / "local");
    // The link itself sits outside the share and its target inside, so a lookup that went by the
    // spelled path would call it local.
    fs::create_symlink(root / "share" / "clips", root / "local" / "link-to-clips");
    // Both entries hold the clips folder. The deeper one has to win, since "/" alone would make
    // the share look like a local disk.
    const std::vector<platform::MountEntry> mounts = {
        {"/", "ext4", "/dev/sda1"},
        {(root / "share").string(), "cifs", "//nas/Drone"},
    };
    const ScanPathNetworkVolume want{(root / "share").string(), "smb://nas/Drone"};
    EXPECT_EQ(detect_network_volume((root / "share" / "clips").string(), mounts), want);
    EXPECT_EQ(detect_network_volume((root / "local" / "link-to-clips").string(), mounts), want) << "through the link";
    EXPECT_EQ(detect_network_volume((root / "local").string(), mounts), std::nullopt) << "a local folder";
    // A path that does not exist has no real path to look up, so the answer is empty even under
    // the share. The next test covers missing files with another function.
    EXPECT_EQ(detect_network_volume((root / "share" / "missing").string(), mounts), std::nullopt);
    EXPECT_EQ(detect_network_volume("/", std::vector<platform::MountEntry>{}), std::nullopt);
}

// A file that is gone still lies on a share when the folder above it does, or when the stored
// record covers it; a share that is away from its empty local folder is known only by the record.
TEST(NetworkVolume, AMissingFileLiesOnAShareWhenItsFolderOrTheRecordSaysSo) {
    const TempDir dir = testing::make_test_dir("orvane-volume-");
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "share" / "clips");
    fs::create_directories(root / "gvfs");
    fs::create_directories(root / "empty-mount-point");
    const std::vector<platform::MountEntry> mounts = {
        {"/", "ext4", "/dev/sda1"},
        {(root / "share").string(), "cifs", "//nas/Drone"},
        {(root / "gvfs").string(), "fuse.gvfsd-fuse", "gvfsd-fuse"},
    };
    // This root is not in the mount list, so the table alone puts it on the ext4 disk at "/".
    const ScanPathNetworkVolume stored{(root / "empty-mount-point").string(), "smb://nas/Away"};
    struct Case {
        fs::path path;
        std::optional<ScanPathNetworkVolume> stored;
        bool network;
    };
    // Neither "no-folder" nor the folder under gvfs is created, so the answer there has to come
    // from a folder higher up. The two "empty-mount-point" rows differ in the record alone, which
    // flips the result. The "local" row shows that a record for another root does not spill over.
    const std::vector<Case> cases = {
        {root / "share" / "clips" / "gone.mp4", std::nullopt, true},
        {root / "share" / "no-folder" / "gone.mp4", std::nullopt, true},
        {root / "gvfs" / "smb-share:server=nas,share=drone" / "gone.mp4", std::nullopt, true},
        {root / "empty-mount-point" / "gone.mp4", std::nullopt, false},
        {root / "empty-mount-point" / "gone.mp4", stored, true},
        {root / "local" / "gone.mp4", stored, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(path_lies_on_network_share(c.path.string(), c.stored, mounts), c.network);
    }
}

TEST(NetworkVolume, AStoredRecordAppliesToItsRootAndWhatLiesUnderIt) {
    const ScanPathNetworkVolume drone{"/Volumes/Drone/", "smb://nas/Drone"};
    struct Case {
        const char* scan_path;
        std::optional<ScanPathNetworkVolume> stored;
        bool applies;
    };
    // "/Volumes/Drone2" begins with the same text as the root but is a different folder, so the
    // match must end at a path separator. A slash at the end of the root and blanks around it are
    // ignored, while a blank root or URL makes the record unusable.
    const std::vector<Case> cases = {
        {"/Volumes/Drone", drone, true},
        {"/Volumes/Drone/2024/a.mp4", drone, true},
        {"/Volumes/Drone2", drone, false},
        {"/Volumes/Other", drone, false},
        {"/Volumes/Drone/x", ScanPathNetworkVolume{"  /Volumes/Drone  ", "smb://nas/Drone"}, true},
        {"/Volumes/Drone/x", ScanPathNetworkVolume{"/Volumes/Drone", " "}, false},
        {"/Volumes/Drone/x", ScanPathNetworkVolume{"", "smb://nas/Drone"}, false},
        {"/Volumes/Drone/x", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan_path);
        EXPECT_EQ(network_volume_for_scan_path(c.scan_path, c.stored).has_value(), c.applies);
    }
}

TEST(NetworkVolume, OnlyShareUrlsMayBeMountedAndShownUrlsLoseTheirSecrets) {
    struct Case {
        const char* url;
        bool share;
        const char* shown;
    };
    // The scheme is matched in either case but shown as typed. For display the user name stays and
    // the password, query and fragment go; text that is not a share URL comes back unchanged.
    const Case cases[] = {
        {"smb://nas/Drone", true, "smb://nas/Drone"},
        {"SMB://pilot:pw@nas/Drone?sec=ntlm#x", true, "SMB://pilot@nas/Drone"},
        {"sftp://pilot@host:2222/clips", true, "sftp://pilot@host:2222/clips"},
        {"nfs://host/export", true, "nfs://host/export"},
        {"davs://u:p@cloud/dav", true, "davs://u@cloud/dav"},
        {"-oProxyCommand=x", false, "-oProxyCommand=x"},
        {"file:///etc", false, "file:///etc"},
        {"http://nas/share", false, "http://nas/share"},
        {"nas/share", false, "nas/share"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remount_url_is_network_share(c.url), c.share) << c.url;
        EXPECT_EQ(remount_url_for_display(c.url), c.shown) << c.url;
    }
}

//! A temporary folder with a fake gio (or xdg-open) first on PATH that records its
//! arguments, one per line, and runs the given shell lines.
class Reconnect : public ::testing::Test {
protected:
    // The root and the scan path are named here but not created, so a test starts with the share
    // away.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "/usr/bin:/bin";
        fs::create_directories(bin_);
        root_ = dir_.path() / "Drone";
        scan_path_ = (root_ / "fpv").string();
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // PATH is rebuilt from the saved value, so repeated calls do not stack the folder. With
    // only_this the real PATH is left out, which hides an installed gio. A second call replaces
    // the script but keeps the log.
    void fake_command(const std::string& name, const std::string& body, bool only_this = false) {
        // The arguments are logged before the body runs, so a body that exits with an error still
        // leaves its record.
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record_.string() +
                                   "'; done\n" + body + "\n";
        ASSERT_TRUE(write_file_atomically(bin_ / name, script));
        ::chmod((bin_ / name).c_str(), 0755);
        ::setenv("PATH", (only_this ? bin_.string() : bin_.string() + ":" + saved_path_).c_str(), 1);
    }
    std::string recorded() const { return testing::read_text(record_); }
    ScanPathNetworkVolume record(std::string url = "smb://nas/Drone") const {
        return ScanPathNetworkVolume{root_.string() + "/", std::move(url)};
    }
    std::string drive(const std::string& url = "smb://nas/Drone") const {
        return "Tried to reactivate network drive '" + url + "' for '" + scan_path_ + "', but ";
    }

    // Members are set up in the order they are declared, and the next two paths are built from
    // this one, so it has to stay first.
    TempDir dir_ = testing::make_test_dir("orvane-reconnect-");
    fs::path bin_ = dir_.path() / "bin";
    fs::path record_ = dir_.path() / "argv.log";
    fs::path root_;
    std::string scan_path_;
    std::string saved_path_;
    testing::FakeClock clock_;
};

TEST_F(Reconnect, AnExistingScanPathSucceedsWithoutAnyCommand) {
    fake_command("gio", "exit 0");
    fs::create_directories(scan_path_);
    // The record does not cover the scan path, yet the call succeeds: an existing path is accepted
    // before the record is looked at.
    const ScanPathNetworkVolume elsewhere{"/Volumes/Other", "smb://other/Share"};
    EXPECT_TRUE(reconnect_scan_volume(scan_path_, elsewhere, clock_));
    EXPECT_EQ(recorded(), "");
    EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(Reconnect, ARecordThatDoesNotMatchIsReportedAndNotUsed) {
    fake_command("gio", "exit 0");
    // The first record has no URL. The second has the root "Dron", a text prefix of "Drone" but
    // not a folder above the scan path.
    for (const ScanPathNetworkVolume& stored :
         {record(""), ScanPathNetworkVolume{(dir_.path() / "Dron").string(), "smb://nas/Drone"}}) {
        SCOPED_TRACE(stored.volume_root_path + " " + stored.remount_url);
        const Status result = reconnect_scan_volume(scan_path_, stored, clock_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Stored network drive reconnect details do not match the scan path: " + scan_path_);
    }
    EXPECT_EQ(recorded(), "");
}

TEST_F(Reconnect, TheRemountedShareIsWaitedForOnTheVirtualClock) {
    fake_command("gio", "exit 0");
    // The share comes back half a second after the mount request.
    clock_.on_sleep = [&](std::chrono::milliseconds slept) {
        // The argument is the total slept so far, so the second 250 ms sleep reaches 500 ms. The
        // log check ties the return of the share to a request having been made.
        if (slept >= 500ms && !recorded().empty()) fs::create_directories(scan_path_);
    };
    const Status result = reconnect_scan_volume(scan_path_, record(), clock_);
    EXPECT_TRUE(result) << result.error();
    // The "--" ends the options, so what follows is read as a location even if it begins with a
    // dash.
    EXPECT_EQ(recorded(), "mount\n--\nsmb://nas/Drone\n");
    EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{250ms, 250ms}));
}

TEST_F(Reconnect, AfterThreeSecondsTheTextSaysWhatCameBack) {
    struct Case {
        const char* name;
        std::string gio;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"the root came back without the scan path", "mkdir -p '" + root_.string() + "'",
         "the scan path is still unavailable after the volume remounted."},
        {"nothing came back", "exit 0", "the mounted volume did not come back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case's script creates the root, which would otherwise still be there for the
        // second.
        fs::remove_all(root_);
        fake_command("gio", c.gio);
        testing::FakeClock clock;
        const Status result = reconnect_scan_volume(scan_path_, record(), clock);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), drive() + c.tail);
        // Checked at 0, 0.25, ..., 2.75 s.
        EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(12, 250ms));
    }
}

TEST_F(Reconnect, AFailedMountRequestNamesTheCommandAndKeepsTheUrlAsStored) {
    fake_command("gio", "echo 'gio: smb://nas/Drone : Connection refused' >&2; exit 2");
    // The space at the end shows that the URL reaches the command and the message untrimmed.
    const std::string url = "smb://nas/Drone ";
    const Status result = reconnect_scan_volume(scan_path_, record(url), clock_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), drive(url) + "the reconnect request failed: gio mount failed with exit code 2: "
                                           "gio: smb://nas/Drone : Connection refused");
    EXPECT_EQ(recorded(), "mount\n--\n" + url + "\n");
    // A refused request ends the call at once, without waiting for a share that was not mounted.
    EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(Reconnect, WithoutGioTheUrlGoesToTheDefaultHandler) {
    // PATH holds nothing but the fake folder here, so the script has to spell out /bin/mkdir.
    fake_command("xdg-open", "/bin/mkdir -p '" + scan_path_ + "'", true);
    const Status result = reconnect_scan_volume(scan_path_, record(), clock_);
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(recorded(), "smb://nas/Drone\n");
}

}  // namespace
}  // namespace orvane::desktop
