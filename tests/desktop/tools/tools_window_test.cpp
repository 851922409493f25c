// Runs under xvfb-run: the Tools page in the real main window over a fixture library, the
// custom context expanded with typed text and a status line. Saves "tools-page.png" in
// $ORVANE_SCREENSHOT_DIR.
#include "desktop/library_window.hpp"

#include "desktop/tools/analysis_tab.hpp"

#include <cstdlib>

namespace orvane::desktop {
namespace {

using testing_support::LibraryWindow;

TEST(ToolsWindow, TheToolsPageWithTheCustomContextOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 30;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    LibraryWindow w("orvane-tools-window-");
    ASSERT_TRUE(w.open(*library));
    w.run_frames(20);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.set_home_tab(HomeTab::Analysis);
        h.custom_context_expanded = true;
        h.inputs.user_context.state.text +=
            "\nI fly a 5 inch freestyle quad with an HDZero VTX at the old quarry most weekends.";
        h.analysis_status = "User Custom Context reloaded";
    });
    w.run_frames(20);
    ASSERT_NE(w.main.window->find("analysis-save-user-rules"), nullptr);
    ASSERT_NE(w.main.window->find("analysis-drone-management"), nullptr);
    EXPECT_NE(w.main.window->last_tree().collect_text().find("Video Analysis"), std::string::npos);
    w.save("tools-page.png");
}

}  // namespace
}  // namespace orvane::desktop
