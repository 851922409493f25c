// The selected video's side panel of the Video Library table page: the badge texts, the
// actions and their menu, the preview permission and poster, the unreachable-source box and
// the timeline keys, in the headless main window.
#include "desktop/library/videos_side_panel.hpp"

#include "core/service.hpp"
#include "desktop/app.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/video_badges.hpp"
#include "desktop/library/video_actions.hpp"
#include "desktop/updates/update_check.hpp"
#include "processor/persistence/database.hpp"
#include "desktop/shell_test_support.hpp"
#include "support/fixture_library.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace orvane::ui;
using processor::SourceVideoProfile;

// Badge texts ------------------------------------------------------------------------------

TEST(VideoBadges, VtxKeysPickAnIconOrALabelAndTheTooltipNamesTheKind) {
    // An absent icon means that the badge shows its label as text. An absent key and an empty one
    // are separate cases, because both occur in the type and must end in the same badge.
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> icon;
        std::string label, tooltip;
    };
    // Keys are compared without outer blanks and without regard to case, so " Digital_DJI " finds
    // the DJI icon. The spellings digitil_hdzero and DIGIAL_HDZERO are accepted keys; correcting
    // them here would drop what these rows cover. A key that is not known keeps its own text in
    // the tooltip, as "hdz" does.
    const Case cases[] = {
        {" Digital_DJI ", "icons/vtx/dji.svg", "", "VTX: DJI"},
        {"analog", "icons/vtx/analog.svg", "", "VTX: Analog"},
        {"digitil_hdzero", "icons/vtx/hdzero.svg", "", "VTX: HDZero"},
        {"DIGIAL_HDZERO", "icons/vtx/hdzero.svg", "", "VTX: HDZero"},
        {"digital_walksnail", "icons/vtx/walksnail.svg", "", "VTX: Walksnail"},
        {"hdz", std::nullopt, "VTX", "VTX: hdz"},  // an alias elsewhere, but no key of the badge
        {"Action Camera", std::nullopt, "CAM", "VTX: Action Camera"},
        {"ACTION-camera", std::nullopt, "CAM", "VTX: Action Camera"},
        {"", std::nullopt, "VTX", "VTX type unavailable"},
        {"   ", std::nullopt, "VTX", "VTX type unavailable"},
        {std::nullopt, std::nullopt, "VTX", "VTX type unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or("<absent>"));
        const VtxBadge badge = vtx_badge_for_key(c.key);
        EXPECT_EQ(badge.icon_path, c.icon);
        // The label is compared only where it is drawn; with an icon its content is left open.
        if (!c.icon) {
            EXPECT_EQ(badge.label, c.label);
        }
        EXPECT_EQ(badge.tooltip, c.tooltip);
    }
}

TEST(VideoBadges, MediaTextsRoundTheRateAndBoundTheResolutionInclusively) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint32_t width, height;
        double fps;
        std::string label, tooltip;
    };
    // Either side can lift a video into a class: 3800x100 and 100x2100 are both 4K, while
    // 2499x1399 stays just below 2K and shows its height. The label rounds the rate to a whole
    // number of at least 1. The tooltip keeps two decimals unless they are zero, so 30.004 becomes
    // 30 and 29.98 stays.
    const Case cases[] = {
        {3840, 2160, 59.94, "4K \u00B7 60 fps", "3840x2160 \u00B7 59.94 fps"},
        {2704, 1520, 50, "2.7K \u00B7 50 fps", "2704x1520 \u00B7 50 fps"},
        {3800, 100, 30, "4K \u00B7 30 fps", "3800x100 \u00B7 30 fps"},
        {100, 2100, 30, "4K \u00B7 30 fps", "100x2100 \u00B7 30 fps"},
        {2600, 100, 30, "2.7K \u00B7 30 fps", "2600x100 \u00B7 30 fps"},
        {2560, 1440, 30, "2K \u00B7 30 fps", "2560x1440 \u00B7 30 fps"},
        {1280, 1400, 30, "2K \u00B7 30 fps", "1280x1400 \u00B7 30 fps"},  // the height alone decides
        {2499, 1399, 30, "1399p \u00B7 30 fps", "2499x1399 \u00B7 30 fps"},
        {1920, 1080, 30.004, "1080p \u00B7 30 fps", "1920x1080 \u00B7 30 fps"},
        {1920, 1080, 29.98, "1080p \u00B7 30 fps", "1920x1080 \u00B7 29.98 fps"},
        {1920, 1080, 0.3, "1080p \u00B7 1 fps", "1920x1080 \u00B7 0.30 fps"},  // never "0 fps"
        {1920, 1080, 29.5, "1080p \u00B7 30 fps", "1920x1080 \u00B7 29.50 fps"},  // halves away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tooltip);
        const MediaBadgeTexts texts = media_badge_texts(SourceVideoProfile{c.width, c.height, c.fps});
        EXPECT_EQ(texts.label, c.label);
        EXPECT_EQ(texts.tooltip, c.tooltip);
    }
    const MediaBadgeTexts unavailable{"Video info unavailable", "Source resolution and fps are unavailable"};
    // Each profile spoils one field. NaN needs its own row because it compares false with
    // everything, so a test for a rate of zero or less would let it through.
    for (const auto& profile : {SourceVideoProfile{0, 1080, 30}, SourceVideoProfile{1920, 0, 30},
                                SourceVideoProfile{1920, 1080, 0}, SourceVideoProfile{1920, 1080, -1},
                                SourceVideoProfile{1920, 1080, inf}, SourceVideoProfile{1920, 1080, nan}}) {
        EXPECT_EQ(media_badge_texts(profile), unavailable) << profile.width << "x" << profile.height << " " << profile.fps;
    }
    // A profile that was not read at all gives the same texts as one with unusable numbers.
    EXPECT_EQ(media_badge_texts(std::nullopt), unavailable);
}

TEST(VideoBadges, LocationTextsNameTheStateWithFiveDecimals) {
    EXPECT_EQ(location_badge_texts(std::nullopt), (LocationBadgeTexts{"\u2013", "No location", "Location not set"}));
    // Latitude and longitude 0 are a real place. Only the absent optional above means that no
    // location is set.
    EXPECT_EQ(location_badge_texts(BadgeLocation{0, 0, false}),
              (LocationBadgeTexts{"\u2713", "0.00000, 0.00000", "Manual location"}));
    // Five decimals turn 47.3769 into 47.37690 and -8.541694 into -8.54169. The last field picks
    // the sign and the tooltip of a location that was identified automatically.
    EXPECT_EQ(location_badge_texts(BadgeLocation{47.3769, -8.541694, true}),
              (LocationBadgeTexts{"\u2726", "47.37690, -8.54169", "Automatically identified location"}));
}

// The panel in the headless main window -----------------------------------------------------

core::service::VideoDetails make_details(std::string id, std::optional<std::string> path) {
    core::service::VideoDetails details;
    details.video_id = std::move(id);
    // The run id is fixed and matches the one select_loaded() selects. A caller with another run
    // has to overwrite it, as RemovalPage does.
    details.run_id = "run-1";
    details.input_file_name = "clip.mp4";
    details.input_path = std::move(path);
    return details;
}

// The page opens the real main window in a test context. Tests change the state with update(),
// which forces a redraw, or call a handler through handle(), which does not, and wait for
// background work with settle().
struct PanelPage {
    TempDir dir = testing::make_test_dir("orvane-side-panel-");
    TestAppContext t{Size{1152, 900}};
    DesktopStartupConfig config;
    Entity<DesktopHome> home;

    // Without a given configuration the page starts on a library below its own temporary
    // directory. RemovalPage passes one that points to a filled database.
    explicit PanelPage(std::optional<DesktopStartupConfig> given = std::nullopt) {
        config = given ? *given : testing::startup_config_in(dir.path() / "orvane");
        DesktopPlatform platform;
        platform.open_window = [this](const WindowOptions&, App::RootFn root) -> Result<Window*> {
            return &t.open_window(std::move(root));
        };
        auto main = open_main_window(t.app(), platform, config);
        EXPECT_TRUE(main) << main.error();
        home = main->home;
        // The widest time range keeps a row's date from filtering it out of the list.
        update([](DesktopHome& h, Context<DesktopHome>&) { h.settings.range = TimeRange::All; });
        settle();
    }
    // Lets running work end while the app and the directory still exist, since the members are
    // destroyed after this body.
    ~PanelPage() { settle(); }
    // Gives write access without an update, so a change made through it requests no redraw. The
    // location badge test relies on this to keep an outdated frame on screen.
    DesktopHome& read() { return const_cast<DesktopHome&>(home.read(t.app())); }
    template <class F>
    void update(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h, cx);
            // Notifying here makes the page redraw even if `fn` did not ask for it. Tests that
            // count frames must therefore use handle().
            cx.notify();
        });
        t.draw();
    }
    //! Runs `fn` as a handler would, inside one update of the view, and draws what it asked for.
    template <class F>
    void handle(F&& fn) {
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { fn(h, cx); });
        // No notification is added and the draw is not forced, so frames_drawn() grows only if the
        // handler itself asked for a redraw.
        t.draw(false);
    }
    void settle() { EXPECT_TRUE(testing::settle_window(t)); }
    //! A selected video whose details are loaded.
    void select_loaded(std::optional<std::string> path = std::string("/videos/clip.mp4")) {
        // The details are put in place directly and no store is asked to load them. Passing
        // nullopt gives a loaded video that has no file path.
        update([&](DesktopHome& h, Context<DesktopHome>&) {
            h.selected_video_id = "vid-1";
            h.selected_run_id = "run-1";
            h.selected_video_details = make_details("vid-1", path);
        });
    }
    bool disabled(std::string_view id) {
        const Element* e = t.find(id);
        // A disabled control is recognised by being drawn less than fully opaque. An id that is
        // not on the page counts as not disabled.
        return e != nullptr && e->style().opacity < 1;
    }
};

TEST(VideoSidePanel, NothingSelectedShowsThePromptAndTheActionsButNoBadges) {
    PanelPage p;
    EXPECT_EQ(p.t.text_of("videos-select-prompt"), "Select a video row.");
    EXPECT_EQ(p.t.find("videos-badges"), nullptr);
    // The actions are drawn without a selection too, so the handlers have to cope with a click
    // that has no video.
    for (const char* id : {"videos-action-focus", "videos-action-play", "videos-action-details",
                           "videos-action-more-menu-trigger"}) {
        EXPECT_NE(p.t.find(id), nullptr) << id;
    }
    EXPECT_EQ(p.t.text_of("videos-action-more-menu-trigger"), "\u22EE");
    EXPECT_EQ(p.t.find("videos-details-loading"), nullptr);
}

TEST(VideoSidePanel, PlaceholdersKeepTheBadgeWidthsWhileTheDetailsLoad) {
    PanelPage p;
    // An id and the loading flag without details is the state between a click on a row and the
    // arrival of its data.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_id = "vid-1";
        h.selected_video_loading = true;
    });
    // The widths 100, 132 and 178 are checked again on the real badges below. Equal sizes keep the
    // row from moving when the details arrive.
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-vtx-badge-placeholder").width, 100);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-media-badge-placeholder").width, 132);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-location-badge-placeholder").width, 178);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-location-badge-placeholder").height, 24);
    EXPECT_EQ(p.t.text_of("videos-details-loading"), "Loading video details...");
    EXPECT_EQ(p.t.find("videos-select-prompt"), nullptr);

    // The details arrive: the real badges of the same sizes, and no loading line.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_loading = false;
        h.selected_video_details = make_details("vid-1", "/videos/clip.mp4");
        h.selected_video_details->vtx_type = "digital_dji";
        // The source profile is kept beside the details and not in them, so it is set on its own.
        // Its 59.94 shows as 60 fps in the badge text.
        h.videos.selected_source_profile = SourceVideoProfile{3840, 2160, 59.94};
        // A default location is 0, 0 and not automatic, which gives the check mark of a manual
        // one. Were the field left empty, the badge would say that there is no location.
        h.selected_video_details->location = core::service::locations::EffectiveVideoLocation{};
    });
    EXPECT_EQ(p.t.find("videos-vtx-badge-placeholder"), nullptr);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-vtx-badge").width, 100);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-media-badge").width, 132);
    EXPECT_FLOAT_EQ(p.t.bounds_of("videos-location-badge").width, 178);
    EXPECT_EQ(p.t.text_of("videos-media-badge"), "\u25A3 4K \u00B7 60 fps");
    EXPECT_EQ(p.t.text_of("videos-location-badge"), "\u2713 0.00000, 0.00000");
    EXPECT_EQ(p.t.find("videos-details-loading"), nullptr);
}

TEST(VideoSidePanel, TheLocationBadgeOpensTheMapOnlyWhileAVideoIsSelectedAtTheClick) {
    PanelPage p;
    p.select_loaded();
    p.t.click("videos-location-badge");
    EXPECT_TRUE(p.read().map_modal_open);

    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.map_modal_open = false; });
    // The badge drawn for vid-1 is clicked after the selection was cleared.
    const Point at = p.t.bounds_of("videos-location-badge").center();
    // Written through read(), so no redraw follows and the badge of vid-1 stays drawn. Its handler
    // must therefore look at the selection at the time of the click and not at the one it was
    // drawn with.
    p.read().selected_video_id.reset();
    p.t.click_at(at);
    EXPECT_FALSE(p.read().map_modal_open);
}

TEST(VideoSidePanel, FocusRedrawsOnlyWhenItChangesSomething) {
    PanelPage p;
    p.select_loaded();
    p.t.click("videos-action-focus");
    EXPECT_TRUE(p.read().videos.list_panel_collapsed);
    EXPECT_TRUE(p.read().filters_panel_collapsed);
    EXPECT_FLOAT_EQ(p.read().videos.preview_split_fraction, 0.8f);
    // Frames still owed to the click are drawn first, otherwise they would be counted against the
    // second Focus.
    p.settle();

    const auto frames = p.t.frames_drawn();
    p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { focus_selected_video(h, cx); });
    EXPECT_EQ(p.t.frames_drawn(), frames) << "a second Focus changes nothing";

    struct Case {
        ScanOverlayState before, after;
        bool redraw;
    };
    // The list, the filters and the split are already as Focus wants them after the first click,
    // so the overlay alone decides about a redraw. Expanded is collapsed, while Hidden stays
    // hidden and is not brought up as a collapsed one.
    const Case cases[] = {
        {ScanOverlayState::Expanded, ScanOverlayState::Collapsed, true},
        {ScanOverlayState::Collapsed, ScanOverlayState::Collapsed, false},
        {ScanOverlayState::Hidden, ScanOverlayState::Hidden, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        p.update([&](DesktopHome& h, Context<DesktopHome>&) { h.scan.scan_overlay_state = c.before; });
        p.settle();
        const auto before = p.t.frames_drawn();
        p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { focus_selected_video(h, cx); });
        EXPECT_EQ(p.read().scan.scan_overlay_state, c.after);
        EXPECT_EQ(p.t.frames_drawn() > before, c.redraw);
    }

    // A drag in progress counts as a change, and is ended.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.videos.preview_split_drag = 1; });
    p.settle();
    const auto dragging = p.t.frames_drawn();
    p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { focus_selected_video(h, cx); });
    EXPECT_EQ(p.read().videos.preview_split_drag, 0u);
    EXPECT_GT(p.t.frames_drawn(), dragging);
}

TEST(VideoSidePanel, DetailsOpensItsDialogOnlyWithASelection) {
    PanelPage p;
    // The button is there without a selection and takes the click, but the handler must not open a
    // dialog that has no video to show.
    p.t.click("videos-action-details");
    EXPECT_FALSE(p.read().details_modal_open);
    p.select_loaded();
    p.t.click("videos-action-details");
    EXPECT_TRUE(p.read().details_modal_open);
}

// A fake xdg-open first on PATH records its arguments and exits 3; the session bus points
// nowhere, so no file manager answers the reveal.
class VideoActionsOpen : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_);
        // Each argument goes on a line of its own, so a path that was split up would show as
        // several lines. The exit code 3 comes back in the error text the tests expect.
        const std::string script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_.string() + "'; done\nexit 3\n";
        // The script is written first and then made executable, because a search along PATH passes
        // over a file without that permission.
        ASSERT_TRUE(write_file_atomically(bin_ / "xdg-open", script));
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
        // The old values are kept before they are changed. A variable that was not set is stored
        // as nullopt, which is different from one that was set to nothing.
        for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        // The folder of the fake goes in front, so its xdg-open is found first, and the other
        // commands stay reachable behind it.
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (bin_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
    }
    // The environment belongs to the whole process, so tests that run later would otherwise still
    // find the fake. A variable that was not set before is removed and not set to an empty text.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        // If the fake did not run there is no log. The stream then fails to open, the loop ends at
        // once and the empty list says that nothing was started.
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    //! Clicks `id` and waits for the command and its result.
    static void click_and_wait(PanelPage& p, std::string_view id) {
        p.t.click(id);
        // The command runs away from the UI thread. This call lets it and the handling of its
        // result finish before the page is drawn with the message.
        p.t.run_until_parked();
        p.t.draw();
    }

    // This member has to stay above the two paths below, because their initialisers use it and
    // members are initialised in the order of declaration.
    TempDir dir_ = testing::make_test_dir("orvane-open-");
    fs::path bin_ = dir_.path() / "bin";
    fs::path log_ = dir_.path() / "argv.log";
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(VideoActionsOpen, OpenRunsXdgOpenOffTheUiThreadAndShowsItsFailure) {
    PanelPage p;
    // Loaded details without a path: the action must report that and start no command.
    p.select_loaded(std::nullopt);
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_source_error = "Video source unavailable."; });
    click_and_wait(p, "videos-action-play");
    EXPECT_EQ(p.read().library_preview_error, "No file path for this video.");
    EXPECT_EQ(p.t.text_of("videos-preview-message"), "No file path for this video.");
    EXPECT_TRUE(recorded().empty());

    // Neither the folder nor the file exists, and the ending is in capitals. The path still passes
    // the check for a video, which looks at the name and not at the disk.
    const std::string missing = (dir_.path() / "gone" / "clip.MP4").string();
    p.select_loaded(missing);
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_source_error = "Video source unavailable."; });
    click_and_wait(p, "videos-action-play");
    EXPECT_EQ(recorded(), std::vector<std::string>{missing}) << "a missing file still goes to xdg-open";
    EXPECT_EQ(p.read().library_preview_error, "xdg-open failed with exit code 3");
    // Play takes the planted source error away and puts its own failure in the preview error,
    // whereas Open Folder in the next test leaves the source error in place.
    EXPECT_FALSE(p.read().library_source_error);
}

TEST_F(VideoActionsOpen, OpenFolderRevealsTheFileOrOpensItsFolder) {
    PanelPage p;
    // The folder is not created either; the fake records what it is given, so the test needs no
    // real directory.
    const std::string clip = (dir_.path() / "flights" / "clip.ts").string();
    p.select_loaded(clip);
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_source_error = "Video source unavailable."; });
    p.t.click("videos-action-more-menu-trigger");
    ASSERT_NE(p.t.find("videos-action-more-menu"), nullptr);
    // The text of the menu joins its entries with blanks, so this checks both their names and
    // their order.
    EXPECT_EQ(p.t.text_of("videos-action-menu"), "Open Folder Reanalyze Remove");
    click_and_wait(p, "videos-action-menu-folder");
    // The argument is the folder that holds the clip and not the clip itself, since xdg-open would
    // play a file.
    EXPECT_EQ(recorded(), std::vector<std::string>{(dir_.path() / "flights").string()})
        << "no file manager on the bus: the folder goes to xdg-open";
    EXPECT_EQ(p.read().library_preview_error, "xdg-open failed with exit code 3");
    EXPECT_EQ(p.read().library_source_error, "Video source unavailable.") << "Open Folder leaves it";
    EXPECT_EQ(p.t.find("videos-action-more-menu"), nullptr) << "the menu closes once it was used";
}

TEST_F(VideoActionsOpen, APathThatIsNotAVideoRunsNothing) {
    PanelPage p;
    // Files of this kind can start programs on a Linux desktop, so handing one to xdg-open could
    // do more than show a video. Both actions have to refuse it before a command is run.
    const std::string crafted = (dir_.path() / "notes.desktop").string();
    p.select_loaded(crafted);
    click_and_wait(p, "videos-action-play");
    EXPECT_EQ(p.read().library_preview_error, "Refusing to open a file that is not a video: " + crafted);
    p.t.click("videos-action-more-menu-trigger");
    click_and_wait(p, "videos-action-menu-folder");
    EXPECT_EQ(p.read().library_preview_error, "Refusing to open a file that is not a video: " + crafted);
    EXPECT_TRUE(recorded().empty());
    // nullopt means that the path is accepted; a value is the refusal to show. The ending is
    // compared without regard to case.
    EXPECT_EQ(refuse_non_video_path("/v/a.AVI"), std::nullopt);
    EXPECT_EQ(refuse_non_video_path("/v/a.Ts"), std::nullopt);
    EXPECT_NE(refuse_non_video_path("/v/run.sh"), std::nullopt);
    // A name made of a dot and a suffix is a hidden file without an extension by the rules of
    // std::filesystem, so it does not count as a video.
    EXPECT_NE(refuse_non_video_path("/v/.mp4"), std::nullopt);
}

TEST(VideoActionsMenu, EntriesAreDisabledWithoutDetailsOrWhileAReanalysisRuns) {
    PanelPage p;
    // Only the id is set. The menu opens, but its entries need the loaded details, so all three
    // are disabled.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.selected_video_id = "vid-1"; });
    p.t.click("videos-action-more-menu-trigger");
    EXPECT_TRUE(p.read().open_popovers.is_open(kVideoActionsMenuId));
    for (const char* id : {"videos-action-menu-folder", "videos-action-menu-reanalyze", "videos-action-menu-remove"}) {
        EXPECT_TRUE(p.disabled(id)) << id << " without details";
    }
    p.select_loaded();
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.reanalysis.reanalysis_running = true; });
    // Opening the folder does not touch the library, so it stays available during a reanalysis;
    // the other two have to wait.
    EXPECT_FALSE(p.disabled("videos-action-menu-folder"));
    EXPECT_TRUE(p.disabled("videos-action-menu-reanalyze"));
    EXPECT_TRUE(p.disabled("videos-action-menu-remove"));

    // Reached anyway, the handler says why and starts nothing.
    p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { remove_video_from_library(h, "vid-1", cx); });
    EXPECT_EQ(p.read().library_preview_error, "Cannot remove video while analysis is running.");
    EXPECT_FALSE(p.read().videos.video_removal_running);

    // The analysis is ended first, otherwise its message would be shown again and the blank id
    // would not be reached.
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.reanalysis.reanalysis_running = false; });
    p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { remove_video_from_library(h, "   ", cx); });
    EXPECT_EQ(p.read().library_preview_error, "No selected video to remove.");
    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_preview_error.reset(); });
    p.settle();
    const auto quiet = p.t.frames_drawn();
    // A blank id is reported, but an absent one is passed over silently: no message and no frame.
    p.handle([](DesktopHome& h, Context<DesktopHome>& cx) { remove_video_from_library(h, std::nullopt, cx); });
    EXPECT_EQ(p.t.frames_drawn(), quiet) << "without a captured id nothing happens";
    EXPECT_FALSE(p.read().library_preview_error);

    // The menu has been open since the start of the test and the analysis is over, so the entry
    // takes the click.
    p.t.click("videos-action-menu-reanalyze");
    EXPECT_TRUE(p.read().reanalysis.bulk_analyze_open) << "the mode bar's Reanalyze";
}

// Remove on a real library: a fixture database copied for this test.
struct RemovalPage {
    TempDir dir = testing::make_test_dir("orvane-remove-");
    testing::FixtureLibrary library;
    // The page is held by a pointer because its configuration needs the finished library. As the
    // last member it is destroyed first, so its final settle runs while the database is still
    // there.
    std::unique_ptr<PanelPage> page;

    RemovalPage() {
        // Rows are enough for a removal, so no media files and no thumbnails are made, which keeps
        // the setup short.
        testing::FixtureLibraryOptions options;
        options.videos = 10;
        options.media_videos = 0;
        options.thumbnails = false;
        auto made = testing::generate_fixture_library(dir.path() / "data" / "orvane", options);
        // A constructor cannot use the fatal assertions of GoogleTest, which return from the
        // function. An exception stops the test here, before a library that was not made is used.
        if (!made) throw std::runtime_error(made.error());
        library = std::move(*made);
        DesktopStartupConfig config = testing::startup_config_in(dir.path() / "settings");
        config.database = library.location();
        config.database_url = library.database_path().string();
        config.artifact_root = library.artifact_root();
        page = std::make_unique<PanelPage>(config);
        // The rows are read straight from the database and put into the page, so the selection
        // below does not depend on a refresh having delivered them.
        auto rows = core::service::load_processed_files(library.location());
        if (!rows) throw std::runtime_error(rows.error());
        page->update([&](DesktopHome& h, Context<DesktopHome>& cx) {
            h.library_rows = std::move(*rows);
            // Sorted as the page sorts its list, so that the first row here is also the first one
            // shown.
            sort_library_rows(h.library_rows.edit(), h.videos.videos_sort_mode);
            const auto& first = h.library_rows.front();
            h.select_video(first.video_id, first.run_id, cx);
            // What the selected video store delivers once it has loaded.
            h.selected_video_details = make_details(first.video_id, first.input_path);
            // make_details() fills in "run-1", so the run of the selected row is put in its place;
            // otherwise the details would belong to another run.
            h.selected_video_details->run_id = first.run_id;
        });
        page->settle();
    }
    std::vector<std::string> listed_ids() const {
        std::vector<std::string> ids;
        // The database is read anew on each call. The result shows what was really removed and not
        // what the page believes.
        auto rows = core::service::load_processed_files(library.location());
        EXPECT_TRUE(rows) << rows.error();
        if (rows) {
            for (const auto& row : *rows) ids.push_back(row.video_id);
        }
        return ids;
    }
};

TEST(VideoActionsRemove, RemovesTheVideoOnAWorkerThenRefreshesAndKeepsAChartSeries) {
    struct Case {
        std::vector<std::string> event_types;
        bool runs_after;
    };
    // With "flip" chosen the chart keeps a series after the removal, so the runs stay off. With no
    // event type and no metric nothing would be left to draw, so the runs are switched on.
    const Case cases[] = {{{"flip"}, false}, {{}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event_types.size());
        RemovalPage r;
        PanelPage& p = *r.page;
        // A copy of the id, taken now, because the selection moves to another video once the
        // removal is done.
        const std::string removed = p.read().selected_video_id.value_or("");
        const std::size_t listed = r.listed_ids().size();
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            // The menu entry is disabled without details, so they are supplied again if the page
            // has dropped them since the setup.
            if (!h.selected_video_details) h.selected_video_details = make_details(removed, std::nullopt);
            h.settings.selected_runs = false;
            h.settings.selected_event_types = c.event_types;
            h.settings.selected_metric_names.clear();
        });
        // The library's write lock, held here, keeps the removal waiting in its worker while
        // the page is checked; a removal that ends first would show nothing of its run.
        auto holder = processor::persistence::open_session(r.library.database_path().string(), std::nullopt);
        ASSERT_TRUE(holder) << holder.error();
        // BEGIN IMMEDIATE takes SQLite's write lock at once, whereas a plain BEGIN would wait for
        // the first write and let the removal through.
        ASSERT_TRUE(holder->connection->execute("BEGIN IMMEDIATE"));
        p.t.click("videos-action-more-menu-trigger");
        p.t.click("videos-action-menu-remove");
        EXPECT_TRUE(p.read().videos.video_removal_running);
        EXPECT_TRUE(p.disabled("videos-action-menu-remove")) << "one removal at a time";
        // The reanalysis dialog covers the page, so it is opened only once the removal runs.
        p.update([](DesktopHome& h, Context<DesktopHome>&) { h.reanalyze_modal_open = true; });
        // Releases the lock without having changed anything. It has to come before the settle,
        // which waits for a worker that is itself waiting for this lock.
        ASSERT_TRUE(holder->connection->execute("ROLLBACK"));
        p.settle();

        EXPECT_FALSE(p.read().videos.video_removal_running);
        const auto ids = r.listed_ids();
        EXPECT_EQ(ids.size(), listed - 1);
        EXPECT_EQ(std::find(ids.begin(), ids.end(), removed), ids.end());
        EXPECT_EQ(p.read().scan.scan_status, "Removed '" + removed + "' from library.");
        // A search backwards from position 0 can match only at the start, so this asks for a
        // status that begins with "Load".
        EXPECT_EQ(p.read().library_status.rfind("Load", 0), 0u) << p.read().library_status;
        EXPECT_TRUE(p.read().open_popovers.empty()) << "the menu closed";
        EXPECT_FALSE(p.read().reanalyze_modal_open);
        EXPECT_FALSE(p.read().library_preview_error);
        EXPECT_EQ(p.read().settings.selected_runs, c.runs_after);
        // The refresh that followed dropped the removed video; without a filter the first video
        // left is selected.
        EXPECT_NE(p.read().selected_video_id, removed);
        const auto rows = p.read().filtered_videos();
        ASSERT_FALSE(rows.empty());
        if (c.event_types.empty()) {
            EXPECT_EQ(p.read().selected_video_id, rows.front()->video_id);
        }
    }
}

TEST(VideoActionsRemove, TheRefreshAfterRemovalIsAFullOneWithItsLoadingText) {
    RemovalPage r;
    PanelPage& p = *r.page;
    p.t.click("videos-action-more-menu-trigger");
    p.t.click("videos-action-menu-remove");
    // Draw until the worker's result is applied, but not the refresh it asks for.
    for (int i = 0; i < 1000 && p.read().videos.video_removal_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        p.t.draw();
    }
    ASSERT_FALSE(p.read().videos.video_removal_running);
    EXPECT_EQ(p.read().library_status, "Loading trends data...");
    ASSERT_TRUE(p.read().active_refresh_request);
    EXPECT_EQ(p.read().active_refresh_request->kind, DesktopRefreshKind::Full);
    // The refresh that was caught in flight is now allowed to end.
    p.settle();
}

TEST(VideoActionsRemove, ADatabaseThatFailsShowsItsErrorAndChangesNothingElse) {
    RemovalPage r;
    PanelPage& p = *r.page;
    const fs::path broken = r.dir.path() / "broken.db";
    // 4096 bytes of "x" do not begin with the header of an SQLite file, so the first access fails
    // with "not a database".
    ASSERT_TRUE(write_file_atomically(broken, std::string(4096, 'x')));
    const std::string status = p.read().scan.scan_status;
    const std::size_t listed = r.listed_ids().size();
    const std::string library_status = p.read().library_status;
    // The page's database path is changed after the setup, so the rows and the selection are real
    // and only the removal meets the broken file.
    p.update([&](DesktopHome& h, Context<DesktopHome>&) { h.database_url = broken.string(); });
    p.t.click("videos-action-more-menu-trigger");
    p.t.click("videos-action-menu-remove");
    p.settle();
    ASSERT_TRUE(p.read().library_preview_error);
    EXPECT_NE(p.read().library_preview_error->find("not a database"), std::string::npos) << *p.read().library_preview_error;
    EXPECT_EQ(p.t.text_of("videos-preview-message"), *p.read().library_preview_error);
    EXPECT_EQ(p.read().scan.scan_status, status);
    // A refresh would have put its loading text here, so the unchanged status shows that a failed
    // removal does not ask for one.
    EXPECT_EQ(p.read().library_status, library_status) << "no refresh";
    // The menu stays open after a failure, while a successful removal closes it.
    EXPECT_TRUE(p.read().open_popovers.is_open(kVideoActionsMenuId));
    EXPECT_EQ(r.listed_ids().size(), listed);
}

// The unreachable-source box and the permission ------------------------------------------------

SourceUnavailableNotice make_notice() {
    // The order is video id, path, hint and details. The id is the one the tests of the box
    // select, and the path returns in the offline state.
    return {"vid-1", "/mnt/share/clip.mp4", "Check your network connection, or go offline to keep using cached visuals.",
            "File path: /mnt/share/clip.mp4\nSource detail: Video source is unavailable: /mnt/share/clip.mp4"};
}

TEST(VideoSourceBox, ANoticeShowsItsHintDetailsOnRequestAndTheTwoButtons) {
    PanelPage p;
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_id = "vid-1";
        // Loading is left on for the whole test. The loading line must give way to the box and
        // come back at the end, when the box is gone.
        h.selected_video_loading = true;
        h.source_check.source_unavailable_notice = make_notice();
        h.library_source_error = "Video source unavailable.";
    });
    EXPECT_EQ(p.t.text_of("videos-source-error-title"), "! Video source unavailable");
    EXPECT_EQ(p.t.text_of("videos-source-error-body"), make_notice().hint);
    EXPECT_EQ(p.t.find("videos-details-loading"), nullptr) << "never together with the box";
    EXPECT_EQ(p.t.find("videos-source-error-details-text"), nullptr);
    EXPECT_EQ(p.t.text_of("videos-source-error-details"), "Details");
    p.t.click("videos-source-error-details");
    EXPECT_EQ(p.t.text_of("videos-source-error-details-text"), make_notice().details);
    EXPECT_EQ(p.t.text_of("videos-source-error-details"), "Hide details");
    p.t.click("videos-source-error-details");
    EXPECT_FALSE(p.read().source_check.source_error_details_expanded);

    // A source error without a notice: its text, and no buttons.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.source_check.source_unavailable_notice.reset();
        h.library_source_error = "xdg-open failed with exit code 4";
    });
    EXPECT_EQ(p.t.text_of("videos-source-error-body"), "xdg-open failed with exit code 4");
    EXPECT_EQ(p.t.find("videos-source-error-details"), nullptr);
    EXPECT_EQ(p.t.find("videos-source-error-go-offline"), nullptr);

    p.update([](DesktopHome& h, Context<DesktopHome>&) { h.library_source_error.reset(); });
    EXPECT_EQ(p.t.find("videos-source-error"), nullptr);
    EXPECT_EQ(p.t.text_of("videos-details-loading"), "Loading video details...");
}

TEST(VideoSourceBox, GoingOfflineRemovesTheBoxAtOnceAndForgetsThePendingCheck) {
    PanelPage p;
    // Everything that belongs to the failed source is set, so each of the checks below starts from
    // a value that going offline has to clear.
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.selected_video_id = "vid-1";
        h.selected_video_details = make_details("vid-1", "/mnt/share/clip.mp4");
        h.source_check.source_unavailable_notice = make_notice();
        h.source_check.source_error_details_expanded = true;
        h.library_source_error = "Video source unavailable.";
        h.library_preview_error = "xdg-open failed with exit code 3";
        h.preview_source = PreviewSourceState::ready({"/mnt/share/clip.mp4", 3, false});
        h.source_check.source_check_pending_path = "/mnt/share/clip.mp4";
        h.source_check.preview_debounce_key = "/mnt/share/clip.mp4";
        h.source_check.preview_debounce_at = ui::Clock::now();
    });
    p.t.click("videos-source-error-go-offline");
    const DesktopHome& h = p.read();
    EXPECT_EQ(p.t.find("videos-source-error"), nullptr);
    EXPECT_EQ(p.t.find("videos-preview-message"), nullptr);
    EXPECT_TRUE(h.offline_mode);
    // The hint, the video and the path move from the notice to fields of their own before the
    // notice is cleared, so the page can still say why it is offline.
    EXPECT_EQ(h.source_check.offline_source_hint, make_notice().hint);
    EXPECT_EQ(h.source_check.offline_source_video_id, "vid-1");
    EXPECT_EQ(h.source_check.offline_source_path, "/mnt/share/clip.mp4");
    EXPECT_FALSE(h.source_check.source_unavailable_notice);
    EXPECT_FALSE(h.source_check.source_error_details_expanded);
    EXPECT_FALSE(h.library_source_error);
    EXPECT_FALSE(h.library_preview_error);
    EXPECT_EQ(h.preview_source, PreviewSourceState{});
    // The check's late result answers a path that is no longer pending, so it is dropped.
    EXPECT_FALSE(h.source_check.source_check_pending_path);
    // The waiting start is forgotten as well: a key or a time left behind could begin a check
    // after the page has gone offline.
    EXPECT_FALSE(h.source_check.preview_debounce_key);
    EXPECT_FALSE(h.source_check.preview_debounce_at);
}

TEST(VideoPreviewPermission, EachCoveringOrMissingPieceLeavesThePosterOnly) {
    PanelPage p;
    const fs::path thumb = p.dir.path() / "thumb.jpg";
    // The poster test compares the path of the image and not its pixels, so the content need not
    // be a picture.
    ASSERT_TRUE(write_file_atomically(thumb, "not decoded here"));
    // Puts every condition that the cases touch back to the allowed state. The cases share one
    // page, so without this an opened dialog would carry over into the next one.
    const auto ready = [&](DesktopHome& h) {
        h.selected_video_id = "vid-1";
        h.selected_video_details = make_details("vid-1", "/videos/clip.mp4");
        h.selected_video_details->thumbnail_uri = thumb.string();
        h.preview_source = PreviewSourceState::ready({"/videos/clip.mp4", 0, false});
        h.open_popovers.close_all();
        h.reanalyze_modal_open = h.details_modal_open = h.map_modal_open = false;
        h.scan.scan_overlay_state = ScanOverlayState::Hidden;
        h.updates.show_update_details = false;
        h.updates.available_update.reset();
    };
    p.update([&](DesktopHome& h, Context<DesktopHome>&) { ready(h); });
    // The starting state itself must allow the player. Otherwise the refusals below could come
    // from something other than the changed piece.
    EXPECT_TRUE(preview_player_permission(p.read()));
    EXPECT_NE(p.t.find("preview-video"), nullptr);

    struct Case {
        const char* what;
        std::function<void(DesktopHome&)> change;
        bool allowed;
    };
    // A case is refused either because something covers the player or because a piece of the
    // source is missing. The collapsed overlay leaves the player free and is allowed.
    const Case cases[] = {
        {"a popover", [](DesktopHome& h) { h.open_popovers.open("shared-event-popover"); }, false},
        {"Reanalyze", [](DesktopHome& h) { h.reanalyze_modal_open = true; }, false},
        {"Details", [](DesktopHome& h) { h.details_modal_open = true; }, false},
        {"Map", [](DesktopHome& h) { h.map_modal_open = true; }, false},
        {"expanded overlay", [](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Expanded; }, false},
        {"collapsed overlay", [](DesktopHome& h) { h.scan.scan_overlay_state = ScanOverlayState::Collapsed; }, true},
        {"update notice",
         [](DesktopHome& h) {
             h.updates.show_update_details = true;
             h.updates.available_update = UpdateCheckLatestRelease{};
             h.updates.available_update->version = "2999.1.0";
         },
         false},
        {"dismissed update",
         [](DesktopHome& h) {
             h.updates.show_update_details = true;
             h.updates.available_update = UpdateCheckLatestRelease{};
             h.updates.available_update->version = "2999.1.0";
             // The skipped version equals the available one, so the notice is not shown and
             // nothing covers the player, although the flag for its details is still set.
             h.updates.skipped_update_version = "2999.1.0";
         },
         true},
        {"no verified source", [](DesktopHome& h) { h.preview_source = PreviewSourceState{}; }, false},
        {"details not loaded", [](DesktopHome& h) { h.selected_video_details.reset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        p.update([&](DesktopHome& h, Context<DesktopHome>&) {
            ready(h);
            c.change(h);
        });
        EXPECT_EQ(preview_player_permission(p.read()), c.allowed);
        // The permission and the drawn page are compared separately, because the panel has to
        // follow the function's answer.
        EXPECT_EQ(p.t.find("preview-video") != nullptr, c.allowed) << "the live layer";
    }

    // With the Details dialog open the poster is drawn although the source is ready.
    p.update([&](DesktopHome& h, Context<DesktopHome>&) {
        ready(h);
        h.details_modal_open = true;
    });
    ASSERT_NE(p.t.find("preview-still"), nullptr);
    const auto poster = preview_poster_image(p.read(), p.t.window());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->path, thumb.string());
}

// Timeline keys ---------------------------------------------------------------------------------

TEST(VideoTimelineKeys, LeftAndRightStepWithinTheListAndStartAtTheFirstCard) {
    struct Case {
        const char* key;
        std::optional<std::size_t> focus;
        std::size_t count;
        std::optional<std::size_t> target;
    };
    // The step comes first and the limit after it. A focus of 9 in a list of 4 goes left to 8 and
    // is then held at the last index 3; limiting first would give 2. From 0, left stays at 0 and
    // does not wrap round, which an unsigned index would do.
    const Case cases[] = {
        {"left", 0, 4, 0},                          // stays on the first card and plays it again
        {"left", 2, 4, 1},
        {"right", std::nullopt, 4, 0},              // nothing focused: the first card
        {"left", std::nullopt, 4, 0},
        {"right", 1, 4, 2},
        {"right", 3, 4, 3},                         // stays on the last
        {"left", 9, 4, 3},                          // a focus past the list comes back to its end
        {"right", 0, 0, std::nullopt},              // no cards, no key
        {"up", 1, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.focus ? std::to_string(*c.focus) : "-"));
        EXPECT_EQ(timeline_key_target(c.key, c.focus, c.count), c.target);
    }

    // Without a card that played the key is not used.
    PanelPage p;
    p.update([](DesktopHome& h, Context<DesktopHome>&) {
        h.timeline_events.resize(3);
        // The cards lie at 0, 30 and 60 seconds, so there is a target to step to. No video is
        // selected and no source is ready, so none of them can play.
        for (std::size_t i = 0; i < 3; ++i) h.timeline_events[i].event_offset_seconds = 30.0 * static_cast<double>(i);
    });
    // Starts as true, so the false below must have come from the handler and not from a call that
    // did not happen.
    bool used = true;
    p.handle([&](DesktopHome& h, Context<DesktopHome>& cx) { used = on_videos_timeline_key_down(h, p.t.window(), "right", cx); });
    EXPECT_FALSE(used);
}

}  // namespace
}  // namespace orvane::desktop
