#include "processor/video_tools.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "processor/diagnostics.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;

bool ffmpeg_debug_mode() { return env_flag_enabled("ORVANE_DEBUG_FFMPEG") || env_flag_enabled("ORVANE_DEBUG"); }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? path.native() : absolute.native();
}

// A decimal floating-point number filling the whole text; a leading "+" is accepted.
std::optional<double> parse_double(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string fixed3(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

bool non_empty_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// Extracts into a temporary file beside `target` and renames it into place, so a
// failed or empty extraction never leaves a file that later reads as a thumbnail.
// ffmpeg exits successfully without writing anything when the seek lands past
// the end, hence the size check before the fallback.
Result<std::optional<fs::path>> extract_thumbnail_into(const fs::path& source, const fs::path& target,
                                                       std::optional<std::string> stored_time,
                                                       std::optional<double> duration_seconds) {
    std::optional<std::string_view> stored;
    if (stored_time) stored = *stored_time;
    double seconds = thumbnail_seek_seconds(stored, duration_seconds);

    auto folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail("Failed creating thumbnail dir '" + path_text(folder) + "': " + ec.message());
    }
    auto temp = TempFile::create(folder.empty() ? fs::path(".") : folder, ".orvane-thumbnail-", ".jpg");
    if (!temp) return std::optional<fs::path>();

    bool extracted = extract_frame_at_seconds(source, seconds, temp->path()).has_value() && non_empty_file(temp->path());
    if (!extracted) {
        extracted = extract_first_frame(source, temp->path()).has_value() && non_empty_file(temp->path());
    }
    if (!extracted) return std::optional<fs::path>();

    std::error_code ec;
    fs::rename(temp->path(), target, ec);
    if (ec) return std::optional<fs::path>();
    temp->release();
    return std::optional<fs::path>(target);
}

}  // namespace

Status ensure_ffmpeg_available() {
    auto run = run_process({"ffmpeg", "-version"});
    if (!run) return fail("ffmpeg not found. Install ffmpeg and ensure it is available on PATH.");
    if (!run->success()) return fail("ffmpeg is installed but not usable. Run `ffmpeg -version` to debug.");
    return {};
}

std::string format_details_suffix(std::string summary) { return " Details: " + std::move(summary); }

std::string details_suffix_for_stderr(std::string_view stderr_bytes) {
    auto summary = summarize_ffmpeg_stderr(utf8_lossy(stderr_bytes));
    return summary ? format_details_suffix(std::move(*summary)) : std::string();
}

Status run_ffmpeg_with_stderr(std::vector<std::string> command, std::string_view label) {
    ProcessOptions options;
    const bool debug = ffmpeg_debug_mode();
    options.inherit_stdio = debug;
    auto run = run_process(command, options);
    if (!run) return fail("Failed to execute ffmpeg for " + std::string(label) + ": " + run.error().message);
    if (run->success()) return {};
    std::string message = "ffmpeg failed during " + std::string(label) + ".";
    if (!debug) message += details_suffix_for_stderr(run->stderr_text);
    return fail(std::move(message));
}

Result<SourceVideoStream> probe_source_video_stream(const fs::path& path) {
    const std::string shown = path_text(path);
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,r_frame_rate,avg_frame_rate", "-of",
                            "default=noprint_wrappers=1:nokey=1", absolute_text(path)});
    if (!run) return fail("Failed to execute ffprobe for source clip '" + shown + "': " + run.error().message);
    if (!run->success()) {
        return fail("ffprobe failed for source clip '" + shown + "'." + details_suffix_for_stderr(run->stderr_text));
    }
    std::string stdout_text = utf8_lossy(run->stdout_text);
    std::vector<std::string_view> lines;
    for (auto raw : split_lines(stdout_text)) {
        auto line = trim(raw);
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() < 4) return fail("ffprobe returned incomplete video stream metadata for '" + shown + "'.");
    auto width = parse_u32(lines[0]);
    if (!width) return fail("ffprobe returned an invalid width for source clip '" + shown + "'.");
    auto height = parse_u32(lines[1]);
    if (!height) return fail("ffprobe returned an invalid height for source clip '" + shown + "'.");
    return SourceVideoStream{*width, *height, std::string(lines[2]), std::string(lines[3])};
}

std::optional<double> parse_frame_rate(std::string_view text) {
    text = trim(text);
    if (text.empty() || text == "0/0") return std::nullopt;
    std::optional<double> value;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        auto numerator = parse_double(trim(text.substr(0, slash)));
        auto denominator = parse_double(trim(text.substr(slash + 1)));
        if (!numerator || !denominator || *denominator == 0.0) return std::nullopt;
        value = *numerator / *denominator;
    } else {
        value = parse_double(text);
    }
    if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
    return value;
}

Result<SourceVideoProfile> probe_source_video_profile(const fs::path& path) {
    auto stream = probe_source_video_stream(path);
    if (!stream) return tl::unexpected(stream.error());
    auto fps = parse_frame_rate(stream->avg_frame_rate);
    if (!fps) fps = parse_frame_rate(stream->r_frame_rate);
    if (!fps) return fail("ffprobe returned invalid frame rate metadata for '" + path_text(path) + "'.");
    return SourceVideoProfile{stream->width, stream->height, *fps};
}

fs::path thumbnail_cache_dir() {
    fs::path root;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        root = xdg;
    } else if (auto home = home_dir(); !home.empty()) {
        root = home / ".cache";
    } else {
        // No home folder at all: a per-user folder in the temporary folder.
        return system_temp_dir() / ("orvane-desktop-thumbnails-" + std::to_string(::getuid()));
    }
    return root / "orvane" / "desktop-thumbnails";
}

fs::path cached_thumbnail_path_for_key(std::string_view key) {
    std::string name;
    size_t pos = 0;
    while (pos < key.size()) {
        char32_t cp = decode_utf8(key, pos);
        bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
                    cp == '_';
        name.push_back(keep ? static_cast<char>(cp) : '_');
    }
    if (name.empty()) name = "thumbnail";
    return thumbnail_cache_dir() / (name + ".jpg");
}

fs::path thumbnail_path_for_artifact(const fs::path& artifact_path) {
    std::string stem = "run";
    auto file_name = artifact_path.filename();
    if (!file_name.empty() && file_name != "." && file_name != "..") {
        auto candidate = file_name.stem().native();
        if (!candidate.empty() && is_valid_utf8(candidate)) stem = candidate;
    }
    return artifact_path.parent_path() / (stem + ".thumbnail.jpg");
}

std::optional<double> parse_timestamp_seconds(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (auto whole = parse_double(text)) {
        if (!std::isfinite(*whole)) return std::nullopt;
        return std::max(*whole, 0.0);
    }
    std::vector<double> parts;
    size_t start = 0;
    while (true) {
        size_t colon = text.find(':', start);
        auto part = parse_double(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!part) return std::nullopt;
        parts.push_back(*part);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    double seconds = 0.0;
    if (parts.size() == 2) {
        seconds = parts[0] * 60.0 + parts[1];
    } else if (parts.size() == 3) {
        seconds = parts[0] * 3600.0 + parts[1] * 60.0 + parts[2];
    } else {
        return std::nullopt;
    }
    if (std::isnan(seconds)) return std::nullopt;
    return std::max(seconds, 0.0);
}

double thumbnail_seek_seconds(std::optional<std::string_view> stored_time, std::optional<double> duration_seconds) {
    if (stored_time) {
        if (auto seconds = parse_timestamp_seconds(*stored_time)) return *seconds;
    }
    if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0.0) {
        return std::round(std::clamp(*duration_seconds / 10.0, 0.0, 10.0));
    }
    return 3.0;
}

std::vector<std::string> frame_at_seconds_command(const fs::path& source, double seconds, const fs::path& output) {
    double t = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    if (t > 2.0) {
        command.push_back("-ss");
        command.push_back(fixed3(t - 2.0));
    }
    command.insert(command.end(), {"-i", absolute_text(source), "-ss", fixed3(std::min(t, 2.0)), "-frames:v", "1",
                                   "-q:v", "2", absolute_text(output)});
    return command;
}

Status extract_frame_at_seconds(const fs::path& source, double seconds, const fs::path& output) {
    return run_ffmpeg_with_stderr(frame_at_seconds_command(source, seconds, output), "timestamp frame extraction");
}

Status extract_first_frame(const fs::path& source, const fs::path& output) {
    return run_ffmpeg_with_stderr({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", absolute_text(source),
                                   "-frames:v", "1", "-q:v", "2", absolute_text(output)},
                                  "first-frame extraction");
}

Result<std::optional<fs::path>> extract_thumbnail_for_cache(const fs::path& source, std::string_view key,
                                                            std::optional<std::string> stored_time,
                                                            std::optional<double> duration_seconds) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::optional<fs::path>();
    if (auto ready = ensure_ffmpeg_available(); !ready) return tl::unexpected(ready.error());
    auto target = cached_thumbnail_path_for_key(key);
    std::error_code ec;
    if (fs::exists(target, ec)) return std::optional<fs::path>(target);
    return extract_thumbnail_into(source, target, std::move(stored_time), duration_seconds);
}

Result<std::optional<fs::path>> extract_thumbnail_for_artifact(const fs::path& source, const fs::path& artifact_path,
                                                               std::optional<std::string> stored_time,
                                                               std::optional<double> duration_seconds) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::optional<fs::path>();
    if (auto ready = ensure_ffmpeg_available(); !ready) return tl::unexpected(ready.error());
    return extract_thumbnail_into(source, thumbnail_path_for_artifact(artifact_path), std::move(stored_time),
                                  duration_seconds);
}

}  // namespace orvane::processor
