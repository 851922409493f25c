// Copies a finished data refresh into the main view, part by part, in a fixed order.
#include "desktop/maneuvers/achievement_timeline_store.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/events.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/runtime_log.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

namespace orvane::desktop {
namespace {

constexpr std::string_view kTimelineLog = "desktop.achievement-timeline";

std::string debug_row(const std::optional<std::size_t>& row) {
    return row ? "Some(" + std::to_string(*row) + ")" : std::string("None");
}

void prune_filter_selections(DesktopHome& home, const core::service::FilterOptions& options) {
    auto& s = home.settings;
    retain_present_values(s.selected_event_types, options.event_types);
    retain_present_values(s.selected_metric_names, options.metric_names);
    retain_present_values(s.selected_drone_names, options.drone_names);
    retain_present_values(s.selected_vtx_types, options.vtx_types);
    retain_present_values(s.selected_object_keys, options.object_keys);
    retain_present_values(s.selected_location_keys, options.location_keys);
    if (!s.selected_runs && s.selected_event_types.empty() && s.selected_metric_names.empty()) s.selected_runs = true;
}

void count_unlocated(DesktopHome& home, const std::vector<const core::service::ProcessedFileRow*>& filtered) {
    RunKeyHashSet located;
    located.reserve(home.library_map.map_locations.size());
    for (const auto& location : home.library_map.map_locations)
        located.insert(run_key(location.video_id, location.run_id));
    std::size_t unlocated = 0;
    std::string key;  // one buffer for every row's run key
    for (const auto* row : filtered) {
        key.assign(row->video_id).append("::").append(row->run_id);
        if (!located.contains(key)) ++unlocated;
    }
    home.library_map.map_videos_without_location = unlocated;
}

void reconcile_expanded_maneuver(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    const auto& rows = sorted_maneuvers(home.maneuvers);
    if (!home.maneuvers.expanded_trick_id) {
        if (home.maneuvers.selected_row && *home.maneuvers.selected_row >= rows.size())
            home.maneuvers.selected_row.reset();
        return;
    }
    const std::string trick_id = *home.maneuvers.expanded_trick_id;
    append_runtime_log(kTimelineLog, "refresh reconcile expanded_trick_id=" + trick_id +
                                         " rows_after_refresh=" + std::to_string(rows.size()) +
                                         " selected_row_before=" + debug_row(home.maneuvers.selected_row));
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.trick_id == trick_id; });
    if (found != rows.end()) {
        home.maneuvers.selected_row = static_cast<std::size_t>(found - rows.begin());
        append_runtime_log(kTimelineLog, "refresh keeping expanded trick_id=" + trick_id +
                                             " selected_row_after=" + debug_row(home.maneuvers.selected_row));
        AchievementTimelineDataStore::load(home, trick_id, cx.app());
        return;
    }
    home.maneuvers.selected_row.reset();
    append_runtime_log(kTimelineLog, "refresh dropping expanded trick_id=" + trick_id + " because row no longer exists");
    home.maneuvers.expanded_trick_id.reset();
    home.maneuvers.maneuver_events.clear();
    home.maneuvers.maneuver_visible_indices.clear();
    home.maneuvers.selected_visible_index.reset();
    home.maneuvers.replay_visible_index.reset();
    home.maneuvers.preferred_visible_index.reset();
    home.maneuvers.maneuver_timeline_error.reset();
    home.maneuvers.maneuver_timeline_loading = false;
}

//! A video whose location was just saved and that the map-area filter now leaves out: the
//! message line says that the save went through and why the video is gone from the list.
void note_location_saved_outside_area(DesktopHome& home) {
    const std::optional<std::string> video_id = std::exchange(home.location_saved_video_id, std::nullopt);
    const auto& area = home.settings.map_position_filter;
    if (!video_id || !area) return;
    const auto& rows = home.filtered_videos();
    if (std::any_of(rows.begin(), rows.end(), [&](const auto* row) { return row->video_id == *video_id; })) return;
    const std::string label(trim(area->label));
    home.library_preview_error = "Location saved. The video is no longer listed: its new place is outside the map area" +
                                 (label.empty() ? std::string() : " \"" + label + "\"") + ".";
}

//! Keeps a selection the library still has, else selects its first row with a fresh state.
void reconcile_selection_after_full_refresh(DesktopHome& home, ui::Context<DesktopHome>& cx) {
    if (home.selected_video_id &&
        std::any_of(home.library_rows.begin(), home.library_rows.end(),
                    [&](const auto& row) { return row.video_id == *home.selected_video_id; })) {
        return;
    }
    if (home.library_rows.empty()) {
        home.selected_video_id.reset();
    } else {
        home.selected_video_id = home.library_rows.front().video_id;
    }
    home.selected_run_id.reset();
    home.reset_selection_bound_state(ResetScope::SelectionChanged);
    reset_selected_video_view(home);
    if (home.selected_video_store) {
        home.selected_video_store.update(
            cx.app(), [](SelectedVideoDataStore& store, ui::Context<SelectedVideoDataStore>& scx) { store.clear(scx); });
    }
    reset_location_editor(home.location_editor);
    check_selected_source(home, cx);
}

//! The filter options of a refresh, and the selections pruned to what they offer.
void apply_filter_options(DesktopHome& home, DesktopRefreshResult& result) {
    home.filter_options.swap(result.filter_options);
    prune_filter_selections(home, *home.filter_options);
}

//! The maneuvers overview of a Full refresh, with the expanded maneuver kept where it still is.
void apply_achievements(DesktopHome& home, DesktopRefreshResult& result, ui::Context<DesktopHome>& cx) {
    if (home.achievement_timeline_store) {
        home.achievement_timeline_store.update(
            cx.app(), [](AchievementTimelineDataStore& store, ui::Context<AchievementTimelineDataStore>& scx) {
                store.clear(scx);
            });
    }
    home.maneuvers.achievement_overview.swap(result.achievements);
    home.maneuvers.achievement_overview_error = std::move(result.achievements_error);
    reconcile_expanded_maneuver(home, cx);
}

//! The chart series, and the status that ends a refresh.
void apply_charts_and_status(DesktopHome& home, DesktopRefreshResult& result, DesktopRefreshKind kind) {
    if (result.charts) {
        std::swap(home.library_timeline.charts, *result.charts);
        home.library_timeline.timeline_hover_bucket.reset();
        home.library_timeline.timeline_drag_start.reset();
        home.library_timeline.timeline_drag_end.reset();
    }
    if (result.charts_error) {
        log_refresh_failure(kind, *result.charts_error);
        home.last_refresh_error = std::move(result.charts_error);
        home.library_status = "Load failed";
    } else if (home.videos.videos_load_error) {
        // The charts came, but the list the page shows did not.
        home.library_status = "Load failed";
    } else {
        home.library_status = "Loaded";
    }
}

}  // namespace


void apply_refresh_result(DesktopHome& home, DesktopRefreshResult result, DesktopRefreshKind kind,
                          ui::Context<DesktopHome>& cx, RefreshHalf half) {
    if (half == RefreshHalf::Rest) {
        // The overview and the chart series decide nothing of the filtered list, so the list
        // the library half left is kept; filtering a large library again takes frames. Options
        // that prune a selection change the list's key, and the view filters it again.
        if (result.filter_options) apply_filter_options(home, result);
        if (kind == DesktopRefreshKind::Full) apply_achievements(home, result, cx);
        apply_charts_and_status(home, result, kind);
        release_off_ui_thread(std::move(result));
        return;
    }
    // Every part is swapped in, so `result` ends up holding what the view held before; it is
    // freed on a worker, as freeing a library's rows and keys takes longer than a frame.
    struct Previous {
        LibraryRows rows;
        Shared<RunEventCounts> counts;
        std::shared_ptr<const RunKeyHashSet> keys;
    } previous;
    home.note_library_view_changed();
    if (kind != DesktopRefreshKind::Charts) home.library_applied = true;
    if (result.filter_options) apply_filter_options(home, result);
    // Sorting moves the rows between places, so a filtered list the worker made before points
    // at other rows afterwards and is not taken.
    bool resorted = false;
    if (result.videos) {
        previous.rows = std::exchange(home.library_rows, LibraryRows(std::move(*result.videos)));
        if (result.videos_sorted_by != home.videos.videos_sort_mode) {
            sort_library_rows(home.library_rows.edit(), home.videos.videos_sort_mode);
            resorted = true;
        }
        home.videos.videos_load_error = std::move(result.videos_error);
        home.library_rows_version = result.library_version;
        // New rows may name files that came or went: every thumbnail is looked up again.
        home.videos.thumbnail_lookups.mark_stale();
    }
    if (result.processed_file_event_counts) {
        previous.counts =
            std::exchange(home.run_event_counts, Shared<RunEventCounts>(std::move(*result.processed_file_event_counts)));
    }
    if (kind == DesktopRefreshKind::Full || kind == DesktopRefreshKind::Shared) {
        previous.keys = std::exchange(home.filtered_run_keys,
                                      result.filtered_video_keys ? std::make_shared<const RunKeyHashSet>(
                                                                       std::move(*result.filtered_video_keys))
                                                                 : nullptr);
        home.filtered_videos_error = std::move(result.filtered_videos_error);
        // The worker filtered the rows for the view as the request saw it; when nothing that
        // decides the list changed since, its list and unlocated count are taken as they are.
        std::optional<std::size_t> prepared_unlocated;
        if (result.prepared_filtered_rows && !resorted && home.adopt_filtered_videos(*result.prepared_filtered_rows)) {
            prepared_unlocated = result.prepared_filtered_rows->unlocated;
        }
        // Neither the selection nor the maneuver reconcile below changes which rows pass the
        // filters, so one pass serves the unlocated count, the selection and the page.
        const bool full = kind == DesktopRefreshKind::Full;
        const std::vector<const core::service::ProcessedFileRow*> no_rows;
        const std::vector<const core::service::ProcessedFileRow*>& filtered =
            result.map_locations || full ? home.filtered_videos() : no_rows;
        if (result.map_locations) {
            home.library_map.map_locations.swap(*result.map_locations);
            ++home.library_map.map_locations_generation;
            if (prepared_unlocated) {
                home.library_map.map_videos_without_location = *prepared_unlocated;
            } else {
                count_unlocated(home, filtered);
            }
        }
        home.library_map.map_locations_error = std::move(result.map_locations_error);
        if (home.filtered_videos_error) home.library_source_error = home.filtered_videos_error;
        if (kind == DesktopRefreshKind::Full) {
            // A library half leaves the overview as it was until its rest comes.
            if (half == RefreshHalf::Whole) apply_achievements(home, result, cx);
            reconcile_selection_after_full_refresh(home, cx);
            home.reconcile_selected_video(filtered);
            home.sync_videos_page(filtered);
        }
        home.selected_bucket_filter.swap(result.bucket_filter);
        if (result.bucket_error) home.library_source_error = std::move(result.bucket_error);
        if (kind == DesktopRefreshKind::Shared) home.ensure_video_selected(cx);
        note_location_saved_outside_area(home);
    }
    if (kind != DesktopRefreshKind::Charts) {
        for (const auto* part : {&home.videos.videos_load_error, &home.filtered_videos_error}) {
            if (*part) log_refresh_failure(kind, **part);
        }
    }
    // The status of a library half is the refresh's own until its rest comes.
    if (half == RefreshHalf::Whole) apply_charts_and_status(home, result, kind);
    if (kind == DesktopRefreshKind::Full) {
        home.refresh_snapshot();
        SelectedVideoDataStore::load(home, cx.app());
    }
    release_off_ui_thread(std::make_pair(std::move(previous), std::move(result)));
}

}  // namespace orvane::desktop
