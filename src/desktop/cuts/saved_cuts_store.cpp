/*
 * Loads the saved cuts in a background job and applies the outcome to the store. A reload either
 * starts reload_task or leaves its generation queued, and the completion step then starts
 * reload_task again for it. With 5 running, requests 6 and 7 lead to one more load, for 7.
 */
#include "desktop/cuts/saved_cuts_store.hpp"

#include <utility>

namespace orvane::desktop {

void SavedCutsStore::reload(std::uint64_t generation, ui::Context<SavedCutsStore>& cx) {
    if (loading) {
        queued_generation = generation;
        return;
    }
    reload_task(generation, cx);
}

void SavedCutsStore::reload_task(std::uint64_t generation, ui::Context<SavedCutsStore>& cx) {
    request_generation = generation;
    loading = true;
    task = cx.background<SavedCutsResult>(
        [connection = connection]() mutable {
            auto job = [&] { return run_list_job(connection); };
            return run_guarded_job<SavedCutsResult>(job, [](std::string text) -> SavedCutsResult {
                return fail(std::move(text));
            });
        },
        [generation](SavedCutsStore& store, SavedCutsResult result, ui::Context<SavedCutsStore>& scx) {
            if (store.loading && store.request_generation == generation) {
                store.loading = false;
                store.task.reset();
                // Copied, because the next line moves the result away.
                if (result) store.saved_cuts = *result;
                store.latest_result = std::move(result);
                // The exchange empties the slot before the next load starts, so one queued request
                // cannot start two loads.
                if (auto queued = std::exchange(store.queued_generation, std::nullopt)) store.reload_task(*queued, scx);
            }
            scx.notify();
        });
}

SavedCutsResult SavedCutsStore::run_list_job(const StoreConnection& connection) {
    return processor::persistence::videos::saved_cuts::list_saved_cuts(connection.url, connection.auth_token);
}

}  // namespace orvane::desktop
