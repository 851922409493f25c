/*
 * Runs a bulk reanalysis as a chain of single jobs, with no loop of its own. The chosen scope
 * becomes a list of video details, either straight from the selected video or through a
 * preparation worker whose answer a drain call picks up; that list becomes the queue plus matching
 * activity entries. Each advance takes one job off the front, and the reanalysis worker's drain
 * leads back to advance when that job ends. Counters, queue and running flags live in
 * home.reanalysis, and the closing summary reads the counters before it resets them.
 */
#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/reanalysis/reanalysis_worker.hpp"

#include "desktop/home/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/reanalysis/reanalysis_actions.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvane::desktop {
namespace {


// The error is replaced on each call, so passing std::nullopt clears whatever an earlier attempt
// left behind.
void set_status(DesktopHome& home, std::string status, std::optional<std::string> error) {
    home.tools.analysis_status = std::move(status);
    home.reanalysis.campaign_error = std::move(error);
}

std::string running_text(const ReanalyzeCampaign& campaign) {
    return "Reanalyze campaign running: " + std::to_string(campaign.completed) + "/" + std::to_string(campaign.total) +
           " completed";
}

//! Ends the running job's part of the campaign: no job runs, no channel is kept.
void stop_jobs(DesktopHome& home) {
    home.reanalysis.reanalysis_running = false;
    home.reanalysis.reanalysis_results.reset();
    home.reanalysis.active_reanalysis_job_id.reset();
    home.reanalysis.reanalysis_stop_request.reset();
}

}  // namespace

std::vector<core::service::VideoDetails> load_campaign_scope(const processor::persistence::DatabaseLocation& location,
                                                             std::int64_t continuity_window_seconds,
                                                             const std::vector<std::string>& video_ids,
                                                             std::string& error) {
    std::vector<core::service::VideoDetails> details;
    details.reserve(video_ids.size());
    for (const std::string& id : video_ids) {
        auto loaded = load_campaign_video_details(location, continuity_window_seconds, id);
        if (!loaded) {
            // All or nothing: details loaded so far are dropped, and the non-empty error is what
            // tells the caller this empty list from an empty scope.
            error = std::move(loaded.error());
            return {};
        }
        details.push_back(std::move(*loaded));
    }
    return details;
}

void start_reanalyze_campaign(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // campaign_preparing covers the gap in which details load and no job runs yet; without it a
    // second start would reuse the preparation slot while the first load is still in it.
    if (home.reanalysis.reanalysis_running || home.reanalysis.campaign_preparing) {
        set_status(home, "Reanalysis already in progress", "Finish the current reanalysis before starting another.");
        cx.notify();
        return;
    }
    std::vector<std::string> ids;
    switch (home.reanalysis.reanalyze_scope) {
        case ReanalyzeScope::SelectedVideo:
            if (home.selected_video_details) {
                queue_reanalyze_campaign(home, {*home.selected_video_details}, cx);
                return;
            }
            // An id without loaded details goes the worker's way as a list of one. With neither,
            // ids stays empty and the call below with an empty list reports that nothing matches.
            if (home.selected_video_id) ids.push_back(*home.selected_video_id);
            break;
        case ReanalyzeScope::FilteredVideos: ids = home.collect_filtered_video_ids(); break;
        case ReanalyzeScope::AllVideos:
            ids.reserve(home.library_rows.size());
            for (const auto& row : home.library_rows) ids.push_back(row.video_id);
            break;
    }
    if (ids.empty()) {
        queue_reanalyze_campaign(home, {}, cx);
        return;
    }
    // Location, window and ids are captured by value here, on the calling thread, so the worker
    // does not touch home while the UI changes it.
    auto started =
        start_worker(home.reanalysis.campaign_preparation, [location = library_location(home),
                                                            window = continuity_window_seconds(home.settings),
                                                            ids = std::move(ids)](Sender<CampaignPreparation> sender) {
            std::string error;
            auto details = load_campaign_scope(location, window, ids, error);
            CampaignPreparation prepared{error.empty() ? Result<std::vector<core::service::VideoDetails>>(
                                                             std::move(details))
                                                       : Result<std::vector<core::service::VideoDetails>>(
                                                             fail(std::move(error)))};
            (void)sender.send(std::move(prepared));
        });
    if (!started) {
        set_status(home, "Failed preparing reanalyze campaign",
                   "Failed to start the campaign preparation worker: " + started.error());
        cx.notify();
        return;
    }
    home.reanalysis.campaign_preparing = true;
    set_status(home, "Preparing reanalyze campaign...", std::nullopt);
    cx.notify();
}

void drain_campaign_preparation(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.reanalysis.campaign_preparation);
    if (!drained) return;
    // Messages are looked at before the disconnect flag: the worker sends one answer and ends, so
    // both can show up in the same drain, and the answer must win. No message and no disconnect
    // means the load is still going.
    if (drained->messages.empty()) {
        if (!drained->disconnected) return;
        home.reanalysis.campaign_preparation.reset();
        home.reanalysis.campaign_preparing = false;
        set_status(home, "Failed preparing reanalyze campaign",
                   "Campaign preparation worker disconnected unexpectedly.");
        cx.notify();
        return;
    }
    CampaignPreparation prepared = std::move(drained->messages.front());
    home.reanalysis.campaign_preparation.reset();
    home.reanalysis.campaign_preparing = false;
    if (!prepared.details) {
        set_status(home, "Failed preparing reanalyze campaign", std::move(prepared.details.error()));
        cx.notify();
        return;
    }
    queue_reanalyze_campaign(home, std::move(*prepared.details), cx);
}

void queue_reanalyze_campaign(DesktopHome& home, std::vector<core::service::VideoDetails> details,
                              ui::Context<DesktopHome>& cx) {
    if (details.empty()) {
        set_status(home, "No matching videos to reanalyze", std::nullopt);
        cx.notify();
        return;
    }
    const ReanalysisNotes notes = read_reanalysis_notes(home);
    const std::string label(reanalysis_model_label(home.settings.provider, home.reanalysis.reanalyze_gemini_effort,
                                                   home.reanalysis.reanalyze_twelvelabs_model));
    // One timestamp serves the whole batch and the index tells its jobs apart. The index counts
    // skipped videos too: with three videos and no path on the second, the jobs get indices 0 and
    // 2.
    const std::uint64_t millis = unix_millis(std::chrono::system_clock::now());
    std::deque<ReanalyzeCampaignJob> queue;
    // Entries are made in processing order and put in front of the history at once, newest
    // first, so the history shows the queued videos in reverse order.
    std::vector<ScanActivityEntry> entries;
    for (std::size_t i = 0; i < details.size(); ++i) {
        std::string path(trim(details[i].input_path.value_or("")));
        if (path.empty()) continue;
        std::string job_id = campaign_job_id(millis, i);
        queue.push_back({job_id, build_reanalysis_request(home, details[i], std::move(path), notes,
                                                          home.reanalysis.reanalyze_mode)});
        // Copied out before the call: the order in which arguments are evaluated is unspecified,
        // and the same call moves details[i] as a whole.
        std::string run_id = details[i].run_id;
        entries.push_back(queued_activity_entry(std::move(details[i]), std::move(job_id), std::move(run_id), label));
    }
    if (queue.empty()) {
        set_status(home, "No matching videos have a valid input path", std::nullopt);
        cx.notify();
        return;
    }
    home.scan.activity_entries.insert(home.scan.activity_entries.begin(), std::make_move_iterator(entries.rbegin()),
                                      std::make_move_iterator(entries.rend()));
    ReanalyzeCampaign& campaign = home.reanalysis.reanalyze_campaign;
    // Counts the jobs really queued, not the videos passed in, and has to be read before queue is
    // moved away below.
    campaign.total = queue.size();
    campaign.cancel_requested = false;
    campaign.completed = 0;
    campaign.failed = 0;
    campaign.queue = std::move(queue);
    save_reanalysis_model_as_scan_default(home);
    home.reanalysis.bulk_analyze_open = false;
    home.open_popovers.close_all();
    home.reanalysis.campaign_error.reset();
    home.scan.scan_overlay_state = ScanOverlayState::Expanded;
    advance_reanalyze_campaign(home, cx);
    cx.notify();
}

// Reached from queue_reanalyze_campaign for the first job and from the worker's finish_job once a
// job has ended. A cancel request wins over waiting jobs: with three jobs and a stop during the
// second, the third is not started and its entry goes with the summary.
void advance_reanalyze_campaign(DesktopHome& home, ui::Context<DesktopHome>&) {
    ReanalyzeCampaign& campaign = home.reanalysis.reanalyze_campaign;
    if (campaign.cancel_requested || campaign.queue.empty()) {
        stop_jobs(home);
        reanalyze_campaign_summary(home, campaign.cancel_requested);
        update_sleep_prevention(home);
        return;
    }
    ReanalyzeCampaignJob job = std::move(campaign.queue.front());
    campaign.queue.pop_front();
    // Must be true before the call: start_reanalysis_worker reports a failed start to this
    // function by clearing the flag, which is tested right after.
    home.reanalysis.reanalysis_running = true;
    start_reanalysis_worker(home, job.job_id, std::move(job.request));
    if (!home.reanalysis.reanalysis_running) {
        // No thread for the job: it counts as failed and the campaign ends as canceled.
        campaign.completed = saturating_increment(campaign.completed);
        campaign.failed = saturating_increment(campaign.failed);
        stop_jobs(home);
        reanalyze_campaign_summary(home, true);
        update_sleep_prevention(home);
        return;
    }
    update_sleep_prevention(home);
    home.tools.analysis_status = running_text(campaign);
}

// completed includes failed and stopped jobs, so successes are what is left after subtracting
// both. With total 10, completed 4, failed 1 and stopped 1, a requested stop gives "4/10 processed
// (2 succeeded, 1 failed, 1 stopped)". A total of zero means no campaign and changes nothing.
void reanalyze_campaign_summary(DesktopHome& home, bool canceled) {
    ReanalyzeCampaign& campaign = home.reanalysis.reanalyze_campaign;
    if (campaign.total == 0) return;
    const std::uint64_t ended = campaign.failed > UINT64_MAX - campaign.stopped ? UINT64_MAX
                                                                               : campaign.failed + campaign.stopped;
    const std::uint64_t succeeded = campaign.completed > ended ? campaign.completed - ended : 0;
    // The pilot's Stop ends the campaign as stopped, the job it interrupted counted apart.
    const bool stopped = canceled && campaign.cancel_requested;
    // Canceled without a request covers a worker that could not start or vanished; it shares the
    // counts but not the stopped wording or campaign_stop_counts.
    std::string text = stopped    ? "Reanalyze campaign stopped: "
                       : canceled ? "Reanalyze campaign canceled: "
                                  : "Reanalyze campaign complete: ";
    text += std::to_string(campaign.completed) + "/" + std::to_string(campaign.total) + " processed (" +
            std::to_string(succeeded) + " succeeded, " + std::to_string(campaign.failed) + " failed";
    if (stopped) {
        text += ", " + std::to_string(campaign.stopped) + " stopped";
        home.reanalysis.campaign_stop_counts =
            std::to_string(campaign.completed) + " of " + std::to_string(campaign.total) +
            (campaign.total == 1 ? " video" : " videos") + " processed: " + std::to_string(succeeded) +
            " succeeded, " + std::to_string(campaign.failed) + " failed, " + std::to_string(campaign.stopped) +
            " stopped";
    }
    home.tools.analysis_status = text + ")";
    // campaign refers to the live state, so this comes after both texts are built; it also
    // discards any jobs left in the queue.
    campaign = ReanalyzeCampaign{};
    std::erase_if(home.scan.activity_entries,
                  [](const ScanActivityEntry& entry) { return entry.state == ActivityState::Queued; });
}

std::uint64_t saturating_increment(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

}  // namespace orvane::desktop
