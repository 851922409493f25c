// Per-run counts of stored event rows by event kind, and the comparison of
// two runs' counts that the correction listing shows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvane::processor::persistence {

class Connection;
struct BatchStatement;

//! Event kind key to the number of extraction rows of that kind; a kind
//! without rows is absent.
using EventKindCounts = std::map<std::string, std::int64_t>;

struct EventKindDelta {
    std::string event_kind;
    std::int64_t original_count = 0;
    std::int64_t reanalysis_count = 0;

    friend bool operator==(const EventKindDelta&, const EventKindDelta&) = default;
};

//! The run's `run_event_extractions` rows counted per `normalize_event_kind`
//! of their key; blank keys and keys that normalise to nothing are skipped.
Result<EventKindCounts> load_run_event_kind_counts(Connection& connection, std::string_view video_id,
                                                   std::string_view run_id);
//! The statement `load_run_event_kind_counts` runs for the run, to read it ahead.
BatchStatement run_event_kind_counts_read(std::string_view video_id, std::string_view run_id);

//! One delta per kind of either map (0 where a map lacks it), sorted by
//! original count, then reanalysis count, both descending, then kind ascending.
std::vector<EventKindDelta> build_event_kind_deltas(const EventKindCounts& original,
                                                    const EventKindCounts& reanalysis);

}  // namespace orvane::processor::persistence
