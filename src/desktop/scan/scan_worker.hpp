// The library scan in the background: the request the Scan page hands over, the worker that
// resolves, converts, skips and analyses the files, the progress callbacks it gives the
// pipeline, and the drain that turns its messages into the scan fields of the main view.
#pragma once

#include "desktop/home/worker_events.hpp"
#include "util/channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {
template <class T>
class Context;
}

namespace orvane::desktop {

struct DesktopHome;

//! The fixed tuning values of the visual location matching step.
struct ScanLocationMatchingParams {
    std::uint64_t anchor_frames = 5;
    std::uint64_t candidate_frames = 24;
    std::uint32_t embedding_dimensions = 768;
    float min_frame_score = 0.75f;
};

//! One scan job; the worker owns it for its whole run.
struct ScanRequest {
    Sender<ScanEvent> events;
    std::string provider;  //!< normalised before use
    std::string path;      //!< the file or folder to scan
    std::optional<std::string> artifact_root;  //!< absent: ".orvane-artifacts"
    std::optional<std::string> db;
    std::optional<std::string> model_override;
    std::optional<std::string> auth_token;  //!< never logged
    std::optional<float> fps;               //!< absent: 10.0
    std::optional<std::uint32_t> height;    //!< absent: 320
    ScanLocationMatchingParams location_matching_params;
    bool location_matching = false;
    bool overwrite = false;
    bool replace_ts_with_mp4 = false;
    std::shared_ptr<std::atomic<bool>> stop;
};

//! What the scan worker checks of the path before it scans, off the UI thread since a hung or
//! unmounted network drive blocks every call on it: a reachable path's network share is looked
//! up and reported; an unreachable path on the stored share is reconnected first, and the scan
//! fails when that fails. Empty functions are the real ones.
struct ScanPreflight {
    std::optional<ScanPathNetworkVolume> stored_volume;
    std::function<std::optional<ScanPathNetworkVolume>(std::string_view)> detect_volume;
    std::function<Status(std::string_view, const ScanPathNetworkVolume&)> reconnect;
};

//! Runs the preflight for `path`, sending its notes on `events`; false when the scan must not
//! start (the failure is sent).
bool run_scan_preflight(const std::string& path, const ScanPreflight& preflight, const Sender<ScanEvent>& events);

//! The three reporting callbacks of one file: each sends one progress message naming the file
//! and the worker's counts at that moment; a failed send is ignored.
struct ScanProgressReporter {
    Sender<ScanEvent> events;
    std::string file;
    const std::uint64_t* attempted = nullptr;
    const std::uint64_t* total = nullptr;
    //! The provider the scan runs on, as its back-off text names it.
    std::string_view provider_name = "Gemini";

    //! "{provider} rate/resource-limited. Retrying in {}s (scan continues automatically)."
    void report_scan_backoff(std::uint64_t seconds) const;
    void report_scan_prepared_sizes(std::optional<std::uint64_t> source_bytes,
                                    std::optional<std::uint64_t> prepared_bytes) const;
    void report_scan_stage(std::uint8_t stage) const;
};

//! The body of the scan worker thread; everything it reports goes over `request.events` and
//! the runtime log ("processor.scan").
void scan_worker_thread(ScanRequest request);

//! Starts the scan worker with a new channel and stop flag (the request's own are replaced):
//! the receiver and the flag go to the view, the scan runs. When no thread can be created the
//! slot and flag stay as they were, the scan is not running and the status says why.
void start_scan_worker(DesktopHome& home, ScanRequest request, std::optional<ScanPreflight> preflight = std::nullopt);

//! Applies every waiting scan message to the view, ends the scan on its summary, failure or a
//! disconnect, and keeps the sleep prevention in step (on every call).
void drain_scan_events(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The counts of a stopped scan as the overlay says them: "1 of 3 files done: 1 analysed, 0
//! skipped, 0 failed, 1 stopped".
[[nodiscard]] std::string stopped_scan_counts_text(const ScanSummary& summary);
//! "3 files: 0 stored, 3 skipped (already analysed), 0 failed" for a scan that ran to its end.
[[nodiscard]] std::string finished_scan_counts_text(const ScanSummary& summary);

//! "None", or "Some(\"...\")" with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string optional_debug_text(const std::optional<std::string>& value);

//! The size note of a prepared input: "5.00 MB → 1.00 MB".
[[nodiscard]] std::string prepared_sizes_text(std::uint64_t source_bytes, std::uint64_t prepared_bytes);

//! The name of a scan state as the log writes it ("FileError").
[[nodiscard]] std::string_view scan_state_debug_name(ScanRunState state);

//! "Failed to start the {kind} worker: " and the system's reason.
[[nodiscard]] std::string worker_start_failure_text(std::string_view kind, std::string_view reason);

}  // namespace orvane::desktop
