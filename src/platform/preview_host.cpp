/*
 * Keeps one preview host per window in a process-wide map keyed by the window's address, and
 * carries out the small operations on a host's player and snapshot file. The mutex guards only the
 * map: lookups hand out a plain pointer or reference that outlives the lock and stays valid until
 * the host is detached or replaced. A window must be detached before it goes away, or a later
 * window at the same address would find its host.
 */
#include "platform/preview_host.hpp"

#include "util/text.hpp"

#include <mutex>
#include <unordered_map>
#include <unistd.h>

namespace orvane::platform {

namespace {

struct HostRegistry {
    std::mutex mutex;
    std::unordered_map<const ui::Window*, std::unique_ptr<PreviewHost>> hosts;
};

HostRegistry& registry() {
    static HostRegistry instance;
    return instance;
}

// Null covers three cases alike: no host, no player, or a player with nothing loaded.
PreviewPlayer* playing_source_of(const ui::Window& window) {
    PreviewHost* host = native_preview_host(window);
    if (host == nullptr || host->player == nullptr || !host->player->has_source()) return nullptr;
    return host->player.get();
}

}  // namespace

PreviewHost* native_preview_host(const ui::Window& window) {
    HostRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.hosts.find(&window);
    return it == r.hosts.end() ? nullptr : it->second.get();
}

PreviewHost& ensure_native_preview_host(const ui::Window& window) {
    HostRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.hosts[&window];
    if (!slot) slot = std::make_unique<PreviewHost>();
    return *slot;
}

void attach_native_preview_host(const ui::Window& window, std::unique_ptr<PreviewHost> host) {
    HostRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.hosts[&window] = std::move(host);
}

void detach_native_preview_host(const ui::Window& window) {
    HostRegistry& r = registry();
    std::unique_ptr<PreviewHost> released;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.hosts.find(&window);
        if (it == r.hosts.end()) return;
        released = std::move(it->second);
        r.hosts.erase(it);
    }
    // The player is destroyed outside the lock: it may take a moment to shut down.
}

PreviewPlayFlag read_native_preview_play_flag(const PreviewHost& host) {
    if (!host.play_request) return PreviewPlayFlag::None;
    if (*host.play_request == "1") return PreviewPlayFlag::Play;
    if (*host.play_request == "0") return PreviewPlayFlag::Pause;
    return PreviewPlayFlag::None;
}

std::optional<std::string> read_native_preview_snapshot_path(const PreviewHost& host) { return host.snapshot_path; }

void set_native_preview_snapshot_path(PreviewHost& host, std::string_view path) {
    host.snapshot_path = utf8_lossy(path);
}

void delete_native_preview_snapshot(PreviewHost& host) {
    // c_str() would stop at an embedded null character and unlink a different, shorter path, so
    // such a path is only forgotten.
    if (host.snapshot_path && host.snapshot_path->find('\0') == std::string::npos) {
        ::unlink(host.snapshot_path->c_str());
    }
    host.snapshot_path.reset();
}

// Returns the host to an idle state but keeps it and its player for reuse. The snapshot file is
// deleted first, while its path is still known, and playback stops before the video output is
// detached.
void hide_native_preview(PreviewHost& host) {
    delete_native_preview_snapshot(host);
    if (host.player) {
        host.player->pause();
        host.player->unload();
        host.player->set_controls_style(PreviewControlsStyle::None);
        host.player->detach_video_output();
    }
    host.source_key.reset();
    host.snapshot_path.reset();
    host.hover_state.reset();
    host.play_request.reset();
    host.hidden = true;
}

void pause_native_preview(const ui::Window& window) {
    if (PreviewPlayer* player = playing_source_of(window)) player->pause();
}

// Any positive rate counts as playing. False means there was nothing to toggle.
bool toggle_native_preview_playback(const ui::Window& window) {
    PreviewPlayer* player = playing_source_of(window);
    if (player == nullptr) return false;
    if (player->rate() > 0) {
        player->pause();
    } else {
        player->play();
    }
    return true;
}

}  // namespace orvane::platform
