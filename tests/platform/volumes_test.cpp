// The mount table: reading mountinfo lines, the remount URL of each kind of network
// mount, and which mount holds a path.
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// Seven well-formed lines and one without the separator, shared by the parsing test and the lookup
// test. The fields before the lone dash vary (shared:1, none, master:3), so the file system type
// cannot be found by counting columns from the left. In the file system's own text `\040` is the
// octal escape for a space.
constexpr std::string_view kMountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "31 22 0:45 / /mnt/nas rw,relatime shared:20 - cifs //nas.local/Drone rw,vers=3.1.1\n"
    "32 22 0:46 / /mnt/Drone rw,relatime - nfs4 filer:/export/drone rw\n"
    "33 22 0:47 / /home/pilot/remote\\040clips rw master:3 - fuse.sshfs pilot@rig:/data/clips rw\n"
    "34 22 0:48 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "35 22 0:49 / /mnt/local rw - ext4 /dev/sdb1 rw\n"
    "garbage line without the separator\n"
    "36 31 0:50 / /mnt/nas/inner rw - tmpfs tmpfs rw\n";

TEST(Mountinfo, LinesReadWithTheirEscapesAndBadLinesSkipped) {
    const auto mounts = parse_mountinfo(kMountinfo);
    // Eight lines go in and the garbage line is dropped rather than failing the parse, so index 6
    // below is the tmpfs line that follows it.
    ASSERT_EQ(mounts.size(), 7u);
    EXPECT_EQ(mounts[1], (MountEntry{"/mnt/nas", "cifs", "//nas.local/Drone"}));
    EXPECT_EQ(mounts[3], (MountEntry{"/home/pilot/remote clips", "fuse.sshfs", "pilot@rig:/data/clips"}));
    EXPECT_EQ(mounts[6].mount_point, "/mnt/nas/inner");
}

TEST(Mountinfo, ThisProcessHasARootMount) {
    // Reads the live table of the machine running the test, so only success and a non-empty result
    // can be asserted.
    auto mounts = read_mountinfo();
    ASSERT_TRUE(mounts) << mounts.error();
    EXPECT_FALSE(mounts->empty());
}

TEST(Mountinfo, RemountUrlsOfTheNetworkKinds) {
    struct Case {
        MountEntry mount;
        std::optional<std::string> url;
    };
    // The file system type picks the scheme and the source must have the shape that type uses. For
    // nfs the colon before the path goes away; with `[fd00::1]:/export` that is the colon after
    // the bracket, not the first one. An sshfs source needs an absolute path after its colon.
    const std::vector<Case> cases = {
        {{"/mnt/a", "cifs", "//nas/share"}, "smb://nas/share"},
        {{"/mnt/a", "smb3", "//nas/share/sub"}, "smb://nas/share/sub"},
        {{"/mnt/a", "nfs", "filer:/export/drone"}, "nfs://filer/export/drone"},
        {{"/mnt/a", "nfs4", "[fd00::1]:/export"}, "nfs://[fd00::1]/export"},
        {{"/mnt/a", "fuse.sshfs", "pilot@rig:/data"}, "sftp://pilot@rig/data"},
        {{"/mnt/a", "fuse.sshfs", "rig:relative"}, std::nullopt},
        {{"/mnt/a", "cifs", "nas/share"}, std::nullopt},
        {{"/mnt/a", "ext4", "/dev/sda1"}, std::nullopt},
        {{"/mnt/a", "tmpfs", "tmpfs"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount.fs_type + " " + c.mount.source);
        EXPECT_EQ(remount_url_for_mount(c.mount), c.url);
    }
    // A gvfs mount has one generic source, so server, share and user come from the folder name
    // instead. The user is optional and goes before the host; a missing share gives no URL.
    EXPECT_EQ(remount_url_for_gvfs_folder("smb-share:server=nas,share=drone"), "smb://nas/drone");
    EXPECT_EQ(remount_url_for_gvfs_folder("smb-share:server=nas,share=drone,user=pilot"), "smb://pilot@nas/drone");
    EXPECT_EQ(remount_url_for_gvfs_folder("smb-share:server=nas"), std::nullopt);
    EXPECT_EQ(remount_url_for_gvfs_folder("sftp:host=rig"), std::nullopt);
}

TEST(Mountinfo, TheLongestMountOverThePathDecides) {
    const auto mounts = parse_mountinfo(kMountinfo);
    struct Case {
        const char* path;
        std::optional<NetworkShare> share;
    };
    // `/mnt/nas/inner/x` lies under both `/mnt/nas` and `/mnt/nas/inner`; the longer one is tmpfs,
    // which has no URL, and the search does not go back to the share. Under gvfs the reported root
    // is one folder below the mount point, because that folder is the share.
    const std::vector<Case> cases = {
        {"/mnt/nas", NetworkShare{"/mnt/nas", "smb://nas.local/Drone"}},
        {"/mnt/nas/2024/clip.mp4", NetworkShare{"/mnt/nas", "smb://nas.local/Drone"}},
        {"/mnt/nas/inner/x", std::nullopt},  // a local mount inside the share
        {"/mnt/Drone/a", NetworkShare{"/mnt/Drone", "nfs://filer/export/drone"}},
        {"/mnt/Drone2/a", std::nullopt},     // a sibling only starts with the same name
        {"/home/pilot/remote clips/x", NetworkShare{"/home/pilot/remote clips", "sftp://pilot@rig/data/clips"}},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=drone/fpv",
         NetworkShare{"/run/user/1000/gvfs/smb-share:server=nas,share=drone", "smb://nas/drone"}},
        {"/run/user/1000/gvfs", std::nullopt},
        {"/mnt/local/x", std::nullopt},
        {"/home/pilot", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(network_share_of(c.path, mounts), c.share);
    }
}

TEST(Mountinfo, PathsLieUnderWholeComponentsOnly) {
    struct Case {
        const char* path;
        const char* root;
        bool under;
    };
    // A trailing slash on either side changes nothing, and an empty root holds no path, although
    // an empty string is a prefix of any text.
    for (const Case& c : {Case{"/Volumes/Drone", "/Volumes/Drone", true}, Case{"/Volumes/Drone/a", "/Volumes/Drone/", true},
                          Case{"/Volumes/Drone/", "/Volumes/Drone", true}, Case{"/Volumes/Drone2", "/Volumes/Drone", false},
                          Case{"/Volumes", "/Volumes/Drone", false}, Case{"/x", "", false}}) {
        SCOPED_TRACE(std::string(c.path) + " under " + c.root);
        EXPECT_EQ(path_lies_under(c.path, c.root), c.under);
    }
}

}  // namespace
}  // namespace orvane::platform
