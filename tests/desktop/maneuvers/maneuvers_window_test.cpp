// Runs under xvfb-run: the Maneuvers page in the real main window on a fixture library, saved as
// "maneuvers-list.png" (the trick list, most frequent first), "maneuvers-expanded.png" (the top
// trick open on its replay strip) and "maneuvers-empty.png" (a library without events).
#include "desktop/app.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "support/screenshots.hpp"

#include "core/achievements.hpp"
#include "desktop/home/home.hpp"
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

// Members are destroyed in reverse order, so the main window handle goes first, then the platform,
// then the app it was created from, and the temporary directory last. Keep `dir` and `app` above
// the members that depend on them.
struct ManeuversWindow {
    TempDir dir = testing::make_test_dir("orvane-maneuvers-window-");
    ui::App app;
    std::unique_ptr<ui::GlfwPlatform> glfw;
    MainWindow main;

    // Returns false at the first step that fails, so a test has to assert on the result before
    // touching `main` or `glfw`, which are only filled in along the way.
    bool open(const std::filesystem::path& database, const std::filesystem::path& artifacts) {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = ui::GlfwPlatform::create(app);
        if (!created) return false;
        glfw = std::move(*created);
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
        config.database.url = database.string();
        config.database_url = config.database.url;
        config.artifact_root = artifacts;
        // Written before the window is opened, so the settings are already on disk at startup. The
        // range "All" and a minimum duration of 0 are meant to keep fixture runs from being
        // filtered out.
        if (!write_file_atomically(config.settings_path,
                                   R"({"first_run_at": "2026-01-01T00:00:00+00:00", "range": "All", "min_run_duration_seconds": 0})")) {
            return false;
        }
        app.begin_update();
        auto opened = open_main_window(app, glfw_desktop_platform(*glfw), config);
        // Closes the update before the result is checked, so a failed open doesn't leave it
        // pending.
        app.end_update();
        if (!opened) return false;
        main = *opened;
        return true;
    }
    const DesktopHome& home() { return main.home.read(app); }
    template <class F>
    void update(F&& fn) {
        main.home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
            fn(h, cx);
            // Notifying after every change marks the view for redraw, so callers of `update` only
            // have to edit the state.
            cx.notify();
        });
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) glfw->run_once(20ms);
    }
    //! Draws until `done` holds (5 s at most).
    template <class F>
    bool wait_for(F&& done) {
        // 250 passes of 20 ms give the 5 s limit. The predicate is evaluated again after settling,
        // so the result describes the final state, not the moment the loop ended.
        for (int i = 0; i < 250 && !done(); ++i) glfw->run_once(20ms);
        settle();
        return done();
    }
    void save(const std::string& name) {
        int width = 0, height = 0;
        // `capture` fills in width and height. An ASSERT here returns from `save` only, and the
        // calling test carries on with the failure recorded.
        const auto pixels = glfw->capture(*main.window, width, height);
        ASSERT_GT(width, 0);
        const fs::path png = testing::screenshot_dir() / name;
        // The image has 4 bytes per pixel, so the row stride is `width * 4`: 800 pixels make 3200
        // bytes. stb returns 0 when writing fails.
        ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
        std::printf("[ screenshot  ] %s\n", png.c_str());
    }
    void show_overview(const core::DatabaseLocation& location) {
        auto overview = core::achievements::load_achievement_overview(location);
        ASSERT_TRUE(overview) << overview.error();
        update([&](DesktopHome& h, ui::Context<DesktopHome>&) {
            // Data and tab change in the same update, so the tab's first draw after it already has
            // the overview.
            h.maneuvers.achievement_overview = *overview;
            h.set_home_tab(HomeTab::Achievements);
        });
    }
};

TEST(ManeuversWindow, TheListAnOpenTrickAndTheEmptyLibrary) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 120;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();

    ManeuversWindow w;
    ASSERT_TRUE(w.open(library->database_path(), library->artifact_root()));
    core::MIN_RUN_DURATION_SECONDS.store(0);
    w.show_overview(library->location());
    ASSERT_NE(w.main.window->find(ui::element_id("achievements-row", 0)), nullptr);
    ASSERT_GT(w.home().maneuvers.achievement_overview->summary.total_count, 0);
    w.save("maneuvers-list.png");

    // Copied into a string because the sorted list may be a temporary that ends with this
    // statement.
    const std::string top = sorted_maneuvers(w.home().maneuvers).front().trick_id;
    w.update([&](DesktopHome& h, ui::Context<DesktopHome>& cx) { apply_maneuver_selection(h, top, 0, cx.app()); });
    ASSERT_TRUE(w.wait_for([&] { return !w.home().maneuvers.maneuver_timeline_loading; }));
    ASSERT_FALSE(w.home().maneuvers.maneuver_visible_indices.empty());
    ASSERT_NE(w.main.window->find(ui::element_id("achievements-timeline-row", 0)), nullptr);
    // Let the strip's thumbnails arrive.
    w.wait_for([&] { return false; });
    w.save("maneuvers-expanded.png");

    // A selected event and a panel message.
    w.update([](DesktopHome& h, ui::Context<DesktopHome>&) {
        // Set directly in the state, so the message can be captured without provoking a real
        // replay error.
        h.maneuvers.selected_visible_index = 1;
        h.maneuvers.maneuver_replay_error = "Select a maneuver snippet first.";
    });
    w.save("maneuvers-expanded-message.png");
}

TEST(ManeuversWindow, AnEmptyLibraryShowsTheCatalogueWithZeroCounts) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    // Declared before the window so that the directory outlives it.
    TempDir data = testing::make_test_dir("orvane-maneuvers-empty-");
    const fs::path db = data.path() / "db" / "orvane-local.db";
    // Only the parent directory is created here; the test puts no database file in it.
    fs::create_directories(db.parent_path());
    ManeuversWindow w;
    ASSERT_TRUE(w.open(db, data.path() / "artifacts"));
    w.show_overview(core::DatabaseLocation{db.string(), std::nullopt});
    ASSERT_NE(w.main.window->find("achievements-empty"), nullptr);
    w.save("maneuvers-empty.png");
}

}  // namespace
}  // namespace orvane::desktop
