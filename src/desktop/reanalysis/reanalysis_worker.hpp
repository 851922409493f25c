// Reanalysis in the background: the worker that reanalyses one stored run and reads back what
// its result shows, its stage callback, and the drain that applies both to the main view.
#pragma once

#include "desktop/home/worker_events.hpp"
#include "processor/persistence/query_support.hpp"
#include "util/channel.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::ui {
template <class T>
class Context;
}

namespace orvane::desktop {

struct DesktopHome;

//! What one reanalysis worker owns.
struct ReanalysisWorkerInput {
    Sender<ReanalysisWorkerEvent> events;
    std::string job_id;
    std::string provider;  //!< "gemini" or "twelvelabs"
    processor::app::ReanalysisRequest request;
    processor::persistence::DatabaseLocation database;
    std::filesystem::path artifact_root;
    //! The view's location continuity window, for the run lookups after the job.
    std::int64_t continuity_window_seconds = 0;
    //! Whether the reanalysed run's details must be read too (its entry holds none).
    bool lookup_before = false;
    //! Runs the job; empty: the pipeline's reanalysis.
    ReanalysisRunFn run;
    //! Set by the campaign's Stop: the job gives up at its next check or provider transfer.
    std::shared_ptr<std::atomic<bool>> stop;
};

//! The worker body: the reanalysis, then (on success) the run lookups and the stored custom
//! context, sent as one Finished. The stop flag ends the job early with the stop text.
void reanalysis_thread(ReanalysisWorkerInput input);

//! The stage callback: sends Stage with the job id; a failed send is ignored.
void send_reanalysis_stage(const Sender<ReanalysisWorkerEvent>& events, const std::string& job_id,
                           std::uint8_t stage);

//! Applies the reanalysis messages: stage updates, the end of a job with its comparison, the
//! selection, the refresh and the context reload, the campaign's next step, a dead worker.
void drain_reanalysis_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! Marks the job's entry running and starts its worker; a thread that cannot be created
//! leaves the job failed with the system's reason and clears the busy flag.
void start_reanalysis_worker(DesktopHome& home, std::string job_id, processor::app::ReanalysisRequest request);
//! The first entry of the job: failed with `error`, its comparison dropped.
void mark_activity_failed(DesktopHome& home, std::string_view job_id, std::string error);

}  // namespace orvane::desktop
