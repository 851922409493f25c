/*
 * Keeps groups of filter values that count as one, such as several spellings of a drone name, and
 * builds the SQL that picks each video's latest run under a filter. A save or removal runs in one
 * immediate transaction and touches two tables, one of groups and one of aliases keyed by
 * dimension and normalised value. Selected drone names are widened through those aliases first,
 * then joined with the duration and run-key conditions into a query prefix. LatestRunsCte carries
 * that prefix and the flags from which it writes a matching FROM clause, so statements should take
 * both from the same object.
 */
#include "core/filter_canonicalization.hpp"

#include <algorithm>
#include <utility>

#include "core/filters.hpp"
#include "processor/persistence/schema.hpp"
#include "util/text.hpp"

namespace orvane::core::filter_canonicalization {
namespace {

using processor::persistence::Statement;
using processor::persistence::TransactionMode;
using processor::persistence::Value;

// The UNIQUE constraint allows one group per normalised name within a dimension. The upsert in
// save_in_transaction resolves conflicts on group_id only, so giving a group a name that another
// group of the dimension holds fails the save.
constexpr std::string_view kCreateGroups =
    "CREATE TABLE IF NOT EXISTS filter_canonical_groups ("
    " group_id TEXT PRIMARY KEY,"
    " dimension TEXT NOT NULL,"
    " display_name TEXT NOT NULL,"
    " normalized_display_name TEXT NOT NULL,"
    " status TEXT NOT NULL DEFAULT 'active',"
    " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " UNIQUE(dimension, normalized_display_name)"
    ")";
// The primary key gives a normalised value one alias row per dimension, so a value belongs to at
// most one group at a time. group_id may be NULL: detached values keep their row without a group.
constexpr std::string_view kCreateAliases =
    "CREATE TABLE IF NOT EXISTS filter_value_aliases ("
    " dimension TEXT NOT NULL,"
    " raw_value TEXT NOT NULL,"
    " normalized_value TEXT NOT NULL,"
    " group_id TEXT,"
    " status TEXT NOT NULL DEFAULT 'active',"
    " source TEXT NOT NULL DEFAULT 'manual',"
    " confidence REAL,"
    " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    " PRIMARY KEY (dimension, normalized_value),"
    " FOREIGN KEY (group_id) REFERENCES filter_canonical_groups(group_id)"
    ")";
constexpr std::string_view kCreateAliasesIndex =
    "CREATE INDEX IF NOT EXISTS idx_filter_value_aliases_group ON filter_value_aliases(dimension, group_id, status)";

// Values without a normal form become the empty string here, so callers that must tell blank from
// real values have to filter them out beforehand, as dedup_raw_aliases does.
std::string normalized_or_empty(std::string_view value) {
    return filters::normalize_filter_value(value).value_or(std::string());
}

// Plain range tests do not depend on the locale, and the bytes of a multi-byte UTF-8 character
// fail all three, which canonical_group_id relies on to decode such characters whole.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

//! Reads every row's column 0 as text: a NULL or other type is an error.
Result<std::vector<std::string>> read_text_column(Statement& rows, std::string_view row_error,
                                                  std::string_view value_error) {
    std::vector<std::string> out;
    // A failed step or read drops the values gathered so far, so callers get the complete column
    // or an error.
    while (true) {
        auto more = rows.step();
        if (!more) return fail(std::string(row_error) + more.error());
        if (!*more) break;
        auto text = rows.read_text(0);
        if (!text) return fail(std::string(value_error) + text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

//! The identifier a new group gets: the slug, or the slug with "-2", "-3",
//! ... when the slug already names a group of another normalised name.
Result<std::string> free_group_id(Connection& connection, std::string_view dimension,
                                  const std::string& normalized_display_name) {
    const std::string base = canonical_group_id(dimension, normalized_display_name);
    // Different names can share a slug, because punctuation and spaces both turn into dashes. If
    // "drone_name:air-65" belongs to the name "air 65", then the name "air-65" finds suffix 1
    // taken and tries "drone_name:air-65-2" next. The loop ends at the first id that is unused or
    // already carries this very name.
    for (int suffix = 1;; ++suffix) {
        const std::string candidate = suffix == 1 ? base : base + "-" + std::to_string(suffix);
        auto rows = connection.query(
            "SELECT normalized_display_name FROM filter_canonical_groups WHERE group_id = ?1 LIMIT 1", {candidate});
        if (!rows) return fail("Failed finding existing canonical filter group: " + rows.error());
        auto found = (*rows)->step();
        if (!found) return fail("Failed reading existing canonical filter group: " + found.error());
        if (!*found) return candidate;
        auto existing = (*rows)->read_text(0);
        if (!existing) return fail("Failed reading existing canonical group id: " + existing.error());
        // The id is reused when its group has the same normalised name. This happens when that
        // group exists but none of the given values is an active alias of it; the save then
        // overwrites the group and detaches its former aliases.
        if (*existing == normalized_display_name) return candidate;
    }
}

// Returns the group of the first value, in the given order, that is an active alias with a group.
// The caller passes the output of dedup_raw_aliases, so the order is that of the normal forms: if
// "a" belongs to one group and "b" to another, saving both lands in the group of "a".
Result<std::optional<std::string>> find_existing_group(Connection& connection, std::string_view dimension,
                                                       const std::vector<std::string>& raw_values) {
    for (const auto& raw : raw_values) {
        auto rows = connection.query(
            "SELECT group_id FROM filter_value_aliases WHERE dimension = ?1 AND normalized_value = ?2 AND group_id "
            "IS NOT NULL AND status = 'active' LIMIT 1",
            {dimension, normalized_or_empty(raw)});
        if (!rows) return fail("Failed finding existing canonical filter group: " + rows.error());
        auto found = (*rows)->step();
        if (!found) return fail("Failed reading existing canonical filter group: " + found.error());
        // A value without a grouped active alias decides nothing, so the search moves on; only
        // when no value matches does the caller create a fresh id.
        if (!*found) continue;
        auto group_id = (*rows)->read_text(0);
        if (!group_id) return fail("Failed reading existing canonical group id: " + group_id.error());
        return std::optional<std::string>(std::move(*group_id));
    }
    return std::optional<std::string>();
}

// Must run inside the caller's transaction: the steps depend on each other, and an error return
// relies on the caller's rollback to undo the earlier writes. It expects values that are already
// deduplicated and not blank.
Result<CanonicalFilterGroup> save_in_transaction(Connection& connection, const std::string& dimension,
                                                 const std::string& display_name,
                                                 const std::string& normalized_display_name,
                                                 const std::vector<std::string>& raw_values,
                                                 const std::string& source) {
    if (auto ensured = ensure_canonicalization_tables(connection); !ensured) return fail(ensured.error());

    auto existing = find_existing_group(connection, dimension, raw_values);
    if (!existing) return fail(existing.error());
    std::string group_id;
    // A found group keeps its id even when the display name changes, so the id may no longer
    // resemble the name. Only a new group derives its id from the name.
    if (*existing) {
        group_id = std::move(**existing);
    } else {
        auto fresh = free_group_id(connection, dimension, normalized_display_name);
        if (!fresh) return fail(fresh.error());
        group_id = std::move(*fresh);
    }

    // The group row goes in before the aliases, since their group_id refers to it. On conflict
    // created_at keeps its old value while the name and updated_at change, and the status returns
    // to active.
    auto upserted = connection.execute(
        "INSERT INTO filter_canonical_groups (group_id, dimension, display_name, normalized_display_name, status, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, 'active', CURRENT_TIMESTAMP) ON CONFLICT(group_id) DO UPDATE SET "
        "display_name = excluded.display_name, normalized_display_name = excluded.normalized_display_name, status = "
        "'active', updated_at = CURRENT_TIMESTAMP",
        {group_id, dimension, display_name, normalized_display_name});
    if (!upserted) return fail("Failed saving canonical filter group: " + upserted.error());

    // kept runs parallel to raw_values: kept[i] is the normal form of raw_values[i], and the alias
    // upsert below pairs them by index.
    std::vector<std::string> kept;
    kept.reserve(raw_values.size());
    for (const auto& raw : raw_values) kept.push_back(normalized_or_empty(raw));
    auto current = list_canonical_group_aliases(connection, group_id);
    if (!current) return fail(current.error());
    // The request is the full new membership, not an addition. With current aliases "a" and "b"
    // and a request of "b" and "c", "a" is detached here, then "b" is refreshed and "c" added
    // below.
    for (const auto& alias : *current) {
        const std::string normalized = normalized_or_empty(alias);
        if (std::find(kept.begin(), kept.end(), normalized) != kept.end()) continue;
        // Detaching clears the group but keeps the row. The group_id condition limits the update
        // to rows this group still owns.
        auto detached = connection.execute(
            "UPDATE filter_value_aliases SET group_id = NULL, status = 'active', source = ?1, updated_at = "
            "CURRENT_TIMESTAMP WHERE dimension = ?2 AND normalized_value = ?3 AND group_id = ?4",
            {source, dimension, normalized, group_id});
        if (!detached) return fail("Failed detaching removed canonical filter alias: " + detached.error());
    }

    for (std::size_t index = 0; index < raw_values.size(); ++index) {
        // The conflict on dimension and normalised value moves an alias that another group holds
        // over to this one, replaces its stored spelling, and makes an ignored value active again.
        auto saved = connection.execute(
            "INSERT INTO filter_value_aliases (dimension, raw_value, normalized_value, group_id, status, source, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, 'active', ?5, CURRENT_TIMESTAMP) ON CONFLICT(dimension, "
            "normalized_value) DO UPDATE SET raw_value = excluded.raw_value, group_id = excluded.group_id, source = "
            "excluded.source, status = 'active', updated_at = CURRENT_TIMESTAMP",
            {dimension, raw_values[index], kept[index], group_id, source});
        if (!saved) return fail("Failed saving canonical filter alias: " + saved.error());
    }

    // Reads the aliases back rather than returning the request, so the result has the stored
    // spellings in the same order that list_canonical_groups reports.
    auto aliases = list_canonical_group_aliases(connection, group_id);
    if (!aliases) return fail(aliases.error());
    return CanonicalFilterGroup{group_id, dimension, display_name, std::move(*aliases)};
}

}  // namespace

// The trimmed, lower-cased key may hold only a-z, 0-9 and "_". " Drone_Name " becomes
// "drone_name", while "drone-name" and a blank string are errors. Stored rows use this form, so
// lookups have to pass through here or use the same spelling.
Result<std::string> normalize_dimension(std::string_view dimension) {
    const std::string key = to_ascii_lower(trim(dimension));
    const bool valid = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!valid) return fail("Filter canonicalization dimension must be a non-empty snake_case key.");
    return key;
}

// Reduces the values to one trimmed spelling per normal form, sorted by that form; values without
// one are dropped. The result may be empty, which save_canonical_group rejects.
std::vector<std::string> dedup_raw_aliases(const std::vector<std::string>& raw_values) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& raw : raw_values) {
        auto normalized = filters::normalize_filter_value(raw);
        if (!normalized) continue;
        pairs.emplace_back(std::move(*normalized), std::string(trim(raw)));
    }
    // The sort has to be stable: among spellings with equal normal forms it keeps the input order,
    // so the first one given survives the loop below.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        // Only the second member of a pair is moved out, so the previous key is still intact for
        // this comparison.
        if (index > 0 && pairs[index].first == pairs[index - 1].first) continue;
        out.push_back(std::move(pairs[index].second));
    }
    return out;
}

// Builds the dimension, a colon and a slug of the ASCII letters and digits. "air  65!" gives
// "air-65": the two spaces leave one pending dash, written when "6" arrives, and the dash after
// "65" is dropped because nothing follows. A name without ASCII letters or digits gives an empty
// slug, so different names of that kind meet in free_group_id, which tells them apart by suffix.
std::string canonical_group_id(std::string_view dimension, std::string_view normalized_display_name) {
    std::string slug;
    bool pending_dash = false;
    std::size_t pos = 0;
    while (pos < normalized_display_name.size()) {
        const char c = normalized_display_name[pos];
        if (is_ascii_alnum(c)) {
            // Writing the dash only before the next kept character collapses runs, and the test
            // for an empty slug prevents a leading dash.
            if (pending_dash && !slug.empty()) slug += '-';
            pending_dash = false;
            slug += c;
            ++pos;
        } else {
            decode_utf8(normalized_display_name, pos);  // one dash per character, whatever its length
            pending_dash = true;
        }
    }
    return std::string(dimension) + ":" + slug;
}

std::vector<std::string> normalize_selected_values(const std::vector<std::string>& values) {
    return filters::normalize_drone_names(values);
}

// Builds a condition that is true for values without an ignored alias, including values with no
// alias row. The dimension is quoted as a literal, but the column is spliced in as it stands, so
// it must be an SQL expression and not user input. The alias table must exist when the statement
// runs.
Result<std::string> ignored_filter_value_predicate(std::string_view column, std::string_view dimension) {
    auto literal = filters::quote_sql_literal(dimension);
    if (!literal) return fail(literal.error());
    return "NOT EXISTS (SELECT 1 FROM filter_value_aliases ignored_alias WHERE ignored_alias.dimension = " + *literal +
           " AND ignored_alias.status = 'ignored' AND ignored_alias.normalized_value = " +
           filters::normalized_sql_expr(column) + ")";
}

// Yields the group's display name when the value's alias and its group are both active, otherwise
// the trimmed value itself. An alias without a group falls to the second case, because the inner
// join finds no group row. As above, the column must be an SQL expression, and here both tables
// must exist.
Result<std::string> canonicalized_filter_value_expr(std::string_view column, std::string_view dimension) {
    auto literal = filters::quote_sql_literal(dimension);
    if (!literal) return fail(literal.error());
    return "COALESCE((SELECT g.display_name FROM filter_value_aliases a JOIN filter_canonical_groups g ON "
           "g.group_id = a.group_id WHERE a.dimension = " +
           *literal + " AND a.status = 'active' AND g.status = 'active' AND a.normalized_value = " +
           filters::normalized_sql_expr(column) + " LIMIT 1), trim(" + std::string(column) + "))";
}

// Can be run repeatedly, as each statement does nothing when its object exists. The index has to
// come after the table it covers. Each statement carries its own error prefix, so the message
// tells which one failed.
Status ensure_canonicalization_tables(Connection& connection) {
    processor::persistence::StatementBatch batch;
    batch.add(std::string(kCreateGroups), {}, "Failed ensuring filter_canonical_groups table: ");
    batch.add(std::string(kCreateAliases), {}, "Failed ensuring filter_value_aliases table: ");
    batch.add(std::string(kCreateAliasesIndex), {}, "Failed indexing filter_value_aliases: ");
    if (auto done = connection.run_batch(batch.statements()); !done) return fail(batch.error_text(done.error()));
    return {};
}

// Looks for the group table alone and takes it as the sign that canonicalisation is set up. Unlike
// ensure_canonicalization_tables it creates nothing, which suits the query paths that only read.
Result<bool> canonicalization_tables_exist(Connection& connection) {
    auto found = connection.schema_object_exists("table", "filter_canonical_groups");
    if (!found) {
        // The stage tells a query that could not be issued from one whose answer could not be
        // read, and picks the message to match.
        const bool query = found.error().stage == processor::persistence::ProbeError::Stage::Query;
        return fail((query ? "Failed checking filter canonicalization tables: "
                           : "Failed reading filter canonicalization table check: ") +
                    found.error().message);
    }
    return *found;
}

namespace {

// Shared by the single lookup and the batch in list_canonical_groups, so both return the same
// order and error texts. Sorting by raw_value after its lower-case form fixes the order of
// spellings that differ only in case.
constexpr std::string_view kGroupAliasesSql =
    "SELECT raw_value FROM filter_value_aliases WHERE group_id = ?1 AND status = 'active' ORDER BY "
    "lower(raw_value), raw_value";
constexpr std::string_view kGroupAliasesError = "Failed querying canonical filter aliases: ";
constexpr std::string_view kGroupAliasRowError = "Failed reading canonical filter alias row: ";
constexpr std::string_view kGroupAliasError = "Failed reading canonical filter alias: ";

}  // namespace

// An unknown group id gives an empty list, not an error.
Result<std::vector<std::string>> list_canonical_group_aliases(Connection& connection, std::string_view group_id) {
    auto rows = connection.query(kGroupAliasesSql, {group_id});
    if (!rows) return fail(std::string(kGroupAliasesError) + rows.error());
    return read_text_column(**rows, kGroupAliasRowError, kGroupAliasError);
}

namespace {

//! The drone names widened to their groups' aliases, the required predicate
//! over `vo` and the minimum duration it holds (nothing without a duration column).
struct LatestRunsInputs {
    std::vector<std::string> drones;
    std::optional<std::string> required;
    std::optional<double> minimum_duration;
};

// Collects what the forms of the latest-runs query have in common. Only drone names are widened by
// aliases; the other filters go from the selection to the query builders unchanged. Without a
// usable drone name or without the group table, the names stay as selected.
Result<LatestRunsInputs> latest_runs_inputs(Connection& connection, const LibraryFilterSelection& selection) {
    std::vector<std::string> drones = selection.drone_names;
    const std::vector<std::string> selected = normalize_selected_values(selection.drone_names);
    if (!selected.empty()) {
        auto tables = canonicalization_tables_exist(connection);
        if (!tables) return fail(tables.error());
        if (*tables) {
            for (const auto& value : selected) {
                // A value matches as an alias or as a group's name. Choosing the group name brings
                // in all its active aliases, while choosing one alias finds that alias row, unless
                // the value is also a group name. The LEFT JOIN keeps aliases that have no group.
                auto rows = connection.query(
                    "SELECT a.raw_value FROM filter_value_aliases a LEFT JOIN filter_canonical_groups g ON "
                    "g.group_id = a.group_id WHERE a.dimension = 'drone_name' AND a.status = 'active' AND "
                    "(a.normalized_value = ?1 OR g.normalized_display_name = ?1)",
                    {value});
                if (!rows) return fail("Failed resolving canonical filter aliases: " + rows.error());
                auto aliases = read_text_column(**rows, "Failed reading canonical filter alias row: ",
                                                "Failed reading canonical filter alias: ");
                if (!aliases) return fail(aliases.error());
                for (auto& alias : *aliases) drones.push_back(std::move(alias));
            }
            std::vector<std::pair<std::string, std::string>> keyed;
            keyed.reserve(drones.size());
            // Moving drone in the same call is fine, since std::move is only a cast: the string is
            // taken when the pair is built, after its normal form has been computed.
            for (auto& drone : drones) keyed.emplace_back(normalized_or_empty(drone), std::move(drone));
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            drones.clear();
            for (std::size_t index = 0; index < keyed.size(); ++index) {
                // The selected names come before the aliases in the list, and the stable sort
                // preserves that, so the caller's spelling wins over a stored one with the same
                // normal form.
                if (index > 0 && keyed[index].first == keyed[index - 1].first) continue;
                drones.push_back(std::move(keyed[index].second));
            }
        }
    }

    // The minimum is read once, so that every form of the statement holds the same one.
    auto duration = service::resolve_video_duration_column(connection, "vo");
    if (!duration) return fail(duration.error());
    std::optional<double> minimum_duration;
    std::optional<std::string> minimum;
    // The resolver's text "NULL" stands for a missing duration column. The minimum is then left
    // out, as comparing NULL with a number would be true for no row and hide every run.
    if (*duration != "NULL") {
        minimum_duration = service::min_run_duration_seconds();
        minimum = service::min_run_duration_predicate_sql(*duration, *minimum_duration);
    }
    auto keys = filters::build_video_run_key_predicate("vo", selection.video_run_keys);
    if (!keys) return fail(keys.error());
    std::optional<std::string> required;
    if (minimum && *keys) {
        // The parentheses keep the minimum condition whole, should it contain an OR, because AND
        // binds tighter. With only one of the two conditions that one is used alone, and with
        // neither required stays empty.
        required = "(" + *minimum + ") AND " + **keys;
    } else if (minimum) {
        required = std::move(minimum);
    } else if (*keys) {
        required = std::move(*keys);
    }
    return LatestRunsInputs{std::move(drones), std::move(required), minimum_duration};
}

}  // namespace

// Returns the common table expression as bare text, with drone names widened by the same step as
// in resolve_latest_runs but without choosing among the query forms.
Result<std::string> resolve_canonical_aliases(Connection& connection, const LibraryFilterSelection& selection) {
    auto inputs = latest_runs_inputs(connection, selection);
    if (!inputs) return fail(inputs.error());
    return service::latest_runs_cte_sql_with_required_predicate(inputs->drones, selection.vtx_types,
                                                                selection.object_keys, selection.location_keys,
                                                                inputs->required);
}

std::string LatestRunsCte::runs_with(std::string_view columns) const {
    return service::latest_runs_rows_sql(newest, columns);
}

// Picks the row source that fits the prefix: the newest-runs rows when keyed, the output table
// under a direct condition when there is one, and otherwise a join with the latest-runs list. In
// each case the output rows are named vo, so callers can write their columns the same way.
std::string LatestRunsCte::outputs_from() const {
    if (keyed) return "FROM " + runs_with("*") + " vo";
    if (!condition.empty()) return "FROM video_outputs vo WHERE " + condition;
    return outputs_joined();
}

// The prefix decides which list can be joined: latest_rids holds row ids, whereas latest_runs
// needs the pair of video and run id.
std::string LatestRunsCte::outputs_joined() const {
    return with_rowid ? "FROM latest_rids lr JOIN video_outputs vo ON vo.rowid = lr.rid"
                      : "FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = vo.video_id AND lr.run_id = "
                        "vo.run_id";
}

// Like outputs_from, with a further condition. The stored condition is wrapped so that an OR
// inside it cannot escape the added AND; extra is inserted bare, so an OR in it needs its own
// parentheses.
std::string LatestRunsCte::outputs_where(std::string_view extra) const {
    if (keyed) return outputs_from() + " WHERE " + std::string(extra);
    if (!condition.empty()) return "FROM video_outputs vo WHERE (" + condition + ") AND " + std::string(extra);
    return outputs_from() + " WHERE " + std::string(extra);
}

// Gives the earliest event time of the run, or own_time when there is none. Where a condition is
// set, rows without a rank compute the time from the events instead of using the stored column.
std::string LatestRunsCte::run_time_sql(std::string_view own_time) const {
    // A known rank vouches for the stored earliest event time.
    const std::string earliest =
        condition.empty() ? service::earliest_event_time_sql("vo")
                          : "CASE WHEN vo.run_rank IS NOT NULL THEN vo.earliest_event_ts ELSE " +
                                service::earliest_event_time_sql("vo") + " END";
    return "COALESCE(" + earliest + ", " + std::string(own_time) + ")";
}

// Tries the ranked form first, then the per-video form, then the plain one. visited_videos reaches
// only the first two, so callers cannot count on the plain form being narrowed by it.
Result<LatestRunsCte> resolve_latest_runs(Connection& connection, const LibraryFilterSelection& selection,
                                          const std::optional<std::string>& visited_videos) {
    auto inputs = latest_runs_inputs(connection, selection);
    if (!inputs) return fail(inputs.error());
    if (service::ranks_latest_runs(connection)) {
        // The ranked form takes the run keys and the minimum duration as separate values, not the
        // combined required predicate that the other two forms use.
        service::LatestRunFilter filter{inputs->drones,        selection.vtx_types,
                                        selection.object_keys, selection.location_keys,
                                        selection.video_run_keys, inputs->minimum_duration};
        filter.from_newest_runs = service::newest_run_indexes_present(connection);
        auto ranked = service::latest_runs_ranked_sql(filter, visited_videos);
        if (!ranked) return fail(ranked.error());
        return LatestRunsCte{std::move(ranked->sql), true, std::move(ranked->condition), ranked->keyed,
                             std::move(ranked->newest)};
    }
    // The run list of a map area would be spliced into the statement twice.
    const bool per_video = selection.video_run_keys.empty() && service::picks_latest_runs_per_video(connection);
    auto sql = per_video ? service::latest_runs_per_video_cte_sql(inputs->drones, selection.vtx_types,
                                                                  selection.object_keys, selection.location_keys,
                                                                  inputs->required, visited_videos)
                         : service::latest_runs_cte_sql_with_required_predicate(
                               inputs->drones, selection.vtx_types, selection.object_keys, selection.location_keys,
                               inputs->required);
    if (!sql) return fail(sql.error());
    // The empty condition and the false keyed flag send outputs_from to the join, where per_video
    // selects between row ids and id pairs.
    return LatestRunsCte{std::move(*sql), per_video, {}, false, {}};
}

Result<std::vector<CanonicalFilterGroup>> list_canonical_groups(const DatabaseLocation& location,
                                                                std::string_view dimension) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    // The reference points into session, which must therefore stay alive until the last use of the
    // connection.
    Connection& connection = *session->connection;
    auto key = normalize_dimension(dimension);
    if (!key) return fail(key.error());
    if (auto ensured = processor::persistence::ensure_schema_once(connection, "canonical filter tables",
                                                                  ensure_canonicalization_tables);
        !ensured) {
        return fail(ensured.error());
    }

    auto rows = connection.query(
        "SELECT group_id, dimension, display_name FROM filter_canonical_groups WHERE dimension = ?1 AND status = "
        "'active' ORDER BY lower(display_name), display_name",
        {*key});
    if (!rows) return fail("Failed querying canonical filter groups: " + rows.error());
    std::vector<CanonicalFilterGroup> groups;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading canonical filter group row: " + more.error());
        if (!*more) break;
        CanonicalFilterGroup group;
        auto id = (*rows)->read_text(0);
        if (!id) return fail("Failed reading canonical group id: " + id.error());
        auto group_dimension = (*rows)->read_text(1);
        if (!group_dimension) return fail("Failed reading canonical group dimension: " + group_dimension.error());
        auto display = (*rows)->read_text(2);
        if (!display) return fail("Failed reading canonical group display name: " + display.error());
        groups.push_back({std::move(*id), std::move(*group_dimension), std::move(*display), {}});
    }
    // The aliases of every group in one batch.
    processor::persistence::StatementBatch reads;
    // Reads are added in the order of groups, so result i of the batch belongs to groups[i]; the
    // loop that fills raw_values depends on this.
    for (const auto& group : groups) {
        reads.add(std::string(kGroupAliasesSql), {Value(group.group_id)}, std::string(kGroupAliasesError),
                  std::string(kGroupAliasRowError));
    }
    auto read = connection.run_batch(reads.statements());
    if (!read) return fail(reads.error_text(read.error()));
    for (std::size_t index = 0; index < groups.size(); ++index) {
        auto aliases = read_text_column(*processor::persistence::rows_of(std::move((*read)[index])),
                                        kGroupAliasRowError, kGroupAliasError);
        if (!aliases) return fail(aliases.error());
        groups[index].raw_values = std::move(*aliases);
    }
    return groups;
}

// Replaces or creates a group with exactly the given values. The request is checked before the
// transaction opens, so an invalid one returns without taking the write lock.
Result<CanonicalFilterGroup> save_canonical_group(const SaveCanonicalGroupRequest& request,
                                                  const DatabaseLocation& location) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    auto key = normalize_dimension(request.dimension);
    if (!key) return fail(key.error());
    const std::string display_name(trim(request.display_name));
    auto normalized_display = filters::normalize_filter_value(display_name);
    // A name can be non-empty and still have no normal form; both cases are refused because the
    // normal form is what makes the name unique and yields the id.
    if (display_name.empty() || !normalized_display) return fail("Canonical filter group display name is required.");
    const std::vector<std::string> raw_values = dedup_raw_aliases(request.raw_values);
    if (raw_values.empty()) return fail("At least one raw filter value is required for a canonical group.");

    // Immediate mode takes SQLite's write lock at the start. The group and the free id found by
    // the save thus still hold when its rows are written, with no other writer in between.
    auto transaction = connection.transaction(TransactionMode::Immediate);
    if (!transaction) {
        return fail("Failed opening transaction for canonical filter group save: " + transaction.error());
    }
    auto saved = save_in_transaction(connection, *key, display_name, *normalized_display, raw_values, request.source);
    if (!saved) return fail(saved.error());  // the transaction rolls back when dropped
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing canonical filter group save: " + committed.error());
    }
    return saved;
}

Status remove_canonical_group(const RemoveCanonicalGroupRequest& request, const DatabaseLocation& location) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    const std::string group_id(trim(request.group_id));
    if (group_id.empty()) return fail("Canonical filter group id is required.");

    auto transaction = connection.transaction(TransactionMode::Immediate);
    if (!transaction) {
        return fail("Failed opening transaction for canonical filter group removal: " + transaction.error());
    }
    // Creating the tables first lets a database without them reach the "was not found" error below
    // instead of failing on a missing table.
    if (auto ensured = ensure_canonicalization_tables(connection); !ensured) return fail(ensured.error());
    // The aliases are released before the delete, since their foreign key refers to the group row.
    // They remain as values without a group and show under their own trimmed text again.
    auto detached = connection.execute(
        "UPDATE filter_value_aliases SET group_id = NULL, status = 'active', source = ?1, updated_at = "
        "CURRENT_TIMESTAMP WHERE group_id = ?2",
        {request.source, group_id});
    if (!detached) return fail("Failed detaching canonical filter group aliases: " + detached.error());
    auto deleted = connection.execute("DELETE FROM filter_canonical_groups WHERE group_id = ?1", {group_id});
    if (!deleted) return fail("Failed removing canonical filter group: " + deleted.error());
    // Returning before the commit rolls back the whole transaction, including any tables just
    // created.
    if (*deleted == 0) return fail("Canonical filter group '" + group_id + "' was not found.");
    if (auto committed = transaction->commit(); !committed) {
        return fail("Failed committing canonical filter group removal: " + committed.error());
    }
    return {};
}

Result<std::vector<RawDroneExample>> load_raw_drone_examples(const DatabaseLocation& location,
                                                             std::string_view raw_drone_name, std::size_t max_count) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    // An empty selection filters by no drone name, so the aliases are not consulted and the name
    // is compared only in the WHERE clause below.
    auto latest_runs = resolve_latest_runs(connection, LibraryFilterSelection{});
    if (!latest_runs) return fail(latest_runs.error());

    auto videos = service::table_exists(connection, "videos");
    // A failed check counts as a missing table: the file name then falls back to the video id and
    // the path to NULL.
    const bool with_videos = videos && *videos;
    const service::ListColumns probed = service::resolve_list_columns(connection);
    const std::string& run_ts = probed.run_ts;
    const std::string& duration = probed.duration;
    const std::string& summary = probed.summary;
    const std::string& keyframe = probed.keyframe;
    const std::string& thumbnail = probed.thumbnail;
    // Limits the count to 1 through 20: 0 gives 1, 7 stays 7 and 50 gives 20.
    const std::size_t limit = max_count == 0 ? 1 : std::min<std::size_t>(max_count, 20);

    // read_video_run_row reads the rows of this statement, so changes to the selected columns or
    // their names have to be matched there.
    std::string sql = latest_runs->sql + " SELECT vo.video_id AS video_id, vo.run_id AS run_id, ";
    sql += with_videos ? "COALESCE(v.input_file_name, vo.video_id) AS input_file_name, v.input_path AS input_path, "
                       : "vo.video_id AS input_file_name, NULL AS input_path, ";
    sql += "trim(vo.drone_name) AS drone_name, trim(" + summary + ") AS video_summary, trim(" + keyframe +
           ") AS keyframe_timestamp, trim(" + thumbnail + ") AS thumbnail_uri, trim(vo.vtx_type) AS vtx_type, CAST(" +
           run_ts + " AS INTEGER) AS run_ts, CAST(" + duration +
           " AS REAL) AS video_duration_seconds FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = "
           "vo.video_id AND lr.run_id = vo.run_id LEFT JOIN run_event_extractions ret ON ret.video_id = vo.video_id "
           "AND ret.run_id = vo.run_id";
    if (with_videos) sql += " LEFT JOIN videos v ON v.video_id = vo.video_id";
    // The comparison ignores outer spaces and ASCII case but does not use the alias normal form.
    // Grouping by video and run returns a run once even if the join finds several extraction rows
    // for it, and the two ids after run_ts make the order repeatable when times are equal.
    sql += " WHERE lower(trim(vo.drone_name)) = lower(trim(?1)) GROUP BY vo.video_id, vo.run_id ORDER BY run_ts "
           "DESC, vo.video_id, vo.run_id LIMIT " +
           std::to_string(limit);

    auto rows = connection.query(sql, {raw_drone_name});
    if (!rows) {
        // A missing table or a missing drone name column means there is nothing to show, so it
        // gives an empty list; other query errors are reported.
        if (service::is_missing_table_error(rows.error()) ||
            rows.error().find("no such column: vo.drone_name") != std::string::npos) {
            return std::vector<RawDroneExample>();
        }
        return fail("Failed querying raw drone examples: " + rows.error());
    }
    std::vector<RawDroneExample> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading raw drone example row: " + more.error());
        if (!*more) break;
        out.push_back(service::read_video_run_row(**rows));
    }
    return out;
}

}  // namespace orvane::core::filter_canonicalization
