// The check that the selected video's file can be reached before the preview loads it. It
// runs on a worker thread: a missing file on a remembered network share has the share
// mounted again first. The main view keeps the trimmed path of the check it waits for; a
// result for any other path is dropped.
#pragma once

#include "desktop/settings.hpp"
#include "ui/app.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

//! The hints of the source-unavailable notice: for a file on a network share, for one on a
//! local drive, and for a file that is there but did not play.
inline constexpr std::string_view kSourceUnavailableHint =
    "Check your network connection, or go offline to keep using cached visuals.";
inline constexpr std::string_view kLocalSourceUnavailableHint =
    "The drive that holds it is not connected, or the file was moved.";
inline constexpr std::string_view kUnplayableSourceHint = "The file is there, but it could not be played as a video.";
//! The hint for a file that cannot be reached, on a network share or not.
[[nodiscard]] constexpr std::string_view source_unavailable_hint(bool network_share) {
    return network_share ? kSourceUnavailableHint : kLocalSourceUnavailableHint;
}
//! The source error text of an unreachable file.
inline constexpr std::string_view kVideoSourceUnavailable = "Video source unavailable.";

//! What the worker is given: the trimmed path, the stored share, and where and how the
//! preview is to start once the file is there.
struct SourceCheckRequest {
    std::string path;
    std::optional<ScanPathNetworkVolume> network_volume;
    std::uint64_t preview_seconds = 0;
    bool autoplay = false;
    //! A check again of the source the preview shows.
    bool recheck = false;
};

//! The worker's only message.
struct SourceCheckResult {
    std::string path;
    //! The share the file lies on (none for a local file), or why it cannot be reached.
    Result<std::optional<ScanPathNetworkVolume>> result;
    std::uint64_t preview_seconds = 0;
    bool autoplay = false;
    //! For a file that cannot be reached: it lies on a network share (the hint says so).
    bool network_share = false;
    bool recheck = false;
};

//! Finds the share that holds an existing path; none for a local file system.
using NetworkVolumeDetector = std::function<std::optional<ScanPathNetworkVolume>(std::string_view)>;

//! The check itself: an existing file gives its share; a missing one is reachable only through
//! the known share that covers it, mounted again ("Video source is unavailable: {path}" when no
//! share covers it, else the reconnect's own error). Blocks on the file system: worker only.
[[nodiscard]] Result<std::optional<ScanPathNetworkVolume>> check_source_path(
    std::string_view path, const std::optional<ScanPathNetworkVolume>& known);
//! The same with the share lookup given (tests pass a fixed mount table).
[[nodiscard]] Result<std::optional<ScanPathNetworkVolume>> check_source_path(
    std::string_view path, const std::optional<ScanPathNetworkVolume>& known, const NetworkVolumeDetector& detect);

//! The worker's body: one check, one message, no log line.
void source_check_thread(SourceCheckRequest request, Sender<SourceCheckResult> sender);

//! Puts the source-unavailable notice of `path` on the selected video with `hint`, detail
//! collapsed; nothing while offline or without a selection.
void source_unavailable_message(DesktopHome& home, std::string_view path, std::string_view detail,
                                std::string_view hint);

//! Takes the source check's messages; see the check's header comment for what is kept.
void drain_source_check_results(DesktopHome& home);

//! Returns the view to its online, reachable state: offline off, the offline texts, the
//! source-unavailable notice with its expanded flag and the source error text cleared.
void clear_preview_source_state(DesktopHome& home);

//! Checks the trimmed path on a worker before the preview may load it; nothing for a blank
//! path, while offline, or while the same path is being checked.
//! `recheck`: the preview shows the file already; a reachable answer then changes the preview
//! only while it still shows it.
void start_source_check(DesktopHome& home, std::string_view path, std::uint64_t preview_seconds, bool autoplay,
                        bool recheck = false);
//! Starts the source check of the selected video's file.
void check_selected_source(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Leaves offline mode, clears the unreachable-source state and checks the loaded video again.
void go_online(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
