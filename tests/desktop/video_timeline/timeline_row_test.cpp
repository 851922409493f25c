// The selected video's timeline cards: what each card shows and offers for its event, and the
// cards drawn in the headless window, with their focus, hover and click.
#include "desktop/video_timeline/timeline_row.hpp"

#include "core/service/video_details.hpp"
#include "desktop/home/home.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/test_context.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

using core::service::VideoDetails;
using core::service::VideoTimelineEvent;
using namespace orvane::ui;

// Checks the timeline cards first as plain data, then as drawn elements. The model tests build an
// event and its details by hand and compare what the card model and the thumbnail lookup return
// for them. The window tests share a fixture whose view reads one DesktopHome entity at each draw,
// so a test changes the entity, draws again, and then reads texts, bounds and painted colours by
// element id.
VideoTimelineEvent card_event_at(std::optional<double> offset, std::string key, std::int64_t index = 0) {
    VideoTimelineEvent e;
    e.event_index = index;
    // The key is copied before the label takes it by move; in the other order the copy would read
    // a moved-from string.
    e.event_key = key;
    e.event_label = std::move(key);
    e.event_offset_seconds = offset;
    return e;
}

// Only the key frame varies. It stays text, as in "1:05", so the tests also cover how it is read;
// nullopt and blank text both stand for a run without one.
VideoDetails details_with_keyframe(std::optional<std::string> keyframe) {
    VideoDetails d;
    d.video_id = "vid-timeline-cards";
    d.run_id = "run-1";
    d.input_path = "/media/flights/timeline-cards.mp4";
    d.keyframe_timestamp = std::move(keyframe);
    d.video_duration_seconds = 240;
    return d;
}

TEST(TimelineCard, TimeLabelKeyFrameAndTheEventActionsFollowTheEventAndTheRunsKeyFrame) {
    const VideoDetails keyed = details_with_keyframe("1:05");
    const VideoDetails unkeyed = details_with_keyframe("  ");
    // NaN fails every ordered comparison, so a lower bound written as a plain comparison could let
    // it through. The table pins its label to 00:00.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        VideoTimelineEvent event;
        const VideoDetails* details;
        std::string time, label;
        // The flags are separate on purpose: a marker event is at the key frame by its key alone,
        // yet is not removable when the details name no key frame.
        bool at_key_frame, removable, editable, may_set_key_frame, menu;
    };
    // The key frame matches by whole second: 65.9 drops to 65, which is 1:05, while 66.0 is
    // already 1:06. Rounding would give 66 for both. Setting a key frame needs a usable offset, so
    // the events with an absent, negative or NaN offset may not set one, nor may the event already
    // on it.
    const Case cases[] = {
        {"no offset", card_event_at(std::nullopt, "flip"), &keyed, "\u2014", "flip", false, false, true, false, true},
        {"65.9 s is the 1:05 key frame", card_event_at(65.9, "roll"), &keyed, "01:05", "roll", true, true, true, false,
         true},
        {"66.0 s is the next second", card_event_at(66.0, "roll"), &keyed, "01:06", "roll", false, false, true, true,
         true},
        {"negative offset", card_event_at(-3, "roll"), &keyed, "00:00", "roll", false, false, true, false, true},
        {"NaN offset", card_event_at(nan, "roll"), &keyed, "00:00", "roll", false, false, true, false, true},
        {"no details: no key frame to match", card_event_at(65.0, "roll"), nullptr, "01:05", "roll", false, false, true,
         true, true},
        {"marker without index or key frame", card_event_at(12, std::string(kKeyFrameEventKey), -1), &unkeyed, "00:12",
         "  orvane keyframe  ", true, false, false, false, false},
        {"marker of an extracted event", card_event_at(12, std::string(kKeyFrameEventKey), 4), &unkeyed, "00:12",
         "  orvane keyframe  ", true, false, true, false, true},
        {"underscores read as spaces", card_event_at(3, "power_loop"), nullptr, "00:03", "power loop", false, false,
         true, true, true},
        {"only underscores stay", card_event_at(3, "___"), nullptr, "00:03", "___", false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineCardModel card = build_timeline_card_model(c.event, c.details);
        EXPECT_EQ(card.time_text, c.time);
        EXPECT_EQ(card.label, c.label);
        EXPECT_EQ(card.at_key_frame, c.at_key_frame);
        EXPECT_EQ(card.key_frame_removable, c.removable);
        EXPECT_EQ(card.editable, c.editable);
        EXPECT_EQ(card.may_set_key_frame, c.may_set_key_frame);
        // The one row without a menu is the marker with index -1, which can be neither edited, set
        // nor removed.
        EXPECT_EQ(card.shows_event_menu(), c.menu);
    }
    // An event without offset asks for the frame at the start of the video.
    const auto request = event_thumbnail_request(&keyed, card_event_at(std::nullopt, "flip"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->seek_label, "00:00");
}

TEST(TimelineCard, OfflineAFrameThatNeedsTheSourceIsAbsentNotLoading) {
    // No key frame is stored, so the frame at 30 s can come only from the source video.
    const VideoDetails d = details_with_keyframe(std::nullopt);
    const VideoTimelineEvent e = card_event_at(30, "flip");
    EXPECT_TRUE(timeline_card_thumbnail(e, &d, false).is<ThumbnailLookup::Pending>());
    EXPECT_TRUE(timeline_card_thumbnail(e, &d, true).is<ThumbnailLookup::Absent>());
    // Without details there is no source to ask, so the answer is Absent even when online.
    EXPECT_TRUE(timeline_card_thumbnail(e, nullptr, false).is<ThumbnailLookup::Absent>());
}

// The strip in the headless window ---------------------------------------------------------

class TimelineStrip : public ::testing::Test {
protected:
    // The entity and the focus handle are made before the window opens, because the view reads
    // both whenever it is drawn.
    void SetUp() override {
        home = t.app().new_entity<DesktopHome>([&](Context<DesktopHome>&) {
            DesktopHome h;
            h.selected_video_id = "vid-timeline-cards";
            h.selected_run_id = "run-1";
            // A key frame at 1:05 falls on card 3 (65.9 s) and just misses card 4 (66.0 s).
            h.selected_video_details = details_with_keyframe("1:05");
            VideoTimelineEvent described = card_event_at(65.9, "power_loop", 3);
            described.description = "Full loop over the gate";
            h.timeline_events = {card_event_at(std::nullopt, "flip", 0), card_event_at(12, "roll", 1),
                                 card_event_at(40, "dive", 2), std::move(described), card_event_at(66.0, "split_s", 4)};
            return h;
        });
        strip_focus = t.app().focus_handle();
        t.open_window([this](Window& window, App& app) {
            const DesktopHome& h = home.read(app);
            // The inputs point into the entity's own state instead of copying it, so they hold
            // good only within this draw.
            TimelineRowInputs inputs{&h.timeline_events, h.timeline_focus,
                                     h.selected_video_details ? &*h.selected_video_details : nullptr, h.offline_mode,
                                     strip_focus, home.downgrade()};
            std::vector<Element> cards;
            render_timeline_row(0, h.timeline_events.size(), inputs, window, app, cards);
            // The white ground is what fill_of finds under a card that paints no fill of its own.
            return div().size_full().bg(white()).p(px(8)).child(div().flex_row().gap(px(4)).children(std::move(cards)));
        });
    }
    template <class F>
    void with(F&& fn) {
        // Changes the entity, notifies and draws at once, so that the next read of a text or
        // colour sees the new state.
        home.update(t.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            fn(h);
            cx.notify();
        });
        t.draw();
    }
    [[nodiscard]] uint32_t fill_of(std::size_t ix) const {
        const Bounds b = t.bounds_of(element_id("videos-timeline-row", ix));
        return t.painted_color_at({b.x + 10, b.bottom() - 6});  // below the label, where only the card paints
    }

    // Wide enough for the five cards: 8 of padding, 5 * 84 of cards and 4 * 4 of gaps end at x =
    // 444. The context is declared first and so destroyed last, after the handles taken from it.
    TestAppContext t{Size{640, 200}};
    Entity<DesktopHome> home;
    FocusHandle strip_focus;
};

TEST_F(TimelineStrip, CardsShowTimeFrameStateAndLabelAndTheKeyFrameIsBold) {
    // Each card ends with its event menu's trigger.
    EXPECT_EQ(t.text_of(element_id("videos-timeline-row", 0)), "\u2014 Loading flip \u22EE");
    EXPECT_EQ(t.text_of(element_id("videos-timeline-row", 3)), "01:05 Loading power loop \u22EE");
    // Index 5 is one past the last of the five events.
    EXPECT_EQ(t.find(element_id("videos-timeline-row", 5)), nullptr) << "one card per event";
    const Bounds card = t.bounds_of(element_id("videos-timeline-row", 1));
    EXPECT_FLOAT_EQ(card.width, 84);
    EXPECT_FLOAT_EQ(card.height, 100);

    // The label opens the card's last row (card, column, label row): bold only at the key frame's second.
    const auto label_weight = [&](std::size_t ix) -> std::optional<std::uint16_t> {
        const Element* e = t.find(element_id("videos-timeline-row", ix));
        if (e == nullptr) return std::nullopt;
        const Element& label_row = e->children().back().children().back();
        return label_row.children().front().style().text.weight;
    };
    // Cards 3 and 4 are only 0.1 s apart, so the weight shows that the whole second decides.
    EXPECT_EQ(label_weight(3), 700);
    EXPECT_NE(label_weight(4), 700);

    // Offline the missing frame is Absent instead of Pending, so the text turns from Loading to
    // Frame.
    with([](DesktopHome& h) { h.offline_mode = true; });
    EXPECT_EQ(t.text_of(element_id("videos-timeline-row", 2)), "00:40 Frame dive \u22EE");
}

TEST_F(TimelineStrip, TheFocusedCardIsTintedAndHoverTintsOrLightensTheCards) {
    Hsla focused = make_blue_tint_color();
    focused.a *= 0.9f;
    // The tint's own alpha is 0.12, and nine tenths of it is 0.108.
    EXPECT_NEAR(focused.a, 0.108f, 1e-6);
    with([](DesktopHome& h) { h.timeline_focus = 1; });
    EXPECT_EQ(fill_of(1), pack_abgr(focused));
    EXPECT_EQ(fill_of(2), pack_abgr(white())) << "other cards are clear over the strip";

    t.hover(element_id("videos-timeline-row", 1));
    // Hover takes the focused card up to the full tint, while a card without focus gets a neutral
    // shade instead.
    EXPECT_EQ(fill_of(1), pack_abgr(make_blue_tint_color()));
    t.hover(element_id("videos-timeline-row", 2));
    EXPECT_EQ(fill_of(2), pack_abgr(widgets::palette_color("neutral", 50)));
    // Moving the pointer to card 2 must also give card 1 its focus tint back.
    EXPECT_EQ(fill_of(1), pack_abgr(focused));
}

TEST_F(TimelineStrip, ClickingACardFocusesTheStripAndTheCardAndStartsOneSourceCheck) {
    t.click(element_id("videos-timeline-row", 3));
    EXPECT_EQ(t.window().focused(), strip_focus) << "a press focuses the strip";
    const DesktopHome& h = home.read(t.app());
    EXPECT_EQ(h.timeline_focus, 3u);
    // The request names the card but asks for no alignment, so a click does not shift the strip
    // under the pointer.
    EXPECT_EQ(h.video_timeline.timeline_scroll_request, (TimelineScrollRequest{3, TimelineScrollAlign::None}));
    // Nothing has run the parked work since the click, so the check can still be seen as pending.
    EXPECT_EQ(h.source_check.source_check_pending_path, "/media/flights/timeline-cards.mp4");
    EXPECT_TRUE(h.source_check.source_check_receiver) << "one check runs";
    Hsla focused = make_blue_tint_color();
    focused.a *= 0.9f;
    t.draw();
    // The click leaves the pointer on the card, where the hover tint would hide the focus tint.
    // This point is right of and below the cards.
    t.mouse_move({620, 190});
    EXPECT_EQ(fill_of(3), pack_abgr(focused));
}

}  // namespace
}  // namespace orvane::desktop
