// Appends without moving what was appended before: large result sets are
// read into fixed-size chunks and joined once, instead of regrowing one
// vector (each regrowth moves every row and touches fresh memory).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace orvane {

template <class T, std::size_t ChunkSize = 1024>
class ChunkedVector {
public:
    ChunkedVector() = default;
    //! The first chunk holds `expected` values: a list of that size or less is never joined.
    explicit ChunkedVector(std::size_t expected) {
        if (expected > 0) chunks_.emplace_back().reserve(expected);
    }

    void push_back(T&& value) {
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            chunks_.emplace_back();
            chunks_.back().reserve(ChunkSize);
        }
        chunks_.back().push_back(std::move(value));
        ++size_;
    }

    [[nodiscard]] std::size_t size() const { return size_; }

    //! All values in order, in one vector of the exact size.
    std::vector<T> take() && {
        if (chunks_.size() == 1) return std::move(chunks_.front());
        std::vector<T> out;
        out.reserve(size_);
        for (auto& chunk : chunks_) {
            for (auto& value : chunk) out.push_back(std::move(value));
            chunk = std::vector<T>();
        }
        return out;
    }

private:
    std::vector<std::vector<T>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace orvane
