// Two single-answer workers: the export of a saved cut into one video file, and the count of
// the videos a reanalysis campaign over a scope would take.
#pragma once

#include "core/service/video_details.hpp"
#include "desktop/cuts/cut_draft.hpp"
#include "desktop/home/home.hpp"
#include "processor/persistence/query_support.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

//! What one cut export worker owns.
struct CutExportInput {
    Sender<CutExportResult> events;
    std::vector<processor::persistence::videos::saved_cuts::SavedCutClip> clips;  //!< in cut order
    std::string output_path;  //!< the export folder joined with the file name
    CutExportRecord record;
};

//! Renders the clips into the output file with the record's height and rate, then sends one
//! `CutExportResult`.
void cut_export_thread(CutExportInput input);

//! What the Tools page hands the campaign count worker.
struct CampaignScopeCountRequest {
    std::optional<core::service::VideoDetails> selected_details;
    std::string database;
    std::optional<std::string> auth_token;
    //! The filtered ids for the filtered scope, every library row's id otherwise.
    std::vector<std::string> video_ids;
    std::string key;
    std::optional<std::string> selected_video_id;
    ReanalyzeScope scope = ReanalyzeScope::SelectedVideo;
    //! Set when the page drops the receiver; a list count then stops before its next video.
    std::shared_ptr<std::atomic<bool>> cancel;
};

//! The location continuity window of the count's details loads.
inline constexpr std::int64_t kCampaignCountContinuityWindowSeconds = 600;

//! The count itself. The selected video: 1 when its loaded details hold a non-blank source
//! path, or, without loaded details, when a video is selected; else 0. A list: the ids whose
//! latest run loads with a non-blank source path, saturating; load errors are skipped.
[[nodiscard]] std::uint64_t count_campaign_scope(const CampaignScopeCountRequest& request);

//! The worker body: sends one `CampaignScopeCount` with the count and the key.
void campaign_count_thread(CampaignScopeCountRequest request, Sender<CampaignScopeCount> sender);

}  // namespace orvane::desktop
