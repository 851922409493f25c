/*
 * Checks what is shown for one selected video: its run's details, event counts, merged timeline,
 * and effective or suggested location. Tests build a local library with fill_library(), change
 * single rows or tables, and read the result through details() and timeline(). Several tests
 * compare two routes to the same answer: batched against single counts, one run's location against
 * the library-wide list, and a remote database against the local file. The minimum run duration is
 * shared state that decides which run is a video's latest, so tests that lower it do so after the
 * checks that rely on it.
 */
#include <gtest/gtest.h>

#include "core/service/video_details.hpp"
#include "library_fixture.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"
#include "support/fake_libsql_server.hpp"

namespace orvane::core::service {
namespace {

namespace manual = processor::persistence::videos::manual_overrides;

class VideoDetailsTest : public testing::LibraryFixture {
protected:
    // Creates the schema first, then one video with two runs. The padded texts, the blank
    // thumbnail, the blank event key and the number stored as a string exercise the clean-up done
    // on reading.
    void fill_library() {
        create_full_schema();
        add_video("vid-a", "/media/a.mp4");
        // run-1 is long enough, the newer run-2 is too short for the minimum.
        add_run({.video_id = "vid-a", .run_id = "run-1", .created_at = "1700000000", .drone_name = "  Quad  ",
                 .vtx_type = "analog", .duration = 120.0, .summary = " Over the field ", .thumbnail_uri = " "});
        add_run({.video_id = "vid-a", .run_id = "run-2", .created_at = "1700005000", .duration = 30.0});
        add_timed_event("vid-a", "run-1", 0, "flip", 4.0, 1700000204.0);
        add_timed_event("vid-a", "run-1", 1, "roll", 9.0, 1700000209.0);
        add_timed_event("vid-a", "run-1", 2, "flip", 12.0, 1700000212.0);
        // This event has neither a usable key nor an absolute time: it adds to the total of 4 but
        // not to the key counts or the time span.
        add_timed_event("vid-a", "run-1", 3, "  ", 14.0);
        add_metric_range("vid-a", "run-1", "speed", 1.0, 9.5);
        add_metric_range("vid-a", "run-1", "Altitude", "12.5", nullptr);
        add_metric_range("vid-a", "run-1", "battery", nullptr, nullptr);
    }

    //! vid-b flew five minutes after vid-a's run and has no location of its own; vid-c a day later.
    void add_neighbours_and_location() {
        add_video("vid-b", "/media/b.mp4");
        add_run({.video_id = "vid-b", .run_id = "run-b", .created_at = "1700000504", .duration = 90.0});
        add_video("vid-c", "/media/c.mp4");
        add_run({.video_id = "vid-c", .run_id = "run-c", .created_at = "1700090000", .duration = 90.0});
        ASSERT_TRUE(locations::save_video_location(location(), "vid-a", "run-1", 46.5, 7.25, std::string("Field")));
    }

    // Uses a neighbour window of 600 seconds. An empty result means that no such run was found; a
    // failed read also returns empty, but has already been recorded as a test failure.
    std::optional<VideoDetails> details(std::string_view video_id, const std::optional<std::string>& run_id) {
        auto found = fetch_video_details(location(), video_id, run_id, 600);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::nullopt;
    }

    // Like details(), a failed read is recorded before an empty list is returned.
    std::vector<VideoTimelineEvent> timeline(std::string_view video_id, std::string_view run_id) {
        auto events = load_video_timeline_events(location(), video_id, run_id);
        EXPECT_TRUE(events) << events.error();
        return events ? *events : std::vector<VideoTimelineEvent>();
    }
};

// run-2 is newer, but its 30 seconds are below the minimum, so run-1 with 120 seconds is chosen.
// Names and summaries are trimmed, and a thumbnail of blanks becomes no value.
TEST_F(VideoDetailsTest, DescribesTheLatestQualifyingRunWithoutARunId) {
    fill_library();
    auto found = details("vid-a", std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->run_id, "run-1");
    EXPECT_EQ(found->input_file_name, "a.mp4");
    EXPECT_EQ(found->input_path, "/media/a.mp4");
    EXPECT_EQ(found->last_seen_at, 1700000500);
    EXPECT_EQ(found->drone_name, "Quad");
    EXPECT_EQ(found->video_summary, "Over the field");
    EXPECT_EQ(found->thumbnail_uri, std::nullopt);
    EXPECT_EQ(found->vtx_type, "analog");
    EXPECT_EQ(found->run_ts, 1700000204);  // the earliest event
    EXPECT_EQ(found->video_duration_seconds, 120.0);
    // Keys are ordered by falling count.
    EXPECT_EQ(found->event_counts, (std::vector<EventKeyCount>{{"flip", 2}, {"roll", 1}}));
    // Ranges come back in name order, not in the order they were stored. The string "12.5" is read
    // as a number, and a metric without either bound is still listed.
    EXPECT_EQ(found->metric_ranges, (std::vector<VideoMetricRange>{{"Altitude", 12.5, std::nullopt},
                                                                   {"battery", std::nullopt, std::nullopt},
                                                                   {"speed", 1.0, 9.5}}));
    EXPECT_EQ(found->event_count, 4);  // the blank key counts in the summary, not in the key counts
    EXPECT_EQ(found->start_ts, 1700000204);
    // The last event, at offset 14, has no absolute time, so the span ends with the flip at
    // 1700000212.
    EXPECT_EQ(found->end_ts, 1700000212);

    // An explicit run below the minimum duration is not found; without a minimum it is.
    EXPECT_EQ(details("vid-a", "run-2"), std::nullopt);
    EXPECT_EQ(details("vid-a", "run-9"), std::nullopt);
    EXPECT_EQ(details("vid-x", std::nullopt), std::nullopt);
    // From here on run-2 qualifies as well, so the checks that expect it to be missing have to
    // come before this line.
    MIN_RUN_DURATION_SECONDS.store(0.0);
    auto short_run = details("vid-a", "run-2");
    ASSERT_TRUE(short_run);
    EXPECT_EQ(short_run->event_count, 0);
    EXPECT_EQ(short_run->start_ts, std::nullopt);
    EXPECT_EQ(short_run->end_ts, std::nullopt);
    EXPECT_TRUE(short_run->event_counts.empty());
    // Without events the run's time falls back to its creation time.
    EXPECT_EQ(short_run->run_ts, 1700005000);
    // With no minimum the newest run wins, which moves the latest run from run-1 to run-2.
    EXPECT_EQ(details("vid-a", std::nullopt)->run_id, "run-2");
}

// A key frame the pilot chose hides the analysed thumbnail; a blank one does not.
TEST_F(VideoDetailsTest, AManualKeyFrameHidesTheRunsThumbnail) {
    fill_library();
    add_video("vid-b", "/media/b.mp4");
    add_run({.video_id = "vid-b", .run_id = "run-b", .created_at = "1700000504", .duration = 90.0,
             .thumbnail_uri = "b.jpg"});
    add_video("vid-c", "/media/c.mp4");
    add_run({.video_id = "vid-c", .run_id = "run-c", .created_at = "1700000604", .duration = 90.0,
             .thumbnail_uri = "c.jpg"});
    // Read before the override exists, to show that the thumbnail is present and that the later
    // empty value comes from the override.
    EXPECT_EQ(details("vid-b", std::string("run-b"))->thumbnail_uri, "b.jpg");
    exec("INSERT INTO video_manual_overrides (video_id, keyframe_timestamp, updated_at) VALUES ('vid-b', '00:03', "
         "'1'), ('vid-c', '  ', '1')");
    // The override belongs to the video, so it has to apply whether the run is named or picked as
    // the latest.
    for (const auto& run : {std::optional<std::string>("run-b"), std::optional<std::string>()}) {
        EXPECT_EQ(details("vid-b", run)->thumbnail_uri, std::nullopt);
    }
    EXPECT_EQ(details("vid-c", std::string("run-c"))->thumbnail_uri, "c.jpg");
}

// The videos table is optional: the file name falls back to the id, while path and last-seen time
// stay empty. The events table is needed for the details, which fail without it, but event counts
// and timeline treat its absence as no events.
TEST_F(VideoDetailsTest, WithoutTheVideosTableTheIdStandsForTheFileName) {
    fill_library();
    exec("DROP TABLE videos");
    auto found = details("vid-a", "run-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->input_file_name, "vid-a");
    EXPECT_EQ(found->input_path, std::nullopt);
    EXPECT_EQ(found->last_seen_at, std::nullopt);

    exec("DROP TABLE run_event_extractions");
    auto failed = fetch_video_details(location(), "vid-a", std::string("run-1"), 600);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Failed querying video details: ", 0), 0u) << failed.error();
    auto counts = fetch_video_event_counts(location(), "vid-a", "run-1");
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_TRUE(counts->empty());
    EXPECT_TRUE(timeline("vid-a", "run-1").empty());
}

// The batched read must return one entry per requested pair, in request order. The list therefore
// repeats a pair and includes one that does not exist and one without events.
TEST_F(VideoDetailsTest, EventCountsOfManyRunsMatchThoseOfEachRun) {
    fill_library();
    add_video("vid-b", "/media/b.mp4");
    add_run({.video_id = "vid-b", .run_id = "run-b", .created_at = "1700100000", .duration = 120.0});
    for (int i = 0; i < 3; ++i) add_event("vid-b", "run-b", i, i == 1 ? "roll" : "zoom");
    add_event("vid-b", "run-b", 3, "flip");
    add_event("vid-b", "run-b", 4, "flip");
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"vid-b", "run-b"}, {"vid-a", "run-1"}, {"vid-a", "run-2"}, {"vid-x", "run-x"}, {"vid-a", "run-1"}};
    auto all = fetch_run_event_counts(location(), runs);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].first + " " + runs[i].second);
        auto one = fetch_video_event_counts(location(), runs[i].first, runs[i].second);
        ASSERT_TRUE(one) << one.error();
        EXPECT_EQ((*all)[i], *one);
    }
    // Equal counts are ordered by key: flip comes before zoom, although zoom was stored first.
    EXPECT_EQ((*all)[0], (std::vector<EventKeyCount>{{"flip", 2}, {"zoom", 2}, {"roll", 1}}));

    exec("DROP TABLE run_event_extractions");
    auto missing = fetch_run_event_counts(location(), runs);
    ASSERT_TRUE(missing) << missing.error();
    // Without the table the result still has one empty entry per requested run, so callers can go
    // on matching by position.
    EXPECT_EQ(missing->size(), runs.size());
    EXPECT_TRUE(missing->front().empty());
}

TEST_F(VideoDetailsTest, EventCountsForManyRunsMatchTheCountsOfEachRun) {
    fill_library();
    add_event("vid-a", "run-2", 0, "roll");
    // vid-b has no video or run row here; its counts come from the event rows alone.
    add_event("vid-b", "run-9", 0, "dive");
    add_event("vid-b", "run-9", 1, "dive");
    add_event("vid-b", "run-9", 2, "flip");
    // The last pair contains quotes and a backslash, which would break a query or an encoded list
    // that did not escape them. It matches no row and must give an empty entry, not an error.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"vid-b", "run-9"}, {"vid-a", "run-1"}, {"vid-none", "run-1"}, {"vid-a", "run-2"}, {"vid-b", "run-9"},
        {"vid-'\"\\", "run-\"x"}};
    auto batched = fetch_event_counts_for_runs(location(), runs);
    ASSERT_TRUE(batched) << batched.error();
    ASSERT_EQ(batched->size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        auto single = fetch_video_event_counts(location(), runs[i].first, runs[i].second);
        ASSERT_TRUE(single) << single.error();
        EXPECT_EQ((*batched)[i], *single) << i;
    }
    EXPECT_EQ((*batched)[0], (std::vector<EventKeyCount>{{"dive", 2}, {"flip", 1}}));
    EXPECT_TRUE((*batched)[2].empty());

    // An empty request is valid and gives an empty list.
    auto none = fetch_event_counts_for_runs(location(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    exec("DROP TABLE run_event_extractions");
    auto missing = fetch_event_counts_for_runs(location(), runs);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->size(), runs.size());
}

// Manual events are stored per video and may also be among a run's own rows. The timeline joins
// both sources, matches them by manual event id, and sorts the result by offset with events
// lacking an offset at the end.
TEST_F(VideoDetailsTest, TimelineMergesManualEventsWithoutDuplicates) {
    fill_library();
    // A manual event added on run-1 lands in the video's list and in run-1's rows.
    auto added = manual::insert_video_run_manual_timeline_event(path(), std::nullopt, "vid-a", "run-1", 6.0,
                                                                "Power Loop");
    ASSERT_TRUE(added) << added.error();
    const std::string id = added->manual_event_id;

    auto run1 = timeline("vid-a", "run-1");
    // Four events of the run plus the manual one; a sixth would mean that the manual event was
    // taken from both sources.
    ASSERT_EQ(run1.size(), 5u);
    int with_id = 0;
    for (const auto& event : run1) with_id += event.manual_event_id == id ? 1 : 0;
    EXPECT_EQ(with_id, 1);

    // run-2 does not carry it: appended after the run's own events, then by offset.
    add_timed_event("vid-a", "run-2", 0, "dive", std::nullopt);
    add_timed_event("vid-a", "run-2", 4, "flip", 8.0);
    // The blank id is three spaces, so this row cannot be matched with a run's own event.
    exec("INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
         "event_offset_seconds, updated_at) VALUES ('vid-a', '   ', 'orbit', 'My Orbit', 2.0, '5')");
    auto run2 = timeline("vid-a", "run-2");
    ASSERT_EQ(run2.size(), 4u);
    EXPECT_EQ(run2[0].event_key, "orbit");
    EXPECT_EQ(run2[0].manual_event_id, std::nullopt);  // a blank id cannot match and is always added
    // New indices continue from the highest stored one, not from the number of rows: run-2 holds
    // indices 0 and 4, so orbit at 2.0 gets 5 and the loop at 6.0 gets 6.
    EXPECT_EQ(run2[0].event_index, 5);
    EXPECT_EQ(run2[1].manual_event_id, id);
    EXPECT_EQ(run2[1].event_index, 6);
    EXPECT_EQ(run2[1].event_offset_seconds, 6.0);
    EXPECT_EQ(run2[2].event_key, "flip");
    EXPECT_EQ(run2[3].event_key, "dive");  // no offset: last

    // The event type's display name wins over the manual event's own.
    exec("INSERT OR REPLACE INTO event_definitions (event_key, display_name, sort_order) VALUES ('orbit', "
         "'Orbit Pass', 1)");
    // The label was "My Orbit" as stored on the manual event; the definition now replaces it
    // without a change to the event row.
    EXPECT_EQ(timeline("vid-a", "run-2")[0].event_label, "Orbit Pass");
}

// An override with an empty replacement removes the event type for the video, and one with another
// key renames it. Both must also reach manual events that are added from the video's list.
TEST_F(VideoDetailsTest, ManualEventsOfARemovedEventTypeStayRemoved) {
    fill_library();
    exec("INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
         "event_offset_seconds, updated_at) VALUES ('vid-a', 'manual-event-1', 'orbit', 'Orbit', 2.0, '5'), "
         "('vid-a', 'manual-event-2', 'dive', 'Dive', 3.0, '5')");
    // run-2 has no events of its own, so both entries come from the video's list; this is the
    // state before the overrides.
    auto plain = timeline("vid-a", "run-2");
    ASSERT_EQ(plain.size(), 2u);

    auto session = open_connection(location());
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(manual::upsert_video_event_type_override(*session->connection, "vid-a", "orbit", ""));
    ASSERT_TRUE(manual::upsert_video_event_type_override(*session->connection, "vid-a", "dive", "tree_dive"));
    auto edited = timeline("vid-a", "run-2");
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].manual_event_id, "manual-event-2");
    EXPECT_EQ(edited[0].event_key, "tree_dive");
    // Removed events take up no index: orbit has the earlier offset, yet dive gets 0.
    EXPECT_EQ(edited[0].event_index, 0);
}

TEST_F(VideoDetailsTest, TimelineReadsStoredIndicesLeniently) {
    create_library_tables();
    // A loose table, as an older or hand-edited database may hold.
    exec("DROP TABLE run_event_extractions");
    // event_index and event_offset_seconds have no declared type, so SQLite keeps text as text and
    // reals as reals. Typed columns could convert the values before the reader sees them.
    exec("CREATE TABLE run_event_extractions (video_id TEXT, run_id TEXT, event_index, event_key TEXT, "
         "event_offset_seconds, description TEXT, absolute_event_ts REAL)");
    // Text counts when it is a whole integer, so "7.5" gives 0, while the real 7.9 is cut to 7.
    // Null and other text give 0 instead of failing the timeline.
    struct Case {
        processor::persistence::Value stored;
        std::int64_t want;
    } cases[] = {{"7", 7}, {"7.5", 0}, {7.9, 7}, {"-3", -3}, {"-", 0}, {"x", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        // Leaves one row per case, which the size check below relies on.
        exec("DELETE FROM run_event_extractions");
        exec("INSERT INTO run_event_extractions VALUES ('vid-a', 'run-1', ?1, NULL, 'abc', '  ', NULL)", {c.stored});
        auto events = timeline("vid-a", "run-1");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event_index, c.want);
        EXPECT_EQ(events[0].event_key, "unknown");
        EXPECT_EQ(events[0].event_label, "unknown");
        EXPECT_EQ(events[0].event_offset_seconds, std::nullopt);
        EXPECT_EQ(events[0].description, std::nullopt);
        EXPECT_EQ(events[0].manual_event_id, std::nullopt);
    }
}

TEST_F(VideoDetailsTest, ShowsTheRunsEffectiveLocationAndOpenSuggestion) {
    fill_library();
    add_neighbours_and_location();
    auto open = locations::save_location_suggestion(location(), {"vid-c", "run-c", 1.0, 2.0, std::nullopt, 0.8F, 2, {}});
    // The first check covers a failed call, the second a call that succeeded without returning a
    // suggestion; (*open)->id needs both to hold.
    ASSERT_TRUE(open && *open);
    auto reviewed = locations::save_location_suggestion(location(), {"vid-b", "run-b", 3.0, 4.0, std::nullopt, 0.9F, 2, {}});
    ASSERT_TRUE(reviewed && *reviewed);
    // Closes vid-b's suggestion directly in the table, so that vid-b can show a neighbour's place
    // and no open suggestion.
    exec("UPDATE video_location_suggestions SET status = 'rejected' WHERE id = ?1", {(*reviewed)->id});

    auto a = details("vid-a", std::nullopt);
    ASSERT_TRUE(a && a->location);
    EXPECT_EQ(a->location->source, locations::VideoLocationSource::Explicit);
    EXPECT_EQ(a->location->place_label, "Field");
    // The location carries the time of the run's first event, which is also the time that
    // neighbours are measured against.
    EXPECT_EQ(a->location->run_ts, 1700000204);
    EXPECT_EQ(a->location_suggestion, std::nullopt);

    // Inside the window vid-b takes vid-a's place over; with a window of 0 it has none.
    auto b = details("vid-b", std::nullopt);
    ASSERT_TRUE(b && b->location);
    EXPECT_EQ(b->location->source, locations::VideoLocationSource::Continuity);
    EXPECT_EQ(b->location->source_video_id, "vid-a");
    EXPECT_EQ(b->location->video_id, "vid-b");
    EXPECT_DOUBLE_EQ(b->location->latitude, 46.5);
    EXPECT_EQ(b->location_suggestion, std::nullopt);  // the rejected one is closed
    // A negative window finds no neighbour, so vid-b is left without a location even though vid-a
    // is near.
    auto no_window = fetch_video_details(location(), "vid-b", std::nullopt, -5);
    ASSERT_TRUE(no_window && *no_window);
    EXPECT_EQ((*no_window)->location, std::nullopt);

    auto c = details("vid-c", std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->location, std::nullopt);
    ASSERT_TRUE(c->location_suggestion);
    EXPECT_EQ(c->location_suggestion->id, (*open)->id);
    EXPECT_DOUBLE_EQ(c->location_suggestion->latitude, 1.0);

    // Only latest runs have an effective location.
    MIN_RUN_DURATION_SECONDS.store(0.0);
    auto older = details("vid-a", "run-1");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->location, std::nullopt);
}

// Compares two ways to the same location: the library-wide list, and the lookup for one run that
// reads only around it. They must agree for every run and window below, including on having no
// location.
TEST_F(VideoDetailsTest, LocationFromNeighbouringRunsEqualsTheLibraryWideOne) {
    create_full_schema();
    // Run times in seconds after the first; ties, chains, gaps, manual and accepted locations.
    std::vector<std::int64_t> offsets = {0, 50, 100, 400, 450, 460, 2000, 2030, 2100, 2100, 5000, 90000, 90030};
    // A chain longer than the first read around its far end.
    for (int k = 0; k < 16; ++k) offsets.push_back(200000 + k * 290);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::string id = "vid-" + std::to_string(i);
        add_video(id, "/media/" + id + ".mp4");
        add_run({.video_id = id, .run_id = "run-" + std::to_string(i),
                 .created_at = std::to_string(1700000000 + offsets[i]), .duration = 90.0});
    }
    // Index 13 is the first run of the long chain, so its place may have to travel along the
    // chain.
    for (const int i : {1, 5, 10, 13}) {
        ASSERT_TRUE(locations::save_video_location(location(), "vid-" + std::to_string(i), "run-" + std::to_string(i),
                                                   10.0 + i, 1.0, std::nullopt));
    }
    // These become locations through accepted suggestions. Index 8 is one half of the tie at 2100,
    // and index 21 lies inside the long chain.
    for (const int i : {3, 8, 12, 21}) {
        auto suggested = locations::save_location_suggestion(
            location(), {"vid-" + std::to_string(i), "run-" + std::to_string(i), 20.0 + i, 2.0, std::nullopt, 0.9F, 2, {}});
        ASSERT_TRUE(suggested && *suggested);
        ASSERT_TRUE(locations::review_location_suggestion(location(), (*suggested)->id));
    }
    auto session = open_connection(location());
    ASSERT_TRUE(session) << session.error();

    for (const std::int64_t window : {0, 30, 60, 290, 300, 1600, 3000, 86400}) {
        auto all = locations::load_map_video_locations(location(), {}, window);
        ASSERT_TRUE(all) << all.error();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::string id = "vid-" + std::to_string(i);
            SCOPED_TRACE(id + " window " + std::to_string(window));
            // Stays empty when the list has no entry for the video, which the single lookup must
            // then confirm.
            std::optional<locations::EffectiveVideoLocation> wanted;
            for (const auto& entry : *all) {
                if (entry.video_id == id) wanted = entry;
            }
            // Used for the run's time alone; the location in it was computed with a fixed window
            // of 600, not the one under test.
            auto shown = details(id, std::nullopt);
            ASSERT_TRUE(shown);
            auto found = locations::load_effective_run_location(*session->connection, id, "run-" + std::to_string(i),
                                                                shown->run_ts, window);
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, wanted);
        }
    }
}

// Limits the round trips to a remote database and checks that its answers equal the local ones.
// The server offers the same database file, so a difference can only come from the way it is read.
TEST_F(VideoDetailsTest, OnARemoteDatabaseASelectionReadsItsRowThenEverythingElseInOneRequest) {
    fill_library();
    add_neighbours_and_location();
    ASSERT_TRUE(locations::save_location_suggestion(location(), {"vid-c", "run-c", 1.0, 2.0, std::nullopt, 0.8F, 2, {}}));
    exec("INSERT INTO video_manual_timeline_events (video_id, manual_event_id, event_key, display_name, "
         "event_offset_seconds, updated_at) VALUES ('vid-a', 'manual-event-1', 'orbit', 'Orbit', 2.0, '5'), "
         "('vid-a', 'manual-event-2', 'dive', 'Dive', 3.0, '5')");
    auto session = open_connection(location());
    ASSERT_TRUE(session) << session.error();
    // Removes orbit and keeps dive, so the remote timeline has to apply overrides as well as merge
    // manual events.
    ASSERT_TRUE(manual::upsert_video_event_type_override(*session->connection, "vid-a", "orbit", ""));

    orvane::testing::FakeLibsqlServer server("details-token");
    const DatabaseLocation remote{server.add_database(path()), std::string("details-token")};
    // The process's first read connects and reads the schema once.
    ASSERT_TRUE(fetch_video_details_with_timeline(remote, "vid-c", std::nullopt, 600));
    // Returns how many requests the operation caused, as the difference between the server's
    // counter before and after.
    const auto requests_of = [&](const auto& operation) {
        const int before = server.pipeline_requests();
        operation();
        return server.pipeline_requests() - before;
    };

    struct Case {
        const char* video_id;
        std::optional<std::string> run_id;
    };
    for (const Case& c : {Case{"vid-a", std::nullopt}, Case{"vid-a", "run-1"}, Case{"vid-b", std::nullopt},
                          Case{"vid-c", "run-c"}}) {
        SCOPED_TRACE(std::string(c.video_id) + " " + c.run_id.value_or("latest"));
        auto local = fetch_video_details_with_timeline(location(), c.video_id, c.run_id, 600);
        ASSERT_TRUE(local && *local) << (local ? "no details" : local.error());
        // Starts as a failure, so the checks below cannot pass on a value that was never read.
        Result<std::optional<VideoDetailsWithTimeline>> read = fail("not read");
        // One request finds the run's row; the second fetches what depends on it.
        EXPECT_EQ(requests_of([&] { read = fetch_video_details_with_timeline(remote, c.video_id, c.run_id, 600); }), 2);
        ASSERT_TRUE(read && *read) << (read ? "no details" : read.error());
        EXPECT_EQ((*read)->details, (*local)->details);
        EXPECT_EQ((*read)->timeline_events, (*local)->timeline_events);
    }
    // With no row found there is nothing more to ask for, so the second request is left out.
    EXPECT_EQ(requests_of([&] { EXPECT_EQ(*fetch_video_details_with_timeline(remote, "vid-none", std::nullopt, 600),
                                          std::nullopt); }),
              1);

    // The runs of several diffs: every row in one request, the rest in another.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"vid-a", "run-1"}, {"vid-b", "run-b"}, {"vid-a", "run-1"}, {"vid-c", "run-gone"}, {"vid-c", "run-c"}};
    std::vector<Result<std::optional<VideoDetails>>> many;
    // Two requests for five runs: the number must not grow with the length of the list.
    EXPECT_EQ(requests_of([&] { many = fetch_runs_details(remote, runs, 600); }), 2);
    ASSERT_EQ(many.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].first + " " + runs[i].second);
        EXPECT_EQ(many[i], fetch_video_details(location(), runs[i].first, runs[i].second, 600));
    }
    // A missing run is a success without a value, not an error, and does not affect the other
    // entries.
    EXPECT_EQ(many[3], Result<std::optional<VideoDetails>>(std::nullopt));

    // The map's locations of a list: the saved ones and the accepted suggestions together.
    auto rows = fetch_filtered_run_briefs(location(), LibraryFilterSelection{});
    ASSERT_TRUE(rows) << rows.error();
    Result<std::vector<locations::EffectiveVideoLocation>> located = fail("not read");
    EXPECT_EQ(requests_of([&] { located = locations::locate_video_rows(remote, *rows, 600); }), 1);
    EXPECT_EQ(located, locations::locate_video_rows(location(), *rows, 600));
}

}  // namespace
}  // namespace orvane::core::service
