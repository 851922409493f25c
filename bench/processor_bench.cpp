/*
 * Times two hot paths of the processor: appending to the runtime log from several threads, and
 * asking for a thumbnail that is already cached. Both work in temporary folders and prepare their
 * state before the loop, so setup is not measured. The log path and the cache folder are
 * process-wide settings, and each benchmark clears its own after its loop.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "processor/diagnostics.hpp"
#include "processor/video_tools.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Lines per second from eight threads sharing the write lock, rotations included.
void BM_RuntimeLogAppend(benchmark::State& state) {
    // Static, so that all threads share it, but only thread 0 touches it. The library holds every
    // thread at the start and end of the loop, so setup is done before the first append and
    // teardown follows the last.
    static std::optional<TempDir> dir;
    if (state.thread_index() == 0) {
        dir = TempDir::create_in_temp("orvane-bench-log-").value();
        processor::set_runtime_log_path(dir->path() / "logs" / "desktop.log");
    }
    const std::string message = "ffmpeg command ffmpeg -hide_banner -loglevel error -n -i '/media/My Race.ts' -map 0";
    for (auto _ : state) processor::append_runtime_log_line("video_tools.ts_remux", message);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        processor::set_runtime_log_path({});
        dir.reset();
    }
}
BENCHMARK(BM_RuntimeLogAppend)->Threads(8)->UseRealTime();

// One cache hit: the ffmpeg availability check and two metadata reads, no decoding.
void BM_CachedThumbnailHit(benchmark::State& state) {
    auto dir = TempDir::create_in_temp("orvane-bench-thumb-").value();
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    auto clip = dir.path() / "clip.mp4";
    auto made = run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=s=64x48:r=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
    if (!made || !made->success()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    // Fills the cache with the same arguments the loop uses. An error and an empty result both end
    // the benchmark here.
    auto primed = processor::extract_thumbnail_for_cache(clip, "vid-bench/run-1", std::nullopt, 1.0);
    if (!primed || !*primed) {
        state.SkipWithError("thumbnail could not be extracted");
        return;
    }
    for (auto _ : state) {
        auto hit = processor::extract_thumbnail_for_cache(clip, "vid-bench/run-1", std::nullopt, 1.0);
        benchmark::DoNotOptimize(hit);
    }
    ::unsetenv("XDG_CACHE_HOME");
}
BENCHMARK(BM_CachedThumbnailHit)->Unit(benchmark::kMillisecond);

}  // namespace
