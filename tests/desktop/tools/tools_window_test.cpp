// Runs under xvfb-run: the Tools page in the real main window over a fixture library, the
// custom context expanded with typed text and a status line, and the summary of a finished
// reanalysis campaign. Saves "tools-page.png" and "tools-campaign-summary.png" in
// $ORVANE_SCREENSHOT_DIR.
#include "desktop/library_window.hpp"

#include "desktop/reanalysis/reanalysis_campaign.hpp"
#include "desktop/tools/analysis_tab.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

namespace orvane::desktop {
namespace {

using testing_support::LibraryWindow;

// Sets the page's state directly instead of clicking through it, then checks that the save button
// and the drone section are in the tree before the picture is taken.
TEST(ToolsWindow, TheToolsPageWithTheCustomContextOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 30;
    // No recordings are needed, as nothing is played on this page.
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    LibraryWindow w("orvane-tools-window-");
    ASSERT_TRUE(w.open(*library));
    w.run_frames(20);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.set_home_tab(HomeTab::Analysis);
        h.tools.custom_context_expanded = true;
        // Appended, so the sentence goes on a line of its own below whatever the editor already
        // holds.
        h.inputs.user_context.state.text +=
            "\nI fly a 5 inch freestyle quad with an HDZero VTX at the old quarry most weekends.";
        h.tools.analysis_status = "User Custom Context reloaded";
    });
    w.run_frames(20);
    ASSERT_NE(w.main.window->find("analysis-save-user-rules"), nullptr);
    ASSERT_NE(w.main.window->find("analysis-drone-management"), nullptr);
    EXPECT_NE(w.main.window->last_tree().collect_text().find("Video Analysis"), std::string::npos);
    w.save("tools-page.png");
}


TEST(ToolsWindow, AFinishedCampaignAndARefusedStartAreSaidOnTheToolsPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 30;
    options.media_videos = 0;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    LibraryWindow w("orvane-tools-campaign-");
    ASSERT_TRUE(w.open(*library));
    w.run_frames(20);
    // The provider refuses every third video.
    auto calls = std::make_shared<std::pair<std::mutex, std::uint64_t>>();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.set_home_tab(HomeTab::Analysis);
        h.settings.gemini_api_key = "gemini-key-1";
        h.settings.provider_api_key = "gemini-key-1";
        // Replaces the provider call, so the campaign sends nothing out. The counter is captured
        // as a shared pointer by value and lives as long as the runner does.
        h.reanalysis.reanalysis_runner = [calls](
                                             std::string_view, const processor::app::ReanalysisRequest& request,
                                             const processor::app::ProgressStageCallback&,
                                             const processor::StopCheck&) -> Result<processor::app::ReanalysisOutcome> {
            // Keeps the count exact should calls come from more than one thread.
            std::lock_guard lock(calls->first);
            // Counted by call and not by video: calls 3, 6, up to 30 fail, which is 10 of 30.
            // Which videos those are depends on the order, but the totals do not, as long as each
            // video is tried once.
            if (++calls->second % 3 == 0) return fail("Provider refused the video.");
            return processor::app::ReanalysisOutcome{request.video_id, "run-4000000000000", "corr-test"};
        };
        h.reanalysis.reanalyze_scope = ReanalyzeScope::AllVideos;
        h.reanalysis.bulk_analyze_open = true;
    });
    w.run_frames(20);
    w.click("analysis-start-reanalyze-campaign");
    // The work passes from preparing to the active campaign and its running job, so all three must
    // be idle before the loop stops. The 1500 frames are a limit, after which the status check
    // below fails.
    for (int i = 0;
         i < 1500 && (w.home().reanalysis.campaign_preparing || w.home().reanalysis.reanalyze_campaign.active() ||
                      w.home().reanalysis.reanalysis_running);
         ++i) {
        w.run_frames(1);
    }
    // A few more frames, so the tree that `text_of` reads shows the final state.
    w.run_frames(10);
    EXPECT_EQ(w.text_of("analysis-status"), "Reanalyze campaign complete: 30/30 processed (20 succeeded, 10 failed)");
    w.save("tools-campaign-summary.png");

    // A start refused while a job runs (as a second start, from the library's Reanalyze) says
    // why where the page's status goes.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        // Only the flag is set, with no job behind it; that is enough for the start to be refused.
        h.reanalysis.reanalysis_running = true;
        h.reanalysis.bulk_analyze_open = true;
        start_reanalyze_campaign(h, cx);
    });
    w.run_frames(6);
    EXPECT_EQ(w.text_of("analysis-status"), "Reanalysis already in progress");
    EXPECT_EQ(w.text_of("analysis-campaign-error"), "Finish the current reanalysis before starting another.");
    // No job will ever clear the flag, so it is put back by hand before the window goes.
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.reanalysis.reanalysis_running = false; });
}

}  // namespace
}  // namespace orvane::desktop
