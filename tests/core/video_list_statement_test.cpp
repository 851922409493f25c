// The video list statement against the plain grouped statement it replaced:
// both must give the same rows in the same order on awkward libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter_canonicalization.hpp"
#include "core/filters.hpp"
#include "core/service.hpp"
#include "library_fixture.hpp"

namespace orvane::core::service {
namespace {

// The fixture rebuilds the list with one plain grouped statement and reads it through the same row
// reader as the list under test. Whole vectors are then compared, so a wrong field, an extra row
// or a changed order each fail. Both sides resolve their column expressions from the tables
// present at that moment, so a test may drop or replace tables between two comparisons.
class VideoListStatementTest : public testing::LibraryFixture {
protected:
    //! The former statement: every event of the latest run joined, then grouped per run.
    std::string reference_sql(const LibraryFilterSelection& selection, const std::string& outer_where,
                              const std::string& tail) {
        // A column that cannot be resolved becomes the SQL literal NULL, so the statement keeps
        // its full column list on tables without the optional columns.
        auto or_null = [](Result<std::string> probed) { return probed ? std::move(*probed) : std::string("NULL"); };
        auto latest_runs = filter_canonicalization::resolve_canonical_aliases(db(), selection);
        // This only records a failure and goes on. The text then falls back to an empty string,
        // the statement starts with a comma, and the read below cannot succeed either.
        EXPECT_TRUE(latest_runs) << latest_runs.error();
        auto inner = resolve_run_timestamp_expr(db());
        // Each event time is cast before MIN, so fractions are cut off and unreadable text counts
        // as 0, while NULL times are ignored. Only when no event has a time does COALESCE reach
        // the run's own time. For v-a's run r2 the times 1700000250.7, 1700000300 and the text
        // 1700000240.9 give 1700000240.
        const std::string t = "COALESCE(MIN(CAST(ret.absolute_event_ts AS INTEGER)), " +
                              (inner ? *inner : std::string("CAST(vo.created_at AS INTEGER)")) + ")";
        const std::string s = or_null(resolve_video_summary_column(db()));
        const std::string k = or_null(resolve_keyframe_timestamp_column(db()));
        const std::string h = or_null(resolve_thumbnail_expr(db()));
        const std::string d = or_null(resolve_video_duration_column(db(), "vo"));
        auto videos = table_exists(db(), "videos");
        const bool with_videos = videos && *videos;
        // The text continues the WITH clause that defines latest_runs. The left join keeps runs
        // without events, and grouping folds the joined events back into one row per run. Every
        // selected run column is also a grouping key, so identical duplicate rows merge while rows
        // that differ in one of them stay apart.
        std::string sql = latest_runs.value_or("") + ", run_times AS ( SELECT vo.video_id, vo.run_id, " + t +
                          " AS run_ts, vo.drone_name, " + s + " AS video_summary, trim(" + k +
                          ") AS keyframe_timestamp, trim(" + h + ") AS thumbnail_uri, vo.vtx_type, " + d +
                          " AS video_duration_seconds FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = "
                          "vo.video_id AND lr.run_id = vo.run_id LEFT JOIN run_event_extractions ret ON ret.video_id "
                          "= vo.video_id AND ret.run_id = vo.run_id GROUP BY vo.video_id, vo.run_id, vo.drone_name, " +
                          s + ", " + k + ", " + h + ", vo.vtx_type, " + d + " ) SELECT rt.video_id, rt.run_id, ";
        // A library without the videos table, or a run without a row in it, is listed under its
        // video id and has no path. COALESCE replaces only NULL, so an empty stored name passes
        // through.
        sql += with_videos ? "COALESCE(v.input_file_name, rt.video_id) AS input_file_name, v.input_path AS input_path, "
                           : "rt.video_id AS input_file_name, NULL AS input_path, ";
        sql += "trim(rt.drone_name) AS drone_name, trim(rt.video_summary) AS video_summary, trim(rt.keyframe_timestamp) "
               "AS keyframe_timestamp, trim(rt.thumbnail_uri) AS thumbnail_uri, trim(rt.vtx_type) AS vtx_type, "
               "CAST(rt.run_ts AS INTEGER) AS run_ts, CAST(rt.video_duration_seconds AS REAL) AS "
               "video_duration_seconds FROM run_times rt";
        if (with_videos) sql += " LEFT JOIN videos v ON v.video_id = rt.video_id";
        // SQLite treats NULL as the smallest value, so runs without a time come last in the
        // descending order. The two ids settle equal times and make the order strict enough to
        // compare row by row.
        return sql + " " + outer_where + " ORDER BY rt.run_ts DESC, rt.video_id, rt.run_id" + tail;
    }

    std::vector<VideoRunRow> reference_rows(const std::string& sql, std::initializer_list<Value> params = {}) {
        return read_rows(sql, read_video_run_row, params);
    }

    // The range goes on the outer statement, where the run time has already been computed from the
    // events. It therefore tests the chosen run and cannot bring back an older run of the same
    // video.
    void expect_same_list(const LibraryFilterSelection& selection, const std::string& label) {
        const std::string range = filters::build_range_and_clause("rt.run_ts", selection.range_start, selection.range_end);
        // The range clause is appended as further AND terms, so the always-true condition gives it
        // something to follow and still reads correctly when no bound is set.
        const auto expected = reference_rows(reference_sql(selection, "WHERE 1 = 1" + range, ""));
        auto rows = fetch_filtered_videos(location(), selection);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, expected) << label;
        // Two empty lists would compare equal and prove nothing, so each selection must match at
        // least one run.
        EXPECT_FALSE(expected.empty()) << label;
    }

    // A key matches either the label of the run's bucket or the run's exact second in UTC. Both
    // uses of ?1 take the single bound key, and the limit of 200 rows applies after sorting.
    void expect_same_bucket(ChartBucket bucket, const std::string& key) {
        const std::string where = "WHERE (" + chart_bucket_sql(bucket, "rt.run_ts") +
                                  " = ?1 OR strftime('%Y-%m-%d %H:%M:%S', rt.run_ts, 'unixepoch') = ?1)";
        const auto expected = reference_rows(reference_sql({}, where, " LIMIT 200"), {key});
        auto rows = load_bucket_videos(location(), {}, bucket, key);
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(*rows, expected) << key;
        EXPECT_FALSE(expected.empty()) << key;
    }

    // Each video here holds one difficulty in how a run is chosen, timed or displayed. The tests
    // rely on these exact times and durations, so changing a number can empty a selection or move
    // a run across a range bound.
    void fill_awkward_library() {
        create_library_tables();
        for (const char* id : {"v-a", "v-b", "v-c", "v-d", "v-e", "v-f", "v-g", "v-h"}) {
            add_video(id, std::string("/media/") + id + ".mp4");
        }
        // Several runs; the newest has events with NULL, text and fractional times.
        add_run({.video_id = "v-a", .run_id = "r1", .created_at = "1700000000", .drone_name = "Bee", .duration = 90.0,
                 .thumbnail_uri = "a1.jpg"});
        // This early time belongs to the older run. It serves the later check that a range around
        // it does not list v-a.
        add_event("v-a", "r1", 0, "flip", 1600000000.0);
        add_run({.video_id = "v-a", .run_id = "r2", .created_at = "1700000100", .drone_name = " Bee ",
                 .duration = 95.0, .summary = " Loops ", .thumbnail_uri = " a2.jpg "});
        add_event("v-a", "r2", 0, "flip");
        add_event("v-a", "r2", 1, "roll", 1700000250.7);
        add_event("v-a", "r2", 2, "dive", 1700000300.0);
        // The time is written as text through plain SQL, whereas the helper's calls here pass
        // numbers. It is the smallest time of r2 and so decides the run time, 1700000240 after the
        // cast.
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, absolute_event_ts) VALUES "
             "('v-a', 'r2', 3, 'orbit', '1700000240.9')");
        // Events whose times are all NULL: the run's own time applies.
        add_run({.video_id = "v-b", .run_id = "r1", .created_at = "1700000300", .drone_name = "Wasp",
                 .vtx_type = " Analog ", .duration = 120.0});
        add_event("v-b", "r1", 0, "flip");
        add_event("v-b", "r1", 1, "roll");
        // An unreadable event time casts to 0.
        add_run({.video_id = "v-c", .run_id = "r1", .created_at = "1700000300", .duration = 61.0,
                 .thumbnail_uri = "c.jpg"});
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, absolute_event_ts) VALUES "
             "('v-c', 'r1', 0, 'flip', 'soon')");
        // Equal run times across videos; ties go by video and run id.
        add_run({.video_id = "v-d", .run_id = "r1", .created_at = "1700000300", .drone_name = "Wasp",
                 .duration = 70.0, .thumbnail_uri = "d.jpg"});
        // Both runs of v-e share a creation time, but r2 has an extracted time of 1700000300, the
        // same second as the run times of v-b and v-d.
        add_run({.video_id = "v-e", .run_id = "r2", .created_at = "1700000400", .drone_name = "Bee",
                 .duration = 70.0, .extracted_ts = 1700000300});
        add_run({.video_id = "v-e", .run_id = "r1", .created_at = "1700000400", .drone_name = "Wasp",
                 .duration = 70.0});
        // The newest run is too short; the older one is listed with its events.
        add_run({.video_id = "v-f", .run_id = "r1", .created_at = "2024-05-01T10:00:00Z", .drone_name = "Bee",
                 .duration = 200.0, .thumbnail_uri = "f.jpg"});
        // Two events at the same second must still yield a single row for the run.
        add_event("v-f", "r1", 0, "flip", 1714557000.0);
        add_event("v-f", "r1", 1, "roll", 1714557000.0);
        add_run({.video_id = "v-f", .run_id = "r2", .created_at = "2024-06-01T10:00:00Z", .drone_name = "Wasp",
                 .duration = 10.0});
        add_event("v-f", "r2", 0, "flip", 1717236000.0);
        // No readable time, no events, no duration; a manual key frame hides the thumbnail.
        add_run({.video_id = "v-g", .run_id = "r1", .created_at = "not a time", .extracted_datetime = "garbage",
                 .thumbnail_uri = "g.jpg"});
        // The override for v-d holds only spaces, so it differs from both a real key frame and a
        // missing override, and the two statements must treat it alike.
        exec("INSERT INTO video_manual_overrides (video_id, keyframe_timestamp, updated_at) VALUES ('v-g', '00:03', "
             "'1'), ('v-d', '  ', '1')");
        add_run({.video_id = "v-h", .run_id = "r1", .created_at = "1700000000", .duration = 300.0,
                 .extracted_datetime = "2023-11-14T22:20:00Z", .thumbnail_uri = "  "});
        // Events of a run that is not in the library.
        add_event("v-x", "r1", 0, "flip", 1.0);
        add_object("v-b", "r1", "cat");
    }
};

TEST_F(VideoListStatementTest, GivesTheRowsOfTheGroupedStatement) {
    fill_awkward_library();
    // Without this check the comparison could pass on a path that never uses the per-video
    // selection.
    ASSERT_TRUE(picks_latest_runs_per_video(db()));  // the statements compared here differ
    expect_same_list({}, "unfiltered");
    LibraryFilterSelection drones;
    drones.drone_names = {"wasp"};
    expect_same_list(drones, "drone");
    LibraryFilterSelection objects;
    objects.object_keys = {"cat"};
    objects.vtx_types = {"analog"};
    expect_same_list(objects, "object and vtx");
    LibraryFilterSelection pairs;
    // The pairs mix runs of several kinds: v-a's older run, v-f's run of only 10 seconds, and
    // v-g's run without a time.
    pairs.video_run_keys = {{"v-a", "r1"}, {"v-e", "r2"}, {"v-f", "r2"}, {"v-g", "r1"}};
    expect_same_list(pairs, "pairs");
    LibraryFilterSelection range;
    // Both bounds fall exactly on run times, 1700000240 for v-a and 1714557000 for v-f, so an
    // exclusive comparison on either side would lose a row.
    range.range_start = 1700000240;
    range.range_end = 1714557000;
    expect_same_list(range, "range");
    // v-a's older run has an event here, but its latest run lies outside.
    range.range_start = 0;
    // The list is still not empty, because v-c's unreadable event time counts as 0.
    range.range_end = 1600000001;
    expect_same_list(range, "older run in range");
    // The minimum duration is not part of the selection. At 0 the 10-second run of v-f qualifies
    // and replaces the older one; at 100 v-a, v-c, v-d and v-e drop out, while v-g stays because
    // it has no duration.
    MIN_RUN_DURATION_SECONDS.store(0.0);
    expect_same_list({}, "no minimum");
    MIN_RUN_DURATION_SECONDS.store(100.0);
    expect_same_list({}, "long minimum");
    MIN_RUN_DURATION_SECONDS.store(60.0);
    expect_same_bucket(ChartBucket::Daily, "2023-11-14");
    // This key is 1700000300 written out to the second, the run time shared by v-b and v-d, so it
    // exercises the exact-second half of the condition.
    expect_same_bucket(ChartBucket::Minute, "2023-11-14 22:18:20");

    // From here the reference takes its other branch, with ids as names and NULL paths.
    exec("DROP TABLE videos");
    expect_same_list({}, "without videos");
}

// A list of every latest run reads the file names in one pass over `videos`, apart from the
// list; the names and paths must be the join's, whatever the table holds and in any order.
TEST_F(VideoListStatementTest, NamesReadApartAreTheJoinsNames) {
    create_full_schema();  // the ranked runs, which the list orders itself
    fill_awkward_library();
    // These two checks pin the path under test. If either turned false, the comparisons below
    // would no longer cover names that are read apart.
    ASSERT_TRUE(ranks_latest_runs(db()));
    ASSERT_TRUE(video_names_read_apart(db()));
    exec("DELETE FROM videos WHERE video_id = 'v-c'");  // listed, without a video
    // Blobs, numbers and empty text check that a name read apart is converted just as the joined
    // column is.
    exec("UPDATE videos SET input_file_name = x'412042' WHERE video_id = 'v-d'");
    exec("UPDATE videos SET input_file_name = 12345, input_path = 7.5 WHERE video_id = 'v-e'");
    exec("UPDATE videos SET input_file_name = '', input_path = x'00' WHERE video_id = 'v-h'");
    // None of these rows may name a listed run: a BLOB never equals TEXT in SQLite, v-zz has no
    // run, and V-A differs from v-a in case.
    exec("INSERT INTO videos (video_id, input_path, input_file_name, first_seen_at, last_seen_at) VALUES "
         "(x'762d61', '/blob/id.mp4', 'blob id', '1', '1'), ('v-zz', '/unlisted.mp4', 'unlisted', '1', '1'), "
         "('V-A', '/upper.mp4', 'upper', '1', '1')");
    // v-a's video last in the stored order, the others out of the runs' order.
    exec("DELETE FROM videos WHERE video_id = 'v-a'");
    // The new path differs from the first one, so the comparison also covers the changed value.
    add_video("v-a", "/media/moved/v-a.mp4");
    exec("DELETE FROM videos WHERE video_id = 'v-b'");
    add_video("v-b", "/media/v-b.mp4");
    expect_same_list({}, "odd names");
    MIN_RUN_DURATION_SECONDS.store(0.0);
    expect_same_list({}, "odd names, no minimum");
    MIN_RUN_DURATION_SECONDS.store(60.0);

    // Keys that SQLite compares otherwise than byte for byte are left to the join.
    struct Case {
        const char* table;
        bool apart;
    };
    // Without case folding V-A and v-a are different keys, with it they are one. A column without
    // a declared type does not turn its ids into text, and one without a key may hold an id twice,
    // which a join answers with two rows. The UNIQUE text column has neither problem.
    const Case cases[] = {
        {"CREATE TABLE videos (video_id TEXT PRIMARY KEY COLLATE NOCASE, input_path TEXT, input_file_name TEXT, "
         "first_seen_at TEXT, last_seen_at TEXT)",
         false},
        {"CREATE TABLE videos (video_id PRIMARY KEY, input_path TEXT, input_file_name TEXT, first_seen_at TEXT, "
         "last_seen_at TEXT)",
         false},
        {"CREATE TABLE videos (video_id TEXT, input_path TEXT, input_file_name TEXT, first_seen_at TEXT, "
         "last_seen_at TEXT)",
         false},
        {"CREATE TABLE videos (video_id TEXT UNIQUE, input_path TEXT, input_file_name TEXT, first_seen_at TEXT, "
         "last_seen_at TEXT)",
         true},
    };
    for (const auto& c : cases) {
        exec("DROP TABLE videos");
        exec(c.table);
        // Two ids are in upper case, so they name v-a and v-d only where the key ignores case.
        // Runs such as v-c get no row at all and fall back to their ids.
        for (const char* id : {"V-A", "v-b", "V-D", "v-e", "v-f"}) add_video(id, std::string("/other/") + id + ".mp4");
        EXPECT_EQ(video_names_read_apart(db()), c.apart) << c.table;
        expect_same_list({}, c.table);
    }
}

TEST_F(VideoListStatementTest, DuplicateRunsOfAnUnkeyedTableAreMergedAsBefore) {
    // The table has no key and lacks columns such as the duration, so the reference fills those
    // with NULL.
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, drone_name TEXT, vtx_type TEXT, "
         "thumbnail_uri TEXT)");
    exec(processor::persistence::schema_sql::kCreateRunEventExtractions);
    exec("INSERT INTO video_outputs VALUES ('v-1', 'r1', '1700000000', 'Bee', NULL, 't.jpg'), ('v-1', 'r1', "
         "'1700000000', 'Bee', NULL, 't.jpg'), ('v-2', 'r1', '1700000005', 'Wasp', NULL, NULL), ('v-2', 'r1', "
         "'1700000005', 'Wasp', 'analog', NULL)");
    // Each event joins both copies of v-1's row. The minimum is not affected by the repetition,
    // and the equal copies fold into one group.
    add_event("v-1", "r1", 0, "flip", 1690000000.0);
    add_event("v-1", "r1", 1, "roll", 1690000001.0);
    EXPECT_FALSE(picks_latest_runs_per_video(db()));
    expect_same_list({}, "unkeyed");
    auto rows = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 3u);  // v-2's two rows differ in their VTX type
}

// Only a rowid table keyed by NOT NULL (video_id, run_id) orders each
// video's runs strictly and lets the lookup name the rowid.
TEST_F(VideoListStatementTest, PicksRunsPerVideoOnlyWhereTheKeyAndRowidAllowIt) {
    struct Case {
        const char* table;
        bool per_video;
    };
    // A table WITHOUT ROWID has no rowid to name, and a column called oid takes over one of its
    // aliases. SQLite allows NULL in a primary key of a rowid table unless the columns forbid it.
    // A key that starts with run_id does not keep one video's runs together.
    const Case cases[] = {
        {"CREATE TABLE video_outputs (video_id TEXT NOT NULL, run_id TEXT NOT NULL, created_at TEXT, PRIMARY KEY "
         "(video_id, run_id))",
         true},
        {"CREATE TABLE video_outputs (video_id TEXT NOT NULL, run_id TEXT NOT NULL, created_at TEXT, PRIMARY KEY "
         "(video_id, run_id)) WITHOUT ROWID",
         false},
        {"CREATE TABLE video_outputs (video_id TEXT NOT NULL, run_id TEXT NOT NULL, oid TEXT, PRIMARY KEY "
         "(video_id, run_id))",
         false},
        {"CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, PRIMARY KEY (video_id, run_id))",
         false},
        {"CREATE TABLE video_outputs (video_id TEXT NOT NULL, run_id TEXT NOT NULL, PRIMARY KEY (run_id, video_id))",
         false},
    };
    for (const auto& c : cases) {
        exec("DROP TABLE IF EXISTS video_outputs");
        exec(c.table);
        EXPECT_EQ(picks_latest_runs_per_video(db()), c.per_video) << c.table;
    }
}

}  // namespace
}  // namespace orvane::core::service
