// Small shared helpers of the desktop: clock and date texts, metric and camera labels,
// truncation, selection lists, cut clip ids, the user-facing text of a provider or
// media-tool failure with repair advice, the shown name of a video file, and opening
// files, folders and links with the desktop's default application. All are safe on any
// thread; only `new_cut_clip_id` keeps state (a process-wide counter).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/provider_callbacks.hpp"
#include "util/result.hpp"

namespace orvane::core::service {
struct VideoDetails;
struct FilterOptions;
}  // namespace orvane::core::service

namespace orvane::core::filter_canonicalization {
struct CanonicalFilterGroup;
}

namespace orvane::desktop {

//! `value` (already floored or rounded by the caller) as an unsigned 64-bit integer: negative
//! values give 0, values beyond the range its largest value; nullopt for NaN.
[[nodiscard]] std::optional<std::uint64_t> saturating_u64(double value);

//! "MM:SS" below an hour, "H:MM:SS" from an hour on, of the whole seconds (rounded down);
//! "00:00" for a negative or non-finite value.
[[nodiscard]] std::string format_clock_duration(double seconds);

//! The instant in UTC as "YYYY-MM-DD HH:MM:SS"; "-" when absent or outside the calendar.
[[nodiscard]] std::string format_utc_timestamp(std::optional<std::int64_t> unix_seconds);

//! At most `max_chars` code points: a longer text keeps its first `max_chars` - 3 code points
//! followed by "..." (callers pass limits of at least 4).
[[nodiscard]] std::string truncate_with_ellipsis(std::string_view text, size_t max_chars);

//! One word of a metric label in title case ("gps" gives "GPS", "fix" gives "Fix").
[[nodiscard]] std::string title_case_label_word(std::string_view word);

//! The display label of an OSD metric key ("rssi" gives "RSSI", "gps_fix-count" "GPS Fix Count").
[[nodiscard]] std::string osd_metric_label(std::string_view key);

//! The display label of a camera or VTX kind key ("digital_hdzero" gives "HDZero"); "-" when blank.
[[nodiscard]] std::string camera_kind_label(std::string_view key);

//! Selected: appends `value` unless already present. Not selected: removes every copy.
void set_selected_value(std::vector<std::string>& list, std::string_view value, bool selected);

//! "cut-clip-{unix nanoseconds}-{n}", n from a process-wide counter; never repeats in a process.
[[nodiscard]] std::string new_cut_clip_id();

//! The web page where a Gemini project's spending cap is managed.
inline constexpr std::string_view gemini_spend_console_url = "https://aistudio.google.com/spend";

//! The one-line text shown to the user for a provider's or a media tool's error text.
[[nodiscard]] std::string describe_provider_error(std::string_view error);

//! Repair advice when `error` says a recording is damaged (four lines, five for a missing moov
//! atom); empty otherwise.
[[nodiscard]] std::vector<std::string> ffmpeg_failure_hints(std::string_view error);

//! The location text shown for a video: its input path, else its file name, else its id.
[[nodiscard]] std::string preferred_video_file_name(const core::service::VideoDetails& details);

//! How long `run_open_command` waits for xdg-open.
inline constexpr std::chrono::milliseconds open_command_timeout{10'000};

//! Opens a path or URL with the desktop's default application (xdg-open), or with "-R" and a
//! path shows the file selected in the file manager (the folder opened when no file manager
//! answers). Waits for the command and checks its exit status; an opener still running after
//! `timeout` is left to run and reported as a failure.
Status run_open_command(const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = open_command_timeout);

//! A duration as "15 s" or "0.2 s" (tenths, rounded down).
[[nodiscard]] std::string duration_seconds_text(std::chrono::milliseconds duration);

struct DesktopSettings;

enum class ChartGroupBy : std::uint8_t;

//! The display label of a stored key: underscores become spaces, and each white-space
//! separated word gets its first character in (full Unicode) upper case and the ASCII letters
//! of the rest in lower case, joined by single spaces ("power_loop" gives "Power Loop"). A text
//! without any word comes back unchanged. Not `orvane::collapse_whitespace`, which only
//! squeezes white space.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

//! The event key of a label: trimmed, ASCII lower case, every character other than an ASCII
//! digit or lower-case letter a separator, the pieces joined by single underscores
//! ("Power Loop!" gives "power_loop"; a label without letters or digits gives "").
[[nodiscard]] std::string event_key_from_label(std::string_view label);

//! The values of one chart grouping dimension: the trimmed, non-empty display names of the
//! drone groups in order (duplicates kept) for `Drone`; else the filter options' list of the
//! dimension (location keys for `Location` and anything later). Never called with `None`.
[[nodiscard]] std::vector<std::string> collect_filter_dimension_values(
    ChartGroupBy group_by, const core::service::FilterOptions& options,
    const std::vector<core::filter_canonicalization::CanonicalFilterGroup>& drone_groups);

//! The stop check handed to the scan pipeline: reads the flag that the scan stop action sets.
[[nodiscard]] processor::StopCheck make_scan_stop_check(std::shared_ptr<std::atomic<bool>> stop_flag);

//! Hands the trimmed Gemini and TwelveLabs keys of the settings to the providers' runtime key
//! overrides; a blank key clears its provider's override.
void apply_api_key_overrides(const DesktopSettings& settings);

}  // namespace orvane::desktop
