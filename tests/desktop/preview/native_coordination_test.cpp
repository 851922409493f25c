// The frame steps that keep the embedded preview and the maps in step with the main view:
// covers suspend and resume the preview, the volume and load-failure mirrors, the rechecks of
// the verified file, the library map's region and the map pins that become a map-area filter.
#include "desktop/preview/native_coordination.hpp"
#include "desktop/tools/detected_names.hpp"

#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/refresh.hpp"
#include "desktop/media_paths.hpp"
#include "platform/fake_map_view.hpp"
#include "platform/map_view.hpp"
#include "platform/preview_host.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fake_preview_player.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using core::service::locations::EffectiveVideoLocation;
using platform::NativeMapSlot;
using platform::PreviewHost;
using testing::FakeMapView;
using testing::FakePreviewPlayer;
using namespace orvane::ui;

// Tests the per-frame steps that tie the main view's state to the native preview player and the
// map, with fakes for both. PreviewPage opens the main window and lets a full draw run the steps,
// while Coordination holds a bare view and calls the steps before and after layout itself. A test
// changes the view, or what a fake reports, runs a frame, and then reads the view, the preview
// host, the player's logged calls or the settings file. The pin tests also call the filter rule
// directly. The player factory, map view and pin queue live outside the fixtures, so each fixture
// clears what it uses when it ends.
void show_newer_update(DesktopHome& h) {
    h.updates.show_update_details = true;
    h.updates.available_update = UpdateCheckLatestRelease{};
    h.updates.available_update->version = "2999.1.0";
}

// Counts the logged calls that begin with the given text. Because the match is at the start, "load
// " does not count an "unload" as well.
std::size_t count_calls(const FakePreviewPlayer& player, std::string_view call) {
    std::size_t n = 0;
    for (const auto& c : player.calls) n += c.rfind(call, 0) == 0;
    return n;
}

// The main window on the Videos page with a selected video whose file exists, previewed through
// a fake player; the snapshots go to a private runtime folder.
struct PreviewPage {
    // The folder comes first because the runtime variable and the clip path are built from it, and
    // so that it is removed after the members that use it are gone.
    TempDir dir = testing::make_test_dir("orvane-coordination-");
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    TestAppContext t{Size{1152, 900}};
    Entity<DesktopHome> home;
    // Not owned: the factory gives the player away and keeps this pointer to the last one made.
    FakePreviewPlayer* player = nullptr;
    fs::path clip = dir.path() / "clip one.mp4";

    PreviewPage() {
        fs::create_directories(dir.path() / "run");
        EXPECT_TRUE(write_file_atomically(clip, "not decoded here"));
        // The factory has to be in place before the main window opens, since the page's painter
        // asks it for a player while drawing.
        platform::set_preview_player_factory([this](Window&) {
            auto made = std::make_unique<FakePreviewPlayer>();
            player = made.get();
            return made;
        });
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "orvane");
        DesktopPlatform platform;
        // The app's request for a window is answered with the test context's own window, so the
        // real root view is drawn without a desktop.
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        settle();
        // The selection and a ready source are written straight into the view, so a live preview
        // needs neither a library row nor a decodable file. The 3 becomes part of the source key
        // that later checks compare.
        update([&](DesktopHome& h) {
            h.selected_video_id = "vid-1";
            h.selected_run_id = "run-1";
            h.selected_video_details = core::service::VideoDetails{};
            h.selected_video_details->video_id = "vid-1";
            h.selected_video_details->run_id = "run-1";
            h.selected_video_details->input_path = clip.string();
            h.preview_source = PreviewSourceState::ready({clip.string(), 3, false});
        });
    }
    ~PreviewPage() {
        // A preview on screen keeps the window polling; without it the window goes idle.
        update([](DesktopHome& h) { h.preview_source = PreviewSourceState{}; });
        settle();
        // The factory captured this fixture, so it must be cleared before the fixture dies, or a
        // later window would call into a dead object.
        platform::set_preview_player_factory(nullptr);
        platform::detach_native_preview_host(t.window());
    }
    // Gives direct access without a redraw. Changes that a frame should act on go through update()
    // instead.
    DesktopHome& read() { return const_cast<DesktopHome&>(home.read(t.app())); }
    PreviewHost& host() { return *platform::native_preview_host(t.window()); }
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            // The notify marks the view as changed, and the draw after it runs the frame steps, so
            // on return a test can check their outcome.
            cx.notify();
        });
        t.draw();
    }
    void settle() { EXPECT_TRUE(testing::settle_window(t)); }
};

//! Whether the live video layer draws the texture `texture`.
bool draws_texture(const Element* e, std::uintptr_t texture) {
    // A layer that is absent counts as not drawing the texture, so a false result can also mean
    // that there is no live layer.
    if (e == nullptr) return false;
    if (e->image_source().texture == texture) return true;
    for (const auto& child : e->children()) {
        if (draws_texture(&child, texture)) return true;
    }
    return false;
}

// A selected video's frame shows while paused as soon as the player has decoded it, and a
// newly selected video never shows the previous one's frame meanwhile.
TEST(PreviewFrames, ANewSourceShowsItsOwnDecodedFrameWhilePausedAndNeverTheLastOnes) {
    PreviewPage p;
    ASSERT_NE(p.player, nullptr);
    // The first frame's check of the shown file answers before the selection changes.
    ASSERT_TRUE(testing::settle_window_free([&] {
        p.t.draw();
        return !p.read().source_check.source_check_receiver;
    }));
    EXPECT_FALSE(draws_texture(p.t.find("preview-video"), 11)) << "nothing decoded yet";
    // The texture numbers 11 and 12 are what tells the first clip's frame from the second's.
    p.player->decode_frame({11, {320, 180}}, p.t.window());
    p.t.draw();
    EXPECT_TRUE(draws_texture(p.t.find("preview-video"), 11));
    EXPECT_EQ(p.player->rate(), 0) << "paused";

    const fs::path other = p.dir.path() / "clip two.mp4";
    ASSERT_TRUE(write_file_atomically(other, "another recording"));
    p.update([&](DesktopHome& h) {
        h.selected_video_details->input_path = other.string();
        h.preview_source = PreviewSourceState::ready({other.string(), 0, false});
    });
    // The host must already have moved on to the second file. Otherwise the missing texture below
    // would say nothing about the new source.
    ASSERT_EQ(p.host().source_key, native_preview_source_key(other.string(), 0));
    EXPECT_FALSE(draws_texture(p.t.find("preview-video"), 11)) << "not the previous video's picture";
    p.player->decode_frame({12, {320, 180}}, p.t.window());
    p.t.draw();
    EXPECT_TRUE(draws_texture(p.t.find("preview-video"), 12));
}

TEST(PreviewCover, ACoverSuspendsTheLivePreviewWithItsStillAndTheUncoveredPainterResumes) {
    struct Case {
        const char* cover;
        std::function<void(DesktopHome&, bool open)> set;
        bool playing;
        // The play request expected while covered: "1" when the preview was playing, "0" when it
        // was paused. It is what the resume goes by.
        const char* flag;
    };
    const Case cases[] = {
        {"a popover over a playing preview",
         [](DesktopHome& h, bool open) {
             open ? h.open_popovers.open("shared-event-popover") : h.open_popovers.close_all();
         },
         true, "1"},
        {"the Details dialog over a paused preview", [](DesktopHome& h, bool open) { h.details_modal_open = open; },
         false, "0"},
        {"the Larger Preview over a playing preview",
         [](DesktopHome& h, bool open) { h.larger_preview_modal_open = open; }, true, "1"},
        {"the open scan overlay over a playing preview",
         [](DesktopHome& h, bool open) {
             h.scan.scan_overlay_state = open ? ScanOverlayState::Expanded : ScanOverlayState::Hidden;
         },
         true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cover);
        PreviewPage p;
        ASSERT_NE(p.player, nullptr) << "the page's painter made the player";
        ASSERT_EQ(p.host().source_key, native_preview_source_key(p.clip.string(), 3));
        if (c.playing) p.player->play();
        ASSERT_NE(p.t.find("preview-video"), nullptr) << "live before the cover";

        p.update([&](DesktopHome& h) { c.set(h, true); });
        PreviewHost& host = p.host();
        EXPECT_EQ(p.player->rate(), 0) << "paused under the cover";
        EXPECT_EQ(host.play_request, c.flag);
        EXPECT_TRUE(host.hidden);
        ASSERT_TRUE(host.snapshot_path);
        // The path is copied because the host drops its own on resume, and the file's removal is
        // checked after that.
        const fs::path still(*host.snapshot_path);
        EXPECT_TRUE(fs::exists(still));
        EXPECT_EQ(still.parent_path(), p.dir.path() / "run" / "orvane" / "preview-snapshots");
        // The name is built with number 0 and its last six characters are cut off, so the
        // comparison covers the part made from the source key and not the tail, which can differ
        // from still to still.
        const std::string safe_key = platform::preview_snapshot_file_name(*host.source_key, 0);
        EXPECT_EQ(still.filename().string().rfind(safe_key.substr(0, safe_key.size() - 6), 0), 0u)
            << still.filename() << " starts with the safe source key";
        EXPECT_EQ(p.t.find("preview-video"), nullptr) << "the page shows the still, not the live layer";
        // The page finds the still by file path and start value, so both must match what the host
        // was suspended with.
        EXPECT_EQ(find_native_preview_snapshot(p.t.window(), {p.clip.string(), 3}), *host.snapshot_path);

        // Changes nothing and just draws one more frame under the cover, to show that a suspended
        // preview is not captured again.
        p.update([](DesktopHome&) {});
        EXPECT_EQ(count_calls(*p.player, "snapshot "), 1u)
            << "one still per suspension, not one per frame";

        p.update([&](DesktopHome& h) { c.set(h, false); });
        // A preview that was paused before the cover has to stay paused, so the rate is compared
        // with the case's own flag and not just with "playing".
        EXPECT_EQ(p.player->rate() > 0, c.playing) << "the painter resumes only what played";
        EXPECT_FALSE(p.host().play_request);
        EXPECT_FALSE(p.host().hidden);
        EXPECT_FALSE(p.host().snapshot_path);
        EXPECT_FALSE(fs::exists(still)) << "the still goes with the suspension";
        EXPECT_NE(p.t.find("preview-video"), nullptr);
    }
}

TEST(PreviewCover, TabChangesAndTheUpdatePanelHideWithoutAStill) {
    struct Case {
        const char* what;
        std::function<void(DesktopHome&)> change;
        bool page_shows_preview;
    };
    const Case cases[] = {
        {"a tab change", [](DesktopHome& h) { h.set_home_tab(HomeTab::Settings); }, false},
        // The live preview is let go; the Saved Cuts page's own player loads the source anew.
        {"a tab change to another preview page", [](DesktopHome& h) { h.set_home_tab(HomeTab::Cuts); }, true},
        {"the update panel", show_newer_update, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewPage p;
        ASSERT_NE(p.player, nullptr);
        // The preview plays first, so that a wrongly taken suspension would leave a play request
        // behind and be noticed below.
        p.player->play();
        p.update(c.change);
        EXPECT_EQ(count_calls(*p.player, "snapshot "), 0u);
        EXPECT_EQ(count_calls(*p.player, "unload"), 1u) << "the live preview is torn down";
        EXPECT_FALSE(p.host().play_request) << "no suspended state to resume";
        EXPECT_FALSE(p.read().tab_changed) << "the change is taken once";
        if (c.page_shows_preview) {
            // One load came from the Videos page and one from Saved Cuts. Both are in the same log
            // as the single unload, so the player object was kept and only its source was let go
            // and loaded again.
            EXPECT_EQ(count_calls(*p.player, "load "), 2u);
            EXPECT_EQ(p.host().source_key, native_preview_source_key(p.clip.string(), 3));
            EXPECT_EQ(p.player->rate(), 0) << "the reloaded source waits for the user";
            EXPECT_FALSE(p.host().hidden);
        } else {
            EXPECT_FALSE(p.player->has_source()) << "the source is let go";
            EXPECT_FALSE(p.host().source_key);
            EXPECT_TRUE(p.host().hidden);
        }
    }
}

TEST(PreviewCover, AStillThatFailsLeavesNoPathButThePreviewStillPauses) {
    PreviewPage p;
    ASSERT_NE(p.player, nullptr);
    p.player->play();
    // The capture fails while the cover is going up. The pause, the hiding and the play request
    // must not depend on it, or sound would go on under the cover and the resume would lose its
    // state.
    p.player->snapshots_fail = true;
    p.update([](DesktopHome& h) { h.open_popovers.open("shared-event-popover"); });
    EXPECT_FALSE(p.host().snapshot_path);
    EXPECT_EQ(p.host().play_request, "1");
    EXPECT_EQ(p.player->rate(), 0);
    EXPECT_TRUE(p.host().hidden);
}

// A bare main view and an empty window, with a fake player in the window's host and a fake map
// view installed; the frame steps are called directly at the manual clock's time.
struct Coordination {
    TempDir dir = testing::make_test_dir("orvane-coordination-");
    testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    TestAppContext t;
    Entity<DesktopHome> home;
    // Owned by the test context, as the player below is owned by the window's host; the fixture
    // just points at both.
    Window* window = nullptr;
    FakePreviewPlayer* player = nullptr;
    FakeMapView map;
    fs::path clip = dir.path() / "clip.mp4";

    Coordination() {
        fs::create_directories(dir.path() / "run");
        EXPECT_TRUE(write_file_atomically(clip, "not decoded here"));
        // The settings file and the database are placed in the temporary folder, so neither the
        // volume writes nor a library refresh touches the user's own data.
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.settings_path = dir.path() / "desktop-settings.json";
            h.database.url = (dir.path() / "library.db").string();
            return h;
        });
        // The window draws an empty element, so no frame step runs except when a test calls it.
        window = &t.open_window([](Window&, App&) { return div(); });
        // The map is a member installed by address, so the destructor has to take it out again.
        // The pin queue is emptied below, because selections left by an earlier test would be
        // taken by the first frame on the map page.
        platform::install_native_map_view(&map);
        auto made = std::make_unique<FakePreviewPlayer>();
        player = made.get();
        platform::ensure_native_preview_host(*window).player = std::move(made);
        (void)platform::take_native_map_pin_selections();
    }
    ~Coordination();
    template <class F>
    auto with(F&& fn) {
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    // Hands out a reference to the view itself and not a copy, so one that a test keeps also shows
    // later changes.
    DesktopHome& h() {
        return *home.update(t.app(), [](DesktopHome& h, Context<DesktopHome>&) { return &h; });
    }
    PreviewHost& host() { return *platform::native_preview_host(*window); }
    //! A live preview of the clip on the Videos page.
    void go_live() {
        with([&](DesktopHome& h, auto&) {
            h.active_tab = HomeTab::Videos;
            h.preview_source = PreviewSourceState::ready({clip.string(), 3, false});
        });
        // The player, the host's key and the view's source are set by hand and must agree. With a
        // different key the host would count as showing another file, and a load failure would not
        // be applied to the view.
        player->load(clip.string(), 3, h().settings.video_preview_volume);
        host().source_key = native_preview_source_key(clip.string(), 3);
        host().hidden = false;
    }
    void frame() {
        with([&](DesktopHome& h, Context<DesktopHome>& cx) {
            // The two halves run in the order of a real frame, but with no layout between them,
            // since these tests look at state and not at elements.
            h.coordinate_native_views_before_layout(*window, cx);
            h.coordinate_native_views_after_layout(*window, cx);
        });
    }
    //! Lets the running source check end and takes its result.
    void finish_source_check() {
        // The check's answer is taken by the drain, not by waiting alone, so each round drains
        // first. The receiver is empty once the result has been applied.
        ASSERT_TRUE(testing::settle_window_free([&] {
            return with([](DesktopHome& h, auto&) {
                drain_source_check_results(h);
                return !h.source_check.source_check_receiver;
            });
        }));
    }
};

Coordination::~Coordination() {
    (void)testing::settle_window_free([&] {
        // A refresh started by a test may still be using the database in the temporary folder. It
        // is drained to its end before the view and the folder go.
        with([](DesktopHome& h, Context<DesktopHome>& cx) { drain_refresh_results(h, cx); });
        return !h().refresh_in_progress;
    });
    platform::install_native_map_view(nullptr);
    platform::detach_native_preview_host(*window);
    (void)platform::take_native_map_pin_selections();
}

TEST(PreviewMirror, TheVolumeReachesTheSettingClampedAndTheFileOncePerMove) {
    Coordination c;
    c.go_live();
    const fs::path file = c.h().settings_path;
    c.player->current_volume = 0.5f;
    c.frame();
    EXPECT_EQ(c.h().settings.video_preview_volume, 0.5f);
    EXPECT_EQ(load_desktop_settings_file(file).video_preview_volume, 0.5f);

    // With the file gone, a write of any kind shows up as the file coming back. The clock then
    // moves one second, past the 500 ms limit on writes, so its absence is not just a delayed
    // save.
    fs::remove(file);
    c.t.advance_clock(std::chrono::seconds(1));
    c.frame();
    EXPECT_FALSE(fs::exists(file)) << "an unchanged volume writes nothing";

    struct Case {
        // Values outside 0 to 1 are moved to the nearer end: 1.7 is stored as 1 and -0.25 as 0.
        // NaN, which no comparison can place in the range, is stored as full volume.
        float reported, stored;
    } cases[] = {{1.7f, 1.0f}, {-0.25f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {0.3f, 0.3f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.reported);
        c.player->current_volume = k.reported;
        c.t.advance_clock(std::chrono::seconds(1));
        c.frame();
        EXPECT_EQ(c.h().settings.video_preview_volume, k.stored);
        EXPECT_EQ(load_desktop_settings_file(file).video_preview_volume, k.stored);
    }

    c.player->current_volume = 0.3f + 1e-8f;
    c.t.advance_clock(std::chrono::seconds(1));
    c.frame();
    EXPECT_EQ(c.h().settings.video_preview_volume, 0.3f) << "a move below the float epsilon is no change";

    // The popover suspends the preview in the next frame, so the 0.9 set below is not taken over
    // and the stored 0.3 stays.
    c.with([](DesktopHome& h, auto&) { h.open_popovers.open("shared-event-popover"); });
    c.player->current_volume = 0.9f;
    c.t.advance_clock(std::chrono::seconds(1));
    c.frame();
    EXPECT_EQ(c.h().settings.video_preview_volume, 0.3f) << "a covered preview is not read";
}

TEST(PreviewMirror, ADragWritesTheFileAtMostEvery500MsAndTheLastValueLands) {
    Coordination c;
    c.go_live();
    const fs::path file = c.h().settings_path;
    c.player->current_volume = 0.1f;
    c.frame();
    ASSERT_EQ(load_desktop_settings_file(file).video_preview_volume, 0.1f);
    // The first write is at 0 ms, and these three moves come at 100, 200 and 300 ms. The setting
    // follows at once, while the file keeps 0.1 because 500 ms have not passed.
    for (float v : {0.2f, 0.3f, 0.4f}) {
        c.t.advance_clock(std::chrono::milliseconds(100));
        c.player->current_volume = v;
        c.frame();
        EXPECT_EQ(c.h().settings.video_preview_volume, v);
    }
    EXPECT_EQ(load_desktop_settings_file(file).video_preview_volume, 0.1f) << "the file waits while the drag goes on";
    // This makes 500 ms since the last write. The volume does not move in this frame, so the
    // waiting value 0.4 has to be remembered as unsaved; a save made just on a change would lose
    // it.
    c.t.advance_clock(std::chrono::milliseconds(200));
    c.frame();
    EXPECT_EQ(load_desktop_settings_file(file).video_preview_volume, 0.4f);
}

TEST(PreviewMirror, AFailedLoadMakesTheSourceUnavailable) {
    // A blank error is treated like a missing one, so the notice does not end in an empty detail.
    struct Case {
        std::optional<std::string> error;
        std::string detail;
    } cases[] = {
        {std::string("unrecognized file format"), "unrecognized file format"},
        {std::string("  "), "Native video preview failed to load the source."},
        {std::nullopt, "Native video preview failed to load the source."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.detail);
        Coordination c;
        c.go_live();
        c.with([](DesktopHome& h, auto&) { h.selected_video_id = "vid-1"; });
        c.player->status = platform::PreviewLoadStatus::Failed;
        c.player->error = k.error;
        c.frame();
        const DesktopHome& h = c.h();
        EXPECT_EQ(h.library_source_error, "Video source unavailable.");
        // The source is reset in the same frame, which is why the player is already unloaded and
        // hidden by the checks below.
        EXPECT_EQ(h.preview_source, PreviewSourceState{});
        ASSERT_TRUE(h.source_check.source_unavailable_notice);
        EXPECT_EQ(h.source_check.source_unavailable_notice->details,
                  "File path: " + c.clip.string() + "\nSource detail: " + k.detail);
        EXPECT_FALSE(h.source_check.source_check_receiver) << "no recheck of a file that failed";
        EXPECT_TRUE(c.host().hidden);
        EXPECT_FALSE(c.player->has_source()) << "no preview page shows it any more";
    }
}

TEST(PreviewMirror, AFailureOfAnotherSourceLeavesTheVerifiedOneAlone) {
    Coordination c;
    c.go_live();
    // The host's key now names another file than the view's verified source. The player's failure
    // belongs to the host's file, so applying it to the view would drop a source that is fine.
    c.host().source_key = native_preview_source_key("/videos/older.mp4", 0);
    c.player->status = platform::PreviewLoadStatus::Failed;
    c.frame();
    EXPECT_TRUE(c.h().preview_source.ready());
    EXPECT_FALSE(c.h().library_source_error);
}

TEST(PreviewCover, TheToolsPageKeepsThePreviewOnlyForAPlayableFirstCaptureExample) {
    using Examples = std::vector<core::filter_canonicalization::RawDroneExample>;
    const auto example = [](std::optional<std::string> path) {
        core::filter_canonicalization::RawDroneExample e;
        e.video_id = "vid-9";
        e.input_path = std::move(path);
        return e;
    };
    // An empty open_for stands for a closed details window; its examples may still be filled in,
    // and must not keep the preview.
    struct Case {
        const char* what;
        std::optional<std::string> open_for;
        Examples examples;
        std::optional<std::string> error;
        bool kept;
    };
    Coordination c;
    const std::string clip = c.clip.string();
    const std::string gone = (c.dir.path() / "gone.mp4").string();
    // The second row has a playable clip in second place, yet the preview goes: there is no
    // fallback to a later example.
    const Case cases[] = {
        {"the first example plays", "Bob", Examples{example(clip), example(gone)}, std::nullopt, true},
        {"the first example's file is gone", "Bob", Examples{example(gone), example(clip)}, std::nullopt, false},
        {"no example", "Bob", Examples{}, std::nullopt, false},
        {"the lookup failed", "Bob", Examples{}, "no table", false},
        {"the window is closed", std::nullopt, Examples{example(clip)}, std::nullopt, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // The cases share one fixture, and a case that drops the preview unloads the player, so
        // each starts by making it live again.
        c.go_live();
        c.with([&](DesktopHome& h, auto&) {
            h.active_tab = HomeTab::Analysis;
            h.tools.detected_name_details_name = k.open_for;
            h.tools.detected_name_details_examples = k.examples;
            h.tools.detected_name_details_error = k.error;
        });
        // The rule and the frame step are checked against the same flag, so the player keeps its
        // source exactly when the tools state offers one.
        EXPECT_EQ(tools_preview_source(c.h().tools).has_value(), k.kept);
        c.frame();
        EXPECT_EQ(c.player->has_source(), k.kept);
        EXPECT_EQ(c.host().hidden, !k.kept);
    }
}

TEST(PreviewRecheck, TheVerifiedFileIsCheckedAgainAtMostEveryTwoSeconds) {
    struct Case {
        std::chrono::milliseconds gap;
        int checks;
    } cases[] = {{std::chrono::milliseconds(1000), 1}, {std::chrono::milliseconds(2100), 2}};
    // The first frame starts a check at 0 ms. A second frame after 1000 ms is inside the two
    // seconds and adds none, while one after 2100 ms starts the second check.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.gap.count());
        Coordination c;
        c.go_live();
        int checks = 0;
        for (int frame = 0; frame < 2; ++frame) {
            if (frame > 0) c.t.advance_clock(k.gap);
            c.frame();
            if (c.h().source_check.source_check_receiver) {
                ++checks;
                EXPECT_EQ(c.h().source_check.source_check_pending_path, c.clip.string());
                // The check has to end before the next frame. A receiver still waiting would be
                // counted as a new check.
                c.finish_source_check();
                EXPECT_EQ(c.h().preview_source, PreviewSourceState::ready({c.clip.string(), 3, false}))
                    << "a reachable file stays verified";
            }
        }
        EXPECT_EQ(checks, k.checks);
    }

    Coordination c;
    c.go_live();
    c.with([](DesktopHome& h, auto&) { h.offline_mode = true; });
    c.frame();
    EXPECT_FALSE(c.h().source_check.source_check_receiver) << "offline: no file is touched";
}

TEST(PreviewRecheck, ANoticeOfAnEarlierFailureStaysUntilTheRecheckAnswers) {
    struct Case {
        const char* what;
        bool file_there;
    } cases[] = {{"the file came back", true}, {"the file is still gone", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Coordination c;
        c.go_live();
        // The file is removed after the player has loaded it, so the player reports no failure and
        // the recheck alone can find it gone.
        if (!k.file_there) fs::remove(c.clip);
        c.with([&](DesktopHome& h, auto&) {
            h.selected_video_id = "vid-1";
            // Sets up the notice, expanded details and error text as an earlier failure would have
            // left them, while the source is again marked as ready.
            source_unavailable_message(h, c.clip.string(), "Video source is unavailable: " + c.clip.string(),
                                       kSourceUnavailableHint);
            h.source_check.source_error_details_expanded = true;
            h.library_source_error = "Video source unavailable.";
        });
        c.frame();
        ASSERT_TRUE(c.h().source_check.source_check_receiver);
        EXPECT_TRUE(c.h().source_check.source_unavailable_notice) << "no blink while the check runs";
        EXPECT_TRUE(c.h().source_check.source_error_details_expanded);
        EXPECT_EQ(c.h().library_source_error, "Video source unavailable.");
        // Until here the answer was still open. Taking it either clears both the notice and the
        // library error or leaves both in place.
        c.finish_source_check();
        EXPECT_EQ(c.h().source_check.source_unavailable_notice.has_value(), !k.file_there);
        EXPECT_EQ(c.h().library_source_error.has_value(), !k.file_there);
    }
}

TEST(LibraryMap, TheRegionIsMirroredOnTheMapPageUnlessTheProgramMovesIt) {
    Coordination c;
    c.with([](DesktopHome& h, auto&) {
        h.active_tab = HomeTab::Map;
        h.library_map.library_map_center = {47.0, 8.0};
        h.library_map.library_map_zoom = 4;
    });
    FakeMapView::Slot& slot = c.map.slot(NativeMapSlot::Library);
    // The map counts as on screen from the start, so leaving the page later has something to hide.
    slot.shown = true;
    struct Case {
        const char* what;
        platform::NativeMapRegion region;
        bool programmatic;
        MapCoordinate center;
        // The rows build on each other: the first leaves 47.0, the second stores 47.000002, and
        // the later ones expect that value. The first move is 5e-7 degrees on each axis, under the
        // 1e-6 limit. The last row is far off but flagged as the program's own, so nothing is read
        // back.
        std::uint8_t zoom;
    } cases[] = {
        {"a move below 1e-6 degrees", {47.0000005, 8.0000005, 4}, false, {47.0, 8.0}, 4},
        {"a move of 2e-6 degrees", {47.000002, 8.0, 4}, false, {47.000002, 8.0}, 4},
        {"a zoom", {47.000002, 8.0, 6}, false, {47.000002, 8.0}, 6},
        {"the program's own move", {10.0, 10.0, 9}, true, {47.000002, 8.0}, 6},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        slot.region = k.region;
        slot.programmatic_change = k.programmatic;
        c.frame();
        EXPECT_EQ(c.h().library_map.library_map_center, k.center);
        EXPECT_EQ(c.h().library_map.library_map_zoom, k.zoom);
    }
    EXPECT_EQ(slot.hides, 0);
    c.with([](DesktopHome& h, auto&) { h.active_tab = HomeTab::Videos; });
    c.frame();
    // A second frame off the map page must not hide again, hence one hide after two frames.
    c.frame();
    EXPECT_EQ(slot.hides, 1) << "hidden off the map page, once";
}

// The place in this list is the number a pin id refers to, so "cluster:x:3" means the marker with
// the place label.
std::vector<EffectiveVideoLocation> four_markers() {
    std::vector<EffectiveVideoLocation> markers(4);
    const double coords[4][2] = {{46.0, 7.0}, {46.5, 7.5}, {47.0, 8.5}, {45.25, 6.75}};
    for (std::size_t i = 0; i < 4; ++i) {
        markers[i].video_id = "vid-" + std::to_string(i);
        markers[i].latitude = coords[i][0];
        markers[i].longitude = coords[i][1];
    }
    markers[3].place_label = "Lake Field";
    return markers;
}

TEST(MapPins, OnlyStrictClusterIdsWithMarkersInRangeBecomeAFilter) {
    const auto markers = four_markers();
    struct Case {
        const char* id;
        std::optional<MapPositionFilter> filter;
    };
    // In "3,5" the 5 is past the four markers and is dropped. Marker 3 remains, and its flat box
    // grows by 0.0005 degrees on each side: 45.25 becomes 45.2495 to 45.2505. A lone marker lends
    // its place label, or "1 map video" without one. Two markers give the box around both. The
    // text between the colons may be empty, but one malformed number rejects the whole id;
    // 18446744073709551616 is 2 to the 64th and does not fit a 64-bit index.
    const Case cases[] = {
        {"cluster:x:3,5", MapPositionFilter{45.2495, 45.2505, 6.7495, 6.7505, "Lake Field"}},
        {"cluster:x:2", MapPositionFilter{46.9995, 47.0005, 8.4995, 8.5005, "1 map video"}},
        {"cluster:x:1,2", MapPositionFilter{46.5, 47.0, 7.5, 8.5, "2 map videos"}},
        {"cluster::0,1,2,3", MapPositionFilter{45.25, 47.0, 6.75, 8.5, "4 map videos"}},
        {"cluster:x:a", std::nullopt},
        {"pin:x:1", std::nullopt},
        {"clusters:x:1", std::nullopt},
        {"cluster:x", std::nullopt},
        {"cluster:x:", std::nullopt},
        {"cluster:x:1,,2", std::nullopt},
        {"cluster:x:1,", std::nullopt},
        {"cluster:x:+1", std::nullopt},
        {"cluster:x:-1", std::nullopt},
        {"cluster:x: 1", std::nullopt},
        {"cluster:x:1:2", std::nullopt},
        {"cluster:x:18446744073709551616", std::nullopt},
        {"cluster:x:4,5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto filter = map_area_filter_for_pin(c.id, markers);
        // Has to stop the test on a mismatch, because the lines below read both filters once one
        // is known to be there.
        ASSERT_EQ(filter.has_value(), c.filter.has_value());
        if (!filter) continue;
        EXPECT_EQ(filter->label, c.filter->label);
        // The widened sides are sums of values that have no exact binary form, so they are
        // compared with a small tolerance.
        EXPECT_NEAR(filter->min_latitude, c.filter->min_latitude, 1e-9);
        EXPECT_NEAR(filter->max_latitude, c.filter->max_latitude, 1e-9);
        EXPECT_NEAR(filter->min_longitude, c.filter->min_longitude, 1e-9);
        EXPECT_NEAR(filter->max_longitude, c.filter->max_longitude, 1e-9);
    }
}

TEST(MapPins, BoundsWidenFlatSidesClampToTheGlobeAndSkipUnplacedMarkers) {
    std::vector<EffectiveVideoLocation> markers(3);
    // The marker sits next to the corner of the globe: 89.9999 + 0.0005 would be 90.0004 and is
    // held at 90, while the other side is a plain 89.9994. Longitude does the same at 180.
    markers[0].latitude = 89.9999;
    markers[0].longitude = 179.9999;
    // One bad coordinate is enough to leave a marker out, so each of these two has one good value
    // and one that is not finite.
    markers[1].latitude = std::numeric_limits<double>::quiet_NaN();
    markers[1].longitude = 10;
    markers[2].latitude = 20;
    markers[2].longitude = std::numeric_limits<double>::infinity();

    const auto corner = map_area_filter_for_pin("cluster:x:0", markers);
    ASSERT_TRUE(corner);
    EXPECT_NEAR(corner->min_latitude, 89.9994, 1e-9);
    EXPECT_EQ(corner->max_latitude, 90.0);
    EXPECT_NEAR(corner->min_longitude, 179.9994, 1e-9);
    EXPECT_EQ(corner->max_longitude, 180.0);

    const auto mixed = map_area_filter_for_pin("cluster:x:0,1,2", markers);
    ASSERT_TRUE(mixed);
    // The label counts the three markers the pin names, though the box comes from the one that has
    // a position.
    EXPECT_EQ(mixed->label, "3 map videos");
    EXPECT_EQ(mixed->max_latitude, 90.0) << "the unplaced markers take no part in the box";
    EXPECT_NEAR(mixed->min_latitude, 89.9994, 1e-9);
    EXPECT_FALSE(map_area_filter_for_pin("cluster:x:1,2", markers)) << "no marker with finite coordinates";
}

TEST(MapPins, APinOnTheMapPageFiltersTheLibraryAndQueuedPinsWaitForTheMap) {
    Coordination c;
    c.with([](DesktopHome& h, auto&) {
        h.active_tab = HomeTab::Videos;
        h.library_map.map_locations = four_markers();
        // Starts out false so that the check for true below shows a change made by applying the
        // pin.
        h.settings.selected_runs = false;
        h.library_source_error = "Video source unavailable.";
    });
    // A pin that is no cluster comes first, to show that it neither becomes a filter nor keeps the
    // cluster after it from being used.
    platform::push_native_map_pin_selection("pin:x:1");
    platform::push_native_map_pin_selection("cluster:x:1,2");
    c.frame();
    EXPECT_FALSE(c.h().settings.map_position_filter) << "off the map page the pins wait";

    c.with([](DesktopHome& h, auto&) { h.active_tab = HomeTab::Map; });
    // The pins queued on the Videos page are taken in this frame, since the map page is now open.
    // Cluster 1,2 becomes the filter, and the view goes back to Videos to show the result.
    c.frame();
    const DesktopHome& h = c.h();
    ASSERT_TRUE(h.settings.map_position_filter);
    EXPECT_EQ(h.settings.map_position_filter->label, "2 map videos");
    EXPECT_EQ(h.active_tab, HomeTab::Videos);
    EXPECT_TRUE(h.settings.selected_runs) << "a chart series is kept";
    EXPECT_EQ(h.library_status, "Applying filters...");
    // The refresh runs on after the test's last check; the fixture's destructor waits for it.
    EXPECT_TRUE(h.refresh_in_progress);
    EXPECT_FALSE(h.library_source_error);
    // The filter must be in the settings file as well as in the view, so that it is still there
    // when the settings are next loaded.
    EXPECT_EQ(load_desktop_settings_file(h.settings_path).map_position_filter, h.settings.map_position_filter);
    EXPECT_TRUE(platform::take_native_map_pin_selections().empty()) << "the queue was taken whole";
}

}  // namespace
}  // namespace orvane::desktop
