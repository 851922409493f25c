/*
 * Runs ffmpeg and ffprobe as child processes to make thumbnails, probe recordings, remux transport
 * streams to mp4 and join trimmed clips into one exported video. Probe output is parsed line by
 * line into small structs, from which seek offsets, filter text and argument lists are computed.
 * Thumbnails, remuxes and exports are written under a temporary name and renamed to their target,
 * so a failed ffmpeg run does not leave its partial file there. Failures come back as message
 * text, with a summary of the tool's error output where it was captured. State kept between calls
 * is limited to the remembered ffmpeg check, guarded by a mutex.
 */
#include "processor/video_tools.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "processor/diagnostics.hpp"
#include "processor/work_temporaries.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;

// In debug mode ffmpeg runs that honour this flag write straight to the process's own output.
// Nothing is captured then, which is why the callers leave the "Details:" part out of their
// messages.
bool ffmpeg_debug_mode() { return env_flag_enabled("ORVANE_DEBUG_FFMPEG") || env_flag_enabled("ORVANE_DEBUG"); }

// An absolute path begins with "/", so a file named "-y.mp4" cannot be read by the tools as an
// option. When the path cannot be made absolute it is passed as it is.
std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? path.native() : absolute.native();
}

// A decimal floating-point number filling the whole text; a leading "+" is accepted.
std::optional<double> parse_double(std::string_view text) {
    // std::from_chars does not take a leading "+", so it is removed here. The second test keeps
    // "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    // Does not depend on the locale. The general format also reads "1e3", "inf" and "nan", so
    // callers that need a finite number test for it themselves. Requiring `end` at the end of the
    // text refuses "12abc".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // Refuses signs, blanks and a second "+" before from_chars sees them. A number too large for
    // 32 bits, such as 4294967296, fails below with an error code and is not wrapped.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives times to the millisecond without an exponent: 12.3456 becomes "12.346".
std::string fixed3(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// HOME wins over the password database, and an empty HOME counts as unset. The empty path returned
// last means that no home is known, and user_cache_dir tests for it.
fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// Follows symbolic links and demands a regular file with at least one byte; a failed stat counts
// as "no".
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
    // The view points into `stored_time`, which this function owns until it returns.
    std::optional<std::string_view> stored;
    if (stored_time) stored = *stored_time;
    double seconds = thumbnail_seek_seconds(stored, duration_seconds);

    auto folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail("Failed creating thumbnail dir '" + path_text(folder) + "': " + ec.message());
    }
    // Placed in the target's own folder so that the rename below stays within one file system.
    // From here on a failure gives an empty result, "no thumbnail", and not an error.
    auto temp = TempFile::create(folder.empty() ? fs::path(".") : folder, ".orvane-thumbnail-", ".jpg");
    if (!temp) return std::optional<fs::path>();

    bool extracted = extract_frame_at_seconds(source, seconds, temp->path()).has_value() && non_empty_file(temp->path());
    // Second try without a seek, for a time past the end or a seek that failed. Both commands
    // carry "-y", so the already existing temporary file is overwritten.
    if (!extracted) {
        extracted = extract_first_frame(source, temp->path()).has_value() && non_empty_file(temp->path());
    }
    if (!extracted) return std::optional<fs::path>();

    std::error_code ec;
    fs::rename(temp->path(), target, ec);
    // Returning here leaves the temporary file owned by `temp`, which cleans it up. Ownership is
    // given up just after the rename has succeeded.
    if (ec) return std::optional<fs::path>();
    temp->release();
    return std::optional<fs::path>(target);
}

}  // namespace

// Looks up the executable, compares it with the one verified last and runs "ffmpeg -version" when
// they differ. A replaced or updated ffmpeg has another path or change time and is therefore
// checked again.
Status ensure_ffmpeg_available() {
    // A successful check is remembered for the same executable (path and change
    // time), so a cached thumbnail does not pay for starting ffmpeg.
    static std::mutex mutex;
    static std::optional<std::pair<fs::path, std::int64_t>> verified;
    auto resolved = find_executable_on_path("ffmpeg");
    std::optional<std::pair<fs::path, std::int64_t>> identity;
    if (resolved) {
        // If the lookup or this stat fails, `identity` stays empty and the check below runs in
        // full.
        struct stat st {};
        if (::stat(resolved->c_str(), &st) == 0)
            identity = std::pair(*resolved, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    }
    {
        // The lock covers the comparison but not the child process, so threads do not wait for
        // each other's ffmpeg. Two first callers may both run the check and store the same answer.
        std::lock_guard lock(mutex);
        // `identity` is tested by itself because two empty optionals compare equal; without that,
        // an executable that was not found would pass as verified.
        if (identity && verified == identity) return {};
    }
    // A failure returns without touching `verified`, so after an installation the next call
    // succeeds without a restart.
    auto run = run_process({"ffmpeg", "-version"});
    if (!run) return fail("ffmpeg not found. Install ffmpeg and ensure it is available on PATH.");
    if (!run->success()) return fail("ffmpeg is installed but not usable. Run `ffmpeg -version` to debug.");
    std::lock_guard lock(mutex);
    verified = identity;
    return {};
}

std::string format_details_suffix(std::string summary) { return " Details: " + std::move(summary); }

// Gives an empty text when the summary finds nothing worth showing, so callers append the result
// without a test.
std::string details_suffix_for_stderr(std::string_view stderr_bytes) {
    auto summary = summarize_ffmpeg_stderr(utf8_lossy(stderr_bytes));
    return summary ? format_details_suffix(std::move(*summary)) : std::string();
}

std::string video_file_missing_message(std::string_view path) {
    return "Video file not found: " + std::string(path) +
           ". It was moved or deleted, or the drive that holds it is not connected.";
}

// Zero or less means that no signal was involved and gives an empty text. The abbreviation "KILL"
// becomes "SIGKILL"; a number without one, as real-time signals have, is shown as "signal 40".
std::string tool_signal_text(int term_signal) {
    if (term_signal <= 0) return {};
    const char* abbreviation = ::sigabbrev_np(term_signal);
    const std::string name = abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(term_signal);
    // signal_sentence puts "It was" before these texts unless they begin with "crashed", so a new
    // wording has to fit one of the two forms.
    switch (term_signal) {
        case SIGKILL: return "killed by the system or another program (" + name + ")";
        case SIGTERM:
        case SIGINT:
        case SIGHUP:
        case SIGQUIT: return "stopped by the system or another program (" + name + ")";
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT: return "crashed (" + name + ")";
        default: break;
    }
    return "stopped by " + name;
}

namespace {

// The signal that ended a tool, unless the runner killed it for its own reasons.
int foreign_signal(const ProcessOutput& run) { return run.timed_out || run.stopped ? 0 : run.term_signal; }

// " It was killed by ... ." after a failure text, for a tool a signal ended.
std::string signal_sentence(const ProcessOutput& run) {
    // Empty for a normal exit and also for a run that was timed out or stopped on request, because
    // the kill was then the runner's own.
    const std::string text = tool_signal_text(foreign_signal(run));
    if (text.empty()) return text;
    // "crashed (SIGSEGV)" becomes " It crashed (SIGSEGV)." and the killed form " It was killed by
    // the system or another program (SIGKILL).".
    return text.starts_with("crashed") ? " It " + text + "." : " It was " + text + ".";
}

// True when the absence is certain. If the look itself fails, say for lack of permission, the
// answer is false and the caller reports the tool's own error.
bool file_is_gone(const fs::path& path) {
    std::error_code ec;
    return !fs::exists(path, ec) && !ec;
}

}  // namespace

// Succeeds when ffmpeg exits with success, which does not prove that a frame was written; callers
// who need one look at the output themselves. `label` names the step in the message.
Status run_ffmpeg_with_stderr(std::vector<std::string> command, std::string_view label) {
    ProcessOptions options;
    const bool debug = ffmpeg_debug_mode();
    options.inherit_stdio = debug;
    auto run = run_process(command, options);
    if (!run) return fail("Failed to execute ffmpeg for " + std::string(label) + ": " + run.error().message);
    if (run->success()) return {};
    std::string message = "ffmpeg failed during " + std::string(label) + ".";
    if (!debug) message += details_suffix_for_stderr(run->stderr_text);
    message += signal_sentence(*run);
    return fail(std::move(message));
}

// Relies on ffprobe printing the bare values in its own fixed order: width, height, r_frame_rate,
// avg_frame_rate. For example "1920", "1080", "60/1", "30000/1001" on four lines.
Result<SourceVideoStream> probe_source_video_stream(const fs::path& path) {
    const std::string shown = path_text(path);
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,r_frame_rate,avg_frame_rate", "-of",
                            "default=noprint_wrappers=1:nokey=1", absolute_text(path)});
    if (!run) return fail("Failed to execute ffprobe for source clip '" + shown + "': " + run.error().message);
    if (!run->success()) {
        // A drive unplugged while the probe ran is a missing recording, not a broken one.
        if (file_is_gone(path)) return fail(video_file_missing_message(shown));
        return fail("ffprobe failed for source clip '" + shown + "'." + details_suffix_for_stderr(run->stderr_text) +
                    signal_sentence(*run));
    }
    // The entries of `lines` are views into this string, so it has to live until the two rates are
    // copied into the result.
    std::string stdout_text = utf8_lossy(run->stdout_text);
    std::vector<std::string_view> lines;
    for (auto raw : split_lines(stdout_text)) {
        auto line = trim(raw);
        if (!line.empty()) lines.push_back(line);
    }
    // Fewer than four values means that there was no video stream or that a field was not
    // reported; the fixed indexes below need all four.
    if (lines.size() < 4) return fail("ffprobe returned incomplete video stream metadata for '" + shown + "'.");
    auto width = parse_u32(lines[0]);
    if (!width) return fail("ffprobe returned an invalid width for source clip '" + shown + "'.");
    auto height = parse_u32(lines[1]);
    if (!height) return fail("ffprobe returned an invalid height for source clip '" + shown + "'.");
    return SourceVideoStream{*width, *height, std::string(lines[2]), std::string(lines[3])};
}

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97 and "25" gives 25. "0/0" is
// how ffprobe writes an unknown rate.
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
    // Callers divide by the rate and compare it, so zero, negative, infinite and NaN values are
    // all reported as unknown.
    if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
    return value;
}

// The average rate is tried first; r_frame_rate steps in when the average is unknown, for instance
// "0/0".
Result<SourceVideoProfile> probe_source_video_profile(const fs::path& path) {
    auto stream = probe_source_video_stream(path);
    if (!stream) return tl::unexpected(stream.error());
    auto fps = parse_frame_rate(stream->avg_frame_rate);
    if (!fps) fps = parse_frame_rate(stream->r_frame_rate);
    if (!fps) return fail("ffprobe returned invalid frame rate metadata for '" + path_text(path) + "'.");
    return SourceVideoProfile{stream->width, stream->height, *fps};
}

// A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules ask. Returns nothing when
// no home folder is known either.
std::optional<fs::path> user_cache_dir() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg) / "orvane";
    }
    if (auto home = home_dir(); !home.empty()) return home / ".cache" / "orvane";
    return std::nullopt;
}

fs::path thumbnail_cache_dir() {
    if (auto root = user_cache_dir()) return *root / "desktop-thumbnails";
    // No home folder at all: a per-user folder in the temporary folder.
    return system_temp_dir() / ("orvane-desktop-thumbnails-" + std::to_string(::getuid()));
}

// Each code point outside letters, digits, "-" and "_" becomes one "_", so "run é/1" gives
// "run___1.jpg". No slash or dot of the key survives, which keeps the result a single file name
// inside the cache folder.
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

// "runs/flight.json" gives "runs/flight.thumbnail.jpg". A name that is missing, "." or "..", or
// whose stem is not valid UTF-8, falls back to "run".
fs::path thumbnail_path_for_artifact(const fs::path& artifact_path) {
    std::string stem = "run";
    auto file_name = artifact_path.filename();
    if (!file_name.empty() && file_name != "." && file_name != "..") {
        auto candidate = file_name.stem().native();
        if (!candidate.empty() && is_valid_utf8(candidate)) stem = candidate;
    }
    return artifact_path.parent_path() / (stem + ".thumbnail.jpg");
}

// Reads seconds, "m:s" or "h:m:s": "90" and "1:30" both give 90, and "1:02:03" gives 3600 + 120 +
// 3 = 3723. Parts may exceed 59, and a negative total becomes 0.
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
        // Without another colon the length is npos, which takes the rest of the text. An empty
        // part, as in "1::2", does not parse and refuses the whole text.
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
    // Two infinite parts of opposite sign add up to NaN, and std::max would hand a NaN first
    // argument back unchanged.
    if (std::isnan(seconds)) return std::nullopt;
    return std::max(seconds, 0.0);
}

// A stored time that parses wins. Otherwise a tenth of the length is used, at most 10, in whole
// seconds: 45 s gives 4.5 and so 5, 600 s gives 10, and 3 s gives 0.
double thumbnail_seek_seconds(std::optional<std::string_view> stored_time, std::optional<double> duration_seconds) {
    if (stored_time) {
        if (auto seconds = parse_timestamp_seconds(*stored_time)) return *seconds;
    }
    if (duration_seconds && std::isfinite(*duration_seconds) && *duration_seconds > 0.0) {
        return std::round(std::clamp(*duration_seconds / 10.0, 0.0, 10.0));
    }
    // Used when neither a stored time nor a usable length is known. A video shorter than this
    // yields no frame there, and extract_thumbnail_into then takes the first one.
    return 3.0;
}

// Seeks in two steps: a quick jump in the input to two seconds before the time, then decoding over
// the rest. For 12.5 this gives "-ss 10.500 -i file -ss 2.000"; for 1.2 the first seek is left out
// and the second is "-ss 1.200".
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

// Goes by the extension alone, in any case of letters; the content is not examined.
bool is_transport_stream_path(const fs::path& path) {
    const std::string extension = path.extension().native();
    return equals_ignore_ascii_case(extension, ".ts") || equals_ignore_ascii_case(extension, ".mts") ||
           equals_ignore_ascii_case(extension, ".m2ts");
}

namespace {

constexpr double kKeyframeMarginSeconds = 1.0;    // the fast seek's landing is only roughly where it was sent
constexpr double kKeyframeWindowSeconds = 10.0;  // looked through first; past it, all from the start

// The times (from the first frame) of the video keyframes that ffprobe lists
// for `interval`; nothing when the probe fails.
std::optional<std::vector<double>> probe_keyframe_times(const fs::path& source, const std::string& interval) {
    // The packet lines are expected with pts_time before flags, and the format section with
    // start_time after all packets. The loop below depends on the first of these orders.
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", interval,
                            "-show_entries", "packet=pts_time,flags:format=start_time", "-of",
                            "default=noprint_wrappers=1", absolute_text(source)});
    if (!run || !run->success()) return std::nullopt;
    std::vector<double> absolute;
    double pts = std::numeric_limits<double>::quiet_NaN();  // of the packet being read; NaN when unknown
    double start = 0.0;
    for (auto line : split_lines(run->stdout_text)) {
        line = trim(line);
        if (line.starts_with("pts_time=")) {
            // An unreadable time such as "N/A" becomes NaN, so the flags line that follows does
            // not record that packet.
            pts = parse_double(line.substr(9)).value_or(std::numeric_limits<double>::quiet_NaN());
        } else if (line.starts_with("flags=")) {
            // "K" in the flags marks a keyframe packet. The time is cleared afterwards so that a
            // packet without one does not inherit its predecessor's.
            if (std::isfinite(pts) && line.substr(6).find('K') != std::string_view::npos) absolute.push_back(pts);
            pts = std::numeric_limits<double>::quiet_NaN();
        } else if (line.starts_with("start_time=")) {
            if (auto value = parse_double(line.substr(11)); value && std::isfinite(*value)) start = *value;
        }
    }
    // Transport stream clocks seldom start at 0, and the start is known just after the whole
    // output has been read. A packet at 11.4 in a file starting at 1.4 becomes 10.0.
    for (double& at : absolute) at -= start;
    return absolute;
}

// The last keyframe at or before `seconds` among `times`.
std::optional<double> last_keyframe_by(const std::vector<double>& times, double seconds) {
    // Packets arrive in decoding order, which need not be the order of their times, so the whole
    // list is scanned for the largest. The half millisecond allows for times rounded to three
    // decimals.
    std::optional<double> found;
    for (double at : times) {
        if (at <= seconds + 0.0005 && (!found || at > *found)) found = at;
    }
    return found;
}

}  // namespace

// Splits a time into a quick input seek that lands before a known keyframe and a remainder that is
// decoded and thrown away. For 25 s it looks at 15 to 25.5; with keyframes at 22 and 24 it picks
// 24 and returns {23, 2}.
FrameSeek plan_transport_stream_seek(const fs::path& source, double seconds) {
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The fallback reads from the start of the file: slow for a late time, but it needs no
    // keyframe.
    const FrameSeek decode_all{0.0, t};
    std::optional<double> keyframe;
    // For times within the first 10 seconds the window would start at or before 0, so the search
    // from the start below covers them.
    if (t > kKeyframeWindowSeconds) {
        // "+A%+B": from A seconds after the first timestamp, for B seconds.
        auto times = probe_keyframe_times(source, "+" + fixed3(t - kKeyframeWindowSeconds) + "%+" +
                                                      fixed3(kKeyframeWindowSeconds + 0.5));
        if (times) keyframe = last_keyframe_by(*times, t);
    }
    // Reached for early times, for a failed first probe and for a window without a keyframe. This
    // probe reads everything up to the wanted time, so it costs more the later that time is.
    if (!keyframe) {
        auto times = probe_keyframe_times(source, "%+" + fixed3(t + 0.5));
        if (!times) return decode_all;
        keyframe = last_keyframe_by(*times, t);
    }
    if (!keyframe) return decode_all;
    // The two offsets add up to `t` again, also when the margin would go below the start: a
    // keyframe at 0.4 gives an input seek of 0 and an output seek of `t`.
    const double input = std::max(*keyframe - kKeyframeMarginSeconds, 0.0);
    return {input, t - input};
}

// Containers other than transport streams get the whole time as an input seek, with no extra
// probe. NaN and infinity are treated as 0.
FrameSeek plan_frame_seek(const fs::path& source, double seconds) {
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    if (is_transport_stream_path(source)) return plan_transport_stream_seek(source, t);
    return {t, 0.0};
}

// The place of "-ss" carries the meaning: before "-i" it jumps in the input, after it frames are
// decoded and dropped. {23, 2} gives "-ss 23.000 -i file -ss 2.000", and a zero offset is left
// out.
std::vector<std::string> frame_seek_arguments(const fs::path& source, FrameSeek seek) {
    std::vector<std::string> arguments;
    if (seek.input_seconds > 0.0) arguments.insert(arguments.end(), {"-ss", fixed3(seek.input_seconds)});
    arguments.insert(arguments.end(), {"-i", absolute_text(source)});
    if (seek.output_seconds > 0.0) arguments.insert(arguments.end(), {"-ss", fixed3(seek.output_seconds)});
    return arguments;
}

// Transport streams go through the keyframe plan, other files through the fixed two-second run-up.
// Success means that ffmpeg exited well; the output may still be empty when the time lies past the
// end.
Status extract_frame_at_seconds(const fs::path& source, double seconds, const fs::path& output) {
    std::vector<std::string> command;
    if (is_transport_stream_path(source)) {
        command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        auto seek = frame_seek_arguments(source, plan_transport_stream_seek(source, seconds));
        command.insert(command.end(), seek.begin(), seek.end());
        command.insert(command.end(), {"-frames:v", "1", "-q:v", "2", absolute_text(output)});
    } else {
        command = frame_at_seconds_command(source, seconds, output);
    }
    return run_ffmpeg_with_stderr(std::move(command), "timestamp frame extraction");
}

Status extract_first_frame(const fs::path& source, const fs::path& output) {
    return run_ffmpeg_with_stderr({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", absolute_text(source),
                                   "-frames:v", "1", "-q:v", "2", absolute_text(output)},
                                  "first-frame extraction");
}

// The checks run from cheap to costly: a missing source gives an empty result before ffmpeg is
// looked for, and an existing cache file is returned before anything is extracted. That file is
// not compared with the source, so `key` has to identify the picture wanted.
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

// Differs from the cache variant in that an existing thumbnail is not reused: it is extracted
// again and replaced by the rename.
Result<std::optional<fs::path>> extract_thumbnail_for_artifact(const fs::path& source, const fs::path& artifact_path,
                                                               std::optional<std::string> stored_time,
                                                               std::optional<double> duration_seconds) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::optional<fs::path>();
    if (auto ready = ensure_ffmpeg_available(); !ready) return tl::unexpected(ready.error());
    return extract_thumbnail_into(source, thumbnail_path_for_artifact(artifact_path), std::move(stored_time),
                                  duration_seconds);
}

namespace {

constexpr std::string_view kRemuxLog = "video_tools.ts_remux";

void remux_log(std::string message) { append_runtime_log_line(kRemuxLog, std::move(message)); }

// The error is dropped on purpose: this runs as clean-up after another failure, whose message is
// the one to report.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Debug rendering of an optional codec name for the log: Some("hevc") or None.
std::string debug_optional(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    // Quotes and backslashes get a backslash, so the name cannot end the quoted text early in the
    // log line.
    for (char c : *value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

// Takes the first non-empty line. An empty result does not stop the remux; it just means that no
// HEVC tag is requested and that the log shows None.
std::optional<std::string> probe_input_video_codec(const fs::path& input) {
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                            "-of", "default=noprint_wrappers=1:nokey=1", absolute_text(input)});
    if (!run || !run->success()) return std::nullopt;
    for (auto line : split_lines(run->stdout_text)) {
        auto trimmed = trim(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// Makes names like "clip.mp4.orvane-123.tmp.mp4" in the output's folder, so that the later rename
// stays on one file system. The ".mp4" ending tells ffmpeg which container to write.
fs::path remux_temp_path(const fs::path& output) {
    std::string name = output.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "converted.mp4";
    while (true) {
        // The clock is read again on each turn, so a name already in use leads to a different one.
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        if (nanos < 0) nanos = 0;
        std::string temp_name = name + ".orvane-" + std::to_string(nanos) + ".tmp.mp4";
        // A name near the file system's limit still gets a temporary file beside it.
        if (temp_name.size() > NAME_MAX) temp_name = "orvane-" + std::to_string(nanos) + ".tmp.mp4";
        auto candidate = output.parent_path() / temp_name;
        // A name already taken by a parallel remux is never reused: ours would
        // refuse it ("-n") and its clean-up would then delete the other's file.
        struct stat st {};
        // lstat does not follow links, so even a dangling link counts as a taken name.
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
}

// Moves `from` to `to` only when nothing exists at `to`.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    // Test and rename are a single step in the kernel, which closes the gap between looking for
    // `to` and creating it. The result is 0 or an errno value.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes say that the kernel or the file system lacks the flag. Others, EEXIST among
    // them, are real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// What the validation probe reported. `container_answered` becomes true once a format name or a
// usable duration has been seen.
struct ValidationFacts {
    std::optional<std::string> codec;
    std::optional<std::string> tag;
    bool container_answered = false;
};

ValidationFacts read_validation_probe(std::string_view stdout_text) {
    ValidationFacts facts;
    for (auto line : split_lines(stdout_text)) {
        auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
            // The "=" must follow the key directly, so a longer key that begins the same does not
            // match. The size test comes first so that the index stays inside the line.
            if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
                return line.substr(key.size() + 1);
            }
            return std::nullopt;
        };
        // The first value wins for codec and tag. An empty "codec_name=" is kept as an empty text,
        // which validate_remuxed_mp4 then refuses.
        if (auto v = value_of("codec_name"); v && !facts.codec) facts.codec = std::string(*v);
        if (auto v = value_of("codec_tag_string"); v && !facts.tag) facts.tag = std::string(*v);
        if (auto v = value_of("format_name"); v && !v->empty()) facts.container_answered = true;
        if (auto v = value_of("duration"); v && !v->empty() && *v != "N/A") facts.container_answered = true;
    }
    return facts;
}

// Checks the file under its final name. It reports and does not delete; removing a refused file is
// left to the caller.
Status validate_remuxed_mp4(const fs::path& output) {
    const std::string shown = path_text(output);
    const std::string prefix = "Generated mp4 failed validation for '" + shown + "'";
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,codec_tag_string", "-show_entries", "format=format_name,duration", "-of",
                            "default=noprint_wrappers=1", absolute_text(output)});
    if (!run) return fail(prefix + ": failed to execute ffprobe: " + run.error().message);
    if (!run->success()) return fail(prefix + "." + details_suffix_for_stderr(run->stderr_text));

    std::string probe_text = utf8_lossy(run->stdout_text);
    std::string flattened;
    // Joins the probe's lines with " | " so that the log entry stays on one line.
    for (char c : trim(probe_text)) {
        if (c == '\n') flattened += " | ";
        else flattened.push_back(c);
    }
    remux_log("validation probe output='" + shown + "' probe='" + flattened + "'");

    auto facts = read_validation_probe(probe_text);
    if (!facts.container_answered || !facts.codec || facts.codec->empty()) {
        return fail(prefix + ": ffprobe did not report a readable video stream and container metadata.");
    }
    // The tag is demanded for HEVC alone: "hevc" with "hev1" or with no tag fails, while an "h264"
    // stream passes whatever its tag.
    if (equals_ignore_ascii_case(*facts.codec, "hevc") && !(facts.tag && equals_ignore_ascii_case(*facts.tag, "hvc1"))) {
        return fail(prefix + ": HEVC mp4 stream is not tagged hvc1 for Apple playback compatibility.");
    }
    return {};
}

}  // namespace

// Makes a word readable and pasteable for the log; run_process gets the argument list itself and
// not this text. "a b" becomes 'a b', and it's becomes 'it'\''s'.
std::string shell_quote(std::string_view word) {
    std::string text = utf8_lossy(word);
    bool plain = true;
    for (char c : text) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
        plain = plain && safe;
    }
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

// "clip.TS" gives "clip.mp4" in the same folder. A file named just ".ts" counts as having no
// extension, and "clip.mts" is refused although is_transport_stream_path accepts it.
Result<fs::path> mp4_replacement_path_for_ts(const fs::path& input) {
    const std::string shown = path_text(input);
    std::optional<std::string> extension;
    auto name = input.filename().native();
    if (!name.empty() && name != "." && name != "..") {
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) extension = name.substr(dot + 1);
    }
    if (extension && !is_valid_utf8(*extension)) extension.reset();
    if (!extension) return fail("Input path has no extension: '" + shown + "'");
    if (!equals_ignore_ascii_case(*extension, "ts")) return fail("Input is not a .ts video: '" + shown + "'");
    auto output = input;
    output.replace_extension("mp4");
    return output;
}

// Copies all streams into a temporary file, moves it to the output name and validates it there.
// The input file is read but not removed or changed. On failure the files made by this call are
// deleted and the message is returned.
Result<fs::path> remux_ts_to_mp4_preserving_streams(const fs::path& input) {
    if (auto ready = ensure_ffmpeg_available(); !ready) return tl::unexpected(ready.error());
    auto replacement = mp4_replacement_path_for_ts(input);
    if (!replacement) return tl::unexpected(replacement.error());
    const fs::path output = *replacement;
    const std::string input_text = path_text(input);
    const std::string output_text = path_text(output);

    struct stat existing {};
    // Spares the work when the target is already there. A file that appears while ffmpeg runs is
    // caught later by rename_no_replace.
    if (::stat(output.c_str(), &existing) == 0) {
        return fail("Cannot replace '" + input_text + "' with mp4 because '" + output_text + "' already exists.");
    }

    const fs::path temp = remux_temp_path(output);
    const std::string temp_text = path_text(temp);
    auto codec = probe_input_video_codec(input);
    remux_log("begin input='" + input_text + "' output='" + output_text + "' temp='" + temp_text +
              "' input_video_codec=" + debug_optional(codec));

    // "-map 0" takes every stream and not just one of each kind, and "-c copy" leaves them
    // unencoded. "-n" makes ffmpeg refuse an existing file where it would otherwise ask.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-n", "-i",
                                        absolute_text(input), "-map", "0", "-c", "copy"};
    // Without this tag the HEVC result could be refused by validate_remuxed_mp4, which insists on
    // hvc1.
    if (codec && equals_ignore_ascii_case(*codec, "hevc")) command.insert(command.end(), {"-tag:v", "hvc1"});
    command.insert(command.end(), {"-movflags", "+faststart", absolute_text(temp)});

    std::string shown_command = "ffmpeg command";
    for (const auto& word : command) shown_command += " " + shell_quote(word);
    remux_log(std::move(shown_command));

    const bool debug = ffmpeg_debug_mode();
    ProcessOptions options;
    options.inherit_stdio = debug;
    auto run = run_process(command, options);
    // Gathers both kinds of failure, ffmpeg not started and ffmpeg failed, so that logging and
    // clean-up are written once.
    std::optional<std::string> failure;
    if (!run) {
        failure = "Failed to execute ffmpeg remux command: " + run.error().message;
    } else if (!run->success()) {
        failure = "ffmpeg remux failed for '" + input_text + "'.";
        if (!debug) *failure += details_suffix_for_stderr(run->stderr_text);
    }
    if (failure) {
        remux_log("ffmpeg failed input='" + input_text + "' message='" + *failure + "'");
        remove_quietly(temp);
        return fail(std::move(*failure));
    }
    remux_log("ffmpeg succeeded temp='" + temp_text + "'");

    // Yields the errno value directly, so the clean-up call cannot overwrite it before strerror
    // reads it.
    if (int err = rename_no_replace(temp, output); err != 0) {
        remove_quietly(temp);
        return fail("Failed moving remuxed mp4 '" + temp_text + "' into place at '" + output_text +
                    "': " + std::strerror(err));
    }

    if (auto valid = validate_remuxed_mp4(output); !valid) {
        remux_log("validation failed output='" + output_text + "' message='" + valid.error() + "'");
        // Removing the output cannot hit a file that was there before, because the rename above
        // succeeds just when the name was free.
        remove_quietly(output);
        return tl::unexpected(valid.error());
    }
    remux_log("validation succeeded output='" + output_text + "'");
    return output;
}

// Asks for the length of the container, not of the video stream. The result is finite, above zero
// before rounding and given to the millisecond: 12.3456 becomes 12.346.
Result<double> probe_media_duration_seconds(const fs::path& path) {
    auto run = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "default=noprint_wrappers=1:nokey=1", absolute_text(path)});
    if (!run) return fail("ffprobe not found. Install ffmpeg/ffprobe to enable structured analytics output.");
    if (!run->success()) {
        if (file_is_gone(path)) return fail(video_file_missing_message(path_text(path)));
        std::string detail(trim(utf8_lossy(run->stderr_text)));
        // Adds the signal to the error output, or lets it stand alone when the tool died without
        // writing anything.
        if (const std::string ended = tool_signal_text(foreign_signal(*run)); !ended.empty()) {
            detail = detail.empty() ? ended : detail + " (" + ended + ")";
        }
        return fail("ffprobe failed for '" + path_text(path) + "': " + detail);
    }
    const std::string stdout_text = utf8_lossy(run->stdout_text);
    const std::string_view text = trim(stdout_text);
    const auto value = parse_float_strict(text);
    // A value beyond double's range reads as infinity and is no duration either.
    if (!value || !std::isfinite(*value)) {
        const char* reason = text.empty() ? "cannot parse float from empty string" : "invalid float literal";
        return fail("Failed parsing ffprobe duration '" + std::string(text) + "': " + reason);
    }
    if (*value <= 0.0) return fail("ffprobe returned non-positive duration.");
    return std::round(*value * 1000.0) / 1000.0;
}

namespace {

constexpr std::string_view kCutExportLog = "video_tools.saved_cut_export";

void cut_export_log(std::string message) { append_runtime_log_line(kCutExportLog, std::move(message)); }

// A frame rate as the log shows it: the shortest decimal form, "10.0" for whole values.
std::string debug_fps(const std::optional<double>& fps) {
    if (!fps) return "None";
    // Roomy enough for a fixed-notation double: the largest needs 309 digits before the point. A
    // rate of 30 is shown as "Some(30.0)" and 29.97 as "Some(29.97)".
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *fps, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(*fps);
    if (std::isfinite(*fps) && text.find('.') == std::string::npos) text += ".0";
    return "Some(" + text + ")";
}

std::string debug_height(const std::optional<std::uint32_t>& height) {
    return height ? "Some(" + std::to_string(*height) + ")" : "None";
}

// The process's file-creation mask, read without changing it; 022 when unknown.
mode_t current_umask() {
    // umask() can report the mask just by setting a new one, which other threads creating files at
    // that moment would feel. The status file shows it without that side effect, in a line such as
    // "Umask: 0022".
    auto status = read_regular_file("/proc/self/status", 1 << 16);
    if (status) {
        for (auto line : split_lines(*status)) {
            if (!line.starts_with("Umask:")) continue;
            auto digits = trim(line.substr(6));
            unsigned value = 0;
            // The digits are octal, so "0022" is 18 in decimal. Text that does not parse to its
            // end leads on to the default below.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            if (ec == std::errc() && end == digits.data() + digits.size()) return static_cast<mode_t>(value & 0777);
        }
    }
    return 022;
}

// The work folder: "orvane-cut-export-<seconds>-<nanoseconds>-" and a random
// suffix, so two exports in the same nanosecond still get their own folder.
Result<TempDir> create_cut_export_work_dir() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) nanos = 0;
    // Splits the clock into seconds and the nanoseconds left over: 1234567890123 gives
    // "1234-567890123-" after the fixed prefix.
    const std::string prefix = std::string(kCutExportWorkPrefix) + std::to_string(nanos / 1'000'000'000) + "-" +
                               std::to_string(nanos % 1'000'000'000) + "-";
    const fs::path parent = system_temp_dir();
    const std::string shown = path_text(parent / prefix);
    std::error_code ec;
    // The temporary folder may be configured but not yet exist, so it is made before the work
    // folder inside it.
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed creating temporary cut export dir '" + shown + "': " + ec.message());
    auto dir = TempDir::create(parent, prefix);
    if (!dir) return fail("Failed creating temporary cut export dir '" + shown + "': " + dir.error());
    return dir;
}

//! One trimmed clip and the length it stands for in the cut.
struct CutSegment {
    fs::path path;
    double seconds = 0;
};

// Each segment is listed with its clip's length, so the next one starts where the clip ends:
// at a low rate the last frame of a clip would otherwise be held for a whole frame period.
Status write_concat_list(const fs::path& list_path, const std::vector<CutSegment>& segments) {
    // The text is built in full first, one entry per segment in cut order; that order, not the
    // file names, decides the order of the join.
    std::string body;
    for (const auto& segment : segments) body += concat_list_line(segment.path, segment.seconds);
    const std::string shown = path_text(list_path);
    int fd = ::open(list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("Failed creating concat list '" + shown + "': " + std::strerror(errno));
    size_t written = 0;
    while (written < body.size()) {
        ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        // A signal may interrupt the call before anything is written; that is no failure and the
        // same bytes are tried again. A short write is handled by moving `written` forward.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is read before close, which may change it.
            std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            ::close(fd);
            return fail("Failed writing concat list '" + shown + "': " + reason);
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error at close, so ignoring the result could leave
    // a short list unnoticed.
    if (::close(fd) != 0) return fail("Failed writing concat list '" + shown + "': " + std::strerror(errno));
    return {};
}

// The number of video packets in `media`; 0 when it has no video stream or
// the probe cannot read it.
Result<std::uint64_t> count_video_packets(const fs::path& media) {
    // "-count_packets" reads the packets without decoding them, which keeps the check cheap even
    // for long segments.
    auto run = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1",
                            absolute_text(media)});
    if (!run) return fail(run.error().message);
    // A file that ffprobe cannot read counts as having no frames, so the caller explains it as an
    // empty clip. An error is returned just when ffprobe could not be run.
    if (!run->success()) return std::uint64_t{0};
    for (auto line : split_lines(run->stdout_text)) {
        if (auto count = parse_u32(trim(line))) return std::uint64_t{*count};
    }
    return std::uint64_t{0};
}

// Joins the segments into `target`: stream copy first, and in normal mode a
// re-encoding join when copying fails.
Status join_cut_segments(const fs::path& list_path, double total_seconds, const fs::path& target) {
    // The start shared by both joins. "-safe 0" lets the concat reader accept the absolute paths
    // in the list, and "-y" allows the already created target to be overwritten.
    const std::vector<std::string> head = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "concat",
                                           "-safe", "0", "-i", absolute_text(list_path)};
    const bool debug = ffmpeg_debug_mode();
    ProcessOptions options;
    options.inherit_stdio = debug;

    auto copy_command = head;
    // The cut's last frame ends where its last clip does, not a whole frame period later.
    const std::string last_frame_ends =
        "setts=pts=PTS:dts=DTS:duration=min(DURATION\\," + fixed3(total_seconds) + "/TB-PTS)";
    // The expression cuts a packet's duration to what is left of the cut: with a total of 5.000
    // and a last packet at 4.9 lasting 0.2, it becomes 0.1. Dividing by TB turns seconds into the
    // stream's time units, and the backslash keeps the comma from splitting the filter text.
    copy_command.insert(copy_command.end(), {"-c", "copy", "-bsf:v", last_frame_ends, "-an", absolute_text(target)});
    auto copy = run_process(copy_command, options);
    if (!copy) return fail("Failed to execute ffmpeg concat command: " + copy.error().message);
    if (copy->success()) return {};
    // Debug mode makes no second attempt. ffmpeg's own output has already gone to the terminal, so
    // the message carries no details.
    if (debug) return fail("ffmpeg concat failed while exporting saved cut.");

    // Starts again from the same list, and "-y" in `head` replaces whatever the failed copy left
    // in the target.
    auto encode_command = head;
    encode_command.insert(encode_command.end(), {"-an", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                                 "yuv420p", "-movflags", "+faststart", absolute_text(target)});
    auto encode = run_process(encode_command, options);
    if (!encode) return fail("Failed to execute fallback ffmpeg concat command: " + encode.error().message);
    if (encode->success()) return {};
    return fail("ffmpeg concat failed while exporting saved cut." + details_suffix_for_stderr(encode->stderr_text));
}

}  // namespace

// The height is the requested one or that of the tallest source; the width is the largest that any
// source needs at that height. 1920x1080 and 1440x1080 without a request give 1920x1080, and with
// a height of 720 they give 1280x720. No usable source leaves the width at 0, which the caller
// refuses.
CutExportCanvas resolve_cut_export_canvas(const std::vector<SourceVideoStream>& sources,
                                          std::optional<std::uint32_t> height) {
    CutExportCanvas canvas;
    if (height) {
        canvas.height = *height;
    } else {
        for (const auto& source : sources) canvas.height = std::max(canvas.height, source.height);
    }
    for (const auto& source : sources) {
        if (source.width == 0 || source.height == 0) continue;
        // The cast comes first so that the product is computed in double; as 32-bit integers,
        // height times width could overflow.
        double scaled = std::round(static_cast<double>(canvas.height) * source.width / source.height);
        // The cap is the largest even 32-bit value, so the rounding up below cannot wrap to 0. A
        // 1920x1080 source at height 480 gives 853.33, then 853, and then 854 as an even width.
        auto width = scaled >= 4294967294.0 ? std::uint32_t{4294967294u} : static_cast<std::uint32_t>(scaled);
        if (width % 2 != 0) ++width;
        canvas.width = std::max(canvas.width, width);
    }
    return canvas;
}

namespace {

// A rate as a person writes it: "30", "29.97".
std::string rate_text(double fps) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", fps);
    std::string text = buffer;
    while (text.back() == '0') text.pop_back();
    // The zeros are gone by now, so "30.00" has become "30." and loses its point, while "29.97" is
    // left alone. The point also stops the zeros of "100" from being stripped.
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// Compares the request with the largest source values and returns the refusal text, or nothing
// when the export may go on. Height is judged before the frame rate, so a request wrong in both
// gets the height message.
std::optional<std::string> cut_export_size_refusal(const std::vector<SourceVideoStream>& sources,
                                                   std::optional<double> fps, std::optional<std::uint32_t> height) {
    std::uint32_t tallest = 0;
    std::optional<double> fastest;
    for (const auto& source : sources) {
        tallest = std::max(tallest, source.height);
        auto rate = parse_frame_rate(source.avg_frame_rate);
        if (!rate) rate = parse_frame_rate(source.r_frame_rate);
        // Stays empty when no clip reports a usable rate; the fixed limit kFastestExportFps then
        // applies.
        if (rate) fastest = std::max(fastest.value_or(0.0), *rate);
    }
    if (height) {
        if (tallest > 0 && *height > tallest) {
            return "Export height " + std::to_string(*height) + " is taller than the tallest clip (" +
                   std::to_string(tallest) + " pixels). Choose a height of " + std::to_string(tallest) + " or less.";
        }
        // The fixed limit steps in just when no source height is known; a known tallest clip has
        // been used above and may itself be taller than this limit.
        if (tallest == 0 && *height > kLargestExportHeight) {
            return "Export height " + std::to_string(*height) + " is more than an export can be (" +
                   std::to_string(kLargestExportHeight) + " pixels). Choose a height of " +
                   std::to_string(kLargestExportHeight) + " or less.";
        }
    }
    if (fps) {
        // 30 passes for a 29.97 fps recording, as the pilot would round it.
        const double limit = fastest ? std::ceil(*fastest - 1e-6) : kFastestExportFps;
        // For clips at 30000/1001 the limit is the 29.97 rounded up, so 30 passes and 31 does not.
        // The 1e-6 keeps a source rate of 30.0000001 from raising the limit to 31.
        if (*fps > limit) {
            const std::string shown = rate_text(fastest.value_or(kFastestExportFps));
            return "Export FPS " + rate_text(*fps) + (fastest ? " is above the clips' frame rate (" : " is more than an export can have (") +
                   shown + " fps). Choose " + rate_text(limit) + " or less.";
        }
    }
    return std::nullopt;
}

// Fits a picture inside the canvas without distortion and centres it on bars. On a 1920x1080
// canvas a 1440x1080 source keeps its size and starts at x = (1920 - 1440) / 2 = 240. Dividing by
// 2, cutting and doubling keeps both sides even, and the escaped commas stay inside min().
std::string cut_export_video_filter(std::optional<double> fps, CutExportCanvas canvas) {
    std::string filter;
    if (fps) {
        char buffer[64];
        // Single precision gives the shortest text for the rate, so 29.97 is written as
        // "fps=29.97,". Without a requested rate the filter is left out and the clip keeps its
        // own.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(*fps), std::chars_format::fixed);
        filter = "fps=" + (ec == std::errc() ? std::string(buffer, end) : std::to_string(*fps)) + ",";
    }
    const std::string w = std::to_string(canvas.width);
    const std::string h = std::to_string(canvas.height);
    filter += "scale=trunc(iw*min(" + w + "/iw\\," + h + "/ih)/2)*2:trunc(ih*min(" + w + "/iw\\," + h +
              "/ih)/2)*2,pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2";
    return filter;
}

// The concat list has no escape inside single quotes, so a quote in the path closes them, adds \'
// and opens them again: /tmp/it's.mp4 becomes '/tmp/it'\''s.mp4'.
std::string concat_list_line(const fs::path& segment) {
    std::string line = "file '";
    for (char c : path_text(segment)) {
        if (c == '\'') line += "'\\''";
        else line.push_back(c);
    }
    return line + "'\n";
}

// The duration line belongs to the file line directly above it, so both are produced together.
std::string concat_list_line(const fs::path& segment, double seconds) {
    return concat_list_line(segment) + "duration " + fixed3(seconds) + "\n";
}

namespace {

//! Why a trimmed clip came out without a frame: it starts past the end of its
//! video, or it is shorter than one frame at the export rate.
std::string empty_segment_error(const CutExportClip& clip, const std::string& number, double start,
                                std::optional<double> fps) {
    const auto duration = probe_media_duration_seconds(clip.source_path);
    // Without an export rate the clip is not shorter than a frame period by choice of rate, so the
    // start is blamed. With a rate, a start inside the video, or a length that cannot be read,
    // points to a clip that is too short: at 30 fps the text names 0.0333333 s.
    if (fps && (!duration || start < *duration)) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", *fps);
        char frame[32];
        std::snprintf(frame, sizeof frame, "%g", 1.0 / *fps);
        return "Clip " + number + " holds no frame at " + rate + " fps: make it longer than " + frame +
               " s or raise the export FPS.";
    }
    return "Clip " + number + " starts after the end of its video.";
}

}  // namespace

// Runs in stages: check the request, probe all sources, fix one canvas and one filter, trim each
// clip to its own segment, then join the segments and move the result into place. A failure at any
// stage returns before `output` is touched, so an earlier export under that name survives.
Status export_saved_cut_video(const std::vector<CutExportClip>& clips, const fs::path& output,
                              std::optional<double> fps, std::optional<std::uint32_t> height) {
    if (clips.empty()) return fail("Cannot export a cut with zero clips.");
    if (fps && !(std::isfinite(*fps) && *fps > 0.0)) return fail("Export FPS must be a positive finite number.");
    if (height && *height == 0) return fail("Export height must be greater than zero.");
    if (auto ready = ensure_ffmpeg_available(); !ready) return ready;

    const std::string output_text = path_text(output);
    const fs::path output_dir = output.parent_path();
    if (!output_dir.empty()) {
        std::error_code ec;
        fs::create_directories(output_dir, ec);
        if (ec) return fail("Failed creating cut export output dir '" + path_text(output_dir) + "': " + ec.message());
    }

    // Dropping the folder removes it with everything in it, on every return below.
    auto work_dir = create_cut_export_work_dir();
    if (!work_dir) return tl::unexpected(work_dir.error());

    std::vector<SourceVideoStream> sources;
    sources.reserve(clips.size());
    // All sources are probed before any encoding, because the canvas depends on every one of them
    // and because a missing file should be reported before time is spent on the others.
    for (size_t index = 0; index < clips.size(); ++index) {
        const auto& clip = clips[index];
        std::error_code missing;
        if (!fs::exists(clip.source_path, missing)) {
            return fail("Clip " + std::to_string(index + 1) + " source file is missing: '" +
                        path_text(clip.source_path) + "'");
        }
        auto stream = probe_source_video_stream(clip.source_path);
        if (!stream) return tl::unexpected(stream.error());
        sources.push_back(std::move(*stream));
    }

    // A size far beyond the sources would only fill the memory and the disk before ffmpeg gave up.
    if (auto refused = cut_export_size_refusal(sources, fps, height)) return fail(std::move(*refused));
    const CutExportCanvas canvas = resolve_cut_export_canvas(sources, height);
    if (canvas.width == 0 || canvas.height == 0) return fail("Could not resolve a valid export canvas for the saved cut.");
    cut_export_log("begin output='" + output_text + "' clips=" + std::to_string(clips.size()) +
                   " fps=" + debug_fps(fps) + " requested_height=" + debug_height(height) +
                   " canvas=" + std::to_string(canvas.width) + "x" + std::to_string(canvas.height));

    // The same filter and encoder settings are used for every segment, which gives them a common
    // picture size and lets the join copy the streams.
    const std::string filter = cut_export_video_filter(fps, canvas);
    std::vector<CutSegment> segments;
    segments.reserve(clips.size());
    double total_seconds = 0;
    for (size_t index = 0; index < clips.size(); ++index) {
        const auto& clip = clips[index];
        const auto& source = sources[index];
        const std::string source_text = path_text(clip.source_path);
        struct stat st {};
        // Looked at again because trimming the earlier clips can take long enough for a drive to
        // be unplugged.
        if (::stat(clip.source_path.c_str(), &st) != 0) return fail("Source clip file is missing: '" + source_text + "'");

        // max() with 0 first turns NaN into 0 as well as raising negatives.
        double start = std::isnan(clip.start_seconds) ? 0.0 : std::max(clip.start_seconds, 0.0);
        double end = std::isnan(clip.end_seconds) ? 0.0 : std::max(clip.end_seconds, 0.0);
        const std::string number = std::to_string(index + 1);
        // NaN has become 0 by now, so this catches infinity.
        if (!std::isfinite(start) || !std::isfinite(end))
            return fail("Clip " + number + " has invalid non-finite start/end offsets.");
        // Equal times are refused as well, which covers two NaN offsets: both have turned into 0.
        if (!(end > start)) return fail("Clip " + number + " end time must be after start time.");

        cut_export_log("clip=" + std::to_string(index) + " source='" + source_text + "' source_geometry=" +
                       std::to_string(source.width) + "x" + std::to_string(source.height) + " source_r_fps='" +
                       source.r_frame_rate + "' source_avg_fps='" + source.avg_frame_rate + "' start=" +
                       fixed3(start) + " end=" + fixed3(end) + " duration=" + fixed3(end - start));

        char name[32];
        // Named by position, so a source used twice in a cut gets two segments: the first clip is
        // "segment-0000.mp4".
        std::snprintf(name, sizeof name, "segment-%04zu.mp4", index);
        fs::path segment = work_dir->path() / name;
        std::vector<std::string> trim_command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        if (is_transport_stream_path(clip.source_path)) {
            // The same picture as in the remuxed file: see plan_transport_stream_seek.
            auto seek = frame_seek_arguments(clip.source_path, plan_transport_stream_seek(clip.source_path, start));
            trim_command.insert(trim_command.end(), seek.begin(), seek.end());
        } else {
            // Both options stand before "-i" and so count in the source's own time, which is why
            // the end is given as a position and not as a length.
            trim_command.insert(trim_command.end(), {"-ss", fixed3(start), "-to", fixed3(end), "-i",
                                                     absolute_text(clip.source_path)});
        }
        // No frame at or after the clip's end: the filter's rate rounding may add one there.
        trim_command.insert(trim_command.end(), {"-vf", filter, "-t", fixed3(end - start), "-an", "-c:v", "libx264",
                                                 "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags",
                                                 "+faststart", absolute_text(segment)});
        auto trimmed = run_ffmpeg_with_stderr(std::move(trim_command), "saved cut clip trim");
        if (!trimmed) return trimmed;
        // A clip that starts past the end of its source trims to a segment
        // without a frame, which the join would drop without a word.
        auto frames = count_video_packets(segment);
        if (!frames) return fail("Failed to execute ffprobe for saved cut clip " + number + ": " + frames.error());
        // Stops the export with the clip's number, counted from 1 as in the other messages, while
        // the log above counts from 0.
        if (*frames == 0) return fail(empty_segment_error(clip, number, start, fps));
        // Stores the requested length, not the encoded one. The list entry and `total_seconds`
        // have to use the same figure, since the join cuts the last frame at that total.
        segments.push_back({std::move(segment), end - start});
        total_seconds += end - start;
    }

    // Lies in the work folder, so it disappears together with the segments.
    const fs::path list_path = work_dir->path() / "segments.txt";
    if (auto listed = write_concat_list(list_path, segments); !listed) return listed;

    // The join writes a hidden file beside the output, which is removed unless
    // it is renamed over the output after a successful join: a failed export
    // neither leaves a file that looks finished nor harms an existing one.
    const std::string base = output.filename().native();
    // For "cut.mp4" the name begins with ".cut.mp4.orvane-" and ends in ".partial.mp4". Keeping
    // the real extension last lets ffmpeg choose the container by it, and the shared folder lets
    // the rename replace the output in one step.
    auto partial = TempFile::create(output_dir.empty() ? fs::path(".") : output_dir, "." + base + ".orvane-",
                                    ".partial" + output.extension().native());
    if (!partial) return fail("Failed creating temporary cut export file beside '" + output_text + "': " + partial.error());
    if (auto joined = join_cut_segments(list_path, total_seconds, partial->path()); !joined) return joined;

    std::error_code ec;
    // Gives the file the mode that an ordinary new file would get, 0644 with a mask of 022. The
    // rename below overwrites `ec`, so a file system that refuses the mode does not fail the
    // export.
    fs::permissions(partial->path(), static_cast<fs::perms>(0666 & ~current_umask()), ec);
    fs::rename(partial->path(), output, ec);
    if (ec) return fail("Failed moving exported cut into place at '" + output_text + "': " + ec.message());
    // The temporary name no longer exists after the rename, so the guard gives up its claim and
    // has nothing left to remove.
    partial->release();
    return {};
}

}  // namespace orvane::processor
