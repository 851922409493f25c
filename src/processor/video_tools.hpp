// Every ffmpeg/ffprobe invocation of the processing side: the availability
// check, the command runner, the source probe, thumbnails, the transport-stream
// remux and the saved-cut export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane::processor {

//! Geometry and frame rate of a clip's first video stream; `fps` is finite and > 0.
struct SourceVideoProfile {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0.0;
};

//! The probe's raw answer for the first video stream.
struct SourceVideoStream {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string r_frame_rate;
    std::string avg_frame_rate;
};

//! Checks that `ffmpeg -version` starts and succeeds. Runs anew on every call.
Status ensure_ffmpeg_available();

//! Runs a prepared command (argv[0] is the program). With ORVANE_DEBUG_FFMPEG or
//! ORVANE_DEBUG on, the child shares the console and no details are captured.
Status run_ffmpeg_with_stderr(std::vector<std::string> command, std::string_view label);

//! " Details: " followed by the summary.
std::string format_details_suffix(std::string summary);

//! The details suffix for a tool's captured stderr, or "" when it has no summary.
std::string details_suffix_for_stderr(std::string_view stderr_bytes);

//! The failure of a recording whose file is not there (`path` as the user gave it).
std::string video_file_missing_message(std::string_view path);

//! What a signal did to a tool that it ended (not one the runner killed for its time-out or a
//! stop), in the application's words: "killed by the system or another program (SIGKILL)",
//! "crashed (SIGSEGV)"; empty otherwise.
std::string tool_signal_text(int term_signal);

Result<SourceVideoStream> probe_source_video_stream(const std::filesystem::path& path);

//! "30000/1001", "25" and the like; nothing unless finite and > 0.
std::optional<double> parse_frame_rate(std::string_view text);

Result<SourceVideoProfile> probe_source_video_profile(const std::filesystem::path& path);

//! The program's own cache folder: $XDG_CACHE_HOME/orvane (~/.cache/orvane when XDG_CACHE_HOME
//! is unset or relative); none without a home folder.
std::optional<std::filesystem::path> user_cache_dir();

//! Folder of the desktop's thumbnail cache: $XDG_CACHE_HOME/orvane/desktop-thumbnails
//! (~/.cache when XDG_CACHE_HOME is unset or relative).
std::filesystem::path thumbnail_cache_dir();

//! The cache file for `key`: characters other than ASCII letters, digits, "-" and
//! "_" become "_"; an empty key is "thumbnail". Touches no file.
std::filesystem::path cached_thumbnail_path_for_key(std::string_view key);

//! "<stem>.thumbnail.jpg" beside the artifact ("run" when the stem is unusable).
std::filesystem::path thumbnail_path_for_artifact(const std::filesystem::path& artifact_path);

//! Seconds from "75.5", "1:15" or "0:01:15"; negative values become 0.
std::optional<double> parse_timestamp_seconds(std::string_view text);

//! The stored keyframe time when it parses, else a tenth of the duration (0 to 10,
//! rounded), else 3 seconds.
double thumbnail_seek_seconds(std::optional<std::string_view> stored_time, std::optional<double> duration_seconds);

//! The ffmpeg command that grabs the frame at `seconds`: beyond 2 s it seeks the
//! input to 2 s short of the target, then the remaining 2 s on the output.
std::vector<std::string> frame_at_seconds_command(const std::filesystem::path& source, double seconds,
                                                  const std::filesystem::path& output);

//! How ffmpeg reaches a frame: a fast seek of `input_seconds` given before
//! "-i", then `output_seconds` decoded and dropped after it. Both count from
//! the recording's first frame.
struct FrameSeek {
    double input_seconds = 0.0;
    double output_seconds = 0.0;
};

//! True for transport-stream names (".ts", ".mts", ".m2ts" in any case).
bool is_transport_stream_path(const std::filesystem::path& path);

//! The seek to the frame `seconds` after the first frame of a transport
//! stream. Such a stream has no keyframe index: ffmpeg's fast seek lands on
//! any frame there and decoding resumes only at the next keyframe, a later
//! picture or none at all. So the fast seek stops a second short of the last
//! keyframe at or before the target (read with ffprobe), and the rest is
//! decoded; without such a keyframe, or when ffprobe fails, all of it is.
FrameSeek plan_transport_stream_seek(const std::filesystem::path& source, double seconds);

//! The seek for any source: a transport stream's plan, elsewhere a fast seek
//! straight to the target (the container's index leads ffmpeg to the keyframe
//! before it, and it decodes forward from there).
FrameSeek plan_frame_seek(const std::filesystem::path& source, double seconds);

//! "-ss" and the input seconds (only when above 0), "-i" and the absolute
//! source, "-ss" and the output seconds (only when above 0); times with three decimals.
std::vector<std::string> frame_seek_arguments(const std::filesystem::path& source, FrameSeek seek);

//! The frame at `seconds` into `output`: the two-stage command above, or for a
//! transport stream the same command from its seek plan.
Status extract_frame_at_seconds(const std::filesystem::path& source, double seconds,
                                const std::filesystem::path& output);
Status extract_first_frame(const std::filesystem::path& source, const std::filesystem::path& output);

//! The cached thumbnail for `key`, extracted when missing. A missing source or a
//! frame that cannot be extracted gives no path and no error.
Result<std::optional<std::filesystem::path>> extract_thumbnail_for_cache(const std::filesystem::path& source,
                                                                         std::string_view key,
                                                                         std::optional<std::string> stored_time,
                                                                         std::optional<double> duration_seconds);

//! Like the cache variant, beside the artifact, always extracted afresh.
Result<std::optional<std::filesystem::path>> extract_thumbnail_for_artifact(const std::filesystem::path& source,
                                                                            const std::filesystem::path& artifact_path,
                                                                            std::optional<std::string> stored_time,
                                                                            std::optional<double> duration_seconds);

//! The ".ts" path with the extension "mp4"; refuses paths that are not ".ts" (any case).
Result<std::filesystem::path> mp4_replacement_path_for_ts(const std::filesystem::path& input);

//! Copies every stream of a ".ts" recording into an MP4 beside it (HEVC tagged
//! hvc1), validates the result with ffprobe and returns its path. Never replaces
//! an existing file; the input is left untouched; nothing is left behind on failure.
Result<std::filesystem::path> remux_ts_to_mp4_preserving_streams(const std::filesystem::path& input);

//! A command word as a POSIX shell would need it, for reading in the log.
std::string shell_quote(std::string_view word);

//! The container duration reported by ffprobe, rounded to milliseconds (halves
//! away from zero). The tool gets the absolute path; messages show the path as given.
Result<double> probe_media_duration_seconds(const std::filesystem::path& path);

//! One clip of a saved cut: a time range of a source video, in seconds.
struct CutExportClip {
    std::filesystem::path source_path;
    double start_seconds = 0.0;
    double end_seconds = 0.0;
};

//! The common frame size of an export.
struct CutExportCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

//! Height: the requested one, else the tallest source. Width: the widest source
//! scaled to that height (rounded, then made even); 0 when no source has a size.
CutExportCanvas resolve_cut_export_canvas(const std::vector<SourceVideoStream>& sources,
                                          std::optional<std::uint32_t> height);

//! The tallest an export may be when no source tells its height, and the
//! fastest when no source tells its frame rate.
inline constexpr std::uint32_t kLargestExportHeight = 4320;
inline constexpr double kFastestExportFps = 240.0;

//! The sentence refusing a requested height above the tallest source (or
//! kLargestExportHeight when none has a height) or a frame rate above the
//! fastest source's (within rounding, or kFastestExportFps when none has a
//! rate); nothing when both fit.
std::optional<std::string> cut_export_size_refusal(const std::vector<SourceVideoStream>& sources,
                                                   std::optional<double> fps, std::optional<std::uint32_t> height);

//! The per-clip filter: an optional fps step, then scale-to-fit and centred padding.
std::string cut_export_video_filter(std::optional<double> fps, CutExportCanvas canvas);

//! One line of the concat demuxer's list for `segment`, quotes escaped.
std::string concat_list_line(const std::filesystem::path& segment);
//! The same followed by the line that makes the segment last `seconds` in the join, whatever
//! its last frame's own length.
std::string concat_list_line(const std::filesystem::path& segment, double seconds);

//! Trims every clip, brings it to one canvas (and frame rate), encodes it to
//! H.264 without audio and joins the segments into `output`. The join writes a
//! temporary file beside `output` that replaces it only when the export
//! succeeded; the work folder in the system temporary folder is removed on
//! every exit. Progress goes to the runtime log under video_tools.saved_cut_export.
Status export_saved_cut_video(const std::vector<CutExportClip>& clips, const std::filesystem::path& output,
                              std::optional<double> fps, std::optional<std::uint32_t> height);

}  // namespace orvane::processor
