// The update check: the running check and its timer, its answer, the offered release, the
// details panel and the alert over the Map page.
#pragma once

#include "desktop/updates/updates.hpp"
#include "ui/app.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace orvane::desktop {

struct UpdatesState {
    bool update_check_in_progress = false;
    std::optional<ui::Task> update_check_task;  //!< the running check; dropping it ends the check
    std::optional<std::string> update_check_error;
    std::optional<std::chrono::system_clock::time_point> last_update_check_at;
    std::optional<UpdateCheckLatestRelease> available_update;
    std::optional<std::string> skipped_update_version;  //!< kept in memory only
    std::optional<ui::Task> update_check_timer;         //!< the pending periodic re-check
    bool show_update_details = false;                   //!< the update details panel is open
    std::optional<UpdateAlertSheet> update_alert_sheet;
    bool update_check_answered = false;
};

}  // namespace orvane::desktop
