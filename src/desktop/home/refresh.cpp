#include "desktop/home/refresh.hpp"

#include "core/filter_canonicalization.hpp"
#include "core/service/connection_pool.hpp"
#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "processor/persistence/database.hpp"
#include "util/clock.hpp"
#include "util/parts.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvane::desktop {

namespace service = core::service;
namespace locations = core::service::locations;
using RunPairs = std::vector<std::pair<std::string, std::string>>;

std::string_view refresh_kind_status_text(DesktopRefreshKind kind) {
    switch (kind) {
        case DesktopRefreshKind::Charts:
            return "Loading chart data...";
        case DesktopRefreshKind::Shared:
            return "Applying filters...";
        case DesktopRefreshKind::Full:
            break;
    }
    return "Loading trends data...";
}

std::string_view refresh_kind_name(DesktopRefreshKind kind) {
    switch (kind) {
        case DesktopRefreshKind::Charts: return "Charts";
        case DesktopRefreshKind::Shared: return "Shared";
        case DesktopRefreshKind::Full: break;
    }
    return "Full";
}

void log_refresh_failure(DesktopRefreshKind kind, std::string_view error) {
    append_runtime_log("desktop.videos",
                       "refresh failed kind=" + std::string(refresh_kind_name(kind)) + " error='" + std::string(error) + "'");
}

std::string run_key(std::string_view video_id, std::string_view run_id) {
    std::string key;
    key.reserve(video_id.size() + 2 + run_id.size());
    key.append(video_id).append("::").append(run_id);
    return key;
}

std::int64_t continuity_window_seconds(const DesktopSettings& settings) {
    constexpr std::uint32_t kMaxMinutes = 1440;
    return static_cast<std::int64_t>(std::min(settings.location_continuity_window_minutes, kMaxMinutes)) * 60;
}

namespace {

//! The filter options last read at a known version, for a later refresh at the same version.
struct KeptFilterOptions {
    std::mutex mutex;
    std::optional<LibraryDataVersion> version;
    service::FilterOptions options;
};

KeptFilterOptions& kept_filter_options() {
    static auto* const kept = new KeptFilterOptions;
    return *kept;
}

std::optional<service::FilterOptions> filter_options_read_at(const LibraryDataVersion& version) {
    KeptFilterOptions& kept = kept_filter_options();
    std::lock_guard lock(kept.mutex);
    if (kept.version != version) return std::nullopt;
    return kept.options;
}

void keep_filter_options(const LibraryDataVersion& version, const service::FilterOptions& options) {
    KeptFilterOptions& kept = kept_filter_options();
    std::lock_guard lock(kept.mutex);
    kept.version = version;
    kept.options = options;
}

std::int64_t unix_now(orvane::Clock& clock) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool inside_map_area(const locations::EffectiveVideoLocation& location, const MapPositionFilter& area) {
    // Every comparison with NaN is false, so a location without a number is left out.
    return location.latitude >= area.min_latitude && location.latitude <= area.max_latitude &&
           location.longitude >= area.min_longitude && location.longitude <= area.max_longitude;
}

//! The selection with one grouping dimension replaced by the single value.
core::LibraryFilterSelection with_group_value(core::LibraryFilterSelection selection, ChartGroupBy group_by,
                                              const std::string& value) {
    switch (group_by) {
        case ChartGroupBy::Drone:
            selection.drone_names = {value};
            break;
        case ChartGroupBy::Vtx:
            selection.vtx_types = {value};
            break;
        case ChartGroupBy::Object:
            selection.object_keys = {value};
            break;
        case ChartGroupBy::Location:
            selection.location_keys = {value};
            break;
        case ChartGroupBy::None:
            break;
    }
    return selection;
}

std::string_view group_label(ChartGroupBy group_by) {
    switch (group_by) {
        case ChartGroupBy::Drone:
            return "Drone";
        case ChartGroupBy::Vtx:
            return "VTX";
        case ChartGroupBy::Object:
            return "Object";
        case ChartGroupBy::Location:
        case ChartGroupBy::None:
            break;
    }
    return "Location";
}

Result<std::vector<std::string>> load_group_values(const DatabaseLocation& database, ChartGroupBy group_by) {
    auto options = service::fetch_filter_options(database);
    if (!options) return tl::unexpected(options.error());
    std::vector<core::filter_canonicalization::CanonicalFilterGroup> groups;
    if (group_by == ChartGroupBy::Drone) {
        auto listed = core::filter_canonicalization::list_canonical_groups(database, "drone_name");
        if (!listed) return tl::unexpected(listed.error());
        groups = std::move(*listed);
    }
    return collect_filter_dimension_values(group_by, *options, groups);
}

Result<RefreshChartData> build_chart_data(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                                          orvane::Clock& clock) {
    const DesktopSettings& settings = request.settings;
    const RefreshTimeWindow window = compute_refresh_time_window(request, clock);
    auto keys = resolve_map_position_keys(database, request, window);
    if (!keys) return tl::unexpected(keys.error());
    core::LibraryFilterSelection selection = refresh_base_selection(request, window);
    selection.video_run_keys = std::move(*keys);

    RefreshChartData charts;
    auto all_events = core::load_event_trend(database, selection, std::nullopt, settings.bucket);
    if (!all_events) return tl::unexpected(all_events.error());
    charts.event_trend = std::move(*all_events);

    for (const std::string& event_type : settings.selected_event_types) {
        auto trend = core::load_event_trend(database, selection, event_type, settings.bucket);
        if (!trend) return tl::unexpected(trend.error());
        charts.event_trend_by_type[event_type] = std::move(*trend);
    }
    for (const std::string& metric : settings.selected_metric_names) {
        auto trend =
            service::fetch_metric_trend(database, selection, metric, settings.metric_aggregate, settings.bucket);
        if (!trend) return tl::unexpected(trend.error());
        charts.metric_trend_by_name[metric] = std::move(*trend);
    }

    const ChartGroupBy group_by = settings.chart_group_by;
    if (group_by == ChartGroupBy::None) return charts;
    const std::string_view label = group_label(group_by);

    if (!settings.selected_metric_names.empty()) {
        auto values = load_group_values(database, group_by);
        if (!values) return tl::unexpected(values.error());
        for (const std::string& value : *values) {
            const core::LibraryFilterSelection grouped = with_group_value(selection, group_by, value);
            for (const std::string& metric : settings.selected_metric_names) {
                auto points =
                    service::fetch_metric_trend(database, grouped, metric, settings.metric_aggregate, settings.bucket);
                if (!points) return tl::unexpected(points.error());
                std::string series = metric;
                series.append(" (").append(label).append(": ").append(value).append(")");
                charts.grouped_metric_series.emplace_back(std::move(series), std::move(*points));
            }
        }
    }
    if (!charts.grouped_metric_series.empty()) return charts;

    auto values = load_group_values(database, group_by);
    if (!values) return tl::unexpected(values.error());
    for (const std::string& value : *values) {
        const core::LibraryFilterSelection grouped = with_group_value(selection, group_by, value);
        std::string prefix(label);
        prefix.append(": ").append(value);
        if (settings.selected_event_types.empty()) {
            auto buckets = core::load_event_trend(database, grouped, std::nullopt, settings.bucket);
            if (!buckets) return tl::unexpected(buckets.error());
            charts.grouped_event_series.emplace_back(std::move(prefix), std::move(*buckets));
            continue;
        }
        for (const std::string& event_type : settings.selected_event_types) {
            auto buckets = core::load_event_trend(database, grouped, event_type, settings.bucket);
            if (!buckets) return tl::unexpected(buckets.error());
            charts.grouped_event_series.emplace_back(prefix + " / " + collapse_whitespace(event_type),
                                                     std::move(*buckets));
        }
    }
    return charts;
}

void fill_chart_half(const DatabaseLocation& database, const DesktopRefreshRequest& request, orvane::Clock& clock,
                     DesktopRefreshResult& result) {
    auto charts = build_chart_data(database, request, clock);
    if (charts) {
        result.charts = std::move(*charts);
    } else {
        result.charts_error = std::move(charts.error());
    }
}

//! The event counts of every library row by run key when an event type is selected, from one
//! query; a failed read counts as no events for every row, its text dropped.
RunKeyHashMap<std::vector<service::EventKeyCount>> collect_event_counts(
    const DatabaseLocation& database, const std::vector<service::ProcessedFileRow>& rows,
    const DesktopSettings& settings) {
    RunKeyHashMap<std::vector<service::EventKeyCount>> counts;
    if (settings.selected_event_types.empty()) return counts;
    counts.reserve(rows.size());
    std::vector<std::pair<std::string, std::string>> runs;
    runs.reserve(rows.size());
    for (const auto& row : rows) runs.emplace_back(row.video_id, row.run_id);
    auto loaded = service::fetch_run_event_counts(database, runs);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& entry = counts[run_key(rows[i].video_id, rows[i].run_id)];
        if (loaded) entry = std::move((*loaded)[i]);
    }
    return counts;
}

bool has_selected_event(const std::vector<service::EventKeyCount>& counts, const std::vector<std::string>& selected) {
    return std::any_of(counts.begin(), counts.end(), [&](const service::EventKeyCount& entry) {
        return entry.count >= 1 && std::find(selected.begin(), selected.end(), entry.event_key) != selected.end();
    });
}

//! The runs of the requested chart bucket, or the failure that left the filter
//! absent (the map area) or empty (the bucket query).
struct BucketRows {
    std::string bucket_key;
    Result<std::vector<service::VideoRunRow>> rows = fail(std::string());
    bool keys_failed = false;
};

BucketRows load_bucket_rows(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                            orvane::Clock& clock, const SelectedBucketFilter& requested) {
    BucketRows loaded{requested.bucket_key};
    const RefreshTimeWindow window = compute_refresh_time_window(request, clock);
    auto keys = resolve_map_position_keys(database, request, window);
    if (!keys) {
        loaded.rows = tl::unexpected(std::move(keys.error()));
        loaded.keys_failed = true;
        return loaded;
    }
    core::LibraryFilterSelection selection = refresh_base_selection(request, window);
    selection.video_run_keys = std::move(*keys);
    loaded.rows = service::load_bucket_videos(database, selection, request.settings.bucket, requested.bucket_key);
    return loaded;
}

//! The bucket filter for the new filters: the bucket's runs that hold a selected event type.
void apply_bucket_rows(BucketRows loaded, const DesktopRefreshRequest& request, DesktopRefreshResult& result) {
    const DesktopSettings& settings = request.settings;
    if (loaded.keys_failed) {
        result.bucket_filter.reset();
        result.bucket_error = std::move(loaded.rows.error());
        return;
    }
    SelectedBucketFilter recomputed{std::move(loaded.bucket_key), settings.selected_event_types, {}};
    if (!loaded.rows) {
        result.bucket_filter = std::move(recomputed);
        result.bucket_error = std::move(loaded.rows.error());
        return;
    }
    const auto& counts = *result.processed_file_event_counts;
    for (const service::VideoRunRow& row : *loaded.rows) {
        std::string key = run_key(row.video_id, row.run_id);
        bool passes = settings.selected_event_types.empty();
        if (!passes) {
            const auto found = counts.find(key);
            passes = found != counts.end() && has_selected_event(found->second, settings.selected_event_types);
        }
        if (passes) recomputed.video_keys.insert(std::move(key));
    }
    result.bucket_filter = std::move(recomputed);
}

//! Everything the filtered runs and their map locations are read from.
struct FilteredAndMapKey {
    LibraryDataVersion version;
    RefreshTimeWindow window;
    std::vector<std::string> drone_names;
    std::vector<std::string> vtx_types;
    std::vector<std::string> object_keys;
    std::int64_t continuity = 0;
    std::optional<MapPositionFilter> area;

    friend bool operator==(const FilteredAndMapKey&, const FilteredAndMapKey&) = default;
};

struct FilteredAndMap {
    std::optional<RunKeySet> keys;  //!< none: every row passes
    std::vector<locations::EffectiveVideoLocation> located;
};

//! The last two filtered lists read without an error, so that a chip set and cleared again
//! reads neither selection twice while the library is unchanged. The newest is first.
struct KeptFilteredAndMap {
    using Entry = std::pair<FilteredAndMapKey, std::shared_ptr<const FilteredAndMap>>;
    static constexpr std::size_t kCapacity = 2;
    std::mutex mutex;
    std::vector<Entry> entries;
};

KeptFilteredAndMap& kept_filtered_and_map() {
    static auto* const kept = new KeptFilteredAndMap;
    return *kept;
}

std::shared_ptr<const FilteredAndMap> filtered_and_map_read_at(const FilteredAndMapKey& key) {
    KeptFilteredAndMap& kept = kept_filtered_and_map();
    std::lock_guard lock(kept.mutex);
    const auto found = std::find_if(kept.entries.begin(), kept.entries.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (found == kept.entries.end()) return nullptr;
    std::rotate(kept.entries.begin(), found, found + 1);
    return kept.entries.front().second;
}

//! Takes out, with the lock held, the kept reads that a read under `key` replaces: the same
//! read, and what was read at another version, which is never current again. The caller
//! frees them after the lock.
std::vector<KeptFilteredAndMap::Entry> take_replaced_by(KeptFilteredAndMap& kept, const FilteredAndMapKey& key) {
    const auto replaced = std::stable_partition(kept.entries.begin(), kept.entries.end(), [&](const auto& entry) {
        return entry.first.version == key.version && !(entry.first == key);
    });
    std::vector<KeptFilteredAndMap::Entry> taken(std::make_move_iterator(replaced),
                                                 std::make_move_iterator(kept.entries.end()));
    kept.entries.erase(replaced, kept.entries.end());
    return taken;
}

//! Forgets what a read under `key` replaces, so that the kept copy is not held beside the new
//! one while it is read.
void forget_filtered_and_map_replaced_by(const FilteredAndMapKey& key) {
    KeptFilteredAndMap& kept = kept_filtered_and_map();
    std::vector<KeptFilteredAndMap::Entry> dropped;  // freed after the lock
    std::lock_guard lock(kept.mutex);
    dropped = take_replaced_by(kept, key);
}

void keep_filtered_and_map(FilteredAndMapKey key, std::shared_ptr<const FilteredAndMap> read) {
    KeptFilteredAndMap& kept = kept_filtered_and_map();
    std::vector<KeptFilteredAndMap::Entry> dropped;  // freed after the lock
    std::lock_guard lock(kept.mutex);
    dropped = take_replaced_by(kept, key);
    if (kept.entries.size() == KeptFilteredAndMap::kCapacity) {
        dropped.push_back(std::move(kept.entries.back()));
        kept.entries.pop_back();
    }
    kept.entries.emplace(kept.entries.begin(), std::move(key), std::move(read));
}

//! How many rows the last read of the library gave: the next read is most likely about as
//! long, and then fills one list in place instead of gathering its rows and joining them.
std::atomic<std::size_t>& last_library_row_count() {
    static std::atomic<std::size_t> count{0};
    return count;
}

//! Room for `rows` rows and a little more; nothing for none.
std::size_t room_for(std::size_t rows) { return rows > 0 ? rows + rows / 64 + 16 : 0; }

//! The selection a refresh filters the library by, and the key its filtered runs and map are
//! kept under.
struct FilteredAndMapScope {
    core::LibraryFilterSelection selection;
    std::int64_t continuity = 0;
    std::optional<FilteredAndMapKey> key;
};

FilteredAndMapScope filtered_and_map_scope(const DesktopRefreshRequest& request, orvane::Clock& clock,
                                           const std::optional<LibraryDataVersion>& version) {
    const DesktopSettings& settings = request.settings;
    const RefreshTimeWindow window = compute_refresh_time_window(request, clock);
    FilteredAndMapScope scope{refresh_base_selection(request, window), continuity_window_seconds(settings), {}};
    if (version) {
        scope.key = FilteredAndMapKey{*version,
                                      window,
                                      scope.selection.drone_names,
                                      scope.selection.vtx_types,
                                      scope.selection.object_keys,
                                      scope.continuity,
                                      settings.map_position_filter};
    }
    return scope;
}

//! Takes what the map shows of the filtered runs, narrowed to the map area, and keeps both
//! for the scope's key when both were read.
void take_located(const DesktopRefreshRequest& request, FilteredAndMapScope& scope, bool filtered,
                  Result<std::vector<locations::EffectiveVideoLocation>> located, DesktopRefreshResult& result) {
    if (located) {
        if (const auto& area = request.settings.map_position_filter) {
            std::erase_if(*located, [&](const auto& location) { return !inside_map_area(location, *area); });
            RunKeySet keys;
            for (const auto& location : *located) keys.insert(run_key(location.video_id, location.run_id));
            result.filtered_video_keys = std::move(keys);
        }
        result.map_locations = std::move(*located);
    } else {
        result.map_locations.emplace();
        result.map_locations_error = std::move(located.error());
    }
    // A failed read is read again next time: its cause may pass.
    if (scope.key && filtered && located) {
        keep_filtered_and_map(std::move(*scope.key),
                              std::make_shared<const FilteredAndMap>(result.filtered_video_keys, *result.map_locations));
    }
}

//! The runs that pass the filters and the located ones among them, narrowed to the map area.
//! A `Shared` refresh takes them as read before at the same library version and selection.
void fill_filtered_and_map(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                           FilteredAndMapScope& scope, std::size_t expected_rows, DesktopRefreshResult& result) {
    if (scope.key && request.kind == DesktopRefreshKind::Shared) {
        if (const auto read = filtered_and_map_read_at(*scope.key)) {
            result.filtered_video_keys = read->keys;
            result.every_row_filtered = !read->keys;
            result.map_locations = read->located;
            return;
        }
    }

    if (scope.key) forget_filtered_and_map_replaced_by(*scope.key);
    // Only their keys and what the map shows are taken: briefs, not whole rows, as for most of
    // the library they are read while the shown rows are still held.
    auto filtered = service::fetch_filtered_run_briefs(database, scope.selection, expected_rows);
    if (filtered) {
        RunKeySet keys;
        keys.reserve(filtered->size());
        for (const auto& row : *filtered) keys.insert(run_key(row.video_id, row.run_id));
        result.filtered_video_keys = std::move(keys);
    } else {
        result.filtered_videos_error = std::move(filtered.error());
    }

    // The map's runs are the filtered list of the same selection: loaded once when it could be.
    auto located = filtered ? locations::locate_video_rows(database, *filtered, scope.continuity)
                            : locations::load_map_video_locations(database, scope.selection, scope.continuity);
    take_located(request, scope, static_cast<bool>(filtered), std::move(located), result);
}

//! As fill_filtered_and_map, for a selection that lists every latest run, from the library's
//! rows just read: the list is not read a second time, and every row passes unless a map area
//! narrows them.
void fill_filtered_and_map_from_rows(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                                     FilteredAndMapScope& scope, const std::vector<service::ProcessedFileRow>& rows,
                                     DesktopRefreshResult& result) {
    if (scope.key) forget_filtered_and_map_replaced_by(*scope.key);
    take_located(request, scope, true, locations::locate_library_rows(database, rows, scope.continuity), result);
    // A map area narrows them to its located runs, unless those failed to load.
    result.every_row_filtered = !result.filtered_video_keys;
}

}  // namespace

RefreshTimeWindow compute_refresh_time_window(const DesktopRefreshRequest& request, orvane::Clock& clock) {
    if (request.custom_time_window) return {request.custom_time_window->first, request.custom_time_window->second};
    std::int64_t span = 0;
    switch (request.settings.range) {
        case TimeRange::Last24h:
            span = 86400;
            break;
        case TimeRange::Last7d:
            span = 604800;
            break;
        case TimeRange::Last30d:
            span = 2592000;
            break;
        case TimeRange::All:
            return {};
    }
    const std::int64_t now = unix_now(clock);
    return {now - span, now};
}

core::LibraryFilterSelection refresh_base_selection(const DesktopRefreshRequest& request,
                                                    const RefreshTimeWindow& window) {
    core::LibraryFilterSelection selection;
    selection.range_start = window.start;
    selection.range_end = window.end;
    selection.drone_names = request.settings.selected_drone_names;
    selection.vtx_types = request.settings.selected_vtx_types;
    selection.object_keys = request.settings.selected_object_keys;
    return selection;
}

Result<RunPairs> resolve_map_position_keys(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                                           const RefreshTimeWindow& window) {
    const auto& area = request.settings.map_position_filter;
    if (!area) return RunPairs{};
    auto located = locations::load_map_video_locations(database, refresh_base_selection(request, window),
                                                       continuity_window_seconds(request.settings));
    if (!located) return tl::unexpected(located.error());
    RunPairs pairs;
    for (const auto& location : *located) {
        if (inside_map_area(location, *area)) pairs.emplace_back(location.video_id, location.run_id);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    if (pairs.empty()) pairs.emplace_back(kNoMapPositionMatch, kNoMapPositionMatch);
    return pairs;
}

std::optional<LibraryDataVersion> read_library_data_version(const DatabaseLocation& database) {
    const auto version = service::read_data_version(database);
    if (!version) return std::nullopt;
    return LibraryDataVersion{database.url, version->watch, version->value, service::min_run_duration_seconds()};
}

namespace {

//! Whether every filtered run is the run the rows hold for its video, as reads of one state
//! of the library give.
bool rows_agree_with_runs(const std::vector<service::ProcessedFileRow>& rows, const std::optional<RunKeySet>& keys) {
    if (!keys) return true;
    std::unordered_map<std::string_view, std::string_view> run_of;
    run_of.reserve(rows.size());
    for (const auto& row : rows) run_of.emplace(row.video_id, row.run_id);
    for (const std::string& key : *keys) {
        const std::size_t at = key.rfind("::");
        if (at == std::string::npos) continue;
        const auto found = run_of.find(std::string_view(key).substr(0, at));
        if (found == run_of.end() || found->second != std::string_view(key).substr(at + 2)) return false;
    }
    return true;
}

//! Takes the library half of a refresh as soon as it is read.
using LibraryHalfSink = std::function<void(DesktopRefreshOutcome)>;

//! The refreshes whose rows are sent before their chart series (and a Full one's achievements):
//! the rows are what a filter change waits for.
bool sends_halves(DesktopRefreshKind kind) {
    return kind == DesktopRefreshKind::Full || kind == DesktopRefreshKind::Shared;
}

//! The refresh job. With `library_half`, a Full or Shared refresh hands it the outcome without
//! the achievements, the chart series and (unless it kept them) the filter options once the
//! rest is read, and returns those alone; their parts run once it has been handed over, and
//! failed options fail what it returns.
DesktopRefreshOutcome run_refresh(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                                  orvane::Clock& clock, PartsRun run, KeptLibraryRows kept,
                                  const LibraryHalfSink* library_half, const std::function<void()>& before_rest = {}) {
    const DesktopSettings& settings = request.settings;
    DesktopRefreshResult result;
    result.bucket_filter = request.bucket_filter;
    if (request.kind == DesktopRefreshKind::Charts) {
        fill_chart_half(database, request, clock, result);
        return result;
    }

    // Read before any part reads: a change committed while they read moves the version past
    // this one, so what they read is never kept for a version it may not show.
    const std::optional<LibraryDataVersion> version = read_library_data_version(database);
    // Neither the rows nor the filter options depend on the shared filters: a Shared refresh
    // keeps what was read at the version the library still has.
    const bool shared = request.kind == DesktopRefreshKind::Shared && version;
    const bool keep_rows = shared && kept.version == version;
    std::optional<service::FilterOptions> kept_options = shared ? filter_options_read_at(*version) : std::nullopt;

    // The parts read on connections of their own, each into fields no other
    // part touches; what one needs of another is put together once all ended.
    Result<service::FilterOptions> options = fail(std::string());
    std::optional<BucketRows> bucket;
    std::vector<std::function<void()>> parts;
    std::vector<std::function<void()>> late_parts;
    const bool halves = library_half != nullptr && sends_halves(request.kind);
    // Sent in halves and read one after another, the options come with the rest: the rows the
    // window waits for show no option, and the view keeps the options it has until the new ones
    // come. Read at once, they cost the rows nothing, and a peer that never answers makes the
    // pilot wait out its timeout once, not once for each half.
    const bool options_late = halves && !kept_options && run == PartsRun::OneAfterAnother;
    const auto read_options = [&] {
        options = service::fetch_filter_options(database);
        if (options && version) keep_filter_options(*version, *options);
    };
    if (kept_options) {
        options = std::move(*kept_options);
    } else if (!options_late) {
        parts.emplace_back(read_options);
    }
    // Both lists hold most of the library, and get room for as many rows as the last read gave,
    // else (read one after another with the options first, so the totals are in) as many as the
    // totals count.
    const auto expected_rows = [&]() -> std::size_t {
        if (const std::size_t last = last_library_row_count().load(std::memory_order_relaxed)) return room_for(last);
        if (run != PartsRun::OneAfterAnother || !options) return 0;
        return room_for(static_cast<std::size_t>(std::max<std::int64_t>(options->total_videos, 0)));
    };
    // Where the filters narrow nothing, the filtered runs are the rows' own: read one after
    // another, they are taken from the rows once read. Read at once, the list costs the rows
    // nothing, and a peer that never answers is waited out once.
    FilteredAndMapScope scope = filtered_and_map_scope(request, clock, version);
    const bool filtered_from_rows =
        !keep_rows && run == PartsRun::OneAfterAnother && service::narrows_nothing(scope.selection);
    // Else read before the library rows: one after another, the filtered runs are freed before
    // the new rows are read beside the shown ones.
    if (!filtered_from_rows) {
        parts.emplace_back([&] { fill_filtered_and_map(database, request, scope, expected_rows(), result); });
    }
    if (keep_rows) {
        result.kept_rows = std::move(kept);
        result.library_version = version;
        parts.emplace_back(
            [&] { result.processed_file_event_counts = collect_event_counts(database, *result.kept_rows.rows, settings); });
    } else {
        parts.emplace_back([&] {
            auto rows = service::load_processed_files(database, expected_rows(), service::ProcessedFilesOrder::Any);
            if (rows) {
                last_library_row_count().store(rows->size(), std::memory_order_relaxed);
                // Sorted here in the table's order, off the UI thread: its keys order every row.
                sort_library_rows(*rows, request.sort_mode);
                if (filtered_from_rows) fill_filtered_and_map_from_rows(database, request, scope, *rows, result);
                result.videos = std::move(*rows);
                result.videos_sorted_by = request.sort_mode;
                result.library_version = version;
            } else {
                if (filtered_from_rows) fill_filtered_and_map(database, request, scope, 0, result);
                result.videos.emplace();
                result.videos_error = std::move(rows.error());
            }
            result.processed_file_event_counts = collect_event_counts(database, *result.videos, settings);
        });
    }
    if (request.bucket_filter) {
        parts.emplace_back([&] { bucket = load_bucket_rows(database, request, clock, *request.bucket_filter); });
    }
    DesktopRefreshResult rest;
    DesktopRefreshResult& late = halves ? rest : result;
    std::vector<std::function<void()>>& late_list = halves ? late_parts : parts;
    if (request.kind == DesktopRefreshKind::Full) {
        late_list.emplace_back([&] {
            auto achievements = core::achievements::load_achievement_overview(database);
            if (achievements) {
                late.achievements = std::move(*achievements);
            } else {
                late.achievements_error = std::move(achievements.error());
            }
        });
    }
    late_list.emplace_back([&] { fill_chart_half(database, request, clock, late); });
    // Last: by then the view has let the generation the library half replaced go, which the
    // options' reads would otherwise be read beside.
    if (options_late) late_parts.emplace_back(read_options);
    if (request.kind == DesktopRefreshKind::Full) {
        // A Full refresh reads most of the file: mapped, what each part's connection read would
        // stay resident once per connection, beside the two generations of the library. Read one
        // after another, the parts after the library also give back first what the allocator
        // kept of the library's transients and of the generation it replaced, which the rest
        // would otherwise be read beside; the rows are not kept waiting for it.
        for (auto* list : {&parts, &late_parts}) {
            const bool give_back_first = run == PartsRun::OneAfterAnother && list == &late_parts;
            for (auto& part : *list) part = [inner = std::move(part), give_back_first] {
                if (give_back_first) return_freed_memory_at_usual_priority();
                const service::UnmappedReads unmapped;
                inner();
            };
        }
    }
    const auto library_outcome = [&]() -> DesktopRefreshOutcome {
        // Each part reads on a connection of its own: a commit between their reads can leave
        // rows of one state beside filtered runs of another, which hides a row.
        if (version && read_library_data_version(database) != version) {
            const std::vector<service::ProcessedFileRow>& rows =
                result.videos ? *result.videos : result.kept_rows.rows.get();
            result.library_changed_while_read = !rows_agree_with_runs(rows, result.filtered_video_keys);
        }
        if (!options_late) {
            if (!options) return tl::unexpected(std::move(options.error()));
            result.filter_options = std::move(*options);
        }
        if (bucket) apply_bucket_rows(std::move(*bucket), request, result);
        return std::move(result);
    };
    if (!halves) {
        run_parts(parts, run);
        return library_outcome();
    }
    // The library, which the window waits for, goes first; the rest starts once it is sent, at
    // the same priority: started beside it at a lower one, on a busy processor it came seconds
    // after the rows.
    std::latch library_sent(1);
    const std::function<void()> groups[] = {
        [&] {
            struct Sent {
                std::latch& latch;
                ~Sent() { latch.count_down(); }
            } sent{library_sent};
            run_parts(parts, run);
            (*library_half)(library_outcome());
        },
        [&] {
            library_sent.wait();
            if (before_rest) before_rest();
            run_parts(late_parts, run);
        },
    };
    run_parts(groups, run);
    if (options_late) {
        // Failed options still fail the whole refresh, which its rest then says.
        if (!options) return tl::unexpected(std::move(options.error()));
        rest.filter_options = std::move(*options);
    }
    return rest;
}

}  // namespace

DesktopRefreshOutcome run_desktop_refresh_job(const DatabaseLocation& database, const DesktopRefreshRequest& request,
                                              orvane::Clock& clock, PartsRun run, KeptLibraryRows kept) {
    return run_refresh(database, request, clock, run, std::move(kept), nullptr);
}

DesktopRefreshOutcome run_desktop_refresh_job(const DatabaseLocation& database, const DesktopRefreshRequest& request) {
    return run_desktop_refresh_job(database, request, *real_clock(), PartsRun::AtOnce);
}

void prepare_filtered_rows(const DesktopRefreshRequest& request, DesktopRefreshResult& result, orvane::Clock& clock) {
    if (request.kind == DesktopRefreshKind::Charts) return;
    if (result.videos) {
        // The rows are kept until the next refresh: without the slack of their growth, unless
        // it is small (a copy would cost a second list of them).
        if (result.videos->capacity() - result.videos->size() > result.videos->size() / 32) {
            result.videos->shrink_to_fit();
        }
    } else if (!result.kept_rows.version) {
        return;
    }
    const std::vector<core::service::ProcessedFileRow>& rows = result.videos ? *result.videos : *result.kept_rows.rows;
    std::vector<std::string> event_types = request.settings.selected_event_types;
    if (result.filter_options) retain_present_values(event_types, result.filter_options->event_types);
    const RefreshTimeWindow window = compute_refresh_time_window(request, clock);
    LibraryRowFilters filters;
    filters.window_start = window.start;
    filters.window_end = window.end;
    filters.keys = result.filtered_video_keys ? &*result.filtered_video_keys : nullptr;
    filters.event_counts = result.processed_file_event_counts ? &*result.processed_file_event_counts : nullptr;
    filters.event_types = event_types;
    // The apply counts and reconciles before it takes the new bucket filter.
    filters.bucket = request.bucket_filter ? &*request.bucket_filter : nullptr;
    filters.search = to_ascii_lower(trim(request.description_search));
    PreparedFilteredRows prepared{filtered_rows_key(rows, filters), filter_library_rows(rows, filters), std::nullopt};
    if (result.map_locations) {
        RunKeyHashSet located;
        located.reserve(result.map_locations->size());
        for (const auto& location : *result.map_locations) located.insert(run_key(location.video_id, location.run_id));
        std::size_t unlocated = 0;
        std::string key;
        for (const auto* row : prepared.rows) {
            key.assign(row->video_id).append("::").append(row->run_id);
            if (!located.contains(key)) ++unlocated;
        }
        prepared.unlocated = unlocated;
    }
    result.prepared_filtered_rows = std::move(prepared);
}

namespace {

//! Runs the refresh and sends its outcome; a Full or Shared one sends its library half as soon
//! as it is read (then calls `library_sent_hook`) and the rest after, unless the library half
//! failed.
void run_and_send_refresh(const DatabaseLocation& database, DesktopRefreshRequest request,
                          Sender<DesktopRefreshMessage> sender, KeptLibraryRows kept, PartsRun run,
                          const std::function<void()>& library_sent_hook,
                          const std::function<void()>& before_rest = {}) {
    const std::shared_ptr<orvane::Clock> clock = real_clock();
    bool library_sent = false;
    const LibraryHalfSink sink = [&](DesktopRefreshOutcome outcome) {
        if (outcome) prepare_filtered_rows(request, *outcome, *clock);
        library_sent = outcome.has_value();
        const RefreshHalf half = library_sent ? RefreshHalf::Library : RefreshHalf::Whole;
        static_cast<void>(sender.send(DesktopRefreshMessage{request, std::move(outcome), half}));
        library_sent_hook();
    };
    DesktopRefreshOutcome outcome = run_refresh(database, request, *clock, run, std::move(kept), &sink, before_rest);
    if (sends_halves(request.kind)) {
        if (library_sent) {
            static_cast<void>(
                sender.send(DesktopRefreshMessage{std::move(request), std::move(outcome), RefreshHalf::Rest}));
        }
        return;
    }
    if (outcome) prepare_filtered_rows(request, *outcome, *clock);
    static_cast<void>(sender.send(DesktopRefreshMessage{std::move(request), std::move(outcome)}));
}

}  // namespace

void refresh_worker_thread(DatabaseLocation database, DesktopRefreshRequest request,
                           Sender<DesktopRefreshMessage> sender, KeptLibraryRows kept, WorkerWake library_read) {
    lower_to_background_priority();
    // A Full refresh of a local file reads its parts one after another, on one connection: at
    // once, each held a page cache and transient copies of the library of its own beside the
    // two generations, which more than doubled the resident set (on several processors they
    // brought the rows a little sooner; on one, no sooner). A remote one reads them at once:
    // one after another, a peer that never answers would make the pilot wait out its timeout
    // once for each part.
    const bool local = !processor::persistence::is_remote_location(database.url);
    const PartsRun run =
        request.kind == DesktopRefreshKind::Full && local ? PartsRun::OneAfterAnother : PartsRun::AtOnce;
    run_and_send_refresh(database, std::move(request), std::move(sender), std::move(kept), run,
                         [&] { library_read.fire(); });
}

namespace {

//! The early refresh while no view has taken it: where it reads, what it was asked, its
//! receiver, and the wakes of a view that took it before it had sent its library half and
//! everything.
struct EarlyRefresh {
    std::mutex mutex;
    std::uint64_t id = 0;  // of the latest begun, whose worker alone marks it sent
    bool begun = false;
    DatabaseLocation database;
    DesktopRefreshRequest request;
    std::optional<Receiver<DesktopRefreshMessage>> receiver;
    bool library_sent = false;
    bool sent = false;
    std::optional<WorkerWake> library_wake;
    std::optional<WorkerWake> wake;
};

EarlyRefresh& early_refresh_state() {
    // Never destroyed: its worker may still run while the process exits.
    static EarlyRefresh* const instance = new EarlyRefresh;
    return *instance;
}

//! Where a held early refresh waits after its library half: the window holds it until the
//! frame that shows the library has been drawn.
struct EarlyRestGate {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

EarlyRestGate& early_rest_gate() {
    static EarlyRestGate* const instance = new EarlyRestGate;
    return *instance;
}

void wait_for_early_rest_release() {
    EarlyRestGate& gate = early_rest_gate();
    std::unique_lock lock(gate.mutex);
    gate.released.wait_for(lock, kEarlyRefreshRestHold, [&] { return !gate.held; });
    gate.held = false;
}

//! Marks the worker `id`'s library half (or everything) sent and fires the wake a view left
//! for it, once the lock is released.
void mark_early_refresh_sent(std::uint64_t id, bool everything) {
    std::optional<WorkerWake> wake;
    EarlyRefresh& early = early_refresh_state();
    std::lock_guard lock(early.mutex);
    if (early.id != id) return;
    (everything ? early.sent : early.library_sent) = true;
    wake.swap(everything ? early.wake : early.library_wake);
}

//! The request as far as a refresh reads it.
DesktopRefreshRequest as_read(DesktopRefreshRequest request) {
    DesktopSettings& s = request.settings;
    s.first_run_at.clear();
    s.provider_api_key.clear();
    s.gemini_api_key.clear();
    s.twelvelabs_api_key.clear();
    return request;
}

}  // namespace

bool reads_alike(const DesktopRefreshRequest& a, const DesktopRefreshRequest& b) { return as_read(a) == as_read(b); }

void release_early_refresh_rest() {
    EarlyRestGate& gate = early_rest_gate();
    {
        std::lock_guard lock(gate.mutex);
        gate.held = false;
    }
    gate.released.notify_all();
}

void start_early_refresh(DatabaseLocation database, DesktopRefreshRequest request, bool hold_rest) {
    {
        EarlyRestGate& gate = early_rest_gate();
        std::lock_guard lock(gate.mutex);
        gate.held = hold_rest;
    }
    EarlyRefresh& early = early_refresh_state();
    auto channel = make_channel<DesktopRefreshMessage>();
    std::optional<WorkerWake> dropped, dropped_library;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(early.mutex);
        id = ++early.id;
        early.begun = true;
        early.database = database;
        early.request = request;
        early.receiver = std::move(channel.receiver);
        early.library_sent = false;
        early.sent = false;
        dropped.swap(early.wake);
        dropped_library.swap(early.library_wake);
    }
    auto started = spawn_worker([database = std::move(database), request = std::move(request),
                                 sender = std::move(channel.sender), id, hold_rest]() mutable {
        run_and_send_refresh(
            database, std::move(request), std::move(sender), {}, PartsRun::OneAfterAnother,
            [id] { mark_early_refresh_sent(id, false); },
            hold_rest ? std::function<void()>(wait_for_early_rest_release) : std::function<void()>());
        mark_early_refresh_sent(id, true);
    });
    if (!started) {
        std::lock_guard lock(early.mutex);
        early.begun = false;
        early.receiver.reset();
    }
}

std::optional<Receiver<DesktopRefreshMessage>> take_early_refresh(const DatabaseLocation& database,
                                                                  const DesktopRefreshRequest& request,
                                                                  WorkerWake&& library_read, WorkerWake&& wake) {
    EarlyRefresh& early = early_refresh_state();
    std::lock_guard lock(early.mutex);
    if (!early.begun) return std::nullopt;
    early.begun = false;
    std::optional<Receiver<DesktopRefreshMessage>> receiver = std::move(early.receiver);
    early.receiver.reset();
    if (early.database.url != database.url || early.database.auth_token != database.auth_token ||
        !reads_alike(early.request, request)) {
        return std::nullopt;
    }
    // A wake fired now finds what it waits for queued; else the worker fires it once sent.
    if (!early.library_sent) early.library_wake.emplace(std::move(library_read));
    if (!early.sent) early.wake.emplace(std::move(wake));
    return receiver;
}

void DesktopHome::start_refresh_worker(DesktopRefreshRequest request) {
    DatabaseLocation location = database;
    if (!location.auth_token) location.auth_token = auth_token;
    if (auto early = take_early_refresh(location, request, worker_wakes.wake(), worker_wakes.wake())) {
        refresh_receiver = std::move(*early);
        active_refresh_request = std::move(request);
        return;
    }
    KeptLibraryRows kept;
    if (request.kind == DesktopRefreshKind::Shared && library_rows_version) kept = {library_rows, library_rows_version};
    auto started = start_worker(
        refresh_receiver,
        [location = std::move(location), request, kept = std::move(kept),
         library_read = worker_wakes.wake()](Sender<DesktopRefreshMessage> sender) mutable {
            refresh_worker_thread(std::move(location), std::move(request), std::move(sender), std::move(kept),
                                  std::move(library_read));
        },
        worker_wakes.wake());
    if (!started) {
        refresh_in_progress = active_refresh_request.has_value();
        last_refresh_error = "Failed to start the refresh worker: " + started.error();
        library_status = "Load failed";
        return;
    }
    active_refresh_request = std::move(request);
}

}  // namespace orvane::desktop
