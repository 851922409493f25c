/*
 * Fixes the JSON form of an analytics record, from exact bytes on writing to exact error texts on
 * reading. A fully filled record is compared with a stored golden document, and smaller records
 * show which absent members become null and which disappear. Reading is then tried on variations
 * of one minimal document, made by inserting a member before its closing brace or by replacing a
 * piece of its text. The expected line and column numbers depend on that document's layout, so
 * reformatting it breaks them.
 */
#include "processor/analytics.hpp"

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace orvane::processor {
namespace {

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// cannot be opened gives an empty string rather than an error, so the caller has to check for
// that.
std::string read_golden(const char* name) {
    std::ifstream in(std::string(ORVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The values 1e-6 and 1e16 bring a very small and a very large number into the golden text, so the
// spelling of such numbers is part of the byte comparison. Members not set here stay absent, among
// them temperature, which the golden record fills in afterwards.
OsdMetadata sample_metadata() {
    OsdMetadata metadata;
    metadata.drone_name = "NAZGUL";
    metadata.rssi = -72.0;
    metadata.link_quality = 1e-6;
    metadata.vtx_type = "digital_dji";
    metadata.drone_battery_level = 4.2;
    metadata.throttle_level = 1e16;
    return metadata;
}

// Every member present; matches tests/processor/data/analytics_record_golden.json.
AnalyticsRecord golden_record() {
    AnalyticsRecord r;
    r.schema_version = "1.0.0";
    r.taxonomy_version = "2.0.0";
    r.taxonomy_tags = {"power_loop", "split_s"};
    r.provider = "gemini";
    r.model = "gemini-2.5-flash";
    r.processed_fps = 30.0;
    r.processed_height = 720;
    // A hex escape takes in every hex digit that follows it. It ends after \x9C only because n is
    // not such a digit; a letter from a to f there would have to go into a separate string
    // literal.
    r.source = {"/media/fpv/\xC3\x9Cnterwald/DVR_0001.mp4", "DVR_0001.mp4", "2026-03-14T09:26:53", "filename_pattern"};
    r.video_duration_seconds = 184.25;
    r.overall_flight_time_seconds = 0.00001;
    r.overall_flight_time_source = "provider";
    r.drone_name = "Nazgul \"Evoque\"";
    r.drone_name_source = "provider";
    r.video_summary =
        "Line one\nLine two\tindented; back\\slash; ctrl \x01 and DEL \x7f; caf\xC3\xA9 \xE2\x9C\x93 / solidus";
    r.keyframe_timestamp = "01:23";

    OsdAnalysis osd;
    OsdFrameSample sample{"overlay_armed", 12.0, "before", 11.5, sample_metadata()};
    // The infinity has to be set before the next line, because the braces there copy the sample
    // into the list and a later change would not reach the record.
    sample.metadata.temperature = std::numeric_limits<double>::infinity();
    osd.samples = {sample};
    osd.start = sample_metadata();
    osd.start->temperature = std::nan("");
    // This is a block that is present but holds no values, which differs from an absent end. The
    // read-back comparison fails if the two are mixed up.
    osd.end = OsdMetadata{};
    osd.anomalies = {"battery_end_low"};
    r.osd = osd;

    OsdSidecarContext sidecar;
    sidecar.path = "/media/fpv/\xC3\x9Cnterwald/DVR_0001.osd";
    sidecar.status = "parsed";
    sidecar.model = "gemini-2.5-flash";
    // Backspace, form feed and carriage return may not stand raw inside a JSON string, so this
    // text makes the writer escape them and the reader turn them back.
    sidecar.warning = "back\bform\ffeed\rreturn";
    // The largest value, 18446744073709551615, has no exact double. It survives the round trip
    // only if the number is handled as an integer all the way.
    sidecar.normalized_lines = std::numeric_limits<std::uint64_t>::max();
    sidecar.normalized_excerpt = "MYQUAD WS\nON TIME: 01:23";
    OsdSidecarParsed parsed;
    parsed.drone_name = "MYQUAD WS";
    parsed.on_time = "01:23";
    parsed.min_battery = 3.5;
    parsed.battery = 4.0;
    parsed.min_rssi = 45.0;
    parsed.used_mah = 1234.0;
    parsed.vtx_type = "digital_walksnail";
    parsed.confidence = 0.9;
    sidecar.parsed = parsed;
    r.sidecar_context = SidecarContext{sidecar};

    // The first event fills its optional members. The second has no timestamp but an empty context
    // list, so an empty list and an absent one must stay distinct in the document.
    r.events = {
        {"power_loop", "trick", "00:12", "Power loop over the \"gate\"", {"trick", "power_loop"}, 0.85,
         std::vector<std::string>{"gate"}, "clean"},
        {"landing", "flight_phase", std::nullopt, "", {}, 1.0, std::vector<std::string>{}, std::nullopt},
    };
    r.closed_events = {{"power_loop", "00:12", "Power loop", 0.0}};
    r.objects = {{"tree", 2}, {"white car", std::numeric_limits<std::int64_t>::min()}};
    r.locations = {{"park", 0.5, true}, {"in house", 123456789.125, false}};
    r.primary_location = "park";
    r.timeline_text = "00:12 power_loop\n00:40 split_s";
    r.analysis_mode = "shallow_reanalysis";
    r.source_run_id = "run-1718000000000";
    r.raw_extraction_text = "{\"video_summary\": \"x\"}\x1f";
    return r;
}

// The same file serves both directions: it is the expected output of the writer and the input of
// the reader. A change to the golden record therefore needs the matching change in the file, or
// both halves fail.
TEST(RecordDocument, GoldenArtifactIsWrittenByteForByteAndReadsBack) {
    const std::string golden = read_golden("analytics_record_golden.json");
    // Stops here when the data file is missing or unreadable, instead of reporting a confusing
    // mismatch against an empty text.
    ASSERT_FALSE(golden.empty());
    const AnalyticsRecord record = golden_record();

    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, golden);

    // Non-finite floats were written as null and read back as absent.
    AnalyticsRecord expected = record;
    // The sample held infinity and the start block held NaN. Both must be cleared before
    // comparing: the reader cannot restore them from null, and a NaN does not even equal itself.
    expected.osd->samples[0].metadata.temperature.reset();
    expected.osd->start->temperature.reset();
    auto read = deserialize_record(golden);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
}

TEST(RecordDocument, MinimalRecordLeavesOutTheOmittedMembersAndRoundTrips) {
    AnalyticsRecord record;
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written) << written.error();
    // Absent members such as drone_name are written as null, while osd, sidecar_context and
    // raw_extraction_text are left out altogether. The text also fixes the two-space indent, empty
    // lists on one line, 0.0 for a zero double, and no newline after the last brace.
    EXPECT_EQ(*written, R"({
  "schema_version": "",
  "taxonomy_version": "",
  "taxonomy_tags": [],
  "provider": "",
  "model": "",
  "processed_fps": null,
  "processed_height": null,
  "source": {
    "input_path": "",
    "input_file_name": "",
    "extracted_datetime": null,
    "extracted_datetime_source": ""
  },
  "video_duration_seconds": 0.0,
  "overall_flight_time_seconds": null,
  "overall_flight_time_source": "",
  "drone_name": null,
  "drone_name_source": null,
  "video_summary": "",
  "keyframe_timestamp": null,
  "events": [],
  "closed_events": [],
  "objects": [],
  "locations": [],
  "primary_location": null,
  "timeline_text": "",
  "analysis_mode": "initial",
  "source_run_id": null
})");
    auto read = deserialize_record(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
}

TEST(RecordDocument, EmptyBlocksAndBoundaryValuesRoundTrip) {
    AnalyticsRecord record;
    // A height of zero is a value, not an absence, so it must come out as 0 and not as null.
    record.processed_height = 0;
    record.osd = OsdAnalysis{};
    record.sidecar_context = SidecarContext{};
    record.events = {{"a", "b", std::nullopt, "", {}, 0.0, std::nullopt, std::nullopt}};
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written) << written.error();
    EXPECT_NE(written->find("\"processed_height\": 0,"), std::string::npos);
    // The two optional blocks differ inside as well: an empty osd block still lists its members,
    // with null for start and end, while an empty sidecar context shrinks to a bare pair of
    // braces.
    EXPECT_NE(written->find(R"("osd": {
    "samples": [],
    "start": null,
    "end": null,
    "anomalies": []
  },
  "sidecar_context": {},)"),
              std::string::npos);
    EXPECT_NE(written->find("\"context\": null,"), std::string::npos);
    auto read = deserialize_record(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
}

TEST(RecordDocument, SidecarWithOnlyRequiredMembersWritesThreeKeys) {
    AnalyticsRecord record;
    // The four absent members vanish instead of becoming null. The line count is not optional, so
    // its zero is still written.
    record.sidecar_context = SidecarContext{OsdSidecarContext{"/a.osd", "normalize_error", std::nullopt,
                                                              std::nullopt, 0, std::nullopt, std::nullopt}};
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written) << written.error();
    EXPECT_NE(written->find(R"("sidecar_context": {
    "osd": {
      "path": "/a.osd",
      "status": "normalize_error",
      "normalized_lines": 0
    }
  },)"),
              std::string::npos);
    auto read = deserialize_record(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, record);
}

// This loses information on purpose of the format, since JSON has no NaN. The frame rate may be
// absent, so the null is accepted on reading and the record simply comes back without it.
TEST(RecordDocument, NanProcessedFpsIsWrittenAsNullAndReadsAsAbsent) {
    AnalyticsRecord record;
    record.processed_fps = std::nan("");
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written);
    auto read = deserialize_record(*written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->processed_fps.has_value());
}

// Text output passes the raw answer through without JSON escaping, so its quotes and the \x1f
// control character come out unchanged. A record without a raw answer yields an empty text and no
// error.
TEST(RecordDocument, TextFormatGivesTheRawAnswerOnly) {
    AnalyticsRecord record = golden_record();
    EXPECT_EQ(serialize_record(record, OutputFormat::Text).value(), *record.raw_extraction_text);
    record.raw_extraction_text.reset();
    EXPECT_EQ(serialize_record(record, OutputFormat::Text).value(), "");
}

TEST(RecordDocument, TextThatIsNotUtf8FailsToSerialize) {
    AnalyticsRecord record;
    // The byte 0xFF cannot occur anywhere in UTF-8. The writer reports this through its result and
    // does not replace the byte or drop the member.
    record.video_summary = "bad \xFF byte";
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "JSON serialization failed: text is not valid UTF-8");
}

// The smallest document that reads: every required key, nothing else.
constexpr const char* kRequiredOnly = R"({"schema_version": "1.0.0", "taxonomy_version": "2.0.0",
"taxonomy_tags": [], "provider": "gemini", "model": "m",
"source": {"input_path": "/a.mp4", "input_file_name": "a.mp4", "extracted_datetime_source": "unavailable"},
"video_duration_seconds": 12, "overall_flight_time_source": "none", "video_summary": "s"})";

std::string with_member(const std::string& member) {
    std::string doc = kRequiredOnly;
    doc.insert(doc.size() - 1, ", " + member);
    return doc;
}

// The duration is written as the integer 12 in this document, which shows that a whole number is
// accepted where a double is expected.
TEST(RecordDocument, MissingOptionalKeysTakeTheirDefaults) {
    auto read = deserialize_record(kRequiredOnly);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->events.empty());
    EXPECT_TRUE(read->closed_events.empty());
    EXPECT_TRUE(read->objects.empty());
    EXPECT_TRUE(read->locations.empty());
    EXPECT_EQ(read->timeline_text, "");
    EXPECT_EQ(read->analysis_mode, "initial");
    EXPECT_EQ(read->video_duration_seconds, 12.0);
    EXPECT_FALSE(read->osd || read->sidecar_context || read->raw_extraction_text || read->drone_name);
}

// Unlisted keys are skipped whatever they hold, even when repeated, and key names are
// case-sensitive, so "Provider" counts as unlisted. An osd block may also be given as an array,
// read by position. Whitespace after the root object is allowed.
TEST(RecordDocument, ReadsLooseButValidDocuments) {
    struct Case {
        std::string doc;
        // Each check looks at the one member its document is about, since a successful read alone
        // would not show that a value landed in the right place.
        std::function<bool(const AnalyticsRecord&)> check;
    } cases[] = {
        {with_member(R"("drone_name": null)"), [](auto& r) { return !r.drone_name; }},
        {with_member(R"("extra": 1, "extra": 2)"), [](auto& r) { return r.provider == "gemini"; }},
        {with_member(R"("Provider": "other")"), [](auto& r) { return r.provider == "gemini"; }},
        {with_member(R"("extra": {"a": [1, {"b": null}], "c": [[], {}]})"), [](auto& r) { return r.model == "m"; }},
        {with_member(R"("sidecar_context": {})"), [](auto& r) { return r.sidecar_context && !r.sidecar_context->osd; }},
        {with_member(R"("sidecar_context": null)"), [](auto& r) { return !r.sidecar_context; }},
        {with_member(R"("sidecar_context": {"osd": null})"),
         [](auto& r) { return r.sidecar_context && !r.sidecar_context->osd; }},
        {with_member(R"("closed_events": [{"event_key": "k", "description": "", "confidence": 1, "x": [1]}])"),
         [](auto& r) { return r.closed_events.size() == 1 && r.closed_events[0].confidence == 1.0; }},
        {with_member(R"("processed_height": 4294967295)"),
         [](auto& r) { return r.processed_height == 4294967295u; }},
        {with_member(R"("osd": {"samples": [], "anomalies": ["a"]})"),
         [](auto& r) { return r.osd && !r.osd->start && !r.osd->end && r.osd->anomalies.size() == 1; }},
        {with_member(R"("osd": [[], null, null, []])"), [](auto& r) { return r.osd && r.osd->samples.empty(); }},
        {with_member(R"("video_summary2": "\ud83d\ude00")") + " \r\n\t ", [](auto& r) { return r.video_summary == "s"; }},
        {with_member(R"("events": [{"event_type": "t", "event_kind": "k", "description": "", "tags": [],)"
                     R"( "confidence": 0.5, "context": []}])"),
         [](auto& r) { return r.events.at(0).context && r.events[0].context->empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto read = deserialize_record(c.doc);
        // A failed assertion leaves the whole test, so the cases after it do not run. The trace
        // above names the document that caused it.
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(c.check(*read));
    }
}

// Changes the first occurrence only. The text to replace must be present: otherwise find returns
// npos and replace throws std::out_of_range.
std::string replaced(std::string doc, const std::string& from, const std::string& to) {
    doc.replace(doc.find(from), from.size(), to);
    return doc;
}

TEST(RecordDocument, NonFiniteDurationIsWrittenAsNullAndRejectedOnReading) {
    AnalyticsRecord record;
    record.video_duration_seconds = -std::numeric_limits<double>::infinity();
    auto written = serialize_record(record, OutputFormat::Json);
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("\"video_duration_seconds\": null,"), std::string::npos);
    auto read = deserialize_record(*written);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid type: null, expected a 64-bit float at line 15 column 32");
}

// The position tells where reading stopped. A wrong scalar is reported at its last character: in
// "events": null the key starts at column 91 and null ends at 104. A missing key is reported at
// the closing brace of its object, and a repeated one at the end of the second key, so "model"
// gives 97. When several keys are missing, one is named.
TEST(RecordDocument, BadDocumentsGiveTheirErrorTexts) {
    const std::string doc = kRequiredOnly;
    struct Case {
        std::string doc;
        std::string error;
    } cases[] = {
        // Malformed or not an object at the root.
        {"", "unexpected end of input while reading a value at line 1 column 1"},
        {"  \n ", "unexpected end of input while reading a value at line 2 column 2"},
        {"\"text\"", "invalid type: string \"text\", expected struct AnalyticsRecord at line 1 column 6"},
        {"null", "invalid type: null, expected struct AnalyticsRecord at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected struct AnalyticsRecord at line 1 column 1"},
        {doc + " x", "trailing characters at line 4 column 91"},
        {doc + "{}", "trailing characters at line 4 column 90"},
        // Missing, repeated and unlisted keys.
        {replaced(doc, "\"taxonomy_version\": \"2.0.0\",", ""), "missing field `taxonomy_version` at line 4 column 89"},
        {replaced(replaced(doc, "\"provider\": \"gemini\", ", ""), "\"schema_version\": \"1.0.0\", ", ""),
         "missing field `schema_version` at line 4 column 89"},
        {replaced(doc, "\"provider\"", "\"Provider\""), "missing field `provider` at line 4 column 89"},
        {with_member(R"("model": "m")"), "duplicate field `model` at line 4 column 97"},
        {with_member(R"("events": [{"event_type": "t"}])"), "missing field `event_kind` at line 4 column 120"},
        {with_member(R"("sidecar_context": {"osd": {"path": "p", "normalized_lines": 3}})"),
         "missing field `status` at line 4 column 153"},
        {with_member(R"("osd": {"samples": []})"), "missing field `anomalies` at line 4 column 112"},
        {with_member(R"("osd": {"samples": [{"anchor_event_type": "a", "anchor_timestamp_seconds": 1,)"
                     R"( "sample_position": "before", "sample_timestamp_seconds": 2}], "anomalies": []})"),
         "missing field `metadata` at line 4 column 227"},
        // Wrong types and out-of-range integers.
        {with_member(R"("events": null)"), "invalid type: null, expected a sequence at line 4 column 104"},
        {replaced(doc, "\"taxonomy_tags\": []", "\"taxonomy_tags\": [1]"),
         "invalid type: integer `1`, expected a string at line 2 column 19"},
        {with_member(R"("processed_fps": "30")"),
         "invalid type: string \"30\", expected a 64-bit float at line 4 column 111"},
        {replaced(doc, "12", "null"), "invalid type: null, expected a 64-bit float at line 4 column 30"},
        {with_member(R"("objects": [{"object_key": "tree", "count": 2.0}])"),
         "invalid type: floating point `2.0`, expected a signed 64-bit integer at line 4 column 137"},
        {with_member(R"("objects": [{"object_key": "tree", "count": 9223372036854775808}])"),
         "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer at line 4 column 153"},
        {with_member(R"("processed_height": -1)"),
         "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 4 column 112"},
        {with_member(R"("processed_height": 4294967296)"),
         "invalid value: integer `4294967296`, expected an unsigned 32-bit integer at line 4 column 120"},
        {with_member(R"("locations": [{"location_key": "p", "confidence": 1, "is_primary": 1}])"),
         "invalid type: integer `1`, expected a boolean at line 4 column 158"},
        {with_member(R"("sidecar_context": {"osd": {"path": "p", "status": "s", "normalized_lines": -3}})"),
         "invalid value: integer `-3`, expected an unsigned 64-bit integer at line 4 column 168"},
        {with_member(R"("sidecar_context": "none")"),
         "invalid type: string \"none\", expected struct SidecarContext at line 4 column 115"},
        {with_member(R"("osd": {"samples": [{"anchor_event_type": "a", "anchor_timestamp_seconds": 1,)"
                     R"( "sample_position": "before", "sample_timestamp_seconds": 2, "metadata": null}]})"),
         "invalid type: null, expected struct OsdMetadata at line 4 column 244"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto read = deserialize_record(c.doc);
        ASSERT_FALSE(read);
        // Whole texts are compared, so the wording, the backquotes around field names and the
        // position all belong to what callers may rely on.
        EXPECT_EQ(read.error(), c.error);
    }
}

}  // namespace
}  // namespace orvane::processor
