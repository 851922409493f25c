/*
 * Tests the saving of an analysis from end to end: the payload goes to an artifact file, a
 * thumbnail is cut from the clip, and the rows go into the database. A shared fixture builds
 * options that point at its own directory, saves records, and reads tables back as joined text
 * through a new session per query. Most tests save a record, edit rows or files behind the
 * writer's back, save again and compare. Between them they cover replays, replaced runs, kept
 * edits, pruning, rollback, two writers at once and a killed process.
 */
#include "processor/persistence/videos.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processor/analytics/record_builder.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/backfill.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/locations.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "processor/persistence/videos/saved_cuts.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::persistence {
namespace {

namespace fs = std::filesystem;

// The tables that snapshot() dumps for the comparison before and after a failed save.
constexpr const char* kRunTables[] = {"videos", "video_outputs", "run_keywords", "run_event_extractions",
                                      "run_osd_metric_ranges", "run_object_extractions", "run_location_extractions"};

OsdMetadata osd_values(std::optional<std::string> vtx, std::optional<double> rssi) {
    OsdMetadata metadata;
    metadata.vtx_type = std::move(vtx);
    metadata.rssi = rssi;
    return metadata;
}

// A full record whose values are chosen to need cleaning on the way into the tables: padded names,
// an object key in mixed case, a sample without a transmitter type and a location given twice.
AnalyticsRecord sample_record(const fs::path& clip) {
    AnalyticsRecord record;
    record.schema_version = kRecordSchemaVersion;
    record.taxonomy_version = kTaxonomyVersion;
    record.provider = "gemini";
    record.model = "model-a";
    record.processed_fps = 10.0;
    record.processed_height = 32;
    record.source = {clip.string(), clip.filename().string(), "2024-05-01T10:00:00", "filename_pattern"};
    record.video_duration_seconds = 2.0;
    record.drone_name = " Nazgul ";
    record.video_summary = "Two loops over a field.";
    record.keyframe_timestamp = "00:01";
    OsdAnalysis osd;
    // The two samples give the rssi range 40 to 55 over 2 values. The second has no vtx_type, so
    // the run's type comes from the first, trimmed to "analog".
    osd.samples.push_back({"power_loop", 1.0, "before", 0.5, osd_values(" analog ", 40)});
    osd.samples.push_back({"power_loop", 1.0, "after", 1.5, osd_values(std::nullopt, 55)});
    record.osd = osd;
    // The words of this event feed the keywords: the description gives power, loop, over, the and
    // tree, the context gives field and the notes give fast. The stored event row carries the key
    // of the closed event added next.
    record.events.push_back({"trick", "maneuver", "00:01", "Power-loop over the tree", {}, 0.9, {{"field"}}, "fast"});
    record.closed_events.push_back({"power_loop", "00:01", "Power-loop over the tree", 0.9});
    record.objects.push_back({"Tree", 2});
    record.locations.push_back({"field", 0.8, true});
    record.locations.push_back({"park", 0.3, false});
    // Once trimmed, this is the same place as the first entry. The two become one row that keeps
    // the higher confidence, 0.95, and the primary mark of the first.
    record.locations.push_back({" field ", 0.95, false});
    record.timeline_text = "[00:01] power loop";
    return record;
}

class PersistRecordTest : public ::testing::Test {
protected:
    // The clips are made once for the whole suite because the tests merely read them. A test that
    // changed one would affect those that run after it.
    static void SetUpTestSuite() {
        media_dir_ = new TempDir(orvane::testing::make_test_dir("orvane-persist-media-"));
        orvane::testing::make_ramp_clip(media_dir_->path() / "clip.mp4", 2.0);
        orvane::testing::make_ramp_clip(media_dir_->path() / "other.mp4", 2.0);
    }
    static void TearDownTestSuite() {
        delete media_dir_;
        media_dir_ = nullptr;
    }
    // The log path is state of the whole process. Pointing it into dir_ gives each test its own
    // log, and TearDown resets it so that later tests do not write into this directory.
    void SetUp() override { set_runtime_log_path(dir_.path() / "logs" / "runtime.log"); }
    void TearDown() override { set_runtime_log_path({}); }

    fs::path clip(const char* name = "clip.mp4") const { return media_dir_->path() / name; }
    std::string db_path() const { return orvane::testing::test_database_location(dir_.path() / "library.db"); }
    static std::optional<std::string> token() {
        auto value = orvane::testing::test_database_token();
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    // The fixed default run id makes a second save of the same record hit the same artifact path,
    // which is what the replay tests rely on. Passing nullopt leaves the choice of an id to the
    // code under test.
    PersistOptions options(std::optional<std::string> run_id = "run-1000") const {
        PersistOptions options;
        options.artifact_root = dir_.path() / "artifacts";
        options.database_url = db_path();
        options.auth_token = token();
        options.run_id = std::move(run_id);
        options.prompt_version = "p1";
        options.enabled = true;
        return options;
    }

    // An explicit payload replaces the serialized record, which lets a test store content that
    // does not match the record under the same path.
    Result<std::optional<PersistOutcome>> persist(const AnalyticsRecord& record, const PersistOptions& opts,
                                                  std::optional<std::string> payload = std::nullopt) {
        std::string text = payload ? *payload : serialize_record(record, OutputFormat::Json).value();
        return persist_record(record.source.input_path, OutputFormat::Json, record, text, opts);
    }

    // Reports an error and returns an empty outcome, so the test goes on. Persistence that is
    // switched off also gives an empty outcome, but without a failure.
    PersistOutcome persist_ok(const AnalyticsRecord& record, const PersistOptions& opts) {
        auto outcome = persist(record, opts);
        if (!outcome) ADD_FAILURE() << outcome.error();
        if (!outcome || !*outcome) return {};
        return **outcome;
    }

    // Throws because GoogleTest's ASSERT macros cannot be used in a function that returns a value;
    // an uncaught exception fails the test.
    DatabaseSession session() {
        auto opened = open_session(db_path(), token());
        if (!opened) throw std::runtime_error(opened.error());
        return std::move(*opened);
    }

    // Every cell of the query's rows, joined with "|" and ";".
    std::string rows(const std::string& sql, std::initializer_list<Value> params = {}) {
        // Each query opens a session of its own, so it sees what the save committed and not the
        // state of a connection the test still holds.
        auto db = session();
        auto statement = db.connection->query(sql, params);
        // The error becomes the result text, so it shows up in the failed comparison of the
        // caller.
        if (!statement) return "error: " + statement.error();
        std::string out;
        while ((*statement)->step().value_or(false)) {
            for (int i = 0; i < (*statement)->column_count(); ++i) {
                const Value cell = (*statement)->column_value(i);
                if (i > 0) out += '|';
                // Real numbers are printed with six decimals by std::to_string, so 10.0 reads
                // "10.000000" in the expectations, while integers stay bare.
                if (cell.is_null()) out += "NULL";
                else if (auto* text = cell.if_text()) out += *text;
                else if (auto* integer = cell.if_integer()) out += std::to_string(*integer);
                else if (auto* real = cell.if_real()) out += std::to_string(*real);
            }
            out += ';';
        }
        return out;
    }

    std::string snapshot() {
        std::string out;
        for (const char* table : kRunTables) out += std::string(table) + ":" + rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3") + "\n";
        return out;
    }

    // A log that does not exist reads as empty, so tests can check that nothing was logged at all.
    std::string log_text() const {
        return read_regular_file(dir_.path() / "logs" / "runtime.log", 1 << 20).value_or("");
    }

    static TempDir* media_dir_;
    TempDir dir_ = orvane::testing::make_test_dir("orvane-persist-");
};

TempDir* PersistRecordTest::media_dir_ = nullptr;

// Saves one generated clip and checks each result of it: the outcome, the two files, the rows of
// the tables and the exact log.
TEST_F(PersistRecordTest, StoresAGeneratedClipAsArtifactThumbnailAndRows) {
    const AnalyticsRecord record = sample_record(clip());
    const std::string payload = serialize_record(record, OutputFormat::Json).value();
    PersistOptions opts = options(std::nullopt);
    opts.database_url = db_path();
    const PersistOutcome outcome = persist_ok(record, opts);

    EXPECT_EQ(outcome.video_id, derive_video_id_for_input(clip()).value());
    // With no run id in the options one is generated as "run-" and a number without leading zeros.
    EXPECT_TRUE(std::regex_match(outcome.run_id, std::regex("run-[1-9][0-9]*")));
    const fs::path artifact = dir_.path() / "artifacts" / outcome.video_id / (outcome.run_id + ".json");
    EXPECT_EQ(outcome.artifact_path, artifact);
    EXPECT_EQ(read_regular_file(artifact, 1 << 20).value(), payload);
    EXPECT_EQ(outcome.checksum_sha256, sha256_hex(payload));
    EXPECT_FALSE(outcome.replay);
    const fs::path thumbnail = artifact.parent_path() / (outcome.run_id + ".thumbnail.jpg");
    EXPECT_TRUE(fs::is_regular_file(thumbnail));

    // On the first save both times of the video are the same, so the comparison in the query gives
    // 1.
    EXPECT_EQ(rows("SELECT video_id, input_path, input_file_name, first_seen_at = last_seen_at FROM videos"),
              outcome.video_id + "|" + clip().string() + "|clip.mp4|1;");
    // extracted_ts is 2024-05-01T10:00:00 read as UTC, that is 1714557600. The drone name and
    // transmitter type are stored without their padding.
    EXPECT_EQ(rows("SELECT run_id, schema_version, analytics_index_version, extracted_datetime, "
                   "extracted_datetime_source, extracted_ts, status, output_format, artifact_uri, checksum_sha256, "
                   "provider, model, drone_name, video_summary, keyframe_timestamp, thumbnail_uri, vtx_type, "
                   "processed_fps, processed_height, prompt_version, video_duration_seconds FROM video_outputs"),
              outcome.run_id + "|1.0.0|1.0.0|2024-05-01T10:00:00|filename_pattern|1714557600|success|json|" +
                  artifact.string() + "|" + outcome.checksum_sha256 + "|gemini|model-a|Nazgul|Two loops over a "
                  "field.|00:01|" + thumbnail.string() + "|analog|10.000000|32|p1|2.000000;");
    // The absolute event time is the recording's start plus the offset: 1714557600 + 1 =
    // 1714557601.
    EXPECT_EQ(rows("SELECT event_index, manual_event_id, event_key, event_offset_seconds, absolute_event_ts, "
                   "confidence, description FROM run_event_extractions"),
              "0|NULL|power_loop|1.000000|1714557601.000000|0.900000|Power-loop over the tree;");
    EXPECT_EQ(rows("SELECT keyword, source_field FROM run_keywords ORDER BY 1, 2"),
              "fast|notes;field|context;loop|description;over|description;power|description;the|description;tree|description;");
    EXPECT_EQ(rows("SELECT metric_name, min_value, max_value, sample_count FROM run_osd_metric_ranges"),
              "rssi|40.000000|55.000000|2;");
    EXPECT_EQ(rows("SELECT object_key, object_count FROM run_object_extractions"), "tree|2;");
    // The repeated " field " is merged into the first row instead of failing the save.
    EXPECT_EQ(rows("SELECT location_key, confidence, is_primary FROM run_location_extractions ORDER BY 1"),
              "field|0.950000|1;park|0.300000|0;");

    const std::string prefix = "\\[[0-9]+\\.[0-9]{3}\\] \\[pid=[0-9]+\\] \\[persistence\\] ";
    const std::string file = "file='" + clip().string() + "' video_id=" + outcome.video_id + " run_id=" + outcome.run_id;
    // Paths may contain characters that mean something in a regular expression, so the fixed parts
    // are escaped before they are joined with the pattern for time and process id. regex_match has
    // to cover the whole log, which means exactly these two lines and nothing about the thumbnail.
    const std::regex expected(prefix + std::regex_replace("persist start " + file + " artifact='" + artifact.string() +
                                                              "' db='" + db_path() + "'",
                                                          std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "\n" + prefix +
                              std::regex_replace("persist complete " + file + " inserted=true replay=false",
                                                 std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "\n");
    EXPECT_TRUE(std::regex_match(log_text(), expected)) << log_text();
}

// The same run id with the same content is recognised as a repeat. It must not insert a second run
// but may repair the first one.
TEST_F(PersistRecordTest, SamePayloadAgainIsAReplayThatFillsBlanks) {
    const AnalyticsRecord record = sample_record(clip());
    const PersistOutcome first = persist_ok(record, options());
    {
        auto db = session();
        // Damages the stored run in both ways at once: blank, missing and 'unavailable' values,
        // which the replay should fill, and a summary with text in it, which it should leave
        // alone.
        ASSERT_TRUE(db.connection->execute("UPDATE video_outputs SET drone_name = '  ', thumbnail_uri = NULL, "
                                           "video_summary = 'Kept.', extracted_datetime_source = 'unavailable'"));
        ASSERT_TRUE(db.connection->execute("DELETE FROM run_keywords"));
    }
    const std::string before = rows("SELECT created_at FROM video_outputs");
    auto again = persist(record, options());
    ASSERT_TRUE(again && *again) << (again ? "disabled" : again.error());
    EXPECT_TRUE((*again)->replay);
    EXPECT_EQ((*again)->checksum_sha256, first.checksum_sha256);
    EXPECT_EQ(rows("SELECT created_at FROM video_outputs"), before);
    EXPECT_EQ(rows("SELECT drone_name, video_summary, thumbnail_uri IS NOT NULL, extracted_datetime_source "
                   "FROM video_outputs"),
              "Nazgul|Kept.|1|filename_pattern;");
    // The replay writes the dependent rows again as well, so all seven deleted keywords are back.
    EXPECT_EQ(rows("SELECT count(*) FROM run_keywords"), "7;");
    EXPECT_NE(log_text().find("inserted=false replay=true\n"), std::string::npos) << log_text();
}

TEST_F(PersistRecordTest, OtherPayloadForTheSamePathFailsBeforeTheDatabase) {
    const AnalyticsRecord record = sample_record(clip());
    const PersistOutcome first = persist_ok(record, options());
    PersistOptions opts = options();
    // Names a database that does not exist yet. That the file is still absent at the end shows
    // that the artifact conflict was found before any database was opened.
    opts.database_url = (dir_.path() / "never.db").string();
    auto second = persist(record, opts, std::string("{\"other\": 1}"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Artifact path '" + first.artifact_path.string() + "' already exists with different content checksum.");
    EXPECT_FALSE(fs::exists(dir_.path() / "never.db"));
    EXPECT_NE(log_text().find("artifact write failed file='" + clip().string() + "' artifact='" +
                              first.artifact_path.string() + "' error='" + second.error() + "'\n"),
              std::string::npos)
        << log_text();
}

// A library keeps one run per video. Each table is checked on its own because rows left under the
// old run id in just one of them would otherwise go unnoticed.
TEST_F(PersistRecordTest, SecondRunReplacesTheFirstWithAllItsRows) {
    AnalyticsRecord record = sample_record(clip());
    persist_ok(record, options("run-1000"));
    record.objects = {{"car", 1}};
    persist_ok(record, options("run-2000"));
    for (const char* table : {"video_outputs", "run_keywords", "run_event_extractions", "run_osd_metric_ranges",
                              "run_object_extractions", "run_location_extractions"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(rows(std::string("SELECT DISTINCT run_id FROM ") + table), "run-2000;");
    }
    EXPECT_EQ(rows("SELECT object_key FROM run_object_extractions"), "car;");
    EXPECT_EQ(rows("SELECT count(*) FROM videos"), "1;");
}

// The analysis brings its own drone name, transmitter type and key frame each time, so without a
// carry-over the second save would overwrite the pilot's three edits.
TEST_F(PersistRecordTest, ANewRunOfAnEditedVideoKeepsThePilotsCorrections) {
    namespace edits = videos::manual_overrides;
    AnalyticsRecord record = sample_record(clip());
    const PersistOutcome first = persist_ok(record, options("run-1000"));
    ASSERT_TRUE(edits::update_video_run_drone_name(db_path(), token(), first.video_id, first.run_id, "Chimera7"));
    ASSERT_TRUE(edits::update_video_run_vtx_type(db_path(), token(), first.video_id, first.run_id, "Walksnail"));
    ASSERT_TRUE(edits::update_video_run_keyframe_timestamp(db_path(), token(), first.video_id, first.run_id,
                                                           "00:02"));

    const PersistOutcome second = persist_ok(record, options("run-2000"));
    ASSERT_EQ(second.video_id, first.video_id);
    // The edit was entered as "Walksnail" and is stored in its normalised form, digital_walksnail.
    EXPECT_EQ(rows("SELECT run_id, drone_name, vtx_type, keyframe_timestamp FROM video_outputs"),
              "run-2000|Chimera7|digital_walksnail|00:02;");
}

// The saved location, the suggestion it was accepted from, its anchors and the
// saved cuts' clips belong to the video: a new run takes them over from the run
// it replaces, and nothing stays under the run the library no longer has.
TEST_F(PersistRecordTest, ANewRunTakesOverTheSavedLocationItsSuggestionAnchorsAndCutClips) {
    namespace places = locations;
    namespace cuts = videos::saved_cuts;
    const AnalyticsRecord record = sample_record(clip());
    const PersistOutcome first = persist_ok(record, options("run-1000"));
    const DatabaseLocation database{db_path(), token()};
    places::NewLocationSuggestion suggestion;
    suggestion.video_id = first.video_id;
    suggestion.run_id = first.run_id;
    suggestion.latitude = 46.5;
    suggestion.longitude = 7.25;
    suggestion.place_label = "Home field";
    suggestion.confidence = 0.9F;
    suggestion.evidence_count = 2;
    // Saving stores the suggestion and gives back its id; reviewing it then marks it accepted and
    // creates the saved location that the checks below look for.
    auto stored = places::save_location_suggestion(database, suggestion);
    ASSERT_TRUE(stored && *stored) << (stored ? "nothing stored" : stored.error());
    ASSERT_TRUE(places::review_location_suggestion(database, (*stored)->id));
    {
        auto db = session();
        // The anchor is inserted by hand without a value for active, so the 1 expected later comes
        // from the column's default.
        ASSERT_TRUE(db.connection->execute(
            "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, embedding_json, "
            "trust_source, created_at) VALUES (?1, ?2, 500, 46.5, 7.25, '[1]', 'accepted_suggestion', 1)",
            {first.video_id, first.run_id}));
    }
    cuts::SavedCutClipInput clip_input;
    clip_input.source_surface = "videos";
    clip_input.source_video_id = first.video_id;
    clip_input.source_run_id = first.run_id;
    clip_input.source_path = clip().string();
    clip_input.end_offset_seconds = 1.0;
    cuts::SavedCutInput cut;
    cut.name = "Best";
    cut.clips = {clip_input};
    ASSERT_TRUE(cuts::upsert_saved_cut(db_path(), token(), cut));

    persist_ok(record, options("run-2000"));
    EXPECT_EQ(rows("SELECT run_id, latitude, longitude, place_label FROM video_locations"),
              "run-2000|46.500000|7.250000|Home field;");
    EXPECT_EQ(rows("SELECT run_id, status FROM video_location_suggestions"), "run-2000|accepted;");
    EXPECT_EQ(rows("SELECT run_id, active FROM location_frame_anchors"), "run-2000|1;");
    EXPECT_EQ(rows("SELECT source_video_id = ?1, source_run_id FROM saved_cut_clips", {first.video_id}),
              "1|run-2000;");

    // A replay of the same run and a location the pilot cleared stay as they are.
    persist_ok(record, options("run-2000"));
    EXPECT_EQ(rows("SELECT run_id FROM video_locations"), "run-2000;");
    // Clearing the location also switches its anchor off. With no saved location left there is
    // nothing for run-3000 to take over, so the inactive anchor stays under run-2000, while the
    // cut clip follows the video to the new run regardless.
    ASSERT_TRUE(places::delete_video_location(database, first.video_id, "run-2000"));
    persist_ok(record, options("run-3000"));
    EXPECT_EQ(rows("SELECT count(*) FROM video_locations"), "0;");
    EXPECT_EQ(rows("SELECT run_id, active FROM location_frame_anchors"), "run-2000|0;");
    EXPECT_EQ(rows("SELECT source_run_id FROM saved_cut_clips"), "run-3000;");
}

// A key frame the pilot set or removed stays so through later edits, a
// replay of the same run and the backfill; only a new analysis brings its own.
TEST_F(PersistRecordTest, KeyframeEditsSurviveLaterWritesAndTheBackfill) {
    namespace edits = videos::manual_overrides;
    const AnalyticsRecord record = sample_record(clip());
    const PersistOutcome first = persist_ok(record, options("run-1000"));
    ASSERT_EQ(rows("SELECT keyframe_timestamp, thumbnail_uri IS NOT NULL FROM video_outputs"), "00:01|1;");
    // Three writers that could each put the analysed key frame back: another edit of the run, a
    // replay of the same payload and the backfill of missing fields.
    auto later_writes = [&] {
        ASSERT_TRUE(edits::update_video_run_drone_name(db_path(), token(), first.video_id, first.run_id, "Chimera7"));
        persist_ok(record, options("run-1000"));
        auto db = session();
        ASSERT_TRUE(backfill_video_output_fields(*db.connection));
    };

    ASSERT_TRUE(edits::update_video_run_keyframe_timestamp(db_path(), token(), first.video_id, first.run_id, "00:02"));
    later_writes();
    // The thumbnail was cut for the analysed frame at 00:01, so it is dropped with the edit and
    // must not return through a later write.
    EXPECT_EQ(rows("SELECT keyframe_timestamp, thumbnail_uri FROM video_outputs"), "00:02|NULL;");

    // Removing a key frame leaves the column NULL, which looks the same as a value that was never
    // filled in. The run therefore has to remember the edit, or the replay would treat the NULL as
    // a blank to fill.
    ASSERT_TRUE(edits::clear_video_run_keyframe_timestamp(db_path(), token(), first.video_id, first.run_id));
    later_writes();
    EXPECT_EQ(rows("SELECT drone_name, keyframe_timestamp, thumbnail_uri FROM video_outputs"), "Chimera7|NULL|NULL;");

    // A removal does not carry over to a new run, which comes with its own key frame and
    // thumbnail. A key frame that was set does carry over, as the run-3000 case shows.
    persist_ok(record, options("run-2000"));
    EXPECT_EQ(rows("SELECT run_id, keyframe_timestamp, thumbnail_uri IS NOT NULL FROM video_outputs"),
              "run-2000|00:01|1;");

    // A remembered key frame replayed onto a new run holds there too.
    ASSERT_TRUE(edits::update_video_run_keyframe_timestamp(db_path(), token(), first.video_id, "run-2000", "00:02"));
    persist_ok(record, options("run-3000"));
    {
        auto db = session();
        ASSERT_TRUE(backfill_video_output_fields(*db.connection));
    }
    EXPECT_EQ(rows("SELECT run_id, keyframe_timestamp, thumbnail_uri FROM video_outputs"), "run-3000|00:02|NULL;");
}

// The retention flag lets a write into a tidy library skip looking at every
// video; any second run of a video, however it got there, raises it again.
TEST_F(PersistRecordTest, ASecondRunFromAnyWriterRaisesTheRetentionFlag) {
    persist_ok(sample_record(clip()), options("run-1"));
    EXPECT_EQ(rows("SELECT prune_pending FROM video_outputs_retention"), "0;");
    {
        auto db = session();
        Connection& c = *db.connection;
        // These rows go in through plain SQL, past the saving code, so the flag can only have been
        // raised inside the database itself.
        ASSERT_TRUE(c.execute("INSERT INTO videos VALUES ('vid-b', '/b.mp4', 'b.mp4', '1', '1')"));
        for (const char* run : {"run-a", "run-b"}) {
            ASSERT_TRUE(c.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                                  "output_format, artifact_uri, checksum_sha256) VALUES ('vid-b', ?1, '1', '1', 'ok', "
                                  "'json', '/x', 'c')",
                                  {run}));
        }
    }
    EXPECT_EQ(rows("SELECT prune_pending FROM video_outputs_retention"), "1;");
    persist_ok(sample_record(clip("other.mp4")), options("run-2"));
    // Both runs of vid-b have the creation time '1', so the higher run id, run-b, is the one that
    // survives. With the pruning done the flag falls back to 0.
    EXPECT_EQ(rows("SELECT run_id FROM video_outputs WHERE video_id = 'vid-b'"), "run-b;");
    EXPECT_EQ(rows("SELECT prune_pending FROM video_outputs_retention"), "0;");

    // A run moved onto a video that has one already.
    {
        auto db = session();
        // An update adds no row but can still give a video two runs, so it has to raise the flag
        // like an insert.
        ASSERT_TRUE(db.connection->execute("UPDATE video_outputs SET video_id = 'vid-b' WHERE run_id = 'run-2'"));
    }
    EXPECT_EQ(rows("SELECT prune_pending FROM video_outputs_retention"), "1;");
}

TEST_F(PersistRecordTest, OtherVideosArePrunedToTheirNewestRun) {
    persist_ok(sample_record(clip()), options("run-1"));
    {
        auto db = session();
        Connection& c = *db.connection;
        ASSERT_TRUE(c.execute("INSERT INTO videos VALUES ('vid-b', '/b.mp4', 'b.mp4', '1', '1')"));
        // As text "99" sorts above "100"; as a time it is older. Equal times fall back to run_id.
        for (auto [run, created] : {std::pair{"run-a", "99"}, std::pair{"run-b", "100"}, std::pair{"run-c", "100x"},
                                    std::pair{"run-0", "100"}}) {
            // run-a at 99 is the oldest. The text "100x" is read by its leading digits as 100, so
            // run-b, run-c and run-0 are tied and the highest run id, run-c, is kept.
            ASSERT_TRUE(c.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                                  "output_format, artifact_uri, checksum_sha256) VALUES ('vid-b', ?1, '1', ?2, 'ok', "
                                  "'json', '/x', 'c')",
                                  {run, created}));
            ASSERT_TRUE(c.execute("INSERT INTO run_keywords VALUES ('vid-b', ?1, 'kw', 'notes')", {run}));
        }
        // Keyword rows whose run is not in video_outputs at all. Pruning deletes the rows of the
        // runs it removes and leaves these alone.
        ASSERT_TRUE(c.execute("INSERT INTO run_keywords VALUES ('vid-orphan', 'run-z', 'kw', 'notes')"));
    }
    persist_ok(sample_record(clip("other.mp4")), options("run-2"));
    EXPECT_EQ(rows("SELECT video_id || '/' || run_id FROM video_outputs WHERE video_id = 'vid-b'"), "vid-b/run-c;");
    EXPECT_EQ(rows("SELECT video_id || '/' || run_id FROM run_keywords WHERE keyword = 'kw' ORDER BY 1"),
              "vid-b/run-c;vid-orphan/run-z;");
    // The three videos are the first clip, vid-b and the clip saved last.
    EXPECT_EQ(rows("SELECT count(DISTINCT video_id) FROM video_outputs"), "3;");
}

// Makes one insert fail after the save has begun its writes. Nothing of it may remain: run-1 is
// not replaced and the two runs of vid-b are not pruned.
TEST_F(PersistRecordTest, FailureInsideTheTransactionLeavesTheDatabaseAsItWas) {
    persist_ok(sample_record(clip()), options("run-1"));
    {
        auto db = session();
        Connection& c = *db.connection;
        ASSERT_TRUE(c.execute("INSERT INTO videos VALUES ('vid-b', '/b.mp4', 'b.mp4', '1', '1')"));
        ASSERT_TRUE(c.execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                              "output_format, artifact_uri, checksum_sha256) VALUES ('vid-b', 'run-a', '1', '5', "
                              "'ok', 'json', '/x', 'c'), ('vid-b', 'run-b', '1', '6', 'ok', 'json', '/x', 'c')"));
        ASSERT_TRUE(ensure_run_persistence_schema(c));
        // RAISE(ABORT) undoes the failing statement alone and leaves the transaction open, so the
        // unchanged snapshot shows that the saving code rolls the rest back itself.
        ASSERT_TRUE(c.execute_batch("CREATE TRIGGER refuse_locations BEFORE INSERT ON run_location_extractions "
                                    "BEGIN SELECT RAISE(ABORT, 'location refused'); END"));
    }
    const std::string before = snapshot();
    auto failed = persist(sample_record(clip()), options("run-2"));
    ASSERT_FALSE(failed);
    const fs::path artifact = dir_.path() / "artifacts" / derive_video_id_for_input(clip()).value() / "run-2.json";
    EXPECT_EQ(failed.error(), "Failed inserting run_location_extractions row: location refused\nThe analysis is kept in '" +
                                  artifact.string() +
                                  "'; the next scan of this file adds it to the library without analysing the file "
                                  "again.");
    EXPECT_EQ(snapshot(), before);
    EXPECT_NE(log_text().find("db insert failed file='" + clip().string() + "' video_id="), std::string::npos);
    EXPECT_NE(log_text().find("error='Failed inserting run_location_extractions row: location refused'\n"),
              std::string::npos);
    // The artifact and thumbnail stay, marked for the next scan to store.
    EXPECT_TRUE(fs::exists(artifact));
    // The pending mark is what makes good on the promise in the error text: the next scan can find
    // this artifact and store it without a new analysis.
    EXPECT_EQ(pending_artifacts(artifact.parent_path()), std::vector<fs::path>{artifact});
}

TEST_F(PersistRecordTest, TwoThreadsPersistDifferentVideosIntoOneDatabase) {
    // Recordings that are not there: no thumbnail work, so the saves overlap
    // in the database as much as possible.
    struct RemoteWait {
        // A hosted server makes writers wait for each other, as busy_timeout does locally.
        RemoteWait() { set(30000); }
        // Puts the shared server's waiting time back to 0 however the test ends, so later tests do
        // not inherit it.
        ~RemoteWait() { set(0); }
        static void set(int ms) {
            if (orvane::testing::remote_test_database()) orvane::testing::shared_fake_libsql_server().set_busy_timeout(ms);
        }
    } remote_wait;
    std::vector<std::string> errors[2];
    // Each thread uses its own video id and its own slot in errors, so the two share nothing but
    // the database. Each run replaces the one before it, which is why run-8 alone is left for both
    // videos.
    auto save_runs = [&](int thread) {
        const AnalyticsRecord record = sample_record(dir_.path() / ("gone-" + std::to_string(thread) + ".mp4"));
        for (int run = 1; run <= 8; ++run) {
            PersistOptions opts = options("run-" + std::to_string(run));
            opts.video_id = "vid-thread-" + std::to_string(thread);
            auto outcome = persist(record, opts);
            if (!outcome) errors[thread].push_back(outcome.error());
        }
    };
    {
        // A jthread joins when it is destroyed, so both have finished at the end of this block,
        // before errors is read.
        std::jthread first(save_runs, 0);
        std::jthread second(save_runs, 1);
    }
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(errors[0].empty()) << errors[0].front();
    EXPECT_TRUE(errors[1].empty()) << errors[1].front();
    EXPECT_EQ(rows("SELECT video_id || '/' || run_id FROM video_outputs ORDER BY 1"),
              "vid-thread-0/run-8;vid-thread-1/run-8;");
}

// Switched-off persistence is a success with an empty result, while switched-on persistence
// without a database is an error. Both must stop before the artifact folder or a log line is
// written.
TEST_F(PersistRecordTest, DisabledOrUnlocatedPersistenceTouchesNothing) {
    PersistOptions opts = options();
    opts.enabled = false;
    auto disabled = persist(sample_record(clip()), opts);
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(*disabled);
    // Hides the variable for the rest of the test; otherwise its value could stand in for the
    // missing option on a machine that has it set.
    orvane::testing::ScopedEnv no_url("TURSO_DATABASE_URL", std::nullopt);
    opts = options();
    opts.database_url.reset();
    auto unlocated = persist(sample_record(clip()), opts);
    ASSERT_FALSE(unlocated);
    EXPECT_EQ(unlocated.error(), "Persistence enabled but TURSO_DATABASE_URL is not set.");
    EXPECT_FALSE(fs::exists(dir_.path() / "artifacts"));
    EXPECT_EQ(log_text(), "");
}

// The artifact is written first and the payload is parsed for index rows afterwards, so text that
// is not JSON leaves the file behind, with a .json name, but no database.
TEST_F(PersistRecordTest, TextPayloadFailsAtTheIndexRowsAfterTheArtifact) {
    const AnalyticsRecord record = sample_record(clip());
    auto failed = persist_record(clip(), OutputFormat::Text, record, "plain words", options());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(
        "Failed deriving index rows from structured JSON payload: invalid structured JSON: "))
        << failed.error();
    EXPECT_TRUE(fs::exists(dir_.path() / "artifacts" / derive_video_id_for_input(clip()).value() / "run-1000.json"));
    EXPECT_FALSE(fs::exists(dir_.path() / "library.db"));
}

// A process that is gone, or dead and only waiting to be reaped by its new parent.
bool process_gone(pid_t pid) {
    auto stat = read_regular_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return true;
    // The line reads "pid (name) state ...". The name may itself contain parentheses, so the
    // search is for the last one; the state letter stands two characters after it, and Z is a
    // zombie.
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

// Sets both the access and the modification time to two hours ago, so a file made a moment ago
// looks abandoned.
void age_by_two_hours(const fs::path& file) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 2 * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Kills a save while its ffmpeg child is running, then checks two things: that the child ends as
// well, and that a later cleanup removes temporary files by name and age.
TEST_F(PersistRecordTest, KilledInItsFfmpegStepItLeavesNoProcessAndItsLeftoversGoLater) {
    // An ffmpeg that answers the availability check, then tells its pid and hangs.
    const fs::path bin = dir_.path() / "bin";
    const fs::path pid_file = dir_.path() / "ffmpeg.pid";
    fs::create_directories(bin);
    // The pid is written to a .part file and then renamed, so the test never reads half a number.
    // exec replaces the shell by sleep under the same pid, so the number written is that of the
    // process left hanging.
    orvane::testing::write_script(bin / "ffmpeg", "case \"$1\" in -version) exit 0;; esac\necho $$ > '" +
                                                      pid_file.string() + ".part'\nmv '" + pid_file.string() +
                                                      ".part' '" + pid_file.string() + "'\nexec sleep 30");
    orvane::testing::ScopedEnv path("PATH", orvane::testing::path_with_first(bin));
    const AnalyticsRecord record = sample_record(clip());
    const std::string payload = serialize_record(record, OutputFormat::Json).value();
    const PersistOptions opts = options();

    const pid_t persisting = ::fork();
    ASSERT_GE(persisting, 0);
    if (persisting == 0) {
        // _exit ends the child without running destructors or the test framework's shutdown, which
        // would act on the parent's directories.
        auto stored = persist_record(record.source.input_path, OutputFormat::Json, record, payload, opts);
        ::_exit(stored ? 0 : 1);
    }
    std::optional<std::string> ffmpeg_pid;
    // Waits up to 5 seconds, 500 times 10 ms. Unless the file appears, the kill below would prove
    // nothing about the ffmpeg step.
    for (int i = 0; i < 500 && !ffmpeg_pid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (auto text = read_regular_file(pid_file, 64)) ffmpeg_pid = std::string(trim(*text));
    }
    ::kill(persisting, SIGKILL);
    ::waitpid(persisting, nullptr, 0);
    ASSERT_TRUE(ffmpeg_pid) << "the persist never reached its ffmpeg step";
    const pid_t ffmpeg = std::stoi(*ffmpeg_pid);
    bool gone = false;
    // The end of the child is not immediate, so it gets up to 2 seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = process_gone(ffmpeg);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Cleans up after a failed check so that the sleeping process does not outlive the test run.
    if (!gone) ::kill(ffmpeg, SIGKILL);
    EXPECT_TRUE(gone) << "ffmpeg outlived the persist that started it";

    // The thumbnail's temporary file is there; a crash in the artifact write leaves the other kind.
    const fs::path folder = dir_.path() / "artifacts" / derive_video_id_for_input(clip()).value();
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (is_persist_temporary_name(entry.path().filename().string())) leftovers.push_back(entry.path());
    }
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_TRUE(leftovers[0].filename().string().starts_with(".orvane-thumbnail-")) << leftovers[0];
    leftovers.push_back(folder / "run-999.json.tmp-1700000000000");
    std::ofstream(leftovers.back()) << "{";
    // It has the same kind of name as the leftover above but stays new, so age alone has to
    // protect it.
    const fs::path recent = folder / "run-998.json.tmp-1700000000001";  // a persist still writing it
    std::ofstream(recent) << "{";
    const fs::path own = folder / "notes.tmp-1.txt";  // not a name of ours
    std::ofstream(own) << "mine";
    // Aging the pilot's own file too means that only its name can save it from the cleanup.
    for (const auto& file : {leftovers[0], leftovers[1], own}) age_by_two_hours(file);

    remove_stale_persist_temporaries_under(dir_.path() / "artifacts");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Sorted first because a directory is listed in no particular order. The two aged temporaries
    // are gone; the finished artifact, the recent temporary and the foreign file remain.
    EXPECT_EQ(names, (std::vector<std::string>{"notes.tmp-1.txt", "run-1000.json", "run-998.json.tmp-1700000000001"}));
}

TEST_F(PersistRecordTest, ReplyWithInvalidUtf8AndANulIsStoredAsTheWindowShowsIt) {
    analytics::BuildRecordInputs inputs;
    inputs.input_path = clip();
    inputs.provider = "local_pi";
    inputs.model = "m";
    // The NUL is added as a single character because inside a literal it would end the string
    // early.
    inputs.provider_reply = std::string("{\n\"drone_name\": \"Quad") + '\0' + "\xff" + "Racer\",\n" +
                            "\"video_summary\": \"Loops \xfe over a field.\"\n}";
    auto record = analytics::build_record(std::move(inputs));
    ASSERT_TRUE(record) << record.error();
    // One U+FFFD, written here as its three UTF-8 bytes, stands where the NUL and the byte 0xFF
    // were. Record, table and artifact must all hold this same text.
    const std::string repaired = "Quad\xEF\xBF\xBDRacer";
    EXPECT_EQ(record->drone_name, repaired);

    auto payload = serialize_record(*record, OutputFormat::Json);
    ASSERT_TRUE(payload) << payload.error();
    auto stored = persist_record(clip(), OutputFormat::Json, *record, *payload, options());
    ASSERT_TRUE(stored && *stored) << (stored ? "disabled" : stored.error());
    EXPECT_EQ(rows("SELECT drone_name FROM video_outputs"), repaired + ";");
    auto read_back = deserialize_record(read_regular_file((*stored)->artifact_path, 1 << 20).value());
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->drone_name, repaired);
    EXPECT_TRUE(is_valid_utf8(read_back->video_summary)) << read_back->video_summary;
}

// The recording itself may be gone by the time its analysis is saved. That is no failure: the row
// is stored without a thumbnail and the log stays silent about it.
TEST_F(PersistRecordTest, MissingRecordingStoresNoThumbnailAndLogsNothingAboutIt) {
    AnalyticsRecord record = sample_record(dir_.path() / "gone.mp4");
    PersistOptions opts = options();
    opts.video_id = "vid-gone";
    persist_ok(record, opts);
    EXPECT_EQ(rows("SELECT thumbnail_uri FROM video_outputs"), "NULL;");
    EXPECT_EQ(log_text().find("thumbnail"), std::string::npos);
}

// Checks the order in which the transmitter type is looked for. A value that is present but blank
// still ends the search among start and end, or among the samples, and passes it on to the next
// kind of source.
TEST(RunVtxType, TakesOsdStartEndSamplesThenTheFileName) {
    struct Case {
        const char* name;
        std::optional<std::string> start, end, first_sample;
        const char* file_name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"start wins", " digital_dji ", "analog", "analog", "x.mp4", "digital_dji"},
        {"blank start skips end", "  ", "analog", " hd ", "x.mp4", "hd"},
        {"end when start names none", std::nullopt, " analog ", "hd", "x.mp4", "analog"},
        {"blank sample goes to the file", std::nullopt, std::nullopt, " ", "20240512_VID0003.avi", "analog"},
        {"two file candidates give none", std::nullopt, std::nullopt, std::nullopt, "20240512-143015.ts", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsRecord record;
        record.source.input_file_name = c.file_name;
        OsdAnalysis osd;
        if (c.start) osd.start = osd_values(c.start, std::nullopt);
        else osd.start = OsdMetadata{};
        if (c.end) osd.end = osd_values(c.end, std::nullopt);
        // A sample that names no type is passed over. The next one decides, even when it is blank,
        // which is why "later" must not turn up in any result.
        osd.samples.push_back({"x", 0, "before", 0, OsdMetadata{}});
        osd.samples.push_back({"x", 0, "before", 0, osd_values(c.first_sample, std::nullopt)});
        osd.samples.push_back({"x", 0, "before", 0, osd_values("later", std::nullopt)});
        // With no type wanted from the samples, "later" has to go as well; the two samples left
        // name none, and the search moves on to the file name.
        if (!c.first_sample) osd.samples.pop_back();
        record.osd = osd;
        EXPECT_EQ(derive_run_vtx_type(record), c.want);
    }
    AnalyticsRecord no_osd;
    no_osd.source.input_file_name = "DJI_20240512143015_0001_D.mp4";
    EXPECT_EQ(derive_run_vtx_type(no_osd), "digital_dji");
}

}  // namespace
}  // namespace orvane::processor::persistence
