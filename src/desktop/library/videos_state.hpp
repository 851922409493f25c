// The Video Library table page: paging, sort, the list load's error, the panels and the preview
// split, the description search, the selection load and the removal of the selected video.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/thumbnail_lookups.hpp"
#include "processor/video_tools.hpp"
#include "ui/app.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

//! Rows a page of the Video Library table shows.
inline constexpr std::size_t kVideosPageSize = 50;

struct VideosState {
    std::size_t videos_page = 0;  //!< kVideosPageSize rows a page
    VideoTableSortMode videos_sort_mode = VideoTableSortMode::DateDescending;
    std::optional<std::string> videos_load_error;  //!< of the last list load
    //! The library's first load has waited kUnansweredLoadNotice on the database.
    bool first_load_unanswered = false;
    std::optional<ui::Task> first_load_watch;  //!< pending until then
    bool videos_scroll_to_selected = false;        //!< one-shot: the next frame scrolls to the selection
    bool list_panel_collapsed = false;             //!< the list shows as the thumbnail rail
    float preview_split_fraction = 2.0f / 3.0f;    //!< the preview's share of the side panel
    std::uint32_t preview_split_drag = 0;          //!< 1 while the split handle is dragged
    float preview_split_drag_start_y = 0;
    float preview_split_drag_start_fraction = 0;
    float preview_split_drag_extent = 0;
    //! What the description search input holds.
    std::string description_search_text;
    std::optional<processor::SourceVideoProfile> selected_source_profile;
    bool video_removal_running = false;
    std::optional<std::string> video_removal_id;  //!< the trimmed id being removed
    WorkerSlot<Status> video_removal_receiver;
    std::uint64_t selected_video_request_generation = 0;
    //! What the page's thumbnail slots show, and the job that answers their new questions.
    ThumbnailLookups thumbnail_lookups;
    std::optional<ui::Task> thumbnail_lookup_job;
};

}  // namespace orvane::desktop
