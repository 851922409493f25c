// Per-frame result polling of the main view: the worker drains in their fixed order, the
// finished saved-cut load, the poll callback registered for the next display frame while work
// is pending, and the cut draft playback step it runs.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "desktop/home/home_tab.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/settings.hpp"
#include "processor/filter_canonicalization.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"
#include "util/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct CutDraftPlayback;

//! The outcome of loading one saved cut: the cut with its clips, none when no cut has the id,
//! or the error text; with the id of the cut it was loaded for.
struct SavedCutLoadResult {
    std::string cut_id;
    Result<std::optional<processor::persistence::videos::saved_cuts::SavedCut>> outcome;
};

//! Takes the refresh worker's messages: a message is applied only while its request is the
//! active one and nothing waits (the rest of a Full refresh whose library was applied is
//! applied either way); the waiting request then starts, else the refresh ends. A library
//! half leaves the refresh running for its rest. A worker gone without its message ends the
//! refresh with "Load failed".
void drain_refresh_results(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Copies a refresh result of the request's kind into the view: the whole of it, or the half
//! of a Full refresh that `half` names.
void apply_refresh_result(DesktopHome& home, DesktopRefreshResult result, DesktopRefreshKind kind,
                          ui::Context<DesktopHome>& cx, RefreshHalf half = RefreshHalf::Whole);

//! The poll callback: while the view exists, drains every worker, takes the feedback result,
//! steps the maneuver replay and the cut playback, and redraws.
void poll_results_next_frame(const ui::WeakEntity<DesktopHome>& home, ui::Window& window, ui::App& app);

//! What one poll does to cut draft playback.
enum class CutPlaybackStep : std::uint8_t { Nothing, Stop, PlayNext, PauseAndStop };

//! The poll's playback rule: stop off the Cuts page; wait 0.4 s after a clip started; stop past
//! the last clip; once the preview time plus 0.001 s reaches the clip's end play the next clip,
//! or after the last one pause and stop. Nothing while the preview time cannot be read.
[[nodiscard]] CutPlaybackStep next_cut_playback_step(const CutDraftPlayback& playback, HomeTab tab,
                                                     ui::Clock::time_point now, std::size_t clip_count,
                                                     std::optional<double> clip_end_seconds,
                                                     std::optional<std::uint64_t> preview_time_ms);

// Custom context and drone-name group workers -------------------------------------------

//! The network share a scan path lies on, as a worker found it.
struct ScanVolumeLookup {
    std::string path;
    std::optional<ScanPathNetworkVolume> volume;
};

//! Applies the answer of a scan path's share lookup when that path is still the one wanted,
//! else looks up the newest wanted path.
void drain_scan_volume_lookups(DesktopHome& home);

//! Applies the credential store's first answers: the keys it holds fill the blank ones, the
//! key editor starts over from them, keys left in the file move into the store, and a scan
//! start that waited for them runs.
void drain_provider_key_read(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! What the main view reads from the database while its window opens: the custom context
//! (after the built-in prompt overrides are cleared) and the drone-name groups.
struct StartupLoads {
    Result<std::string> custom_context;
    Result<std::vector<core::filter_canonicalization::CanonicalFilterGroup>> drone_name_groups;
};

//! Applies the start-up loads: the custom context (unless the editor was changed meanwhile)
//! and the drone-name groups; a failed context load shows its reason on the Tools page.
void drain_startup_loads(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The one answer to a save of the custom context.
struct UserContextSaveReply {
    //! The text as read back after the save: what the editor then shows.
    struct Saved {
        std::string message;
        std::string text;
    };
    struct Failed {
        std::string error;
    };
    std::string failed_message;
    std::variant<Saved, Failed> outcome;
    bool reload_corrections = false;
};

//! A save of the custom context, moved into its worker.
struct UserContextSaveRequest {
    std::string text;  //!< the editor's whole text, as typed
    std::string saved_message = "User Custom Context saved";
    std::string failed_message = "User Custom Context save failed";
    bool reload_corrections = false;  //!< reload the selected video's corrections after the reply
    std::string database;
    std::optional<std::string> auth_token;
    Sender<UserContextSaveReply> sender;
};

//! Saves the text as the "manual" custom context (a blank text removes it), reads it back and
//! sends one reply: `Saved` with the text read, or `Failed` with the error of the save or of
//! the read-back.
void user_context_thread(UserContextSaveRequest request);

//! The three jobs of the drone group worker.
struct SaveGroup {
    std::string display_name;
    std::vector<std::string> aliases;  //!< the detected raw names assigned to the name
};
struct RemoveGroup {
    std::string group_id;
};
struct SuggestGroups {
    std::vector<std::string> raw_names;
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> groups;
    std::string model;  //!< a Gemini model id
};
using DroneGroupRequest = std::variant<SaveGroup, RemoveGroup, SuggestGroups>;

//! A finished drone group job: its status line and every group of the drone names after it.
struct DroneGroupSuccess {
    std::string status_text;
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> groups;
    //! The model's whole reply, after `SuggestGroups` only.
    std::optional<processor::filter_canonicalization::FilterCanonicalizationSuggestions> suggestions;
    bool refresh = true;
};
//! The one reply of a drone group job: the success, or the error text.
using DroneGroupReply = Result<DroneGroupSuccess>;

//! The body of one drone group job, on the worker thread.
[[nodiscard]] DroneGroupReply run_drone_group_job(const DroneGroupRequest& request,
                                                  const core::DatabaseLocation& location);

//! Runs one job and sends its reply; a reply whose receiver is gone is dropped.
void drone_group_thread(Sender<DroneGroupReply> sender, core::DatabaseLocation location, DroneGroupRequest request);

}  // namespace orvane::desktop
