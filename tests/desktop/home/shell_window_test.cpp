// Runs under xvfb-run: the start callback on the GLFW platform, and the real program.
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "desktop/actions.hpp"

#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "widgets/desktop_assets.hpp"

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
#include <regex>
#include <thread>

extern char** environ;

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::read_text;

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
    const std::string info = command_output("xwininfo -root");
    std::smatch w, h;
    std::regex_search(info, w, std::regex(R"(Width: (\d+))"));
    std::regex_search(info, h, std::regex(R"(Height: (\d+))"));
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
    auto glfw = ui::GlfwPlatform::create(app);
    ASSERT_TRUE(glfw) << glfw.error();
    ui::GlfwPlatform& platform = **glfw;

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
    EXPECT_EQ(bounds->x, std::floor((screen.width - 1152) / 2));
    EXPECT_EQ(bounds->y, std::round(std::max((screen.height - 774) / 2 - 77.4f, 0.0f)));

    // Idle: once the start-up events are handled, two seconds pass without a frame.
    for (int i = 0; i < 5; ++i) platform.run_once(50ms);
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
    std::thread poster([&] { app.post([&](ui::App&) { handled = main.dispatch_action(QuitApp()); }); });
    poster.join();
    const auto loop_start = std::chrono::steady_clock::now();
    platform.run(nullptr);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(app.quit_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - loop_start, 1s) << "the loop ends after QuitApp";
}

#ifdef ORVANE_EXECUTABLE
TEST(ShellWindow, TheRealProgramOpensItsWindowAndEndsCleanlyOnSigterm) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir("orvane-shell-binary-");
    const fs::path home = dir.path() / "home", data_home = dir.path() / "data";
    fs::create_directories(home);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=")) continue;
        env_strings.emplace_back(entry);
    }
    env_strings.push_back("HOME=" + home.string());
    env_strings.push_back("XDG_DATA_HOME=" + data_home.string());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const fs::path output = dir.path() / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = ORVANE_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    const fs::path data = data_home / "orvane";
    const auto waited = [&](const std::function<bool()>& ready) {
        while (!ready()) {
            if (std::chrono::steady_clock::now() - start > 20s) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    EXPECT_TRUE(waited([&] { return read_text(data / "logs" / "desktop.log").find("launch bundle=") != std::string::npos; }));
    EXPECT_TRUE(waited([&] { return fs::exists(data / "desktop-settings.json"); }));
    std::string window_line;
    EXPECT_TRUE(waited([&] {
        const std::string tree = command_output("xwininfo -root -tree");
        std::smatch m;
        if (!std::regex_search(tree, m, std::regex(R"(.*"Orvane": \("com\.quillfen\.orvane".*)"))) return false;
        window_line = m[0];
        return true;
    }));
    std::printf("[ window      ] %.0f ms after the start: %s\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                window_line.c_str());
    EXPECT_NE(window_line.find(" 1152x774+"), std::string::npos) << window_line;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto terminated = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    EXPECT_TRUE(waited([&] { return (done = ::waitpid(pid, &status, WNOHANG)) == pid; }));
    EXPECT_LT(std::chrono::steady_clock::now() - terminated, 3s) << "SIGTERM ends the loop at once";
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(output);
}
#endif

}  // namespace
}  // namespace orvane::desktop
