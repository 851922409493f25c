/*
 * Builds the details of one video run, its timeline of events, and event counts for one or many
 * runs, from a database whose optional tables may be absent. Details come in two stages: one
 * statement finds the run's row, then the remaining queries use the video and run id found there.
 * Where the connection gathers batches, the later statements are first listed and handed to
 * read_ahead, then issued again by the loaders, so both places must use the same SQL and
 * parameters. A timeline merges the run's stored events with the video's manual events, after the
 * video's event-type overrides are applied. The public functions taking a location open a
 * connection of their own; the helpers share the one they are given.
 */
#include "core/service/video_details.hpp"

#include <algorithm>
#include <compare>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/filter_canonicalization.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace orvane::core::service {
namespace {

namespace manual = processor::persistence::videos::manual_overrides;
using processor::persistence::BatchStatement;

// Blank keys are left out but the others are grouped as stored, so 'arm' and ' arm' count as two
// keys. Ordering ties by key keeps the result the same from call to call.
constexpr const char* kVideoEventCountsSql =
    "SELECT event_key, COUNT(*) AS event_count FROM run_event_extractions WHERE video_id = ? AND run_id = ? AND "
    "event_key IS NOT NULL AND trim(event_key) <> '' GROUP BY event_key ORDER BY event_count DESC, event_key";
// The second sort key settles names that differ by case alone, such as 'Alt' and 'alt', which
// lower() makes equal.
constexpr const char* kVideoMetricRangesSql =
    "SELECT metric_name, min_value, max_value FROM run_osd_metric_ranges WHERE video_id = ? AND run_id = ? ORDER "
    "BY lower(metric_name), metric_name";
// Aggregates without GROUP BY give one row even when no event matches: a count of 0 with NULL for
// both times. Unlike the counts per key, this count includes events whose key is NULL or blank.
constexpr const char* kTimelineSummarySql =
    "SELECT COUNT(*) AS event_count, MIN(CAST(absolute_event_ts AS INTEGER)) AS start_ts, "
    "MAX(CAST(absolute_event_ts AS INTEGER)) AS end_ts FROM run_event_extractions WHERE video_id = ? AND run_id "
    "= ?";
// Sorting by id descending with LIMIT 1 takes the suggestion with the highest id when several
// share the status. The status is a parameter, so the loader and the read-ahead list must both
// bind kOpenSuggestionStatus.
constexpr const char* kOpenSuggestionSql =
    "SELECT id, video_id, run_id, latitude, longitude, place_label, confidence,\n"
    "                    evidence_count, matched_anchor_ids_json, status, created_at, reviewed_at\n"
    "             FROM video_location_suggestions\n"
    "             WHERE video_id = ? AND run_id = ? AND status = ?\n"
    "             ORDER BY id DESC\n"
    "             LIMIT 1";
constexpr const char* kOpenSuggestionStatus = "active";

// A failed lookup counts as an absent table: callers then take their fallback and the lookup's
// error is dropped.
bool table_present(Connection& connection, std::string_view table) {
    auto exists = table_exists(connection, table);
    return exists && *exists;
}

// A missing table gives an empty list, while any other query error or a failing step ends the
// load. Rows keep the order of the SQL, and a name that can't be read as text becomes "unknown".
Result<std::vector<VideoMetricRange>> load_metric_ranges(Connection& connection, std::string_view video_id,
                                                         std::string_view run_id) {
    auto rows = connection.query(kVideoMetricRangesSql, {video_id, run_id});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return std::vector<VideoMetricRange>();
        return fail("Failed querying video metric ranges: " + rows.error());
    }
    std::vector<VideoMetricRange> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading video metric ranges row: " + more.error());
        if (!*more) break;
        const auto& row = **rows;
        out.push_back({as_string(row.column_value(0)).value_or("unknown"), as_f64(row.column_value(1)),
                       as_f64(row.column_value(2))});
    }
    return out;
}

// Needs video_id, run_id and event_counts already filled in. The sum of the positive counts per
// key stands as event_count until the query gives a positive total. With counts 3 and 2 plus one
// event with a blank key, the sum is 5 and the query then sets 6. If the table is missing, the sum
// stays and the start and end times are left as they were.
Status load_timeline_summary(Connection& connection, VideoDetails& details) {
    std::int64_t fallback = 0;
    for (const auto& count : details.event_counts) {
        if (count.count > 0) fallback += count.count;
    }
    details.event_count = fallback;
    auto rows = connection.query(kTimelineSummarySql, {details.video_id, details.run_id});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return {};
        return fail("Failed querying video timeline summary: " + rows.error());
    }
    auto row = (*rows)->step();
    if (!row) return fail("Failed reading video timeline summary row: " + row.error());
    if (!*row) return {};
    // A total of 0 doesn't overwrite the sum taken from event_counts; the two times are assigned
    // either way.
    if (auto count = as_i64((*rows)->column_value(0)); count && *count > 0) details.event_count = *count;
    details.start_ts = as_i64((*rows)->column_value(1));
    details.end_ts = as_i64((*rows)->column_value(2));
    return {};
}

//! The run's newest suggestion still open; none without the suggestions table.
Result<std::optional<locations::LocationSuggestion>> load_open_suggestion(Connection& connection,
                                                                          const std::string& video_id,
                                                                          const std::string& run_id) {
    if (!table_present(connection, "video_location_suggestions")) return std::optional<locations::LocationSuggestion>();
    auto rows = connection.query(kOpenSuggestionSql, {video_id, run_id, kOpenSuggestionStatus});
    if (!rows) return fail("Failed querying location suggestion: " + rows.error());
    auto found = (*rows)->step();
    if (!found) return fail("Failed reading location suggestion row: " + found.error());
    if (!*found) return std::optional<locations::LocationSuggestion>();
    return std::optional(locations::location_suggestion_from_row(**rows));
}

//! The query of the run's row: the run itself, or without a run id the
//! video's latest run.
Result<BatchStatement> details_row_read(Connection& connection, std::string_view video_id,
                                        const std::optional<std::string>& run_id) {
    // The videos table is optional. Both forms of the select below give the same twelve columns in
    // the same order, because read_details_row reads them by position; a new column has to go into
    // both forms and be matched there.
    const bool with_videos = table_present(connection, "videos");
    const ListColumns probed = resolve_list_columns(connection, false);
    const std::string& duration = probed.duration;
    const std::string& run_ts = probed.run_ts;
    const std::string& summary = probed.summary;
    const std::string& keyframe = probed.keyframe;
    const std::string& thumbnail = probed.thumbnail;
    // Without a run the latest one is looked up, for this video only.
    auto cte = filter_canonicalization::resolve_latest_runs(connection, LibraryFilterSelection{},
                                                            std::string("vo.video_id = ?1"));
    // The latest-run lookup is resolved before the run id is considered, so an error here also
    // ends a request that names its run.
    if (!cte) return fail(cte.error());
    auto min_duration = build_min_run_duration_predicate(connection, "vo");
    if (!min_duration) return fail(min_duration.error());
    // Appended just to the query for a named run: one that fails the minimum duration gives no
    // row, and so no details. The other query gets its choice of run from the latest-run lookup
    // instead.
    const std::string duration_and = *min_duration ? " AND " + **min_duration : std::string();

    std::string select = "SELECT vo.video_id, vo.run_id, ";
    select += with_videos ? "COALESCE(v.input_file_name, vo.video_id) AS input_file_name, v.input_path AS "
                            "input_path, CAST(v.last_seen_at AS INTEGER) AS last_seen_at, "
                          : "vo.video_id AS input_file_name, NULL AS input_path, NULL AS last_seen_at, ";
    select += "trim(vo.drone_name) AS drone_name, trim(" + summary + ") AS video_summary, trim(" + keyframe +
              ") AS keyframe_timestamp, trim(" + thumbnail + ") AS thumbnail_uri, trim(vo.vtx_type) AS vtx_type, CAST(" +
              run_ts + " AS INTEGER) AS run_ts, " + duration + " AS video_duration_seconds FROM video_outputs vo";
    std::string joins;
    // The numbered ?1 is shared by the lookup's own condition and this WHERE, so the single bound
    // video id serves both. A plain ? here would ask for a second parameter.
    std::string latest_where = " WHERE vo.video_id = ?1";
    // The lookup narrows the rows in one of three ways: a condition on vo, a join on row ids, or a
    // join on the video and run id pair. A named run needs none of them, and its query leaves out
    // both the lookup's SQL and latest_where.
    if (!run_id && !cte->condition.empty()) {
        latest_where += " AND (" + cte->condition + ")";
    } else if (!run_id) {
        joins += cte->with_rowid ? " JOIN latest_rids lr ON lr.rid = vo.rowid"
                                 : " JOIN latest_runs lr ON lr.video_id = vo.video_id AND lr.run_id = vo.run_id";
    }
    // A left join keeps a run whose video has no row in videos; its file name then falls back to
    // the video id through COALESCE.
    if (with_videos) joins += " LEFT JOIN videos v ON v.video_id = vo.video_id";
    // This join repeats the run's row once per event, and the GROUP BY folds the copies into one
    // again. Being a left join, it also keeps runs that have no events.
    joins += " LEFT JOIN run_event_extractions ret ON ret.video_id = vo.video_id AND ret.run_id = vo.run_id";
    std::string group = " GROUP BY vo.video_id, vo.run_id";
    if (with_videos) group += ", v.input_file_name, v.input_path, v.last_seen_at";
    // The grouping names the selected columns other than run_ts. A plain column added to the
    // select belongs here too, so that its value is well defined within the group.
    group += ", vo.drone_name, " + summary + ", " + keyframe + ", " + thumbnail + ", vo.vtx_type, " + duration;

    if (run_id) {
        return BatchStatement{select + joins + " WHERE vo.video_id = ? AND vo.run_id = ?" + duration_and + group +
                                  " LIMIT 1",
                              {video_id, *run_id}};
    }
    // The lookup's SQL must come first, since the joins above may refer to latest_rids or
    // latest_runs by name.
    return BatchStatement{cte->sql + " " + select + joins + latest_where + group + " LIMIT 1",
                          {video_id}};
}

//! The details in the row the query gives; none without one.
Result<std::optional<VideoDetails>> read_details_row(Connection& connection, const BatchStatement& read) {
    auto rows = connection.query(read.sql, read.params);
    if (!rows) return fail("Failed querying video details: " + rows.error());
    auto found = (*rows)->step();
    if (!found) return fail("Failed reading video details row: " + found.error());
    if (!*found) return std::optional<VideoDetails>();

    const auto& row = **rows;
    VideoDetails details;
    auto found_video = as_string(row.column_value(0));
    auto found_run = as_string(row.column_value(1));
    // A row without a usable video id or run id is treated as no row at all, because the follow-up
    // queries are keyed on both.
    if (!found_video || found_video->empty() || !found_run || found_run->empty()) {
        return std::optional<VideoDetails>();
    }
    details.video_id = std::move(*found_video);
    details.run_id = std::move(*found_run);
    // The SQL already replaces a NULL name by the video id; this covers a value that can't be read
    // as text.
    details.input_file_name = as_string(row.column_value(2)).value_or(details.video_id);
    details.input_path = as_string(row.column_value(3));
    details.last_seen_at = as_i64(row.column_value(4));
    details.drone_name = as_trimmed_string(row.column_value(5));
    details.video_summary = as_trimmed_string(row.column_value(6));
    details.keyframe_timestamp = as_trimmed_string(row.column_value(7));
    details.thumbnail_uri = as_trimmed_string(row.column_value(8));
    details.vtx_type = as_trimmed_string(row.column_value(9));
    details.run_ts = as_i64(row.column_value(10));
    details.video_duration_seconds = as_f64(row.column_value(11));
    rows->reset();  // done with the row before the next statements
    return std::optional<VideoDetails>(std::move(details));
}

//! What the details read once the run's row is known, to read it ahead in one go.
std::vector<BatchStatement> details_follow_up_reads(Connection& connection, const VideoDetails& details,
                                                    std::int64_t continuity_window_seconds) {
    std::vector<BatchStatement> reads;
    // Returning early also spares the table checks below when nothing would be gathered. The
    // loaders then run their queries one by one.
    if (!connection.gathers_batches()) return reads;
    // The order follows complete_details: counts, metric ranges, location, suggestion, summary.
    // The first two and the last bind the same two ids, as their loaders do.
    const std::vector<Value> run = {details.video_id, details.run_id};
    reads.push_back({kVideoEventCountsSql, run});
    reads.push_back({kVideoMetricRangesSql, run});
    for (auto& read : locations::effective_run_location_reads(connection, details.run_ts, continuity_window_seconds)) {
        reads.push_back(std::move(read));
    }
    // The same check as in load_open_suggestion, so a statement on a missing table isn't put into
    // the batch.
    if (table_present(connection, "video_location_suggestions")) {
        reads.push_back({kOpenSuggestionSql, {details.video_id, details.run_id, kOpenSuggestionStatus}});
    }
    reads.push_back({kTimelineSummarySql, run});
    return reads;
}

//! The details beyond the run's row, in their order; the first failure ends them.
Status complete_details(Connection& connection, VideoDetails& details, std::int64_t continuity_window_seconds) {
    // The event counts have to be loaded before the timeline summary at the end, which adds them
    // up for its fallback. The location lookup depends on run_ts, which read_details_row has
    // already set.
    auto counts = load_video_event_counts(connection, details.video_id, details.run_id);
    if (!counts) return fail(counts.error());
    details.event_counts = std::move(*counts);
    auto ranges = load_metric_ranges(connection, details.video_id, details.run_id);
    if (!ranges) return fail(ranges.error());
    details.metric_ranges = std::move(*ranges);
    auto location_found = locations::load_effective_run_location(connection, details.video_id, details.run_id,
                                                                 details.run_ts, continuity_window_seconds);
    if (!location_found) return fail(location_found.error());
    details.location = std::move(*location_found);
    auto suggestion = load_open_suggestion(connection, details.video_id, details.run_id);
    if (!suggestion) return fail(suggestion.error());
    details.location_suggestion = std::move(*suggestion);
    return load_timeline_summary(connection, details);
}

//! The details of the run, or of the video's latest run, on an open connection;
//! `with_more` reads ahead what the caller reads next of the same run.
Result<std::optional<VideoDetails>> details_on(
    Connection& connection, std::string_view video_id, const std::optional<std::string>& run_id,
    std::int64_t continuity_window_seconds,
    const std::function<std::vector<BatchStatement>(const VideoDetails&)>& with_more = {}) {
    auto read = details_row_read(connection, video_id, run_id);
    if (!read) return fail(read.error());
    auto found = read_details_row(connection, *read);
    // Passes on both an error and an absent run unchanged; past this line the details can be
    // dereferenced.
    if (!found || !*found) return found;
    std::vector<BatchStatement> reads = details_follow_up_reads(connection, **found, continuity_window_seconds);
    // The callback runs just when a run was found and the connection gathers batches. A caller
    // that sets state inside it must be ready for it not to have run, as
    // fetch_video_details_with_timeline is.
    if (with_more && connection.gathers_batches()) {
        for (auto& more : with_more(**found)) reads.push_back(std::move(more));
    }
    // Must come before complete_details, which issues these same statements; afterwards there
    // would be nothing left to read ahead.
    connection.read_ahead(reads);
    if (auto done = complete_details(connection, **found, continuity_window_seconds); !done) return fail(done.error());
    return found;
}

}  // namespace

// Without a run id the video's latest run is used. An empty optional means that no row matched,
// while a failure to open or to query is an error. The session lives until the details are
// complete.
Result<std::optional<VideoDetails>> load_video_details(const DatabaseLocation& location, std::string_view video_id,
                                                       const std::optional<std::string>& run_id,
                                                       std::int64_t continuity_window_seconds) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return details_on(*session->connection, video_id, run_id, continuity_window_seconds);
}

Result<std::optional<VideoDetails>> fetch_video_details(const DatabaseLocation& location, std::string_view video_id,
                                                        const std::optional<std::string>& run_id,
                                                        std::int64_t continuity_window_seconds) {
    return load_video_details(location, video_id, run_id, continuity_window_seconds);
}

// Gives the run's keys with the most frequent first, then by key. A missing table means no counts
// rather than an error, so details still load from a database without it.
Result<std::vector<EventKeyCount>> load_video_event_counts(Connection& connection, std::string_view video_id,
                                                           std::string_view run_id) {
    auto rows = connection.query(kVideoEventCountsSql, {video_id, run_id});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return std::vector<EventKeyCount>();
        return fail("Failed querying video event counts: " + rows.error());
    }
    std::vector<EventKeyCount> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading video event counts row: " + more.error());
        if (!*more) break;
        out.push_back({as_string((*rows)->column_value(0)).value_or("unknown"),
                       as_i64((*rows)->column_value(1)).value_or(0)});
    }
    return out;
}

Result<std::vector<EventKeyCount>> fetch_video_event_counts(const DatabaseLocation& location,
                                                            std::string_view video_id, std::string_view run_id) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return load_video_event_counts(*session->connection, video_id, run_id);
}

// Gives one list per requested run, in the order of the request, by scanning the whole events
// table once and counting in memory. That cost hardly depends on how many runs are asked for, so
// it suits long lists; load_event_counts_for_runs does a lookup per run for short ones.
Result<std::vector<std::vector<EventKeyCount>>> fetch_run_event_counts(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs) {
    // Sized up front so that out[i] belongs to runs[i] even when a run has no events or the table
    // is missing.
    std::vector<std::vector<EventKeyCount>> out(runs.size());
    if (runs.empty()) return out;
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    // Counted here rather than grouped in SQL: a plain scan of the run index is several times
    // faster than the sorts a GROUP BY over every run needs.
    auto rows = session->connection->query(
        "SELECT video_id, run_id, event_key FROM run_event_extractions WHERE event_key IS NOT NULL AND "
        "trim(event_key) <> ''",
        {});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return out;
        return fail("Failed querying video event counts: " + rows.error());
    }
    std::unordered_map<std::string, std::map<std::string, std::int64_t>> counted;
    counted.reserve(runs.size());
    // Registers the wanted runs before the scan, so rows of other runs can be skipped by a failed
    // find. The NUL between the ids keeps pairs such as ("a", "bc") and ("ab", "c") apart. A pair
    // requested twice shares one entry and gets the same list at both positions.
    for (const auto& [video_id, run_id] : runs) counted.try_emplace(video_id + '\0' + run_id);
    std::string key;
    while (true) {
        auto more = (*rows)->step();
        if (!more) {
            // A statement prepared before the table went away reports it only here.
            if (is_missing_table_error(more.error())) return std::vector<std::vector<EventKeyCount>>(runs.size());
            return fail("Failed reading video event counts row: " + more.error());
        }
        if (!*more) break;
        // Has to be put together exactly as the registered keys are, separator included. The
        // string is declared outside the loop so its buffer can be reused from row to row.
        key = as_string((*rows)->column_value(0)).value_or("");
        key += '\0';
        key += as_string((*rows)->column_value(1)).value_or("");
        const auto found = counted.find(key);
        if (found == counted.end()) continue;
        ++found->second[as_string((*rows)->column_value(2)).value_or("unknown")];
    }
    // The at() below can't miss, since each requested pair was registered before the scan. As an
    // example, counts of a=2, b=5 and c=2 come out of the map as a, b, c and are sorted to b, a,
    // c: the stable sort leaves a ahead of c.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& per_key = counted.at(runs[i].first + '\0' + runs[i].second);
        auto& list = out[i];
        list.reserve(per_key.size());
        for (const auto& [event_key, count] : per_key) list.push_back({event_key, count});
        // Most frequent first, then by key; the map gave key order already.
        std::stable_sort(list.begin(), list.end(),
                         [](const EventKeyCount& a, const EventKeyCount& b) { return a.count > b.count; });
    }
    return out;
}

// For a few runs (a chart bucket): one lookup of the run index per run.
Result<std::vector<std::vector<EventKeyCount>>> load_event_counts_for_runs(
    Connection& connection, const std::vector<std::pair<std::string, std::string>>& runs) {
    std::vector<std::vector<EventKeyCount>> out(runs.size());
    if (runs.empty()) return out;
    // The runs travel as one JSON array of [video id, run id] pairs; its index names the run.
    std::string pairs = "[";
    // Two runs give [["v1","r1"],["v2","r2"]], so the array index of a pair equals its index in
    // runs. A run must not be skipped here, or the counts of the later ones would land in the
    // wrong lists.
    for (const auto& [video_id, run_id] : runs) {
        // The opening bracket alone has size 1, so the comma is left out before the first pair and
        // written before the later ones.
        if (pairs.size() > 1) pairs += ',';
        pairs += '[';
        // If the id can't be written as it is, its lossy UTF-8 form is written instead, which
        // keeps the pair in the array and the indexes aligned.
        if (!append_json_string(pairs, video_id)) append_json_string(pairs, utf8_lossy(video_id));
        pairs += ',';
        if (!append_json_string(pairs, run_id)) append_json_string(pairs, utf8_lossy(run_id));
        pairs += ']';
    }
    pairs += ']';
    // CROSS JOIN keeps the pairs outside, so each run is one lookup of the run index.
    auto rows = connection.query(
        "SELECT k.key, e.event_key, COUNT(*) AS event_count FROM json_each(?) AS k CROSS JOIN run_event_extractions "
        "AS e ON e.video_id = json_extract(k.value, '$[0]') AND e.run_id = json_extract(k.value, '$[1]') WHERE "
        "e.event_key IS NOT NULL AND trim(e.event_key) <> '' GROUP BY k.key, e.event_key ORDER BY k.key, "
        "event_count DESC, e.event_key",
        {std::string_view(pairs)});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return out;
        return fail("Failed querying video event counts: " + rows.error());
    }
    while (true) {
        auto more = (*rows)->step();
        if (!more) {
            // A missing table may also show up at the first step; the answer is then an empty list
            // per run, as when the query itself reports it.
            if (is_missing_table_error(more.error())) return std::vector<std::vector<EventKeyCount>>(runs.size());
            return fail("Failed reading video event counts row: " + more.error());
        }
        if (!*more) break;
        // For an array, json_each gives the element's position as its key, so this number leads
        // straight back to the requested run. The range check guards the access to out.
        const auto index = as_i64((*rows)->column_value(0));
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= out.size()) continue;
        // Rows arrive with the highest count first within a run, so appending keeps the order and
        // no sort is needed here.
        out[static_cast<std::size_t>(*index)].push_back({as_string((*rows)->column_value(1)).value_or("unknown"),
                                                         as_i64((*rows)->column_value(2)).value_or(0)});
    }
    return out;
}

// Opens the connection before looking at the list, so a database that can't be opened is an error
// even for no runs; fetch_run_event_counts returns early in that case.
Result<std::vector<std::vector<EventKeyCount>>> fetch_event_counts_for_runs(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return load_event_counts_for_runs(*session->connection, runs);
}

namespace {

//! Offset ascending with absent offsets last (reals in their total order),
//! then index, then key by bytes.
bool timeline_less(const VideoTimelineEvent& a, const VideoTimelineEvent& b) {
    // When just one of the two has an offset, that one comes first.
    if (a.event_offset_seconds.has_value() != b.event_offset_seconds.has_value()) {
        return a.event_offset_seconds.has_value();
    }
    if (a.event_offset_seconds) {
        // A plain < isn't a consistent order once a NaN is involved, and std::stable_sort needs
        // one. strong_order ranks NaN as well and puts -0.0 before 0.0.
        const auto order = std::strong_order(*a.event_offset_seconds, *b.event_offset_seconds);
        if (order != 0) return order < 0;
    }
    // Manual events are numbered after the run's own, so at equal offsets the run's events come
    // first.
    if (a.event_index != b.event_index) return a.event_index < b.event_index;
    return a.event_key < b.event_key;
}

//! The display name of an event type, or the key when none is set.
Result<std::string> event_type_label(Connection& connection, const std::string& event_key, bool with_definitions) {
    // Without the definitions table the query would fail, so the caller passes in what
    // timeline_queries found.
    if (!with_definitions) return event_key;
    auto rows = connection.query("SELECT display_name FROM event_definitions WHERE event_key = ?", {event_key});
    if (!rows) return fail("Failed querying manual timeline events: " + rows.error());
    auto row = (*rows)->step();
    if (!row) return fail("Failed reading manual timeline event row: " + row.error());
    if (*row) {
        if (auto name = as_trimmed_string((*rows)->column_value(0))) return std::move(*name);
    }
    return event_key;
}

//! The statements of a run's timeline, by what the database holds.
struct TimelineQueries {
    // When false, the other fields keep their defaults and the timeline is empty, manual events
    // included.
    bool events_table = false;
    bool definitions = false;
    // Governs manual_sql, which stays empty without the table; the timeline then holds just the
    // run's own events.
    bool manual_table = false;
    // Checked after the manual table was found, as overrides are applied here to manual events
    // alone.
    bool overrides_table = false;
    std::string events_sql;
    std::string manual_sql;
};

// Checks which tables exist and builds matching SQL once, so that timeline_reads and timeline_on
// work from identical statements. The early returns leave the later flags false, and both of those
// functions test the flags in the same order.
TimelineQueries timeline_queries(Connection& connection) {
    TimelineQueries queries;
    queries.events_table = table_present(connection, "run_event_extractions");
    if (!queries.events_table) return queries;
    const bool definitions = table_present(connection, "event_definitions");
    queries.definitions = definitions;
    // A failed check counts as no such column. The select then gives NULL in its place, so the
    // columns after it keep their positions.
    auto manual_column = has_manual_event_id_column(connection);
    const bool with_manual_id = manual_column && *manual_column;

    // The index is read as stored: a text index follows the decimal-integer rule.
    std::string& sql = queries.events_sql;
    sql = "SELECT ree.event_index AS event_index, ";
    sql += with_manual_id ? "ree.manual_event_id" : "NULL AS manual_event_id";
    sql += ", ree.event_key, ";
    // The label is the definition's display name unless that is missing or blank: a name of '  '
    // trims to '', NULLIF makes it NULL, and COALESCE falls through to the key.
    sql += definitions ? "COALESCE(NULLIF(trim(ed.display_name), ''), ree.event_key) AS event_label"
                       : "ree.event_key AS event_label";
    sql += ", ree.event_offset_seconds, ree.description FROM run_event_extractions ree ";
    if (definitions) sql += "LEFT JOIN event_definitions ed ON ed.event_key = ree.event_key ";
    sql += "WHERE ree.video_id = ? AND ree.run_id = ? ORDER BY ree.event_index ASC";

    queries.manual_table = table_present(connection, "video_manual_timeline_events");
    if (!queries.manual_table) return queries;
    queries.overrides_table = table_present(connection, "video_event_type_overrides");
    std::string& manual_sql = queries.manual_sql;
    manual_sql = "SELECT vmte.manual_event_id, vmte.event_key, ";
    // The shared definition wins over the name stored with the manual event, and the key comes
    // last. With no definition and a stored name of 'Gate', the label is 'Gate'.
    manual_sql += definitions ? "COALESCE(NULLIF(trim(ed.display_name), ''), NULLIF(trim(vmte.display_name), ''), "
                                "vmte.event_key) AS event_label"
                              : "COALESCE(NULLIF(trim(vmte.display_name), ''), vmte.event_key) AS event_label";
    manual_sql += ", vmte.event_offset_seconds, vmte.description FROM video_manual_timeline_events vmte ";
    if (definitions) manual_sql += "LEFT JOIN event_definitions ed ON ed.event_key = vmte.event_key ";
    // Settles the order in which manual events are collected, with the id as the last tie-break.
    // SQLite sorts NULL offsets first here, but timeline_less moves them to the end of the merged
    // list.
    manual_sql +=
        "WHERE vmte.video_id = ? ORDER BY vmte.event_offset_seconds ASC, vmte.updated_at ASC, vmte.manual_event_id "
        "ASC";
    return queries;
}

//! The reads of the timeline, to read them ahead with others.
std::vector<BatchStatement> timeline_reads(const TimelineQueries& queries, std::string_view video_id,
                                           std::string_view run_id) {
    // Lists what timeline_on is about to query, under the same flags, in the same order and with
    // the same parameters. A change to one needs the matching change in the other.
    std::vector<BatchStatement> reads;
    if (!queries.events_table) return reads;
    reads.push_back({queries.events_sql, {video_id, run_id}});
    if (!queries.manual_table) return reads;
    if (queries.overrides_table) reads.push_back({std::string(manual::kVideoEventTypeOverridesSql), {video_id}});
    reads.push_back({queries.manual_sql, {video_id}});
    return reads;
}

// Reads the run's events, adds the video's manual events that the run doesn't already hold,
// applies the type overrides to those, and sorts the merged list. Without any added event the list
// stays in index order; with at least one, the whole list is sorted by offset.
Result<std::vector<VideoTimelineEvent>> timeline_on(Connection& connection, const TimelineQueries& queries,
                                                    std::string_view video_id, std::string_view run_id) {
    if (!queries.events_table) return std::vector<VideoTimelineEvent>();
    const bool definitions = queries.definitions;
    std::vector<VideoTimelineEvent> events;
    {
        auto rows = connection.query(queries.events_sql, {video_id, run_id});
        if (!rows) return fail("Failed querying video timeline events: " + rows.error());
        while (true) {
            auto more = (*rows)->step();
            if (!more) return fail("Failed reading video timeline events row: " + more.error());
            if (!*more) break;
            const auto& row = **rows;
            VideoTimelineEvent event;
            event.event_index = as_i64(row.column_value(0)).value_or(0);
            event.manual_event_id = as_string(row.column_value(1));
            event.event_key = as_string(row.column_value(2)).value_or("unknown");
            event.event_label = as_trimmed_string(row.column_value(3)).value_or(event.event_key);
            event.event_offset_seconds = as_f64(row.column_value(4));
            event.description = as_trimmed_string(row.column_value(5));
            events.push_back(std::move(event));
        }
    }

    // Collects the manual ids already stored with the run, so those events aren't added twice, and
    // finds the first free index. Stored indexes 0, 1 and 4 give 5; a run without events gives 0.
    std::unordered_set<std::string> carried;
    std::int64_t next_index = 0;
    for (const auto& event : events) {
        if (event.manual_event_id) carried.insert(*event.manual_event_id);
        next_index = std::max(next_index, event.event_index + 1);
    }
    if (!queries.manual_table) return events;

    // Without the overrides table an empty list is used, so the step below still runs but has no
    // override to apply.
    auto overrides = queries.overrides_table ? manual::load_video_event_type_overrides(connection, video_id)
                                             : std::vector<manual::EventTypeOverride>();
    if (!overrides) return fail(overrides.error());

    std::vector<VideoTimelineEvent> appended;
    {
        auto rows = connection.query(queries.manual_sql, {video_id});
        if (!rows) return fail("Failed querying manual timeline events: " + rows.error());
        while (true) {
            auto more = (*rows)->step();
            if (!more) return fail("Failed reading manual timeline event row: " + more.error());
            if (!*more) break;
            const auto& row = **rows;
            // Trimming serves just to detect a blank id, which becomes none and can't match. Any
            // other id is compared as stored, since carried holds the ids untrimmed too.
            auto id = as_trimmed_string(row.column_value(0)).has_value() ? as_string(row.column_value(0)) : std::nullopt;
            if (id && carried.contains(*id)) continue;
            VideoTimelineEvent event;
            event.manual_event_id = std::move(id);
            event.event_key = as_string(row.column_value(1)).value_or("unknown");
            event.event_label = as_trimmed_string(row.column_value(2)).value_or(event.event_key);
            event.event_offset_seconds = as_f64(row.column_value(3));
            event.description = as_trimmed_string(row.column_value(4));
            appended.push_back(std::move(event));
        }
    }

    // The video's event-type edits apply to its manual events as they do when
    // a run replays them: a removed type stays removed, a renamed one renamed.
    std::vector<manual::EventExtractionRow> keys;
    keys.reserve(appended.size());
    for (std::size_t i = 0; i < appended.size(); ++i) {
        manual::EventExtractionRow key_row;
        // Here event_index holds the position in appended, not a timeline index. The loop over the
        // kept rows uses it to find the event again, so it has to come back from the override step
        // unchanged.
        key_row.event_index = static_cast<std::int64_t>(i);
        key_row.event_key = appended[i].event_key;
        keys.push_back(std::move(key_row));
    }
    const auto kept = manual::apply_event_type_overrides_to_rows(std::move(keys), *overrides);
    bool any_appended = false;
    for (const auto& key_row : kept) {
        VideoTimelineEvent& event = appended[static_cast<std::size_t>(key_row.event_index)];
        // A renamed type needs a new label, because the one read with the event belongs to the old
        // key. Events with an unchanged key keep theirs, including a name of their own from the
        // manual table.
        if (key_row.event_key != event.event_key) {
            event.event_key = key_row.event_key;
            auto label = event_type_label(connection, event.event_key, definitions);
            if (!label) return fail(label.error());
            event.event_label = std::move(*label);
        }
        // Numbers are given to kept events alone, so a removed one leaves no gap: with 5 free next
        // and the second of three events removed, the other two get 5 and 6.
        event.event_index = next_index++;
        events.push_back(std::move(event));
        any_appended = true;
    }
    // Needed once events were appended, since they sit at the end whatever their offset.
    if (any_appended) std::stable_sort(events.begin(), events.end(), timeline_less);
    return events;
}

}  // namespace

Result<std::vector<VideoTimelineEvent>> load_video_timeline_events(const DatabaseLocation& location,
                                                                   std::string_view video_id,
                                                                   std::string_view run_id) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    const TimelineQueries queries = timeline_queries(connection);
    // Has to precede timeline_on, which issues the same statements from the same queries object.
    connection.read_ahead(timeline_reads(queries, video_id, run_id));
    return timeline_on(connection, queries, video_id, run_id);
}

Result<std::optional<VideoDetailsWithTimeline>> fetch_video_details_with_timeline(
    const DatabaseLocation& location, std::string_view video_id, const std::optional<std::string>& run_id,
    std::int64_t continuity_window_seconds) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    // Filled by the callback when details_on calls it, and otherwise below. This way the tables
    // are checked once, whichever path is taken.
    std::optional<TimelineQueries> queries;
    auto details = details_on(connection, video_id, run_id, continuity_window_seconds,
                              [&](const VideoDetails& found) {
                                  queries = timeline_queries(connection);
                                  return timeline_reads(*queries, found.video_id, found.run_id);
                              });
    if (!details) return fail(details.error());
    if (!*details) return std::optional<VideoDetailsWithTimeline>();
    if (!queries) queries = timeline_queries(connection);
    // Uses the ids from the details found, not the arguments: run_id may be empty, and the
    // timeline must belong to the run that was chosen.
    auto events = timeline_on(connection, *queries, (*details)->video_id, (*details)->run_id);
    if (!events) return fail(events.error());
    return std::optional<VideoDetailsWithTimeline>(VideoDetailsWithTimeline{std::move(**details), std::move(*events)});
}

// Gives one result per requested run, in the same order, each with its own error or absence, so a
// failing run doesn't spoil the others. The work is split into passes over all runs to let
// read_ahead take the statements of many runs together.
std::vector<Result<std::optional<VideoDetails>>> fetch_runs_details(
    const DatabaseLocation& location, const std::vector<std::pair<std::string, std::string>>& runs,
    std::int64_t continuity_window_seconds) {
    using Details = Result<std::optional<VideoDetails>>;
    auto session = open_connection(location);
    // With no connection there is nothing to tell the runs apart, so the same error is repeated
    // for each and the result still has one entry per run.
    if (!session) return std::vector<Details>(runs.size(), fail(session.error()));
    Connection& connection = *session->connection;

    // The rows of every run in one read, then everything else of them in another.
    std::vector<Details> found;
    found.reserve(runs.size());
    std::vector<BatchStatement> reads;
    // Runs parallel to found: a run whose statement couldn't be built gets an empty entry here,
    // which keeps the indexes aligned and makes the next pass skip it.
    std::vector<std::optional<BatchStatement>> row_reads;
    for (const auto& [video_id, run_id] : runs) {
        auto read = details_row_read(connection, video_id, run_id);
        if (!read) {
            found.emplace_back(fail(read.error()));
            row_reads.emplace_back();
            continue;
        }
        found.emplace_back(std::optional<VideoDetails>());
        // The statement is copied into the batch and then moved into row_reads, because reads is
        // cleared before the rows are read one by one.
        reads.push_back(*read);
        row_reads.push_back(std::move(*read));
    }
    connection.read_ahead(reads);
    reads.clear();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!row_reads[i]) continue;
        found[i] = read_details_row(connection, *row_reads[i]);
        // Runs with an error or without a row add nothing to the second batch and are passed over
        // again in the last loop.
        if (!found[i] || !*found[i]) continue;
        for (auto& read : details_follow_up_reads(connection, **found[i], continuity_window_seconds)) {
            reads.push_back(std::move(read));
        }
    }
    connection.read_ahead(reads);
    for (auto& details : found) {
        if (!details || !*details) continue;
        if (auto done = complete_details(connection, **details, continuity_window_seconds); !done) {
            // Replaces the partly filled details by the error, so a caller doesn't see a run with
            // some of its parts missing.
            details = fail(done.error());
        }
    }
    return found;
}

// Returns those of the given videos that have a non-blank stored path and at least one run passing
// the minimum duration. The path is judged as text alone; the file itself isn't looked for.
Result<std::unordered_set<std::string>> load_videos_with_source_path(const DatabaseLocation& location,
                                                                     const std::vector<std::string>& video_ids) {
    std::unordered_set<std::string> found;
    if (video_ids.empty()) return found;
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!table_present(connection, "videos")) return found;  // no stored paths at all
    auto min_duration = build_min_run_duration_predicate(connection, "vo");
    if (!min_duration) return fail(min_duration.error());
    // The ids travel as one JSON array in a single parameter, so the SQL text doesn't grow with
    // their number.
    std::string ids = "[";
    for (const std::string& id : video_ids) {
        if (ids.size() > 1) ids += ',';
        if (!append_json_string(ids, id)) append_json_string(ids, utf8_lossy(id));
    }
    ids += ']';
    // A video has a latest run exactly when one of its runs passes the minimum duration.
    auto rows = connection.query(
        "SELECT v.video_id, v.input_path FROM videos v WHERE v.video_id IN (SELECT value FROM json_each(?1)) AND "
        "EXISTS (SELECT 1 FROM video_outputs vo WHERE vo.video_id = v.video_id" +
            (*min_duration ? " AND " + **min_duration : std::string()) + ")",
        {ids});
    if (!rows) {
        if (is_missing_table_error(rows.error())) return found;
        return fail("Failed querying video source paths: " + rows.error());
    }
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading video source path row: " + more.error());
        if (!*more) break;
        auto id = as_string((*rows)->column_value(0));
        auto path = as_string((*rows)->column_value(1));
        // Blank paths are sorted out here rather than in the SQL. The set holds ids as the
        // database returns them, and a video requested twice appears once.
        if (id && !id->empty() && path && !trim(*path).empty()) found.insert(std::move(*id));
    }
    return found;
}

}  // namespace orvane::core::service
