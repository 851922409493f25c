// The embedded video preview of a main window: one host per window, laid over the preview
// panel, holding the video player and a few text slots that the frame step, the preview
// panels and the snapshot lookup read and write. The player itself is an interface; the
// embedded player implements it, tests use an in-memory double.
//
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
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

//! The video player inside a preview host.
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
    //! Above 0 while playing.
    [[nodiscard]] virtual double rate() const = 0;
    [[nodiscard]] virtual PreviewPlaybackTime current_time() const = 0;
    //! 0.0 to 1.0; the user can change it with the player's own control.
    [[nodiscard]] virtual float volume() const = 0;
    virtual void set_volume(float volume) = 0;

    [[nodiscard]] virtual PreviewLoadStatus load_status() const = 0;
    //! The player's own description of a failed load, when it gave one.
    [[nodiscard]] virtual std::optional<std::string> load_error() const = 0;

    //! The frame read-back used for snapshots; it can attach only once the source has video,
    //! so callers retry on later paints.
    [[nodiscard]] virtual bool has_video_output() const = 0;
    virtual bool attach_video_output() = 0;
    virtual void detach_video_output() = 0;
    //! Writes the frame at the current position as a PNG file at `path`.
    virtual Status write_snapshot(const std::filesystem::path& path) = 0;

    [[nodiscard]] virtual PreviewControlsStyle controls_style() const = 0;
    virtual void set_controls_style(PreviewControlsStyle style) = 0;
};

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

//! Pauses the player of `window`'s preview; nothing without a host, player or source.
void pause_native_preview(const ui::Window& window);
//! Pauses a playing preview, else plays it; false when there is no host, player or source.
bool toggle_native_preview_playback(const ui::Window& window);

}  // namespace orvane::platform
