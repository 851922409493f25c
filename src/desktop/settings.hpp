// The settings file "desktop-settings.json": the enumerations and records it stores,
// the 37 fields of `DesktopSettings` with their defaults, the reader (object and array
// forms), the writer, the corrections applied after reading, and the file itself
// (read once per main view, written atomically after every change).
#pragma once

#include "core/achievements.hpp"
#include "core/service.hpp"
#include "desktop/settings_enums.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class JsonReader;
}

namespace orvane::desktop {

// Enumerations ---------------------------------------------------------------

// AnalysisProvider, ScanEffortMode and ScanTwelveLabsModelMode: desktop/settings_enums.hpp.
using ChartBucket = core::ChartBucket;
enum class TimeRange : std::uint8_t { Last24h, Last7d, Last30d, All };
enum class ChartGroupBy : std::uint8_t { Drone, Vtx, Object, Location, None };
using MetricAggregate = core::achievements::MetricAggregate;
enum class ScanPathTarget : std::uint8_t { Directory, File };
enum class ScanDownscaleTarget : std::uint8_t { Original, P480, P360, P320, P240, P160 };
enum class ScanFpsTarget : std::uint8_t { Original, Fps20, Fps10, Fps5, Fps1 };

//! The text each value is written as.
[[nodiscard]] std::string_view settings_text(AnalysisProvider value);
[[nodiscard]] std::string_view settings_text(ChartBucket value);
[[nodiscard]] std::string_view settings_text(TimeRange value);
[[nodiscard]] std::string_view settings_text(ChartGroupBy value);
[[nodiscard]] std::string_view settings_text(MetricAggregate value);
[[nodiscard]] std::string_view settings_text(ScanPathTarget value);
[[nodiscard]] std::string_view settings_text(ScanEffortMode value);
[[nodiscard]] std::string_view settings_text(ScanTwelveLabsModelMode value);
[[nodiscard]] std::string_view settings_text(ScanDownscaleTarget value);
[[nodiscard]] std::string_view settings_text(ScanFpsTarget value);

//! The value a text reads as (case-sensitive). Provider and grouping read any text:
//! an unlisted one is Unknown and None. The effort mode also reads its old names.
[[nodiscard]] AnalysisProvider read_analysis_provider(std::string_view text);
[[nodiscard]] ChartGroupBy read_chart_group_by(std::string_view text);
[[nodiscard]] std::optional<ChartBucket> read_chart_bucket(std::string_view text);
[[nodiscard]] std::optional<TimeRange> read_time_range(std::string_view text);
[[nodiscard]] std::optional<MetricAggregate> read_metric_aggregate(std::string_view text);
[[nodiscard]] std::optional<ScanPathTarget> read_scan_path_target(std::string_view text);
[[nodiscard]] std::optional<ScanEffortMode> read_scan_effort_mode(std::string_view text);
[[nodiscard]] std::optional<ScanTwelveLabsModelMode> read_scan_twelvelabs_model_mode(std::string_view text);
[[nodiscard]] std::optional<ScanDownscaleTarget> read_scan_downscale_target(std::string_view text);
[[nodiscard]] std::optional<ScanFpsTarget> read_scan_fps_target(std::string_view text);

// Records ----------------------------------------------------------------------

//! A named rectangle on the map that the library views filter by (degrees).
struct MapPositionFilter {
    double min_latitude = 0;
    double max_latitude = 0;
    double min_longitude = 0;
    double max_longitude = 0;
    std::string label;
    friend bool operator==(const MapPositionFilter&, const MapPositionFilter&) = default;
};

//! The network volume that holds the scan path, remembered to mount it again.
struct ScanPathNetworkVolume {
    std::string volume_root_path;
    std::string remount_url;
    friend bool operator==(const ScanPathNetworkVolume&, const ScanPathNetworkVolume&) = default;
};

struct UpdateCheckDownload {
    std::optional<std::string> path;
    std::optional<std::string> size;
    std::optional<std::string> sha256;
    friend bool operator==(const UpdateCheckDownload&, const UpdateCheckDownload&) = default;
};

//! The newest release the update service knows.
struct UpdateCheckLatestRelease {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> summary;
    std::vector<std::string> changes;
    std::vector<std::string> limitations;
    std::optional<UpdateCheckDownload> download;
    friend bool operator==(const UpdateCheckLatestRelease&, const UpdateCheckLatestRelease&) = default;
};

//! Each reads an object (unknown members skipped, a repeated one failing) or an array of
//! every field in declaration order.
[[nodiscard]] Result<MapPositionFilter> read_map_position_filter(JsonReader& reader);
[[nodiscard]] Result<ScanPathNetworkVolume> read_scan_path_network_volume(JsonReader& reader);
[[nodiscard]] Result<UpdateCheckDownload> read_update_check_download(JsonReader& reader);
[[nodiscard]] Result<UpdateCheckLatestRelease> read_update_check_latest_release(JsonReader& reader);

// Settings -------------------------------------------------------------------------

//! The user's persistent choices, one field per key of the file, in the file's order.
struct DesktopSettings {
    std::string first_run_at;
    AnalysisProvider provider = AnalysisProvider::Gemini;
    std::string provider_api_key;
    std::string gemini_api_key;
    std::string twelvelabs_api_key;
    ChartBucket bucket = ChartBucket::Daily;
    TimeRange range = TimeRange::Last7d;
    ChartGroupBy chart_group_by = ChartGroupBy::None;
    bool selected_runs = true;
    std::vector<std::string> selected_event_types;
    std::vector<std::string> selected_metric_names;
    std::vector<std::string> selected_drone_names;
    std::vector<std::string> selected_vtx_types;
    std::vector<std::string> selected_object_keys;
    std::vector<std::string> selected_location_keys;
    std::optional<MapPositionFilter> map_position_filter;
    MetricAggregate metric_aggregate = MetricAggregate::Average;
    std::string scan_path;
    std::optional<ScanPathNetworkVolume> scan_path_network_volume;
    ScanPathTarget scan_path_target = ScanPathTarget::Directory;
    ScanEffortMode scan_effort_mode = ScanEffortMode::Fast;
    ScanTwelveLabsModelMode scan_twelvelabs_model_mode = ScanTwelveLabsModelMode::Pegasus15;
    ScanDownscaleTarget scan_downscale_target = ScanDownscaleTarget::P320;
    ScanFpsTarget scan_fps_target = ScanFpsTarget::Fps10;
    bool scan_overwrite_existing = false;
    bool scan_replace_ts_with_mp4 = true;
    bool scan_automatic_location_matching = true;
    bool prevent_sleep_during_analysis = true;
    std::uint32_t min_run_duration_seconds = 60;
    std::uint32_t location_continuity_window_minutes = 10;
    float video_preview_volume = 1.0f;
    std::uint32_t timeline_seek_lead_seconds = 2;
    std::uint32_t timeline_event_dedupe_window_seconds = 10;
    std::uint32_t achievement_replay_before_seconds = 2;
    std::uint32_t achievement_replay_after_seconds = 3;
    bool achievement_replay_keep_playing = false;
    std::uint32_t achievement_replay_dedupe_window_seconds = 10;

    friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
};

//! The number of keys of the settings file.
inline constexpr std::size_t kDesktopSettingsKeyCount = 37;

//! Reads the settings from an object (keys in any order, unknown keys skipped at any
//! depth, missing keys defaulted) or from an array of at most 37 values in key order
//! (missing trailing values defaulted). A repeated key, a value of the wrong kind, an
//! unaccepted enumeration text, an out-of-range or fractional whole number, null for a
//! non-record, or a record missing a field fails the whole read with the reader's
//! line and column.
[[nodiscard]] Result<DesktopSettings> read_desktop_settings(JsonReader& reader);
//! The same over a whole text, which may hold only white space after the value.
[[nodiscard]] Result<DesktopSettings> parse_desktop_settings(std::string_view text);

//! The file's text: the 37 keys in order, two-space pretty form, no trailing newline.
[[nodiscard]] Result<std::string> serialize_desktop_settings(const DesktopSettings& settings);

//! After reading: an unknown provider becomes Gemini, a blank Gemini key takes a
//! non-blank provider key, and the provider key mirrors the selected provider's.
void correct_provider_keys(DesktopSettings& settings);
//! After reading: the preview volume into 0 to 1 (not finite gives 1) and the upper
//! limits of the window, lead and de-duplication settings.
void clamp_settings_limits(DesktopSettings& settings);
//! True when no chart series is selected: neither the runs nor an event type nor a metric.
[[nodiscard]] bool no_chart_series_selected(const DesktopSettings& settings);

//! RFC 3339 in UTC with "+00:00" and a fraction of 0, 3, 6 or 9 digits, the fewest that
//! hold the time exactly.
[[nodiscard]] std::string format_first_run_at(std::chrono::system_clock::time_point time);

//! A settings file that could not be used: why, and the name it is kept under (none when it
//! could not be moved aside).
struct UnusableSettingsFile {
    std::string reason;
    std::optional<std::filesystem::path> kept_as;

    friend bool operator==(const UnusableSettingsFile&, const UnusableSettingsFile&) = default;
};

//! Reads the file at `path`. A missing file gives the defaults; a file that cannot be
//! used (unreadable, not UTF-8, not one JSON value, any reader error) is renamed aside
//! to "<name>.invalid" (".invalid-<unix seconds>" when that is taken) with mode 0600, as it
//! may hold a key, noted in the runtime log and in `unusable`, and gives the defaults.
[[nodiscard]] DesktopSettings load_desktop_settings_file(const std::filesystem::path& path,
                                                         std::optional<UnusableSettingsFile>* unusable = nullptr);
//! The notice the window shows once at start for a settings file that could not be used.
[[nodiscard]] std::string unusable_settings_notice(const std::filesystem::path& path,
                                                   const UnusableSettingsFile& unusable);
//! What load_desktop_settings_file reads, without touching the file or the log: nothing when
//! the file is there but cannot be used.
[[nodiscard]] std::optional<DesktopSettings> peek_desktop_settings_file(const std::filesystem::path& path);

//! Writes the settings to `path` atomically with mode 0600, creating its folder first;
//! a failure is dropped (the next save tries again).
void write_desktop_settings_file(const std::filesystem::path& path, const DesktopSettings& settings);

}  // namespace orvane::desktop
