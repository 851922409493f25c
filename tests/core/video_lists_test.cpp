/*
 * Small libraries are built in a test database and read back through the public list calls, which
 * must return the right runs, fields, order and error texts. One fixture holds a hand-made library
 * whose expected rows are written out in the tests. The other gives runs their times in many ways
 * and uses the unbounded list, once its times are confirmed, as the measure for every bounded one.
 * Full and brief lists are checked against each other on the way, as are the locations of single
 * runs against the library-wide map.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "library_fixture.hpp"

namespace orvane::core::service {
namespace {

// The four videos cover a run that is too short, a time taken from events, a tie between runs and
// a run without any time. With the 60-second minimum and no filter, the order is vid-b, vid-a,
// vid-c, vid-d.
class VideoListsTest : public testing::LibraryFixture {
protected:
    // Without the videos table the runs stay the same, which shows what a list does when only the
    // names and paths are gone.
    void fill_library(bool with_videos = true) {
        create_library_tables();
        if (!with_videos) exec("DROP TABLE videos");
        if (with_videos) {
            // The folder names differ in case on purpose. Ignoring case the paths sort a, B, C,
            // while a comparison by bytes would put a last.
            add_video("vid-a", "/media/B/a.mp4");
            add_video("vid-b", "/media/a/b.mp4");
            add_video("vid-c", "/media/C/c.mp4");
        }
        // vid-a: the newer run is too short for a 60-second minimum.
        add_run({.video_id = "vid-a", .run_id = "run-1", .created_at = "1700000000", .drone_name = "Quad_A",
                 .duration = 90.0, .summary = "  Over the field  "});
        add_run({.video_id = "vid-a", .run_id = "run-2", .created_at = "1700001000", .drone_name = "Bee",
                 .duration = 30.0});
        // vid-b: an ISO time, no duration; events decide its run time.
        add_run({.video_id = "vid-b", .run_id = "run-1", .created_at = "2024-05-01T10:00:00Z",
                 .drone_name = "O'Brien", .vtx_type = " Analog "});
        // The later event has the lower index, so taking the first event instead of the earliest
        // would give 1714557000 rather than 1714556000.
        add_event("vid-b", "run-1", 0, "flip", 1714557000.0);
        add_event("vid-b", "run-1", 1, "roll", 1714556000.0);
        // vid-c: equal creation times, the larger run id wins.
        add_run({.video_id = "vid-c", .run_id = "run-1", .created_at = "1600000000", .vtx_type = "digital_dji",
                 .duration = 61.0});
        add_run({.video_id = "vid-c", .run_id = "run-2", .created_at = "1600000000", .drone_name = "  ",
                 .vtx_type = "digital_dji", .duration = 61.0});
        // The object and the location below are stored in different letter case from the filters
        // that look for them.
        add_object("vid-c", "run-2", "Cat");
        add_location("vid-a", "run-1", "field");
        // vid-d: no readable time and no events.
        add_run({.video_id = "vid-d", .run_id = "run-9", .created_at = "not a time", .drone_name = "Bee"});
    }

    //! The listed runs; the briefs of the same selection must be the same runs with the same fields.
    std::vector<std::string> ids(const LibraryFilterSelection& selection) {
        // Both calls get the same selection. Each full row is cut down to the fields of a brief,
        // and the vectors are compared in order, so every test that uses this helper also checks
        // the brief list. If either call fails, the failure is recorded and the result is empty.
        auto rows = fetch_filtered_videos(location(), selection);
        EXPECT_TRUE(rows) << rows.error();
        auto briefs = fetch_filtered_run_briefs(location(), selection);
        EXPECT_TRUE(briefs) << briefs.error();
        std::vector<std::string> out;
        if (rows && briefs) {
            std::vector<VideoRunBrief> projected;
            for (const auto& row : *rows) {
                out.push_back(row.video_id + "/" + row.run_id);
                projected.push_back({row.video_id, row.run_id, row.input_file_name, row.thumbnail_uri, row.run_ts});
            }
            EXPECT_EQ(*briefs, projected);
        }
        return out;
    }
};

// Times run from 1714556000 for vid-b through 1700000000 and 1600000000 down to none for vid-d,
// which puts the run without a time last.
TEST_F(VideoListsTest, ListsTheLatestQualifyingRunOfEachVideoNewestFirst) {
    fill_library();
    auto rows = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 4u);
    const VideoRunRow& b = (*rows)[0];
    EXPECT_EQ(b.video_id, "vid-b");
    EXPECT_EQ(b.run_ts, 1714556000);  // the earliest event, not the creation time
    EXPECT_EQ(b.vtx_type, "Analog");
    EXPECT_EQ(b.input_file_name, "b.mp4");
    EXPECT_EQ(b.input_path, "/media/a/b.mp4");
    // A run without a duration is kept although a minimum is set, since there is nothing to
    // measure against it.
    EXPECT_EQ(b.video_duration_seconds, std::nullopt);

    const VideoRunRow& a = (*rows)[1];
    EXPECT_EQ(a.run_id, "run-1");  // run-2 lasts 30 s, below the minimum
    EXPECT_EQ(a.drone_name, "Quad_A");
    EXPECT_EQ(a.video_summary, "Over the field");
    EXPECT_EQ(a.video_duration_seconds, 90.0);
    EXPECT_EQ(a.run_ts, 1700000000);

    EXPECT_EQ((*rows)[2].video_id + "/" + (*rows)[2].run_id, "vid-c/run-2");
    EXPECT_EQ((*rows)[2].drone_name, std::nullopt);  // blank text
    EXPECT_EQ((*rows)[3].video_id, "vid-d");
    EXPECT_EQ((*rows)[3].run_ts, std::nullopt);
    EXPECT_EQ((*rows)[3].input_file_name, "vid-d");  // no videos row

    MIN_RUN_DURATION_SECONDS.store(0.0);
    // With no minimum the newer run of vid-a qualifies. Its time of 1700001000 is still older than
    // vid-b's, so it stays in second place.
    EXPECT_EQ(ids({})[1], "vid-a/run-2");
    MIN_RUN_DURATION_SECONDS.store(600.0);
    // At 600 seconds only the two runs without a duration remain; the known ones, 90, 30 and 61
    // seconds, all fall short.
    EXPECT_EQ(ids({}), (std::vector<std::string>{"vid-b/run-1", "vid-d/run-9"}));
}

// Drone, object, location and transmitter type widen the list: a run needs to match just one of
// them. The video and run pairs narrow it: a run must be among them as well.
TEST_F(VideoListsTest, DimensionsAreOrJoinedAndTheRequiredPredicateHoldsForAll) {
    fill_library();
    LibraryFilterSelection selection;
    // The stored name Quad_A is found by "quad a", so case and the underscore do not count, and
    // the apostrophe must survive on its way into the statement.
    selection.drone_names = {"quad a", "o'brien"};
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-b/run-1", "vid-a/run-1"}));

    selection.drone_names = {"bee"};
    selection.object_keys = {" CAT "};
    // vid-a's Bee run is too short; vid-d has Bee; vid-c matches by object.
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-c/run-2", "vid-d/run-9"}));

    // vid-d still matches the drone but is not among the pairs, and vid-a's run-2 is among them
    // but too short. Only vid-c passes both tests.
    selection.video_run_keys = {{"vid-c", "run-2"}, {"vid-a", "run-2"}};
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-c/run-2"}));

    LibraryFilterSelection by_location;
    // Each run matches through one dimension only, vid-a by its location and vid-b by its
    // transmitter type.
    by_location.location_keys = {"Field"};
    by_location.vtx_types = {"ANALOG"};
    EXPECT_EQ(ids(by_location), (std::vector<std::string>{"vid-b/run-1", "vid-a/run-1"}));

    LibraryFilterSelection sentinel;
    // A pair that names no run is still a filter, so the list is empty rather than unfiltered.
    sentinel.video_run_keys = {{"__orvane_no_map_position_match__", "__orvane_no_map_position_match__"}};
    EXPECT_TRUE(ids(sentinel).empty());
    LibraryFilterSelection blank_keys;
    // A pair with a blank id is dropped instead. No pairs are left, which means no filter, and all
    // four videos are listed.
    blank_keys.video_run_keys = {{" ", "run-1"}};
    EXPECT_EQ(ids(blank_keys).size(), 4u);
}

// Both bounds are inclusive. With start and end at 1700000000, the run at exactly that second is
// the only one left.
TEST_F(VideoListsTest, TimeBoundsApplyToTheChosenRun) {
    fill_library();
    LibraryFilterSelection selection;
    selection.range_start = 1700000000;
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-b/run-1", "vid-a/run-1"}));
    selection.range_end = 1700000000;
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-a/run-1"}));
}

// SQLite limits how deeply an expression may nest, by default to 1000 levels, and a chain of one
// OR per pair would go past that. The pair that matches comes last, so a list cut short would also
// be noticed.
TEST_F(VideoListsTest, FiveThousandRunKeysStayWithinTheExpressionDepth) {
    fill_library();
    LibraryFilterSelection selection;
    for (int index = 0; index < 5000; ++index) {
        selection.video_run_keys.emplace_back("vid-x" + std::to_string(index), "run-" + std::to_string(index));
    }
    selection.video_run_keys.emplace_back("vid-d", "run-9");
    EXPECT_EQ(ids(selection), (std::vector<std::string>{"vid-d/run-9"}));
}

TEST_F(VideoListsTest, OldAndEmptyDatabasesGiveRowsOrEmptyLists) {
    // No table exists yet at this point, and a database without a library counts as empty, not as
    // an error.
    EXPECT_TRUE(ids({}).empty());
    LibraryFilterSelection drones;
    drones.drone_names = {"Bee"};
    EXPECT_TRUE(ids(drones).empty());
    auto files = load_processed_files(location());
    ASSERT_TRUE(files) << files.error();
    EXPECT_TRUE(files->empty());
    auto bucket = load_bucket_videos(location(), {}, ChartBucket::Daily, "2024-05-01");
    ASSERT_TRUE(bucket) << bucket.error();
    EXPECT_TRUE(bucket->empty());

    // The filtered list can do without the videos table and shows ids as names. The processed
    // files cannot, as the check below expects an error from the same library.
    fill_library(/*with_videos=*/false);
    auto rows = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].input_file_name, "vid-b");
    EXPECT_EQ((*rows)[0].input_path, std::nullopt);
    // A library that holds runs but lost a table its list reads is broken, not empty.
    files = load_processed_files(location());
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "Failed querying processed files: no such table: videos");
}

// The message keeps SQLite's own text after a prefix that tells which list failed, so both parts
// belong to the expected result.
TEST_F(VideoListsTest, ALibraryMissingATableItsListsReadFailsWithTheDatabasesWords) {
    fill_library();
    exec("DROP TABLE run_event_extractions");
    auto files = load_processed_files(location());
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "Failed querying processed files: no such table: run_event_extractions");
    auto rows = fetch_filtered_videos(location(), {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Failed querying filtered videos: no such table: run_event_extractions");
}

TEST_F(VideoListsTest, OlderVideoOutputsWithoutOptionalColumns) {
    // The table has neither a key nor the thumbnail, summary and duration columns, and no videos
    // table is created beside it.
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, drone_name TEXT, vtx_type TEXT)");
    exec(processor::persistence::schema_sql::kCreateRunEventExtractions);
    // The second id is a BLOB, not text. It is read as "unknown", and the file name, which falls
    // back to the id, reads the same. Its run is one second newer and therefore comes first.
    exec("INSERT INTO video_outputs VALUES ('vid-1', 'run-1', '1700000000', ' Bee ', NULL), (X'00', 'run-2', "
         "'1700000001', NULL, NULL)");
    auto rows = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].video_id, "unknown");
    EXPECT_EQ((*rows)[0].input_file_name, "unknown");
    EXPECT_EQ((*rows)[1].drone_name, "Bee");
    EXPECT_EQ((*rows)[1].run_ts, 1700000000);
    EXPECT_EQ((*rows)[1].thumbnail_uri, std::nullopt);
}

// Each key is compared with the run time, not the creation time, and matches either a bucket label
// or a full second. 1700000000 is 2023-11-14 22:13:20 in UTC, which finds vid-a although the
// bucket is Minute.
TEST_F(VideoListsTest, BucketVideosMatchTheBucketOrTheExactSecond) {
    fill_library();
    auto monthly = load_bucket_videos(location(), {}, ChartBucket::Monthly, "2024-05");
    ASSERT_TRUE(monthly) << monthly.error();
    ASSERT_EQ(monthly->size(), 1u);
    EXPECT_EQ((*monthly)[0].video_id, "vid-b");
    auto exact = load_bucket_videos(location(), {}, ChartBucket::Minute, "2023-11-14 22:13:20");
    ASSERT_TRUE(exact) << exact.error();
    ASSERT_EQ(exact->size(), 1u);
    EXPECT_EQ((*exact)[0].video_id, "vid-a");
    // The key is plain data to the query. Were it pasted into the statement, its quote would end
    // the string and the rest would change the condition; here it equals no label and gives an
    // empty list without an error.
    auto quoted = load_bucket_videos(location(), {}, ChartBucket::Daily, "x' OR 1=1 --");
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_TRUE(quoted->empty());
}

TEST_F(VideoListsTest, ProcessedFilesAreOrderedByPathIgnoringCase) {
    fill_library();
    exec("INSERT INTO video_manual_overrides (video_id, keyframe_timestamp, updated_at) VALUES ('vid-b', '00:05', "
         "'1')");
    // Every run gets a thumbnail, so a missing one in the result can only come from the manual key
    // frame of vid-b.
    exec("UPDATE video_outputs SET thumbnail_uri = 'thumb.jpg'");
    auto files = load_processed_files(location());
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> order;
    for (const auto& file : *files) order.push_back(file.video_id);
    // vid-d has no videos row and so no path, which places it after all files that have one.
    EXPECT_EQ(order, (std::vector<std::string>{"vid-b", "vid-a", "vid-c", "vid-d"}));
    // The videos were added without a time last seen, so this is the value the fixture fills in.
    EXPECT_EQ((*files)[0].last_seen_at, 1700000500);
    EXPECT_EQ((*files)[0].thumbnail_uri, std::nullopt);  // a manual key frame hides the stored thumbnail
    EXPECT_EQ((*files)[1].thumbnail_uri, "thumb.jpg");
    EXPECT_EQ((*files)[1].run_id, "run-1");
    EXPECT_EQ((*files)[3].input_file_name, "vid-d");
}

// The library rows take their names, paths and times last seen from one read of the videos,
// as the join gives them: the same rows as where only the join can read the table, and
// SQLite's order where a path is not stored as text.
TEST_F(VideoListsTest, ProcessedFilesNamedFromOneReadOfTheVideosMatchTheJoin) {
    // The full schema gives videos its key, which the first read depends on. The same library is
    // read again after the key is gone, and the two results must be equal in content and order.
    create_full_schema();
    add_video("vid-a", "/media/B/a.mp4");
    add_video("vid-b", "/media/a/b.mp4");
    add_video("vid-c", "/media/C/c.mp4", "1700000900");
    add_run({.video_id = "vid-a", .run_id = "run-1", .created_at = "1700000000", .duration = 90.0});
    add_run({.video_id = "vid-a", .run_id = "run-2", .created_at = "1700001000", .duration = 95.0});
    add_run({.video_id = "vid-b", .run_id = "run-1", .created_at = "1700000100", .duration = 70.0});
    add_run({.video_id = "vid-c", .run_id = "run-1", .created_at = "1600000000", .duration = 61.0});
    add_run({.video_id = "vid-d", .run_id = "run-9", .created_at = "1600000001"});
    auto apart = load_processed_files(location());
    ASSERT_TRUE(apart) << apart.error();
    exec("ALTER TABLE videos RENAME TO keyed_videos");
    // Creating a table from a SELECT copies the rows but not the keys or constraints.
    exec("CREATE TABLE videos AS SELECT * FROM keyed_videos");  // no key on its ids: only the join reads it
    auto joined = load_processed_files(location());
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*apart, *joined);
    ASSERT_EQ(apart->size(), 4u);
    // Here run-2 lasts 95 seconds, so the newer run of vid-a is the one listed.
    EXPECT_EQ((*apart)[1].run_id, "run-2");
    EXPECT_EQ((*apart)[2].last_seen_at, 1700000900);
    EXPECT_EQ((*apart)[3].input_file_name, "vid-d");  // no video: its id, no path
    EXPECT_EQ((*apart)[3].input_path, std::nullopt);

    // The keyed table has to be back under its name before the next read, or the BLOB path would
    // be tried on the join alone.
    exec("DROP TABLE videos");
    exec("ALTER TABLE keyed_videos RENAME TO videos");
    // By storage class a BLOB sorts after all text in SQLite, which would put vid-c behind the
    // other paths. It is expected first, because "/0/" comes before "/media/" when the path is
    // compared as text.
    exec("UPDATE videos SET input_path = CAST('/0/c.mp4' AS BLOB) WHERE video_id = 'vid-c'");
    auto blob = load_processed_files(location());
    ASSERT_TRUE(blob) << blob.error();
    std::vector<std::string> order;
    for (const auto& file : *blob) order.push_back(file.video_id);
    EXPECT_EQ(order, (std::vector<std::string>{"vid-c", "vid-b", "vid-a", "vid-d"}));
}

// Every way a run gets its time, each found by a time range exactly as the
// unbounded list gives it: event times (some all absent), extracted_ts as an
// integer, a real and a text, an extracted datetime that was not read into
// extracted_ts, creation times as digits and ISO text, ties, and a video whose
// older run had an event in a range its latest run is not in.
class RunTimeRangesTest : public testing::LibraryFixture {
protected:
    // All times are written as offsets from this second, so v-real at 200 means 1700000200.
    static constexpr std::int64_t kT = 1700000000;  // 2023-11-14T22:13:20Z

    void SetUp() override {
        // The base fixture has to be set up first, since the statements that follow need its
        // database.
        LibraryFixture::SetUp();
        create_full_schema();
        auto run = [&](const std::string& video, const std::string& run_id, const std::string& created) {
            add_video(video, "/media/" + video + ".mp4");
            add_run({.video_id = video, .run_id = run_id, .created_at = created, .duration = 90.0});
        };
        const auto at = [](std::int64_t offset) { return std::to_string(kT + offset); };
        // A creation time of 9000 is a decoy in this and the next runs. If the better source were
        // overlooked, the run would turn up at that offset instead of the expected one.
        run("v-events", "r1", at(9000));
        add_event("v-events", "r1", 0, "flip", double(kT + 20));
        // The second event is the earlier one, so the run time is 10 and not 20.
        add_event("v-events", "r1", 1, "roll", double(kT + 10));
        run("v-ts", "r1", at(9000));
        exec("UPDATE video_outputs SET extracted_ts = ?1 WHERE video_id = 'v-ts'", {kT + 100});
        run("v-real", "r1", at(9000));
        // The fraction is cut off, not rounded: 200.7 becomes 200, and a range of 201 to 201 must
        // not find the run.
        exec("UPDATE video_outputs SET extracted_ts = ?1 WHERE video_id = 'v-real'", {double(kT) + 200.7});
        run("v-text", "r1", at(9000));
        // The trailing letter keeps SQLite from storing the value as a number. The cast then reads
        // the leading digits, which gives 300.
        exec("UPDATE video_outputs SET extracted_ts = ?1 WHERE video_id = 'v-text'", {at(300) + "x"});
        run("v-datetime", "r1", at(9000));
        // 22:21:40 is 500 seconds after the base time. The integer column stays unset, so the time
        // has to come from this text.
        exec("UPDATE video_outputs SET extracted_datetime = '2023-11-14 22:21:40' WHERE video_id = 'v-datetime'");
        run("v-iso", "r1", "2023-11-14T22:30:00Z");  // kT + 1000
        run("v-created", "r1", at(1500));
        run("v-untimed-events", "r1", at(2000));
        // An event without a time counts as no event time at all, and the run keeps its creation
        // time of 2000.
        add_event("v-untimed-events", "r1", 0, "flip");
        run("v-tie-1", "r1", at(3000));
        run("v-tie-2", "r1", at(3000));
        run("v-tie-3", "r1", at(100));
        // The creation time is 100, but the event at 3000.9 is cut to 3000 and ties with the two
        // runs before it.
        add_event("v-tie-3", "r1", 0, "flip", double(kT + 3000) + 0.9);
        run("v-older", "r1", at(1));
        // A range around 100 must find v-ts but not v-older, whose latest run lies at 4000.
        add_event("v-older", "r1", 0, "flip", double(kT + 100));
        add_run({.video_id = "v-older", .run_id = "r2", .created_at = at(4000), .duration = 90.0});
        run("v-unreadable", "r1", "not a time");
    }
};

TEST_F(RunTimeRangesTest, RangesGiveTheUnboundedListsRowsInTheirRange) {
    auto all = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(all) << all.error();
    std::map<std::string, std::optional<std::int64_t>> times;
    for (const auto& row : *all) times[row.video_id] = row.run_ts;
    const std::map<std::string, std::optional<std::int64_t>> kinds = {
        {"v-events", kT + 10},   {"v-ts", kT + 100},          {"v-real", kT + 200},
        {"v-text", kT + 300},    {"v-datetime", kT + 500},     {"v-iso", kT + 1000},
        {"v-created", kT + 1500}, {"v-untimed-events", kT + 2000}, {"v-tie-1", kT + 3000},
        {"v-tie-2", kT + 3000},  {"v-tie-3", kT + 3000},       {"v-older", kT + 4000},
        {"v-unreadable", std::nullopt},
    };
    // The unbounded list is checked against fixed times first. Only then can it serve as the
    // measure for the ranges, since an error common to both would otherwise go unseen.
    ASSERT_EQ(times, kinds);
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // The ranges hit single seconds, the gaps between runs, ties and open ends. The extreme 64-bit
    // values check that a bound is not shifted past its limit, and the last range ends before it
    // starts and must give nothing.
    const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> ranges[] = {
        {kT + 10, kT + 10},    {kT + 11, kT + 99},    {kT + 100, kT + 100},  {kT + 199, kT + 200},
        {kT + 201, kT + 201},  {kT + 300, kT + 300},  {kT + 500, kT + 500},  {kT + 1000, kT + 1000},
        {kT + 1500, kT + 2000}, {kT + 3000, kT + 3000}, {kT + 2999, kT + 3001}, {kT + 4000, kT + 4000},
        {kT, kT + 200},        {kT + 501, std::nullopt}, {std::nullopt, kT + 499}, {lowest, highest},
        {lowest, kT + 100},    {kT + 3000, highest},  {0, 0},               {kT + 5000, kT + 4000},
    };
    for (const auto& [start, end] : ranges) {
        SCOPED_TRACE(std::to_string(start.value_or(-1)) + ".." + std::to_string(end.value_or(-1)));
        std::vector<VideoRunRow> wanted;
        for (const auto& row : *all) {
            // A run without a time is in no range, not even the widest one. The rows keep their
            // order from the unbounded list, so the comparison covers the sorting too.
            if (row.run_ts && (!start || *row.run_ts >= *start) && (!end || *row.run_ts <= *end)) {
                wanted.push_back(row);
            }
        }
        LibraryFilterSelection selection;
        selection.range_start = start;
        selection.range_end = end;
        auto found = fetch_filtered_videos(location(), selection);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, wanted);
    }
}

TEST_F(RunTimeRangesTest, NeighbourLocationsEqualTheLibraryWideOnes) {
    // The three placed runs lie at 100, 500 and 3000, leaving the others at various distances in
    // time. v-real, for example, is 100 seconds from v-ts, and v-text is 200 from both v-ts and
    // v-datetime.
    for (const char* video : {"v-ts", "v-datetime", "v-tie-1"}) {
        ASSERT_TRUE(locations::save_video_location(location(), video, "r1", 46.0, 7.0, std::string(video)));
    }
    auto all = fetch_filtered_videos(location(), {});
    ASSERT_TRUE(all) << all.error();
    auto session = open_connection(location());
    ASSERT_TRUE(session) << session.error();
    // The windows sit on and next to those distances: 99 and 100 separate the two sides of
    // v-real's gap, and 0 leaves only runs at the same second, such as v-tie-2 and v-tie-1.
    for (const std::int64_t window : {0, 99, 100, 200, 600, 1000}) {
        auto map = locations::load_map_video_locations(location(), {}, window);
        ASSERT_TRUE(map) << map.error();
        for (const auto& row : *all) {
            SCOPED_TRACE(row.video_id + " window " + std::to_string(window));
            // A run missing from the map must also get no location from the single lookup, so the
            // expected value stays empty unless an entry is found.
            std::optional<locations::EffectiveVideoLocation> wanted;
            for (const auto& entry : *map) {
                if (entry.video_id == row.video_id) wanted = entry;
            }
            auto found =
                locations::load_effective_run_location(*session->connection, row.video_id, row.run_id, row.run_ts, window);
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, wanted);
        }
    }
}

}  // namespace
}  // namespace orvane::core::service
