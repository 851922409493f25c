// The refresh a start begins before its window exists: the request it reads the library for
// is the one the new main view asks for first, and the view takes it over.
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/memory_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// Checks that a refresh request worked out from the settings file alone matches the one a main
// view makes. The fixture gives each test its own folder, a headless window and credentials in
// memory. A test writes the settings file first, asks for the early request next and opens the
// view last, because opening can write that file. The last test compares the rows of two views
// over one generated library, one of them opened after an early refresh has begun.
struct StartFixture {
    TempDir dir = testing::make_test_dir("orvane-early-refresh-");
    ui::TestAppContext t{ui::Size{1152, 774}};
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    DesktopPlatform platform;

    StartFixture() {
        platform.open_window = [this](const ui::WindowOptions&, ui::App::RootFn root) -> Result<ui::Window*> {
            return &t.open_window(std::move(root));
        };
        platform.services.credentials = std::make_shared<testing::MemoryCredentialStore>();
    }
    //! The request of the first refresh a main view opened now asks for.
    std::optional<DesktopRefreshRequest> first_request_of_the_view() {
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        if (!main) return std::nullopt;
        // Read before anything settles, so the request is still the one that opening the view
        // made.
        return main->home.read(t.app()).active_refresh_request;
    }
};

TEST(EarlyRefresh, TheStartAsksForTheRefreshTheMainViewAsksForFirst) {
    const nlohmann::json files[] = {
        nullptr,  // a first start: no file
        {{"first_run_at", "2026-01-02T03:04:05+00:00"}, {"range", "All"}},
        {{"range", "Last7d"},
         {"selected_runs", false},
         {"selected_drone_names", {"Bee", "Wasp"}},
         {"selected_vtx_types", {"analog"}},
         {"min_run_duration_seconds", 30},
         {"location_continuity_window_minutes", 90000},
         {"provider", "unknown"},
         {"gemini_api_key", "AIza-early-refresh-key"}},
    };
    for (const auto& file : files) {
        // A new fixture for each case keeps the settings file and view of one from reaching the
        // next.
        StartFixture f;
        if (!file.is_null()) {
            ASSERT_TRUE(write_file_atomically(f.config.settings_path, file.dump()));
        }
        // Must come before the view opens: in the first case opening writes a settings file, and
        // this call would then no longer see a first start.
        const auto early = first_refresh_request(f.config);
        ASSERT_TRUE(early) << file.dump();
        const auto asked = f.first_request_of_the_view();
        ASSERT_TRUE(asked) << file.dump();
        EXPECT_TRUE(reads_alike(*early, *asked)) << file.dump();
    }
}

TEST(EarlyRefresh, AFileThatCannotBeReadBeginsNone) {
    StartFixture f;
    // A missing file still gives a request from the defaults, but one that does not parse gives
    // none.
    ASSERT_TRUE(write_file_atomically(f.config.settings_path, "{not json"));
    EXPECT_FALSE(first_refresh_request(f.config));
    EXPECT_TRUE(fs::exists(f.config.settings_path)) << "left for the main view to move aside";
}

TEST(EarlyRefresh, TheMainViewShowsTheLibraryItRead) {
    StartFixture f;
    testing::FixtureLibraryOptions options;
    options.videos = 12;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = testing::generate_fixture_library(f.dir.path() / "library", options);
    ASSERT_TRUE(library) << library.error();
    f.config.database.url = library->database_path().string();
    f.config.database_url = f.config.database.url;
    // What a view that reads the library itself shows.
    std::size_t rows = 0;
    {
        StartFixture plain;
        // Copies the paths too, so both views share one settings file and one database, and only
        // the early refresh differs.
        plain.config = f.config;
        auto main = open_main_window(plain.t.app(), plain.platform, plain.config);
        ASSERT_TRUE(main) << main.error();
        ASSERT_TRUE(testing::settle_window(plain.t));
        rows = main->home.read(plain.t.app()).filtered_videos().size();
        // With no rows here, the comparison at the end would also pass for a view that shows
        // nothing.
        ASSERT_GT(rows, 0u);
    }
    // Has to run before the window opens, or the view would have no running refresh to take over.
    begin_early_refresh(f.config);
    auto main = open_main_window(f.t.app(), f.platform, f.config);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(testing::settle_window(f.t));
    const DesktopHome& home = main->home.read(f.t.app());
    EXPECT_FALSE(home.refresh_in_progress);
    EXPECT_FALSE(home.last_refresh_error.has_value());
    EXPECT_EQ(home.filtered_videos().size(), rows);
}

}  // namespace
}  // namespace orvane::desktop
