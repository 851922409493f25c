// The cut export and campaign count workers.
#include "desktop/home/background_jobs.hpp"

#include "processor/video_tools.hpp"
#include "util/text.hpp"

#include <utility>

namespace orvane::desktop {
namespace {

bool has_source_path(const core::service::VideoDetails& details) {
    return details.input_path && !trim(*details.input_path).empty();
}

}  // namespace

void cut_export_thread(CutExportInput input) {
    std::vector<processor::CutExportClip> clips;
    clips.reserve(input.clips.size());
    for (const auto& clip : input.clips) {
        clips.push_back({clip.source_path, clip.start_offset_seconds, clip.end_offset_seconds});
    }
    Status outcome = processor::export_saved_cut_video(clips, input.output_path, input.record.fps, input.record.height);
    (void)input.events.send(CutExportResult{std::move(input.record), std::move(input.output_path), std::move(outcome)});
}

std::uint64_t count_campaign_scope(const CampaignScopeCountRequest& request) {
    if (request.scope == ReanalyzeScope::SelectedVideo) {
        if (request.selected_details) return has_source_path(*request.selected_details) ? 1 : 0;
        return request.selected_video_id ? 1 : 0;
    }
    const core::DatabaseLocation location{request.database, request.auth_token};
    std::uint64_t count = 0;
    for (const std::string& video_id : request.video_ids) {
        if (request.cancel && request.cancel->load(std::memory_order_relaxed)) break;
        auto details = core::service::fetch_video_details(location, video_id, std::nullopt,
                                                          kCampaignCountContinuityWindowSeconds);
        if (details && *details && has_source_path(**details) && count != UINT64_MAX) ++count;
    }
    return count;
}

void campaign_count_thread(CampaignScopeCountRequest request, Sender<CampaignScopeCount> sender) {
    const std::uint64_t count = count_campaign_scope(request);
    (void)sender.send(CampaignScopeCount{count, std::move(request.key)});
}

}  // namespace orvane::desktop
