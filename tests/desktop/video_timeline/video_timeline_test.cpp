// The selected video's timeline strip: the shown list, the keys, the wheel, the visible range
// and its scroll requests, the steppers and their saves, the add-event gap, and the strip's
// header and empty and error states in a headless window.
#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "platform/preview_host.hpp"
#include "support/temp_dir.hpp"
#include "ui/test_context.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace orvane::desktop {
namespace {

using core::service::VideoTimelineEvent;
using ui::Context;

// Checks the timeline strip in two layers. The model tests give plain values to its helpers for
// the shown list, the visible range, the wheel, the event gap and the tooltips. The fixture tests
// call the key, wheel and stepper handlers on a DesktopHome entity and, where layout or text
// matters, draw the strip and look up its elements by id. The window starts with an empty view, so
// a test that reads elements or scroll sizes has to call redraw first.
VideoTimelineEvent event_at(std::optional<double> offset, std::string key) {
    VideoTimelineEvent e;
    e.event_key = key;
    e.event_label = std::move(key);
    e.event_offset_seconds = offset;
    return e;
}

// Event i lies at i * step seconds. They share one key, so a dedupe window can hide any of them
// but the first.
std::vector<VideoTimelineEvent> spaced_events(std::size_t n, double step) {
    std::vector<VideoTimelineEvent> events;
    for (std::size_t i = 0; i < n; ++i) events.push_back(event_at(static_cast<double>(i) * step, "flip"));
    return events;
}

class VideoTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The window opens before the entity exists. The view must therefore return early until a
        // test turns draw_strip on, or it would update an empty handle.
        window = &t.open_window([this](ui::Window& w, ui::App& app) {
            if (!draw_strip) return ui::div();
            return home.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
                VideoTimelineInputs inputs;
                // The shown list is built anew at each draw, so a change to the events or the
                // dedupe window appears at the next redraw.
                inputs.shown = shown_timeline_events(h.timeline_events, h.settings.timeline_event_dedupe_window_seconds);
                inputs.focus = h.timeline_focus;
                // The position comes from the fixture instead of a player, so a test can set or
                // clear it between draws.
                inputs.preview_ms = preview_ms;
                inputs.error = h.timeline_error;
                inputs.seek_lead_seconds = h.settings.timeline_seek_lead_seconds;
                inputs.dedupe_window_seconds = h.settings.timeline_event_dedupe_window_seconds;
                return ui::div().size_full().child(render_video_timeline(h, std::move(inputs), w, cx));
            });
        });
        home = t.app().new_entity<DesktopHome>([this](Context<DesktopHome>&) {
            DesktopHome h;
            // The path lies in the test's own folder and nothing is written there yet, so the
            // file's existence later proves a save.
            h.settings_path = dir.path() / "settings.json";
            h.settings.timeline_seek_lead_seconds = 3;
            // Zero turns deduping off, so all events are shown until a test sets a window.
            h.settings.timeline_event_dedupe_window_seconds = 0;
            h.selected_video_id = "vid-timeline";
            h.selected_video_details = core::service::VideoDetails{};
            h.selected_video_details->video_id = "vid-timeline";
            h.selected_video_details->input_path = "/media/flights/strip.mp4";
            h.timeline_events = spaced_events(5, 4);
            return h;
        });
    }
    // TearDown runs before the members are destroyed, so the window still exists while its preview
    // host is detached.
    void TearDown() override { platform::detach_native_preview_host(*window); }

    template <class F>
    auto with(F&& fn) {
        // Returns what fn returns, so a test can check a handler's result. It neither notifies nor
        // draws; a test that looks at the strip calls redraw afterwards.
        return home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { return fn(h, cx); });
    }
    const DesktopHome& view() { return home.read(t.app()); }
    void redraw() {
        draw_strip = true;
        // The changes made through with send no notice, so the window is told to refresh before it
        // draws.
        t.window().refresh();
        t.draw(false);
    }
    //! A disabled button is drawn faded and takes no click.
    bool is_disabled(std::string_view id) {
        const ui::Element* e = t.find(id);
        // A missing button is recorded as a failure here and then counts as enabled, so a wrong id
        // cannot pass unseen.
        EXPECT_NE(e, nullptr) << id;
        return e && e->style().opacity < 1.0f;
    }
    // Builds the tooltip straight from its listener, without hovering. An element that is missing
    // or has no tooltip gives an empty string.
    std::string tooltip_of(std::string_view id) {
        const ui::Element* e = t.find(id);
        if (!e || !e->listeners_if_any() || !e->listeners_if_any()->tooltip) return {};
        return e->listeners_if_any()->tooltip().collect_text();
    }

    // The folder is declared before the app context and so outlives it.
    TempDir dir = testing::make_test_dir();
    ui::TestAppContext t{ui::Size{900, 300}};
    ui::Window* window = nullptr;
    ui::Entity<DesktopHome> home;
    bool draw_strip = false;
    std::optional<std::uint64_t> preview_ms;
};

TEST(VideoTimelineModel, ShownListKeepsCopiesOfTheKeptEventsInOrder) {
    struct Case {
        std::uint32_t window;
        std::vector<VideoTimelineEvent> events;
        std::vector<double> shown;
    };
    // The window includes its edge: with 5, an event 5 s after the kept one is hidden and one 6 s
    // after it is shown. Keys match without regard to case or outer blanks. An event that lies
    // earlier than the one before it, 7 after 10, is kept.
    const Case cases[] = {
        {0, {event_at(0, "flip"), event_at(1, "flip")}, {0, 1}},
        {5, {event_at(0, "flip"), event_at(4, "flip")}, {0}},
        {5, {event_at(0, "flip"), event_at(5, "flip")}, {0}},
        {5, {event_at(0, "flip"), event_at(6, "flip")}, {0, 6}},
        {5, {event_at(0, "Flip"), event_at(4, " flip ")}, {0}},
        {5, {event_at(10, "flip"), event_at(7, "flip")}, {10, 7}},
    };
    for (const Case& c : cases) {
        // Each case needs two events with offsets, since the trace reads the second one's.
        SCOPED_TRACE(::testing::Message() << "window " << c.window << " second at " << *c.events[1].event_offset_seconds);
        std::vector<double> offsets;
        for (const auto& e : shown_timeline_events(c.events, c.window)) offsets.push_back(*e.event_offset_seconds);
        EXPECT_EQ(offsets, c.shown);
    }
}

TEST(VideoTimelineModel, AlignmentsMapToTheListStrategies) {
    EXPECT_EQ(timeline_scroll_strategy(TimelineScrollAlign::Start), ui::ScrollStrategy::Leading);
    EXPECT_EQ(timeline_scroll_strategy(TimelineScrollAlign::End), ui::ScrollStrategy::Trailing);
    EXPECT_EQ(timeline_scroll_strategy(TimelineScrollAlign::Center), ui::ScrollStrategy::Center);
    EXPECT_FALSE(timeline_scroll_strategy(TimelineScrollAlign::None));
    // A value outside the named alignments is treated like None and moves nothing.
    EXPECT_FALSE(timeline_scroll_strategy(static_cast<TimelineScrollAlign>(5)));
}

TEST(VideoTimelineModel, VisibleRangeAndScrollRequests) {
    struct Case {
        std::size_t n;
        float offset;
        std::optional<float> width;
        std::optional<TimelineVisibleRange> range;
    };
    // Offsets here are negative once the strip is scrolled. At -170 the first card is floor(170 /
    // 84) = 2, and five cards fit, so the range is 2 to 7 with the end left out. At -5000 the
    // first card is held to the last one, 9, and the end to the count, 10.
    const Case cases[] = {
        {0, 0, 500, std::nullopt},
        {10, 0, std::nullopt, std::nullopt},        // before the first paint
        {10, 0, 500, TimelineVisibleRange{0, 5}},   // floor(500 / 84) = 5 cards
        {10, -170, 500, TimelineVisibleRange{2, 7}},
        {10, 40, 500, TimelineVisibleRange{0, 5}},  // a positive offset counts as 0
        {10, -5000, 500, TimelineVisibleRange{9, 10}},
        {10, 0, 30, TimelineVisibleRange{0, 1}},    // narrower than a card: at least one
        {3, 0, 900, TimelineVisibleRange{0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " cards at " << c.offset);
        EXPECT_EQ(timeline_visible_range(c.n, c.offset, c.width), c.range);
    }
    // The range leaves out its end, so cards 2 to 6 are visible: 8 lies past it and 1 before it,
    // while 4 is inside.
    const TimelineVisibleRange visible{2, 7};
    EXPECT_TRUE(timeline_scroll_needed({8, TimelineScrollAlign::End}, visible));
    EXPECT_TRUE(timeline_scroll_needed({1, TimelineScrollAlign::Start}, visible));
    EXPECT_FALSE(timeline_scroll_needed({4, TimelineScrollAlign::Center}, visible));
    // Card 8 is out of view, but a request without alignment asks for no scroll.
    EXPECT_FALSE(timeline_scroll_needed({8, TimelineScrollAlign::None}, visible));
    // Before the first paint there is no range to compare with, so an aligned request is carried
    // out.
    EXPECT_TRUE(timeline_scroll_needed({0, TimelineScrollAlign::Center}, std::nullopt));
}

TEST(VideoTimelineModel, WheelPicksTheLargerAxisAndConvertsLines) {
    struct Case {
        ui::Point delta;
        float pixels;
    };
    // The axis with the larger size wins and keeps its sign. Equal sizes go to x, so 5 and -5 give
    // 5.
    const Case cases[] = {{{3, -10}, -10}, {{10, -3}, 10}, {{5, -5}, 5}, {{0, 7}, 7}, {{0, 0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.delta.x << "," << c.delta.y);
        EXPECT_EQ(timeline_wheel_pixels(ui::ScrollWheelEvent{{}, c.delta, {}}), c.pixels);
    }
    ui::ScrollWheelEvent lines{{}, {0, 80}, {}};
    // When a line delta is set, the pixel delta of 80 is ignored and the lines count instead: 1.5
    // * 19.5 = 29.25.
    lines.line_delta = ui::Point{0, 1.5f};
    lines.line_height = 19.5f;
    EXPECT_EQ(timeline_wheel_pixels(lines), 29);  // 29.25 rounded
}

TEST(VideoTimelineModel, CurrentEventGap) {
    // The event without an offset sits between the others to show that it takes no part in the
    // search.
    const std::vector<VideoTimelineEvent> shown = {event_at(10, "flip"), event_at(std::nullopt, "roll"),
                                                   event_at(30, "dive")};
    struct Case {
        std::optional<std::uint64_t> ms;
        bool gap;
    };
    // The distance is measured back to the last event at or before the position. At 20.000 s that
    // is exactly 10 after the event at 10, which is still no gap; one millisecond more is. At 5 s
    // nothing comes before, so it is a gap even though an event follows 5 s later.
    const Case cases[] = {
        {std::nullopt, false}, {5'000, true},  // no event at or before the position
        {15'000, false},       {20'000, false}, {20'001, true},  // more than the window after it
        {30'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms.value_or(0));
        EXPECT_EQ(current_event_gap(shown, c.ms, 10), c.gap);
    }
}

TEST(VideoTimelineModel, StepperTooltipsAndTriggerTooltip) {
    EXPECT_EQ(timeline_stepper_tooltip("Lead", 1), "Jump 1 second before the selected event when seeking");
    EXPECT_EQ(timeline_stepper_tooltip("Lead", 2), "Jump 2 seconds before the selected event when seeking");
    // Zero takes the plural, as in "0 seconds"; only 1 is singular.
    EXPECT_EQ(timeline_stepper_tooltip("Dedupe", 0), "Hide repeated event types that happen within 0 seconds");
    EXPECT_EQ(timeline_stepper_tooltip("Other", 1), "");
    EXPECT_EQ(add_event_trigger_tooltip(std::nullopt), "Seek the player to a frame before adding an event");
    // The position is cut to whole seconds: 75,400 ms is 75.4 s, shown as 01:15.
    EXPECT_EQ(add_event_trigger_tooltip(75'400), "Add an event at the current frame (01:15)");
    // Both steppers sit in the same strip, so an id has to differ by stepper as well as by
    // direction.
    EXPECT_NE(timeline_counter_button_id("Lead", "dec"), timeline_counter_button_id("Lead", "inc"));
    EXPECT_NE(timeline_counter_button_id("Lead", "dec"), timeline_counter_button_id("Dedupe", "dec"));
}

TEST_F(VideoTimeline, KeysMoveWithinTheShownListAndPlay) {
    struct Case {
        std::optional<std::size_t> focus;
        const char* key;
        std::optional<std::size_t> after;
        TimelineScrollAlign align;
        bool handled;
    };
    // With no usable focus either arrow lands on the first card, and only the alignment tells them
    // apart: End for right, Start for left. At both ends of the list the focus stays put but the
    // key still counts as handled. Enter needs a focus and leaves it where it is.
    const Case cases[] = {
        {std::nullopt, "right", 0, TimelineScrollAlign::End, true},
        {std::nullopt, "left", 0, TimelineScrollAlign::Start, true},
        {2, "right", 3, TimelineScrollAlign::End, true},
        {4, "right", 4, TimelineScrollAlign::End, true},  // the last card plays again
        {0, "left", 0, TimelineScrollAlign::Start, true},
        {9, "left", 0, TimelineScrollAlign::Start, true},  // a focus past the list counts as none
        {std::nullopt, "enter", std::nullopt, TimelineScrollAlign::None, false},
        {3, "enter", 3, TimelineScrollAlign::None, true},
        {3, "up", 3, TimelineScrollAlign::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " from " << (c.focus ? std::to_string(*c.focus) : "none"));
        const bool handled = with([&](DesktopHome& h, auto&) {
            h.timeline_focus = c.focus;
            // Cleared for each case, so a request left by the case before cannot satisfy the
            // check.
            h.video_timeline.timeline_scroll_request = {};
            return on_timeline_key_down(h, c.key);
        });
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(view().timeline_focus, c.after);
        // The None cases are skipped because one of them expects no focus at all, and reading
        // c.after there would be undefined.
        if (c.align != TimelineScrollAlign::None) {
            EXPECT_EQ(view().video_timeline.timeline_scroll_request, (TimelineScrollRequest{*c.after, c.align}));
        }
    }
    // Without details nothing plays, but the focus and its request still move.
    const bool handled = with([](DesktopHome& h, auto&) {
        // The result tells whether something played, not whether the focus moved: it is false
        // here, yet the request points to card 2.
        h.selected_video_details.reset();
        h.timeline_focus = 1;
        return on_timeline_key_down(h, "right");
    });
    EXPECT_FALSE(handled);
    EXPECT_EQ(view().video_timeline.timeline_scroll_request, (TimelineScrollRequest{2, TimelineScrollAlign::End}));
    with([](DesktopHome& h, auto&) {
        // With an empty list there is no first card to fall back on, so the focus must stay unset.
        h.timeline_events.clear();
        h.timeline_focus.reset();
        EXPECT_FALSE(on_timeline_key_down(h, "right"));
        EXPECT_FALSE(h.timeline_focus);
    });
}

TEST_F(VideoTimeline, WheelScrollsFocusesAndPlaysTheCardUnderTheOffset) {
    // Twenty cards of 84 px make 1680 px, wider than the 900 px window, so the strip has room to
    // scroll.
    with([](DesktopHome& h, auto&) { h.timeline_events = spaced_events(20, 4); });
    redraw();
    ui::ScrollHandle list = window->scroll_handle(std::string(kTimelineScrollState));
    // The width is known only after a paint, and the end offset below is computed from it.
    ASSERT_GT(list.viewport_size().width, 0);
    struct Case {
        float delta;
        float offset;
        std::size_t focus;
    };
    // The furthest offset puts the last card's right edge at the right edge of the view.
    const float end = 20 * 84 - list.viewport_size().width;
    // The cases run on from each other: 130, then 130 - 40 = 90, then back past the start, held at
    // 0. The focus is the offset in cards, rounded to the nearest: 130 / 84 = 1.55 gives 2, and 90
    // / 84 = 1.07 gives 1.
    const Case cases[] = {{130, 130, 2}, {-40, 90, 1}, {-500, 0, 0},
                          {1e6f, end, static_cast<std::size_t>(std::lround(end / 84))}};  // held at the end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        const bool used = with([&](DesktopHome& h, auto&) { return on_timeline_scroll_wheel(h, c.delta, list); });
        EXPECT_TRUE(used);
        EXPECT_FLOAT_EQ(list.offset().x, c.offset);
        EXPECT_EQ(view().timeline_focus, c.focus);
        // The wheel has already moved the list, so the request carries no alignment that would
        // move it again.
        EXPECT_EQ(view().video_timeline.timeline_scroll_request,
                  (TimelineScrollRequest{c.focus, TimelineScrollAlign::None}));
    }
    // A delta of zero is not used, so the handler reports false.
    EXPECT_FALSE(with([&](DesktopHome& h, auto&) { return on_timeline_scroll_wheel(h, 0, list); }));

    // Through the window: the wheel over the cards is consumed and gives the strip the focus.
    with([](DesktopHome& h, auto&) { h.timeline_focus.reset(); });
    list.set_offset({});
    redraw();
    const ui::Bounds area = t.bounds_of("videos-timeline-scroll-area");
    const ui::Point over{area.x + area.width / 2, area.y + area.height / 2};
    window->dispatch_scroll_wheel_lines(over, {0, 5}, 40);  // 5 lines of 20 px
    t.draw(false);
    // The 100 px scrolled are 100 / 84 = 1.19 cards, which rounds to card 1.
    EXPECT_EQ(view().timeline_focus, 1u);
    EXPECT_FLOAT_EQ(list.offset().x, 100);
    EXPECT_TRUE(window->is_focused(window->element_state<ui::FocusHandle>(std::string(kTimelineFocusState))));
}

TEST_F(VideoTimeline, SteppersSaveOnlyAChangeAndKeepTheFocusInTheList) {
    const auto settings = view().settings_path;
    // Each step starts at a limit and points outwards: the lead stays within 0 to 30 and the
    // dedupe window within 0 to 60. The value is held at the limit, so nothing has changed.
    with([](DesktopHome& h, auto& cx) {
        h.settings.timeline_seek_lead_seconds = 30;
        step_timeline_seek_lead(h, 1, 30, cx);
        h.settings.timeline_seek_lead_seconds = 0;
        step_timeline_seek_lead(h, -1, 0, cx);
        h.settings.timeline_event_dedupe_window_seconds = 60;
        step_timeline_dedupe_window(h, 1, 60, cx);
        h.settings.timeline_event_dedupe_window_seconds = 0;
        step_timeline_dedupe_window(h, -1, 0, cx);
    });
    EXPECT_FALSE(std::filesystem::exists(settings)) << "an unchanged value saves nothing";

    // Ten events 2 s apart: a window of 5 keeps 0, 6, 12 and 18; a focus at 7 becomes 3.
    with([](DesktopHome& h, auto& cx) {
        h.timeline_events = spaced_events(10, 2);
        h.timeline_focus = 7;
        h.settings.timeline_event_dedupe_window_seconds = 4;
        // The window goes from 4 to 5. The focus is held to the last shown card instead of
        // following its event, since the one at 14 s is hidden.
        step_timeline_dedupe_window(h, 1, 4, cx);
        step_timeline_seek_lead(h, 1, 0, cx);
    });
    EXPECT_EQ(view().settings.timeline_event_dedupe_window_seconds, 5u);
    EXPECT_EQ(view().timeline_focus, 3u);
    EXPECT_EQ(view().settings.timeline_seek_lead_seconds, 1u);
    ASSERT_TRUE(std::filesystem::exists(settings));
    // The step counts from the value passed in, not from the stored one: the setting is 1, but 30
    // + 1 is held to 30 and stored.
    with([](DesktopHome& h, auto& cx) { step_timeline_seek_lead(h, 1, 30, cx); });
    EXPECT_EQ(view().settings.timeline_seek_lead_seconds, 30u);
    // The file exists by now, so its write time is what shows whether the next call saves again.
    const auto saved_at = std::filesystem::last_write_time(settings);
    with([](DesktopHome& h, auto& cx) { step_timeline_seek_lead(h, 1, 30, cx); });
    EXPECT_EQ(std::filesystem::last_write_time(settings), saved_at);

    with([](DesktopHome& h, auto& cx) {
        // An empty list has no last card to hold the focus to, so the focus is dropped.
        h.timeline_events.clear();
        step_timeline_dedupe_window(h, 1, 5, cx);
    });
    EXPECT_FALSE(view().timeline_focus);
}

TEST_F(VideoTimeline, AnAlignedRequestReachesTheListBeforeTheFirstPaintAndOnceOutOfView) {
    with([](DesktopHome& h, auto&) {
        h.timeline_events = spaced_events(100, 4);
        // The request is set before anything is painted, so the strip has to honour it without
        // knowing its visible range.
        h.video_timeline.timeline_scroll_request = {40, TimelineScrollAlign::Center};
    });
    redraw();
    ui::ScrollHandle list = window->scroll_handle(std::string(kTimelineScrollState));
    const float w = list.viewport_size().width;
    // Card 40 starts at 40 * 84 and its middle is 42 further on; taking off half the view puts
    // that middle in the centre.
    EXPECT_FLOAT_EQ(list.offset().x, 40 * 84 + 42 - w / 2);
    // Once the card is in view the standing request leaves a scrolled strip alone.
    list.set_offset({list.offset().x + 84, 0});
    // The strip now stands one card off centre, with card 40 still in view. If the request were
    // carried out at each draw, the next redraw would pull it back.
    const float moved = list.offset().x;
    redraw();
    EXPECT_FLOAT_EQ(list.offset().x, moved);
}

TEST_F(VideoTimeline, HeaderTextsEmptyAndErrorStates) {
    with([](DesktopHome& h, auto&) {
        // With a window of 5 the flip at 2 s is hidden behind the one at 0, so the title counts
        // two cards, not three events.
        h.timeline_events = {event_at(0, "flip"), event_at(2, "flip"), event_at(30, "roll")};
        h.settings.timeline_event_dedupe_window_seconds = 5;
        h.settings.timeline_seek_lead_seconds = 1;
        // The focus alone is enough for adding to the cuts, while adding an event needs a player
        // position, so the two buttons differ here.
        h.timeline_focus = 0;
    });
    redraw();
    EXPECT_EQ(t.text_of("videos-timeline-title"), "Timeline (2)");
    EXPECT_TRUE(is_disabled("videos-timeline-add-event-trigger"));
    EXPECT_EQ(tooltip_of("videos-timeline-add-event-trigger"), "Seek the player to a frame before adding an event");
    EXPECT_FALSE(is_disabled("videos-timeline-add-to-cuts"));
    EXPECT_EQ(tooltip_of(timeline_counter_button_id("Lead", "inc")),
              "Jump 1 second before the selected event when seeking");
    // Rows are numbered by their place in the shown list, so the roll, third among the events, is
    // row 1.
    EXPECT_NE(t.find("videos-timeline-row#1"), nullptr);

    preview_ms = 75'400;
    with([](DesktopHome& h, auto&) {
        // Zero is the lowest value, so the button for less is disabled while the one for more
        // keeps its tooltip.
        h.settings.timeline_event_dedupe_window_seconds = 0;
        h.timeline_focus.reset();
    });
    redraw();
    EXPECT_FALSE(is_disabled("videos-timeline-add-event-trigger"));
    EXPECT_EQ(tooltip_of("videos-timeline-add-event-trigger"), "Add an event at the current frame (01:15)");
    EXPECT_EQ(t.text_of("videos-timeline-stepper-value-Dedupe"), "0s");
    EXPECT_TRUE(is_disabled(timeline_counter_button_id("Dedupe", "dec")));
    EXPECT_EQ(tooltip_of(timeline_counter_button_id("Dedupe", "inc")),
              "Hide repeated event types that happen within 0 seconds");

    // The focus was cleared in the step before, so removing the position leaves a clip with
    // nothing to start from.
    preview_ms.reset();
    redraw();
    EXPECT_TRUE(is_disabled("videos-timeline-add-to-cuts")) << "neither a focus nor a position";

    // The events are still there, which shows that an error takes the place of the cards and is
    // not added beside them.
    with([](DesktopHome& h, auto&) { h.timeline_error = "Timeline failed to load."; });
    redraw();
    // The element is read through its pointer on the next line, so the test has to stop here if it
    // is missing.
    ASSERT_NE(t.find("videos-timeline"), nullptr);
    EXPECT_NE(t.find("videos-timeline")->collect_text().find("Timeline failed to load."), std::string::npos);
    EXPECT_EQ(t.find("videos-timeline-scroll-area"), nullptr);

    with([](DesktopHome& h, auto&) {
        // The error is cleared together with the events, so the empty list alone decides what is
        // drawn.
        h.timeline_error.reset();
        h.timeline_events.clear();
    });
    redraw();
    EXPECT_EQ(t.text_of("videos-timeline-title"), "Timeline (0)");
    EXPECT_EQ(t.text_of("videos-timeline-empty"), "No events detected");
}

}  // namespace
}  // namespace orvane::desktop
