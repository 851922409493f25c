// The Video Library in table mode: the mode bar, then the list column (the paged table or
// the thumbnail rail), the selected video's side panel with the preview split, and the
// shared filters panel.
#include "desktop/library/videos_tab.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/event_dedupe.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters/filters_panel.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/runtime_log.hpp"
#include "ui/window.hpp"
#include "util/permute.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <numeric>
#include <string>

namespace orvane::desktop {

using namespace orvane::ui;
using core::service::ProcessedFileRow;
using widgets::palette_color;

namespace {

// A NaN, infinite, zero or negative length counts as no length at all. Keeping NaN out of the sort
// keys also matters to the sort itself: NaN compares false with every number, which would break
// the consistent order std::stable_sort needs.
bool is_usable_duration(const std::optional<double>& seconds) {
    return seconds && std::isfinite(*seconds) && *seconds > 0;
}

//! -1, 0 or 1 for the ascending order of the mode's family.
int compare_ascending(const VideoRowSortKey& a, const VideoRowSortKey& b, bool by_duration) {
    // In duration order a row with a length precedes one without. Two equal lengths, or two
    // missing ones, decide nothing here and fall through to the name; the date plays no part in
    // that tie.
    if (by_duration) {
        if (a.duration && !b.duration) return -1;
        if (!a.duration && b.duration) return 1;
        if (a.duration && b.duration && *a.duration != *b.duration) return *a.duration < *b.duration ? -1 : 1;
    } else if (a.date != b.date) {
        return a.date < b.date ? -1 : 1;
    }
    // The names arrive already lowercased, so this compares bytes without regard to ASCII case.
    // compare() may return any negative or positive number, hence the mapping to -1 and 1.
    if (const int c = a.name.compare(b.name); c != 0) return c < 0 ? -1 : 1;
    // The id is the last tie-break. Rows that agree in this too compare as 0, and the stable sort
    // then leaves them in the order they had.
    if (const int c = a.video_id.compare(b.video_id); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

}  // namespace

// Rounds up: 50 rows give (50 + 49) / 50 = 1 page, 51 give 2. An empty list still counts as one
// page, so callers may subtract 1 from the result without wrapping below zero.
std::size_t videos_page_count(std::size_t rows) {
    return rows == 0 ? 1 : (rows + kVideosPageSize - 1) / kVideosPageSize;
}

// Order ------------------------------------------------------------------------------

std::string_view video_row_sort_name(const ProcessedFileRow& row) {
    // A path of nothing but whitespace counts as missing, and the same goes for the file name
    // below; the id is the last resort. The result is a view into the row's own strings, so the
    // row must stay in place while it is used.
    if (row.input_path) {
        if (const std::string_view path = trim(*row.input_path); !path.empty()) return path;
    }
    if (const std::string_view name = trim(row.input_file_name); !name.empty()) return name;
    return row.video_id;
}

// Appends the lowercased name to `names` and lets the key view that stretch of it. The caller must
// have reserved enough room for all names beforehand: if the buffer grew, the views of earlier
// keys would dangle.
VideoRowSortKey video_row_sort_key(const ProcessedFileRow& row, std::string& names) {
    VideoRowSortKey key;
    // The run's time wins over the last-seen time. A row with neither gets 0 and so sorts as older
    // than any row with a positive time.
    key.date = row.run_ts ? *row.run_ts : row.last_seen_at.value_or(0);
    if (is_usable_duration(row.video_duration_seconds)) key.duration = row.video_duration_seconds;
    const std::string_view name = video_row_sort_name(row);
    const std::size_t at = names.size();
    // Only A to Z change, one byte for one byte, and other bytes, such as those of UTF-8 letters,
    // pass unchanged. The lowercased name is therefore exactly as long as the original, which both
    // the substr below and the size reserved by sort_library_rows rely on.
    for (const char c : name) names.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    key.name = std::string_view(names).substr(at, name.size());
    key.video_id = row.video_id;
    return key;
}

// The descending modes swap the arguments instead of negating the result, so equal rows still give
// false both ways, as a sort comparison must. The swap reverses the tie-breaks too: for one date,
// "b" comes before "a", and in descending duration the rows without a length come first.
bool compare_video_rows_by_name(const VideoRowSortKey& a, const VideoRowSortKey& b, VideoTableSortMode mode) {
    switch (mode) {
        case VideoTableSortMode::DateAscending: return compare_ascending(a, b, false) < 0;
        case VideoTableSortMode::DateDescending: return compare_ascending(b, a, false) < 0;
        case VideoTableSortMode::DurationAscending: return compare_ascending(a, b, true) < 0;
        case VideoTableSortMode::DurationDescending: return compare_ascending(b, a, true) < 0;
    }
    return false;
}

void sort_library_rows(std::vector<ProcessedFileRow>& rows, VideoTableSortMode mode) {
    if (rows.size() < 2) return;
    // All lowercased names in one buffer, sized first so that the keys' views stay valid.
    std::size_t bytes = 0;
    // Must count with the same function video_row_sort_key takes its name from; a different choice
    // of name here could make the reserve too small.
    for (const auto& row : rows) bytes += video_row_sort_name(row).size();
    std::string names;
    names.reserve(bytes);
    std::vector<VideoRowSortKey> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.push_back(video_row_sort_key(row, names));
    // Sorts indices rather than rows, so the rows stay put while the keys refer to them.
    // Afterwards order[i] is the old index of the row that belongs at i: dates 3, 1, 2 sorted
    // ascending give 1, 2, 0.
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_video_rows_by_name(keys[a], keys[b], mode);
    });
    // The rows move only now, once the comparisons are over; the keys must not be used after this
    // line.
    permute_in_place(rows, order);
}

// A second click on the column flips its direction. Coming from a date mode, or from descending
// duration, the click gives ascending duration.
VideoTableSortMode next_sort_mode_for_duration(VideoTableSortMode mode) {
    return mode == VideoTableSortMode::DurationAscending ? VideoTableSortMode::DurationDescending
                                                         : VideoTableSortMode::DurationAscending;
}

// The mirror of the duration rule with the other first choice: coming from a duration mode, the
// first click shows the newest rows on top.
VideoTableSortMode next_sort_mode_for_date(VideoTableSortMode mode) {
    return mode == VideoTableSortMode::DateDescending ? VideoTableSortMode::DateAscending
                                                      : VideoTableSortMode::DateDescending;
}

// Sizes ------------------------------------------------------------------------------

constexpr float kLowerAreaMinHeight = 190;
// Above the main row: the title bar, the page's padding, the mode bar and the gap below it.
constexpr float kMainRowChrome = 44 + 2 * 16 + 32 + 12;
// Built from the same 180 and 8 that preview_max uses in videos_page_layout. At this height, 378,
// the space left for the preview is 378 - 8 - 190 = 180, exactly its lower limit, so both parts
// still fit.
constexpr float kMinPanelHeight = 180 + 8 + kLowerAreaMinHeight;

// Derives every size of a frame from the viewport, in order, as later values build on earlier
// ones. For 1440 x 900 with both panels open, no message line and a split of 2/3: budget 768,
// panel 737.28, preview width 1440 - 106 - 340 - 252 = 742, natural video height 417.375, preview
// height 491.52 and video height 491.52 - 98 = 393.52.
VideosPageLayout videos_page_layout(Size viewport, bool list_collapsed, bool filters_collapsed,
                                    bool has_message_line, float split_fraction) {
    VideosPageLayout l;
    // The budget stops shrinking at 520, which a viewport lower than 652 reaches. The shares below
    // are cut from it, so they keep usable sizes in a low window.
    l.height_budget = std::max(viewport.height - 132.0f, 520.0f);
    l.preview_share = std::clamp(0.64f * l.height_budget, 320.0f, 520.0f);
    l.lower_share = std::clamp(0.32f * l.height_budget, 220.0f, 360.0f);
    l.side_height = std::min(l.preview_share + l.lower_share, l.height_budget - 8.0f);
    // The side height is what the panel would like; the space under the chrome limits it. In a
    // window too low for kMinPanelHeight the panel keeps that height, and the column built in
    // render_side_panel scrolls.
    l.panel_height = std::min(l.side_height, std::max(viewport.height - kMainRowChrome, kMinPanelHeight));
    l.list_width = list_collapsed ? 68.0f : 340.0f;
    l.filters_width = filters_collapsed ? 68.0f : 252.0f;
    // In a narrow window the fixed columns could leave nothing or a negative width; the floor of
    // 120 keeps the heights derived from it positive.
    l.preview_width = std::max(viewport.width - 106.0f - l.list_width - l.filters_width, 120.0f);
    l.natural_video_height = l.preview_width * 9.0f / 16.0f;
    l.message_height = has_message_line ? 52.0f : 0.0f;
    l.natural_preview_height = l.message_height + l.natural_video_height + 74.0f + 24.0f;
    // Below the split the timeline strip keeps room for its header and a row of cards whole.
    l.preview_max = std::max(std::min(l.panel_height - 8.0f - kLowerAreaMinHeight, l.natural_preview_height), 180.0f);
    // std::clamp does not filter NaN, so a broken fraction would spread into the heights. 2/3 is
    // also the default of VideosState's field.
    const float fraction = std::isfinite(split_fraction) ? split_fraction : 2.0f / 3.0f;
    // preview_max is never below 180, so the clamp's bounds are in order. It can also stop the
    // split short of the stored fraction: in the 1440 x 900 example 0.8 asks for about 590 but
    // gets 515.375.
    l.preview_height = std::clamp(fraction * l.panel_height, 180.0f, l.preview_max);
    // The video takes what the message line and the fixed rows leave, but no more than its 16:9
    // height. A preview of 180 with a message line would leave 180 - 52 - 98 = 30, which is raised
    // to 60.
    l.video_height = std::clamp(l.preview_height - l.message_height - 74.0f - 24.0f, 60.0f,
                                std::max(l.natural_video_height, 60.0f));
    return l;
}

// Handlers ---------------------------------------------------------------------------

void show_first_videos_page(DesktopHome& home, Context<DesktopHome>& cx) {
    home.videos.videos_page = 0;
    cx.notify();
}

void show_previous_videos_page(DesktopHome& home, Context<DesktopHome>& cx) {
    // The page number is unsigned, so stepping back from 0 would wrap to a huge page.
    if (home.videos.videos_page > 0) --home.videos.videos_page;
    cx.notify();
}

void show_next_videos_page(DesktopHome& home, Context<DesktopHome>& cx) {
    // The count is taken from the filtered list at click time, so a list that shrank since the
    // button was drawn still sets the limit.
    const std::size_t pages = videos_page_count(home.filtered_videos().size());
    if (home.videos.videos_page + 1 < pages) ++home.videos.videos_page;
    cx.notify();
}

void show_last_videos_page(DesktopHome& home, Context<DesktopHome>& cx) {
    // An empty list has one page by videos_page_count, so this gives 0 there.
    home.videos.videos_page = videos_page_count(home.filtered_videos().size()) - 1;
    cx.notify();
}

namespace {

// Shared by both header handlers. The new mode is stored and the rows are put in order in the same
// step, so the arrow in the header and the list agree on the next frame.
void resort_after_header_click(DesktopHome& home, VideoTableSortMode mode, Context<DesktopHome>& cx) {
    home.videos.videos_sort_mode = mode;
    // The rows are shared with the view snapshot: sort a copy, and free the old one elsewhere.
    LibraryRows previous = home.library_rows;
    sort_library_rows(home.library_rows.edit(), mode);
    // Handing over this last local reference means that, if nobody else holds the old rows,
    // destroying a large list does not stall the UI thread.
    release_off_ui_thread(std::move(previous));
    // Comes before filtered_videos() is asked below, so the page count is taken after the change
    // of rows has been announced.
    home.note_library_view_changed();
    const std::size_t pages = videos_page_count(home.filtered_videos().size());
    // The page is kept across a sort and only pulled back when it lies past the end. The count is
    // at least 1, so the subtraction cannot wrap.
    if (home.videos.videos_page >= pages) home.videos.videos_page = pages - 1;
    cx.notify();
}

}  // namespace

void on_duration_header_mouse_down(DesktopHome& home, Context<DesktopHome>& cx) {
    resort_after_header_click(home, next_sort_mode_for_duration(home.videos.videos_sort_mode), cx);
}

void on_date_header_mouse_down(DesktopHome& home, Context<DesktopHome>& cx) {
    resort_after_header_click(home, next_sort_mode_for_date(home.videos.videos_sort_mode), cx);
}

// Moves the selection one row through the whole filtered list, not just the page on show. True
// means the selection changed and the key is used up; in every other case the caller lets the key
// travel on.
bool on_videos_page_key_down(DesktopHome& home, Window& window, std::string_view key, Context<DesktopHome>& cx) {
    if (key != "down" && key != "up") return false;
    // Arrow keys typed into a focused text field belong to that field.
    if (home.is_text_input_focused(window.focused())) return false;
    if (home.reanalyze_modal_open || home.details_modal_open || home.map_modal_open) return false;
    const auto rows = home.filtered_videos();
    if (rows.empty()) return false;
    // Stays 0 when nothing is selected or when the filters have dropped the selected video from
    // the list, so either key then picks the first row.
    std::size_t target = 0;
    if (home.selected_video_id) {
        const auto listed = std::find_if(rows.begin(), rows.end(), [&](const ProcessedFileRow* row) {
            return row->video_id == *home.selected_video_id;
        });
        if (listed != rows.end()) {
            const auto at = static_cast<std::size_t>(listed - rows.begin());
            // Stops at both ends instead of wrapping around: with 3 rows, "down" on index 2 stays
            // at 2 and "up" on index 0 stays at 0.
            target = key == "down" ? std::min(at + 1, rows.size() - 1) : (at == 0 ? 0 : at - 1);
        }
    }
    const ProcessedFileRow& row = *rows[target];
    // At an end of the list the target is the row already selected, and nothing is loaded again.
    // The run is compared too, because the search above matches the id alone and the listed row
    // may carry another run of that video.
    if (home.selected_video_id == row.video_id && home.selected_run_id == row.run_id) return false;
    home.select_video(row.video_id, row.run_id, cx);
    // render_videos_tab uses this flag on its next frame and clears it there.
    home.videos.videos_scroll_to_selected = true;
    cx.notify();
    return true;
}

// `fraction` is the split as drawn, not as stored. The layout may have limited the stored value,
// and a drag starting from that one would not move the handle until the pointer had covered the
// difference.
void on_split_handle_mouse_down(DesktopHome& home, float pointer_y, float fraction, float extent,
                                Context<DesktopHome>& cx) {
    home.videos.preview_split_drag = 1;
    home.videos.preview_split_drag_start_y = pointer_y;
    home.videos.preview_split_fraction = fraction;
    home.videos.preview_split_drag_start_fraction = fraction;
    home.videos.preview_split_drag_extent = extent;
    cx.notify();
}

void on_side_panel_mouse_move(DesktopHome& home, float pointer_y, Context<DesktopHome>& cx) {
    // Mouse moves arrive over the whole side panel, drag or no drag. The negated comparison
    // refuses a NaN extent as well as zero, so the division below has a usable divisor.
    if (home.videos.preview_split_drag != 1 || !(home.videos.preview_split_drag_extent > 0)) return;
    const float moved = (pointer_y - home.videos.preview_split_drag_start_y) / home.videos.preview_split_drag_extent;
    // Measured from where the drag began, not from the last move: starting at 0.5 with an extent
    // of 700, a pointer 70 lower gives 0.6. Going past a limit and back therefore keeps the handle
    // under the pointer.
    const float fraction = std::clamp(home.videos.preview_split_drag_start_fraction + moved, 0.2f, 0.8f);
    // Tiny moves cause no redraw. They are not lost, since the next move is again measured from
    // the start of the drag.
    if (std::abs(fraction - home.videos.preview_split_fraction) > 0.001f) {
        home.videos.preview_split_fraction = fraction;
        cx.notify();
    }
}

void on_side_panel_mouse_up(DesktopHome& home, Context<DesktopHome>& cx) {
    if (home.videos.preview_split_drag != 1) return;
    home.videos.preview_split_drag = 0;
    cx.notify();
}

// Filter options or rows, once present, end the first load, so a later refresh of a library that
// is already shown does not count as one.
bool first_library_load_pending(const DesktopHome& home) {
    return home.refresh_in_progress && !home.filter_options && home.library_rows.empty();
}

void watch_first_library_load(DesktopHome& home, Context<DesktopHome>& cx) {
    // A filled slot means a watch is already running, so repeated calls neither start a second
    // timer nor push back the first.
    if (!first_library_load_pending(home) || home.videos.first_load_watch) return;
    home.videos.first_load_unanswered = false;
    // The timer holds only a weak handle to the view, so a waiting notice does not keep the page
    // alive.
    home.videos.first_load_watch = cx.app().timer(kUnansweredLoadNotice, [view = cx.weak_entity()](App& app) {
        view.update(app, [](DesktopHome& h, Context<DesktopHome>& hcx) {
            // This very task's handle: the slot must be empty for the next watch.
            h.videos.first_load_watch.reset();
            // The load may have ended while the timer ran; then the notice would be untrue and the
            // state stays as it is.
            if (!first_library_load_pending(h)) return;
            h.videos.first_load_unanswered = true;
            hcx.notify();
        });
    });
}

// The first reason that applies wins: a first load still running, then a search or drilldown, then
// the filters, and only then the hint that the library is empty.
std::string videos_empty_state_text(const DesktopHome& home) {
    if (first_library_load_pending(home)) {
        return home.videos.first_load_unanswered
                   ? "Loading videos... The database has not answered yet; still waiting for it."
                   : "Loading videos...";
    }
    const bool search = !trim(home.videos.description_search_text).empty();
    const bool drilldown = home.selected_bucket_filter.has_value();
    if (search || drilldown) return videos_empty_state_message(drilldown, search);
    // With every video under the minimum duration the row list can be empty although the library
    // is not. The hidden count tells the two apart, so the user is not told to scan.
    const bool hidden_by_duration = home.filter_options && home.filter_options->hidden_videos > 0;
    if (!home.library_rows.empty() || hidden_by_duration) {
        return "No videos match the time range, minimum duration and filters.";
    }
    return videos_empty_state_message(false, false);
}

std::string videos_empty_state_message(bool drilldown, bool search) {
    // The combined case must be tested first, or one of the single messages below would hide the
    // other cause.
    if (drilldown && search) return "No videos match the active timeline drilldown and description search.";
    if (drilldown) return "No videos match the active timeline drilldown.";
    if (search) return "No videos match the description search.";
    return "No videos yet \u2014 use Scan to add videos.";
}

// The page ---------------------------------------------------------------------------

namespace {

using VideosTabHomeHandler = void (*)(DesktopHome&, Context<DesktopHome>&);

// Wraps a plain handler for a button. The weak handle lets the element outlive the view without
// owning it.
ClickFn click_on_view(const WeakEntity<DesktopHome>& view, VideosTabHomeHandler handler) {
    return [view, handler](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [handler](DesktopHome& home, Context<DesktopHome>& cx) { handler(home, cx); });
    };
}

Element videos_tab_page_button(std::string_view id, std::string_view tooltip, std::string_view icon, bool disabled,
                    const WeakEntity<DesktopHome>& view, VideosTabHomeHandler handler) {
    return widgets::Button(id).icon(icon).compact().tooltip(tooltip).disabled(disabled).on_click(
        click_on_view(view, handler));
}

Element render_pagination_row(std::size_t page, std::size_t pages, std::string_view status, bool reloading,
                              const WeakEntity<DesktopHome>& view) {
    const bool at_first = page == 0;
    // Written as an addition, so it holds for a page past the end as well and needs no subtraction
    // from the page count.
    const bool at_last = page + 1 >= pages;
    return div()
        .id("videos-pagination")
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .gap(px(4))
        .child(div()
                   .id("videos-page-caption")
                   .flex_1()
                   .text_xs()
                   .text_color(neutral(600))
                   .whitespace_nowrap()
                   .child("Page " + std::to_string(page + 1) + "/" + std::to_string(pages)))
        .child_if(!status.empty(), div()
                                       .id("videos-library-status")
                                       .text_xs()
                                       .font_weight(600)
                                       .text_color(palette_color("red", 600))
                                       .whitespace_nowrap()
                                       .child(std::string(status)))
        .child_if(status.empty() && reloading, div()
                                                   .id("videos-rows-reloading")
                                                   .text_xs()
                                                   .font_weight(600)
                                                   .text_color(palette_color("blue", 600))
                                                   .whitespace_nowrap()
                                                   .child("Reloading rows..."))
        .child(videos_tab_page_button("videos-page-first", "First page", "page-first.svg", at_first, view,
                                      &show_first_videos_page))
        .child(videos_tab_page_button("videos-page-prev", "Previous page", "page-previous.svg", at_first, view,
                                      &show_previous_videos_page))
        .child(videos_tab_page_button("videos-page-next", "Next page", "page-next.svg", at_last, view,
                                      &show_next_videos_page))
        .child(videos_tab_page_button("videos-page-last", "Last page", "page-last.svg", at_last, view,
                                      &show_last_videos_page));
}

Element header_cell(std::string_view id, std::string_view label, std::string_view arrow,
                    const WeakEntity<DesktopHome>& view, VideosTabHomeHandler handler) {
    // The arrow sits in a cell of fixed width that is present even when empty, so the label does
    // not shift when the sort moves to the other column.
    return div()
        .id(id)
        .flex_row()
        .items_center()
        .gap(px(2))
        .cursor_pointer()
        .hover([](Element& e) { e.text_color(neutral(900)); })
        .child(div().w(px(10)).flex_shrink_0().child(std::string(arrow)))
        .child(std::string(label))
        .on_mouse_down(MouseButton::Left, [view, handler](const MouseDownEvent&, EventContext& ecx) {
            view.update(ecx.app(), [handler](DesktopHome& home, Context<DesktopHome>& cx) { handler(home, cx); });
        });
}

// `rows` is the count of the whole filtered list, not of the page. Only the column that sorts gets
// the arrow; the other is handed an empty string.
Element render_table_header(std::size_t rows, VideoTableSortMode mode, const WeakEntity<DesktopHome>& view) {
    const bool by_duration =
        mode == VideoTableSortMode::DurationAscending || mode == VideoTableSortMode::DurationDescending;
    const bool ascending = mode == VideoTableSortMode::DateAscending || mode == VideoTableSortMode::DurationAscending;
    const std::string_view arrow = ascending ? "\u2191" : "\u2193";
    return div()
        .id("videos-table-header")
        .flex_row()
        .items_center()
        .h(px(28))
        .px(px(5))
        .gap(px(8))
        .text_xs()
        .text_color(neutral(600))
        .whitespace_nowrap()
        .child(div().w(px(72)).flex_shrink_0().font_bold().text_color(neutral(800)).child(
            "Video (" + std::to_string(rows) + ")"))
        .child(div().w(px(84)).flex_shrink_0().child(header_cell("videos-header-duration", "Duration",
                                                                  by_duration ? arrow : "", view,
                                                                  &on_duration_header_mouse_down)))
        .child(header_cell("videos-header-date", "Date", by_duration ? "" : arrow, view, &on_date_header_mouse_down));
}

Element render_error_row(std::string_view error) {
    return div()
        .id("videos-load-error")
        .flex_shrink_0()
        .p(px(8))
        .rounded(rems(0.25f))
        .border(1)
        .border_color(palette_color("red", 500))
        .bg(palette_color("red", 50))
        .text_xs()
        .text_color(palette_color("red", 600))
        .child("Failed loading videos: " + std::string(error));
}

//! The rows' thumbnails that are neither stored nor cached yet, and those of the selected
//! video's details and timeline frames.
void request_missing_thumbnails(DesktopHome& home, std::span<const ProcessedFileRow* const> visible,
                                Context<DesktopHome>& cx) {
    // Fetching a thumbnail may need the source file, which offline mode leaves alone; the rows
    // then make do with what is already there.
    if (home.offline_mode) return;
    const core::service::VideoDetails* details = home.selected_video_details ? &*home.selected_video_details : nullptr;
    for (const ProcessedFileRow* row : visible) {
        // The loaded details belong to one run. Another run of the same video must not borrow
        // their thumbnail, so both ids have to match before the details replace the row's own
        // data.
        const bool same_run = details && details->video_id == row->video_id && details->run_id == row->run_id;
        std::optional<ThumbnailRequest> request =
            same_run ? details_thumbnail_request(details) : video_row_thumbnail_request(*row);
        const std::optional<std::string>& stored = same_run ? details->thumbnail_uri : row->thumbnail_uri;
        const ThumbnailLookup lookup = home.videos.thumbnail_lookups.video(
            stored ? std::optional<std::string_view>(*stored) : std::nullopt, request);
        // Only a lookup still pending leads to a request; any other answer already settles what
        // the slot shows.
        if (lookup.is<ThumbnailLookup::Pending>() && request) home.request_thumbnail(*request, cx);
    }
    // What follows concerns the selected video. It is asked for apart from the rows because it may
    // lie on another page or be filtered out.
    if (!details) return;
    {
        std::optional<ThumbnailRequest> request = details_thumbnail_request(details);
        const ThumbnailLookup lookup = home.videos.thumbnail_lookups.video(
            details->thumbnail_uri ? std::optional<std::string_view>(*details->thumbnail_uri) : std::nullopt, request);
        if (lookup.is<ThumbnailLookup::Pending>() && request) home.request_thumbnail(*request, cx);
    }
    // Goes through the events that remain after near-duplicates are merged under the user's window
    // setting, so no frames are requested for the events dropped. The values are indices into
    // home.timeline_events.
    for (const std::size_t i :
         dedupe_timeline_events_in_window(home.timeline_events, home.settings.timeline_event_dedupe_window_seconds)) {
        auto request = event_thumbnail_request(details, home.timeline_events[i]);
        if (!home.videos.thumbnail_lookups.cached(request).is<ThumbnailLookup::Pending>()) continue;
        home.request_thumbnail(*request, cx);
    }
}

//! A refresh for changed filters runs (or waits) while rows are shown.
bool library_rows_reloading(const DesktopHome& home) {
    // Without rows there is nothing to fade or call outdated; that state has the loading text of
    // videos_empty_state_text instead.
    if (!home.refresh_in_progress || home.library_rows.empty()) return false;
    const auto for_filters = [](const std::optional<DesktopRefreshRequest>& request) {
        return request && request->kind == DesktopRefreshKind::Shared;
    };
    // A request still waiting its turn counts as well, since the rows on show already belong to
    // the old filters.
    return for_filters(home.active_refresh_request) || for_filters(home.waiting_refresh_request);
}

//! The position of the selected video on the page, when it is there.
std::optional<std::size_t> selected_position(const DesktopHome& home, std::span<const ProcessedFileRow* const> visible) {
    // The result is an index within the page, not the filtered list, because it serves to scroll
    // the list of this page. The run is not compared.
    if (!home.selected_video_id) return std::nullopt;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (visible[i]->video_id == *home.selected_video_id) return i;
    }
    return std::nullopt;
}

Element render_videos_split_handle(const DesktopHome& home, const VideosPageLayout& layout,
                                   const WeakEntity<DesktopHome>& view) {
    // The fraction is taken back from the laid-out heights, so it includes every limit
    // videos_page_layout applied; on_split_handle_mouse_down starts the drag from it.
    const float fraction = layout.panel_height > 0 ? layout.preview_height / layout.panel_height : 0;
    // Captured by value below, since the press comes after this frame's layout is gone. The whole
    // drag keeps this one extent.
    const float extent = layout.panel_height;
    const SplitHandleLook look{palette_color("blue", 100), neutral(300), palette_color("blue", 500), neutral(100)};
    return render_split_handle("videos-split-handle", home.videos.preview_split_drag == 1, look,
                               [view, fraction, extent](float pointer_y, App& app) {
                                   view.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                                       on_split_handle_mouse_down(h, pointer_y, fraction, extent, cx);
                                   });
                               });
}

Element render_side_panel(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                          const VideosPageLayout& layout) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    // The drag is tracked on the whole panel, not on the thin handle, so the pointer may leave the
    // handle while dragging. The height is a minimum, which lets taller content grow.
    Element panel = track_split_drag(div()
                                         .id("videos-side-panel")
                                         .flex_col()
                                         .w_full()
                                         .min_h(px(layout.panel_height))
                                         .flex_shrink_0()
                                         .child(render_videos_preview_area(home, window, cx, layout))
                                         .child(render_videos_split_handle(home, layout, view))
                                         .child(render_videos_lower_area(home, window, cx, layout)),
                                     view, &on_side_panel_mouse_move, &on_side_panel_mouse_up);
    // Where the main row is lower than the panel's least height, the column scrolls.
    return div()
        .id("videos-side-column")
        .flex_col()
        .flex_1()
        .min_w(px(0))
        .h_full()
        .min_h(px(0))
        .overflow_y_scroll()
        .track_scroll(window.scroll_handle("videos-side-column-scroll"))
        .child(std::move(panel));
}

void log_unsupported_tab_once() {
    // Rendering can happen on every frame. The atomic exchange returns the old value, so only the
    // first call finds false and writes the line.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        append_runtime_log("desktop.videos", "internal error: entered unreachable code: render_videos_tab called for "
                                             "unsupported tab");
    }
}

}  // namespace

// Builds one frame in a fixed order: layout, the rows of the page, thumbnail requests, scrolling,
// the list, then the side panel and filters. Thumbnail lookups are gathered along the way and sent
// only after all parts have asked theirs.
Element render_videos_tab(DesktopHome& home, Window& window, HomeContext& cx) {
    if (home.active_tab != HomeTab::Videos) {
        // A string literal is never null, so its negation is always false and the assert fires
        // with the text as its message. Builds with NDEBUG skip it, log once and show an empty
        // column.
        assert(!"internal error: entered unreachable code: render_videos_tab called for unsupported tab");
        log_unsupported_tab_once();
        return page_column();
    }
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    const Size viewport = page_viewport(home, window);
    // Decided before the layout because the line takes 52 from the video's height. It is needed
    // for a details or preview error, or when there is neither a selection nor loaded details.
    const bool message_line = home.details_error || home.library_preview_error ||
                              (!home.selected_video_id && !home.selected_video_details);
    const VideosPageLayout layout =
        videos_page_layout({viewport.width, viewport.height}, home.videos.list_panel_collapsed,
                           home.filters_panel_collapsed, message_line, home.videos.preview_split_fraction);

    // Rows of the page.
    // The page's rows are copied out of the derived list, which this frame may compute again.
    const auto& filtered = home.filtered_videos();
    const std::size_t n = filtered.size();
    const std::size_t pages = videos_page_count(n);
    const std::size_t start = home.videos.videos_page * kVideosPageSize;
    std::vector<const ProcessedFileRow*> page_rows;
    // A page past the end leaves the list empty. The check also keeps n - start below from
    // wrapping: with 120 rows, page 2 starts at 100 and takes min(20, 50) = 20 rows.
    if (start < n) {
        const auto first = filtered.begin() + static_cast<std::ptrdiff_t>(start);
        page_rows.assign(first, first + static_cast<std::ptrdiff_t>(std::min(n - start, kVideosPageSize)));
    }
    const std::span<const ProcessedFileRow* const> visible(page_rows);

    request_missing_thumbnails(home, visible, cx);
    // Rows of the filters before a change stay until the refresh for the new ones lands: the
    // page says so, and draws them faded.
    const bool reloading = library_rows_reloading(home);

    // Both handles are taken on every frame, whichever list shows.
    ScrollHandle table_scroll = window.scroll_handle("videos-table-list-scroll");
    ScrollHandle rail_scroll = window.scroll_handle("videos-collapsed-thumbnail-rail-scroll");
    // Cleared whether or not the row is on this page; otherwise a later frame could suddenly
    // scroll away from where the user is.
    if (home.videos.videos_scroll_to_selected) {
        if (const auto at = selected_position(home, visible)) {
            if (home.videos.list_panel_collapsed) {
                rail_scroll.scroll_to_item(*at);
            } else {
                // The header is the list's first child and the error row, if present, its second,
                // so the rows are offset by them: position 4 becomes item 5, or 6 with an error.
                // The rail has neither and uses the position as it is.
                table_scroll.scroll_to_item(*at + 1 + (home.videos.videos_load_error ? 1 : 0));
            }
        }
        home.videos.videos_scroll_to_selected = false;
    }

    // Whichever list is drawn pulls its rows from this iterator until it returns nothing. The
    // context points into `home` and at this frame's page rows, so it must not be kept beyond the
    // frame.
    VideoRowIterator rows{
        visible, 0,
        VideoRowContext{start, &home.selected_video_id,
                        home.selected_video_details ? &*home.selected_video_details : nullptr, &home.artifact_root,
                        home.offline_mode, view, &home.source_check.unavailable_sources, &home.videos.thumbnail_lookups}};
    Element list_column = div().id("videos-list-column").flex_col().h_full().flex_shrink_0().w(px(layout.list_width));
    if (home.videos.list_panel_collapsed) {
        Element rail = div()
                           .id("videos-collapsed-thumbnail-rail")
                           .flex_col()
                           .items_center()
                           .flex_1()
                           .min_h(px(0))
                           .gap(px(6))
                           .py(px(4))
                           .overflow_y_scroll()
                           .track_scroll(rail_scroll);
        while (auto item = render_collapsed_rail_item(rows)) rail.child(std::move(*item));
        list_column.child(std::move(rail));
    } else {
        Element list = div()
                           .id("videos-table-list")
                           .flex_col()
                           .flex_1()
                           .min_h(px(0))
                           .gap(px(4))
                           .pr(px(4))
                           .overflow_y_scroll()
                           .track_scroll(table_scroll)
                           // A tab stop: with the focus on the table, up and down move the selection.
                           .focusable()
                           .child(render_table_header(n, home.videos.videos_sort_mode, view));
        if (home.videos.videos_load_error) list.child(render_error_row(*home.videos.videos_load_error));
        // A failed load shows only its error row; the empty-state text beside it would wrongly
        // suggest that the library had been read.
        if (visible.empty() && !home.videos.videos_load_error) {
            list.child(div().id("videos-empty-state").flex_shrink_0().py(px(12)).px(px(4)).child(
                render_kind_badge_title("\u25B6", videos_empty_state_text(home))));
        }
        while (auto row = render_video_table_row(rows)) list.child(std::move(*row));
        // Paging belongs to the table; the rail above shows the same page without these buttons.
        // Of the library status only a failed load is passed on, and it takes the place of the
        // reloading text.
        list_column.gap(px(8))
            .child(render_pagination_row(
                home.videos.videos_page, pages,
                home.library_status == "Load failed" ? std::string_view(home.library_status) : std::string_view(),
                reloading, view))
            .child(std::move(list).when(reloading, [](Element& e) { e.opacity(0.6f); }));
    }

    Element main_row = div()
                           .id("videos-main-row")
                           .flex_row()
                           .flex_1()
                           .min_h(px(0))
                           .gap(px(16))
                           .child(std::move(list_column))
                           .child(render_side_panel(home, window, cx, layout))
                           .child(render_filters_panel(home, window, cx));

    // The thumbnail questions the rows, the side panel and its timeline asked go out together.
    home.start_thumbnail_lookups(cx);

    return page_column()
        .id("videos-page")
        .p(px(16))
        .gap(px(12))
        .track_focus(home.focus_handle)
        .on_key_down([view](const KeyDownEvent& event, EventContext& ecx) {
            const Modifiers& m = event.keystroke.modifiers;
            // Arrow keys with a modifier are left to other handlers.
            if (m.control || m.alt || m.shift || m.super) return;
            const std::string& key = event.keystroke.key;
            // Stays false when the view is already gone, so the key is then passed on untouched.
            bool used = false;
            view.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
                if (key == "down" || key == "up") {
                    used = on_videos_page_key_down(home, ecx.window(), key, cx);
                } else if (key == "left" || key == "right") {
                    used = on_videos_timeline_key_down(home, ecx.window(), key, cx);
                }
            });
            // Only a key that did something is stopped here. An arrow at the end of the list, for
            // example, still reaches the handlers further out.
            if (used) ecx.stop_propagation();
        })
        .child(render_video_library_mode_bar(home.active_tab, home.videos.list_panel_collapsed,
                                             home.filters_panel_collapsed, view))
        .child(std::move(main_row));
}

}  // namespace orvane::desktop
