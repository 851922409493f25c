// Runs under xvfb-run: the real main window opened on a fixture library of 200 videos, with
// nothing set by hand. The first refresh runs on its worker and fills the table, the first
// row's details arrive through the selected video store, and the idle window draws nothing.
// Saved as "library-after-first-refresh.png".
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "desktop/shell_test_support.hpp"
#include "processor/persistence/remote_database.hpp"
#include "support/fixture_library.hpp"
#include "support/silent_peer.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "util/file_io.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window tests share one process: each starts without a snapshot, as a new process would.
struct NoSnapshotPerTest : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { clear_view_snapshot(); }
};
const bool no_snapshot_per_test = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoSnapshotPerTest);
    return true;
}();

TEST(LibraryStartWindow, TheFirstRefreshFillsTheTableAndTheSelectionLoadsItsDetails) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 200;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    const TempDir dir = testing::make_test_dir("orvane-library-start-");
    ui::App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto created = ui::GlfwPlatform::create(app);
    ASSERT_TRUE(created) << created.error();
    auto glfw = std::move(*created);
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    config.database.url = library->database_path().string();
    config.database_url = config.database.url;
    config.artifact_root = library->artifact_root();
    ASSERT_TRUE(write_file_atomically(
        config.settings_path,
        R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", "min_run_duration_seconds": 0})"));
    app.begin_update();
    auto opened = open_main_window(app, glfw_desktop_platform(*glfw), config);
    app.end_update();
    ASSERT_TRUE(opened) << opened.error();
    const auto home = [&]() -> const DesktopHome& { return opened->home.read(app); };

    // The window keeps polling while the refresh and then the selection's load run.
    for (int i = 0; i < 400 && (home().refresh_in_progress || !home().selected_video_details ||
                                home().updates.update_check_in_progress || home().updates.update_check_task);
         ++i) {
        glfw->run_once(25ms);
    }
    EXPECT_EQ(home().library_status, "Loaded") << home().last_refresh_error.value_or("");
    EXPECT_FALSE(home().library_rows.empty());
    ASSERT_TRUE(home().selected_video_id);
    EXPECT_EQ(*home().selected_video_id, home().library_rows.front().video_id);
    ASSERT_TRUE(home().selected_video_details) << home().details_error.value_or("no details yet");
    EXPECT_FALSE(home().selected_video_loading);
    EXPECT_NE(opened->window->find(ui::element_id("videos-table-row", 0)), nullptr);
    EXPECT_EQ(opened->window->find("videos-page-caption")->collect_text().rfind("Page 1/", 0), 0u);

    for (int i = 0; i < 8; ++i) glfw->run_once(25ms);
    int width = 0, height = 0;
    const auto pixels = glfw->capture(*opened->window, width, height);
    ASSERT_GT(width, 0);
    const fs::path png = testing::screenshot_dir() / "library-after-first-refresh.png";
    ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    std::printf("[ screenshot  ] %s\n", png.c_str());

    // Idle once the source check, the corrections and the thumbnails have answered: no frame
    // is drawn. Under load a thumbnail extraction can take longer than a quiet stretch, so
    // the wait also sees that none is queued, running or untaken.
    const auto thumbnails_settled = [&] {
        const MediaGenerationStore& media = home().media_store.read(app);
        return media.queue.empty() && media.active_count == 0 && media.completions.empty();
    };
    std::uint64_t frames = glfw->frames_drawn(*opened->window);
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 3; ++j) glfw->run_once(100ms);
        const std::uint64_t now = glfw->frames_drawn(*opened->window);
        if (now == frames && !home().source_check.source_check_receiver && thumbnails_settled()) break;
        frames = now;
    }
    for (int i = 0; i < 5; ++i) glfw->run_once(100ms);
    EXPECT_EQ(glfw->frames_drawn(*opened->window), frames);
}


// A remote database whose server takes every connection and never answers: the window draws
// its first frame at once, draws nothing while the refresh waits, shows the library's load
// error once the request has timed out, and then quits at once.
TEST(LibraryStartWindow, ARemoteDatabaseThatNeverAnswersDelaysNeitherTheFirstFrameNorTheQuit) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::SilentPeer server;  // the kernel accepts; nobody reads or answers
    ASSERT_GT(server.port, 0);
    const std::string url = server.url();

    const TempDir dir = testing::make_test_dir("orvane-library-remote-");
    auto app = std::make_unique<ui::App>();
    app->set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto created = ui::GlfwPlatform::create(*app);
    ASSERT_TRUE(created) << created.error();
    auto glfw = std::move(*created);
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    config.database.url = url;
    config.database.auth_token = "token";
    config.database_url = url;
    config.auth_token = "token";
    ASSERT_TRUE(write_file_atomically(config.settings_path, R"({"first_run_at": "2026-01-01T00:00:00+00:00"})"));

    // The window system's own work to make the window and its GL context (slow on a loaded
    // machine with software GL) is timed apart: the view's construction and the first frame
    // after it are what a database could hold up.
    DesktopPlatform platform = glfw_desktop_platform(*glfw);
    std::chrono::steady_clock::time_point window_made;
    platform.open_window = [open = platform.open_window, &window_made](const ui::WindowOptions& options,
                                                                       ui::App::RootFn root) {
        auto made = open(options, std::move(root));
        window_made = std::chrono::steady_clock::now();
        return made;
    };
    const auto start = std::chrono::steady_clock::now();
    app->begin_update();
    auto opened = open_main_window(*app, platform, config);
    app->end_update();
    ASSERT_TRUE(opened) << opened.error();
    while (glfw->frames_drawn(*opened->window) == 0 && std::chrono::steady_clock::now() - start < 10s) {
        glfw->run_once(5ms);
    }
    const auto drawn = std::chrono::steady_clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("[ first frame ] %.0f ms after the start, %.0f ms after the window was made\n", ms(drawn - start),
                ms(drawn - window_made));
    EXPECT_LT(drawn - window_made, 1s) << "the window opens without waiting on the database";
    const auto home = [&]() -> const DesktopHome& { return opened->home.read(*app); };
    EXPECT_TRUE(home().refresh_in_progress) << "the library shows that it loads";

    // Until the request times out nothing changes: at most the frames of the start-up reads'
    // own failures, never one per display refresh. The frames that finish the first layout are
    // let through first (on a loaded machine they can come after the first one is counted).
    for (std::uint64_t seen = glfw->frames_drawn(*opened->window);;) {
        glfw->run_once(300ms);
        const std::uint64_t now = glfw->frames_drawn(*opened->window);
        if (now == seen || std::chrono::steady_clock::now() - drawn > 3s) break;
        seen = now;
    }
    const std::uint64_t frames_before = glfw->frames_drawn(*opened->window);
    const auto deadline = start + processor::persistence::kRemoteRequestTimeout + 60s;
    while (home().refresh_in_progress && std::chrono::steady_clock::now() < deadline) glfw->run_once(50ms);
    EXPECT_LE(glfw->frames_drawn(*opened->window) - frames_before, 3u) << "frames drawn while the refresh waited";
    for (int i = 0; i < 4; ++i) glfw->run_once(25ms);
    EXPECT_EQ(home().library_status, "Load failed");
    const ui::Element* error = opened->window->find("videos-load-error");
    ASSERT_NE(error, nullptr) << "the table shows the load error";
    EXPECT_NE(error->collect_text().find("remote database unreachable"), std::string::npos) << error->collect_text();
    int width = 0, height = 0;
    const auto pixels = glfw->capture(*opened->window, width, height);
    ASSERT_GT(width, 0);
    const fs::path png = testing::screenshot_dir() / "library-remote-database-unreachable.png";
    ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    std::printf("[ screenshot  ] %s\n", png.c_str());

    // Quitting: the loop ends and the application with its workers is gone within a second.
    const auto quit = std::chrono::steady_clock::now();
    app->quit();
    glfw->run_once(5ms);
    glfw.reset();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 1s) << "nothing waits on the database when quitting";
}

}  // namespace
}  // namespace orvane::desktop
