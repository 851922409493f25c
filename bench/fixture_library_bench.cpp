// Generating the shared fixture library: 1,000 and 10,000 videos with their
// artifacts, thumbnails and every kind of row, into a fresh folder each time.
#include <benchmark/benchmark.h>

#include "bench_check.hpp"
#include "support/fixture_library.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;

void BM_GenerateFixtureLibrary(benchmark::State& state) {
    testing::FixtureLibraryOptions options;
    options.videos = static_cast<int>(state.range(0));
    options.media_videos = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = bench::check(TempDir::create_in_temp("orvane-fixture-bench-"));
        state.ResumeTiming();
        auto library = bench::check(testing::generate_fixture_library(dir.path() / "orvane", options));
        runs = library.run_count();
        state.PauseTiming();
        dir = TempDir();  // removing 20,000 files is not part of the generation
        state.ResumeTiming();
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["videos_per_s"] = benchmark::Counter(
        static_cast<double>(options.videos) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GenerateFixtureLibrary)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
