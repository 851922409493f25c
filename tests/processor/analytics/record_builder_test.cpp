/*
 * Checks how a model's reply, the recording itself and OSD data are joined into one
 * AnalyticsRecord. The first tests pin the steps one by one: probing the duration with ffprobe,
 * then settling flight time, summary, keyframe and locations. The BuildRecord tests then run
 * build_record on a real three-second clip, with a recording extractor in place of the OSD reader,
 * and check which source wins for each field. Several helpers change PATH or the working folder
 * for the whole process, so they undo this through their destructors and must not overlap across
 * threads.
 */
#include "processor/analytics/record_builder.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "processor/analytics/event_taxonomy.hpp"
#include "processor/video_tools.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::analytics {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ScopedEnv;

// Compared in full, so a change to the message's wording has to be made here too.
constexpr const char* kNotFound = "ffprobe not found. Install ffmpeg/ffprobe to enable structured analytics output.";

// A fake ffprobe first on PATH, running `body` as a shell script.
class FakeProbe {
public:
    explicit FakeProbe(const std::string& body) : dir_(orvane::testing::make_test_dir()) {
        orvane::testing::write_script(dir_.path() / "ffprobe", body);
        // Built in the body because the script must be on disk before PATH points to its folder;
        // the unique_ptr lets the member wait until then.
        path_ = std::make_unique<ScopedEnv>("PATH", orvane::testing::path_with_first(dir_.path()));
    }

private:
    // Must stay declared before path_. Members are destroyed in reverse order, so the PATH change
    // ends before the folder it names goes away.
    orvane::TempDir dir_;
    std::unique_ptr<ScopedEnv> path_;
};

// Runs the test in a fresh folder holding the named files, so that relative names
// name recordings that are there; the former folder comes back afterwards.
class InFolderWith {
public:
    // before_ is read in the initialiser list, ahead of the folder change in the body; read any
    // later it would hold the test folder itself.
    explicit InFolderWith(std::initializer_list<const char*> names)
        : dir_(orvane::testing::make_test_dir()), before_(fs::current_path()) {
        fs::current_path(dir_.path());
        for (const char* name : names) std::ofstream(name) << "x";
    }
    // The destructor body runs before dir_ is destroyed, so the process has left the folder by the
    // time it is removed.
    ~InFolderWith() { fs::current_path(before_); }
    // A copy would switch the working folder back a second time, at an unrelated moment.
    InFolderWith(const InFolderWith&) = delete;
    InFolderWith& operator=(const InFolderWith&) = delete;

private:
    orvane::TempDir dir_;
    fs::path before_;
};

// Durations are rounded to three decimals with ties going up: 1.0625 is exact in binary and gives
// 1.063, where rounding to even would give 1.062. 1e999 is too large for a double and is refused
// as invalid, not passed on as infinity.
TEST(ProbeMediaDuration, ReadsRoundsAndRejectsWhatFfprobePrints) {
    struct Case {
        const char* script;
        std::optional<double> want;
        // Left empty in the rows that expect a duration, where it is not compared.
        std::string error;
    } cases[] = {
        {"echo 12.3456", 12.346, ""},
        {"echo 1.0625", 1.063, ""},
        {"printf ' 3.000000\\n'", 3.0, ""},
        {"echo N/A", std::nullopt, "Failed parsing ffprobe duration 'N/A': invalid float literal"},
        {"true", std::nullopt, "Failed parsing ffprobe duration '': cannot parse float from empty string"},
        {"echo 1e999", std::nullopt, "Failed parsing ffprobe duration '1e999': invalid float literal"},
        {"echo 0", std::nullopt, "ffprobe returned non-positive duration."},
        {"echo -2.5", std::nullopt, "ffprobe returned non-positive duration."},
        {"echo ' clip.mp4: Invalid data found when processing input ' >&2; exit 1", std::nullopt,
         "ffprobe failed for 'clip.mp4': clip.mp4: Invalid data found when processing input"},
    };
    // The recording has to exist under its relative name. Its content doesn't matter, because the
    // fake probe never opens it.
    const InFolderWith folder({"clip.mp4"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A new probe for each row; the former one is destroyed at the end of its turn, so scripts
        // don't pile up on PATH.
        FakeProbe probe(c.script);
        auto got = probe_media_duration_seconds("clip.mp4");
        if (c.want) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_DOUBLE_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ProbeMediaDuration, ToolGetsAnAbsolutePathAndMessagesKeepTheGivenOne) {
    // The probe echoes its last argument: a name starting with "-" or holding
    // "concat:" must reach it as a path, never as an option or a protocol.
    FakeProbe probe("for a; do last=$a; done; echo \"$last\" >&2; exit 1");
    const InFolderWith folder({"-clip.mp4", "concat:a.mp4|b.mp4"});
    // Read after the folder change, since the expected absolute path is built from it and compared
    // as text.
    const fs::path cwd = fs::current_path();
    for (const char* name : {"-clip.mp4", "concat:a.mp4|b.mp4"}) {
        SCOPED_TRACE(name);
        auto got = probe_media_duration_seconds(name);
        ASSERT_FALSE(got);
        // The quoted part is the name as the caller gave it, and the part after the colon is what
        // the tool received, echoed on stderr.
        EXPECT_EQ(got.error(), std::string("ffprobe failed for '") + name + "': " + (cwd / name).string());
    }
}

TEST(ProbeMediaDuration, MissingToolIsTold) {
    auto empty = orvane::testing::make_test_dir();
    // PATH holds nothing but an empty folder, so even an installed ffprobe can't be found. The
    // error is about the tool although clip.mp4 isn't there either.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(probe_media_duration_seconds("clip.mp4").error(), kNotFound);
}

EventRecord event_at(std::string type, std::optional<std::string> timestamp) {
    EventRecord event;
    event.event_type = std::move(type);
    // Copied from the field and not from the parameter, which has just been moved from.
    event.event_kind = event.event_type;
    event.timestamp = std::move(timestamp);
    return event;
}

OsdMetadata osd_named(std::optional<std::string> name, std::optional<std::string> vtx = std::nullopt) {
    OsdMetadata m;
    m.drone_name = std::move(name);
    m.vtx_type = std::move(vtx);
    return m;
}

// For a 90 s video 94 and 95 pass and 100 doesn't. The value must also not lie more than 1 s
// before the latest event: 94 holds against 01:35 = 95 s but loses to 01:36 = 96 s. Zero, NaN and
// a missing value fall back to the video duration.
TEST(FlightTime, ProviderValueOnlyWhenPlausible) {
    struct Case {
        std::optional<double> provider;
        std::optional<std::string> latest_event;
        double want;
        const char* source;
    } cases[] = {
        {100.0, std::nullopt, 90.0, "media_duration"},
        {94.0, std::nullopt, 94.0, "provider_json"},
        {95.0, std::nullopt, 95.0, "provider_json"},
        {94.0, "01:35", 94.0, "provider_json"},  // event exactly 1 s later
        {94.0, "01:36", 90.0, "media_duration"},
        {0.0, std::nullopt, 90.0, "media_duration"},
        {std::nullopt, std::nullopt, 90.0, "media_duration"},
        {NAN, std::nullopt, 90.0, "media_duration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider.value_or(-1));
        AnalyticsRecord record;
        record.video_duration_seconds = 90.0;
        record.events.push_back(event_at("flip", "00:10"));
        if (c.latest_event) record.events.push_back(event_at("roll", c.latest_event));
        // A time that can't be read must be passed over and not upset the search for the latest
        // event.
        record.events.push_back(event_at("roll", "soon"));
        apply_overall_flight_time(record, c.provider);
        EXPECT_EQ(record.overall_flight_time_seconds, c.want);
        EXPECT_EQ(record.overall_flight_time_source, c.source);
    }
}

TEST(VideoSummary, ReplySentenceElseEventKindsElseDefault) {
    const EventRecord takeoff = event_at("takeoff", std::nullopt);
    const EventRecord loop = event_at("power_loop", std::nullopt);
    EventRecord loop_at_tree = loop;
    // The blank entry must be skipped and the next one trimmed, so that the sentence below reads
    // "around tree".
    loop_at_tree.context = std::vector<std::string>{"  ", " tree "};

    EXPECT_EQ(derive_video_summary("  Flew   low. Then high.", {takeoff}), "Flew low.");
    // Blank reply text counts as no summary. The sentence names the first and last event, with the
    // underscore of power_loop written as a blank.
    EXPECT_EQ(derive_video_summary("   ", {takeoff, loop}), "Video captures a drone sequence from takeoff to power loop.");
    EXPECT_EQ(derive_video_summary(std::nullopt, {takeoff, loop_at_tree}),
              "Video appears around tree and captures a drone sequence from takeoff to power loop.");
    EXPECT_EQ(derive_video_summary(std::nullopt, {}), "Video shows drone flight activity with notable visual events.");
}

// 12:07 is 727 s and is held at the duration of 300 s, giving 05:00. Halves round up, so 2.5 s
// becomes 00:03, and minutes run past 59 without an hours part: 125:00 stays as it is. Unreadable
// or negative times give nothing.
TEST(KeyframeTimestamp, ClampedRoundedAndWrittenAsMinutes) {
    struct Case {
        std::optional<std::string> reply;
        double duration;
        std::optional<std::string> want;
    } cases[] = {
        {"12:07", 300.0, "05:00"}, {"00:07", 300.0, "00:07"},    {"01:15.4", 300.0, "01:15"},
        {"00:02.5", 300.0, "00:03"}, {"125:00", 9000.0, "125:00"}, {"soon", 300.0, std::nullopt},
        {"-1:00", 300.0, std::nullopt}, {std::nullopt, 300.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.value_or("none"));
        EXPECT_EQ(derive_keyframe_timestamp(c.reply, c.duration), c.want);
    }
}

// Entries are merged by normalised key with the best confidence, clamped to 1.0, and sorted by
// falling confidence, then key. The explicit primary beats a flag in the list: "Outside" takes it
// from forest. An unknown key such as "moon" can't be primary, and with no usable flag the first
// entry is chosen. A primary is not moved to the front, as the field row at 0.3 shows.
TEST(Locations, MergedByKeySortedAndOnePrimary) {
    using L = LocationExtractionRecord;
    struct Case {
        const char* name;
        std::vector<L> reply;
        std::optional<std::string> primary;
        std::vector<L> want;
        std::optional<std::string> want_primary;
    } cases[] = {
        {"aliases merge, the first entry becomes primary",
         {{"indoor", 0.4, false}, {"indoors", 0.7, false}},
         std::nullopt,
         {{"indoors", 0.7, true}},
         "indoors"},
        {"an explicit primary missing from the list is added at 1.0",
         {{"field", 0.6, false}, {"forest", 0.6, true}},
         "Outside",
         {{"outdoor", 1.0, true}, {"field", 0.6, false}, {"forest", 0.6, false}},
         "outdoor"},
        {"the list primary, clamped and zero entries dropped",
         {{"moon", 0.9, true}, {"field", 3.0, false}, {"forest", 0.0, true}, {"backyard", 0.5, true}},
         std::nullopt,
         {{"field", 1.0, false}, {"backyard", 0.5, true}},
         "backyard"},
        {"an existing primary keeps its confidence",
         {{"field", 0.3, false}, {"forest", 0.8, false}},
         "field",
         {{"forest", 0.8, false}, {"field", 0.3, true}},
         "field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsRecord record;
        apply_locations(record, c.reply, c.primary);
        EXPECT_EQ(record.locations, c.want);
        EXPECT_EQ(record.primary_location, c.want_primary);
    }
}

TEST(Locations, FromTextWhenTheReplyHasNone) {
    AnalyticsRecord record;
    // The text must be in the record before the call, because it is the source when the reply's
    // list is empty. The checks ask for some location and a primary, not for a certain key.
    record.timeline_text = "00:01 - flying in the forest";
    apply_locations(record, {}, std::nullopt);
    ASSERT_FALSE(record.locations.empty());
    EXPECT_TRUE(record.primary_location.has_value());
}

// Records the OSD requests made and answers with a fixed telemetry block.
struct RecordingExtractor {
    // Shared with the function object, so requests stay readable here after the inputs have been
    // moved into build_record.
    std::shared_ptr<std::vector<OsdAnchorRequest>> requests = std::make_shared<std::vector<OsdAnchorRequest>>();
    // Left unset, it makes the extractor report that it read nothing.
    std::optional<OsdAnalysis> answer;

    OsdAnchorExtractor fn() const {
        // Captures a copy of answer, so it must be set before fn() is called; a later change
        // doesn't reach the extractor.
        return [requests = requests, answer = answer](const OsdAnchorRequest& request) {
            requests->push_back(request);
            return answer;
        };
    }
};

// The clip is made once for the suite and only read by the tests, which saves encoding it again
// for each one. These tests use the real ffprobe.
class BuildRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new orvane::TempDir(orvane::testing::make_test_dir());
        // The name matters: its digits supply the recording date, and its "DJI" is the drone name
        // of last resort.
        clip_ = dir_->path() / "DJI_20240517_143022.mp4";
        orvane::testing::make_ramp_clip(clip_, 3.0);
    }
    static void TearDownTestSuite() {
        // Frees the folder at the end of the suite and not at program exit, which is why dir_ is a
        // plain pointer.
        delete dir_;
        dir_ = nullptr;
    }

    static BuildRecordInputs inputs(std::string reply) {
        BuildRecordInputs in;
        in.input_path = clip_;
        // The exact name that turns on OSD reading; tests that don't want it replace this value.
        in.provider = "gemini";
        in.model = "gemini-test";
        in.provider_reply = std::move(reply);
        return in;
    }

    static inline orvane::TempDir* dir_ = nullptr;
    static inline fs::path clip_;
};

TEST_F(BuildRecord, FullReplyOnARealClip) {
    const std::string reply = R"({
  "video_summary": "A quick flight over the field. More later.",
  "overall_flight_time_seconds": 2.5,
  "keyframe_timestamp": "00:09",
  "drone_name": "Nazgul",
  "events": [
    {"event_type": "takeoff", "event_kind": "takeoff", "timestamp": "00:01", "description": "Took off", "tags": ["overlay_armed"], "confidence": 0.9},
    {"event_type": "scenery", "timestamp": "00:02", "description": "Trees"},
    {"event_type": "power_loop", "timestamp": "00:40", "description": "A power loop", "confidence": 0.8}
  ],
  "locations": [{"location_key": "field", "confidence": 0.9, "is_primary": true}]
})";
    auto in = inputs(reply);
    in.processed_fps = 5.0;
    in.processed_height = 480;
    in.keep_raw_reply = true;
    in.osd_timeout_seconds = 45;
    in.osd_specific_field_prompt = true;
    in.user_rules = "rules";
    in.osd_prompt_override = "prompt";
    in.lineage = {"  deep  ", "run-1"};
    int rate_limit_calls = 0;
    // Captures the counter by reference, which works because the request is called again within
    // this same test.
    in.on_rate_limit = [&](std::uint64_t) { ++rate_limit_calls; };
    // It answers true, yet the record is built in full: here the callback is just handed on to the
    // extractor, and the test calls it there.
    in.stop_requested = [] { return true; };
    RecordingExtractor osd;
    // Carries a drone name that differs from the reply's "Nazgul", so the check below can tell
    // which source won.
    osd.answer = OsdAnalysis{{}, osd_named("Apex"), std::nullopt, {}};
    in.extract_osd_summary_from_anchors = osd.fn();

    auto record = build_record(std::move(in));
    ASSERT_TRUE(record) << record.error();

    EXPECT_EQ(record->schema_version, "1.0.0");
    EXPECT_EQ(record->taxonomy_version, "2.0.0");
    // The full list of closed event keys, not just the tags that occur in this reply.
    EXPECT_EQ(record->taxonomy_tags, closed_event_key_list());
    EXPECT_EQ(record->provider, "gemini");
    EXPECT_EQ(record->model, "gemini-test");
    EXPECT_EQ(record->processed_fps, 5.0);
    EXPECT_EQ(record->processed_height, 480u);
    EXPECT_EQ(record->source.input_path, clip_.string());
    EXPECT_EQ(record->source.input_file_name, "DJI_20240517_143022.mp4");
    EXPECT_EQ(record->source.extracted_datetime, "2024-05-17T14:30:22");
    EXPECT_EQ(record->source.extracted_datetime_source, "filename_pattern");
    EXPECT_DOUBLE_EQ(record->video_duration_seconds, 3.0);

    // Scenery is gone and the late event is capped at the duration.
    ASSERT_EQ(record->events.size(), 2u);
    // 00:40 lies beyond the 3 s clip and is written back as 00:03.
    EXPECT_EQ(record->events[1].timestamp, "00:03");

    ASSERT_EQ(osd.requests->size(), 1u);
    const auto& request = osd.requests->front();
    EXPECT_EQ(request.input_path, clip_);
    EXPECT_EQ(request.model, "gemini-test");
    EXPECT_DOUBLE_EQ(request.video_duration_seconds, 3.0);
    EXPECT_EQ(request.timeout_seconds, 45u);
    EXPECT_TRUE(request.specific_field_prompt);
    EXPECT_EQ(request.prompt_override, "prompt");
    EXPECT_EQ(request.user_rules, "rules");
    // The takeoff at 00:01 is the sole anchor. The power loop adds none, and with an anchor found
    // the start and end of the clip aren't used.
    EXPECT_EQ(request.anchors, (std::vector<OsdAnchor>{{"takeoff", 1.0}}));
    request.on_rate_limit(3);
    EXPECT_EQ(rate_limit_calls, 1);
    EXPECT_TRUE(request.stop_requested());

    EXPECT_EQ(record->osd, osd.answer);
    // The name read from the OSD beats both the reply's name and the one in the file name.
    EXPECT_EQ(record->drone_name, "Apex");
    EXPECT_EQ(record->drone_name_source, "osd_anchored_frames");
    // Accepted because the events were capped first: the last one at 3 s is 0.5 s later, within
    // the 1 s allowed. Against the raw 40 s the media duration would have won.
    EXPECT_EQ(record->overall_flight_time_seconds, 2.5);
    EXPECT_EQ(record->overall_flight_time_source, "provider_json");
    EXPECT_EQ(record->video_summary, "A quick flight over the field.");
    EXPECT_EQ(record->keyframe_timestamp, "00:03");
    // The reply has no timeline_text, so it is written from the kept events with their capped
    // times, one per line.
    EXPECT_EQ(record->timeline_text, "00:01 - Took off\n00:03 - A power loop");
    EXPECT_EQ(record->closed_events, derive_closed_events_from_events(record->events));
    EXPECT_EQ(record->locations, (std::vector<LocationExtractionRecord>{{"field", 0.9, true}}));
    EXPECT_EQ(record->primary_location, "field");
    // The mode keeps its blanks since it holds text; a blank mode becomes "initial", as the plain
    // text test shows.
    EXPECT_EQ(record->analysis_mode, "  deep  ");
    EXPECT_EQ(record->source_run_id, "run-1");
    // Stored unchanged because keep_raw_reply is set; without it the field stays absent.
    EXPECT_EQ(record->raw_extraction_text, reply);
}

TEST_F(BuildRecord, PlainTextReplyGetsEverythingDerived) {
    auto in = inputs("00:01 the drone crashed into a tree\n");
    in.provider = "local_pi";
    in.lineage = {"   ", std::nullopt};
    RecordingExtractor osd;
    in.extract_osd_summary_from_anchors = osd.fn();
    auto record = build_record(std::move(in));
    ASSERT_TRUE(record) << record.error();
    EXPECT_TRUE(osd.requests->empty());
    EXPECT_FALSE(record->osd);
    ASSERT_EQ(record->events.size(), 1u);
    EXPECT_EQ(record->events[0].event_type, "crash");
    EXPECT_EQ(record->drone_name, "dji");
    EXPECT_EQ(record->drone_name_source, "filename_or_text");
    EXPECT_EQ(record->overall_flight_time_source, "media_duration");
    EXPECT_DOUBLE_EQ(*record->overall_flight_time_seconds, 3.0);
    // With a single event the first and the last are the same, hence "from crash to crash". The
    // place comes from the keyword in its description.
    EXPECT_EQ(record->video_summary, "Video appears around tree and captures a drone sequence from crash to crash.");
    EXPECT_FALSE(record->keyframe_timestamp);
    EXPECT_EQ(record->timeline_text, "00:01 - the drone crashed into a tree");
    EXPECT_EQ(record->analysis_mode, "initial");
    EXPECT_FALSE(record->raw_extraction_text);
}

TEST_F(BuildRecord, OnlyTheExactGeminiProviderReadsOsdAndTheSidecarStillFills) {
    // The comparison respects case, so even "Gemini" doesn't reach the extractor.
    for (const char* provider : {"Gemini", "twelvelabs"}) {
        SCOPED_TRACE(provider);
        auto in = inputs("{}");
        in.provider = provider;
        OsdSidecarContext sidecar;
        sidecar.path = "/v/clip.osd";
        sidecar.status = "discovered";
        // The parsed part is optional and has to be created before its fields can be set.
        sidecar.parsed = OsdSidecarParsed();
        sidecar.parsed->drone_name = "Whoop";
        sidecar.parsed->vtx_type = "analog";
        in.sidecar_context = SidecarContext{sidecar};
        RecordingExtractor osd;
        in.extract_osd_summary_from_anchors = osd.fn();
        auto record = build_record(std::move(in));
        ASSERT_TRUE(record) << record.error();
        EXPECT_TRUE(osd.requests->empty());
        // The file name's "dji" gives way to the sidecar's name.
        EXPECT_EQ(record->drone_name, "Whoop");
        EXPECT_EQ(record->drone_name_source, "sidecar_osd_text");
        // The block is filled from the sidecar's fields alone, since no extractor ran.
        EXPECT_EQ(record->osd, (OsdAnalysis{{}, osd_named("Whoop", "analog"), std::nullopt, {}}));
        EXPECT_EQ(record->sidecar_context->osd->path, "/v/clip.osd");
    }
}

TEST_F(BuildRecord, WithoutMarkedEventsTheStartAndEndAreAnchors) {
    auto in = inputs("no json here");
    RecordingExtractor osd;
    in.extract_osd_summary_from_anchors = osd.fn();
    auto record = build_record(std::move(in));
    ASSERT_TRUE(record) << record.error();
    ASSERT_EQ(osd.requests->size(), 1u);
    // The reply yields no events, so the clip's two ends serve instead, the second at the probed
    // duration of 3 s.
    EXPECT_EQ(osd.requests->front().anchors, (std::vector<OsdAnchor>{{"osd_start", 0.0}, {"osd_end", 3.0}}));
    // An extractor that read nothing leaves the block absent.
    EXPECT_FALSE(record->osd);
    EXPECT_EQ(record->video_summary, "Video shows drone flight activity with notable visual events.");
}

TEST(BuildRecordFailures, BadNamesAndProbeErrorsGiveNoRecord) {
    auto dir = orvane::testing::make_test_dir();
    FakeProbe probe("echo N/A");
    RecordingExtractor osd;
    auto run = [&](fs::path path) {
        BuildRecordInputs in;
        in.input_path = std::move(path);
        // With this provider and an extractor set, any build that got past the probe would leave a
        // request, which the last check would catch.
        in.provider = "gemini";
        in.provider_reply = "00:01 crash";
        in.extract_osd_summary_from_anchors = osd.fn();
        return build_record(std::move(in));
    };
    // Rejected before ffprobe runs, or the probe's N/A would be the error.
    EXPECT_EQ(run(dir.path() / "..").error(), "Input file name is not valid UTF-8.");
    // A root path has no file name at all and gets the same message as an unreadable one.
    EXPECT_EQ(run("/").error(), "Input file name is not valid UTF-8.");
    // The byte FF can't occur in UTF-8. The escape ends at the dot, which is not a hex digit.
    EXPECT_EQ(run(dir.path() / "bad\xff.mp4").error(), "Input file name is not valid UTF-8.");
    // A good name passes the check and reaches the probe, which answers without looking for the
    // file.
    EXPECT_EQ(run(dir.path() / "clip.mp4").error(), "Failed parsing ffprobe duration 'N/A': invalid float literal");
    EXPECT_TRUE(osd.requests->empty());
}

}  // namespace
}  // namespace orvane::processor::analytics
