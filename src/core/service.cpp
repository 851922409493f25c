#include "core/service.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <system_error>
#include <type_traits>

#include "core/filter_canonicalization.hpp"
#include "core/filters.hpp"
#include "core/service/connection_pool.hpp"
#include "core/service/video_list_order.hpp"
#include "util/allocator.hpp"
#include "util/chunked_vector.hpp"
#include "util/json_writer.hpp"
#include "util/permute.hpp"
#include "util/text.hpp"

namespace orvane::core::service {
namespace {

using processor::persistence::Statement;
using processor::persistence::ValueType;

constexpr std::string_view kCreatedAtFallback = "CAST(vo.created_at AS INTEGER)";
//! The run `vo` has no event with a time.
constexpr std::string_view kNoEventTimes =
    "NOT EXISTS (SELECT 1 FROM run_event_extractions ret WHERE ret.video_id = vo.video_id AND ret.run_id = vo.run_id "
    "AND ret.absolute_event_ts IS NOT NULL)";

double current_min_run_duration() { return min_run_duration_seconds(); }

std::string fill(std::string_view text_template, std::string_view value) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = text_template.find("{}", pos);
        if (next == std::string_view::npos) break;
        out.append(text_template.substr(pos, next - pos));
        out.append(value);
        pos = next + 2;
    }
    out.append(text_template.substr(pos));
    return out;
}

//! Column names of a table from PRAGMA table_info; `table` comes from our own code.
Result<std::vector<std::string>> table_column_names(Connection& connection, std::string_view table) {
    const std::string name(table);
    auto columns = connection.table_columns(table);
    if (!columns) {
        const bool query = columns.error().stage == processor::persistence::ProbeError::Stage::Query;
        return fail((query ? "Failed reading " : "Failed iterating ") + name + " schema: " + columns.error().message);
    }
    std::vector<std::string> names;
    names.reserve(columns->size());
    for (auto& column : *columns) names.push_back(std::move(column.name));
    return names;
}

bool has_column(const std::vector<std::string>& names, std::string_view column) {
    for (const auto& name : names) {
        if (name == column) return true;
    }
    return false;
}

Result<std::optional<std::string>> min_duration_predicate_with(Connection& connection, std::string_view alias,
                                                               double minimum) {
    auto duration = resolve_video_duration_column(connection, alias);
    if (!duration) return fail(duration.error());
    if (*duration == "NULL") return std::optional<std::string>();
    return std::optional<std::string>(min_run_duration_predicate_sql(*duration, minimum));
}

//! True when video_outputs has exactly (video_id, run_id) as its primary
//! key, both NOT NULL: each video's runs are then told apart by run_id alone.
bool runs_keyed_by_video_and_run(Connection& connection, bool* shadows_rowid = nullptr) {
    auto columns = connection.table_columns("video_outputs");
    if (!columns) return false;
    bool video_key = false;
    bool run_key = false;
    for (const auto& column : *columns) {
        const std::string& name = column.name;
        if (shadows_rowid) {
            const std::string lowered = to_ascii_lower(name);
            if (lowered == "rowid" || lowered == "_rowid_" || lowered == "oid") *shadows_rowid = true;
        }
        if (name == "video_id" && column.primary_key == 1 && column.not_null) {
            video_key = true;
        } else if (name == "run_id" && column.primary_key == 2 && column.not_null) {
            run_key = true;
        } else if (column.primary_key != 0) {
            return false;
        }
    }
    return video_key && run_key;
}

bool videos_table_present(Connection& connection) {
    auto exists = table_exists(connection, "videos");
    return exists && *exists;
}

//! The per-run columns of the list. When (video_id, run_id) keys the runs,
//! each latest run is one row and its earliest event time is looked up per
//! run, so the thumbnail and the other columns are computed once per run;
//! otherwise the events are joined and grouped, which also merges duplicate
//! rows of an unkeyed table. The keyed form is materialized when the outer
//! query tests the run time, so that the event lookup runs once per run;
//! otherwise it is read in place (the sort takes the time from the selected
//! column), which spares a temporary table of every row.
//! The text columns of a list trimmed in SQL, except in the ranked form,
//! whose rows trim them as they are read (read_video_run_row).
std::string list_text(const filter_canonicalization::LatestRunsCte& latest_runs, const std::string& column) {
    return latest_runs.condition.empty() ? "trim(" + column + ")" : column;
}

std::string run_times_sql(const ListColumns& c, bool runs_keyed,
                          const filter_canonicalization::LatestRunsCte& latest_runs, bool materialize) {
    const std::string columns = " AS video_summary, " + list_text(latest_runs, c.keyframe) +
                                " AS keyframe_timestamp, " + list_text(latest_runs, c.thumbnail) +
                                " AS thumbnail_uri, vo.vtx_type, " + c.duration + " AS video_duration_seconds " +
                                latest_runs.outputs_from();
    if (runs_keyed) {
        return std::string(materialize ? ", run_times AS MATERIALIZED" : ", run_times AS NOT MATERIALIZED") +
               " ( SELECT vo.video_id, vo.run_id, " + latest_runs.run_time_sql(c.inner_run_ts) +
               " AS run_ts, vo.drone_name, " + c.summary + columns + " )";
    }
    return ", run_times AS ( SELECT vo.video_id, vo.run_id, " + c.run_ts + " AS run_ts, vo.drone_name, " + c.summary +
           columns +
           " LEFT JOIN run_event_extractions ret ON ret.video_id = vo.video_id AND ret.run_id = vo.run_id GROUP BY "
           "vo.video_id, vo.run_id, vo.drone_name, " +
           c.summary + ", " + c.keyframe + ", " + c.thumbnail + ", vo.vtx_type, " + c.duration + " )";
}

//! The filtered list's order, as sort_as_video_list orders rows read in another.
constexpr std::string_view kVideoListOrder = " ORDER BY CAST(rt.run_ts AS INTEGER) DESC, rt.video_id, rt.run_id";

//! Fills in each row's file name and path (and a library row's time last seen) from one read of
//! `videos` in its stored order, which costs less than a lookup per row once the list holds most
//! of the library. As the join: a row without its video keeps its identifier as the name and no
//! path. The latest runs (one row a video) mostly come in the videos' own order, so the row
//! after the last one named is tried first, and the rows are indexed only once that fails.
//! `texts`, when given, is cleared when a name or path given to a row is neither text nor null.
template <class Row>
Status fill_video_names(Connection& connection, std::vector<Row>& rows, bool* texts = nullptr) {
    if (rows.empty()) return {};
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    constexpr bool kWithPath = !std::is_same_v<Row, VideoRunBrief>;
    std::unordered_map<std::string_view, std::size_t> first;
    std::vector<std::size_t> next;
    std::vector<bool> named(rows.size(), false);
    const auto index_rows = [&] {
        first.reserve(rows.size());
        next.assign(rows.size(), kNone);
        for (std::size_t i = rows.size(); i-- > 0;) {
            auto [at, added] = first.try_emplace(rows[i].video_id, i);
            if (!added) {
                next[i] = at->second;
                at->second = i;
            }
        }
    };
    const auto text_or_null = [](const Statement& row, int column) {
        const ValueType type = row.column_type(column);
        return type == ValueType::Text || type == ValueType::Null;
    };
    const auto name = [&](std::size_t i, const Statement& row) {
        named[i] = true;
        if (texts != nullptr && (!text_or_null(row, 1) || (kWithPath && !text_or_null(row, 2)))) *texts = false;
        if (auto text = row.column_text_view(1)) {
            rows[i].input_file_name.assign(*text);
        } else {
            rows[i].input_file_name = as_string(row.column_value(1)).value_or(rows[i].video_id);
        }
        if constexpr (kWithPath) {
            if (auto text = row.column_text_view(2)) {
                rows[i].input_path.emplace(*text);
            } else {
                rows[i].input_path = as_string(row.column_value(2));
            }
        }
        if constexpr (std::is_same_v<Row, ProcessedFileRow>) rows[i].last_seen_at = as_i64(row.column_value(3));
    };
    auto videos = connection.query(
        std::is_same_v<Row, VideoRunBrief>  ? "SELECT video_id, input_file_name FROM videos"
        : std::is_same_v<Row, VideoRunRow> ? "SELECT video_id, input_file_name, input_path FROM videos"
                                           : "SELECT video_id, input_file_name, input_path, CAST(last_seen_at AS "
                                             "INTEGER) FROM videos");
    if (!videos) return fail(videos.error());
    std::string copied;
    std::size_t cursor = 0;
    while (true) {
        auto more = (*videos)->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        const Statement& row = **videos;
        if (row.column_type(0) != ValueType::Text) continue;
        auto id = row.column_text_view(0);
        if (!id) {
            copied = as_string(row.column_value(0)).value_or(std::string());
            id = copied;
        }
        if (cursor < rows.size() && rows[cursor].video_id == *id && next.empty()) {
            name(cursor++, row);
            continue;
        }
        if (next.empty()) index_rows();
        const auto found = first.find(*id);
        if (found == first.end()) continue;
        for (std::size_t i = found->second; i != kNone; i = next[i]) name(i, row);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!named[i]) rows[i].input_file_name = rows[i].video_id;
    }
    return {};
}

//! `outer_where` empty lists every latest run; `tail` follows the order,
//! which is left out when `tail` is nothing at all. With `names_apart`, the
//! file names are left to fill_video_names.
std::string video_list_sql(Connection& connection, const filter_canonicalization::LatestRunsCte& latest_runs,
                           const std::string& outer_where, std::optional<std::string_view> tail,
                           bool names_apart = false) {
    const bool runs_keyed = latest_runs.with_rowid || runs_keyed_by_video_and_run(connection);
    const bool with_videos = !names_apart && videos_table_present(connection);
    std::string sql = latest_runs.sql +
                      run_times_sql(resolve_list_columns(connection), runs_keyed, latest_runs, !outer_where.empty()) +
                      " SELECT rt.video_id, rt.run_id, ";
    sql += with_videos   ? "COALESCE(v.input_file_name, rt.video_id) AS input_file_name, v.input_path AS input_path, "
           : names_apart ? "'' AS input_file_name, NULL AS input_path, "
                         : "rt.video_id AS input_file_name, NULL AS input_path, ";
    for (const char* column : {"drone_name", "video_summary", "keyframe_timestamp", "thumbnail_uri", "vtx_type"}) {
        sql += list_text(latest_runs, std::string("rt.") + column) + " AS " + column + ", ";
    }
    sql += "CAST(rt.run_ts AS INTEGER) AS run_ts, CAST(rt.video_duration_seconds AS REAL) AS video_duration_seconds "
           "FROM run_times rt";
    if (with_videos) sql += " LEFT JOIN videos v ON v.video_id = rt.video_id";
    // The sort key is the selected time column, computed once per row (the
    // time is an integer or NULL, so the cast leaves the order as it is).
    if (!outer_where.empty()) sql += " " + outer_where;
    if (tail) sql += std::string(kVideoListOrder) + std::string(*tail);
    return sql;
}

//! Whether the identifier cells of the row are texts: only then do their
//! strings order as SQLite orders the cells.
bool identifiers_are_text(const Statement& row, std::initializer_list<int> columns) {
    for (int column : columns) {
        if (row.column_type(column) != ValueType::Text) return false;
    }
    return true;
}

//! Whether the library has ever stored a run: a library without video_outputs is
//! empty, while one that has it and misses another table is broken, which its
//! list must say rather than show no rows. A failed probe counts as broken.
bool holds_runs_table(Connection& connection) {
    auto found = connection.schema_object_exists("table", "video_outputs");
    return !found || *found;
}

template <class Row>
Row read_list_row(const Statement& row) {
    if constexpr (std::is_same_v<Row, VideoRunRow>) {
        return read_video_run_row(row);
    } else {
        return read_video_run_brief(row);
    }
}

//! The rows of the video list statement; `ids_text` (when given) tells
//! whether every identifier was stored as text.
template <class Row = VideoRunRow>
Result<std::vector<Row>> run_video_list(Connection& connection, const std::string& sql,
                                        std::initializer_list<Value> params, std::string_view query_error,
                                        std::string_view row_error, bool* ids_text = nullptr,
                                        std::size_t expected_rows = 0) {
    auto rows = connection.query(sql, params);
    if (!rows) {
        if (is_missing_table_error(rows.error()) && !holds_runs_table(connection)) return std::vector<Row>();
        return fail(std::string(query_error) + rows.error());
    }
    ChunkedVector<Row> out(expected_rows);
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail(std::string(row_error) + more.error());
        if (!*more) break;
        if (ids_text && *ids_text) *ids_text = identifiers_are_text(**rows, {0, 1});
        out.push_back(read_list_row<Row>(**rows));
    }
    return std::move(out).take();
}


}  // namespace

std::optional<std::string> videos_possibly_in_range_sql(std::optional<std::int64_t> start,
                                                        std::optional<std::int64_t> end) {
    const std::string bounds = filters::build_range_and_clause("CAST(ret.absolute_event_ts AS INTEGER)", start, end);
    if (bounds.empty()) return std::nullopt;
    return "vo.video_id IN (SELECT ret.video_id FROM run_event_extractions ret WHERE " +
           bounds.substr(std::string_view(" AND ").size()) + ") OR vo.video_id IN (SELECT vo.video_id FROM " +
           "video_outputs vo WHERE " + std::string(kNoEventTimes) + ")";
}


namespace {

std::string bucket_expr(ChartBucket bucket) { return chart_bucket_sql(bucket, "rt.run_ts"); }

}  // namespace

}  // namespace orvane::core::service

namespace orvane::core {

std::string_view chart_bucket_pattern(ChartBucket bucket) {
    switch (bucket) {
        case ChartBucket::Minute: return "%Y-%m-%d %H:%M";
        case ChartBucket::Hourly: return "%Y-%m-%d %H:00";
        case ChartBucket::Daily: return "%Y-%m-%d";
        case ChartBucket::Weekly: return "%Y-W%W";
        case ChartBucket::Monthly: return "%Y-%m";
    }
    return "%Y-%m-%d";
}

std::string strftime_unixepoch_sql(std::string_view pattern, std::string_view time) {
    return "strftime('" + std::string(pattern) + "', " + std::string(time) + ", 'unixepoch')";
}

std::string chart_bucket_sql(ChartBucket bucket, std::string_view time) {
    return strftime_unixepoch_sql(chart_bucket_pattern(bucket), time);
}

namespace {

struct CivilTime {
    std::int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour, minute, second;
    int day_of_year;       // 0..365
    int days_since_monday;  // 0..6
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilTime civil_from_unix(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t rest = seconds - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime t{};
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = yoe + era * 400 + (t.month <= 2);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
    t.day_of_year = static_cast<int>(days - days_from_civil(t.year, 1, 1));
    // 1970-01-01 was a Thursday, three days after a Monday.
    t.days_since_monday = static_cast<int>(((days + 3) % 7 + 7) % 7);
    return t;
}

}  // namespace

std::optional<std::string> format_bucket_key(std::string_view pattern, std::int64_t unix_seconds) {
    std::string out;
    out.reserve(pattern.size() + 8);
    if (!append_bucket_key(out, pattern, unix_seconds)) return std::nullopt;
    return out;
}

bool append_bucket_key(std::string& out, std::string_view pattern, std::int64_t unix_seconds) {
    constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01 00:00:00
    constexpr std::int64_t kLast = 253402300799;   // 9999-12-31 23:59:59
    if (unix_seconds < kFirst || unix_seconds > kLast) return false;
    const CivilTime t = civil_from_unix(unix_seconds);
    // Each conversion writes at most four characters, so the key fits twice the pattern.
    const std::size_t start = out.size();
    out.resize(start + 2 * pattern.size());
    char* const first = out.data() + start;
    char* at = first;
    const auto two_digits = [&](int value) {
        *at++ = static_cast<char>('0' + value / 10);
        *at++ = static_cast<char>('0' + value % 10);
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            *at++ = pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'Y': {
                const auto year = static_cast<int>(t.year);
                two_digits(year / 100);
                two_digits(year % 100);
                break;
            }
            case 'm': two_digits(t.month); break;
            case 'd': two_digits(t.day); break;
            case 'H': two_digits(t.hour); break;
            case 'M': two_digits(t.minute); break;
            case 'S': two_digits(t.second); break;
            case 'W': two_digits((t.day_of_year + 7 - t.days_since_monday) / 7); break;
            case '%': *at++ = '%'; break;
            default: out.resize(start); return false;
        }
    }
    out.resize(start + static_cast<std::size_t>(at - first));
    return true;
}

std::optional<std::pair<std::int64_t, std::int64_t>> bucket_key_bounds(std::string_view pattern,
                                                                       std::string_view key) {
    constexpr std::int64_t kFirst = -62167219200;
    constexpr std::int64_t kLast = 253402300799;
    // Keys of these patterns sort as their times do, so both ends are found by bisection.
    const auto first_at_or_after = [&](auto&& before) {
        std::int64_t lo = kFirst, hi = kLast + 1;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (before(*format_bucket_key(pattern, mid))) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    const std::int64_t start = first_at_or_after([&](const std::string& k) { return k < key; });
    const std::int64_t end = first_at_or_after([&](const std::string& k) { return k <= key; });
    if (start >= end) return std::nullopt;
    return std::pair<std::int64_t, std::int64_t>{start, end - 1};
}

}  // namespace orvane::core

namespace orvane::core::service {

namespace {

//! A cell as SQL's trim() and then as_trimmed_string read it: a blob's bytes
//! count as text; blank gives nothing.
std::optional<std::string> trimmed_text(Value value) {
    if (const processor::persistence::Blob* bytes = value.if_blob()) {
        value = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    return as_trimmed_string(std::move(value));
}

}  // namespace

VideoRunRow read_video_run_row(const Statement& row) {
    VideoRunRow out;
    out.video_id = as_string(row.column_value(0)).value_or("unknown");
    out.run_id = as_string(row.column_value(1)).value_or("unknown");
    out.input_file_name = as_string(row.column_value(2)).value_or(out.video_id);
    out.input_path = as_string(row.column_value(3));
    out.drone_name = trimmed_text(row.column_value(4));
    out.video_summary = trimmed_text(row.column_value(5));
    out.keyframe_timestamp = trimmed_text(row.column_value(6));
    out.thumbnail_uri = trimmed_text(row.column_value(7));
    out.vtx_type = trimmed_text(row.column_value(8));
    out.run_ts = as_i64(row.column_value(9));
    out.video_duration_seconds = as_f64(row.column_value(10));
    return out;
}

VideoRunBrief read_video_run_brief(const Statement& row) {
    VideoRunBrief out;
    out.video_id = as_string(row.column_value(0)).value_or("unknown");
    out.run_id = as_string(row.column_value(1)).value_or("unknown");
    out.input_file_name = as_string(row.column_value(2)).value_or(out.video_id);
    out.thumbnail_uri = trimmed_text(row.column_value(7));
    out.run_ts = as_i64(row.column_value(9));
    return out;
}

Result<std::unique_ptr<processor::persistence::Database>> connect_database(const DatabaseLocation& location) {
    const std::string_view token = location.auth_token ? std::string_view(*location.auth_token) : std::string_view();
    return processor::persistence::open_database(location.url, token);
}

Result<processor::persistence::DatabaseSession> open_connection(const DatabaseLocation& location) {
    keep_freed_memory_for_reuse();
    return lease_connection(location);
}

bool is_missing_table_error(std::string_view message) { return contains(message, "no such table"); }

std::string run_timestamp_expr(std::string_view column) {
    return fill(
        "CASE WHEN trim({}) <> '' AND trim({}) NOT GLOB '*[^0-9]*' THEN CAST(trim({}) AS INTEGER) ELSE "
        "CAST(strftime('%s', {}) AS INTEGER) END",
        column);
}

namespace {

using ColumnNames = std::vector<std::string>;

std::string run_timestamp_expr_of(const ColumnNames& columns) {
    const std::string created = run_timestamp_expr("vo.created_at");
    const std::string extracted = run_timestamp_expr("vo.extracted_datetime");
    const bool has_ts = has_column(columns, "extracted_ts");
    const bool has_datetime = has_column(columns, "extracted_datetime");
    if (has_ts && has_datetime) {
        return "COALESCE(CAST(vo.extracted_ts AS INTEGER), " + extracted + ", " + created + ")";
    }
    if (has_ts) return "COALESCE(CAST(vo.extracted_ts AS INTEGER), " + created + ")";
    if (has_datetime) return "COALESCE(" + extracted + ", " + created + ")";
    return created;
}

std::string column_or_null(const ColumnNames& columns, std::string_view column, std::string_view alias = "vo") {
    if (!has_column(columns, column)) return "NULL";
    return std::string(alias) + "." + std::string(column);
}

Result<std::string> thumbnail_expr_of(Connection& connection, const ColumnNames& columns,
                                      bool overrides_read_once = false) {
    if (!has_column(columns, "thumbnail_uri")) return std::string("NULL");
    auto overrides = table_exists(connection, "video_manual_overrides");
    if (!overrides) return fail(overrides.error());
    if (!*overrides) return std::string("vo.thumbnail_uri");
    auto override_columns = table_column_names(connection, "video_manual_overrides");
    if (!override_columns) return fail(override_columns.error());
    if (has_column(*override_columns, "keyframe_timestamp")) {
        // The same test as a list of the videos with an override, read once
        // per statement rather than looked up for every run.
        if (overrides_read_once) {
            return std::string(
                "CASE WHEN vo.video_id IN ( SELECT vmo.video_id FROM video_manual_overrides vmo WHERE "
                "vmo.keyframe_timestamp IS NOT NULL AND trim(vmo.keyframe_timestamp) <> '' ) THEN NULL ELSE "
                "vo.thumbnail_uri END");
        }
        return std::string(
            "CASE WHEN EXISTS ( SELECT 1 FROM video_manual_overrides vmo WHERE vmo.video_id = vo.video_id AND "
            "vmo.keyframe_timestamp IS NOT NULL AND trim(vmo.keyframe_timestamp) <> '' ) THEN NULL ELSE "
            "vo.thumbnail_uri END");
    }
    return std::string("vo.thumbnail_uri");
}

}  // namespace

namespace {

bool unread_datetime_index_present(Connection& connection) {
    auto found = connection.schema_object_exists("index", "idx_video_outputs_unread_datetime");
    return found && *found;
}

}  // namespace

Result<std::string> resolve_run_timestamp_expr(Connection& connection) {
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) return fail(columns.error());
    return run_timestamp_expr_of(*columns);
}

std::optional<std::string> videos_possibly_in_range_sql(Connection& connection, std::optional<std::int64_t> start,
                                                        std::optional<std::int64_t> end) {
    auto columns = table_column_names(connection, "video_outputs");
    const bool own_time_indexed = columns && has_column(*columns, "extracted_ts") &&
                                  has_column(*columns, "extracted_datetime") && has_column(*columns, "created_at") &&
                                  unread_datetime_index_present(connection);
    if (!own_time_indexed) return videos_possibly_in_range_sql(start, end);
    const std::string events = filters::build_range_and_clause("CAST(ret.absolute_event_ts AS INTEGER)", start, end);
    if (events.empty()) return std::nullopt;
    // A run without event times has its own time: extracted_ts (a real or a
    // text in that column casts to a nearby integer or to anything), else the
    // extracted datetime (normally read into extracted_ts), else the creation
    // time. Each branch is a range of one index; the exact time is checked.
    const std::string own_time = run_timestamp_expr_of(*columns);
    // A known rank vouches for the stored earliest event time, which spares a
    // lookup of the run's events per row.
    const std::string no_event_times =
        ranks_latest_runs(connection)
            ? "CASE WHEN vo.run_rank IS NOT NULL THEN vo.earliest_event_ts IS NULL ELSE " + std::string(kNoEventTimes) +
                  " END"
            : std::string(kNoEventTimes);
    const std::string exact = filters::build_range_and_clause(own_time, start, end) + " AND " + no_event_times;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const auto widened = [](std::optional<std::int64_t> bound, std::int64_t step, std::int64_t limit) {
        return bound && *bound != limit ? std::optional<std::int64_t>(*bound + step) : std::nullopt;
    };
    std::string stored_ts = filters::build_range_and_clause("vo.extracted_ts", widened(start, -1, lowest),
                                                            widened(end, 1, highest));
    stored_ts = stored_ts.empty() ? "vo.extracted_ts IS NOT NULL" : stored_ts.substr(std::string_view(" AND ").size());
    const std::string created = filters::build_range_and_clause(run_timestamp_expr("vo.created_at"), start, end);
    const std::string branches[] = {
        stored_ts,
        "vo.extracted_ts >= ''",
        // Without statistics the planner would rather walk every NULL of extracted_ts.
        "vo.extracted_ts IS NULL AND vo.extracted_datetime IS NOT NULL",
        created.substr(std::string_view(" AND ").size()),
    };
    std::string sql = "vo.video_id IN (SELECT ret.video_id FROM run_event_extractions ret WHERE " +
                      events.substr(std::string_view(" AND ").size());
    for (std::size_t i = 0; i < std::size(branches); ++i) {
        sql += std::string(" UNION ALL SELECT vo.video_id FROM video_outputs vo ") +
               (i == 2 ? "INDEXED BY idx_video_outputs_unread_datetime " : "") + "WHERE " + branches[i] + exact;
    }
    return sql + ")";
}

std::string earliest_event_time_sql(std::string_view alias) {
    const std::string a(alias);
    return "(SELECT MIN(CAST(ret.absolute_event_ts AS INTEGER)) FROM run_event_extractions ret WHERE ret.video_id = " +
           a + ".video_id AND ret.run_id = " + a + ".run_id)";
}

Result<std::string> resolve_video_summary_column(Connection& connection) {
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) return fail(columns.error());
    return column_or_null(*columns, "video_summary");
}

Result<std::string> resolve_keyframe_timestamp_column(Connection& connection) {
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) return fail(columns.error());
    return column_or_null(*columns, "keyframe_timestamp");
}

Result<std::string> resolve_thumbnail_expr(Connection& connection) {
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) return fail(columns.error());
    return thumbnail_expr_of(connection, *columns);
}

Result<std::string> resolve_video_duration_column(Connection& connection, std::string_view alias) {
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) return fail(columns.error());
    return column_or_null(*columns, "video_duration_seconds", alias);
}

ListColumns resolve_list_columns(Connection& connection, bool many_rows) {
    ListColumns out;
    auto columns = table_column_names(connection, "video_outputs");
    if (!columns) {
        // Unreadable columns: every optional column reads as NULL.
        out.inner_run_ts = std::string(kCreatedAtFallback);
        out.summary = out.keyframe = out.thumbnail = out.duration = "NULL";
    } else {
        out.inner_run_ts = run_timestamp_expr_of(*columns);
        out.summary = column_or_null(*columns, "video_summary");
        out.keyframe = column_or_null(*columns, "keyframe_timestamp");
        auto thumbnail = thumbnail_expr_of(connection, *columns, many_rows);
        out.thumbnail = thumbnail ? std::move(*thumbnail) : std::string("NULL");
        out.duration = column_or_null(*columns, "video_duration_seconds");
    }
    out.run_ts = "COALESCE(MIN(CAST(ret.absolute_event_ts AS INTEGER)), " + out.inner_run_ts + ")";
    return out;
}

Result<bool> has_manual_event_id_column(Connection& connection) {
    auto columns = table_column_names(connection, "run_event_extractions");
    if (!columns) return fail(columns.error());
    return has_column(*columns, "manual_event_id");
}

Result<std::optional<std::string>> build_min_run_duration_predicate(Connection& connection, std::string_view alias) {
    return min_duration_predicate_with(connection, alias, current_min_run_duration());
}

Result<std::string> latest_runs_cte_sql_with_required_predicate(const std::vector<std::string>& drone_names,
                                                                const std::vector<std::string>& vtx_types,
                                                                const std::vector<std::string>& object_keys,
                                                                const std::vector<std::string>& location_keys,
                                                                const std::optional<std::string>& required_predicate) {
    auto where = filters::build_filter_where_clause(drone_names, vtx_types, object_keys, location_keys);
    if (!where) return fail(where.error());
    return "WITH latest_runs AS (SELECT video_id, run_id FROM (SELECT vo.video_id, vo.run_id, ROW_NUMBER() OVER ( "
           "PARTITION BY vo.video_id ORDER BY COALESCE(" +
           run_timestamp_expr("vo.created_at") + ", 0) DESC, vo.run_id DESC ) AS rn FROM video_outputs vo" +
           filters::append_required_where_clause(*where, required_predicate) + ") ranked WHERE rn = 1 )";
}

Result<std::string> latest_runs_per_video_cte_sql(const std::vector<std::string>& drone_names,
                                                  const std::vector<std::string>& vtx_types,
                                                  const std::vector<std::string>& object_keys,
                                                  const std::vector<std::string>& location_keys,
                                                  const std::optional<std::string>& required_predicate,
                                                  const std::optional<std::string>& visited_videos) {
    auto where = filters::build_filter_where_clause(drone_names, vtx_types, object_keys, location_keys);
    if (!where) return fail(where.error());
    constexpr std::string_view kWhere = " WHERE ";
    const std::string where_clause = filters::append_required_where_clause(*where, required_predicate);
    const std::string visited_clause = filters::append_required_where_clause(
        where_clause, visited_videos ? std::optional<std::string>("(" + *visited_videos + ")") : std::nullopt);
    const std::string condition =
        where_clause.starts_with(kWhere) ? " AND (" + where_clause.substr(kWhere.size()) + ")" : std::string();
    // Only videos with a passing run are visited; the schema's latest-run
    // index gives each one's runs in this order, so the lookup stops at the
    // first run that passes.
    return "WITH latest_rids AS (SELECT (SELECT vo.rowid FROM video_outputs vo WHERE vo.video_id = d.video_id" +
           condition + " ORDER BY COALESCE(" + run_timestamp_expr("vo.created_at") +
           ", 0) DESC, vo.run_id DESC LIMIT 1) AS rid FROM (SELECT DISTINCT vo.video_id FROM video_outputs vo" +
           visited_clause +
           ") d), latest_runs AS (SELECT o.video_id, o.run_id, o.rowid AS rid FROM latest_rids l JOIN video_outputs o "
           "ON o.rowid = l.rid )";
}

double min_run_duration_seconds() {
    const double value = MIN_RUN_DURATION_SECONDS.load(std::memory_order_relaxed);
    // A value that is not a number would turn the predicate into broken SQL.
    return std::isfinite(value) ? value : 60.0;
}

std::string min_run_duration_predicate_sql(std::string_view duration_column, double minimum) {
    const std::string d(duration_column);
    return "(" + d + " IS NULL OR CAST(" + d + " AS REAL) >= " + format_plain_decimal(minimum) + ")";
}

namespace {

//! What a run of `alias` must pass: the filters (any one dimension), the
//! minimum duration and the explicit pairs; "1" when nothing applies.
//! `narrowed`, when given, tells whether anything but the minimum applies.
Result<std::string> passing_run_sql(const LatestRunFilter& filter, std::string_view alias, bool* narrowed = nullptr) {
    const std::string a(alias);
    std::vector<std::string> parts;
    auto filters = filters::build_filter_condition(a, filter.drone_names, filter.vtx_types, filter.object_keys,
                                                   filter.location_keys);
    if (!filters) return fail(filters.error());
    if (*filters) parts.push_back("(" + **filters + ")");
    if (!filter.video_run_keys.empty()) {
        parts.push_back("(" + a + ".video_id, " + a + ".run_id) IN (SELECT video_id, run_id FROM run_keys)");
    }
    if (filter.successful_only) parts.push_back("lower(trim(COALESCE(" + a + ".status, ''))) = 'success'");
    if (narrowed) *narrowed = !parts.empty();
    if (filter.minimum_duration) {
        parts.push_back(min_run_duration_predicate_sql(a + ".video_duration_seconds", *filter.minimum_duration));
    }
    return parts.empty() ? std::string("1") : join(parts, " AND ");
}

//! The pairs that have both halves after trimming as a JSON array of
//! [video, run] arrays in an SQL string literal; nothing when a half is not
//! valid UTF-8, which JSON cannot carry.
std::optional<std::string> video_run_keys_json(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string json = "[";
    for (const auto& [video_id, run_id] : keys) {
        const std::string_view video = trim(video_id);
        const std::string_view run = trim(run_id);
        if (video.empty() || run.empty()) continue;
        if (json.size() > 1) json += ',';
        json += '[';
        if (!append_json_string(json, video)) return std::nullopt;
        json += ',';
        if (!append_json_string(json, run)) return std::nullopt;
        json += ']';
    }
    json += ']';
    auto quoted = filters::quote_sql_literal(json);
    if (!quoted) return std::nullopt;
    return std::move(*quoted);
}

}  // namespace

Result<RankedLatestRuns> latest_runs_ranked_sql(const LatestRunFilter& filter,
                                                const std::optional<std::string>& visited_videos) {
    // Pairs that all lack a half after trimming restrict nothing, as in the window form.
    LatestRunFilter effective = filter;
    std::optional<std::string> key_rows;
    if (!filter.video_run_keys.empty()) {
        auto rows = filters::build_video_run_key_rows(filter.video_run_keys);
        if (!rows) return fail(rows.error());
        if (!*rows) {
            effective.video_run_keys.clear();
        } else if (auto listed = video_run_keys_json(filter.video_run_keys)) {
            // One text that SQLite reads as it runs: thousands of VALUES rows,
            // read twice here, would take longer to prepare than to run.
            key_rows = "SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(" + *listed +
                       ")";
        } else {
            key_rows = "VALUES " + **rows;
        }
    }
    bool narrowed = false;
    auto outer = passing_run_sql(effective, "vo", &narrowed);
    if (!outer) return fail(outer.error());
    auto newer = passing_run_sql(effective, "n");
    if (!newer) return fail(newer.error());
    // A run that passes is the latest when no newer run of its video lasts
    // the minimum; otherwise, when more than the minimum applies, when none
    // of those newer runs passes either.
    const std::string no_newer_run_lasts =
        effective.minimum_duration ? "vo.newer_max_duration IS NULL OR vo.newer_max_duration < " +
                                         format_plain_decimal(*effective.minimum_duration)
                                   : std::string("vo.run_rank = 0");
    const std::string no_newer_run_passes =
        narrowed ? "NOT EXISTS (SELECT 1 FROM video_outputs n WHERE n.video_id = vo.video_id AND n.run_rank < "
                   "vo.run_rank AND " +
                       *newer + ")"
                 : std::string("0");
    const std::string latest = *outer + (visited_videos ? " AND (" + *visited_videos + ")" : std::string()) +
                               " AND CASE WHEN vo.run_rank IS NULL THEN vo.rowid = (SELECT n.rowid FROM video_outputs "
                               "n WHERE n.video_id = vo.video_id AND " +
                               *newer + " ORDER BY COALESCE(" + run_timestamp_expr("n.created_at") +
                               ", 0) DESC, n.run_id DESC LIMIT 1) WHEN " + no_newer_run_lasts + " THEN 1 ELSE " +
                               no_newer_run_passes + " END";
    RankedLatestRuns out;
    out.sql = "WITH ";
    if (key_rows) out.sql += "run_keys(video_id, run_id) AS (" + *key_rows + "), ";
    constexpr std::string_view kSelect = "SELECT vo.video_id, vo.run_id, vo.rowid AS rid FROM video_outputs vo ";
    // Drone names, pairs and visited videos lead to their runs by indexes of their own.
    if (!filter.from_newest_runs || visited_videos || !effective.drone_names.empty() ||
        !effective.video_run_keys.empty()) {
        out.condition = latest;
        // Read once, by the statements that join other tables to the latest runs.
        out.sql += "latest_runs AS MATERIALIZED (" + std::string(kSelect) + "WHERE " + out.condition +
                   "), latest_rids AS (SELECT rid FROM latest_runs)";
        return out;
    }
    // Every run passes the same condition; the ranks part the runs: the
    // newest ones through their indexes, the older ones that can stand for
    // their video (with a minimum duration, those whose newer runs all fall
    // short of it; with filters, any) and the unranked ones read once.
    std::string older_guard = "vo.run_rank > 0";
    if (effective.minimum_duration && !narrowed) {
        older_guard += " AND (vo.newer_max_duration IS NULL OR vo.newer_max_duration < " +
                       format_plain_decimal(*effective.minimum_duration) + ")";
    }
    const bool older_can_stand = effective.minimum_duration.has_value() || narrowed;
    out.sql += "latest_older AS MATERIALIZED (";
    if (older_can_stand) out.sql += std::string(kSelect) + "WHERE " + older_guard + " AND " + latest + " UNION ALL ";
    out.sql += std::string(kSelect) + "WHERE vo.run_rank IS NULL AND " + latest +
               "), latest_runs AS MATERIALIZED (" + std::string(kSelect) +
               "INDEXED BY idx_video_outputs_newest_run_keys WHERE vo.run_rank = 0 AND " + latest +
               " UNION ALL SELECT video_id, run_id, rid FROM latest_older), latest_rids AS (SELECT rid FROM "
               "latest_runs)";
    out.condition = "((vo.run_rank = 0 AND " + latest + ") OR vo.rowid IN (SELECT rid FROM latest_older))";
    out.keyed = true;
    out.newest = latest;
    return out;
}

std::string latest_runs_rows_sql(const std::string& newest, std::string_view columns) {
    const bool whole = columns == "*";
    const std::string listed(whole ? std::string_view("vo.*") : columns);
    return "(SELECT " + std::string(columns) + " FROM video_outputs vo " +
           (whole ? "" : "INDEXED BY idx_video_outputs_newest_run_keys ") + "WHERE vo.run_rank = 0 AND " + newest +
           " UNION ALL SELECT " + listed + " FROM latest_older lo CROSS JOIN video_outputs vo ON vo.rowid = lo.rid)";
}

bool newest_run_indexes_present(Connection& connection) {
    for (const char* index :
         {"idx_video_outputs_newest_run_keys", "idx_video_outputs_newest_runs", "idx_video_outputs_older_runs"}) {
        auto found = connection.schema_object_exists("index", index);
        if (!found || !*found) return false;
    }
    return true;
}

bool ranks_latest_runs(Connection& connection) {
    auto columns = connection.table_columns("video_outputs");
    if (!columns) return false;
    int present = 0;
    for (const auto& column : *columns) {
        present += column.name == "run_rank" || column.name == "earliest_event_ts" ||
                   column.name == "newer_max_duration";
    }
    return present == 3 && picks_latest_runs_per_video(connection);
}

bool video_names_read_apart(Connection& connection) {
    const auto declared_text = [&](std::string_view table) {
        auto columns = connection.table_columns(table);
        if (!columns) return false;
        return std::any_of(columns->begin(), columns->end(), [](const processor::persistence::TableColumn& column) {
            return column.name == "video_id" && to_ascii_lower(column.type) == "text";
        });
    };
    if (!declared_text("videos") || !declared_text("video_outputs")) return false;
    auto keys = connection.query(
        "SELECT (SELECT group_concat(x.name || ' ' || x.coll, ',') FROM pragma_index_xinfo(l.name) x WHERE x.key = 1) "
        "FROM pragma_index_list('videos') l WHERE l.\"unique\" = 1 AND l.origin IN ('pk', 'u')");
    if (!keys) return false;
    while (true) {
        auto more = (*keys)->step();
        if (!more || !*more) return false;
        if (as_string((*keys)->column_value(0)) == std::optional<std::string>("video_id BINARY")) return true;
    }
}

bool picks_latest_runs_per_video(Connection& connection) {
    bool shadows_rowid = false;
    if (!runs_keyed_by_video_and_run(connection, &shadows_rowid) || shadows_rowid) return false;
    // A table without rowids has no rowid column to name; preparing tells.
    return static_cast<bool>(connection.prepare("SELECT rowid FROM video_outputs LIMIT 0"));
}

bool narrows_nothing(const LibraryFilterSelection& selection) {
    return !selection.range_start && !selection.range_end && selection.drone_names.empty() &&
           selection.vtx_types.empty() && selection.object_keys.empty() && selection.location_keys.empty() &&
           selection.video_run_keys.empty();
}

namespace {

//! The list statement for `selection`. Unless `in_sql_order`, the ranked form leaves its rows
//! unordered, to be ordered here, which costs less than SQLite's sort of whole rows; `ordered_here`
//! tells which. `names_apart` (when given and set) asks for the rows without their file names,
//! and is cleared where the statement joins them after all.
Result<std::string> filtered_videos_statement(Connection& connection, const LibraryFilterSelection& selection,
                                              bool in_sql_order, bool* ordered_here, bool* names_apart = nullptr) {
    auto latest_runs = filter_canonicalization::resolve_latest_runs(
        connection, selection, videos_possibly_in_range_sql(connection, selection.range_start, selection.range_end));
    if (!latest_runs) return fail(latest_runs.error());
    const std::string range =
        filters::build_range_and_clause("rt.run_ts", selection.range_start, selection.range_end);
    const std::string where = range.empty() ? range : "WHERE 1 = 1" + range;
    const bool unordered = !in_sql_order && !latest_runs->condition.empty();
    if (ordered_here) *ordered_here = unordered;
    if (names_apart && !unordered) *names_apart = false;
    return video_list_sql(connection, *latest_runs, where,
                          unordered ? std::nullopt : std::optional<std::string_view>(""),
                          names_apart != nullptr && *names_apart);
}

}  // namespace

Result<std::string> filtered_videos_sql(Connection& connection, const LibraryFilterSelection& selection) {
    return filtered_videos_statement(connection, selection, false, nullptr);
}

namespace {

template <class Row>
Result<std::vector<Row>> load_filtered_rows(Connection& connection, const LibraryFilterSelection& selection,
                                            std::size_t expected_rows = 0) {
    constexpr std::string_view kQueryError = "Failed querying filtered videos: ";
    constexpr std::string_view kRowError = "Failed reading filtered videos row: ";
    bool ordered_here = false;
    bool names_apart = narrows_nothing(selection) && video_names_read_apart(connection);
    auto sql = filtered_videos_statement(connection, selection, false, &ordered_here, &names_apart);
    if (!sql) return fail(sql.error());
    bool ids_text = true;
    auto rows = run_video_list<Row>(connection, *sql, {}, kQueryError, kRowError, ordered_here ? &ids_text : nullptr,
                                    expected_rows);
    if (!rows || !ordered_here) return rows;
    if (!ids_text) {
        // Identifiers that are not text keep SQLite's order, and match their videos as SQLite does.
        auto ordered = filtered_videos_statement(connection, selection, true, nullptr);
        if (!ordered) return fail(ordered.error());
        return run_video_list<Row>(connection, *ordered, {}, kQueryError, kRowError);
    }
    if (names_apart) {
        if (auto named = fill_video_names(connection, *rows); !named) {
            return fail(std::string(kQueryError) + named.error());
        }
    }
    sort_as_video_list(*rows);
    return rows;
}

}  // namespace

Result<std::vector<VideoRunRow>> load_filtered_videos(Connection& connection, const LibraryFilterSelection& selection) {
    return load_filtered_rows<VideoRunRow>(connection, selection);
}

Result<std::vector<VideoRunBrief>> load_filtered_run_briefs(Connection& connection,
                                                            const LibraryFilterSelection& selection,
                                                            std::size_t expected_rows) {
    return load_filtered_rows<VideoRunBrief>(connection, selection, expected_rows);
}

Result<std::vector<VideoRunRow>> fetch_filtered_videos(const DatabaseLocation& location,
                                                       const LibraryFilterSelection& selection) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return load_filtered_videos(*session->connection, selection);
}

Result<std::vector<VideoRunBrief>> fetch_filtered_run_briefs(const DatabaseLocation& location,
                                                             const LibraryFilterSelection& selection,
                                                             std::size_t expected_rows) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    return load_filtered_run_briefs(*session->connection, selection, expected_rows);
}

Result<std::vector<VideoRunRow>> load_bucket_videos(const DatabaseLocation& location,
                                                    const LibraryFilterSelection& selection, ChartBucket bucket,
                                                    std::string_view bucket_key) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    // Only runs inside the bucket (or its exact second) can match: narrowing the range to them
    // lets the query skip the other videos.
    LibraryFilterSelection narrowed = selection;
    const auto in_bucket = bucket_key_bounds(chart_bucket_pattern(bucket), bucket_key);
    const auto in_second = bucket_key_bounds(kSecondBucketPattern, bucket_key);
    if (in_bucket || in_second) {
        const std::int64_t lo = std::min(in_bucket ? in_bucket->first : in_second->first,
                                         in_second ? in_second->first : in_bucket->first);
        const std::int64_t hi = std::max(in_bucket ? in_bucket->second : in_second->second,
                                         in_second ? in_second->second : in_bucket->second);
        narrowed.range_start = selection.range_start ? std::max(*selection.range_start, lo) : lo;
        narrowed.range_end = selection.range_end ? std::min(*selection.range_end, hi) : hi;
    }
    auto latest_runs = filter_canonicalization::resolve_latest_runs(
        connection, narrowed, videos_possibly_in_range_sql(connection, narrowed.range_start, narrowed.range_end));
    if (!latest_runs) return fail(latest_runs.error());
    const std::string range =
        filters::build_range_and_clause("rt.run_ts", narrowed.range_start, narrowed.range_end);
    const std::string where = "WHERE (" + bucket_expr(bucket) +
                              " = ?1 OR strftime('%Y-%m-%d %H:%M:%S', rt.run_ts, 'unixepoch') = ?1)" + range;
    const std::string sql = video_list_sql(connection, *latest_runs, where, " LIMIT 200");
    return run_video_list(connection, sql, {bucket_key}, "Failed querying bucket videos: ",
                          "Failed reading bucket videos row: ");
}

namespace {

//! The processed files statement, ordered by path in SQL unless `ordered_here`. With
//! `names_apart` (only where ordered here), the file names, paths and times last seen are left
//! to fill_video_names.
std::string processed_files_sql(const ListColumns& probed, const filter_canonicalization::LatestRunsCte& latest_runs,
                                bool ordered_here, bool names_apart = false) {
    const std::string& duration = probed.duration;
    const std::string& summary = probed.summary;
    const std::string& keyframe = probed.keyframe;
    const std::string& thumbnail = probed.thumbnail;
    const std::string columns = duration + " AS video_duration_seconds, " + list_text(latest_runs, summary) +
                                " AS video_summary, " + list_text(latest_runs, keyframe) + " AS keyframe_timestamp, " +
                                list_text(latest_runs, thumbnail) + " AS thumbnail_uri";
    // As in the video list: keyed runs take their time one by one, otherwise
    // the events are grouped, which also merges duplicate rows of one run.
    // The other forms read the latest runs first and keep them.
    const std::string run_times =
        latest_runs.with_rowid
            ? std::string(latest_runs.condition.empty() ? ", run_times AS MATERIALIZED"
                                                        : ", run_times AS NOT MATERIALIZED") +
                  " ( SELECT vo.video_id, vo.run_id, CAST(" + latest_runs.run_time_sql(probed.inner_run_ts) +
                  " AS INTEGER) AS run_ts, " + columns + " " + latest_runs.outputs_from()
            : ", run_times AS ( SELECT vo.video_id, vo.run_id, CAST(COALESCE(MIN(CAST(ret.absolute_event_ts AS "
              "INTEGER)), " +
                  probed.inner_run_ts + ") AS INTEGER) AS run_ts, " + columns + " " + latest_runs.outputs_from() +
                  " LEFT JOIN run_event_extractions ret ON ret.video_id = vo.video_id AND ret.run_id = "
                  "vo.run_id GROUP BY vo.video_id, vo.run_id, " +
                  duration + ", " + summary + ", " + keyframe + ", " + thumbnail;
    std::string sql = latest_runs.sql + run_times + " ) SELECT rt.video_id, rt.run_id, ";
    sql += names_apart ? "'' AS input_file_name, NULL AS input_path, NULL AS last_seen_at, "
                       : "COALESCE(v.input_file_name, rt.video_id) AS input_file_name, v.input_path, "
                         "CAST(v.last_seen_at AS INTEGER) AS last_seen_at, ";
    sql += "rt.run_ts, rt.video_duration_seconds, rt.video_summary, rt.keyframe_timestamp, rt.thumbnail_uri FROM "
           "run_times rt";
    if (!names_apart) sql += " LEFT JOIN videos v ON v.video_id = rt.video_id";
    if (!ordered_here) sql += " ORDER BY lower(COALESCE(v.input_path, v.input_file_name, rt.video_id)), rt.video_id";
    return sql;
}

//! The files of the statement. With `ordered_here`, nothing when a row's
//! identifier or path is not stored as text, so that SQLite's order across
//! storage classes decides.
Result<std::optional<std::vector<ProcessedFileRow>>> read_processed_files(Connection& connection,
                                                                         const std::string& sql, bool ordered_here,
                                                                         std::size_t expected_rows) {
    using Files = std::optional<std::vector<ProcessedFileRow>>;
    auto rows = connection.query(sql);
    if (!rows) {
        if (is_missing_table_error(rows.error()) && !holds_runs_table(connection)) return Files(std::in_place);
        return fail("Failed querying processed files: " + rows.error());
    }
    ChunkedVector<ProcessedFileRow> out(expected_rows);
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading processed files row: " + more.error());
        if (!*more) break;
        const Statement& row = **rows;
        if (ordered_here && (!identifiers_are_text(row, {0, 2}) || (row.column_type(3) != ValueType::Text &&
                                                                     row.column_type(3) != ValueType::Null))) {
            return Files();
        }
        auto video_id = as_string(row.column_value(0));
        auto run_id = as_string(row.column_value(1));
        if (!video_id || video_id->empty() || !run_id || run_id->empty()) continue;
        ProcessedFileRow file;
        file.video_id = std::move(*video_id);
        file.run_id = std::move(*run_id);
        file.input_file_name = as_string(row.column_value(2)).value_or("-");
        file.input_path = as_string(row.column_value(3));
        file.last_seen_at = as_i64(row.column_value(4));
        file.run_ts = as_i64(row.column_value(5));
        file.video_duration_seconds = as_f64(row.column_value(6));
        file.video_summary = trimmed_text(row.column_value(7));
        file.keyframe_timestamp = trimmed_text(row.column_value(8));
        file.thumbnail_uri = trimmed_text(row.column_value(9));
        out.push_back(std::move(file));
    }
    return Files(std::move(out).take());
}

//! The files in the statement's order: the path (else the file name, which
//! is the identifier where the video has no row), ASCII letters folded to
//! lower case as SQLite's lower() folds them, bytes compared; then the video
//! identifier. The folded paths are made once, in one buffer.
void sort_by_path(std::vector<ProcessedFileRow>& files) {
    std::size_t bytes = 0;
    for (const auto& file : files) bytes += (file.input_path ? *file.input_path : file.input_file_name).size();
    std::string folded;
    folded.reserve(bytes);
    std::vector<std::string_view> paths;
    paths.reserve(files.size());
    for (const auto& file : files) {
        const std::string& path = file.input_path ? *file.input_path : file.input_file_name;
        const std::size_t start = folded.size();
        for (const char c : path) folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        paths.emplace_back(folded.data() + start, path.size());
    }
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // string_view compares its bytes as unsigned char, as SQLite does.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const int c = paths[a].compare(paths[b]); c != 0) return c < 0;
        return files[a].video_id < files[b].video_id;
    });
    permute_in_place(files, order);
}

}  // namespace

Result<std::vector<ProcessedFileRow>> load_processed_files(const DatabaseLocation& location,
                                                           std::size_t expected_rows, ProcessedFilesOrder order) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    const ListColumns probed = resolve_list_columns(connection);
    auto latest_runs = filter_canonicalization::resolve_latest_runs(connection, LibraryFilterSelection{});
    if (!latest_runs) return fail(latest_runs.error());
    // The ranked form's rows are ordered here, as the statement would order them. Its names come
    // from one read of the videos, as the whole list's do: a lookup per row costs more.
    if (!latest_runs->condition.empty()) {
        const bool names_apart = video_names_read_apart(connection);
        auto files = read_processed_files(connection, processed_files_sql(probed, *latest_runs, true, names_apart),
                                          true, expected_rows);
        if (!files) return fail(files.error());
        bool texts = true;
        if (*files && names_apart) {
            if (auto named = fill_video_names(connection, **files, &texts); !named) {
                return fail("Failed querying processed files: " + named.error());
            }
        }
        if (*files && texts) {
            if (order == ProcessedFilesOrder::ByPath) sort_by_path(**files);
            return std::move(**files);
        }
    }
    auto files =
        read_processed_files(connection, processed_files_sql(probed, *latest_runs, false), false, expected_rows);
    if (!files) return fail(files.error());
    return std::move(**files);
}

namespace {

//! The list CTE of the filter options: an empty selection, so only the
//! minimum-duration rule narrows the runs.
Result<std::string> list_cte(Connection& connection) {
    auto latest = filter_canonicalization::resolve_latest_runs(connection, LibraryFilterSelection{});
    if (!latest) return fail(latest.error());
    return std::move(latest->sql);
}

bool tolerated(const std::string& message, std::initializer_list<std::string_view> columns) {
    if (is_missing_table_error(message)) return true;
    for (auto column : columns) {
        if (contains(message, column)) return true;
    }
    return false;
}

//! Runs a list query after a fresh list CTE; column 0 read as text, trimmed,
//! blanks and unreadable cells skipped.
Result<std::vector<std::string>> read_trimmed_list(Connection& connection, const std::string& select,
                                                   std::string_view query_error, std::string_view row_error,
                                                   std::initializer_list<std::string_view> tolerated_columns = {}) {
    auto cte = list_cte(connection);
    if (!cte) return fail(cte.error());
    auto rows = connection.query(*cte + " " + select);
    if (!rows) {
        if (tolerated(rows.error(), tolerated_columns)) return std::vector<std::string>();
        return fail(std::string(query_error) + rows.error());
    }
    std::vector<std::string> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail(std::string(row_error) + more.error());
        if (!*more) break;
        if (auto text = as_trimmed_string((*rows)->column_value(0))) out.push_back(std::move(*text));
    }
    return out;
}

//! The three totals from one pass over the runs in the latest-run order:
//! the first run of each video is the one the plain latest-runs expression
//! picks (the schema's latest-run index gives this order without a sort).
//! Nothing when the table is keyed otherwise or the pass fails; the caller
//! then runs the statement over the expression itself.
std::optional<FilterOptions> totals_in_one_pass(Connection& connection, const std::string& visible_condition,
                                                const std::string& hidden_condition) {
    if (!runs_keyed_by_video_and_run(connection)) return std::nullopt;
    auto rows = connection.query("SELECT vo.video_id, CASE WHEN " + visible_condition +
                                 " THEN 1 ELSE 0 END, CASE WHEN " + hidden_condition +
                                 " THEN 1 ELSE 0 END FROM video_outputs vo ORDER BY vo.video_id, COALESCE(" +
                                 run_timestamp_expr("vo.created_at") + ", 0) DESC, vo.run_id DESC");
    if (!rows) return std::nullopt;
    FilterOptions totals;
    std::optional<Value> current_video;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return std::nullopt;
        if (!*more) break;
        Value video = (*rows)->column_value(0);
        if (current_video && *current_video == video) continue;
        totals.total_runs += as_i64((*rows)->column_value(1)).value_or(0);
        totals.hidden_videos += as_i64((*rows)->column_value(2)).value_or(0);
        current_video = std::move(video);
    }
    totals.total_videos = totals.total_runs;
    return totals;
}

Status load_totals(Connection& connection, FilterOptions& options) {
    auto plain = latest_runs_cte_sql_with_required_predicate({}, {}, {}, {}, std::nullopt);
    if (!plain) return fail(plain.error());
    const double minimum = current_min_run_duration();
    auto visible = min_duration_predicate_with(connection, "vo", minimum);
    if (!visible) return fail(visible.error());
    const std::string visible_condition = visible->value_or("1 = 1");
    auto duration = resolve_video_duration_column(connection, "vo");
    if (!duration) return fail(duration.error());
    const std::string hidden_condition =
        *duration == "NULL" ? std::string("0 = 1")
                            : "(" + *duration + " IS NOT NULL AND CAST(" + *duration +
                                  " AS REAL) < " + format_plain_decimal(minimum) + ")";
    // The newest run of every video, whatever it passes.
    std::string newest = *plain + " SELECT ";
    std::string from =
        " FROM latest_runs lr JOIN video_outputs vo ON vo.video_id = lr.video_id AND vo.run_id = lr.run_id";
    if (ranks_latest_runs(connection)) {
        LatestRunFilter filter;
        filter.from_newest_runs = newest_run_indexes_present(connection);
        auto ranked = latest_runs_ranked_sql(filter);
        if (!ranked) return fail(ranked.error());
        newest = ranked->sql + " SELECT ";
        from = ranked->keyed ? " FROM " + latest_runs_rows_sql(ranked->newest, "vo.video_duration_seconds") + " vo"
                             : " FROM video_outputs vo WHERE " + ranked->condition;
    } else if (auto totals = totals_in_one_pass(connection, visible_condition, hidden_condition)) {
        options.total_runs = totals->total_runs;
        options.total_videos = totals->total_videos;
        options.hidden_videos = totals->hidden_videos;
        return {};
    }
    auto rows = connection.query(newest + "SUM(CASE WHEN " + visible_condition +
                                 " THEN 1 ELSE 0 END) AS total_runs, SUM(CASE WHEN " + visible_condition +
                                 " THEN 1 ELSE 0 END) AS total_videos, SUM(CASE WHEN " + hidden_condition +
                                 " THEN 1 ELSE 0 END) AS hidden_videos" + from);
    if (!rows) {
        if (is_missing_table_error(rows.error())) return {};
        return fail("Failed querying totals: " + rows.error());
    }
    auto row = (*rows)->step();
    if (!row) return fail("Failed reading totals row: " + row.error());
    if (!*row) return {};
    options.total_runs = as_i64((*rows)->column_value(0)).value_or(0);
    options.total_videos = as_i64((*rows)->column_value(1)).value_or(0);
    options.hidden_videos = as_i64((*rows)->column_value(2)).value_or(0);
    return {};
}

Status load_event_types(Connection& connection, FilterOptions& options) {
    auto cte = list_cte(connection);
    if (!cte) return fail(cte.error());
    auto rows = connection.query(*cte +
                                 " SELECT DISTINCT ree.event_key FROM run_event_extractions ree JOIN latest_runs lr ON "
                                 "lr.video_id = ree.video_id AND lr.run_id = ree.run_id WHERE ree.event_key IS NOT "
                                 "NULL AND trim(ree.event_key) <> ''");
    if (!rows) {
        if (is_missing_table_error(rows.error())) return {};
        return fail("Failed querying event type list: " + rows.error());
    }
    std::set<std::string> keys;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading event type list row: " + more.error());
        if (!*more) break;
        if (auto key = as_string((*rows)->column_value(0))) keys.insert(std::move(*key));
    }
    options.event_types.assign(keys.begin(), keys.end());
    return {};
}

Status load_metric_names(Connection& connection, FilterOptions& options) {
    auto cte = list_cte(connection);
    if (!cte) return fail(cte.error());
    auto rows = connection.query(*cte +
                                 " SELECT DISTINCT mr.metric_name FROM run_osd_metric_ranges mr JOIN latest_runs lr ON "
                                 "lr.video_id = mr.video_id AND lr.run_id = mr.run_id ORDER BY mr.metric_name");
    std::vector<std::string> names;
    if (!rows) {
        if (!is_missing_table_error(rows.error())) return fail("Failed querying metric list: " + rows.error());
    } else {
        while (true) {
            auto more = (*rows)->step();
            if (!more) return fail("Failed reading metric list row: " + more.error());
            if (!*more) break;
            names.push_back(as_string((*rows)->column_value(0)).value_or("unknown"));
        }
    }

    auto duration = resolve_video_duration_column(connection, "vo");
    const std::string column = duration ? *duration : std::string("NULL");
    if (column != "NULL") {
        auto fresh = list_cte(connection);
        if (!fresh) return fail(fresh.error());
        auto found = connection.query(*fresh +
                                      " SELECT 1 FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = "
                                      "vo.video_id AND lr.run_id = vo.run_id WHERE CAST(" +
                                      column + " AS REAL) > 0 LIMIT 1");
        if (!found) {
            if (!tolerated(found.error(), {"no such column: vo.video_duration_seconds"})) {
                return fail("Failed querying duration-backed metrics: " + found.error());
            }
        } else {
            auto row = (*found)->step();
            if (!row) return fail("Failed reading duration metric row: " + row.error());
            if (*row) names.emplace_back("flight_time_duration");
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    options.metric_names = std::move(names);
    return {};
}

Status load_event_counts(Connection& connection, FilterOptions& options) {
    auto cte = list_cte(connection);
    if (!cte) return fail(cte.error());
    auto rows = connection.query(
        *cte +
        " SELECT ree.event_key, COUNT(*) AS count FROM run_event_extractions ree JOIN latest_runs lr ON lr.video_id = "
        "ree.video_id AND lr.run_id = ree.run_id WHERE ree.event_key IS NOT NULL AND trim(ree.event_key) <> '' GROUP "
        "BY ree.event_key ORDER BY count DESC, ree.event_key");
    if (!rows) {
        if (is_missing_table_error(rows.error())) return {};
        return fail("Failed querying event type trend: " + rows.error());
    }
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading event type row: " + more.error());
        if (!*more) break;
        options.event_type_counts.push_back({as_string((*rows)->column_value(0)).value_or("unknown"),
                                             as_i64((*rows)->column_value(1)).value_or(0)});
    }
    return {};
}

//! The condition for a value of `column` to be listed: not blank, and for a
//! drone name a name key that is not blank (a name such as "_" would filter
//! nothing when chosen).
std::string listed_value_condition(std::string_view column) {
    const std::string c(column);
    if (c == "vo.drone_name") return filters::normalized_sql_expr(c) + " <> ''";
    return c + " IS NOT NULL AND trim(" + c + ") <> ''";
}

std::string raw_list_select(std::string_view column) {
    const std::string c(column);
    return "SELECT DISTINCT trim(" + c + ") AS " + c.substr(c.find('.') + 1) +
           " FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = vo.video_id AND lr.run_id = vo.run_id WHERE " +
           listed_value_condition(c) + " ORDER BY lower(trim(" + c + ")), trim(" + c + ")";
}

//! The drone value C and the condition of the drone list: canonical display
//! names with ignored names left out when the group tables exist, else raw.
Result<std::pair<std::string, std::string>> canonical_drone_value_and_filter(bool groups_exist) {
    const std::string present = listed_value_condition("vo.drone_name");
    if (!groups_exist) return std::pair<std::string, std::string>("trim(vo.drone_name)", present);
    auto canonical = filter_canonicalization::canonicalized_filter_value_expr("vo.drone_name", "drone_name");
    if (!canonical) return fail(canonical.error());
    auto not_ignored = filter_canonicalization::ignored_filter_value_predicate("vo.drone_name", "drone_name");
    if (!not_ignored) return fail(not_ignored.error());
    return std::pair<std::string, std::string>(std::move(*canonical), present + " AND " + *not_ignored);
}

Result<std::string> canonical_drone_list_select(bool groups_exist) {
    auto drone = canonical_drone_value_and_filter(groups_exist);
    if (!drone) return fail(drone.error());
    const auto& [value, condition] = *drone;
    return "SELECT DISTINCT " + value +
           " AS drone_name FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = vo.video_id AND lr.run_id = "
           "vo.run_id WHERE " +
           condition + " ORDER BY lower(" + value + "), " + value;
}

std::string extraction_list_select(std::string_view table, std::string_view alias, std::string_view column) {
    const std::string key = std::string(alias) + "." + std::string(column);
    return "SELECT DISTINCT trim(" + key + ") AS " + std::string(column) + " FROM " + std::string(table) + " " +
           std::string(alias) + " JOIN latest_runs lr ON lr.video_id = " + std::string(alias) +
           ".video_id AND lr.run_id = " + std::string(alias) + ".run_id WHERE " + key + " IS NOT NULL AND trim(" +
           key + ") <> '' ORDER BY lower(trim(" + key + ")), trim(" + key + ")";
}

//! The lists one by one, each after its own list CTE, with the tolerated
//! errors of every step (older databases lacking a table or column).
Status load_lists_step_by_step(Connection& connection, FilterOptions& options) {
    if (auto done = load_event_types(connection, options); !done) return fail(done.error());

    auto objects = read_trimmed_list(connection,
                                     extraction_list_select("run_object_extractions", "roe", "object_key"),
                                     "Failed querying object list: ", "Failed reading object list row: ");
    if (!objects) return fail(objects.error());
    options.object_keys = std::move(*objects);
    auto locations = read_trimmed_list(connection,
                                       extraction_list_select("run_location_extractions", "rle", "location_key"),
                                       "Failed querying location list: ", "Failed reading location list row: ");
    if (!locations) return fail(locations.error());
    options.location_keys = std::move(*locations);

    if (auto done = load_metric_names(connection, options); !done) return fail(done.error());

    auto groups = filter_canonicalization::canonicalization_tables_exist(connection);
    if (!groups) return fail(groups.error());
    auto drone_select = canonical_drone_list_select(*groups);
    if (!drone_select) return fail(drone_select.error());
    auto drones = read_trimmed_list(connection, *drone_select, "Failed querying drone list: ",
                                    "Failed reading drone list row: ", {"no such column: vo.drone_name"});
    if (!drones) return fail(drones.error());
    options.drone_names = std::move(*drones);
    auto raw_drones = read_trimmed_list(connection, raw_list_select("vo.drone_name"),
                                        "Failed querying raw drone list: ", "Failed reading raw drone list row: ",
                                        {"no such column: vo.drone_name"});
    if (!raw_drones) return fail(raw_drones.error());
    options.raw_drone_names = std::move(*raw_drones);
    auto vtx = read_trimmed_list(connection, raw_list_select("vo.vtx_type"), "Failed querying vtx_type list: ",
                                 "Failed reading vtx_type list row: ", {"no such column: vo.vtx_type"});
    if (!vtx) return fail(vtx.error());
    options.vtx_types = std::move(*vtx);

    return load_event_counts(connection, options);
}

// Row kinds of the one-pass list statement.
enum ListKind : std::int64_t {
    kEventKind = 1,
    kObjectKind,
    kLocationKind,
    kMetricKind,
    kDurationKind,
    kDroneKind,
    kRawDroneKind,
    kVtxKind,
};

//! One member of the one-pass statement over a value V ordered by lower(V), V.
std::string ordered_list_member(ListKind kind, const std::string& value, const std::string& from_where) {
    return "SELECT DISTINCT " + std::to_string(kind) + ", " + value + ", NULL, lower(" + value + "), " + value +
           " " + from_where;
}

//! The event keys of the latest runs and their counts from one row per
//! event, counted here: SQLite's grouping would sort every event first.
//! Keys group and order as SQLite has them (each text by its bytes, a blob
//! apart and after every text, as "unknown"). Nothing on a failure or for a
//! numeric key, which SQLite would compare by value.
bool count_latest_events(Connection& connection, const std::string& sql, FilterOptions& lists) {
    auto rows = connection.query(sql);
    if (!rows) return false;
    std::unordered_map<std::string, std::int64_t> texts;
    std::unordered_map<std::string, std::int64_t> blobs;  // by their bytes
    while (true) {
        auto more = (*rows)->step();
        if (!more) return false;
        if (!*more) break;
        Value key = (*rows)->column_value(0);
        if (std::string* text = key.if_text()) {
            ++texts[std::move(*text)];
        } else if (const processor::persistence::Blob* bytes = key.if_blob()) {
            ++blobs[std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())];
        } else {
            return false;
        }
    }
    struct Counted {
        const std::string* key;
        bool blob;
        std::int64_t count;
    };
    std::vector<Counted> counted;
    counted.reserve(texts.size() + blobs.size());
    for (const auto& [text, count] : texts) counted.push_back({&text, false, count});
    for (const auto& [bytes, count] : blobs) counted.push_back({&bytes, true, count});
    std::sort(counted.begin(), counted.end(), [](const Counted& a, const Counted& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.blob != b.blob) return b.blob;
        return *a.key < *b.key;
    });
    for (const Counted& entry : counted) {
        lists.event_type_counts.push_back({entry.blob ? std::string("unknown") : *entry.key, entry.count});
        if (!entry.blob) lists.event_types.push_back(*entry.key);
    }
    std::sort(lists.event_types.begin(), lists.event_types.end());
    return true;
}

//! Every list of the filter options in one statement over one list CTE: rows
//! of (kind, value, count, sort key, sort key), each kind in the order its
//! own query would give; on a local database the event keys come from a
//! statement of their own (count_latest_events). Nothing when the database
//! lacks a table or column the statement reads, or on any other failure:
//! the caller then runs the lists one by one, which also gives the exact
//! error of the failing step.
std::optional<FilterOptions> load_lists_in_one_pass(Connection& connection) {
    auto groups = filter_canonicalization::canonicalization_tables_exist(connection);
    if (!groups) return std::nullopt;
    auto drone_select = canonical_drone_value_and_filter(*groups);
    if (!drone_select) return std::nullopt;
    auto cte = filter_canonicalization::resolve_latest_runs(connection, LibraryFilterSelection{});
    if (!cte) return std::nullopt;
    auto duration = resolve_video_duration_column(connection, "vo");
    const std::string duration_column = duration ? *duration : std::string("NULL");

    // The ranked form tests each run where it meets it; the others read the
    // latest runs once, materialized by the statement.
    const bool ranked = !cte->condition.empty();
    // Each distinct key of an extraction table is listed when any of its rows
    // belongs to a latest run; the lookup stops at the first such row.
    auto in_latest_run = [&](std::string_view table, std::string_view column, std::string_view outer) {
        const std::string matching = "x." + std::string(column) + " IS " + std::string(outer);
        if (ranked) {
            return "EXISTS (SELECT 1 FROM " + std::string(table) +
                   " x JOIN video_outputs vo ON vo.video_id = x.video_id AND vo.run_id = x.run_id WHERE " + matching +
                   " AND (" + cte->condition + "))";
        }
        return "EXISTS (SELECT 1 FROM " + std::string(table) +
               " x JOIN latest_runs lr ON lr.video_id = x.video_id AND lr.run_id = x.run_id WHERE " + matching + ")";
    };
    // The distinct keys of a table. Our schema indexes each of these columns,
    // so the ranked form walks from one key to the next instead of reading
    // every row.
    auto distinct_keys = [&](std::string_view table, std::string_view column) {
        const std::string t(table);
        const std::string c(column);
        if (!ranked) return "(SELECT DISTINCT " + c + " FROM " + t + ")";
        return "(WITH RECURSIVE walk(v) AS (SELECT MIN(" + c + ") FROM " + t + " UNION ALL SELECT (SELECT MIN(" + c +
               ") FROM " + t + " WHERE " + c + " > walk.v) FROM walk WHERE walk.v IS NOT NULL) SELECT v AS " + c +
               " FROM walk WHERE v IS NOT NULL)";
    };
    auto extraction = [&](std::string_view table, std::string_view alias, std::string_view column) {
        const std::string a(alias);
        const std::string c(column);
        const std::string key = a + "." + c;
        return std::pair<std::string, std::string>(
            "trim(" + key + ")", "FROM " + distinct_keys(table, column) + " " + a + " WHERE " + key +
                                     " IS NOT NULL AND trim(" + key + ") <> '' AND " +
                                     in_latest_run(table, column, key));
    };
    // The drone and VTX lists read each distinct pair of values once, under
    // the alias their expressions use, so that the canonical name is looked
    // up per distinct name rather than per video.
    const std::string from_outputs = "FROM latest_outputs vo WHERE ";
    auto raw = [&](std::string_view column) {
        const std::string c(column);
        return std::pair<std::string, std::string>("trim(" + c + ")", from_outputs + listed_value_condition(c));
    };

    // Read in table order: the drone name index would visit the runs out of order.
    const std::string latest_outputs =
        cte->keyed ? "FROM " + cte->runs_with("vo.drone_name, vo.vtx_type") + " vo"
        : ranked   ? "FROM video_outputs vo NOT INDEXED WHERE " + cte->condition
                   : cte->outputs_joined();
    // The events of the latest runs in the order of their index, where the latest runs come in it;
    // the keyed form joins each part of the latest runs where it reads them, not a copy of them all.
    const std::string latest_events =
        ranked && !cte->keyed
            ? "FROM video_outputs vo CROSS JOIN run_event_extractions ree ON ree.video_id = vo.video_id AND "
              "ree.run_id = vo.run_id WHERE (" +
                  cte->condition + ") AND "
            : "FROM " + (cte->keyed ? cte->runs_with("vo.video_id, vo.run_id") : std::string("latest_runs")) +
                  " lr CROSS JOIN run_event_extractions ree ON ree.video_id = lr.video_id AND ree.run_id = "
                  "lr.run_id WHERE ";
    const std::string listed_events = latest_events + "ree.event_key IS NOT NULL AND trim(ree.event_key) <> ''";
    const bool count_here = !connection.gathers_batches();
    std::string sql = cte->sql +
                      ", latest_outputs AS (SELECT DISTINCT vo.drone_name AS drone_name, vo.vtx_type AS vtx_type " +
                      latest_outputs +
                      ") SELECT * FROM (SELECT 0 AS kind, NULL AS value, NULL AS count, NULL AS first_key, NULL AS "
                      "second_key WHERE 0";
    if (!count_here) {
        sql += " UNION ALL SELECT " + std::to_string(kEventKind) +
               ", ree.event_key, COUNT(*), -COUNT(*), ree.event_key " + listed_events + " GROUP BY ree.event_key";
    }
    const auto objects = extraction("run_object_extractions", "roe", "object_key");
    sql += " UNION ALL " + ordered_list_member(kObjectKind, objects.first, objects.second);
    const auto locations = extraction("run_location_extractions", "rle", "location_key");
    sql += " UNION ALL " + ordered_list_member(kLocationKind, locations.first, locations.second);
    sql += " UNION ALL SELECT " + std::to_string(kMetricKind) +
           ", mr.metric_name, NULL, NULL, NULL FROM " + distinct_keys("run_osd_metric_ranges", "metric_name") +
           " mr WHERE " +
           in_latest_run("run_osd_metric_ranges", "metric_name", "mr.metric_name");
    if (duration_column != "NULL") {
        const std::string lasting = "CAST(" + duration_column + " AS REAL) > 0";
        sql += " UNION ALL SELECT " + std::to_string(kDurationKind) +
               ", NULL, NULL, NULL, NULL WHERE EXISTS (SELECT 1 " +
               (ranked ? cte->outputs_where(lasting) : cte->outputs_joined() + " WHERE " + lasting) + ")";
    }
    sql += " UNION ALL " + ordered_list_member(kDroneKind, drone_select->first, from_outputs + drone_select->second);
    const auto raw_drones = raw("vo.drone_name");
    sql += " UNION ALL " + ordered_list_member(kRawDroneKind, raw_drones.first, raw_drones.second);
    const auto vtx = raw("vo.vtx_type");
    sql += " UNION ALL " + ordered_list_member(kVtxKind, vtx.first, vtx.second);
    sql += ") ORDER BY kind, first_key, second_key";

    auto rows = connection.query(sql);
    if (!rows) return std::nullopt;
    FilterOptions lists;
    std::set<std::string> event_keys;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return std::nullopt;
        if (!*more) break;
        const Statement& row = **rows;
        const auto kind = as_i64(row.column_value(0)).value_or(0);
        switch (kind) {
            case kEventKind: {
                auto key = as_string(row.column_value(1));
                if (key) event_keys.insert(*key);
                lists.event_type_counts.push_back(
                    {key.value_or("unknown"), as_i64(row.column_value(2)).value_or(0)});
                break;
            }
            case kMetricKind: lists.metric_names.push_back(as_string(row.column_value(1)).value_or("unknown")); break;
            case kDurationKind: lists.metric_names.emplace_back("flight_time_duration"); break;
            default: {
                auto text = as_trimmed_string(row.column_value(1));
                if (!text) break;
                std::vector<std::string>* list = kind == kObjectKind     ? &lists.object_keys
                                                 : kind == kLocationKind ? &lists.location_keys
                                                 : kind == kDroneKind    ? &lists.drone_names
                                                 : kind == kRawDroneKind ? &lists.raw_drone_names
                                                 : kind == kVtxKind      ? &lists.vtx_types
                                                                         : nullptr;
                if (list != nullptr) list->push_back(std::move(*text));
            }
        }
    }
    if (count_here) {
        if (!count_latest_events(connection, cte->sql + " SELECT ree.event_key " + listed_events, lists)) {
            return std::nullopt;
        }
    } else {
        lists.event_types.assign(event_keys.begin(), event_keys.end());
    }
    std::sort(lists.metric_names.begin(), lists.metric_names.end());
    lists.metric_names.erase(std::unique(lists.metric_names.begin(), lists.metric_names.end()),
                             lists.metric_names.end());
    return lists;
}

}  // namespace

Result<FilterOptions> load_filter_options(const DatabaseLocation& location) {
    auto session = open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    FilterOptions options;
    if (auto done = load_totals(connection, options); !done) return fail(done.error());
    if (auto lists = load_lists_in_one_pass(connection)) {
        lists->total_runs = options.total_runs;
        lists->total_videos = options.total_videos;
        lists->hidden_videos = options.hidden_videos;
        return std::move(*lists);
    }
    if (auto done = load_lists_step_by_step(connection, options); !done) return fail(done.error());
    return options;
}

Result<FilterOptions> fetch_filter_options(const DatabaseLocation& location) { return load_filter_options(location); }

}  // namespace orvane::core::service
