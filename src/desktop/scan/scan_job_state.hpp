// The scan: its worker slot and stop flag, phase and progress, the path hooks and the network
// share lookup, the path choosers' prompt, the overlay and the activity history of scans and
// reanalyses.
#pragma once

#include "desktop/home/events.hpp"
#include "desktop/home/worker_events.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "desktop/settings.hpp"
#include "platform/path_prompt.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

//! The scan activity overlay's display state.
enum class ScanOverlayState : std::uint8_t { Hidden, Expanded, Collapsed };

//! What a scan start and the scan path chooser run; each empty one is the real thing (the
//! scan worker, the network drive reconnect on the real clock, the share of a path in this
//! process's mount table). Tests replace them.
struct ScanPathHooks {
    std::function<void(ScanRequest)> worker;
    std::function<std::optional<ScanPathNetworkVolume>(std::string_view)> detect_volume;
    std::function<Status(std::string_view, const ScanPathNetworkVolume&)> reconnect;
};

struct ScanJobState {
    std::string scan_status = "Scan idle";
    bool scan_running = false;
    WorkerSlot<ScanEvent> scan_events;
    //! While a scan runs: the timer that looks for its messages a few times a second, so that
    //! the window is drawn only when the scan said something.
    ui::Task scan_events_poll;
    std::shared_ptr<std::atomic<bool>> scan_stop_request;  //!< shared with the running scan
    ScanRunState scan_phase = ScanRunState::Idle;
    std::optional<PipelineStage> scan_stage;
    std::optional<std::string> scan_current_file;
    std::vector<std::string> scan_reached_files;     //!< files named, without consecutive repeats
    std::vector<ScanFileIssue> scan_issues;          //!< oldest first
    std::optional<std::string> scan_current_detail;  //!< the prepared sizes text
    std::uint64_t scan_processed = 0;
    std::uint64_t scan_total = 0;
    std::optional<std::string> scan_error;  //!< the last error or notice
    //! The counts of a scan a stop ended, as the overlay says them; none otherwise.
    std::optional<std::string> scan_stop_counts;
    //! The counts of a scan that ran to its end: stored, skipped and failed files.
    std::optional<std::string> scan_done_counts;
    //! When the list was last refreshed for a file a running scan stored, and whether a file
    //! stored since waits for the next one.
    std::optional<ui::Clock::time_point> scan_list_refreshed_at;
    bool scan_list_refresh_due = false;
    //! A start pressed while the credential store had not yet given the provider keys: it
    //! runs when they come.
    bool scan_start_waits_for_keys = false;
    ScanPathHooks scan_hooks;
    //! The scan path whose network share is still to be looked up (the newest one typed), and
    //! the one lookup on its way: the mount table and the path's canonical form are read on a
    //! worker, as a hung mount blocks them.
    std::optional<std::string> scan_volume_wanted_path;
    WorkerSlot<ScanVolumeLookup> scan_volume_results;
    //! The open prompt of the scan path's "Choose..."; dropping it drops the answer.
    std::optional<ui::Task> scan_path_prompt_task;
    std::vector<ScanActivityEntry> activity_entries;  //!< newest first
    //! The open prompt the path choosers ask; none on a desktop without one.
    std::shared_ptr<platform::PathPrompt> path_prompt;
    ScanOverlayState scan_overlay_state = ScanOverlayState::Hidden;
};

}  // namespace orvane::desktop
