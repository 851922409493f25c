// A real scan in the real main window (GLFW with software GL, so run under
// xvfb-run -a -s -noreset): a folder of generated clips analysed by a local chat-model server on
// loopback that takes a while to answer, as a model does. The window's loop runs as the
// program's does; what is measured is the UI thread's CPU time per second of the scan and the
// frames it drew, beside the whole process's CPU time per second in the same span (the scan's
// own work, and the software GL rasteriser's threads that draw each frame).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_check.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "support/fake_local_chat_server.hpp"
#include "support/provider_answers.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"
#include "widgets/desktop_assets.hpp"

namespace {

using namespace orvane;
using bench::check;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Sets up a throwaway data folder, clips and a model server, points the program at them through
// environment variables and a settings file, then works the window with simulated mouse clicks.
// The order matters: variables and settings must be in place before the window opens, and start-up
// must settle before the counters are first read. The window's loop runs on the benchmark's own
// thread, which is why that thread's CPU clock gives the UI's share.
constexpr int kClips = 12;
constexpr auto kModelThinks = 1500ms;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// Counts the calling thread alone, and time asleep adds nothing, so it has to be read on the
// thread that runs the window's loop.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User plus system time of all threads of this process, the UI thread included, so the two figures
// overlap. Child processes are not in it.
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Two seconds at 10 frames per second, 20 frames of a generated test picture, so no sample video
// is needed but ffmpeg is.
void make_clip(const fs::path& path) {
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10", "-t", "2",
                             "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
    if (!made || !made->success()) fail("ffmpeg could not make " + path.string());
}

void BM_ScanInTheRealWindow(benchmark::State& state) {
    // Comes before any clip is made, and needs the return: SkipWithError only marks the run and
    // does not leave the function.
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display: run under xvfb-run -a -s -noreset");
        return;
    }
    TempDir dir = check(TempDir::create_in_temp("orvane-scan-window-bench-"));
    const fs::path clips = dir.path() / "flights";
    fs::create_directories(clips);
    for (int i = 0; i < kClips; ++i) make_clip(clips / ("flight-" + std::to_string(i) + ".mp4"));
    // Started first because its address goes into the variables below, and declared before the app
    // so that it outlives the window.
    testing::FakeLocalChatServer chat(testing::structured_scan_answer(), kModelThinks);
    ::setenv("LOCAL_PI_BASE_URL", chat.base_url().c_str(), 1);
    ::setenv("LOCAL_PI_MODEL", "qwen2.5vl", 1);
    ::setenv("LOCAL_PI_MAX_FRAMES", "2", 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);

    const fs::path data = dir.path() / "orvane";
    fs::create_directories(data / "db");
    desktop::DesktopStartupConfig config;
    config.database.url = (data / "db" / "orvane-local.db").string();
    config.database_url = config.database.url;
    config.env_path = data / ".env";
    config.settings_path = data / "desktop-settings.json";
    config.artifact_root = data / "artifacts";
    config.log_path = data / "logs" / "desktop.log";
    // The provider matches the LOCAL_PI variables above and the scan path is the clips folder, so
    // two clicks are enough to start the scan.
    check(write_file_atomically(config.settings_path,
                                R"({"first_run_at": "2026-01-01T00:00:00+00:00", "provider": "local_pi", )"
                                R"("scan_path_target": "directory", "min_run_duration_seconds": 0, "scan_path": ")" +
                                    clips.string() + "\"}"));

    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto glfw = check(ui::GlfwPlatform::create(app));
    desktop::DesktopPlatform platform = desktop::glfw_desktop_platform(*glfw);
    app.begin_update();
    desktop::MainWindow main = check(desktop::open_main_window(app, platform, config));
    app.end_update();
    const auto home = [&]() -> const desktop::DesktopHome& { return main.home.read(app); };
    // Waits for a first frame and the end of the first refresh, so that start-up's work is not
    // charged to the scan. After 300 turns it goes on regardless.
    for (int i = 0; i < 300 && (glfw->frames_drawn(*main.window) == 0 || home().refresh_in_progress); ++i) {
        glfw->run_once(10ms);
    }
    // Presses and releases at the centre of the element, which must have been laid out already,
    // then gives the loop five turns to act on it. The element is read before the events, since
    // handling them may rebuild the tree.
    const auto click = [&](std::string_view id) {
        const ui::Element* e = main.window->find(id);
        if (e == nullptr) fail("not drawn: " + std::string(id));
        const ui::Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        for (int i = 0; i < 5; ++i) glfw->run_once(10ms);
    };
    click("video-library-add-videos");

    for (auto _ : state) {
        // The starting values are read before the click, so the work of starting the scan counts
        // too.
        const std::uint64_t frames_before = glfw->frames_drawn(*main.window);
        const double ui_before = thread_cpu_seconds();
        const double process_before = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        click("video-library-scan-start-stop");
        // Without this check a scan that never began would skip the loop below and yield rates
        // over an almost empty span.
        if (!home().scan.scan_running) fail("the scan did not start: " + home().scan.scan_status);
        // The program's own loop: it sleeps until something asks for a frame.
        while (home().scan.scan_running) glfw->run_once(10s);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double ui = thread_cpu_seconds() - ui_before;
        const double process = process_cpu_seconds() - process_before;
        const double frames = static_cast<double>(glfw->frames_drawn(*main.window) - frames_before);
        // The benchmark is registered with manual time, so this span is what gets reported,
        // without the set-up.
        state.SetIterationTime(wall);
        state.counters["scan_s"] = wall;
        // CPU seconds over wall seconds: 0.3 s of UI work in a 6 s scan gives 50 ms per second.
        // The process figure can pass 1000, as several threads may run at once.
        state.counters["ui_cpu_ms_per_s"] = 1000.0 * ui / wall;
        state.counters["process_cpu_ms_per_s"] = 1000.0 * process / wall;
        state.counters["frames_per_s"] = frames / wall;
        std::printf("[ scan        ] %d clips in %.1f s (%s): UI thread %.0f ms CPU per second, %.1f frames per second; "
                    "the whole process %.0f ms CPU per second\n",
                    kClips, wall, home().scan.scan_status.c_str(), 1000.0 * ui / wall, frames / wall,
                    1000.0 * process / wall);
    }
    // Ends the platform while the app it was created with still exists. Left to the end of the
    // scope, main would go first, being declared later.
    glfw.reset();
}
// One scan is one iteration. The counters are assigned, not summed, so with more iterations only
// the last scan would show in them.
BENCHMARK(BM_ScanInTheRealWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
