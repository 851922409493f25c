// Runs under xvfb-run: the main window on a fixture library driven from the keyboard alone, the
// keys fed through the window's own GLFW key and character callbacks. Saves
// "keyboard-walk-1-selected.png" to "keyboard-walk-5-next-video.png" (select a video, open
// Details, correct the drone name, close, go to the next video), "keyboard-scan-path-caret.png",
// "keyboard-arabic-search.png", "keyboard-actions-menu-walk.png", "keyboard-add-event-typed.png",
// "keyboard-details-show-details.png" and "keyboard-menu-bar.png".
#include "desktop/library_window.hpp"

#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/videos_tab.hpp"
#include "desktop/metadata/metadata_target.hpp"
#include "desktop/settings/settings_page.hpp"
#include "platform/preview_host.hpp"
#include "processor/diagnostics.hpp"
#include "support/fake_preview_player.hpp"
#include "support/fixture_library.hpp"
#include "support/memory_credential_store.hpp"
#include "widgets/text_geometry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

std::string hashed(std::string_view name, std::string_view key) { return ui::element_id(name, hash_element_id(key)); }

struct KeyboardWindow : testing_support::LibraryWindow {
    testing::FakePreviewPlayer* player = nullptr;

    KeyboardWindow() : LibraryWindow("orvane-keyboard-window-") {
        platform::set_preview_player_factory([this](ui::Window&) {
            auto made = std::make_unique<testing::FakePreviewPlayer>();
            player = made.get();
            return made;
        });
    }
    //! The window with the shell's key bindings, as the application starts it.
    bool open(const testing::FixtureLibrary& library, DesktopServices services = {}) {
        if (!LibraryWindow::open(library, std::move(services))) return false;
        bind_shell_keys(app);
        return true;
    }
    ~KeyboardWindow() {
        platform::set_preview_player_factory(nullptr);
        if (main.window != nullptr) platform::detach_native_preview_host(*main.window);
    }
    //! Draws until the loads that were started have landed.
    void settle() {
        for (int i = 0;
             i < 400 && (home().refresh_in_progress || home().selected_video_loading ||
                         home().source_check.source_check_receiver || home().metadata.metadata_write_running);
             ++i) {
            glfw->run_once(25ms);
        }
        run_frames(6);
    }
    //! The library loaded by the window's own first refresh.
    bool wait_for_library() {
        for (int i = 0; i < 800 && (home().library_rows.empty() || home().refresh_in_progress || !home().filter_options);
             ++i) {
            glfw->run_once(25ms);
        }
        run_frames(6);
        return !home().library_rows.empty();
    }
    void key(std::string_view keystroke) {
        ASSERT_TRUE(glfw->press_key(*main.window, keystroke)) << keystroke;
        run_frames(3);
    }
    void type(std::string_view text) {
        glfw->type_text(*main.window, text);
        run_frames(3);
    }
    [[nodiscard]] std::string focused() const { return main.window->focused_element_id(); }
    //! Tab until `id` has the focus; false after a full round without it.
    bool tab_to(std::string_view id, int limit = 200) {
        for (int i = 0; i < limit && focused() != id; ++i) {
            if (!glfw->press_key(*main.window, "tab")) return false;
            run_frames(2);
        }
        return focused() == id;
    }
    [[nodiscard]] bool inside(std::string_view scope, std::string_view id) const {
        const ui::Element* s = find(scope);
        return s != nullptr && !id.empty() && s->find(id) != nullptr;
    }
};

testing::FixtureLibraryOptions library_options(int media) {
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = media;
    return options;
}

// The pilot's task from the keyboard alone, on a library of the test's own (the drone name is
// written to it): select a video, open Details, correct the drone name, close, next video.
TEST(KeyboardWindow, SelectOpenDetailsCorrectTheDroneNameCloseAndMoveOn) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const TempDir data = testing::make_test_dir("orvane-keyboard-walk-");
    auto library = testing::generate_fixture_library(data.path() / "orvane", library_options(0));
    ASSERT_TRUE(library) << library.error();
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());

    // Tab to the table; down moves the selection to the next row.
    ASSERT_TRUE(w.tab_to("videos-table-list")) << "the table is a tab stop";
    w.key("down");
    w.settle();
    ASSERT_TRUE(w.home().selected_video_id);
    const std::string first = *w.home().selected_video_id;
    ASSERT_TRUE(w.home().selected_video_details);
    EXPECT_EQ(w.focused(), "videos-table-list") << "the table keeps the focus";
    w.save("keyboard-walk-1-selected.png");

    // Details from its button; tab and shift-tab stay in the dialog, enter on a stop inside
    // it changes nothing behind it.
    ASSERT_TRUE(w.tab_to("videos-action-details"));
    w.key("enter");
    w.settle();
    ASSERT_TRUE(w.home().details_modal_open);
    ASSERT_NE(w.find("videos-details-modal"), nullptr);
    std::set<std::string> seen;
    for (int i = 0; i < 60; ++i) {
        w.key(i < 40 ? "tab" : "shift-tab");
        const std::string at = w.focused();
        EXPECT_TRUE(w.inside("videos-details-modals", at)) << "tab " << i << " reached " << at;
        seen.insert(at);
    }
    EXPECT_GE(seen.size(), 3u) << "the dialog's own stops take turns";
    EXPECT_EQ(w.home().active_tab, HomeTab::Videos);
    w.save("keyboard-walk-2-details.png");

    // The drone row's editor: enter opens it with the focus in its value field; a name with a
    // space is typed key by key and enter saves it.
    const std::string drone_key = metadata_popover_id(MetadataTarget{MetadataTarget::DroneName{}});
    const std::string trigger = hashed("video-metadata-trigger", drone_key);
    const std::string anchor = hashed("video-metadata-popover", drone_key) + "-anchor";
    bool on_trigger = false;
    for (int i = 0; i < 60 && !on_trigger; ++i) {
        w.key("tab");
        on_trigger = w.focused() == trigger || w.focused() == anchor;
    }
    ASSERT_TRUE(on_trigger) << "the Drone row is reached with tab; at " << w.focused();
    w.key("enter");
    w.settle();
    const std::string input = hashed("video-metadata-value-input", drone_key);
    ASSERT_NE(w.find(input), nullptr) << "the editor opened";
    EXPECT_EQ(w.focused(), input);
    w.key("cmd-a");
    w.type("Quad A");
    EXPECT_EQ(w.home().inputs.metadata_value.state.text, "Quad A") << "the space went into the field";
    EXPECT_NE(w.find(input), nullptr) << "the space did not close the editor";
    w.save("keyboard-walk-3-drone-typed.png");
    w.key("enter");
    w.settle();
    for (int i = 0; i < 200 && w.home().selected_video_details &&
                    w.home().selected_video_details->drone_name != std::optional<std::string>("Quad A");
         ++i) {
        w.settle();
    }
    ASSERT_TRUE(w.home().selected_video_details);
    EXPECT_EQ(w.home().selected_video_details->drone_name, std::optional<std::string>("Quad A"));
    EXPECT_EQ(w.find(input), nullptr) << "saving closed the editor";
    EXPECT_TRUE(w.inside("videos-details-modals", w.focused())) << "the focus went back into the dialog";
    w.save("keyboard-walk-4-drone-saved.png");

    // Escape closes the dialog without a click; down then goes to the next video.
    w.key("escape");
    w.settle();
    EXPECT_FALSE(w.home().details_modal_open);
    EXPECT_EQ(w.find("videos-details-modal"), nullptr);
    EXPECT_EQ(w.focused(), "videos-action-details") << "the focus is back on the Details button";
    w.key("down");
    w.settle();
    ASSERT_TRUE(w.home().selected_video_id);
    EXPECT_NE(*w.home().selected_video_id, first);
    w.save("keyboard-walk-5-next-video.png");
}

// Keys on the shared library: the focused button before the page's space-to-play, the timeline
// strip across selection changes, and the arrows in a page dropdown.
TEST(KeyboardWindow, FocusedButtonsTheTimelineStripAndPageDropdownsTakeTheirKeys) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(3));
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* clip = nullptr;
    for (const auto& v : library->videos) {
        if (v.has_media && !v.latest_run().events.empty()) clip = &v;
    }
    ASSERT_NE(clip, nullptr);
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) { h.select_video(clip->video_id, clip->latest_run().run_id, cx); });
    w.settle();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.preview_source = PreviewSourceState::ready({clip->input_path, 0, false});
    });
    w.run_frames(10);
    ASSERT_NE(w.player, nullptr) << "the preview shows";
    ASSERT_TRUE(w.player->has_source());

    // Space on the focused Details button presses it and leaves the preview as it was.
    ASSERT_TRUE(w.tab_to("videos-action-details"));
    const double rate = w.player->playback_rate;
    w.key("space");
    w.settle();
    EXPECT_TRUE(w.home().details_modal_open) << "the button took the space";
    EXPECT_EQ(w.player->playback_rate, rate) << "the preview did not toggle";
    w.key("escape");
    w.settle();
    ASSERT_FALSE(w.home().details_modal_open);
    // With no control taking it, space plays the preview.
    w.main.window->focus(w.home().focus_handle);
    w.run_frames(3);
    w.key("space");
    EXPECT_NE(w.player->playback_rate, rate) << "the page's shortcut";

    // The strip keeps the keyboard while the next video's details load: three downs, three steps.
    const ui::Point title = w.find("videos-timeline-title")->layout().bounds.center();
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, title, {}, 1);
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, title, {});
    w.run_frames(4);
    std::vector<std::string> selected{*w.home().selected_video_id};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w.glfw->press_key(*w.main.window, "down"));
        w.run_frames(2);  // the next details are still loading when the next key comes
        w.settle();
        ASSERT_TRUE(w.home().selected_video_id);
        selected.push_back(*w.home().selected_video_id);
        EXPECT_NE(selected[selected.size() - 2], selected.back()) << "down " << i + 1 << " moved";
        EXPECT_NE(w.find("videos-timeline"), nullptr);
    }
    EXPECT_EQ(std::set<std::string>(selected.begin(), selected.end()).size(), 4u);
    ASSERT_TRUE(w.glfw->press_key(*w.main.window, "up"));
    w.settle();
    EXPECT_EQ(*w.home().selected_video_id, selected[2]) << "up goes back one";

    // A page dropdown: down opens it on its first option, down and up walk the options,
    // enter picks, escape and the focus go back to the trigger.
    ASSERT_TRUE(w.tab_to("shared-bucket-dropdown"));
    w.key("down");
    ASSERT_NE(w.find("shared-bucket-popover"), nullptr) << "down opened the list";
    const std::string opt0 = w.focused();
    EXPECT_TRUE(w.inside("shared-bucket-popover", opt0)) << opt0;
    w.key("down");
    const std::string opt1 = w.focused();
    EXPECT_TRUE(w.inside("shared-bucket-popover", opt1));
    EXPECT_NE(opt1, opt0);
    w.key("up");
    EXPECT_EQ(w.focused(), opt0);
    w.key("down");
    const auto bucket_before = w.home().settings.bucket;
    w.key("enter");
    w.settle();
    EXPECT_NE(w.home().settings.bucket, bucket_before) << "enter picked the second option";
    if (w.find("shared-bucket-popover") != nullptr) w.key("escape");
    EXPECT_EQ(w.find("shared-bucket-popover"), nullptr);
    EXPECT_EQ(w.focused(), "shared-bucket-dropdown");
}

// Long and right-to-left text in single-line inputs.
TEST(KeyboardWindow, TheCaretStaysInViewAndRightToLeftTextIsRightAligned) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    const ui::TextSystem& ts = *w.main.window->text_system();

    // The scan path typed past the input's width: the caret stays inside the box.
    w.click("video-library-add-videos");
    ASSERT_EQ(w.home().scan.scan_overlay_state, ScanOverlayState::Expanded);
    w.click("video-library-scan-path-input");
    w.key("cmd-a");
    w.type("/mnt/flight-share/2026-03-14/goggles/race-day-heats/long-folder-name/DVR");
    const ui::Element* box = w.find("video-library-scan-path-input");
    const ui::Element* text = w.find("video-library-scan-path-input-text");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    const ui::Bounds b = box->layout().bounds;
    EXPECT_GT(text->layout().bounds.width, b.width) << "the text is wider than the box";
    const auto& caret_text = w.home().inputs.scan_path.state;
    const ui::Bounds caret = widgets::caret_bounds(*text, ts, caret_text.caret);
    EXPECT_GT(caret.x, b.x);
    EXPECT_LT(caret.x, b.right()) << "the caret at the end is in view";
    EXPECT_FALSE(text->layout().lines.front().ellipsis) << "no ellipsis while editing";
    w.save("keyboard-scan-path-caret.png");
    w.key("home");
    const ui::Bounds start = widgets::caret_bounds(*w.find("video-library-scan-path-input-text"), ts, 0);
    EXPECT_GT(start.x, b.x - 1);
    EXPECT_LT(start.x, b.x + 40) << "home scrolls back to the start";
    // After a pick in one of the overlay's dropdowns the focus goes back to its trigger when
    // the list closes; escape then hides the idle overlay.
    ASSERT_TRUE(w.tab_to("video-library-scan-downscale-dropdown"));
    const auto downscale = w.home().settings.scan_downscale_target;
    w.key("down");
    ASSERT_NE(w.find("video-library-scan-downscale-popover"), nullptr);
    w.key("down");
    w.key("enter");
    w.settle();
    EXPECT_NE(w.home().settings.scan_downscale_target, downscale) << "enter picked an option";
    // The list stays open after a pick; escape closes it, and a second one the overlay.
    w.key("escape");
    EXPECT_EQ(w.find("video-library-scan-downscale-popover"), nullptr);
    EXPECT_EQ(w.focused(), "video-library-scan-downscale-dropdown");
    w.key("escape");
    w.settle();
    EXPECT_NE(w.home().scan.scan_overlay_state, ScanOverlayState::Expanded) << "escape hides the idle overlay";

    // An Arabic search: the line sits at the box's right edge and ends (on the left) with its
    // full stop; a click near its right end puts the caret at the start of the text.
    w.click("shared-description-search");
    const std::string arabic = "\xD8\xB7\xD9\x8A\xD8\xB1\xD8\xA7\xD9\x86 \xD8\xB3\xD8\xB1\xD9\x8A\xD8\xB9.";
    w.type(arabic);
    EXPECT_EQ(w.home().inputs.description_search.state.text, arabic);
    const ui::Element* search = w.find("shared-description-search");
    const ui::Element* line = w.find("shared-description-search-text");
    ASSERT_NE(line, nullptr);
    ASSERT_FALSE(line->layout().lines.empty());
    EXPECT_TRUE(line->layout().lines.front().rtl);
    const ui::LayoutResult& sl = search->layout();
    const float inner_right = sl.bounds.right() - sl.padding.right;
    const ui::Bounds end_caret = widgets::caret_bounds(*line, ts, arabic.size());
    const ui::Bounds start_caret = widgets::caret_bounds(*line, ts, 0);
    EXPECT_NEAR(start_caret.x, inner_right, 3) << "right-aligned: the text starts at the right edge";
    EXPECT_LT(end_caret.x, start_caret.x) << "and ends to its left";
    w.save("keyboard-arabic-search.png");
    const ui::Point near_start{start_caret.x - 2, start_caret.center().y};
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, near_start, {}, 1);
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, near_start, {});
    w.run_frames(3);
    EXPECT_EQ(w.home().inputs.description_search.state.caret, 0u) << "the caret where the click was";
    const ui::Point near_end{end_caret.x + 1, end_caret.center().y};
    w.main.window->dispatch_mouse_down(ui::MouseButton::Left, near_end, {}, 1);
    w.main.window->dispatch_mouse_up(ui::MouseButton::Left, near_end, {});
    w.run_frames(3);
    EXPECT_EQ(w.home().inputs.description_search.state.caret, arabic.size());
}

// Lists opened with the pointer while the table keeps the keyboard: the arrows walk the list,
// not the table's selection behind it, and escape closes it.
TEST(KeyboardWindow, AListOpenedByAClickTakesTheArrowsBeforeTheTable) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    ASSERT_TRUE(w.tab_to("videos-table-list"));
    w.key("down");
    w.settle();
    ASSERT_TRUE(w.home().selected_video_id);
    const std::string selected = *w.home().selected_video_id;

    struct Case {
        const char* trigger;
        const char* list;
    };
    for (const Case c : {Case{"videos-action-more-menu-trigger", "videos-action-more-menu"},
                         Case{"shared-vtx-dropdown", "shared-vtx-popover"},
                         Case{"shared-drone-dropdown", "shared-drone-popover"},
                         Case{"shared-bucket-dropdown", "shared-bucket-popover"}}) {
        SCOPED_TRACE(c.trigger);
        w.click(c.trigger);
        ASSERT_NE(w.find(c.list), nullptr) << "the click opened the list";
        w.key("down");
        const std::string first = w.focused();
        EXPECT_TRUE(w.inside(c.list, first)) << "down went into the list, to " << first;
        w.key("down");
        w.key("up");
        EXPECT_EQ(w.focused(), first);
        w.settle();
        EXPECT_EQ(w.home().selected_video_id, std::optional<std::string>(selected)) << "the table kept its selection";
        if (std::string_view(c.trigger) == "videos-action-more-menu-trigger") w.save("keyboard-actions-menu-walk.png");
        w.key("escape");
        EXPECT_EQ(w.find(c.list), nullptr) << "escape closed the list";
    }
    // The bucket list picks with enter after a click too.
    const auto bucket = w.home().settings.bucket;
    w.click("shared-bucket-dropdown");
    w.key("down");
    w.key("down");
    w.key("enter");
    w.settle();
    EXPECT_NE(w.home().settings.bucket, bucket);
    EXPECT_EQ(w.home().selected_video_id, std::optional<std::string>(selected));
}

// The Saved Cuts page hears its arrows after a click on a row or on the page itself.
TEST(KeyboardWindow, AClickInSavedCutsGivesThePageItsArrows) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Cuts); });
    for (int i = 0; i < 400 && w.home().cuts.cut_draft.saved_cuts.size() < 3; ++i) w.run_frames(1);
    const auto& cuts = w.home().cuts.cut_draft.saved_cuts;
    ASSERT_GE(cuts.size(), 3u);
    const auto active_is = [&](std::size_t i) {
        for (int k = 0; k < 200 && w.home().cuts.cut_draft.active_cut_id != cuts[i].cut_id; ++k) w.run_frames(1);
        return w.home().cuts.cut_draft.active_cut_id == cuts[i].cut_id;
    };
    w.run_frames(6);
    ASSERT_NE(w.find(ui::element_id("cuts-row", 1)), nullptr) << w.text_of("cuts-table-list");
    w.click(ui::element_id("cuts-row", 1));
    ASSERT_TRUE(active_is(1));
    w.key("down");
    EXPECT_TRUE(active_is(2)) << "down after a click on a row opens the next cut";
    w.click("cuts-list-header");
    w.key("up");
    EXPECT_TRUE(active_is(1)) << "up after a click on the page opens the cut before";
}

// Enter on the focused "+ Add" opens the add-event card with the focus in its type field.
TEST(KeyboardWindow, EnterOnAddOpensTheCardAndTheTypedTypeGoesIntoIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(3));
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* clip = nullptr;
    for (const auto& v : library->videos) {
        if (v.has_media && !v.latest_run().events.empty()) clip = &v;
    }
    ASSERT_NE(clip, nullptr);
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) { h.select_video(clip->video_id, clip->latest_run().run_id, cx); });
    w.settle();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.preview_source = PreviewSourceState::ready({clip->input_path, 12, false});
    });
    w.run_frames(10);
    ASSERT_TRUE(w.tab_to("videos-timeline-add-event-trigger")) << "the enabled button is a tab stop";
    w.key("enter");
    w.settle();
    ASSERT_NE(w.find("videos-timeline-add-event-card"), nullptr) << "enter opened the card";
    EXPECT_TRUE(w.main.window->is_focused(w.home().inputs.add_event_type.state.focus)) << "at " << w.focused();
    w.type("Flip");
    EXPECT_EQ(w.home().inputs.add_event_type.state.text, "Flip");
    w.save("keyboard-add-event-typed.png");
    w.key("escape");
    EXPECT_EQ(w.find("videos-timeline-add-event-card"), nullptr);
}

// Tab to a control below the visible part of a scrolled dialog: it comes into view with its ring.
TEST(KeyboardWindow, TabBringsAControlBelowTheDetailsDialogsVisiblePartIntoView) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* corrected = nullptr;
    for (const auto& v : library->videos) {
        if (v.runs.size() > 1 && v.latest_run().analysis_mode == "deep_reanalysis") {
            corrected = &v;
            break;
        }
    }
    ASSERT_NE(corrected, nullptr);
    KeyboardWindow w;
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    w.resize({960, 640});
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.select_video(corrected->video_id, corrected->latest_run().run_id, cx);
    });
    w.settle();
    ASSERT_TRUE(w.tab_to("videos-action-details"));
    w.key("enter");
    w.settle();
    ASSERT_TRUE(w.home().details_modal_open);
    const std::string toggle = ui::element_id("videos-correction-details-toggle", 0);
    for (int i = 0; i < 200 && w.find(toggle) == nullptr; ++i) w.settle();
    ASSERT_NE(w.find(toggle), nullptr) << "the correction is listed";
    ASSERT_TRUE(w.tab_to(toggle, 120)) << "at " << w.focused();
    w.run_frames(2);
    const ui::LayoutResult& l = w.find(toggle)->layout();
    const float ring = ui::focus_ring_offset + ui::focus_ring_width;
    EXPECT_GE(l.bounds.y - ring, l.clip.y - 0.5f) << "below the top of the visible part";
    EXPECT_LE(l.bounds.bottom() + ring, l.clip.bottom() + 0.5f) << "above its bottom";
    EXPECT_TRUE(w.main.window->focus_visible());
    w.save("keyboard-details-show-details.png");
}

// The menu bar from the keyboard: F10 or Alt alone opens the first menu, the arrows walk the
// menus and their items, enter picks, escape closes, and the page behind hears none of it.
TEST(KeyboardWindow, TheMenuBarOpensWithF10OrAltAndTheArrowsWalkIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    KeyboardWindow w;
    w.app.set_menus(shell_menus());
    ASSERT_TRUE(w.open(*library));
    ASSERT_TRUE(w.wait_for_library());
    ASSERT_TRUE(w.tab_to("videos-table-list"));
    w.key("down");
    w.settle();
    const auto selected = w.home().selected_video_id;
    ASSERT_NE(w.find("app-menu#0"), nullptr);

    w.key("f10");
    ASSERT_EQ(w.main.window->open_menu(), 0u);
    ASSERT_NE(w.find("app-menu-list#0"), nullptr);
    EXPECT_EQ(w.main.window->highlighted_menu_item(), 0u) << "\"About Orvane\"";
    w.key("down");
    EXPECT_EQ(w.main.window->highlighted_menu_item(), 1u) << "\"Check for Updates...\"";
    w.key("down");
    EXPECT_EQ(w.main.window->highlighted_menu_item(), 3u) << "over the separator to \"Quit Orvane\"";
    w.save("keyboard-menu-bar.png");
    w.key("right");
    EXPECT_EQ(w.main.window->open_menu(), 1u);
    EXPECT_NE(w.text_of("app-menu-list#1").find("Minimize"), std::string::npos);
    w.key("left");
    EXPECT_EQ(w.main.window->open_menu(), 0u);
    w.key("escape");
    EXPECT_FALSE(w.main.window->open_menu());
    EXPECT_EQ(w.find("app-menu-list#0"), nullptr) << "escape closed the menu";
    w.settle();
    EXPECT_EQ(w.home().selected_video_id, selected) << "the arrows never reached the table";

    w.key("alt");
    EXPECT_EQ(w.main.window->open_menu(), 0u) << "alt alone opens the first menu";
    w.key("alt");
    EXPECT_FALSE(w.main.window->open_menu()) << "and again closes it";
    w.key("down");
    w.settle();
    EXPECT_NE(w.home().selected_video_id, selected) << "with the menus closed the table has its arrows";
}

// A key typed character by character against a keyring that refuses: one offer, one log line,
// and the note that the key is kept in the settings file.
TEST(KeyboardWindow, AProviderKeyTypedKeyByKeyIsOfferedToTheKeyringOnce) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached(library_options(0));
    ASSERT_TRUE(library) << library.error();
    auto keyring = std::make_shared<testing::MemoryCredentialStore>();
    keyring->refuse = "Secret Service: prompt dismissed";
    KeyboardWindow w;
    const auto previous_log = processor::runtime_log_path();
    const std::filesystem::path log = w.dir.path() / "desktop.log";
    processor::set_runtime_log_path(log);
    DesktopServices services;
    services.credentials = keyring;
    ASSERT_TRUE(w.open(*library, services));
    ASSERT_TRUE(w.wait_for_library());
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) {
        h.active_tab = HomeTab::Settings;
        h.settings_page.settings_section = SettingsSection::Providers;
    });
    w.run_frames(6);
    ASSERT_NE(w.find("settings-provider-api-key"), nullptr);
    w.click("settings-provider-api-key");
    w.type("AIzaKeyboardKey0123456789");
    w.run_frames(6);
    EXPECT_EQ(keyring->stores, 0) << "typing offers nothing";
    w.key("enter");
    for (int i = 0; i < 200 && w.home().provider_keys.busy; ++i) w.glfw->run_once(10ms);
    w.run_frames(6);
    EXPECT_EQ(keyring->stores, 1) << "the whole key, once";
    EXPECT_FALSE(w.home().provider_keys.available()) << "a refusing keyring counts as absent";
    EXPECT_NE(w.text_of("settings-section-panel").find(std::string(kKeyringRefusedNote)), std::string::npos);
    const std::string text = testing::read_text(log);
    std::size_t lines = 0;
    for (std::size_t at = text.find("provider key updated"); at != std::string::npos;
         at = text.find("provider key updated", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(text.find("AIzaKeyboardKey"), std::string::npos) << "the key is never logged";
    processor::set_runtime_log_path(previous_log.value_or(std::filesystem::path()));
}

}  // namespace
}  // namespace orvane::desktop
