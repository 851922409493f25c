// One frame's drain of a busy scan: 10,000 progress messages waiting on the scan channel.
#include "desktop/home/home.hpp"
#include "desktop/scan/scan_worker.hpp"
#include "ui/test_context.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace orvane;
using namespace orvane::desktop;

constexpr std::size_t kMessages = 10000;

//! Ten messages a file through a 1,000-file scan: stages, a size report and a back-off.
std::vector<ScanProgress> scan_messages() {
    std::vector<ScanProgress> out(kMessages);
    for (std::size_t i = 0; i < kMessages; ++i) {
        ScanProgress& p = out[i];
        // Messages 0 to 9 belong to file 0 and 9990 to 9999 to file 999, so each path repeats ten
        // times in a row.
        const std::size_t file = i / 10;
        p.file = "/media/pilot/goggles/DCIM/flight-" + std::to_string(file) + ".mp4";
        p.current = file;
        p.total = kMessages / 10;
        p.state = ScanRunState::Scanning;
        // Five stage values in turn, so a file passes through the cycle twice.
        p.stage = static_cast<PipelineStage>(i % 5);
        if (i % 10 == 2) {
            p.input_bytes = 734'003'200;
            p.prepared_bytes = 18'874'368;
        }
        if (i % 10 == 7) {
            p.state = ScanRunState::BackingOff;
            p.message = "Gemini rate/resource-limited. Retrying in 30s (scan continues automatically).";
        }
    }
    return out;
}

// Only the drain is timed. It empties the channel, so each iteration fills a new one while the
// clock is paused.
void BM_DrainScanProgressFrame(benchmark::State& state) {
    ui::TestAppContext t;
    auto home = t.app().new_entity<DesktopHome>([](ui::Context<DesktopHome>&) { return DesktopHome(); });
    const auto messages = scan_messages();
    for (auto _ : state) {
        state.PauseTiming();
        auto channel = make_channel<ScanEvent>();
        for (const auto& m : messages) channel.sender.send(m);
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>&) {
            h.scan.scan_events = std::move(channel.receiver);
            h.scan.scan_running = true;
            // Cleared so that the check after the loop sees what the last drain alone reached.
            h.scan.scan_reached_files.clear();
        });
        state.ResumeTiming();
        home.update(t.app(), [](DesktopHome& h, ui::Context<DesktopHome>& cx) { drain_scan_events(h, cx); });
    }
    // A drain that stopped early or lost files would look fast, so anything but 1,000 reached
    // files after the last iteration marks the benchmark as failed.
    home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>&) {
        if (h.scan.scan_reached_files.size() != kMessages / 10) state.SkipWithError("files were not all reached");
    });
}
BENCHMARK(BM_DrainScanProgressFrame)->Unit(benchmark::kMillisecond);

}  // namespace
