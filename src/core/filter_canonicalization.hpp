// Canonical filter groups: user-defined groups of raw filter values of one
// dimension under a display name, kept in filter_canonical_groups and
// filter_value_aliases; the SQL builders that map raw values to their group
// and hide ignored ones; the expansion of a drone selection to its aliases.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.hpp"
#include "util/result.hpp"

namespace orvane::core::filter_canonicalization {

using Connection = processor::persistence::Connection;

inline constexpr std::string_view kDroneNameDimension = "drone_name";

struct CanonicalFilterGroup {
    std::string group_id;
    std::string dimension;
    std::string display_name;
    std::vector<std::string> raw_values;  //!< active aliases, by lower(raw_value), then raw_value

    friend bool operator==(const CanonicalFilterGroup&, const CanonicalFilterGroup&) = default;
};

struct SaveCanonicalGroupRequest {
    std::string dimension;
    std::string display_name;
    std::vector<std::string> raw_values;
    std::string source;
};

struct RemoveCanonicalGroupRequest {
    std::string group_id;
    std::string source;
};

using RawDroneExample = service::VideoRunRow;

//! Trimmed, ASCII lower case; only lower-case letters, digits and "_".
Result<std::string> normalize_dimension(std::string_view dimension);
//! Trimmed raw values, one per normalised form (the first in input order),
//! sorted by the normalised form.
std::vector<std::string> dedup_raw_aliases(const std::vector<std::string>& raw_values);
//! "{dimension}:{slug}", the slug made of the ASCII letters and digits of the name.
std::string canonical_group_id(std::string_view dimension, std::string_view normalized_display_name);
std::vector<std::string> normalize_selected_values(const std::vector<std::string>& values);

//! SQL predicate: the column's value is not an ignored alias of the dimension.
Result<std::string> ignored_filter_value_predicate(std::string_view column, std::string_view dimension);
//! SQL expression: the display name of the column value's active group, else the trimmed value.
Result<std::string> canonicalized_filter_value_expr(std::string_view column, std::string_view dimension);

Status ensure_canonicalization_tables(Connection& connection);
Result<bool> canonicalization_tables_exist(Connection& connection);
Result<std::vector<std::string>> list_canonical_group_aliases(Connection& connection, std::string_view group_id);

//! The latest-runs CTE of the selection, with the drone names widened to the
//! active aliases of the selected groups and the required predicate (minimum
//! duration, explicit runs) applied. The time bounds are left to the caller.
Result<std::string> resolve_canonical_aliases(Connection& connection, const LibraryFilterSelection& selection);

//! The same runs: as `service::latest_runs_ranked_sql` (a condition on `vo`)
//! where `service::ranks_latest_runs` holds, else as
//! `service::latest_runs_per_video_cte_sql` (with rowids) when
//! `service::picks_latest_runs_per_video` holds and the selection names no
//! runs, else as above. `sql` always defines latest_runs(video_id, run_id).
struct LatestRunsCte {
    std::string sql;
    bool with_rowid = false;
    std::string condition;  //!< the ranked form's condition on `vo`; empty for the others
    //! latest_runs starts with the newest runs in (video_id, run_id) order,
    //! read from their index: a join of a run's tables walks them in order.
    bool keyed = false;
    //! With `keyed`, the condition on the newest runs (see
    //! `service::RankedLatestRuns`); the "FROM" forms below read the runs by it.
    std::string newest;

    //! With `keyed`, the latest runs as a subquery of `columns` of `vo`
    //! (`service::latest_runs_rows_sql`).
    [[nodiscard]] std::string runs_with(std::string_view columns) const;

    //! "FROM" video_outputs `vo` restricted to the latest runs (joined to `lr`,
    //! through the rowids where the CTE has them, in the other forms).
    [[nodiscard]] std::string outputs_from() const;
    //! "FROM" video_outputs `vo` joined to the latest runs of the CTE, for a
    //! statement that reads them more than once.
    [[nodiscard]] std::string outputs_joined() const;
    //! The same with a further condition on `vo`: "FROM ... WHERE ...".
    [[nodiscard]] std::string outputs_where(std::string_view extra) const;
    //! The run time of `vo` in the lists: its earliest event time, else `own_time`.
    [[nodiscard]] std::string run_time_sql(std::string_view own_time) const;
};
//! `visited_videos` is passed on to the per-video form (see there).
Result<LatestRunsCte> resolve_latest_runs(Connection& connection, const LibraryFilterSelection& selection,
                                          const std::optional<std::string>& visited_videos = std::nullopt);

Result<std::vector<CanonicalFilterGroup>> list_canonical_groups(const DatabaseLocation& location,
                                                                std::string_view dimension);
//! Sets the group's alias list to exactly the given values, in one transaction.
Result<CanonicalFilterGroup> save_canonical_group(const SaveCanonicalGroupRequest& request,
                                                  const DatabaseLocation& location);
//! Unassigns every alias of the group and deletes it, in one transaction.
Status remove_canonical_group(const RemoveCanonicalGroupRequest& request, const DatabaseLocation& location);

//! The newest videos whose latest run carries exactly this raw drone name
//! (trimmed, case-insensitive); 1 when `max_count` is 0, at most 20.
Result<std::vector<RawDroneExample>> load_raw_drone_examples(const DatabaseLocation& location,
                                                             std::string_view raw_drone_name, std::size_t max_count);

}  // namespace orvane::core::filter_canonicalization
