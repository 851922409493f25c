// The selected video's timeline strip: one frame (build, layout and paint) of the 12 cards in
// view of a run with 2,000 events, the de-duplication recomputed each frame as the replay does.
#include "core/service/video_details.hpp"
#include "desktop/event_dedupe.hpp"
#include "desktop/video_timeline/timeline_row.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"
#include "bench_check.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvane {
namespace {

using core::service::VideoTimelineEvent;

// The strip's first index runs from 0 to kEvents - kVisibleCards - 1 = 1987, so the last card
// index used, 1987 + 11 = 1998, stays inside the events.
constexpr std::size_t kEvents = 2000;
constexpr std::size_t kVisibleCards = 12;

void BM_TimelineStripFrame(benchmark::State& state) {
    // Declared before the test context, so the directory outlives everything that may use the
    // cache path placed under it.
    const TempDir dir = bench::check(TempDir::create_in_temp("orvane-bench-timeline-"));
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    const char* keys[] = {"power_loop", "roll", "flip", "dive", "split_s", "orbit", "gap", "yaw_spin"};
    std::vector<VideoTimelineEvent> events;
    for (std::size_t i = 0; i < kEvents; ++i) {
        VideoTimelineEvent e;
        e.event_index = static_cast<std::int64_t>(i);
        e.event_key = keys[i % 8];
        e.event_label = e.event_key;
        // Offsets grow by 1.7 per event and the eight keys repeat in turn, so the same key comes
        // back 8 * 1.7 = 13.6 later.
        e.event_offset_seconds = static_cast<double>(i) * 1.7;
        // Every fifth event gets a description, so a strip of 12 cards mixes two or three
        // described cards with plain ones: cards 1 to 12 include 5 and 10, cards 4 to 15 include
        // 5, 10 and 15.
        if (i % 5 == 0) e.description = "Event " + std::to_string(i) + " over the gate";
        events.push_back(std::move(e));
    }
    core::service::VideoDetails details;
    details.video_id = "vid-bench";
    details.run_id = "run-1";
    details.input_path = (dir.path() / "flight.mp4").string();
    details.keyframe_timestamp = "1:05";
    details.video_duration_seconds = 3400;

    ui::TestAppContext t{ui::Size{1152, 774}};
    std::size_t first = 0;
    std::size_t shown = 0;
    t.open_window([&](ui::Window& window, ui::App& app) {
        // Runs over all 2,000 events in each frame. Only the number kept is used afterwards; the
        // cards below are chosen by plain index, so the strip holds 12 cards whatever this
        // returns.
        const std::vector<std::size_t> kept = desktop::dedupe_timeline_events_in_window(events, 10);
        shown = kept.size();
        const desktop::TimelineRowInputs inputs{&events, first + 3, &details, false, {}, {}};
        std::vector<ui::Element> cards;
        desktop::render_timeline_row(first, first + kVisibleCards, inputs, window, app, cards);
        return ui::div().size_full().p(ui::px(8)).child(
            ui::div().flex_row().gap(ui::px(4)).overflow_x_hidden().children(std::move(cards)));
    });
    for (auto _ : state) {
        // Steps before the draw, so consecutive frames build different cards; 1987 wraps to 0.
        first = (first + 1) % (kEvents - kVisibleCards);
        t.window().refresh();
        t.draw(true);
    }
    // Keeps the size of the de-duplicated list observable, so that work has a used result.
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_TimelineStripFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
