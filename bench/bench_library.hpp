// The generated libraries the window benchmarks share: no recordings, no thumbnails, and one
// fixed clock, so every run measures the same rows.
#pragma once

#include <map>
#include <optional>
#include <thread>

#include "bench_check.hpp"
#include "support/fixture_library.hpp"

namespace orvane::bench {

//! The library of `videos` videos, generated once per build and kept between runs. It is
//! planned on a thread of its own: planning a large library leaves the planning thread's heap
//! strewn with freed blocks, and the window that a benchmark then runs on this thread would
//! allocate among them, as the application's UI thread never does.
inline const testing::FixtureLibrary& generated_library(int videos) {
    static std::map<int, testing::FixtureLibrary> libraries;
    if (auto found = libraries.find(videos); found != libraries.end()) return found->second;
    testing::FixtureLibraryOptions options;
    options.videos = videos;
    options.media_videos = 0;
    options.thumbnails = false;
    options.now = 1'780'000'000;
    std::optional<Result<testing::FixtureLibrary>> library;
    std::thread([&] { library.emplace(testing::fixture_library_cached(options)); }).join();
    return libraries.emplace(videos, check(std::move(*library))).first->second;
}

}  // namespace orvane::bench
