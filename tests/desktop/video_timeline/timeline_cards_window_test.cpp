// Runs under xvfb-run: a strip of timeline cards of a fixture run in a real window (a real
// frame, the focused card, the key frame, loading, missing and no-offset cards), saved as
// "timeline-cards.png" in the screenshot folder.
#include "desktop/video_timeline/timeline_row.hpp"
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/video_timeline/add_event_card.hpp"
#include "desktop/ui_kit.hpp"

#include "core/service/video_details.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "support/fixture_library.hpp"
#include "support/media.hpp"
#include "support/screenshots.hpp"
#include "support/temp_dir.hpp"
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "widgets/desktop_assets.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::service::VideoTimelineEvent;

// Draws timeline cards and the add-event card in real GLFW windows and saves each capture as a PNG
// for looking at. The first test loads a fixture run, adds two made-up events to its first three,
// pairs each event with a thumbnail state and then compares pixels of two cards. The second fills
// a DesktopHome by hand and needs no library. In both, the loop has to run before the capture,
// since pixels and element bounds come from a drawn frame.
TEST(TimelineCardsWindow, DrawsAStripOfCardsOfAFixtureRun) {
    // A real window needs an X display, so without one the test is skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto library = testing::fixture_library_cached({.videos = 10, .media_videos = 1});
    ASSERT_TRUE(library) << library.error();
    const testing::FixtureVideo* video = nullptr;
    for (const auto& v : library->videos) {
        // The recording supplies the real frame, and three events are needed because the strip
        // copies the first three. There is no break, so the last matching video is used.
        if (v.has_media && v.latest_run().events.size() >= 3) video = &v;
    }
    ASSERT_NE(video, nullptr) << "a fixture video with a recording and events";
    auto loaded = core::service::fetch_video_details(library->location(), video->video_id, video->latest_run().run_id, 0);
    // The result has two layers, and both must hold a value before the double dereference below.
    ASSERT_TRUE(loaded && *loaded);
    core::service::VideoDetails details = **loaded;
    auto timeline = core::service::load_video_timeline_events(library->location(), video->video_id,
                                                              video->latest_run().run_id);
    ASSERT_TRUE(timeline) << timeline.error();

    std::vector<VideoTimelineEvent> events(timeline->begin(), timeline->begin() + 3);
    // The run's key frame on its second event, the key-frame marker, and an event without time.
    ASSERT_TRUE(events[1].event_offset_seconds);
    // The timestamp is formatted from the second event's own offset, so the run's key frame falls
    // on that event.
    details.keyframe_timestamp = format_clock_duration(*events[1].event_offset_seconds);
    // The marker is a copy with the same time as the event it marks; its key is what makes it the
    // key-frame card.
    VideoTimelineEvent marker = events[1];
    marker.event_key = std::string(kKeyFrameEventKey);
    marker.event_label = "Key frame";
    marker.event_index = -1;
    events.push_back(std::move(marker));
    // Also a full copy, so the push_back below may reallocate the vector without harm.
    VideoTimelineEvent untimed = events[0];
    untimed.event_offset_seconds.reset();
    untimed.event_label = "manual_note";
    events.push_back(std::move(untimed));

    // A real frame of the recording for the first card.
    const TempDir dir = testing::make_test_dir("orvane-timeline-cards-");
    const std::filesystem::path frame = dir.path() / "frame.jpg";
    // One frame is taken at the first event's time and scaled to 132 px wide; -2 lets ffmpeg
    // choose an even height that keeps the proportions.
    testing::run_ffmpeg_or_throw({"-ss", std::to_string(*events[0].event_offset_seconds), "-i", details.input_path.value(),
                                  "-frames:v", "1", "-vf", "scale=132:-2", frame.string()});
    // Matched to the events by index, so there must be one entry for each of the five. The order
    // matters too: entry 0 is the real picture and entry 3, which is absent, serves as the empty
    // reference in the pixel check.
    const std::vector<ThumbnailLookup> frames = {
        {ThumbnailLookup::File{frame}}, {ThumbnailLookup::Pending{}}, {ThumbnailLookup::StoredPath{"gone.jpg"}},
        {ThumbnailLookup::Absent{}},    {ThumbnailLookup::Pending{}},
    };

    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    const FocusHandle strip_focus = app.focus_handle();
    WindowOptions options;
    options.title = "Timeline cards";
    options.size = {520, 140};
    Window& window = app.open_window(options, [&](Window&, App&) {
        // The inputs hold pointers to the events and the details, so both are kept as locals that
        // live through the loop runs and the capture.
        const TimelineRowInputs inputs{&events, 1, &details, false, strip_focus, {}, {}};
        Element strip = div().id("strip").flex_row().gap(px(4)).p(px(8)).rounded(px(6)).border(1)
                            .border_color(widgets::palette_color("neutral", 200)).bg(white());
        for (std::size_t ix = 0; ix < events.size(); ++ix) {
            strip.child(render_timeline_card(ix, events[ix], frames[ix], inputs));
        }
        return div().size_full().bg(widgets::palette_color("neutral", 50)).p(px(12)).child(std::move(strip));
    });
    // Three turns without waiting give the window drawn frames before the capture and the bounds
    // lookups below.
    for (int i = 0; i < 3; ++i) (*platform)->run_once(std::chrono::milliseconds(0));

    int width = 0, height = 0;
    const auto pixels = (*platform)->capture(window, width, height);
    // The pixel check uses layout coordinates directly as pixel positions. That holds only if the
    // capture is as wide as the 520 requested, so a scaled window stops the test here.
    ASSERT_EQ(width, 520);
    const std::filesystem::path png = testing::screenshot_dir() / "timeline-cards.png";
    // Four bytes per pixel, so a row takes width * 4 bytes. stbi_write_png returns 0 on failure.
    ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    std::printf("screenshot: %s\n", png.c_str());

    // The real frame is drawn: its pixels are not the empty frame's grey.
    const Bounds card = window.find(element_id("videos-timeline-row", 0))->layout().bounds;
    // Rows are stored one after another: in a 520 px wide capture, x = 10 and y = 2 start at byte
    // (2 * 520 + 10) * 4 = 4200. The fourth byte is left out of the comparison.
    const auto at = [&](float x, float y) {
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    // Card 3 has no thumbnail. The cards lie side by side, so the first card's top plus 45 px hits
    // the same height in both frames.
    const auto empty_frame = at(window.find(element_id("videos-timeline-row", 3))->layout().bounds.center().x,
                                card.y + 45);
    EXPECT_NE(at(card.center().x, card.y + 45), empty_frame);
}

TEST(TimelineCardsWindow, DrawsTheAddEventCardWithANewTypeTyped) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    // The state is filled directly, including the inputs, since no page sets them up here.
    Entity<DesktopHome> home = app.new_entity<DesktopHome>([&](Context<DesktopHome>&) {
        DesktopHome h;
        h.filter_options = core::service::FilterOptions{};
        h.filter_options->event_types = {"barrel_roll", "power_loop", "flip", "dive", "split_s"};
        h.metadata.metadata_edit_target = MetadataTarget{MetadataTarget::AddEvent{125'000}};
        for (HomeTextInput* input : {&h.inputs.add_event_minutes, &h.inputs.add_event_seconds, &h.inputs.add_event_type}) {
            // This replaces the whole input state, so it has to come before the time and the type
            // text are filled in, or they would be lost.
            input->state = widgets::TextInputState(app.focus_handle());
        }
        h.inputs.add_event_type.options.placeholder = "Search or type an event";
        // The same value as in the edit target, so the minute and second inputs agree with the
        // time the card is open for.
        fill_add_event_time(h, 125'000);
        // Written to the input and to the metadata together, as choosing a type does. None of the
        // five saved types equals it, so it counts as new.
        h.metadata.add_event_type_text = h.inputs.add_event_type.state.text = "Matty flip";
        // Both messages are planted so that the picture includes an error; no save runs in this
        // test.
        h.metadata.status_text = "Event insert blocked";
        h.metadata.metadata_edit_error = "Seconds must be between 0 and 59.";
        return h;
    });
    WindowOptions options;
    options.title = "Add timeline event";
    options.size = {360, 320};
    Window& window = app.open_window(options, [&](Window& w, App& a) {
        Element card;
        // The form needs the home and a weak handle to it, which are available inside update, so
        // the finished card is handed out through the outer variable.
        home.update(a, [&](DesktopHome& h, Context<DesktopHome>& cx) {
            card = render_add_timeline_event_form(build_add_event_card_args(h), h, cx.weak_entity(), w);
        });
        return div().size_full().bg(widgets::palette_color("neutral", 50)).p(px(12)).child(std::move(card));
    });
    for (int i = 0; i < 3; ++i) (*platform)->run_once(std::chrono::milliseconds(0));
    int width = 0, height = 0;
    const auto pixels = (*platform)->capture(window, width, height);
    const std::filesystem::path png = testing::screenshot_dir() / "add-event-card-new-type.png";
    ASSERT_NE(stbi_write_png(png.c_str(), width, height, 4, pixels.data(), width * 4), 0);
    std::printf("screenshot: %s\n", png.c_str());
    // Beyond the written picture, only the card's presence is asserted; its look is left to the
    // screenshot.
    EXPECT_NE(window.find("videos-timeline-add-event-card"), nullptr);
}

}  // namespace
}  // namespace orvane::desktop
