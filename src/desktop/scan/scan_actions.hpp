// Starting and following a scan from the window: the start handler (whose network-drive
// preflight runs on the scan worker), the scan form's choices and their labels, the path chooser's answer, the
// overlay's open state and the activity controls (stop, campaign stop, clear history).
// Every handler runs on the UI thread as an update of the main view and asks for a redraw.
#pragma once

#include "desktop/scan/scan_texts.hpp"
#include "desktop/settings.hpp"
#include "platform/path_prompt.hpp"
#include "ui/app.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;
using HomeContext = ui::Context<DesktopHome>;

//! Whether the file system answers for the path (a NUL in it names nothing). Blocks while a
//! network drive hangs: worker threads only.
[[nodiscard]] bool scan_path_reachable(std::string_view path);

//! One row of a model list: a provider with its TwelveLabs model or its Gemini effort, or the
//! local server.
using ScanModelOption = ProviderChoice;

//! "Gemini / gemini-3.5-flash", "Local Pi / llava".
[[nodiscard]] std::string scan_model_option_label(const ScanModelOption& option);
//! The label of the model the settings choose, in the same form.
[[nodiscard]] std::string scan_settings_model_label(const DesktopSettings& settings);
//! "Original", "480p", ... and "Original", "20", "10", "5", "1".
[[nodiscard]] std::string_view scan_downscale_label(ScanDownscaleTarget target);
[[nodiscard]] std::string_view scan_fps_label(ScanFpsTarget target);
//! The downscale rows: 480p and 360p for TwelveLabs, all six otherwise.
[[nodiscard]] std::vector<ScanDownscaleTarget> scan_downscale_options(AnalysisProvider provider);
//! The downscale a scan uses: for TwelveLabs 480p or else 360p, otherwise the setting.
[[nodiscard]] ScanDownscaleTarget effective_scan_downscale(const DesktopSettings& settings);
[[nodiscard]] std::vector<ScanFpsTarget> scan_fps_options();
//! The model rows of the configured providers, in order.
[[nodiscard]] std::vector<ScanModelOption> build_scan_model_options(const DesktopSettings& settings);
//! Whether a row is the settings' current choice.
[[nodiscard]] bool scan_model_option_selected(const ScanModelOption& option, const DesktopSettings& settings);

//! What a scan request takes from the settings: the provider id, the frame rate, the height
//! and the model override.
struct ScanRequestChoices {
    std::string provider;
    std::optional<float> fps;
    std::optional<std::uint32_t> height;
    std::optional<std::string> model_override;
};
[[nodiscard]] ScanRequestChoices scan_request_choices(const DesktopSettings& settings);

//! What a start says while the credential store has not given the provider keys yet.
inline constexpr std::string_view kScanWaitsForKeysText =
    "Waiting for the keyring's provider keys to start the scan.";
//! "Start scan". Refuses, with one status naming Settings → Providers, a provider whose key
//! resolves nowhere; waits, saying so, while the credential store has not given the keys.
void start_scan(DesktopHome& home, HomeContext& cx);

// The scan form --------------------------------------------------------------------------
void set_scan_path_target_file(DesktopHome& home, HomeContext& cx);
void set_scan_path_target_directory(DesktopHome& home, HomeContext& cx);
void select_scan_model_option(DesktopHome& home, const ScanModelOption& option, HomeContext& cx);
void select_scan_downscale_option(DesktopHome& home, ScanDownscaleTarget value, HomeContext& cx);
void select_scan_fps_option(DesktopHome& home, ScanFpsTarget value, HomeContext& cx);
//! "Choose...": asks the open prompt for a file or a folder, by the target setting; the
//! answer arrives through DesktopHome::choose_scan_path.
void open_scan_path_prompt(DesktopHome& home, HomeContext& cx);

// The overlay's open state -----------------------------------------------------------------
//! True while the overlay has anything to report, so a collapsed pill is drawn.
[[nodiscard]] bool scan_overlay_has_report(const DesktopHome& home);
void collapse_scan_overlay(DesktopHome& home, HomeContext& cx);
void close_scan_overlay(DesktopHome& home, HomeContext& cx);
void expand_scan_overlay(DesktopHome& home, HomeContext& cx);

// The activity controls ---------------------------------------------------------------------
void stop_scan(DesktopHome& home, HomeContext& cx);
void cancel_reanalyze_campaign(DesktopHome& home, HomeContext& cx);
void clear_activity_history(DesktopHome& home, HomeContext& cx);

void choose_scan_path(DesktopHome& home, platform::PathPromptReply reply, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
