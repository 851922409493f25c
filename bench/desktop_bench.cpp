// The desktop's per-frame helpers: both event de-duplications over 100,000 events, the
// element key of a 40-byte id, and the thumbnail lookup of a 50-row page whose stored
// thumbnails are gone (three status queries a row).
#include "core/achievements.hpp"
#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/event_dedupe.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace orvane;

constexpr size_t kEvents = 100000;
const char* const kTricks[] = {"power_loop", "Split S", " dive ", "matty_flip", "ROLL", "juicy_flick", "orbit",
                               "gap", "rubik", "inverted_yaw_spin", "sbang", "trippy_spin"};

std::vector<core::service::VideoTimelineEvent> timeline_events() {
    std::vector<core::service::VideoTimelineEvent> events(kEvents);
    for (size_t i = 0; i < kEvents; ++i) {
        events[i].event_index = static_cast<std::int64_t>(i);
        events[i].event_key = kTricks[i % std::size(kTricks)];
        events[i].event_offset_seconds = static_cast<double>(i) * 0.7;
    }
    return events;
}

std::vector<core::achievements::AchievementEventRow> achievement_rows() {
    std::vector<core::achievements::AchievementEventRow> rows(kEvents);
    for (size_t i = 0; i < kEvents; ++i) {
        rows[i].event_key = kTricks[i % std::size(kTricks)];
        rows[i].video_id = "vid-" + std::to_string(i / 200);
        rows[i].run_id = i % 3 == 0 ? "" : "run-17726" + std::to_string(i / 200);
        rows[i].event_offset_seconds = static_cast<double>(i % 200) * 1.5;
    }
    return rows;
}

void BM_DedupeTimelineEvents(benchmark::State& state) {
    const auto events = timeline_events();
    for (auto _ : state) benchmark::DoNotOptimize(desktop::dedupe_timeline_events_in_window(events, 10));
}
BENCHMARK(BM_DedupeTimelineEvents)->Unit(benchmark::kMillisecond);

void BM_DedupeAchievementEvents(benchmark::State& state) {
    const auto rows = achievement_rows();
    for (auto _ : state) benchmark::DoNotOptimize(desktop::dedupe_achievement_events_in_window(rows, 10));
}
BENCHMARK(BM_DedupeAchievementEvents)->Unit(benchmark::kMillisecond);

void BM_HashElementId(benchmark::State& state) {
    const std::string id = "videos-timeline-add-event-card-popover-1";  // 40 bytes
    for (auto _ : state) {
        benchmark::DoNotOptimize(id.data());
        benchmark::DoNotOptimize(desktop::hash_element_id(id));
    }
}
BENCHMARK(BM_HashElementId);

void BM_ThumbnailLookupOfAPage(benchmark::State& state) {
    auto dir = TempDir::create_in_temp("orvane-bench-");
    if (!dir) std::abort();
    ::setenv("XDG_CACHE_HOME", (dir->path() / "cache").c_str(), 1);
    const auto root = dir->path() / "artifacts";
    std::vector<core::service::VideoRunRow> rows(50);
    for (size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        row.video_id = "vid-" + std::string(56, 'a') + std::to_string(i);
        row.run_id = "run-1772114589" + std::to_string(100 + i);
        row.input_path = "/media/flights/2026-02-26/freestyle-" + std::to_string(i) + ".mp4";
        row.keyframe_timestamp = "0:12";
        row.video_duration_seconds = 95;
        row.thumbnail_uri = "/old-root/artifacts/" + row.video_id + "/" + row.run_id + ".thumbnail.jpg";
    }
    for (auto _ : state) {
        size_t pending = 0;
        for (const auto& row : rows) {
            const auto lookup = desktop::resolve_video_thumbnail_path(*row.thumbnail_uri,
                                                                      desktop::video_row_thumbnail_request(row), root);
            pending += lookup.is<desktop::ThumbnailLookup::Pending>() ? 1 : 0;
        }
        if (pending != rows.size()) std::abort();
        benchmark::DoNotOptimize(pending);
    }
}
BENCHMARK(BM_ThumbnailLookupOfAPage)->Unit(benchmark::kMicrosecond);

}  // namespace
