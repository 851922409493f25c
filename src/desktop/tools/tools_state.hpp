// The Tools page: the drone-name editor (groups, draft, undo and redo, suggestions, its job and
// the capture details window), the custom context and the page's status lines.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home_inputs.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "processor/filter_canonicalization.hpp"
#include "ui/app.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::desktop {

struct ToolsState {
    HomeSlider drone_name_confidence;  //!< AI auto-select confidence, 0 to 100 in steps of 5
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> drone_name_groups;
    //! The confidence at or above which AI-suggested detected names are selected; not saved.
    float drone_name_auto_select_threshold = 0.8f;
    //! The detected names assigned in the drone names editor, and the remembered selections by
    //! the alphanumeric key of their name.
    std::vector<std::string> drone_name_draft_names;
    std::map<std::string, std::vector<std::string>> pending_drone_name_selections;
    //! The remembered selection a save replaced, put back should that save fail: a key and
    //! what it held before (none when it held nothing).
    std::optional<std::pair<std::string, std::optional<std::vector<std::string>>>> unsaved_drone_selection;
    //! The model's last merge suggestions.
    std::optional<processor::filter_canonicalization::FilterCanonicalizationSuggestions> drone_name_suggestions;
    //! The drone group job: busy flag, a refused save to submit again, its reply channel.
    bool drone_group_job_running = false;
    bool drone_group_save_pending = false;
    WorkerSlot<DroneGroupReply> drone_group_results;
    //! Starts a drone group job's thread; empty runs `drone_group_thread` on a worker. Tests
    //! put a recorder here.
    std::function<Status(Sender<DroneGroupReply>, core::DatabaseLocation, DroneGroupRequest)> drone_group_worker_start;
    std::string drone_management_status;
    std::optional<std::string> drone_management_error;
    //! The assigned-name row and the detected-name row last clicked.
    std::optional<std::string> selected_draft_name;
    std::optional<std::string> selected_detected_name;
    //! The edit history; the last entry of each is the next to undo or redo.
    std::vector<DroneNameHistoryEntry> drone_name_undo_stack;
    std::vector<DroneNameHistoryEntry> drone_name_redo_stack;
    //! The capture details window: the detected name it shows (none while closed), its
    //! examples newest first, the lookup's error, and the lookup while it runs.
    std::optional<std::string> detected_name_details_name;
    std::vector<core::filter_canonicalization::RawDroneExample> detected_name_details_examples;
    std::optional<std::string> detected_name_details_error;
    bool detected_name_details_loading = false;
    ui::Task detected_name_details_task;
    //! The Tools page's status line and its red detail line.
    std::string analysis_status = "Prompt profile ready";
    std::optional<std::string> analysis_status_detail;
    //! The custom context as last loaded or saved; a reload keeps an input that differs.
    std::string saved_custom_context;
    bool custom_context_expanded = false;
    //! A save of the custom context runs on the prompt worker.
    bool prompt_update_running = false;
    //! A save of the custom context was started: the text read at start-up is older than it.
    bool custom_context_save_started = false;
    WorkerSlot<UserContextSaveReply> prompt_results;
};

}  // namespace orvane::desktop
