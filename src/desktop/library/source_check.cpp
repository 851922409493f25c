/*
 * Finds out on a worker thread whether a video's source file can be read, reconnecting its network
 * share if need be, and turns the answer into a preview source or an unavailable notice.
 * check_selected_source and go_online pick the path and the preview second, start_source_check
 * starts the worker, and drain_source_check_results applies its answer to DesktopHome. The pending
 * path and the receiver belong together: an answer counts only while its path is the pending one,
 * and both are then cleared.
 */
#include "desktop/library/source_check.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/library/source_availability.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/network_volume.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

#include <cmath>
#include <sys/stat.h>

namespace orvane::desktop {
namespace {

//! The file's metadata can be read: it exists and its share answers.
bool metadata_readable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

//! Whole seconds of a clock text, rounded down; 0 when it does not parse or is negative.
std::uint64_t whole_seconds_of(std::string_view clock_text) {
    // 75.9 seconds gives 75. The finite and negative tests come before the cast, because
    // converting NaN, infinity or a value such as -5 to an unsigned integer is undefined.
    const auto seconds = parse_clock_seconds(clock_text);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return 0;
    return static_cast<std::uint64_t>(std::floor(*seconds));
}

}  // namespace

// A readable file returns what `detect` finds, which is an empty optional when it finds no share.
// An unreadable one fails at once unless a network volume can be worked out for its path; only
// then is a reconnect tried, and its error becomes the result. `detect` is a parameter, so the
// detection can be replaced.
Result<std::optional<ScanPathNetworkVolume>> check_source_path(std::string_view path,
                                                               const std::optional<ScanPathNetworkVolume>& known,
                                                               const NetworkVolumeDetector& detect) {
    const std::string file(path);
    if (metadata_readable(file)) return detect(file);
    const auto volume = network_volume_for_scan_path(path, known);
    if (!volume) return fail("Video source is unavailable: " + file);
    if (auto reconnected = reconnect_scan_volume(path, *volume); !reconnected) return fail(reconnected.error());
    // When detection finds nothing after the reconnect, the volume used for reconnecting is
    // returned, so the caller still learns that the file belongs to a share.
    if (auto found = detect(file)) return found;
    return volume;
}

Result<std::optional<ScanPathNetworkVolume>> check_source_path(std::string_view path,
                                                               const std::optional<ScanPathNetworkVolume>& known) {
    return check_source_path(path, known, [](std::string_view p) { return detect_network_volume(p); });
}

void source_check_thread(SourceCheckRequest request, Sender<SourceCheckResult> sender) {
    auto result = check_source_path(request.path, request.network_volume);
    // Looked up only after a failure, as it costs another stat and a read of the mounts; on
    // success the drain tells a share from the returned volume. It has to come before the send,
    // which moves the path out of the request.
    const bool network_share = !result && look_up_source(request.path, request.network_volume).network_share;
    (void)sender.send(SourceCheckResult{std::move(request.path), std::move(result), request.preview_seconds,
                                        request.autoplay, network_share, request.recheck});
}

void start_source_check(DesktopHome& home, std::string_view path, std::uint64_t preview_seconds, bool autoplay,
                        bool recheck) {
    const std::string trimmed(trim(path));
    if (trimmed.empty() || home.offline_mode) return;
    // A second request for the pending path is dropped together with its preview second and
    // autoplay flag; the running check delivers the values it was started with. A request for
    // another path goes on and takes over the receiver.
    if (home.source_check.source_check_pending_path && *home.source_check.source_check_pending_path == trimmed) return;
    home.source_check.source_unavailable_notice.reset();
    home.source_check.source_error_details_expanded = false;
    home.library_source_error.reset();
    SourceCheckRequest request{trimmed, home.settings.scan_path_network_volume, preview_seconds, autoplay, recheck};
    auto started = start_worker(
        home.source_check.source_check_receiver,
        [request = std::move(request)](auto sender) mutable {
            source_check_thread(std::move(request), std::move(sender));
        },
        home.worker_wakes.wake());
    // Clearing the pending path here matters: it may still name an earlier check, and left in
    // place it would turn away every later request for that path.
    if (!started) {
        home.source_check.source_check_pending_path.reset();
        home.source_check.source_check_receiver.reset();
        home.library_source_error = "Failed to start the source check: " + started.error();
        return;
    }
    home.source_check.source_check_pending_path = trimmed;
}

// Prefers the row of the selected run. Without a run id, or when that run is not among the rows,
// the first row of the same video stands in. `found` points into `library_rows`, so the rows must
// not change before it is used.
void check_selected_source(DesktopHome& home, ui::Context<DesktopHome>&) {
    if (home.offline_mode || !home.selected_video_id) return;
    const core::service::ProcessedFileRow* found = nullptr;
    if (home.selected_run_id) {
        for (const auto& row : home.library_rows) {
            if (row.video_id == *home.selected_video_id && row.run_id == *home.selected_run_id) {
                found = &row;
                break;
            }
        }
    }
    if (!found) {
        for (const auto& row : home.library_rows) {
            if (row.video_id == *home.selected_video_id) {
                found = &row;
                break;
            }
        }
    }
    // No matching row, or one with a blank path, starts no check and leaves the present state as
    // it is.
    if (!found || !found->input_path || trim(*found->input_path).empty()) return;
    const std::string seek = thumbnail_seek_timestamp(
        found->keyframe_timestamp ? std::optional<std::string_view>(*found->keyframe_timestamp) : std::nullopt,
        found->video_duration_seconds);
    start_source_check(home, *found->input_path, whole_seconds_of(seek), false);
}

// `offline_mode` has to be false before the check is started, because start_source_check returns
// at once while it is set. The path comes from the loaded details, not from the library rows, so
// without details no check starts here.
void go_online(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    home.offline_mode = false;
    // Drives may have come and gone meanwhile: every source is looked up again when drawn.
    home.source_check.unavailable_sources.forget_all();
    clear_preview_source_state(home);
    home.library_preview_error.reset();
    if (home.selected_video_details && home.selected_video_details->input_path) {
        const auto& d = *home.selected_video_details;
        const std::string seek = thumbnail_seek_timestamp(
            d.keyframe_timestamp ? std::optional<std::string_view>(*d.keyframe_timestamp) : std::nullopt,
            d.video_duration_seconds);
        start_source_check(home, *d.input_path, whole_seconds_of(seek), false);
    }
    cx.notify();
}

// The notice is tied to the video selected now, and its details start folded. Offline, or with no
// selection, nothing is recorded.
void source_unavailable_message(DesktopHome& home, std::string_view path, std::string_view detail,
                                std::string_view hint) {
    if (home.offline_mode || !home.selected_video_id) return;
    home.source_check.source_unavailable_notice =
        SourceUnavailableNotice{*home.selected_video_id, std::string(path), std::string(hint),
                                "File path: " + std::string(path) + "\nSource detail: " + std::string(detail)};
    home.source_check.source_error_details_expanded = false;
}

// Ends offline mode as well as clearing the notices, so a successful check that reaches this call
// also brings the view back online.
void clear_preview_source_state(DesktopHome& home) {
    home.offline_mode = false;
    home.source_check.offline_source_hint.reset();
    home.source_check.offline_source_video_id.reset();
    home.source_check.offline_source_path.reset();
    home.source_check.source_unavailable_notice.reset();
    home.source_check.source_error_details_expanded = false;
    home.library_source_error.reset();
}

void drain_source_check_results(DesktopHome& home) {
    auto drained = drain_worker_slot(home.source_check.source_check_receiver);
    if (!drained) return;
    for (auto& message : drained->messages) {
        // If a check of A is followed by one of B, an answer for A no longer matches and is
        // skipped. After an accepted answer the pending path is empty, so further messages of the
        // same batch are skipped too.
        if (!home.source_check.source_check_pending_path ||
            *home.source_check.source_check_pending_path != message.path)
            continue;
        // Cleared before the outcome is handled, so that the same path can be checked again
        // whether this one succeeded or failed.
        home.source_check.source_check_pending_path.reset();
        home.source_check.source_check_receiver.reset();
        if (!message.result) {
            const std::string& error = message.result.error();
            append_runtime_log("desktop.videos",
                               "preview source unavailable path='" + message.path + "' error='" + error + "'");
            source_unavailable_message(home, message.path, error, source_unavailable_hint(message.network_share));
            home.library_source_error = std::string(kVideoSourceUnavailable);
            home.source_check.unavailable_sources.record(message.path, {false, message.network_share});
            continue;
        }
        if (const auto& volume = *message.result) {
            // A clip from another share must not break the scan's own reconnect: the stored
            // share changes only when none covers the scan path any more.
            if (!network_volume_for_scan_path(home.settings.scan_path, home.settings.scan_path_network_volume)) {
                home.settings.scan_path_network_volume = *volume;
                home.save_desktop_settings();
            }
        }
        // Recorded before the recheck test below, so the pages learn that the file is back even
        // when the preview is no longer shown.
        home.source_check.unavailable_sources.record(message.path, {true, message.result->has_value()});
        // A check again of a preview that was let go meanwhile brings nothing back.
        if (message.recheck) {
            const PreviewSource* shown = home.preview_source.ready();
            if (shown == nullptr || shown->path != message.path) continue;
        }
        // The clear comes first, so no old notice or error stays beside the new preview source.
        clear_preview_source_state(home);
        home.preview_source = PreviewSourceState::ready(PreviewSource{message.path, message.preview_seconds, message.autoplay});
    }
    // The worker ended without an accepted answer. A pending path left behind would make
    // start_source_check ignore each new request for it.
    if (drained->disconnected && home.source_check.source_check_receiver) {
        home.source_check.source_check_pending_path.reset();
        home.source_check.source_check_receiver.reset();
    }
}

}  // namespace orvane::desktop
