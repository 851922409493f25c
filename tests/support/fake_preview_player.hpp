// An in-memory preview player for tests: it remembers what it was asked to do, plays by
// setting its rate, and writes a tiny file as its snapshot.
#pragma once

#include "platform/preview_host.hpp"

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
    float current_volume = 1.0f;
    platform::PreviewLoadStatus status = platform::PreviewLoadStatus::Unknown;
    std::optional<std::string> error;
    bool video_output = false;
    bool video_output_available = true;
    platform::PreviewControlsStyle controls = platform::PreviewControlsStyle::Inline;
    std::vector<std::string> calls;

    [[nodiscard]] bool has_source() const override { return path.has_value(); }
    void load(const std::string& p, std::uint64_t start, float volume) override {
        calls.push_back("load " + p + " " + std::to_string(start));
        path = p;
        start_seconds = start;
        current_volume = volume;
        playback_rate = 0;
        time = {static_cast<double>(start), true};
        status = platform::PreviewLoadStatus::Unknown;
    }
    void unload() override {
        calls.emplace_back("unload");
        path.reset();
        playback_rate = 0;
    }
    void play() override {
        calls.emplace_back("play");
        playback_rate = 1;
    }
    void pause() override {
        calls.emplace_back("pause");
        playback_rate = 0;
    }
    [[nodiscard]] double rate() const override { return playback_rate; }
    [[nodiscard]] platform::PreviewPlaybackTime current_time() const override { return time; }
    [[nodiscard]] float volume() const override { return current_volume; }
    void set_volume(float v) override { current_volume = v; }
    [[nodiscard]] platform::PreviewLoadStatus load_status() const override { return status; }
    [[nodiscard]] std::optional<std::string> load_error() const override { return error; }
    [[nodiscard]] bool has_video_output() const override { return video_output; }
    bool attach_video_output() override {
        video_output = video_output_available && has_source();
        return video_output;
    }
    void detach_video_output() override { video_output = false; }
    Status write_snapshot(const std::filesystem::path& p) override {
        calls.push_back("snapshot " + p.string());
        std::ofstream out(p, std::ios::binary);
        out << "\x89PNG";
        if (!out) return fail("cannot write " + p.string());
        return {};
    }
    [[nodiscard]] platform::PreviewControlsStyle controls_style() const override { return controls; }
    void set_controls_style(platform::PreviewControlsStyle style) override { controls = style; }
};

}  // namespace orvane::testing
