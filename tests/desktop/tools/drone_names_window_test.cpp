// Runs under xvfb-run: the Drone Management section of the Tools page in the real main window
// over a fixture library with real recordings, a drone name open in the editor, then the
// capture details of a detected name with the preview of its newest clip. Saves
// "tools-drone-management.png" and "tools-detected-name-details.png" in $ORVANE_SCREENSHOT_DIR.
#include "desktop/library_window.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/tools/detected_names.hpp"

#include "desktop/tools/analysis_tab.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"

#include <cstdlib>

namespace orvane::desktop {
namespace {

using testing_support::LibraryWindow;

TEST(DroneNamesWindow, TheSectionWithItsListsAndTheCaptureDetailsOfADetectedName) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    ASSERT_FALSE(library->drone_groups.empty());
    // The newest recording's drone name: its examples start with a real clip.
    const testing::FixtureVideo& newest = library->videos.front();
    ASSERT_TRUE(newest.has_media && newest.drone_name);

    LibraryWindow w("orvane-drone-names-window-");
    ASSERT_TRUE(w.open(*library));
    // The real player, without an audio device.
    platform::install_mpv_preview(*w.glfw, {.null_audio = true});
    struct Uninstall {
        ~Uninstall() { platform::uninstall_mpv_preview(); }
    } uninstall;
    w.run_frames(30);
    const testing::FixtureDroneGroup& group = library->drone_groups.front();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.set_home_tab(HomeTab::Analysis);
        open_drone_name_row(h, group.display_name, group.raw_values, cx);
    });
    w.run_frames(30);
    ASSERT_NE(w.find("filter-drone-names-scroll"), nullptr);
    EXPECT_NE(w.text_of("filter-assigned-names-scroll").find(group.raw_values.front()), std::string::npos);
    EXPECT_NE(w.find(ui::element_id("filter-raw-name-details", 0)), nullptr) << w.text_of("filter-detected-names-scroll");
    w.save("tools-drone-management.png");

    w.change(
        [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { show_detected_name_details(h, *newest.drone_name, cx); });
    for (int i = 0; i < 200 && w.home().tools.detected_name_details_loading; ++i) w.run_frames(1);
    // The newest clip loads into the window's preview and shows a frame.
    const auto frame_shown = [&] {
        const platform::PreviewHost* host = platform::native_preview_host(*w.main.window);
        return host != nullptr && host->player && host->player->load_status() == platform::PreviewLoadStatus::ReadyToPlay &&
               host->player->frame();
    };
    for (int i = 0; i < 1000 && !frame_shown(); ++i) w.run_frames(1);
    EXPECT_TRUE(frame_shown()) << "the newest clip shows";
    w.run_frames(30);
    ASSERT_NE(w.find("filter-detected-details-modal"), nullptr);
    ASSERT_FALSE(w.home().tools.detected_name_details_examples.empty())
        << w.home().tools.detected_name_details_error.value_or("");
    EXPECT_NE(w.find("filter-detected-details-preview"), nullptr);
    w.save("tools-detected-name-details.png");

    w.click("filter-detected-details-modal-close");
    EXPECT_EQ(w.find("filter-detected-details-modal"), nullptr);
}

}  // namespace
}  // namespace orvane::desktop
