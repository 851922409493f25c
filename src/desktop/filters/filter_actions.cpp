// Filter actions of the main view (clearing, the minimum run duration, pruning selections,
// the chart bucket drill-down, whose queries run in the background) and the two synchronous
// loads of one run's details.
#include "core/service/video_details.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_texts.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

//! The library's location with the remote token of the start-up configuration.
core::DatabaseLocation location_of(const DesktopHome& home) {
    core::DatabaseLocation location = home.database;
    // A token already on the location wins; the start-up one only fills the gap.
    if (!location.auth_token) location.auth_token = home.auth_token;
    return location;
}

// Empties the list and tells whether there was anything in it.
bool take_list(std::vector<std::string>& list) {
    const bool had = !list.empty();
    list.clear();
    return had;
}

}  // namespace

// Each step notes whether it really removed something. If none did, the function returns false
// without saving or refreshing. The minimum run duration and the bucket size are left alone.
bool DesktopHome::clear_all_filters(ui::Context<DesktopHome>& cx) {
    bool changed = selected_bucket_filter.has_value();
    selected_bucket_filter.reset();
    note_library_view_changed();
    if (custom_time_window) changed = true;
    custom_time_window.reset();
    DesktopSettings& s = settings;
    if (s.range != TimeRange::All) {
        s.range = TimeRange::All;
        changed = true;
    }
    if (s.chart_group_by != ChartGroupBy::None) {
        s.chart_group_by = ChartGroupBy::None;
        library_timeline.timeline_legend_selection.clear();
        changed = true;
    }
    // `take_list` is called for every list regardless of `changed`; folding it into a
    // short-circuiting `||` would leave the later lists uncleared after the first hit.
    for (auto* list : {&s.selected_event_types, &s.selected_metric_names, &s.selected_drone_names,
                       &s.selected_vtx_types, &s.selected_object_keys, &s.selected_location_keys}) {
        if (take_list(*list)) changed = true;
    }
    if (s.map_position_filter) changed = true;
    s.map_position_filter.reset();
    if (!changed) return false;
    library_source_error.reset();
    // The event and metric selections are empty by now, so the runs series is switched on, before
    // the save so that the file records it too.
    s.selected_runs = true;
    save_desktop_settings();
    request_data_refresh(DesktopRefreshKind::Shared, cx);
    return true;
}

bool DesktopHome::set_min_run_duration_seconds(std::uint32_t seconds, ui::Context<DesktopHome>& cx) {
    // An unchanged value skips the writes, the refresh and the rewriting of the input's text.
    if (seconds == settings.min_run_duration_seconds) return false;
    settings.min_run_duration_seconds = seconds;
    write_min_run_duration_seconds(seconds);
    HomeTextInput& input = inputs.min_run_duration;
    // The field is brought in line with the setting. Caret and anchor are equal, so nothing is
    // selected: for 90 the text is "90" and both stand at 2.
    input.state.text = std::to_string(seconds);
    input.state.caret = input.state.anchor = input.state.text.size();
    // Saved before the runs series is forced on: that change reaches the file with the next save.
    save_desktop_settings();
    if (no_chart_series_selected()) settings.selected_runs = true;
    request_data_refresh(DesktopRefreshKind::Full, cx);
    return true;
}

// Keeps the list's own order and the first of any duplicates: b, a, b, c with a and b allowed
// becomes b, a. Both searches come before the move, since a moved string could no longer be
// compared.
void retain_present_values(std::vector<std::string>& list, const std::vector<std::string>& allowed) {
    std::vector<std::string> kept;
    kept.reserve(list.size());
    for (auto& value : list) {
        if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) continue;
        if (std::find(kept.begin(), kept.end(), value) != kept.end()) continue;
        kept.push_back(std::move(value));
    }
    list = std::move(kept);
}

// Collects the filter state at the moment of the click and passes copies to the background work,
// so later changes to the settings do not alter a running query. Event types are kept apart from
// the selection and applied afterwards by `load_bucket_run_keys`.
void DesktopHome::select_trend_bucket(std::string_view bucket_key, ui::Context<DesktopHome>& cx, bool show_table) {
    std::vector<std::string> event_types = settings.selected_event_types;

    std::vector<std::pair<std::string, std::string>> pairs;
    if (settings.map_position_filter) {
        for (const auto& location : library_map.map_locations) pairs.emplace_back(location.video_id, location.run_id);
        // A run can have several map locations; sorting puts equal pairs side by side, which
        // `std::unique` needs to reduce them to one.
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        // An empty list is also what is passed when no map filter is set. The placeholder pair
        // keeps "filter matches nothing" distinct from "no filter".
        if (pairs.empty()) pairs.emplace_back(kNoMapPositionMatch, kNoMapPositionMatch);
    }

    const LibraryTimeWindow window = library_time_window(*this);
    core::LibraryFilterSelection selection;
    selection.range_start = window.start;
    selection.range_end = window.end;
    selection.drone_names = settings.selected_drone_names;
    selection.vtx_types = settings.selected_vtx_types;
    selection.object_keys = settings.selected_object_keys;
    selection.video_run_keys = std::move(pairs);

    // The queries run in the background; a newer click replaces the task (dropping cancels it).
    library_timeline.trend_bucket_task = cx.background<Result<std::set<std::string>>>(
        [location = location_of(*this), selection = std::move(selection), bucket = settings.bucket,
         key = std::string(bucket_key),
         event_types] { return load_bucket_run_keys(location, selection, bucket, key, event_types); },
        [key = std::string(bucket_key), event_types, show_table, clicked_on = active_tab,
         switches = tab_switches](DesktopHome& h, Result<std::set<std::string>> keys,
                                  ui::Context<DesktopHome>& hcx) mutable {
            h.library_timeline.trend_bucket_task.reset();
            std::optional<std::string> error;
            if (!keys) error = std::move(keys.error());
            // A failed query still replaces the bucket filter, with an empty set of runs, and the
            // error is shown alongside. The chosen bucket therefore never stays paired with the
            // runs of an earlier click.
            replace_selected_bucket_filter(h.selected_bucket_filter, std::move(key), event_types,
                                           keys ? std::move(*keys) : std::set<std::string>());
            h.note_library_view_changed();
            // The table comes up only while the pilot is still on the page he clicked on.
            if (show_table && h.active_tab == clicked_on && h.tab_switches == switches) {
                h.set_home_tab(HomeTab::Videos);
            }
            h.library_source_error.reset();
            h.ensure_video_selected(hcx);
            // Set after the selection settled: dropping a selection clears the source error.
            if (error) h.library_source_error = std::move(error);
            hcx.notify();
        });
}

// Finds the runs of one bucket, then narrows them by event type. An empty `event_types` skips the
// second query and keeps every row. Only a failure of the first query is returned as an error.
Result<std::set<std::string>> load_bucket_run_keys(const core::DatabaseLocation& location,
                                                   const core::LibraryFilterSelection& selection,
                                                   core::ChartBucket bucket, std::string_view bucket_key,
                                                   const std::vector<std::string>& event_types) {
    auto rows = core::service::load_bucket_videos(location, selection, bucket, bucket_key);
    if (!rows) return fail(std::move(rows.error()));

    std::vector<bool> keep(rows->size(), true);
    if (!event_types.empty()) {
        std::vector<std::pair<std::string, std::string>> runs;
        runs.reserve(rows->size());
        // Built in row order, because the counts are read back by the same index: entry i belongs
        // to row i.
        for (const auto& row : *rows) runs.emplace_back(row.video_id, row.run_id);
        // A failed count query counts as no events for the rows it covers.
        auto counts = core::service::fetch_event_counts_for_runs(location, runs);
        for (std::size_t i = 0; i < rows->size(); ++i) {
            // One matching type is enough: with types a and b, a run that has only b twice is
            // kept. Keys are compared exactly, including case. When the counts are missing, every
            // row is dropped and the result is an empty set, not an error.
            keep[i] = counts && std::any_of(event_types.begin(), event_types.end(), [&](const std::string& type) {
                          const auto& row_counts = (*counts)[i];
                          const auto first = std::find_if(row_counts.begin(), row_counts.end(),
                                                          [&](const auto& c) { return c.event_key == type; });
                          return first != row_counts.end() && first->count >= 1;
                      });
        }
    }
    std::set<std::string> keys;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        // The set merges rows that share a video and run.
        if (keep[i]) keys.insert(run_key((*rows)[i].video_id, (*rows)[i].run_id));
    }
    return keys;
}

// Reads the location and the continuity window from the view and passes them to the overload
// below, which needs no view at all.
Result<core::service::VideoDetails> video_info_diff(const DesktopHome& home, std::string_view video_id,
                                                    std::string_view run_id) {
    return video_info_diff(location_of(home), continuity_window_seconds(home.settings), video_id, run_id);
}

Result<core::service::VideoDetails> video_info_diff(const core::DatabaseLocation& location,
                                                    std::int64_t continuity_window_seconds, std::string_view video_id,
                                                    std::string_view run_id) {
    const std::string video(trim(video_id));
    const std::string run(trim(run_id));
    // The ids are checked after trimming, so one made only of spaces fails here and never reaches
    // the database.
    if (video.empty() || run.empty()) return fail("Video info diff unavailable: missing video or run ids.");
    auto details = core::service::fetch_video_details(location, video, run, continuity_window_seconds);
    if (!details) return fail("Video info diff unavailable (run lookup): " + details.error());
    // The lookup has two layers: the outer result tells whether the query worked, the inner
    // optional whether the run exists. Each gets its own message, and the double dereference at
    // the end relies on both checks.
    if (!*details) return fail("Video info diff unavailable: run not found (" + run + ").");
    return std::move(**details);
}

Result<core::service::VideoDetails> load_campaign_video_details(const DesktopHome& home, std::string_view video_id) {
    return load_campaign_video_details(location_of(home), continuity_window_seconds(home.settings), video_id);
}

// Gives other code the same location, token included, that the loads here use.
processor::persistence::DatabaseLocation library_location(const DesktopHome& home) { return location_of(home); }

Result<core::service::VideoDetails> load_campaign_video_details(const core::DatabaseLocation& location,
                                                                std::int64_t continuity_window_seconds,
                                                                std::string_view video_id) {
    const std::string video(trim(video_id));
    if (video.empty()) return fail("Missing video id.");
    // No run id is passed, which leaves the choice of run to the lookup; an empty answer is
    // reported as the video having no latest run.
    auto details = core::service::fetch_video_details(location, video, std::nullopt, continuity_window_seconds);
    if (!details) return fail("Failed loading video details for '" + video + "': " + details.error());
    if (!*details) return fail("No latest run found for '" + video + "'.");
    return std::move(**details);
}

}  // namespace orvane::desktop
