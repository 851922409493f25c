// The data refresh: one background job that reloads everything the library pages show (the
// filter options, the library rows and which of them pass the filters, the map locations, the
// per-run event counts, the bucket filter, the achievements and the chart series). Its request
// is a deep copy taken on the UI thread; the job never reads the main view, and sends the
// request unchanged with the outcome back: a Full refresh in two messages, its library first.
#pragma once

#include "core/achievements.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "core/service/trends.hpp"
#include "desktop/home/shared_value.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/selected_bucket_filter.hpp"
#include "desktop/settings.hpp"
#include "util/channel.hpp"
#include "util/parts.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane {
class Clock;
}

namespace orvane::desktop {

using core::DatabaseLocation;

//! What a refresh reloads: everything, the chart series, or what the shared filters select.
enum class DesktopRefreshKind : std::uint8_t { Full, Charts, Shared };

//! The status text shown while a refresh of the kind runs.
[[nodiscard]] std::string_view refresh_kind_status_text(DesktopRefreshKind kind);
//! "Full", "Charts" or "Shared", as the runtime log names the kind.
[[nodiscard]] std::string_view refresh_kind_name(DesktopRefreshKind kind);
//! The runtime log line of a refresh, or a part of one, that failed (desktop.videos).
void log_refresh_failure(DesktopRefreshKind kind, std::string_view error);

//! The text a run is known by in sets and maps: video id, "::", run id.
[[nodiscard]] std::string run_key(std::string_view video_id, std::string_view run_id);

//! The location continuity window of the settings in seconds (minutes capped at 1440).
[[nodiscard]] std::int64_t continuity_window_seconds(const DesktopSettings& settings);

//! A snapshot of what one refresh needs, taken on the UI thread. It holds the whole settings,
//! API keys included: never log it.
struct DesktopRefreshRequest {
    //! The filters panel's custom time range (start, end), Unix seconds.
    std::optional<std::pair<std::int64_t, std::int64_t>> custom_time_window;
    DesktopSettings settings;
    std::optional<SelectedBucketFilter> bucket_filter;
    std::uint64_t generation = 0;
    DesktopRefreshKind kind = DesktopRefreshKind::Full;
    //! The table's order when the request was made: the worker sorts the rows in it, so the
    //! UI thread sorts again only when a header click changed it meanwhile.
    VideoTableSortMode sort_mode = VideoTableSortMode::DateDescending;
    //! The description search as it stood, for the filtered rows the worker prepares.
    std::string description_search;

    friend bool operator==(const DesktopRefreshRequest&, const DesktopRefreshRequest&) = default;
};

//! A quick hash of a run key ("vid-<hex>::run-<ms>"): its length, eight bytes after the "vid-"
//! prefix and its last eight bytes, mixed. The hex of a video id and the digits of a run id
//! differ where it looks, so the keys of a library spread well.
struct RunKeyHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view key) const noexcept;
};
using RunKeyHashSet = std::unordered_set<std::string, RunKeyHash, std::equal_to<>>;
template <class T>
using RunKeyHashMap = std::unordered_map<std::string, T, RunKeyHash, std::equal_to<>>;
using RunKeySet = RunKeyHashSet;
using RunEventCounts = RunKeyHashMap<std::vector<core::service::EventKeyCount>>;
//! The library rows of one refresh, in table order.
using LibraryRows = Shared<std::vector<core::service::ProcessedFileRow>>;

//! What a local library file held when a refresh read it: the file, a connection kept open
//! only to watch it, that connection's data version, and the minimum run duration that shapes
//! the rows and the filter options. Two equal versions mean that no connection of any process
//! committed a change to the file in between.
struct LibraryDataVersion {
    std::string url;
    std::uint64_t watch = 0;  //!< the watching connection; a new one for a replaced file
    std::int64_t data_version = 0;
    double min_run_duration_seconds = 0;

    friend bool operator==(const LibraryDataVersion&, const LibraryDataVersion&) = default;
};

//! The library's version now, or nothing where it cannot be told (a remote library, a URI, a
//! file that cannot be opened): what was read before is then never taken for current.
[[nodiscard]] std::optional<LibraryDataVersion> read_library_data_version(const DatabaseLocation& database);

//! The rows the view holds and the version they were read at, for a `Shared` refresh that may
//! keep them. Equal when they are the very same rows.
struct KeptLibraryRows {
    LibraryRows rows;
    std::optional<LibraryDataVersion> version;

    friend bool operator==(const KeptLibraryRows& a, const KeptLibraryRows& b) {
        return a.rows.same_as(b.rows) && a.version == b.version;
    }
};

//! What narrows the library rows to the filtered ones. Null pointers and empty lists filter
//! nothing, except that selected event types with no counts let no row through.
struct LibraryRowFilters {
    std::optional<std::int64_t> window_start;  //!< inclusive, on the run time, else the last seen time
    std::optional<std::int64_t> window_end;
    const RunKeySet* keys = nullptr;  //!< the refresh's filtered run keys
    const RunEventCounts* event_counts = nullptr;
    std::span<const std::string> event_types;  //!< a row needs a count above 0 of one of them
    const SelectedBucketFilter* bucket = nullptr;
    std::string search;  //!< trimmed and ASCII-lowercased; a row's summary must hold it
};

//! The rows that pass every filter, in their order.
[[nodiscard]] std::vector<const core::service::ProcessedFileRow*> filter_library_rows(
    std::span<const core::service::ProcessedFileRow> rows, const LibraryRowFilters& filters);

//! What a filtered list was computed from, closely enough to tell when it must be computed again.
struct FilteredRowsKey {
    const void* rows = nullptr;
    std::size_t row_count = 0;
    bool keyed = false;
    std::size_t key_count = 0;
    std::size_t event_count_entries = 0;
    std::vector<std::string> event_types;
    bool bucketed = false;
    std::size_t bucket_key_count = 0;
    std::string search;
    std::optional<std::int64_t> window_start;
    std::optional<std::int64_t> window_end;

    friend bool operator==(const FilteredRowsKey&, const FilteredRowsKey&) = default;
};
[[nodiscard]] FilteredRowsKey filtered_rows_key(std::span<const core::service::ProcessedFileRow> rows,
                                                const LibraryRowFilters& filters);

//! The filtered rows the worker computed for the view as its request saw it, pointing into the
//! result's rows, and how many of them have no map location. The main view takes them when
//! its own filters still give the same key, and computes them itself otherwise.
struct PreparedFilteredRows {
    FilteredRowsKey key;
    std::vector<const core::service::ProcessedFileRow*> rows;
    std::optional<std::size_t> unlocated;  //!< with map locations in the result

    friend bool operator==(const PreparedFilteredRows&, const PreparedFilteredRows&) = default;
};

//! The series of the library's timeline chart.
struct RefreshChartData {
    std::vector<core::EventTrendBucket> event_trend;
    std::vector<std::pair<std::string, std::vector<core::EventTrendBucket>>> grouped_event_series;
    std::vector<std::pair<std::string, std::vector<core::MetricTrendPoint>>> grouped_metric_series;
    std::map<std::string, std::vector<core::EventTrendBucket>> event_trend_by_type;
    std::map<std::string, std::vector<core::MetricTrendPoint>> metric_trend_by_name;

    friend bool operator==(const RefreshChartData&, const RefreshChartData&) = default;
};

//! What one refresh loaded; a field is absent unless the job filled it. A part that failed
//! carries its error text while the other parts are still delivered.
struct DesktopRefreshResult {
    std::optional<core::service::FilterOptions> filter_options;
    //! The library rows; empty when their load failed.
    std::optional<std::vector<core::service::ProcessedFileRow>> videos;
    //! The order the worker sorted `videos` in.
    std::optional<VideoTableSortMode> videos_sorted_by;
    std::optional<std::string> videos_error;
    std::optional<std::string> filtered_videos_error;
    //! Located runs, already narrowed to the map area when one is set.
    std::optional<std::vector<core::service::locations::EffectiveVideoLocation>> map_locations;
    std::optional<std::string> map_locations_error;
    std::optional<core::achievements::AchievementOverview> achievements;
    std::optional<std::string> achievements_error;
    std::optional<RefreshChartData> charts;
    std::optional<std::string> charts_error;
    std::optional<SelectedBucketFilter> bucket_filter;
    std::optional<std::string> bucket_error;
    //! The version the rows (in `videos`, or kept) and the filter options were read at; absent
    //! when it cannot be told or the rows failed to load.
    std::optional<LibraryDataVersion> library_version;
    //! The view's rows when the job kept them: `videos` is then absent and the view keeps its
    //! own; held here because the prepared rows point into them.
    KeptLibraryRows kept_rows;
    //! Event counts of each library row by run key.
    std::optional<RunKeyHashMap<std::vector<core::service::EventKeyCount>>> processed_file_event_counts;
    //! The run keys that pass the filters.
    std::optional<RunKeySet> filtered_video_keys;
    //! Every row passes the filters, which narrow nothing: `filtered_video_keys` is then absent.
    bool every_row_filtered = false;
    //! Filled by the worker after the job, for `Full` and `Shared`.
    std::optional<PreparedFilteredRows> prepared_filtered_rows;
    //! The library changed while its parts were read (a run stored meanwhile): the rows and
    //! the runs that pass the filters may come from before and after that change, so the
    //! view reads them again.
    bool library_changed_while_read = false;
    friend bool operator==(const DesktopRefreshResult&, const DesktopRefreshResult&) = default;
};

//! The result, or the text of a failure of the whole refresh.
using DesktopRefreshOutcome = Result<DesktopRefreshResult>;

//! Which part of its refresh's outcome a message carries. A Full or Shared refresh that read
//! its library sends it at once (`Library`: the achievements and chart series absent, and the
//! filter options unless the refresh kept them), and those after (`Rest`: nothing else filled;
//! the failure of the whole refresh when the options failed); a Charts refresh, and a failed
//! one, sends one `Whole` message.
enum class RefreshHalf : std::uint8_t { Whole, Library, Rest };

//! A message of a refresh worker: its request exactly as sent, and the outcome.
struct DesktopRefreshMessage {
    DesktopRefreshRequest request;
    DesktopRefreshOutcome outcome;
    RefreshHalf half = RefreshHalf::Whole;
};

//! Lower and upper bound of a query's time range, Unix seconds; absent bounds leave it open.
struct RefreshTimeWindow {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;

    friend bool operator==(const RefreshTimeWindow&, const RefreshTimeWindow&) = default;
};

//! The pair that matches no run; a restriction to it selects nothing.
inline constexpr std::string_view kNoMapPositionMatch = "__orvane_no_map_position_match__";

//! The request's custom window, or the window of its range ending `now` (Unix seconds of
//! `clock`'s wall time, 0 before 1970).
[[nodiscard]] RefreshTimeWindow compute_refresh_time_window(const DesktopRefreshRequest& request, orvane::Clock& clock);

//! The selection every refresh query starts from: the window, the selected drone names, VTX
//! types and object keys; no location keys and no explicit runs.
[[nodiscard]] core::LibraryFilterSelection refresh_base_selection(const DesktopRefreshRequest& request,
                                                                  const RefreshTimeWindow& window);

//! The (video id, run id) pairs of the located runs inside the map area, sorted and without
//! repeats; the no-match pair alone when none is inside; empty (no restriction) without a map
//! area.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> resolve_map_position_keys(
    const DatabaseLocation& database, const DesktopRefreshRequest& request, const RefreshTimeWindow& window);

//! Runs one refresh against the database; only a failure of the filter options fails it as a
//! whole. "now" is read from `clock` at every step that needs it. Its independent parts (the
//! filter options, the library rows with their event counts, the filtered runs with the map,
//! the bucket's runs, the achievements, the chart series) run at once unless `run` says not.
//! A `Shared` refresh whose library has the version of `kept` keeps those rows and the filter
//! options last read at that version instead of reading them again.
[[nodiscard]] DesktopRefreshOutcome run_desktop_refresh_job(const DatabaseLocation& database,
                                                            const DesktopRefreshRequest& request, orvane::Clock& clock,
                                                            PartsRun run = PartsRun::AtOnce,
                                                            KeptLibraryRows kept = {});
[[nodiscard]] DesktopRefreshOutcome run_desktop_refresh_job(const DatabaseLocation& database,
                                                            const DesktopRefreshRequest& request);

//! The filtered rows of a `Full` or `Shared` result for the view its request was made from,
//! with the event types pruned as the apply prunes them and the request's bucket filter.
void prepare_filtered_rows(const DesktopRefreshRequest& request, DesktopRefreshResult& result, orvane::Clock& clock);

class WorkerWake;

//! The body of the refresh worker thread: runs the job, prepares the filtered rows and sends
//! (request, outcome), a Full refresh in its two halves with `library_read` fired between
//! them; a failed send is ignored.
void refresh_worker_thread(DatabaseLocation database, DesktopRefreshRequest request,
                           Sender<DesktopRefreshMessage> sender, KeptLibraryRows kept, WorkerWake library_read);

//! Whether the two requests ask for the same refresh: alike in all but the fields of their
//! settings that a refresh never reads (the API keys and the first start's time).
[[nodiscard]] bool reads_alike(const DesktopRefreshRequest& a, const DesktopRefreshRequest& b);

//! Begins, on a worker of its own, the refresh a start expects its main view to ask for
//! first, before the window exists: the view takes it over when it does ask for that one.
//! Its parts run one after another at the window's own priority: one processor reads the
//! library while the others make the window. With `hold_rest`, the parts after the library
//! half (achievements, chart series) wait until `release_early_refresh_rest` (or
//! `kEarlyRefreshRestHold` at most): on a single processor they would otherwise take its time
//! from the window that draws the rows.
void start_early_refresh(DatabaseLocation database, DesktopRefreshRequest request, bool hold_rest = false);
//! Lets a held early refresh go on past its library half; releasing twice, or with none held,
//! does nothing.
void release_early_refresh_rest();
//! The longest an early refresh's rest is held when nothing releases it.
inline constexpr std::chrono::milliseconds kEarlyRefreshRestHold{3000};
//! The early refresh's receiver when it was begun on `database` for a request that reads
//! alike `request`; `library_read` fires once it has sent its library half and `wake` once it
//! has sent everything (each at once when it has). Nothing otherwise. Either way no early
//! refresh is left to take.
[[nodiscard]] std::optional<Receiver<DesktopRefreshMessage>> take_early_refresh(const DatabaseLocation& database,
                                                                                const DesktopRefreshRequest& request,
                                                                                WorkerWake&& library_read,
                                                                                WorkerWake&& wake);

}  // namespace orvane::desktop
