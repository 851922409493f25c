// The messages of the scan and reanalysis workers as the main view keeps and drains them, the
// rows of the activity history and the reanalysis campaign record.
#pragma once

#include "core/service/video_details.hpp"
#include "desktop/run_summary.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/settings.hpp"
#include "processor/app/reanalysis.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::desktop {

//! The stage of a pipeline stage number; none past the last stage.
[[nodiscard]] inline std::optional<PipelineStage> pipeline_stage_from_code(std::uint8_t code) {
    if (code > static_cast<std::uint8_t>(PipelineStage::Retaxonomizing)) return std::nullopt;
    return static_cast<PipelineStage>(code);
}

//! One progress or status update of a scan.
struct ScanProgress {
    std::optional<std::uint64_t> input_bytes;     //!< the source file's size, in size reports only
    std::optional<std::uint64_t> prepared_bytes;  //!< the prepared provider input's size
    std::optional<std::string> file;              //!< absent for scan-wide updates
    std::optional<std::string> message;           //!< a notice, an error text or a stop text
    std::uint64_t current = 0;                    //!< files attempted so far
    std::uint64_t total = 0;                      //!< files resolved
    std::optional<PipelineStage> stage;           //!< absent for scan-wide updates
    ScanRunState state = ScanRunState::Starting;

    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

//! The totals of a scan that ended, normally or after a stop.
struct ScanSummary {
    std::optional<std::string> last_error;       //!< the latest file error or stop text
    std::optional<std::string> last_error_file;  //!< the file of the latest file error
    std::uint64_t attempted = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    bool stopped = false;
    std::uint64_t total = 0;          //!< files resolved
    std::uint64_t stopped_files = 0;  //!< the file a stop interrupted, counted apart from the failed ones

    friend bool operator==(const ScanSummary&, const ScanSummary&) = default;
};

//! A file's run was stored: the library has something new to show.
struct ScanFileStored {
    friend bool operator==(const ScanFileStored&, const ScanFileStored&) = default;
};

//! The scan could not start (provider refused, path unusable); the text says why.
struct ScanWorkerFailed {
    std::string error;
    friend bool operator==(const ScanWorkerFailed&, const ScanWorkerFailed&) = default;
};

//! The reachable scan path lies on this network share: it is stored for a later reconnect.
struct ScanVolumeFound {
    ScanPathNetworkVolume volume;
    friend bool operator==(const ScanVolumeFound&, const ScanVolumeFound&) = default;
};

//! The scan path is unreachable and its network share is being reconnected; the URL as shown.
struct ScanReconnecting {
    std::string shown_url;
    friend bool operator==(const ScanReconnecting&, const ScanReconnecting&) = default;
};

//! A message of the scan channel: the path's preflight notes, progress, then exactly one
//! summary or failure.
using ScanEvent =
    std::variant<ScanProgress, ScanSummary, ScanWorkerFailed, ScanVolumeFound, ScanReconnecting, ScanFileStored>;

//! One failed file of a scan as the overlay lists it.
struct ScanFileIssue {
    std::string file;         //!< the input's path, or "(unknown file)"
    std::string message;      //!< the error as shown to the user
    std::string raw_message;  //!< the worker's error text
    std::vector<std::string> hints;

    friend bool operator==(const ScanFileIssue&, const ScanFileIssue&) = default;
};

//! Where a job of the activity history stands.
//! A job a stop ended before its run was stored is Stopped, not Failed.
enum class ActivityState : std::uint8_t { Queued = 0, Running = 1, Completed = 2, Failed = 3, Stopped = 4 };

//! The count of one event key on the old and the new run.
struct ManeuverChange {
    std::string event_key;
    std::int64_t before = 0;
    std::int64_t after = 0;

    friend bool operator==(const ManeuverChange&, const ManeuverChange&) = default;
};

//! One reanalysis job of the scan overlay's activity history (newest first on the view).
struct ScanActivityEntry {
    //! The run's details when the job was queued: the "before" side of the comparison.
    std::optional<core::service::VideoDetails> details;
    std::string job_id;
    std::string run_id;  //!< the run being reanalysed
    std::string label;   //!< the model id shown in the stage texts
    std::string stage_text;
    std::vector<ManeuverChange> maneuver_changes;
    std::optional<std::string> result_text;  //!< the correction id of the outcome
    std::optional<std::string> new_run_id;
    std::optional<std::vector<RunSummaryRow>> summary_changes;
    std::optional<std::string> comparison_error;
    std::optional<std::string> error;
    ActivityState state = ActivityState::Queued;
    std::optional<PipelineStage> stage;  //!< absent while queued and once done
};

//! A new queued entry: "Queued (label)", no stage.
[[nodiscard]] ScanActivityEntry queued_activity_entry(std::optional<core::service::VideoDetails> details,
                                                      std::string job_id, std::string run_id, std::string label);

//! A reanalysis job entered a pipeline stage.
struct ReanalysisStage {
    std::string job_id;
    std::optional<PipelineStage> stage;
};

//! The end of a reanalysis job, with the database reads its drain shows: the details of the
//! reanalysed run (only when asked for) and of the new run, and the stored custom context;
//! the three are read on success only.
struct ReanalysisFinished {
    std::string job_id;
    Result<processor::app::ReanalysisOutcome> result;
    std::optional<Result<core::service::VideoDetails>> before;
    std::optional<Result<core::service::VideoDetails>> after;
    std::optional<Result<std::string>> user_context;
};

using ReanalysisWorkerEvent = std::variant<ReanalysisStage, ReanalysisFinished>;

//! Runs one reanalysis job with the provider id ("gemini" or "twelvelabs"), reporting its stages
//! and giving up when the stop check reports a stop.
using ReanalysisRunFn = std::function<Result<processor::app::ReanalysisOutcome>(
    std::string_view provider, const processor::app::ReanalysisRequest& request,
    const processor::app::ProgressStageCallback& on_stage, const processor::StopCheck& stop_check)>;

//! The details of a campaign's videos in scope order, or the first load's error.
struct CampaignPreparation {
    Result<std::vector<core::service::VideoDetails>> details;
};

//! One job of a reanalysis campaign.
struct ReanalyzeCampaignJob {
    std::string job_id;
    processor::app::ReanalysisRequest request;
};

//! The bulk reanalysis campaign: the jobs not yet started and its counts.
struct ReanalyzeCampaign {
    std::deque<ReanalyzeCampaignJob> queue;
    std::uint64_t total = 0;      //!< jobs the campaign started with; 0 while none runs
    std::uint64_t completed = 0;  //!< finished jobs; saturates
    std::uint64_t failed = 0;     //!< finished jobs that failed; saturates
    std::uint64_t stopped = 0;    //!< finished jobs a stop ended; saturates
    bool cancel_requested = false;

    [[nodiscard]] bool active() const { return total != 0 || !queue.empty(); }
};

//! The campaign count's only message: the count (none when it could not be made) and the key
//! of the scope it was made for.
struct CampaignScopeCount {
    std::optional<std::uint64_t> count;
    std::string key;

    friend bool operator==(const CampaignScopeCount&, const CampaignScopeCount&) = default;
};

//! The event keys of the two runs compared: each key trimmed and in ASCII lower case, counts of
//! equal keys added (a negative count adds 0), one row per key of either side, by key.
[[nodiscard]] std::vector<ManeuverChange> compare_maneuver_counts(const core::service::VideoDetails& before,
                                                                  const core::service::VideoDetails& after);

}  // namespace orvane::desktop
