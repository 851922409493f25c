#include "platform/preview_host.hpp"

#include "util/env.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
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

PreviewPlayerFactory& player_factory() {
    static PreviewPlayerFactory factory;
    return factory;
}

std::uint64_t unix_time_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool is_ascii_key_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A folder of ours only: made 0700 when missing, never followed through a link, tightened
// to 0700 when it was looser.
Status ensure_private_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Cannot create the folder " + path.string() + ": " + std::strerror(errno));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("The folder " + path.string() + " is not a folder of its own: " + std::strerror(errno));
    struct stat st {};
    Status result;
    if (::fstat(fd, &st) != 0) {
        result = fail("Cannot read the folder " + path.string() + ": " + std::strerror(errno));
    } else if (st.st_uid != ::geteuid()) {
        result = fail("The folder " + path.string() + " belongs to another user.");
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        result = fail("Cannot make the folder " + path.string() + " private: " + std::strerror(errno));
    }
    ::close(fd);
    return result;
}

// Deletes a finished snapshot file that nobody wants any more.
void discard_file(const std::filesystem::path& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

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
    if (host.snapshot_path && host.snapshot_path->find('\0') == std::string::npos) {
        ::unlink(host.snapshot_path->c_str());
    }
    host.snapshot_path.reset();
}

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
    forget_native_preview_snapshot_request(host);
    host.full_screen = false;
    host.hidden = true;
}

void set_preview_player_factory(PreviewPlayerFactory factory) { player_factory() = std::move(factory); }

std::unique_ptr<PreviewPlayer> create_preview_player(ui::Window& window) {
    const PreviewPlayerFactory& factory = player_factory();
    return factory ? factory(window) : nullptr;
}

std::optional<std::filesystem::path> preview_snapshot_folder() {
    auto absolute_env = [](const char* name) -> std::optional<std::filesystem::path> {
        auto value = env_value(name);
        if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
        return std::filesystem::path(*value);
    };
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime / "orvane" / "preview-snapshots";
    if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache / "orvane" / "preview-snapshots";
    if (auto home = absolute_env("HOME")) return *home / ".cache" / "orvane" / "preview-snapshots";
    return std::nullopt;
}

Result<std::filesystem::path> ensure_preview_snapshot_folder() {
    auto folder = preview_snapshot_folder();
    if (!folder) return fail("No folder for preview snapshots: neither XDG_RUNTIME_DIR nor HOME is set.");
    std::error_code ec;
    std::filesystem::create_directories(folder->parent_path().parent_path(), ec);
    if (auto made = ensure_private_folder(folder->parent_path()); !made) return fail(made.error());
    if (auto made = ensure_private_folder(*folder); !made) return fail(made.error());
    return *folder;
}

std::string preview_snapshot_file_name(std::string_view key, std::uint64_t now_unix_ms) {
    std::string safe;
    if (key.empty()) {
        safe = "preview-snapshot";
    } else {
        safe.reserve(key.size());
        for (size_t pos = 0; pos < key.size();) {
            const char32_t c = decode_utf8(key, pos);
            safe += is_ascii_key_char(c) ? static_cast<char>(c) : '_';
        }
    }
    return safe + "-" + std::to_string(now_unix_ms) + ".png";
}

std::filesystem::path build_preview_snapshot_path(std::string_view key) {
    const std::filesystem::path folder = preview_snapshot_folder().value_or(std::filesystem::path());
    return folder / preview_snapshot_file_name(key, unix_time_ms());
}

bool start_native_preview_snapshot(PreviewHost& host) {
    if (!host.player || !host.player->has_source() || !host.source_key) return false;
    if (!ensure_preview_snapshot_folder()) return false;
    const std::filesystem::path path = build_preview_snapshot_path(*host.source_key);
    if (!host.player->start_snapshot(path)) return false;
    host.pending_snapshot_path = path.string();
    host.pending_snapshot_key = host.source_key;
    return true;
}

bool apply_native_preview_updates(PreviewHost& host) {
    if (!host.player) return false;
    bool changed = false;
    while (auto finished = host.player->take_finished_snapshot()) {
        const std::string path = finished->path.string();
        const bool pending = host.pending_snapshot_path == path;
        const bool wanted = pending && finished->written && host.pending_snapshot_key == host.source_key;
        if (pending) {
            host.pending_snapshot_path.reset();
            host.pending_snapshot_key.reset();
        }
        if (!wanted) {
            if (finished->written) discard_file(finished->path);
            continue;
        }
        delete_native_preview_snapshot(host);
        set_native_preview_snapshot_path(host, path);
        changed = true;
    }
    return changed;
}

void forget_native_preview_snapshot_request(PreviewHost& host) {
    host.pending_snapshot_path.reset();
    host.pending_snapshot_key.reset();
}

void pause_native_preview(const ui::Window& window) {
    if (PreviewPlayer* player = playing_source_of(window)) player->pause();
}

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
