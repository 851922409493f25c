// An in-memory preview player for tests: it remembers what it was asked to do, plays by
// setting its rate, shows a frame of a loaded source once the test says it was decoded, and
// writes a tiny file as its snapshot, finished at once or when the test says so.
#pragma once

#include "platform/preview_host.hpp"
#include "ui/window.hpp"

#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::testing {

class FakePreviewPlayer final : public platform::PreviewPlayer {
public:
    std::optional<std::string> path;
    std::uint64_t start_seconds = 0;
    double playback_rate = 0;
    platform::PreviewPlaybackTime time;
    std::optional<double> length;
    float current_volume = 1.0f;
    platform::PreviewLoadStatus status = platform::PreviewLoadStatus::Unknown;
    std::optional<std::string> error;
    bool video_output = false;
    bool video_output_available = true;
    ui::Size output_size;
    std::optional<platform::PreviewFrame> shown_frame;
    std::optional<ui::Size> picture_size;
    platform::PreviewControlsStyle controls = platform::PreviewControlsStyle::Inline;
    //! Snapshots end as soon as they start unless this is off; `finish_snapshots` ends them.
    bool snapshots_finish_at_once = true;
    bool snapshots_fail = false;
    std::deque<std::filesystem::path> snapshots_started;
    std::deque<platform::FinishedPreviewSnapshot> snapshots_finished;
    std::vector<std::string> calls;

    [[nodiscard]] bool has_source() const override { return path.has_value(); }
    void load(const std::string& p, std::uint64_t start, float volume) override {
        calls.push_back("load " + p + " " + std::to_string(start) + " volume " + std::to_string(volume));
        path = p;
        start_seconds = start;
        current_volume = volume;
        playback_rate = 0;
        time = {static_cast<double>(start), true};
        status = platform::PreviewLoadStatus::Unknown;
        // A new source has no picture until its first frame is decoded.
        shown_frame.reset();
    }
    //! The loaded source's frame at the current position is decoded: it is shown from the next
    //! frame of `window` on, as the real player asks for that frame itself.
    void decode_frame(platform::PreviewFrame frame, ui::Window& window) {
        if (!has_source()) return;
        status = platform::PreviewLoadStatus::ReadyToPlay;
        shown_frame = frame;
        window.refresh();
    }
    void unload() override {
        calls.emplace_back("unload");
        path.reset();
        playback_rate = 0;
        shown_frame.reset();
    }
    void play() override {
        calls.emplace_back("play");
        playback_rate = 1;
    }
    void pause() override {
        calls.emplace_back("pause");
        playback_rate = 0;
    }
    void seek(double seconds) override {
        calls.push_back("seek " + std::to_string(seconds));
        time = {seconds, true};
    }
    [[nodiscard]] double rate() const override { return playback_rate; }
    [[nodiscard]] platform::PreviewPlaybackTime current_time() const override { return time; }
    [[nodiscard]] std::optional<double> duration() const override { return length; }
    [[nodiscard]] float volume() const override { return current_volume; }
    void set_volume(float v) override {
        calls.push_back("volume " + std::to_string(v));
        current_volume = v;
    }
    [[nodiscard]] platform::PreviewLoadStatus load_status() const override { return status; }
    [[nodiscard]] std::optional<std::string> load_error() const override { return error; }
    [[nodiscard]] bool has_video_output() const override { return video_output; }
    bool attach_video_output() override {
        video_output = video_output_available && has_source();
        return video_output;
    }
    void detach_video_output() override { video_output = false; }
    void set_output_size(ui::Size size) override { output_size = size; }
    [[nodiscard]] std::optional<platform::PreviewFrame> frame() const override { return shown_frame; }
    [[nodiscard]] std::optional<ui::Size> video_size() const override { return picture_size; }
    bool start_snapshot(const std::filesystem::path& p) override {
        calls.push_back("snapshot " + p.string());
        if (!has_source()) return false;
        snapshots_started.push_back(p);
        if (snapshots_finish_at_once) finish_snapshots();
        return true;
    }
    //! Ends every started snapshot, writing its file unless snapshots fail.
    void finish_snapshots() {
        while (!snapshots_started.empty()) {
            const std::filesystem::path p = snapshots_started.front();
            snapshots_started.pop_front();
            Status written;
            if (snapshots_fail) {
                written = fail("cannot grab a frame");
            } else {
                std::ofstream out(p, std::ios::binary);
                out << "\x89PNG";
                if (!out) written = fail("cannot write " + p.string());
            }
            snapshots_finished.push_back({p, written});
        }
    }
    [[nodiscard]] std::optional<platform::FinishedPreviewSnapshot> take_finished_snapshot() override {
        if (snapshots_finished.empty()) return std::nullopt;
        auto next = std::move(snapshots_finished.front());
        snapshots_finished.pop_front();
        return next;
    }
    [[nodiscard]] platform::PreviewControlsStyle controls_style() const override { return controls; }
    void set_controls_style(platform::PreviewControlsStyle style) override { controls = style; }
};

}  // namespace orvane::testing
