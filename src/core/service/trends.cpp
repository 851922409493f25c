/*
 * Builds time series for charts over the runs a filter selects: counts of runs or events per time
 * bucket, and aggregated metric ranges or flight minutes. Each loader takes an SQL prefix from
 * resolve_latest_runs and appends its own SELECT with time, bucket and range expressions. Where
 * the prefix comes with a condition, the event and metric queries put it in their WHERE; otherwise
 * they join latest_runs. Counts are grouped by the database, whereas metric values are gathered in
 * BucketValues and reduced here. A table missing from the final query gives an empty series, not
 * an error.
 */
#include "core/service/trends.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/filter_canonicalization.hpp"
#include "core/filters.hpp"
#include "util/text.hpp"

namespace orvane::core {
namespace {

using service::Connection;
using service::Value;

// Reads from the alias vo, so a query built on run_time_expr needs video_outputs under that name.
constexpr std::string_view kCreatedAtFallback = "CAST(vo.created_at AS INTEGER)";

std::string run_time_expr(Connection& connection) {
    auto probed = service::resolve_run_timestamp_expr(connection);
    return probed ? std::move(*probed) : std::string(kCreatedAtFallback);
}

//! The series time: the run's earliest event time when the events table
//! exists, else the run time alone. `alias` names the run, which is `vo` in
//! the ranked form.
std::string anchored_time(Connection& connection, const filter_canonicalization::LatestRunsCte& cte,
                          const std::string& run_time, std::string_view alias) {
    // A failed check counts as no events table. In the COALESCE form a run with events is placed
    // at its earliest one, and a run without falls back on run_time.
    auto events = service::table_exists(connection, "run_event_extractions");
    if (!events || !*events) return run_time;
    if (!cte.condition.empty()) return cte.run_time_sql(run_time);
    return "COALESCE(" + service::earliest_event_time_sql(alias) + ", " + run_time + ")";
}


// A bucket with no text reading is filed under "unknown", so its rows still count.
std::string bucket_text(Value value) { return service::as_string(std::move(value)).value_or("unknown"); }

//! Whether a local database holds more events of `key` than half its runs
//! (its newest runs, counted through their index, where `newest_indexed`),
//! counted through the key index; a remote one, where the count would cost
//! a round trip, or a count that fails, answers no.
bool key_held_by_most_runs(Connection& connection, const std::string& key, bool newest_indexed) {
    if (connection.gathers_batches()) return false;
    // Event rows are counted, not distinct runs: with 1000 runs, 501 events of the key answer yes
    // and 500 no, since 1000 > 1000 fails. The answer only picks the join order in
    // load_event_trend.
    auto rows = connection.query(
        std::string("SELECT (SELECT count(*) FROM run_event_extractions WHERE event_key = ?1) * 2 > (SELECT count(*) "
                    "FROM video_outputs") +
            (newest_indexed ? " WHERE run_rank = 0)" : ")"),
        {key});
    if (!rows) return false;
    auto row = (*rows)->step();
    return row && *row && service::as_i64((*rows)->column_value(0)).value_or(0) != 0;
}

Result<std::vector<EventTrendBucket>> read_count_rows(Connection& connection, const std::string& sql,
                                                      std::initializer_list<Value> params,
                                                      std::string_view query_error, std::string_view row_error) {
    auto rows = connection.query(sql, params);
    if (!rows) {
        if (service::is_missing_table_error(rows.error())) return std::vector<EventTrendBucket>();
        return fail(std::string(query_error) + rows.error());
    }
    std::vector<EventTrendBucket> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail(std::string(row_error) + more.error());
        if (!*more) break;
        out.push_back({bucket_text((*rows)->column_value(0)), service::as_i64((*rows)->column_value(1)).value_or(0)});
    }
    return out;
}

//! Values per bucket key, reduced after the last row in ascending key order.
class BucketValues {
public:
    // The index holds positions, not pointers, since buckets_ moves its elements as it grows; the
    // returned reference is likewise good only until the next new key. The lists argument matters
    // when the key is new, and later calls get the lists as first made.
    std::vector<std::vector<double>>& lists_for(std::string key, std::size_t lists) {
        auto [it, inserted] = index_.try_emplace(std::move(key), buckets_.size());
        // key has been moved from by now, so the bucket takes its name from the index entry.
        if (inserted) buckets_.emplace_back(it->first, std::vector<std::vector<double>>(lists));
        return buckets_[it->second].second;
    }
    //! Buckets in ascending byte order of their keys.
    std::vector<std::pair<std::string, std::vector<std::vector<double>>>> sorted() && {
        // Sorting breaks the positions held in index_, and the buckets are then moved out, so the
        // object is spent. The && on the method makes callers write std::move to say so.
        std::sort(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return std::move(buckets_);
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::vector<std::vector<double>>>> buckets_;
};

// Minute and hourly charts get a point per run, labelled by kSecondBucketPattern; other buckets
// get one point each, reduced by the aggregate. A duration is one value and not a range, so a
// point carries it as both minimum and maximum.
Result<std::vector<MetricTrendPoint>> load_flight_time_trend(Connection& connection,
                                                             const LibraryFilterSelection& selection,
                                                             MetricAggregate aggregate, ChartBucket bucket) {
    auto cte = filter_canonicalization::resolve_latest_runs(connection, selection);
    if (!cte) return fail(cte.error());
    const std::string run_time = run_time_expr(connection);
    auto duration_column = service::resolve_video_duration_column(connection, "vo");
    const std::string duration = duration_column ? *duration_column : std::string("NULL");
    // A failed lookup and a literal NULL both mean there is no duration to read, so no query is
    // run.
    if (duration == "NULL") return std::vector<MetricTrendPoint>();
    const std::string time = anchored_time(connection, *cte, run_time, "vo");
    const bool per_run = bucket == ChartBucket::Minute || bucket == ChartBucket::Hourly;
    const std::string bucket_sql =
        per_run ? strftime_unixepoch_sql(kSecondBucketPattern, time) : chart_bucket_sql(bucket, time);
    // Tests the same expression that is plotted, so a run with events is judged by its earliest
    // event and not by its run time.
    const std::string range = filters::build_range_and_clause(time, selection.range_start, selection.range_end);
    // The > 0 test also drops null durations, because a comparison with NULL is not true in SQL.
    std::string sql = cte->sql + " SELECT " + bucket_sql + " AS bucket, CAST(" + duration +
                      " AS REAL) AS duration_seconds " + cte->outputs_where("CAST(" + duration + " AS REAL) > 0") +
                      range;
    // Per-run points keep the row order, so the identifiers settle ties in time. Bucketed values
    // are sorted again by BucketValues.
    sql += per_run ? " ORDER BY " + time + ", vo.video_id, vo.run_id" : std::string(" ORDER BY bucket");

    auto rows = connection.query(sql);
    if (!rows) {
        // A missing duration column is treated like a missing table: there is nothing to plot.
        if (service::is_missing_table_error(rows.error()) ||
            rows.error().find("no such column: vo.video_duration_seconds") != std::string::npos) {
            return std::vector<MetricTrendPoint>();
        }
        return fail("Failed querying flight time duration trend: " + rows.error());
    }
    std::vector<MetricTrendPoint> points;
    BucketValues buckets;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading flight time duration trend row: " + more.error());
        if (!*more) break;
        auto seconds = service::as_f64((*rows)->column_value(1));
        if (!seconds) continue;
        const double minutes = *seconds / 60.0;
        std::string key = bucket_text((*rows)->column_value(0));
        if (per_run) {
            // Runs in the same second stay separate points with equal labels. A run of 90 seconds
            // gives 1.5 for both values.
            points.push_back({std::move(key), minutes, minutes});
        } else {
            buckets.lists_for(std::move(key), 1)[0].push_back(minutes);
        }
    }
    if (per_run) return points;
    for (auto& [key, lists] : std::move(buckets).sorted()) {
        auto value = achievements::aggregate_values(lists[0], aggregate);
        if (value) points.push_back({key, value, value});
    }
    return points;
}

}  // namespace

Result<std::vector<EventTrendBucket>> load_event_trend(const DatabaseLocation& location,
                                                       const LibraryFilterSelection& selection,
                                                       const std::optional<std::string>& event_key,
                                                       ChartBucket bucket) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto cte = filter_canonicalization::resolve_latest_runs(connection, selection);
    if (!cte) return fail(cte.error());

    // Without a key the series counts runs, once each. In the grouped form a run with events at
    // 100 and 250 gets run_ts 100 from MIN; one with no events survives the LEFT JOIN, and its
    // null MIN falls back on the run time.
    if (!event_key) {
        // Keyed runs take their time one by one; otherwise the events are
        // grouped, which also merges duplicate rows of one run.
        const std::string run_times =
            cte->with_rowid
                ? ", run_times AS MATERIALIZED ( SELECT " + cte->run_time_sql(run_time_expr(connection)) +
                      " AS run_ts " + cte->outputs_from() + " )"
                : ", run_times AS ( SELECT vo.video_id, vo.run_id, COALESCE(MIN(CAST(ret.absolute_event_ts AS "
                  "INTEGER)), " +
                      run_time_expr(connection) +
                      ") AS run_ts FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = vo.video_id AND "
                      "lr.run_id = vo.run_id LEFT JOIN run_event_extractions ret ON ret.video_id = vo.video_id AND "
                      "ret.run_id = vo.run_id GROUP BY vo.video_id, vo.run_id )";
        // The range applies to the finished run_ts: a run with events at 100 and 250 stays out of
        // a range from 200 to 300, as it stands at 100.
        const std::string sql =
            cte->sql + run_times + " SELECT " +
            chart_bucket_sql(bucket, "run_ts") + " AS bucket, COUNT(*) AS runs_count FROM run_times " +
            filters::build_range_where_clause("run_ts", selection.range_start, selection.range_end) +
            " GROUP BY bucket ORDER BY bucket";
        return read_count_rows(connection, sql, {}, "Failed querying runs trend: ", "Failed reading runs trend row: ");
    }

    // With a key, each event row counts at its own time, so a run holding the key three times adds
    // three, perhaps to different buckets.
    constexpr std::string_view kEventTime = "CAST(ree.absolute_event_ts AS INTEGER)";
    // The ranked form finds a key's events by their index and tests each
    // one's run; a key that most runs hold is read run by run instead, in
    // the order of the event index where the latest runs come in it.
    std::string events;
    // SQLite keeps the written order of a CROSS JOIN, so the table named first is the one walked.
    // Each form must hold exactly one ? for the key, as one value is bound below. The parentheses
    // round cte->condition keep an OR inside it from bypassing the key and range tests.
    if (cte->condition.empty()) {
        events = "FROM run_event_extractions ree JOIN latest_runs lr ON lr.video_id = ree.video_id AND lr.run_id = "
                 "ree.run_id WHERE ree.event_key = ?";
    } else if (cte->keyed && key_held_by_most_runs(connection, *event_key, true)) {
        // At most one count is run: the two tests split on keyed, so when this one answers no, the
        // other is skipped and the last form is used.
        events = "FROM latest_runs lr CROSS JOIN run_event_extractions ree ON ree.video_id = lr.video_id AND "
                 "ree.run_id = lr.run_id WHERE ree.event_key = ?";
    } else if (!cte->keyed && key_held_by_most_runs(connection, *event_key, false)) {
        events = "FROM video_outputs vo CROSS JOIN run_event_extractions ree ON ree.video_id = vo.video_id AND "
                 "ree.run_id = vo.run_id WHERE ree.event_key = ? AND (" +
                 cte->condition + ")";
    } else {
        events = "FROM run_event_extractions ree CROSS JOIN video_outputs vo ON vo.video_id = ree.video_id AND "
                 "vo.run_id = ree.run_id WHERE ree.event_key = ? AND (" +
                 cte->condition + ")";
    }
    const std::string sql =
        cte->sql + " SELECT " + chart_bucket_sql(bucket, kEventTime) + " AS bucket, COUNT(*) AS event_count " + events +
        filters::build_range_and_clause(kEventTime, selection.range_start, selection.range_end) +
        " GROUP BY bucket ORDER BY bucket";
    return read_count_rows(connection, sql, {*event_key}, "Failed querying event trend: ",
                           "Failed reading event trend row: ");
}

Result<std::vector<MetricTrendPoint>> load_metric_trend(Connection& connection,
                                                        const LibraryFilterSelection& selection,
                                                        std::string_view metric_name, MetricAggregate aggregate,
                                                        ChartBucket bucket) {
    // Handled before any lookup because flight time comes from run durations and not from
    // run_osd_metric_ranges. The name matches in any ASCII letter case.
    if (equals_ignore_ascii_case(metric_name, kFlightTimeMetricName)) {
        return load_flight_time_trend(connection, selection, aggregate, bucket);
    }
    auto cte = filter_canonicalization::resolve_latest_runs(connection, selection);
    if (!cte) return fail(cte.error());
    const std::string time = anchored_time(connection, *cte, run_time_expr(connection), "mr");
    // The ranked form visits the latest runs and looks each one's range up
    // by its key, rather than testing the run of every range of the metric.
    const std::string from =
        cte->condition.empty()
            ? std::string("FROM run_osd_metric_ranges mr JOIN video_outputs vo ON vo.video_id = mr.video_id AND "
                          "vo.run_id = mr.run_id JOIN latest_runs lr ON lr.video_id = mr.video_id AND lr.run_id = "
                          "mr.run_id WHERE mr.metric_name = ?")
            : "FROM video_outputs vo CROSS JOIN run_osd_metric_ranges mr ON mr.video_id = vo.video_id AND mr.run_id "
              "= vo.run_id AND mr.metric_name = ? WHERE (" +
                  cte->condition + ")";
    const std::string sql = cte->sql + " SELECT " + chart_bucket_sql(bucket, time) +
                            " AS bucket, mr.min_value, mr.max_value " + from +
                            filters::build_range_and_clause(time, selection.range_start, selection.range_end) +
                            " ORDER BY bucket";
    auto rows = connection.query(sql, {metric_name});
    if (!rows) {
        if (service::is_missing_table_error(rows.error())) return std::vector<MetricTrendPoint>();
        return fail("Failed querying metric trend: " + rows.error());
    }
    BucketValues buckets;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading metric trend row: " + more.error());
        if (!*more) break;
        // List 0 gathers minima and list 1 maxima, reduced apart: ranges 2 to 10 and 4 to 20 in
        // one bucket give {2, 4} and {10, 20}. A null end is skipped by itself, so the lists can
        // differ in length.
        auto& lists = buckets.lists_for(bucket_text((*rows)->column_value(0)), 2);
        if (auto min_value = service::as_f64((*rows)->column_value(1))) lists[0].push_back(*min_value);
        if (auto max_value = service::as_f64((*rows)->column_value(2))) lists[1].push_back(*max_value);
    }
    std::vector<MetricTrendPoint> points;
    for (auto& [key, lists] : std::move(buckets).sorted()) {
        auto min_value = achievements::aggregate_values(lists[0], aggregate);
        auto max_value = achievements::aggregate_values(lists[1], aggregate);
        // A point may lack one side; the bucket drops out when neither list yields a value.
        if (min_value || max_value) points.push_back({key, min_value, max_value});
    }
    return points;
}

namespace service {

Result<std::vector<MetricTrendPoint>> fetch_metric_trend(const DatabaseLocation& location,
                                                         const LibraryFilterSelection& selection,
                                                         std::string_view metric_name, MetricAggregate aggregate,
                                                         ChartBucket bucket) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return load_metric_trend(*session->connection, selection, metric_name, aggregate, bucket);
}

}  // namespace service
}  // namespace orvane::core
