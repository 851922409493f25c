// Runs under xvfb-run: the Video Library in the real main window on a fixture library, the
// selection and the results that land after the pilot moved on: a search that hides the
// selected video, a chart bucket clicked on a slow remote library before another page is
// opened, and the Maneuvers row's Timeline button followed by the Videos mode. Saves
// "search-hides-selection.png" and "rows-reloading.png".
#include "desktop/library_window.hpp"

#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library_timeline/library_timeline.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "support/fake_libsql_server.hpp"
#include "support/fixture_library.hpp"
#include "support/latency_proxy.hpp"
#include "widgets/chart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct LateWindow : testing_support::LibraryWindow {
    LateWindow() : LibraryWindow("orvane-late-results-window-") {}

    //! Draws until no refresh, details load or bucket query runs (at most `limit`).
    void settle(std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until &&
               (home().refresh_in_progress || home().active_refresh_request || home().selected_video_loading ||
                home().library_timeline.trend_bucket_task)) {
            glfw->run_once(20ms);
        }
        run_frames(6);
    }
    bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) glfw->run_once(20ms);
        run_frames(4);
        return done();
    }
    void type(std::string_view text) {
        glfw->type_text(*main.window, text);
        run_frames(3);
    }
    void key(std::string_view keystroke) {
        ASSERT_TRUE(glfw->press_key(*main.window, keystroke)) << keystroke;
        run_frames(3);
    }
    DesktopHome& view() { return const_cast<DesktopHome&>(main.home.read(app)); }
    void click_tab(HomeTab tab) { click(ui::element_id(kHomeTabButtonId, static_cast<std::uint64_t>(tab))); }
    //! The ids of the rows the table lists, in order.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (const auto* row : home().filtered_videos()) ids.push_back(row->video_id);
        return ids;
    }
    //! Presses and releases the left button over bucket `index` of the timeline chart.
    void click_bucket(std::size_t index) {
        ASSERT_TRUE(home().library_timeline.timeline_chart_bounds);
        const ui::Bounds plot = *home().library_timeline.timeline_chart_bounds;
        const auto chart = timeline_chart_model(view(), main.window->viewport().width);
        ASSERT_TRUE(chart && !chart->visible_series.empty());
        const std::size_t shown = chart->visible_series.front().points.size();
        ASSERT_LT(index, shown);
        const ui::Point p{widgets::ChartGeometry{plot}.point_x(index, shown), plot.y + plot.height / 2};
        main.window->dispatch_mouse_move(p);
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        run_frames(2);
    }
};

testing::FixtureLibraryOptions late_results_library() {
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    return options;
}

// A search that hides the selected video: no video is selected, the timeline strip and its
// cards are gone and the actions do nothing until the pilot picks a listed row.
TEST(LateResultsWindow, ASearchThatHidesTheSelectionLeavesNoTimelineOrActions) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(late_results_library());
    ASSERT_TRUE(library) << library.error();
    LateWindow w;
    ASSERT_TRUE(w.open(*library));
    w.settle();
    ASSERT_GE(w.listed().size(), 3u);
    w.click(ui::element_id("videos-table-row", 2));
    w.settle();
    ASSERT_TRUE(w.home().selected_video_id);
    const std::string picked = *w.home().selected_video_id;
    ASSERT_EQ(picked, w.listed()[2]);
    ASSERT_NE(w.find("videos-timeline"), nullptr) << "the strip of the selected video";

    w.click("shared-description-search");
    w.type("no flight was ever described so");
    w.settle();
    EXPECT_TRUE(w.listed().empty());
    EXPECT_FALSE(w.home().selected_video_id);
    EXPECT_EQ(w.find("videos-timeline"), nullptr) << w.text_of("videos-lower-area");
    EXPECT_EQ(w.find("videos-timeline-cards"), nullptr);
    w.click("videos-action-details");
    EXPECT_FALSE(w.home().details_modal_open) << "Details is disabled";
    w.click("videos-action-more-menu-trigger");
    EXPECT_FALSE(w.home().open_popovers.is_open("videos-action-more-menu")) << "the menu stays shut";
    w.save("search-hides-selection.png");

    // A search that lists other videos than the picked one leaves the choice to the pilot;
    // the row he clicks gets its strip and actions again.
    std::string summary;
    for (const auto& row : w.home().library_rows) {
        if (row.video_id != picked && row.video_summary && row.video_summary->size() > 12) {
            summary = row.video_summary->substr(0, 12);
            break;
        }
    }
    ASSERT_FALSE(summary.empty());
    w.click("shared-description-search");
    w.key("cmd-a");
    w.type(summary);
    w.settle();
    const std::vector<std::string> listed = w.listed();
    ASSERT_FALSE(listed.empty());
    EXPECT_FALSE(w.home().selected_video_id);
    EXPECT_EQ(w.find("videos-timeline"), nullptr);
    w.click(ui::element_id("videos-table-row", 0));
    w.settle();
    ASSERT_TRUE(w.home().selected_video_id);
    EXPECT_EQ(*w.home().selected_video_id, listed.front());
    EXPECT_NE(w.find("videos-timeline"), nullptr) << "its strip";
    w.click("videos-action-details");
    EXPECT_TRUE(w.home().details_modal_open);
}

// A bucket of the timeline chart clicked on a library a slow round trip away, then Cuts before
// its rows came: the bucket filters the list, and the pilot stays on Cuts. Clicked and waited
// for, the table comes up. While the filter change's refresh runs, the list says it reloads.
TEST(LateResultsWindow, ALateBucketResultFiltersButSwitchesPagesOnlyWhereThePilotClicked) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(late_results_library());
    ASSERT_TRUE(library) << library.error();
    LateWindow w;
    const fs::path copy = w.dir.path() / "remote.db";
    fs::copy_file(library->database_path(), copy);
    testing::FakeLibsqlServer server("late-token");
    server.set_busy_timeout(5000);
    const std::string url = server.add_database(copy);
    testing::LatencyProxy proxy(url.substr(0, url.rfind('/')), 200ms);
    DesktopStartupConfig config = w.config_for(copy, library->artifact_root());
    config.database = {proxy.route(url), std::string("late-token")};
    config.database_url = config.database.url;
    config.auth_token = config.database.auth_token;
    ASSERT_TRUE(w.open_with(config, ""));
    ASSERT_TRUE(w.wait_until([&] { return !w.home().library_rows.empty() && !w.home().refresh_in_progress; }, 120s))
        << w.home().library_status;

    w.click("video-library-mode-timeline");
    w.settle(60s);
    ASSERT_EQ(w.home().active_tab, HomeTab::Chart);
    ASSERT_FALSE(w.home().library_timeline.charts.event_trend.empty());
    // The busiest bucket, so that it holds runs.
    const auto& trend = w.home().library_timeline.charts.event_trend;
    const auto chart = timeline_chart_model(w.view(), w.main.window->viewport().width);
    ASSERT_TRUE(chart && !chart->visible_series.empty());
    const auto& points = chart->visible_series.front().points;
    const std::string busiest =
        std::max_element(trend.begin(), trend.end(), [](const auto& a, const auto& b) { return a.count < b.count; })->bucket;
    std::size_t index = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].bucket == busiest) index = i;
    }

    w.click_bucket(index);
    ASSERT_TRUE(w.home().library_timeline.trend_bucket_task) << "the bucket's runs are read";
    w.click_tab(HomeTab::Cuts);
    ASSERT_EQ(w.home().active_tab, HomeTab::Cuts);
    ASSERT_TRUE(w.wait_until([&] { return !w.home().library_timeline.trend_bucket_task; }, 60s));
    w.settle(60s);
    EXPECT_EQ(w.home().active_tab, HomeTab::Cuts) << "the pilot stays where he went";
    ASSERT_TRUE(w.home().selected_bucket_filter) << "the bucket filters the list";
    EXPECT_EQ(w.home().selected_bucket_filter->bucket_key, busiest);
    const std::size_t in_bucket = w.listed().size();
    EXPECT_GT(in_bucket, 0u);
    EXPECT_LT(in_bucket, w.home().library_rows.size());

    // Clicked and waited for on the chart, the bucket brings up the table.
    w.click_tab(HomeTab::Videos);
    w.click("video-library-mode-timeline");
    w.settle(60s);
    w.click_bucket(index);
    ASSERT_TRUE(w.wait_until([&] { return !w.home().library_timeline.trend_bucket_task; }, 60s));
    EXPECT_EQ(w.home().active_tab, HomeTab::Videos);
    w.settle(60s);

    // A filter change on the slow library: the old rows stay, marked as being reloaded.
    const auto& options = w.home().filter_options;
    ASSERT_TRUE(options && !options->vtx_types.empty());
    const std::string vtx = options->vtx_types.front();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.settings.selected_vtx_types = {vtx};
        h.commit_chart_filter_change(cx);
    });
    w.run_frames(3);
    ASSERT_TRUE(w.home().refresh_in_progress);
    EXPECT_EQ(w.text_of("videos-rows-reloading"), "Reloading rows...");
    w.save("rows-reloading.png");
    w.settle(60s);
    EXPECT_EQ(w.find("videos-rows-reloading"), nullptr) << "gone once the rows came";
}

// The Maneuvers row's Timeline button, then Videos: the table lists the videos with that
// maneuver, the same list the filter panel's refresh gives.
TEST(LateResultsWindow, TheTimelineButtonOfAManeuverThenVideosListsItsVideos) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(late_results_library());
    ASSERT_TRUE(library) << library.error();
    LateWindow w;
    ASSERT_TRUE(w.open(*library));
    w.settle();
    w.click_tab(HomeTab::Achievements);
    w.settle();
    ASSERT_NE(w.find(ui::element_id("achievements-row", 0)), nullptr);
    // The first maneuver flown that has a Timeline button to press.
    const auto& rows = sorted_maneuvers(w.home().maneuvers);
    std::size_t position = 0;
    while (position < rows.size() &&
           (rows[position].count == 0 || !chart_event_key_for_trick(w.home(), rows[position].trick_id))) {
        ++position;
    }
    ASSERT_LT(position, rows.size());
    ASSERT_NE(w.text_of(ui::element_id("achievements-row", position)).find(rows[position].display_name),
              std::string::npos);
    const std::uint64_t generation = w.home().refresh_generation;
    w.click(ui::element_id("achievements-chart", position));
    EXPECT_EQ(w.home().active_tab, HomeTab::Chart);
    ASSERT_EQ(w.home().settings.selected_event_types.size(), 1u);
    EXPECT_GT(w.home().refresh_generation, generation) << "the new filter is read";
    w.settle();
    w.click("video-library-mode-library");
    w.settle();
    const std::vector<std::string> listed = w.listed();
    EXPECT_FALSE(listed.empty()) << w.text_of("videos-empty-state");
    EXPECT_EQ(w.find("videos-empty-state"), nullptr) << w.text_of("videos-empty-state");

    w.click("shared-filters-refresh");
    w.settle();
    EXPECT_EQ(w.listed(), listed) << "the filter panel's refresh gives the same list";
}

}  // namespace
}  // namespace orvane::desktop
