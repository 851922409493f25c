// Runs under xvfb-run: a library whose recordings all lie on a drive that is not plugged in, in
// the real main window. Once the loads have landed every row and card in view says what it
// can show without its file (no "Loading" left) on the Video Library table and timeline strip,
// the Maneuvers replay strip and the Cuts clip strip, and the previews say there is no picture.
// Saves "missing-sources-table-<size>.png", "missing-sources-maneuvers-<size>.png" and
// "missing-sources-cut-<size>.png" at 1152x774, 960x640 and 1600x1000.
#include "desktop/library_window.hpp"

#include "desktop/cuts/cuts_render.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/workers.hpp"
#include "desktop/library/videos_side_panel.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

constexpr ui::Size kSizes[] = {{1152, 774}, {960, 640}, {1600, 1000}};

std::string size_name(ui::Size size) {
    return std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
}

struct MissingSourcesWindow : testing_support::LibraryWindow {
    MissingSourcesWindow() : LibraryWindow("orvane-missing-sources-") {}

    //! Nothing the window started is still out: refreshes, loads, checks, lookups, wakes.
    bool at_rest() {
        const DesktopHome& h = home();
        return !h.refresh_in_progress && !h.active_refresh_request && !h.selected_video_loading &&
               !h.source_check.source_check_receiver && !h.source_check.unavailable_sources.looking_up() &&
               h.source_check.unavailable_sources.noted_count() == 0 && !h.maneuvers.maneuver_timeline_loading &&
               worker_wakes_pending() == 0 && !main.window->needs_redraw();
    }
    //! Runs the loop until the window is at rest twice in a row (20 s at most).
    void until_settled() {
        int calm = 0;
        for (int i = 0; i < 1000 && calm < 2; ++i) {
            glfw->run_once(20ms);
            calm = at_rest() ? calm + 1 : 0;
        }
        EXPECT_EQ(calm, 2) << "the loads land";
    }
    void click_tab(HomeTab tab) {
        click(ui::element_id(kHomeTabButtonId, static_cast<std::uint64_t>(tab)));
        until_settled();
    }
    //! The element's text holds no "Loading" and `placeholder` at least once.
    void expect_settled(std::string_view id, std::string_view placeholder) {
        const std::string text = text_of(id);
        EXPECT_EQ(text.find("Loading"), std::string::npos) << id << ": " << text;
        EXPECT_NE(text.find(placeholder), std::string::npos) << id << ": " << text;
    }
    void save_sizes(const std::string& stem) {
        for (const ui::Size size : kSizes) {
            resize(size);
            until_settled();
            save(stem + "-" + size_name(size) + ".png");
        }
        resize(kSizes[0]);
    }
};

TEST(MissingSourcesWindow, EveryRowAndCardOfAnUnpluggedDriveSettlesOnEveryPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    ASSERT_FALSE(library->saved_cuts.empty());

    MissingSourcesWindow w;
    ASSERT_TRUE(w.open(*library));
    w.resize(kSizes[0]);
    w.until_settled();

    // The table: every row of the page, not only the selected one.
    ASSERT_TRUE(w.home().selected_video_id) << "the first row is selected";
    w.expect_settled("videos-table-list", "No frame");
    EXPECT_EQ(w.text_of(ui::element_id("videos-row-thumbnail", 49)), "No frame") << "the page's last row";
    // The selected video's box, its preview and its timeline strip.
    EXPECT_NE(w.text_of("videos-source-error").find("Video source unavailable"), std::string::npos);
    EXPECT_EQ(w.text_of("videos-source-error-body"), "The drive that holds it is not connected, or the file was moved.");
    EXPECT_EQ(w.text_of("preview-message"), kNoSelectedVideoPicture);
    w.expect_settled("videos-timeline-scroll-area", "Frame");
    w.save_sizes("missing-sources-table");

    // Another row: its own box, no picture, no "Loading" anywhere.
    w.click(ui::element_id("videos-table-row", 3));
    w.until_settled();
    EXPECT_EQ(w.text_of("preview-message"), kNoSelectedVideoPicture);
    w.expect_settled("videos-table-list", "No frame");
    w.expect_settled("videos-timeline-scroll-area", "Frame");

    // The Maneuvers replay strip of the most frequent trick.
    w.click_tab(HomeTab::Achievements);
    w.click(ui::element_id("achievements-replay", 0));
    w.until_settled();
    ASSERT_GT(w.home().maneuvers.maneuver_visible_indices.size(), 3u);
    w.expect_settled("achievements-timeline-scroll-area", "Frame");
    w.click(ui::element_id("achievements-timeline-row", 1));
    w.until_settled();
    EXPECT_NE(w.text_of("achievements-replay-panel").find("Video source unavailable. The drive that holds it"),
              std::string::npos)
        << w.text_of("achievements-replay-panel");
    w.expect_settled("achievements-timeline-scroll-area", "Frame");
    w.save_sizes("missing-sources-maneuvers");

    // The Cuts page opens the first cut: its clip cards settle, and a clicked clip that cannot
    // play leaves no other clip's picture in the preview.
    w.click_tab(HomeTab::Cuts);
    const auto& cuts = w.home().cuts.cut_draft.saved_cuts;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        if (cuts[i].clip_count > cuts[longest].clip_count) longest = i;
    }
    ASSERT_GE(cuts.at(longest).clip_count, 2u) << "a cut of several clips";
    w.click(ui::element_id("cuts-row", longest));
    w.until_settled();
    w.expect_settled("cuts-timeline-strip-scroll-area", "Frame");
    EXPECT_EQ(w.text_of("preview-message").find("Loading"), std::string::npos) << w.text_of("preview-message");
    const auto& clips = w.home().cuts.cut_draft.clips;
    ASSERT_GE(clips.size(), 2u);
    w.click(cut_clip_card_id("cuts-timeline", clips[1].clip_id));
    w.until_settled();
    EXPECT_EQ(w.home().cuts.cut_draft.current_clip, 1u);
    EXPECT_EQ(w.text_of("preview-message"),
              "Video source unavailable. The drive that holds it is not connected, or the file was moved.");
    w.expect_settled("cuts-timeline-strip-scroll-area", "Frame");
    w.save_sizes("missing-sources-cut");
}

}  // namespace
}  // namespace orvane::desktop
