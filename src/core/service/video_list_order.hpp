// The order of the filtered video list, for rows read or gathered in another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/permute.hpp"

namespace orvane::core::service {

//! `rows` in the filtered list's order: newest run time first, rows without one last, then by
//! video and run identifier (texts, byte order).
template <class Row>
void sort_as_video_list(std::vector<Row>& rows) {
    // The run times are sorted in a compact array of their own, so that only ties reach the
    // rows themselves, which are large and spread over the heap.
    struct Key {
        std::int64_t run_ts;
        std::size_t row;
        bool timed;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back({rows[i].run_ts.value_or(0), i, rows[i].run_ts.has_value()});
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.timed != b.timed) return a.timed;
        if (a.run_ts != b.run_ts) return a.run_ts > b.run_ts;
        const Row& ra = rows[a.row];
        const Row& rb = rows[b.row];
        if (ra.video_id != rb.video_id) return ra.video_id < rb.video_id;
        return ra.run_id < rb.run_id;
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const Key& key : keys) order.push_back(key.row);
    permute_in_place(rows, order);
}

}  // namespace orvane::core::service
