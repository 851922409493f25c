// The drone name draft: cleaning, remembering per drone name, the edits of the Drone
// Management section and their undo and redo history.
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/tools/drone_groups.hpp"

#include "core/filters.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace orvane::desktop {
namespace {

// Gives "1 detected name", but "0 detected names" and "2 detected names".
std::string counted_names(std::size_t n) { return std::to_string(n) + " detected name" + (n == 1 ? "" : "s"); }

// Moving caret and anchor together to the end leaves nothing selected and keeps both offsets
// inside the new text, which may be shorter than the old one.
void set_input(HomeTextInput& input, std::string text) {
    input.state.text = std::move(text);
    input.state.caret = input.state.anchor = input.state.text.size();
}

void clear_row_selections(DesktopHome& home) {
    home.tools.selected_draft_name.reset();
    home.tools.selected_detected_name.reset();
}

// A new change makes the undone ones unreachable, so the redo stack is emptied. Undo and redo move
// entries between the stacks themselves and must not come through here, or each undo would wipe
// what redo needs.
void record(DesktopHome& home, DroneNameHistoryEntry entry) {
    home.tools.drone_name_undo_stack.push_back(std::move(entry));
    home.tools.drone_name_redo_stack.clear();
}

}  // namespace

// The lower-cased form is both the duplicate test and the sort key, while the first spelling is
// what is returned: {" Beta ", "alpha", "ALPHA"} gives {"alpha", "Beta"}. A list that is already
// clean comes back unchanged, so callers may clean twice.
std::vector<std::string> collect_sorted_names(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> kept;  // (lowercased, name)
    std::unordered_set<std::string> seen;
    for (auto& name : names) {
        std::string trimmed(trim(name));
        if (trimmed.empty()) continue;
        std::string lower = to_ascii_lower(trimmed);
        if (!seen.insert(lower).second) continue;
        kept.emplace_back(std::move(lower), std::move(trimmed));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(kept.size());
    for (auto& [lower, name] : kept) out.push_back(std::move(name));
    return out;
}

DroneNameDraft build_drone_name_group(std::string name, std::vector<std::string> names) {
    return {std::string(trim(name)), collect_sorted_names(std::move(names))};
}

std::optional<std::string> drone_name_taken_by_other(const ToolsState& tools, std::string_view name,
                                                     const std::vector<std::string>& detected_names) {
    // A name with no normal form can't collide. Past this check `wanted` holds a value, so a group
    // whose own name has no normal form never compares equal to it.
    const auto wanted = core::filters::normalize_filter_value(trim(name));
    if (!wanted) return std::nullopt;
    const auto& groups = tools.drone_name_groups;
    const auto named = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
        return core::filters::normalize_filter_value(group.display_name) == wanted;
    });
    if (named == groups.end()) return std::nullopt;
    // The save changes the group that holds the first of the draft's names that one holds.
    for (const auto& detected : detected_names) {
        const auto n = core::filters::normalize_filter_value(detected);
        if (!n) continue;
        const auto holder = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
            return std::any_of(group.raw_values.begin(), group.raw_values.end(), [&](const std::string& alias) {
                return core::filters::normalize_filter_value(alias) == n;
            });
        });
        if (holder == groups.end()) continue;
        if (holder == named) return std::nullopt;
        return named->display_name;
    }
    return std::nullopt;
}

namespace {

//! Files the clean list under `key`, keeping what it replaced until the save of it answers.
void file_draft_selection(ToolsState& tools, const std::string& key, std::vector<std::string> names) {
    // The earlier selection is noted only when the key differs from the one already noted. One
    // edit files twice, first in update_drone_name_draft and again in save_drone_name_draft;
    // without this test the second call would note the edited list as the one to go back to. An
    // absent earlier selection is noted as nullopt.
    if (!tools.unsaved_drone_selection || tools.unsaved_drone_selection->first != key) {
        const auto found = tools.pending_drone_name_selections.find(key);
        tools.unsaved_drone_selection.emplace(
            key, found == tools.pending_drone_name_selections.end() ? std::nullopt
                                                                    : std::optional<std::vector<std::string>>(found->second));
    }
    tools.pending_drone_name_selections[key] = std::move(names);
}

}  // namespace

void restore_unsaved_drone_selection(ToolsState& tools) {
    if (!tools.unsaved_drone_selection) return;
    // The pair is moved into locals before the reset, so the key and list stay usable, and a
    // second call finds nothing to restore.
    auto [key, before] = std::move(*tools.unsaved_drone_selection);
    tools.unsaved_drone_selection.reset();
    if (before) {
        tools.pending_drone_name_selections[key] = std::move(*before);
    } else {
        // There was no selection before, so the entry is erased. Leaving an empty list instead
        // would hide the drone's stored aliases.
        tools.pending_drone_name_selections.erase(key);
    }
}

// Writes the selection directly, without noting the replaced one for
// restore_unsaved_drone_selection. A draft with a usable name but no detected names is remembered
// as an empty list.
void read_drone_name_draft(DesktopHome& home) {
    const std::string name = home.read_input_trimmed(home.inputs.drone_name);
    const std::string key = make_alphanumeric_key(name);
    if (key.empty() || drone_name_taken_by_other(home.tools, name, home.tools.drone_name_draft_names)) return;
    home.tools.pending_drone_name_selections[key] = collect_sorted_names(home.tools.drone_name_draft_names);
}

void save_drone_name_draft(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    const std::string name = home.read_input_trimmed(home.inputs.drone_name);
    // An incomplete draft is only remembered; no job starts until it has both a name and at least
    // one detected name.
    if (name.empty() || home.tools.drone_name_draft_names.empty()) {
        read_drone_name_draft(home);
        return;
    }
    // Another drone's name is refused here, in the pilot's words, before anything is filed
    // under it or sent: the library would refuse it too, and less plainly.
    if (const auto other = drone_name_taken_by_other(home.tools, name, home.tools.drone_name_draft_names)) {
        home.tools.drone_management_status = "Drone name not saved";
        home.tools.drone_management_error = "A drone named \"" + *other + "\" already exists.";
        return;
    }
    const std::string key = make_alphanumeric_key(name);
    // A name without ASCII letters or digits has an empty key. It is not remembered, since all
    // such names would share one entry, but the save below still goes ahead.
    if (!key.empty()) file_draft_selection(home.tools, key, collect_sorted_names(home.tools.drone_name_draft_names));
    start_drone_group_job(home, SaveGroup{name, home.tools.drone_name_draft_names}, cx);
}

void load_drone_group_into_draft(DesktopHome& home, std::string name, std::vector<std::string> names) {
    // The draft being left is remembered before the lookup. This keeps its edits, and opening the
    // same drone again finds them instead of the names passed in.
    read_drone_name_draft(home);
    if (const auto found = home.tools.pending_drone_name_selections.find(make_alphanumeric_key(name));
        found != home.tools.pending_drone_name_selections.end()) {
        names = found->second;
    }
    set_input(home.inputs.drone_name, name);
    home.tools.drone_name_draft_names = collect_sorted_names(std::move(names));
    clear_row_selections(home);
    home.tools.drone_management_status =
        "Editing " + name + " with " + counted_names(home.tools.drone_name_draft_names.size());
    home.tools.drone_management_error.reset();
}

void update_drone_name_draft(DesktopHome& home, const std::string& detected, bool add, ui::Context<DesktopHome>& cx) {
    const std::string typed = home.read_input_text(home.inputs.drone_name);
    // Both snapshots are built through the same cleaning, so the comparison further down sees real
    // changes and not differences in spacing, case duplicates or order.
    DroneNameDraft before = build_drone_name_group(typed, home.tools.drone_name_draft_names);
    std::vector<std::string> names = home.tools.drone_name_draft_names;
    if (add) {
        names.push_back(detected);
    } else {
        // Ignores ASCII case because the clean list holds one spelling per name, which may not be
        // the spelling passed in.
        std::erase_if(names, [&](const std::string& n) { return equals_ignore_ascii_case(n, detected); });
    }
    home.tools.drone_name_draft_names = collect_sorted_names(std::move(names));
    // Files the list even when the last name has just been removed, so the emptied selection is
    // remembered and the earlier one is noted for a failed save.
    if (const std::string key = make_alphanumeric_key(trim(typed));
        !key.empty() && !drone_name_taken_by_other(home.tools, typed, home.tools.drone_name_draft_names)) {
        file_draft_selection(home.tools, key, home.tools.drone_name_draft_names);
    }
    if (add) {
        home.tools.selected_detected_name = detected;
    } else if (home.tools.selected_draft_name && equals_ignore_ascii_case(*home.tools.selected_draft_name, detected)) {
        home.tools.selected_draft_name.reset();
    }
    DroneNameDraft after = build_drone_name_group(typed, home.tools.drone_name_draft_names);
    // Adding "alpha" to a list that holds "Alpha" leaves it as it was and records nothing. The
    // entry is recorded before the save is started and does not wait for its outcome.
    if (before != after) record(home, DraftEdit{std::move(before), std::move(after)});
    save_drone_name_draft(home, cx);
}

// `group_id` must not refer to a string inside `drone_name_groups`: the erase moves elements while
// it still compares against it, and callers may use it afterwards.
void apply_drone_group_change(DesktopHome& home, const std::string& group_id, const DroneNameDraft& draft) {
    std::erase_if(home.tools.drone_name_groups, [&](const auto& group) { return group.group_id == group_id; });
    const std::string key = make_alphanumeric_key(draft.name);
    // A selection left behind would still own its names in build_drone_management_data and keep
    // them out of the unassigned list.
    if (!key.empty()) home.tools.pending_drone_name_selections.erase(key);
    if (home.tools.drone_name_suggestions) {
        std::unordered_set<std::string> normalized;
        for (const auto& name : draft.detected_names) {
            if (auto n = core::filters::normalize_filter_value(name)) normalized.insert(std::move(*n));
        }
        // One shared name is enough to drop a whole suggestion. If it stayed, a confident
        // suggestion would no longer match a saved drone but would still mark the freed names as
        // assigned.
        std::erase_if(home.tools.drone_name_suggestions->groups, [&](const auto& group) {
            if (!key.empty() && make_alphanumeric_key(group.canonical_name) == key) return true;
            return std::any_of(group.aliases.begin(), group.aliases.end(), [&](const std::string& alias) {
                const auto n = core::filters::normalize_filter_value(alias);
                return n && normalized.contains(*n);
            });
        });
    }
    // The editor is emptied only when it shows the removed drone; a draft of another drone stays
    // as it is.
    if (equals_ignore_ascii_case(home.read_input_text(home.inputs.drone_name), draft.name)) {
        set_input(home.inputs.drone_name, {});
        home.tools.drone_name_draft_names.clear();
        clear_row_selections(home);
    }
}

void start_new_drone_name_draft(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // Must run before the input is cleared, because it reads the name from there. The undo history
    // is left alone.
    read_drone_name_draft(home);
    set_input(home.inputs.drone_name, {});
    home.tools.drone_name_draft_names.clear();
    clear_row_selections(home);
    home.tools.drone_management_status = "New drone name draft ready";
    home.tools.drone_management_error.reset();
    cx.notify();
}

void remove_drone_name(DesktopHome& home, const std::string& group_id, ui::Context<DesktopHome>& cx) {
    const auto found = std::find_if(home.tools.drone_name_groups.begin(), home.tools.drone_name_groups.end(),
                                    [&](const auto& group) { return group.group_id == group_id; });
    if (found != home.tools.drone_name_groups.end()) {
        // The draft is copied out first, since apply_drone_group_change erases the element `found`
        // points to. It holds the stored aliases, not a remembered selection.
        DroneNameDraft draft = build_drone_name_group(found->display_name, found->raw_values);
        const std::string trimmed_id(trim(group_id));
        if (!trimmed_id.empty() && !draft.empty()) record(home, GroupRemoved{trimmed_id, draft});
        apply_drone_group_change(home, group_id, draft);
    }
    // Runs even when no listed group has this id. For a listed one, the view has already dropped
    // it before the job replies.
    start_drone_group_job(home, RemoveGroup{group_id}, cx);
    cx.notify();
}

void request_drone_name_suggestions(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    std::vector<std::string> raw =
        home.filter_options ? home.filter_options->raw_drone_names : std::vector<std::string>{};
    // Missing filter options and an empty name list are treated alike: there is nothing to send,
    // so the pilot is told what to do first.
    if (raw.empty()) {
        home.tools.drone_management_status = "No raw drone names available";
        home.tools.drone_management_error = "Scan or load videos with detected drone names first.";
        cx.notify();
        return;
    }
    start_drone_group_job(home,
                          SuggestGroups{std::move(raw), home.tools.drone_name_groups,
                                        std::string(gemini_model_for_effort(home.reanalysis.reanalyze_gemini_effort))},
                          cx);
    cx.notify();
}

void open_drone_name_row(DesktopHome& home, std::string name, std::vector<std::string> names,
                         ui::Context<DesktopHome>& cx) {
    // `names` is only the fallback here; a remembered selection for this drone takes its place.
    load_drone_group_into_draft(home, std::move(name), std::move(names));
    cx.notify();
}

// The draft list and the detected list have separate selections, so choosing a row in one leaves
// the other's as it was.
void select_draft_name_row(ToolsState& tools, std::string name, ui::Context<DesktopHome>& cx) {
    tools.selected_draft_name = std::move(name);
    cx.notify();
}

void select_detected_name_row(ToolsState& tools, std::string name, ui::Context<DesktopHome>& cx) {
    tools.selected_detected_name = std::move(name);
    cx.notify();
}

void add_detected_name_to_draft(DesktopHome& home, const std::string& name, ui::Context<DesktopHome>& cx) {
    update_drone_name_draft(home, name, true, cx);
    cx.notify();
}

void remove_detected_name_from_draft(DesktopHome& home, const std::string& name, ui::Context<DesktopHome>& cx) {
    update_drone_name_draft(home, name, false, cx);
    cx.notify();
}

void clear_detected_name_filter(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    // With an empty filter every unassigned detected name is shown again.
    set_input(home.inputs.filter_names, {});
    cx.notify();
}

void restore_drone_name_draft(DesktopHome& home, const DroneNameDraft& draft, ui::Context<DesktopHome>& cx) {
    // The input is set before read_drone_name_draft, which takes the name from it. The draft's
    // names go in as they are, so they are expected to be a clean list already.
    set_input(home.inputs.drone_name, draft.name);
    home.tools.drone_name_draft_names = draft.detected_names;
    clear_row_selections(home);
    read_drone_name_draft(home);
    home.tools.drone_management_error.reset();
    // This needs both parts to be empty. A draft with only a name goes on to the "Restored"
    // status, and the save then merely remembers it.
    if (draft.empty()) {
        home.tools.drone_management_status = "Drone name draft cleared";
        return;
    }
    home.tools.drone_management_status =
        "Restored " + draft.name + " with " + counted_names(draft.detected_names.size());
    // Comes after the status is written, so that a refused name can replace it with its own status
    // and error.
    save_drone_name_draft(home, cx);
}

void undo_drone_name_edit(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    cx.notify();
    // Checked before the stacks are touched, so a refused undo loses no entry.
    if (home.tools.drone_group_job_running) {
        home.tools.drone_management_status = "Drone name update already in progress";
        return;
    }
    if (home.tools.drone_name_undo_stack.empty()) {
        home.tools.drone_management_status = "No drone name change to undo";
        home.tools.drone_management_error.reset();
        return;
    }
    // The entry becomes a local and a copy goes to the redo stack, so `edit` does not point into
    // either stack. With undo entries A and B, one undo leaves A there and puts B on the redo
    // stack.
    DroneNameHistoryEntry entry = std::move(home.tools.drone_name_undo_stack.back());
    home.tools.drone_name_undo_stack.pop_back();
    home.tools.drone_name_redo_stack.push_back(entry);
    if (const auto* edit = std::get_if<DraftEdit>(&entry)) {
        restore_drone_name_draft(home, edit->before, cx);
    } else {
        // Undoing a removal loads the removed draft into the editor and, if it is complete, saves
        // it as a group again.
        restore_drone_name_draft(home, std::get<GroupRemoved>(entry).draft, cx);
    }
}

void redo_drone_name_edit(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    cx.notify();
    if (home.tools.drone_group_job_running) {
        home.tools.drone_management_status = "Drone name update already in progress";
        return;
    }
    if (home.tools.drone_name_redo_stack.empty()) {
        home.tools.drone_management_status = "No drone name change to redo";
        home.tools.drone_management_error.reset();
        return;
    }
    // The mirror of undo: the entry goes back to the undo stack, so the two can be repeated in
    // turn.
    DroneNameHistoryEntry entry = std::move(home.tools.drone_name_redo_stack.back());
    home.tools.drone_name_redo_stack.pop_back();
    home.tools.drone_name_undo_stack.push_back(entry);
    if (const auto* edit = std::get_if<DraftEdit>(&entry)) {
        restore_drone_name_draft(home, edit->after, cx);
        return;
    }
    const auto& removed = std::get<GroupRemoved>(entry);
    // Repeats the removal step by step instead of calling remove_drone_name, which would record a
    // new entry and clear the remaining redo stack.
    apply_drone_group_change(home, removed.group_id, removed.draft);
    start_drone_group_job(home, RemoveGroup{removed.group_id}, cx);
}

}  // namespace orvane::desktop
