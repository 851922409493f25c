/*
 * Turns the view's reanalysis choices into one job and launches it in two stages.
 * submit_reanalysis checks the selection, builds the request, records a queued entry and marks the
 * view as running; start_reanalysis_on_next_frame then starts the worker once the window has drawn
 * that state. The job id links both stages, since the second finds its activity entry by it. The
 * small mapping functions hold no state and translate enum choices into the optional values of the
 * request, where none means that nothing is asked for.
 */
#include "desktop/reanalysis/reanalysis_actions.hpp"
#include "desktop/reanalysis/reanalysis_worker.hpp"

#include "desktop/home/home.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <utility>

namespace orvane::desktop {
namespace {

using processor::app::ReanalyzeMode;

// Tests only for an empty string. Blank notes become none because read_reanalysis_notes passes
// text that is already trimmed.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

bool is_twelvelabs(AnalysisProvider provider) { return provider == AnalysisProvider::TwelveLabs; }

}  // namespace

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The clamp has to come before the cast: -1 turned into an unsigned 64-bit value would be
    // 18446744073709551615.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::string reanalysis_job_id(std::uint64_t millis) { return "reanalyze-" + std::to_string(millis); }

// The position keeps ids apart when jobs share one time value: 1000 with positions 0 and 1 gives
// "analysis-reanalyze-1000-0" and "analysis-reanalyze-1000-1".
std::string campaign_job_id(std::uint64_t millis, std::size_t position) {
    return "analysis-reanalyze-" + std::to_string(millis) + "-" + std::to_string(position);
}

std::string reanalysis_model_label(AnalysisProvider provider, ScanEffortMode effort,
                                   ScanTwelveLabsModelMode twelvelabs) {
    // Note the argument order: provider_model_id takes the TwelveLabs model before the effort, the
    // reverse of this function.
    return provider_model_id(provider, twelvelabs, effort);
}

std::optional<std::string> reanalysis_model_override(AnalysisProvider provider, ScanEffortMode effort,
                                                     ScanTwelveLabsModelMode twelvelabs,
                                                     std::optional<ReanalyzeMode> mode) {
    // An empty mode, as the dialog passes, does not compare equal to Shallow and so goes on to the
    // provider rules.
    if (mode == ReanalyzeMode::Shallow) return std::nullopt;
    // Every provider other than these two counts as Gemini. The Fast shortcut below applies only
    // to Gemini, so TwelveLabs returns its label even while the stored effort is Fast.
    const bool gemini = provider != AnalysisProvider::TwelveLabs && provider != AnalysisProvider::LocalPi;
    if (gemini && effort == ScanEffortMode::Fast) return std::nullopt;
    return reanalysis_model_label(provider, effort, twelvelabs);
}

std::optional<std::uint32_t> reanalysis_height(AnalysisProvider provider, ScanDownscaleTarget target) {
    // TwelveLabs always gets a height: Original and P160 both become 360, and only P480 gives 480.
    // The table below serves the other providers.
    if (is_twelvelabs(provider)) return target == ScanDownscaleTarget::P480 ? 480u : 360u;
    switch (target) {
        case ScanDownscaleTarget::Original: return std::nullopt;
        case ScanDownscaleTarget::P480: return 480u;
        case ScanDownscaleTarget::P360: return 360u;
        case ScanDownscaleTarget::P320: return 320u;
        case ScanDownscaleTarget::P240: return 240u;
        case ScanDownscaleTarget::P160: return 160u;
    }
    return std::nullopt;
}

// None stands for keeping the source rate, so a caller must not read it as 0 frames per second.
std::optional<float> reanalysis_fps(ScanFpsTarget target) {
    switch (target) {
        case ScanFpsTarget::Original: return std::nullopt;
        case ScanFpsTarget::Fps20: return 20.0f;
        case ScanFpsTarget::Fps10: return 10.0f;
        case ScanFpsTarget::Fps5: return 5.0f;
        case ScanFpsTarget::Fps1: return 1.0f;
    }
    return std::nullopt;
}

ReanalysisNotes read_reanalysis_notes(const DesktopHome& home) {
    // The values are matched to the struct's fields by position. All three have the same type, so
    // the compiler would not notice a swap.
    return {non_empty(DesktopHome::read_input_trimmed(home.inputs.reanalysis_wrong)),
            non_empty(DesktopHome::read_input_trimmed(home.inputs.reanalysis_expected)),
            non_empty(DesktopHome::read_input_trimmed(home.inputs.reanalysis_rules))};
}

// The path is passed separately because the caller has already trimmed and checked it;
// details.input_path is not read here. The mode affects the model and is stored in the request,
// while frame rate and height are set whatever the mode.
processor::app::ReanalysisRequest build_reanalysis_request(const DesktopHome& home,
                                                           const core::service::VideoDetails& details,
                                                           std::string input_path, const ReanalysisNotes& notes,
                                                           std::optional<ReanalyzeMode> mode) {
    const AnalysisProvider provider = home.settings.provider;
    processor::app::ReanalysisRequest request;
    request.video_id = details.video_id;
    request.run_id = details.run_id;
    request.input_path = std::move(input_path);
    request.wrong_notes = notes.wrong;
    request.expected_notes = notes.expected;
    request.rules_hints = notes.rules;
    request.model = reanalysis_model_override(provider, home.reanalysis.reanalyze_gemini_effort,
                                              home.reanalysis.reanalyze_twelvelabs_model, mode);
    request.downsample_fps = reanalysis_fps(home.reanalysis.reanalyze_fps_target);
    request.downscale_height = reanalysis_height(provider, home.reanalysis.reanalyze_downscale_target);
    // The fixed tuning of location matching is the record's own default.
    request.location_matching = home.settings.scan_automatic_location_matching;
    request.mode = mode;
    return request;
}

void save_reanalysis_model_as_scan_default(DesktopHome& home) {
    DesktopSettings& settings = home.settings;
    // The local server's model comes from the environment: there is nothing to keep.
    if (settings.provider == AnalysisProvider::LocalPi) return;
    if (is_twelvelabs(settings.provider)) {
        settings.scan_twelvelabs_model_mode = home.reanalysis.reanalyze_twelvelabs_model;
    } else {
        // The effort is derived back from the model id. If that id has no class, the function
        // returns before anything is changed or saved.
        const auto effort = gemini_model_class(reanalysis_model_label(
            settings.provider, home.reanalysis.reanalyze_gemini_effort, home.reanalysis.reanalyze_twelvelabs_model));
        if (!effort) return;
        settings.scan_effort_mode = *effort;
    }
    home.save_desktop_settings();
}

void push_reanalysis_activity(ScanJobState& scan, std::string job_id, const core::service::VideoDetails& details,
                              std::string model_label) {
    // New entries go to the front, so the newest job comes first. The insertion invalidates
    // references into a vector, one reason to look entries up by job id later.
    scan.activity_entries.insert(
        scan.activity_entries.begin(),
        queued_activity_entry(details, std::move(job_id), details.run_id, std::move(model_label)));
}

void submit_reanalysis(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx) {
    // Every refusal happens before the first change to the job state, so a refused submit leaves
    // only an error text and a redraw.
    const auto refuse = [&](const char* text) {
        home.reanalysis.reanalysis_error = text;
        cx.notify();
    };
    if (home.reanalysis.reanalysis_running || home.reanalysis.campaign_preparing)
        return refuse("A reanalysis task is already in progress.");
    if (!home.selected_video_details) return refuse("No selected video details.");
    const core::service::VideoDetails& details = *home.selected_video_details;
    // A path made only of spaces trims to empty and is refused like a missing one. The std::string
    // owns its text, so nothing points into the temporary made by value_or.
    std::string input_path(trim(details.input_path.value_or("")));
    if (input_path.empty()) return refuse("Selected video has no input path.");

    const ReanalysisNotes notes = read_reanalysis_notes(home);
    processor::app::ReanalysisRequest request =
        build_reanalysis_request(home, details, std::move(input_path), notes, std::nullopt);
    // The label is computed apart from request.model, which is empty for Gemini Fast; the overlay
    // can still name the model then.
    const std::string label(reanalysis_model_label(home.settings.provider, home.reanalysis.reanalyze_gemini_effort,
                                                   home.reanalysis.reanalyze_twelvelabs_model));

    // A job of the dialog is never counted as a campaign job.
    home.reanalysis.reanalyze_campaign = ReanalyzeCampaign{};
    save_reanalysis_model_as_scan_default(home);
    // Drops queued entries left from earlier work; running and finished ones stay. This must come
    // before the push below, or it would remove the new job's own entry.
    std::erase_if(home.scan.activity_entries,
                  [](const ScanActivityEntry& entry) { return entry.state == ActivityState::Queued; });
    std::string job_id = reanalysis_job_id(unix_millis(std::chrono::system_clock::now()));
    push_reanalysis_activity(home.scan, job_id, details, label);
    // Set now and not when the worker starts, so a second submit before the next frame is refused.
    home.reanalysis.reanalysis_running = true;
    home.reanalysis.reanalysis_status = "Starting reanalysis in scan overlay (" + label + ")";
    home.reanalysis.reanalysis_error.reset();
    home.reanalyze_modal_open = false;
    home.open_popovers.close_all();
    home.scan.scan_overlay_state = ScanOverlayState::Expanded;
    update_sleep_prevention(home);
    // The window first draws the closed dialog and the queued entry; the worker starts after.
    window.on_next_frame([weak = cx.weak_entity(), job_id = std::move(job_id),
                          request = std::move(request)](ui::Window&, ui::App& app) mutable {
        // The captures are moved out, which is why the lambda is mutable; it can deliver the
        // request only once.
        start_reanalysis_on_next_frame(weak, std::move(job_id), std::move(request), app);
    });
    cx.notify();
}

void start_reanalysis_on_next_frame(const ui::WeakEntity<DesktopHome>& home, std::string job_id,
                                    processor::app::ReanalysisRequest request, ui::App& app) {
    home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        // The request is moved, but job_id is passed on unmoved because the search below still
        // needs it.
        start_reanalysis_worker(h, job_id, std::move(request));
        const auto entry = std::find_if(h.scan.activity_entries.begin(), h.scan.activity_entries.end(),
                                        [&](const ScanActivityEntry& e) { return e.job_id == job_id; });
        // A worker that could not start has already marked its entry failed.
        if (entry != h.scan.activity_entries.end() && entry->state == ActivityState::Running) {
            // Only a running entry gets the new text, so a failure message already written by the
            // worker start is kept.
            entry->stage_text = "Running (" + entry->label + ")";
        }
        cx.notify();
    });
}

}  // namespace orvane::desktop
