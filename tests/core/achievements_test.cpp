/*
 * Checks the trick catalogue, the grading of trick counts and the database queries built on both.
 * The first tests run tables of cases through functions that need no database: key normalising,
 * mapping keys to trick ids, display names and tiers. The fixture tests then fill a library with
 * videos, runs and events and compare the overview and the timeline drawn from it. They pin two
 * rules: a video counts through its latest successful run, or its latest run if there is no status
 * column, and keys outside the catalogue are listed but left out of the summary.
 */
#include <gtest/gtest.h>

#include "core/achievements.hpp"
#include "library_fixture.hpp"

namespace orvane::core::achievements {
namespace {

TEST(TrickCatalogue, NormalisesAndMapsEventKeys) {
    // The cases show the key lowercased, each run of other characters turned into one "_", and "_"
    // stripped from both ends, so "__POWER--loop!!" becomes "power_loop". The literal ending in
    // "b" is split because b is a hex digit and would otherwise be read as part of the escape
    // before it.
    struct Case {
        std::string key, normal;
        // Empty where no alias covers the normalised key: "Rubik's Cube" normalises well but is no
        // catalogue trick, and "---" leaves nothing to look up.
        std::optional<std::string> trick;
    } cases[] = {
        {"  Barrel Roll  ", "barrel_roll", "roll"},
        {"BARREL ROLL", "barrel_roll", "roll"},
        {"barrel-roll", "barrel_roll", "roll"},
        {"Split-S", "split_s", "split_s"},
        {"split-s", "split_s", "split_s"},
        {"__POWER--loop!!", "power_loop", "power_loop"},
        {"Rubik's Cube", "rubik_s_cube", std::nullopt},
        {"---", "", std::nullopt},
        {"   ", "", std::nullopt},
        {"spin", "spin", "yaw_spin"},
        {"inverted", "inverted", "inverted_hover"},
        {"inverted_yaw_spin", "inverted_yaw_spin", "inverted_yaw_spin"},
        {"\xC3\xA9lan turn", "lan_turn", std::nullopt},  // one "_" per non-ASCII character, stripped at the start
        {"a\xC3\xA9" "b", "a_b", std::nullopt},
        {"Dolphin Move", "dolphin_move", "dolphin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(normalize_achievement_event_key(c.key), c.normal);
        EXPECT_EQ(map_event_key_to_trick_id(c.key), c.trick);
    }
    // Later tests depend on this size: grading divides by 21, and the overview is expected to hold
    // 21 rows before any extra ones.
    ASSERT_EQ(achievement_tricks().size(), 21u);
    // Each trick lists its own id as its first alias, so an id is also a valid event key for that
    // trick.
    for (const auto& trick : achievement_tricks()) EXPECT_EQ(trick.aliases.front(), trick.trick_id);

    // An id outside the catalogue still matches an event key that normalises to the same text.
    EXPECT_TRUE(achievement_trick_matches_event_key("custom_move", "Custom Move"));
    EXPECT_TRUE(achievement_trick_matches_event_key("roll", "barrel_roll"));
    EXPECT_TRUE(achievement_trick_matches_event_key("Barrel Roll", "barrel_roll"));
    EXPECT_FALSE(achievement_trick_matches_event_key("roll", ""));
    EXPECT_FALSE(achievement_trick_matches_event_key("", "roll"));
    // "inverted" is an alias of inverted_hover, but a longer key that begins with it belongs to
    // another trick, so whole keys are compared, not prefixes.
    EXPECT_FALSE(achievement_trick_matches_event_key("inverted_hover", "inverted_yaw_spin"));
}

TEST(TrickCatalogue, FormatsDisplayNames) {
    struct Case {
        std::string key, want;
    } cases[] = {
        {"barrel_roll", "Barrel Roll"}, {"  yaw_SPIN  ", "Yaw Spin"}, {"split_s", "Split S"},
        {"power  loop", "Power Loop"},  {"___", "___"},              {"", ""},
        {"\xC3\xA9lan_turn", "\xC3\x89lan Turn"},                    {"MATTY_FLIP", "Matty Flip"},
        {"\xC3\x9F" "ig", "SSig"},
    };
    // Each word gets a capital and lower-case rest, and runs of separators become one space. A key
    // made of separators alone comes back unchanged. Capitals go beyond ASCII: é (C3 A9) becomes É
    // (C3 89), and ß becomes the two letters "SS".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(format_achievement_event_display_name(c.key), c.want);
    }
}

// Gives a row for each catalogue trick and spreads total over the first `unlocked` of them. The
// remainder goes to the first row so the sum is exact: 600 over 17 tricks is 35 each with 5 left,
// so 40 + 16 * 35 = 600. With unlocked 0 the loop is skipped and nothing is divided by zero.
// unlocked must not exceed the catalogue size, since rows is indexed unchecked.
std::vector<AchievementTrickCount> catalogue_rows(int unlocked, std::int64_t total) {
    std::vector<AchievementTrickCount> rows;
    for (const auto& trick : achievement_tricks()) rows.push_back({std::string(trick.trick_id), "", 0});
    for (int i = 0; i < unlocked; ++i) rows[i].count = total / unlocked + (i == 0 ? total % unlocked : 0);
    return rows;
}

TEST(AchievementSummaryTest, GradesTheCatalogueCounts) {
    const auto none = compute_achievement_summary({});
    EXPECT_EQ(none.total_count, 0);
    EXPECT_EQ(none.total_tricks, 0u);
    // There are no tricks to divide by, and the result has to be 0, not NaN.
    EXPECT_EQ(none.completion_percent, 0.0);
    EXPECT_EQ(none.level, 0);
    ASSERT_TRUE(none.next_tier);
    EXPECT_EQ(none.next_tier->tier.level, 1);
    // Tier 1 asks for 10 events and 10 % of the tricks; 10 % of an empty catalogue is no tricks,
    // hence the 0 below.
    EXPECT_EQ(none.next_tier->remaining_count, 10);
    EXPECT_EQ(none.next_tier->remaining_tricks, 0);
    EXPECT_EQ(none.next_tier->remaining_percent, 10.0);

    // A tier needs both enough events and enough of the catalogue. Three tricks are 14.3 %, enough
    // for tier 1, but 9 events are one short of 10. Six tricks with 40 events reach tier 1 and
    // lack 10 for tier 2. Seventeen tricks with 600 events reach the top tier, which has no next
    // one, while 599 stay on tier 4.
    struct Case {
        int unlocked;
        std::int64_t total;
        int level;
        std::optional<int> next_level;
        std::int64_t remaining_count, remaining_tricks;
    } cases[] = {
        {3, 9, 0, 1, 1, 0}, {6, 40, 1, 2, 10, 0}, {17, 600, 5, std::nullopt, 0, 0}, {17, 599, 4, 5, 1, 0},
        {2, 100, 0, 1, 0, 1},  // 9.5 % of the tricks: one more trick for tier 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.unlocked) + " tricks, " + std::to_string(c.total));
        const auto summary = compute_achievement_summary(catalogue_rows(c.unlocked, c.total));
        EXPECT_EQ(summary.total_count, c.total);
        EXPECT_EQ(summary.unlocked_tricks, static_cast<std::uint64_t>(c.unlocked));
        EXPECT_DOUBLE_EQ(summary.completion_percent, c.unlocked * 100.0 / 21.0);
        EXPECT_EQ(summary.level, c.level);
        ASSERT_EQ(summary.next_tier.has_value(), c.next_level.has_value());
        // At the top tier next_tier is empty and must not be dereferenced.
        if (!c.next_level) continue;
        EXPECT_EQ(summary.next_tier->tier.level, *c.next_level);
        EXPECT_EQ(summary.next_tier->remaining_count, c.remaining_count);
        EXPECT_EQ(summary.next_tier->remaining_tricks, c.remaining_tricks);
    }
    // A negative count is taken as zero: -5 and 4 add up to 4, not -1, and the -5 row is not an
    // unlocked trick.
    auto negative = catalogue_rows(0, 0);
    negative[0].count = -5;
    negative[1].count = 4;
    const auto summary = compute_achievement_summary(negative);
    EXPECT_EQ(summary.total_count, 4);
    EXPECT_EQ(summary.unlocked_tricks, 1u);
}

class AchievementQueriesTest : public testing::LibraryFixture {
protected:
    // Each of the three videos exercises a different rule: choice of run, keys outside the
    // catalogue, and no successful run at all.
    void fill_library() {
        create_full_schema();
        add_video("vid-a", "/m/a.mp4");
        add_video("vid-b", "/m/b.mp4");
        add_video("vid-c", "/m/c.mp4");
        // vid-a: its newest run failed, the older successful one counts.
        add_run({.video_id = "vid-a", .run_id = "run-1", .created_at = "1700000000", .status = "success"});
        add_run({.video_id = "vid-a", .run_id = "run-2", .created_at = "1700009000", .status = " FAILED "});
        // Three spellings of one trick whose index order differs from their time order. Event 1
        // has no time of its own and falls back to 1700000000, so the timeline runs 1, 2, 0.
        add_timed_event("vid-a", "run-1", 0, "Barrel Roll", 1.0, 1700000100.0);
        add_timed_event("vid-a", "run-1", 1, "barrel_roll", std::nullopt, std::nullopt, std::nullopt, "  low  ");
        add_timed_event("vid-a", "run-1", 2, "ROLL", 3.0, 1700000050.0);
        add_event("vid-a", "run-2", 0, "flip");
        // vid-b: keys outside the catalogue, one in two spellings.
        add_run({.video_id = "vid-b", .run_id = "run-1", .created_at = "1700000000", .status = " Success "});
        // These events count only if the run's status " Success " is compared trimmed and without
        // regard to case.
        for (int i = 0; i < 4; ++i) add_event("vid-b", "run-1", i, "power dive");
        add_event("vid-b", "run-1", 4, "Power Dive");
        add_event("vid-b", "run-1", 5, "zoomies");
        add_event("vid-b", "run-1", 6, "zoomies");
        // A blank key must not turn into a row of its own; the overview test allows for just two
        // extra rows.
        add_event("vid-b", "run-1", 7, "  ");
        // Gives one uncatalogued key a display name; "power dive" has no definition and is shown
        // as its key.
        exec("INSERT INTO event_definitions (event_key, display_name, sort_order) VALUES ('zoomies', 'Zoom Zoom', 99)");
        // vid-c: no successful run.
        add_run({.video_id = "vid-c", .run_id = "run-1", .created_at = "1700000000", .status = "failed"});
        add_event("vid-c", "run-1", 0, "loop");
    }

    // Returns -1 for a trick that has no row, which keeps it apart from a trick listed with count
    // 0.
    std::int64_t count_of(const AchievementOverview& overview, std::string_view trick) {
        for (const auto& row : overview.rows) {
            if (row.trick_id == trick) return row.count;
        }
        return -1;
    }
};

TEST_F(AchievementQueriesTest, EmptyDatabaseGivesTheCatalogueWithZeroCounts) {
    // This test adds nothing to the database, yet both loads must succeed instead of reporting an
    // error.
    auto overview = load_achievement_overview(location());
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(overview->catalog_version, "v1");
    ASSERT_EQ(overview->rows.size(), 21u);
    EXPECT_EQ(overview->rows[4].trick_id, "split_s");
    EXPECT_EQ(overview->rows[4].display_name, "Split-S");
    for (const auto& row : overview->rows) EXPECT_EQ(row.count, 0);
    EXPECT_EQ(overview->summary.level, 0);
    auto timeline = load_achievement_timeline(location(), "roll");
    ASSERT_TRUE(timeline) << timeline.error();
    EXPECT_TRUE(timeline->empty());
}

TEST_F(AchievementQueriesTest, CountsTricksOverTheLatestSuccessfulRuns) {
    fill_library();
    auto overview = load_achievement_overview(location());
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(count_of(*overview, "roll"), 3);
    EXPECT_EQ(count_of(*overview, "flip"), 0);  // only in a failed run
    EXPECT_EQ(count_of(*overview, "loop"), 0);  // the video has no successful run
    // The 21 catalogue rows come first, then one row for each of the two uncatalogued keys.
    ASSERT_EQ(overview->rows.size(), 23u);
    // Both spellings of a key outside the catalogue keep their counts.
    EXPECT_EQ(overview->rows[21], (AchievementTrickCount{"power dive", "power dive", 5}));
    EXPECT_EQ(overview->rows[22], (AchievementTrickCount{"zoomies", "Zoom Zoom", 2}));
    // The 5 + 2 uncatalogued events appear in the rows but not here: the total is the three rolls
    // alone.
    EXPECT_EQ(overview->summary.total_count, 3);
    EXPECT_EQ(overview->summary.unlocked_tricks, 1u);
    EXPECT_EQ(overview->summary.total_tricks, 21u);
}

TEST_F(AchievementQueriesTest, TimelineListsOneTrickOldestFirst) {
    fill_library();
    auto rows = load_achievement_timeline(location(), "Roll");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    // The event without an absolute time takes the run's creation time.
    EXPECT_EQ((*rows)[0].event_key, "barrel_roll");
    EXPECT_EQ((*rows)[0].run_ts, 1700000000);
    EXPECT_EQ((*rows)[0].description, "low");
    EXPECT_EQ((*rows)[0].event_offset_seconds, std::nullopt);
    EXPECT_EQ((*rows)[1].event_key, "ROLL");
    EXPECT_EQ((*rows)[1].run_ts, 1700000050);
    EXPECT_EQ((*rows)[2].event_key, "Barrel Roll");
    EXPECT_EQ((*rows)[2].event_label, "Barrel Roll");
    EXPECT_EQ((*rows)[2].event_index, 0);
    EXPECT_EQ((*rows)[2].event_offset_seconds, 1.0);
    for (const auto& row : *rows) {
        EXPECT_EQ(row.trick_id, "roll");
        EXPECT_EQ(row.video_id, "vid-a");
        EXPECT_EQ(row.run_id, "run-1");
        EXPECT_EQ(row.input_file_name, "a.mp4");
        EXPECT_EQ(row.last_seen_at, 1700000500);
    }
    auto custom = load_achievement_timeline(location(), "Power Dive");
    ASSERT_TRUE(custom) << custom.error();
    // An uncatalogued trick selects events by normalised key, so both spellings are found, 4 + 1.
    EXPECT_EQ(custom->size(), 5u);
}

TEST_F(AchievementQueriesTest, WithoutAStatusColumnEveryLatestRunCounts) {
    create_library_tables();
    // Leaves the table without a status column. The run inserted below says 'failed' in run_state,
    // and it must count all the same, because there is no status to choose by.
    exec("ALTER TABLE video_outputs RENAME COLUMN status TO run_state");
    add_video("vid-a", "/m/a.mp4");
    exec("INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, run_state, output_format, "
         "artifact_uri, checksum_sha256) VALUES ('vid-a', 'run-1', '1', '1700000000', 'failed', 'json', 'a', 'x')");
    // "loops" is an alias, counted under "loop".
    add_event("vid-a", "run-1", 0, "loops");
    auto overview = load_achievement_overview(location());
    ASSERT_TRUE(overview) << overview.error();
    EXPECT_EQ(count_of(*overview, "loop"), 1);
    auto timeline = load_achievement_timeline(location(), "loop");
    ASSERT_TRUE(timeline) << timeline.error();
    EXPECT_EQ(timeline->size(), 1u);
}

}  // namespace
}  // namespace orvane::core::achievements
