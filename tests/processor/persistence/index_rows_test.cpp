/*
 * Pins how structured JSON becomes index rows for events, keywords, OSD metrics, objects and
 * locations, and how the helpers beneath parse times, split words and fold values. The derivation
 * tests pass JSON text through rows_of(), which calls derive_index_rows_from_json() and hands back
 * plain rows. Several of them compare whole row lists, so sort order is checked along with
 * content. No test shares state with another.
 */
#include "processor/persistence/index_rows.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::processor::persistence {
namespace {

using nlohmann::json;

// A failure is recorded and empty rows come back, so the calling test goes on to its own checks.
// capture is the base time that event offsets are added to.
DerivedIndexRows rows_of(const char* text, std::optional<std::int64_t> capture = std::nullopt) {
    auto rows = derive_index_rows_from_json(text, capture);
    EXPECT_TRUE(rows) << rows.error();
    return rows.value_or(DerivedIndexRows{});
}

TEST(EventTimestamp, ParsesSecondsAndClockForms) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // {} means refused. Clock parts after the first must stay below 60, so "1:60" and "0:60:00"
    // fail while a bare "75" passes. "2:00:59.5" is 2 * 3600 + 0 * 60 + 59.5 = 7259.5.
    const Case cases[] = {
        {"75", 75.0},       {"1:15", 75.0},      {"0:01:15", 75.0},  {" 1:15 ", 75.0}, {"12.5", 12.5},
        {"1:60", {}},       {"1: 15", {}},       {"-5", {}},         {"1:2:3:4", {}},  {"", {}},
        {"0:60:00", {}},    {"-1:10", {}},       {"nan", {}},        {"1e1", 10.0},    {"2:00:59.5", 7259.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_event_timestamp_seconds(c.text), c.want);
    }
}

TEST(KeywordTokens, SplitsAtEverythingButAsciiAlphanumerics) {
    // Tokens are lower-cased and single characters dropped, which is why the 3 of "3:15" is
    // missing.
    EXPECT_EQ(extract_keyword_tokens("Power-loop at 3:15!"), (std::vector<std::string>{"power", "loop", "at", "15"}));
    EXPECT_EQ(extract_keyword_tokens("Ünder café x"), (std::vector<std::string>{"nder", "caf"}));
}

TEST(OsdMetricValue, FoldsMinMaxAndCount) {
    OsdMetricMap metrics;
    for (double value : {40.0, 55.0, 48.0}) record_osd_metric_value(metrics, "rssi", value);
    EXPECT_EQ(metrics.at("rssi"), std::make_tuple(40.0, 55.0, std::int64_t{3}));
}

TEST(DeriveIndexRows, RejectsTextThatIsNotJson) {
    auto rows = derive_index_rows_from_json("not json", std::nullopt);
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().starts_with("invalid structured JSON: ")) << rows.error();
    // An array is valid JSON, so it gives empty rows and no error.
    EXPECT_EQ(rows_of("[1, 2]"), DerivedIndexRows{});
}

TEST(DeriveIndexRows, ClosedEventsKeepTheirPositionsAndCaptureTime) {
    auto rows = rows_of(R"({"closed_events": [
        {"event_key": "nothing known", "description": "  "},
        {"event_key": "Power Loop", "timestamp": "0:12.5", "confidence": 0.75, "description": " big one "},
        7,
        {"event_key": "", "description": "did a flip", "timestamp": "bad"}
    ], "events": [{"event_type": "roll"}]})",
                            600);
    // event_index is the place in the input array, not among the kept rows: entry 0 has no known
    // key and entry 2 is no object, which leaves 1 and 3. The events list adds nothing once
    // closed_events has given rows.
    ASSERT_EQ(rows.event_rows.size(), 2u);
    const EventExtractionRow& loop = rows.event_rows[0];
    EXPECT_EQ(loop.event_index, 1);
    EXPECT_EQ(loop.event_key, "power_loop");
    EXPECT_EQ(loop.event_offset_seconds, 12.5);
    EXPECT_EQ(loop.absolute_event_ts, 612.5);
    EXPECT_EQ(loop.confidence, 0.75);
    EXPECT_EQ(loop.description, "big one");
    EXPECT_FALSE(loop.manual_event_id);
    const EventExtractionRow& flip = rows.event_rows[1];
    EXPECT_EQ(flip.event_index, 3);
    // With an empty event_key the key is found in the description text. Its unreadable timestamp
    // leaves both times unset, even though a capture time was given.
    EXPECT_EQ(flip.event_key, "flip");
    EXPECT_FALSE(flip.event_offset_seconds);
    EXPECT_FALSE(flip.absolute_event_ts);
    EXPECT_EQ(flip.confidence, 0.0);
}

TEST(DeriveIndexRows, FallsThroughToEventsThenTimeline) {
    auto from_events = rows_of(R"({"closed_events": [{"event_key": "unknown"}], "events": [
        {"event_type": "move", "summary": "a roll", "description": 3, "timestamp": "5"},
        {"event_type": "move", "description": "", "summary": "a flip"}
    ]})");
    // closed_events holds no known key, so events is used. In its first entry the description is a
    // number and the summary steps in; in the second the empty description is still text, so "a
    // flip" is not used and the entry is dropped.
    ASSERT_EQ(from_events.event_rows.size(), 1u);
    EXPECT_EQ(from_events.event_rows[0].event_key, "roll");
    EXPECT_EQ(from_events.event_rows[0].description, "a roll");
    EXPECT_EQ(from_events.event_rows[0].event_offset_seconds, 5.0);
    EXPECT_FALSE(from_events.event_rows[0].absolute_event_ts);

    auto from_timeline = rows_of(R"({"events": [{"event_type": "cruise"}],
        "timeline_text": "[00:12] power loop over the tree\nnothing here\n[01:05] a flip"})",
                                 100);
    // Timeline rows are numbered as they are found: the line without an event takes no index.
    ASSERT_EQ(from_timeline.event_rows.size(), 2u);
    EXPECT_EQ(from_timeline.event_rows[0].event_index, 0);
    EXPECT_EQ(from_timeline.event_rows[0].event_key, "power_loop");
    EXPECT_EQ(from_timeline.event_rows[0].absolute_event_ts, 112.0);
    EXPECT_EQ(from_timeline.event_rows[1].event_index, 1);
    EXPECT_EQ(from_timeline.event_rows[1].event_offset_seconds, 65.0);
}

TEST(DeriveIndexRows, KeywordsComeOnlyFromEventsAndCollapse) {
    auto rows = rows_of(R"({"events": [
        {"description": "Power-loop at 3:15!", "summary": "ignored words", "context": ["Tree", 4], "notes": "tree"},
        {"description": "power"}
    ], "closed_events": [{"event_key": "flip", "description": "skipped text"}]})");
    // "power" occurs twice under description and collapses, while "tree" stays once per field it
    // came from.
    EXPECT_EQ(rows.keyword_rows, (std::vector<KeywordRow>{{"15", "description"},
                                                          {"at", "description"},
                                                          {"loop", "description"},
                                                          {"power", "description"},
                                                          {"tree", "context"},
                                                          {"tree", "notes"}}));
}

TEST(DeriveIndexRows, OsdSamplesWinOverStartAndEnd) {
    auto rows = rows_of(R"({"osd": {"samples": [
        {"metadata": {"rssi": 40, "temperature": "hot"}}, {"metadata": {"rssi": 55.0}}, {"metadata": {"rssi": 48}},
        {"nothing": 1}], "start": {"link_quality": 9}, "end": {"rssi": 1}}})");
    // The range covers the three numeric rssi samples; "hot" gives no row, and the values in start
    // and end are left out.
    EXPECT_EQ(rows.osd_metric_rows, (std::vector<OsdMetricRangeRow>{{"rssi", 40, 55, 3}}));

    auto ends = rows_of(R"({"osd": {"samples": [], "start": {"rssi": 70, "drone_battery_level": 16.4},
        "end": {"rssi": 50, "vtx_type": "analog"}}})");
    // 70 and 50 from the two ends fold into one range with count 2; a value present at one end is
    // both minimum and maximum.
    EXPECT_EQ(ends.osd_metric_rows,
              (std::vector<OsdMetricRangeRow>{{"drone_battery_level", 16.4, 16.4, 1}, {"rssi", 50, 70, 2}}));
}

TEST(DeriveIndexRows, ObjectsMergeKeysAndClampCounts) {
    auto rows = rows_of(R"({"objects": [
        {"object_key": "Car", "count": 2}, " car ", {"object_key": "Tree", "count": 0},
        {"object_key": "bush", "count": -4}, {"object_key": "cone", "count": 2.5},
        {"object_key": "gate", "count": 18446744073709551615}, {"object_key": "  "}, 5, {"count": 3}
    ]})");
    // car is 2 from the object plus 1 from the bare string. Counts of 0, -4, 2.5 and 2^64 - 1 all
    // become 1. Rows go by falling count, then by key.
    EXPECT_EQ(rows.object_rows, (std::vector<ObjectExtractionRow>{
                                    {"car", 3}, {"bush", 1}, {"cone", 1}, {"gate", 1}, {"tree", 1}}));
}

TEST(DeriveIndexRows, LocationsSortPrimaryFirstAndFallBackToPrimaryLocation) {
    auto rows = rows_of(R"({"locations": [
        {"location_key": "field", "confidence": 0.4}, {"location_key": " Beach ", "confidence": 0.9},
        {"location_key": "park", "confidence": 0.2, "is_primary": true}, {"location_key": " "}, "forest"
    ], "primary_location": "ignored"})");
    // The primary row leads despite its confidence of 0.2; the rest go by falling confidence. Keys
    // are trimmed but keep their case, unlike object keys, and the bare string "forest" gives no
    // row.
    EXPECT_EQ(rows.location_rows,
              (std::vector<LocationExtractionRow>{{"park", 0.2, true}, {"Beach", 0.9, false}, {"field", 0.4, false}}));
    // An empty locations array still counts as present; primary_location steps in when the array
    // is missing.
    EXPECT_TRUE(rows_of(R"({"locations": [], "primary_location": "Beach"})").location_rows.empty());
    EXPECT_EQ(rows_of(R"({"primary_location": " Beach "})").location_rows,
              (std::vector<LocationExtractionRow>{{"Beach", 1.0, true}}));
}

TEST(MergeLocationRows, RepeatedKeysKeepTheFirstPositionAndTheStrongestValues) {
    std::vector<LocationExtractionRow> rows = {
        {"park", 0.5, false}, {"field", 0.8, false}, {"park", 0.9, false}, {"park", 0.1, true}};
    EXPECT_EQ(merge_duplicate_location_rows(rows),
              (std::vector<LocationExtractionRow>{{"park", 0.9, true}, {"field", 0.8, false}}));
}

}  // namespace
}  // namespace orvane::processor::persistence
