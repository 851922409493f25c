// The latest runs through the stored run order against their definition (the
// window over every run that passes, the run time from the run's events), and
// every library query against the same library without the run order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/achievements.hpp"
#include "core/filter_canonicalization.hpp"
#include "core/service.hpp"
#include "core/service/locations.hpp"
#include "core/service/trends.hpp"
#include "core/service/video_details.hpp"
#include "library_fixture.hpp"
#include "support/fake_libsql_server.hpp"
#include "util/text.hpp"

namespace orvane::core::service {
namespace {

namespace persistence = processor::persistence;

// Fixture that asks the same question in two ways. defined() computes the latest runs from the
// window query and ranked() reads them through the stored run order; both return sorted lines such
// as "v-a/r1 1699990000", so the vectors can be compared directly. fill_library() must run first,
// as it creates the tables, the rows and the drone group. The minimum duration is a process-wide
// setting, so code that changes it puts it back to 60.
class LatestRunsTest : public testing::LibraryFixture {
protected:
    //! Several runs per video; filters and minimums that pick an older run;
    //! equal, unreadable, ISO and spaced creation times; events without,
    //! with text and with fractional times. `older` fills a library without
    //! the run order and lets the schema step rank it, with a video created
    //! "now", which only such a library can hold.
    void fill_library(bool older = false) {
        // The older library gets its tables without the run order, so the rows below go in
        // unranked. In the other branch the order exists from the start and has to follow each
        // insert.
        if (older) {
            create_library_tables();
            exec(persistence::schema_sql::kCreateVideoManualTimelineEvents);
        } else {
            create_full_schema();
        }
        auto groups = filter_canonicalization::ensure_canonicalization_tables(db());
        ASSERT_TRUE(groups) << groups.error();
        for (const char* id : {"v-a", "v-b", "v-c", "v-d", "v-e", "v-f"}) {
            add_video(id, std::string("/media/") + id + ".mp4");
        }
        // The newest run is too short; the older one is an alias of a group.
        add_run({.video_id = "v-a", .run_id = "r1", .created_at = "1700000000", .drone_name = "Quad_A",
                 .vtx_type = "analog", .duration = 90.0, .thumbnail_uri = "a1.jpg"});
        // 100 seconds newer than r1 but only 30 seconds long: with the minimum at 60 the latest
        // run is r1, with no minimum it is r2.
        add_run({.video_id = "v-a", .run_id = "r2", .created_at = "1700000100", .drone_name = "Bee", .duration = 30.0});
        // The earliest event sets the run time ahead of the creation time, and its fraction is cut
        // off: v-a/r1 has run time 1699990000, not 1700000000.
        add_event("v-a", "r1", 0, "flip", 1699990000.5);
        add_event("v-a", "r2", 0, "flip", 1700000150.0);
        add_object("v-a", "r1", "cat");
        // One second, two runs: the larger run id is newer; an ISO run is newest.
        add_run({.video_id = "v-b", .run_id = "r1", .created_at = "1700000200", .drone_name = "Bee", .duration = 70.0});
        add_run(
            {.video_id = "v-b", .run_id = "r2", .created_at = "1700000200", .drone_name = "Wasp", .duration = 70.0});
        // This ISO time is 1700000800 in seconds, 600 after the other two runs. At 65 seconds the
        // run passes a minimum of 60 but not one of 100.
        add_run({.video_id = "v-b", .run_id = "r3", .created_at = "2023-11-14T22:26:40Z", .drone_name = "Wasp",
                 .duration = 65.0, .extracted_ts = 1690000000});
        // An event without a time does not affect the run time, since MIN skips NULL.
        add_event("v-b", "r2", 0, "roll");
        // Casting the text 'soon' to an integer gives 0. An event time, even this one, goes before
        // the run's own time, so v-b/r3 has run time 0 and not 1690000000.
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key, absolute_event_ts) VALUES "
             "('v-b', 'r3', 0, 'dive', 'soon')");
        add_location("v-b", "r1", "field");
        // Unreadable and spaced digit times.
        add_run({.video_id = "v-c", .run_id = "r9", .created_at = "garbage", .drone_name = "Bee", .duration = 200.0});
        // The spaces are trimmed before the digits are tested, so this run has time 1600000000 and
        // beats r9, whose text reads as 0. It has no events, so its run time comes from the
        // extracted date: 1672531200.
        add_run({.video_id = "v-c", .run_id = "r1", .created_at = " 1600000000 ", .vtx_type = " Analog ",
                 .duration = 61.0, .extracted_datetime = "2023-01-01T00:00:00Z", .status = "failed"});
        add_metric("v-c", "r1", "altitude");
        add_metric("v-c", "r9", "speed");
        // No duration stored: always long enough.
        add_run({.video_id = "v-d", .run_id = "r1", .created_at = "1500000000", .drone_name = "quad a"});
        // Cut to 1500000100. The later orbit events do not change it, as only the earliest event
        // counts.
        add_event("v-d", "r1", 0, "flip", 1500000100.9);
        add_event("v-d", "r1", 1, "orbit");
        // More events of one key than runs: its series reads the runs one by one.
        for (int index = 2; index < 12; ++index) add_event("v-d", "r1", index, "orbit", 1500000200.0 + index);
        add_event("v-a", "r2", 1, "orbit", 1700000160.0);
        add_event("v-b", "r1", 0, "orbit", 1700000210.0);
        // The only run of v-e so far is 20 seconds long, so the video is missing from results
        // unless the minimum is lowered.
        add_run(
            {.video_id = "v-e", .run_id = "r1", .created_at = "1700000300", .drone_name = "Wasp", .duration = 20.0});
        // The run time of v-d, and a path that sorts after every other: the orders tie and differ.
        add_video("v-0", "/Media/ZZ.mp4");
        // Without events or an extracted time, the creation time serves as run time: 1500000100,
        // the same as v-d.
        add_run({.video_id = "v-0", .run_id = "r1", .created_at = "1500000100", .duration = 90.0});
        if (older) {
            add_run({.video_id = "v-f", .run_id = "r1", .created_at = "1700000000", .drone_name = "Bee",
                     .duration = 80.0});
            // The creation time "now" makes this the newest run of v-f at whatever moment it is
            // read. The fixed extracted_ts keeps its run time at 1700000500, so results taken at
            // different moments can still be compared.
            add_run({.video_id = "v-f", .run_id = "r2", .created_at = "now", .drone_name = "Wasp", .duration = 10.0,
                     .extracted_ts = 1700000500});
            // Has to come after the inserts: the point of the older library is that this step
            // ranks rows that are already there.
            create_full_schema();
        }
        // Rows with another status, such as the failed run of v-c, are left as they are.
        exec("UPDATE video_outputs SET status = 'success' WHERE status = 'ok'");
        // "Quad_A" of v-a and "quad a" of v-d have the same key, so choosing the group finds runs
        // of both videos.
        auto group = filter_canonicalization::save_canonical_group(
            {"drone_name", "Quad Alpha", {"Quad A", "quad a"}, "manual"}, location());
        ASSERT_TRUE(group) << group.error();
    }

    //! What the reference definition of the latest runs gives: video/run and run time.
    std::vector<std::string> defined(const LibraryFilterSelection& selection) {
        // Returns the WITH clause that defines latest_runs, with group names in the selection
        // resolved to their aliases.
        auto cte = filter_canonicalization::resolve_canonical_aliases(db(), selection);
        EXPECT_TRUE(cte) << cte.error();
        auto own = resolve_run_timestamp_expr(db());
        EXPECT_TRUE(own) << own.error();
        // MIN over no events gives NULL, so COALESCE moves on to the run's own time; a run with
        // neither shows "-". Sorting by the text makes the order independent of how the rows were
        // found.
        return texts(cte.value_or("") +
                     " SELECT vo.video_id || '/' || vo.run_id || ' ' || ifnull(COALESCE((SELECT "
                     "MIN(CAST(ret.absolute_event_ts AS INTEGER)) FROM run_event_extractions ret WHERE ret.video_id = "
                     "vo.video_id AND ret.run_id = vo.run_id), " +
                     own.value_or("NULL") +
                     "), '-') FROM video_outputs vo JOIN latest_runs lr ON lr.video_id = vo.video_id AND lr.run_id = "
                     "vo.run_id ORDER BY 1");
    }

    //! The same through the stored run order.
    std::vector<std::string> ranked(const LibraryFilterSelection& selection) {
        auto cte = filter_canonicalization::resolve_latest_runs(db(), selection);
        EXPECT_TRUE(cte) << cte.error();
        // Returns before the result is used below. The failure has already been recorded by the
        // EXPECT above.
        if (!cte) return {};
        // Even the unfiltered selection must come back with a condition when the library is
        // ranked.
        EXPECT_FALSE(cte->condition.empty());
        auto own = resolve_run_timestamp_expr(db());
        // The run's own time expression is handed in and becomes part of the run time. The line
        // has the same shape as in defined(), including "-" for no time.
        return texts(cte->sql + " SELECT vo.video_id || '/' || vo.run_id || ' ' || ifnull(" +
                     cte->run_time_sql(own.value_or("NULL")) + ", '-') " + cte->outputs_from() + " ORDER BY 1");
    }

    std::vector<std::string> texts(const std::string& sql) {
        // A NULL column is kept as the text "NULL", so an unexpected one shows up in the
        // comparison and does not vanish.
        return read_rows(sql, [](const persistence::Statement& row) {
            return as_string(row.column_value(0)).value_or("NULL");
        });
    }

    //! The selections and minimum durations each comparison walks through.
    struct Case {
        const char* label;
        LibraryFilterSelection selection;
        // Stored in MIN_RUN_DURATION_SECONDS before both queries of a case run.
        double minimum = 60.0;
    };
    static std::vector<Case> cases() {
        // Several cases must settle on a run that is not the newest. With the drone "bee", v-b
        // gives r1 though r2 and r3 are newer, and v-c gives r9, whose time is unreadable. With
        // the minimum at 100, v-c also gives r9 (200 seconds), and v-d stays because it has no
        // duration.
        std::vector<Case> out = {
            {"unfiltered", {}},
            {"no minimum", {}, 0.0},
            {"long minimum", {}, 100.0},
            {"one drone", {.drone_names = {"bee"}}},
            {"a drone group", {.drone_names = {"QUAD ALPHA"}}},
            {"vtx or object", {.vtx_types = {"analog"}, .object_keys = {"Cat"}}},
            {"location", {.location_keys = {"field"}}},
            {"pairs naming older runs",
             {.video_run_keys = {{"v-a", "r2"}, {"v-b", "r1"}, {"v-b", "r2"}, {"v-c", "r9"}}}},
            {"pairs without a half", {.video_run_keys = {{" ", "r1"}, {"v-a", ""}}}},
            {"a pair of nothing", {.video_run_keys = {{"__none__", "__none__"}}}},
        };
        return out;
    }

    void expect_ranked_as_defined(const std::string& state) {
        for (const Case& c : cases()) {
            // Both queries read this global, so it has to be set before either is built.
            MIN_RUN_DURATION_SECONDS.store(c.minimum);
            EXPECT_EQ(ranked(c.selection), defined(c.selection)) << state << ", " << c.label;
        }
        // Restores 60, which the direct checks after this call rely on.
        MIN_RUN_DURATION_SECONDS.store(60.0);
    }
};

TEST_F(LatestRunsTest, TheRunOrderPicksTheRunsOfTheDefinition) {
    fill_library();
    // Checked first, because without the run order the comparison would not exercise what this
    // test is about.
    ASSERT_TRUE(ranks_latest_runs(db()));
    expect_ranked_as_defined("as stored");
    // An older run only qualifies once the minimum lets it; v-b's runs share a second.
    EXPECT_EQ(ranked({}), (std::vector<std::string>{"v-0/r1 1500000100", "v-a/r1 1699990000", "v-b/r3 0",
                                                     "v-c/r1 1672531200", "v-d/r1 1500000100"}));

    // Changed after the order was taken: a newest run removed, a time corrected, events added and removed.
    exec("DELETE FROM video_outputs WHERE video_id = 'v-b' AND run_id = 'r3'");
    // r1 is the newest run of v-c before and after; its run time stays 1672531200, as the
    // extracted date still goes first.
    exec("UPDATE video_outputs SET created_at = '1800000000' WHERE video_id = 'v-c' AND run_id = 'r1'");
    // With its only event gone, v-a/r1 has to fall back from 1699990000 to its creation time
    // 1700000000.
    exec("DELETE FROM run_event_extractions WHERE video_id = 'v-a' AND run_id = 'r1'");
    // Earlier than v-d's first event, so the run time moves from 1500000100 to 1400000000.
    add_event("v-d", "r1", 20, "roll", 1400000000.0);
    // Gives v-e its first run that is long enough, so the video enters the results at a minimum of
    // 60.
    add_run({.video_id = "v-e", .run_id = "r2", .created_at = "1700000400", .drone_name = "Bee", .duration = 95.0});
    expect_ranked_as_defined("after changes");
}

TEST_F(LatestRunsTest, AnOlderLibraryRankedByTheSchemaStepPicksTheSameRuns) {
    fill_library(true);
    // Shows that the schema step added the run order to a library that was filled without it.
    ASSERT_TRUE(ranks_latest_runs(db()));
    expect_ranked_as_defined("migrated");
}

//! Every query of the library on `location`, as text lines to compare.
std::vector<std::string> every_query(const DatabaseLocation& location) {
    std::vector<std::string> out;
    // A failed query becomes the word "error", so it shows as a difference when the other library
    // answers.
    const auto note = [&](const std::string& what, bool ok, const std::string& text) {
        out.push_back(what + ": " + (ok ? text : "error"));
    };
    // Rows are written in the order they arrive, so comparing the text checks the sort order as
    // well as the values. Missing values become "-".
    const auto rows_text = [](const std::vector<VideoRunRow>& rows) {
        std::string text;
        for (const auto& r : rows) {
            text += r.video_id + "/" + r.run_id + " " + r.input_file_name + " " + r.input_path.value_or("-") + " " +
                    r.drone_name.value_or("-") + " " + r.vtx_type.value_or("-") + " " + r.thumbnail_uri.value_or("-") +
                    " " + (r.run_ts ? std::to_string(*r.run_ts) : "-") + " " +
                    (r.video_duration_seconds ? std::to_string(*r.video_duration_seconds) : "-") + "; ";
        }
        return text;
    };
    struct Selection {
        std::string label;
        LibraryFilterSelection selection;
        double minimum = 60.0;
    };
    // The range keeps v-a/r1 at 1699990000 and leaves out v-d/r1 at 1500000100. The pairs run
    // without a minimum because v-a/r2 is only 30 seconds long.
    const Selection selections[] = {
        {"all", {}},
        {"no minimum", {}, 0.0},
        {"range", {.range_start = 1600000000, .range_end = 1700000000}},
        {"drone group", {.drone_names = {"Quad Alpha"}}},
        {"pairs", {.video_run_keys = {{"v-a", "r2"}, {"v-b", "r1"}}}, 0.0},
    };
    for (const auto& [label, selection, minimum] : selections) {
        // Set before the queries of this selection, since they take the minimum from the global
        // and not from an argument.
        MIN_RUN_DURATION_SECONDS.store(minimum);
        auto list = fetch_filtered_videos(location, selection);
        note(label + " list", list.has_value(), list ? rows_text(*list) : "");
        auto bucket = load_bucket_videos(location, selection, ChartBucket::Monthly, "2023-11");
        note(label + " bucket", bucket.has_value(), bucket ? rows_text(*bucket) : "");
        auto runs = load_event_trend(location, selection, std::nullopt, ChartBucket::Daily);
        auto flips = load_event_trend(location, selection, std::string("flip"), ChartBucket::Daily);
        auto orbits = load_event_trend(location, selection, std::string("orbit"), ChartBucket::Minute);
        std::string buckets;
        // A failed series is skipped here; the note below then writes "error" in place of the
        // whole line.
        for (const auto* series : {&runs, &flips, &orbits}) {
            if (*series) {
                for (const auto& b : **series) buckets += b.bucket + "=" + std::to_string(b.count) + " ";
            }
        }
        note(label + " trends", runs && flips && orbits, buckets);
        std::string points;
        // Failures go into the text itself, so one failing metric does not hide the points of the
        // other. That is why the note below passes true.
        for (const char* metric : {"altitude", "flight_time_duration"}) {
            auto trend = fetch_metric_trend(location, selection, metric, MetricAggregate::Max, ChartBucket::Minute);
            if (!trend) points += "error ";
            for (const auto& p : trend.value_or(std::vector<MetricTrendPoint>{})) {
                points += p.bucket + "=" + std::to_string(p.max_value.value_or(-1)) + " ";
            }
        }
        note(label + " metrics", true, points);
        auto located = locations::load_map_video_locations(location, selection, 3600);
        std::string places;
        // The source video is written too, so a location taken from a different video than the one
        // it is shown for is compared as well.
        for (const auto& entry : located.value_or(std::vector<locations::EffectiveVideoLocation>{})) {
            places += entry.video_id + "/" + entry.run_id + "<-" + entry.source_video_id + " ";
        }
        note(label + " map", located.has_value(), places);
    }
    // The remaining queries take no selection and run at the usual minimum.
    MIN_RUN_DURATION_SECONDS.store(60.0);
    auto files = load_processed_files(location);
    std::string files_text;
    for (const auto& f : files.value_or(std::vector<ProcessedFileRow>{})) {
        files_text += f.video_id + "/" + f.run_id + " " + (f.run_ts ? std::to_string(*f.run_ts) : "-") + "; ";
    }
    note("processed files", files.has_value(), files_text);
    auto options = load_filter_options(location);
    std::string counts;
    // The conditional yields a vector of its own, which lives until the loop ends, so a failed
    // load simply gives no entries.
    for (const auto& entry : options ? options->event_type_counts : std::vector<EventKeyCount>{}) {
        counts += entry.event_key + "=" + std::to_string(entry.count) + " ";
    }
    note("event counts", options.has_value(), counts);
    note("filter options", options.has_value(),
         options ? std::to_string(options->total_runs) + " " + std::to_string(options->hidden_videos) + " " +
                       join(options->event_types, ",") + " " + join(options->drone_names, ",") + " " +
                       join(options->raw_drone_names, ",") + " " + join(options->vtx_types, ",") + " " +
                       join(options->object_keys, ",") + " " + join(options->location_keys, ",") + " " +
                       join(options->metric_names, ",")
                 : "");
    for (const char* video : {"v-0", "v-a", "v-b", "v-c", "v-d", "v-e", "v-f"}) {
        auto details = fetch_video_details(location, video, std::nullopt, 3600);
        // There are two layers: the call can fail, or succeed without finding a run. The first
        // gives "error", the second "none".
        note(std::string("details ") + video, details.has_value(),
             details && *details ? (*details)->run_id + " " + std::to_string((*details)->run_ts.value_or(-1)) : "none");
    }
    auto examples = filter_canonicalization::load_raw_drone_examples(location, "bee", 5);
    note("examples", examples.has_value(), examples ? rows_text(*examples) : "");
    auto overview = achievements::load_achievement_overview(location);
    std::string tricks;
    for (const auto& row : overview ? overview->rows : std::vector<achievements::AchievementTrickCount>{}) {
        // Tricks that were never flown are left out, which keeps the line short; a count that
        // wrongly drops to 0 still changes the text.
        if (row.count > 0) tricks += row.trick_id + "=" + std::to_string(row.count) + " ";
    }
    note("achievements", overview.has_value(), tricks);
    auto flips = achievements::load_achievement_timeline(location, "flip");
    std::string replays;
    for (const auto& event : flips.value_or(std::vector<achievements::AchievementEventRow>{})) {
        replays += event.video_id + "/" + event.run_id + "#" + std::to_string(event.event_index) + " ";
    }
    note("flip replays", flips.has_value(), replays);
    return out;
}

TEST_F(LatestRunsTest, EveryQueryGivesWhatTheLibraryWithoutTheRunOrderGives) {
    // Uses the older library because it also holds v-f with its creation time "now".
    fill_library(true);
    ASSERT_TRUE(persistence::ensure_video_locations_table(db()));
    // The place of v-b is stored for r2, while its newest run is r3.
    exec("INSERT INTO video_locations (video_id, run_id, latitude, longitude, place_label, updated_at) VALUES "
         "('v-a', 'r1', 46.5, 7.4, 'Field', 1), ('v-b', 'r2', 46.6, 7.5, 'Hill', 1)");
    // Inserted after the schema step, so the run order has to be kept up to date for a new row and
    // not just built once.
    add_run({.video_id = "v-e", .run_id = "r2", .created_at = "1700001000", .drone_name = "Bee", .duration = 95.0});
    // Taken before the copy is made and used as the expected answer for both comparisons below.
    const auto ranked_answers = every_query(location());

    // The same library, ranked again from scratch, and without the run order at all.
    const std::string copy = (dir_.path() / "plain.db").string();
    // Writes a full copy, including triggers and indexes, and leaves the original untouched for
    // the remote comparison at the end.
    exec("VACUUM INTO ?1", {copy});
    auto plain = persistence::open_session(copy, std::nullopt);
    ASSERT_TRUE(plain) << plain.error();
    // The triggers go first: SQLite refuses to drop a column that a trigger still uses.
    for (const char* trigger :
         {"trg_video_outputs_run_order_insert", "trg_video_outputs_run_order_delete",
          "trg_video_outputs_run_order_update", "trg_run_event_extractions_earliest_insert",
          "trg_run_event_extractions_earliest_delete", "trg_run_event_extractions_earliest_update"}) {
        ASSERT_TRUE(plain->connection->execute("DROP TRIGGER " + std::string(trigger)));
    }
    // The indexes must likewise go before the two columns. The statements run in the order
    // written, so the drops of run_rank and earliest_event_ts stay last.
    ASSERT_TRUE(plain->connection->execute_batch(
        "DROP INDEX idx_video_outputs_run_rank; DROP INDEX idx_video_outputs_unranked; DROP INDEX "
        "idx_video_outputs_newest_run_keys; DROP INDEX idx_video_outputs_newest_runs; DROP INDEX "
        "idx_video_outputs_older_runs; ALTER TABLE video_outputs DROP "
        "COLUMN run_rank; ALTER TABLE video_outputs DROP COLUMN earliest_event_ts;"));
    // Confirms that the copy no longer counts as ranked; otherwise the comparison would set the
    // run order against itself.
    ASSERT_FALSE(ranks_latest_runs(*plain->connection));
    // The lines are compared in order, so a different sort order fails as surely as a different
    // run.
    EXPECT_EQ(ranked_answers, every_query({copy, std::nullopt}));

    // The remote database runs the same statements.
    orvane::testing::FakeLibsqlServer server("token-1");
    // Serves the original, still ranked database file, so the same answers are expected over the
    // remote connection. The token has to match the one given to the server.
    EXPECT_EQ(every_query({server.add_database(path()), std::string("token-1")}), ranked_answers);
}

}  // namespace
}  // namespace orvane::core::service
