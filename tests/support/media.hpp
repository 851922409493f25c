// Small media files generated with ffmpeg at test time, and fake tools on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "util/process.hpp"

namespace orvane::testing {

//! Runs ffmpeg with `args` after "-hide_banner -loglevel error -y"; throws on failure.
inline void run_ffmpeg_or_throw(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = orvane::run_process(argv);
    if (!run || !run->success()) {
        throw std::runtime_error("ffmpeg could not make test media: " + (run ? run->stderr_text : run.error().message));
    }
}

//! A grey clip whose brightness is 15 times the time in seconds, so a grabbed
//! frame tells which moment it came from.
inline std::filesystem::path make_ramp_clip(const std::filesystem::path& path, double seconds, int fps = 10) {
    run_ffmpeg_or_throw({"-f", "lavfi", "-i",
                         "color=black:s=32x32:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
                             ",format=gray,geq=lum='T*15'",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
    return path;
}

//! The mean luminance (0 to 255) of an image file, read back through ffmpeg.
inline std::optional<int> image_luminance(const std::filesystem::path& image) {
    auto run = orvane::run_process(
        {"ffmpeg", "-v", "error", "-i", image.string(), "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!run || !run->success() || run->stdout_text.size() != 1) return std::nullopt;
    return static_cast<unsigned char>(run->stdout_text[0]);
}

//! Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

//! A PATH value that searches `dir` first, then the current PATH.
inline std::string path_with_first(const std::filesystem::path& dir) {
    const char* old = std::getenv("PATH");
    return dir.string() + ":" + (old ? old : "");
}

//! Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (saved_) ::setenv(name_.c_str(), saved_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace orvane::testing
