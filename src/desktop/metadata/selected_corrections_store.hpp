// The store of the selected video's analysis corrections: the corrections (at most 50) and,
// for each finished one, the video information of its original run compared with its
// reanalysis run. Cached per video until `clear`.
#pragma once

#include "desktop/library/selected_video_store.hpp"
#include "desktop/run_summary.hpp"
#include "processor/persistence/corrections.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

//! The corrections listed at most for one video.
inline constexpr std::uint64_t kSelectedVideoCorrectionsLimit = 50;
//! The location continuity window of the run lookups of a diff.
inline constexpr std::int64_t kDiffContinuityWindowSeconds = 600;

//! One load of a video's corrections.
struct SelectedVideoCorrections {
    //! The corrections in the order the query returns them, or its error.
    Result<std::vector<processor::persistence::AnalysisCorrection>> corrections;
    //! One summary of the diffs that failed.
    std::optional<std::string> diff_error;
    //! The video info diff of each correction whose two runs could be loaded, by correction id.
    std::map<std::string, VideoInfoDiff> diffs;
};

struct SelectedVideoCorrectionsStore
    : KeyedStore<TextKeyRequest, std::string, SelectedVideoCorrections, SelectedVideoCorrections> {
    //! Starts loading the corrections of `home`'s selected video (UI thread, inside an update of
    //! `home`); without a selection it resets the corrections view and the store, cache kept.
    static void load(DesktopHome& home, ui::App& app);
    //! Empties the cache, forgets the running load and the latest result, and notifies.
    void clear(ui::Context<SelectedVideoCorrectionsStore>& cx);
    //! The background job: the corrections, then one diff per finished correction.
    [[nodiscard]] static SelectedVideoCorrections run_load_job(const std::string& video_id,
                                                               const StoreConnection& connection);
    void load_task(TextKeyRequest request, ui::Context<SelectedVideoCorrectionsStore>& cx);

    //! Applies an awaited result; a list that loaded is cached under the video id.
    void accept(TextKeyRequest request, SelectedVideoCorrections result);
    [[nodiscard]] static SelectedVideoCorrections job_failure(std::string text) {
        return SelectedVideoCorrections{fail(std::move(text)), std::nullopt, {}};
    }
};

//! The details of one run for a diff, looked up with a 600 s continuity window; an error text
//! says which lookup failed ("Video info diff unavailable: run not found (run-...)." when the
//! run does not exist).
[[nodiscard]] Result<core::service::VideoDetails> load_run_details_for_diff(std::string_view video_id,
                                                                             std::string_view run_id,
                                                                             const StoreConnection& connection);

}  // namespace orvane::desktop
