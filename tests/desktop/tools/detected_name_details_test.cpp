// The capture details of a detected drone name, headless over a small SQLite library: the
// lookup off the UI thread, the example rows with their fallbacks, the toggle, the presses
// that close the window and those that do not, and a failing query.
#include "desktop/tools/detected_names.hpp"

#include "core/library_fixture.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/view_snapshot.hpp"
#include "processor/diagnostics.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using core::filter_canonicalization::RawDroneExample;

//! Seven videos whose runs spell "Bee" three ways, one "Wasp"; the newest Bee has a ".ts" path
//! whose ".mp4" exists, the others name missing files.
class DetectedNameDetails : public core::testing::LibraryFixture {
protected:
    TestAppContext t{Size{1280, 900}};
    DesktopStartupConfig config;
    DesktopPlatform platform;
    std::optional<fs::path> previous_log;
    Entity<DesktopHome> home;
    // Initialised while the fixture is constructed, before SetUp runs. That works because path()
    // belongs to the base class, which is complete by then.
    fs::path media = dir_path() / "media";

    [[nodiscard]] fs::path dir_path() const { return fs::path(path()).parent_path(); }

    void SetUp() override {
        LibraryFixture::SetUp();
        // A process-wide threshold, separate from the one in the settings file below; both are 0
        // so that no run is dropped for its length.
        core::MIN_RUN_DURATION_SECONDS.store(0.0);
        clear_view_snapshot();
        create_full_schema();
        fs::create_directories(media);
        // The lookup needs this file to exist, not to be playable. The "newest.ts" that v6 names
        // is never written.
        ASSERT_TRUE(write_file_atomically(media / "newest.mp4", "not really a video"));
        // The index runs modulo 3, so v0, v3 and v6 are "Bee", v1 and v4 are " bee ", v2 and v5
        // are "BEE". The five newest, v6 to v2, therefore cover all three spellings.
        const char* spellings[] = {"Bee", " bee ", "BEE"};
        for (int i = 0; i < 7; ++i) {
            const std::string id = "v" + std::to_string(i);
            add_video(id, (media / (i == 6 ? "newest.ts" : id + ".mp4")).string());
            // Times rise by 100 with the index, from 1700000000 for v0 to 1700000600 for v6, so a
            // higher id is a newer capture.
            add_run({.video_id = id,
                     .run_id = "r1",
                     .created_at = std::to_string(1700000000 + i * 100),
                     .drone_name = spellings[i % 3],
                     .vtx_type = i == 6 ? std::optional<std::string>("HDZero") : std::nullopt,
                     .duration = 120.0,
                     .summary = i == 6 ? std::optional<std::string>("Low passes over the field.") : std::nullopt});
        }
        // Set after the loop and for v6 alone, so the other examples have to fall back to the text
        // for a missing key frame.
        exec("UPDATE video_outputs SET keyframe_timestamp = '00:42' WHERE video_id = 'v6'");
        add_video("w1", (media / "w1.mp4").string());
        add_run({.video_id = "w1", .run_id = "r1", .created_at = "1690000000", .drone_name = "Wasp", .duration = 60.0});

        config = testing::startup_config_in(dir_path() / "orvane");
        // The config holds the library's location in two places, and both must name the fixture's
        // file before the window opens.
        config.database.url = path();
        config.database_url = path();
        ASSERT_TRUE(write_file_atomically(config.settings_path, R"({"range": "All", "min_run_duration_seconds": 0})"));
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        previous_log = processor::runtime_log_path();
        processor::set_runtime_log_path(dir_path() / "desktop.log");
        auto main = open_main_window(t.app(), platform, config);
        ASSERT_TRUE(main) << main.error();
        home = main->home;
        settle();
        // A refresh that failed while the window was opening is repeated once, since the name rows
        // the tests look for come from it.
        update([](DesktopHome& h, Context<DesktopHome>& cx) {
            if (h.last_refresh_error) h.request_data_refresh(DesktopRefreshKind::Full, cx);
        });
        update([](DesktopHome& h, Context<DesktopHome>&) { h.set_home_tab(HomeTab::Analysis); });
    }
    // Runs while the window still exists, as members are destroyed later. The base class goes last
    // because the library belongs to it.
    void TearDown() override {
        clear_view_snapshot();
        processor::set_runtime_log_path(previous_log.value_or(fs::path()));
        LibraryFixture::TearDown();
    }

    const DesktopHome& view() { return home.read(t.app()); }
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            cx.notify();
        });
        settle();
    }
    void settle() { EXPECT_TRUE(testing::settle_window(t)); }
    // Calls the handler behind the row's button directly. Passing the name that is already open
    // closes the window instead.
    void show(const std::string& name) {
        update([&](DesktopHome& h, Context<DesktopHome>& cx) { show_detected_name_details(h, name, cx); });
    }
    //! The detected-name row index of a raw name, or -1.
    int row_of(std::string_view name) {
        for (int i = 0; i < 20; ++i) {
            // Matches by substring and returns the first hit, so the tests need not know how the
            // list orders its rows. It looks at the first 20 rows.
            if (t.text_of(std::string(element_id("filter-detected-name-row", static_cast<uint64_t>(i)))).find(name) !=
                std::string::npos) {
                return i;
            }
        }
        return -1;
    }
    [[nodiscard]] std::vector<std::string> example_ids() {
        std::vector<std::string> ids;
        for (const auto& e : view().tools.detected_name_details_examples) ids.push_back(e.video_id);
        return ids;
    }
};

TEST_F(DetectedNameDetails, DetailsListsTheFiveNewestSpellingsWithTheirFallbacksAndToggles) {
    const int bee = row_of("Bee");
    // Stops here on -1, which the cast to uint64_t below would turn into a huge row index.
    ASSERT_GE(bee, 0) << t.text_of("filter-detected-names-scroll");
    const std::string details = std::string(element_id("filter-raw-name-details", static_cast<uint64_t>(bee)));
    t.click(details);
    settle();
    ASSERT_TRUE(view().tools.detected_name_details_name);
    // The title is checked against the name the row passed on, because the test doesn't assume
    // which of the three spellings the row shows.
    EXPECT_EQ(t.text_of("filter-detected-details-title"), "Detected name: " + *view().tools.detected_name_details_name);
    // Seven videos match once case and outer blanks are ignored; the limit of five leaves out the
    // oldest, v1 and v0.
    EXPECT_EQ(example_ids(), (std::vector<std::string>{"v6", "v5", "v4", "v3", "v2"}));

    const std::string rows = t.text_of("filter-detected-details-examples");
    // The newest: its .ts is played as the .mp4 beside it, with its VTX, key frame and summary.
    EXPECT_NE(rows.find("newest.mp4 HDZero - 00:42 Low passes over the field."), std::string::npos) << rows;
    // The others name missing files: the stored file name and every fallback.
    EXPECT_NE(rows.find("v5.mp4 VTX unknown - no keyframe time No summary"), std::string::npos) << rows;
    // The preview takes the first example, v6, and its path is already the existing .mp4 and not
    // the stored .ts.
    EXPECT_EQ(tools_preview_source(view().tools)->path, (media / "newest.mp4").string());
    ASSERT_NE(t.find("filter-detected-details-preview"), nullptr);

    // The same name again closes the window (the panel covers the row's button, so through the handler).
    show(*view().tools.detected_name_details_name);
    EXPECT_FALSE(view().tools.detected_name_details_name);
    EXPECT_EQ(t.find("filter-detected-details-modal"), nullptr);
    EXPECT_FALSE(tools_preview_source(view().tools));

    // Wasp has a single run, so the five examples found after the second call can't be left over
    // from it.
    show("Wasp");
    show(" bee ");
    // The name is kept with its blanks as given, although the lookup treats it like "Bee".
    EXPECT_EQ(view().tools.detected_name_details_name, " bee ");
    EXPECT_EQ(example_ids().size(), 5u) << "another name replaces the content";
    t.click("filter-detected-details-modal-close");
    settle();
    EXPECT_FALSE(view().tools.detected_name_details_name);
    EXPECT_TRUE(view().tools.detected_name_details_examples.empty());
}

TEST_F(DetectedNameDetails, PressesInTheExamplesKeepTheWindowAndTheDimmedLayerClosesIt) {
    show("Bee");
    const Bounds examples = t.bounds_of("filter-detected-details-examples");
    const Bounds panel = t.bounds_of("filter-detected-details-modal");
    ASSERT_GE(examples.height, 140.0f);
    // Below the last row, inside the examples area.
    const Point among{examples.x + 4, examples.bottom() - 4};
    t.mouse_down(among);
    t.mouse_up(among);
    settle();
    EXPECT_TRUE(view().tools.detected_name_details_name) << "a press among the rows";
    const Point outside{panel.x + 20, panel.y - 4};
    // Makes sure that four units above the panel's top edge really is outside it; otherwise the
    // last check would test the wrong press.
    ASSERT_FALSE(panel.contains(outside));
    t.mouse_down(outside);
    t.mouse_up(outside);
    settle();
    EXPECT_FALSE(view().tools.detected_name_details_name) << "a press on the dimmed layer";
}

TEST_F(DetectedNameDetails, AQueryErrorShowsInRedWithoutAPreviewAndNoMatchSaysSo) {
    // A name without captures is an ordinary empty result: it gets its own text and no error.
    show("Nobody");
    EXPECT_EQ(t.text_of("filter-detected-details-empty"), "No capture details found for this detected name.");
    EXPECT_EQ(t.find("filter-detected-details-preview"), nullptr);

    // The table is replaced by one of the same name that lacks columns such as keyframe_timestamp,
    // so the lookup fails in SQL instead of finding nothing.
    exec("ALTER TABLE video_outputs RENAME TO video_outputs_gone");
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, drone_name TEXT, created_at TEXT)");
    // Closing first clears the empty result of "Nobody", so what is shown next belongs to the
    // failed lookup.
    update([](DesktopHome& h, Context<DesktopHome>& cx) { close_detected_name_details(h.tools, cx); });
    show("Bee");
    ASSERT_TRUE(view().tools.detected_name_details_error);
    EXPECT_EQ(t.text_of("filter-detected-details-error"), *view().tools.detected_name_details_error);
    EXPECT_EQ(t.find("filter-detected-details-preview"), nullptr);
    // With an error present the "no details" text must stay away, since a failed query says
    // nothing about whether captures exist.
    EXPECT_EQ(t.find("filter-detected-details-empty"), nullptr);
}

TEST(DetectedNameDetailsSizes, PanelAndPreviewHeightsClamp) {
    struct Case {
        float window;
        float panel;
        float preview;
    };
    // In each row the preview is 260 less than the panel: 680 gives 420, 820 gives 560, 900 gives
    // 640. The panel grows by just 220 while the window doubles from 700 to 1400.
    for (const auto& c : {Case{700, 680, 420}, Case{1000, 820, 560}, Case{1400, 900, 640}}) {
        EXPECT_EQ(detected_details_panel_height(c.window), c.panel) << c.window;
        EXPECT_EQ(detected_details_preview_height(c.panel), c.preview) << c.window;
    }
}

}  // namespace
}  // namespace orvane::desktop
