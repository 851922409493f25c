/*
 * Checks how a video's event timeline is corrected, first through helpers on in-memory rows, then
 * through edits against a seeded library. Event labels are normalised to keys, and rows are
 * ordered by offset, index and key. The replace and remove calls pick their rows by manual event
 * id, by row index or by event key, and that choice decides whether an override is stored for the
 * video. The later tests read back the run's rows, the override, definition and manual event
 * tables and the log, so they pin both the result and the route taken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library_fixture.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

using persistence::testing::LibraryFixture;

// Leaving out the offset makes an untimed row, which the sort places after the timed ones.
EventExtractionRow row(std::int64_t index, std::string key, std::optional<double> offset = std::nullopt) {
    EventExtractionRow r;
    r.event_index = index;
    r.event_key = std::move(key);
    r.event_offset_seconds = offset;
    return r;
}

// Renders rows as index:key, so one vector comparison checks order, renumbering and key together.
std::vector<std::string> keys_of(const std::vector<EventExtractionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(std::to_string(r.event_index) + ":" + r.event_key);
    return out;
}

// Keys are lower-cased, spaces and hyphens become underscores and outer underscores are dropped; a
// label with nothing left gives nullopt instead of an empty key. Display names keep their case,
// turn underscores into spaces and collapse runs of them, and fall back to the key when the label
// has no usable text.
TEST(EventTypeKey, NormalisesAndDerivesDisplayNames) {
    EXPECT_EQ(normalize_event_type_key("__power_loop__"), "power_loop");
    EXPECT_EQ(normalize_event_type_key("  Power Loop "), "power_loop");
    EXPECT_EQ(normalize_event_type_key("My-New trick_X"), "my_new_trick_x");
    EXPECT_EQ(normalize_event_type_key("   "), std::nullopt);
    EXPECT_EQ(normalize_event_type_key("___"), std::nullopt);
    EXPECT_EQ(derive_event_display_name(" power__loop ", "power_loop"), "power loop");
    EXPECT_EQ(derive_event_display_name("", "power_loop"), "power loop");
    EXPECT_EQ(derive_event_display_name("Big  Gap", "gap_flying"), "Big Gap");
    EXPECT_EQ(derive_event_display_name("___", "x"), "x");
}

TEST(EventRowOrder, SortsByOffsetThenIndexThenKeyAndRenumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The three rows at 12.5 exercise both tie-breaks: manual leads with index 0, then a and b
    // share index 3 and go by key. The untimed rows follow by old index, 2 before 5, and the
    // result is renumbered from 0 to 5.
    std::vector<EventExtractionRow> rows = {row(5, "late"),      row(3, "b", 12.5), row(0, "manual", 12.5),
                                            row(1, "early", 1.0), row(3, "a", 12.5), row(2, "none")};
    sort_and_reindex_event_extractions(rows);
    EXPECT_EQ(keys_of(rows),
              (std::vector<std::string>{"0:early", "1:manual", "2:a", "3:b", "4:none", "5:late"}));
    std::vector<EventExtractionRow> with_nan = {row(2, "x", nan), row(1, "y", 3.0)};
    sort_and_reindex_event_extractions(with_nan);  // NaN counts as equal, so the index decides
    EXPECT_EQ(keys_of(with_nan), (std::vector<std::string>{"0:y", "1:x"}));
    std::vector<EventExtractionRow> empty;
    sort_and_reindex_event_extractions(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(EventTypeOverrides, FollowTheListOrderOnce) {
    const std::vector<EventExtractionRow> rows = {row(0, "A"), row(1, "B"), row(2, "D")};
    // The overrides run once in list order, each seeing the result of those before it. With A to B
    // and then B to C, row A ends as C; in the opposite order B to C has already passed when A
    // becomes B, so it stays B. A blank target drops the row, the surviving rows keep their old
    // indexes, and a target such as " x " is written untrimmed.
    struct Case {
        std::vector<EventTypeOverride> overrides;
        std::vector<std::string> want;
    } cases[] = {
        {{{"A", "B"}, {"B", "C"}}, {"0:C", "1:C", "2:D"}},
        {{{"B", "C"}, {"A", "B"}}, {"0:B", "1:C", "2:D"}},
        {{{"A", "  "}}, {"1:B", "2:D"}},
        {{{"D", " x "}}, {"0:A", "1:B", "2: x "}},
        {{{"A", "B"}, {"B", ""}}, {"2:D"}},
        {{}, {"0:A", "1:B", "2:D"}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(apply_event_type_overrides_to_rows(rows, c.overrides)), c.want);
}

// Seeds one run with two power_loop rows around a flip and an untimed roll, so edits by key touch
// several rows while edits by index touch one.
class EventEditTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        seed_run("vid-a", "run-1");
        // Offsets and times are passed as SQL text, which is why a missing value is spelled NULL.
        // This is the one seeded row with an absolute time, so the expectations show that it
        // travels with its row when indexes change.
        add_event("vid-a", "run-1", 0, "power_loop", "1.0", "1700000001.0");
        add_event("vid-a", "run-1", 1, "flip", "2.0");
        add_event("vid-a", "run-1", 2, "power_loop", "3.0");
        add_event("vid-a", "run-1", 3, "roll", "NULL");
    }
    // Rows read back as index|key|offset|absolute time|origin, where the last field is m for a row
    // tied to a manual event and - otherwise.
    std::vector<std::string> run_events() { return events("vid-a", "run-1"); }
};

TEST_F(EventEditTest, KeyTargetedReplaceStoresAnOverrideAndItsDefinition) {
    // The blank manual event id counts as absent and no index is given, so the edit falls through
    // to matching by key and changes both power_loop rows, 0 and 2.
    auto got = replace_video_run_event_type(location(), {}, "vid-a", "run-1", "power_loop", std::string("  "),
                                            std::nullopt, "Zorb Quux");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "zorb_quux");
    EXPECT_EQ(run_events(), (std::vector<std::string>{"0|zorb_quux|1|1700000001|-", "1|flip|2|NULL|-",
                                                      "2|zorb_quux|3|NULL|-", "3|roll|NULL|NULL|-"}));
    EXPECT_EQ(one("SELECT source_event_key, target_event_key FROM video_event_type_overrides"),
              "power_loop|zorb_quux");
    // The unknown label also creates an event definition: the display name keeps the typed case,
    // and the new entry takes the highest sort order.
    EXPECT_EQ(one("SELECT display_name, sort_order = (SELECT MAX(sort_order) FROM event_definitions) "
                  "FROM event_definitions WHERE event_key = 'zorb_quux'"),
              "Zorb Quux|1");
    // The search text stops at db=' so that the check does not depend on where the library lies.
    EXPECT_NE(log_text().find("[persistence.timeline-edit] legacy replace video_id=vid-a run_id=run-1 "
                              "event_key=power_loop new_event_key=zorb_quux db='"),
              std::string::npos);
    EXPECT_NE(log_text().find("[persistence] event-type update video_id=vid-a run_id=run-1 old=power_loop "
                              "new=zorb_quux"),
              std::string::npos);

    // A second correction of the same source leaves one override with the later target.
    exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) "
         "VALUES ('vid-a', 'run-1', 9, 'power_loop')");
    ASSERT_TRUE(replace_video_run_event_type(location(), {}, "vid-a", "run-1", "power_loop", std::nullopt,
                                             std::nullopt, "flip"));
    // A single row shows that the override is keyed by its source: the new target flip takes the
    // place of zorb_quux and is not chained after it.
    EXPECT_EQ(rows("SELECT source_event_key, target_event_key FROM video_event_type_overrides"),
              (std::vector<std::string>{"power_loop|flip"}));
}

// The failure must leave no trace. An override or a brand_new definition left behind would outlive
// an edit that reported an error.
TEST_F(EventEditTest, KeyTargetedReplaceOfAnAbsentKeyStoresNothing) {
    auto got = replace_video_run_event_type(location(), {}, "vid-a", "run-1", "matty_flip", std::nullopt,
                                            std::nullopt, "brand new");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No event rows found for video 'vid-a' run 'run-1' and event type 'matty_flip'.");
    EXPECT_TRUE(rows("SELECT * FROM video_event_type_overrides").empty());
    EXPECT_TRUE(rows("SELECT * FROM event_definitions WHERE event_key = 'brand_new'").empty());
}

// No run is seeded here, so these messages can come only from checks made before rows are looked
// up. The first call has every argument blank and shows that the ids are checked ahead of the
// source key and the new label.
TEST_F(EventEditTest, ValidationComesFirst) {
    auto got = replace_video_run_event_type(location(), {}, "", "run-1", "", std::nullopt, std::nullopt, "");
    EXPECT_EQ(got.error(), "Missing video or run id for event-type update.");
    got = replace_video_run_event_type(location(), {}, "v", "r", " ", std::nullopt, std::nullopt, "x");
    EXPECT_EQ(got.error(), "Missing source event type for event-type update.");
    // The label is not blank as typed but normalises to nothing, so it is refused like an empty
    // one.
    got = replace_video_run_event_type(location(), {}, "v", "r", "flip", std::nullopt, std::nullopt, "__");
    EXPECT_EQ(got.error(), "Event type must not be empty.");
    EXPECT_EQ(remove_video_run_event_type(location(), {}, "v", " ", "x", {}, {}).error(),
              "Missing video or run id for event removal.");
    EXPECT_EQ(remove_video_run_event_type(location(), {}, "v", "r", "", {}, {}).error(),
              "Missing source event type for event removal.");
}

// Removal by key deletes rows 0 and 2 and leaves 1 and 3 with their numbers, unlike removal by
// index, which renumbers. The override with an empty target is how the removal is remembered.
TEST_F(EventEditTest, KeyTargetedRemovalKeepsIndexGapsAndStoresAnEmptyTarget) {
    ASSERT_TRUE(remove_video_run_event_type(location(), {}, "vid-a", "run-1", "power_loop", std::nullopt,
                                            std::nullopt));
    EXPECT_EQ(run_events(), (std::vector<std::string>{"1|flip|2|NULL|-", "3|roll|NULL|NULL|-"}));
    EXPECT_EQ(one("SELECT source_event_key || '=' || target_event_key FROM video_event_type_overrides"),
              "power_loop=");
    const std::string log = log_text();
    EXPECT_NE(log.find("[persistence.timeline-remove] legacy remove video_id=vid-a run_id=run-1 "
                       "event_key=power_loop db='"),
              std::string::npos);
    EXPECT_NE(log.find("[persistence] event remove video_id=vid-a run_id=run-1 event_key=power_loop"),
              std::string::npos);
}

TEST_F(EventEditTest, IndexTargetedEditsChangeOnlyThisRun) {
    // Index 1 holds flip, so the power_loop the caller names does not match. The key acts as a
    // guard against editing a row that has moved since the caller read the timeline.
    auto stale = replace_video_run_event_type(location(), {}, "vid-a", "run-1", "power_loop", std::nullopt, 1, "x");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(),
              "Timeline row for video 'vid-a' run 'run-1' at event index '1' no longer matches event type "
              "'power_loop'.");
    auto missing = remove_video_run_event_type(location(), {}, "vid-a", "run-1", "flip", std::nullopt, 7);
    EXPECT_EQ(missing.error(), "No timeline row found for video 'vid-a' run 'run-1' at event index '7'.");

    // The untimed roll at index 3 becomes flip and keeps its place at the end. Removing index 1
    // then takes the original flip, not the new one, and the remaining three rows are renumbered 0
    // to 2.
    auto got = replace_video_run_event_type(location(), {}, "vid-a", "run-1", "roll", std::nullopt, 3, "flip");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(remove_video_run_event_type(location(), {}, "vid-a", "run-1", "flip", std::nullopt, 1));
    EXPECT_EQ(run_events(), (std::vector<std::string>{"0|power_loop|1|1700000001|-", "1|power_loop|3|NULL|-",
                                                      "2|flip|NULL|NULL|-"}));
    // Edits by index store no override, so the correction stays with this run and does not become
    // a rule for the video.
    EXPECT_TRUE(rows("SELECT * FROM video_event_type_overrides").empty());
    const std::string log = log_text();
    EXPECT_NE(log.find("index-targeted replace video_id=vid-a run_id=run-1 event_key=roll event_index=3 "
                       "new_event_key=flip db='"),
              std::string::npos);
    EXPECT_NE(log.find("index-targeted replace matched_rows=1 video_id=vid-a run_id=run-1 event_index=3"),
              std::string::npos);
    EXPECT_NE(log.find("index-targeted remove removed_rows=1 remaining_rows=3 video_id=vid-a run_id=run-1 "
                       "event_index=1"),
              std::string::npos);
}

TEST_F(EventEditTest, InstanceTargetedEditsFollowTheManualEvent) {
    exec("INSERT INTO video_manual_timeline_events VALUES ('vid-a', 'manual-event-1', 'flip', 'flip', 2.5, NULL, "
         "'1');");
    // Two rows share one manual event id, so an edit by instance has to change both. Their offsets
    // also lie out of index order, which makes the re-sort visible.
    add_event("vid-a", "run-1", 4, "flip", "2.5", "NULL", "'manual-event-1'");
    add_event("vid-a", "run-1", 5, "flip", "0.5", "NULL", "'manual-event-1'");
    // The id is trimmed and wins over the index: row 0 is power_loop and would fail the key check
    // for flip. Afterwards the rows are sorted by offset, which moves the 0.5 row to the front and
    // the 2.5 row between flip and the second power_loop. The extracted flip at 2 has no manual id
    // and keeps its key.
    auto got = replace_video_run_event_type(location(), {}, "vid-a", "run-1", "flip", std::string(" manual-event-1 "),
                                            0, "Quux Zorb");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(run_events(),
              (std::vector<std::string>{"0|quux_zorb|0.5|NULL|m", "1|power_loop|1|1700000001|-", "2|flip|2|NULL|-",
                                        "3|quux_zorb|2.5|NULL|m", "4|power_loop|3|NULL|-", "5|roll|NULL|NULL|-"}));
    EXPECT_EQ(one("SELECT event_key, display_name FROM video_manual_timeline_events"), "quux_zorb|Quux Zorb");
    EXPECT_NE(log_text().find("instance-targeted replace matched_rows=2 video_id=vid-a run_id=run-1 "
                              "manual_event_id=manual-event-1"),
              std::string::npos);

    // A run without a row of the event fails and keeps the stored event as it was.
    seed_run("vid-a", "run-2");
    auto other = remove_video_run_event_type(location(), {}, "vid-a", "run-2", "quux_zorb", "manual-event-1", {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "No timeline row found for video 'vid-a' run 'run-2' and event 'manual-event-1'.");
    EXPECT_EQ(rows("SELECT manual_event_id FROM video_manual_timeline_events").size(), 1u);

    // With matching rows in the run, removal deletes both of them and the stored manual event as
    // well, leaving four of the six rows.
    ASSERT_TRUE(remove_video_run_event_type(location(), {}, "vid-a", "run-1", "quux_zorb", "manual-event-1", {}));
    EXPECT_TRUE(rows("SELECT * FROM video_manual_timeline_events").empty());
    EXPECT_EQ(run_events().size(), 4u);
    EXPECT_NE(log_text().find("instance-targeted remove removed_rows=2 remaining_rows=4 video_id=vid-a "
                              "run_id=run-1 manual_event_id=manual-event-1"),
              std::string::npos);
}

class ManualEventTest : public LibraryFixture {};

TEST_F(ManualEventTest, ValidationComesFirst) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -0.5}) {
        EXPECT_EQ(insert_video_run_manual_timeline_event(location(), {}, "v", "r", bad, "flip").error(),
                  "Current preview timestamp must be a valid non-negative number.");
    }
    // The timestamp is NaN here too, yet the missing run id is reported, so the ids are checked
    // before the time. In the next call negative zero passes as non-negative, and the label " _ "
    // is what fails.
    EXPECT_EQ(insert_video_run_manual_timeline_event(location(), {}, "v", " ", nan, "flip").error(),
              "Missing video or run id for timeline event insert.");
    EXPECT_EQ(insert_video_run_manual_timeline_event(location(), {}, "v", "r", -0.0, " _ ").error(),
              "Event type must not be empty.");
}

TEST_F(ManualEventTest, AnchorTimeComesFromTheFirstTimedRowThenTheRunRow) {
    // The anchor is the absolute time at offset zero. Row 0 has no offset and is skipped, so row 1
    // decides with 2000 - 4 = 1996; going by insertion order would have used row 2 and given 990.
    seed_run("vid-a", "run-events");
    add_event("vid-a", "run-events", 2, "flip", "10.0", "1000.0");
    add_event("vid-a", "run-events", 1, "roll", "4.0", "2000.0");
    add_event("vid-a", "run-events", 0, "roll", "NULL", "5.0");
    // With no event rows, the numeric 1500 wins over the date text; run-created lacks that number
    // and falls back to the parsed date, 1704067200 in Unix seconds.
    seed_run("vid-a", "run-extracted", "'2024-01-01T00:00:00Z'", "1500");
    seed_run("vid-a", "run-created", "'2024-01-01T00:00:00Z'");
    seed_run("vid-a", "run-none", "'not a time'");
    struct Case {
        const char* run;
        std::optional<double> want;
    } cases[] = {{"run-events", 1996.0},
                 {"run-extracted", 1500.0},
                 {"run-created", 1704067200.0},
                 {"run-none", std::nullopt},
                 {"run-missing", std::nullopt}};
    for (const auto& c : cases) {
        auto got = load_run_anchor_timestamp(db(), "vid-a", c.run);
        // A run with no usable time, or no such run, is a successful call holding nullopt, not an
        // error, so callers must test both levels.
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want) << c.run;
    }
}

TEST_F(ManualEventTest, InsertStoresTheEventAndAddsItToTheRun) {
    seed_run("vid-a", "run-1", "'x'");
    // This row sets the anchor at 107 - 7 = 100, so an event inserted at offset 7 gets the
    // absolute time 107. The run's own time text is unparseable and cannot supply it.
    add_event("vid-a", "run-1", 0, "roll", "7.0", "107.0");
    add_event("vid-a", "run-1", 1, "flip", "7.0");
    auto first = insert_video_run_manual_timeline_event(location(), {}, " vid-a ", "run-1", 7.0, " Power Loop ");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->display_name, "Power Loop");
    EXPECT_TRUE(first->manual_event_id.starts_with("manual-event-"));
    auto second = insert_video_run_manual_timeline_event(location(), {}, "vid-a", "run-1", 7.0, "power_loop");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->manual_event_id, second->manual_event_id);

    // The first insert sorts before roll by key; the second meets it at index 0 and stays after it.
    EXPECT_EQ(events("vid-a", "run-1"),
              (std::vector<std::string>{"0|power_loop|7|107|m", "1|power_loop|7|107|m", "2|roll|7|107|-",
                                        "3|flip|7|NULL|-"}));
    // Both inserts share a key but keep the display name derived from their own label. The
    // expected order relies on the later insert getting the greater manual event id.
    EXPECT_EQ(rows("SELECT event_key, display_name, event_offset_seconds, description IS NULL, "
                   "updated_at GLOB '[0-9]*' FROM video_manual_timeline_events ORDER BY manual_event_id"),
              (std::vector<std::string>{"power_loop|Power Loop|7|1|1", "power_loop|power loop|7|1|1"}));
    EXPECT_NE(log_text().find("[persistence] timeline-event insert video_id=vid-a run_id=run-1 event_key=power_loop "
                              "offset_seconds=7 db='"),
              std::string::npos);
}

TEST_F(ManualEventTest, NoAnchorGivesNoAbsoluteTimeAndRemovedKeysAreRefused) {
    seed_run("vid-a", "run-1", "''");
    // Without an anchor the insert still succeeds; the row keeps its offset and its absolute time
    // stays NULL.
    auto got = insert_video_run_manual_timeline_event(location(), {}, "vid-a", "run-1", 2.25, "roll");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(events("vid-a", "run-1"), (std::vector<std::string>{"0|roll|2.25|NULL|m"}));

    // A blank target marks flip as removed for this video. The insert is refused before anything
    // is written, so the manual event table and the run both still hold just the earlier roll.
    exec("INSERT INTO video_event_type_overrides VALUES ('vid-a', 'flip', ' ', '1')");
    auto refused = insert_video_run_manual_timeline_event(location(), {}, "vid-a", "run-1", 3.0, "flip");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Current manual override rules remove this event type; choose a different event.");
    EXPECT_EQ(rows("SELECT * FROM video_manual_timeline_events").size(), 1u);
    EXPECT_EQ(events("vid-a", "run-1").size(), 1u);
}

}  // namespace
}  // namespace orvane::processor::persistence::videos::manual_overrides
