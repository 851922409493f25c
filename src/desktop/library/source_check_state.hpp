// The selected video's source file: the unreachable-source notice, what it said when the user
// went offline, the pending check with its channel, and the preview's debounce key and time.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/library/source_availability.hpp"
#include "desktop/library/source_check.hpp"
#include "ui/app.hpp"

#include <optional>
#include <string>
#include <unordered_set>

namespace orvane::desktop {

//! Why the selected video's file could not be reached, as the side panel's source box tells it.
struct SourceUnavailableNotice {
    std::string video_id;
    std::string path;
    std::string hint;     //!< what the user can do about it
    std::string details;  //!< "File path: {}\nSource detail: {}"
};

struct SourceCheckState {
    std::optional<SourceUnavailableNotice> source_unavailable_notice;
    //! Whether each source path the pages show can be reached (see SourceAvailability).
    SourceAvailability unavailable_sources;
    bool source_error_details_expanded = false;  //!< the source box shows the notice's details
    std::optional<std::string> offline_source_hint;
    std::optional<std::string> offline_source_video_id;
    std::optional<std::string> offline_source_path;
    std::optional<std::string> source_check_pending_path;
    std::optional<std::string> preview_debounce_key;
    std::optional<ui::Clock::time_point> preview_debounce_at;
    WorkerSlot<SourceCheckResult> source_check_receiver;
};

}  // namespace orvane::desktop
