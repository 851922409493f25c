#include "processor/persistence/schema.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "processor/persistence/database.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace orvane::processor::persistence {
namespace {

const std::filesystem::path kDataDir = ORVANE_PERSISTENCE_TEST_DATA;

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = orvane::testing::open_test_session(db_path());
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
    }

    [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "library.db"; }
    Connection& db() { return *session_.connection; }

    // What the sqlite3 command-line shell prints for the database.
    std::string shell(const std::string& command) {
        auto output = run_process({"sqlite3", db_path().string(), command});
        EXPECT_TRUE(output && output->success()) << (output ? output->stderr_text : output.error().message);
        return output ? output->stdout_text : std::string();
    }

    std::vector<std::string> column_texts(const std::string& sql) {
        std::vector<std::string> values;
        auto statement = db().query(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return values;
        while (auto row = (*statement)->step()) {
            if (!*row) break;
            auto value = (*statement)->column_value(0);
            values.push_back(value.if_text() ? *value.if_text()
                             : value.if_integer() ? std::to_string(*value.if_integer())
                                                  : std::string("NULL"));
        }
        return values;
    }

    std::string single(const std::string& sql) {
        auto values = column_texts(sql);
        EXPECT_EQ(values.size(), 1u) << sql;
        return values.empty() ? std::string() : values.front();
    }

    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
};

TEST_F(SchemaTest, EmptyDatabaseGetsExactlyTheExpectedSchemaAndSecondRunChangesNothing) {
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    ASSERT_TRUE(ensure_saved_cut_tables(db()));
    ASSERT_TRUE(ensure_video_locations_table(db()));
    ASSERT_TRUE(ensure_location_anchor_tables(db()));

    auto expected = read_regular_file(kDataDir / "expected_schema.sql", 1 << 20);
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(shell(".schema"), *expected);

    EXPECT_EQ(single("SELECT count(*) FROM event_definitions"), "54");
    EXPECT_EQ(single("SELECT count(*) FROM object_definitions"), "10");
    EXPECT_EQ(single("SELECT count(*) FROM location_definitions"), "5");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM event_definitions WHERE event_key = 'barrel_roll'"),
              "barrel roll|2");
    EXPECT_EQ(single("SELECT event_key FROM event_definitions WHERE sort_order = 53"), "proximity_flying");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM object_definitions WHERE object_key = 'white car'"),
              "white car|1");

    const std::string before = shell(".dump");
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    ASSERT_TRUE(ensure_saved_cut_tables(db()));
    ASSERT_TRUE(ensure_video_locations_table(db()));
    ASSERT_TRUE(ensure_location_anchor_tables(db()));
    EXPECT_EQ(shell(".dump"), before);
}

TEST_F(SchemaTest, LegacyDatabaseMigratesInOneRun) {
    auto fixture = read_regular_file(kDataDir / "legacy_database.sql", 1 << 20);
    ASSERT_TRUE(fixture) << fixture.error();
    ASSERT_TRUE(db().execute_batch(*fixture));

    auto migrated = ensure_run_persistence_schema(db());
    ASSERT_TRUE(migrated) << migrated.error();

    EXPECT_EQ(column_texts("SELECT name FROM pragma_table_info('video_outputs') ORDER BY cid"),
              (std::vector<std::string>{"video_id", "run_id", "schema_version", "created_at", "status",
                                        "output_format", "artifact_uri", "checksum_sha256", "provider", "model",
                                        "prompt_version", "analytics_index_version", "processed_fps",
                                        "processed_height", "extracted_datetime", "extracted_datetime_source",
                                        "extracted_ts", "drone_name", "video_summary", "keyframe_timestamp",
                                        "thumbnail_uri", "vtx_type", "video_duration_seconds", "backfill_state",
                                        "keyframe_edited"}));
    EXPECT_EQ(single("SELECT count(*) FROM pragma_table_info('run_event_extractions') WHERE name = 'manual_event_id'"),
              "1");
    EXPECT_EQ(
        single("SELECT count(*) FROM pragma_table_info('video_manual_overrides') WHERE name = 'keyframe_timestamp'"),
        "1");
    EXPECT_EQ(single("SELECT group_concat(name) FROM pragma_table_info('prompt_versions') WHERE cid >= 4"),
              "change_summary,summary_model");
    EXPECT_EQ(single("SELECT group_concat(name) FROM pragma_table_info('analysis_corrections') WHERE cid >= 14"),
              "learning_resolved_at,learning_resolution_action");
    EXPECT_EQ(single("SELECT change_summary FROM prompt_versions"), "");
    ASSERT_TRUE(ensure_saved_cut_tables(db()));
    EXPECT_EQ(single("SELECT group_concat(name) FROM pragma_table_info('saved_cut_clips') WHERE cid >= 15"),
              "event_offset_seconds,before_seconds,after_seconds");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_saved_cut_clips_lookup'"), "1");

    // Indexes on columns that only the migration added.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                     "('idx_video_outputs_extracted_ts', 'idx_video_outputs_drone_name', 'idx_video_outputs_vtx_type')"),
              "3");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN "
                     "('run_metric_ranges', 'run_event_counts', 'run_event_timeline')"),
              "0");

    // The old row: default index version, and a capture date from its folder.
    EXPECT_EQ(single("SELECT analytics_index_version || '|' || extracted_datetime || '|' || extracted_datetime_source "
                     "|| '|' || extracted_ts FROM video_outputs"),
              "1.0.0|2023-11-01T00:00:00|path_year_month|1698796800");

    // The retired key is gone from all four tables; the event indexes keep their gap.
    EXPECT_EQ(column_texts("SELECT event_index || event_key FROM run_event_extractions ORDER BY event_index"),
              (std::vector<std::string>{"0flip", "2dive"}));
    EXPECT_EQ(column_texts("SELECT manual_event_id FROM video_manual_timeline_events"),
              (std::vector<std::string>{"manual-event-2"}));
    EXPECT_EQ(column_texts("SELECT source_event_key FROM video_event_type_overrides"),
              (std::vector<std::string>{"roll"}));
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions WHERE event_key = 'scenery'"), "0");

    // Seeds and their conflict rules.
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions"), "55");
    EXPECT_EQ(single("SELECT display_name || '|' || description || '|' || sort_order FROM event_definitions "
                     "WHERE event_key = 'flip'"),
              "flip|My own flip text|0");
    EXPECT_NE(single("SELECT trim(description) FROM event_definitions WHERE event_key = 'roll'"), "");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order || '|' || ifnull(description, 'NULL') "
                     "FROM event_definitions WHERE event_key = 'custom_trick'"),
              "custom trick|55|NULL");
    EXPECT_EQ(single("SELECT count(*) FROM object_definitions"), "10");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM object_definitions WHERE object_key = 'cat'"),
              "Kitty|42");
    EXPECT_EQ(single("SELECT count(*) FROM location_definitions"), "5");
    EXPECT_EQ(single("SELECT sort_order FROM location_definitions WHERE location_key = 'forest'"), "4");

    const std::string before = shell(".dump");
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    EXPECT_EQ(shell(".dump"), before);
}

TEST_F(SchemaTest, ReseedingRestoresDeletedRowsAndKeepsEditedOnes) {
    // The retired-key deletes need the tables they clean.
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    ASSERT_TRUE(db().execute_batch(
        "UPDATE event_definitions SET description = 'edited', display_name = 'X', sort_order = 99 "
        "WHERE event_key = 'dive';"
        "UPDATE event_definitions SET description = NULL WHERE event_key = 'climb';"
        "UPDATE event_definitions SET description = '' WHERE event_key = 'dash';"
        "DELETE FROM object_definitions WHERE object_key = 'kid';"
        "UPDATE location_definitions SET display_name = 'woods' WHERE location_key = 'forest';"));
    ASSERT_TRUE(ensure_definition_tables(db()));

    EXPECT_EQ(single("SELECT display_name || '|' || description || '|' || sort_order FROM event_definitions "
                     "WHERE event_key = 'dive'"),
              "dive|edited|10");
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions WHERE event_key IN ('climb', 'dash') "
                     "AND length(trim(description)) > 0"),
              "2");
    EXPECT_EQ(single("SELECT sort_order FROM object_definitions WHERE object_key = 'kid'"), "6");
    EXPECT_EQ(single("SELECT display_name FROM location_definitions WHERE location_key = 'forest'"), "woods");
}

TEST_F(SchemaTest, RunCreatedAtReadingNowLeavesOnlyTheCreationTimeIndexesOut) {
    // SQLite cannot index a creation time that reads the current moment.
    ASSERT_TRUE(db().execute_batch(std::string(schema_sql::kCreateVideoOutputs) +
                                   ";INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                                   "output_format, artifact_uri, checksum_sha256) VALUES ('v1', 'r1', '1', 'now', "
                                   "'ok', 'json', 'a.json', 'x')"));
    auto ensured = ensure_run_persistence_schema(db());
    ASSERT_TRUE(ensured) << ensured.error();
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_video_outputs_latest_run'"), "0");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_video_outputs_created_time'"), "0");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_video_outputs_unread_datetime'"), "1");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'idx_video_outputs_vtx_type'"), "1");
    EXPECT_EQ(single("SELECT created_at FROM video_outputs"), "now");
}

TEST_F(SchemaTest, FailuresNameTheStepAndKeepTheDatabaseMessage) {
    // The column step does not create its table.
    auto columns = ensure_video_outputs_columns(db());
    ASSERT_FALSE(columns);
    EXPECT_EQ(columns.error(), "Failed adding analytics_index_version column: no such table: video_outputs");

    // A table squatting on an index name makes that index's step fail.
    ASSERT_TRUE(db().execute_batch("CREATE TABLE idx_videos_input_path (x)"));
    auto sequence = ensure_run_persistence_schema(db());
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error(),
              "Failed creating videos path index: there is already a table named idx_videos_input_path");
    // The sequence runs in one transaction: the tables created before the failing step are gone again.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('video_outputs', 'videos')"), "0");
    EXPECT_FALSE(db().in_transaction());

    // Each statement on its own: what ran before the failure stays.
    ASSERT_FALSE(run_persistence_schema_steps(db()));
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('video_outputs', 'videos')"), "2");
}

TEST_F(SchemaTest, LocationTableStepsStopAtTheFirstFailingStatement) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE idx_video_location_suggestions_active (x)"));
    auto anchors = ensure_location_anchor_tables(db());
    ASSERT_FALSE(anchors);
    EXPECT_EQ(anchors.error(),
              "Failed creating video_location_suggestions index: there is already a table named "
              "idx_video_location_suggestions_active");
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('location_frame_anchors', "
                     "'video_location_suggestions', 'location_match_skips')"),
              "2");
    // The persistence sequence never creates the location tables.
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'video_locations'"), "0");
}

}  // namespace
}  // namespace orvane::processor::persistence
