// Per-frame result polling of the main view: the worker drains in their fixed order, the
// finished saved-cut load, the poll callback registered for the next display frame while work
// is pending, and the cut draft playback step it runs.
#pragma once

#include "desktop/home/home_tab.hpp"
#include "desktop/home/refresh.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "ui/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
//! active one and nothing waits; the waiting request then starts, else the refresh ends. A
//! worker gone without its message ends the refresh with "Load failed".
void drain_refresh_results(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Copies a refresh result of the request's kind into the view.
void apply_refresh_result(DesktopHome& home, DesktopRefreshResult result, DesktopRefreshKind kind,
                          ui::Context<DesktopHome>& cx);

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

}  // namespace orvane::desktop
