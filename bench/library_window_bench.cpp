// The main view in the headless window over generated libraries of 10,000 and 50,000 videos,
// in the state the window is in after its start-up refresh (filtered run keys and event counts
// as the refresh left them): a frame of the table page while it scrolls, a drone chip clicked
// until its rows are drawn, a Full refresh until its rows are drawn, the map page at rest. The
// timed waits run the UI thread as a 60 Hz window does: one turn a frame, asleep in between.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include <time.h>

#include "bench_check.hpp"
#include "bench_library.hpp"
#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/filters/filter_option_lists.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "desktop/library/mode_bar.hpp"
#include "support/fixture_library.hpp"
#include "ui/test_context.hpp"
#include "ui/window.hpp"
#include "util/file_io.hpp"

namespace {

using namespace orvane;
using bench::check;
using namespace std::chrono_literals;

//! The real main view over a library, its start-up refresh applied.
struct LibraryWindow {
    TempDir dir;
    ui::TestAppContext t;
    ui::Entity<desktop::DesktopHome> home;

    //! `settle` false returns as soon as the window is open, its first refresh running.
    explicit LibraryWindow(const testing::FixtureLibrary& lib, bool settle = true)
        : dir(check(TempDir::create_in_temp("orvane-bench-library-"))), t(ui::Size{1152, 774}) {
        ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        desktop::DesktopStartupConfig config;
        config.database.url = lib.database_path().string();
        config.database_url = config.database.url;
        config.settings_path = dir.path() / "desktop-settings.json";
        config.artifact_root = lib.artifact_root();
        config.log_path = dir.path() / "logs" / "desktop.log";
        check(write_file_atomically(config.settings_path,
                                    R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", )"
                                    R"("min_run_duration_seconds": 0})"));
        desktop::DesktopPlatform platform;
        platform.open_window = [this](const ui::WindowOptions&, ui::App::RootFn root) -> Result<ui::Window*> {
            return &t.open_window(std::move(root));
        };
        home = check(desktop::open_main_window(t.app(), platform, config)).home;
        if (settle) wait_until_loaded();
    }

    [[nodiscard]] const desktop::DesktopHome& view() { return home.read(t.app()); }

    //! Draws and runs tasks until the refresh and every start-up load have answered and the
    //! window asks for no further frame (at most 60 s). For setting up only: it waits for the
    //! workers inside the UI turn, which a window never does.
    void wait_until_loaded() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            t.run_until_parked();
            t.draw(false);
            t.run_until_parked();
            if (!view().refresh_in_progress && !t.window().needs_redraw() && desktop::worker_wakes_pending() == 0) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::fprintf(stderr, "the window did not settle\n");
        std::abort();
    }
};

//! The UI thread of a 60 Hz window: each turn moves the clock one frame, delivers what the
//! workers posted, draws when the window asks for it, then sleeps to the next frame. Records the
//! longest turn in wall time and in the UI thread's own CPU time, and the frames drawn.
struct FramePacer {
    static constexpr auto kFrame = std::chrono::microseconds(16'667);
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    double longest_turn_ms = 0;
    double longest_turn_cpu_ms = 0;
    std::uint64_t frames = 0;

    static double thread_cpu_ms() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

    void turn(LibraryWindow& w) {
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = thread_cpu_ms();
        const std::uint64_t drawn = w.t.frames_drawn();
        w.t.advance_clock(kFrame);
        w.t.draw(false);
        frames += w.t.frames_drawn() - drawn;
        longest_turn_ms = std::max(
            longest_turn_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
        longest_turn_cpu_ms = std::max(longest_turn_cpu_ms, thread_cpu_ms() - cpu);
        next += kFrame;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }

    //! Turns until the window has applied its refresh and drawn it, with no frame left to draw.
    void until_drawn(LibraryWindow& w) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            turn(w);
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the window did not settle\n");
                std::abort();
            }
        } while (w.view().refresh_in_progress || w.t.window().needs_redraw());
    }

    //! Turns until the view shows library rows, drawn.
    void until_library_rows(LibraryWindow& w) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            turn(w);
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "no library rows were shown\n");
                std::abort();
            }
        } while (w.view().library_rows.get().empty() || w.t.window().needs_redraw());
    }

    //! Turns until the view shows another filtered list than the one at `before`, drawn.
    void until_filtered_rows_replaced(LibraryWindow& w, const void* before) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            turn(w);
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the filtered rows were not replaced\n");
                std::abort();
            }
        } while (w.view().filtered_run_keys.get() == before || w.t.window().needs_redraw());
    }

    //! Turns until the view shows other library rows than those at `before`, drawn.
    void until_rows_replaced(LibraryWindow& w, const void* before) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            turn(w);
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the rows were not replaced\n");
                std::abort();
            }
        } while (&w.view().library_rows.get() == before || w.t.window().needs_redraw());
    }
};

//! The longest turn, and the frames drawn per click or refresh: the one that shows the request
//! and the one that shows its rows are needed, any other was drawn while nothing changed.
void report_pacer(benchmark::State& state, const FramePacer& pacer) {
    state.counters["longest_ui_turn_ms"] = pacer.longest_turn_ms;
    state.counters["longest_ui_turn_cpu_ms"] = pacer.longest_turn_cpu_ms;
    state.counters["frames_per_refresh"] =
        static_cast<double>(pacer.frames) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

LibraryWindow& window_over(int videos) {
    static std::map<int, std::unique_ptr<LibraryWindow>> windows;
    auto& slot = windows[videos];
    if (!slot) slot = std::make_unique<LibraryWindow>(bench::generated_library(videos));
    return *slot;
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10'000)->Arg(50'000)->ArgName("videos"); }

// A frame of the table page while the table scrolls: one wheel step down or up, then the frame
// it asks for (build, layout and paint), nothing reset between frames.
void BM_LibraryTableScrollFrame(benchmark::State& state) {
    LibraryWindow& w = window_over(static_cast<int>(state.range(0)));
    w.home.update(w.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        h.set_home_tab(desktop::HomeTab::Videos);
        cx.notify();
    });
    w.t.draw();
    if (w.t.find("videos-table-list") == nullptr) {
        std::fprintf(stderr, "the table page shows no list\n");
        std::abort();
    }
    int step = 0;
    for (auto _ : state) {
        const float dy = (step++ / 10) % 2 == 0 ? -40.0f : 40.0f;
        w.t.scroll("videos-table-list", ui::Point{0, dy});
    }
    state.counters["rows"] = static_cast<double>(w.view().library_rows.size());
}
BENCHMARK(BM_LibraryTableScrollFrame)->Apply(sizes)->Unit(benchmark::kMillisecond);

//! Clicks the drone chip `name` (on or off) and runs the window until the refresh it asked
//! for has been applied and its rows drawn.
//! Clicks the chip; the wall time until its rows are drawn and until the refresh has ended and
//! all it brought is drawn (its chart series come after the rows).
std::pair<double, double> click_drone_chip(LibraryWindow& w, FramePacer& pacer, const std::string& name,
                                           bool was_selected) {
    const auto started = std::chrono::steady_clock::now();
    const void* before = w.view().filtered_run_keys.get();
    w.home.update(w.t.app(), [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        desktop::toggle_drone_filter(h, cx, name, was_selected);
    });
    pacer.until_filtered_rows_replaced(w, before);
    const auto rows = std::chrono::steady_clock::now();
    pacer.until_drawn(w);
    const auto ms = [&](auto end) { return std::chrono::duration<double, std::milli>(end - started).count(); };
    return {ms(rows), ms(std::chrono::steady_clock::now())};
}

// A drone chip clicked, then clicked again to clear it, and so on: wall time from each click to
// its rows on screen (the odd iterations set the filter, the even ones clear it), and beside it
// the mean of each kind of click, the first click of each kind alone, and the time until each
// refresh had ended (its chart series drawn).
void BM_DroneChipToRows(benchmark::State& state) {
    LibraryWindow& w = window_over(static_cast<int>(state.range(0)));
    w.home.update(w.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        h.set_home_tab(desktop::HomeTab::Videos);
        cx.notify();
    });
    const auto options = check(core::service::fetch_filter_options(bench::generated_library(static_cast<int>(state.range(0))).location()));
    if (options.drone_names.empty()) std::abort();
    const std::string drone = options.drone_names.front();
    w.wait_until_loaded();
    std::size_t shown = 0;
    bool selected = false;
    FramePacer pacer;
    std::array<double, 2> click_ms{};  // clearing, setting
    std::array<int, 2> clicks{};
    std::array<double, 2> first_ms{};
    double settled_ms = 0;
    for (auto _ : state) {
        const auto [rows_ms, ended_ms] = click_drone_chip(w, pacer, drone, selected);
        state.SetIterationTime(rows_ms / 1e3);
        settled_ms += ended_ms;
        selected = !selected;
        click_ms[selected] += rows_ms;
        if (clicks[selected]++ == 0) first_ms[selected] = rows_ms;
        if (selected) shown = w.view().filtered_videos().size();
    }
    if (selected) click_drone_chip(w, pacer, drone, true);
    w.wait_until_loaded();
    state.counters["rows_one_drone"] = static_cast<double>(shown);
    state.counters["set_ms"] = click_ms[1] / std::max(clicks[1], 1);
    state.counters["cleared_ms"] = click_ms[0] / std::max(clicks[0], 1);
    state.counters["settled_ms"] = settled_ms / std::max(clicks[0] + clicks[1], 1);
    state.counters["first_set_ms"] = first_ms[1];
    state.counters["first_cleared_ms"] = first_ms[0];
    report_pacer(state, pacer);
}
BENCHMARK(BM_DroneChipToRows)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// Ctrl+R: a Full refresh until it has ended and all it brought is drawn; beside it the time
// until its new rows were drawn (its achievements and chart series come after) and the
// longest single turn of the UI thread during it, which holds the refresh's apply.
void BM_FullRefreshToRows(benchmark::State& state) {
    LibraryWindow& w = window_over(static_cast<int>(state.range(0)));
    FramePacer pacer;
    double rows_ms = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const void* before = &w.view().library_rows.get();
        w.home.update(w.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            h.request_data_refresh(desktop::DesktopRefreshKind::Full, cx);
            cx.notify();  // as the key binding's handler does
        });
        pacer.until_rows_replaced(w, before);
        rows_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        pacer.until_drawn(w);
    }
    w.wait_until_loaded();
    state.counters["rows_drawn_ms"] = rows_ms / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    report_pacer(state, pacer);
}
BENCHMARK(BM_FullRefreshToRows)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A main window opened over the library until its first refresh has ended and all it brought
// is drawn, nothing restored from an earlier window: the wall time, the longest UI turn and the
// frames drawn; beside it the time until its rows were drawn, and from then until its
// achievements and chart series were.
void BM_WindowOpenToRows(benchmark::State& state) {
    const testing::FixtureLibrary& lib = bench::generated_library(static_cast<int>(state.range(0)));
    FramePacer pacer;
    double rows_ms = 0;
    double rest_ms = 0;
    for (auto _ : state) {
        desktop::clear_view_snapshot();
        const auto started = std::chrono::steady_clock::now();
        auto w = std::make_unique<LibraryWindow>(lib, false);
        pacer.until_library_rows(*w);
        const auto rows = std::chrono::steady_clock::now();
        pacer.until_drawn(*w);
        rows_ms += std::chrono::duration<double, std::milli>(rows - started).count();
        rest_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rows).count();
        state.PauseTiming();
        w->wait_until_loaded();
        w.reset();
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["rows_drawn_ms"] = rows_ms / runs;
    state.counters["rest_after_rows_ms"] = rest_ms / runs;
    report_pacer(state, pacer);
}
BENCHMARK(BM_WindowOpenToRows)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The map page at rest: once shown and settled, two seconds pass without input; frames drawn
// in them (the target is none).
void BM_MapModeAtRest(benchmark::State& state) {
    LibraryWindow& w = window_over(10'000);
    w.home.update(w.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        desktop::show_library_map_mode(h, cx);
        cx.notify();
    });
    w.wait_until_loaded();
    std::uint64_t idle_frames = 0;
    for (auto _ : state) {
        const std::uint64_t before = w.t.frames_drawn();
        for (int i = 0; i < 120; ++i) {
            w.t.advance_clock(1s / 60);
            w.t.draw(false);
        }
        idle_frames += w.t.frames_drawn() - before;
    }
    state.counters["frames_in_2s"] = static_cast<double>(idle_frames) / static_cast<double>(state.iterations());
    w.home.update(w.t.app(), [](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        h.set_home_tab(desktop::HomeTab::Videos);
        cx.notify();
    });
    w.wait_until_loaded();
}
BENCHMARK(BM_MapModeAtRest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
