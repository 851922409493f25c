// Start-up of the real `orvane` binary in a display of its own (software GL; run under
// xvfb-run -a -s -noreset, so the X server stays up between two starts): from spawning the
// process to its first frame with an empty library, and to the first rows of a generated
// library of 10,000 or 50,000 videos on screen, and from those rows to the end of the first
// refresh (the achievements overview and the chart series). The program notes each moment in
// its runtime log, after the frame that shows it was swapped; the benchmark watches the log and
// ends the process with SIGTERM. Each benchmark starts the program in one home folder of its own, as a
// pilot starts it again and again: the first start, which also fills the GL driver's shader
// cache and makes the database, is reported apart.
//
// Absolute times do not compare between machines or between runs of a loaded one, so every
// round also starts the floor program (`orvane_startup_floor`: a bare GLFW and Dear ImGui
// window drawing 300 labels) in the same home, the same way, just before the application; each
// figure is given as the ratio of the application's time to the floor's of its round, as the
// median and the worst of the rounds. Last, a quit soon after the start: from SIGTERM to the
// end of the process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.hpp"
#include "bench_library.hpp"
#include "support/fixture_library.hpp"
#include "util/file_io.hpp"

extern char** environ;

namespace {

using namespace orvane;
using bench::check;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kFirstFrame = "first frame drawn";
constexpr std::string_view kFirstRows = "first library rows drawn";
constexpr std::string_view kFirstRefresh = "first refresh drawn";

struct Launch {
    double first_frame_ms = 0;
    std::optional<double> first_rows_ms;
    std::optional<double> first_refresh_ms;  //!< the achievements overview and the chart series drawn
};

//! The environment of the parent without the variables that would point the program at
//! another database, artifact folder or data folder, with a home of its own in `home`.
std::vector<std::string> child_environment(const fs::path& home) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("TURSO_", 0) == 0 || name.rfind("ORVANE_", 0) == 0 || name.rfind("XDG_", 0) == 0 ||
            name == "HOME") {
            continue;
        }
        out.push_back(entry);
    }
    out.push_back("HOME=" + home.string());
    out.push_back("XDG_DATA_HOME=" + (home / "share").string());
    out.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    out.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    return out;
}

//! A home folder for the program's starts, with its settings file.
struct StartHome {
    TempDir dir = check(TempDir::create_in_temp("orvane-bench-startup-"));
    fs::path data = dir.path() / "share" / "orvane";

    StartHome() {
        fs::create_directories(data);
        check(write_file_atomically(data / "desktop-settings.json",
                                    R"({"first_run_at": "2026-01-01T00:00:00+00:00", )"
                                    R"("range": "All", "min_run_duration_seconds": 0})"));
    }
};

//! The program started: the one built beside the bench, or ORVANE_BENCH_PROGRAM's (another
//! build's, to compare).
std::string program() {
    const char* other = std::getenv("ORVANE_BENCH_PROGRAM");
    return other != nullptr && *other != '\0' ? other : ORVANE_BINARY;
}

//! Spawns `args` with the environment of `home`, its output thrown away; the time it was spawned.
pid_t spawn(std::vector<std::string> args, const StartHome& home, std::chrono::steady_clock::time_point& started) {
    std::vector<std::string> env = child_environment(home.dir.path());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(rc));
        std::abort();
    }
    return pid;
}

//! Starts `args` in `home`, waits for the line `kFirstFrame` in `log` and, with `rows`, for
//! `kFirstRows` and `kFirstRefresh`, then ends the process.
Launch launch_watching(std::vector<std::string> args, const StartHome& home, const fs::path& log, bool rows) {
    std::error_code ignored;
    fs::remove(log, ignored);  // each start's lines alone
    const std::string name = args.front();
    std::chrono::steady_clock::time_point start;
    const pid_t pid = spawn(std::move(args), home, start);

    Launch out;
    bool framed = false;
    const auto deadline = start + 120s;
    const auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    while (std::chrono::steady_clock::now() < deadline) {
        // The log is small: read whole, every millisecond.
        const std::string text = read_regular_file(log, 64u << 20).value_or(std::string());
        if (!framed && text.find(kFirstFrame) != std::string::npos) {
            framed = true;
            out.first_frame_ms = elapsed_ms();
        }
        if (rows && !out.first_rows_ms && text.find(kFirstRows) != std::string::npos) out.first_rows_ms = elapsed_ms();
        if (rows && !out.first_refresh_ms && text.find(kFirstRefresh) != std::string::npos) {
            out.first_refresh_ms = elapsed_ms();
        }
        if (framed && (!rows || (out.first_rows_ms && out.first_refresh_ms))) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before it drew (status %d)\n", name.c_str(), status);
            std::abort();
        }
        std::this_thread::sleep_for(1ms);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!framed || (rows && (!out.first_rows_ms || !out.first_refresh_ms))) {
        std::fprintf(stderr, "%s drew no %s within 120 s\n", name.c_str(),
                     !framed ? "frame" : out.first_rows_ms ? "achievements and charts" : "rows");
        std::abort();
    }
    return out;
}

//! Starts the application in `home` on `database` (none: the default one of the home, empty).
Launch launch(const StartHome& home, const std::optional<fs::path>& database, const fs::path& artifact_root,
              bool rows) {
    std::vector<std::string> args = {program(), "--artifact-root", artifact_root.string()};
    if (database) {
        args.emplace_back("--turso-database-url");
        args.push_back(database->string());
    }
    return launch_watching(std::move(args), home, home.data / "logs" / "desktop.log", rows);
}

//! The floor program's first frame in `home`.
double launch_floor(const StartHome& home) {
    const fs::path log = home.dir.path() / "floor.log";
    return launch_watching({ORVANE_STARTUP_FLOOR, log.string()}, home, log, false).first_frame_ms;
}

//! The wall time from spawning `args` until it has exited.
double run_to_exit(std::vector<std::string> args, const StartHome& home) {
    std::chrono::steady_clock::time_point start;
    const pid_t pid = spawn(std::move(args), home, start);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a start that only prints its help failed (status %d)\n", status);
        std::abort();
    }
    return ms;
}

//! How one early quit went: from SIGTERM to the end of the process, and whether the program
//! had its handler yet (a signal before it ends the process at once, unhandled).
struct EarlyQuit {
    double exit_ms = 0;
    bool handled = false;
};

//! Starts the binary in `home` on `database` and sends it SIGTERM `after` the spawn, or, with
//! none, as soon as its log says the first frame was drawn; waits for the end of the process.
EarlyQuit quit_early(const StartHome& home, const fs::path& database, const fs::path& artifact_root,
                     std::optional<std::chrono::milliseconds> after) {
    const fs::path log = home.data / "logs" / "desktop.log";
    std::error_code ignored;
    fs::remove(log, ignored);
    std::chrono::steady_clock::time_point start;
    const pid_t pid = spawn({program(), "--artifact-root", artifact_root.string(), "--turso-database-url",
                             database.string()},
                            home, start);
    if (after) {
        std::this_thread::sleep_until(start + *after);
    } else {
        while (std::chrono::steady_clock::now() < start + 120s &&
               read_regular_file(log, 64u << 20).value_or(std::string()).find(kFirstFrame) == std::string::npos) {
            std::this_thread::sleep_for(1ms);
        }
    }
    kill(pid, SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    EarlyQuit out;
    out.exit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalled).count();
    out.handled = WIFEXITED(status);
    return out;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

//! The median and the worst of the rounds' `values`, and of their ratios to the floor's
//! `floors` of the same rounds.
void report(benchmark::State& state, const std::vector<double>& values, const std::vector<double>& floors,
            const std::string& name) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < values.size() && i < floors.size(); ++i) ratios.push_back(values[i] / floors[i]);
    state.counters[name + "_ms"] = median(values);
    state.counters[name + "_worst_ms"] = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    state.counters[name + "_x_floor"] = median(ratios);
    state.counters[name + "_worst_x_floor"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
}

bool has_display(benchmark::State& state) {
    if (std::getenv("DISPLAY") != nullptr) return true;
    state.SkipWithError("needs a display: run under xvfb-run -a -s -noreset");
    return false;
}

constexpr int kRounds = 11;

// The cost of loading the program alone: from spawning it to its exit after printing its help
// (the application reads its command line first thing in `main`), beside the floor's.
void BM_StartToExitAfterHelp(benchmark::State& state) {
    const StartHome home;
    std::vector<double> floors, runs;
    for (auto _ : state) {
        floors.push_back(run_to_exit({ORVANE_STARTUP_FLOOR, "--help"}, home));
        runs.push_back(run_to_exit({program(), "--help"}, home));
    }
    state.counters["floor_ms"] = median(floors);
    report(state, runs, floors, "exit_after_help");
}
BENCHMARK(BM_StartToExitAfterHelp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

// An empty library: the default database of the home, made by the first start.
void BM_StartToFirstFrameEmptyLibrary(benchmark::State& state) {
    if (!has_display(state)) return;
    const StartHome home;
    const TempDir artifacts = check(TempDir::create_in_temp("orvane-bench-startup-artifacts-"));
    state.counters["first_start_frame_ms"] = launch(home, std::nullopt, artifacts.path(), false).first_frame_ms;
    (void)launch_floor(home);  // its shaders in the cache as well
    std::vector<double> floors, frames;
    for (auto _ : state) {
        floors.push_back(launch_floor(home));
        frames.push_back(launch(home, std::nullopt, artifacts.path(), false).first_frame_ms);
    }
    state.counters["floor_ms"] = median(floors);
    report(state, frames, floors, "first_frame");
}
BENCHMARK(BM_StartToFirstFrameEmptyLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_StartToFirstRows(benchmark::State& state) {
    if (!has_display(state)) return;
    const testing::FixtureLibrary& lib = bench::generated_library(static_cast<int>(state.range(0)));
    const StartHome home;
    const Launch first = launch(home, lib.database_path(), lib.artifact_root(), true);
    state.counters["first_start_rows_ms"] = *first.first_rows_ms;
    (void)launch_floor(home);
    std::vector<double> floors, frames, rows, rests;
    for (auto _ : state) {
        floors.push_back(launch_floor(home));
        const Launch l = launch(home, lib.database_path(), lib.artifact_root(), true);
        frames.push_back(l.first_frame_ms);
        rows.push_back(*l.first_rows_ms);
        rests.push_back(*l.first_refresh_ms - *l.first_rows_ms);
    }
    state.counters["floor_ms"] = median(floors);
    report(state, frames, floors, "first_frame");
    report(state, rows, floors, "first_rows");
    // From the rows to the achievements overview and the chart series.
    state.counters["rest_after_rows_ms"] = median(rests);
    state.counters["rest_after_rows_worst_ms"] = *std::max_element(rests.begin(), rests.end());
}
BENCHMARK(BM_StartToFirstRows)
    ->Arg(10'000)
    ->Arg(50'000)
    ->ArgName("videos")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kRounds);

// A quit soon after the start, on a library of 10,000 videos whose first refresh is running:
// 700 ms after the spawn (range 0) and at the first frame (range 1). Only quits the program
// handled count (a signal before its handler ends it at once).
void BM_QuitSoonAfterTheStart(benchmark::State& state) {
    if (!has_display(state)) return;
    const testing::FixtureLibrary& lib = bench::generated_library(10'000);
    const StartHome home;
    (void)launch(home, lib.database_path(), lib.artifact_root(), false);  // the shader cache, the database
    std::vector<double> exits;
    int unhandled = 0;
    const auto after = state.range(0) == 0 ? std::optional<std::chrono::milliseconds>(700ms) : std::nullopt;
    for (auto _ : state) {
        const EarlyQuit quit = quit_early(home, lib.database_path(), lib.artifact_root(), after);
        if (quit.handled) {
            exits.push_back(quit.exit_ms);
        } else {
            ++unhandled;
        }
    }
    state.counters["quit_to_exit_ms"] = median(exits);
    state.counters["quit_to_exit_worst_ms"] = exits.empty() ? 0 : *std::max_element(exits.begin(), exits.end());
    state.counters["unhandled"] = unhandled;
}
BENCHMARK(BM_QuitSoonAfterTheStart)->Arg(0)->Arg(1)->ArgName("at_first_frame")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(5);

}  // namespace
