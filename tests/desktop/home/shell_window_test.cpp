// Runs under xvfb-run: the start callback on the GLFW platform, and the real program.
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "desktop/actions.hpp"

#include "desktop/shell_test_support.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/process.hpp"
#include "widgets/desktop_assets.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

// Checks the desktop program from two sides: inside this process, by calling the start callback on
// a real GLFW window, and from outside, by spawning the built executable and watching its log, its
// window and its exit. The in-process test reads frames, pixels and bounds straight from the
// platform object. The tests of the running program learn its state through polling: a log line, a
// settings file, an xwininfo line, waitpid. For the quit test, click positions are measured in a
// window of this process, shifted by the running program's window origin and sent through the X
// server. The tests that open windows skip when DISPLAY is unset.
extern char** environ;

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read_text;

// Reads the command's standard output to its end. A pipe that cannot be opened gives an empty
// string and the exit status is dropped, so callers notice a failed command by the text they do
// not find.
std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

//! The root window's size, as the X server reports it.
ui::Size screen_size() {
    // Kept in a named string because the matches below hold iterators into it; searching a
    // temporary would leave them dangling.
    const std::string info = command_output("xwininfo -root");
    std::smatch w, h;
    std::regex_search(info, w, std::regex(R"(Width: (\d+))"));
    std::regex_search(info, h, std::regex(R"(Height: (\d+))"));
    // A missing line gives a zero size, which the caller's check on the width turns into a failure
    // before any position is worked out from it.
    if (w.empty() || h.empty()) return {};
    return {std::stof(w[1]), std::stof(h[1])};
}

using testing::screenshot_dir;

TEST(ShellWindow, TheStartCallbackOpensTheMainWindowDrawsItsFirstFrameIdlesAndQuits) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir("orvane-shell-window-");
    const DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    // Declared after the app, so it is destroyed first and the app outlives the platform built on
    // it.
    auto glfw = ui::GlfwPlatform::create(app);
    ASSERT_TRUE(glfw) << glfw.error();
    ui::GlfwPlatform& platform = **glfw;

    // Taken before the callback, so the printed time and the 10 s limit cover opening the window
    // as well as drawing in it.
    const auto start = std::chrono::steady_clock::now();
    app.begin_update();
    Status started = on_application_started(app, glfw_desktop_platform(platform), config);
    app.end_update();
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(app.windows().size(), 1u);
    ui::Window& main = *app.windows().front();
    while (platform.frames_drawn(main) == 0 && std::chrono::steady_clock::now() - start < 10s) {
        platform.run_once(0ms);
    }
    const auto first_frame = std::chrono::steady_clock::now() - start;
    ASSERT_GE(platform.frames_drawn(main), 1u);
    std::printf("[ first frame ] %.1f ms after the start callback began\n",
                std::chrono::duration<double, std::milli>(first_frame).count());

    // The native window: 1152 x 774, centred, its top 77.4 px above the centred top (or at 0).
    const auto bounds = platform.native_window_bounds(main);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->width, 1152);
    EXPECT_EQ(bounds->height, 774);
    const ui::Size screen = screen_size();
    ASSERT_GT(screen.width, 0);
    // On a screen 1920 wide this is (1920 - 1152) / 2 = 384; an odd remainder is rounded down, so
    // 1921 gives 384 too.
    EXPECT_EQ(bounds->x, std::floor((screen.width - 1152) / 2));
    // On a screen 1080 high the centred top is 153, less 77.4 is 75.6, rounded to 76. On a screen
    // 800 high it would be 13 - 77.4, below zero, so the window sits at 0.
    EXPECT_EQ(bounds->y, std::round(std::max((screen.height - 774) / 2 - 77.4f, 0.0f)));

    // Idle: once the start-up events are handled, two seconds pass without a frame.
    for (int i = 0; i < 5; ++i) platform.run_once(50ms);
    // The baseline is read after the five turns above, so frames caused by start-up events do not
    // count against the idle check.
    const uint64_t settled = platform.frames_drawn(main);
    const auto idle_start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - idle_start < 2s) platform.run_once(200ms);
    EXPECT_EQ(platform.frames_drawn(main), settled) << "an idle main window draws no frame";

    int width = 0, height = 0;
    const auto pixels = platform.capture(main, width, height);
    ASSERT_EQ(width, 1152);
    ASSERT_EQ(height, 774);
    const fs::path png = screenshot_dir() / "shell-first-frame.png";
    ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    std::printf("[ screenshot  ] %s\n", png.c_str());
    // The active Video Library button is white on the pill's grey.
    const ui::Element* active = main.find("home-shell-tab#2");
    const ui::Element* other = main.find("home-shell-tab#3");
    ASSERT_NE(active, nullptr);
    ASSERT_NE(other, nullptr);
    // Reads red, green and blue from rows of four-byte pixels: x 10, y 2 in a window 1152 wide
    // starts at byte (2 * 1152 + 10) * 4 = 9256. The width is captured by reference and later
    // captures write to it, so sample before the About window is captured.
    const auto pixel = [&](float x, float y) {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        return std::array<int, 3>{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    const ui::Bounds a = active->layout().bounds, o = other->layout().bounds;
    EXPECT_EQ(pixel(a.x + 8, a.y + a.height / 2), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(o.x + 8, o.y + o.height / 2), (std::array<int, 3>{245, 245, 245}));

    // The "Orvane" menu open over the window, then an About window of its own.
    const ui::Element* menu = main.find("app-menu#0");
    ASSERT_NE(menu, nullptr);
    const auto click = [&](const ui::Element& element) {
        // The centre is copied before the first event, so move, press and release hit the same
        // point even if handling one of them changes the layout.
        const ui::Point at = element.layout().bounds.center();
        main.dispatch_mouse_move(at);
        main.dispatch_mouse_down(ui::MouseButton::Left, at);
        main.dispatch_mouse_up(ui::MouseButton::Left, at);
        platform.run_once(0ms);
    };
    click(*menu);
    auto menu_pixels = platform.capture(main, width, height);
    ASSERT_NE(main.find("app-menu-list#0"), nullptr);
    EXPECT_EQ(main.find("app-menu-list#0")->collect_text(), "About Orvane Check for Updates... Quit Orvane");
    ASSERT_NE(stbi_write_png((screenshot_dir() / "shell-menu-open.png").c_str(), width, height, 4, menu_pixels.data(),
                             width * 4),
              0);
    click(*main.find("app-menu-item#0"));
    ASSERT_EQ(app.windows().size(), 2u);
    ui::Window& about = *app.windows().back();
    const auto about_bounds = platform.native_window_bounds(about);
    ASSERT_TRUE(about_bounds);
    EXPECT_EQ(about_bounds->width, 420);
    EXPECT_EQ(about_bounds->height, 220);
    auto about_pixels = platform.capture(about, width, height);
    ASSERT_NE(stbi_write_png((screenshot_dir() / "shell-about.png").c_str(), width, height, 4, about_pixels.data(),
                             width * 4),
              0);
    app.close_window(about);
    platform.run_once(0ms);

    // QuitApp arriving as posted work (as a signal's quit does) ends the loop at once.
    bool handled = false;
    // The thread is joined before the loop starts, so the action is already queued and the time
    // measured below is the loop's own. The flag is read after the loop has returned.
    std::thread poster([&] { app.post([&](ui::App&) { handled = main.dispatch_action(QuitApp()); }); });
    poster.join();
    const auto loop_start = std::chrono::steady_clock::now();
    platform.run(nullptr);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(app.quit_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - loop_start, 1s) << "the loop ends after QuitApp";
}

#ifdef ORVANE_EXECUTABLE
//! The real program, started in a folder of its own with its own home and data folders.
struct RealProgram {
    // Must stay the first member: the paths below are initialised from it in declaration order.
    TempDir dir = testing::make_test_dir("orvane-shell-binary-");
    fs::path data_home = dir.path() / "data";
    fs::path data = data_home / "orvane";
    fs::path output = dir.path() / "output.txt";
    pid_t pid = 0;
    std::chrono::steady_clock::time_point start;
    int status = 0;
    // Set once wait_exit has reaped the process. From then on the pid may belong to another
    // process, so nothing may signal it or wait for it again.
    bool ended = false;

    // A failed ASSERT leaves the test early with the program still running. It is killed and
    // reaped here, before the members, its folder among them, are destroyed.
    ~RealProgram() {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }

    // Starts the program with this process's environment, DISPLAY included, but with its own HOME
    // and XDG_DATA_HOME. Returns as soon as the process is started; callers wait for the state
    // they need with waited().
    bool spawn(const std::vector<std::string>& extra_environment = {}) {
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // The inherited entries are dropped rather than followed by a second one, since which
            // of two entries with the same name wins is up to the reader.
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
            env_strings.emplace_back(entry);
        }
        env_strings.push_back("HOME=" + home.string());
        env_strings.push_back("XDG_DATA_HOME=" + data_home.string());
        for (const std::string& extra : extra_environment) env_strings.push_back(extra);
        std::vector<char*> envp;
        // These pointers lead into the strings themselves, so nothing may be added to env_strings
        // from here on: a reallocation would leave them dangling. The null entry below marks the
        // end of the array.
        for (auto& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        // The actions run in the order they are added. Standard output must be the file before it
        // is duplicated onto standard error; both then share one file offset and do not overwrite
        // each other.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = ORVANE_EXECUTABLE;
        char* argv[] = {program.data(), nullptr};
        start = std::chrono::steady_clock::now();
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Asks the condition before looking at the clock, so it is tried at least once and once more
    // after the last sleep. The time the condition itself takes is not cut short by the limit.
    bool waited(const std::function<bool()>& ready, std::chrono::seconds limit = 20s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    //! The main window's line in the X server's tree, once it is mapped.
    std::string wait_for_window() const {
        std::string line;
        (void)waited([&] {
            const std::string tree = command_output("xwininfo -root -tree");
            std::smatch m;
            // The dot does not match a line break, so the match is the window's single line of the
            // tree. It is copied out because the match points into a local string.
            if (!std::regex_search(tree, m, std::regex(R"(.*"Orvane": \("com\.quillfen\.orvane".*)"))) return false;
            line = m[0];
            return true;
        });
        return line;
    }
    [[nodiscard]] std::string log() const { return read_text(data / "logs" / "desktop.log"); }
    //! Waits until the process has ended, `limit` at most; true when it has.
    bool wait_exit(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // With WNOHANG the call returns 0 while the process runs and its pid once it has
            // ended, which also fills in the status. The 2 ms pause keeps the measured quit times
            // close to the real ones.
            if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

//! The absolute top-left corner of a window from its xwininfo line ("... 1152x774+0+0  +X+Y").
std::optional<ui::Point> window_origin(const std::string& line) {
    std::smatch m;
    // Anchored to the end of the line so that the relative pair is passed over: "1152x774+0+0
    // +384+76" gives 384, 76. A minus sign is accepted for a window partly off the screen, and an
    // empty line gives no point.
    if (!std::regex_search(line, m, std::regex(R"(\+(-?\d+)\+(-?\d+)\s*$)"))) return std::nullopt;
    return ui::Point{std::stof(m[1]), std::stof(m[2])};
}

//! Pointer clicks as the X server's test extension makes them: to the X server they are the
//! pilot's own.
class FakePointer {
public:
    // Finds the X functions by name at run time. The display stays null if a library, a function
    // or the connection is missing, so ready() must be checked before click(), which calls through
    // the pointers unchecked.
    FakePointer() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (x11_ == nullptr || xtst_ == nullptr) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        motion_ = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeButtonEvent"));
        if (open_ && flush_ && close_ && motion_ && button_) display_ = open_(nullptr);
    }
    ~FakePointer() {
        if (display_ != nullptr) close_(display_);
    }
    [[nodiscard]] bool ready() const { return display_ != nullptr; }
    void click(ui::Point at) {
        // Takes root window coordinates, cut to whole pixels; -1 means the screen the pointer is
        // on.
        motion_(display_, -1, static_cast<int>(at.x), static_cast<int>(at.y), 0);
        // Xlib buffers requests, so without a flush before each pause the events would wait in
        // this process and the pauses would not separate them on the server.
        flush_(display_);
        std::this_thread::sleep_for(50ms);
        button_(display_, 1, 1, 0);
        flush_(display_);
        std::this_thread::sleep_for(30ms);
        button_(display_, 1, 0, 0);
        flush_(display_);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* display_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*close_)(void*) = nullptr;
    int (*motion_)(void*, int, int, int, unsigned long) = nullptr;
    int (*button_)(void*, unsigned, int, unsigned long) = nullptr;
};

//! Where the menu bar's "Orvane" title and, once it is open, its "Quit Orvane" item lie in a
//! window: laid out by a window of this process with the program's menus.
std::optional<std::pair<ui::Point, ui::Point>> quit_menu_spots() {
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto glfw = ui::GlfwPlatform::create(app);
    if (!glfw) return std::nullopt;
    app.set_menus(shell_menus());
    ui::WindowOptions options;
    options.size = {1152, 774};
    options.menu_bar = true;
    auto window = (*glfw)->open_window(options, [](ui::Window&, ui::App&) { return ui::div().size_full(); });
    if (!window) return std::nullopt;
    ui::Window& w = **window;
    // Bounded at 500 turns. If no frame is drawn by then, the search for the title below decides
    // the outcome.
    for (int i = 0; i < 500 && (*glfw)->frames_drawn(w) == 0; ++i) (*glfw)->run_once(10ms);
    const ui::Element* title = w.find("app-menu#0");
    if (title == nullptr) return std::nullopt;
    const ui::Point title_at = title->layout().bounds.center();
    w.dispatch_mouse_down(ui::MouseButton::Left, title_at, {}, 1);
    w.dispatch_mouse_up(ui::MouseButton::Left, title_at, {});
    for (int i = 0; i < 5; ++i) (*glfw)->run_once(10ms);
    const ui::Element* quit = w.find("app-menu-item#3");
    // The quit item is third in the menu's text but has index 3, not 2, so the indices do not
    // simply count the texts. Checking the text keeps a changed menu from sending the click to
    // another item.
    if (quit == nullptr || quit->collect_text() != "Quit Orvane") return std::nullopt;
    return std::pair{title_at, quit->layout().bounds.center()};
}

TEST(ShellWindow, TheRealProgramOpensItsWindowAndEndsCleanlyOnSigterm) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    RealProgram program;
    ASSERT_TRUE(program.spawn());
    EXPECT_TRUE(program.waited([&] { return program.log().find("launch bundle=") != std::string::npos; }));
    EXPECT_TRUE(program.waited([&] { return fs::exists(program.data / "desktop-settings.json"); }));
    const std::string window_line = program.wait_for_window();
    std::printf("[ window      ] %.0f ms after the start: %s\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - program.start).count(),
                window_line.c_str());
    // The leading space makes the width match as a whole number, so a window 11152 wide would not
    // pass.
    EXPECT_NE(window_line.find(" 1152x774+"), std::string::npos) << window_line;

    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    EXPECT_TRUE(program.wait_exit(3s)) << "SIGTERM ends the loop at once";
    ASSERT_TRUE(program.ended);
    // Tells an ordinary exit from death by the signal. A program that left SIGTERM to its default
    // action would also end quickly, but would fail here.
    EXPECT_TRUE(WIFEXITED(program.status)) << "status " << program.status;
    EXPECT_EQ(WEXITSTATUS(program.status), 0) << read_text(program.output);
}

// What the program maps before its first line runs: not the libraries of the features a start
// does not use (HTTP, the session and system buses, the credential store, SVG rendering),
// which it opens at their first use.
TEST(ShellWindow, TheRealProgramStartsWithoutTheLibrariesItOpensAtTheirFirstUse) {
    ProcessOptions options;
    // Makes the dynamic loader list the libraries it would map and exit without running the
    // program, so this test needs no display. Libraries pulled in by other libraries are listed
    // too.
    options.extra_environment = {"LD_TRACE_LOADED_OBJECTS=1"};
    options.timeout = 30s;
    auto listed = run_process({ORVANE_EXECUTABLE}, options);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_TRUE(listed->success()) << listed->stderr_text;
    const std::string& libraries = listed->stdout_text;
    // Proves that the listing is real: the searches below expect to find nothing and would pass on
    // empty output.
    EXPECT_NE(libraries.find("libglfw.so"), std::string::npos) << libraries;
    for (const char* later : {"libcurl.so", "libsystemd.so", "libsecret-1.so", "librsvg-2.so", "libcairo.so"}) {
        EXPECT_EQ(libraries.find(later), std::string::npos) << later << " is linked in:\n" << libraries;
    }
}

// A remote database that takes the connection and never answers: the first refresh's request
// waits on it. "Quit Orvane" from the menu bar, clicked as the pilot clicks, and SIGTERM each
// end the whole process within a second (its time-out is a minute away).
TEST(ShellWindow, QuittingWhileARequestWaitsEndsTheProcessWithinASecond) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    FakePointer pointer;
    ASSERT_TRUE(pointer.ready()) << "libXtst.so.6 and the display are needed to click as the pilot does";
    const auto spots = quit_menu_spots();
    ASSERT_TRUE(spots) << "the menu bar's layout";
    for (const bool from_menu : {true, false}) {
        SCOPED_TRACE(from_menu ? "Quit Orvane" : "SIGTERM");
        // Each round has its own peer, folder and process. The program is declared after the peer,
        // so it is gone before the peer is destroyed.
        testing::SilentPeer peer;
        ASSERT_GT(peer.port, 0);
        RealProgram program;
        ASSERT_TRUE(program.spawn({"TURSO_DATABASE_URL=" + peer.url(), "TURSO_AUTH_TOKEN=token"}));
        ASSERT_TRUE(program.waited([&] { return program.log().find("first frame drawn") != std::string::npos; }));
        // Where the window stands once it is drawn (it is mapped first, then centred).
        const auto origin = window_origin(program.wait_for_window());
        ASSERT_TRUE(origin) << "the window is mapped";
        ASSERT_TRUE(program.waited([&] { return peer.has_waiting_connection(); })) << "a request waits on the peer";
        std::this_thread::sleep_for(300ms);

        std::chrono::steady_clock::time_point quit;
        if (from_menu) {
            // Window position plus layout position gives the screen position: a window at 384, 76
            // and a title at 40, 12 are clicked at 424, 88.
            pointer.click({origin->x + spots->first.x, origin->y + spots->first.y});
            std::this_thread::sleep_for(400ms);  // the menu is drawn open
            pointer.click({origin->x + spots->second.x, origin->y + spots->second.y});
            // Taken after the click returns, as click() sleeps for 80 ms in all before the button
            // is released. For the signal the clock is read just before it is sent.
            quit = std::chrono::steady_clock::now();
        } else {
            quit = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
        }
        // Waits longer than the second allowed, so a slow quit is reported with its time and is
        // told apart from a process that does not end.
        const bool ended = program.wait_exit(5s);
        const auto took = std::chrono::steady_clock::now() - quit;
        ASSERT_TRUE(ended) << "the process lives on; its output: " << read_text(program.output);
        std::printf("[ quit        ] %s ended the process in %.0f ms\n", from_menu ? "Quit Orvane" : "SIGTERM",
                    std::chrono::duration<double, std::milli>(took).count());
        EXPECT_LT(took, 1s);
        EXPECT_TRUE(WIFEXITED(program.status)) << "status " << program.status;
        EXPECT_EQ(WEXITSTATUS(program.status), 0) << read_text(program.output);
    }
}
#endif

}  // namespace
}  // namespace orvane::desktop
