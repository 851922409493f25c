// Runs under xvfb-run: every page of the real main window on a fixture library, at the default
// size and at the smallest size the window allows. On each page no two controls a pilot can
// click or focus overlap, and each page is saved as "page-{name}-{width}x{height}.png"; a
// library row with Thai, Arabic and emoji names is saved as "library-row-scripts.png".
#include "desktop/layout_checks.hpp"
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using testing_support::expect_no_overlapping_controls;
using testing_support::overlapping_controls;

struct PageWindow : testing_support::LibraryWindow {
    PageWindow() : LibraryWindow("orvane-page-layout-window-") {}
    void settle(int turns = 8) {
        for (int i = 0; i < turns; ++i) glfw->run_once(10ms);
    }
    //! Opens the window on the library and waits until its first load has landed.
    bool open_loaded(const testing::FixtureLibrary& library) {
        if (!open(library)) return false;
        for (int i = 0; i < 200 && home().refresh_in_progress; ++i) settle(6);
        return !home().refresh_in_progress;
    }
    std::string size_name() const {
        const ui::Size size = main.window->size();
        return std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
    }
};

auto sixty_videos() {
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    return testing::fixture_library_cached(options);
}

struct Page {
    const char* name;
    HomeTab tab;
};

constexpr Page kPages[] = {
    {"library", HomeTab::Videos},       {"timeline", HomeTab::Chart},   {"map", HomeTab::Map},
    {"maneuvers", HomeTab::Achievements}, {"cuts", HomeTab::Cuts},      {"tools", HomeTab::Analysis},
    {"settings", HomeTab::Settings},    {"help", HomeTab::Help},
};

TEST(PageLayoutWindow, NoControlsOverlapOnAnyPageAtTheDefaultAndTheSmallestSize) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        if (!h.library_rows.empty()) h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
    });
    for (const ui::Size size : {ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        ASSERT_EQ(w.main.window->size(), size);
        for (const Page& page : kPages) {
            SCOPED_TRACE(std::string(page.name) + " at " + w.size_name());
            w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(page.tab); });
            w.settle(20);
            const ui::Element& root = w.main.window->last_tree();
            expect_no_overlapping_controls(root);
            // The whole tab bar shows: the last tab ends inside the window.
            const ui::Element* help = w.find(ui::element_id(kHomeTabButtonId, static_cast<uint64_t>(HomeTab::Help)));
            ASSERT_NE(help, nullptr);
            EXPECT_LE(help->layout().clip.intersect(help->layout().bounds).right(), size.width - 12 + 0.5f);
            EXPECT_GT(help->layout().clip.intersect(help->layout().bounds).width, 30);
            w.save("page-" + std::string(page.name) + "-" + w.size_name() + ".png");
        }
    }
}

TEST(PageLayoutWindow, TheCollapsedScanPillCoversNoControlOfAnyPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.scan.scan_phase = ScanRunState::Completed;
        h.scan.scan_processed = h.scan.scan_total = 2;
        h.scan.scan_overlay_state = ScanOverlayState::Collapsed;
    });
    for (const ui::Size size : {ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        for (const Page& page : kPages) {
            SCOPED_TRACE(std::string(page.name) + " at " + w.size_name());
            w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(page.tab); });
            w.settle(20);
            ASSERT_NE(w.find("scan-overlay-expand"), nullptr);
            expect_no_overlapping_controls(w.main.window->last_tree());
        }
        w.save("page-help-scan-pill-" + w.size_name() + ".png");
    }
}

TEST(PageLayoutWindow, TheFocusSplitLeavesTheTimelineStripWhole) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
    });
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        SCOPED_TRACE(w.size_name());
        w.click("videos-action-focus");
        for (int i = 0; i < 100 && w.find("videos-timeline-cards") == nullptr; ++i) w.settle(4);
        w.settle(20);
        const ui::Element* strip = w.find("videos-timeline");
        ASSERT_NE(strip, nullptr);
        const ui::LayoutResult& lr = strip->layout();
        EXPECT_LE(lr.bounds.bottom(), lr.clip.bottom() + 0.5f) << "the strip shows to its bottom border";
        const ui::Element* cards = w.find("videos-timeline-cards");
        ASSERT_NE(cards, nullptr);
        EXPECT_GE(cards->layout().clip.intersect(cards->layout().bounds).height, cards->layout().bounds.height - 0.5f);
        expect_no_overlapping_controls(w.main.window->last_tree());
        w.save("page-library-focus-" + w.size_name() + ".png");
    }
}

TEST(PageLayoutWindow, TheToolsPageWithTheBulkCardAndTheCustomContextOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    for (const ui::Size size : {ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        SCOPED_TRACE(w.size_name());
        w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
            h.set_home_tab(HomeTab::Analysis);
            h.reanalysis.bulk_analyze_open = true;
            h.tools.custom_context_expanded = true;
            h.tools.analysis_status = "Prompt profile saved";
        });
        w.settle(20);
        ASSERT_NE(w.find("analysis-bulk-analyze-modal"), nullptr);
        expect_no_overlapping_controls(w.main.window->last_tree());
        // The cards stand one below the other, as wide as each other.
        const ui::Bounds video = w.find("analysis-video-card")->layout().bounds;
        const ui::Bounds bulk = w.find("analysis-bulk-analyze-modal")->layout().bounds;
        const ui::Bounds drones = w.find("analysis-drone-management")->layout().bounds;
        EXPECT_FLOAT_EQ(bulk.width, video.width);
        EXPECT_LE(video.bottom(), bulk.y);
        EXPECT_LE(bulk.bottom(), drones.y);
        w.save("page-tools-bulk-context-" + w.size_name() + ".png");
    }
}

TEST(PageLayoutWindow, ALibraryRowWithThaiArabicAndEmojiNames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_GE(rows->size(), 3u);
    const std::string names[] = {
        "\u0e1a\u0e34\u0e19\u0e42\u0e14\u0e23\u0e19\u0e02\u0e49\u0e32\u0e21\u0e20\u0e39\u0e40\u0e02\u0e32\u0e43\u0e19"
        "\u0e15\u0e2d\u0e19\u0e40\u0e22\u0e47\u0e19.mp4",
        "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621 \u0641\u064a \u0627\u0644\u0645\u0633\u0627\u0621.mp4",
        "Bee \u2708 \U0001F600 \U0001F681\U0001F525 ridge line.mp4",
    };
    // What the rows show of a video: its summary, in the script the model answered in.
    const std::string summaries[] = {
        "โดรนบินผ่านสันเขาแ"
        "ล้ววนรอบต้นไม้ใหญ่"
        "สองครั้งก่อนลงจอด",
        "طائرة تحلق فوق الكثبان "
        "الرملية ثم تنعطف نحو "
        "الوادي",
        "Power loop 🚁🔥 over the ridge, then a split S 😀 and a landing ✈",
    };
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.library_rows = std::move(*rows);
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        for (size_t i = 0; i < std::size(names); ++i) {
            h.library_rows.edit()[i].input_file_name = names[i];
            h.library_rows.edit()[i].video_summary = summaries[i];
        }
        h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
        h.set_home_tab(HomeTab::Videos);
    });
    w.settle(20);
    for (size_t i = 0; i < std::size(names); ++i) {
        const ui::Element* row = w.find(ui::element_id("videos-table-row", i));
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->collect_text().find(summaries[i].substr(0, 9)), std::string::npos) << i;
    }
    EXPECT_TRUE(overlapping_controls(w.main.window->last_tree()).empty());
    w.save("library-row-scripts.png");
}

}  // namespace
}  // namespace orvane::desktop
