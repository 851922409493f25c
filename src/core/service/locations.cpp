#include "core/service/locations.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace orvane::core::service::locations {
namespace {

constexpr double kSameCoordinateTolerance = 1e-6;

//! |a - b| without overflow: the unsigned difference is exact for any pair.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a >= b ? ua - ub : ub - ua;
}

bool within_window(std::int64_t a, std::int64_t b, std::int64_t window_seconds) {
    return window_seconds >= 0 && distance(a, b) <= static_cast<std::uint64_t>(window_seconds);
}

bool table_present(Connection& connection, std::string_view table) {
    auto exists = table_exists(connection, table);
    return exists && *exists;
}

bool same_coordinate(std::optional<double> stored, double saved) {
    return stored && std::fabs(*stored - saved) <= kSameCoordinateTolerance;
}

constexpr const char* kAcceptedSuggestionCoordinatesSql =
    "SELECT video_id, run_id, latitude, longitude FROM video_location_suggestions\n"
    "             WHERE status = 'accepted'";

//! The coordinates of every accepted suggestion by run_key.
Result<std::unordered_map<std::string, std::vector<std::pair<std::optional<double>, std::optional<double>>>>>
load_accepted_suggestion_coordinates(Connection& connection) {
    auto rows = connection.query(kAcceptedSuggestionCoordinatesSql, {});
    if (!rows) return fail("Failed querying accepted location suggestions: " + rows.error());
    std::unordered_map<std::string, std::vector<std::pair<std::optional<double>, std::optional<double>>>> accepted;
    while (true) {
        auto row = (*rows)->step();
        if (!row) return fail("Failed reading accepted location suggestion row: " + row.error());
        if (!*row) return accepted;
        const processor::persistence::Statement& cells = **rows;
        accepted[run_key(as_string(cells.column_value(0)).value_or(""), as_string(cells.column_value(1)).value_or(""))]
            .emplace_back(as_f64(cells.column_value(2)), as_f64(cells.column_value(3)));
    }
}

}  // namespace

EffectiveVideoLocation effective_video_location(const VideoRunBrief& row, const VideoLocation& location) {
    return EffectiveVideoLocation{row.run_ts,         row.video_id,           row.run_id,
                                  row.input_file_name, location.source_video_id, location.source_run_id,
                                  location.place_label, row.thumbnail_uri,     location.latitude,
                                  location.longitude,   location.source};
}

std::map<std::string, VideoLocation> compute_effective_video_locations(
    const std::vector<VideoRunBrief>& rows, const std::map<std::string, SavedVideoLocation>& saved,
    std::int64_t window_seconds) {
    std::vector<const VideoRunBrief*> timed;
    for (const auto& row : rows) {
        if (row.run_ts) timed.push_back(&row);
    }
    std::stable_sort(timed.begin(), timed.end(), [](const VideoRunBrief* a, const VideoRunBrief* b) {
        return std::tie(*a->run_ts, a->video_id, a->run_id) < std::tie(*b->run_ts, b->video_id, b->run_id);
    });

    // A slot points at the run's saved location or at one it inherited; most runs of a long
    // library have neither, so the slots hold no location of their own.
    std::vector<const SavedVideoLocation*> slots;
    slots.reserve(timed.size());
    std::string slot_key;
    for (const VideoRunBrief* row : timed) {
        auto found = saved.find(run_key_into(slot_key, row->video_id, row->run_id));
        slots.push_back(found == saved.end() ? nullptr : &found->second);
    }
    std::deque<SavedVideoLocation> inherited;

    const auto carry = [&](std::size_t from, std::size_t to) {
        if (!within_window(*timed[from]->run_ts, *timed[to]->run_ts, window_seconds) || !slots[from]) return;
        const bool replace = !slots[to] || (slots[to]->origin == LocationOrigin::AcceptedSuggestion &&
                                            slots[from]->origin == LocationOrigin::Manual);
        if (!replace) return;
        slots[to] = &inherited.emplace_back(SavedVideoLocation{
            inherit_video_location(slots[from]->location, timed[to]->video_id, timed[to]->run_id),
            slots[from]->origin});
    };
    for (std::size_t i = 1; i < timed.size(); ++i) carry(i - 1, i);
    for (std::size_t i = timed.size(); i-- > 1;) carry(i, i - 1);

    std::map<std::string, VideoLocation> effective;
    for (const auto& [key, entry] : saved) effective.insert_or_assign(key, entry.location);
    for (std::size_t i = 0; i < timed.size(); ++i) {
        if (slots[i]) effective.insert_or_assign(run_key(timed[i]->video_id, timed[i]->run_id), slots[i]->location);
    }
    return effective;
}

namespace {

//! The reads of the saved locations: the stored rows and the accepted suggestions.
std::vector<processor::persistence::BatchStatement> saved_location_reads(Connection& connection) {
    std::vector<processor::persistence::BatchStatement> reads;
    // Read ahead only where reads are gathered; elsewhere they run as they come.
    if (!connection.gathers_batches() || !table_present(connection, "video_locations")) return reads;
    reads.push_back(processor::persistence::locations::all_video_locations_read());
    if (table_present(connection, "video_location_suggestions")) reads.push_back({kAcceptedSuggestionCoordinatesSql, {}});
    return reads;
}

//! How far around a run the first read of its neighbours reaches.
std::int64_t first_reach(std::int64_t window) { return std::max<std::int64_t>(window * 8, 3600); }

LibraryFilterSelection runs_around(std::int64_t run_ts, std::int64_t reach) {
    LibraryFilterSelection around;
    around.range_start = run_ts - reach;
    around.range_end = run_ts + reach;
    return around;
}

}  // namespace

Result<std::map<std::string, SavedVideoLocation>> load_saved_video_locations(Connection& connection,
                                                                          const std::vector<VideoRunBrief>& rows) {
    std::map<std::string, SavedVideoLocation> saved;
    if (!table_present(connection, "video_locations")) return saved;
    // Both tables go out together; the suggestions are wanted when a row has a location.
    connection.read_ahead(saved_location_reads(connection));
    // One read of the table serves every row, however long the library.
    auto stored = processor::persistence::locations::load_all_video_locations(connection);
    if (!stored) return fail(stored.error());
    std::string key;
    for (const auto& row : rows) {
        auto found = stored->find(run_key_into(key, row.video_id, row.run_id));
        if (found == stored->end()) continue;
        const VideoLocation& location = found->second;
        if (auto valid = validate_video_location_coordinates(location.latitude, location.longitude); !valid) {
            return fail(valid.error());
        }
        saved.insert_or_assign(found->first, SavedVideoLocation{location, LocationOrigin::Manual});
    }
    if (!saved.empty() && table_present(connection, "video_location_suggestions")) {
        auto accepted = load_accepted_suggestion_coordinates(connection);
        if (!accepted) return fail(accepted.error());
        for (auto& [key, entry] : saved) {
            const auto coordinates = accepted->find(key);
            if (coordinates == accepted->end()) continue;
            for (const auto& [latitude, longitude] : coordinates->second) {
                if (same_coordinate(latitude, entry.location.latitude) &&
                    same_coordinate(longitude, entry.location.longitude)) {
                    entry.origin = LocationOrigin::AcceptedSuggestion;
                    break;
                }
            }
        }
    }
    return saved;
}

Result<std::map<std::string, VideoLocation>> load_accepted_location_suggestions(Connection& connection,
                                                                                const std::vector<VideoRunBrief>& rows,
                                                                                std::int64_t window_seconds) {
    auto saved = load_saved_video_locations(connection, rows);
    if (!saved) return fail(saved.error());
    if (saved->empty()) return std::map<std::string, VideoLocation>();
    return compute_effective_video_locations(rows, *saved, window_seconds);
}

namespace {

//! The entry of the run under `key` among the effective locations of `rows`.
Result<std::optional<EffectiveVideoLocation>> entry_among(Connection& connection,
                                                          const std::vector<VideoRunBrief>& rows,
                                                          const std::string& key, std::int64_t window) {
    auto effective = load_accepted_location_suggestions(connection, rows, window);
    if (!effective) return fail(effective.error());
    auto found = effective->find(key);
    if (found == effective->end()) return std::optional<EffectiveVideoLocation>();
    std::string row_key;
    for (const auto& row : rows) {
        if (run_key_into(row_key, row.video_id, row.run_id) == key) {
            return std::optional(effective_video_location(row, found->second));
        }
    }
    return std::optional<EffectiveVideoLocation>();
}

}  // namespace

Result<std::optional<EffectiveVideoLocation>> load_effective_run_location(Connection& connection,
                                                                          const std::string& video_id,
                                                                          const std::string& run_id,
                                                                          std::optional<std::int64_t> run_ts,
                                                                          std::int64_t continuity_window_seconds) {
    const std::int64_t window = std::clamp<std::int64_t>(continuity_window_seconds, 0, kMaxContinuityWindowSeconds);
    const std::string key = run_key(video_id, run_id);
    const auto library_wide = [&]() -> Result<std::optional<EffectiveVideoLocation>> {
        auto rows = load_filtered_run_briefs(connection, LibraryFilterSelection{});
        if (!rows) return fail(rows.error());
        return entry_among(connection, *rows, key, window);
    };
    if (!table_present(connection, "video_locations")) return std::optional<EffectiveVideoLocation>();
    if (!run_ts) return library_wide();

    // A location travels only between runs at most a window apart, and never
    // past a run with its own manual location: the rows from the last such
    // stop before the run to the first one after it decide its location.
    // Each read costs about the same whatever its range, so the first one is wide.
    std::int64_t reach = first_reach(window);
    while (true) {
        const LibraryFilterSelection around = runs_around(*run_ts, reach);
        auto rows = load_filtered_run_briefs(connection, around);
        if (!rows) return fail(rows.error());
        std::vector<const VideoRunBrief*> timed;
        for (const auto& row : *rows) {
            if (row.run_ts) timed.push_back(&row);
        }
        std::sort(timed.begin(), timed.end(), [](const VideoRunBrief* a, const VideoRunBrief* b) {
            return std::tie(*a->run_ts, a->video_id, a->run_id) < std::tie(*b->run_ts, b->video_id, b->run_id);
        });
        std::size_t at = 0;
        while (at < timed.size() && run_key(timed[at]->video_id, timed[at]->run_id) != key) ++at;
        // The range holds every latest run of that run time: the run is not one.
        if (at == timed.size()) return std::optional<EffectiveVideoLocation>();

        std::vector<VideoRunBrief> candidates;
        for (const VideoRunBrief* row : timed) candidates.push_back(*row);
        auto saved = load_saved_video_locations(connection, candidates);
        if (!saved) return fail(saved.error());
        const auto manual = [&](std::size_t i) {
            auto found = saved->find(run_key(timed[i]->video_id, timed[i]->run_id));
            return found != saved->end() && found->second.origin == LocationOrigin::Manual;
        };
        const auto gap_ok = [&](std::size_t a, std::size_t b) {
            return within_window(*timed[a]->run_ts, *timed[b]->run_ts, window);
        };
        std::size_t first = at;
        while (!manual(first) && first > 0 && gap_ok(first - 1, first)) --first;
        std::size_t last = at;
        while (!manual(last) && last + 1 < timed.size() && gap_ok(last, last + 1)) ++last;
        // A walk that ended at the edge of what was read may go on beyond it.
        const bool open_left =
            !manual(first) && first == 0 && *timed[first]->run_ts - window < *around.range_start;
        const bool open_right =
            !manual(last) && last + 1 == timed.size() && *timed[last]->run_ts + window > *around.range_end;
        if (!open_left && !open_right) {
            std::vector<VideoRunBrief> span(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                                            candidates.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            std::map<std::string, SavedVideoLocation> span_saved;
            for (const auto& row : span) {
                auto found = saved->find(run_key(row.video_id, row.run_id));
                if (found != saved->end()) span_saved.insert(*found);
            }
            auto effective = compute_effective_video_locations(span, span_saved, window);
            auto found = effective.find(key);
            if (found == effective.end()) return std::optional<EffectiveVideoLocation>();
            return std::optional(effective_video_location(*timed[at], found->second));
        }
        if (reach >= kMaxContinuityWindowSeconds * 400'000) return library_wide();
        reach *= 8;
    }
}

std::vector<processor::persistence::BatchStatement> effective_run_location_reads(
    Connection& connection, std::optional<std::int64_t> run_ts, std::int64_t continuity_window_seconds) {
    std::vector<processor::persistence::BatchStatement> reads = saved_location_reads(connection);
    if (reads.empty()) return reads;
    const std::int64_t window = std::clamp<std::int64_t>(continuity_window_seconds, 0, kMaxContinuityWindowSeconds);
    auto sql = filtered_videos_sql(connection, run_ts ? runs_around(*run_ts, first_reach(window))
                                                      : LibraryFilterSelection{});
    if (sql) reads.push_back({std::move(*sql), {}});
    return reads;
}

namespace {

Result<std::vector<EffectiveVideoLocation>> locate_rows(Connection& connection,
                                                        const std::vector<VideoRunBrief>& rows,
                                                        std::int64_t continuity_window_seconds) {
    std::vector<EffectiveVideoLocation> entries;
    const std::int64_t window = std::clamp<std::int64_t>(continuity_window_seconds, 0, kMaxContinuityWindowSeconds);
    auto effective = load_accepted_location_suggestions(connection, rows, window);
    if (!effective) return fail(effective.error());
    std::string key;
    for (const auto& row : rows) {
        auto found = effective->find(run_key_into(key, row.video_id, row.run_id));
        if (found == effective->end()) continue;
        entries.push_back(effective_video_location(row, found->second));
    }
    return entries;
}

}  // namespace

Result<std::vector<EffectiveVideoLocation>> load_map_video_locations(const DatabaseLocation& database,
                                                                     const LibraryFilterSelection& selection,
                                                                     std::int64_t continuity_window_seconds) {
    auto session = open_connection(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!table_present(connection, "video_locations")) return std::vector<EffectiveVideoLocation>();
    auto rows = load_filtered_run_briefs(connection, selection);
    if (!rows) return fail(rows.error());
    return locate_rows(connection, *rows, continuity_window_seconds);
}

Result<std::vector<EffectiveVideoLocation>> locate_video_rows(const DatabaseLocation& database,
                                                              const std::vector<VideoRunBrief>& rows,
                                                              std::int64_t continuity_window_seconds) {
    auto session = open_connection(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!table_present(connection, "video_locations")) return std::vector<EffectiveVideoLocation>();
    return locate_rows(connection, rows, continuity_window_seconds);
}

}  // namespace orvane::core::service::locations
