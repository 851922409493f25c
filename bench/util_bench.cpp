/*
 * Times SHA-256 hashing of a 64 MiB string and Base64 encoding of a 16 MiB one; the input is built
 * before the timed loop, results go through DoNotOptimize so the calls are kept, and bytes
 * processed gives the throughput.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "util/hash.hpp"

namespace {

void BM_Sha256(benchmark::State& state) {
    std::string data(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(orvane::sha256_hex(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Base64Encode(benchmark::State& state) {
    std::string data(static_cast<size_t>(state.range(0)), '\x7f');
    for (auto _ : state) benchmark::DoNotOptimize(orvane::base64_encode(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
