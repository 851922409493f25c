// The preview player on libmpv. mpv decodes on its own threads and draws through its OpenGL
// render API into a texture of ours, on the UI thread, with the window's GL context current,
// just before the window's frame is drawn; the preview painter draws that texture at the
// panel's box. mpv's wakeup and update callbacks only set a flag and queue one wake-up of the
// UI thread, which drains mpv's events without waiting and asks for a frame only when
// something shown changed: a paused preview draws nothing, a playing one a frame per video
// frame. The library is opened and the player made and initialised by a background job of the
// application; what is asked of the player meanwhile is sent once it has started, and only
// the render context is made on the UI thread. Commands are sent asynchronously; nothing here
// waits for mpv except destroying the player.
#pragma once

#include "platform/preview_host.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <memory>

namespace orvane::ui {
class GlfwPlatform;
class Window;
}  // namespace orvane::ui

namespace orvane::platform {

struct MpvPreviewOptions {
    //! Sends the sound nowhere (tests, which must not touch an audio device).
    bool null_audio = false;
};

class MpvPreviewPlayer final : public PreviewPlayer {
public:
    //! A player for `window`, at once: mpv itself starts on a background job of the window's
    //! application, and its video output is made once it has and a GL context is current. A
    //! start that fails fails the loads with its reason.
    [[nodiscard]] static Result<std::unique_ptr<MpvPreviewPlayer>> create(ui::Window& window,
                                                                         const MpvPreviewOptions& options);
    ~MpvPreviewPlayer() override;
    MpvPreviewPlayer(const MpvPreviewPlayer&) = delete;
    MpvPreviewPlayer& operator=(const MpvPreviewPlayer&) = delete;

    [[nodiscard]] bool has_source() const override;
    //! Only an existing regular file is handed to mpv, by its absolute path; anything else
    //! fails the load at once.
    void load(const std::string& path, std::uint64_t start_seconds, float volume) override;
    void unload() override;
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    [[nodiscard]] double rate() const override;
    [[nodiscard]] PreviewPlaybackTime current_time() const override;
    [[nodiscard]] std::optional<double> duration() const override;
    [[nodiscard]] float volume() const override;
    void set_volume(float volume) override;
    [[nodiscard]] PreviewLoadStatus load_status() const override;
    [[nodiscard]] std::optional<std::string> load_error() const override;
    //! The render context: made on the first call with a GL context current, then kept for
    //! the life of the player (mpv cannot drop it while its video output runs).
    [[nodiscard]] bool has_video_output() const override;
    bool attach_video_output() override;
    void detach_video_output() override;
    void set_output_size(ui::Size size) override;
    [[nodiscard]] std::optional<PreviewFrame> frame() const override;
    [[nodiscard]] std::optional<ui::Size> video_size() const override;
    //! mpv's screenshot of the current video frame, written to a private temporary name beside
    //! `path` and renamed to `path` when mpv reports it written.
    bool start_snapshot(const std::filesystem::path& path) override;
    [[nodiscard]] std::optional<FinishedPreviewSnapshot> take_finished_snapshot() override;
    [[nodiscard]] PreviewControlsStyle controls_style() const override;
    void set_controls_style(PreviewControlsStyle style) override;

    //! Takes mpv's queued events into the readings; true when something shown changed.
    bool drain_events();
    //! With the GL context current: draws mpv's new frame, or the current one again after the
    //! box changed size, into the texture (`scale`: framebuffer pixels per window unit). True
    //! when it drew.
    bool render_pending_frame(float scale);
    //! Frames drawn into the texture so far.
    [[nodiscard]] std::uint64_t frames_rendered() const;

private:
    struct Impl;
    explicit MpvPreviewPlayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

//! Makes every window's preview player an mpv player drawn through `platform`'s GL contexts:
//! installs the player factory and the platform's context hooks (frames drawn before each
//! frame of the window; players destroyed, render context first, before their window's
//! context goes away).
void install_mpv_preview(ui::GlfwPlatform& platform, MpvPreviewOptions options = {});
//! Removes the player factory; players already made keep working.
void uninstall_mpv_preview();

}  // namespace orvane::platform
