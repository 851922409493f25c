// The generated libraries the window benchmarks share: no recordings, no thumbnails, and one
// fixed clock, so every run measures the same rows.
#pragma once

#include <map>

#include "bench_check.hpp"
#include "support/fixture_library.hpp"

namespace orvane::bench {

//! The library of `videos` videos, generated once per build and kept between runs.
inline const testing::FixtureLibrary& generated_library(int videos) {
    static std::map<int, testing::FixtureLibrary> libraries;
    if (auto found = libraries.find(videos); found != libraries.end()) return found->second;
    testing::FixtureLibraryOptions options;
    options.videos = videos;
    options.media_videos = 0;
    options.thumbnails = false;
    options.now = 1'780'000'000;
    return libraries.emplace(videos, check(testing::fixture_library_cached(options))).first->second;
}

}  // namespace orvane::bench
