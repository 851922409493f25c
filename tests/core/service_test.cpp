/*
 * Tests the helpers beneath the library queries: converting database values, opening connections,
 * and building SQL expressions that depend on which tables and columns exist. The value tests need
 * no database. The others use the fixture's connection and either create the tables they need or
 * start from an empty file to imitate an older layout. The SQL builders are checked by their exact
 * text, by evaluating them in SQLite, or by the query plan they lead to.
 */
#include "core/service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "library_fixture.hpp"
#include "processor/persistence/schema.hpp"

namespace orvane::core::service {
namespace {

using processor::persistence::Blob;
using testing::LibraryFixture;

// Text must be an optional sign and digits that fit 64 bits, with nothing around them. Reals are
// cut towards zero, so -2.9 gives -2, and a real too large is held at the limit, so 1e30 gives
// INT64_MAX. NaN gives 0 rather than no value.
TEST(ValueConversionTest, IntegersFollowTheStrictTextRules) {
    struct Case {
        Value value;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {Value("42"), 42},
        {Value(" 42"), std::nullopt},
        {Value("+7"), 7},
        {Value("-"), std::nullopt},
        {Value("+-1"), std::nullopt},
        {Value("9223372036854775808"), std::nullopt},  // one above the largest
        {Value("-9223372036854775808"), INT64_MIN},
        {Value("1.5"), std::nullopt},
        {Value(""), std::nullopt},
        {Value(-2.9), -2},
        {Value(1e30), INT64_MAX},
        {Value(std::nan("")), 0},
        {Value(Blob{std::byte{1}}), std::nullopt},
        {Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.want));
        EXPECT_EQ(as_i64(c.value), c.want);
    }
}

// Text to a float accepts exponents and the names of infinity and NaN but, as for integers, no
// leading space. Reals turn into text without an exponent or an empty fraction: 3.0 gives "3" and
// 1e21 is written out in full.
TEST(ValueConversionTest, FloatsAndTexts) {
    EXPECT_EQ(as_f64(Value(3)), 3.0);
    EXPECT_EQ(as_f64(Value("1e3")), 1000.0);
    EXPECT_EQ(as_f64(Value("abc")), std::nullopt);
    EXPECT_EQ(as_f64(Value(" 1")), std::nullopt);
    EXPECT_TRUE(std::isinf(*as_f64(Value("-Infinity"))));
    EXPECT_TRUE(std::isnan(*as_f64(Value("NaN"))));

    EXPECT_EQ(as_string(Value(12.5)), "12.5");
    EXPECT_EQ(as_string(Value(3.0)), "3");
    EXPECT_EQ(as_string(Value(1e21)), "1000000000000000000000");
    EXPECT_EQ(as_string(Value(-5)), "-5");
    EXPECT_EQ(as_string(Value(" x ")), " x ");
    EXPECT_EQ(as_string(Value()), std::nullopt);
}

// The match depends on case and on the word "table", so a missing column stays a real error.
TEST(MissingTableErrorTest, OnlyMissingTablesCount) {
    EXPECT_TRUE(is_missing_table_error("no such table: video_outputs"));
    EXPECT_FALSE(is_missing_table_error("no such column: vo.drone_name"));
    EXPECT_FALSE(is_missing_table_error("No Such Table: x"));
}

TEST_F(LibraryFixture, ConnectDatabaseOpensLocalFilesAndReportsUnreachableRemotes) {
    auto memory = open_connection({":memory:", std::nullopt});
    ASSERT_TRUE(memory) << memory.error();

    // A closed loopback port: the remote backend fails to connect without leaking the token.
    auto remote = open_connection({"http://127.0.0.1:1", std::string("secret")});
    ASSERT_FALSE(remote);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(remote.error().rfind("Failed opening DB connection: ", 0), 0u) << remote.error();
    EXPECT_EQ(remote.error().find("secret"), std::string::npos);

    // SQLite creates a missing file but not a missing folder, so opening fails here.
    auto missing_folder = open_connection({(dir_.path() / "none" / "x.db").string(), std::nullopt});
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), "Failed connecting to database: unable to open database file");
}

TEST_F(LibraryFixture, RunTimestampExpressionReadsDigitsAndIsoTimes) {
    // The parameter stands where a column name would, so one expression can be evaluated on each
    // input without a table.
    const std::string expr = run_timestamp_expr("?1");
    struct Case {
        Value input;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {Value("1700000000"), 1700000000},
        {Value(" 1700000000 "), 1700000000},
        {Value("2024-05-01T10:00:00Z"), 1714557600},
        {Value(""), std::nullopt},
        {Value("yesterday"), std::nullopt},
        {Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto rows = db().query("SELECT " + expr, {c.input});
        ASSERT_TRUE(rows) << rows.error();
        // The SELECT has no FROM and so yields one row for each input; text that cannot be read
        // gives NULL in it, not an error.
        ASSERT_TRUE((*rows)->step().value());
        EXPECT_EQ(as_i64((*rows)->column_value(0)), c.want);
    }
}

// Adds tables and columns one at a time and checks the expression after each step. The order
// matters, since each expectation describes the layout reached so far.
TEST_F(LibraryFixture, ProbesReplaceColumnsThatAnOlderDatabaseLacks) {
    const std::string c = run_timestamp_expr("vo.created_at");
    const std::string d = run_timestamp_expr("vo.extracted_datetime");
    // No table at all: every column is missing.
    EXPECT_EQ(resolve_run_timestamp_expr(db()).value(), c);
    EXPECT_EQ(resolve_video_summary_column(db()).value(), "NULL");
    EXPECT_EQ(resolve_thumbnail_expr(db()).value(), "NULL");
    EXPECT_EQ(build_min_run_duration_predicate(db(), "vo").value(), std::nullopt);

    // Has extracted_ts but neither extracted_datetime nor a duration, so each of them must be left
    // out of the expressions.
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, extracted_ts INTEGER, "
         "thumbnail_uri TEXT)");
    EXPECT_EQ(resolve_run_timestamp_expr(db()).value(), "COALESCE(CAST(vo.extracted_ts AS INTEGER), " + c + ")");
    EXPECT_EQ(resolve_keyframe_timestamp_column(db()).value(), "NULL");
    EXPECT_EQ(resolve_thumbnail_expr(db()).value(), "vo.thumbnail_uri");
    EXPECT_EQ(resolve_video_duration_column(db(), "x").value(), "NULL");
    // The table alone does not change the thumbnail expression; the column keyframe_timestamp has
    // to exist as well.
    exec("CREATE TABLE video_manual_overrides (video_id TEXT)");
    EXPECT_EQ(resolve_thumbnail_expr(db()).value(), "vo.thumbnail_uri");
    exec("ALTER TABLE video_manual_overrides ADD COLUMN keyframe_timestamp TEXT");
    EXPECT_EQ(resolve_thumbnail_expr(db()).value().rfind("CASE WHEN EXISTS ( SELECT 1 FROM video_manual_overrides", 0),
              0u);
    exec("ALTER TABLE video_outputs ADD COLUMN extracted_datetime TEXT");
    // The order in COALESCE is the order of preference: the stored timestamp, then the extracted
    // time, then the creation time.
    EXPECT_EQ(resolve_run_timestamp_expr(db()).value(),
              "COALESCE(CAST(vo.extracted_ts AS INTEGER), " + d + ", " + c + ")");
    // run_event_extractions does not exist here, and that reads as "no such column" rather than as
    // an error.
    EXPECT_FALSE(has_manual_event_id_column(db()).value());
}

// The number is written into the SQL text at each call, so text built earlier keeps the old
// minimum. Whole values appear without a fraction, 60 rather than 60.0. Zero still yields a
// predicate, and NULL durations pass at any minimum.
TEST_F(LibraryFixture, MinimumDurationPredicateUsesTheCurrentValue) {
    create_library_tables();
    EXPECT_EQ(build_min_run_duration_predicate(db(), "vo").value(),
              "(vo.video_duration_seconds IS NULL OR CAST(vo.video_duration_seconds AS REAL) >= 60)");
    MIN_RUN_DURATION_SECONDS.store(12.5);
    EXPECT_EQ(build_min_run_duration_predicate(db(), "t").value(),
              "(t.video_duration_seconds IS NULL OR CAST(t.video_duration_seconds AS REAL) >= 12.5)");
    MIN_RUN_DURATION_SECONDS.store(0.0);
    EXPECT_EQ(build_min_run_duration_predicate(db(), "vo").value(),
              "(vo.video_duration_seconds IS NULL OR CAST(vo.video_duration_seconds AS REAL) >= 0)");
}

TEST_F(LibraryFixture, TableExistsBindsTheName) {
    create_library_tables();
    EXPECT_TRUE(table_exists(db(), "videos").value());
    // Pasted into the SQL, this name would close the quoted text and make the condition true for
    // any row. Bound as a parameter it is just a name that no table has.
    EXPECT_FALSE(table_exists(db(), "videos' OR '1'='1").value());
}

// The latest runs are read from the schema's indexes: all runs in the order
// of the latest-run index (no sort), and a drone selection through the index
// on the normalised drone name. Each index expression has to stay identical
// to the expression the query uses.
TEST_F(LibraryFixture, LatestRunsAreReadThroughTheSchemaIndexes) {
    ASSERT_TRUE(processor::persistence::ensure_run_persistence_schema(db()));
    // Plans the expression with a small SELECT after it and returns the detail of each step on its
    // own line. A failed build is reported and goes on as an empty text.
    auto plan_of_cte = [&](const Result<std::string>& cte) {
        EXPECT_TRUE(cte) << cte.error();
        auto plan = db().query("EXPLAIN QUERY PLAN " + cte.value_or("") + " SELECT video_id, run_id FROM latest_runs");
        EXPECT_TRUE(plan) << plan.error();
        std::string details;
        while (plan) {
            auto row = (*plan)->step();
            if (!row || !*row) break;
            details += as_string((*plan)->column_value(3)).value_or("") + "\n";
        }
        return details;
    };
    auto plan_of = [&](const std::vector<std::string>& drones, const std::optional<std::string>& predicate) {
        return plan_of_cte(latest_runs_cte_sql_with_required_predicate(drones, {}, {}, {}, predicate));
    };
    auto required = build_min_run_duration_predicate(db(), "vo");
    ASSERT_TRUE(required && *required);
    // Both forms have to stay covered by the index. With the predicate this holds only while the
    // index also contains the duration; otherwise SQLite would have to visit the table and the
    // plan would no longer say COVERING.
    for (const auto& predicate : {std::optional<std::string>(), *required}) {
        const std::string details = plan_of({}, predicate);
        EXPECT_NE(details.find("USING COVERING INDEX idx_video_outputs_latest_run"), std::string::npos) << details;
        // SQLite reports a temporary b-tree when it has to sort, so its absence shows that the
        // index already gives the needed order.
        EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
    }
    // The second name contains a quote, which would break the statement if it were pasted in
    // unescaped.
    const std::string drone = plan_of({"Quad A", "o'brien"}, *required);
    EXPECT_NE(drone.find("USING INDEX idx_video_outputs_drone_name_key"), std::string::npos) << drone;

    // Per video: its runs in the index order, and only the videos with an
    // event in a time range (through the event time index) or a run without
    // event times in it (through the indexes of its own time); no walk over
    // every video or run.
    const std::string details = plan_of_cte(latest_runs_per_video_cte_sql(
        {}, {}, {}, {}, *required, videos_possibly_in_range_sql(db(), 1700000000, 1700003600)));
    // These are pieces of SQLite's own plan text, so renaming an index or changing its leading
    // column or expression means updating them here.
    for (const char* index : {"USING COVERING INDEX idx_video_outputs_latest_run (video_id=?)",
                              "INDEX idx_run_event_extractions_event_time (<expr>>? AND <expr><?)",
                              "INDEX idx_video_outputs_extracted_ts (extracted_ts>? AND extracted_ts<?)",
                              "INDEX idx_video_outputs_extracted_ts (extracted_ts>?)",
                              "SCAN vo USING INDEX idx_video_outputs_unread_datetime",
                              "INDEX idx_video_outputs_created_time (<expr>>? AND <expr><?)"}) {
        EXPECT_NE(details.find(index), std::string::npos) << index << "\n" << details;
    }
    std::istringstream lines(details);
    for (std::string line; std::getline(lines, line);) {
        // SCAN means a walk from one end, while SEARCH seeks into the tree. Two scans are allowed:
        // the step reported exactly as "SCAN d", and the walk over the unread_datetime index
        // expected above.
        if (line.starts_with("SCAN ") && line != "SCAN d" && line.find("unread_datetime") == std::string::npos) {
            // Does not stop the loop, so each unwanted scan in the plan is reported in one run.
            ADD_FAILURE() << line << "\n" << details;
        }
    }
}

}  // namespace
}  // namespace orvane::core::service
