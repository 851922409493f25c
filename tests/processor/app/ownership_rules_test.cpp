/*
 * Exercises the parsers that read ownership rules out of free text, and then the function that
 * applies those rules to a record. The first tests call the parsers alone, on since dates, video
 * system names and drone names. The later ones build a record with record_dated and osd_with, pass
 * it to apply_ownership_rules, which changes it in place, and compare what was cleared, refilled
 * or left alone. A rule tells from which day something was owned, so a matching value is cleared
 * when the record is dated before that day and kept from that day on.
 */
#include "processor/app/ownership_rules.hpp"

#include <gtest/gtest.h>

namespace orvane::processor::app {
namespace {

using Opt = std::optional<std::string>;

// The word since must stand by itself: "from" and "sincere" give no date. A month without a day
// counts from its first, so "since May 2024" gives 2024-05-01.
TEST(OwnershipSinceDate, ReadsEveryDateForm) {
    struct Case {
        const char* text;
        Opt want;
    };
    // Month names match in either case and in short form (sept gives 09), but Maytime is not May.
    // A month outside 1 to 12 voids the whole date instead of falling back to a coarser one.
    const Case cases[] = {
        {"vtx: walksnail since 2024-05-17", "2024-05-17"},
        {"since May 2024", "2024-05-01"},
        {"since 2024-05", "2024-05-01"},
        {"only since on 2024-05-01", "2024-05-01"},
        {"SINCE may 2024", "2024-05-01"},
        {"since sept 2023", "2023-09-01"},
        {"since December 1999", "1999-12-01"},
        {"since 2024-13", std::nullopt},
        {"since Maytime 2024", std::nullopt},
        {"since 2024-02-31", "2024-02-31"},  // the day is not checked against the month
        {"since 2024-13-01", std::nullopt},
        {"since 2024-00-10", std::nullopt},
        {"from 2024-05-01", std::nullopt},
        {"sincere 2024-05-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, because all rows fail on the same line.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ownership_since_date(c.text), c.want);
    }
}

// Only the zero-padded, hyphenated form of exactly ten characters passes. A trailing T already
// fails, so a timestamp has to be cut to its date first.
TEST(OwnershipSinceDate, ValidatesTenCharacterDates) {
    EXPECT_TRUE(is_valid_ymd_date("2024-01-31"));
    EXPECT_TRUE(is_valid_ymd_date("2024-12-01"));
    EXPECT_FALSE(is_valid_ymd_date("2024-1-31"));
    EXPECT_FALSE(is_valid_ymd_date("2024-01-32"));
    EXPECT_FALSE(is_valid_ymd_date("2024-01-00"));
    EXPECT_FALSE(is_valid_ymd_date("2024/01/10"));
    EXPECT_FALSE(is_valid_ymd_date("2024-01-10T"));
}

TEST(OwnershipVtx, CanonicalKeysFromFreeText) {
    struct Case {
        const char* text;
        Opt want;
    };
    // The word dji has to stand alone ("goggles dji" matches, "djis" does not), while avatar may
    // have a letter attached. Both digital_hdzero and digitil_hdzero end at one key. Text that is
    // not recognised gives no key at all.
    const Case cases[] = {
        {"Walksnail Avatar", "digital_walksnail"}, {"avatarG", "digital_walksnail"},
        {"HD Zero", "digitil_hdzero"},             {"digital_hdzero", "digitil_hdzero"},
        {"hdz", "digitil_hdzero"},                 {"  DJI  ", "digital_dji"},
        {"DJI O3", "digital_dji"},                 {"goggles dji", "digital_dji"},
        {"djis", std::nullopt},                    {"Analog", "analog"},
        {"action camera", std::nullopt},           {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canonical_vtx_from_text(c.text), c.want);
    }
}

TEST(OwnershipDrone, NormalisesDroneKeys) {
    struct Case {
        const char* text;
        Opt want;
    };
    // Case, outer punctuation and repeated blanks are levelled, but an inner hyphen stays, so
    // "nazgul-5" and "nazgul 5" are two different drones. Text made only of separators gives
    // nullopt, not an empty key.
    const Case cases[] = {
        {"Nazgul-5", "nazgul-5"},
        {"  'Nazgul   5'. ", "nazgul 5"},
        {"_-Apex HD-_", "apex hd"},
        {" - : ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_drone_key(c.text), c.want);
    }
    // The name is normalised before the lookup; the set entries are given in normal form already.
    EXPECT_TRUE(drone_key_in_set("NAZGUL-5", {"nazgul-5"}));
    EXPECT_FALSE(drone_key_in_set("nazgul 5", {"nazgul-5"}));
    EXPECT_FALSE(drone_key_in_set("--", {""}));
}

// Fills the two source fields the rules read: the date decides whether a rule applies, the file
// name supplies the hint. The default clip.mp4 gives no hint, so a cleared slot stays visibly
// empty.
AnalyticsRecord record_dated(const char* date, const char* file_name = "clip.mp4") {
    AnalyticsRecord record;
    record.source.input_file_name = file_name;
    record.source.extracted_datetime = date;
    return record;
}

OsdMetadata osd_with(Opt vtx, Opt drone = std::nullopt) {
    OsdMetadata m;
    m.vtx_type = std::move(vtx);
    m.drone_name = std::move(drone);
    return m;
}

// Names only a month, so it takes effect on 2024-05-01: a clip of 30 April loses its Walksnail
// values, one of 1 May keeps them.
const std::optional<std::string> kWalksnailSinceMay = "vtx: walksnail since 2024-05";

// Three spellings share the key digital_walksnail, so one rule clears start, end and sample. The
// hdz in the file name then refills the start alone; the other slots stay empty.
TEST(OwnershipRules, ExcludedVtxIsClearedAndReplacedByTheFileNameHint) {
    auto record = record_dated("2024-04-30T18:00:00Z", "20240430_hdz_3.ts");
    record.osd = OsdAnalysis{};
    record.osd->start = osd_with("Walksnail Avatar");
    record.osd->end = osd_with("walksnail");
    record.osd->samples.push_back({"overlay_armed", 1.0, "at", 1.0, osd_with("digital_walksnail")});
    apply_ownership_rules(record, kWalksnailSinceMay);
    EXPECT_EQ(record.osd->start->vtx_type, "digitil_hdzero");
    EXPECT_EQ(record.osd->end->vtx_type, std::nullopt);
    EXPECT_EQ(record.osd->samples[0].metadata.vtx_type, std::nullopt);
}

// The time of day plays no part and outer blanks are ignored, so 23:59:59 on 30 April is still the
// day before the rule.
TEST(OwnershipRules, SinceDayBoundary) {
    struct Case {
        const char* date;
        bool cleared;
    };
    const Case cases[] = {
        {"2024-04-30", true},
        {"2024-05-01", false},  // the rule starts that day
        {"2024-05-01 09:00", false},
        {" 2024-04-30T23:59:59 ", true},
        {"2024-4-30", false},  // no valid date: record untouched
        {"20240430", false},
        {"2024-04", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        auto record = record_dated(c.date);
        record.osd = OsdAnalysis{};
        record.osd->start = osd_with("Walksnail Avatar");
        apply_ownership_rules(record, kWalksnailSinceMay);
        EXPECT_EQ(!record.osd->start->vtx_type.has_value(), c.cleared);
    }
    // Without a date the record cannot be placed before or after a rule. The whole record is
    // compared, so a hint written into it would fail the test as well.
    auto undated = AnalyticsRecord{};
    undated.osd = OsdAnalysis{};
    undated.osd->start = osd_with("walksnail");
    auto before = undated;
    apply_ownership_rules(undated, kWalksnailSinceMay);
    EXPECT_EQ(undated, before);
}

// Slots are tried in the order start, end, first sample. The name 20240101-101010.mp4 yields
// digitil_hdzero as its first candidate and analog as the next.
TEST(OwnershipRules, HintGoesOnlyIntoAnEmptyFirstSlot) {
    // No start: the end is the first slot.
    auto record = record_dated("2024-01-01", "20240101-101010.mp4");
    record.osd = OsdAnalysis{};
    record.osd->end = osd_with("walksnail");
    record.osd->samples.push_back({"overlay_armed", 1.0, "at", 1.0, osd_with(std::nullopt)});
    apply_ownership_rules(record, kWalksnailSinceMay);
    EXPECT_EQ(record.osd->end->vtx_type, "digitil_hdzero");
    EXPECT_EQ(record.osd->samples[0].metadata.vtx_type, std::nullopt);

    // Only samples: the first sample's slot.
    record = record_dated("2024-01-01", "20240101-101010.mp4");
    record.osd = OsdAnalysis{};
    record.osd->samples.push_back({"overlay_armed", 1.0, "at", 1.0, osd_with("walksnail")});
    // This slot is empty from the beginning and still gets nothing, since the hint fills one slot
    // and is not spread.
    record.osd->samples.push_back({"overlay_armed", 1.0, "after", 2.0, osd_with(std::nullopt)});
    apply_ownership_rules(record, kWalksnailSinceMay);
    EXPECT_EQ(record.osd->samples[0].metadata.vtx_type, "digitil_hdzero");
    EXPECT_EQ(record.osd->samples[1].metadata.vtx_type, std::nullopt);

    // A value kept elsewhere (even one not recognised) blocks the hint.
    record = record_dated("2024-01-01", "20240101-101010.mp4");
    record.osd = OsdAnalysis{};
    record.osd->start = osd_with("walksnail");
    // This text has no canonical key, so the Walksnail rule cannot match it, and it still counts
    // as a value.
    record.osd->end = osd_with("action camera");
    apply_ownership_rules(record, kWalksnailSinceMay);
    EXPECT_EQ(record.osd->start->vtx_type, std::nullopt);
    EXPECT_EQ(record.osd->end->vtx_type, "action camera");

    // An excluded hint is skipped for the next candidate.
    record = record_dated("2024-01-01", "20240101-101010.mp4");
    record.osd = OsdAnalysis{};
    record.osd->start = osd_with("HDZero");
    // The rule clears the start and also bars the file name's first candidate, digitil_hdzero,
    // because 2024-01-01 lies before 2024-02-01. That leaves analog.
    apply_ownership_rules(record, std::string("vtx: hdzero since 2024-02-01"));
    EXPECT_EQ(record.osd->start->vtx_type, "analog");

    // Without OSD there is no slot at all.
    record = record_dated("2024-01-01", "20240101-101010.mp4");
    auto before = record;
    apply_ownership_rules(record, kWalksnailSinceMay);
    EXPECT_EQ(record, before);
}

// The record is dated one day before the rule starts. Excluded names leave the OSD too, so the
// replacement can only come from a name that is still allowed.
TEST(OwnershipRules, DroneRulesClearAndReplaceFromOsd) {
    const std::optional<std::string> rule = "drone: Nazgul-5 since 2024-06-10";
    struct Case {
        const char* drone_name;
        Opt want_name;
        Opt want_source;
    };
    const Case cases[] = {
        {"nazgul 5", "nazgul 5", "model"},  // a different key: untouched
        {"NAZGUL-5", "Apex", "osd_anchored_frames"},
        {"Nazgul-5", "Apex", "osd_anchored_frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drone_name);
        auto record = record_dated("2024-06-09");
        record.drone_name = c.drone_name;
        record.drone_name_source = "model";
        record.osd = OsdAnalysis{};
        // The excluded name sits in the first slot on purpose: the replacement has to pass over it
        // and take Apex from the end.
        record.osd->start = osd_with(std::nullopt, "nazgul-5");
        record.osd->end = osd_with(std::nullopt, "Apex");
        apply_ownership_rules(record, rule);
        EXPECT_EQ(record.drone_name, c.want_name);
        EXPECT_EQ(record.drone_name_source, c.want_source);
        EXPECT_EQ(record.osd->start->drone_name, std::nullopt);  // excluded OSD names always go
        EXPECT_EQ(record.osd->end->drone_name, "Apex");
    }

    // Cleared without OSD: stays empty.
    auto record = record_dated("2024-06-09");
    // Name and source are cleared together, so no source is left describing a missing name.
    record.drone_name = "Nazgul-5";
    record.drone_name_source = "model";
    apply_ownership_rules(record, rule);
    EXPECT_EQ(record.drone_name, std::nullopt);
    EXPECT_EQ(record.drone_name_source, std::nullopt);

    // Absent name, OSD candidate fills it.
    record = record_dated("2024-06-09");
    record.osd = OsdAnalysis{};
    record.osd->samples.push_back({"overlay_armed", 1.0, "at", 1.0, osd_with(std::nullopt, "Chimera7")});
    apply_ownership_rules(record, rule);
    EXPECT_EQ(record.drone_name, "Chimera7");
    EXPECT_EQ(record.drone_name_source, "osd_anchored_frames");
}

// A rule may stand between other notes, set off by a semicolon or a line break, and be marked with
// "vtx:" or "vtx =". It has no effect without a date or a recognised brand.
TEST(OwnershipRules, RulePiecesAndTheirFallbacks) {
    struct Case {
        const char* guidelines;
        bool vtx_cleared;
    };
    const Case cases[] = {
        {"Walksnail since March 2025", true},  // implicit VTX rule
        {"My quads; vtx = Walksnail only since 2025-01-01\nother notes", true},
        {"vtx: unknownbrand since 2025-01-01", false},
        {"walksnail goggles", false},  // no date
        {"drone: walksnail since 2025-01-01", false},  // a drone rule, not a VTX one
        {"Walksnail since March 2023", false},  // owned before the video
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guidelines);
        auto record = record_dated("2024-07-01");
        record.osd = OsdAnalysis{};
        record.osd->start = osd_with("Walksnail");
        apply_ownership_rules(record, std::string(c.guidelines));
        EXPECT_EQ(!record.osd->start->vtx_type.has_value(), c.vtx_cleared);
    }
    // The same drone rule that left the video system alone above does clear a drone of that name.
    auto record = record_dated("2024-07-01");
    record.drone_name = "walksnail";
    apply_ownership_rules(record, std::string("drone: walksnail since 2025-01-01"));
    EXPECT_EQ(record.drone_name, std::nullopt);
    // Having no guidelines is valid input; the call only has to return.
    apply_ownership_rules(record, std::nullopt);
}

}  // namespace
}  // namespace orvane::processor::app
