// Runs under xvfb-run: every page of the real main window on a fixture library, at 1600x1000,
// the default size and the smallest size the window allows, with and without the cuts draft.
// On each page every control a pilot can click or focus is in reach and no two overlap; each
// page is saved as "page-{name}-{width}x{height}.png", the Video Library and Cuts pages with
// the draft expanded as "page-{name}-draft-expanded-{width}x{height}.png" (the Cuts page also
// with its column scrolled down to Export, "...-scrolled.png"), the dialogs as
// "videos-{details,map}-modal-{width}x{height}.png"; a library row with Thai, Arabic and
// emoji names is saved as "library-row-scripts.png".
#include "desktop/layout_checks.hpp"
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/cuts/cut_actions.hpp"
#include "desktop/home/frame.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/media_paths.hpp"
#include "platform/map_view.hpp"
#include "platform/fake_tile_server.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using processor::persistence::videos::saved_cuts::SavedCutClip;
using testing_support::expect_all_controls_reachable;
using testing_support::expect_no_overlapping_controls;
using testing_support::unreachable_elements;
using testing_support::overlapping_controls;

// Adds to the shared library window the waits and the size label that the page tests need.
// Lookups, clicks, state changes and screenshots come from the base class.
struct PageWindow : testing_support::LibraryWindow {
    PageWindow() : LibraryWindow("orvane-page-layout-window-") {}
    // Turns the event loop a fixed number of times so that a state change gets laid out and drawn
    // before the tree is read. It waits for no condition; code that needs one calls it in a
    // bounded loop.
    void settle(int turns = 8) {
        for (int i = 0; i < turns; ++i) glfw->run_once(10ms);
    }
    //! Opens the window on the library and waits until its first load has landed.
    bool open_loaded(const testing::FixtureLibrary& library) {
        // False covers both a window that did not open and a load that did not land: the wait
        // gives up after 200 rounds of 6 turns, so a stuck load fails the test instead of hanging
        // it.
        if (!open(library)) return false;
        for (int i = 0; i < 200 && home().refresh_in_progress; ++i) settle(6);
        return !home().refresh_in_progress;
    }
    // Gives for example "1152x774", used in traces and screenshot names. Fractions of a pixel are
    // cut off.
    std::string size_name() const {
        const ui::Size size = main.window->size();
        return std::to_string(static_cast<int>(size.width)) + "x" + std::to_string(static_cast<int>(size.height));
    }
};

// Returns a result that may hold an error, so each test asserts it before use. The library comes
// from a cache of fixtures, so treat it as shared and change only the home's copy of the rows.
auto sixty_videos() {
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    return testing::fixture_library_cached(options);
}

// The name ends up in failure traces and screenshot file names, so it should stay unique and fit
// for a file name.
struct Page {
    const char* name;
    HomeTab tab;
};

// The page tests loop over this table, so a page is covered only if it is listed. The order
// matters too: the scan pill test saves its screenshot after the loop, when the last entry,
// "help", is on show.
constexpr Page kPages[] = {
    {"library", HomeTab::Videos},       {"timeline", HomeTab::Chart},   {"map", HomeTab::Map},
    {"maneuvers", HomeTab::Achievements}, {"cuts", HomeTab::Cuts},      {"tools", HomeTab::Analysis},
    {"settings", HomeTab::Settings},    {"help", HomeTab::Help},
};

//! Five clips of the library's three recordings for the cuts draft.
std::vector<SavedCutClip> draft_clips(const testing::FixtureLibrary& library) {
    std::vector<SavedCutClip> clips;
    for (std::size_t i = 0; i < 5; ++i) {
        // Cycles through the first three videos (0, 1, 2, 0, 1), so the library must have at least
        // three.
        const testing::FixtureVideo& video = library.videos[i % 3];
        SavedCutClip clip;
        clip.clip_id = "cut-clip-reach-" + std::to_string(i);
        clip.source_surface = "video_library";
        clip.source_label = "Power loop [00:12-00:20]";
        clip.source_video_id = video.video_id;
        // Always filled, because the thumbnail lookup in the test below dereferences the run id
        // without asking.
        clip.source_run_id = video.latest_run().run_id;
        clip.source_path = video.input_path;
        // Starts run 1, 3, 5, 7, 9. The times agree with each other: the first clip runs from 1 to
        // 4 s with its event at 2 s, which is the 1 s before and 2 s after stored below.
        clip.start_offset_seconds = 1.0 + 2.0 * static_cast<double>(i);
        clip.end_offset_seconds = clip.start_offset_seconds + 3.0;
        clip.event_offset_seconds = clip.start_offset_seconds + 1.0;
        clip.before_seconds = 1;
        clip.after_seconds = 2;
        clips.push_back(std::move(clip));
    }
    return clips;
}

// Absent does not mean without clips: the test keeps the clips and dismisses the strip. Collapsed
// and Expanded both show the strip and differ in its collapsed flag.
enum class Draft { Absent, Collapsed, Expanded };
constexpr std::pair<Draft, const char*> kDraftStates[] = {
    {Draft::Absent, "no draft"}, {Draft::Collapsed, "draft collapsed"}, {Draft::Expanded, "draft expanded"}};

// Every page at the three sizes, with the cuts draft absent, collapsed and expanded, and the
// Details and Map dialogs over the table page: each control a pilot can click or focus lies
// in reach (in the window, inside what clips it or in a scroll container that brings it into
// view, under nothing else) and no two of them overlap.
TEST(PageLayoutWindow, EveryControlIsInReachAndNoneOverlapOnEveryPageAtEverySize) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    // Declared before the map, which borrows its app and texture uploader, so that the map is
    // destroyed first.
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    testing::FakeTileServer tiles;
    auto cache = testing::make_test_dir();
    platform::TileMapOptions map_options;
    // Tiles come from the local fake server and are cached in a temporary directory, so the map
    // pages need no network and leave nothing behind in a real cache.
    map_options.server.url_template = tiles.url_template();
    map_options.cache_base = cache.path() / "tiles";
    auto map = std::make_unique<platform::TileMapView>(w.app, w.glfw->texture_uploader(), map_options);
    // Installs a bare pointer; ownership stays with `map`. That is why it is taken out again at
    // the end of the test, before `map` is destroyed.
    platform::install_native_map_view(map.get());
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        if (!h.library_rows.empty()) h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
    });
    // Waits for both: the loading flag has to drop and details have to be there. The loop is
    // bounded at 200 rounds, and the assertion below reports a load that never arrived.
    for (int i = 0; i < 200 && (w.home().selected_video_loading || !w.home().selected_video_details); ++i) w.settle(4);
    ASSERT_TRUE(w.home().selected_video_details);
    // Kept as a constant outside the home, so that each draft state below can start from the same
    // five clips.
    const std::vector<SavedCutClip> clips = draft_clips(*library);
    // The clips of the recordings get their first frames, for the screenshots.
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.cuts.cut_draft.clips = clips;
        request_cut_clip_thumbnails(h, cx);
    });
    // True once every clip has a frame file in the cache. The lookup uses video, run, path and
    // start offset, so two clips of one video at different starts need a frame each.
    const auto framed = [&] {
        for (const SavedCutClip& c : clips) {
            if (!cached_clip_thumbnail_path(c.source_video_id, *c.source_run_id, c.source_path, c.start_offset_seconds)
                     .file()) {
                return false;
            }
        }
        return true;
    };
    // Waits for up to 30 s and then goes on either way; the checks below look at controls, not at
    // the frames.
    w.run_until(framed, std::chrono::seconds(30));

    // 24 combinations of draft state and page... at each size, with the dialogs after the pages of
    // each draft state.
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        // The limits below are computed from `size`, so a window that took another size would make
        // them meaningless.
        ASSERT_EQ(w.main.window->size(), size);
        for (const auto& [draft, draft_name] : kDraftStates) {
            // The `draft = draft` capture makes a plain variable of the structured binding, which
            // lambdas could not capture directly before C++20.
            w.change([&, draft = draft](DesktopHome& h, ui::Context<DesktopHome>&) {
                // Put back for every state, so nothing an earlier page did to the draft carries
                // over.
                h.cuts.cut_draft.clips = clips;
                h.cuts.cut_draft.strip_dismissed = draft == Draft::Absent;
                h.cuts.cut_draft.strip_collapsed = draft == Draft::Collapsed;
            });
            for (const Page& page : kPages) {
                SCOPED_TRACE(std::string(page.name) + " at " + w.size_name() + ", " + draft_name);
                w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(page.tab); });
                // No tooltip stands over the page: the pointer (the screen's, which the window
                // may open under) is away.
                w.main.window->dispatch_mouse_leave();
                w.settle(12);
                // Proves that the requested state is really on screen: the strip exists exactly
                // when the draft is not absent. Without this the checks below could pass on the
                // wrong layout.
                ASSERT_EQ(w.find("cuts-strip") != nullptr, draft != Draft::Absent);
                // Reads the tree of the last drawn frame, so it has to follow the settling above.
                expect_no_overlapping_controls(w.main.window->last_tree());
                expect_all_controls_reachable(*w.main.window);
                // The whole tab bar shows: the last tab ends inside the window.
                const ui::Element* help =
                    w.find(ui::element_id(kHomeTabButtonId, static_cast<uint64_t>(HomeTab::Help)));
                ASSERT_NE(help, nullptr);
                // The visible part of the tab has to end 12 px before the window's edge, with half
                // a pixel for rounding: at most 1140.5 in a window 1152 wide.
                EXPECT_LE(help->layout().clip.intersect(help->layout().bounds).right(), size.width - 12 + 0.5f);
                // Needed beside the line above, because a tab cut off at the edge would also end
                // inside the window; more than 30 px of it must show.
                EXPECT_GT(help->layout().clip.intersect(help->layout().bounds).width, 30);
                if (page.tab == HomeTab::Videos) {
                    // The strip's Lead, Dedupe and star stay together inside its border, on the
                    // title's line from the default size up.
                    const ui::Element* strip = w.find("videos-timeline");
                    const ui::Element* controls = w.find("videos-timeline-controls");
                    const ui::Element* title = w.find("videos-timeline-title");
                    ASSERT_TRUE(strip && controls && title);
                    const ui::Bounds s = strip->layout().bounds, c = controls->layout().bounds;
                    // The 1 is the strip's border on each side, the 0.5 tolerance for rounding.
                    EXPECT_LE(c.right(), s.right() - 1 + 0.5f);
                    EXPECT_GE(c.x, s.x + 1 - 0.5f);
                    // On one line means that the controls start above the bottom of the title.
                    // Narrower windows are left free to put them on a line of their own.
                    if (size.width >= 1152) {
                        EXPECT_LT(c.y, title->layout().bounds.bottom()) << "one header line";
                    }
                }
                // The largest size is checked but not saved for this state.
                if (draft == Draft::Absent && size != ui::Size{1600, 1000}) {
                    w.save("page-" + std::string(page.name) + "-" + w.size_name() + ".png");
                }
                if (draft == Draft::Expanded && (page.tab == HomeTab::Videos || page.tab == HomeTab::Cuts)) {
                    w.save("page-" + std::string(page.name) + "-draft-expanded-" + w.size_name() + ".png");
                }
                if (draft == Draft::Expanded && page.tab == HomeTab::Cuts) {
                    // The wheel over the right column brings Export into view above the strip.
                    const ui::Element* column = w.find("cuts-right-column");
                    ASSERT_NE(column, nullptr);
                    // Only the part of the column that shows counts, since the wheel event must
                    // land on a point that is really on screen.
                    const ui::Bounds seen = column->layout().clip.intersect(column->layout().bounds);
                    const ui::Point over{seen.x + 4, seen.center().y};  // on the column's padding
                    // Twelve steps of 60, 720 px in all, with positive values moving towards the
                    // end of the column.
                    for (int i = 0; i < 12; ++i) w.main.window->dispatch_scroll_wheel(over, {0, 60}, {});
                    w.settle(6);
                    const ui::Element* exp = w.find("cuts-export");
                    const ui::Element* strip = w.find("cuts-strip");
                    ASSERT_TRUE(exp && strip);
                    // Clipping the button to what is visible and comparing heights tells a button
                    // shown whole from one cut by the column's edge. The next check adds that the
                    // strip does not lie over it.
                    const ui::Bounds shown = exp->layout().clip.intersect(exp->layout().bounds);
                    EXPECT_NEAR(shown.height, exp->layout().bounds.height, 0.5f) << "Export shows whole";
                    EXPECT_LE(exp->layout().bounds.bottom(), strip->layout().bounds.y);
                    w.save("page-cuts-draft-expanded-" + w.size_name() + "-scrolled.png");
                    // The same distance back, so the column is at its top again for the checks
                    // that follow.
                    for (int i = 0; i < 12; ++i) w.main.window->dispatch_scroll_wheel(over, {0, -60}, {});
                    w.settle(4);
                }
            }
            // The dialogs over the table page.
            w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Videos); });
            for (const char* dialog : {"videos-details-modal", "videos-map-modal"}) {
                SCOPED_TRACE(std::string(dialog) + " at " + w.size_name() + ", " + draft_name);
                // Compared as a string view, because comparing the `const char*` values would
                // compare addresses.
                const bool details = std::string_view(dialog) == "videos-details-modal";
                w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
                    // The two flags are always set as opposites, so one dialog is open at a time.
                    h.details_modal_open = details;
                    h.map_modal_open = !details;
                    // Cleared first because this runs again for each size, draft state and dialog;
                    // the list would otherwise grow by six each time. Six results, with latitudes
                    // from 47.46 to 47.51, fill the list under the search.
                    h.location_editor.place_search_results.clear();
                    for (int i = 0; i < 6; ++i) {
                        h.location_editor.place_search_results.push_back(
                            {"Quarry Road " + std::to_string(i + 1) + ", Wettingen, Switzerland", 47.46 + 0.01 * i,
                             8.32});
                    }
                    h.location_editor.location_status = "Location search complete";
                });
                w.main.window->dispatch_mouse_leave();
                w.settle(12);
                ASSERT_NE(w.find(dialog), nullptr);
                if (!details) {
                    // The status line under the map can be scrolled into view whole.
                    for (const std::string& why : unreachable_elements(*w.main.window, "video-location-status")) {
                        ADD_FAILURE() << "out of sight: " << why;
                    }
                }
                // With a dialog open the page behind it is still in the tree. The reach check is
                // meant for the dialog's controls, so the top modal layer must exist and contain
                // this very dialog.
                const ui::Element* layer = w.main.window->top_modal_layer();
                ASSERT_NE(layer, nullptr);
                ASSERT_NE(layer->find(dialog), nullptr) << "only the dialog's controls count";
                expect_all_controls_reachable(*w.main.window);
                if (draft == Draft::Absent) w.save(std::string(dialog) + "-" + w.size_name() + ".png");
            }
            // Closed again before the next draft state, whose page checks expect no dialog over
            // the page.
            w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
                h.details_modal_open = false;
                h.map_modal_open = false;
            });
        }
    }
    // Must come before the end of the scope, where `map` is destroyed; the installed pointer would
    // dangle otherwise.
    platform::install_native_map_view(nullptr);
}

TEST(PageLayoutWindow, TheCollapsedScanPillCoversNoControlOfAnyPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        // A finished scan of 2 out of 2 is written straight into the state, so the pill appears
        // without any scan being run.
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
            // The overlap check would pass trivially if the pill were missing, so its presence is
            // asserted on each page first.
            ASSERT_NE(w.find("scan-overlay-expand"), nullptr);
            expect_no_overlapping_controls(w.main.window->last_tree());
        }
        // Outside the page loop, so one picture per size is taken, of the last page in the table.
        w.save("page-help-scan-pill-" + w.size_name() + ".png");
    }
}

// Focusing a video splits the page and leaves less height for the timeline strip. Both the strip
// and the cards in it must still show in full at each size.
TEST(PageLayoutWindow, TheFocusSplitLeavesTheTimelineStripWhole) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    w.change([](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        // Takes the first row without asking whether there is one; the library of sixty videos and
        // the completed load before it provide for that.
        h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
    });
    for (const ui::Size size : {ui::Size{1600, 1000}, ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        SCOPED_TRACE(w.size_name());
        w.click("videos-action-focus");
        // Cards appear only after the video's data has landed, so the loop waits for them, for up
        // to 100 rounds. The extra turns after it let the layout come to rest before anything is
        // measured.
        for (int i = 0; i < 100 && w.find("videos-timeline-cards") == nullptr; ++i) w.settle(4);
        w.settle(20);
        const ui::Element* strip = w.find("videos-timeline");
        ASSERT_NE(strip, nullptr);
        const ui::LayoutResult& lr = strip->layout();
        // `bounds` is where the strip was laid out and `clip` what its containers let through; a
        // bottom beyond the clip would mean a hidden border.
        EXPECT_LE(lr.bounds.bottom(), lr.clip.bottom() + 0.5f) << "the strip shows to its bottom border";
        const ui::Element* cards = w.find("videos-timeline-cards");
        ASSERT_NE(cards, nullptr);
        // The visible height has to equal the laid out height within half a pixel, so cards cut at
        // the top would fail as well as cards cut at the bottom.
        EXPECT_GE(cards->layout().clip.intersect(cards->layout().bounds).height, cards->layout().bounds.height - 0.5f);
        expect_no_overlapping_controls(w.main.window->last_tree());
        w.save("page-library-focus-" + w.size_name() + ".png");
    }
}

// The bulk card and the expanded context make the Tools page much longer, with a status line on
// top. The cards must still stack without covering each other.
TEST(PageLayoutWindow, TheToolsPageWithTheBulkCardAndTheCustomContextOpen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    for (const ui::Size size : {ui::Size{1152, 774}, kMainWindowMinimumSize}) {
        w.resize(size);
        SCOPED_TRACE(w.size_name());
        // Set anew at each size, so that the second round does not depend on what the first left
        // open.
        w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
            h.set_home_tab(HomeTab::Analysis);
            h.reanalysis.bulk_analyze_open = true;
            h.tools.custom_context_expanded = true;
            h.tools.analysis_status = "Prompt profile saved";
        });
        w.settle(20);
        // Asserted before the card is measured below, where its element is dereferenced.
        ASSERT_NE(w.find("analysis-bulk-analyze-modal"), nullptr);
        expect_no_overlapping_controls(w.main.window->last_tree());
        // The cards stand one below the other, as wide as each other.
        const ui::Bounds video = w.find("analysis-video-card")->layout().bounds;
        const ui::Bounds bulk = w.find("analysis-bulk-analyze-modal")->layout().bounds;
        const ui::Bounds drones = w.find("analysis-drone-management")->layout().bounds;
        EXPECT_FLOAT_EQ(bulk.width, video.width);
        // Touching edges are allowed; only a card that starts above the end of the one before it
        // fails.
        EXPECT_LE(video.bottom(), bulk.y);
        EXPECT_LE(bulk.bottom(), drones.y);
        w.save("page-tools-bulk-context-" + w.size_name() + ".png");
    }
}

// Three rows get names and summaries in scripts that need other fonts and, for Arabic, the other
// writing direction. The test checks that the text reaches the rows and that no controls collide;
// how the glyphs look is left to the screenshot.
TEST(PageLayoutWindow, ALibraryRowWithThaiArabicAndEmojiNames) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = sixty_videos();
    ASSERT_TRUE(library) << library.error();
    PageWindow w;
    ASSERT_TRUE(w.open_loaded(*library));
    // Loaded straight from the library as a separate copy, so the rows can be edited without
    // touching the fixture's database.
    auto rows = core::service::load_processed_files(library->location());
    ASSERT_TRUE(rows) << rows.error();
    // One row is needed for each of the three names written below.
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
        // Sorted before the names are written, so that they go to the first three rows as
        // displayed. Sorting afterwards could move them, and the lookup by row index below would
        // check the wrong rows.
        sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
        // `summaries` is indexed by the same counter, so the two arrays must keep the same length.
        for (size_t i = 0; i < std::size(names); ++i) {
            h.library_rows.edit()[i].input_file_name = names[i];
            h.library_rows.edit()[i].video_summary = summaries[i];
        }
        // Selects after the rows are replaced, so that the ids come from the new list.
        h.select_video(h.library_rows[0].video_id, h.library_rows[0].run_id, cx);
        h.set_home_tab(HomeTab::Videos);
    });
    w.settle(20);
    for (size_t i = 0; i < std::size(names); ++i) {
        const ui::Element* row = w.find(ui::element_id("videos-table-row", i));
        ASSERT_NE(row, nullptr);
        // Nine bytes, not nine characters: three Thai letters of three bytes each, "Power loo" in
        // the Latin text, and in Arabic four letters and half of the fifth. Cutting a letter does
        // no harm, because the search compares bytes.
        EXPECT_NE(row->collect_text().find(summaries[i].substr(0, 9)), std::string::npos) << i;
    }
    EXPECT_TRUE(overlapping_controls(w.main.window->last_tree()).empty());
    w.save("library-row-scripts.png");
}

}  // namespace
}  // namespace orvane::desktop
