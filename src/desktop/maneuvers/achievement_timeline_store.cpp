/*
 * Fetches the events of one trick and keeps successful results by trick id. `load` prepares the
 * page state and passes a numbered request to the keyed store helpers; `load_task` supplies the
 * job they run, and `accept` records its outcome. The page's loading flag and the store are
 * separate state, so `load` changes both.
 */
#include "desktop/maneuvers/achievement_timeline_store.hpp"

#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

namespace orvane::desktop {
namespace {

constexpr std::string_view kAchievementTimelineStoreLog = "desktop.achievement-timeline";

}  // namespace

void AchievementTimelineDataStore::load(DesktopHome& home, std::string_view trick_id, ui::App& app) {
    if (!home.achievement_timeline_store) return;
    const std::string trimmed(trim(trick_id));
    // The events, the indices into them and the selection are cleared together, so no index is
    // left pointing into an emptied list.
    if (trimmed.empty()) {
        home.maneuvers.maneuver_timeline_loading = false;
        home.maneuvers.maneuver_timeline_error.reset();
        home.maneuvers.maneuver_events.clear();
        home.maneuvers.maneuver_visible_indices.clear();
        home.maneuvers.selected_visible_index.reset();
        home.achievement_timeline_store.update(
            app, [](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>& cx) {
                store.forget_load(cx);
            });
        return;
    }
    append_runtime_log(kAchievementTimelineStoreLog,
                       "load request trick_id=" + trimmed +
                           " selected_visible_index=" + debug_index(home.maneuvers.selected_visible_index) +
                           " preferred_visible_index=" + debug_index(home.maneuvers.preferred_visible_index) +
                           " current_visible_len=" + std::to_string(home.maneuvers.maneuver_visible_indices.size()) +
                           " total_events=" + std::to_string(home.maneuvers.maneuver_events.size()));
    // Events and selection of the previous trick stay in place here; only the flag and the old
    // error change before the request goes out.
    home.maneuvers.maneuver_timeline_loading = true;
    home.maneuvers.maneuver_timeline_error.reset();
    TextKeyRequest request{trimmed, next_request_generation(home.maneuvers.achievement_timeline_request_generation)};
    home.achievement_timeline_store.update(
        app, [&](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>& cx) {
            request_keyed_load(store, cx, std::move(request));
        });
}

void AchievementTimelineDataStore::clear(ui::Context<AchievementTimelineDataStore>& cx) {
    cache.clear();
    forget_load(cx);
}

AchievementTimelineResult AchievementTimelineDataStore::run_load_job(const std::string& trick_id,
                                                                     const StoreConnection& connection) {
    return core::achievements::load_achievement_timeline(connection, trick_id);
}

void AchievementTimelineDataStore::load_task(TextKeyRequest request, ui::Context<AchievementTimelineDataStore>& cx) {
    // The job captures copies of the key and the connection, not the store, so it doesn't touch
    // store state while it runs.
    start_keyed_load(*this, cx, request,
                     [trick_id = request.key, connection = connection] { return run_load_job(trick_id, connection); });
}

void AchievementTimelineDataStore::accept(TextKeyRequest request, AchievementTimelineResult result) {
    // Only a success enters the cache; a failure is kept just as the latest result. The copy must
    // come before the moves below, which empty `request` and `result`.
    if (result) cache.insert_or_assign(request.key, *result);
    latest_result = Loaded{std::move(request), std::move(result)};
}

std::string debug_index(const std::optional<std::size_t>& index) {
    return index ? "Some(" + std::to_string(*index) + ")" : "None";
}

}  // namespace orvane::desktop
