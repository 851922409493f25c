/*
 * Pins down how closed events, objects and locations are worked out again from a record that is
 * already stored. The first tests call the text helpers on their own and fix the line format, the
 * substring counting and the sort order. The later ones run the whole rebuild on a record filled
 * with outdated values. The rebuild changes the record in place, so a copy is taken beforehand
 * where untouched members are compared.
 */
#include "processor/analytics/retaxonomy.hpp"

#include <gtest/gtest.h>

#include "processor/analytics/event_taxonomy.hpp"

namespace orvane::processor::analytics {
namespace {

EventRecord described(std::optional<std::string> timestamp, std::string description) {
    return EventRecord{"other", "other", std::move(timestamp), std::move(description), {"other"}, 0.4, std::nullopt,
                       std::nullopt};
}

// An event without a timestamp prints --:-- in its place, and one with a blank description prints
// no line. The fallback text counts only when no event yields a line, so "ignored" does not
// appear.
TEST(TimelineLineFormat, UsesEventsOrFallbackLines) {
    EXPECT_EQ(format_timeline_line({described(std::nullopt, " wall ride "), described("00:12", "  "),
                                    described("00:14", "dive")},
                                   "ignored"),
              "--:-- - wall ride\n00:14 - dive");

    std::string fallback = "  first \r\n\n   \nsecond\n";
    for (int i = 0; i < 130; ++i) fallback += "line " + std::to_string(i) + "\n";
    const std::string text = format_timeline_line({described("00:01", " ")}, fallback);
    EXPECT_TRUE(text.starts_with("first\nsecond\nline 0\n"));
    EXPECT_TRUE(text.ends_with("\nline 117"));  // 120 lines in all
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 119);

    EXPECT_EQ(format_timeline_line({}, " \n "), "");
}

TEST(ObjectsFromText, CountsKeysInAllTexts) {
    using Objects = std::vector<ObjectExtractionRecord>;
    EXPECT_EQ(derive_objects_from_text({}, "A kid and a cat, then another cat.", ""),
              (Objects{{"cat", 2}, {"kid", 1}}));

    // Matching ignores case and word edges, so CATHEDRAL gives one cat. The context list is
    // searched too; white_car adds nothing to the one WHITE CAR found there. Ties in count are
    // sorted by key.
    auto event = described(std::nullopt, "Past the CATHEDRAL and a white_car");
    event.context = std::vector<std::string>{"Big Tree", "WHITE CAR"};
    EXPECT_EQ(derive_objects_from_text({event}, "", "hill hill highway"),
              (Objects{{"hill", 2}, {"big tree", 1}, {"cat", 1}, {"highway", 1}, {"white car", 1}}));

    EXPECT_EQ(derive_objects_from_text({}, "catcatcat", ""), (Objects{{"cat", 3}}));
    EXPECT_TRUE(derive_objects_from_text({}, "open sky", "").empty());
}

TEST(LocationsFromText, OrdersByConfidenceThenTag) {
    // Both tags score 0.8, so the alphabet decides and the first entry becomes primary, although
    // the text names outdoor first.
    EXPECT_EQ(derive_locations_from_text("Outdoor run over a field", ""),
              (TextLocations{{{"field", 0.8, true}, {"outdoor", 0.8, false}}, "field"}));
    EXPECT_EQ(derive_locations_from_text("forest and backyard", "flown INSIDE, then outdoors"),
              (TextLocations{{{"indoors", 0.9, true}, {"backyard", 0.8, false}, {"forest", 0.8, false},
                              {"outdoor", 0.8, false}},
                             "indoors"}));
    EXPECT_EQ(derive_locations_from_text("open sky", "clouds"), TextLocations{});
}

// The closed event, object and location set here do not follow from the summary or the events, so
// one that survives a rebuild reveals a field that was not replaced.
AnalyticsRecord stored_record() {
    AnalyticsRecord record;
    record.schema_version = "1.0.0";
    record.taxonomy_version = "2.0.0";
    record.taxonomy_tags = closed_event_key_list();
    record.provider = "gemini";
    record.model = "m";
    record.video_summary = "A cat in the backyard.";
    record.drone_name = "Nazgul 5";
    EventRecord loop{"power_flip", "power_flip", "00:03", "power loop over the tree", {"power_flip"}, 0.7,
                     std::nullopt, std::nullopt};
    record.events = {loop, described(std::nullopt, "  ")};
    record.closed_events = {{"flip", std::nullopt, "stale", 1.0}};
    record.objects = {{"woman", 4}};
    record.locations = {{"forest", 0.9, true}};
    record.primary_location = "forest";
    return record;
}

TEST(Retaxonomy, RederivesFromEventsAndTimeline) {
    AnalyticsRecord record = stored_record();
    record.timeline_text = "00:03 - loop near a kid\n";
    const AnalyticsRecord before = record;
    // The stored timeline is not blank, so it stays, newline included, and the trimmed guidance
    // goes after it. The kid comes from the timeline, cat and backyard from the summary, indoors
    // from "inside" in the guidance.
    retaxonomize_record_from_timeline(record, std::string("  filmed inside a barn \n"));

    EXPECT_EQ(record.timeline_text, "00:03 - loop near a kid\n\n\nGuidance:\nfilmed inside a barn");
    EXPECT_EQ(record.closed_events,
              (std::vector<ClosedEventRecord>{{"power_loop", "00:03", "power loop over the tree", 0.7}}));
    EXPECT_EQ(record.objects, (std::vector<ObjectExtractionRecord>{{"cat", 1}, {"kid", 1}}));
    EXPECT_EQ(record.locations,
              (std::vector<LocationExtractionRecord>{{"indoors", 0.9, true}, {"backyard", 0.8, false}}));
    EXPECT_EQ(record.primary_location, "indoors");

    // Everything else is left as it was.
    AnalyticsRecord rest = record;
    // A field that the rebuild starts to change must be put back here as well, or the comparison
    // below fails.
    rest.timeline_text = before.timeline_text;
    rest.closed_events = before.closed_events;
    rest.objects = before.objects;
    rest.locations = before.locations;
    rest.primary_location = before.primary_location;
    EXPECT_EQ(rest, before);
}

TEST(Retaxonomy, BlankTimelineFallsBackToRawText) {
    AnalyticsRecord record = stored_record();
    // With no usable event line and a blank timeline, the raw answer supplies the text, trimmed
    // line by line. Blank guidance adds no Guidance block.
    record.events = {described(std::nullopt, " "), described("00:01", "")};
    record.timeline_text = "   ";
    record.raw_extraction_text = " 00:01 flew outdoor \r\n\n over a field ";
    retaxonomize_record_from_timeline(record, std::string("   "));
    EXPECT_EQ(record.timeline_text, "00:01 flew outdoor\nover a field");
    EXPECT_TRUE(record.closed_events.empty());
    EXPECT_EQ(record.locations, (std::vector<LocationExtractionRecord>{
                                    {"backyard", 0.8, true}, {"field", 0.8, false}, {"outdoor", 0.8, false}}));

    AnalyticsRecord bare = stored_record();
    bare.events.clear();
    retaxonomize_record_from_timeline(bare, std::nullopt);
    EXPECT_EQ(bare.timeline_text, "");
    EXPECT_EQ(bare.primary_location, "backyard");

    AnalyticsRecord guided = stored_record();
    guided.events.clear();
    retaxonomize_record_from_timeline(guided, std::string("wall ride"));
    EXPECT_EQ(guided.timeline_text, "\n\nGuidance:\nwall ride");
    EXPECT_TRUE(guided.closed_events.empty());  // guidance never reaches closed events
}

}  // namespace
}  // namespace orvane::processor::analytics
