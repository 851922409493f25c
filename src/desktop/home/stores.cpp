// The six store entities of the main view, created once when it is built.
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/cuts/saved_cut_details_store.hpp"
#include "desktop/cuts/saved_cuts_store.hpp"
#include "desktop/metadata/selected_corrections_store.hpp"
#include "desktop/library/selected_video_store.hpp"

namespace orvane::desktop {
namespace {

// Builds a store that starts from its default state with just `connection` set, so `Store` needs a
// default constructor and an assignable `connection` member.
template <class Store>
ui::Entity<Store> new_store(ui::App& app, const StoreConnection& connection) {
    return app.new_entity<Store>([&](ui::Context<Store>&) {
        Store store;
        store.connection = connection;
        return store;
    });
}

}  // namespace

// Meant to run once: another call would replace every handle and add a second timeline
// subscription.
void DesktopHome::create_and_observe_stores(ui::Context<DesktopHome>& cx) {
    ui::App& app = cx.app();
    selected_video_store = new_store<SelectedVideoDataStore>(app, database);
    achievement_timeline_store = new_store<AchievementTimelineDataStore>(app, database);
    // The timeline store has to exist by now, as its handle is passed here. The subscription is
    // kept in the view's own list, and the callback gets the view as an argument instead of
    // capturing it.
    subscriptions.push_back(cx.observe<AchievementTimelineDataStore>(
        achievement_timeline_store,
        [](DesktopHome& home, ui::Entity<AchievementTimelineDataStore>, ui::Context<DesktopHome>& home_cx) {
            on_achievement_timeline_changed(home, home_cx);
        }));
    // This store is given no connection, so it does not go through `new_store`.
    media_store = app.new_entity<MediaGenerationStore>([](ui::Context<MediaGenerationStore>&) { return MediaGenerationStore{}; });
    corrections_store = new_store<SelectedVideoCorrectionsStore>(app, database);
    saved_cuts_store = new_store<SavedCutsStore>(app, database);
    saved_cut_details_store = new_store<SavedCutDetailsStore>(app, database);
    // Comes last, when all six handles are set.
    observe_stores(cx);
}

}  // namespace orvane::desktop
