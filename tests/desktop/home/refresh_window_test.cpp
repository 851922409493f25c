// Runs under xvfb-run: drone chips clicked in the real main window over a library that another
// connection writes to between the clicks.
#include "desktop/library_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "processor/persistence/database.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

struct ChipWindow : testing_support::LibraryWindow {
    explicit ChipWindow(const char* prefix) : LibraryWindow(prefix) {}
    //! Runs the loop until the refresh in progress has landed.
    void until_loaded() {
        for (int i = 0; i < 600 && (home().refresh_in_progress || home().active_refresh_request); ++i) run_frames(1);
        ASSERT_FALSE(home().refresh_in_progress) << "the refresh never landed";
        run_frames(2);
    }
    //! Clicks the first drone chip of the drone list, opened first when it is closed, and
    //! waits for its rows.
    void click_first_drone() {
        if (find("shared-drone-check#0") == nullptr) click("shared-drone-dropdown");
        click("shared-drone-check#0");
        until_loaded();
    }
    [[nodiscard]] bool lists_summary(const std::string& summary) {
        const auto& rows = home().filtered_videos();
        return std::any_of(rows.begin(), rows.end(), [&](const auto* row) { return row->video_summary == summary; });
    }
};

TEST(RefreshWindow, ADroneChipKeepsTheRowsUntilTheLibraryIsWrittenAndThenShowsTheWrite) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    clear_view_snapshot();
    ChipWindow w("orvane-chip-refresh-");
    // A copy of its own: the cached library is shared with other tests.
    const fs::path database = w.dir.path() / "orvane.db";
    fs::copy_file(library->database_path(), database);
    ASSERT_TRUE(w.open_database(database, library->artifact_root()));
    w.until_loaded();
    const std::size_t all = w.home().library_rows.size();
    ASSERT_GT(all, 0u);

    w.click_first_drone();
    const LibraryRows read = w.home().library_rows;
    ASSERT_EQ(w.home().settings.selected_drone_names.size(), 1u);
    const std::size_t one_drone = w.home().filtered_videos().size();
    ASSERT_GT(one_drone, 0u);
    ASSERT_LT(one_drone, all);
    const std::string video_id = w.home().filtered_videos().front()->video_id;

    w.click_first_drone();
    EXPECT_TRUE(w.home().library_rows.same_as(read)) << "nothing was written: the rows are kept";
    EXPECT_EQ(w.home().filtered_videos().size(), all);

    // Another connection, as another window or process would hold, rewrites the flight.
    const auto write_elsewhere = [&](const char* sql) {
        auto session = processor::persistence::open_session(database.string(), std::nullopt);
        ASSERT_TRUE(session) << session.error();
        auto changed = session->connection->execute(sql, {video_id});
        ASSERT_TRUE(changed) << changed.error();
        ASSERT_GE(*changed, 1u);
    };
    write_elsewhere("UPDATE video_outputs SET video_summary = 'Rewritten elsewhere' WHERE video_id = ?1");
    w.click_first_drone();
    EXPECT_FALSE(w.home().library_rows.same_as(read)) << "the write is read";
    EXPECT_EQ(w.home().filtered_videos().size(), one_drone);
    EXPECT_TRUE(w.lists_summary("Rewritten elsewhere"));
    EXPECT_NE(w.text_of("videos-table-list").find("Rewritten elsewhere"), std::string::npos) << "its row is drawn";
    EXPECT_EQ(w.home().library_status, "Loaded");

    // Both selections were read at this version; a flight moved to another drone between two
    // clicks leaves the drone's list all the same.
    w.click_first_drone();
    w.click_first_drone();
    ASSERT_EQ(w.home().filtered_videos().size(), one_drone);
    w.click_first_drone();
    write_elsewhere("UPDATE video_outputs SET drone_name = 'zzz moved' WHERE video_id = ?1");
    w.click_first_drone();
    EXPECT_EQ(w.home().filtered_videos().size(), one_drone - 1);
    EXPECT_FALSE(w.lists_summary("Rewritten elsewhere"));
}

}  // namespace
}  // namespace orvane::desktop
