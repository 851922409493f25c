/*
 * Counts a run's stored event rows per normalised event kind and compares two such counts. SQL
 * groups the rows by their raw key first; the loader then folds raw keys that normalise alike into
 * one total. The read-ahead statement is built from the same SQL and parameters as the loader's
 * query, so the two must change together. The comparison works on two finished maps and needs no
 * database.
 */
#include "processor/persistence/videos/event_kind_counts.hpp"

#include <algorithm>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/persistence/database.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

constexpr std::string_view kRunEventKindCountsSql =
    "SELECT event_key, COUNT(*) AS event_count FROM run_event_extractions "
    "WHERE video_id = ?1 AND run_id = ?2 AND event_key IS NOT NULL AND trim(event_key) <> '' "
    "GROUP BY event_key";

}  // namespace

BatchStatement run_event_kind_counts_read(std::string_view video_id, std::string_view run_id) {
    return {std::string(kRunEventKindCountsSql), {video_id, run_id}};
}

Result<EventKindCounts> load_run_event_kind_counts(Connection& connection, std::string_view video_id,
                                                   std::string_view run_id) {
    const std::string run(run_id);
    auto rows = connection.query(kRunEventKindCountsSql, {video_id, run_id});
    if (!rows) return fail("Failed querying run_event_extractions for run_id=" + run + ": " + rows.error());
    EventKindCounts counts;
    while (true) {
        auto row = (*rows)->step();
        if (!row) return fail("Failed iterating run_event_extractions rows for run_id=" + run + ": " + row.error());
        if (!*row) break;
        auto key = (*rows)->read_optional_text(0);
        // A key that cannot be read as text is skipped like a blank one, while an unreadable count
        // below fails the whole load.
        if (!key || !*key || trim(**key).empty()) continue;
        auto count = (*rows)->read_int64(1);
        if (!count) return fail("Failed reading run_event_extractions.event_count: " + count.error());
        std::string kind = analytics::normalize_event_kind(**key);
        if (kind.empty()) continue;
        // Different raw keys can share a kind, so the counts are added: groups of 2 and 3 rows
        // with one kind give 5.
        counts[std::move(kind)] += *count;
    }
    return counts;
}

std::vector<EventKindDelta> build_event_kind_deltas(const EventKindCounts& original,
                                                    const EventKindCounts& reanalysis) {
    std::vector<EventKindDelta> deltas;
    deltas.reserve(original.size() + reanalysis.size());
    for (const auto& [kind, count] : original) {
        const auto other = reanalysis.find(kind);
        deltas.push_back({kind, count, other != reanalysis.end() ? other->second : 0});
    }
    // Shared kinds were paired above, so only those new in the reanalysis are added: {a: 2}
    // against {a: 1, b: 3} gives a 2/1 and b 0/3.
    for (const auto& [kind, count] : reanalysis) {
        if (!original.contains(kind)) deltas.push_back({kind, 0, count});
    }
    // std::string's operator< compares bytes, a prefix first.
    std::sort(deltas.begin(), deltas.end(), [](const EventKindDelta& a, const EventKindDelta& b) {
        if (a.original_count != b.original_count) return a.original_count > b.original_count;
        if (a.reanalysis_count != b.reanalysis_count) return a.reanalysis_count > b.reanalysis_count;
        return a.event_kind < b.event_kind;
    });
    return deltas;
}

}  // namespace orvane::processor::persistence
