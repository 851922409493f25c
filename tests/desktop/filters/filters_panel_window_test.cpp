// Runs under xvfb-run: the filters panel in a real window over a generated fixture library,
// with the filter options and run counts its database gives. Saves "filters-panel.png",
// "filters-strip.png" and "filters-maneuver-popover.png" in $ORVANE_SCREENSHOT_DIR.
#include "core/service.hpp"
#include "support/screenshots.hpp"
#include "core/service/trends.hpp"
#include "desktop/home/home.hpp"
#include "desktop/filters_test_support.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>


namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;

using testing::screenshot_dir;

// The destructor body runs before any member is destroyed, and members then go in reverse order:
// the view handle, the platform, and the app last. Keep `app` declared first, since the platform
// is created from it and the view lives in it.
struct PanelWindow {
    App app;
    std::unique_ptr<GlfwPlatform> platform;
    Window* window = nullptr;
    // A shared slot that starts out empty. The window's root holds the same slot and draws an
    // empty div until it is filled, which breaks the circle that the view needs a window and the
    // window needs a root.
    std::shared_ptr<Entity<DesktopHome>> view = std::make_shared<Entity<DesktopHome>>();

    // Failures are thrown because gtest's ASSERT macros cannot be used in a constructor. When it
    // throws, the destructor does not run, so `home()` is not called on an empty slot.
    explicit PanelWindow(const DesktopStartupConfig& config) {
        app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
        auto created = GlfwPlatform::create(app);
        if (!created) throw std::runtime_error(created.error());
        platform = std::move(*created);
        WindowOptions options;
        options.title = "Filters";
        options.size = {720, 774};
        auto opened = platform->open_window(options, testing::filters_panel_root(view));
        if (!opened) throw std::runtime_error(opened.error());
        window = *opened;
        *view = app.new_entity<DesktopHome>(
            [&](Context<DesktopHome>& cx) { return DesktopHome::create(*window, cx, config); });
    }
    ~PanelWindow() { testing::wait_for_refresh_worker(home()); }
    // The const_cast gives tests and the destructor a mutable view outside an update. A change
    // made through it notifies nobody, so changes that must show on screen go through `set`.
    DesktopHome& home() { return const_cast<DesktopHome&>(view->read(app)); }
    template <class F>
    void set(F&& fn) {
        view->update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        // Lets the window draw the changed state, so that a `find` or `save` after `set` sees the
        // new layout and not the one before it.
        run_for(std::chrono::milliseconds(150));
    }
    void run_for(std::chrono::milliseconds span) {
        // The deadline is checked only between turns of the loop, so a slow turn can overrun the
        // span.
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) platform->run_once(std::chrono::milliseconds(10));
    }
    void click(std::string_view id) {
        const Element* e = window->find(id);
        // A fatal failure returns from `click` alone, not from the test that called it; the test
        // goes on with its next line.
        ASSERT_NE(e, nullptr) << id;
        const Point p = e->layout().bounds.center();
        window->dispatch_mouse_down(MouseButton::Left, p, {}, 1);
        window->dispatch_mouse_up(MouseButton::Left, p, {});
        run_for(std::chrono::milliseconds(150));
    }
    void save(const std::string& name) {
        int w = 0, h = 0;
        const auto rgba = platform->capture(*window, w, h);
        const fs::path path = screenshot_dir() / name;
        // The capture has four bytes per pixel, so a row of 720 pixels is 2880 bytes long. The
        // writer returns 0 on failure.
        ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
    }
};

TEST(FiltersPanelWindow, ShowsTheLibrarysOptionsExpandedCollapsedAndWithTheManeuverListOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto dir = testing::make_test_dir("orvane-filters-window-");
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    options.thumbnails = false;
    auto library = testing::generate_fixture_library(dir.path() / "data" / "orvane", options);
    ASSERT_TRUE(library) << library.error();
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "settings");
    config.database = library->location();
    config.database_url = library->database_path().string();
    config.artifact_root = library->artifact_root();

    // What the first refresh brings: the options and the runs per day.
    auto filter_options = core::service::fetch_filter_options(library->location());
    ASSERT_TRUE(filter_options) << filter_options.error();
    // The test ticks rows 0 and 1 of the event list further down, so two types are the least it
    // can work with.
    ASSERT_GE(filter_options->event_types.size(), 2u);
    // Guards the `front()` call below, which is undefined on an empty list.
    ASSERT_FALSE(filter_options->drone_names.empty());
    ASSERT_FALSE(filter_options->vtx_types.empty());
    ASSERT_FALSE(filter_options->object_keys.empty());
    auto runs = core::load_event_trend(library->location(), {}, std::nullopt, core::ChartBucket::Daily);
    ASSERT_TRUE(runs) << runs.error();

    // Declared after the library and its directory, so it is destroyed before them and its wait
    // for the refresh worker ends while both still exist.
    PanelWindow w(config);
    w.set([&](DesktopHome& h) {
        h.filter_options = *filter_options;
        h.library_timeline.charts.event_trend = *runs;
        h.settings.range = TimeRange::All;
        h.settings.selected_drone_names = {filter_options->drone_names.front()};
        h.settings.chart_group_by = ChartGroupBy::Drone;
        // Only the two request slots are emptied. `refresh_receiver` stays as it is, because the
        // destructor needs it to wait for the worker.
        h.active_refresh_request.reset();
        h.waiting_refresh_request.reset();
    });
    ASSERT_NE(w.window->find("shared-filters-panel"), nullptr);
    // Copied by value, so the comparison below does not depend on the element staying alive.
    const Bounds panel = w.window->find("shared-filters-panel")->layout().bounds;
    EXPECT_FLOAT_EQ(panel.width, 252);
    EXPECT_LE(w.window->find("shared-min-run-duration-inc")->layout().bounds.bottom(), panel.bottom())
        << "the whole panel fits the window";
    w.save("filters-panel.png");

    w.set([](DesktopHome& h) { h.filters_panel_collapsed = true; });
    ASSERT_NE(w.window->find("shared-filters-strip"), nullptr);
    w.save("filters-strip.png");

    w.set([](DesktopHome& h) { h.filters_panel_collapsed = false; });
    w.click("shared-event-dropdown");
    ASSERT_NE(w.window->find("shared-event-popover"), nullptr);
    w.click("shared-event-check#0");
    w.click("shared-event-check#1");
    // Nothing before the two clicks selects an event type, so a count of 2 shows that each click
    // ticked its own row and that the second did not replace the first.
    EXPECT_EQ(w.home().settings.selected_event_types.size(), 2u);
    EXPECT_FALSE(w.home().settings.selected_runs);
    ASSERT_NE(w.window->find("shared-event-popover"), nullptr) << "the list stays open while ticking";
    w.save("filters-maneuver-popover.png");
}

}  // namespace
}  // namespace orvane::desktop
