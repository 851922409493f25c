// Benchmark set-up that cannot go on after a failed step.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/result.hpp"

namespace orvane::bench {

//! The value of `result`, or the error on standard error and an abort.
template <class T>
T check(Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        std::abort();
    }
    return std::move(*result);
}

inline void check(const Status& status) {
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        std::abort();
    }
}

}  // namespace orvane::bench
