// Runs under xvfb-run: the Video Library page in the real main window on a library it cannot
// read, on one missing a table, on a remote database that has not answered yet and on one
// whose videos the filters hide. Saves "broken-library.png", "missing-table-error-<size>.png",
// "library-database-not-answered-<size>.png" and "filtered-out-empty-state.png".
#include "desktop/library_window.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "desktop/library/videos_tab.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/database.hpp"
#include "support/fixture_library.hpp"
#include "support/silent_peer.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

//! The shared fixture library of 200 videos, none with a media file.
Result<testing::FixtureLibrary> library_without_media() {
    testing::FixtureLibraryOptions options;
    options.videos = 200;
    options.media_videos = 0;
    return testing::fixture_library_cached(options);
}

// Adds to the shared window only a bounded wait, so that a test reads the page after the start-up
// load has ended, well or badly.
struct StatesWindow : testing_support::LibraryWindow {
    explicit StatesWindow(const char* prefix) : LibraryWindow(prefix) {}
    //! Runs the loop until the start-up refresh has landed.
    void until_loaded() {
        // Both the running flag and the active request must clear, as either one alone still means
        // a load is out. The bound is 600 turns of 20 ms, about 12 s when each turn takes its full
        // time. Running out raises no failure here; the caller's own expectations then fail.
        for (int i = 0; i < 600 && (home().refresh_in_progress || home().active_refresh_request); ++i) {
            glfw->run_once(20ms);
        }
        // Landed state reaches the elements only when frames are drawn, and text_of and find read
        // those elements.
        run_frames(6);
    }
};

TEST(LibraryStatesWindow, AnUnreadableLibraryShowsItsLoadErrorAndNeverInvitesAScan) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = library_without_media();
    ASSERT_TRUE(library) << library.error();

    // Both failures go through the same expectations: the page must report a file it cannot parse
    // and a server it cannot reach in the same way.
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "unreachable remote database" : "corrupt file");
        // Cleared before the window is built, so that its first frame cannot start from a view an
        // earlier pass or test left behind.
        clear_view_snapshot();
        StatesWindow w("orvane-broken-library-");
        fs::path database = w.dir.path() / "orvane-local.db";
        if (remote) {
            database = "libsql://127.0.0.1:9";  // nothing listens on the discard port
        } else {
            // An SQLite file starts with a fixed header, which 8192 equal bytes lack, so the file
            // exists but is no database. The unnamed stream closes at the end of the statement, so
            // the bytes are written out before the window opens the file.
            std::ofstream(database, std::ios::binary) << std::string(8192, '\x5a');
        }
        const fs::path log_path = w.dir.path() / "desktop.log";
        // The log path belongs to the whole process. It is set before the database opens, so that
        // the failed refresh is written there, and emptied once the load has ended, because the
        // file lies in this window's own directory.
        processor::set_runtime_log_path(log_path);
        ASSERT_TRUE(w.open_database(database, library->artifact_root()));
        w.until_loaded();
        processor::set_runtime_log_path({});

        EXPECT_EQ(w.home().library_status, "Load failed");
        const std::string error = w.text_of("videos-load-error");
        EXPECT_TRUE(error.starts_with("Failed loading videos: ")) << error;
        // The prefix alone would satisfy the check above; the greater length demands that a reason
        // follows it.
        EXPECT_GT(error.size(), std::string("Failed loading videos: ").size());
        EXPECT_EQ(w.text_of("videos-library-status"), "Load failed");
        EXPECT_EQ(w.find("videos-empty-state"), nullptr) << w.text_of("videos-empty-state");
        const std::string hidden = w.text_of("shared-hidden-count");
        // A failed load must also end the count's waiting text, as no later result will replace
        // it.
        EXPECT_NE(hidden, "Calculating...");
        const std::string log = testing::read_text(log_path);
        // The search stops at the opening quote, since the error text differs between the two
        // passes.
        EXPECT_NE(log.find("[desktop.videos] refresh failed kind=Full error='"), std::string::npos) << log;
        // The picture's name does not tell the passes apart, so only the corrupt file saves one.
        if (!remote) w.save("broken-library.png");
    }
}

TEST(LibraryStatesWindow, ADatabaseThatHasNotAnsweredIsSaidSoWhileTheLoadGoesOn) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::SilentPeer server;  // the kernel accepts; nobody reads or answers
    ASSERT_GT(server.port, 0);
    StatesWindow w("orvane-unanswered-library-");
    ASSERT_TRUE(w.open_database(server.url(), w.dir.path() / "artifacts"));
    w.run_frames(3);
    // The notice must be absent at first; otherwise the wait below would end at once and prove
    // nothing about the delay.
    EXPECT_EQ(w.text_of("videos-empty-state").find("not answered"), std::string::npos);
    // Ten seconds of slack on top of the notice's own delay allow for a slow machine. Passing the
    // deadline only ends the loop, and the expectation after it then fails with the text that was
    // shown.
    const auto deadline = std::chrono::steady_clock::now() + kUnansweredLoadNotice + 10s;
    while (w.text_of("videos-empty-state").find("not answered") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        w.glfw->run_once(50ms);
    }
    EXPECT_NE(w.text_of("videos-empty-state")
                  .find("Loading videos... The database has not answered yet; still waiting for it."),
              std::string::npos)
        << w.text_of("videos-empty-state");
    EXPECT_TRUE(w.home().refresh_in_progress) << "the request goes on";
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, ui::Size{960, 640}}) {
        w.glfw->resize_window(*w.main.window, size);
        // A resize takes effect only after the window system has answered, so frames run until the
        // new size is reported, 50 at most. The eight after it let the layout follow before bounds
        // are read.
        for (int i = 0; i < 50 && w.main.window->size() != size; ++i) w.run_frames(1);
        w.run_frames(8);
        const ui::Element* notice = w.find("videos-empty-state");
        ASSERT_NE(notice, nullptr);
        const ui::Element* list = w.find("videos-table-list");
        ASSERT_NE(list, nullptr);
        // Half a unit of tolerance absorbs rounding in the fractional layout.
        EXPECT_LE(notice->layout().bounds.right(), list->layout().bounds.right() + 0.5f) << "within the table";
        w.save("library-database-not-answered-" + std::to_string(static_cast<int>(size.width)) + "x" +
               std::to_string(static_cast<int>(size.height)) + ".png");
    }
    // Locals are destroyed in reverse order, so without this call the window would be torn down
    // while its request still waited on an open connection.
    server.close();
}

// A library that lost a table its list reads is a load failure in the database's words, not a
// library the filters emptied.
TEST(LibraryStatesWindow, ALibraryMissingATableShowsTheLoadErrorInTheDatabasesWords) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = library_without_media();
    ASSERT_TRUE(library) << library.error();
    for (const char* table : {"videos", "run_event_extractions"}) {
        SCOPED_TRACE(table);
        clear_view_snapshot();
        StatesWindow w("orvane-missing-table-");
        const fs::path database = w.dir.path() / "orvane-local.db";
        // The table is dropped from a copy, because the other tests use the same cached library.
        fs::copy_file(library->database_path(), database);
        {
            // The inner block closes this session before the window opens the file, so the window
            // meets the finished change and no second connection.
            auto session = processor::persistence::open_session(database.string(), std::nullopt);
            ASSERT_TRUE(session) << session.error();
            ASSERT_TRUE(session->connection->execute("DROP TABLE " + std::string(table)));
        }
        ASSERT_TRUE(w.open_database(database, library->artifact_root()));
        w.until_loaded();
        EXPECT_EQ(w.home().library_status, "Load failed");
        const std::string error = w.text_of("videos-load-error");
        EXPECT_TRUE(error.starts_with("Failed loading videos: ")) << error;
        // "no such table: videos" is SQLite's own wording; finding it shows that the cause reaches
        // the page unreplaced.
        EXPECT_NE(error.find("no such table: " + std::string(table)), std::string::npos) << error;
        EXPECT_EQ(w.find("videos-empty-state"), nullptr) << w.text_of("videos-empty-state");
        // The string_view compares characters, where two plain char pointers would compare
        // addresses. One table is enough for pictures, as their names carry the size but not the
        // table.
        if (std::string_view(table) == "videos") {
            for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, ui::Size{960, 640}}) {
                w.resize(size);
                w.save("missing-table-error-" + std::to_string(static_cast<int>(size.width)) + "x" +
                       std::to_string(static_cast<int>(size.height)) + ".png");
            }
        }
    }
}

TEST(LibraryStatesWindow, VideosTheFiltersHideAreNamedAsHiddenNotAsAnEmptyLibrary) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = library_without_media();
    ASSERT_TRUE(library) << library.error();

    // The minimum of 86400 s is 24 x 60 x 60, a full day, so it hides all 200 videos, while the
    // range "All" leaves the minimum as the cause.
    StatesWindow w("orvane-filtered-out-");
    // Every fixture flight is shorter than a day.
    ASSERT_TRUE(w.open_database(library->database_path(), library->artifact_root(),
                                R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All",
                                    "min_run_duration_seconds": 86400})"));
    w.run_frames(1);
    // The load may already have landed after one frame, so the loading text is expected only while
    // the refresh runs and no filter options have arrived.
    if (w.home().refresh_in_progress && !w.home().filter_options) {
        EXPECT_NE(w.text_of("videos-empty-state").find("Loading videos..."), std::string::npos)
            << w.text_of("videos-empty-state");
    }
    w.until_loaded();
    EXPECT_EQ(w.home().library_status, "Loaded") << w.home().last_refresh_error.value_or("");
    const std::string empty = w.text_of("videos-empty-state");
    EXPECT_NE(empty.find("No videos match the time range, minimum duration and filters."), std::string::npos)
        << empty;
    EXPECT_EQ(empty.find("No videos yet"), std::string::npos) << empty;
    // The count equals the 200 videos the fixture was asked for, so none is lost between loading
    // and filtering.
    EXPECT_EQ(w.text_of("shared-hidden-count"), "200 hidden");
    w.save("filtered-out-empty-state.png");
    // The window set the process's minimum duration; the tests after this one that read a
    // library without a window of their own find the default again.
    write_min_run_duration_seconds(60);
}

}  // namespace
}  // namespace orvane::desktop
