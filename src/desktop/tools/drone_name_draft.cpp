// The drone name draft: cleaning, remembering per drone name, the edits of the Drone
// Management section and their undo and redo history.
#include "desktop/tools/drone_name_draft.hpp"

#include "core/filters.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/text_keys.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace orvane::desktop {
namespace {

std::string counted_names(std::size_t n) { return std::to_string(n) + " detected name" + (n == 1 ? "" : "s"); }

void set_input(HomeTextInput& input, std::string text) {
    input.state.text = std::move(text);
    input.state.caret = input.state.anchor = input.state.text.size();
}

void clear_row_selections(DesktopHome& home) {
    home.tools.selected_draft_name.reset();
    home.tools.selected_detected_name.reset();
}

void record(DesktopHome& home, DroneNameHistoryEntry entry) {
    home.tools.drone_name_undo_stack.push_back(std::move(entry));
    home.tools.drone_name_redo_stack.clear();
}

}  // namespace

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

void DesktopHome::read_drone_name_draft() {
    const std::string key = make_alphanumeric_key(read_input_trimmed(inputs.drone_name));
    if (!key.empty()) tools.pending_drone_name_selections[key] = collect_sorted_names(tools.drone_name_draft_names);
}

void DesktopHome::save_drone_name_draft(ui::Context<DesktopHome>& cx) {
    const std::string name = read_input_trimmed(inputs.drone_name);
    if (name.empty() || tools.drone_name_draft_names.empty()) {
        read_drone_name_draft();
        return;
    }
    const std::string key = make_alphanumeric_key(name);
    if (!key.empty()) tools.pending_drone_name_selections[key] = collect_sorted_names(tools.drone_name_draft_names);
    start_drone_group_job(SaveGroup{name, tools.drone_name_draft_names}, cx);
}

void DesktopHome::load_drone_group_into_draft(std::string name, std::vector<std::string> names) {
    read_drone_name_draft();
    if (const auto found = tools.pending_drone_name_selections.find(make_alphanumeric_key(name));
        found != tools.pending_drone_name_selections.end()) {
        names = found->second;
    }
    set_input(inputs.drone_name, name);
    tools.drone_name_draft_names = collect_sorted_names(std::move(names));
    clear_row_selections(*this);
    tools.drone_management_status = "Editing " + name + " with " + counted_names(tools.drone_name_draft_names.size());
    tools.drone_management_error.reset();
}

void DesktopHome::update_drone_name_draft(const std::string& detected, bool add, ui::Context<DesktopHome>& cx) {
    const std::string typed = read_input_text(inputs.drone_name);
    DroneNameDraft before = build_drone_name_group(typed, tools.drone_name_draft_names);
    std::vector<std::string> names = tools.drone_name_draft_names;
    if (add) {
        names.push_back(detected);
    } else {
        std::erase_if(names, [&](const std::string& n) { return equals_ignore_ascii_case(n, detected); });
    }
    tools.drone_name_draft_names = collect_sorted_names(std::move(names));
    if (const std::string key = make_alphanumeric_key(trim(typed)); !key.empty()) {
        tools.pending_drone_name_selections[key] = tools.drone_name_draft_names;
    }
    if (add) {
        tools.selected_detected_name = detected;
    } else if (tools.selected_draft_name && equals_ignore_ascii_case(*tools.selected_draft_name, detected)) {
        tools.selected_draft_name.reset();
    }
    DroneNameDraft after = build_drone_name_group(typed, tools.drone_name_draft_names);
    if (before != after) record(*this, DraftEdit{std::move(before), std::move(after)});
    save_drone_name_draft(cx);
}

void DesktopHome::apply_drone_group_change(const std::string& group_id, const DroneNameDraft& draft) {
    std::erase_if(tools.drone_name_groups, [&](const auto& group) { return group.group_id == group_id; });
    const std::string key = make_alphanumeric_key(draft.name);
    if (!key.empty()) tools.pending_drone_name_selections.erase(key);
    if (tools.drone_name_suggestions) {
        std::unordered_set<std::string> normalized;
        for (const auto& name : draft.detected_names) {
            if (auto n = core::filters::normalize_filter_value(name)) normalized.insert(std::move(*n));
        }
        std::erase_if(tools.drone_name_suggestions->groups, [&](const auto& group) {
            if (!key.empty() && make_alphanumeric_key(group.canonical_name) == key) return true;
            return std::any_of(group.aliases.begin(), group.aliases.end(), [&](const std::string& alias) {
                const auto n = core::filters::normalize_filter_value(alias);
                return n && normalized.contains(*n);
            });
        });
    }
    if (equals_ignore_ascii_case(read_input_text(inputs.drone_name), draft.name)) {
        set_input(inputs.drone_name, {});
        tools.drone_name_draft_names.clear();
        clear_row_selections(*this);
    }
}

void DesktopHome::start_new_drone_name_draft(ui::Context<DesktopHome>& cx) {
    read_drone_name_draft();
    set_input(inputs.drone_name, {});
    tools.drone_name_draft_names.clear();
    clear_row_selections(*this);
    tools.drone_management_status = "New drone name draft ready";
    tools.drone_management_error.reset();
    cx.notify();
}

void DesktopHome::remove_drone_name(const std::string& group_id, ui::Context<DesktopHome>& cx) {
    const auto found = std::find_if(tools.drone_name_groups.begin(), tools.drone_name_groups.end(),
                                    [&](const auto& group) { return group.group_id == group_id; });
    if (found != tools.drone_name_groups.end()) {
        DroneNameDraft draft = build_drone_name_group(found->display_name, found->raw_values);
        const std::string trimmed_id(trim(group_id));
        if (!trimmed_id.empty() && !draft.empty()) record(*this, GroupRemoved{trimmed_id, draft});
        apply_drone_group_change(group_id, draft);
    }
    start_drone_group_job(RemoveGroup{group_id}, cx);
    cx.notify();
}

void DesktopHome::request_drone_name_suggestions(ui::Context<DesktopHome>& cx) {
    std::vector<std::string> raw = filter_options ? filter_options->raw_drone_names : std::vector<std::string>{};
    if (raw.empty()) {
        tools.drone_management_status = "No raw drone names available";
        tools.drone_management_error = "Scan or load videos with detected drone names first.";
        cx.notify();
        return;
    }
    start_drone_group_job(
        SuggestGroups{std::move(raw), tools.drone_name_groups, std::string(gemini_model_for_effort(reanalysis.reanalyze_gemini_effort))},
        cx);
    cx.notify();
}

void DesktopHome::open_drone_name_row(std::string name, std::vector<std::string> names, ui::Context<DesktopHome>& cx) {
    load_drone_group_into_draft(std::move(name), std::move(names));
    cx.notify();
}

void DesktopHome::select_draft_name_row(std::string name, ui::Context<DesktopHome>& cx) {
    tools.selected_draft_name = std::move(name);
    cx.notify();
}

void DesktopHome::select_detected_name_row(std::string name, ui::Context<DesktopHome>& cx) {
    tools.selected_detected_name = std::move(name);
    cx.notify();
}

void DesktopHome::add_detected_name_to_draft(const std::string& name, ui::Context<DesktopHome>& cx) {
    update_drone_name_draft(name, true, cx);
    cx.notify();
}

void DesktopHome::remove_detected_name_from_draft(const std::string& name, ui::Context<DesktopHome>& cx) {
    update_drone_name_draft(name, false, cx);
    cx.notify();
}

void DesktopHome::clear_detected_name_filter(ui::Context<DesktopHome>& cx) {
    set_input(inputs.filter_names, {});
    cx.notify();
}

void DesktopHome::restore_drone_name_draft(const DroneNameDraft& draft, ui::Context<DesktopHome>& cx) {
    set_input(inputs.drone_name, draft.name);
    tools.drone_name_draft_names = draft.detected_names;
    clear_row_selections(*this);
    read_drone_name_draft();
    tools.drone_management_error.reset();
    if (draft.empty()) {
        tools.drone_management_status = "Drone name draft cleared";
        return;
    }
    tools.drone_management_status = "Restored " + draft.name + " with " + counted_names(draft.detected_names.size());
    save_drone_name_draft(cx);
}

void DesktopHome::undo_drone_name_edit(ui::Context<DesktopHome>& cx) {
    cx.notify();
    if (tools.drone_group_job_running) {
        tools.drone_management_status = "Drone name update already in progress";
        return;
    }
    if (tools.drone_name_undo_stack.empty()) {
        tools.drone_management_status = "No drone name change to undo";
        tools.drone_management_error.reset();
        return;
    }
    DroneNameHistoryEntry entry = std::move(tools.drone_name_undo_stack.back());
    tools.drone_name_undo_stack.pop_back();
    tools.drone_name_redo_stack.push_back(entry);
    if (const auto* edit = std::get_if<DraftEdit>(&entry)) {
        restore_drone_name_draft(edit->before, cx);
    } else {
        restore_drone_name_draft(std::get<GroupRemoved>(entry).draft, cx);
    }
}

void DesktopHome::redo_drone_name_edit(ui::Context<DesktopHome>& cx) {
    cx.notify();
    if (tools.drone_group_job_running) {
        tools.drone_management_status = "Drone name update already in progress";
        return;
    }
    if (tools.drone_name_redo_stack.empty()) {
        tools.drone_management_status = "No drone name change to redo";
        tools.drone_management_error.reset();
        return;
    }
    DroneNameHistoryEntry entry = std::move(tools.drone_name_redo_stack.back());
    tools.drone_name_redo_stack.pop_back();
    tools.drone_name_undo_stack.push_back(entry);
    if (const auto* edit = std::get_if<DraftEdit>(&entry)) {
        restore_drone_name_draft(edit->after, cx);
        return;
    }
    const auto& removed = std::get<GroupRemoved>(entry);
    apply_drone_group_change(removed.group_id, removed.draft);
    start_drone_group_job(RemoveGroup{removed.group_id}, cx);
}

}  // namespace orvane::desktop
