// The process-wide runtime log, boolean environment flags and the one-line
// summary of ffmpeg/ffprobe error output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::processor {

//! Rotation limit shared by every writer of the runtime log.
inline constexpr std::uint64_t kRuntimeLogRotateBytes = 1'048'576;

//! On for "1", "on", "yes" or "true" after trimming and ASCII lower-casing.
bool env_flag_enabled(const char* name);

void set_runtime_log_path(std::filesystem::path path);
std::optional<std::filesystem::path> runtime_log_path();

//! Held around every append and rotation, by this module and the desktop writer.
std::mutex& runtime_log_write_lock();

//! Appends one line; never fails towards the caller. Dropped while no path is set.
void append_runtime_log_line(std::string_view category, std::string message);

//! Moves the log to "<name>.1" when it holds at least `limit` bytes. Caller holds the write lock.
void rotate_runtime_log_if_needed(const std::filesystem::path& path, std::uint64_t limit);

//! "[secs.mmm] [pid=N] [category] message\n", with control characters of the
//! message escaped so that no text can start a line of its own.
std::string format_runtime_log_line(std::string_view category, std::string_view message,
                                    std::chrono::system_clock::time_point now, long pid);

//! "secs.mmm", or "0.000" before 1970.
std::string format_log_timestamp(std::chrono::system_clock::time_point now);

//! Up to three lines of the tool's stderr joined by " | ", preferring lines
//! that are not known decoder noise.
std::optional<std::string> summarize_ffmpeg_stderr(std::string_view stderr_text);

}  // namespace orvane::processor
