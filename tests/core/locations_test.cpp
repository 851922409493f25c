/*
 * Checks how a saved location spreads to runs close in time, first on hand-made rows and then
 * through a database. The small builders give each run ids made from one letter, and shown() turns
 * a result into a short text to compare. The database tests save a manual location, save a
 * suggestion and accept it, in that order, before reading the effective locations. The last test
 * compares the two entry points that locate library rows and filtered lists.
 */
#include "core/service/locations.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"

namespace orvane::core::service::locations {
namespace {

// The prefixes "vid-" and "run-" are four characters each; shown() and the order check of the last
// test cut them off with substr(4).
VideoRunBrief run(const std::string& id, std::optional<std::int64_t> run_ts) {
    VideoRunBrief row;
    row.video_id = "vid-" + id;
    row.run_id = "run-" + id;
    row.input_file_name = id + ".mp4";
    row.run_ts = run_ts;
    return row;
}

// Builds the location under the same ids as run(), so a saved entry and its row match. The
// longitude is fixed because the tests compare latitudes only.
SavedVideoLocation saved(const std::string& id, double latitude, LocationOrigin origin) {
    VideoLocation location;
    location.video_id = "vid-" + id;
    location.run_id = "run-" + id;
    location.latitude = latitude;
    location.longitude = 1.0;
    return {explicit_video_location(location), origin};
}

// Saved entries are looked up by this key, so it has to be built from the same prefixes as the
// rows.
std::string key(const std::string& id) { return run_key("vid-" + id, "run-" + id); }

//! "id:latitude:source run" for each run that shows a location, in key order.
std::string shown(const std::map<std::string, VideoLocation>& effective) {
    std::string out;
    // A map iterates by key, so the text lists runs by letter and not by time.
    for (const auto& [k, location] : effective) {
        if (!out.empty()) out += ' ';
        // The cast drops the fraction. The source run tells whose location is shown, and "~" marks
        // one taken over: "b:10:a~" is run b showing latitude 10 from run a.
        out += location.video_id.substr(4) + ":" + std::to_string(static_cast<int>(location.latitude)) + ":" +
               location.source_run_id.substr(4) + (location.source == VideoLocationSource::Continuity ? "~" : "");
    }
    return out;
}

TEST(EffectiveVideoLocationsTest, NeighboursWithinTheWindowTakeOverALocation) {
    // Deliberately out of time order, so the computation cannot rely on sorted input.
    const std::vector<VideoRunBrief> chain = {run("c", 600), run("a", 0), run("b", 300)};
    const std::map<std::string, SavedVideoLocation> manual_a = {{key("a"), saved("a", 10, LocationOrigin::Manual)}};
    struct Case {
        const char* name;
        std::vector<VideoRunBrief> rows;
        std::map<std::string, SavedVideoLocation> saved;
        std::int64_t window;
        std::string want;
    };
    // In the first case c is 600 seconds from a, beyond the window of 300, but gets the location
    // through b, which is 300 from each. The limit is inclusive: at 299 b no longer takes it over,
    // and c gets nothing either. In the last case the distance between INT64_MIN and INT64_MAX
    // does not fit a signed 64-bit integer, so a plain subtraction would overflow.
    const Case cases[] = {
        {"a chain within the window", chain, manual_a, 300, "a:10:a b:10:a~ c:10:a~"},
        {"one second short", chain, manual_a, 299, "a:10:a"},
        {"manual beats an accepted suggestion forwards",
         {run("a", 0), run("b", 100)},
         {{key("a"), saved("a", 10, LocationOrigin::Manual)}, {key("b"), saved("b", 20, LocationOrigin::AcceptedSuggestion)}},
         300,
         "a:10:a b:10:a~"},
        {"and backwards",
         {run("a", 0), run("b", 100)},
         {{key("a"), saved("a", 10, LocationOrigin::AcceptedSuggestion)}, {key("b"), saved("b", 20, LocationOrigin::Manual)}},
         300,
         "a:20:b~ b:20:b"},
        {"own manual location stays",
         {run("a", 0), run("b", 100)},
         {{key("a"), saved("a", 10, LocationOrigin::Manual)}, {key("b"), saved("b", 20, LocationOrigin::Manual)}},
         300,
         "a:10:a b:20:b"},
        {"no run time passes nothing on",
         {run("a", std::nullopt), run("b", 0)},
         {{key("a"), saved("a", 10, LocationOrigin::Manual)}},
         300,
         "a:10:a"},
        {"window zero copies equal times only",
         {run("a", 5), run("b", 5), run("c", 6)},
         {{key("a"), saved("a", 10, LocationOrigin::Manual)}},
         0,
         "a:10:a b:10:a~"},
        {"extreme run times do not overflow",
         {run("a", INT64_MIN), run("b", INT64_MAX)},
         {{key("a"), saved("a", 10, LocationOrigin::Manual)}},
         86400,
         "a:10:a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(compute_effective_video_locations(c.rows, c.saved, c.window)), c.want);
    }
}

// Follows one database through its states: no tables, a manual location beside an accepted
// suggestion, then a damaged coordinate. Each step builds on the rows left by the one before.
TEST(EffectiveVideoLocationsTest, AcceptedSuggestionsTagTheirLocations) {
    TempDir dir = orvane::testing::make_test_dir();
    const DatabaseLocation database{(dir.path() / "library.db").string(), std::nullopt};
    auto session = open_connection(database);
    ASSERT_TRUE(session) << session.error();
    auto& db = *session->connection;

    // No table of locations: an empty map, nothing else read.
    auto empty = load_accepted_location_suggestions(db, {run("a", 0)}, 300);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    ASSERT_TRUE(save_video_location(database, "vid-a", "run-a", 10, 1, std::nullopt));
    auto suggested = save_location_suggestion(database, {"vid-b", "run-b", 20.0000005, 1, std::nullopt, 0.9F, 2, {}});
    // Two levels are checked: the call succeeded, and it returned a suggestion whose id can be
    // used.
    ASSERT_TRUE(suggested && *suggested);
    // Accepting the suggestion is what gives run b a saved location of its own.
    ASSERT_TRUE(review_location_suggestion(database, (*suggested)->id));
    // b's location came from its suggestion, so a's manual one replaces it.
    auto effective = load_accepted_location_suggestions(db, {run("a", 0), run("b", 60)}, 300);
    ASSERT_TRUE(effective) << effective.error();
    EXPECT_EQ(shown(*effective), "a:10:a b:10:a~");

    auto map = load_map_video_locations(database, {}, 200000);
    ASSERT_TRUE(map) << map.error();
    EXPECT_TRUE(map->empty());  // no library runs to show

    // A stored coordinate out of range fails the read of its run only.
    ASSERT_TRUE(db.execute("UPDATE video_locations SET latitude = 95 WHERE video_id = 'vid-a'", {}));
    // Run a is in the list, so its latitude of 95 fails the whole call instead of being left out.
    EXPECT_FALSE(load_saved_video_locations(db, {run("a", 0), run("b", 60)}));
    // Run c has no saved location and is simply absent, which leaves one entry, that of run b.
    auto others = load_saved_video_locations(db, {run("b", 60), run("c", 90)});
    ASSERT_TRUE(others) << others.error();
    ASSERT_EQ(others->size(), 1u);
    EXPECT_EQ(others->begin()->second.origin, LocationOrigin::AcceptedSuggestion);
}

// The library's rows, in the table's order, locate as their filtered list does, in its order:
// newest run first, runs without a time last.
TEST(EffectiveVideoLocationsTest, TheLibraryRowsLocateAsTheirFilteredList) {
    TempDir dir = orvane::testing::make_test_dir();
    const DatabaseLocation database{(dir.path() / "library.db").string(), std::nullopt};
    // No table is created beforehand; the save calls have to make what they need in the new file.
    ASSERT_TRUE(save_video_location(database, "vid-a", "run-a", 10, 1, std::nullopt));
    ASSERT_TRUE(save_video_location(database, "vid-d", "run-d", 40, 1, std::nullopt));
    auto suggested = save_location_suggestion(database, {"vid-c", "run-c", 30, 1, std::nullopt, 0.9F, 2, {}});
    ASSERT_TRUE(suggested && *suggested);
    ASSERT_TRUE(review_location_suggestion(database, (*suggested)->id));

    // b and c follow a within the window, c with an accepted suggestion a's manual one replaces;
    // e ties b's time; d has no time; f is too far from any.
    const std::vector<VideoRunBrief> listed = {run("f", 9000), run("c", 120), run("b", 60),
                                               run("e", 60),   run("a", 0),   run("d", std::nullopt)};
    // Built in letter order, unlike `listed`, so equal results show that locate_library_rows does
    // its own ordering.
    std::vector<ProcessedFileRow> rows;
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
        // Each letter occurs in `listed`, so the iterator can be dereferenced without a check.
        // Copying from there keeps the two inputs the same but for their order.
        const auto brief = std::find_if(listed.begin(), listed.end(),
                                        [&](const auto& r) { return r.video_id == std::string("vid-") + id; });
        ProcessedFileRow row;
        row.video_id = brief->video_id;
        row.run_id = brief->run_id;
        row.input_file_name = brief->input_file_name;
        row.run_ts = brief->run_ts;
        row.input_path = "/flights/" + brief->input_file_name;
        rows.push_back(std::move(row));
    }
    auto from_list = locate_video_rows(database, listed, 300);
    ASSERT_TRUE(from_list) << from_list.error();
    auto from_rows = locate_library_rows(database, rows, 300);
    ASSERT_TRUE(from_rows) << from_rows.error();
    // Compares whole entries, order included.
    EXPECT_EQ(*from_rows, *from_list);
    std::string order;
    for (const auto& entry : *from_rows) {
        order += entry.video_id.substr(4) + ":" + std::to_string(static_cast<int>(entry.latitude)) + " ";
    }
    // Run a at time 0 passes latitude 10 to b and e at 60 and to c at 120. Run f at 9000 gets
    // nothing and is left out, and d keeps its own 40 and comes last for want of a time. The loop
    // leaves the trailing space.
    EXPECT_EQ(order, "c:10 b:10 e:10 a:10 d:40 ");
}

}  // namespace
}  // namespace orvane::core::service::locations
