// The store of the saved cut that is being opened into the cuts draft: one cut with its clips,
// loaded in the background and cached per cut id (a cut that does not exist too) until `clear`.
#pragma once

#include "desktop/library/selected_video_store.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"

#include <optional>
#include <string>

namespace orvane::desktop {

//! The cut with its clips, none when no cut has the id, or the error text.
using SavedCutDetailsResult = Result<std::optional<processor::persistence::videos::saved_cuts::SavedCut>>;

struct SavedCutDetailsStore
    : KeyedStore<TextKeyRequest, std::string, std::optional<processor::persistence::videos::saved_cuts::SavedCut>,
                 SavedCutDetailsResult> {
    //! Starts loading the cut of `request` (its id, and the generation its caller raised): nothing
    //! while that cut loads, the cached outcome at once, else a load in the background.
    void load(TextKeyRequest request, ui::Context<SavedCutDetailsStore>& cx);
    //! Empties the cache, forgets the running load and the latest result, and notifies: after a
    //! cut was saved, deleted or exported, its next opening reads the database again.
    void clear(ui::Context<SavedCutDetailsStore>& cx);
    [[nodiscard]] static SavedCutDetailsResult run_load_job(const std::string& cut_id,
                                                            const StoreConnection& connection);
    void load_task(TextKeyRequest request, ui::Context<SavedCutDetailsStore>& cx);

    void accept(TextKeyRequest request, SavedCutDetailsResult result);
    [[nodiscard]] static SavedCutDetailsResult job_failure(std::string text) { return fail(std::move(text)); }
};

}  // namespace orvane::desktop
