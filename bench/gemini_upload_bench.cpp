// Video analysis against a fake Gemini on loopback: the inline path at its
// size limit and the streamed upload. Peak memory is read from the process
// (e.g. /usr/bin/time -v) with a filter that selects one size.
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "util/file_io.hpp"

namespace {

namespace gemini = orvane::processor::providers::gemini;

void BM_AnalyzeVideo(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0));
    auto dir = orvane::TempDir::create_in_temp("orvane-bench-");
    if (!dir) throw std::runtime_error(dir.error());
    const auto path = dir->path() / "clip.mp4";
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);  // sparse

    orvane::testing::FakeGeminiServer fake;
    gemini::set_gemini_client_settings({fake.base_url(), std::make_shared<orvane::testing::FakeClock>()});
    gemini::set_runtime_api_key_override(std::string("bench-key"));
    gemini::GeminiVideoRequest request;
    request.input_path = path;
    request.model = "gemini-bench";
    request.prompt = "Describe the flight.";
    request.timeout_secs = 600;
    for (auto _ : state) {
        auto text = gemini::analyze_video(request);
        if (!text) state.SkipWithError(text.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    gemini::set_gemini_client_settings({});
    gemini::set_runtime_api_key_override(std::nullopt);
}
BENCHMARK(BM_AnalyzeVideo)
    ->Arg(static_cast<int64_t>(gemini::kInlineVideoLimitBytes))
    ->Arg(int64_t{1} << 30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
