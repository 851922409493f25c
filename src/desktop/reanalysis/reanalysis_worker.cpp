// The reanalysis worker, the activity entries it updates and its drain.
#include "desktop/reanalysis/reanalysis_worker.hpp"

#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "processor/app/process_input.hpp"
#include "processor/persistence/prompts.hpp"
#include "processor/provider_callbacks.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace orvane::desktop {
namespace {

constexpr const char* kDisconnectText = "Reanalysis worker disconnected unexpectedly before completion.";


std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    return a + b;
}

// The pointer refers to an element of activity_entries, so it must not be kept across a change of
// the list, such as the erase in reanalyze_campaign_summary. Null means the job has no entry in
// the history; callers then go on without one.
ScanActivityEntry* find_entry(DesktopHome& home, std::string_view job_id) {
    const auto found = std::find_if(home.scan.activity_entries.begin(), home.scan.activity_entries.end(),
                                    [&](const ScanActivityEntry& entry) { return entry.job_id == job_id; });
    return found == home.scan.activity_entries.end() ? nullptr : &*found;
}

// The earlier state comes from the entry's own details when it has them, otherwise from the
// worker's lookup; each side starts as a failure text that stands if nothing replaces it. Rows are
// filled when both sides are present. Otherwise one error is shown, and the before side's takes
// precedence.
void fill_comparison(ScanActivityEntry& entry, ReanalysisFinished& finished) {
    Result<core::service::VideoDetails> before = fail("Video info diff unavailable: run not found (" + entry.run_id + ").");
    if (entry.details) {
        before = *entry.details;
    } else if (finished.before) {
        before = std::move(*finished.before);
    }
    Result<core::service::VideoDetails> after = fail("Video info diff unavailable: missing video or run ids.");
    if (finished.after) after = std::move(*finished.after);
    if (before && after) {
        entry.summary_changes = run_summary_rows(*before, *after).rows;
        entry.maneuver_changes = compare_maneuver_counts(*before, *after);
    } else {
        entry.comparison_error = !before ? before.error() : after.error();
    }
}

// No value means the job did not succeed and nothing was loaded. With "A" last saved, "B" typed
// and "C" loaded, the saved text becomes "C" but the field keeps "B", so the next reload again
// sees an unsaved edit.
void reload_user_context(DesktopHome& home, std::optional<Result<std::string>> loaded) {
    if (!loaded) return;
    if (!*loaded) {
        home.tools.analysis_status_detail = std::move(loaded->error());
        home.tools.analysis_status = "Prompt reload failed";
        return;
    }
    // Text the user is typing is kept; it differs from what was last loaded or saved.
    const bool edited = DesktopHome::read_input_text(home.inputs.user_context) != home.tools.saved_custom_context;
    // Has to follow the comparison above, which needs the old saved text, and copies because the
    // loaded text is moved into the field further down.
    home.tools.saved_custom_context = **loaded;
    home.tools.analysis_status_detail.reset();
    if (edited) {
        home.tools.analysis_status = "User Custom Context kept: unsaved edits";
        return;
    }
    home.set_user_context_text(std::move(**loaded));
    home.tools.analysis_status = "User Custom Context reloaded";
}

void reload_corrections(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (!home.corrections_store) return;
    home.corrections_store.update(cx.app(), [](SelectedVideoCorrectionsStore& store,
                                               ui::Context<SelectedVideoCorrectionsStore>& scx) { store.clear(scx); });
    SelectedVideoCorrectionsStore::load(home, cx.app());
}

// In a campaign the running flag is left to advance_reanalyze_campaign, which keeps it true for
// the next job or clears it at the end. The caller passes campaign as it stood when the job ended.
void finish_job(DesktopHome& home, bool campaign, ui::Context<DesktopHome>& cx) {
    if (campaign) {
        advance_reanalyze_campaign(home, cx);
    } else {
        home.reanalysis.reanalysis_running = false;
    }
}

//! Whether a job that failed was ended by the pilot's stop rather than by a fault.
bool ended_by_stop(const ReanalysisFinished& finished, bool stop_asked) {
    // A job that succeeded despite a stop request counts as a success. For failures the text is
    // searched as well as the flag, so a stop message inside a longer error is recognised.
    if (finished.result) return false;
    const std::string& error = finished.result.error();
    return stop_asked || error.find(processor::app::kFileStopMessage) != std::string::npos ||
           error.find(processor::kProviderStopMessage) != std::string::npos;
}

// Handles the closing message of a job: release the slot, count the result, update the entry, then
// hand over to finish_job. That call comes last because in a campaign it may start the next job,
// or reset the counters and erase entries.
void apply_finished(DesktopHome& home, ReanalysisFinished& finished, ui::Context<DesktopHome>& cx) {
    // Read before the flag is released below; afterwards the request would be lost and the failure
    // judged by its text alone.
    const bool stop_asked = home.reanalysis.reanalysis_stop_request &&
                            home.reanalysis.reanalysis_stop_request->load(std::memory_order_relaxed);
    // These three must be emptied before finish_job: the next campaign job fills them again, and a
    // later reset would throw away that job's channel, id and stop flag.
    home.reanalysis.reanalysis_results.reset();
    home.reanalysis.active_reanalysis_job_id.reset();
    home.reanalysis.reanalysis_stop_request.reset();
    const bool campaign = home.reanalysis.reanalyze_campaign.active();
    const bool stopped = ended_by_stop(finished, stop_asked);
    if (campaign) {
        auto& counts = home.reanalysis.reanalyze_campaign;
        // Failed and stopped jobs count here as well as in their own counters; the summary relies
        // on that when it derives the successes.
        counts.completed = saturating_increment(counts.completed);
        if (stopped) {
            counts.stopped = saturating_increment(counts.stopped);
        } else if (!finished.result) {
            counts.failed = saturating_increment(counts.failed);
        }
    }
    if (stopped) {
        // Stopped as asked: no fault to report, and no issue row for it.
        home.reanalysis.reanalysis_status = "Reanalysis stopped";
        home.reanalysis.reanalysis_error.reset();
        if (ScanActivityEntry* entry = find_entry(home, finished.job_id)) {
            entry->state = ActivityState::Stopped;
            entry->stage_text = "Stopped (" + entry->label + ")";
            entry->stage.reset();
            entry->error.reset();
        }
        reload_corrections(home, cx);
        finish_job(home, campaign, cx);
        return;
    }
    if (!finished.result) {
        home.reanalysis.reanalysis_status = "Reanalysis failed";
        home.reanalysis.reanalysis_error = finished.result.error();
        mark_activity_failed(home, finished.job_id, finished.result.error());
        reload_corrections(home, cx);
        finish_job(home, campaign, cx);
        return;
    }
    const processor::app::ReanalysisOutcome& outcome = *finished.result;
    home.reanalysis.reanalysis_status = "Reanalysis complete";
    home.reanalysis.reanalysis_error.reset();
    if (ScanActivityEntry* entry = find_entry(home, finished.job_id)) {
        entry->state = ActivityState::Completed;
        entry->stage_text = "Completed (" + entry->label + ")";
        entry->stage.reset();
        entry->result_text = outcome.correction_id;
        entry->new_run_id = outcome.run_id;
        entry->summary_changes.reset();
        entry->comparison_error.reset();
        entry->maneuver_changes.clear();
        fill_comparison(*entry, finished);
    }
    // The selection moves to the new run if the user is still on that video; a different video
    // chosen during the job is left alone.
    if (home.selected_video_id == outcome.video_id) home.selected_run_id = outcome.run_id;
    auto& settings = home.settings;
    if (!settings.selected_runs && settings.selected_event_types.empty() && settings.selected_metric_names.empty()) {
        settings.selected_runs = true;
    }
    home.request_data_refresh(DesktopRefreshKind::Full, cx);
    // The job wrote a correction of the run: the side panel lists it.
    reload_corrections(home, cx);
    reload_user_context(home, std::move(finished.user_context));
    finish_job(home, campaign, cx);
}

}  // namespace

ScanActivityEntry queued_activity_entry(std::optional<core::service::VideoDetails> details, std::string job_id,
                                        std::string run_id, std::string label) {
    ScanActivityEntry entry;
    entry.details = std::move(details);
    entry.job_id = std::move(job_id);
    entry.run_id = std::move(run_id);
    entry.stage_text = "Queued (" + label + ")";
    entry.label = std::move(label);
    return entry;
}

// Counts are merged under the trimmed, lower-cased key, negative ones taken as zero. "Roll" 2 and
// " roll " 1 before and "ROLL" 4 after give one row "roll" with 3 and 4. The result is sorted by
// key, and keys with equal counts stay in it.
std::vector<ManeuverChange> compare_maneuver_counts(const core::service::VideoDetails& before,
                                                    const core::service::VideoDetails& after) {
    std::map<std::string, ManeuverChange> rows;
    const auto add = [&rows](const core::service::VideoDetails& details, std::int64_t ManeuverChange::*side) {
        for (const auto& count : details.event_counts) {
            std::string key = to_ascii_lower(trim(count.event_key));
            auto& row = rows[key];
            row.event_key = std::move(key);
            row.*side = saturating_add(row.*side, std::max<std::int64_t>(count.count, 0));
        }
    };
    add(before, &ManeuverChange::before);
    add(after, &ManeuverChange::after);
    std::vector<ManeuverChange> out;
    out.reserve(rows.size());
    for (auto& [key, row] : rows) out.push_back(std::move(row));
    return out;
}

void send_reanalysis_stage(const Sender<ReanalysisWorkerEvent>& events, const std::string& job_id,
                           std::uint8_t stage) {
    (void)events.send(ReanalysisStage{job_id, pipeline_stage_from_code(stage)});
}

// Runs on the worker's thread and blocks there until the job ends, passing stages on as they come.
// It sends one ReanalysisFinished last, for success and failure alike; if the thread ends without
// it, drain_reanalysis_results treats the disconnect as a failure.
void reanalysis_thread(ReanalysisWorkerInput input) {
    const Sender<ReanalysisWorkerEvent> stage_events = input.events;
    const std::string stage_job_id = input.job_id;
    const processor::app::ProgressStageCallback on_stage = [&stage_events, &stage_job_id](std::uint8_t stage) {
        send_reanalysis_stage(stage_events, stage_job_id, stage);
    };
    processor::StopCheck stop_check;
    // Relaxed order is enough: the flag is a lone signal and no other data is published through
    // it. Without a flag stop_check stays empty.
    if (input.stop) stop_check = [stop = input.stop] { return stop->load(std::memory_order_relaxed); };
    ReanalysisFinished finished{input.job_id,
                                input.run ? input.run(input.provider, input.request, on_stage, stop_check)
                                          : processor::app::run_native_provider_reanalyze_with_artifact_root(
                                                input.provider, input.request, input.database.url,
                                                input.database.auth_token, input.artifact_root, on_stage,
                                                stop_check),
                                std::nullopt, std::nullopt, std::nullopt};
    // The lookups below need the ids of a successful outcome, so a failed job is sent with all
    // three optionals empty.
    if (finished.result) {
        const auto& outcome = *finished.result;
        if (input.lookup_before) {
            finished.before = video_info_diff(input.database, input.continuity_window_seconds, outcome.video_id,
                                              input.request.run_id);
        }
        finished.after =
            video_info_diff(input.database, input.continuity_window_seconds, outcome.video_id, outcome.run_id);
        finished.user_context =
            processor::persistence::prompts::load_user_prompt_context(input.database.url, input.database.auth_token);
    }
    (void)input.events.send(std::move(finished));
}

// The caller sets reanalysis_running before the call; here it is only cleared, when no thread
// starts. The active id and stop flag are stored after a successful start, so they do not point at
// a job that never ran.
void start_reanalysis_worker(DesktopHome& home, std::string job_id, processor::app::ReanalysisRequest request) {
    bool lookup_before = true;
    home.reanalysis.campaign_stop_counts.reset();
    if (ScanActivityEntry* entry = find_entry(home, job_id)) {
        entry->state = ActivityState::Running;
        entry->stage_text = "Running (" + entry->label + ")";
        entry->stage = PipelineStage::Reading;
        // Queued campaign entries already carry their details, so the worker can skip loading the
        // earlier state; a job without an entry or details asks for it.
        lookup_before = !entry->details.has_value();
    }
    ReanalysisWorkerInput input;
    input.job_id = job_id;
    input.provider = std::string(provider_request_id(home.settings.provider));
    input.request = std::move(request);
    input.database.url = home.database_url;
    input.database.auth_token = home.auth_token;
    input.artifact_root = home.artifact_root;
    input.continuity_window_seconds = continuity_window_seconds(home.settings);
    input.lookup_before = lookup_before;
    input.run = home.reanalysis.reanalysis_runner;
    // A new flag per job keeps an earlier stop from reaching this one; it is shared between input
    // and home, so setting it through home is seen by the thread.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    input.stop = stop;
    auto started = start_worker(home.reanalysis.reanalysis_results,
                                [input = std::move(input)](Sender<ReanalysisWorkerEvent> sender) mutable {
                                    input.events = std::move(sender);
                                    reanalysis_thread(std::move(input));
                                });
    if (!started) {
        const std::string text = worker_start_failure_text("reanalysis", started.error());
        home.reanalysis.reanalysis_running = false;
        home.reanalysis.reanalysis_status = text;
        home.reanalysis.reanalysis_error = text;
        mark_activity_failed(home, job_id, text);
        update_sleep_prevention(home);
        return;
    }
    home.reanalysis.active_reanalysis_job_id = std::move(job_id);
    home.reanalysis.reanalysis_stop_request = std::move(stop);
}

void mark_activity_failed(DesktopHome& home, std::string_view job_id, std::string error) {
    ScanActivityEntry* entry = find_entry(home, job_id);
    if (entry == nullptr) return;
    entry->state = ActivityState::Failed;
    entry->stage_text = "Failed (" + entry->label + ")";
    entry->stage.reset();
    entry->summary_changes.reset();
    entry->maneuver_changes.clear();
    entry->comparison_error.reset();
    entry->error = std::move(error);
}

void drain_reanalysis_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // drained owns the messages, so apply_finished can reset the slot or start the next job in it
    // while this loop still runs.
    if (auto drained = drain_worker_slot(home.reanalysis.reanalysis_results)) {
        bool finished = false;
        for (auto& event : drained->messages) {
            if (auto* stage = std::get_if<ReanalysisStage>(&event)) {
                if (ScanActivityEntry* entry = find_entry(home, stage->job_id)) entry->stage = stage->stage;
                continue;
            }
            finished = true;
            apply_finished(home, std::get<ReanalysisFinished>(event), cx);
        }
        // Once a finished message was handled, a disconnect is the normal end of that thread.
        // Without the !finished test it would be charged to the next campaign job, which may
        // already be running in the slot.
        if (drained->disconnected && !finished && home.reanalysis.reanalysis_running) {
            home.reanalysis.reanalysis_running = false;
            home.reanalysis.reanalysis_results.reset();
            home.reanalysis.reanalysis_stop_request.reset();
            if (home.reanalysis.active_reanalysis_job_id) {
                mark_activity_failed(home, *home.reanalysis.active_reanalysis_job_id, kDisconnectText);
                home.reanalysis.active_reanalysis_job_id.reset();
            }
            home.reanalysis.reanalysis_status = "Reanalysis worker disconnected";
            home.reanalysis.reanalysis_error = kDisconnectText;
            if (home.reanalysis.reanalyze_campaign.active()) {
                auto& counts = home.reanalysis.reanalyze_campaign;
                counts.completed = saturating_increment(counts.completed);
                counts.failed = saturating_increment(counts.failed);
                // The campaign ends here rather than moving on. With two of five jobs done and the
                // third lost, no stop requested, the summary reads "canceled: 3/5 processed (2
                // succeeded, 1 failed)" and the waiting entries are removed.
                reanalyze_campaign_summary(home, true);
            }
        }
    }
    // Outside the if, so the sleep state is brought up to date on each drain, also when there was
    // nothing to take.
    update_sleep_prevention(home);
}

}  // namespace orvane::desktop
