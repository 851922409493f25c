// The drone name draft of the Tools page's editor, cleaned, and one entry of its edit history.
#pragma once

#include "ui/app.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::desktop {

struct DesktopHome;
struct ToolsState;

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

//! The saved drone name that `name` would take from another drone: the group named so (as
//! the library compares names) when the draft's detected names belong to a different group.
//! None when the name is free or is the drone the draft edits.
[[nodiscard]] std::optional<std::string> drone_name_taken_by_other(const ToolsState& tools, std::string_view name,
                                                                   const std::vector<std::string>& detected_names);
//! Puts back the remembered selection a failed save replaced.
void restore_unsaved_drone_selection(ToolsState& tools);
//! Remembers the clean draft list under the drone key of the trimmed name, when it has one
//! and the name is not another drone's.
void read_drone_name_draft(DesktopHome& home);
//! Remembers the drone name draft under its name's key and, with a name and detected
//! names, starts saving the group.
void save_drone_name_draft(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Opens a drone name (its remembered selection, else `names`) in the draft.
void load_drone_group_into_draft(DesktopHome& home, std::string name, std::vector<std::string> names);
//! Adds or removes one detected name, records the change and submits a complete draft.
void update_drone_name_draft(DesktopHome& home, const std::string& detected, bool add, ui::Context<DesktopHome>& cx);
//! Drops a removed drone name from the groups, the remembered selections, the suggestions
//! and, when it shows there, the editor.
void apply_drone_group_change(DesktopHome& home, const std::string& group_id, const DroneNameDraft& draft);
void start_new_drone_name_draft(DesktopHome& home, ui::Context<DesktopHome>& cx);
void remove_drone_name(DesktopHome& home, const std::string& group_id, ui::Context<DesktopHome>& cx);
void request_drone_name_suggestions(DesktopHome& home, ui::Context<DesktopHome>& cx);
void open_drone_name_row(DesktopHome& home, std::string name, std::vector<std::string> names,
                         ui::Context<DesktopHome>& cx);
void select_draft_name_row(ToolsState& tools, std::string name, ui::Context<DesktopHome>& cx);
void select_detected_name_row(ToolsState& tools, std::string name, ui::Context<DesktopHome>& cx);
void add_detected_name_to_draft(DesktopHome& home, const std::string& name, ui::Context<DesktopHome>& cx);
void remove_detected_name_from_draft(DesktopHome& home, const std::string& name, ui::Context<DesktopHome>& cx);
void clear_detected_name_filter(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Puts a draft back into the editor and submits it when complete.
void restore_drone_name_draft(DesktopHome& home, const DroneNameDraft& draft, ui::Context<DesktopHome>& cx);
void undo_drone_name_edit(DesktopHome& home, ui::Context<DesktopHome>& cx);
void redo_drone_name_edit(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
