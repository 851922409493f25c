// The network share that holds the scan path: finding it for a chosen path, matching a
// remembered share to a path, and mounting it again when the path has gone missing.
#pragma once

#include "desktop/settings.hpp"
#include "util/result.hpp"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {
class Clock;
}

namespace orvane::platform {
struct MountEntry;
}

namespace orvane::desktop {

//! How often and how long a remounted share is waited for.
inline constexpr std::chrono::milliseconds kRemountPollInterval{250};
inline constexpr std::chrono::milliseconds kRemountWait{3000};
//! The longest a mount request may take before it counts as failed.
inline constexpr std::chrono::seconds kRemountCommandTimeout{15};

//! The network share that holds `path` (resolved through its links) in this process's
//! mount table, with the URL to mount it again; none for a local file system, a path
//! that does not exist, or a share without a usable URL.
[[nodiscard]] std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path);
//! The same over a given mount table.
[[nodiscard]] std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path,
                                                                         const std::vector<platform::MountEntry>& mounts);

//! The stored record when both its fields are filled and the scan path is its trimmed root
//! or lies under it, component by component; else none.
[[nodiscard]] std::optional<ScanPathNetworkVolume> network_volume_for_scan_path(
    std::string_view scan_path, const std::optional<ScanPathNetworkVolume>& stored);

//! Whether `path` lies on a network share, existing or not: the stored record covers it, or
//! the nearest existing folder above it (links resolved) lies on a network mount of `mounts`.
//! A share mounted on a local folder that is empty while it is away counts only through the
//! record. Blocks on the file system.
[[nodiscard]] bool path_lies_on_network_share(std::string_view path, const std::optional<ScanPathNetworkVolume>& stored,
                                              const std::vector<platform::MountEntry>& mounts);

//! True for a URL that may be handed to the mount command: it does not begin with "-" and
//! its scheme is one of a network share (smb, nfs, sftp, afp, cifs, dav, davs).
[[nodiscard]] bool remount_url_is_network_share(std::string_view url);
//! The URL as logs and messages show it: the password after the user removed (the user
//! kept) and the query and fragment dropped.
[[nodiscard]] std::string remount_url_for_display(std::string_view url);

//! Succeeds at once when the scan path exists. Otherwise asks the desktop to mount the
//! stored share ("gio mount" when gio is installed, else the default handler of the URL),
//! ending the request after `command_timeout`, and waits up to kRemountWait on `clock` for
//! the path, checking every kRemountPollInterval. A record that does not hold the path, or
//! whose URL is no network share, runs no command. Each failure is a sentence naming the
//! scan path and, once the record matched, the URL as `remount_url_for_display` gives it.
Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored, orvane::Clock& clock,
                             std::chrono::milliseconds command_timeout = kRemountCommandTimeout);
//! The same on the real clock.
Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored);

}  // namespace orvane::desktop
