// What the thumbnail requests of a page cost each frame: 50 rows whose frames are all cached
// go through the main view's gate and the media store, as every drawn frame does.
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "processor/video_tools.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace orvane;

constexpr int kRowsPerPage = 50;

void BM_RequestCachedThumbnailsOfAPage(benchmark::State& state) {
    auto cache = TempDir::create_in_temp("orvane-media-bench-");
    if (!cache) {
        state.SkipWithError(cache.error().c_str());
        return;
    }
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    std::vector<desktop::ThumbnailRequest> requests;
    for (int i = 0; i < kRowsPerPage; ++i) {
        desktop::ThumbnailRequest request{120.0, "vid-" + std::to_string(i) + "-run-1772600000000-00:12",
                                          "/media/pilot/flight-" + std::to_string(i) + ".mp4", std::string("00:12")};
        // The path is asked for after XDG_CACHE_HOME has been pointed at the temporary folder. In
        // the other order, the files could end up in the user's own cache.
        const auto file = processor::cached_thumbnail_path_for_key(request.cache_key);
        std::filesystem::create_directories(file.parent_path());
        // Four bytes of text, not a real image. The check after the loop tells whether such a file
        // was accepted as cached.
        std::ofstream(file) << "jpeg";
        requests.push_back(std::move(request));
    }
    ui::App app;
    auto home = app.new_entity<desktop::DesktopHome>([](ui::Context<desktop::DesktopHome>& cx) {
        desktop::DesktopHome h;
        // The stores must exist before the first request, and media_store is read again after the
        // loop.
        h.create_and_observe_stores(cx);
        return h;
    });
    // One iteration makes all 50 requests, so the reported time is for a page, not for a row.
    for (auto _ : state) {
        home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            for (const auto& request : requests) h.request_thumbnail(request, cx);
        });
    }
    const auto& store = home.read(app).media_store.read(app);
    // Cached frames must leave both the queue and the requested keys empty. Otherwise the loop
    // would have timed the queueing of work instead of the cached path.
    if (!store.queue.empty() || !store.requested_keys.empty()) state.SkipWithError("a cached frame was queued");
    state.counters["rows"] = kRowsPerPage;
    ::unsetenv("XDG_CACHE_HOME");
}
BENCHMARK(BM_RequestCachedThumbnailsOfAPage)->Unit(benchmark::kMicrosecond);

}  // namespace
