// The first frames of what a pilot does in the real main window (GLFW with software GL, so run
// under xvfb-run -a -s "-screen 0 1600x1200x24 -noreset") over generated libraries of 10,000 and
// 50,000 videos with their thumbnails and a few real recordings: the longest UI-thread turn, in
// the thread's own CPU time and in wall time, of
//   - a plain page change (the table's next page), the reference, the worst of three;
//   - the first drone-chip click, until its rows are drawn;
//   - the first selection of a row with a recording, which opens the first preview, until the
//     preview has drawn its first picture (20 s at most: preview_drawn says whether it did);
//   - a later row selection (its ffprobe and its preview's load included);
//   - opening the Cuts page.
// Each is run until the window is idle again (no frame, no refresh, no wake-up for a third of
// a second), so the frames its loads bring are counted too. Nothing is reset between steps: the
// window is in the state the steps before left it. Each size is measured in a new process of
// its own (this program started again).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_check.hpp"
#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/filters/filter_option_lists.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/shell_test_support.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"
#include "support/fixture_library.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

extern char** environ;

namespace {

using namespace orvane;
using bench::check;
using namespace std::chrono_literals;

//! The library the steps run on: thumbnails beside every run, recordings for the newest four.
const testing::FixtureLibrary& library_of(int videos) {
    testing::FixtureLibraryOptions options;
    options.videos = videos;
    options.media_videos = 4;
    options.thumbnails = true;
    options.now = 1'780'000'000;
    static std::map<int, testing::FixtureLibrary> libraries;
    if (auto found = libraries.find(videos); found != libraries.end()) return found->second;
    return libraries.emplace(videos, check(testing::fixture_library_cached(options))).first->second;
}

struct Turns {
    double cpu_ms = 0;
    double wall_ms = 0;
};

//! The figures one process reports, in this order.
struct Figures {
    Turns page_change;
    Turns drone_chip;
    Turns first_preview;
    Turns row_selection;
    Turns cuts_page;
    double preview_loaded = 0;  //!< 1 when the first selection's preview player has its source
    double preview_drawn = 0;   //!< 1 when it has drawn a picture by the end of its step
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

//! The child's work: the window over the library, settled, then the steps in order.
Figures run_steps(const std::string& database, const std::string& artifact_root) {
    const TempDir dir = check(TempDir::create_in_temp("orvane-bench-first-frames-"));
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "run");
    desktop::DesktopStartupConfig config = orvane::testing::startup_config_in(dir.path() / "orvane");
    config.database.url = database;
    config.database_url = config.database.url;
    config.artifact_root = artifact_root;
    check(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00", )"
                                                      R"("range": "All", "min_run_duration_seconds": 0})"));
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto glfw = check(ui::GlfwPlatform::create(app));
    desktop::bind_shell_keys(app);
    app.begin_update();
    desktop::MainWindow main = check(desktop::open_main_window(app, desktop::glfw_desktop_platform(*glfw), config));
    app.end_update();
    ui::Window& window = *main.window;
    const auto home = [&]() -> const desktop::DesktopHome& { return main.home.read(app); };

    const auto monotonic = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    // One turn of the loop, timed; `before` runs inside it (the input that starts a step).
    Turns longest;
    std::pair<double, double> longest_span;  // of the turn with the most CPU, monotonic seconds
    const auto turn = [&](const std::function<void()>& before) {
        const double cpu = thread_cpu_ms();
        const auto wall = std::chrono::steady_clock::now();
        const double began = monotonic();
        if (before) before();
        glfw->run_once(33ms);
        const double used = thread_cpu_ms() - cpu;
        if (used > longest.cpu_ms) {
            longest.cpu_ms = used;
            longest_span = {began, monotonic()};
        }
        longest.wall_ms =
            std::max(longest.wall_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
    };
    // Turns until idle: no refresh, no wake-up on its way, and no frame for ten turns; and,
    // when given, until `done` holds.
    const auto settle = [&](const std::function<bool()>& done = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        std::uint64_t frames = glfw->frames_drawn(window);
        int quiet = 0;
        while (quiet < 10) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the window did not settle\n");
                std::_Exit(1);
            }
            turn(nullptr);
            const std::uint64_t now = glfw->frames_drawn(window);
            const bool idle = now == frames && !home().refresh_in_progress && !home().selected_video_loading &&
                              desktop::worker_wakes_pending() == 0;
            quiet = idle && (!done || done()) ? quiet + 1 : 0;
            frames = now;
        }
    };
    const auto click = [&](const std::string& id) {
        return [&window, id] {
            const ui::Element* e = window.find(id);
            if (e == nullptr) {
                std::fprintf(stderr, "%s is not drawn\n", id.c_str());
                std::_Exit(1);
            }
            const ui::Point p = e->layout().bounds.center();
            window.dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
            window.dispatch_mouse_up(ui::MouseButton::Left, p, {});
        };
    };
    // A step: its input in the first turn, then turns until idle; its longest turn.
    // With ORVANE_BENCH_TRACE set, each step's span on the monotonic clock goes to standard
    // error, for `perf record -k CLOCK_MONOTONIC` and `perf report --time`.
    const bool trace = std::getenv("ORVANE_BENCH_TRACE") != nullptr;
    const auto step = [&](const char* name, const std::function<void()>& input,
                          const std::function<bool()>& done = nullptr) {
        longest = {};
        const double began = monotonic();
        turn(input);
        settle(done);
        if (trace) {
            std::fprintf(stderr, "step %s %.6f,%.6f longest turn %.6f,%.6f\n", name, began, monotonic(),
                         longest_span.first, longest_span.second);
        }
        return longest;
    };
    const auto change = [&](auto&& fn) {
        return [&main, &app, fn] {
            main.home.update(app, [&](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
                fn(h, cx);
                cx.notify();
            });
        };
    };

    settle();
    step("videos", click("home-shell-tab#" + std::to_string(static_cast<int>(desktop::HomeTab::Videos))));
    Figures figures;
    for (int i = 0; i < 3; ++i) {
        const Turns t = step("page", click("videos-page-next"));
        figures.page_change.cpu_ms = std::max(figures.page_change.cpu_ms, t.cpu_ms);
        figures.page_change.wall_ms = std::max(figures.page_change.wall_ms, t.wall_ms);
    }
    step("first-page", click("videos-page-first"));

    const auto options = check(core::service::fetch_filter_options(processor::persistence::DatabaseLocation{database, {}}));
    if (options.drone_names.empty()) std::_Exit(1);
    const std::string drone = options.drone_names.front();
    figures.drone_chip = step("drone-chip", change([drone](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        desktop::toggle_drone_filter(h, cx, drone, false);
    }));
    step("drone-chip-off", change([drone](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>& cx) {
        desktop::toggle_drone_filter(h, cx, drone, true);
    }));

    // Rows with a recording, on their page (turned to before the click).
    std::vector<std::size_t> recorded;
    std::vector<std::string> recorded_ids;
    {
        const auto& listed = home().filtered_videos();
        for (std::size_t i = 0; i < listed.size() && recorded.size() < 3; ++i) {
            std::error_code ec;
            if (listed[i]->input_path && std::filesystem::is_regular_file(*listed[i]->input_path, ec)) {
                recorded.push_back(i);
                recorded_ids.push_back(listed[i]->video_id);
            }
        }
    }
    if (recorded.size() < 3) {
        std::fprintf(stderr, "the library lists fewer than three recordings\n");
        std::_Exit(1);
    }
    // The row's page, scrolled to show it (the list's first item is its header).
    const auto show_row = [&](std::size_t index) {
        change([index](desktop::DesktopHome& h, ui::Context<desktop::DesktopHome>&) {
            h.videos.videos_page = index / desktop::kVideosPageSize;
        })();
        window.scroll_handle("videos-table-list-scroll").scroll_to_item(index % desktop::kVideosPageSize + 1);
        window.refresh();
        settle();
    };
    // The preview has drawn its first picture (the player starts and loads in its own time).
    const auto preview_drawn = [&] {
        const platform::PreviewHost* host = platform::native_preview_host(window);
        return host != nullptr && host->player && host->player->frame().has_value();
    };
    const auto select = [&](const char* name, std::size_t index, const std::function<bool()>& done = nullptr) {
        return step(name, click("videos-table-row#" + std::to_string(index)), done);
    };
    // The window selects the newest row, which has a recording, when it opens: the preview's
    // player is made only from here on, so that its first opening is this step's (another row
    // with a recording). Then a third: its ffprobe and its file's load into the player.
    show_row(recorded[1]);
    platform::install_mpv_preview(*glfw, {.null_audio = true});
    // A paused player does not always draw its first picture: the step then ends 20 s on.
    const auto first_click = std::chrono::steady_clock::now();
    figures.first_preview = select("first-preview", recorded[1], [&] {
        return preview_drawn() || std::chrono::steady_clock::now() - first_click > 20s;
    });
    figures.preview_drawn = preview_drawn() ? 1 : 0;
    const platform::PreviewHost* host = platform::native_preview_host(window);
    figures.preview_loaded = host != nullptr && host->player && host->player->has_source() ? 1 : 0;
    show_row(recorded[2]);
    figures.row_selection = select("row-selection", recorded[2]);
    if (home().selected_video_id != recorded_ids[2]) {
        std::fprintf(stderr, "the row selection did not select its row\n");
        std::_Exit(1);
    }
    figures.cuts_page =
        step("cuts", click("home-shell-tab#" + std::to_string(static_cast<int>(desktop::HomeTab::Cuts))));
    if (home().library_rows.empty()) {
        std::fprintf(stderr, "the steps ended with no library rows\n");
        std::_Exit(1);
    }
    platform::uninstall_mpv_preview();
    return figures;
}

constexpr std::string_view kChildFlag = "--first-frames-child";
constexpr int kChildReport = 3;  //!< the descriptor the child writes its figures to

Figures steps_in_child(const testing::FixtureLibrary& lib) {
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
        std::fprintf(stderr, "could not start the steps: %s\n", std::strerror(rc));
        std::abort();
    }
    Figures f;
    const ssize_t got = read(pipe_ends[0], &f, sizeof f);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the steps' process failed\n");
        std::abort();
    }
    return f;
}

void BM_FirstFrames(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under xvfb-run -a -s -noreset");
        return;
    }
    const testing::FixtureLibrary& lib = library_of(static_cast<int>(state.range(0)));
    Figures f;
    for (auto _ : state) f = steps_in_child(lib);
    const auto report = [&](const char* name, const Turns& t) {
        state.counters[std::string(name) + "_cpu_ms"] = t.cpu_ms;
        state.counters[std::string(name) + "_wall_ms"] = t.wall_ms;
    };
    report("page_change", f.page_change);
    report("drone_chip", f.drone_chip);
    report("first_preview", f.first_preview);
    report("row_selection", f.row_selection);
    report("cuts_page", f.cuts_page);
    state.counters["preview_loaded"] = f.preview_loaded;
    state.counters["preview_drawn"] = f.preview_drawn;
}
BENCHMARK(BM_FirstFrames)->Arg(10'000)->Arg(50'000)->ArgName("videos")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == kChildFlag) {
        const Figures f = run_steps(argv[2], argv[3]);
        return write(kChildReport, &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
