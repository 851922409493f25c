// Runs under xvfb-run: clips of the Saved Cuts page's timeline dragged with pointer events that
// go through the window's hit testing, as a pointer's do, the order read back from the
// database. Saves "cut-clip-drag-moving.png" (the copy under the pointer over its drop slot).
#include "desktop/library_window.hpp"

#include "desktop/app.hpp"
#include "desktop/cuts/cuts_render.hpp"
#include "desktop/home/home.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "support/fixture_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace saved_cuts = processor::persistence::videos::saved_cuts;

// The same id writes the cut and reads it back, so stored_order cannot pick up another cut of the
// library.
constexpr const char* kCutId = "cut-9999-drag";

// The library window plus the pointer input for a drag. Each event goes to the window and is
// followed by at least one frame, so that the state and layout read next reflect it. db must be
// set before stored_order is used.
struct DragWindow : testing_support::LibraryWindow {
    std::string db;

    DragWindow() : LibraryWindow("orvane-cut-drag-window-") {}
    template <class F>
    bool wait_for(F&& done) {
        // The condition is asked once more after the wait, so a timeout shows as false and fails
        // the caller's assertion.
        run_until(done, std::chrono::seconds(30));
        return done();
    }
    [[nodiscard]] const CutDraft& draft() { return home().cuts.cut_draft; }
    // Gives empty bounds while the card is not in the tree, so a width above zero tells that it
    // has been laid out. The index is looked up in the draft's present order, so after a reorder
    // the same i can mean another clip.
    [[nodiscard]] ui::Bounds card(std::size_t i) {
        const ui::Element* e = find(cut_clip_card_id("cuts-timeline", draft().clips.at(i).clip_id));
        return e != nullptr ? e->layout().bounds : ui::Bounds{};
    }
    void move(ui::Point p) {
        main.window->dispatch_mouse_move(p);
        run_frames(1);
    }
    void press(ui::Point p) {
        main.window->dispatch_mouse_down(ui::MouseButton::Left, p, {}, 1);
        run_frames(1);
    }
    void release(ui::Point p) {
        main.window->dispatch_mouse_up(ui::MouseButton::Left, p, {});
        run_frames(2);
    }
    //! Moves in steps of at most 12 px, as a pointer reports a drag.
    void glide(ui::Point from, ui::Point to) {
        // The longer axis sets the number of moves: 120 by 24 pixels gives 10 moves of 12 by 2.4.
        // At least one is made, which also avoids a division by zero when the points coincide. The
        // start itself is not sent, so the pointer must already be there.
        const float dx = to.x - from.x, dy = to.y - from.y;
        const int steps = std::max(1, static_cast<int>(std::max(std::abs(dx), std::abs(dy)) / 12));
        for (int i = 1; i <= steps; ++i) {
            move({from.x + dx * static_cast<float>(i) / static_cast<float>(steps),
                  from.y + dy * static_cast<float>(i) / static_cast<float>(steps)});
        }
    }
    //! The stored cut's clip labels, in play order.
    [[nodiscard]] std::vector<std::string> stored_order() const {
        std::vector<std::string> out;
        auto cut = saved_cuts::load_saved_cut(db, std::nullopt, kCutId);
        // A failed load and a missing cut both give an empty list, which matches no expected
        // order, so a caller that polls simply tries again.
        if (!cut || !*cut) return out;
        for (const auto& clip : (*cut)->clips) out.push_back(clip.source_label.value_or(""));
        return out;
    }
    [[nodiscard]] std::vector<std::string> draft_order() {
        std::vector<std::string> out;
        for (const auto& clip : draft().clips) out.push_back(clip.source_label.value_or(""));
        return out;
    }
};

// Makes an eight-second clip around an event: 3 seconds before it and 5 after. With start 10 the
// event is at 13 and the clip runs from 10 to 18. The five numbers describe one range and must be
// changed together.
saved_cuts::SavedCutClipInput clip_of(const testing::FixtureVideo& video, std::string label, double start) {
    saved_cuts::SavedCutClipInput clip;
    clip.source_surface = "video_library";
    clip.source_label = std::move(label);
    clip.source_video_id = video.video_id;
    clip.source_run_id = video.latest_run().run_id;
    clip.source_path = video.input_path;
    clip.event_offset_seconds = start + 3;
    clip.before_seconds = 3;
    clip.after_seconds = 5;
    clip.start_offset_seconds = start;
    clip.end_offset_seconds = start + 8;
    return clip;
}

TEST(CutClipDragWindow, ADragReordersAndStoresAReleaseAnywhereEndsItAndEscapeCancelsIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto shared = testing::fixture_library_cached(options);
    ASSERT_TRUE(shared) << shared.error();

    // A copy of the shared library's database, with its artifacts linked, takes the new order.
    DragWindow w;
    // This value keeps the fixture's videos, but its paths lead into the window's own directory,
    // so the reorder is not written to the cached database.
    testing::FixtureLibrary library = *shared;
    library.data_dir = w.dir.path() / "library" / "orvane";
    fs::create_directories(library.database_path().parent_path());
    // In WAL mode recent commits may still sit only in the "-wal" file, so the main file alone
    // could lack rows.
    for (const char* suffix : {"", "-wal"}) {
        const fs::path from = shared->database_path().string() + suffix;
        if (fs::exists(from)) fs::copy_file(from, library.database_path().string() + suffix);
    }
    fs::create_directory_symlink(shared->artifact_root(), library.artifact_root());
    w.db = library.database_path().string();
    {
        saved_cuts::SavedCutInput cut;
        cut.cut_id = kCutId;
        cut.name = "Drag session";
        const char* labels[] = {"A", "B", "C", "D"};
        for (std::size_t i = 0; i < 4; ++i) {
            cut.clips.push_back(clip_of(library.videos[i], labels[i], 10.0 + 10 * static_cast<double>(i)));
        }
        ASSERT_TRUE(saved_cuts::upsert_saved_cut(w.db, std::nullopt, std::move(cut)));
    }
    ASSERT_TRUE(w.open(library));
    bind_shell_keys(w.app);
    w.change([](DesktopHome& h, ui::Context<DesktopHome>&) { h.set_home_tab(HomeTab::Cuts); });
    ASSERT_TRUE(w.wait_for([&] { return w.draft().saved_cut_id == std::optional<std::string>(kCutId); }))
        << "the newest cut opens by itself";
    ASSERT_TRUE(w.wait_for([&] { return w.draft().timeline_bounds.has_value() && w.card(3).width > 0; }));
    w.run_frames(4);
    ASSERT_EQ(w.draft_order(), (std::vector<std::string>{"A", "B", "C", "D"}));

    // A onto the gap between C and D: the copy follows every move over the strip.
    const ui::Point grab = w.card(0).center();
    // Just inside D's left edge, level with the grab point. Drop slots count the gaps of the old
    // order, so slot 3 is the one before D. Taking A out moves B and C one place left, and A ends
    // at index 2: B, C, A, D.
    const ui::Point drop{w.card(3).x + 8, grab.y};
    w.move(grab);
    w.press(grab);
    w.glide(grab, drop);
    ASSERT_TRUE(w.draft().drag_source) << "the press became a drag";
    EXPECT_EQ(w.draft().drop_target, 3u);
    const ui::Element* copy = w.find("cuts-drag-overlay");
    ASSERT_NE(copy, nullptr);
    EXPECT_NEAR(copy->layout().bounds.x, drop.x - kCutDragGrabOffset.x, 1) << "the copy stays with the pointer";
    EXPECT_NEAR(copy->layout().bounds.y, drop.y - kCutDragGrabOffset.y, 1);
    EXPECT_TRUE(w.main.window->is_hovered("cuts-timeline-strip")) << "the copy under the pointer takes no hit";
    w.save("cut-clip-drag-moving.png");
    w.release(drop);
    EXPECT_FALSE(w.draft().drag_source);
    EXPECT_EQ(w.find("cuts-drag-overlay"), nullptr) << "the release ended the drag";
    EXPECT_EQ(w.draft_order(), (std::vector<std::string>{"B", "C", "A", "D"}));
    // The draft already has the new order when the release has been handled, while the write may
    // finish later, so the database is polled.
    ASSERT_TRUE(w.wait_for([&] { return w.stored_order() == std::vector<std::string>{"B", "C", "A", "D"}; }))
        << "the new order is stored";

    // With the button up nothing drags; a later click applies no drop slot left behind.
    w.glide(drop, w.card(3).center());
    EXPECT_FALSE(w.draft().drag_source);
    EXPECT_FALSE(w.draft().drop_target);
    w.run_frames(30);  // past the clicks ignored after a drag
    w.click(cut_clip_card_id("cuts-timeline", w.draft().clips[3].clip_id));
    EXPECT_EQ(w.draft_order(), (std::vector<std::string>{"B", "C", "A", "D"}));
    EXPECT_EQ(w.draft().current_clip, 3u);

    // Dragged over the strip, then released above it over the preview: the drag ends there.
    const ui::Point from = w.card(0).center();
    w.move(from);
    w.press(from);
    w.glide(from, {w.card(2).center().x, from.y});
    ASSERT_TRUE(w.draft().drag_source);
    const ui::Element* preview = w.find("cuts-split-handle");
    ASSERT_NE(preview, nullptr);
    // Sixty pixels above the split handle lies outside the timeline strip. The drag crosses the
    // strip first, so a drop slot kept from there would show up as a changed order after the
    // release.
    const ui::Point outside{preview->layout().bounds.center().x, preview->layout().bounds.y - 60};
    w.glide({w.card(2).center().x, from.y}, outside);
    EXPECT_FALSE(w.draft().drop_target) << "no drop slot outside the strip";
    EXPECT_NE(w.find("cuts-drag-overlay"), nullptr) << "the copy follows the pointer over the page";
    w.release(outside);
    EXPECT_FALSE(w.draft().drag_source);
    EXPECT_FALSE(w.draft().pressed_clip);
    EXPECT_EQ(w.find("cuts-drag-overlay"), nullptr);
    EXPECT_EQ(w.draft_order(), (std::vector<std::string>{"B", "C", "A", "D"}));

    // Escape while dragging: the copy goes, nothing moves, and the release clicks no card.
    w.run_frames(30);
    const ui::Point again = w.card(1).center();
    w.move(again);
    w.press(again);
    // C is dragged to D's right edge, away from its own place, so an Escape that dropped the clip
    // instead of cancelling could show in the order checked at the end.
    w.glide(again, {w.card(3).right() - 4, again.y});
    ASSERT_TRUE(w.draft().drag_source);
    ASSERT_TRUE(w.glfw->press_key(*w.main.window, "escape"));
    w.run_frames(2);
    EXPECT_FALSE(w.draft().drag_source);
    EXPECT_EQ(w.find("cuts-drag-overlay"), nullptr);
    w.glide({w.card(3).right() - 4, again.y}, w.card(1).center());
    EXPECT_FALSE(w.draft().drag_source) << "the held button drags no more";
    // Clicks are ignored for a while after a drag. Waiting that out means the release below does
    // nothing because its press was cancelled, and not because it came too soon.
    w.run_frames(30);
    // Taken before the release, so that a click on C's card that started or changed playback would
    // show as a difference.
    const auto playing = w.draft().playing_clip;
    w.release(w.card(1).center());
    EXPECT_EQ(w.draft().playing_clip, playing) << "the cancelled press clicks nothing";
    EXPECT_EQ(w.draft().current_clip, 1u) << "the press had selected its card";
    EXPECT_EQ(w.draft_order(), (std::vector<std::string>{"B", "C", "A", "D"}));
    EXPECT_EQ(w.stored_order(), (std::vector<std::string>{"B", "C", "A", "D"}));
}

}  // namespace
}  // namespace orvane::desktop
