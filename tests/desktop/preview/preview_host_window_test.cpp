// Runs under xvfb-run: a closed main window takes its preview state with it, so a window opened
// later at the same address starts without the old one's source, still or hidden state.
#include "desktop/library_window.hpp"

#include "platform/preview_host.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::desktop {
namespace {

TEST(PreviewHostWindow, AClosedWindowTakesItsPreviewStateWithIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 20;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    testing_support::LibraryWindow w("orvane-preview-host-window-");
    ASSERT_TRUE(w.open(*library));
    w.run_frames(4);
    // No player is installed: the page's painter still keeps a host for the window.
    ui::Window* const closed = w.main.window;
    platform::PreviewHost& host = platform::ensure_native_preview_host(*closed);
    host.source_key = "/flights/a.mp4#3";
    host.hidden = false;
    w.app.close_window(*closed);
    w.run_frames(2);
    EXPECT_EQ(platform::native_preview_host(*closed), nullptr) << "the host went with its window";
    w.main.window = nullptr;
}

}  // namespace
}  // namespace orvane::desktop
