// The embedded video preview of a main window: one host per window, laid over the preview
// panel, holding the video player and a few text slots that the frame step, the preview
// panels and the snapshot lookup read and write, and the per-user folder of the snapshots a
// suspended preview leaves. The player itself is an interface; the libmpv player implements
// it, tests use an in-memory double.
//
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.hpp"
#include "util/result.hpp"

namespace orvane::ui {
class Window;
}

namespace orvane::platform {

//! A pending play/pause request left by a suspension of the preview.
enum class PreviewPlayFlag : std::uint8_t { None, Play, Pause };

//! Where loading the current source stands.
enum class PreviewLoadStatus : std::uint8_t { Unknown, ReadyToPlay, Failed };

//! Whether the player's own controls are shown over the video.
enum class PreviewControlsStyle : std::uint8_t { None, Inline };

//! The player's position; `valid` is false while it is unknown or indefinite.
struct PreviewPlaybackTime {
    double seconds = 0;
    bool valid = false;
};

//! A frame of the video on the GPU, ready to be drawn at the preview's box.
struct PreviewFrame {
    std::uintptr_t texture = 0;
    ui::Size size;  //!< texture pixels
};

//! A snapshot the player has ended: the file asked for, and whether it was written there.
struct FinishedPreviewSnapshot {
    std::filesystem::path path;
    Status written;
};

//! The video player inside a preview host. Nothing here waits for the player: commands take
//! effect a moment later, and the readings are the player's last report.
class PreviewPlayer {
public:
    virtual ~PreviewPlayer() = default;

    //! Whether a source is attached (loaded and not unloaded since).
    [[nodiscard]] virtual bool has_source() const = 0;
    //! Opens `path` paused at `volume` and seeks to `start_seconds`; replaces any source.
    virtual void load(const std::string& path, std::uint64_t start_seconds, float volume) = 0;
    //! Detaches the source; nothing plays or shows until the next load.
    virtual void unload() = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    //! Moves to `seconds` from the start of the source.
    virtual void seek(double seconds) = 0;
    //! Above 0 while playing.
    [[nodiscard]] virtual double rate() const = 0;
    [[nodiscard]] virtual PreviewPlaybackTime current_time() const = 0;
    //! The source's length once known.
    [[nodiscard]] virtual std::optional<double> duration() const = 0;
    //! 0.0 to 1.0; the user can change it with the player's own control.
    [[nodiscard]] virtual float volume() const = 0;
    virtual void set_volume(float volume) = 0;

    [[nodiscard]] virtual PreviewLoadStatus load_status() const = 0;
    //! The player's own description of a failed load, when it gave one.
    [[nodiscard]] virtual std::optional<std::string> load_error() const = 0;

    //! The video output: it can attach only where frames can be drawn, so callers retry on
    //! later paints.
    [[nodiscard]] virtual bool has_video_output() const = 0;
    virtual bool attach_video_output() = 0;
    virtual void detach_video_output() = 0;
    //! The size of the box the video is drawn into, in window units.
    virtual void set_output_size(ui::Size size) = 0;
    //! The newest frame drawn for the current source; none before the first.
    [[nodiscard]] virtual std::optional<PreviewFrame> frame() const = 0;
    //! The picture's display size (aspect ratio applied) once the source's video is known.
    [[nodiscard]] virtual std::optional<ui::Size> video_size() const = 0;

    //! Starts writing the frame at the current position as a PNG file at `path`; the file
    //! appears there complete or not at all. False when no snapshot can be started.
    virtual bool start_snapshot(const std::filesystem::path& path) = 0;
    //! A snapshot that has ended since the last call, oldest first; each is handed out once.
    [[nodiscard]] virtual std::optional<FinishedPreviewSnapshot> take_finished_snapshot() = 0;

    [[nodiscard]] virtual PreviewControlsStyle controls_style() const = 0;
    virtual void set_controls_style(PreviewControlsStyle style) = 0;
};

//! Makes the player of a window's preview; installed once by the application.
using PreviewPlayerFactory = std::function<std::unique_ptr<PreviewPlayer>(ui::Window& window)>;

//! The host of one window's preview. The slots hold text exactly as written; the read
//! functions below interpret them.
struct PreviewHost {
    //! Where the host lies, in window coordinates (the visible part of the preview panel).
    ui::Bounds frame;
    bool hidden = true;
    //! Created by the first paint of a playable source and kept for the life of the host.
    std::unique_ptr<PreviewPlayer> player;

    //! "{path}#{start_seconds}" of the loaded source.
    std::optional<std::string> source_key;
    //! "1": resume playing, "0": stay paused; set when the preview is suspended.
    std::optional<std::string> play_request;
    //! "{x}|{y}|{unix ms of the last pointer move}" for the controls' fade.
    std::optional<std::string> hover_state;
    //! The PNG that stands in for the video while the preview is suspended.
    std::optional<std::string> snapshot_path;

    //! A snapshot asked of the player and not yet written: where it goes and the source key
    //! it shows. It reaches the snapshot slot only if the preview is still suspended on that
    //! source when it arrives.
    std::optional<std::string> pending_snapshot_path;
    std::optional<std::string> pending_snapshot_key;
    //! The preview fills the window's content instead of its panel.
    bool full_screen = false;
};

//! The preview host kept for `window`; null until one is attached.
[[nodiscard]] PreviewHost* native_preview_host(const ui::Window& window);
//! The host of `window`, created hidden and empty on first use.
PreviewHost& ensure_native_preview_host(const ui::Window& window);
//! Keeps `host` for `window`, replacing an earlier one. The window's owner detaches it
//! before the window is destroyed.
void attach_native_preview_host(const ui::Window& window, std::unique_ptr<PreviewHost> host);
void detach_native_preview_host(const ui::Window& window);

//! "1" gives Play, "0" Pause; no request or any other text (a longer one too) gives None.
[[nodiscard]] PreviewPlayFlag read_native_preview_play_flag(const PreviewHost& host);
[[nodiscard]] std::optional<std::string> read_native_preview_snapshot_path(const PreviewHost& host);
//! Stores `path` (invalid UTF-8 sequences replaced) in the snapshot slot.
void set_native_preview_snapshot_path(PreviewHost& host, std::string_view path);
//! Removes the file named in the snapshot slot (failures ignored) and empties the slot.
void delete_native_preview_snapshot(PreviewHost& host);
//! Deletes the snapshot, pauses and detaches the player's source (the player is kept),
//! empties every slot and hides the host.
void hide_native_preview(PreviewHost& host);

//! Installs the maker of preview players (an empty function removes it).
void set_preview_player_factory(PreviewPlayerFactory factory);
//! A new player for `window` from the installed factory; null without one.
[[nodiscard]] std::unique_ptr<PreviewPlayer> create_preview_player(ui::Window& window);

//! The per-user folder of snapshot files: "orvane/preview-snapshots" in $XDG_RUNTIME_DIR, else
//! in $XDG_CACHE_HOME (~/.cache when unset); relative values are ignored. None without either.
[[nodiscard]] std::optional<std::filesystem::path> preview_snapshot_folder();
//! Creates the snapshot folder and its "orvane" parent (mode 0700) when missing; an error when
//! one is a symbolic link, not a folder, or another user's. A looser mode is tightened.
[[nodiscard]] Result<std::filesystem::path> ensure_preview_snapshot_folder();
//! "{safe key}-{now_unix_ms}.png": every character of `key` (a code point, not a byte) other
//! than an ASCII letter, digit, "-" or "_" becomes one "_"; an empty key is "preview-snapshot".
[[nodiscard]] std::string preview_snapshot_file_name(std::string_view key, std::uint64_t now_unix_ms);
//! The snapshot file for `key` now, in the snapshot folder (the folder is not created here).
[[nodiscard]] std::filesystem::path build_preview_snapshot_path(std::string_view key);

//! Asks the player for a snapshot of the loaded source into a new file of the snapshot folder;
//! its path reaches the snapshot slot when the file is written (apply_native_preview_updates).
//! False when there is no player or source, or the folder or the player refused.
bool start_native_preview_snapshot(PreviewHost& host);
//! Takes what the player finished into the slots: the snapshot still asked for becomes the
//! snapshot path (replacing and deleting an older one), any other is deleted. True when the
//! snapshot path changed.
bool apply_native_preview_updates(PreviewHost& host);
//! Drops the snapshot asked for, so that it is deleted when it arrives (a resumed, reloaded or
//! hidden preview wants none).
void forget_native_preview_snapshot_request(PreviewHost& host);

//! Pauses the player of `window`'s preview; nothing without a host, player or source.
void pause_native_preview(const ui::Window& window);
//! Pauses a playing preview, else plays it; false when there is no host, player or source.
bool toggle_native_preview_playback(const ui::Window& window);

}  // namespace orvane::platform
