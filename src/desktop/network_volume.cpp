#include "desktop/network_volume.hpp"

#include "desktop/helpers.hpp"
#include "platform/volumes.hpp"
#include "util/clock.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::desktop {
namespace fs = std::filesystem;

namespace {

bool path_exists(std::string_view path) {
    std::error_code ec;
    (void)fs::status(fs::path(path), ec);
    return !ec;
}

//! The last non-empty line of a command's error output.
std::string last_line(std::string_view text) {
    text = trim(text);
    const size_t newline = text.rfind('\n');
    return std::string(trim(newline == std::string_view::npos ? text : text.substr(newline + 1)));
}

//! gio mounts through gvfs without opening a window; without it the URL's default
//! handler (a file manager) is asked.
Status request_remount(const std::string& url) {
    if (!find_executable_on_path("gio")) return run_open_command({url});
    ProcessOptions options;
    options.timeout = kRemountCommandTimeout;
    auto output = run_process({"gio", "mount", "--", url}, options);
    if (!output) return fail("Failed to execute gio mount: " + output.error().message);
    if (output->success()) return {};
    if (output->timed_out) {
        return fail("gio mount did not finish within " + std::to_string(kRemountCommandTimeout.count()) + " seconds");
    }
    const std::string code = output->exit_code < 0 ? std::string("unknown") : std::to_string(output->exit_code);
    const std::string detail = last_line(output->stderr_text);
    return fail("gio mount failed with exit code " + code + (detail.empty() ? std::string() : ": " + detail));
}

}  // namespace

std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path,
                                                           const std::vector<platform::MountEntry>& mounts) {
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    auto share = platform::network_share_of(real, mounts);
    if (!share) return std::nullopt;
    const std::string_view url = share->remount_url;
    if (trim(url).empty() || (url.size() >= 5 && url.starts_with("file:"))) return std::nullopt;
    return ScanPathNetworkVolume{std::move(share->root), std::move(share->remount_url)};
}

std::optional<ScanPathNetworkVolume> detect_network_volume(std::string_view path) {
    auto mounts = platform::read_mountinfo();
    if (!mounts) return std::nullopt;
    return detect_network_volume(path, *mounts);
}

std::optional<ScanPathNetworkVolume> network_volume_for_scan_path(std::string_view scan_path,
                                                                  const std::optional<ScanPathNetworkVolume>& stored) {
    if (!stored || trim(stored->volume_root_path).empty() || trim(stored->remount_url).empty()) return std::nullopt;
    if (!platform::path_lies_under(fs::path(scan_path), fs::path(trim(stored->volume_root_path)))) return std::nullopt;
    return stored;
}

Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored, Clock& clock) {
    if (path_exists(scan_path)) return {};
    const std::string path(scan_path);
    if (!network_volume_for_scan_path(scan_path, stored)) {
        return fail("Stored network drive reconnect details do not match the scan path: " + path);
    }
    const std::string& url = stored.remount_url;
    const std::string drive = "Tried to reactivate network drive '" + url + "' for '" + path + "', but ";
    if (Status requested = request_remount(url); !requested) {
        return fail(drive + "the reconnect request failed: " + requested.error());
    }
    const auto started = clock.now();
    do {
        if (path_exists(scan_path)) return {};
        clock.sleep_for(kRemountPollInterval);
    } while (clock.now() - started < kRemountWait);
    if (path_exists(trim(stored.volume_root_path))) {
        return fail(drive + "the scan path is still unavailable after the volume remounted.");
    }
    return fail(drive + "the mounted volume did not come back.");
}

Status reconnect_scan_volume(std::string_view scan_path, const ScanPathNetworkVolume& stored) {
    return reconnect_scan_volume(scan_path, stored, *real_clock());
}

}  // namespace orvane::desktop
