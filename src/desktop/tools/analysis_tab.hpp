// The Tools page: the Video Analysis card with its Reanalyze button and the custom context
// editor, the size of the bulk analysis dialog's scope, the status lines, then the Drone
// Management section.
#pragma once

#include "desktop/settings_enums.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;
struct DroneManagementData;
enum class ReanalyzeScope : std::uint8_t;

//! The text of a scope as its key writes it: "SelectedVideo", "FilteredVideos", "AllVideos".
[[nodiscard]] std::string_view reanalyze_scope_name(ReanalyzeScope scope);
//! "{scope}|{filtered ids joined by ','}|{selected id}|{library row count}".
[[nodiscard]] std::string campaign_scope_key(const DesktopHome& home);

//! The first part of a render: takes the count worker's answers for the current key, and
//! while the bulk dialog is open starts a count whenever the key changes (none while a
//! campaign runs or the scope is empty: the count is then 0). A closed dialog forgets it all.
void update_campaign_scope_count(DesktopHome& home);

//! "Start re-analysis (counting...)", "Start re-analysis ({n} video{s})" or "Start re-analysis".
[[nodiscard]] std::string campaign_start_label(const DesktopHome& home);
//! Why the campaign cannot start, first reason first; none when it can.
[[nodiscard]] std::optional<std::string> campaign_start_disabled_reason(const DesktopHome& home);

//! The labels of the six downscale choices and of the five frame-rate choices.
inline constexpr std::array<std::string_view, 6> kDownscaleChoiceLabels = {"Original", "480p", "360p",
                                                                            "320p",     "240p", "160p"};
inline constexpr std::array<std::string_view, 5> kFpsChoiceLabels = {"Original", "20", "10", "5", "1"};

//! The downscale choices the bulk dialog offers and the one it shows: all six for Gemini;
//! "480p" and "360p" for TwelveLabs, any other stored choice shown as "360p".
struct BulkDownscaleChoices {
    std::vector<std::size_t> options;
    std::size_t shown = 0;
};
[[nodiscard]] BulkDownscaleChoices bulk_downscale_choices(AnalysisProvider provider, std::size_t stored);

//! Editor heights: the custom context clamp(vh - 360, 320, 720).
[[nodiscard]] float custom_context_editor_height(float viewport_height);
//! The Video Analysis card's widest width, min(vw - 48, 1520).
[[nodiscard]] float video_analysis_card_max_width(float viewport_width);

//! The Drone Management panels' height clamp(vh - 360, 420, 760) and their lists' height,
//! that less 82, at least 320.
[[nodiscard]] float drone_panel_height(float viewport_height);
[[nodiscard]] float drone_list_height(float viewport_height);
//! "{n} drone{s} · {m} assigned name{s}".
[[nodiscard]] std::string drone_management_summary(const DroneManagementData& data);
//! The Drone Management section, drawn from the frame's derived data.
[[nodiscard]] ui::Element render_drone_management_section(DesktopHome& home, ui::Window& window,
                                                          ui::Context<DesktopHome>& cx,
                                                          std::shared_ptr<const DroneManagementData> data);

//! The Reanalyze button: closes the bulk analysis dialog, or shows the Tools page with the
//! dialog open at the selected-video scope; the detail line is cleared either way.
void toggle_bulk_analyze_modal(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
