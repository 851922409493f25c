/*
 * Works out where runs were recorded, letting a run without a saved location borrow one from runs
 * close in time. saved_locations reads the stored rows and tags each as manual or as an accepted
 * suggestion, and carry_locations then spreads them through "slots", pointers kept parallel to the
 * rows. Those slots point into the saved map and a deque of inherited entries, so both must
 * outlive them. The list queries treat their whole list this way, while
 * load_effective_run_location reads a growing range around one run and settles it from the stretch
 * that can matter.
 */
#include "core/service/locations.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/service/video_list_order.hpp"

namespace orvane::core::service::locations {
namespace {

constexpr double kSameCoordinateTolerance = 1e-6;

//! |a - b| without overflow: the unsigned difference is exact for any pair.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    // Wrapping does the work for mixed signs: with a = -5 and b = 3, ua is 2^64 - 5, and 3 minus
    // that wraps round to 8.
    return a >= b ? ua - ub : ub - ua;
}

// The limit is inclusive: at a window of 600, runs 600 seconds apart match and 601 do not. A
// negative window is refused first, because the cast would turn it into a huge limit.
bool within_window(std::int64_t a, std::int64_t b, std::int64_t window_seconds) {
    return window_seconds >= 0 && distance(a, b) <= static_cast<std::uint64_t>(window_seconds);
}

// A failed probe counts as an absent table, so callers see no locations instead of an error.
bool table_present(Connection& connection, std::string_view table) {
    auto exists = table_exists(connection, table);
    return exists && *exists;
}

bool same_coordinate(std::optional<double> stored, double saved) {
    return stored && std::fabs(*stored - saved) <= kSameCoordinateTolerance;
}

// Used twice, for reading ahead in saved_location_reads and for the query below, which takes the
// cells by position.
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
        // A run can have several accepted suggestions, so the pairs are collected and not
        // overwritten. A null coordinate stays empty, and same_coordinate then refuses it.
        accepted[run_key(as_string(cells.column_value(0)).value_or(""), as_string(cells.column_value(1)).value_or(""))]
            .emplace_back(as_f64(cells.column_value(2)), as_f64(cells.column_value(3)));
    }
}

}  // namespace

namespace {

// The row says which run is listed, the location says where it comes from, so an inherited entry
// can name another run as its source. The initialiser is positional: swapping two of the strings
// would still compile.
template <class Row>
EffectiveVideoLocation entry_of(const Row& row, const VideoLocation& location) {
    return EffectiveVideoLocation{row.run_ts,         row.video_id,           row.run_id,
                                  row.input_file_name, location.source_video_id, location.source_run_id,
                                  location.place_label, row.thumbnail_uri,     location.latitude,
                                  location.longitude,   location.source};
}

//! The continuity rule over `rows`, whose saved locations `slots` holds (one per row, null
//! where a row has none): on return a slot points at the location its row shows, its own or
//! one it inherited into `inherited`. Most runs of a long library have neither, so the slots
//! hold no location of their own.
template <class Row>
void carry_locations(const std::vector<Row>& rows, std::vector<const SavedVideoLocation*>& slots,
                     std::int64_t window_seconds, std::deque<SavedVideoLocation>& inherited) {
    // The timed rows in time order; ties are rare, and only they compare the identifiers.
    struct Timed {
        std::int64_t run_ts;
        std::size_t row;
    };
    std::vector<Timed> timed;
    timed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A run without a time has no neighbours: it neither gives nor takes a location, and its
        // slot keeps what it held.
        if (rows[i].run_ts) timed.push_back({*rows[i].run_ts, i});
    }
    std::stable_sort(timed.begin(), timed.end(), [&](const Timed& a, const Timed& b) {
        if (a.run_ts != b.run_ts) return a.run_ts < b.run_ts;
        const Row& ra = rows[a.row];
        const Row& rb = rows[b.row];
        return std::tie(ra.video_id, ra.run_id) < std::tie(rb.video_id, rb.run_id);
    });
    // Offers one timed run's location to its neighbour. target refers to the slot itself, so
    // assigning it also changes what the next step passes on. An empty run takes either origin, an
    // accepted suggestion yields to a manual location, and a manual one stays.
    const auto carry = [&](std::size_t from, std::size_t to) {
        const SavedVideoLocation* source = slots[timed[from].row];
        const SavedVideoLocation*& target = slots[timed[to].row];
        if (!within_window(timed[from].run_ts, timed[to].run_ts, window_seconds) || !source) return;
        const bool replace = !target || (target->origin == LocationOrigin::AcceptedSuggestion &&
                                          source->origin == LocationOrigin::Manual);
        if (!replace) return;
        const Row& row = rows[timed[to].row];
        // The copy keeps its source's origin, so an inherited manual location can displace a
        // suggestion further along. Growing a deque at its end leaves references to its elements
        // valid; with a vector, earlier slots could dangle.
        target = &inherited.emplace_back(
            SavedVideoLocation{inherit_video_location(source->location, row.video_id, row.run_id), source->origin});
    };
    // Locations chain from run to run, so the window limits single gaps and not the total. With a
    // window of 600 and a manual location at time 0, empty runs at 500 and 1000 both get it, while
    // one at 1700 does not, its gap being 700.
    for (std::size_t i = 1; i < timed.size(); ++i) carry(i - 1, i);
    // Coming second, this pass loses ties: with a window of 600 and manual runs at 0 and 510, an
    // empty run at 500 keeps the location from 0, though 510 is nearer. The index runs from size -
    // 1 down to 1, and fewer than two runs skip the loop.
    for (std::size_t i = timed.size(); i-- > 1;) carry(i, i - 1);
}

}  // namespace

EffectiveVideoLocation effective_video_location(const VideoRunBrief& row, const VideoLocation& location) {
    return entry_of(row, location);
}

std::map<std::string, VideoLocation> compute_effective_video_locations(
    const std::vector<VideoRunBrief>& rows, const std::map<std::string, SavedVideoLocation>& saved,
    std::int64_t window_seconds) {
    std::vector<const SavedVideoLocation*> slots;
    slots.reserve(rows.size());
    std::string key;
    for (const VideoRunBrief& row : rows) {
        auto found = saved.find(run_key_into(key, row.video_id, row.run_id));
        slots.push_back(found == saved.end() ? nullptr : &found->second);
    }
    std::deque<SavedVideoLocation> inherited;
    carry_locations(rows, slots, window_seconds, inherited);

    std::map<std::string, VideoLocation> effective;
    // Seeding with the saved entries keeps those whose key has no row here and those of rows
    // without a time. The loop below then overwrites timed rows with what their slots show.
    for (const auto& [saved_key, entry] : saved) effective.insert_or_assign(saved_key, entry.location);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (slots[i] && rows[i].run_ts) {
            effective.insert_or_assign(run_key(rows[i].video_id, rows[i].run_id), slots[i]->location);
        }
    }
    return effective;
}

namespace {

//! The reads of the saved locations: the stored rows and the accepted suggestions.
std::vector<processor::persistence::BatchStatement> saved_location_reads(Connection& connection) {
    // An empty list means no reading ahead, and effective_run_location_reads stops early on it.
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

//! `slots`, when given, gets each row's saved location, null where it has none.
template <class Row>
Result<std::map<std::string, SavedVideoLocation>> saved_locations(
    Connection& connection, const std::vector<Row>& rows, std::vector<const SavedVideoLocation*>* slots = nullptr) {
    std::map<std::string, SavedVideoLocation> saved;
    // Cleared before the first return, so a missing table leaves nulls and no stale pointers. Once
    // filled, the slots lead into the returned map and are good for as long as it lives.
    if (slots) slots->assign(rows.size(), nullptr);
    if (!table_present(connection, "video_locations")) return saved;
    // Both tables go out together; the suggestions are wanted when a row has a location.
    connection.read_ahead(saved_location_reads(connection));
    // One read of the table serves every row, however long the library.
    auto stored = processor::persistence::locations::load_all_video_locations(connection);
    if (!stored) return fail(stored.error());
    std::string key;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto found = stored->find(run_key_into(key, rows[i].video_id, rows[i].run_id));
        if (found == stored->end()) continue;
        const VideoLocation& location = found->second;
        // Coordinates that do not validate fail the whole call, but just for rows asked for; other
        // stored locations are not looked at.
        if (auto valid = validate_video_location_coordinates(location.latitude, location.longitude); !valid) {
            return fail(valid.error());
        }
        // A map's nodes stay where they are, also once it is moved.
        auto [at, added] = saved.insert_or_assign(found->first, SavedVideoLocation{location, LocationOrigin::Manual});
        // Points at the map entry itself, so the origin set further down shows through the slot as
        // well.
        if (slots) (*slots)[i] = &at->second;
    }
    if (!saved.empty() && table_present(connection, "video_location_suggestions")) {
        auto accepted = load_accepted_suggestion_coordinates(connection);
        if (!accepted) return fail(accepted.error());
        for (auto& [key, entry] : saved) {
            const auto coordinates = accepted->find(key);
            if (coordinates == accepted->end()) continue;
            for (const auto& [latitude, longitude] : coordinates->second) {
                // Both coordinates of one pair have to match, and one such pair suffices. A
                // location that differs from the suggestions by more than the tolerance keeps the
                // manual origin, and with it the precedence in carry_locations.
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

}  // namespace

Result<std::map<std::string, SavedVideoLocation>> load_saved_video_locations(Connection& connection,
                                                                          const std::vector<VideoRunBrief>& rows) {
    return saved_locations(connection, rows);
}

// Despite the name, the result holds effective locations, manual and inherited ones included. With
// no saved location among the rows there is nothing to inherit, hence the early empty map.
Result<std::map<std::string, VideoLocation>> load_accepted_location_suggestions(Connection& connection,
                                                                                const std::vector<VideoRunBrief>& rows,
                                                                                std::int64_t window_seconds) {
    auto saved = saved_locations(connection, rows);
    if (!saved) return fail(saved.error());
    if (saved->empty()) return std::map<std::string, VideoLocation>();
    return compute_effective_video_locations(rows, *saved, window_seconds);
}

namespace {

//! The entry of the run under `key` among the effective locations of `rows`.
Result<std::optional<EffectiveVideoLocation>> entry_among(Connection& connection,
                                                          const std::vector<VideoRunBrief>& rows,
                                                          const std::string& key, std::int64_t window) {
    // What a run shows depends on its neighbours, so the rule runs over the whole list before one
    // key is picked out.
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
    // Each round reads a range, walks outward from the run, and widens the range eightfold if a
    // walk could go on outside it. A window of 600 starts with 4800 seconds either way, then
    // 38400; windows up to 450 start with 3600.
    while (true) {
        const LibraryFilterSelection around = runs_around(*run_ts, reach);
        auto rows = load_filtered_run_briefs(connection, around);
        if (!rows) return fail(rows.error());
        std::vector<const VideoRunBrief*> timed;
        for (const auto& row : *rows) {
            if (row.run_ts) timed.push_back(&row);
        }
        // This order has to agree with the one in carry_locations, ties included, or the walks
        // would see other neighbours than the rule does.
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
        // The rule does not replace a manual location, so nothing beyond such a run can reach the
        // one asked for. Accepted suggestions do not stop a walk, since a manual location further
        // out may displace them.
        const auto manual = [&](std::size_t i) {
            auto found = saved->find(run_key(timed[i]->video_id, timed[i]->run_id));
            return found != saved->end() && found->second.origin == LocationOrigin::Manual;
        };
        const auto gap_ok = [&](std::size_t a, std::size_t b) {
            return within_window(*timed[a]->run_ts, *timed[b]->run_ts, window);
        };
        // Each walk ends on a manual run, at the end of the list, or before a gap wider than the
        // window. The run it ends on stays in the span as a possible source. If the run asked for
        // is manual, first and last both stay at it.
        std::size_t first = at;
        while (!manual(first) && first > 0 && gap_ok(first - 1, first)) --first;
        std::size_t last = at;
        while (!manual(last) && last + 1 < timed.size() && gap_ok(last, last + 1)) ++last;
        // A walk that ended at the edge of what was read may go on beyond it.
        const bool open_left =
            !manual(first) && first == 0 && *timed[first]->run_ts - window < *around.range_start;
        // With a window of 600 and a range ending at 14800, a last run at 14500 leaves this side
        // open, as an unread run at 15000 would still be near enough. From 14100 the window ends
        // at 14700, inside what was read.
        const bool open_right =
            !manual(last) && last + 1 == timed.size() && *timed[last]->run_ts + window > *around.range_end;
        if (!open_left && !open_right) {
            // Nothing outside the span can change the run, so the rule gives it the same location
            // here as over the full list. candidates has the order of timed, so the indices fit
            // both; last is inclusive, hence the + 1.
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
        // The cap is 86400 * 400000 = 34,560,000,000 seconds, over a thousand years. Starting from
        // 3600 it is passed at the ninth read, so the loop ends and reach stays far from
        // overflowing.
        if (reach >= kMaxContinuityWindowSeconds * 400'000) return library_wide();
        reach *= 8;
    }
}

std::vector<processor::persistence::BatchStatement> effective_run_location_reads(
    Connection& connection, std::optional<std::int64_t> run_ts, std::int64_t continuity_window_seconds) {
    std::vector<processor::persistence::BatchStatement> reads = saved_location_reads(connection);
    if (reads.empty()) return reads;
    // Window and reach must be derived as in load_effective_run_location, or the list read ahead
    // is not the one it asks for first.
    const std::int64_t window = std::clamp<std::int64_t>(continuity_window_seconds, 0, kMaxContinuityWindowSeconds);
    auto sql = filtered_videos_sql(connection, run_ts ? runs_around(*run_ts, first_reach(window))
                                                      : LibraryFilterSelection{});
    if (sql) reads.push_back({std::move(*sql), {}});
    return reads;
}

namespace {

// Reads the slots directly and not through a keyed map, so entries keep the order of rows, and
// rows sharing a key get one each. Rows whose slot stays null are left out.
template <class Row>
Result<std::vector<EffectiveVideoLocation>> locate_rows(Connection& connection, const std::vector<Row>& rows,
                                                        std::int64_t continuity_window_seconds) {
    std::vector<EffectiveVideoLocation> entries;
    const std::int64_t window = std::clamp<std::int64_t>(continuity_window_seconds, 0, kMaxContinuityWindowSeconds);
    std::vector<const SavedVideoLocation*> slots;
    auto saved = saved_locations(connection, rows, &slots);
    if (!saved) return fail(saved.error());
    if (saved->empty()) return entries;
    std::deque<SavedVideoLocation> inherited;
    carry_locations(rows, slots, window, inherited);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (slots[i]) entries.push_back(entry_of(rows[i], slots[i]->location));
    }
    return entries;
}

template <class Row>
Result<std::vector<EffectiveVideoLocation>> locate_rows_at(const DatabaseLocation& database,
                                                           const std::vector<Row>& rows,
                                                           std::int64_t continuity_window_seconds) {
    auto session = open_connection(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!table_present(connection, "video_locations")) return std::vector<EffectiveVideoLocation>();
    return locate_rows(connection, rows, continuity_window_seconds);
}

}  // namespace

Result<std::vector<EffectiveVideoLocation>> load_map_video_locations(const DatabaseLocation& database,
                                                                     const LibraryFilterSelection& selection,
                                                                     std::int64_t continuity_window_seconds) {
    auto session = open_connection(database);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    // Checked before the run list is loaded: without stored locations no run can show one, and
    // that query is spared.
    if (!table_present(connection, "video_locations")) return std::vector<EffectiveVideoLocation>();
    auto rows = load_filtered_run_briefs(connection, selection);
    if (!rows) return fail(rows.error());
    return locate_rows(connection, *rows, continuity_window_seconds);
}

Result<std::vector<EffectiveVideoLocation>> locate_video_rows(const DatabaseLocation& database,
                                                              const std::vector<VideoRunBrief>& rows,
                                                              std::int64_t continuity_window_seconds) {
    return locate_rows_at(database, rows, continuity_window_seconds);
}

Result<std::vector<EffectiveVideoLocation>> locate_library_rows(const DatabaseLocation& database,
                                                                const std::vector<ProcessedFileRow>& rows,
                                                                std::int64_t continuity_window_seconds) {
    // The rows may come in any order because carry_locations sorts by time itself; their order
    // affects just the order of the entries.
    auto entries = locate_rows_at(database, rows, continuity_window_seconds);
    // In the filtered list's order, as the list's own locations come.
    if (entries) sort_as_video_list(*entries);
    return entries;
}

}  // namespace orvane::core::service::locations
