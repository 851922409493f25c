// Runs under xvfb-run: the single-video reanalysis dialog over the real main window on a
// fixture library, and the bulk analysis card on a page of its own in a real window. Saves
// "reanalyze-dialog.png", "reanalyze-dialog-busy.png", "bulk-analyze-deep.png" and
// "bulk-analyze-deep-model-open.png".
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/reanalysis/bulk_analyze_modal.hpp"
#include "desktop/filters/dropdown.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/filters_test_support.hpp"
#include "support/fixture_library.hpp"
#include "widgets/root.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using namespace orvane::ui;

// Adds lookup and event-loop pumping to the shared window fixture, so a test can change state, let
// the loop turn, and then measure laid-out elements by id.
struct ReanalysisDialogWindow : testing_support::LibraryWindow {
    ReanalysisDialogWindow() : LibraryWindow("orvane-reanalysis-window-") {}
    const Element* find(std::string_view id) { return main.window->find(id); }
    // Takes a callable that receives the home view and its context. The loop is pumped before
    // returning, so a find() right after this call looks at the window after the change rather
    // than before it.
    template <class F>
    void update(F&& fn) {
        change(std::forward<F>(fn));
        settle();
    }
    // Runs eight loop turns, passing 10 ms to each. One turn may not be enough when handling one
    // event queues further work.
    void settle() {
        for (int i = 0; i < 8; ++i) glfw->run_once(10ms);
    }
    void click(std::string_view id) {
        const Element* e = find(id);
        ASSERT_NE(e, nullptr) << id;
        const Point p = e->layout().bounds.center();
        main.window->dispatch_mouse_down(MouseButton::Left, p, {}, 1);
        main.window->dispatch_mouse_up(MouseButton::Left, p, {});
        settle();
    }
};

// Both tests build their options here, so the cached fixture lookup is asked for the same library
// each time: 60 videos, none of them with media.
testing::FixtureLibraryOptions library_options() {
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 0;
    return options;
}

TEST(ReanalysisWindow, TheSingleVideoDialogOverTheMainWindow) {
    // Only an unset DISPLAY skips the test; a variable that is set but empty still goes on to open
    // a window.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options());
    ASSERT_TRUE(library) << library.error();
    ReanalysisDialogWindow w;
    ASSERT_TRUE(w.open(*library));
    const testing::FixtureVideo& video = library->videos.front();
    // The result has two layers, the outcome of the call and an optional record inside it. The
    // assertion below checks both, because later lines dereference twice to reach the run id and
    // the details.
    auto details = core::service::fetch_video_details(library->location(), video.video_id, std::nullopt, 0);
    ASSERT_TRUE(details && *details);
    // Bounded wait: at most 200 settles of eight turns, 1600 turns in all. Running out does not
    // fail here; the test simply continues with whatever state it has.
    for (int i = 0; i < 200 && w.home().refresh_in_progress; ++i) w.settle();
    w.update([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.select_video(video.video_id, (**details).run_id, cx);
    });
    // Selecting a video can start loading, so this waits again before state is written by hand
    // below. Otherwise a load that finishes late could replace the details the screenshot relies
    // on.
    for (int i = 0; i < 200 && (w.home().selected_video_loading || w.home().refresh_in_progress); ++i) w.settle();
    // The dialog is put on screen by setting state directly, with an error and both text inputs
    // filled, so the layout is measured with its optional content present.
    w.update([&](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_details = **details;
        h.inputs.reanalysis_wrong.state.text = "Counted the power loop twice.";
        h.inputs.reanalysis_rules.state.text = "I own HDZero only since Dec 2025";
        h.reanalysis.reanalysis_error = "Selected video has no input path.";
        h.reanalyze_modal_open = true;
    });
    const Element* card = w.find("videos-reanalyze-modal");
    ASSERT_NE(card, nullptr);
    const Element* backdrop = w.find("videos-reanalyze-modal-backdrop");
    ASSERT_NE(backdrop, nullptr);
    const Bounds dimmed = backdrop->layout().bounds;
    // The backdrop must span the full window width. Its position and height are only printed on
    // failure, not checked.
    EXPECT_FLOAT_EQ(dimmed.width, w.main.window->size().width) << dimmed.x << "," << dimmed.y << " " << dimmed.height;
    EXPECT_FLOAT_EQ(card->layout().bounds.width, 640);
    EXPECT_LE(card->layout().bounds.height, 560);
    // Each control must exist and end inside the card on the right and at the bottom; left and top
    // edges are not compared. With a card whose right edge is at 740, a control ending at 741
    // would fail.
    for (const char* id : {"videos-reanalyze-model-dropdown", "videos-reanalyze-downscale-dropdown",
                           "videos-reanalyze-fps-dropdown", "videos-details-reanalyze-run", "videos-reanalyze-error"}) {
        ASSERT_NE(w.find(id), nullptr) << id;
        EXPECT_LE(w.find(id)->layout().bounds.right(), card->layout().bounds.right()) << id;
        EXPECT_LE(w.find(id)->layout().bounds.bottom(), card->layout().bounds.bottom()) << id;
    }
    w.save("reanalyze-dialog.png");

    // The error is cleared along with setting the running flag, so the second picture shows the
    // busy status without the earlier message.
    w.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.reanalysis.reanalysis_running = true;
        h.reanalysis.reanalysis_error.reset();
        h.reanalysis.reanalysis_status = "Starting reanalysis in scan overlay (gemini-3.1-flash-lite)";
    });
    w.save("reanalyze-dialog-busy.png");
    w.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.reanalysis.reanalysis_running = false;
        h.reanalyze_modal_open = false;
    });
}

//! A page of its own for the card until the Tools page hosts it.
App::RootFn bulk_root(std::shared_ptr<Entity<DesktopHome>> view) {
    // The shared pointer is captured by value, so this callback sees the entity that the test
    // stores in it after the window has opened.
    return [view](Window& w, App& a) -> Element {
        // Frames drawn before the entity is stored get an empty element instead of an update on a
        // null entity.
        if (!*view) return div();
        return view->update(a, [&](DesktopHome& home, Context<DesktopHome>& cx) {
            Element column = div().flex_col().w(px(720)).gap(rems(0.75f));
            if (home.reanalysis.bulk_analyze_open) {
                // The column is moved into the card renderer and replaced by what comes back. With
                // the card closed, it stays an empty 720 px column.
                column = render_bulk_analyze_modal(build_bulk_analyze_view_data(home), std::move(column), w, cx);
            }
            return widgets::Root(div()
                                     .id("bulk-test-page")
                                     .size_full()
                                     .p(rems(1))
                                     .bg(widgets::palette_color("neutral", 50))
                                     .child(std::move(column)))
                .render(w);
        });
    };
}

TEST(ReanalysisWindow, TheBulkCardInDeepRerunWithTheModelListOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options());
    ASSERT_TRUE(library) << library.error();
    auto dir = testing::make_test_dir("orvane-bulk-window-");
    DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
    // The base configuration lives in the test directory, while the database and artifacts come
    // from the fixture library. Both database fields get the same path.
    config.database.url = library->database_path().string();
    config.database_url = config.database.url;
    config.artifact_root = library->artifact_root();

    App app;
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    auto created = GlfwPlatform::create(app);
    ASSERT_TRUE(created) << created.error();
    auto platform = std::move(*created);
    // Starts as an empty slot because creating the home view needs an open window, and opening the
    // window needs a root callback that already refers to the view.
    auto view = std::make_shared<Entity<DesktopHome>>();
    WindowOptions options;
    options.title = "Bulk analysis";
    // A width of 760 leaves 40 px beside the 720 px column for the page padding on both sides.
    options.size = {760, 620};
    auto opened = platform->open_window(options, bulk_root(view));
    ASSERT_TRUE(opened) << opened.error();
    Window* window = *opened;
    *view = app.new_entity<DesktopHome>([&](Context<DesktopHome>& cx) { return DesktopHome::create(*window, cx, config); });
    const auto run = [&] {
        for (int i = 0; i < 10; ++i) platform->run_once(10ms);
    };
    // Notifies after the edit and then pumps ten turns, so lookups and captures that follow see
    // the redrawn card.
    const auto change = [&](auto&& fn) {
        view->update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        run();
    };
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    // Order matters: the range and rows are set before the scope count, which is taken from
    // filtered_videos() and depends on them. The scope fields follow the open call so that it
    // cannot overwrite them. The rows are moved out and must not be read again afterwards.
    change([&](DesktopHome& h, Context<DesktopHome>& cx) {
        h.settings.range = TimeRange::All;
        h.library_rows = std::move(*rows);
        h.settings.gemini_api_key = "configured";
        h.settings.twelvelabs_api_key = "configured";
        open_bulk_analyze_from_library(h, cx);
        h.selected_video_id = library->videos.front().video_id;
        h.reanalysis.reanalyze_scope = ReanalyzeScope::FilteredVideos;
        h.reanalysis.campaign_scope_count = h.filtered_videos().size();
        h.reanalysis.reanalyze_gemini_effort = ScanEffortMode::Normal;
    });
    // Writes four bytes per pixel, so the row stride is w * 4; a 760 px wide capture has 3040
    // bytes per row. A failed assertion here leaves only this lambda, and the test continues.
    const auto save = [&](const char* name) {
        int w = 0, h = 0;
        const auto rgba = platform->capture(*window, w, h);
        const auto path = testing::screenshot_dir() / name;
        ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
        std::printf("[ screenshot  ] %s\n", path.c_str());
    };
    save("bulk-analyze-deep.png");
    // Opens the model list through popover state rather than a click, after the closed card has
    // been captured.
    change([&](DesktopHome& h, Context<DesktopHome>&) { h.open_popovers.open("analysis-reanalyze-model-popover"); });
    const Element* card = window->find("analysis-bulk-analyze-modal");
    ASSERT_NE(card, nullptr);
    ASSERT_NE(window->find("analysis-reanalyze-model-popover"), nullptr);
    // Finding the option with index 4 shows that the list entries were built, not just the
    // popover's frame.
    ASSERT_NE(window->find(element_id("analysis-reanalyze-model-option", 4)), nullptr);
    EXPECT_LE(window->find("analysis-start-reanalyze-campaign")->layout().bounds.bottom(), card->layout().bounds.bottom());

    save("bulk-analyze-deep-model-open.png");
    // Checks the start button's style with the list still open. The button is never pressed, so no
    // campaign starts from this test.
    EXPECT_EQ(window->find("analysis-start-reanalyze-campaign")->style().cursor, Cursor::Pointer);
}

}  // namespace
}  // namespace orvane::desktop
