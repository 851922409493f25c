/*
 * Exercises the pass that fills missing columns of video_outputs rows from the JSON artifact, the
 * thumbnail beside it and the video's input path. Tests insert rows, run the pass and compare one
 * joined text per row. They pin down which source wins, which stored values count as missing, and
 * when a row is looked at again. A second connection holding the write lock shows whether a pass
 * tries to write, and a trigger makes one update fail to show that the pass stands or falls as a
 * whole.
 */
#include "processor/persistence/backfill.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace orvane::processor::persistence {
namespace {

// Joins nine columns into one text, so a single comparison covers the whole row. In SQL, || with a
// NULL operand gives NULL, so each column needs its own ifnull; otherwise one missing value would
// blank out the entire line.
constexpr const char* kRowColumns =
    "ifnull(extracted_datetime, 'NULL') || '|' || ifnull(extracted_datetime_source, 'NULL') || '|' || "
    "ifnull(extracted_ts, 'NULL') || '|' || ifnull(drone_name, 'NULL') || '|' || ifnull(vtx_type, 'NULL') || '|' || "
    "ifnull(video_duration_seconds, 'NULL') || '|' || ifnull(video_summary, 'NULL') || '|' || "
    "ifnull(keyframe_timestamp, 'NULL') || '|' || ifnull(thumbnail_uri, 'NULL')";

class BackfillTest : public ::testing::Test {
protected:
    // The two tables must exist before ensure_video_outputs_columns is run on them. ASSERT_TRUE
    // leaves SetUp at the first failure, and GoogleTest then skips the test body.
    void SetUp() override {
        auto session = orvane::testing::open_test_session(dir_.path() / "library.db");
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        ASSERT_TRUE(db().execute(schema_sql::kCreateVideos));
        ASSERT_TRUE(db().execute(schema_sql::kCreateVideoOutputs));
        ASSERT_TRUE(ensure_video_outputs_columns(db()));
    }

    Connection& db() { return *session_.connection; }

    std::string write_artifact(const std::string& name, const std::string& json) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << json;
        return path.string();
    }

    void add_video(const std::string& video_id, const std::string& input_path) {
        // The videos row matters to the pass for its input path, from which a date can be parsed;
        // the other values are fillers.
        ASSERT_TRUE(db().execute("INSERT INTO videos VALUES (?1, ?2, 'f', '1', '1')", {video_id, input_path}));
    }

    // A run row; the listed columns get the given values, the rest NULL.
    void add_run(const std::string& run_id, const std::string& video_id, const std::string& artifact_uri,
                 std::vector<std::pair<std::string, Value>> columns = {}) {
        std::string names = "video_id, run_id, schema_version, created_at, status, output_format, artifact_uri, "
                            "checksum_sha256";
        std::string slots = "?1, ?2, '1', '1', 'ok', 'json', ?3, 'c'";
        std::vector<Value> values = {video_id, run_id, artifact_uri};
        for (auto& [name, value] : columns) {
            names += ", " + name;
            values.push_back(std::move(value));
            // The slot number is the size after the push. Three values are there already, so the
            // first extra column gets ?4, the next ?5. The names go into the SQL text unquoted and
            // must be real column names.
            slots += ", ?" + std::to_string(values.size());
        }
        auto inserted = db().execute("INSERT INTO video_outputs (" + names + ") VALUES (" + slots + ")", values);
        ASSERT_TRUE(inserted) << inserted.error();
    }

    // Gives "missing" when there is no such run, which no joined row can equal, so a wrong run id
    // shows up in the comparison.
    std::string row(const std::string& run_id) {
        auto statement =
            db().query(std::string("SELECT ") + kRowColumns + " FROM video_outputs WHERE run_id = ?1", {run_id});
        EXPECT_TRUE(statement) << statement.error();
        if (!statement || !(*statement)->step().value_or(false)) return "missing";
        return (*statement)->read_text(0).value_or("unreadable");
    }

    // Declared before session_, so it is destroyed after it: the connection closes while its
    // directory object still exists.
    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
};

TEST_F(BackfillTest, FillsOnlyWhatIsMissingFromArtifactAndPath) {
    const std::string full = write_artifact("run-a.json", R"({
  "drone_name": "Nazgul", "video_summary": "Summary.", "keyframe_timestamp": "00:12",
  "video_duration_seconds": 95, "osd": {"start": {"vtx_type": "analog"}},
  "source": {"extracted_datetime": "2024-05-17T14:30:22", "extracted_datetime_source": "filename_pattern"}
})");
    // The thumbnail is found by name: run-a.json leads to run-a.thumbnail.jpg in the same folder.
    write_artifact("run-a.thumbnail.jpg", "jpeg");
    const std::string dateless = write_artifact("run-b.json", R"({"drone_name": "Other"})");

    // This name holds a full date and time, yet run-a must end up with the artifact's 2024 date:
    // the artifact comes before the path.
    add_video("vid-a", "/videos/20230101_120000.mp4");
    add_video("vid-b", "/videos/2023-11/DJI_0042.MP4");
    add_video("vid-c", "/videos/20230101.mp4");
    add_video("vid-e", "/videos/plain.mp4");

    // Everything from the artifact, the thumbnail beside it.
    add_run("run-a", "vid-a", full);
    // Date from the folder when the artifact has none; "null" drone name replaced.
    add_run("run-b", "vid-b", dateless, {{"drone_name", "null"}, {"extracted_datetime_source", "UNAVAILABLE"}});
    // Stored values stay; a NULL time is parsed from the stored date.
    add_run("run-c", "vid-c", full,
            {{"extracted_datetime", "2022-02-02T02:02:02"}, {"extracted_datetime_source", "manual"},
             {"drone_name", " Kept "}, {"vtx_type", "digital_dji"}, {"video_duration_seconds", 10.5},
             {"video_summary", "Stored."}, {"keyframe_timestamp", "00:01"}, {"thumbnail_uri", "/t.jpg"}});
    // No videos row: only the artifact can give a date; a JSON fragment is no drone name.
    add_run("run-d", "vid-d", full, {{"drone_name", "{\"events\": []}"}});
    // A blank artifact path: no artifact reads, nothing found, only the source set.
    add_run("run-e", "vid-e", "   ");
    // A blank stored date is replaced like a NULL one.
    add_run("run-f", "vid-b", "   ", {{"extracted_datetime", "  "}});

    // One call handles the six rows together, so a value leaking from one row into the next would
    // show in the comparisons below.
    auto done = backfill_video_output_fields(db());
    ASSERT_TRUE(done) << done.error();

    const std::string thumbnail = (dir_.path() / "run-a.thumbnail.jpg").string();
    // The number is the date read as UTC: midnight of 2024-05-17 is 1715904000, and 14:30:22 adds
    // 50400 + 1800 + 22 = 52222, giving 1715956222.
    EXPECT_EQ(row("run-a"), "2024-05-17T14:30:22|filename_pattern|1715956222|Nazgul|analog|95.0|Summary.|00:12|" +
                                thumbnail);
    // The folder 2023-11 gives a month only, so the date becomes its first day at midnight. The
    // stored source UNAVAILABLE gives way together with the missing date.
    EXPECT_EQ(row("run-b"), "2023-11-01T00:00:00|path_year_month|1698796800|Other|NULL|NULL|NULL|NULL|NULL");
    // The time is the one column filled here. " Kept " keeps its spaces, so a stored name is not
    // trimmed on the way.
    EXPECT_EQ(row("run-c"), "2022-02-02T02:02:02|manual|1643767322| Kept |digital_dji|10.5|Stored.|00:01|/t.jpg");
    // Shows that the thumbnail follows the artifact's file name and not the run id: run-d shares
    // run-a's artifact and gets run-a's picture.
    EXPECT_EQ(row("run-d"), "2024-05-17T14:30:22|filename_pattern|1715956222|Nazgul|analog|95.0|Summary.|00:12|" +
                                thumbnail);
    // Even with nothing found, the source is set to "unavailable". That is the difference between
    // a row already looked at and a new one, whose source is NULL.
    EXPECT_EQ(row("run-e"), "NULL|unavailable|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(row("run-f"), "2023-11-01T00:00:00|path_year_month|1698796800|NULL|NULL|NULL|NULL|NULL|NULL");

    // Each row is looked at once: what its artifact and path lacked stays missing.
    write_artifact("run-b.json", R"({"drone_name": "Other", "video_summary": "Added later."})");
    ASSERT_TRUE(backfill_video_output_fields(db()));
    EXPECT_EQ(row("run-b"), "2023-11-01T00:00:00|path_year_month|1698796800|Other|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(row("run-e"), "NULL|unavailable|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
}

// A row whose artifact file is missing waits for it without being rewritten,
// and is completed once the file is there; a new row is still looked at.
TEST_F(BackfillTest, AMissingArtifactIsWaitedForWithoutWrites) {
    // The row names a file that does not exist yet; it is written further down.
    const std::string later = (dir_.path() / "later.json").string();
    add_run("run-later", "vid-x", later);
    ASSERT_TRUE(backfill_video_output_fields(db()));
    // The first pass does write once, to set the source. The later pass under the lock has nothing
    // left to store for this row.
    EXPECT_EQ(row("run-later"), "NULL|unavailable|NULL|NULL|NULL|NULL|NULL|NULL|NULL");

    auto other = orvane::testing::open_test_session(dir_.path() / "library.db");
    ASSERT_TRUE(other);
    {
        // Another connection holds the write lock: a write would fail at once.
        auto lock = other->connection->transaction(TransactionMode::Immediate);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(backfill_video_output_fields(db()));
    }

    write_artifact("later.json", R"({"drone_name": "Late", "video_summary": "Found."})");
    // The transaction ended with its block and rolled back, which frees the write lock for these
    // inserts.
    add_video("vid-y", "/videos/20230101_120000.mp4");
    add_run("run-new", "vid-y", "");
    ASSERT_TRUE(backfill_video_output_fields(db()));
    // No date turned up in the late artifact and there is no videos row, so the source stays
    // "unavailable" while the name and summary are filled.
    EXPECT_EQ(row("run-later"), "NULL|unavailable|NULL|Late|NULL|NULL|Found.|NULL|NULL");
    // The empty artifact path does not stop the date in the file name from being used:
    // 20230101_120000 becomes noon on 2023-01-01.
    EXPECT_EQ(row("run-new"), "2023-01-01T12:00:00|filename_pattern|1672574400|NULL|NULL|NULL|NULL|NULL|NULL");
}

// A key frame the pilot set or removed is never filled in again from the artifact.
TEST_F(BackfillTest, APilotsKeyFrameChoiceIsKept) {
    const std::string artifact = write_artifact("run-k.json", R"({"keyframe_timestamp": "00:12"})");
    write_artifact("run-k.thumbnail.jpg", "jpeg");
    // The flag guards both the time stamp and the thumbnail. The source column is still set, so
    // the row as a whole is not skipped.
    add_run("run-k", "vid-k", artifact, {{"keyframe_edited", 1}});
    // Serves as the control: same artifact, no flag, and both key frame columns are filled.
    add_run("run-a", "vid-a", artifact);
    ASSERT_TRUE(backfill_video_output_fields(db()));
    EXPECT_EQ(row("run-k"), "NULL|unavailable|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(row("run-a"), "NULL|unavailable|NULL|NULL|NULL|NULL|NULL|00:12|" +
                                (dir_.path() / "run-k.thumbnail.jpg").string());
}

TEST_F(BackfillTest, NoCandidatesOpensNoTransaction) {
    // With these columns all holding usable values the row is no candidate, so it does not matter
    // that /a.json is absent.
    add_run("run-complete", "vid-x", "/a.json",
            {{"extracted_datetime", "2022-02-02T02:02:02"}, {"extracted_datetime_source", "manual"},
             {"extracted_ts", 1}, {"drone_name", "D"}, {"vtx_type", "analog"}, {"video_duration_seconds", 1.0},
             {"video_summary", "S"}, {"keyframe_timestamp", "00:01"}, {"thumbnail_uri", "/t.jpg"}});
    // Another connection holds the write lock; a write transaction would fail at once.
    auto other = orvane::testing::open_test_session(dir_.path() / "library.db");
    ASSERT_TRUE(other);
    {
        auto lock = other->connection->transaction(TransactionMode::Immediate);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(backfill_video_output_fields(db()));
    }
    // A new row with empty columns makes the pass want to write. It is inserted before the lock is
    // taken again, since this insert needs the lock itself.
    add_run("run-open", "vid-x", "/a.json");
    auto lock = other->connection->transaction(TransactionMode::Immediate);
    ASSERT_TRUE(lock);
    auto busy = backfill_video_output_fields(db());
    ASSERT_FALSE(busy);
    // The message names extracted_datetime although the pass fills other columns too; the text is
    // compared in full.
    EXPECT_EQ(busy.error(), "Failed opening extracted_datetime backfill transaction: database is locked");
}

TEST_F(BackfillTest, AFailedUpdateRollsBackEveryRow) {
    add_video("vid-b", "/videos/2023-11/DJI_0042.MP4");
    add_run("run-1", "vid-b", "");
    add_run("run-2", "vid-b", "");
    // Only run-2 is refused. ABORT undoes the failing statement alone, so run-1 can return to NULL
    // only through a rollback by the pass itself.
    ASSERT_TRUE(db().execute_batch(
        "CREATE TRIGGER refuse BEFORE UPDATE ON video_outputs WHEN old.run_id = 'run-2' "
        "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"));
    auto failed = backfill_video_output_fields(db());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed updating extracted_datetime backfill row: refused by trigger");
    EXPECT_EQ(row("run-1"), "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    // A transaction left open here would turn the next one on this connection into a nested one.
    EXPECT_FALSE(db().in_transaction());

    // Called inside an open transaction it nests, and commits with the caller.
    ASSERT_TRUE(db().execute_batch("DROP TRIGGER refuse"));
    auto outer = db().transaction();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(backfill_video_output_fields(db()));
    ASSERT_TRUE(outer->commit());
    // The failed pass left no mark, so run-2 still counted as new and was filled this time.
    EXPECT_EQ(row("run-2"), "2023-11-01T00:00:00|path_year_month|1698796800|NULL|NULL|NULL|NULL|NULL|NULL");
}

TEST_F(BackfillTest, UnreadableIdentifiersFailBeforeAnyWrite) {
    // CREATE TABLE ... AS SELECT copies columns but no NOT NULL or key constraints. The renamed
    // copy therefore accepts the NULL video_id that the real table definition would be expected to
    // turn away.
    ASSERT_TRUE(db().execute_batch("CREATE TABLE loose AS SELECT * FROM video_outputs;"
                                   "DROP TABLE video_outputs;"
                                   "ALTER TABLE loose RENAME TO video_outputs;"));
    add_run("run-ok", "vid-b", "");
    ASSERT_TRUE(db().execute("INSERT INTO video_outputs (video_id, run_id) VALUES (NULL, 'run-null')"));
    auto failed = backfill_video_output_fields(db());
    ASSERT_FALSE(failed);
    // rfind with position 0 tests for a prefix; the rest of the message comes from the column
    // reader and is left open.
    EXPECT_EQ(failed.error().rfind("Failed reading backfill video_id: ", 0), 0u) << failed.error();
    // run-ok could have been filled from nothing but its own row, yet even its source is still
    // NULL: the bad identifier stopped the pass before the first update.
    EXPECT_EQ(row("run-ok"), "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
}

}  // namespace
}  // namespace orvane::processor::persistence
