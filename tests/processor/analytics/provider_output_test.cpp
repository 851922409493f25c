/*
 * Checks how the text a model sends back becomes a ParsedProviderOutput. strip_code_fences picks
 * the JSON candidate, convert_time_fields_to_seconds repairs clock times that JSON can't hold, and
 * parse_provider_output normalises the members it finds. A reply that gives no JSON object yields
 * an empty optional, and the same text can then go to parse_plain_text_events, whose events feed
 * derive_closed_events_from_events. The later tests pin the small normalisers for locations, drone
 * names, context words and summaries on their own. The tests share no changing state, so their
 * order doesn't matter.
 */
#include "processor/analytics/provider_output.hpp"

#include <gtest/gtest.h>

#include "processor/analytics/event_list.hpp"
#include "processor/analytics/event_taxonomy.hpp"

namespace orvane::processor::analytics {
namespace {

using Text = std::optional<std::string>;

// A closed fence wins and gives its trimmed inside without the language word, even when that word
// is repeated. Otherwise the text from the opening brace to the last closing one is taken, so the
// unclosed row keeps both nested braces and loses " tail".
TEST(CodeFences, PickTheJsonCandidate) {
    struct Case {
        const char* name;
        const char* reply;
        // An empty optional means that no candidate was found, while "" means a fence with nothing
        // in it. The "empty fence" row depends on the two staying distinct.
        Text want;
    } cases[] = {
        {"fenced", "Sure:\n```json\n{\"events\": []}\n```\nbye", "{\"events\": []}"},
        {"repeated json word", "```jsonjson {\"a\":1} ```", "{\"a\":1}"},
        {"fence without language", "```\n{\"a\":1}\n```", "{\"a\":1}"},
        {"empty fence", "``````", ""},
        {"prose around braces", "Here you go: {\"events\": []} Thanks!", "{\"events\": []}"},
        {"unclosed fence falls back to braces", "```json\n{\"a\": {\"b\": 1}} tail", "{\"a\": {\"b\": 1}}"},
        {"no brace", "no json at all", std::nullopt},
        {"closing brace before opening", "} then {", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_code_fences(c.reply), c.want);
    }
}

TEST(TimeFields, ClockTimesBecomeSeconds) {
    // 01:30 is 1 * 60 + 30 = 90, and 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Bare and quoted
    // values both come out as plain numbers; indent and comma stay, and CRLF turns into a line
    // feed.
    EXPECT_EQ(convert_time_fields_to_seconds("  \"start_time_seconds\": 01:30,\r\n  \"end_time_seconds\": \"1:02:03.5\"\n"),
              "  \"start_time_seconds\": 90,\n  \"end_time_seconds\": 3723.5\n");
    // Plain numbers, other members and unreadable values stay; every line gets a line feed.
    EXPECT_EQ(convert_time_fields_to_seconds("\"start_time_seconds\": 12.5,\n\"timestamp\": 00:12,\n\"end_time_seconds\": soon"),
              "\"start_time_seconds\": 12.5,\n\"timestamp\": 00:12,\n\"end_time_seconds\": soon\n");
    // Without a line there is nothing to end, so empty text gains no line feed.
    EXPECT_EQ(convert_time_fields_to_seconds(""), "");
}

// Reply fixtures as models write them.
constexpr const char* kFencedReply = R"(Here is the analysis.
```json
{
  "drone_name": "  Nazgul 5  ",
  "video_summary": "  The drone flies   over a field!  Then lands. ",
  "keyframe_timestamp": " 00:07 ",
  "timeline_text": "00:03 - power loop over the tree\n00:07 - dive",
  "primary_location": "Outside",
  "overall_flight_time_seconds": "02:05",
  "closed_events": [{"event_key": "flip"}],
  "objects": [
    {"object_key": "Big  Tree", "count": "2.5"},
    {"object_key": "cat", "count": 2},
    {"object_key": "Cat", "count": 3},
    {"object_key": "tree", "count": 9},
    {"object_key": "hill", "count": 0},
    "hill"
  ],
  "locations": [
    {"location_key": "outdoors", "confidence": "0.6"},
    {"location_key": "Field", "confidence": 0.9, "is_primary": true},
    {"location_key": "woods", "confidence": 1}
  ],
  "events": [
    {"event_type": "Power Loop", "timestamp": " 00:03 ", "confidence": 0.9,
     "description": " Power loop over the big tree ", "tags": ["Trick", "trick", " "],
     "context": ["near the Tree", "by a wall", 4]},
    {"type": "Dive", "event_kind": "camera-pan", "summary": "dives down", "notes": "  ",
     "confidence": "1:00"}
  ]
}
```
Let me know if you need more.)";

TEST(ProviderReply, FencedJsonGivesNormalisedMembers) {
    auto parsed = parse_provider_output(kFencedReply);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->drone_name, "Nazgul 5");
    // Parsing trims the ends but keeps inner blanks and the second sentence. Cutting to one
    // sentence is left to normalize_summary_sentence, as the next check shows.
    EXPECT_EQ(parsed->video_summary, "The drone flies   over a field!  Then lands.");
    EXPECT_EQ(normalize_summary_sentence(parsed->video_summary), "The drone flies over a field.");
    EXPECT_EQ(parsed->keyframe_timestamp, "00:07");
    EXPECT_EQ(parsed->timeline_text, "00:03 - power loop over the tree\n00:07 - dive");
    EXPECT_EQ(parsed->primary_location, "outdoor");
    EXPECT_EQ(parsed->overall_flight_time_seconds, 125.0);

    // The cat entries differ in case and merge to 2 + 3 = 5, the text "2.5" rounds to 3, and a
    // count of 0 is raised to 1. "tree" is dropped despite its 9, and the bare string "hill" adds
    // nothing, or hill would not stay at 1.
    const std::vector<ObjectExtractionRecord> objects{{"cat", 5}, {"big tree", 3}, {"hill", 1}};
    EXPECT_EQ(parsed->objects, objects);
    // "outdoors" is stored under the key "outdoor", and "woods" is dropped even at confidence 1.
    // The higher confidence comes first, whatever the reply's order.
    const std::vector<LocationExtractionRecord> locations{{"field", 0.9, true}, {"outdoor", 0.6, false}};
    EXPECT_EQ(parsed->locations, locations);

    ASSERT_EQ(parsed->events.size(), 2u);
    // Without an event_kind the event type fills both fields. The tags "Trick", "trick" and " "
    // leave one entry, and the context phrases shrink to their keywords while the number 4 is
    // skipped.
    const EventRecord loop{"power_loop", "power_loop", "00:03", "Power loop over the big tree",
                           {"trick"}, 0.9, std::vector<std::string>{"tree", "wall"}, std::nullopt};
    EXPECT_EQ(parsed->events[0], loop);
    // This event has no event_type or description, so "type" and "summary" stand in for them.
    // Blank notes count as absent.
    const auto& dive = parsed->events[1];
    EXPECT_EQ(dive.event_type, "dive");
    EXPECT_EQ(dive.event_kind, "camera_motion");
    EXPECT_EQ(dive.timestamp, std::nullopt);
    EXPECT_EQ(dive.description, "dives down");
    EXPECT_EQ(dive.confidence, 60.0);  // clock-time text read as seconds; clamping is record building's
    // The reply lists no tags, so they are derived; the camera_motion kind adds none here.
    EXPECT_EQ(dive.tags, (std::vector<std::string>{"dive"}));
    EXPECT_EQ(dive.notes, std::nullopt);
    EXPECT_EQ(dive.context, std::nullopt);
}

// 00:12 and 01:02:03 without quotes are not JSON, so the reply parses only because the time fields
// are rewritten first, to 12 and 3723. The checks cover the parse and the event type, not the
// seconds.
TEST(ProviderReply, BareClockTimesAreRepaired) {
    constexpr const char* reply = R"({
  "video_summary": "Hovering indoors",
  "events": [
    {
      "event_type": "flip",
      "start_time_seconds": 00:12,
      "end_time_seconds": 01:02:03
    }
  ]
})";
    auto parsed = parse_provider_output(reply);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->video_summary, "Hovering indoors");
    ASSERT_EQ(parsed->events.size(), 1u);
    EXPECT_EQ(parsed->events[0].event_type, "flip");
}

// The root must be an object and the whole candidate must be valid JSON. A closed fence also
// settles the choice: with "not json here" inside it, the good object later in the text is not
// tried.
TEST(ProviderReply, RejectsRepliesWithoutAnObject) {
    struct Case {
        const char* name;
        const char* reply;
    } cases[] = {
        {"plain text", "00:05 flip over the tree\n00:09 crash into wall"},
        {"array root", "```json\n[{\"events\": []}]\n```"},
        {"array of two objects", "[{\"events\": []}, {\"events\": []}]"},
        {"fenced block that is not json", "```\nnot json here\n``` but {\"events\": []} later"},
        {"trailing garbage", "{\"events\": []} {\"x\": 1}"},
        {"broken json", "{\"events\": [}"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_provider_output(c.reply).has_value());
    }
}

// Only lines holding a time become events, so "Timeline:" and "nice flight" vanish. The bullet
// before 00:12 does no harm to that line.
TEST(ProviderReply, PlainTextReplyIsReadLineByLine) {
    constexpr const char* reply = "Timeline:\n00:05 - stall turn near the tree\n- 00:12 crash into the wall\nnice flight\n";
    EXPECT_FALSE(parse_provider_output(reply).has_value());
    const auto events = parse_plain_text_events(reply);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].timestamp, "00:05");
    // The dash between time and text stays part of the description, and so of the closed event's
    // evidence below.
    EXPECT_EQ(events[0].description, "- stall turn near the tree");
    EXPECT_EQ(events[0].event_type, "other");
    EXPECT_EQ(events[0].context, (std::vector<std::string>{"tree"}));
    EXPECT_EQ(events[1].event_type, "crash");
    // The stall turn is typed "other" but is still found through its description. The crash event
    // gives no closed record, and an event read from plain text has confidence 0.0.
    EXPECT_EQ(derive_closed_events_from_events(events),
              (std::vector<ClosedEventRecord>{{"stall_turn", "00:05", "- stall turn near the tree", 0.0}}));
}

TEST(ProviderReply, ProseAroundBracesAndMemberFallbacks) {
    auto parsed = parse_provider_output(
        R"(Here you go: {"summary": "A lap.", "video_summary": 3, "drone_name": "DJI", "keyframe_timestamp": "null",
           "timeline_text": "   ", "primary_location": "back yard", "overall_flight_time_seconds": "soon",
           "events": {"event_type": "flip"}, "objects": "cat", "locations": null,
           "drone_name": " Avatar  HD "} Thanks!)");
    // Members of the wrong type, such as an object for "events" or a string for "objects", count
    // as missing and don't fail the whole reply.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->video_summary, "A lap.");  // a non-text video_summary counts as missing
    EXPECT_EQ(parsed->drone_name, std::nullopt);  // last repeated member counts, and it is generic
    EXPECT_EQ(parsed->keyframe_timestamp, std::nullopt);
    EXPECT_EQ(parsed->timeline_text, std::nullopt);
    // "back yard" with a blank is not the known key "backyard", so no primary location is set.
    EXPECT_EQ(parsed->primary_location, std::nullopt);
    EXPECT_EQ(parsed->overall_flight_time_seconds, std::nullopt);
    EXPECT_TRUE(parsed->events.empty());
    EXPECT_TRUE(parsed->objects.empty());
    EXPECT_TRUE(parsed->locations.empty());

    // An object without members is a valid reply equal to a default-built output, unlike the empty
    // text, which is rejected.
    auto empty = parse_provider_output("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, ParsedProviderOutput{});
}

TEST(ProviderReply, InvalidUtf8InsideTheReplyStillParses) {
    // The byte E9 starts a longer UTF-8 sequence, but a blank follows, so it is invalid. It is
    // replaced by U+FFFD, written EF BF BD, and the text around it survives.
    auto parsed = parse_provider_output("{\"video_summary\": \"caf\xE9 run\"}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->video_summary, "caf\xEF\xBF\xBD run");
}

TEST(ProviderReply, ObjectCountsAreRoundedSummedAndSorted) {
    auto parsed = parse_provider_output(R"({"objects": [
        {"object_key": "kid", "count": 2}, {"object_key": "cat", "count": 2}, {"object_key": "hill", "count": 5},
        {"object_key": "White_Car", "count": "2.5"}, {"object_key": "woman", "count": -4},
        {"object_key": "highway"}, {"object_key": "car", "count": 7}, {"object_key": "basketball", "count": "1:00"},
        {"object_key": "swimming pool", "count": 1e300}, {"object_key": "swimming pool", "count": 1e300}]})");
    ASSERT_TRUE(parsed.has_value());
    // Sorted by falling count, then by key, so cat comes before kid at 2. Each 1e300 is held at
    // INT64_MAX and their sum stays there instead of overflowing. A missing or negative count
    // becomes 1, "1:00" becomes 60, and plain "car" is dropped while "White_Car" is kept.
    const std::vector<ObjectExtractionRecord> want{
        {"swimming pool", INT64_MAX}, {"basketball", 60}, {"hill", 5}, {"white car", 3},
        {"cat", 2}, {"kid", 2}, {"highway", 1}, {"woman", 1}};
    EXPECT_EQ(parsed->objects, want);
}

TEST(ProviderReply, LocationsKeepBestConfidenceAndFirstPrimary) {
    auto parsed = parse_provider_output(R"({"locations": [
        {"location_key": "Inside", "confidence": 0.4},
        {"location_key": "indoor", "confidence": 0.7, "is_primary": true},
        {"location_key": "forest", "confidence": 0, "is_primary": true},
        {"location_key": "backyard", "confidence": 3, "is_primary": true},
        {"location_key": "field", "confidence": 0.7, "is_primary": "true"},
        {"location_key": 5, "confidence": 1}]})");
    ASSERT_TRUE(parsed.has_value());
    // Inside and indoor merge into indoors with the better 0.7 and the primary flag. Forest at 0
    // is dropped along with its flag, and backyard is clamped from 3 to 1.0 but loses its flag to
    // the earlier indoors. The text "true" sets no flag, and equal confidences sort by key.
    const std::vector<LocationExtractionRecord> want{
        {"backyard", 1.0, false}, {"field", 0.7, false}, {"indoors", 0.7, true}};
    EXPECT_EQ(parsed->locations, want);
}

TEST(ProviderReply, EventMembersFallBackAsDocumented) {
    auto parsed = parse_provider_output(R"({"events": [
        {},
        {"event_kind": " Drone Armed "},
        {"event_type": "x", "event_kind": "Drone-Armed"},
        {"event_type": 7, "type": "flip"},
        {"event_type": "roll", "description": "  ", "summary": "ignored"},
        {"event_type": "roll", "notes": " near the window ", "context": "nothing here", "tags": "not a list"},
        {"event_type": "roll", "context_keywords": ["on the floor"], "description": "x"},
        "skipped", 3
    ]})");
    ASSERT_TRUE(parsed.has_value());
    const auto& e = parsed->events;
    // Nine entries give seven events: an empty object still counts as an event, while the string
    // and the number are skipped.
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0], (EventRecord{"other", "other", std::nullopt, "other", derive_event_tags("other", "other"), 0.0,
                                 std::nullopt, std::nullopt}));
    EXPECT_EQ(e[0].tags, (std::vector<std::string>{"other"}));
    // Outer blanks turn into underscores here, so the kind doesn't match the known form that
    // "Drone-Armed" reaches in the next entry, where it becomes "arm".
    EXPECT_EQ(e[1].event_kind, "_drone_armed_");
    EXPECT_EQ(e[2].event_kind, "arm");
    EXPECT_EQ(e[3].event_type, "other");  // a present non-text event_type does not fall back to type
    EXPECT_EQ(e[4].description, "roll");  // a blank description does not fall back to summary
    EXPECT_EQ(e[5].description, "near the window");  // notes stand in for a missing description
    EXPECT_EQ(e[5].notes, "near the window");
    // The given context is text, not a list, so the keyword comes from the event's own words, here
    // its notes.
    EXPECT_EQ(e[5].context, (std::vector<std::string>{"window"}));
    EXPECT_EQ(e[5].tags, (std::vector<std::string>{"roll"}));
    // context_keywords is read when "context" is absent; the description "x" holds no keyword of
    // its own.
    EXPECT_EQ(e[6].context, (std::vector<std::string>{"floor"}));
}

// Case and outer blanks are ignored, but the rest must match a known key or alias in full, so
// "woods" does not become forest.
TEST(LocationKey, NamesOnlyKnownLocations) {
    struct Case {
        const char* input;
        Text want;
    } cases[] = {
        {"Indoors", "indoors"}, {" inside ", "indoors"}, {"INDOOR", "indoors"}, {"outside", "outdoor"},
        {"Outdoors", "outdoor"}, {"backyard", "backyard"}, {"field", "field"}, {"Forest", "forest"},
        {"scenery", std::nullopt}, {"back yard", std::nullopt}, {"woods", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_location_key(c.input), c.want);
    }
}

// Generic labels are compared as whole names, ignoring case and runs of blanks or tabs. A name
// that merely contains DJI is kept, with its inner blanks untouched.
TEST(DroneName, DropsEmptyAndGenericLabels) {
    struct Case {
        const char* input;
        Text want;
    } cases[] = {
        {" NULL ", std::nullopt},   {"Avatar  HD", std::nullopt}, {"N/A", std::nullopt}, {"hd\tzero", std::nullopt},
        {"  ", std::nullopt},       {"Betaflight", std::nullopt}, {"  Nazgul 5  ", "Nazgul 5"},
        {"My  DJI  Quad", "My  DJI  Quad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_drone_name(c.input), c.want);
    }
}

// The result follows the keyword list and not the text, where the window comes first. Substrings
// count, so "outdoors" yields "door" and "walls" yields "wall".
TEST(ContextKeywords, FollowListOrderAndMatchSubstrings) {
    EXPECT_EQ(extract_context_keywords("Past the WINDOW, outdoors by the walls and a Tree"),
              (std::vector<std::string>{"tree", "wall", "door", "window"}));
    EXPECT_TRUE(extract_context_keywords("open sky").empty());
}

TEST(SummarySentence, KeepsTheFirstSentence) {
    struct Case {
        // Absent and blank input both give no sentence. Otherwise the closing mark is always
        // written as a full stop: "!" and "?" are replaced, and text without an end gains one,
        // which turns "..." into four stops.
        Text input, want;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"  The drone flies   over a field!  Then lands.", "The drone flies over a field."},
        {"Hovering indoors", "Hovering indoors."},
        {"...", "...."},
        {"Is it a bird? No.", "Is it a bird."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.value_or("<absent>"));
        EXPECT_EQ(normalize_summary_sentence(c.input), c.want);
    }
}

}  // namespace
}  // namespace orvane::processor::analytics
