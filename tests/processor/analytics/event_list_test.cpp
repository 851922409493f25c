/*
 * Checks how free text becomes event records and how those records are cleaned up. Text lines are
 * first turned into events with a type, time, tags and context; normalisation then edits an event
 * in place, using the clip duration to cap its time. Scenery removal works on the whole list, and
 * the time formatter is checked by itself with the rounding that capping shows.
 */
#include "processor/analytics/event_list.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::processor::analytics {
namespace {

using Words = std::vector<std::string>;

// Without a time, a line survives only if its words name something notable. `the sky is blue`
// gives nothing here but becomes an `other` event in the next test, where a time stands before it.
TEST(PlainTextEvents, SkipsJsonLinesAndUnremarkableText) {
    EXPECT_TRUE(parse_plain_text_events("{\n  \"drone_name\": \"x\",\n]\n").empty());
    EXPECT_TRUE(parse_plain_text_events("  \"confidence\": 0.4\n}\n[\nthe sky is blue\nflying under a bridge\n").empty());
}

TEST(PlainTextEvents, ReadsWordsTimesAndContext) {
    const auto events = parse_plain_text_events(
        "The drone crashed into a wall\r\n"
        "00:12 the sky is blue\n"
        "\n"
        "[00:20] flew under the arch\n"
        "01:00 date and time overlay\n"
        "passed a white car\n"
        "\"notes_extra\": loop around\n");
    // Seven lines, one of them blank.
    ASSERT_EQ(events.size(), 6u);

    // The whole line is stored as both description and notes. The carriage return is gone, the
    // confidence starts at 0, and `wall` is picked up as context.
    const EventRecord crash{"crash", "crash", std::nullopt, "The drone crashed into a wall", {"crash"}, 0.0,
                            Words{"wall"}, "The drone crashed into a wall"};
    EXPECT_EQ(events[0], crash);

    const EventRecord sky{"other", "other", "00:12", "the sky is blue", {"other"}, 0.0, std::nullopt,
                          "the sky is blue"};
    EXPECT_EQ(events[1], sky);

    EXPECT_EQ(events[2].event_type, "passing_under");
    EXPECT_EQ(events[2].timestamp, "00:20");
    EXPECT_EQ(events[3].event_type, "date_time");
    EXPECT_EQ(events[3].description, "date and time overlay");
    EXPECT_EQ(events[4].event_type, "hits");  // "white" contains "hit"
    EXPECT_EQ(events[5].event_type, "loop");  // only the listed quoted names mark JSON lines
}

TEST(EventTags, TypeWordThenPhraseTags) {
    // Phrases match inside words, so `disarmed` also yields the armed tag. `other` gives way once
    // a phrase tag is found, and a tag equal to the type is not repeated. Phrase tags follow a
    // fixed order: `stats_screen` comes first although `static` is earlier in the text.
    struct Case {
        const char* type;
        const char* description;
        Words want;
    } cases[] = {
        {"other", "the drone was disarmed", {"overlay_armed", "overlay_disarmed"}},
        {"crash", "crash", {"crash"}},
        {"other", "nothing", {"other"}},
        {"Camera Pan", "camera pans to expand the view", {"camera_pan", "camera_motion"}},
        {"walk", "a Person walks, handle in hand", {"walk", "person_visible", "person_moving", "hand_visible"}},
        {"", "static on the stats screen", {"stats_screen", "static_screen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(derive_event_tags(c.type, c.description), c.want);
    }
}

EventRecord event(std::string type, std::string kind, std::string description, Words tags) {
    return EventRecord{std::move(type), std::move(kind), std::nullopt, std::move(description), std::move(tags),
                       0.5, std::nullopt, std::nullopt};
}

TEST(NormalizeParsedEvent, CapsTimestampsAtTheDuration) {
    // A time past the end becomes the formatted duration: 10:00 is 600 s, beyond 90.4 s, which
    // rounds to 90 s and gives 01:30. Text that is not a time is left alone.
    struct Case {
        const char* timestamp;
        double duration;
        const char* want;
    } cases[] = {
        {"10:00", 90.4, "01:30"},
        {"00:10", 90.4, "00:10"},
        {"soon", 90.4, "soon"},
        {"10:00:00", 6000.5, "100:01"},  // total minutes, not limited to 99
        {"00:02", 1.5, "00:02"},         // halves round away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        auto e = event("flip", "flip", "flip", {"flip"});
        e.timestamp = c.timestamp;
        normalize_parsed_event(e, c.duration);
        EXPECT_EQ(e.timestamp, c.want);
    }
}

TEST(NormalizeParsedEvent, NormalisesWordsAndTags) {
    // The empty description is rebuilt from the normalised type with spaces for underscores.
    auto armed = event("Drone Armed", "\t", "", {"Armed", "overlay-armed"});
    normalize_parsed_event(armed, 60);
    EXPECT_EQ(armed.event_type, "drone_armed");
    EXPECT_EQ(armed.event_kind, "arm");  // a blank kind falls back to the type's kind
    EXPECT_EQ(armed.description, "drone armed");
    EXPECT_EQ(armed.tags, (Words{"armed", "overlay_armed", "drone_armed"}));

    auto blank_tags = event("wall_ride", "", "ride", {" ", ""});
    normalize_parsed_event(blank_tags, 60);
    EXPECT_EQ(blank_tags.event_kind, "other");  // an empty kind is "other", so it is not blank
    EXPECT_EQ(blank_tags.tags, Words{"other"});  // not the derived tags

    // An empty list, unlike a list of blank tags, is derived from the type and description; both
    // give `static_screen` here, kept once.
    auto no_tags = event("static_screen", "static_screen", "screen goes to static", {});
    normalize_parsed_event(no_tags, 60);
    EXPECT_EQ(no_tags.tags, (Words{"static_screen"}));

    // Duplicates are found after normalising, so `Disarmed` disappears. The type `x` is not added
    // to a list that already has tags.
    auto disarmed = event("x", "x", "x", {"disarmed", "Disarmed", "Under Table"});
    normalize_parsed_event(disarmed, 60);
    EXPECT_EQ(disarmed.tags, (Words{"disarmed", "passing_under", "overlay_disarmed"}));
}

TEST(NormalizeParsedEvent, FillsContextAndClampsConfidence) {
    auto e = event("crash", "crash", "hit the wall by the door", {"crash"});
    e.notes = "near a tree and the wall";
    e.confidence = 1.7;
    normalize_parsed_event(e, 60);
    // The words come from description and notes together, in a fixed order rather than text order,
    // and `wall` appears once.
    EXPECT_EQ(e.context, (Words{"tree", "wall", "door"}));
    EXPECT_EQ(e.confidence, 1.0);

    auto kept = event("crash", "crash", "hit the wall", {"crash"});
    // A context that already has entries is not searched again, although the description mentions
    // a wall.
    kept.context = Words{"sofa"};
    kept.confidence = -0.2;
    normalize_parsed_event(kept, 60);
    EXPECT_EQ(kept.context, Words{"sofa"});
    EXPECT_EQ(kept.confidence, 0.0);

    auto empty = event("crash", "crash", "in the open", {"crash"});
    empty.context = Words{};
    // NaN passes through the clamp unchanged; it equals nothing, itself included, hence the
    // `isnan` check below.
    empty.confidence = std::numeric_limits<double>::quiet_NaN();
    normalize_parsed_event(empty, 60);
    EXPECT_EQ(empty.context, Words{});  // nothing found: the empty list stays
    EXPECT_TRUE(std::isnan(empty.confidence));
}

TEST(SceneryRemoval, DropsSceneryTypeOrKind) {
    // The word is compared without regard to case or outer spaces, and either field is enough to
    // drop the event.
    std::vector<EventRecord> events{event("flip", "flip", "a", {}), event("flip", "Scenery", "b", {}),
                                    event(" scenery ", "other", "c", {}), event("roll", "roll", "d", {})};
    remove_scenery_events(events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].description, "a");
    EXPECT_EQ(events[1].description, "d");
}

TEST(MinutesSeconds, FormatsTotalMinutes) {
    EXPECT_EQ(format_minutes_seconds(0), "00:00");
    // Rounding comes before the split into minutes and seconds; the other way round this would
    // read 00:60.
    EXPECT_EQ(format_minutes_seconds(59.5), "01:00");
    EXPECT_EQ(format_minutes_seconds(3723), "62:03");
    EXPECT_EQ(format_minutes_seconds(-5), "00:00");
    EXPECT_EQ(format_minutes_seconds(std::numeric_limits<double>::infinity()), "00:00");
}

}  // namespace
}  // namespace orvane::processor::analytics
