/*
 * Checks where a drone name comes from and what may replace it later. One group picks the moments
 * of a clip at which the OSD is sampled, the next feeds OSD results, a parsed reply, the raw reply
 * and a file name to `choose_drone_name`, where the first rule that yields a usable name decides.
 * The last group applies sidecar values to a finished record, and there the stored source string
 * decides whether the name may be overwritten. The small builders at the top and between the tests
 * supply the inputs, leaving unmentioned members at their defaults.
 */
#include "processor/analytics/drone_name.hpp"

#include <gtest/gtest.h>

namespace orvane::processor::analytics {
namespace {

// Builders that set only the members a case cares about.
inline OsdMetadata osd_meta(std::optional<std::string> name, std::optional<std::string> vtx = std::nullopt) {
    OsdMetadata m;
    m.drone_name = std::move(name);
    m.vtx_type = std::move(vtx);
    return m;
}

// The parsed answer is present even when both values are absent, which is a different state from a
// sidecar that failed to parse.
inline OsdSidecarContext sidecar_osd(std::optional<std::string> name, std::optional<std::string> vtx) {
    OsdSidecarContext osd;
    osd.path = "/v/clip.osd";
    osd.status = "discovered";
    OsdSidecarParsed parsed;
    parsed.drone_name = std::move(name);
    parsed.vtx_type = std::move(vtx);
    osd.parsed = parsed;
    return osd;
}

EventRecord timed_event(std::string type, std::optional<std::string> timestamp, std::vector<std::string> tags = {}) {
    EventRecord event;
    event.event_type = std::move(type);
    // Copied from the event because `type` was already moved from on the line above.
    event.event_kind = event.event_type;
    event.timestamp = std::move(timestamp);
    event.tags = std::move(tags);
    return event;
}

TEST(OsdAnchors, MarkedTimedEventsOrSyntheticStartAndEnd) {
    // In the first case `takeoff` qualifies through its tag, compared without regard to case,
    // `stats_screen` through its type, and `flip` not at all; 02:10 becomes 2 * 60 + 10 = 130 s.
    // Labels keep the spelling of the event type, as `DRONE_ARMED` shows. The synthetic anchors
    // appear only when no marked event has a readable time.
    struct Case {
        const char* name;
        std::vector<EventRecord> events;
        double duration;
        std::vector<OsdAnchor> want;
    } cases[] = {
        {"tag and type markers in event order",
         {timed_event("takeoff", "00:05", {"Overlay_Armed"}), timed_event("flip", "00:40"),
          timed_event("stats_screen", "02:10")},
         300.0,
         {{"takeoff", 5.0}, {"stats_screen", 130.0}}},
        {"drone_armed marks by type only",
         {timed_event("DRONE_ARMED", "00:01"), timed_event("other", "00:02", {"drone_armed"})},
         300.0,
         {{"DRONE_ARMED", 1.0}}},
        {"markers without a parsable time fall back to start and end",
         {timed_event("static_screen", std::nullopt), timed_event("stats_screen", "soon")},
         42.5,
         {{"osd_start", 0.0}, {"osd_end", 42.5}}},
        {"a clip of at most 1 s gets only the start", {}, 0.8, {{"osd_start", 0.0}}},
        {"exactly 1 s is not beyond 1 s", {}, 1.0, {{"osd_start", 0.0}}},
        {"no duration, no anchor", {}, 0.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_osd_anchors(c.events, c.duration), c.want);
    }
}

// The two sides differ on purpose of coverage: without a start name the start block exists but is
// empty, while without an end name the end block is absent. Both forms must count as having no
// name.
OsdAnalysis osd_with(std::optional<std::string> start_name, std::optional<std::string> end_name) {
    OsdAnalysis osd;
    if (start_name) osd.start = osd_meta(start_name);
    else osd.start = OsdMetadata{};
    if (end_name) osd.end = osd_meta(end_name);
    return osd;
}

TEST(DroneName, FirstRuleWithANameDecides) {
    ParsedProviderOutput with_name;
    with_name.drone_name = "Nazgul";
    const ParsedProviderOutput without_name;
    struct Case {
        const char* name;
        std::optional<OsdAnalysis> osd;
        // Points at one of the two locals above, which have to outlive the table.
        const ParsedProviderOutput* parsed;
        std::string reply;
        std::string file_name;
        // The source tells the rules apart only coarsely: JSON member, quoted line, file keyword
        // and phrase all report `filename_or_text`. The order among them shows in the names
        // instead, for example `mavic` from the file name in a case whose nested member says
        // `Liar`. `DJI` is refused as a reply name, yet the keyword `dji` is accepted from a file
        // name.
        std::optional<DroneNameChoice> want;
    } cases[] = {
        {"osd start name beats the reply", osd_with("Apex", "Other"), &with_name, "", "dji.mp4",
         DroneNameChoice{"Apex", "osd_anchored_frames"}},
        {"osd end name when start has none", osd_with(std::nullopt, "Tail"), &with_name, "", "",
         DroneNameChoice{"Tail", "osd_anchored_frames"}},
        {"osd without names falls to the parsed reply", osd_with(std::nullopt, std::nullopt), &with_name, "", "",
         DroneNameChoice{"Nazgul", "provider_json"}},
        {"a json member usable only after clock times are converted", std::nullopt, &without_name,
         "{\"start_time_seconds\": 00:05,\n\"drone_name\": \" Mobula \"}", "",
         DroneNameChoice{"Mobula", "filename_or_text"}},
        {"a null json member skips the quoted lines and uses the file name", std::nullopt, &without_name,
         "{\"drone_name\": null,\n \"osd\": {\"drone_name\": \"Liar\"}}", "My_MAVIC_clip.mp4",
         DroneNameChoice{"mavic", "filename_or_text"}},
        {"a generic json member skips the quoted lines as well", std::nullopt, &without_name,
         "{\"drone_name\": \"DJI\"}", "flight.mp4", std::nullopt},
        {"quoted member lines: null, then a name", std::nullopt, &without_name,
         "the answer\n  \"drone_name\": null,\n\"drone_name\": \"Cinewhoop 3\", \"vtx\": 1\n", "",
         DroneNameChoice{"Cinewhoop 3", "filename_or_text"}},
        {"a quoted member line without a colon ends the walk", std::nullopt, &without_name,
         "\"drone_name\" unknown\n\"drone_name\": \"Late\"\n", "", std::nullopt},
        {"a rejected quoted name ends the walk", std::nullopt, &without_name,
         "\"drone_name\": \"DJI\"\n\"drone_name\": \"Late\"\n", "", std::nullopt},
        {"file keywords in list order", std::nullopt, &without_name, "no name here", "DJI_mavic_0001.MP4",
         DroneNameChoice{"dji", "filename_or_text"}},
        {"the phrase after the file name", std::nullopt, &without_name,
         "Nothing.\nThe drone name is Nazgul5, flying low.\n", "clip.mp4",
         DroneNameChoice{"Nazgul5", "filename_or_text"}},
        {"the phrase with a colon, skipping an empty and a too long candidate", std::nullopt, &without_name,
         "drone name:\nDrone name: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nDrone Name: Shadow - freestyle\n",
         "clip.mp4", DroneNameChoice{"Shadow", "filename_or_text"}},
        {"nothing anywhere", std::nullopt, &without_name, "just flying", "clip.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_drone_name(c.osd, *c.parsed, c.reply, c.file_name), c.want);
    }
}

// Name, source and OSD block stay unset, so each test sets just the prior state it needs.
AnalyticsRecord record_with_sidecar(std::optional<std::string> name, std::optional<std::string> vtx) {
    AnalyticsRecord record;
    record.sidecar_context = SidecarContext{sidecar_osd(std::move(name), std::move(vtx))};
    return record;
}

TEST(SidecarValues, NameReplacesOnlyLooseNames) {
    // A name is loose when it is absent or came from `filename_or_text`. Names from OSD frames or
    // the provider's JSON stay, together with their source.
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> source;
        std::optional<std::string> want_name;
        std::optional<std::string> want_source;
    } cases[] = {
        {std::nullopt, std::nullopt, "Whoop", "sidecar_osd_text"},
        {"mavic", "filename_or_text", "Whoop", "sidecar_osd_text"},
        {"Apex", "osd_anchored_frames", "Apex", "osd_anchored_frames"},
        {"Nazgul", "provider_json", "Nazgul", "provider_json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.value_or("none"));
        // The padding shows that the sidecar name is trimmed before it is stored.
        auto record = record_with_sidecar("  Whoop ", std::nullopt);
        record.drone_name = c.name;
        record.drone_name_source = c.source;
        apply_sidecar_osd_values(record);
        EXPECT_EQ(record.drone_name, c.want_name);
        EXPECT_EQ(record.drone_name_source, c.want_source);
    }
}

TEST(SidecarValues, FillsOrCreatesTheOsdBlock) {
    // An empty parsed answer still creates the block, with every member absent.
    auto empty = record_with_sidecar("  ", std::nullopt);
    // This source would let a sidecar name take over, so `mavic` surviving below shows that a name
    // of spaces counts as no name.
    empty.drone_name = "mavic";
    empty.drone_name_source = "filename_or_text";
    apply_sidecar_osd_values(empty);
    EXPECT_EQ(empty.osd, (OsdAnalysis{{}, OsdMetadata{}, std::nullopt, {}}));
    EXPECT_EQ(empty.drone_name, "mavic");

    auto filled = record_with_sidecar("Whoop", " analog ");
    filled.osd = OsdAnalysis{};
    filled.osd->start = osd_meta("Apex");
    // A value the sidecar does not carry; it shows that the existing start block is filled in, not
    // replaced.
    filled.osd->start->rssi = 70.0;
    apply_sidecar_osd_values(filled);
    // `Apex` stays because the member was already set; only the missing `vtx_type` is taken from
    // the sidecar, trimmed.
    OsdMetadata want_start = osd_meta("Apex", "analog");
    want_start.rssi = 70.0;
    EXPECT_EQ(filled.osd->start, want_start);
    // There was no end block, so one is created from both sidecar values.
    EXPECT_EQ(filled.osd->end, osd_meta("Whoop", "analog"));

    // Without a parsed answer nothing changes.
    AnalyticsRecord none;
    OsdSidecarContext failed = sidecar_osd(std::nullopt, std::nullopt);
    failed.status = "parse_error";
    // The builder always sets a parsed answer, so it has to be removed to model the failure.
    failed.parsed.reset();
    none.sidecar_context = SidecarContext{failed};
    apply_sidecar_osd_values(none);
    EXPECT_FALSE(none.osd);
}

}  // namespace
}  // namespace orvane::processor::analytics
