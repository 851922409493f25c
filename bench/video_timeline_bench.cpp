// The selected video's timeline strip: one frame of the whole strip (header, steppers and the
// 12 cards in view) over a run with 2,000 events, the shown list recomputed each frame as the
// page does; and the star's snippet on a 10,000-video library: the clip built on the UI thread,
// then the processing-profile read its background task does.
#include "bench_check.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/video_timeline/timeline_snippet.hpp"
#include "processor/persistence/processing_profile.hpp"
#include "support/fixture_library.hpp"
#include "ui/test_context.hpp"
#include "ui/window.hpp"

#include <chrono>
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace orvane {
namespace {

using core::service::VideoTimelineEvent;
using desktop::DesktopHome;

constexpr std::size_t kEvents = 2000;
constexpr std::size_t kVisibleCards = 12;

// The render closure passed to open_window writes its count to shown; the loop only moves the
// scroll offset and the focus and then draws, so the time covers recomputing the shown list,
// building the strip and drawing it.
void BM_VideoTimelineStripFrame(benchmark::State& state) {
    // Declared first so that it is destroyed last, after the app and the home that hold paths into
    // it.
    const TempDir dir = bench::check(TempDir::create_in_temp("orvane-bench-video-timeline-"));
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    const char* keys[] = {"power_loop", "roll", "flip", "dive", "split_s", "orbit", "gap", "yaw_spin"};
    std::vector<VideoTimelineEvent> events;
    for (std::size_t i = 0; i < kEvents; ++i) {
        VideoTimelineEvent e;
        e.event_index = static_cast<std::int64_t>(i);
        // Every eighth event repeats the kind before it 1.2 s later, so the window hides it.
        e.event_key = keys[i % 8 == 7 ? 6 : i % 8];
        e.event_label = e.event_key;
        // Kinds come round every eight events, 13.6 s apart, which is past the 10 s window set
        // below. Event 6 is a gap at 10.2 s and event 7 another at 11.9 - 0.5 = 11.4 s, so 250 of
        // the 2,000 fall inside it.
        e.event_offset_seconds = static_cast<double>(i) * 1.7 - (i % 8 == 7 ? 0.5 : 0.0);
        if (i % 5 == 0) e.description = "Event " + std::to_string(i) + " over the gate";
        events.push_back(std::move(e));
    }

    ui::TestAppContext t{ui::Size{1152, 774}};
    auto home = t.app().new_entity<DesktopHome>([&](ui::Context<DesktopHome>&) {
        DesktopHome h;
        h.settings_path = dir.path() / "settings.json";
        h.settings.timeline_event_dedupe_window_seconds = 10;
        h.selected_video_id = "vid-bench";
        h.selected_video_details = core::service::VideoDetails{};
        h.selected_video_details->video_id = "vid-bench";
        h.selected_video_details->run_id = "run-1";
        h.selected_video_details->input_path = (dir.path() / "flight.mp4").string();
        // The last event lies at 1999 * 1.7 - 0.5 = 3397.8 s, just inside this duration.
        h.selected_video_details->video_duration_seconds = 3400;
        h.timeline_events = events;
        return h;
    });
    std::size_t shown = 0;
    // The strip's card area is 12 cards wide.
    const float width = static_cast<float>(kVisibleCards) * desktop::kTimelineCardWidth + 2 * 8 + 2;
    t.open_window([&](ui::Window& window, ui::App& app) {
        return home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            desktop::VideoTimelineInputs inputs;
            inputs.shown = desktop::shown_timeline_events(h.timeline_events, h.settings.timeline_event_dedupe_window_seconds);
            // The closure captures shown by reference, so each draw leaves the latest count for
            // the code below.
            shown = inputs.shown.size();
            inputs.focus = h.timeline_focus;
            inputs.preview_ms = 75'400;
            inputs.seek_lead_seconds = h.settings.timeline_seek_lead_seconds;
            inputs.dedupe_window_seconds = h.settings.timeline_event_dedupe_window_seconds;
            return ui::div().w(ui::px(width)).child(desktop::render_video_timeline(h, std::move(inputs), window, cx));
        });
    });
    // This first draw has to come before the loop: it fills shown, and with shown still 0 the
    // unsigned shown - kVisibleCards would wrap to a huge modulus.
    t.draw(true);
    ui::ScrollHandle list = t.window().scroll_handle(std::string(desktop::kTimelineScrollState));
    std::size_t first = 0;
    for (auto _ : state) {
        // The modulus keeps a full view of cards from the first one on: with 1,750 shown, first
        // runs from 0 to 1737 and the last card in view is 1748.
        first = (first + 1) % (shown - kVisibleCards);
        list.set_offset({static_cast<float>(first) * desktop::kTimelineCardWidth, 0});
        // Focus moves along with the scroll, staying on the fourth card in view.
        home.update(t.app(), [&](DesktopHome& h, ui::Context<DesktopHome>&) { h.timeline_focus = first + 3; });
        t.window().refresh();
        t.draw(true);
    }
    // Looks up every shown index after the last frame, outside the timing, so cards_built can be
    // compared with shown to see how much of the list a frame builds.
    std::size_t cards = 0;
    for (std::size_t i = 0; i < shown; ++i) cards += t.find(ui::element_id("videos-timeline-row", i)) != nullptr;
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["cards_built"] = static_cast<double>(cards);
}
BENCHMARK(BM_VideoTimelineStripFrame)->Unit(benchmark::kMicrosecond);

// The reported time covers both steps of an iteration, the clip and the profile read; the
// ui_thread_us counter separates the clip's part.
void BM_TimelineSnippetProfileRead(benchmark::State& state) {
    testing::FixtureLibraryOptions options;
    options.videos = 10000;
    options.media_videos = 0;
    options.thumbnails = false;
    const auto library = bench::check(testing::fixture_library_cached(options));
    // A video from the middle of the library whose run has a profile; the first read also
    // brings the table's columns up to date, which the window does once when it opens.
    const testing::FixtureVideo* found = nullptr;
    for (std::size_t i = library.videos.size() / 2; i < library.videos.size() && found == nullptr; ++i) {
        const auto& v = library.videos[i];
        auto profile = bench::check(processor::persistence::load_video_run_processing_profile(
            library.database_path().string(), std::nullopt, v.video_id, v.latest_run().run_id));
        if (profile) found = &v;
    }
    // Without such a video the benchmark would time only reads that find nothing, so it aborts
    // instead.
    if (found == nullptr) std::abort();
    const testing::FixtureVideo& video = *found;

    DesktopHome h;
    h.database_url = library.database_path().string();
    h.selected_video_id = video.video_id;
    h.selected_video_details = core::service::VideoDetails{};
    h.selected_video_details->video_id = video.video_id;
    h.selected_video_details->run_id = video.latest_run().run_id;
    h.selected_video_details->input_path = video.input_path;
    h.selected_video_details->video_duration_seconds = video.duration_seconds;
    bool profiled = false;
    double ui_thread_ns = 0;
    for (auto _ : state) {
        // Timed by hand because only the clip is built on the UI thread; the read below must stay
        // out of this sum.
        const auto started = std::chrono::steady_clock::now();
        auto built = desktop::build_timeline_snippet(h, 12'000);
        ui_thread_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
        const auto* clip = std::get_if<processor::persistence::videos::saved_cuts::SavedCutClip>(&built);
        if (clip == nullptr) std::abort();
        auto profile = processor::persistence::load_video_run_processing_profile(
            h.database_url, std::nullopt, clip->source_video_id, clip->source_run_id.value_or(""));
        // Needs both a read that succeeded and a profile in it; the last iteration's answer
        // becomes the counter.
        profiled = profile && *profile;
        benchmark::DoNotOptimize(built);
    }
    state.counters["profiled"] = profiled ? 1 : 0;
    // Nanoseconds over all iterations become the mean microseconds of one.
    state.counters["ui_thread_us"] = ui_thread_ns / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimelineSnippetProfileRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
