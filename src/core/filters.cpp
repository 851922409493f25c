/*
 * Turns lists of user-selected filter values into SQL text for queries over runs. Values pass
 * through a normaliser that drops blanks, sorts and removes duplicates, then through literal
 * quoting, and end up in IN lists that compare against a column normalised the same way in SQL.
 * The categories of a selection are joined with OR, and a required predicate can then be added
 * with AND. Nothing here touches a database or keeps state. A value that cannot be quoted fails
 * the whole build, while an empty selection yields no condition.
 */
#include "core/filters.hpp"

#include <algorithm>

#include "processor/persistence/name_key.hpp"
#include "util/text.hpp"

namespace orvane::core::filters {
namespace {

// Takes its argument by value so callers can move their list in. The sort has to come first,
// because std::unique removes only adjacent duplicates; it also makes the generated SQL
// independent of input order.
std::vector<std::string> sorted_unique(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Duplicates are removed after trimming and lower-casing, so " Car" and "car" give the single key
// "car". The result must stay in step with the lower(trim(COALESCE(...))) expressions in
// build_filter_condition, or selected values stop matching.
std::vector<std::string> normalize_keys(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        std::string_view trimmed = trim(value);
        if (trimmed.empty()) continue;
        out.push_back(to_ascii_lower(trimmed));
    }
    return sorted_unique(std::move(out));
}

// Stops at the first value that cannot be quoted, so no partial list escapes. An empty input gives
// an empty string.
Result<std::string> join_quoted(const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t index = 0; index < values.size(); ++index) {
        auto quoted = quote_sql_literal(values[index]);
        if (!quoted) return fail(quoted.error());
        if (index > 0) joined += ", ";
        joined += *quoted;
    }
    return joined;
}

}  // namespace

// Returns the value with its surrounding quotes, doubling each inner single quote: O'Neil becomes
// 'O''Neil'. A NUL is refused rather than dropped, so the literal never differs silently from the
// value asked for.
Result<std::string> quote_sql_literal(std::string_view value) {
    if (value.find('\0') != std::string_view::npos) return fail("Filter value must not contain a NUL character.");
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::string> normalize_filter_value(std::string_view value) {
    return processor::persistence::name_key(value);
}

// Drone names use the name key instead of normalize_keys, because their column is compared through
// name_key_sql. Names without a key are skipped.
std::vector<std::string> normalize_drone_names(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        if (auto normalized = normalize_filter_value(value)) out.push_back(std::move(*normalized));
    }
    return sorted_unique(std::move(out));
}

std::vector<std::string> normalize_vtx_types(const std::vector<std::string>& values) { return normalize_keys(values); }
std::vector<std::string> normalize_object_keys(const std::vector<std::string>& values) {
    return normalize_keys(values);
}
std::vector<std::string> normalize_location_keys(const std::vector<std::string>& values) {
    return normalize_keys(values);
}

std::string normalized_sql_expr(std::string_view column) { return processor::persistence::name_key_sql(column); }

// The expression is inserted as it stands, and only the values are quoted. An empty list would
// produce "IN ()", so build_filter_condition checks for that before calling.
Result<std::string> build_in_clause(std::string_view expression, const std::vector<std::string>& values) {
    auto joined = join_quoted(values);
    if (!joined) return fail(joined.error());
    return std::string(expression) + " IN (" + *joined + ")";
}

// Both bounds are inclusive and independent. Each part starts with " AND " so the result can be
// appended to an existing condition; with no bounds it is empty. The parentheses keep a compound
// expression whole beside the comparison.
std::string build_range_and_clause(std::string_view expression, std::optional<std::int64_t> start,
                                   std::optional<std::int64_t> end) {
    std::string out;
    if (start) out += " AND (" + std::string(expression) + ") >= " + std::to_string(*start);
    if (end) out += " AND (" + std::string(expression) + ") <= " + std::to_string(*end);
    return out;
}

std::string build_range_where_clause(std::string_view expression, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end) {
    std::string out = build_range_and_clause(expression, start, end);
    if (out.empty()) return out;
    // Cuts the first " AND " only: for t from 10 to 20 the result is "WHERE (t) >= 10 AND (t) <=
    // 20". Unlike build_filter_where_clause, it has no leading space.
    return "WHERE " + out.substr(std::string_view(" AND ").size());
}

// A run matches when at least one category matches, since the conditions are joined with OR. The
// result has no outer parentheses, so a caller adding AND must wrap it. No usable value in any
// category gives nullopt, meaning no restriction.
Result<std::optional<std::string>> build_filter_condition(std::string_view alias,
                                                          const std::vector<std::string>& drone_names,
                                                          const std::vector<std::string>& vtx_types,
                                                          const std::vector<std::string>& object_keys,
                                                          const std::vector<std::string>& location_keys) {
    const std::string a(alias);
    std::vector<std::string> conditions;
    if (auto drones = normalize_drone_names(drone_names); !drones.empty()) {
        auto clause = build_in_clause(normalized_sql_expr(a + ".drone_name"), drones);
        if (!clause) return fail(clause.error());
        conditions.push_back(std::move(*clause));
    }
    if (auto vtx = normalize_vtx_types(vtx_types); !vtx.empty()) {
        // COALESCE turns a NULL column into '', which matches nothing here because blank values
        // were dropped from the list.
        auto clause = build_in_clause("lower(trim(COALESCE(" + a + ".vtx_type, '')))", vtx);
        if (!clause) return fail(clause.error());
        conditions.push_back(std::move(*clause));
    }
    if (auto objects = normalize_object_keys(object_keys); !objects.empty()) {
        auto clause = build_in_clause("lower(trim(COALESCE(roe.object_key, '')))", objects);
        if (!clause) return fail(clause.error());
        // EXISTS keeps one row per run even when several of its objects match, where a join would
        // repeat it. Both ids are compared, so another run of the same video does not count.
        conditions.push_back("EXISTS (SELECT 1 FROM run_object_extractions roe WHERE roe.video_id = " + a +
                             ".video_id AND roe.run_id = " + a + ".run_id AND " + *clause + ")");
    }
    if (auto locations = normalize_location_keys(location_keys); !locations.empty()) {
        auto clause = build_in_clause("lower(trim(COALESCE(rle.location_key, '')))", locations);
        if (!clause) return fail(clause.error());
        conditions.push_back("EXISTS (SELECT 1 FROM run_location_extractions rle WHERE rle.video_id = " + a +
                             ".video_id AND rle.run_id = " + a + ".run_id AND " + *clause + ")");
    }
    if (conditions.empty()) return std::optional<std::string>();
    return std::optional<std::string>(join(conditions, " OR "));
}

Result<std::string> build_filter_where_clause(const std::vector<std::string>& drone_names,
                                              const std::vector<std::string>& vtx_types,
                                              const std::vector<std::string>& object_keys,
                                              const std::vector<std::string>& location_keys) {
    auto condition = build_filter_condition("vo", drone_names, vtx_types, object_keys, location_keys);
    if (!condition) return fail(condition.error());
    return *condition ? " WHERE " + **condition : std::string();
}

// With "a OR b" and required r the result is " WHERE (a OR b) AND r"; without the parentheses AND
// would bind tighter and let rows matching only a past r. The required text is not wrapped, so a
// top-level OR in it needs its own parentheses.
std::string append_required_where_clause(const std::string& where_clause, const std::optional<std::string>& required) {
    if (!required) return where_clause;
    if (where_clause.empty()) return " WHERE " + *required;
    constexpr std::string_view kWhere = " WHERE ";
    std::string_view conditions = where_clause;
    // The prefix is recognised only with its leading space, as build_filter_where_clause writes
    // it; a bare condition is accepted too.
    if (conditions.substr(0, kWhere.size()) == kWhere) conditions.remove_prefix(kWhere.size());
    return std::string(kWhere) + "(" + std::string(conditions) + ") AND " + *required;
}

// Ids are trimmed but keep their case, and repeated pairs are kept. A pair with either id blank is
// skipped; nullopt means no pair was left.
Result<std::optional<std::string>> build_video_run_key_rows(
    const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string rows;
    for (const auto& [video_id, run_id] : keys) {
        const std::string_view video = trim(video_id);
        const std::string_view run = trim(run_id);
        if (video.empty() || run.empty()) continue;
        auto quoted_video = quote_sql_literal(video);
        if (!quoted_video) return fail(quoted_video.error());
        auto quoted_run = quote_sql_literal(run);
        if (!quoted_run) return fail(quoted_run.error());
        // Tests the text built so far, not a position, because leading pairs may have been
        // skipped.
        if (!rows.empty()) rows += ", ";
        rows += "(" + *quoted_video + ", " + *quoted_run + ")";
    }
    if (rows.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(rows));
}

Result<std::optional<std::string>> build_video_run_key_predicate(
    std::string_view alias, const std::vector<std::pair<std::string, std::string>>& keys) {
    auto rows = build_video_run_key_rows(keys);
    // Passes on both a quoting error and the nullopt, so "IN (VALUES )" is never built. The caller
    // decides whether no keys means every run or none.
    if (!rows || !*rows) return rows;
    const std::string a(alias);
    return std::optional<std::string>("(" + a + ".video_id, " + a + ".run_id) IN (VALUES " + **rows + ")");
}

}  // namespace orvane::core::filters
