// The store of the Saved Cuts page's list: one list load at a time in the background; the
// last list that loaded stays in `saved_cuts` when a later load fails.
#pragma once

#include "desktop/library/selected_video_store.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::desktop {

using SavedCutsResult = Result<std::vector<processor::persistence::videos::saved_cuts::SavedCut>>;

struct SavedCutsStore {
    StoreConnection connection;
    bool loading = false;                 //!< a list load runs
    std::uint64_t request_generation = 0;  //!< the generation of the running or last load
    //! The newest generation asked for while a load ran: one more load runs for it afterwards,
    //! so a list read before a write is followed by one read after it.
    std::optional<std::uint64_t> queued_generation;
    std::optional<ui::Task> task;  //!< awaits the job of the running load
    //! The last list that loaded without error.
    std::vector<processor::persistence::videos::saved_cuts::SavedCut> saved_cuts;
    //! The outcome of the last finished load, until the observer takes it.
    std::optional<SavedCutsResult> latest_result;

    //! Starts a list load with `generation`; while one runs, that one delivers its list and
    //! then one more load runs with the newest generation asked for.
    void reload(std::uint64_t generation, ui::Context<SavedCutsStore>& cx);
    //! Records the generation, marks the store loading and starts the job with the task that
    //! applies its outcome while the store still waits for that generation.
    void reload_task(std::uint64_t generation, ui::Context<SavedCutsStore>& cx);
    //! The background job: every saved cut without its clips, most recently updated first.
    [[nodiscard]] static SavedCutsResult run_list_job(const StoreConnection& connection);
};

}  // namespace orvane::desktop
