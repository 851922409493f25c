// Start-up of the real `orvane` binary in a display of its own (software GL; run under
// xvfb-run -a -s -noreset, so the X server stays up between two starts): from spawning the
// process to its first frame with an empty library, and to the first rows of a generated
// library of 10,000 or 50,000 videos on screen. The program notes both
// moments in its runtime log, after the frame that shows them was swapped; the benchmark
// watches the log and ends the process with SIGTERM. Each benchmark starts the program in one
// home folder of its own, as a pilot starts it again and again: the first start, which also
// fills the GL driver's shader cache and makes the database, is reported apart. Last, a quit
// soon after the start: from SIGTERM to the end of the process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct Launch {
    double first_frame_ms = 0;
    std::optional<double> first_rows_ms;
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

//! Starts the binary in `home` on `database` (none: the default one of the home, empty), waits
//! for the log line of its first frame and, with `rows`, of its first rows, then ends it.
Launch launch(const StartHome& home, const std::optional<fs::path>& database, const fs::path& artifact_root,
              bool rows) {
    const fs::path log = home.data / "logs" / "desktop.log";
    std::error_code ignored;
    fs::remove(log, ignored);  // each start's lines alone

    std::vector<std::string> args = {program(), "--artifact-root", artifact_root.string()};
    if (database) {
        args.emplace_back("--turso-database-url");
        args.push_back(database->string());
    }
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
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(rc));
        std::abort();
    }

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
        if (framed && (!rows || out.first_rows_ms)) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "orvane ended before it drew (status %d)\n", status);
            std::abort();
        }
        std::this_thread::sleep_for(1ms);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!framed || (rows && !out.first_rows_ms)) {
        std::fprintf(stderr, "orvane drew no %s within 120 s\n", framed ? "rows" : "frame");
        std::abort();
    }
    return out;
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
    std::vector<std::string> args = {program(), "--artifact-root", artifact_root.string(), "--turso-database-url",
                                     database.string()};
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
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(rc));
        std::abort();
    }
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

//! Medians would hide a slow start: the counters give the mean and the worst of the runs.
void report(benchmark::State& state, const std::vector<double>& values, const std::string& name) {
    double sum = 0, worst = 0;
    for (const double v : values) {
        sum += v;
        worst = std::max(worst, v);
    }
    state.counters[name + "_ms"] = values.empty() ? 0 : sum / static_cast<double>(values.size());
    state.counters[name + "_worst_ms"] = worst;
}

bool has_display(benchmark::State& state) {
    if (std::getenv("DISPLAY") != nullptr) return true;
    state.SkipWithError("needs a display: run under xvfb-run -a -s -noreset");
    return false;
}

// An empty library: the default database of the home, made by the first start.
void BM_StartToFirstFrameEmptyLibrary(benchmark::State& state) {
    if (!has_display(state)) return;
    const StartHome home;
    const TempDir artifacts = check(TempDir::create_in_temp("orvane-bench-startup-artifacts-"));
    state.counters["first_start_frame_ms"] = launch(home, std::nullopt, artifacts.path(), false).first_frame_ms;
    std::vector<double> frames;
    for (auto _ : state) frames.push_back(launch(home, std::nullopt, artifacts.path(), false).first_frame_ms);
    report(state, frames, "first_frame");
}
BENCHMARK(BM_StartToFirstFrameEmptyLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StartToFirstRows(benchmark::State& state) {
    if (!has_display(state)) return;
    const testing::FixtureLibrary& lib = bench::generated_library(static_cast<int>(state.range(0)));
    const StartHome home;
    const Launch first = launch(home, lib.database_path(), lib.artifact_root(), true);
    state.counters["first_start_rows_ms"] = *first.first_rows_ms;
    std::vector<double> frames, rows;
    for (auto _ : state) {
        const Launch l = launch(home, lib.database_path(), lib.artifact_root(), true);
        frames.push_back(l.first_frame_ms);
        rows.push_back(*l.first_rows_ms);
    }
    report(state, frames, "first_frame");
    report(state, rows, "first_rows");
}
BENCHMARK(BM_StartToFirstRows)->Arg(10'000)->Arg(50'000)->ArgName("videos")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    report(state, exits, "quit_to_exit");
    state.counters["unhandled"] = unhandled;
}
BENCHMARK(BM_QuitSoonAfterTheStart)->Arg(0)->Arg(1)->ArgName("at_first_frame")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(5);

}  // namespace
