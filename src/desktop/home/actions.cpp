// The main view's shared actions: the filtered library, the selection and the table page,
// the open popovers, the text inputs' values and the library map area.
#include "desktop/home/actions.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/library/videos_tab.hpp"

#include "desktop/home/home.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::desktop {
namespace {

//! ASCII-case-insensitive substring test; `needle` is already lower case.
bool contains_ascii_lowered(std::string_view haystack, std::string_view needle) {
    // The length test comes first because the subtraction below is unsigned: a needle longer than
    // the haystack would wrap to a huge last start. The needle must also hold at least one
    // character, since the loop reads its first one unconditionally; filter_library_rows tests for
    // an empty search before calling.
    if (needle.size() > haystack.size()) return false;
    // Folding touches only A to Z, so the bytes of multi-byte UTF-8 characters compare exactly and
    // the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (lower(haystack[i]) != needle[0]) continue;
        std::size_t j = 1;
        while (j < needle.size() && lower(haystack[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

void set_input_text(HomeTextInput& input, std::string text) {
    // Caret and anchor both move to the end of the new text, which leaves no selection and no
    // offset from a longer, earlier text.
    input.state.text = std::move(text);
    input.state.caret = input.state.anchor = input.state.text.size();
}

}  // namespace

std::size_t RunKeyHash::operator()(std::string_view key) const noexcept {
    // Copying the bytes with memcpy permits a read at any offset, aligned or not; the caller must
    // leave 8 readable bytes from that offset on.
    const auto load = [&](std::size_t at) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data() + at, 8);
        return word;
    };
    std::uint64_t h = key.size() * 0x9E3779B97F4A7C15ull;
    // From 12 bytes on, only the length and two 8-byte words are hashed, so the cost does not grow
    // with the key. A 30-byte key contributes bytes 4 to 11 and 22 to 29; keys that differ only
    // elsewhere share a hash and are told apart by the container's equality test. Twelve is the
    // least length at which the read at offset 4 stays in bounds.
    if (key.size() >= 12) {
        h ^= load(4);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= load(key.size() - 8);
    } else {
        // The cast keeps bytes above 127 from being sign-extended, which would make the hash
        // depend on whether char is signed.
        for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}

std::int64_t system_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

LibraryTimeWindow library_time_window(const DesktopHome& home) {
    // A custom window wins over the range setting and is passed on as it is, without reading the
    // clock.
    if (home.custom_time_window) return {home.custom_time_window->first, home.custom_time_window->second};
    std::int64_t span = 0;
    switch (home.settings.range) {
        case TimeRange::Last24h: span = 86'400; break;
        case TimeRange::Last7d: span = 604'800; break;
        case TimeRange::Last30d: span = 2'592'000; break;
        // Both bounds stay absent here, so the time test in filter_library_rows lets every row
        // through.
        case TimeRange::All: return {};
    }
    // A clock set on the home replaces the system clock. With a relative range both bounds follow
    // it: at 1,000,000 the 24-hour window runs from 913,600 to 1,000,000.
    const std::int64_t now = home.unix_seconds_now ? home.unix_seconds_now() : system_unix_seconds();
    return {now - span, now};
}

void DesktopHome::request_data_refresh(DesktopRefreshKind kind, ui::Context<DesktopHome>& cx) {
    refresh_in_progress = true;
    last_refresh_error.reset();
    library_status = std::string(refresh_kind_status_text(kind));
    // The counter stops at its largest value instead of wrapping to 0, so a later request never
    // carries a smaller generation than an earlier one. It is raised before the request is built,
    // because the request carries the new number.
    if (refresh_generation < std::numeric_limits<std::uint64_t>::max()) ++refresh_generation;
    DesktopRefreshRequest request{custom_time_window,
                                  settings,
                                  selected_bucket_filter,
                                  refresh_generation,
                                  kind,
                                  videos.videos_sort_mode,
                                  videos.description_search_text};
    // At most one request waits behind the active one. A newer request overwrites the waiting one,
    // so of several made during a running refresh only the last is kept.
    if (!active_refresh_request) {
        start_refresh_worker(std::move(request));
    } else {
        waiting_refresh_request = std::move(request);
    }
    watch_first_library_load(*this, cx);
}

std::optional<std::string> non_blank_text(std::optional<std::string> text) {
    // Trimming serves only the test; a text that passes is returned with its surrounding white
    // space intact.
    if (!text || trim(*text).empty()) return std::nullopt;
    return text;
}

// A row must pass every filter that is set, and the result keeps the order of the input. The
// returned pointers refer into `rows`, so they are valid only while that storage is neither freed
// nor reallocated.
std::vector<const core::service::ProcessedFileRow*> filter_library_rows(
    std::span<const core::service::ProcessedFileRow> rows, const LibraryRowFilters& filters) {
    std::vector<const core::service::ProcessedFileRow*> out;
    const auto& event_types = filters.event_types;
    const std::string& search = filters.search;
    std::string key;  // one buffer for every row's run key
    for (const auto& row : rows) {
        // The run's own time is preferred over the last-seen time. A row with neither skips the
        // window test and stays in the list, whatever the bounds.
        const std::optional<std::int64_t> time = row.run_ts ? row.run_ts : row.last_seen_at;
        if (time && ((filters.window_start && *time < *filters.window_start) ||
                     (filters.window_end && *time > *filters.window_end))) {
            continue;
        }
        key.assign(row.video_id).append("::").append(row.run_id);
        if (filters.keys && !filters.keys->contains(key)) continue;
        // The selected event types are alternatives: one of them with a count above zero is
        // enough. A run without an entry in the counts, or no counts at all, fails as soon as a
        // type is selected.
        if (!event_types.empty()) {
            if (!filters.event_counts) continue;
            const auto counts = filters.event_counts->find(key);
            if (counts == filters.event_counts->end()) continue;
            const bool any = std::any_of(counts->second.begin(), counts->second.end(), [&](const auto& count) {
                return count.count > 0 &&
                       std::find(event_types.begin(), event_types.end(), count.event_key) != event_types.end();
            });
            if (!any) continue;
        }
        if (filters.bucket && !filters.bucket->video_keys.contains(key)) continue;
        // While a search is active, a row without a summary is dropped.
        if (!search.empty() && (!row.video_summary || !contains_ascii_lowered(trim(*row.video_summary), search))) {
            continue;
        }
        out.push_back(&row);
    }
    return out;
}

// The key identifies the filter inputs cheaply: the rows by address and length, the key sets and
// event counts by size alone. A set whose contents change at equal size yields the same key, so
// filtered_videos also compares library_view_generation.
FilteredRowsKey filtered_rows_key(std::span<const core::service::ProcessedFileRow> rows,
                                  const LibraryRowFilters& filters) {
    FilteredRowsKey key;
    key.rows = rows.data();
    key.row_count = rows.size();
    key.keyed = filters.keys != nullptr;
    key.key_count = filters.keys ? filters.keys->size() : 0;
    key.event_count_entries = filters.event_counts ? filters.event_counts->size() : 0;
    key.event_types.assign(filters.event_types.begin(), filters.event_types.end());
    key.bucketed = filters.bucket != nullptr;
    key.bucket_key_count = filters.bucket ? filters.bucket->video_keys.size() : 0;
    key.search = filters.search;
    key.window_start = filters.window_start;
    key.window_end = filters.window_end;
    return key;
}

// The result borrows the run keys, event counts and bucket through raw pointers, so it must not
// outlive a replacement of any of them.
LibraryRowFilters DesktopHome::library_row_filters() const {
    const LibraryTimeWindow window = library_time_window(*this);
    LibraryRowFilters filters;
    filters.window_start = window.start;
    filters.window_end = window.end;
    filters.keys = filtered_run_keys.get();
    filters.event_counts = &*run_event_counts;
    filters.event_types = settings.selected_event_types;
    filters.bucket = selected_bucket_filter ? &*selected_bucket_filter : nullptr;
    // Lower case is required here, because the substring test folds only the summary's side.
    filters.search = to_ascii_lower(trim(videos.description_search_text));
    return filters;
}

const std::vector<const core::service::ProcessedFileRow*>& DesktopHome::filtered_videos() const {
    const LibraryRowFilters filters = library_row_filters();
    FilteredVideosCache& cache = filtered_videos_cache;
    FilteredRowsKey key = filtered_rows_key(*library_rows, filters);
    // The key holds the window bounds, so with a relative range a list built one second no longer
    // matches once the clock shows the next. The returned reference is to the cache itself, and a
    // later call may refill it.
    if (cache.valid && cache.generation == library_view_generation && cache.key == key) return cache.rows;
    cache.valid = true;
    cache.generation = library_view_generation;
    cache.key = std::move(key);
    cache.rows = filter_library_rows(*library_rows, filters);
    return cache.rows;
}

bool DesktopHome::adopt_filtered_videos(PreparedFilteredRows& prepared) {
    FilteredRowsKey key = filtered_rows_key(*library_rows, library_row_filters());
    // A list prepared under other filters or rows is refused, leaving both the cache and the
    // prepared list untouched.
    if (key != prepared.key) return false;
    FilteredVideosCache& cache = filtered_videos_cache;
    cache.valid = true;
    cache.generation = library_view_generation;
    cache.key = std::move(key);
    cache.rows.swap(prepared.rows);  // the old list goes with what the caller releases
    return true;
}

std::vector<std::string> DesktopHome::collect_filtered_video_ids() const {
    std::vector<std::string> ids;
    // A video with several runs in the list contributes its id once for each of them.
    for (const auto* row : filtered_videos()) ids.push_back(row->video_id);
    return ids;
}

void DesktopHome::reset_selection_bound_state(ResetScope scope) {
    reanalyze_modal_open = false;
    reanalysis.reanalysis_error.reset();
    larger_preview_modal_open = false;
    details_modal_open = false;
    map_modal_open = false;
    // The previous video's running source check is forgotten; its answer is never applied.
    source_check.source_check_pending_path.reset();
    source_check.source_check_receiver.reset();
    selected_video_loading = false;
    selected_video_details.reset();
    videos.selected_source_profile.reset();
    details_error.reset();
    video_corrections.corrections_error.reset();
    preview_source = PreviewSourceState{};
    library_source_error.reset();
    source_check.source_unavailable_notice.reset();
    source_check.source_error_details_expanded = false;
    // A refresh that only drops the selection keeps the timeline and the library's message line.
    if (scope == ResetScope::SelectionChanged) {
        timeline_events.clear();
        timeline_error.reset();
        timeline_focus.reset();
        video_timeline.preferred_timeline_event.reset();
        library_preview_error.reset();
    }
}

// The order matters: the reset clears the pending source check, the loading flag and the details,
// so it has to precede the new check and load or it would wipe what they set. Both ids are taken
// by value, which lets callers pass fields of a row.
void DesktopHome::select_video(std::string video_id, std::optional<std::string> run_id, ui::Context<DesktopHome>& cx) {
    selected_video_id = std::move(video_id);
    selected_run_id = std::move(run_id);
    reset_selection_bound_state(ResetScope::SelectionChanged);
    sync_videos_page();
    check_selected_source(*this, cx);
    load_selected_video_data(cx);
}

void DesktopHome::reconcile_selected_video() {
    if (selected_video_id) reconcile_selected_video(filtered_videos());
}

void DesktopHome::reconcile_selected_video(const std::vector<const core::service::ProcessedFileRow*>& rows) {
    if (!selected_video_id) return;
    // Only the video id is compared, so the selection survives when its run is filtered out but
    // another run of the same video remains.
    if (std::any_of(rows.begin(), rows.end(), [&](const auto* row) { return row->video_id == *selected_video_id; })) {
        return;
    }
    selected_video_id.reset();
    selected_run_id.reset();
    reset_selection_bound_state(ResetScope::SelectionDropped);
    open_popovers.close_all();
}

void DesktopHome::ensure_video_selected(ui::Context<DesktopHome>& cx) {
    reconcile_selected_video();
    if (!selected_video_id) {
        // This is a copy of the pointer list, not a reference to the cache, so it stays unchanged
        // if select_video refills the cache while syncing the page.
        const auto rows = filtered_videos();
        if (!rows.empty()) {
            select_video(rows.front()->video_id, rows.front()->run_id, cx);
            return;
        }
    }
    sync_videos_page();
}

void DesktopHome::sync_videos_page() { sync_videos_page(filtered_videos()); }

void DesktopHome::sync_videos_page(const std::vector<const core::service::ProcessedFileRow*>& rows) {
    if (selected_video_id) {
        // The first row with the selected video's id decides the page, counted from 0: with 10
        // rows to a page, index 25 is on page 2.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i]->video_id == *selected_video_id) {
                videos.videos_page = i / kVideosPageSize;
                return;
            }
        }
    }
    // Without a selected row in the list, the current page is only clamped. With 10 to a page, 25
    // rows make 3 pages, so page 5 becomes 2; an empty list counts as one page, which gives page
    // 0.
    const std::size_t pages = rows.empty() ? 1 : (rows.size() + kVideosPageSize - 1) / kVideosPageSize;
    if (videos.videos_page >= pages) videos.videos_page = pages - 1;
}

// Returns whether anything changed, so asking for the state a popover already has does nothing and
// gives false.
bool DesktopHome::set_popover_open(std::string_view id, bool open) {
    if (open_popovers.is_open(id) == open) return false;
    if (open) {
        open_popovers.open(id);
    } else {
        open_popovers.close(id);
    }
    return true;
}

std::string DesktopHome::read_input_text(const HomeTextInput& input) { return input.state.text; }

std::string DesktopHome::read_input_trimmed(const HomeTextInput& input) { return std::string(trim(input.state.text)); }

void DesktopHome::set_user_context_text(std::string text) {
    // The saved copy has to be made before the text is moved into the input; afterwards both hold
    // the same text.
    tools.saved_custom_context = text;
    set_input_text(inputs.user_context, std::move(text));
}

// The list is written out by hand, so a further input counts as focused only once it is added
// here.
bool DesktopHome::is_text_input_focused(ui::FocusHandle focused) const {
    if (!focused.valid()) return false;
    // The reanalysis dialog's three inputs are not among them: the dialog blocks the keys anyway.
    const HomeTextInput* listed[] = {
        &inputs.provider_key,     &inputs.min_run_duration,  &inputs.scan_path,         &inputs.description_search,
        &inputs.place_search,     &inputs.metadata_value,    &inputs.add_event_type,    &inputs.add_event_minutes,
        &inputs.add_event_seconds, &inputs.user_context,     &inputs.drone_name,        &inputs.filter_names,
        &inputs.feedback_message, &inputs.cut_name,          &inputs.output_file_name,  &inputs.export_height,
        &inputs.export_fps,       &inputs.export_folder,
    };
    return std::any_of(std::begin(listed), std::end(listed),
                       [&](const HomeTextInput* input) { return input->state.focus == focused; });
}

void DesktopHome::preview_area_size(float width, float height) {
    // The fixed parts take 308 off the width and 200 off the height, with a floor of 320 each:
    // 1200 by 700 gives 892 by 500, and any width below 628 gives 320.
    const ui::Size area{std::max(width - (28 + 16 + 12 + 252), 320.0f), std::max(height - (172 + 28), 320.0f)};
    const auto differs = [](const ui::Size& a, const ui::Size& b) {
        // Changes under half a unit count as equal, so rounding noise does not discard the layout.
        // The negated comparisons make a NaN difference count as a change.
        return !(std::fabs(a.width - b.width) < 0.5f) || !(std::fabs(a.height - b.height) < 0.5f);
    };
    if (!differs(area, library_map.library_map_area)) return;
    library_map.library_map_area = area;
    // The layout is compared by its own area, so one already computed for the new size is kept.
    if (library_map.library_map_layout && differs(library_map.library_map_layout->area, area))
        library_map.library_map_layout.reset();
}

}  // namespace orvane::desktop
