/*
 * Finds the network mount that holds a path, matches a remembered share to a path, and asks the
 * desktop to mount that share again when the path is gone. Detection resolves the path, looks it
 * up in a mount table and returns a record of root and URL. Reconnecting takes such a record and
 * runs a command only after the path proved absent, the record covered it and the URL's scheme was
 * accepted; then it polls for the path. No state is kept between calls.
 */
#include "desktop/network_volume.hpp"

#include "desktop/helpers.hpp"
#include "platform/volumes.hpp"
#include "util/clock.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::desktop {
namespace fs = std::filesystem;

namespace {

bool network_volume_path_exists(std::string_view path) {
    // A NUL would cut the path short in the file-status call.
    if (path.find('\0') != std::string_view::npos) return false;
    // The test is for an error, not for a file type, so a path that is missing and one that cannot
    // be reached both count as absent.
    std::error_code ec;
    (void)fs::status(fs::path(path), ec);
    return !ec;
}

//! The last non-empty line of a command's error output.
std::string last_line(std::string_view text) {
    // Trimming first keeps a final newline from producing an empty last line: "a\nb\n" gives "b".
    text = trim(text);
    const size_t newline = text.rfind('\n');
    return std::string(trim(newline == std::string_view::npos ? text : text.substr(newline + 1)));
}

//! gio mounts through gvfs without opening a window; without it the URL's default
//! handler (a file manager) is asked.
Status request_remount(const std::string& url, std::chrono::milliseconds timeout) {
    if (!find_executable_on_path("gio")) return run_open_command({url}, timeout);
    ProcessOptions options;
    options.timeout = timeout;
    // The "--" ends gio's options, so the URL is read as a location whatever it begins with.
    auto output = run_process({"gio", "mount", "--", url}, options);
    if (!output) return fail("Failed to execute gio mount: " + output.error().message);
    if (output->success()) return {};
    // A timeout is told apart before the exit code is read, as a command that was cut off has no
    // exit code worth reporting.
    if (output->timed_out) return fail("timed out after " + duration_seconds_text(timeout));
    const std::string code = output->exit_code < 0 ? std::string("unknown") : std::to_string(output->exit_code);
    const std::string detail = last_line(output->stderr_text);
    return fail("gio mount failed with exit code " + code + (detail.empty() ? std::string() : ": " + detail));
}

}  // namespace

std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path,
                                                           const std::vector<platform::MountEntry>& mounts) {
    std::error_code ec;
    // Canonicalising follows links, so a local link into a share finds the share's mount; it fails
    // for a path that does not exist.
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    auto share = platform::network_share_of(real, mounts);
    if (!share) return std::nullopt;
    // This view points into `share`, so the checks on it have to come before the move in the
    // return.
    const std::string_view url = share->remount_url;
    if (trim(url).empty() || (url.size() >= 5 && url.starts_with("file:"))) return std::nullopt;
    return ScanPathNetworkVolume{std::move(share->root), std::move(share->remount_url)};
}

std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path) {
    auto mounts = platform::read_mountinfo();
    // A mount table that cannot be read gives the same answer as a path on a local disk.
    if (!mounts) return std::nullopt;
    return detect_network_volume(path, *mounts);
}

std::optional<ScanPathNetworkVolume> network_volume_for_scan_path(std::string_view scan_path,
                                                                  const std::optional<ScanPathNetworkVolume>& stored) {
    // Blank fields count as unfilled. The root is trimmed for the comparison, but the record is
    // returned as stored.
    if (!stored || trim(stored->volume_root_path).empty() || trim(stored->remount_url).empty()) return std::nullopt;
    if (!platform::path_lies_under(fs::path(scan_path), fs::path(trim(stored->volume_root_path)))) return std::nullopt;
    return stored;
}

bool path_lies_on_network_share(std::string_view path, const std::optional<ScanPathNetworkVolume>& stored,
                                const std::vector<platform::MountEntry>& mounts) {
    // The record is asked first because a share that is away has no entry in the mount table to be
    // found by.
    if (network_volume_for_scan_path(path, stored)) return true;
    if (trim(path).empty() || path.find('\0') != std::string_view::npos) return false;
    std::error_code ec;
    // Made absolute first, since a relative path with no existing part could stay relative and
    // match no mount point.
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return false;
    // The part that exists is resolved; the rest is kept as written.
    const fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec) return false;
    return platform::network_share_of(real, mounts).has_value();
}

bool remount_url_is_network_share(std::string_view url) {
    url = trim(url);
    if (url.empty() || url.front() == '-') return false;
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    // Schemes compare without regard to case, so "SMB" before the colon is accepted, while "file"
    // is not in the list.
    const std::string scheme = to_ascii_lower(url.substr(0, colon));
    static constexpr std::string_view kShares[] = {"smb", "nfs", "sftp", "afp", "cifs", "dav", "davs"};
    for (std::string_view share : kShares) {
        if (scheme == share) return true;
    }
    return false;
}

std::string remount_url_for_display(std::string_view url) {
    std::string_view rest = url;
    const std::size_t cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    const std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) return std::string(rest);
    const std::size_t authority = scheme_end + 3;
    // Without a slash `find` gives npos, the largest value, and the minimum falls back to the end
    // of the text.
    const std::size_t authority_end = std::min(rest.find('/', authority), rest.size());
    const std::string_view host_part = rest.substr(authority, authority_end - authority);
    // The last "@" ends the user part, so an "@" within the password stays on the side that is
    // cut. In "user:pw@nas" it is at 7 and the first colon at 4: "user" is kept and the text
    // resumes at "@nas".
    const std::size_t at = host_part.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    const std::string_view user_info = host_part.substr(0, at);
    const std::size_t colon = user_info.find(':');
    if (colon == std::string_view::npos) return std::string(rest);
    return std::string(rest.substr(0, authority)) + std::string(user_info.substr(0, colon)) +
           std::string(rest.substr(authority + at));
}

Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored, orvane::Clock& clock,
                             std::chrono::milliseconds command_timeout) {
    if (network_volume_path_exists(scan_path)) return {};
    const std::string path(scan_path);
    if (!network_volume_for_scan_path(scan_path, stored) || !remount_url_is_network_share(stored.remount_url)) {
        return fail("Stored network drive reconnect details do not match the scan path: " + path);
    }
    const std::string& url = stored.remount_url;
    const std::string drive =
        "Tried to reactivate network drive '" + remount_url_for_display(url) + "' for '" + path + "', but ";
    if (Status requested = request_remount(url, command_timeout); !requested) {
        return fail(drive + "the reconnect request failed: " + requested.error());
    }
    // The wait starts after the request has returned, so the command's own time does not use it
    // up. The loop checks before it sleeps: with instant checks it looks at 0, 250 and so on to
    // 2750 ms, 12 times.
    const auto started = clock.now();
    do {
        if (network_volume_path_exists(scan_path)) return {};
        clock.sleep_for(kRemountPollInterval);
    } while (clock.now() - started < kRemountWait);
    // Looking at the root separates a share that is back without the scanned folder from one that
    // did not return.
    if (network_volume_path_exists(trim(stored.volume_root_path))) {
        return fail(drive + "the scan path is still unavailable after the volume remounted.");
    }
    return fail(drive + "the mounted volume did not come back.");
}

Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored) {
    return reconnect_scan_volume(scan_path, stored, *real_clock());
}

}  // namespace orvane::desktop
