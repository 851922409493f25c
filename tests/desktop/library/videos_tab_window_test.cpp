// Runs under xvfb-run: the Video Library table page in the real main window on a fixture
// library of 120 videos with their thumbnails, saved as "videos-table-page1.png" (page 1 of
// 3, date descending, one row selected) and "videos-rail.png" (the thumbnail rail).
#include "desktop/library_window.hpp"
#include "desktop/app.hpp"
#include "support/screenshots.hpp"

#include "core/service.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/media_generation_store.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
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

using testing::screenshot_dir;

struct TableWindow : testing_support::LibraryWindow {
    TableWindow() : LibraryWindow("orvane-videos-window-") {}
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) glfw->run_once(10ms);
    }
};

TEST(VideosTabWindow, TheTablePageAndTheRailOnAFixtureLibrary) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 120;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    TableWindow w;
    ASSERT_TRUE(w.open(*library));
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 120u);
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        h.select_video(h.library_rows[2].video_id, h.library_rows[2].run_id, cx);
    });
    EXPECT_EQ(w.main.window->find("videos-page-caption")->collect_text(), "Page 1/3");
    ASSERT_NE(w.main.window->find(ui::element_id("videos-table-row", 0)), nullptr);
    // Newest first.
    const auto& listed = w.home().library_rows;
    EXPECT_GE(listed[0].run_ts.value_or(0), listed[1].run_ts.value_or(0));
    w.save("videos-table-page1.png");

    // Idle: once the start-up refresh and update check have ended, nothing is drawn.
    for (int i = 0; i < 100 && (w.home().refresh_in_progress || w.home().updates.update_check_in_progress ||
                                w.home().updates.update_check_task);
         ++i) {
        w.glfw->run_once(50ms);
    }
    // The selection's details, its source check, corrections, thumbnails and the start-up's
    // own loads answer later: quiet for most of a second means they all have.
    std::uint64_t frames = w.glfw->frames_drawn(*w.main.window);
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 8; ++j) w.glfw->run_once(100ms);
        const std::uint64_t now = w.glfw->frames_drawn(*w.main.window);
        const auto& media = w.home().media_store.read(w.app);
        const bool media_busy = media.active_count > 0 || !media.queue.empty() || !media.completions.empty();
        if (now == frames && !w.home().source_check.source_check_receiver && !w.home().selected_video_loading &&
            !media_busy)
            break;
        frames = now;
    }
    for (int i = 0; i < 5; ++i) w.glfw->run_once(100ms);
    EXPECT_EQ(w.glfw->frames_drawn(*w.main.window), frames);

    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.videos.list_panel_collapsed = true;
        h.videos.videos_scroll_to_selected = true;
    });
    ASSERT_NE(w.main.window->find("videos-collapsed-thumbnail-rail"), nullptr);
    w.save("videos-rail.png");

    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.videos.list_panel_collapsed = false;
        h.library_rows.clear();
    });
    w.save("videos-table-empty.png");
}

}  // namespace
}  // namespace orvane::desktop
