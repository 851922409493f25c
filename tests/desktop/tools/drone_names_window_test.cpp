// Runs under xvfb-run: the Drone Management section of the Tools page in the real main window
// over a fixture library with real recordings, a drone name open in the editor, then the
// capture details of a detected name with the preview of its newest clip, and a drone renamed
// onto another drone's name. Saves "tools-drone-management.png", "tools-detected-name-details.png"
// and "tools-drone-rename-refused-<size>.png" in $ORVANE_SCREENSHOT_DIR.
#include "desktop/library_window.hpp"
#include "core/filter_canonicalization.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/tools/detected_names.hpp"

#include "desktop/home/frame.hpp"
#include "desktop/tools/analysis_tab.hpp"
#include "platform/mpv_preview_player.hpp"
#include "platform/preview_host.hpp"

#include <chrono>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using testing_support::LibraryWindow;

TEST(DroneNamesWindow, TheSectionWithItsListsAndTheCaptureDetailsOfADetectedName) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    testing::FixtureLibraryOptions options;
    options.videos = 60;
    options.media_videos = 3;
    auto library = testing::fixture_library_cached(options);
    ASSERT_TRUE(library) << library.error();
    ASSERT_FALSE(library->drone_groups.empty());
    // The newest recording's drone name: its examples start with a real clip.
    const testing::FixtureVideo& newest = library->videos.front();
    ASSERT_TRUE(newest.has_media && newest.drone_name);

    LibraryWindow w("orvane-drone-names-window-");
    ASSERT_TRUE(w.open(*library));
    // The real player, without an audio device.
    platform::install_mpv_preview(*w.glfw, {.null_audio = true});
    struct Uninstall {
        ~Uninstall() { platform::uninstall_mpv_preview(); }
    } uninstall;
    w.run_frames(30);
    const testing::FixtureDroneGroup& group = library->drone_groups.front();
    w.change([&](DesktopHome& h, ui::Context<DesktopHome>& cx) {
        h.set_home_tab(HomeTab::Analysis);
        open_drone_name_row(h, group.display_name, group.raw_values, cx);
    });
    w.run_frames(30);
    ASSERT_NE(w.find("filter-drone-names-scroll"), nullptr);
    EXPECT_NE(w.text_of("filter-assigned-names-scroll").find(group.raw_values.front()), std::string::npos);
    EXPECT_NE(w.find(ui::element_id("filter-raw-name-details", 0)), nullptr) << w.text_of("filter-detected-names-scroll");
    w.save("tools-drone-management.png");

    w.change(
        [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { show_detected_name_details(h, *newest.drone_name, cx); });
    using namespace std::chrono_literals;
    // A busy machine starts the player late; a frame comes in seconds, never not at all.
    w.run_until([&] { return !w.home().tools.detected_name_details_loading; }, 30s);
    // The newest clip loads into the window's preview and shows a frame.
    const auto frame_shown = [&] {
        const platform::PreviewHost* host = platform::native_preview_host(*w.main.window);
        return host != nullptr && host->player && host->player->load_status() == platform::PreviewLoadStatus::ReadyToPlay &&
               host->player->frame();
    };
    EXPECT_TRUE(w.run_until(frame_shown, 60s)) << "the newest clip shows" << [&] {
        const platform::PreviewHost* host = platform::native_preview_host(*w.main.window);
        if (host == nullptr) return std::string(" no host");
        if (!host->player) return std::string(" no player");
        return " status " + std::to_string(static_cast<int>(host->player->load_status())) + " frame " +
               std::to_string(host->player->frame().has_value()) + " key " + host->source_key.value_or("-") +
               " hidden " + std::to_string(host->hidden);
    }();
    w.run_frames(30);
    ASSERT_NE(w.find("filter-detected-details-modal"), nullptr);
    ASSERT_FALSE(w.home().tools.detected_name_details_examples.empty())
        << w.home().tools.detected_name_details_error.value_or("");
    EXPECT_NE(w.find("filter-detected-details-preview"), nullptr);
    w.save("tools-detected-name-details.png");

    w.click("filter-detected-details-modal-close");
    EXPECT_EQ(w.find("filter-detected-details-modal"), nullptr);
}

//! The position of the drone name row that names `name`, or -1.
int drone_row(const LibraryWindow& w, std::string_view name) {
    for (int i = 0; i < 20; ++i) {
        const std::string text = w.text_of(ui::element_id("filter-drone-name-row", static_cast<std::size_t>(i)));
        if (text.starts_with(name)) return i;
    }
    return -1;
}

// "Apex 5" renamed to "Bee 2" as the pilot does it: the row, the name field, Enter. The name is
// refused in his words before anything is saved, and Bee 2 still opens with its own names.
TEST(DroneNamesWindow, RenamingADroneOntoAnotherDronesNameIsRefusedBeforeSaving) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    using namespace std::chrono_literals;
    auto library = testing::fixture_library_cached();
    ASSERT_TRUE(library) << library.error();
    LibraryWindow w("orvane-drone-rename-window-");
    ASSERT_TRUE(w.open(*library));
    for (int i = 0; i < 800 && (w.home().refresh_in_progress || w.home().tools.drone_name_groups.empty()); ++i) {
        w.glfw->run_once(20ms);
    }
    w.click(ui::element_id(kHomeTabButtonId, static_cast<std::uint64_t>(HomeTab::Analysis)));
    ASSERT_EQ(w.home().active_tab, HomeTab::Analysis);
    w.run_frames(10);
    const int apex = drone_row(w, "Apex 5");
    const int bee = drone_row(w, "Bee 2");
    ASSERT_GE(apex, 0) << w.text_of("filter-drone-names-scroll");
    ASSERT_GE(bee, 0);
    w.click(ui::element_id("filter-drone-name-row", static_cast<std::size_t>(apex)));
    ASSERT_EQ(w.home().inputs.drone_name.state.text, "Apex 5");
    const std::vector<std::string> apex_names = w.home().tools.drone_name_draft_names;

    w.click("filter-drone-name-input");
    ASSERT_TRUE(w.glfw->press_key(*w.main.window, "cmd-a"));
    w.glfw->type_text(*w.main.window, "Bee 2");
    w.run_frames(3);
    ASSERT_TRUE(w.glfw->press_key(*w.main.window, "enter"));
    w.run_frames(6);
    EXPECT_FALSE(w.home().tools.drone_group_job_running) << "nothing was sent to the library";
    EXPECT_EQ(w.text_of("filter-drone-management-status"), "Drone name not saved");
    EXPECT_EQ(w.text_of("filter-drone-management-error"), "A drone named \"Bee 2\" already exists.");
    for (const ui::Size size : {ui::Size{1152, 774}, ui::Size{960, 640}, ui::Size{1600, 1000}}) {
        w.resize(size);
        const ui::Element* error = w.find("filter-drone-management-error");
        ASSERT_NE(error, nullptr);
        // In view beside the name field, at every size.
        EXPECT_LE(error->layout().bounds.right(), static_cast<float>(size.width));
        EXPECT_LE(error->layout().bounds.bottom(), static_cast<float>(size.height));
        EXPECT_LT(error->layout().bounds.y, w.find("filter-drone-name-input")->layout().bounds.y);
        w.save("tools-drone-rename-refused-" + std::to_string(static_cast<int>(size.width)) + "x" +
               std::to_string(static_cast<int>(size.height)) + ".png");
    }
    w.resize({1152, 774});

    // Bee 2 opens with its own names, not Apex 5's.
    w.click(ui::element_id("filter-drone-name-row", static_cast<std::size_t>(drone_row(w, "Bee 2"))));
    ASSERT_EQ(w.home().inputs.drone_name.state.text, "Bee 2");
    const auto& bee_names = w.home().tools.drone_name_draft_names;
    for (const std::string& name : apex_names) {
        EXPECT_EQ(std::find(bee_names.begin(), bee_names.end(), name), bee_names.end()) << name;
    }
    EXPECT_NE(w.text_of("filter-assigned-names-scroll").find("bee2"), std::string::npos)
        << w.text_of("filter-assigned-names-scroll");
    const auto groups = core::filter_canonicalization::list_canonical_groups(library->location(), "drone_name");
    ASSERT_TRUE(groups) << groups.error();
    EXPECT_TRUE(std::any_of(groups->begin(), groups->end(), [](const auto& g) { return g.display_name == "Apex 5"; }))
        << "the library still has Apex 5";
}

}  // namespace
}  // namespace orvane::desktop
