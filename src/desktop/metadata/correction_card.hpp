// One analysis correction of the selected video in the Details dialog: which correction,
// its status and runs, and behind its toggle the notes, the failure text, the difference of
// the video information and the event counts per kind.
#pragma once

#include "desktop/run_summary.hpp"
#include "processor/persistence/corrections.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! The card of the correction at `position` (0-based) of the list.
[[nodiscard]] ui::Element render_correction_card(std::size_t position,
                                                 const processor::persistence::AnalysisCorrection& correction,
                                                 const std::map<std::string, VideoInfoDiff>& diffs,
                                                 const std::set<std::string>& expanded,
                                                 const ui::WeakEntity<DesktopHome>& weak, ui::Window& window,
                                                 ui::App& app);
//! A changed row of a difference: its label, then "{before} -> {after}".
[[nodiscard]] ui::Element render_video_info_diff_row(std::size_t card, std::size_t position,
                                                     const VideoInfoDiffRow& row, ui::Window& window, ui::App& app);
[[nodiscard]] ui::Element render_event_kind_delta_row(const processor::persistence::EventKindDelta& delta);

//! Expands the correction's card, or collapses it when it is expanded.
void toggle_correction_details(DesktopHome& home, const std::string& correction_id);

}  // namespace orvane::desktop
