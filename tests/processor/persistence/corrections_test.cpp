/*
 * Tests the records that ask for a video's analysis to be run again: creating one, marking it
 * failed or successful, and listing a video's records with a comparison of event counts between
 * the two runs. The functions take a location and token and open the database themselves, while
 * the fixture keeps its own connection to set up rows and look at the outcome. Time is injected: a
 * fixed wall clock makes ids predictable, and a fake clock records the waits between retries.
 * Writes retry on lock errors only.
 */
#include "processor/persistence/corrections.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace orvane::processor::persistence {
namespace {

using std::chrono::milliseconds;

// The fixture's connection stays open beside the ones the tested functions open, so the database
// must allow several at once.
class CorrectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = open_session(db(), token());
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        ASSERT_TRUE(ensure_prompt_and_correction_tables(conn()));
        ASSERT_TRUE(conn().execute_batch(std::string(schema_sql::kCreateRunEventExtractions)));
        clocks_.waits = &clock_;
        // Reads now_ms_ at each call through this. Nothing advances it, so two records made in one
        // test fall in the same millisecond.
        clocks_.wall_now = [this] { return std::chrono::system_clock::time_point(milliseconds(now_ms_)); };
    }

    [[nodiscard]] std::string db() const { return orvane::testing::test_database_location(dir_.path() / "library.db"); }
    [[nodiscard]] static std::optional<std::string> token() {
        auto value = orvane::testing::test_database_token();
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
    Connection& conn() { return *session_.connection; }
    // First column of the first row, as text. A number or blob gives "<other>", so queries here
    // must select text; the markers make an unexpected result visible in the comparison instead of
    // ending the test.
    std::string text(const std::string& sql) {
        auto rows = conn().query(sql);
        EXPECT_TRUE(rows) << rows.error();
        if (!rows || !(*rows)->step().value_or(false)) return "<no row>";
        auto value = (*rows)->column_value(0);
        return value.is_null() ? "NULL" : value.if_text() ? *value.if_text() : "<other>";
    }
    // Fills in the two ids and leaves the six optional fields empty; a test sets those it needs.
    AnalysisCorrectionRequest request(const std::string& video = "vid-a") {
        return {video, "run-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }

    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
    testing::FakeClock clock_;
    CorrectionClocks clocks_;
    std::int64_t now_ms_ = 1'700'000'000'123;
};

TEST_F(CorrectionsTest, CreateStoresPendingRowAndSameMillisecondTakesTheNext) {
    AnalysisCorrectionRequest full = request();
    full.requested_downsample_fps = 12.5;
    full.requested_downscale_height = 360;
    full.wrong_notes = "  missed the flip ";
    full.prompt_profile_json = "{\"video\": \"p\"}";
    auto first = create_analysis_correction(db(), token(), full, clocks_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "corr-1700000000123");
    auto second = create_analysis_correction(db(), token(), request(), clocks_);
    ASSERT_TRUE(second) << second.error();
    // The id for ...123 is taken, so the next number is used. The fake clock records no wait: the
    // id is counted up rather than delayed until time moves on.
    EXPECT_EQ(*second, "corr-1700000000124");

    auto listed = list_analysis_corrections_for_video(db(), token(), "vid-a", 50);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    const AnalysisCorrection& row = (*listed)[1];  // same second: the greater id first
    EXPECT_EQ((*listed)[0].correction_id, "corr-1700000000124");
    EXPECT_EQ(row.status, "pending");
    // Whole seconds: 1700000000123 ms is cut to 1700000000. Both rows share this value, which
    // leaves their ids to decide the order.
    EXPECT_EQ(row.created_at, "1700000000");
    EXPECT_EQ(row.requested_downsample_fps, 12.5);
    EXPECT_EQ(row.requested_downscale_height, 360);
    // Notes are stored with their spaces as given, unlike the error text in the next test, which
    // is trimmed.
    EXPECT_EQ(row.wrong_notes, "  missed the flip ");
    EXPECT_EQ(row.expected_notes, std::nullopt);
    EXPECT_EQ(row.prompt_profile_json, "{\"video\": \"p\"}");
    EXPECT_EQ(row.completed_at, std::nullopt);
    EXPECT_TRUE(row.event_kind_deltas.empty());
    EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(CorrectionsTest, MarksOverwriteEachOther) {
    const std::string id = create_analysis_correction(db(), token(), request(), clocks_).value();
    ASSERT_TRUE(mark_analysis_correction_failed(db(), token(), id, "\n provider timed out \t", clocks_));
    EXPECT_EQ(text("SELECT status || '|' || error_text FROM analysis_corrections"), "failed|provider timed out");
    // Success after failure is allowed, and it clears the old error text.
    ASSERT_TRUE(mark_analysis_correction_success(db(), token(), id, "run-2", clocks_));
    EXPECT_EQ(text("SELECT status || '|' || reanalysis_run_id FROM analysis_corrections"), "success|run-2");
    EXPECT_EQ(text("SELECT error_text FROM analysis_corrections"), "NULL");
    // A blank reason is trimmed to an empty text, not NULL; with NULL the joined query below would
    // give NULL as a whole. The run id from the earlier success stays.
    ASSERT_TRUE(mark_analysis_correction_failed(db(), token(), id, "   ", clocks_));
    EXPECT_EQ(text("SELECT status || '|' || reanalysis_run_id || '|[' || error_text || ']' FROM analysis_corrections"),
              "failed|run-2|[]");
    EXPECT_EQ(text("SELECT completed_at FROM analysis_corrections"), "1700000000");
    // An unknown id changes no row and still counts as success, so the result does not tell a
    // caller whether the record exists.
    EXPECT_TRUE(mark_analysis_correction_success(db(), token(), "corr-none", "run-3", clocks_));
}

TEST_F(CorrectionsTest, AWriterLockedOutRetriesThreeTimesThenReportsTheLock) {
    if (orvane::testing::remote_test_database()) GTEST_SKIP() << "holds a local SQLite write lock";
    // A database in rollback-journal mode, its write lock held by another connection.
    ASSERT_TRUE(conn().execute_batch("PRAGMA journal_mode = DELETE"));
    auto holder = open_session(db(), token());
    ASSERT_TRUE(holder) << holder.error();
    // IMMEDIATE takes the write lock at once, without any statement that writes.
    ASSERT_TRUE(holder->connection->execute_batch("BEGIN IMMEDIATE"));

    auto created = create_analysis_correction(db(), token(), request(), clocks_);
    ASSERT_FALSE(created);
    // The file was put back to rollback-journal mode, so the new connection has to switch it to
    // WAL, and that step already meets the lock.
    EXPECT_EQ(created.error(), "Failed reading WAL mode pragma result: database is locked");
    // Three attempts have two waits between them, the second twice as long; no wait follows the
    // last failure.
    EXPECT_EQ(clock_.sleeps(), (std::vector<milliseconds>{milliseconds(75), milliseconds(150)}));

    // Released during the first wait, the second attempt goes through.
    testing::FakeClock releasing;
    // Commits from inside the fake wait, so the lock is gone exactly when the second attempt
    // starts, with no thread or real delay.
    releasing.on_sleep = [&](milliseconds) { (void)holder->connection->execute_batch("COMMIT"); };
    // A copy keeps the fixed wall clock and swaps the waits alone.
    CorrectionClocks clocks = clocks_;
    clocks.waits = &releasing;
    auto retried = create_analysis_correction(db(), token(), request(), clocks);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(releasing.sleeps(), std::vector<milliseconds>{milliseconds(75)});
}

TEST_F(CorrectionsTest, BusyStatementErrorsAreRetriedAndOthersAreNot) {
    // Refuses two updates, then lets them pass: n goes 0 to 1, 1 to 2, and at 2 the WHEN clause is
    // false. RAISE(FAIL) keeps the counter change made before it; ABORT would undo it and the
    // trigger would refuse forever.
    ASSERT_TRUE(conn().execute_batch(
        "CREATE TABLE tries (n INTEGER); INSERT INTO tries VALUES (0);"
        "CREATE TRIGGER busy BEFORE UPDATE ON analysis_corrections WHEN (SELECT n FROM tries) < 2 "
        "BEGIN UPDATE tries SET n = n + 1; SELECT RAISE(FAIL, 'database is locked'); END;"
        "INSERT INTO analysis_corrections (correction_id, video_id, original_run_id, status, created_at) "
        "VALUES ('corr-1', 'vid-a', 'run-1', 'pending', '1')"));
    ASSERT_TRUE(mark_analysis_correction_success(db(), token(), "corr-1", "run-2", clocks_));
    EXPECT_EQ(clock_.sleeps(), (std::vector<milliseconds>{milliseconds(75), milliseconds(150)}));
    EXPECT_EQ(text("SELECT status FROM analysis_corrections"), "success");

    // The first trigger stays in place but is spent, as n is 2, so this one alone decides the
    // outcome.
    ASSERT_TRUE(conn().execute_batch("CREATE TRIGGER broken BEFORE UPDATE ON analysis_corrections "
                                     "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
    auto failed = mark_analysis_correction_failed(db(), token(), "corr-1", "x", clocks_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed updating analysis_corrections failure row: disk I/O error");
    // Still the two waits from before: the disk error was returned after a single attempt.
    EXPECT_EQ(clock_.sleeps().size(), 2u);
}

TEST_F(CorrectionsTest, ListingOrdersLimitsAndComparesEventKinds) {
    // The data covers the edge cases: ' run-2 ' with spaces, a blank run id, 'flip' beside 'Flip',
    // a blank event key, and another video that also has a run-2.
    ASSERT_TRUE(conn().execute_batch(
        "INSERT INTO analysis_corrections (correction_id, video_id, original_run_id, reanalysis_run_id, status, "
        "created_at) VALUES ('corr-3', 'vid-a', 'run-1', ' run-2 ', 'success', '999'),"
        "('corr-2', 'vid-a', 'run-1', '  ', 'success', '1000'), ('corr-1', 'vid-a', 'run-1', 'run-2', 'success', '5'),"
        "('corr-9', 'vid-b', 'run-1', NULL, 'pending', '1');"
        "INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES "
        "('vid-a', 'run-1', 0, 'flip'), ('vid-a', 'run-1', 1, 'Flip'), ('vid-a', 'run-1', 2, 'roll'),"
        "('vid-a', 'run-1', 3, '   '), ('vid-a', 'run-2', 0, 'roll'), ('vid-a', 'run-2', 1, 'roll'),"
        "('vid-b', 'run-2', 0, 'dive')"));
    auto listed = list_analysis_corrections_for_video(db(), token(), "vid-a", 50);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].correction_id, "corr-2");  // 1000 sorts above 999 as a number
    EXPECT_TRUE((*listed)[0].event_kind_deltas.empty());
    EXPECT_EQ((*listed)[1].correction_id, "corr-3");
    // 'flip' and 'Flip' count as one kind, giving 2 against 0, and 'roll' is 1 against 2. The
    // blank key is dropped, and vid-b's 'dive' does not appear because events are matched by video
    // as well as run.
    const std::vector<EventKindDelta> expected = {{"flip", 2, 0}, {"roll", 1, 2}};
    EXPECT_EQ((*listed)[1].event_kind_deltas, expected);
    EXPECT_EQ((*listed)[2].event_kind_deltas, expected);

    // A limit of 0 is raised to 1.
    EXPECT_EQ(list_analysis_corrections_for_video(db(), token(), "vid-a", 0).value().size(), 1u);
    // This value does not fit SQLite's signed 64-bit integers; the call must still succeed and
    // return the three rows.
    EXPECT_EQ(list_analysis_corrections_for_video(db(), token(), "vid-a",
                                                  std::numeric_limits<std::uint64_t>::max())
                  .value()
                  .size(),
              3u);

    // SQLite lets a blob into a text column, so the row can be stored but its status cannot be
    // read as text. The whole listing then fails instead of leaving the row out.
    ASSERT_TRUE(conn().execute_batch("UPDATE analysis_corrections SET status = X'00' WHERE correction_id = 'corr-9'"));
    auto broken = list_analysis_corrections_for_video(db(), token(), "vid-b", 50);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("Failed reading status: ", 0), 0u) << broken.error();
}

TEST(EventKindDeltasTest, SortsByOriginalThenReanalysisThenKind) {
    // The original count sorts first, larger ones ahead: 3, 1, 0. That puts b before c on its 1
    // against 0. A kind found in one run alone gets 0 for the other.
    const std::vector<EventKindDelta> expected = {{"a", 3, 0}, {"b", 1, 4}, {"c", 0, 2}};
    EXPECT_EQ(build_event_kind_deltas({{"a", 3}, {"b", 1}}, {{"b", 4}, {"c", 2}}), expected);
    // roll and roll_x tie on both counts, so the name decides, in ascending order; z comes last
    // with an original count of 0.
    const std::vector<EventKindDelta> ties = {{"roll", 1, 1}, {"roll_x", 1, 1}, {"z", 0, 1}};
    EXPECT_EQ(build_event_kind_deltas({{"roll_x", 1}, {"roll", 1}}, {{"roll", 1}, {"roll_x", 1}, {"z", 1}}), ties);
    EXPECT_TRUE(build_event_kind_deltas({}, {}).empty());
}

}  // namespace
}  // namespace orvane::processor::persistence
