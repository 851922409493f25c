// The Video Library table page: the order of the library rows, the page's sizes, the
// row and rail builders, the thumbnail tooltip's line wrap, and the page's handlers.
// Everything here runs on the UI thread; the order and size functions are pure.
#pragma once

#include "core/service.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

namespace orvane::core::service {
struct VideoDetails;
}
namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
class ThumbnailLookups;
class SourceAvailability;

//! The table's order; memory only, `DateDescending` when the main view is built.
enum class VideoTableSortMode : std::uint8_t { DateAscending, DateDescending, DurationAscending, DurationDescending };

//! ceil(n / 50), and 1 for no rows.
[[nodiscard]] std::size_t videos_page_count(std::size_t rows);

//! The three ordering keys of one row, computed once per sort; the texts are borrowed.
struct VideoRowSortKey {
    std::int64_t date = 0;           //!< run time, else last seen, else 0
    std::optional<double> duration;  //!< only a finite duration above zero
    std::string_view name;           //!< the sort name, ASCII-lowercased
    std::string_view video_id;
};

//! The trimmed input path when not blank, else the trimmed file name when not blank, else
//! the video id as stored.
[[nodiscard]] std::string_view video_row_sort_name(const core::service::ProcessedFileRow& row);
//! The row's keys; the lowercased name is appended to `names`, which must not grow past its
//! capacity while the key is used (the key points into it).
[[nodiscard]] VideoRowSortKey video_row_sort_key(const core::service::ProcessedFileRow& row, std::string& names);

//! True when `a` goes before `b` in `mode`. The descending modes are the ascending
//! comparison with its arguments swapped, all keys included.
[[nodiscard]] bool compare_video_rows_by_name(const VideoRowSortKey& a, const VideoRowSortKey& b,
                                              VideoTableSortMode mode);

//! Stable, in place: rows equal under every key keep their order.
void sort_library_rows(std::vector<core::service::ProcessedFileRow>& rows, VideoTableSortMode mode);

//! Header clicks: Duration turns ascending into descending and anything else into
//! ascending; Date turns descending into ascending and anything else into descending.
[[nodiscard]] VideoTableSortMode next_sort_mode_for_duration(VideoTableSortMode mode);
[[nodiscard]] VideoTableSortMode next_sort_mode_for_date(VideoTableSortMode mode);

//! The page's sizes for one frame, in window units.
struct VideosPageLayout {
    float height_budget = 0;           //!< max(H - 132, 520)
    float preview_share = 0;           //!< clamp(0.64 x budget, 320, 520)
    float lower_share = 0;             //!< clamp(0.32 x budget, 220, 360)
    float side_height = 0;             //!< min(preview + lower share, budget - 8)
    //! The side panel as drawn: the side height, lowered to the room the main row has, but
    //! never below a preview of 180 and a whole timeline strip (the panel then scrolls).
    float panel_height = 0;
    float list_width = 0;              //!< 68 as a rail, else 340
    float filters_width = 0;           //!< 68 collapsed, else 252
    float preview_width = 0;           //!< max(W - 106 - list - filters, 120)
    float natural_video_height = 0;    //!< preview width x 9 / 16
    float message_height = 0;          //!< 52 with a message line, else 0
    float natural_preview_height = 0;  //!< message + natural video + 74 + 24
    float preview_max = 0;             //!< max(min(panel - 198, natural preview), 180)
    float preview_height = 0;          //!< clamp(fraction x panel, 180, preview max)
    float video_height = 0;            //!< clamp(preview - message - 98, 60, max(natural video, 60))
};

[[nodiscard]] VideosPageLayout videos_page_layout(ui::Size viewport, bool list_collapsed, bool filters_collapsed,
                                                  bool has_message_line, float split_fraction);

//! Greedy lines of at most 28 bytes split at white space; a longer word stands alone.
//! Lines are joined with "\n"; a text without words comes back unchanged.
[[nodiscard]] std::string wrap_tooltip_text(std::string_view text);
//! The thumbnail's tooltip: the wrapped text in the widget set's tooltip box.
[[nodiscard]] ui::TooltipFn build_wrapped_text_tooltip(std::string text);

//! The inputs every row of one page shares.
struct VideoRowContext {
    std::size_t page_start = 0;
    const std::optional<std::string>* selected_video_id = nullptr;
    const core::service::VideoDetails* selected_video_details = nullptr;
    const std::filesystem::path* artifact_root = nullptr;
    bool offline_mode = false;
    ui::WeakEntity<DesktopHome> view;
    const SourceAvailability* unavailable_sources = nullptr;
    //! What each slot shows, answered off the UI thread; none: every slot is still resolving.
    const ThumbnailLookups* thumbnails = nullptr;
};

//! Walks the visible rows of a page; each step yields one element, nothing at the end.
struct VideoRowIterator {
    std::span<const core::service::ProcessedFileRow* const> rows;
    std::size_t position = 0;
    VideoRowContext context;
};

[[nodiscard]] std::optional<ui::Element> render_video_table_row(VideoRowIterator& it);
[[nodiscard]] std::optional<ui::Element> render_collapsed_rail_item(VideoRowIterator& it);

//! The table's body rows above the page's rows: the load error, else the empty state.
[[nodiscard]] std::string videos_empty_state_message(bool drilldown, bool search);
//! How long the library's first load waits on the database before the empty table says so.
inline constexpr std::chrono::seconds kUnansweredLoadNotice{5};

//! True while the library's first load has not landed: nothing is known of the library yet.
[[nodiscard]] bool first_library_load_pending(const DesktopHome& home);
//! Called when a refresh starts: during the first load, a timer notes once kUnansweredLoadNotice
//! has passed without an answer, so that the table says the database has not answered yet
//! while the request goes on.
void watch_first_library_load(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The empty table's text: "Loading videos..." until the first load lands (saying after
//! kUnansweredLoadNotice that the database has not answered yet), the message above
//! for a search or drilldown, "No videos match the time range, minimum duration and
//! filters." when the library holds videos that none of them let through, else the
//! invitation to scan.
[[nodiscard]] std::string videos_empty_state_text(const DesktopHome& home);

// Handlers of the page, each acting on the main view inside its update.
void show_first_videos_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_previous_videos_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_next_videos_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_last_videos_page(DesktopHome& home, ui::Context<DesktopHome>& cx);
void on_duration_header_mouse_down(DesktopHome& home, ui::Context<DesktopHome>& cx);
void on_date_header_mouse_down(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! "down" and "up" move the selection; true when the key was used.
bool on_videos_page_key_down(DesktopHome& home, ui::Window& window, std::string_view key,
                             ui::Context<DesktopHome>& cx);
//! `fraction` and `extent` are P / B and B of the frame that drew the handle.
void on_split_handle_mouse_down(DesktopHome& home, float pointer_y, float fraction, float extent,
                                ui::Context<DesktopHome>& cx);
void on_side_panel_mouse_move(DesktopHome& home, float pointer_y, ui::Context<DesktopHome>& cx);
void on_side_panel_mouse_up(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! "left" and "right" move the selected video's timeline focus; true when a card played.
bool on_videos_timeline_key_down(DesktopHome& home, ui::Window& window, std::string_view key,
                                 ui::Context<DesktopHome>& cx);

//! The selected video's rows of the side panel, filled by the side panel: the preview area
//! P high and the lower area below the split handle.
[[nodiscard]] ui::Element render_videos_preview_area(DesktopHome& home, ui::Window& window,
                                                     ui::Context<DesktopHome>& cx, const VideosPageLayout& layout);
[[nodiscard]] ui::Element render_videos_lower_area(DesktopHome& home, ui::Window& window,
                                                   ui::Context<DesktopHome>& cx, const VideosPageLayout& layout);

}  // namespace orvane::desktop
