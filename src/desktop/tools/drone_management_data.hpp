// What the Drone Management section shows, derived afresh on every render from the drone name
// groups, the editor's draft and remembered selections, the model's merge suggestions, the
// auto-select threshold, the two inputs and the detected names of the last refresh.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "processor/filter_canonicalization.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;

//! What the derivation reads; every pointer may be null for "none".
struct DroneManagementInputs {
    const std::vector<core::filter_canonicalization::CanonicalFilterGroup>* groups = nullptr;
    const std::vector<std::string>* draft_names = nullptr;
    const std::map<std::string, std::vector<std::string>>* pending_selections = nullptr;
    const processor::filter_canonicalization::FilterCanonicalizationSuggestions* suggestions = nullptr;
    //! The detected names of the last refresh, in their order; null while none are loaded.
    const std::vector<std::string>* raw_names = nullptr;
    float threshold = 0.8f;
    std::string_view drone_name_text;  //!< the name input as typed
    std::string_view filter_text;      //!< the detected-name filter as typed
};

//! The derived lists and counts. Normalized names key the detected names, drone keys (the
//! ASCII letters and digits, lower-cased) the drone names.
struct DroneManagementData {
    //! The drone key of the drone name owning each normalized name; the first claim wins.
    std::unordered_map<std::string, std::string> alias_owner;
    //! The drone name each suggestion group attaches to, by suggestion index.
    std::vector<std::optional<std::size_t>> suggestion_matches;
    //! The suggested raw names of a drone name (by group index), as the model wrote them.
    std::unordered_map<std::size_t, std::vector<std::string>> suggested_additions;
    //! The highest confidence of the suggestions attached to a drone name.
    std::unordered_map<std::size_t, double> suggested_confidence;
    std::string draft_key;
    //! The saved drone name the editor holds.
    std::optional<std::size_t> draft_group;
    //! The confidence of each detected name the model suggests for the editor's drone name.
    std::unordered_map<std::string, double> draft_suggestion_confidence;
    //! The detected names the editor shows as assigned: the draft, then the auto-selected ones.
    std::vector<std::string> draft_list;
    std::unordered_set<std::string> assigned_names;
    //! The detected names offered for assignment, in display order.
    std::vector<std::string> unassigned_names;
    std::size_t drone_count = 0;
    std::size_t assigned_name_count = 0;
};

[[nodiscard]] DroneManagementData build_drone_management_data(const DroneManagementInputs& inputs);
//! The same over the view's fields and inputs.
[[nodiscard]] DroneManagementData build_drone_management_data(const DesktopHome& home);

//! True when `value` is at least the single-precision threshold widened to double; NaN never is.
[[nodiscard]] bool reaches_threshold(double value, float threshold);

}  // namespace orvane::desktop
