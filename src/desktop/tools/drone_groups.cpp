/*
 * Runs changes to the drone name groups on a worker, one job at a time, and applies each reply to
 * the Tools state. A request is a save, a removal or a call for AI suggestions; the worker side
 * writes to the library, lists the groups again and sends that list back. The UI side starts the
 * job, then drains its reply into the groups, status and error fields. The running flag guards the
 * single receiver slot, and a save asked for meanwhile is remembered as pending and started from
 * the draft after the reply.
 */
#include "desktop/tools/drone_groups.hpp"
#include "desktop/tools/drone_name_draft.hpp"

#include "core/filters.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/text_keys.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace orvane::desktop {
namespace {

namespace canon = core::filter_canonicalization;
namespace model = processor::filter_canonicalization;
using core::filters::normalize_filter_value;

// Shown both when no worker could be started and when a running one closes without a reply.
constexpr std::string_view kDroneGroupsDisconnected = "Filter name worker disconnected unexpectedly.";
constexpr std::string_view kFailed = "Drone filter name update failed";
constexpr std::uint64_t kSuggestionTimeoutSeconds = 60;

Result<canon::CanonicalFilterGroup> save_group(const core::DatabaseLocation& location, std::string display_name,
                                               std::vector<std::string> aliases, std::string source) {
    return canon::save_canonical_group(
        canon::SaveCanonicalGroupRequest{std::string(canon::kDroneNameDimension), std::move(display_name),
                                         std::move(aliases), std::move(source)},
        location);
}

// Lists the groups after the write, so the reply carries the library's own state rather than a
// guess at it. The closing true is the refresh flag that makes the drain request a full data
// refresh.
DroneGroupReply listed_after(const core::DatabaseLocation& location, std::string status,
                             std::optional<model::FilterCanonicalizationSuggestions> suggestions = std::nullopt) {
    auto groups = canon::list_canonical_groups(location, canon::kDroneNameDimension);
    if (!groups) return fail(std::move(groups.error()));
    return DroneGroupSuccess{std::move(status), std::move(*groups), std::move(suggestions), true};
}

// Merges the model's answer into the existing groups without moving a value between them. Say
// "Kite" holds kite-1 and "Hawk" holds hawk-1, and the model suggests "Kite" with kite-1, kite-2
// and hawk-1: the first is already held, the last belongs to another group, so "Kite" is saved
// with kite-1 and kite-2.
DroneGroupReply run_suggestions(const SuggestGroups& request, const core::DatabaseLocation& location) {
    auto suggestions = model::suggest_filter_canonicalization_with_gemini(build_drone_group_model_input(request),
                                                                          request.model, kSuggestionTimeoutSeconds);
    if (!suggestions) return fail(std::move(suggestions.error()));

    // Who holds each value now: the first group that lists it.
    std::unordered_map<std::string, std::string> owner_of;
    // Owners are stored as name keys, the same form computed for each suggestion below, so the two
    // can be compared directly. try_emplace leaves an earlier owner in place.
    for (const auto& group : request.groups) {
        const std::string owner = make_alphanumeric_key(group.display_name);
        for (const auto& alias : group.raw_values) {
            if (auto n = normalize_filter_value(alias)) owner_of.try_emplace(std::move(*n), owner);
        }
    }
    for (const auto& suggested : suggestions->groups) {
        // A nameless suggestion cannot be saved; the others still can.
        if (trim(suggested.canonical_name).empty()) continue;
        const std::string key = make_alphanumeric_key(suggested.canonical_name);
        std::vector<std::string> aliases;
        std::vector<std::string> held;  // normal forms of `aliases`
        const auto existing = std::find_if(request.groups.begin(), request.groups.end(), [&](const auto& group) {
            return make_alphanumeric_key(group.display_name) == key;
        });
        if (existing != request.groups.end()) {
            // The list begins with the group's present members, and accepted suggestions are
            // appended after them.
            aliases = existing->raw_values;
            for (const auto& alias : aliases) {
                if (auto n = normalize_filter_value(alias)) held.push_back(std::move(*n));
            }
        }
        for (const auto& alias : suggested.aliases) {
            // Comparison uses the normal form, while the alias is saved as the model spelled it.
            // One without a normal form is dropped.
            auto n = normalize_filter_value(alias);
            if (!n) continue;
            if (const auto owner = owner_of.find(*n); owner != owner_of.end() && owner->second != key) continue;
            if (std::find(held.begin(), held.end(), *n) != held.end()) continue;
            held.push_back(std::move(*n));
            aliases.push_back(alias);
        }
        // Reached with an empty list when every suggested alias was dropped and no existing group
        // supplied members.
        if (aliases.empty()) continue;
        // The first error ends the loop and becomes the reply; groups saved in earlier rounds are
        // not undone here.
        if (auto saved = save_group(location, suggested.canonical_name, std::move(aliases), "ai"); !saved) {
            return fail(std::move(saved.error()));
        }
    }
    return listed_after(location, "AI drone groups saved", std::move(*suggestions));
}

void fail_job(DesktopHome& home, std::string error) {
    home.tools.drone_group_job_running = false;
    home.tools.drone_group_results.reset();
    home.tools.drone_management_status = std::string(kFailed);
    home.tools.drone_management_error = std::move(error);
}

}  // namespace

// Existing groups go to the model with just their display name and raw values, so its answer has
// to be matched back to a group by name key.
model::FilterCanonicalizationRequest build_drone_group_model_input(const SuggestGroups& request) {
    model::FilterCanonicalizationRequest input;
    input.dimension = std::string(canon::kDroneNameDimension);
    input.values.reserve(request.raw_names.size());
    for (const auto& raw : request.raw_names) input.values.push_back({raw, 1, {}});
    input.existing_groups.reserve(request.groups.size());
    for (const auto& group : request.groups) input.existing_groups.push_back({group.display_name, group.raw_values});
    return input;
}

std::string_view drone_group_job_status(const DroneGroupRequest& request) {
    if (std::holds_alternative<SaveGroup>(request)) return "Saving drone name group...";
    if (std::holds_alternative<RemoveGroup>(request)) return "Removing drone name group...";
    return "Asking AI for merge suggestions...";
}

// The last line takes whatever is neither a save nor a removal to be a suggestion request;
// std::get would throw for another alternative, so a new request type needs its own branch here
// and in the status text.
DroneGroupReply run_drone_group_job(const DroneGroupRequest& request, const core::DatabaseLocation& location) {
    if (const auto* save = std::get_if<SaveGroup>(&request)) {
        if (auto saved = save_group(location, save->display_name, save->aliases, "manual"); !saved) {
            return fail(std::move(saved.error()));
        }
        return listed_after(location, "Drone name group saved");
    }
    if (const auto* remove = std::get_if<RemoveGroup>(&request)) {
        if (auto removed = canon::remove_canonical_group({remove->group_id, "manual"}, location); !removed) {
            return fail(std::move(removed.error()));
        }
        return listed_after(location, "Drone name group removed");
    }
    return run_suggestions(std::get<SuggestGroups>(request), location);
}

void start_drone_group_job(DesktopHome& home, DroneGroupRequest request, ui::Context<DesktopHome>&) {
    if (home.tools.drone_group_job_running) {
        // Only the wish to save is kept, not this request: the drain later saves the draft as it
        // stands then. Other requests made while busy are dropped.
        if (std::holds_alternative<SaveGroup>(request)) home.tools.drone_group_save_pending = true;
        home.tools.drone_management_status = "Filter name update already in progress";
        return;
    }
    // Chosen before the request is moved into the worker. The view points at a string literal, so
    // it outlives the request.
    const std::string_view status = drone_group_job_status(request);
    Status started;
    // A starter set in the state replaces the default thread. It receives the sending end, and the
    // receiver is kept only if it reports success.
    if (home.tools.drone_group_worker_start) {
        auto channel = make_channel<DroneGroupReply>();
        started = home.tools.drone_group_worker_start(std::move(channel.sender), home.database, std::move(request));
        if (started) home.tools.drone_group_results = std::move(channel.receiver);
    } else {
        started = start_worker(home.tools.drone_group_results, [location = home.database, request = std::move(request)](
                                                                   Sender<DroneGroupReply> sender) mutable {
            drone_group_thread(std::move(sender), std::move(location), std::move(request));
        });
    }
    if (!started) {
        // No thread: nothing runs, so nothing stays busy.
        fail_job(home, std::string(kDroneGroupsDisconnected));
        return;
    }
    home.tools.drone_group_job_running = true;
    home.tools.drone_management_status = std::string(status);
    home.tools.drone_management_error.reset();
}

void drain_filter_name_results(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.tools.drone_group_results);
    if (!drained) return;
    bool took_reply = false;
    for (auto& reply : drained->messages) {
        took_reply = true;
        // The flag and the slot are cleared before the pending save below. Otherwise that save
        // would be turned away as busy, or its fresh receiver would be thrown out.
        home.tools.drone_group_job_running = false;
        home.tools.drone_group_results.reset();
        if (reply) {
            home.tools.unsaved_drone_selection.reset();
            home.tools.drone_name_groups = std::move(reply->groups);
            home.tools.drone_management_status = std::move(reply->status_text);
            home.tools.drone_management_error.reset();
            // Replies to saves and removals carry no suggestions, so earlier ones stay on show.
            if (reply->suggestions) home.tools.drone_name_suggestions = std::move(reply->suggestions);
            if (reply->refresh) {
                if (home.no_chart_series_selected()) home.settings.selected_runs = true;
                home.request_data_refresh(DesktopRefreshKind::Full, cx);
            }
        } else {
            // What the failed save filed is not what the library holds: the editor forgets it.
            restore_unsaved_drone_selection(home.tools);
            home.tools.drone_management_status = std::string(kFailed);
            home.tools.drone_management_error = std::move(reply.error());
        }
        if (home.tools.drone_group_save_pending) {
            home.tools.drone_group_save_pending = false;
            save_drone_name_draft(home, cx);
        }
    }
    // The flag alone is not enough here, because a pending save started above may have raised it
    // again. Checking took_reply keeps the old worker's close from failing the new job.
    if (drained->disconnected && !took_reply && home.tools.drone_group_job_running) {
        fail_job(home, std::string(kDroneGroupsDisconnected));
    }
    if (took_reply || drained->disconnected) cx.notify();
}

}  // namespace orvane::desktop
