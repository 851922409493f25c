// The rows of the Drone Management lists: saved drone names, AI suggestions for new ones,
// the names assigned in the editor and the detected names still unassigned.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "processor/filter_canonicalization.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;
struct DroneManagementData;

//! "AI {n}%": the confidence times 100 rounded half away from zero.
[[nodiscard]] std::string format_ai_badge(double confidence);

//! A drone name row's AI additions that none of its aliases equals ignoring ASCII case.
[[nodiscard]] std::vector<std::string> shown_drone_additions(const core::filter_canonicalization::CanonicalFilterGroup& group,
                                                             const std::vector<std::string>* additions);
//! What opening a drone name row puts in the draft: its aliases, then the shown additions
//! that the list does not hold yet (ignoring ASCII case).
[[nodiscard]] std::vector<std::string> drone_row_opening_list(const core::filter_canonicalization::CanonicalFilterGroup& group,
                                                              const std::vector<std::string>& shown);
//! An unmatched suggestion's aliases that no drone name owns.
[[nodiscard]] std::vector<std::string> suggestion_row_names(
    const processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion& suggestion,
    const std::unordered_map<std::string, std::string>& alias_owner);

[[nodiscard]] ui::Element render_drone_name_row(const ui::WeakEntity<DesktopHome>& home,
                                                const core::filter_canonicalization::CanonicalFilterGroup& group,
                                                std::size_t index, const DroneManagementData& data,
                                                std::string_view input_name);
[[nodiscard]] std::optional<ui::Element> render_drone_suggestion_row(
    const ui::WeakEntity<DesktopHome>& home,
    const processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion& suggestion, std::size_t index,
    const DroneManagementData& data, std::string_view input_name);
[[nodiscard]] ui::Element render_draft_name_row(const ui::WeakEntity<DesktopHome>& home, const std::string& name,
                                                std::size_t index, const std::optional<std::string>& selected,
                                                const DroneManagementData& data);
[[nodiscard]] ui::Element render_detected_name_row(const ui::WeakEntity<DesktopHome>& home, const std::string& name,
                                                   std::size_t index, const std::optional<std::string>& selected,
                                                   const DroneManagementData& data);

}  // namespace orvane::desktop
