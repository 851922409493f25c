// The drone name draft of the Tools page's editor, cleaned, and one entry of its edit history.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace orvane::desktop {

//! A drone name (trimmed) with its detected names as a clean list.
struct DroneNameDraft {
    std::string name;
    std::vector<std::string> detected_names;

    [[nodiscard]] bool empty() const { return name.empty() && detected_names.empty(); }
    friend bool operator==(const DroneNameDraft&, const DroneNameDraft&) = default;
};

//! The clean list: each name trimmed of Unicode white space, empty ones dropped, names equal
//! ignoring ASCII case kept once (the first), sorted by their ASCII-lowercased bytes.
[[nodiscard]] std::vector<std::string> collect_sorted_names(std::vector<std::string> names);
//! The trimmed name with the clean list of `names`.
[[nodiscard]] DroneNameDraft build_drone_name_group(std::string name, std::vector<std::string> names);

//! A change of the draft by an add or remove of a detected name.
struct DraftEdit {
    DroneNameDraft before;
    DroneNameDraft after;
    friend bool operator==(const DraftEdit&, const DraftEdit&) = default;
};
//! The removal of a saved drone name: its trimmed id and its draft.
struct GroupRemoved {
    std::string group_id;
    DroneNameDraft draft;
    friend bool operator==(const GroupRemoved&, const GroupRemoved&) = default;
};
using DroneNameHistoryEntry = std::variant<DraftEdit, GroupRemoved>;

}  // namespace orvane::desktop
