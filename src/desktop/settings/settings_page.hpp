// The Settings page: the list of eight sections beside the panel of the chosen one, each
// section's body, and the handlers its controls run. Every handler runs inside an update of
// the main view, computes from the value the control showed when the page was built, writes
// its key of the settings at once and saves the settings file.
#pragma once

#include "desktop/settings/settings_section.hpp"
#include "desktop/settings.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct SettingsPageLocations;
using HomeContext = ui::Context<DesktopHome>;

// Section bodies ------------------------------------------------------------------------
[[nodiscard]] ui::Element render_settings_section_button(SettingsSection section, std::size_t index, bool active,
                                                         ui::WeakEntity<DesktopHome> home);
[[nodiscard]] ui::Element render_provider_settings(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_scan_defaults_settings(const DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_timeline_settings(const DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_location_settings(const DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_replay_settings(const DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_chart_defaults_settings(DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_power_settings(const DesktopHome& home, HomeContext& cx);
[[nodiscard]] ui::Element render_storage_settings(const SettingsPageLocations& locations, ui::Window& window,
                                                  HomeContext& cx);

// Page frame, Timeline and Location ------------------------------------------------------
void select_settings_section(DesktopHome& home, SettingsSection section, HomeContext& cx);
//! The counters' new values: a step from the shown value, saturating, then at most `max`.
[[nodiscard]] std::uint32_t settings_counter_decrement(std::uint32_t shown, std::uint32_t max);
[[nodiscard]] std::uint32_t settings_counter_increment(std::uint32_t shown, std::uint32_t max);
void set_timeline_seek_lead_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
//! Stores the window, keeps the focused timeline event inside the events still shown.
void set_timeline_event_dedupe_window_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
//! At most 1440; false when unchanged. Else saves, reloads the selected video's data with the
//! new gap and asks for a Shared refresh.
bool set_location_continuity_window_minutes(DesktopHome& home, std::uint32_t minutes, HomeContext& cx);
void toggle_automatic_location_matching(DesktopHome& home, bool shown, HomeContext& cx);

// Providers ------------------------------------------------------------------------------
//! "Paste Gemini API key", "Paste TwelveLabs API key": the key input's placeholder.
[[nodiscard]] std::string provider_key_placeholder(AnalysisProvider provider);
//! Eight asterisks up to 8 characters; else the first 4, one "*" per character beyond 8, the
//! last 4; of the trimmed key, counted in code points.
[[nodiscard]] std::string mask_api_key(std::string_view key);
void add_provider(DesktopHome& home, ui::Window& window, HomeContext& cx);
void edit_provider_key(DesktopHome& home, AnalysisProvider provider, ui::Window& window, HomeContext& cx);
void choose_edited_provider(DesktopHome& home, AnalysisProvider provider, HomeContext& cx);
void finish_provider_key_edit(DesktopHome& home, ui::Window& window, HomeContext& cx);
//! The help line under the Providers section.
inline constexpr std::string_view kProviderHelpText =
    "Each provider key is stored as an enabled connection. There is no provider priority here; scan and "
    "reanalysis controls choose the provider and model for each job. A key saved here is used first; Gemini falls "
    "back to GEMINI_API_KEY or GOOGLE_API_KEY and TwelveLabs to TWELVELABS_API_KEY, from the environment or a .env "
    "file. The local chat-model server is offered when LOCAL_PI_BASE_URL is set; it needs no key.";
//! The note under the key row when no system keyring runs.
inline constexpr std::string_view kNoKeyringNote =
    "No system keyring is running; this key is kept in the settings file, readable only by you.";
//! The note when the keyring runs but stayed locked (its unlock was cancelled) or refused a key.
inline constexpr std::string_view kKeyringRefusedNote =
    "The system keyring did not take the key (it stayed locked or refused it); this key is kept in the "
    "settings file, readable only by you.";
//! What the Providers section says until the keyring has given the keys.
inline constexpr std::string_view kKeyringWaitText =
    "Reading the provider keys from the system keyring; unlock it if it asks for your password.";

// Scan defaults ------------------------------------------------------------------------
void set_scan_path_target(DesktopHome& home, ScanPathTarget value, HomeContext& cx);
void set_scan_effort_mode(DesktopHome& home, ScanEffortMode value, HomeContext& cx);
void set_scan_twelvelabs_model_mode(DesktopHome& home, ScanTwelveLabsModelMode value, HomeContext& cx);
void set_scan_downscale_target(DesktopHome& home, ScanDownscaleTarget value, HomeContext& cx);
void set_scan_fps_target(DesktopHome& home, ScanFpsTarget value, HomeContext& cx);
void toggle_scan_overwrite_existing(DesktopHome& home, bool shown, HomeContext& cx);
void toggle_scan_replace_ts_with_mp4(DesktopHome& home, bool shown, HomeContext& cx);

// System ---------------------------------------------------------------------------------
//! The stored volume as a whole percentage: round(f x 100), halves up; below 0 counts as 0,
//! above 1 or not finite as 1.
[[nodiscard]] std::uint32_t displayed_volume_percent(float volume);
void toggle_prevent_sleep_during_analysis(DesktopHome& home, bool shown, HomeContext& cx);
void set_min_run_duration_from_settings(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
void set_video_preview_volume_percent(DesktopHome& home, std::uint32_t percent, HomeContext& cx);

// Maneuvers ------------------------------------------------------------------------------
void set_achievement_replay_before_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
void set_achievement_replay_after_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
//! Rebuilds the visible list of the opened maneuver and keeps the focus and the replay
//! position inside it (both unset when it is empty).
void set_achievement_replay_dedupe_window_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx);
void toggle_achievement_replay_keep_playing(DesktopHome& home, bool shown, HomeContext& cx);

// Charts & Filters -----------------------------------------------------------------------
void set_chart_bucket(DesktopHome& home, ChartBucket value, HomeContext& cx);
void set_chart_range(DesktopHome& home, TimeRange value, HomeContext& cx);
void set_metric_aggregate(DesktopHome& home, MetricAggregate value, HomeContext& cx);
void set_chart_group_by(DesktopHome& home, ChartGroupBy value, HomeContext& cx);
//! Empties the six selection lists (runs and the map area kept) and asks for a Shared refresh.
void clear_shared_filters(DesktopHome& home, HomeContext& cx);
//! "runs={}, events={}, metrics={}, drones={}, vtx={}, objects={}, locations={}".
[[nodiscard]] std::string shared_filter_summary(const DesktopSettings& settings);

}  // namespace orvane::desktop
