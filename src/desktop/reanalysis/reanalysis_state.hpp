// Reanalysis: the running job's slot and stop flag, the campaign, the choices both reanalysis
// dialogs share, and the bulk analysis dialog with its scope count.
#pragma once

#include "desktop/home/worker_events.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/settings.hpp"
#include "desktop/settings_enums.hpp"
#include "processor/app/reanalysis.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::desktop {

//! What the bulk analysis dialog reanalyses.
enum class ReanalyzeScope : std::uint8_t { SelectedVideo, FilteredVideos, AllVideos };
//! How deep a campaign reanalyses: the stored record only, or the provider again.
using ReanalyzeMode = processor::app::ReanalyzeMode;

struct ReanalysisState {
    std::string reanalysis_status = "Idle";
    bool reanalysis_running = false;
    WorkerSlot<ReanalysisWorkerEvent> reanalysis_results;
    std::optional<std::string> active_reanalysis_job_id;
    std::shared_ptr<std::atomic<bool>> reanalysis_stop_request;  //!< shared with the running reanalysis
    std::optional<std::string> reanalysis_error;
    ReanalyzeCampaign reanalyze_campaign;
    //! True while a reanalysis campaign runs.
    [[nodiscard]] bool campaign_running() const { return reanalyze_campaign.active(); }
    //! Runs one reanalysis job on its worker; empty: the pipeline's reanalysis.
    ReanalysisRunFn reanalysis_runner;
    //! The choices both reanalysis dialogs share; never saved.
    ScanEffortMode reanalyze_gemini_effort = ScanEffortMode::Fast;
    ScanTwelveLabsModelMode reanalyze_twelvelabs_model = ScanTwelveLabsModelMode::Pegasus15;
    ScanDownscaleTarget reanalyze_downscale_target = ScanDownscaleTarget::P320;
    ScanFpsTarget reanalyze_fps_target = ScanFpsTarget::Fps10;
    bool bulk_analyze_open = false;
    ReanalyzeScope reanalyze_scope = ReanalyzeScope::SelectedVideo;
    ReanalyzeMode reanalyze_mode = ReanalyzeMode::DeepRerun;
    std::optional<std::string> campaign_error;
    //! The counts of the campaign a stop ended, as the activity overlay says them; none once
    //! another job starts or the history is cleared.
    std::optional<std::string> campaign_stop_counts;
    //! The campaign's videos are being loaded on a worker; no job can start meanwhile.
    bool campaign_preparing = false;
    WorkerSlot<CampaignPreparation> campaign_preparation;
    //! The size of the dialog's scope: the key last counted, whether its count runs, the count,
    //! the count worker's channel and the flag that stops a count no longer wanted.
    std::optional<std::string> campaign_scope_key;
    bool campaign_scope_counting = false;
    std::optional<std::uint64_t> campaign_scope_count;
    WorkerSlot<CampaignScopeCount> campaign_scope_results;
    std::shared_ptr<std::atomic<bool>> campaign_scope_cancel;
};

}  // namespace orvane::desktop
