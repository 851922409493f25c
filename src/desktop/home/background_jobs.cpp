// The cut export and campaign count workers.
#include "desktop/home/background_jobs.hpp"

#include "processor/video_tools.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <unistd.h>

namespace orvane::desktop {
namespace {

bool has_source_path(const core::service::VideoDetails& details) {
    return details.input_path && !trim(*details.input_path).empty();
}

}  // namespace

namespace {

std::filesystem::path numbered_cut_export_path(const std::filesystem::path& path, unsigned number) {
    if (number < 2) return path;
    std::filesystem::path numbered = path;
    numbered.replace_filename(path.stem().string() + "-" + std::to_string(number) + path.extension().string());
    return numbered;
}

Result<std::filesystem::path> move_into_free_name(const std::filesystem::path& written,
                                                  const std::filesystem::path& wanted) {
    // A hard link never replaces an existing name, so a file of that name is never lost.
    for (unsigned number = 1; number < 10000; ++number) {
        const std::filesystem::path target = numbered_cut_export_path(wanted, number);
        if (::link(written.c_str(), target.c_str()) == 0) {
            std::error_code ec;
            std::filesystem::remove(written, ec);
            return target;
        }
        if (errno != EEXIST) {
            return fail("Failed to move the exported file to '" + target.string() + "': " + std::strerror(errno));
        }
    }
    return fail("Failed to find a free name for '" + wanted.string() + "'.");
}

}  // namespace

void cut_export_thread(CutExportInput input) {
    std::vector<processor::CutExportClip> clips;
    clips.reserve(input.clips.size());
    for (const auto& clip : input.clips) {
        clips.push_back({clip.source_path, clip.start_offset_seconds, clip.end_offset_seconds});
    }
    // Rendered under a temporary name beside the target, so a failed run leaves no half file
    // under the real name.
    const std::filesystem::path wanted(input.output_path);
    std::filesystem::path partial = wanted;
    partial.replace_filename("." + wanted.stem().string() + ".partial-" + std::to_string(::getpid()) + "-" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&input)) + ".mp4");
    Status outcome = processor::export_saved_cut_video(clips, partial, input.record.fps, input.record.height);
    if (outcome) {
        auto moved = move_into_free_name(partial, wanted);
        if (moved) {
            input.output_path = moved->string();
        } else {
            outcome = fail(moved.error());
        }
    }
    if (!outcome) {
        std::error_code ec;
        std::filesystem::remove(partial, ec);
    }
    (void)input.events.send(CutExportResult{std::move(input.record), std::move(input.output_path), std::move(outcome),
                                            std::move(input.clips)});
}

std::uint64_t count_campaign_scope(const CampaignScopeCountRequest& request) {
    if (request.scope == ReanalyzeScope::SelectedVideo) {
        if (request.selected_details) return has_source_path(*request.selected_details) ? 1 : 0;
        return request.selected_video_id ? 1 : 0;
    }
    const core::DatabaseLocation location{request.database, request.auth_token};
    if (request.cancel && request.cancel->load(std::memory_order_relaxed)) return 0;
    // One query for the whole scope; each listed id counts (repeats too) when its latest run
    // has a source path, as its details would show it.
    auto with_path = core::service::load_videos_with_source_path(location, request.video_ids);
    if (!with_path) return 0;
    std::uint64_t count = 0;
    for (const std::string& video_id : request.video_ids) {
        if (with_path->contains(video_id) && count != UINT64_MAX) ++count;
    }
    return count;
}

void campaign_count_thread(CampaignScopeCountRequest request, Sender<CampaignScopeCount> sender) {
    const std::uint64_t count = count_campaign_scope(request);
    (void)sender.send(CampaignScopeCount{count, std::move(request.key)});
}

}  // namespace orvane::desktop
