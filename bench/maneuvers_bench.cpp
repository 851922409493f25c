// The Maneuvers page: one frame (build, layout and paint) of the 21 catalogue tricks with one
// trick open on 5,000 events, and the two achievement queries on 10,000 runs of 20 events.
#include "bench_check.hpp"
#include "bench_main_window.hpp"
#include "core/achievements.hpp"
#include "desktop/app.hpp"
#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane {
namespace {

using core::achievements::AchievementEventRow;

//! The main window on the Maneuvers page, with the catalogue counted and "loop" open on 5,000
//! events.
struct ManeuversPageBench : bench::BenchMainWindow {
    // Puts the page's state straight into the home entity instead of loading it from a database,
    // then draws until the page is ready to be timed.
    ManeuversPageBench() : BenchMainWindow("orvane-bench-maneuvers-", ui::Size{1152, 774}) {
        home.update(t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            core::achievements::AchievementOverview overview;
            // Halved for each trick with integer division: 5000, 2500, 1250, 625 and so on down to
            // 1 for the thirteenth trick. Those after it get 0, so the page shows both counted and
            // empty tricks.
            std::int64_t count = 5000;
            for (const auto& trick : core::achievements::achievement_tricks()) {
                overview.rows.push_back({std::string(trick.trick_id), std::string(trick.display_name), count});
                count /= 2;
            }
            // Computed while the rows are still here, because the next statement moves the
            // overview away.
            overview.summary = core::achievements::compute_achievement_summary(overview.rows);
            h.maneuvers.achievement_overview = std::move(overview);
            core::service::FilterOptions options;
            options.event_types = {"loop", "roll", "flip", "power_loop", "dive", "orbit", "gap"};
            h.filter_options = options;
            h.maneuvers.expanded_trick_id = "loop";
            h.maneuvers.selected_row = 0;
            // Every 20 events form one run, which gives 250 videos. Event 45 lands in the run
            // ending in 2 with index 5 and offset 5 + 14 * 5 = 75 seconds. The last offset of a
            // run is 271, inside the 300-second video.
            for (int i = 0; i < 5000; ++i) {
                AchievementEventRow row;
                row.trick_id = "loop";
                row.video_id = "vid-" + std::string(56, 'a') + std::to_string(i / 20);
                row.run_id = "run-17721145891" + std::to_string(i / 20);
                row.input_path = "/media/flights/freestyle-" + std::to_string(i / 20) + ".mp4";
                row.input_file_name = "freestyle.mp4";
                row.run_ts = 1'700'000'000 + i * 60;
                row.video_duration_seconds = 300;
                row.event_index = i % 20;
                row.event_key = "loop";
                row.event_label = "Loop";
                row.event_offset_seconds = 5.0 + 14.0 * (i % 20);
                h.maneuvers.maneuver_events.push_back(std::move(row));
            }
            // The result refers to events by their position in maneuver_events, so it is computed
            // once the list is complete and has to be computed again if the list changes.
            h.maneuvers.maneuver_visible_indices = desktop::dedupe_achievement_events_in_window(
                h.maneuvers.maneuver_events, h.settings.achievement_replay_dedupe_window_seconds);
            // Counts positions among the visible events, not in maneuver_events. The scroll target
            // uses the same number, and BM_ManeuversPageFrame looks for the row with it.
            h.maneuvers.selected_visible_index = 40;
            h.maneuvers.replay_scroll_target = 40;
            h.maneuvers.replay_scroll_mode = 4;
            h.set_home_tab(desktop::HomeTab::Achievements);
            cx.notify();
        });
        // Two frames are drawn here so that the work of the first ones stays out of the timing.
        t.draw();
        t.draw();
    }
};

void BM_ManeuversPageFrame(benchmark::State& state) {
    ManeuversPageBench page;
    // Finding this row proves that the strip is laid out and scrolled to the selected event.
    // Without the check, a page that shows no events would give a fast but meaningless time.
    if (page.t.find(ui::element_id("achievements-timeline-row", 40)) == nullptr) {
        std::fprintf(stderr, "the replay strip does not show event 40\n");
        std::abort();
    }
    for (auto _ : state) page.t.draw(true);
    // Reports how many of the 5,000 events were left after deduplication, since the frame time
    // depends on that number.
    state.counters["visible_events"] =
        static_cast<double>(page.home.read(page.t.app()).maneuvers.maneuver_visible_indices.size());
}
BENCHMARK(BM_ManeuversPageFrame)->Unit(benchmark::kMillisecond);

//! 10,000 videos with one successful run each and 20 events a run, 14 catalogue keys and six
//! outside the catalogue.
struct AchievementLibrary {
    TempDir dir;
    core::DatabaseLocation location;

    // The folder is created first, as the database path is derived from it. The schema must exist
    // before the transaction starts inserting.
    AchievementLibrary() : dir(bench::check(TempDir::create_in_temp("orvane-bench-achievements-"))) {
        namespace p = processor::persistence;
        location = {(dir.path() / "library.db").string(), std::nullopt};
        auto session = bench::check(p::open_session(location.url, std::nullopt));
        p::Connection& c = *session.connection;
        bench::check(p::ensure_run_persistence_schema(c));
        // Covers 22 inserts per video, 220,000 in all, with a single commit at the end.
        auto tx = bench::check(c.transaction());
        // Has to keep exactly 20 entries, because the insert below picks a key modulo 20.
        static const char* kKeys[] = {"loop",  "barrel_roll", "flip",       "power_loop", "split_s",  "matty_flip",
                                      "dive",  "gap",         "orbit",      "yaw_spin",   "s_turn",   "low_pass",
                                      "flick", "dolphin",     "power dive", "zoomies",    "bando run", "tree tap",
                                      "gap_flying", "orbits"};
        for (int v = 0; v < 10'000; ++v) {
            // Starting at 100000 gives every id six digits, so the ids sort as text in the same
            // order as by number.
            const std::string id = "vid-" + std::to_string(100000 + v);
            const std::string run = "run-" + std::to_string(1700000000000LL + v);
            bench::check(tx.execute("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, "
                                    "last_seen_at) VALUES (?1, ?2, 'f.mp4', '1700000000', '1700000000')",
                                    {id, "/flights/" + id + ".mp4"}));
            // Runs are stored one minute apart. Their duration of 300 seconds lies well above the
            // 60.0 that both query benchmarks put in MIN_RUN_DURATION_SECONDS.
            bench::check(tx.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                                    "output_format, artifact_uri, checksum_sha256, video_duration_seconds) VALUES (?1, "
                                    "?2, '1', ?3, 'success', 'json', 'a.json', 'x', 300)",
                                    {id, run, std::to_string(1700000000 + v * 60)}));
            for (int e = 0; e < 20; ++e) {
                // Adding v rotates the keys, so each run holds each key once but at a different
                // offset. In run 3 the first event is power_loop at 5 seconds, and loop comes at
                // index 17, at 243 seconds. Over the whole library each key is stored 10,000
                // times.
                bench::check(tx.execute("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                                        "event_offset_seconds) VALUES (?1, ?2, ?3, ?4, ?5)",
                                        {id, run, e, std::string(kKeys[(e + v) % 20]), 5.0 + e * 14}));
            }
        }
        bench::check(tx.commit());
    }
};

// Built on the first call and shared by both query benchmarks, which only read from it. Both call
// it before their timed loop.
AchievementLibrary& achievement_library() {
    static AchievementLibrary library;
    return library;
}

void BM_LoadAchievementOverview(benchmark::State& state) {
    auto& library = achievement_library();
    // The minimum is shared by the whole program, so each query benchmark sets it itself and does
    // not depend on which one ran before.
    core::MIN_RUN_DURATION_SECONDS.store(60.0);
    for (auto _ : state) {
        auto overview = bench::check(core::achievements::load_achievement_overview(library.location));
        benchmark::DoNotOptimize(overview);
    }
}
BENCHMARK(BM_LoadAchievementOverview)->Unit(benchmark::kMillisecond);

void BM_LoadAchievementTimeline(benchmark::State& state) {
    auto& library = achievement_library();
    core::MIN_RUN_DURATION_SECONDS.store(60.0);
    // Declared outside the loop so that the size of the last result is still there for the
    // counter. A change in the counter shows that the query now returns a different number of
    // events.
    std::size_t rows = 0;
    for (auto _ : state) {
        auto events = bench::check(core::achievements::load_achievement_timeline(library.location, "loop"));
        rows = events.size();
        benchmark::DoNotOptimize(events);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LoadAchievementTimeline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
