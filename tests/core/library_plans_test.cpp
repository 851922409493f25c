// The plans SQLite makes for every statement the library queries run on a
// generated library: none reads the whole of video_outputs where the indexes
// of the latest runs lead to them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/achievements.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "core/service/trends.hpp"
#include "core/service/video_details.hpp"
#include "processor/persistence/database.hpp"
#include "support/fixture_library.hpp"

namespace orvane::core::service {
namespace {

namespace persistence = processor::persistence;

// Every statement the connections of this process start, as SQLite has its text.
std::mutex g_traced_mutex;
// Guarded by g_traced_mutex. It grows with each traced statement until take_traced empties it.
std::vector<std::string> g_traced;

// Trace callback of SQLite. For a statement event the third argument is the prepared statement and
// the fourth its text, or a comment when a trigger's statement starts. The return value is not
// used for statement events, so each path returns 0.
int on_statement(unsigned type, void* /*context*/, void* statement, void* expanded) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* text = static_cast<const char*>(expanded);
    // A trigger's statements come as "-- TRIGGER name".
    if (text != nullptr && std::strncmp(text, "--", 2) == 0) return 0;
    // sqlite3_sql gives the text with its parameters still unbound. Runs of one statement with
    // different values therefore share one text, and that text can be prefixed with EXPLAIN later.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql == nullptr) return 0;
    // The callback runs on whichever thread steps the statement, so appending needs the lock.
    std::lock_guard lock(g_traced_mutex);
    g_traced.emplace_back(sql);
    return 0;
}

// Called by SQLite for each connection as it opens. Any result other than SQLITE_OK would make
// that open fail.
int trace_connection(sqlite3* db, char** /*error*/, const sqlite3_api_routines* /*api*/) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    return SQLITE_OK;
}

// Hands over the statements recorded since the last call and leaves the list empty, both under one
// lock.
std::vector<std::string> take_traced() {
    std::lock_guard lock(g_traced_mutex);
    return std::exchange(g_traced, {});
}

// Runs library queries with tracing on, then examines the bytecode of each recorded statement for
// walks over a whole b-tree of video_outputs. The generated library is shared by the suite and
// only read here.
class LibraryPlansTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Connections opened from here on report their statements.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
        // A fixed `now` keeps the generated library independent of the day the test runs. It falls
        // in May 2026, so the month 2026-01 queried below stays in its past.
        orvane::testing::FixtureLibraryOptions options;
        options.videos = 60;
        options.media_videos = 0;
        options.thumbnails = false;
        options.now = 1'780'000'000;
        auto made = orvane::testing::fixture_library_cached(options);
        ASSERT_TRUE(made) << made.error();
        // Held by pointer because it is made once for the whole suite. It stays null if generation
        // fails, and deleting null in the teardown is harmless.
        library_ = new orvane::testing::FixtureLibrary(std::move(*made));
    }
    static void TearDownTestSuite() {
        // Must get the same function pointer as the registration. Connections already open keep
        // their trace; only later ones go without.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
        delete library_;
        library_ = nullptr;
    }
    void SetUp() override { MIN_RUN_DURATION_SECONDS.store(60.0); }
    void TearDown() override { MIN_RUN_DURATION_SECONDS.store(60.0); }

    static DatabaseLocation location() { return library_->location(); }

    //! The b-trees of video_outputs that hold all of its runs (the table and
    //! its full indexes), by root page; the partial indexes, which hold a
    //! part of them, may be walked whole.
    static std::map<std::int64_t, std::string> whole_run_trees(persistence::Connection& db) {
        // Keyed by root page, because the bytecode names a tree only by that number.
        std::map<std::int64_t, std::string> trees;
        auto rows = db.query(
            "SELECT rootpage, name, sql FROM sqlite_master WHERE tbl_name = 'video_outputs' AND type IN ('table', "
            "'index')");
        EXPECT_TRUE(rows) << rows.error();
        // The condition tests only that the query was prepared and does not change in the loop;
        // the break on an error or the last row ends it.
        while (rows) {
            auto row = (*rows)->step();
            if (!row || !*row) break;
            // SQLite stores no SQL for the indexes it makes itself for PRIMARY KEY and UNIQUE.
            // They read as an empty text and so count as full indexes.
            const std::string sql = as_string((*rows)->column_value(2)).value_or("");
            // A partial index is told by an upper-case WHERE between spaces in its stored
            // definition. One written in another way would be taken for a full index.
            if (sql.find(" WHERE ") != std::string::npos) continue;
            trees[as_i64((*rows)->column_value(0)).value_or(0)] = as_string((*rows)->column_value(1)).value_or("");
        }
        return trees;
    }

    //! The b-trees of `trees` that the statement's program walks from one
    //! end (a cursor opened on it and rewound, or counted) rather than seeks into.
    static std::vector<std::string> full_scans(persistence::Connection& db, const std::string& sql,
                                               const std::map<std::int64_t, std::string>& trees) {
        // Cursor number to the root page it was opened on, filled as the program is read from top
        // to bottom.
        std::map<std::int64_t, std::int64_t> cursor_roots;
        std::vector<std::string> found;
        // EXPLAIN lists the bytecode without running the statement, so its parameters can stay
        // unbound. Column 1 is the opcode and columns 2, 3 and 4 are its operands P1, P2 and P3.
        auto program = db.query("EXPLAIN " + sql);
        EXPECT_TRUE(program) << program.error() << "\n" << sql;
        while (program) {
            auto row = (*program)->step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) break;
            const std::string opcode = as_string((*program)->column_value(1)).value_or("");
            const std::int64_t cursor = as_i64((*program)->column_value(2)).value_or(-1);
            // OpenRead has the cursor in P1, the root page in P2 and the database in P3, where 0
            // is main. The check on P3 matters because root pages of the temp database could have
            // the same numbers.
            if (opcode == "OpenRead" && as_i64((*program)->column_value(4)).value_or(-1) == 0) {
                cursor_roots[cursor] = as_i64((*program)->column_value(3)).value_or(0);
            } else if (opcode == "Rewind" || opcode == "Last" || opcode == "Count") {
                const auto root = cursor_roots.find(cursor);
                // Cursors on temporary structures, such as a materialised subquery, are not opened
                // by OpenRead and have no root here.
                if (root == cursor_roots.end()) continue;
                if (const auto tree = trees.find(root->second); tree != trees.end()) found.push_back(tree->second);
            }
        }
        return found;
    }

    //! The query plan, one line per step, for a failure's message.
    static std::string plan_text(persistence::Connection& db, const std::string& sql) {
        std::string out;
        auto plan = db.query("EXPLAIN QUERY PLAN " + sql);
        while (plan) {
            auto row = (*plan)->step();
            if (!row || !*row) break;
            // Column 3 of EXPLAIN QUERY PLAN is the readable detail of the step.
            out += as_string((*plan)->column_value(3)).value_or("") + "\n";
        }
        return out;
    }

    static orvane::testing::FixtureLibrary* library_;
};

orvane::testing::FixtureLibrary* LibraryPlansTest::library_ = nullptr;

// Turns a Result of any type into a bool and records its error as a failure, so queries with
// different result types fit one std::function<bool()>.
template <class T>
bool succeeded(const Result<T>& result) {
    EXPECT_TRUE(result) << result.error();
    return result.has_value();
}

// First takes real filter values and a run from the library, then builds queries from them. Each
// query is run once to record its statements, and each distinct statement is then planned on a
// separate connection.
TEST_F(LibraryPlansTest, NoLibraryStatementReadsEveryRunWhereTheLatestRunIndexesLead) {
    const DatabaseLocation db = location();
    auto options = fetch_filter_options(db);
    ASSERT_TRUE(options) << options.error();
    // The selections below take the front of these lists, which must not be empty.
    ASSERT_FALSE(options->drone_names.empty());
    ASSERT_FALSE(options->object_keys.empty());
    ASSERT_FALSE(options->location_keys.empty());
    auto all = fetch_filtered_videos(db, {});
    ASSERT_TRUE(all) << all.error();
    ASSERT_GT(all->size(), 10U);
    // A run from the middle of the list, so that the time range ending at it can have runs on both
    // sides. It refers into `all`, which has to outlive the queries.
    const VideoRunRow& picked = (*all)[all->size() / 2];
    const std::int64_t middle = picked.run_ts.value_or(1'770'000'000);

    struct Query {
        const char* label;
        std::function<bool()> run;
        // Stored as the process-wide minimum before the query runs.
        double minimum = 60.0;
    };
    // Captures the selection by value, since the call happens long after the argument is gone.
    const auto list = [&](LibraryFilterSelection selection) {
        return [&db, selection] { return succeeded(fetch_filtered_videos(db, selection)); };
    };
    const std::vector<Query> queries = {
        {"list", list({})},
        {"list without a minimum", list({}), 0.0},
        {"one drone", list({.drone_names = {options->raw_drone_names.back()}})},
        {"a drone group", list({.drone_names = {options->drone_names.front()}})},
        {"vtx and object", list({.vtx_types = {"analog"}, .object_keys = {options->object_keys.front()}})},
        {"location", list({.location_keys = {options->location_keys.front()}})},
        {"time range", list({.range_start = middle - 30 * 86400, .range_end = middle})},
        {"map pairs", list({.video_run_keys = {{picked.video_id, picked.run_id}}})},
        {"bucket", [&] { return succeeded(load_bucket_videos(db, {}, ChartBucket::Monthly, "2026-01")); }},
        {"library rows", [&] { return succeeded(load_processed_files(db)); }},
        {"filter options", [&] { return succeeded(fetch_filter_options(db)); }},
        {"runs series", [&] { return succeeded(load_event_trend(db, {}, std::nullopt, ChartBucket::Daily)); }},
        {"event series",
         [&] {
             bool ok = true;
             // succeeded() stands before `&& ok`, so each key is still queried after one has
             // failed.
             for (const auto& key : options->event_types) {
                 ok = succeeded(load_event_trend(db, {}, key, ChartBucket::Daily)) && ok;
             }
             return ok;
         }},
        {"metric series",
         [&] {
             bool ok = true;
             for (const auto& metric : options->metric_names) {
                 ok = succeeded(fetch_metric_trend(db, {}, metric, MetricAggregate::Average, ChartBucket::Daily)) &&
                      ok;
             }
             return ok;
         }},
        {"details of the latest run",
         [&] { return succeeded(fetch_video_details_with_timeline(db, picked.video_id, std::nullopt, 600)); }},
        {"details of a run",
         [&] { return succeeded(fetch_video_details_with_timeline(db, picked.video_id, picked.run_id, 600)); }},
        {"map", [&] { return succeeded(locations::load_map_video_locations(db, {}, 600)); }},
        {"raw drone examples",
         [&] {
             return succeeded(
                 filter_canonicalization::load_raw_drone_examples(db, options->raw_drone_names.front(), 5));
         }},
        {"achievements overview", [&] { return succeeded(achievements::load_achievement_overview(db)); }},
        {"achievement replays", [&] { return succeeded(achievements::load_achievement_timeline(db, "flip")); }},
    };

    // Opened while tracing is registered, so its own statements are recorded too. The
    // sqlite_master query names video_outputs and would count as a planned statement if the list
    // were not emptied before each query.
    auto session = persistence::open_session(db.url, std::nullopt);
    ASSERT_TRUE(session) << session.error();
    const auto trees = whole_run_trees(*session->connection);
    ASSERT_FALSE(trees.empty());
    for (const Query& query : queries) {
        MIN_RUN_DURATION_SECONDS.store(query.minimum);
        take_traced();
        ASSERT_TRUE(query.run()) << query.label;
        std::set<std::string> planned;
        // The range is a list already taken out of g_traced, so statements recorded while planning
        // cannot change the loop.
        for (const std::string& sql : take_traced()) {
            // A probe that reads no row (LIMIT 0) is planned as a scan all the same.
            if (sql.find("video_outputs") == std::string::npos || sql.ends_with("LIMIT 0") ||
                !planned.insert(sql).second) {
                continue;
            }
            // Planned against the same file, so the root pages in the bytecode match those in
            // `trees`.
            const auto scans = full_scans(*session->connection, sql, trees);
            // The message is built only when the check fails, so scans.front() is never called on
            // an empty list.
            EXPECT_TRUE(scans.empty()) << query.label << " reads all of " << scans.front() << "\n"
                                       << sql << "\n"
                                       << plan_text(*session->connection, sql);
        }
        // Without this a query would pass unnoticed when nothing was recorded for it, for example
        // if tracing stopped working.
        EXPECT_FALSE(planned.empty()) << query.label;
    }
}

}  // namespace
}  // namespace orvane::core::service
