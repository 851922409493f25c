// The store of the opened maneuver's events: every event of one trick across the library,
// loaded in the background and cached per trick until `clear`.
#pragma once

#include "core/achievements.hpp"
#include "desktop/library/selected_video_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

using AchievementTimelineResult = Result<std::vector<core::achievements::AchievementEventRow>>;

struct AchievementTimelineDataStore
    : KeyedStore<TextKeyRequest, std::string, std::vector<core::achievements::AchievementEventRow>,
                 AchievementTimelineResult> {
    //! Starts loading the events of `trick_id`, trimmed (UI thread, inside an update of `home`):
    //! a blank id resets the maneuver view and the store (cache kept); otherwise logs the request
    //! under "desktop.achievement-timeline" and loads, unless that trick is loading already or
    //! cached.
    static void load(DesktopHome& home, std::string_view trick_id, ui::App& app);
    //! Empties the cache, forgets the running load and the latest result, and notifies.
    void clear(ui::Context<AchievementTimelineDataStore>& cx);
    [[nodiscard]] static AchievementTimelineResult run_load_job(const std::string& trick_id,
                                                                const StoreConnection& connection);
    void load_task(TextKeyRequest request, ui::Context<AchievementTimelineDataStore>& cx);

    void accept(TextKeyRequest request, AchievementTimelineResult result);
    [[nodiscard]] static AchievementTimelineResult job_failure(std::string text) { return fail(std::move(text)); }
};

//! "Some(3)" or "None", as the maneuver logs write an optional index.
[[nodiscard]] std::string debug_index(const std::optional<std::size_t>& index);

}  // namespace orvane::desktop
