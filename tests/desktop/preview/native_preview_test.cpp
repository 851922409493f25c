/*
 * Exercises the native video preview from its pure helpers up to whole paints in a test window.
 * The helpers cover the hover slot text, control timeouts, host frame clipping, time conversion
 * and source keys. The paint tests use a fixture that installs a fake player factory, draws one
 * canvas with a hand-set clock, and then inspects the host and the player. State such as the
 * source key, hover slot and pending play request lives on the host between paints, so the
 * sequence of paints matters.
 */
#include "desktop/preview/native_preview.hpp"

#include "platform/preview_host.hpp"
#include "support/fake_preview_player.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/paint.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using platform::PreviewControlsStyle;
using platform::PreviewHost;
using testing::FakePreviewPlayer;

// A slot is two floating point coordinates and an unsigned integer, joined by bars. The integer
// may have a plus sign and leading zeros, but a minus, a space, trailing text or a missing digit
// rejects the whole slot.
TEST(NativePreviewHover, SlotParsesStrictly) {
    struct Case {
        const char* slot;
        std::optional<PreviewHoverState> state;
    } cases[] = {
        {"10|20|5", PreviewHoverState{10, 20, 5}},
        {"-1.5|2e1|+5", PreviewHoverState{-1.5, 20, 5}},
        {"1|2|0005", PreviewHoverState{1, 2, 5}},
        {"1|2|+", std::nullopt},
        {"1|2|-3", std::nullopt},
        {"1|2|-", std::nullopt},
        {"1|2| 5", std::nullopt},
        {"1|2|5x", std::nullopt},
        {"1|2|", std::nullopt},
        {"1|2", std::nullopt},
        {"", std::nullopt},
        {"x|2|5", std::nullopt},
        // 2^128 - 1 still reads (and saturates), 2^128 overflows.
        {"1|2|340282366920938463463374607431768211455", PreviewHoverState{1, 2, std::numeric_limits<std::uint64_t>::max()}},
        {"1|2|340282366920938463463374607431768211456", std::nullopt},
        {"1|2|18446744073709551616", PreviewHoverState{1, 2, std::numeric_limits<std::uint64_t>::max()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(parse_native_preview_hover(c.slot), c.state);
    }
    // 0.1 + 0.2 needs 17 significant digits to read back equal, and -1e-300 would turn into zero
    // if written with a fixed number of decimals.
    const PreviewHoverState odd{0.1 + 0.2, -1e-300, 42};
    EXPECT_EQ(parse_native_preview_hover(format_native_preview_hover(odd)), odd) << "coordinates read back exactly";
}

// Both limits are exclusive: the controls go away at the exact millisecond the limit is reached.
TEST(NativePreviewHover, ControlsStayFor1600MsInsideAnd700Outside) {
    EXPECT_TRUE(native_preview_controls_wanted(1599, true));
    EXPECT_FALSE(native_preview_controls_wanted(1600, true));
    EXPECT_TRUE(native_preview_controls_wanted(699, false));
    EXPECT_FALSE(native_preview_controls_wanted(700, false));
}

// The frame is the bounds cut by both the clip and the window content. Scrolled partly out, y runs
// from -50 to 150 and is cut at 0, which leaves a height of 150. With nothing left to show, the
// height becomes 0 instead of negative and the origin stays where it was.
TEST(NativePreviewFrame, HostCoversTheVisiblePartOnly) {
    const ui::Size content{800, 600};
    struct Case {
        const char* name;
        ui::Bounds bounds, clip, frame;
    } cases[] = {
        {"inside", {10, 20, 300, 200}, {0, 0, 800, 600}, {10, 20, 300, 200}},
        {"scrolled partly out", {10, -50, 300, 200}, {0, 0, 800, 400}, {10, 0, 300, 150}},
        {"entirely outside the scroll area", {10, 500, 300, 200}, {0, 0, 800, 400}, {10, 500, 300, 0}},
        {"below the window", {10, 500, 300, 200}, {-1e9f, -1e9f, 2e9f, 2e9f}, {10, 500, 300, 100}},
        {"left of the window", {-40, 10, 100, 50}, {-1e9f, -1e9f, 2e9f, 2e9f}, {0, 10, 60, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native_preview_host_frame(c.bounds, c.clip, content), c.frame);
    }
}

// Playback time is in seconds and the result in milliseconds: 0.0005 s is 0.5 ms and gives 1,
// where rounding half to even would give 0. An invalid, negative or infinite time falls back to
// the start of a ready source, and without such a source there is no result.
TEST(NativePreviewTime, PositionRoundsHalfAwayAndFallsBackToTheStart) {
    // The source holds a path, a start in whole seconds and an autoplay flag, so the fallback here
    // is 7 * 1000 = 7000 ms. The huge start further down must saturate, as that product would
    // overflow 64 bits.
    const auto ready = PreviewSourceState::ready({"/v.mp4", 7, false});
    struct Case {
        const char* name;
        platform::PreviewPlaybackTime time;
        PreviewSourceState source;
        std::optional<std::uint64_t> ms;
    } cases[] = {
        {"valid", {1.2345, true}, ready, 1235},
        {"half away", {0.0005, true}, ready, 1},
        {"indefinite", {3.0, false}, ready, 7000},
        {"negative", {-1.0, true}, ready, 7000},
        {"not finite", {std::numeric_limits<double>::infinity(), true}, ready, 7000},
        {"saturates", {1e300, true}, ready, std::numeric_limits<std::uint64_t>::max()},
        {"no source", {2.0, false}, {}, std::nullopt},
        {"unavailable", {2.0, false}, PreviewSourceState::unavailable("x"), std::nullopt},
        {"huge start", {0, false}, PreviewSourceState::ready({"/v.mp4", std::numeric_limits<std::uint64_t>::max(), false}),
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native_preview_time_ms(c.time, c.source), c.ms);
    }
}

// An empty error text is still a text and is returned unchanged; the fallback sentence needs a
// missing optional.
TEST(NativePreviewTexts, ErrorFallbackOnlyForNoText) {
    EXPECT_EQ(resolve_native_preview_error(std::nullopt), "Native video preview failed to load the source.");
    EXPECT_EQ(resolve_native_preview_error(std::string()), "");
    EXPECT_EQ(resolve_native_preview_error(std::string("unrecognized file format")), "unrecognized file format");
    EXPECT_EQ(native_preview_source_key("/a#b.mp4", 12), "/a#b.mp4#12");
}

// A window whose only element is a preview canvas at (100, 100), 320 x 180, painted at `now`.
struct PreviewWindow {
    ui::TestAppContext cx;
    NativePreviewRequest request;
    // Fake clock in milliseconds. Paints take their time from here, so hover ages change just when
    // a test moves it.
    std::uint64_t now = 5'000'000;
    // Not owned: it points into the unique_ptr handed out by the factory, and stays null until a
    // paint first needs a player.
    FakePreviewPlayer* player = nullptr;
    int players_made = 0;
    ui::Window* window = nullptr;

    // The factory has to be in place before a paint asks for a player. Its lambda and the canvas
    // callback both capture this object by pointer, so the fixture must stay at one address while
    // the window lives.
    PreviewWindow() {
        platform::set_preview_player_factory([this](ui::Window&) {
            auto made = std::make_unique<FakePreviewPlayer>();
            player = made.get();
            ++players_made;
            return made;
        });
        window = &cx.open_window([this](ui::Window& w, ui::App&) {
            return ui::div().size_full().child(ui::canvas([this, &w](const ui::Bounds& b, ui::Painter& p) {
                                                   paint_native_preview_at(request, b, w, p, now);
                                               })
                                                   .absolute()
                                                   .left(ui::px(100))
                                                   .top(ui::px(100))
                                                   .w(ui::px(320))
                                                   .h(ui::px(180)));
        });
    }
    // The factory is global and captures this fixture, so leaving it set would give the next test
    // a dangling pointer. The body runs before the members are destroyed, so the window is still
    // there to detach from.
    ~PreviewWindow() {
        platform::set_preview_player_factory(nullptr);
        platform::detach_native_preview_host(*window);
    }
    PreviewHost& host() { return *platform::native_preview_host(*window); }
    // Set the volume, clock, pointer or host slots before calling this, because the draw reads
    // them at once.
    void paint(const PreviewSourceState& source) {
        request.source = source;
        cx.draw();
    }
    // Counts load calls since the player was made by their prefix, so the total never goes down.
    // It needs a player, hence a ready source painted earlier.
    size_t loads() const {
        size_t n = 0;
        for (const auto& c : player->calls) n += c.rfind("load ", 0) == 0;
        return n;
    }
};

TEST(NativePreviewPaint, LoadsOncePerSourceKeyAndReloadsAfterHiding) {
    PreviewWindow w;
    EXPECT_TRUE(w.host().hidden) << "the first paint makes the host, hidden";
    EXPECT_EQ(w.players_made, 0);

    w.request.volume = 0.25f;
    const auto at12 = PreviewSourceState::ready({"/videos/a#1.mp4", 12, false});
    w.paint(at12);
    // Same path and start give the same key, so this second paint must not load again.
    w.paint(at12);
    ASSERT_NE(w.player, nullptr);
    EXPECT_EQ(w.loads(), 1u);
    EXPECT_EQ(w.player->calls.front(), "load /videos/a#1.mp4 12 volume 0.250000") << "the volume is given with the load";
    EXPECT_EQ(w.host().source_key, "/videos/a#1.mp4#12");
    EXPECT_FALSE(w.host().hidden);
    EXPECT_EQ(w.host().frame, (ui::Bounds{100, 100, 320, 180}));
    EXPECT_EQ(w.player->output_size, (ui::Size{320, 180}));
    EXPECT_TRUE(w.player->has_video_output());
    EXPECT_EQ(w.player->rate(), 0) << "no autoplay";

    // Moving the start from 12 to 13 changes the key, which is enough to reload the same file.
    // Autoplay is not part of the key.
    w.paint(PreviewSourceState::ready({"/videos/a#1.mp4", 13, true}));
    EXPECT_EQ(w.loads(), 2u);
    EXPECT_EQ(w.player->start_seconds, 13u);
    EXPECT_GT(w.player->rate(), 0) << "autoplay";

    w.paint(PreviewSourceState::unavailable("Video source unavailable."));
    EXPECT_TRUE(w.host().hidden);
    // Clearing the key is what makes the next paint load again, although path and start are the
    // same as before hiding.
    EXPECT_FALSE(w.host().source_key);
    EXPECT_FALSE(w.player->has_source());
    w.paint(PreviewSourceState::ready({"/videos/a#1.mp4", 13, false}));
    EXPECT_EQ(w.loads(), 3u) << "a hidden preview loads and seeks again";
    EXPECT_EQ(w.players_made, 1) << "the player is reused";
}

// A request of "1" resumes playing and "0" stays paused; both are consumed along with the snapshot
// file. "10" matches neither, so the request and the file are left alone, which shows that the
// whole text is compared and not its first character.
TEST(NativePreviewPaint, PendingPlayRequestResumesAndDeletesTheSnapshot) {
    auto dir = testing::make_test_dir();
    PreviewWindow w;
    const auto source = PreviewSourceState::ready({"/videos/a.mp4", 3, false});
    w.paint(source);
    struct Case {
        const char* request;
        bool resumes;
        double rate;
    } cases[] = {{"1", true, 1}, {"0", true, 0}, {"10", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Starting from rate 0 means a rate of 1 can come from nothing but the request.
        w.player->pause();
        const fs::path png = dir.path() / "snap.png";
        ASSERT_TRUE(write_file_atomically(png, "png"));
        w.host().snapshot_path = png.string();
        w.host().play_request = c.request;
        w.paint(source);
        // The key is unchanged since the paint before the loop, so resuming acts on the loaded
        // source without a reload.
        EXPECT_EQ(w.loads(), 1u);
        EXPECT_EQ(w.player->rate(), c.rate);
        EXPECT_EQ(fs::exists(png), !c.resumes);
        EXPECT_EQ(w.host().play_request.has_value(), !c.resumes);
    }
}

// The canvas spans x 100 to 420 and y 100 to 280, which decides what counts as inside below. Each
// paint compares the pointer with the position kept in the host's hover slot and ages the last
// move against the fixture's clock.
TEST(NativePreviewPaint, ControlsFollowThePointerAndFade) {
    PreviewWindow w;
    const auto source = PreviewSourceState::ready({"/videos/a.mp4", 0, false});
    w.cx.mouse_move({200, 150});  // inside
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::Inline) << "a first reading counts as a move";
    // The pointer rests here, so painting by itself must not renew the time of the last move.
    w.now += 1599;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::Inline);
    w.now += 1;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::None) << "1.6 s after the last move inside";
    w.cx.mouse_move({200.4f, 150});
    w.now += 10;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::None) << "half a point is no move";
    // A shift of 30 points counts as a move and restarts the age at the current clock, the base
    // for the 699 and 700 ms checks that follow.
    w.cx.mouse_move({230, 150});
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::Inline);

    w.cx.mouse_move({600, 500});  // outside: no move counts, the last one ages
    w.now += 699;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::Inline);
    w.now += 1;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::None);

    // The pointer is still outside and the last move has expired, so the controls can come back
    // just because the slot fails to parse.
    w.host().hover_state = "garbage";
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::Inline) << "an unreadable slot counts as a move";

    // The clock has not advanced since the controls reappeared, so it is the flag and not a
    // timeout that hides them.
    w.request.track_hover = false;
    w.paint(source);
    EXPECT_EQ(w.player->controls_style(), PreviewControlsStyle::None);
}

TEST(NativePreviewPaint, ReadsTimeThroughTheWindowsPlayer) {
    PreviewWindow w;
    const auto source = PreviewSourceState::ready({"/videos/a.mp4", 7, false});
    ui::TestAppContext other;
    // This window has no preview canvas, so no host is ever attached to it.
    ui::Window& empty = other.open_window([](ui::Window&, ui::App&) { return ui::div(); });
    EXPECT_EQ(read_native_preview_time_ms(source, empty), std::nullopt) << "no host";
    // The source is ready with a start of 7, yet there is no result: falling back to the start
    // needs a player to ask first.
    EXPECT_EQ(read_native_preview_time_ms(source, *w.window), std::nullopt) << "no player yet";
    w.paint(source);
    w.player->time = {1.2345, true};
    EXPECT_EQ(read_native_preview_time_ms(source, *w.window), 1235u);
    // With a player present, an invalid time gives the start, 7 s as 7000 ms.
    w.player->time = {0, false};
    EXPECT_EQ(read_native_preview_time_ms(source, *w.window), 7000u);
}

}  // namespace
}  // namespace orvane::desktop
