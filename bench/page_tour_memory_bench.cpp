// Memory of the real main window (GLFW with software GL, so run under
// xvfb-run -a -s -noreset) over generated libraries of 10,000 and 50,000 videos, after its
// first refresh and a tour of every page, each page drawn until it is idle: resident memory
// (and its anonymous and file-backed parts, the latter mostly the database's mapping) and the
// heap in use; then the peak of three Full refreshes (Ctrl+R) from that settled state, against
// it. Each size is measured in a new process of its own (this program started again),
// so nothing of the library's generation or of another size counts.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench_check.hpp"
#include "bench_library.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/shell_test_support.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "support/fixture_library.hpp"
#include <sqlite3.h>
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

extern char** environ;

namespace {

using namespace orvane;
using bench::check;
using namespace std::chrono_literals;

struct Memory {
    double rss_mib = 0;
    double rss_anon_mib = 0;
    double rss_file_mib = 0;
    double heap_in_use_mib = 0;
    double frames = 0;
    double rss_idle_mib = 0;       // after the window has then drawn nothing for three seconds
    double rss_file_idle_mib = 0;
    double start_peak_mib = 0;     // the peak of the start, to its first refresh's end
    double refresh_peak_mib = 0;   // the peak of three Full refreshes after the tour
    double refresh_peak_anon_mib = 0;
    double refresh_peak_file_mib = 0;
    double rss_after_refresh_mib = 0;  // settled again after them
    double refresh_peak_heap_mib = 0;
    double refresh_peak_sqlite_mib = 0;
};

//! The resident size and its anonymous and file-backed parts of this process, in MiB.
struct Resident {
    double rss = 0, anon = 0, file = 0, peak = 0;
};

Resident read_resident() {
    Resident r;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const double mib = std::strtod(line.c_str() + colon + 1, nullptr) / 1024.0;
        if (name == "VmRSS") r.rss = mib;
        if (name == "RssAnon") r.anon = mib;
        if (name == "RssFile") r.file = mib;
        if (name == "VmHWM") r.peak = mib;
    }
    return r;
}

//! Forgets the process's peak resident size, so VmHWM counts from now.
void reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

//! Samples the resident parts every two milliseconds while it lives and keeps the largest of
//! each (VmHWM gives the peak of the sum only).
class ResidentSampler {
public:
    ResidentSampler() : thread_([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const Resident r = read_resident();
            const struct mallinfo2 heap = mallinfo2();
            std::lock_guard lock(mutex_);
            heap_peak_ = std::max(heap_peak_, static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0));
            peak_.anon = std::max(peak_.anon, r.anon);
            peak_.file = std::max(peak_.file, r.file);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    [[nodiscard]] Resident peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

    [[nodiscard]] double heap_peak() {
        std::lock_guard lock(mutex_);
        return heap_peak_;
    }

private:
    std::mutex mutex_;
    Resident peak_;
    double heap_peak_ = 0;
    std::jthread thread_;
};

//! The process's resident sizes from /proc/self/status and the heap in use from the allocator.
Memory read_memory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    const auto mib = [](const std::string& text) { return std::strtod(text.c_str(), nullptr) / 1024.0; };
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        if (name == "VmRSS") m.rss_mib = mib(value);
        if (name == "RssAnon") m.rss_anon_mib = mib(value);
        if (name == "RssFile") m.rss_file_mib = mib(value);
    }
    const struct mallinfo2 heap = mallinfo2();
    m.heap_in_use_mib = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    return m;
}

//! The child's work: the window as `run` sets it up, its first refresh, then every page in
//! the order of the tab bar with the library's timeline and map modes after the table.
Memory tour_every_page(const std::string& database, const std::string& artifact_root) {
    const TempDir dir = check(TempDir::create_in_temp("orvane-bench-tour-"));
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    desktop::DesktopStartupConfig config = orvane::testing::startup_config_in(dir.path() / "orvane");
    config.database.url = database;
    config.database_url = config.database.url;
    config.artifact_root = artifact_root;
    check(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00", )"
                                                      R"("range": "All", "min_run_duration_seconds": 0})"));
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto glfw = check(ui::GlfwPlatform::create(app));
    platform::install_mpv_preview(*glfw);
    auto map = std::make_unique<platform::TileMapView>(app, glfw->texture_uploader(), platform::default_tile_map_options());
    platform::install_native_map_view(map.get());
    desktop::bind_shell_keys(app);
    app.begin_update();
    desktop::MainWindow main = check(desktop::open_main_window(app, desktop::glfw_desktop_platform(*glfw), config));
    app.end_update();
    const auto home = [&]() -> const desktop::DesktopHome& { return main.home.read(app); };

    // Idle: no refresh, no wake on its way, and no frame drawn for a third of a second.
    const auto settle = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        std::uint64_t frames = glfw->frames_drawn(*main.window);
        int quiet = 0;
        while (quiet < 10 && std::chrono::steady_clock::now() < deadline) {
            glfw->run_once(33ms);
            const std::uint64_t now = glfw->frames_drawn(*main.window);
            const bool idle = now == frames && !home().refresh_in_progress && desktop::worker_wakes_pending() == 0;
            quiet = idle ? quiet + 1 : 0;
            frames = now;
        }
    };
    const auto show = [&](auto&& change) {
        main.home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
            change(h, cx);
            cx.notify();
        });
        settle();
    };
    settle();
    const double start_peak = read_resident().peak;
    using Cx = ui::Context<desktop::DesktopHome>;
    show([](desktop::DesktopHome& h, Cx&) { h.set_home_tab(desktop::HomeTab::Videos); });
    show([](desktop::DesktopHome& h, Cx& cx) { desktop::show_library_timeline_mode(h, cx); });
    show([](desktop::DesktopHome& h, Cx& cx) { desktop::show_library_map_mode(h, cx); });
    for (const auto tab : {desktop::HomeTab::Achievements, desktop::HomeTab::Cuts, desktop::HomeTab::Analysis,
                           desktop::HomeTab::Settings, desktop::HomeTab::Help, desktop::HomeTab::Videos}) {
        show([tab](desktop::DesktopHome& h, Cx&) { h.set_home_tab(tab); });
    }
    Memory memory = read_memory();
    memory.frames = static_cast<double>(glfw->frames_drawn(*main.window));
    const auto idle_until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < idle_until) glfw->run_once(100ms);
    const Memory idle = read_memory();
    memory.rss_idle_mib = idle.rss_mib;
    memory.rss_file_idle_mib = idle.rss_file_mib;
    memory.start_peak_mib = start_peak;

    // Ctrl+R three times on the library's table, each refresh drawn and its releases done.
    reset_peak_resident();
    (void)sqlite3_memory_highwater(1);
    {
        ResidentSampler sampler;
        for (int i = 0; i < 3; ++i) {
            show([](desktop::DesktopHome& h, Cx& cx) { h.request_data_refresh(desktop::DesktopRefreshKind::Full, cx); });
        }
        const Resident peak = sampler.peak();
        memory.refresh_peak_anon_mib = peak.anon;
        memory.refresh_peak_file_mib = peak.file;
        memory.refresh_peak_heap_mib = sampler.heap_peak();
    }
    memory.refresh_peak_sqlite_mib = static_cast<double>(sqlite3_memory_highwater(0)) / (1024.0 * 1024.0);
    memory.refresh_peak_mib = read_resident().peak;
    const auto after_until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < after_until) glfw->run_once(100ms);
    memory.rss_after_refresh_mib = read_resident().rss;
    if (home().library_rows.empty()) {
        std::fprintf(stderr, "the tour ended with no library rows\n");
        std::_Exit(1);
    }
    return memory;
}

constexpr std::string_view kChildFlag = "--tour-child";
constexpr int kChildReport = 3;  //!< the descriptor the child writes its figures to

//! Runs the tour in a new process of this program and returns what it measured.
Memory tour_in_child(const testing::FixtureLibrary& lib) {
    std::array<int, 2> pipe_ends{};
    if (pipe(pipe_ends.data()) != 0) std::abort();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag(kChildFlag), database = lib.database_path().string(), artifacts = lib.artifact_root().string();
    std::array<char*, 5> argv{self.data(), flag.data(), database.data(), artifacts.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], kChildReport);
    pid_t child = 0;
    const int rc = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (rc != 0) {
        std::fprintf(stderr, "could not start the tour: %s\n", std::strerror(rc));
        std::abort();
    }
    Memory m;
    const ssize_t got = read(pipe_ends[0], &m, sizeof m);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the tour's process failed\n");
        std::abort();
    }
    return m;
}

void BM_PageTourMemory(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under xvfb-run -a -s -noreset");
        return;
    }
    const testing::FixtureLibrary& lib = bench::generated_library(static_cast<int>(state.range(0)));
    Memory last;
    for (auto _ : state) last = tour_in_child(lib);
    state.counters["rss_mib"] = last.rss_mib;
    state.counters["rss_anon_mib"] = last.rss_anon_mib;
    state.counters["rss_file_mib"] = last.rss_file_mib;
    state.counters["rss_idle_mib"] = last.rss_idle_mib;
    state.counters["rss_file_idle_mib"] = last.rss_file_idle_mib;
    state.counters["heap_in_use_mib"] = last.heap_in_use_mib;
    state.counters["frames"] = last.frames;
    state.counters["start_peak_mib"] = last.start_peak_mib;
    state.counters["refresh_peak_mib"] = last.refresh_peak_mib;
    state.counters["refresh_peak_anon_mib"] = last.refresh_peak_anon_mib;
    state.counters["refresh_peak_file_mib"] = last.refresh_peak_file_mib;
    state.counters["refresh_peak_x_settled"] = last.refresh_peak_mib / last.rss_idle_mib;
    state.counters["rss_after_refresh_mib"] = last.rss_after_refresh_mib;
    state.counters["refresh_peak_heap_mib"] = last.refresh_peak_heap_mib;
    state.counters["refresh_peak_sqlite_mib"] = last.refresh_peak_sqlite_mib;
}
BENCHMARK(BM_PageTourMemory)->Arg(10'000)->Arg(50'000)->ArgName("videos")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == kChildFlag) {
        const Memory m = tour_every_page(argv[2], argv[3]);
        return write(kChildReport, &m, sizeof m) == static_cast<ssize_t>(sizeof m) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
