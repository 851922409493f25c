/*
 * Exercises the functions that create, migrate and seed the library's SQLite tables, each test
 * starting from a database file in its own temporary directory. Setup opens one session, and the
 * query helpers turn results into text so that expectations compare plain strings. Whole-database
 * comparisons go through the sqlite3 program, which opens the same file from outside and so sees
 * committed data. The run-order tests change rows and then compare the columns stored in
 * video_outputs with the same values worked out afresh by one query, so that query and the
 * schema's own upkeep have to change together.
 */
#include "processor/persistence/schema.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "processor/persistence/database.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "util/file_io.hpp"
#include "util/process.hpp"

namespace orvane::processor::persistence {
namespace {

// The build has to define this macro. The directory holds expected_schema.sql and
// legacy_database.sql, which the tests read with a limit of 1 MiB (1 << 20 bytes) each.
const std::filesystem::path kDataDir = ORVANE_PERSISTENCE_TEST_DATA;

class SchemaTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // session_ that was not filled.
    void SetUp() override {
        auto session = orvane::testing::open_test_session(db_path());
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
    }

    [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "library.db"; }
    // Dereferences the session's connection without a check, so it may be called only after SetUp
    // has succeeded.
    Connection& db() { return *session_.connection; }

    // What the sqlite3 command-line shell prints for the database.
    std::string shell(const std::string& command) {
        // Runs as a separate process, so changes still inside an open transaction of session_
        // would not show here. A run that fails is reported with its stderr but does not stop the
        // test; the caller then compares whatever came out on stdout.
        auto output = run_process({"sqlite3", db_path().string(), command});
        EXPECT_TRUE(output && output->success()) << (output ? output->stderr_text : output.error().message);
        return output ? output->stdout_text : std::string();
    }

    // Returns the first column of each row as text. Statements that do not prepare are reported
    // and give an empty list, so the caller's comparison fails as well instead of crashing.
    std::vector<std::string> column_texts(const std::string& sql) {
        std::vector<std::string> values;
        auto statement = db().query(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return values;
        // The outer result is false on an error and the inner one after the last row; both end the
        // loop.
        while (auto row = (*statement)->step()) {
            if (!*row) break;
            auto value = (*statement)->column_value(0);
            // Only text and integers are rendered. A real number would come out as "NULL" just
            // like a real NULL, so queries that want a fractional value have to turn it into text
            // in SQL, for example by joining it with ||.
            values.push_back(value.if_text() ? *value.if_text()
                             : value.if_integer() ? std::to_string(*value.if_integer())
                                                  : std::string("NULL"));
        }
        return values;
    }

    // For queries that give exactly one row. Another row count is reported together with the SQL,
    // and an empty result then gives an empty string so that the caller can finish its comparison.
    std::string single(const std::string& sql) {
        auto values = column_texts(sql);
        EXPECT_EQ(values.size(), 1u) << sql;
        return values.empty() ? std::string() : values.front();
    }

    // Each run's rank, earliest event time and longest newer duration as
    // stored, beside the same as defined from the rows as they are now: the
    // newest run first by its creation time read as Unix seconds (unreadable
    // as 0), then by run id, no rank at all in a video with a run created
    // "now"; the earliest event time in whole seconds; a newer run without a
    // duration as infinite.
    void expect_run_order_as_defined(const std::string& label) {
        // A creation time made of digits alone, after trimming, is taken as Unix seconds; anything
        // else goes through strftime, whose NULL for unreadable text becomes 0. So ' 1700000200 '
        // gives 1700000200, '2023-11-14T22:20:00Z' gives 1700000400 and 'garbage' gives 0. The
        // same ordering serves the rank and the duration window below, which must agree on what a
        // newer run is.
        const std::string order =
            "PARTITION BY vo.video_id ORDER BY COALESCE(CASE WHEN trim(vo.created_at) <> '' AND trim(vo.created_at) "
            "NOT GLOB '*[^0-9]*' THEN CAST(trim(vo.created_at) AS INTEGER) ELSE CAST(strftime('%s', vo.created_at) AS "
            "INTEGER) END, 0) DESC, vo.run_id DESC";
        // In SQL, joining with a NULL makes the whole string NULL, so each nullable column is
        // replaced by '-' first. Otherwise rows with a missing value would all look alike.
        const auto stored = column_texts(
            "SELECT video_id || '/' || run_id || ' ' || ifnull(run_rank, '-') || ' ' || ifnull(earliest_event_ts, "
            "'-') || ' ' || ifnull(newer_max_duration, '-') FROM video_outputs ORDER BY video_id, run_id");
        // ROW_NUMBER counts from 1, hence the - 1 for a rank that starts at 0. The frame ending at
        // 1 PRECEDING covers strictly newer runs, so the newest run has an empty frame, a NULL
        // maximum and thus '-'. The literal 9e999 overflows to infinity, which outranks every real
        // duration. Casting the event time to INTEGER drops the fraction and turns text such as
        // 'soon' into 0.
        const auto defined = column_texts(
            "SELECT vo.video_id || '/' || vo.run_id || ' ' || CASE WHEN EXISTS (SELECT 1 FROM video_outputs t WHERE "
            "t.video_id = vo.video_id AND lower(t.created_at) = 'now') THEN '-' ELSE ROW_NUMBER() OVER (" +
            order +
            ") - 1 END || ' ' || ifnull((SELECT MIN(CAST(e.absolute_event_ts AS INTEGER)) FROM "
            "run_event_extractions e WHERE e.video_id = vo.video_id AND e.run_id = vo.run_id), '-') || ' ' || "
            "ifnull(MAX(ifnull(CAST(vo.video_duration_seconds AS REAL), 9e999)) OVER (" +
            order +
            " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), '-') FROM video_outputs vo ORDER BY vo.video_id, "
            "vo.run_id");
        // Both queries sort by video and run, so the lists line up row by row, and the label tells
        // which change broke the order.
        EXPECT_EQ(stored, defined) << label;
    }

    // The creation time is passed through as raw text so that tests can store odd forms of it.
    // ASSERT_TRUE leaves only this helper: a failed insert is reported, but the calling test goes
    // on.
    void add_run(const std::string& video_id, const std::string& run_id, const std::string& created_at,
                 Value duration = Value()) {
        auto done = db().execute("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, "
                                 "output_format, artifact_uri, checksum_sha256, video_duration_seconds) VALUES (?1, "
                                 "?2, '1', ?3, 'ok', 'json', 'a.json', 'x', ?4)",
                                 {video_id, run_id, created_at, duration});
        ASSERT_TRUE(done) << done.error();
    }
    // Takes any Value as the time, including text and NULL, and does not need the run to exist
    // yet; one test adds an event before its run.
    void add_event(const std::string& video_id, const std::string& run_id, int index, Value absolute_ts) {
        auto done = db().execute("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                                 "absolute_event_ts) VALUES (?1, ?2, ?3, 'flip', ?4)",
                                 {video_id, run_id, index, absolute_ts});
        ASSERT_TRUE(done) << done.error();
    }

    // Declared before session_ and therefore destroyed after it, so the connection is gone before
    // its directory object is.
    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
};

// Builds everything twice. The first pass is compared with a stored text, the second with a dump
// taken before it, which shows that the steps can run on each start without touching data.
TEST_F(SchemaTest, EmptyDatabaseGetsExactlyTheExpectedSchemaAndSecondRunChangesNothing) {
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    ASSERT_TRUE(ensure_saved_cut_tables(db()));
    ASSERT_TRUE(ensure_video_locations_table(db()));
    ASSERT_TRUE(ensure_location_anchor_tables(db()));

    auto expected = read_regular_file(kDataDir / "expected_schema.sql", 1 << 20);
    ASSERT_TRUE(expected) << expected.error();
    // SQLite keeps the text of CREATE statements, so even a change of spacing inside one shows up
    // here and needs the same change in expected_schema.sql.
    EXPECT_EQ(shell(".schema"), *expected);

    EXPECT_EQ(single("SELECT count(*) FROM event_definitions"), "54");
    EXPECT_EQ(single("SELECT count(*) FROM object_definitions"), "10");
    EXPECT_EQ(single("SELECT count(*) FROM location_definitions"), "5");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM event_definitions WHERE event_key = 'barrel_roll'"),
              "barrel roll|2");
    // Sort orders count from 0, so the last of the 54 seeded events has 53, just as barrel_roll
    // with 2 is the third.
    EXPECT_EQ(single("SELECT event_key FROM event_definitions WHERE sort_order = 53"), "proximity_flying");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM object_definitions WHERE object_key = 'white car'"),
              "white car|1");

    // A dump holds the rows as well as the schema, so a second seeding that rewrote a value or
    // added a row would be caught too.
    const std::string before = shell(".dump");
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    ASSERT_TRUE(ensure_saved_cut_tables(db()));
    ASSERT_TRUE(ensure_video_locations_table(db()));
    ASSERT_TRUE(ensure_location_anchor_tables(db()));
    EXPECT_EQ(shell(".dump"), before);
}

// Loads an old database from a script and expects a single call to bring its columns, indexes,
// rows and seeds up to date, after which a repeated call must find nothing left to change.
TEST_F(SchemaTest, LegacyDatabaseMigratesInOneRun) {
    auto fixture = read_regular_file(kDataDir / "legacy_database.sql", 1 << 20);
    ASSERT_TRUE(fixture) << fixture.error();
    ASSERT_TRUE(db().execute_batch(*fixture));

    auto migrated = ensure_run_persistence_schema(db());
    ASSERT_TRUE(migrated) << migrated.error();

    // The list is in physical column order. ALTER TABLE ADD COLUMN puts a column at the end of the
    // table, so a column that a later migration adds that way belongs at the end of this list.
    EXPECT_EQ(column_texts("SELECT name FROM pragma_table_info('video_outputs') ORDER BY cid"),
              (std::vector<std::string>{"video_id", "run_id", "schema_version", "created_at", "status",
                                        "output_format", "artifact_uri", "checksum_sha256", "provider", "model",
                                        "prompt_version", "analytics_index_version", "processed_fps",
                                        "processed_height", "extracted_datetime", "extracted_datetime_source",
                                        "extracted_ts", "drone_name", "video_summary", "keyframe_timestamp",
                                        "thumbnail_uri", "vtx_type", "video_duration_seconds", "backfill_state",
                                        "keyframe_edited", "run_rank", "earliest_event_ts", "newer_max_duration"}));
    EXPECT_EQ(single("SELECT count(*) FROM pragma_table_info('run_event_extractions') WHERE name = 'manual_event_id'"),
              "1");
    EXPECT_EQ(
        single("SELECT count(*) FROM pragma_table_info('video_manual_overrides') WHERE name = 'keyframe_timestamp'"),
        "1");
    // cid counts from 0, so cid >= 4 selects the fifth column and those after it. The comparison
    // therefore checks both the names of the trailing columns and that nothing else follows them.
    EXPECT_EQ(single("SELECT group_concat(name) FROM pragma_table_info('prompt_versions') WHERE cid >= 4"),
              "change_summary,summary_model");
    EXPECT_EQ(single("SELECT group_concat(name) FROM pragma_table_info('analysis_corrections') WHERE cid >= 14"),
              "learning_resolved_at,learning_resolution_action");
    // The old row must hold an empty string here. A NULL would come back from the helper as the
    // text "NULL" and fail.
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
    // The retired key has to leave the pilot's own tables as well as the analysed events; one row
    // with another key remains as proof that the delete was not too wide.
    EXPECT_EQ(column_texts("SELECT manual_event_id FROM video_manual_timeline_events"),
              (std::vector<std::string>{"manual-event-2"}));
    EXPECT_EQ(column_texts("SELECT source_event_key FROM video_event_type_overrides"),
              (std::vector<std::string>{"roll"}));
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions WHERE event_key = 'scenery'"), "0");

    // Seeds and their conflict rules.
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions"), "55");
    // For events, the seeds set the display name and sort order again but leave a description that
    // has text in it. That is why flip shows its own wording beside the seeded order 0.
    EXPECT_EQ(single("SELECT display_name || '|' || description || '|' || sort_order FROM event_definitions "
                     "WHERE event_key = 'flip'"),
              "flip|My own flip text|0");
    EXPECT_NE(single("SELECT trim(description) FROM event_definitions WHERE event_key = 'roll'"), "");
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order || '|' || ifnull(description, 'NULL') "
                     "FROM event_definitions WHERE event_key = 'custom_trick'"),
              "custom trick|55|NULL");
    EXPECT_EQ(single("SELECT count(*) FROM object_definitions"), "10");
    // Object rows follow another rule than events: an existing one keeps its display name and sort
    // order, so cat stays "Kitty" with 42.
    EXPECT_EQ(single("SELECT display_name || '|' || sort_order FROM object_definitions WHERE object_key = 'cat'"),
              "Kitty|42");
    EXPECT_EQ(single("SELECT count(*) FROM location_definitions"), "5");
    EXPECT_EQ(single("SELECT sort_order FROM location_definitions WHERE location_key = 'forest'"), "4");

    // Repeats the idempotence check on a migrated database, where a data repair that matched its
    // own result would show as a changed dump.
    const std::string before = shell(".dump");
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    EXPECT_EQ(shell(".dump"), before);
}

TEST_F(SchemaTest, ReseedingRestoresDeletedRowsAndKeepsEditedOnes) {
    // The retired-key deletes need the tables they clean.
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    // Each statement prepares a different conflict: an event edited in all its fields,
    // descriptions that are NULL and empty, a missing object and a renamed location.
    ASSERT_TRUE(db().execute_batch(
        "UPDATE event_definitions SET description = 'edited', display_name = 'X', sort_order = 99 "
        "WHERE event_key = 'dive';"
        "UPDATE event_definitions SET description = NULL WHERE event_key = 'climb';"
        "UPDATE event_definitions SET description = '' WHERE event_key = 'dash';"
        "DELETE FROM object_definitions WHERE object_key = 'kid';"
        "UPDATE location_definitions SET display_name = 'woods' WHERE location_key = 'forest';"));
    // Calls the definition step alone, so what follows is the work of the seeding and not of the
    // rest of the sequence.
    ASSERT_TRUE(ensure_definition_tables(db()));

    EXPECT_EQ(single("SELECT display_name || '|' || description || '|' || sort_order FROM event_definitions "
                     "WHERE event_key = 'dive'"),
              "dive|edited|10");
    // NULL and an empty string both count as no description, and both are filled from the seeds.
    EXPECT_EQ(single("SELECT count(*) FROM event_definitions WHERE event_key IN ('climb', 'dash') "
                     "AND length(trim(description)) > 0"),
              "2");
    EXPECT_EQ(single("SELECT sort_order FROM object_definitions WHERE object_key = 'kid'"), "6");
    // The location keeps its new name, whereas the event above got its seeded name back.
    EXPECT_EQ(single("SELECT display_name FROM location_definitions WHERE location_key = 'forest'"), "woods");
}

// A strftime over the text 'now' is not deterministic, and SQLite refuses such a value while it
// fills an index on that expression. One such row must not stop the whole schema step: the two
// indexes over the creation time are left out, the other indexes are still made, and the row
// itself is not altered.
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

// Stores runs and events of awkward kinds, checks one ranking by hand and then repeats the
// comparison with the definition after each of a series of changes.
TEST_F(SchemaTest, TheRunOrderFollowsEveryChangeOfTheRunsAndTheirEvents) {
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    // Digit, spaced, ISO and unreadable creation times; two runs of one second.
    add_run("v1", "r1", "1700000100", 90.0);
    add_run("v1", "r2", "1700000100", 30.0);
    add_run("v1", "r3", "2023-11-14T22:20:00Z", 45.5);
    add_run("v1", "r4", "garbage");
    // The duration is text here and the time has spaces around it; both have to count as numbers,
    // 61 seconds and 1700000200.
    add_run("v1", "r5", " 1700000200 ", "61");
    add_run("v2", "r1", "1700000000", 10.0);
    add_event("v1", "r1", 0, 1700000300.7);
    add_event("v1", "r1", 1, Value());
    add_event("v1", "r1", 2, 1700000250.0);
    // Text that is no number casts to 0, so the earliest event time of r2 is 0 and not missing.
    add_event("v1", "r2", 0, "soon");
    add_event("v2", "r1", 0, Value());
    // Events of a run stored after them.
    add_event("v3", "r1", 0, 1600000000.0);
    add_run("v3", "r1", "1600000000");
    // r3 reads as 1700000400 and r5 as 1700000200. r2 and r1 share 1700000100, so the higher run
    // id goes first, and the unreadable r4 counts as 0 and comes last.
    EXPECT_EQ(single("SELECT group_concat(run_id || ':' || run_rank, ' ') FROM (SELECT run_id, run_rank FROM "
                     "video_outputs WHERE video_id = 'v1' ORDER BY run_rank)"),
              "r3:0 r5:1 r2:2 r1:3 r4:4");
    // The NULL event is ignored, and the smaller of 1700000300.7 and 1700000250.0 is stored in
    // whole seconds.
    EXPECT_EQ(single("SELECT earliest_event_ts FROM video_outputs WHERE video_id = 'v1' AND run_id = 'r1'"),
              "1700000250");
    expect_run_order_as_defined("stored");

    // The changes build on each other, so their order matters. Correcting r4 to 1800000000 makes
    // it the newest of v1 while it has no duration, which puts an infinite newer duration on the
    // older runs until the next change fills in 20. Likewise the event replaced under r4 is the
    // one moved there just before. REPLACE needs its own cases because SQLite removes the old row
    // without firing delete triggers unless recursive_triggers is on.
    const std::pair<const char*, const char*> changes[] = {
        {"the newest run removed", "DELETE FROM video_outputs WHERE video_id = 'v1' AND run_id = 'r3'"},
        {"a creation time corrected", "UPDATE video_outputs SET created_at = '1800000000' WHERE run_id = 'r4'"},
        {"a duration filled in", "UPDATE video_outputs SET video_duration_seconds = 20 WHERE run_id = 'r4'"},
        {"a run moved to another video",
         "UPDATE video_outputs SET video_id = 'v2' WHERE video_id = 'v1' AND run_id = 'r5'"},
        {"an earlier event added", "INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                                   "absolute_event_ts) VALUES ('v1', 'r1', 3, 'roll', 1690000000.2)"},
        {"the earliest event removed", "DELETE FROM run_event_extractions WHERE video_id = 'v1' AND run_id = 'r1' AND "
                                       "event_index = 3"},
        {"an event time corrected", "UPDATE run_event_extractions SET absolute_event_ts = 1500000000 WHERE video_id = "
                                    "'v1' AND run_id = 'r2'"},
        {"an event moved to another run", "UPDATE run_event_extractions SET run_id = 'r4' WHERE video_id = 'v1' AND "
                                          "run_id = 'r1' AND event_index = 2"},
        {"an event replaced", "INSERT OR REPLACE INTO run_event_extractions (video_id, run_id, event_index, event_key, "
                              "absolute_event_ts) VALUES ('v1', 'r4', 2, 'dive', 1900000000)"},
        {"every event of a run removed", "DELETE FROM run_event_extractions WHERE video_id = 'v1' AND run_id = 'r1'"},
        {"a run replaced", "INSERT OR REPLACE INTO video_outputs (video_id, run_id, schema_version, created_at, "
                           "status, output_format, artifact_uri, checksum_sha256) VALUES ('v1', 'r2', '1', "
                           "'1400000000', 'ok', 'json', 'a.json', 'y')"},
        {"older runs pruned", "DELETE FROM video_outputs WHERE (video_id, run_id) IN (SELECT video_id, run_id FROM "
                              "(SELECT video_id, run_id, ROW_NUMBER() OVER (PARTITION BY video_id ORDER BY "
                              "CAST(created_at AS INTEGER) DESC, run_id DESC) AS n FROM video_outputs) WHERE n > 1)"},
    };
    // Compares after each single change, so an error that a later change would cover up still
    // fails under its own label.
    for (const auto& [label, sql] : changes) {
        auto done = db().execute(sql);
        ASSERT_TRUE(done) << label << ": " << done.error();
        expect_run_order_as_defined(label);
    }
}

// The rows go in before the schema step has run, so their ranks have to be computed by that step
// for rows already present.
TEST_F(SchemaTest, AnOlderLibraryIsRankedByTheSchemaStepAndAVideoCreatedNowIsLeftUnranked) {
    ASSERT_TRUE(db().execute_batch(std::string(schema_sql::kCreateVideoOutputs) + ";" +
                                   std::string(schema_sql::kCreateRunEventExtractions)));
    add_run("v1", "r1", "1700000000");
    add_run("v1", "r2", "2023-11-14T22:20:00Z");
    add_event("v1", "r1", 0, 1690000000.0);
    add_run("v2", "r1", "1700000000");
    add_run("v2", "r2", "now");
    auto ensured = ensure_run_persistence_schema(db());
    ASSERT_TRUE(ensured) << ensured.error();
    // One run created 'now' takes the rank away from both runs of v2, since its place among them
    // would shift with the clock.
    EXPECT_EQ(single("SELECT group_concat(ifnull(run_rank, '-'), ' ') FROM video_outputs WHERE video_id = 'v2'"),
              "- -");
    expect_run_order_as_defined("migrated");
    // Adding a readable run does not bring v2 back into order while its 'now' run exists, whereas
    // v1 is ranked anew.
    add_run("v2", "r3", "1800000000");
    add_run("v1", "r3", "1800000000");
    expect_run_order_as_defined("added");
    // The three unranked runs are r1, r2 and r3 of v2.
    EXPECT_EQ(single("SELECT count(*) FROM video_outputs WHERE run_rank IS NULL"), "3");
}

TEST_F(SchemaTest, FailuresNameTheStepAndKeepTheDatabaseMessage) {
    // The column step does not create its table.
    auto columns = ensure_video_outputs_columns(db());
    ASSERT_FALSE(columns);
    // An error is the name of the step, a colon and SQLite's own message, and callers get both
    // parts.
    EXPECT_EQ(columns.error(), "Failed adding analytics_index_version column: no such table: video_outputs");

    // A table squatting on an index name makes that index's step fail.
    ASSERT_TRUE(db().execute_batch("CREATE TABLE idx_videos_input_path (x)"));
    // Tables and indexes share one namespace in SQLite, which makes a plain table enough to force
    // a failure partway through the sequence.
    auto sequence = ensure_run_persistence_schema(db());
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error(),
              "Failed creating videos path index: there is already a table named idx_videos_input_path");
    // The sequence runs in one transaction: the tables created before the failing step are gone again.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('video_outputs', 'videos')"), "0");
    // A transaction left open would swallow the statements that follow on this connection, so the
    // rollback has to be complete.
    EXPECT_FALSE(db().in_transaction());

    // Each statement on its own: what ran before the failure stays.
    ASSERT_FALSE(run_persistence_schema_steps(db()));
    // The same index step fails again, but without the surrounding transaction both tables created
    // before it are still there.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('video_outputs', 'videos')"), "2");
}

TEST_F(SchemaTest, LocationTableStepsStopAtTheFirstFailingStatement) {
    ASSERT_TRUE(db().execute_batch("CREATE TABLE idx_video_location_suggestions_active (x)"));
    auto anchors = ensure_location_anchor_tables(db());
    ASSERT_FALSE(anchors);
    EXPECT_EQ(anchors.error(),
              "Failed creating video_location_suggestions index: there is already a table named "
              "idx_video_location_suggestions_active");
    // Two of the three tables were made before the index step failed and they stay, so this
    // sequence neither rolls back nor goes on to the remaining table.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name IN ('location_frame_anchors', "
                     "'video_location_suggestions', 'location_match_skips')"),
              "2");
    // The persistence sequence never creates the location tables.
    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'video_locations'"), "0");
}

}  // namespace
}  // namespace orvane::processor::persistence
