// Normalisation of selected filter values and the SQL text builders of the
// library filters. Values reach SQL text only through quote_sql_literal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace orvane::core::filters {

//! The value between single quotes with every inner quote doubled. Text
//! holding a NUL byte is refused: SQLite would end the statement there.
Result<std::string> quote_sql_literal(std::string_view value);

//! The name key of processor::persistence::name_key: runs of white space,
//! "_" and "-" as one space, trimmed, ASCII lower case; nothing when no other
//! character is left.
std::optional<std::string> normalize_filter_value(std::string_view value);

//! normalize_filter_value of each, sorted by bytes, without duplicates.
std::vector<std::string> normalize_drone_names(const std::vector<std::string>& values);
//! Trimmed, ASCII lower case, sorted by bytes, without duplicates or blanks.
std::vector<std::string> normalize_vtx_types(const std::vector<std::string>& values);
std::vector<std::string> normalize_object_keys(const std::vector<std::string>& values);
std::vector<std::string> normalize_location_keys(const std::vector<std::string>& values);

//! The SQL form of normalize_filter_value over a column expression (the one
//! the drone-name index is built on for "vo.drone_name").
std::string normalized_sql_expr(std::string_view column);

//! "{expression} IN ('a', 'b')"; the list is never empty.
Result<std::string> build_in_clause(std::string_view expression, const std::vector<std::string>& values);

//! "", or " AND (E) >= S" and/or " AND (E) <= T".
std::string build_range_and_clause(std::string_view expression, std::optional<std::int64_t> start,
                                   std::optional<std::int64_t> end);
//! "", or the same conditions beginning with "WHERE ".
std::string build_range_where_clause(std::string_view expression, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end);

//! One condition per filtered dimension over the runs of `alias`, OR-joined;
//! nothing when no dimension is filtered.
Result<std::optional<std::string>> build_filter_condition(std::string_view alias,
                                                          const std::vector<std::string>& drone_names,
                                                          const std::vector<std::string>& vtx_types,
                                                          const std::vector<std::string>& object_keys,
                                                          const std::vector<std::string>& location_keys);

//! "", or " WHERE " and that condition over `vo`.
Result<std::string> build_filter_where_clause(const std::vector<std::string>& drone_names,
                                              const std::vector<std::string>& vtx_types,
                                              const std::vector<std::string>& object_keys,
                                              const std::vector<std::string>& location_keys);

//! The clause with `required` holding for every row whatever the clause's
//! OR-joined conditions match.
std::string append_required_where_clause(const std::string& where_clause, const std::optional<std::string>& required);

//! "('v', 'r'), ..." of the pairs that have both halves after trimming;
//! nothing when none has.
Result<std::optional<std::string>> build_video_run_key_rows(
    const std::vector<std::pair<std::string, std::string>>& keys);

//! "(A.video_id, A.run_id) IN (VALUES ('v', 'r'), ...)" over the pairs that
//! have both halves after trimming; nothing when none has. One row-value
//! list, so any number of pairs stays within SQLite's expression depth.
Result<std::optional<std::string>> build_video_run_key_predicate(
    std::string_view alias, const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace orvane::core::filters
