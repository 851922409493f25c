// The Details dialog's body for a loaded run: the Info card (identity, file, times, drone,
// VTX, summary, timeline), the maneuver counts, the metric ranges and the corrections.
#pragma once

#include "core/service/video_details.hpp"
#include "desktop/metadata/metadata_target.hpp"
#include "desktop/run_summary.hpp"
#include "processor/persistence/corrections.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! The selected video's corrections state as the frame shows it.
struct CorrectionsView {
    const std::vector<processor::persistence::AnalysisCorrection>& corrections;
    const std::optional<std::string>& error;
    const std::map<std::string, VideoInfoDiff>& diffs;
    const std::optional<std::string>& diff_note;
    const std::set<std::string>& expanded;
};

//! Appends the four cards to `container`.
[[nodiscard]] ui::Element render_video_details_info(ui::Element container, const core::service::VideoDetails& details,
                                                    DesktopHome& home, ui::Window& window,
                                                    ui::Context<DesktopHome>& cx, const CorrectionsView& corrections);
//! The label, then the popover trigger in a 230 px box.
[[nodiscard]] ui::Element render_metadata_value_row(DesktopHome& home, std::string_view id, std::string_view label,
                                                    MetadataTarget target, ui::Window& window,
                                                    ui::Context<DesktopHome>& cx);
[[nodiscard]] ui::Element render_event_count_row(const core::service::EventKeyCount& count, std::size_t position,
                                                 ui::Window& window, ui::App& app);
[[nodiscard]] ui::Element render_metric_range_row(const core::service::VideoMetricRange& range, std::size_t position,
                                                  ui::Window& window, ui::App& app);

//! An event key as the counts list shows it: trimmed, "_" as spaces, white space squeezed; a
//! key without any word as stored.
[[nodiscard]] std::string event_count_label(std::string_view event_key);
//! A metric bound as the metrics list shows it: "-" when absent, else the number with the
//! metric's unit, or the plain number for a metric without one.
[[nodiscard]] std::string metric_bound_text(std::string_view metric_name, std::optional<double> value);
//! The Drone and VTX triggers' texts.
[[nodiscard]] std::string drone_trigger_text(const std::optional<std::string>& drone_name);
[[nodiscard]] std::string vtx_trigger_text(const std::optional<std::string>& vtx_type);

}  // namespace orvane::desktop
