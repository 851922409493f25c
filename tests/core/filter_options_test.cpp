/*
 * Builds small libraries row by row through the fixture and compares the filter choices and totals
 * loaded from them with values worked out by hand. Totals follow each video's newest run, while
 * the lists follow the newest run that is long enough, so a short run can hide a video from the
 * totals while its older run still feeds the lists. Canonical groups change the offered drone
 * names but leave the raw names alone. Tables, rows and groups must be in place before
 * load_filter_options reads them from location().
 */
#include <gtest/gtest.h>

#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "library_fixture.hpp"

namespace orvane::core::service {
namespace {

class FilterOptionsTest : public testing::LibraryFixture {};

TEST_F(FilterOptionsTest, EmptyDatabasesGiveZeroCountsAndEmptyLists) {
    // No table has been created yet. The load must still succeed with zeros, so a new database is
    // not an error.
    auto bare = load_filter_options(location());
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->total_runs, 0);
    EXPECT_TRUE(bare->drone_names.empty());

    create_library_tables();
    auto empty = fetch_filter_options(location());
    ASSERT_TRUE(empty) << empty.error();
    // One sum covers three counts: as long as none is negative, it is 0 only when all of them are.
    EXPECT_EQ(empty->total_runs + empty->total_videos + empty->hidden_videos, 0);
    EXPECT_TRUE(empty->event_types.empty() && empty->event_type_counts.empty() && empty->drone_names.empty() &&
                empty->raw_drone_names.empty() && empty->vtx_types.empty() && empty->object_keys.empty() &&
                empty->location_keys.empty() && empty->metric_names.empty());
}

// A stored name is found by its own filter whatever white space it holds, and a
// name with nothing but separators is never offered: choosing it would filter nothing.
TEST_F(FilterOptionsTest, EveryOfferedDroneNameFindsItsOwnVideos) {
    create_full_schema();
    // The first three names differ only in case and white space and share the key "quad racer".
    // The next two hold separators only, and "Bee" stands alone.
    const std::vector<std::string> names = {"Quad\tRacer", "quad\n   racer", "Quad" + std::string(30, ' ') + "Racer",
                                            "_", " - ", "Bee"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each name gets a video of its own, so the number of rows a filter finds equals the
        // number of names it matches.
        add_run({.video_id = "v" + std::to_string(i), .run_id = "r1", .drone_name = names[i], .duration = 90.0});
    }
    auto options = load_filter_options(location());
    ASSERT_TRUE(options) << options.error();
    // Of the six stored names the two blank ones drop out. The three Quad spellings are not
    // merged, so 3 + 1 = 4 remain in both lists.
    EXPECT_EQ(options->drone_names.size(), 4u);
    EXPECT_EQ(options->raw_drone_names.size(), 4u);
    for (const auto& offered : options->drone_names) {
        SCOPED_TRACE(offered);
        EXPECT_NE(offered, "_");
        // The stored name is " - "; the check uses its trimmed form, since the lists offer names
        // without outer spaces.
        EXPECT_NE(offered, "-");
        LibraryFilterSelection selection;
        selection.drone_names = {offered};
        auto rows = fetch_filtered_videos(location(), selection);
        ASSERT_TRUE(rows) << rows.error();
        // Any one Quad spelling must find the videos of all three, because the filter compares
        // normalised keys: 3 rows, against 1 for "Bee".
        EXPECT_EQ(rows->size(), offered == "Bee" ? 1u : 3u);
    }
}

TEST_F(FilterOptionsTest, ListsComeFromTheLatestQualifyingRun) {
    create_library_tables();
    // v1's newest run is too short: hidden, and its lists come from the older run.
    add_run({.video_id = "v1", .run_id = "r1", .created_at = "100", .drone_name = "Quad A", .vtx_type = "analog",
             .duration = 90.0});
    // Newer than r1 (200 against 100) but only 30 seconds long, so neither the name "Short" nor
    // the event "crash" below may reach a list.
    add_run({.video_id = "v1", .run_id = "r2", .created_at = "200", .drone_name = "Short", .duration = 30.0});
    // Neither v2 nor v3 stores a duration, and a run without one counts as long enough.
    add_run({.video_id = "v2", .run_id = "r1", .drone_name = "quad a", .vtx_type = " Digital_DJI "});
    add_run({.video_id = "v3", .run_id = "r1", .drone_name = "Junk"});
    add_event("v1", "r1", 0, "flip");
    add_event("v1", "r1", 1, "flip");
    add_event("v2", "r1", 0, " roll ");
    add_event("v2", "r1", 1, "roll");
    add_event("v1", "r2", 0, "crash");
    add_object("v1", "r1", " Cat ");
    add_object("v2", "r1", "cat");
    add_location("v2", "r1", "Field");
    add_metric("v2", "r1", "altitude");
    // Keys of runs that are not listed stay out.
    add_object("v1", "r2", "dog");
    add_location("v1", "r2", "Beach");
    add_metric("v1", "r2", "speed");

    auto options = load_filter_options(location());
    ASSERT_TRUE(options) << options.error();
    // v1 is judged by its short newest run and counts as hidden. The totals are left with v2 and
    // v3, although v1's older run still feeds the lists below.
    EXPECT_EQ(options->total_runs, 2);
    EXPECT_EQ(options->total_videos, 2);
    EXPECT_EQ(options->hidden_videos, 1);
    // Event keys are listed as stored, neither trimmed nor folded, so the spaced and the plain
    // roll are two entries and the leading space sorts first.
    EXPECT_EQ(options->event_types, (std::vector<std::string>{" roll ", "flip", "roll"}));
    // The highest count comes first; the two rolls tie at 1 and fall back to key order.
    EXPECT_EQ(options->event_type_counts,
              (std::vector<EventKeyCount>{{"flip", 2}, {" roll ", 1}, {"roll", 1}}));
    EXPECT_EQ(options->raw_drone_names, (std::vector<std::string>{"Junk", "Quad A", "quad a"}));
    EXPECT_EQ(options->drone_names, options->raw_drone_names);  // no groups yet
    // Values are trimmed but keep their case, and the order ignores case: by bytes "Digital_DJI"
    // would come before "analog".
    EXPECT_EQ(options->vtx_types, (std::vector<std::string>{"analog", "Digital_DJI"}));
    // Trimming turns " Cat " into "Cat", yet it is not merged with "cat".
    EXPECT_EQ(options->object_keys, (std::vector<std::string>{"Cat", "cat"}));
    EXPECT_EQ(options->location_keys, (std::vector<std::string>{"Field"}));
    // No row names flight_time_duration. It is offered because the runs table has durations, and
    // it sorts in among the stored metrics.
    EXPECT_EQ(options->metric_names, (std::vector<std::string>{"altitude", "flight_time_duration"}));

    ASSERT_TRUE(filter_canonicalization::save_canonical_group({"drone_name", "Quad Alpha", {"Quad A", "Junk"}, "manual"},
                                                              location()));
    // An ignored alias takes its name out of the offered list altogether: "Junk" appears neither
    // by itself nor through its group. The other two spellings share the key "quad a" and become
    // "Quad Alpha".
    exec("UPDATE filter_value_aliases SET status = 'ignored' WHERE normalized_value = 'junk'");
    options = load_filter_options(location());
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->drone_names, (std::vector<std::string>{"Quad Alpha"}));
    // The raw list keeps all three stored names, whatever their group or status.
    EXPECT_EQ(options->raw_drone_names.size(), 3u);
}

TEST_F(FilterOptionsTest, WithoutDurationsEveryRunIsVisibleAndNoDurationMetric) {
    // This table has no duration column and there are no event, object, location or metric tables,
    // so the load has to do without all of them.
    exec("CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, created_at TEXT, drone_name TEXT, vtx_type TEXT)");
    // The NULL drone name and NULL vtx type must not turn into blank entries.
    exec("INSERT INTO video_outputs VALUES ('v1', 'r1', '1', 'Bee', NULL), ('v2', 'r1', '1', NULL, 'analog')");
    auto options = load_filter_options(location());
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->total_runs, 2);
    EXPECT_EQ(options->hidden_videos, 0);
    EXPECT_EQ(options->raw_drone_names, (std::vector<std::string>{"Bee"}));
    // Without a duration column there is nothing to derive flight_time_duration from.
    EXPECT_TRUE(options->metric_names.empty());
}

TEST_F(FilterOptionsTest, ListsStayTheSameWhenOneListTableIsMissing) {
    create_library_tables();
    add_run({.video_id = "v1", .run_id = "r1", .created_at = "100", .drone_name = "Quad A", .vtx_type = "analog",
             .duration = 90.0});
    add_run({.video_id = "v2", .run_id = "r1", .drone_name = " Bee ", .vtx_type = "digital_dji"});
    add_run({.video_id = "v3", .run_id = "r1", .drone_name = "Junk"});
    add_event("v1", "r1", 0, "flip");
    add_event("v2", "r1", 0, "roll");
    add_event("v2", "r1", 1, "flip");
    add_object("v1", "r1", "Tree");
    add_location("v2", "r1", "field");
    add_metric("v1", "r1", "altitude");
    ASSERT_TRUE(filter_canonicalization::save_canonical_group({"drone_name", "Quad Alpha", {"Quad A"}, "manual"},
                                                              location()));
    // The group exists so that "Junk" has an alias row, which the next statement can set to
    // ignored.
    ASSERT_TRUE(filter_canonicalization::save_canonical_group({"drone_name", "Junk", {"Junk"}, "manual"}, location()));
    exec("UPDATE filter_value_aliases SET status = 'ignored' WHERE normalized_value = 'junk'");

    auto complete = load_filter_options(location());
    ASSERT_TRUE(complete) << complete.error();
    // " Bee " has no group and is offered trimmed, "Quad A" is replaced by its group name, and the
    // ignored "Junk" is gone.
    EXPECT_EQ(complete->drone_names, (std::vector<std::string>{"Bee", "Quad Alpha"}));
    EXPECT_EQ(complete->metric_names, (std::vector<std::string>{"altitude", "flight_time_duration"}));

    exec("DROP TABLE run_osd_metric_ranges");
    auto partial = load_filter_options(location());
    ASSERT_TRUE(partial) << partial.error();
    // Only the stored metric goes with the dropped table; the duration metric comes from the runs
    // and stays.
    EXPECT_EQ(partial->metric_names, (std::vector<std::string>{"flight_time_duration"}));
    partial->metric_names = complete->metric_names;
    EXPECT_EQ(partial->total_runs, complete->total_runs);
    EXPECT_EQ(partial->event_types, complete->event_types);
    EXPECT_EQ(partial->event_type_counts, complete->event_type_counts);
    EXPECT_EQ(partial->drone_names, complete->drone_names);
    EXPECT_EQ(partial->raw_drone_names, complete->raw_drone_names);
    EXPECT_EQ(partial->vtx_types, complete->vtx_types);
    EXPECT_EQ(partial->object_keys, complete->object_keys);
    EXPECT_EQ(partial->location_keys, complete->location_keys);
}

TEST_F(FilterOptionsTest, TotalsTakeEachVideosNewestRunWhateverTheTableKey) {
    create_library_tables();
    exec(processor::persistence::schema_sql::kCreateVideoOutputsLatestRunIndex);
    // v1: the ISO time is newer than the digits, and that run is short.
    add_run({.video_id = "v1", .run_id = "r1", .created_at = "2024-05-01T10:00:00Z", .duration = 30.0});
    // The ISO time of r1 is 1714557600 in seconds, so it beats 1700000000 although r2 has the
    // larger run id. v1 is therefore hidden.
    add_run({.video_id = "v1", .run_id = "r2", .created_at = "1700000000", .duration = 90.0});
    // v2: equal times, the larger run id is the newest, and it is short.
    add_run({.video_id = "v2", .run_id = "ra", .created_at = "100", .duration = 90.0});
    add_run({.video_id = "v2", .run_id = "rb", .created_at = "100", .duration = 20.0});
    // v3: an unreadable time counts as 0 and loses.
    add_run({.video_id = "v3", .run_id = "r9", .created_at = "garbage", .duration = 10.0});
    // Compared as text, "garbage" would sort above "5" and hide v3. As numbers it is 0 against 5,
    // so this 100 second run is the newest and v3 stays visible.
    add_run({.video_id = "v3", .run_id = "r1", .created_at = "5", .duration = 100.0});
    add_run({.video_id = "v4", .run_id = "r1"});

    auto keyed = load_filter_options(location());
    ASSERT_TRUE(keyed) << keyed.error();
    // v3 and v4 are visible, v4 because it has no duration. The short newest runs of v1 and v2
    // give the two hidden videos.
    EXPECT_EQ(keyed->total_runs, 2);
    EXPECT_EQ(keyed->total_videos, 2);
    EXPECT_EQ(keyed->hidden_videos, 2);

    // The same rows in a table without a primary key.
    exec("ALTER TABLE video_outputs RENAME TO keyed_outputs");
    // CREATE TABLE AS copies columns and rows but no key, index or trigger; those stay with the
    // renamed table. The totals must come out the same without them.
    exec("CREATE TABLE video_outputs AS SELECT * FROM keyed_outputs");
    auto unkeyed = load_filter_options(location());
    ASSERT_TRUE(unkeyed) << unkeyed.error();
    EXPECT_EQ(unkeyed->total_runs, 2);
    EXPECT_EQ(unkeyed->total_videos, 2);
    EXPECT_EQ(unkeyed->hidden_videos, 2);
}

}  // namespace
}  // namespace orvane::core::service
