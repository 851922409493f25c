// Reordering a vector of large values without a second vector: each position takes its value
// along the cycles of the order, so only one value is held aside at a time.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orvane {

//! Puts `values[order[i]]` at position i for every i, moving each value once. `order` must be
//! a permutation of the positions; it is left as the identity.
template <class T>
void permute_in_place(std::vector<T>& values, std::vector<std::size_t>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == i) continue;
        T held = std::move(values[i]);
        std::size_t j = i;
        while (order[j] != i) {
            const std::size_t from = order[j];
            values[j] = std::move(values[from]);
            order[j] = j;
            j = from;
        }
        values[j] = std::move(held);
        order[j] = j;
    }
}

}  // namespace orvane
