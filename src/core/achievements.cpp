/*
 * Turns the event keys stored for each video's latest run into counts per trick, a completion
 * level, and one trick's events in time order. Both loaders put the same latest-runs CTE in front
 * of their SQL, and both match keys by folding them to one spelling and looking that up in the
 * trick catalogue. The overview merges the counted keys into catalogue rows, derives the summary
 * from those alone, and then appends the keys no trick claims. Absent tables give zero counts or
 * an empty list rather than an error.
 */
#include "core/achievements.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/filter_canonicalization.hpp"
#include "core/filters.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace orvane::core::achievements {
namespace {

using service::Connection;
using service::Value;

}  // namespace

// Built once on the first call and kept for the whole run, so pointers into it stay valid. The
// order matters twice: lookup takes the first entry that matches, and the overview lists its rows
// in this order. Ids and aliases are compared with normalized keys, so one can match only if it is
// itself in that form, lower case with single underscores.
const std::vector<AchievementTrick>& achievement_tricks() {
    static const std::vector<AchievementTrick> tricks = {
        {"loop", "Loop", {"loop", "loops"}},
        {"roll", "Roll", {"roll", "barrel_roll"}},
        {"flip", "Flip", {"flip", "front_flip", "back_flip"}},
        {"power_loop", "Power Loop", {"power_loop", "powerloop"}},
        {"split_s", "Split-S", {"split_s", "split-s", "splits"}},
        {"matty_flip", "Matty Flip", {"matty_flip", "mattyflip", "maddy_flip"}},
        {"dive", "Dive", {"dive", "building_dive", "tree_dive", "bando_dive"}},
        {"precision_flying", "Precision Flying", {"precision_flying"}},
        {"gap", "Gap", {"gap", "through_gap", "thread_gap", "gap_flying"}},
        {"orbit", "Orbit", {"orbit", "orbits"}},
        {"yaw_spin", "Yaw Spin", {"yaw_spin", "spin", "spin_yaw"}},
        {"trippy_spin", "Trippy Spin", {"trippy_spin"}},
        {"inverted_yaw_spin", "Inverted Yaw Spin", {"inverted_yaw_spin"}},
        {"s_turn", "S-Turn", {"s_turn", "s-turn", "slalom_turn", "s_turns"}},
        {"low_pass", "Low Pass", {"low_pass", "lowpass"}},
        {"proximity_pass", "Proximity Pass", {"proximity_pass", "proximity_flyby", "flyby_close", "proximity_flying"}},
        {"wall_ride", "Wall Ride", {"wall_ride", "wallride"}},
        {"inverted_hover", "Inverted Hover", {"inverted_hover", "inverted"}},
        {"rubiks_cube", "Rubik's Cube", {"rubiks_cube", "rubik_cube"}},
        {"flick", "Flick", {"flick", "juicy_flick"}},
        {"dolphin", "Dolphin", {"dolphin", "dolphin_move"}},
    };
    return tricks;
}

// Folds a key to lower-case ASCII letters and digits, with one underscore for each run of other
// characters between them. " Split-S! " becomes split_s and "__roll" becomes roll; a key without
// ASCII letters or digits gives an empty string.
std::string normalize_achievement_event_key(std::string_view key) {
    const std::string_view trimmed = trim(key);
    std::string out;
    out.reserve(trimmed.size());
    // Remembers a separator until the next kept character, so runs collapse to one and a trailing
    // one is never written.
    bool pending_separator = false;
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        const char c = trimmed[pos];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            decode_utf8(trimmed, pos);  // one code point, one separator
            pending_separator = true;
            continue;
        }
        ++pos;
        char lowered = c;
        if (c >= 'A' && c <= 'Z') lowered = static_cast<char>(c - 'A' + 'a');
        const bool keep = (lowered >= 'a' && lowered <= 'z') || (lowered >= '0' && lowered <= '9');
        if (!keep) {
            pending_separator = true;
            continue;
        }
        // An empty out means the separator was leading, and it is dropped.
        if (pending_separator && !out.empty()) out.push_back('_');
        pending_separator = false;
        out.push_back(lowered);
    }
    return out;
}

namespace {

// Expects an already normalized key. The pointer refers to the static catalogue, so callers may
// keep it; null means no trick has the key.
const AchievementTrick* find_trick_for_normalized(std::string_view normalized) {
    if (normalized.empty()) return nullptr;
    for (const auto& trick : achievement_tricks()) {
        if (trick.trick_id == normalized) return &trick;
        for (auto alias : trick.aliases) {
            if (alias == normalized) return &trick;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> map_event_key_to_trick_id(std::string_view key) {
    const std::string normalized = normalize_achievement_event_key(key);
    if (const auto* trick = find_trick_for_normalized(normalized)) return std::string(trick->trick_id);
    return std::nullopt;
}

// Equality is tried first so that ids outside the catalogue match their own events. Only the event
// goes through the aliases: trick roll matches event barrel_roll, but trick barrel_roll does not
// match event roll.
bool achievement_trick_matches_event_key(std::string_view trick_id, std::string_view event_key) {
    const std::string trick = normalize_achievement_event_key(trick_id);
    const std::string event = normalize_achievement_event_key(event_key);
    if (trick.empty() || event.empty()) return false;
    if (trick == event) return true;
    const auto* mapped = find_trick_for_normalized(event);
    return mapped != nullptr && mapped->trick_id == trick;
}

// The first code point is upper-cased with the Unicode rules and the rest lowered as ASCII only,
// so LOOP gives Loop while non-ASCII letters after the first keep their case.
std::string capitalize_display_word(std::string_view word) {
    if (word.empty()) return {};
    std::size_t pos = 0;
    // Moves pos past the whole first code point, so the split never falls inside a multi-byte
    // character.
    decode_utf8(word, pos);
    std::string out = to_unicode_upper(word.substr(0, pos));
    out += to_ascii_lower(word.substr(pos));
    return out;
}

// power_loop becomes Power Loop. Words are cut at Unicode whitespace after underscores turn into
// spaces, and each gap shrinks to one space.
std::string format_achievement_event_display_name(std::string_view key) {
    const std::string_view trimmed = trim(key);
    std::string spaced(trimmed);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    std::string out;
    std::size_t pos = 0;
    std::size_t word_start = std::string::npos;
    auto flush = [&](std::size_t end) {
        if (word_start == std::string::npos) return;
        if (!out.empty()) out.push_back(' ');
        out += capitalize_display_word(std::string_view(spaced).substr(word_start, end - word_start));
        word_start = std::string::npos;
    };
    while (pos < spaced.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(spaced, pos);
        if (is_unicode_whitespace(cp)) {
            flush(start);
        } else if (word_start == std::string::npos) {
            word_start = start;
        }
    }
    // The last word has no whitespace behind it to close it.
    flush(spaced.size());
    // A key of underscores alone has no words, so it is shown as it stands.
    if (out.empty()) return std::string(trimmed);
    return out;
}

std::string_view metric_aggregate_name(MetricAggregate aggregate) {
    switch (aggregate) {
        case MetricAggregate::Average: return "Average";
        case MetricAggregate::Min: return "Min";
        case MetricAggregate::Max: return "Max";
        case MetricAggregate::P50: return "P50";
        case MetricAggregate::Std: return "Std";
    }
    return "Average";
}

namespace {

// Needs at least one value, since the division by a zero size would give NaN; aggregate_values
// checks this first.
double mean_of(const std::vector<double>& values) {
    // Negative zero is the neutral start: adding it leaves even a sum of -0.0 unchanged, where
    // +0.0 would lose the sign.
    double sum = -0.0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

//! Numbers ascending, NaN after every number: a strict weak order.
bool nan_last_less(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace

// No values give no result. The treatment of NaN depends on the case: it spreads through the
// average and the deviation, is passed over by the minimum and maximum, and sorts last for the
// median. Input of nothing but NaN therefore gives an infinity as minimum or maximum.
std::optional<double> aggregate_values(const std::vector<double>& values, MetricAggregate aggregate) {
    if (values.empty()) return std::nullopt;
    switch (aggregate) {
        case MetricAggregate::Average: return mean_of(values);
        case MetricAggregate::Min: {
            double best = std::numeric_limits<double>::infinity();
            for (double value : values) {
                if (value < best) best = value;
            }
            return best;
        }
        case MetricAggregate::Max: {
            double best = -std::numeric_limits<double>::infinity();
            for (double value : values) {
                if (value > best) best = value;
            }
            return best;
        }
        case MetricAggregate::P50: {
            std::vector<double> sorted = values;
            std::stable_sort(sorted.begin(), sorted.end(), nan_last_less);
            const std::size_t n = sorted.size();
            // 1, 2, 10 gives the middle value 2; 1, 2, 3, 10 gives (2 + 3) * 0.5 = 2.5. NaN values
            // count towards n and so shift the middle.
            if (n % 2 == 1) return sorted[n / 2];
            return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        }
        case MetricAggregate::Std: {
            const double mean = mean_of(values);
            double squares = -0.0;
            for (double value : values) squares += (value - mean) * (value - mean);
            // Divides by n, not n - 1: for 2 and 4 the mean is 3, the squares sum to 2 and the
            // result is 1.
            return std::sqrt(squares / static_cast<double>(values.size()));
        }
    }
    return std::nullopt;
}

// The tiers must be listed from lowest to highest, as the walk stops at the first one not met: the
// tier before it sets the level and it becomes the next goal. With all tiers met, next_tier keeps
// its default.
AchievementSummary compute_achievement_summary(const std::vector<AchievementTrickCount>& rows) {
    AchievementSummary summary;
    for (const auto& row : rows) {
        // Negative counts are left out, which keeps the total at zero or above for the unsigned
        // cast below.
        if (row.count >= 0) summary.total_count += row.count;
        if (row.count > 0) ++summary.unlocked_tricks;
    }
    summary.total_tricks = rows.size();
    // 5 unlocked of 21 gives 500 / 21, about 23.8; no rows give 0 instead of a division by zero.
    summary.completion_percent =
        rows.empty() ? 0.0
                     : static_cast<double>(summary.unlocked_tricks) * 100.0 / static_cast<double>(summary.total_tricks);
    const auto total = static_cast<std::uint64_t>(summary.total_count);
    for (const auto& tier : kAchievementLevelTiers) {
        // Both limits have to be reached, so many repeats of one trick do not pass a tier that
        // also asks for completion.
        const bool met = total >= tier.min_total_count && summary.completion_percent >= tier.min_completion_percent;
        if (met) {
            summary.level = tier.level;
            continue;
        }
        AchievementNextTier next;
        next.tier = tier;
        next.remaining_count =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(tier.min_total_count) - summary.total_count);
        // Rounded up because a trick is unlocked or not: 50 percent of 21 is 10.5, so 11 are
        // needed.
        const auto needed_tricks = static_cast<std::int64_t>(
            std::ceil(tier.min_completion_percent * static_cast<double>(summary.total_tricks) / 100.0));
        next.remaining_tricks =
            std::max<std::int64_t>(0, needed_tricks - static_cast<std::int64_t>(summary.unlocked_tricks));
        next.remaining_percent = std::max(0.0, tier.min_completion_percent - summary.completion_percent);
        summary.next_tier = next;
        break;
    }
    return summary;
}

// ---- Queries ----

namespace {

// Null and blank text both come out as nothing, so callers need one fallback for both.
std::optional<std::string> trimmed_optional(Value value) {
    auto text = service::as_string(std::move(value));
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A failed lookup counts as an absent table, so it does not surface as an error of its own.
bool table_present(Connection& connection, std::string_view table) {
    auto exists = service::table_exists(connection, table);
    return exists && *exists;
}

}  // namespace

namespace {

//! The latest-runs CTE of the achievements; `keyed` as in the ranked form.
struct AchievementRuns {
    // A complete WITH clause naming latest_runs with video_id and run_id; callers append a SELECT
    // or a comma and further CTEs.
    std::string sql;
    bool keyed = false;
};

// Chooses between three forms: the plain one when video_outputs has no status column, the ranked
// one when ranks_latest_runs allows it for this connection, and otherwise a window function over
// the successful runs.
Result<AchievementRuns> achievement_latest_runs(Connection& connection) {
    bool has_status = false;
    {
        auto columns = connection.table_columns("video_outputs");
        if (!columns) {
            const bool query = columns.error().stage == processor::persistence::ProbeError::Stage::Query;
            return fail(std::string(query ? "Failed reading video_outputs schema: "
                                          : "Failed iterating video_outputs schema: ") +
                        columns.error().message);
        }
        for (const auto& column : *columns) has_status = has_status || column.name == "status";
    }
    if (!has_status) {
        // A success condition would name a missing column here, so the form for an empty filter
        // selection is used.
        auto plain = filter_canonicalization::resolve_canonical_aliases(connection, LibraryFilterSelection{});
        if (!plain) return fail(plain.error());
        return AchievementRuns{std::move(*plain)};
    }
    if (service::ranks_latest_runs(connection)) {
        service::LatestRunFilter filter;
        filter.minimum_duration = service::min_run_duration_seconds();
        filter.successful_only = true;
        filter.from_newest_runs = service::newest_run_indexes_present(connection);
        auto ranked = service::latest_runs_ranked_sql(filter);
        if (!ranked) return fail(ranked.error());
        return AchievementRuns{std::move(ranked->sql), ranked->keyed};
    }
    // Applied before the ranking, so a video whose newest run failed falls back to its newest
    // successful one. The status is compared without case or outer spaces, and a null one never
    // matches.
    std::string where = " WHERE lower(trim(COALESCE(vo.status, ''))) = 'success'";
    auto duration = service::build_min_run_duration_predicate(connection, "vo");
    if (!duration) return fail(duration.error());
    where = filters::append_required_where_clause(where, *duration);
    // Numbers each video's runs from newest to oldest and keeps number 1. A run without a
    // timestamp counts as time 0, and equal times are settled by the greater run_id, so the choice
    // is repeatable.
    return AchievementRuns{
        "WITH latest_runs AS (SELECT video_id, run_id FROM (SELECT vo.video_id, vo.run_id, ROW_NUMBER() OVER ( "
        "PARTITION BY vo.video_id ORDER BY COALESCE(" +
        service::run_timestamp_expr("vo.created_at") + ", 0) DESC, vo.run_id DESC ) AS rn FROM video_outputs vo" +
        where + ") ranked WHERE rn = 1 )"};
}

}  // namespace

Result<std::string> probe_achievement_success_filter(Connection& connection) {
    auto runs = achievement_latest_runs(connection);
    if (!runs) return fail(runs.error());
    return std::move(runs->sql);
}

namespace {

// One group of the counting query. Two rows can share an event_key when their display names
// differ; load_achievement_overview merges them.
struct OverviewRow {
    std::string event_key;
    std::string display_name;
    std::int64_t count = 0;
};

// CROSS JOIN makes SQLite keep the written order, latest runs outside and events inside, so the
// events are read run by run.
constexpr std::string_view kLatestEvents =
    "FROM latest_runs lr CROSS JOIN run_event_extractions ree ON ree.video_id = lr.video_id AND ree.run_id = "
    "lr.run_id WHERE ree.event_key IS NOT NULL AND trim(ree.event_key) <> ''";

//! The events of the latest runs counted per stored key here, as one SQL
//! string literal of a JSON array of [key, count] pairs: a hash of the keys
//! grows with the events, where SQLite's grouping sorts them all. Nothing when
//! a key is not a text JSON can carry (SQLite groups other values by their
//! own rules) or the read fails.
std::optional<std::string> latest_event_key_counts(Connection& connection, const std::string& latest_runs) {
    auto rows = connection.query(latest_runs + " SELECT ree.event_key " + std::string(kLatestEvents));
    if (!rows) return std::nullopt;
    std::unordered_map<std::string, std::int64_t> counts;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return std::nullopt;
        if (!*more) break;
        Value key = (*rows)->column_value(0);
        std::string* text = key.if_text();
        if (text == nullptr) return std::nullopt;
        ++counts[std::move(*text)];
    }
    std::string json = "[";
    // The array opens with one character, so a longer string means a pair is already there. loop
    // three times and roll once give [["loop",3],["roll",1]], in no fixed order; the SQL around it
    // groups and sorts.
    for (const auto& [key, count] : counts) {
        if (json.size() > 1) json += ',';
        json += '[';
        if (!append_json_string(json, key)) return std::nullopt;
        json += ',' + std::to_string(count) + ']';
    }
    json += ']';
    // A failed quoting turns into an empty string, which the caller treats like no result and
    // counts in SQL. Zero events still give a quoted [] and are not mistaken for it.
    return filters::quote_sql_literal(json).value_or(std::string());
}

// Runs the counting query and reads its rows, highest count first. allow_status_retry permits one
// second attempt without the status condition; that attempt passes false, so the recursion ends
// there.
Result<std::vector<OverviewRow>> query_overview_rows(Connection& connection, const std::string& latest_runs,
                                                     bool with_definitions, bool allow_status_retry,
                                                     bool latest_runs_keyed) {
    // The events are counted per trimmed spelling first, so the definitions join (on a lowered,
    // trimmed key that no index serves) meets a few dozen rows instead of every event.
    const std::string display = with_definitions ? "COALESCE(NULLIF(trim(ed.display_name), ''), kc.spelled)"
                                                 : "kc.spelled";
    const std::string join =
        with_definitions ? "LEFT JOIN event_definitions ed ON lower(trim(ed.event_key)) = lower(kc.spelled)" : "";
    // Where the latest runs come in the order of the event index, a local database's events are
    // read in it and counted here; otherwise SQLite counts them.
    std::optional<std::string> counted;
    if (latest_runs_keyed && !connection.gathers_batches()) counted = latest_event_key_counts(connection, latest_runs);
    // Both forms define key_counts with spelled and spelled_count, so the outer query fits either.
    // The first needs no latest_runs, as its counts already cover only those runs.
    const std::string key_counts =
        counted && !counted->empty()
            ? "WITH raw_counts(event_key, event_count) AS (SELECT json_extract(value, '$[0]'), json_extract(value, "
              "'$[1]') FROM json_each(" +
                  *counted +
                  ")), key_counts AS (SELECT trim(event_key) AS spelled, SUM(event_count) AS spelled_count FROM "
                  "raw_counts GROUP BY trim(event_key)) "
            : latest_runs +
                  ", key_counts AS (SELECT trim(ree.event_key) AS spelled, COUNT(*) AS spelled_count FROM "
                  "run_event_extractions ree JOIN latest_runs lr ON lr.video_id = ree.video_id AND lr.run_id = "
                  "ree.run_id WHERE ree.event_key IS NOT NULL AND trim(ree.event_key) <> '' GROUP BY "
                  "trim(ree.event_key)) ";
    // Groups by display name as well as key: without definitions, Loop three times and loop twice
    // give two rows, both with key loop.
    const std::string sql = key_counts + "SELECT lower(kc.spelled) AS event_key, " + display +
                            " AS display_name, SUM(kc.spelled_count) AS event_count FROM key_counts kc " + join +
                            " GROUP BY lower(kc.spelled), " + display + " ORDER BY event_count DESC, lower(kc.spelled)";
    auto rows = connection.query(sql);
    if (!rows) {
        if (service::is_missing_table_error(rows.error())) return std::vector<OverviewRow>();
        if (allow_status_retry && rows.error().find("no such column: vo.status") != std::string::npos) {
            auto plain = filter_canonicalization::resolve_canonical_aliases(connection, LibraryFilterSelection{});
            if (!plain) return fail(plain.error());
            return query_overview_rows(connection, *plain, with_definitions, false, false);
        }
        return fail("Failed querying achievement event rows: " + rows.error());
    }
    std::vector<OverviewRow> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading achievement event row: " + more.error());
        if (!*more) break;
        const auto& row = **rows;
        OverviewRow entry;
        entry.event_key = service::as_string(row.column_value(0)).value_or("");
        // SQLite's trim removes spaces only, so a key made of other whitespace can get past the
        // query's condition.
        if (trim(entry.event_key).empty()) continue;
        auto display_name = trimmed_optional(row.column_value(1));
        entry.display_name = display_name ? std::move(*display_name)
                                          : format_achievement_event_display_name(entry.event_key);
        const Value count = row.column_value(2);
        // Anything but a non-negative integer leaves the count at 0.
        if (const auto* integer = count.if_integer(); integer != nullptr && *integer >= 0) entry.count = *integer;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

Result<AchievementOverview> load_achievement_overview(const DatabaseLocation& location) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;

    std::vector<OverviewRow> rows;
    // Without these two tables the rows stay empty, and the result still lists every trick with
    // count 0.
    if (table_present(connection, "video_outputs") && table_present(connection, "run_event_extractions")) {
        auto latest_runs = achievement_latest_runs(connection);
        if (!latest_runs) return fail(latest_runs.error());
        auto found = query_overview_rows(connection, latest_runs->sql, table_present(connection, "event_definitions"),
                                         true, latest_runs->keyed);
        if (!found) return fail(found.error());
        rows = std::move(*found);
    }

    const auto& tricks = achievement_tricks();
    // Runs parallel to tricks: counts[i] belongs to tricks[i].
    std::vector<std::int64_t> counts(tricks.size(), 0);
    std::vector<AchievementTrickCount> extras;
    for (const auto& row : rows) {
        // Rows for loop and loops both land on the trick loop here, so their counts add up.
        if (auto trick = map_event_key_to_trick_id(row.event_key)) {
            for (std::size_t i = 0; i < tricks.size(); ++i) {
                if (tricks[i].trick_id == *trick) counts[i] += row.count;
            }
            continue;
        }
        // One row per key outside the catalogue; later spellings add to it.
        auto same_key = std::find_if(extras.begin(), extras.end(),
                                     [&](const AchievementTrickCount& extra) { return extra.trick_id == row.event_key; });
        // The first row's display name is kept; as rows arrive by falling count, that is the most
        // frequent one.
        if (same_key != extras.end()) {
            same_key->count += row.count;
        } else {
            extras.push_back({row.event_key, row.display_name, row.count});
        }
    }

    AchievementOverview overview;
    overview.rows.reserve(tricks.size() + extras.size());
    for (std::size_t i = 0; i < tricks.size(); ++i) {
        overview.rows.push_back({std::string(tricks[i].trick_id), std::string(tricks[i].display_name), counts[i]});
    }
    // Computed before the extras are appended, so keys outside the catalogue raise neither the
    // total nor the number of tricks and cannot lower the completion.
    overview.summary = compute_achievement_summary(overview.rows);
    // The merged counts may reorder the extra rows: keep count, then key order.
    std::stable_sort(extras.begin(), extras.end(), [](const AchievementTrickCount& a, const AchievementTrickCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.trick_id < b.trick_id;
    });
    for (auto& extra : extras) overview.rows.push_back(std::move(extra));
    return overview;
}

// Works in two queries: the first finds which stored spellings belong to the trick, the second
// reads their events from the latest runs. Rows come oldest first, ordered by event time, else run
// time, else last seen.
Result<std::vector<AchievementEventRow>> load_achievement_timeline(const DatabaseLocation& location,
                                                                   std::string_view trick_id) {
    auto session = service::open_connection(location);
    if (!session) return fail(session.error());
    Connection& connection = *session->connection;
    if (!table_present(connection, "videos") || !table_present(connection, "video_outputs") ||
        !table_present(connection, "run_event_extractions")) {
        return std::vector<AchievementEventRow>();
    }
    auto latest_runs = probe_achievement_success_filter(connection);
    if (!latest_runs) return fail(latest_runs.error());
    auto duration_column = service::resolve_video_duration_column(connection, "vo");
    const std::string duration = duration_column ? *duration_column : std::string("vo.video_duration_seconds");
    const bool definitions = table_present(connection, "event_definitions");
    const std::string label = definitions ? "COALESCE(NULLIF(trim(ed.display_name), ''), ree.event_key)"
                                          : "ree.event_key";
    const std::string join = definitions ? "LEFT JOIN event_definitions ed ON ed.event_key = ree.event_key" : "";
    auto has_manual = service::has_manual_event_id_column(connection);
    // NULL holds the place of an absent column, so the numbered reads below keep their positions.
    const std::string manual_id = has_manual && *has_manual ? "ree.manual_event_id" : "NULL AS manual_event_id";
    const std::string run_time = service::run_timestamp_expr("vo.created_at");
    const std::string event_time = "CAST(ree.absolute_event_ts AS INTEGER)";

    // The trick's spellings, matched once per distinct key; the events are then read through
    // the key index instead of matching every row of the library.
    const std::string normalized_trick = normalize_achievement_event_key(trick_id);
    std::vector<Value> trick_keys;
    {
        auto keys = connection.query(
            "SELECT DISTINCT event_key FROM run_event_extractions WHERE event_key IS NOT NULL AND trim(event_key) <> ''");
        if (!keys) return fail("Failed querying achievement event keys: " + keys.error());
        while (true) {
            auto more = (*keys)->step();
            if (!more) return fail("Failed reading achievement event key: " + more.error());
            if (!*more) break;
            auto key = service::as_string((*keys)->column_value(0));
            // Matching happens in C++ because it needs the same folding and alias lookup as the
            // overview.
            if (key && achievement_trick_matches_event_key(normalized_trick, *key)) trick_keys.emplace_back(std::move(*key));
        }
        // With no spelling stored there is nothing to read, and the IN list below is never empty.
        if (trick_keys.empty()) return std::vector<AchievementEventRow>();
    }
    std::string placeholders;
    for (std::size_t i = 0; i < trick_keys.size(); ++i) placeholders += i == 0 ? "?" : ", ?";

    // The select list is read by position below, so a column added or moved here shifts the
    // indexes of the reads.
    const std::string sql =
        *latest_runs + " SELECT ree.video_id, ree.run_id, " + manual_id +
        ", COALESCE(v.input_file_name, '') AS input_file_name, v.input_path, COALESCE(" + event_time + ", " + run_time +
        ") AS run_ts, v.last_seen_at, " + duration +
        " AS video_duration_seconds, ree.event_index, ree.event_key, " + label +
        " AS event_label, ree.event_offset_seconds, ree.description FROM run_event_extractions ree JOIN latest_runs "
        "lr ON lr.video_id = ree.video_id AND lr.run_id = ree.run_id JOIN videos v ON v.video_id = ree.video_id JOIN "
        "video_outputs vo ON vo.video_id = ree.video_id AND vo.run_id = ree.run_id " +
        join + " WHERE ree.event_key IN (" + placeholders + ") ORDER BY COALESCE(" + event_time +
        ", " + run_time + ", v.last_seen_at, 0) ASC, ree.video_id ASC, ree.event_index ASC";
    auto rows = connection.query(sql, std::span<const Value>(trick_keys));
    if (!rows) return fail("Failed querying achievement timeline events: " + rows.error());

    std::vector<AchievementEventRow> out;
    while (true) {
        auto more = (*rows)->step();
        if (!more) return fail("Failed reading achievement timeline row: " + more.error());
        if (!*more) break;
        const auto& row = **rows;
        std::string event_key = service::as_string(row.column_value(9)).value_or("");
        if (!achievement_trick_matches_event_key(normalized_trick, event_key)) continue;
        AchievementEventRow event;
        event.trick_id = normalized_trick;
        event.video_id = service::as_string(row.column_value(0)).value_or("");
        event.run_id = service::as_string(row.column_value(1)).value_or("");
        event.manual_event_id = service::as_string(row.column_value(2));
        event.input_file_name = service::as_string(row.column_value(3)).value_or("");
        event.input_path = service::as_string(row.column_value(4));
        event.run_ts = service::as_i64(row.column_value(5));
        event.last_seen_at = service::as_i64(row.column_value(6));
        event.video_duration_seconds = service::as_f64(row.column_value(7));
        event.event_index = service::as_i64(row.column_value(8)).value_or(0);
        // Uses event_key as the fallback, so it has to come before the move on the next line.
        event.event_label = trimmed_optional(row.column_value(10)).value_or(event_key);
        event.event_key = std::move(event_key);
        event.event_offset_seconds = service::as_f64(row.column_value(11));
        event.description = trimmed_optional(row.column_value(12));
        out.push_back(std::move(event));
    }
    return out;
}

}  // namespace orvane::core::achievements
