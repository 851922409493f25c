// The mounted file systems of this process, read from /proc/self/mountinfo: which mount
// holds a path, whether it is a network share, and the URL under which the desktop can
// mount it again (gio or the default handler).
#pragma once

#include "util/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

//! One line of mountinfo: where a file system is mounted, its type and its source.
struct MountEntry {
    std::string mount_point;
    std::string fs_type;
    std::string source;
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

//! The entries of a mountinfo text in file order, octal escapes ("\040") decoded; lines
//! that do not read are skipped.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

//! This process's mount table.
inline constexpr std::string_view kMountinfoPath = "/proc/self/mountinfo";
[[nodiscard]] Result<std::vector<MountEntry>> read_mountinfo(
    const std::filesystem::path& file = std::filesystem::path(kMountinfoPath));

//! True when the mount point's components are a prefix of the path's (or equal to them):
//! "/mnt/Drone" holds "/mnt/Drone/a" but not "/mnt/Drone2". A trailing "/" does not count.
[[nodiscard]] bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

//! A network share that holds a path: its root folder and the URL to mount it again.
struct NetworkShare {
    std::string root;
    std::string remount_url;
    friend bool operator==(const NetworkShare&, const NetworkShare&) = default;
};

//! The remount URL of a network mount: cifs and smb3 "//host/share" give "smb://host/share",
//! nfs and nfs4 "host:/path" give "nfs://host/path", sshfs "user@host:/path" gives
//! "sftp://user@host/path". Any other file system, or a source of another shape, gives none.
[[nodiscard]] std::optional<std::string> remount_url_for_mount(const MountEntry& mount);

//! The URL of a gvfs share folder: "smb-share:server=H,share=S" gives "smb://H/S" (with
//! "user@" when the folder names a user). Other folder names give none.
[[nodiscard]] std::optional<std::string> remount_url_for_gvfs_folder(std::string_view folder_name);

//! The network share that holds `real_path` (already resolved, absolute): the longest
//! mount point over it decides. A gvfs mount ("fuse.gvfsd-fuse") holds one folder per
//! share, which is then the root. A local file system gives none.
[[nodiscard]] std::optional<NetworkShare> network_share_of(const std::filesystem::path& real_path,
                                                           const std::vector<MountEntry>& mounts);

}  // namespace orvane::platform
