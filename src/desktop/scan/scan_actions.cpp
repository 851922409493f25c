/*
 * Turns the settings and the scan path field into a running scan and changes the overlay's state
 * as the user starts, stops, collapses or clears. A start passes several gates in order (not
 * already running, a path, keys read, a key for the provider); each gate that stops it leaves its
 * own state and redraws, and only then is a request built and handed to the worker. Form handlers
 * write one choice into the settings, save and redraw. The state is shared through DesktopHome:
 * scan_running and reanalysis_running decide which controls act, and the stop flags carry a stop
 * to the running work.
 */
#include "desktop/scan/scan_actions.hpp"
#include "desktop/reanalysis/reanalysis_campaign.hpp"

#include "desktop/scan/scan_texts.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/path_choosers.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/network_volume.hpp"
#include "desktop/runtime_log.hpp"
#include "processor/app/env_files.hpp"
#include "processor/persistence/database.hpp"
#include "util/text.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// Both the start and the stop line are logged under this category.
constexpr std::string_view kScanCategory = "desktop.scan";

// One decimal is kept, so 20 frames per second reads "Some(20.0)"; snprintf cuts a longer text at
// the buffer's size instead of writing past it.
std::string fps_debug_text(const std::optional<float>& fps) {
    if (!fps) return "None";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Some(%.1f)", static_cast<double>(*fps));
    return buffer;
}

// A height of 480 reads "Some(480)", in the same form as the frame rate beside it in the log.
std::string height_debug_text(const std::optional<std::uint32_t>& height) {
    return height ? "Some(" + std::to_string(*height) + ")" : std::string("None");
}

//! The scan counters and the current item of a scan that did not start.
void reset_scan_progress(DesktopHome& home) {
    // Status, phase, error and current detail are left to the caller, which sets them to fit its
    // reason. The total must go back to 0, since scan_overlay_has_report takes any other total as
    // something to show.
    home.scan.scan_current_file.reset();
    home.scan.scan_stage.reset();
    home.scan.scan_processed = 0;
    home.scan.scan_total = 0;
}

// Callers change the setting in memory first, because the save takes no value of its own.
void save_and_notify(DesktopHome& home, HomeContext& cx) {
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace

// A row that carries no TwelveLabs model or no effort falls back to Pegasus15 or Fast, so that
// provider_model_id gets both arguments for every provider.
std::string scan_model_option_label(const ScanModelOption& option) {
    return std::string(analysis_provider_display_name(option.provider)) + " / " +
           provider_model_id(option.provider, option.twelvelabs_model_mode.value_or(ScanTwelveLabsModelMode::Pegasus15),
                             option.scan_effort.value_or(ScanEffortMode::Fast));
}

// Reads the model mode and the effort straight from the settings, so unlike a row's label it needs
// no fallbacks.
std::string scan_settings_model_label(const DesktopSettings& settings) {
    return std::string(analysis_provider_display_name(settings.provider)) + " / " +
           provider_model_id(settings.provider, settings.scan_twelvelabs_model_mode, settings.scan_effort_mode);
}

std::string_view scan_downscale_label(ScanDownscaleTarget target) {
    switch (target) {
        case ScanDownscaleTarget::Original: return "Original";
        case ScanDownscaleTarget::P480: return "480p";
        case ScanDownscaleTarget::P360: return "360p";
        case ScanDownscaleTarget::P320: return "320p";
        case ScanDownscaleTarget::P240: return "240p";
        case ScanDownscaleTarget::P160: return "160p";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new target gets no label.
    return "Original";
}

std::string_view scan_fps_label(ScanFpsTarget target) {
    switch (target) {
        case ScanFpsTarget::Original: return "Original";
        case ScanFpsTarget::Fps20: return "20";
        case ScanFpsTarget::Fps10: return "10";
        case ScanFpsTarget::Fps5: return "5";
        case ScanFpsTarget::Fps1: return "1";
    }
    // As for the downscale labels, this covers a value that names no enumerator.
    return "Original";
}

// The TwelveLabs rows are the two heights that scan_request_choices can send for it; a row added
// here needs its case there too.
std::vector<ScanDownscaleTarget> scan_downscale_options(AnalysisProvider provider) {
    if (provider == AnalysisProvider::TwelveLabs) return {ScanDownscaleTarget::P480, ScanDownscaleTarget::P360};
    return {ScanDownscaleTarget::Original, ScanDownscaleTarget::P480, ScanDownscaleTarget::P360,
            ScanDownscaleTarget::P320,     ScanDownscaleTarget::P240, ScanDownscaleTarget::P160};
}

// A stored 240p gives 360p for TwelveLabs, the height scan_request_choices sends as well. The
// setting itself is not changed, so another provider still gets 240p.
ScanDownscaleTarget effective_scan_downscale(const DesktopSettings& settings) {
    if (settings.provider != AnalysisProvider::TwelveLabs) return settings.scan_downscale_target;
    return settings.scan_downscale_target == ScanDownscaleTarget::P480 ? ScanDownscaleTarget::P480
                                                                       : ScanDownscaleTarget::P360;
}

// The rows do not depend on the provider, unlike the downscale rows.
std::vector<ScanFpsTarget> scan_fps_options() {
    return {ScanFpsTarget::Original, ScanFpsTarget::Fps20, ScanFpsTarget::Fps10, ScanFpsTarget::Fps5,
            ScanFpsTarget::Fps1};
}

// The keys found in the settings decide which providers get rows, so the list can change when a
// key does.
std::vector<ScanModelOption> build_scan_model_options(const DesktopSettings& settings) {
    return provider_choices(ProviderKeys::of(settings));
}

bool scan_model_option_selected(const ScanModelOption& option, const DesktopSettings& settings) {
    // An unknown provider is matched as Gemini, so the Gemini rows can still show a current
    // choice.
    const AnalysisProvider provider =
        settings.provider == AnalysisProvider::Unknown ? AnalysisProvider::Gemini : settings.provider;
    if (option.provider != provider) return false;
    // A row is compared only in the fields it carries. A Gemini row with an effort must match the
    // effort setting, while a row without one matches whatever effort is stored.
    if (option.scan_effort && *option.scan_effort != settings.scan_effort_mode) return false;
    if (option.twelvelabs_model_mode && *option.twelvelabs_model_mode != settings.scan_twelvelabs_model_mode) {
        return false;
    }
    return true;
}

// An empty optional means that the request names no value of its own. With Gemini, Fast effort,
// 480p and 5 frames per second the result has height 480 and fps 5.0 but no model override.
ScanRequestChoices scan_request_choices(const DesktopSettings& s) {
    ScanRequestChoices out;
    const bool twelvelabs = s.provider == AnalysisProvider::TwelveLabs;
    out.provider = std::string(provider_request_id(s.provider));
    if (twelvelabs) {
        out.model_override = provider_model_id(s.provider, s.scan_twelvelabs_model_mode, s.scan_effort_mode);
        // Every target but 480p becomes 360, Original included, so a TwelveLabs request has a
        // height in all cases.
        out.height = s.scan_downscale_target == ScanDownscaleTarget::P480 ? 480u : 360u;
    } else {
        // The local server is asked for the model its entry names.
        if (s.provider == AnalysisProvider::LocalPi || s.scan_effort_mode != ScanEffortMode::Fast) {
            // With Fast effort the override stays empty for the providers other than the local
            // server, and the request leaves the model open.
            out.model_override = provider_model_id(s.provider, s.scan_twelvelabs_model_mode, s.scan_effort_mode);
        }
        switch (s.scan_downscale_target) {
            // The height stays empty, so no downscale is asked for.
            case ScanDownscaleTarget::Original: break;
            case ScanDownscaleTarget::P480: out.height = 480; break;
            case ScanDownscaleTarget::P360: out.height = 360; break;
            case ScanDownscaleTarget::P320: out.height = 320; break;
            case ScanDownscaleTarget::P240: out.height = 240; break;
            case ScanDownscaleTarget::P160: out.height = 160; break;
        }
    }
    switch (s.scan_fps_target) {
        // The frame rate stays empty here in the same way.
        case ScanFpsTarget::Original: break;
        case ScanFpsTarget::Fps20: out.fps = 20.0f; break;
        case ScanFpsTarget::Fps10: out.fps = 10.0f; break;
        case ScanFpsTarget::Fps5: out.fps = 5.0f; break;
        case ScanFpsTarget::Fps1: out.fps = 1.0f; break;
    }
    return out;
}

void start_scan(DesktopHome& home, HomeContext& cx) {
    // A second start must not touch the state of the running scan, so it ends before the overlay,
    // the path and the counters are changed.
    if (home.scan.scan_running) {
        cx.notify();
        return;
    }
    home.scan.scan_overlay_state = ScanOverlayState::Expanded;
    // Comes before this start writes its own status and before the worker gets a new channel, with
    // which events still waiting in the old one would be dropped.
    drain_scan_events(home, cx);

    const std::string path = DesktopHome::read_input_trimmed(home.inputs.scan_path);
    // Returns before the setting is written, so an empty field does not replace the saved path.
    if (path.empty()) {
        home.scan.scan_status = "Scan path required";
        home.scan.scan_phase = ScanRunState::Idle;
        home.scan.scan_error.reset();
        reset_scan_progress(home);
        cx.notify();
        return;
    }
    // Saved before the key checks, so the path is kept even when the start has to wait or is
    // refused.
    home.settings.scan_path = path;
    home.save_desktop_settings();
    // The keys the credential store holds decide the provider and its key: the start waits for
    // them (a locked keyring waits for its password) and runs when they come.
    if (home.provider_keys.reading()) {
        // The return below keeps the start from reaching the key check, which could report a key
        // as missing while the store has yet to deliver it.
        home.scan.scan_start_waits_for_keys = true;
        home.scan.scan_status = std::string(kScanWaitsForKeysText);
        home.scan.scan_phase = ScanRunState::Idle;
        home.scan.scan_error.reset();
        cx.notify();
        return;
    }

    // The worker reads the .env files first; so does the key check, so that both see one key.
    processor::app::load_env();
    // Reported like a scan that failed before its first file: one issue, no worker.
    if (auto missing = missing_provider_key_text(ProviderKeys::of(home.settings), home.settings.provider)) {
        home.scan.scan_phase = ScanRunState::Failed;
        // The status copies the text before the next line moves it out of `missing`; the two lines
        // cannot change places.
        home.scan.scan_status = "Scan failed: " + *missing;
        home.scan.scan_error = std::move(*missing);
        // Cleared here because reset_scan_progress leaves the detail alone.
        home.scan.scan_current_detail.reset();
        reset_scan_progress(home);
        cx.notify();
        return;
    }

    const DesktopSettings& s = home.settings;
    ScanRequestChoices choices = scan_request_choices(s);
    ScanRequest request;
    // This is the trimmed text of the field, the same value that was just saved.
    request.path = path;
    request.provider = choices.provider;
    request.overwrite = s.scan_overwrite_existing;
    request.replace_ts_with_mp4 = s.scan_replace_ts_with_mp4;
    request.location_matching = s.scan_automatic_location_matching;
    request.location_matching_params = ScanLocationMatchingParams{};
    request.fps = choices.fps;
    request.height = choices.height;
    request.model_override = choices.model_override;
    request.db = home.database_url;
    request.auth_token = home.auth_token;
    // Set without a condition, which the log line below relies on when it dereferences the
    // optional.
    request.artifact_root = home.artifact_root.string();

    // Logged before the request is moved into the worker, after which its fields could no longer
    // be read. The database is written as database_location_for_log gives it, and the token is not
    // part of the line.
    append_runtime_log(kScanCategory,
                       "start path='" + path + "' provider='" + request.provider +
                           "' overwrite=" + bool_text(request.overwrite) +
                           " replace_ts_with_mp4=" + bool_text(request.replace_ts_with_mp4) +
                           " location_matching=" + bool_text(request.location_matching) +
                           " fps=" + fps_debug_text(request.fps) + " height=" + height_debug_text(request.height) +
                           " model_override=" + optional_debug_text(request.model_override) + " db='" +
                           processor::persistence::database_location_for_log(home.database_url) + "' artifacts='" +
                           *request.artifact_root + "' log='" + home.log_path.string() + "'");

    // The worker gets a new channel and stop flag; the old ones are dropped with their scan.
    // The path is checked (and its network drive reconnected) on the worker, before it scans.
    start_scan_worker(home, std::move(request),
                      ScanPreflight{home.settings.scan_path_network_volume, home.scan.scan_hooks.detect_volume,
                                    home.scan.scan_hooks.reconnect});
    // The flag tells whether the worker took the scan. If it did not, the status and phase are not
    // overwritten with "Starting scan...", and the last run's issues and counts stay.
    if (home.scan.scan_running) {
        home.scan.scan_status = "Starting scan...";
        home.scan.scan_phase = ScanRunState::Starting;
        home.scan.scan_error.reset();
        home.scan.scan_issues.clear();
        home.scan.scan_current_file.reset();
        home.scan.scan_stage.reset();
        home.scan.scan_current_detail.reset();
        home.scan.scan_processed = 0;
        home.scan.scan_total = 0;
        // From here on the records of earlier runs go: files reached, stop and done counts, and
        // the refresh state of the list. Left in place, they would be counted as part of the new
        // scan.
        home.scan.scan_reached_files.clear();
        home.scan.scan_stop_counts.reset();
        home.scan.scan_done_counts.reset();
        // Belongs to the reanalysis state but is reported in the same overlay, so a new scan
        // clears it too.
        home.reanalysis.campaign_stop_counts.reset();
        home.scan.scan_list_refreshed_at.reset();
        home.scan.scan_list_refresh_due = false;
    }
    // Called whether or not the worker started, and after the flags are settled.
    update_sleep_prevention(home);
    cx.notify();
}

// The scan form ----------------------------------------------------------------------------

void set_scan_path_target_file(DesktopHome& home, HomeContext& cx) {
    // Decides what the next open prompt offers; a path already in the field stays as it is.
    home.settings.scan_path_target = ScanPathTarget::File;
    save_and_notify(home, cx);
}

void set_scan_path_target_directory(DesktopHome& home, HomeContext& cx) {
    // The counterpart of the file target: open_scan_path_prompt then asks for folders.
    home.settings.scan_path_target = ScanPathTarget::Directory;
    save_and_notify(home, cx);
}

void select_scan_model_option(DesktopHome& home, const ScanModelOption& option, HomeContext& cx) {
    DesktopSettings& s = home.settings;
    s.provider = option.provider;
    // Only the fields that the row carries are written, so picking a TwelveLabs model keeps the
    // Gemini effort for a later switch back.
    if (option.scan_effort) s.scan_effort_mode = *option.scan_effort;
    if (option.twelvelabs_model_mode) s.scan_twelvelabs_model_mode = *option.twelvelabs_model_mode;
    const bool twelvelabs = option.provider == AnalysisProvider::TwelveLabs;
    // Here the setting itself is changed: a stored 240p becomes 360p and stays so after a switch
    // back to Gemini. The form thus shows the height that the request will use.
    if (twelvelabs && s.scan_downscale_target != ScanDownscaleTarget::P480 &&
        s.scan_downscale_target != ScanDownscaleTarget::P360) {
        s.scan_downscale_target = ScanDownscaleTarget::P360;
    }
    // The key as held in memory; the save writes "" for a key the credential store holds.
    s.provider_api_key = twelvelabs ? s.twelvelabs_api_key : s.gemini_api_key;
    save_and_notify(home, cx);
}

void select_scan_downscale_option(DesktopHome& home, ScanDownscaleTarget value, HomeContext& cx) {
    // Stored as given; effective_scan_downscale and scan_request_choices fit it to the provider
    // when it is read.
    home.settings.scan_downscale_target = value;
    save_and_notify(home, cx);
}

void select_scan_fps_option(DesktopHome& home, ScanFpsTarget value, HomeContext& cx) {
    // Takes effect with the next start, since a request copies the frame rate when it is built.
    home.settings.scan_fps_target = value;
    save_and_notify(home, cx);
}

void open_scan_path_prompt(DesktopHome& home, HomeContext& cx) {
    platform::PathPromptOptions options;
    // The target turns on one of the two kinds: File gives files without directories, Directory
    // the reverse.
    options.files = home.settings.scan_path_target == ScanPathTarget::File;
    options.directories = home.settings.scan_path_target == ScanPathTarget::Directory;
    options.multiple = false;
    options.prompt = "Choose";
    // The task must be kept, since dropping it drops the answer. Opening another prompt replaces
    // the task, and with it the earlier prompt's answer.
    home.scan.scan_path_prompt_task = choose_scan_path_task(home, std::move(options), cx);
}

void choose_scan_path(DesktopHome& home, platform::PathPromptReply reply, ui::Context<DesktopHome>& cx) {
    // Cleared ahead of the returns below, so a finished task is not kept whatever the answer was.
    home.scan.scan_path_prompt_task.reset();
    // A cancel is no failure: the path, the status and the view stay as they were.
    if (std::holds_alternative<platform::PathPromptCancelled>(reply)) return;
    if (std::holds_alternative<platform::PathPromptClosed>(reply)) {
        home.scan.scan_status = "Scan path selection failed: oneshot canceled";
        cx.notify();
        return;
    }
    if (const auto* failed = std::get_if<platform::PathPromptFailed>(&reply)) {
        home.scan.scan_status = "Scan path selection failed: " + failed->error;
        cx.notify();
        return;
    }
    // std::get throws if the reply holds another alternative, so each other kind must have
    // returned above; a new kind of reply needs its own branch before this line.
    const auto& paths = std::get<std::vector<std::filesystem::path>>(reply);
    if (paths.empty()) return;
    // One path was asked for, so the first is taken. It is trimmed like the typed path in
    // start_scan, and a path of blanks alone changes nothing.
    const std::string path(trim(utf8_lossy(paths.front().string())));
    if (path.empty()) return;
    HomeTextInput& input = home.inputs.scan_path;
    input.state.text = path;
    // Caret and anchor both go to the end, which leaves no selection. Offsets from a longer
    // earlier text could otherwise lie past the new one; "/media/a" puts both at 8.
    input.state.caret = input.state.anchor = path.size();
    home.settings.scan_path = path;
    // Its network share is looked up on a worker, as for a typed path.
    home.settings.scan_path_network_volume.reset();
    // The share of the previous path was cleared above, so a start before the lookup answers hands
    // the preflight no share instead of the wrong one.
    home.scan.scan_volume_wanted_path = path;
    home.start_scan_volume_lookup();
    home.scan.scan_status = "Scan path selected";
    home.save_desktop_settings();
    cx.notify();
}

// The overlay's open state -------------------------------------------------------------------

bool scan_overlay_has_report(const DesktopHome& home) {
    // A start refused for a missing key has a total of 0 but still counts, through its Failed
    // phase and its error. "Scan path required" leaves the phase Idle and no error, so by itself
    // it is no report.
    return home.scan.scan_running || home.reanalysis.reanalysis_running || home.scan.scan_total != 0 ||
           home.scan.scan_phase != ScanRunState::Idle || home.scan.scan_error.has_value() ||
           !home.scan.scan_issues.empty() || !home.scan.activity_entries.empty();
}

void collapse_scan_overlay(DesktopHome& home, HomeContext& cx) {
    // With nothing to report the overlay disappears instead of shrinking to an empty pill.
    home.scan.scan_overlay_state =
        scan_overlay_has_report(home) ? ScanOverlayState::Collapsed : ScanOverlayState::Hidden;
    cx.notify();
}

void close_scan_overlay(DesktopHome& home, HomeContext& cx) {
    // Differs from collapsing in that a finished scan's report is hidden too; work that still runs
    // keeps its pill, so it stays in sight.
    home.scan.scan_overlay_state = home.scan.scan_running || home.reanalysis.reanalysis_running
                                       ? ScanOverlayState::Collapsed
                                       : ScanOverlayState::Hidden;
    cx.notify();
}

void expand_scan_overlay(DesktopHome& home, HomeContext& cx) {
    // Needs no report, so the overlay can be opened before any scan has run.
    home.scan.scan_overlay_state = ScanOverlayState::Expanded;
    cx.notify();
}

// The activity controls -----------------------------------------------------------------------

void stop_scan(DesktopHome& home, HomeContext& cx) {
    if (home.scan.scan_running && home.scan.scan_stop_request) {
        // Relaxed order is enough, because the flag passes on nothing but itself. The worker ends
        // at its own pace, so scan_running stays true here.
        home.scan.scan_stop_request->store(true, std::memory_order_relaxed);
        append_runtime_log(kScanCategory, "stop requested");
        home.scan.scan_status = "Stopping scan...";
        // The Stopping phase also disables the Stop button of the activity section until the scan
        // ends.
        home.scan.scan_phase = ScanRunState::Stopping;
        home.scan.scan_error.reset();
    }
    cx.notify();
}

void cancel_reanalyze_campaign(DesktopHome& home, HomeContext& cx) {
    ReanalyzeCampaign& campaign = home.reanalysis.reanalyze_campaign;
    // A running reanalysis passes this check even when its campaign total is 0, so it can be
    // stopped by the same handler.
    if (campaign.total == 0 && !home.reanalysis.reanalysis_running) {
        home.tools.analysis_status = "No active reanalyze campaign";
        cx.notify();
        return;
    }
    // Set before the summary below is made, and read by the activity section to disable its Stop
    // button.
    campaign.cancel_requested = true;
    // Takes away the videos not yet begun; the one in progress is reached through its stop flag.
    campaign.queue.clear();
    if (home.reanalysis.reanalysis_running) {
        // The running job ends at its pipeline's next check, a provider request included.
        if (home.reanalysis.reanalysis_stop_request)
            home.reanalysis.reanalysis_stop_request->store(true, std::memory_order_relaxed);
        home.tools.analysis_status = "Cancel requested. Campaign will stop after current video.";
    } else {
        // No job is running whose end could close the campaign, so the summary is made at once.
        reanalyze_campaign_summary(home, true);
    }
    cx.notify();
}

void clear_activity_history(DesktopHome& home, HomeContext& cx) {
    // Running work still adds to these records, so they are cleared only when both kinds of
    // analysis are at rest.
    if (home.scan.scan_running || home.reanalysis.reanalysis_running) {
        home.scan.scan_status = "Cannot clear history while analysis is running";
        cx.notify();
        return;
    }
    home.scan.activity_entries.clear();
    home.scan.scan_issues.clear();
    home.scan.scan_error.reset();
    home.reanalysis.campaign_stop_counts.reset();
    home.scan.scan_status = "Activity history cleared";
    // An expanded overlay stays open, where the new status can be read; a collapsed pill goes with
    // the history it stood for.
    if (home.scan.scan_overlay_state == ScanOverlayState::Collapsed)
        home.scan.scan_overlay_state = ScanOverlayState::Hidden;
    cx.notify();
}

bool scan_path_reachable(std::string_view path) {
    // The file-status call would cut a path at its first NUL.
    if (path.find('\0') != std::string_view::npos) return false;
    // With an error code the call reports a failure here instead of throwing. The file type it
    // returns is not used, so a file and a folder are treated alike.
    std::error_code ec;
    (void)std::filesystem::status(std::filesystem::path(path), ec);
    return !ec;
}

}  // namespace orvane::desktop
