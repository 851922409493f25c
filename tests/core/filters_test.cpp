/*
 * Pins down the SQL text that library filters are turned into, and the normalisation of the values
 * that go into it. Most tests compare whole strings, so a change of spacing or order in a builder
 * shows up here even when the query means the same. Only the normalisation test runs SQL, in an
 * in-memory database, to hold the C++ and SQL forms together. The last test puts the pieces
 * together: filter conditions and a required predicate inside the query that ranks each video's
 * runs.
 */
#include "core/filters.hpp"

#include <gtest/gtest.h>

#include "core/service.hpp"
#include "processor/persistence/database.hpp"

namespace orvane::core::filters {
namespace {

// The drone filter compares the SQL form over the stored name with the C++
// form of the chosen one: both must give the same key for every name.
TEST(NormalizeFilterValueTest, CppAndSqlFoldSeparatorsAndAsciiCaseAlike) {
    struct Case {
        std::string input;
        // Empty when the input holds nothing but separators, in which case there is no key to
        // filter by.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"  DJI__Avata-2  ", "dji avata 2"},
        {"---", std::nullopt},
        {"_", std::nullopt},
        {"", std::nullopt},
        {"ÄRO", "Äro"},  // only ASCII letters are lowered
        {"Five\t33", "five 33"},
        {"Five\n33\r\n", "five 33"},
        {"Five\v\f33", "five 33"},
        {"Five" + std::string(40, ' ') + "33", "five 33"},
        {"Five \t \n _-_ 33", "five 33"},
        {"a \u00a0_- b", "a b"},
        {"\u3000Quad\u3000Racer", "quad racer"},
        {"Quad\u2003Racer", "quad\u2003racer"},  // other Unicode spaces are part of the name
        {"<tab>\t<lf>\n", "<tab> <lf>"},
    };
    auto session = processor::persistence::open_session(":memory:", std::nullopt);
    ASSERT_TRUE(session) << session.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_filter_value(c.input), c.want);
        // The bound parameter takes the place of a column name, so no table is needed and the
        // input reaches SQLite without quoting.
        auto row = session->connection->query("SELECT " + normalized_sql_expr("?1"), {c.input});
        ASSERT_TRUE(row) << row.error();
        ASSERT_TRUE((*row)->step().value_or(false));
        // SQL has no counterpart to nullopt and gives an empty string instead. The "<error>"
        // fallback keeps a NULL result from passing as that empty string.
        EXPECT_EQ((*row)->read_text(0).value_or("<error>"), c.want.value_or(""));
    }
}

TEST(NormalizeListsTest, SortAndDropDuplicatesAndBlanks) {
    // Vtx types are trimmed and lowered but keep their underscore, unlike drone names below, where
    // "Quad_A" and "quad a" become one key.
    EXPECT_EQ(normalize_vtx_types({"Analog", " analog", "", "DIGITAL_DJI"}),
              (std::vector<std::string>{"analog", "digital_dji"}));
    EXPECT_EQ(normalize_drone_names({"Quad_A", "quad a", "  ", "Bee"}), (std::vector<std::string>{"bee", "quad a"}));
}

TEST(QuoteSqlLiteralTest, DoublesQuotesAndRefusesNul) {
    EXPECT_EQ(quote_sql_literal("o'brien").value(), "'o''brien'");
    EXPECT_EQ(quote_sql_literal("").value(), "''");
    // The explicit length 3 is needed: built from the bare literal, the view would end at the NUL
    // and hold only "a".
    EXPECT_FALSE(quote_sql_literal(std::string_view("a\0b", 3)));
    // One refused value fails the whole clause; it is not dropped from the list, which would
    // quietly change what is selected.
    EXPECT_FALSE(build_in_clause("x", {"ok", std::string("a\0b", 3)}));
    EXPECT_FALSE(build_video_run_key_predicate("vo", {{std::string("v\0", 2), "r"}}));
}

TEST(RangeClauseTest, InclusiveBoundsInBothForms) {
    // A missing bound leaves out its comparison. The leading AND lets the text follow an existing
    // condition, and the parentheses keep a compound expression in one piece.
    EXPECT_EQ(build_range_and_clause("rt.run_ts", std::nullopt, 1700000000), " AND (rt.run_ts) <= 1700000000");
    EXPECT_EQ(build_range_and_clause("rt.run_ts", std::nullopt, std::nullopt), "");
    EXPECT_EQ(build_range_and_clause("t", -5, 10), " AND (t) >= -5 AND (t) <= 10");
    EXPECT_EQ(build_range_where_clause("t", 1, 2), "WHERE (t) >= 1 AND (t) <= 2");
    EXPECT_EQ(build_range_where_clause("t", std::nullopt, std::nullopt), "");
}

// Runs of spaces collapse without a loop. Every separator first becomes a space, which frees tab
// and line feed as markers. Each space then becomes the pair tab, line feed; where two pairs meet,
// the line feed and tab between them are removed, and the one pair left turns back into a space.
// Two spaces give tab, line feed, tab, line feed, then tab, line feed, then one space.
const std::string kDroneExpr =
    "lower(trim(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace(replace("
    "COALESCE(vo.drone_name, ''), '_', ' '), '-', ' '), char(9), ' '), char(10), ' '), char(11), ' '), char(12), "
    "' '), char(13), ' '), char(160), ' '), char(12288), ' '), ' ', char(9) || char(10)), char(10) || char(9), ''), "
    "char(9) || char(10), ' ')))";

TEST(FilterWhereClauseTest, GoldenTextPerDimension) {
    EXPECT_EQ(build_filter_where_clause({}, {}, {}, {}).value(), "");
    EXPECT_EQ(build_filter_where_clause({"O'Brien"}, {}, {}, {}).value(), " WHERE " + kDroneExpr + " IN ('o''brien')");
    // Dimensions are joined by OR, so a run passes when any one of them matches. Objects live in
    // their own table and are tied to the same video and run, not just to the video.
    EXPECT_EQ(build_filter_where_clause({}, {"Analog"}, {"Big Tree", "cat"}, {}).value(),
              " WHERE lower(trim(COALESCE(vo.vtx_type, ''))) IN ('analog') OR EXISTS (SELECT 1 FROM "
              "run_object_extractions roe WHERE roe.video_id = vo.video_id AND roe.run_id = vo.run_id AND "
              "lower(trim(COALESCE(roe.object_key, ''))) IN ('big tree', 'cat'))");
    EXPECT_EQ(build_filter_where_clause({}, {}, {}, {"Field"}).value(),
              " WHERE EXISTS (SELECT 1 FROM run_location_extractions rle WHERE rle.video_id = vo.video_id AND "
              "rle.run_id = vo.run_id AND lower(trim(COALESCE(rle.location_key, ''))) IN ('field'))");
    // A drone list that normalises to nothing filters nothing.
    EXPECT_EQ(build_filter_where_clause({"--", " "}, {}, {}, {}).value(), "");
}

TEST(RequiredWhereClauseTest, GroupsTheOrJoinedConditions) {
    EXPECT_EQ(append_required_where_clause("", std::nullopt), "");
    EXPECT_EQ(append_required_where_clause(" WHERE a", std::nullopt), " WHERE a");
    EXPECT_EQ(append_required_where_clause("", std::string("p")), " WHERE p");
    // AND binds tighter than OR. Without the parentheses, a row matching a would pass without
    // meeting p.
    EXPECT_EQ(append_required_where_clause(" WHERE a OR b", std::string("p")), " WHERE (a OR b) AND p");
}

TEST(VideoRunKeyPredicateTest, OneRowValueListWithBlankHalvesSkipped) {
    // Both pairs lack a half and are skipped. That leaves no predicate at all, which is a success
    // holding nullopt and not an error.
    EXPECT_EQ(build_video_run_key_predicate("vo", {{" ", "run-1"}, {"vid-1", ""}}).value(), std::nullopt);
    EXPECT_EQ(build_video_run_key_predicate("vo", {{" vid-1 ", "run-1"}, {"o'b", "run-2"}}).value(),
              "(vo.video_id, vo.run_id) IN (VALUES ('vid-1', 'run-1'), ('o''b', 'run-2'))");
}

TEST(LatestRunsCteTest, GoldenTextWithFiltersAndRequiredPredicate) {
    // Digit-only text is read as seconds and the rest goes through strftime, which gives NULL for
    // unreadable text; the COALESCE around it makes that 0. The test against '' is needed because
    // an empty text holds no non-digit either.
    const std::string c =
        "CASE WHEN trim(vo.created_at) <> '' AND trim(vo.created_at) NOT GLOB '*[^0-9]*' THEN "
        "CAST(trim(vo.created_at) AS INTEGER) ELSE CAST(strftime('%s', vo.created_at) AS INTEGER) END";
    EXPECT_EQ(service::latest_runs_cte_sql_with_required_predicate({}, {}, {}, {}, std::nullopt).value(),
              "WITH latest_runs AS (SELECT video_id, run_id FROM (SELECT vo.video_id, vo.run_id, ROW_NUMBER() OVER ( "
              "PARTITION BY vo.video_id ORDER BY COALESCE(" +
                  c + ", 0) DESC, vo.run_id DESC ) AS rn FROM video_outputs vo) ranked WHERE rn = 1 )");
    // The conditions sit inside the ranked query, before ROW_NUMBER is applied. So the result is
    // the newest run among those that match, not the newest run if it happens to match.
    EXPECT_EQ(service::latest_runs_cte_sql_with_required_predicate({"X"}, {"analog"}, {}, {}, std::string("P"))
                  .value(),
              "WITH latest_runs AS (SELECT video_id, run_id FROM (SELECT vo.video_id, vo.run_id, ROW_NUMBER() OVER ( "
              "PARTITION BY vo.video_id ORDER BY COALESCE(" +
                  c + ", 0) DESC, vo.run_id DESC ) AS rn FROM video_outputs vo WHERE (" + kDroneExpr +
                  " IN ('x') OR lower(trim(COALESCE(vo.vtx_type, ''))) IN ('analog')) AND P) ranked WHERE rn = 1 )");
}

}  // namespace
}  // namespace orvane::core::filters
