/*
 * Checks that remembered hand edits are applied again when a video gets a new run. The edits
 * belong to the video, so a test leaves them behind either through the editors, working on
 * run-old, or by direct inserts, and then stores run-new. Storing writes the analysed rows first,
 * replays the edits over them and commits last, all in one transaction. Events are compared as
 * index, key, offset, absolute time and a final mark, which is "m" for a manual event and "-" for
 * an analysed one.
 */
#include "processor/persistence/videos/manual_replay.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/persistence/videos/manual_overrides.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

using persistence::testing::LibraryFixture;

// Starts with run-old stored, which gives the editors a run to work on before run-new arrives.
class ManualReplayTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        seed_run("vid-a", "run-old");
    }

    // Stores a new run the way the run writer does: rows first, then the replay, then commit.
    Status persist_new_run(const std::string& extracted_ts = "NULL", const std::string& created_at = "'1700000000'") {
        // Both arguments are pasted into SQL as they are, so NULL is a real NULL and text must
        // bring its own quotes. An early return leaves the transaction uncommitted, which discards
        // the rows written so far.
        auto transaction = db().transaction(TransactionMode::Immediate);
        if (!transaction) return fail(transaction.error());
        seed_run("vid-a", "run-new", created_at, extracted_ts);
        add_event("vid-a", "run-new", 0, "A", "1.0");
        add_event("vid-a", "run-new", 1, "flip", "5.0");
        // Index 2 is left out on purpose: the gap shows whether a replay renumbered the events.
        // The next event has no offset, which tests where such events are sorted.
        add_event("vid-a", "run-new", 3, "roll", "12.5");
        add_event("vid-a", "run-new", 4, "orbit", "NULL");
        // The replay edits rows that are already stored, so it has to come after the inserts and
        // before the commit.
        if (auto replayed = replay_manual_overrides(db(), "vid-a", "run-new"); !replayed) return replayed;
        return transaction->commit();
    }

    // run-old is still in the table, so the query must pick run-new by its id.
    std::string new_run_fields() {
        return one("SELECT drone_name, vtx_type, keyframe_timestamp, thumbnail_uri FROM video_outputs "
                   "WHERE run_id = 'run-new'");
    }
    std::vector<std::string> new_events() { return events("vid-a", "run-new"); }
};

// With no edits, the replay must not touch the run: indexes stay 0, 1, 3, 4 with their gap, the
// thumbnail is kept, and no event definition is added.
TEST_F(ManualReplayTest, WithoutEditsTheRunStaysAsAnalysed) {
    const auto definitions = rows("SELECT count(*) FROM event_definitions");
    ASSERT_TRUE(persist_new_run());
    EXPECT_EQ(new_run_fields(), "Analysed|analog|00:03|/thumb.jpg");
    EXPECT_EQ(new_events(), (std::vector<std::string>{"0|A|1|NULL|-", "1|flip|5|NULL|-", "3|roll|12.5|NULL|-",
                                                      "4|orbit|NULL|NULL|-"}));
    EXPECT_EQ(rows("SELECT count(*) FROM event_definitions"), definitions);
}

// NULL, empty and whitespace-only overrides all leave the analysed value in place. Only a keyframe
// that is really replaced clears the thumbnail: 00:09 gives NULL, while a blank keyframe keeps
// /thumb.jpg.
TEST_F(ManualReplayTest, FieldOverridesReplaceOnlyNonBlankValues) {
    struct Case {
        const char* drone;
        const char* vtx;
        const char* keyframe;
        const char* want;
    } cases[] = {
        {"'Nazgul'", "'digital_dji'", "NULL", "Nazgul|digital_dji|00:03|/thumb.jpg"},
        {"NULL", "'  '", "'00:09'", "Analysed|analog|00:09|NULL"},
        {"''", "NULL", "' '", "Analysed|analog|00:03|/thumb.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Each case stores run-new again, so the rows of the case before are removed first, and
        // just one override row is put in place.
        exec("DELETE FROM run_event_extractions WHERE run_id = 'run-new'; DELETE FROM video_outputs WHERE run_id = "
             "'run-new'; DELETE FROM video_manual_overrides;"
             "INSERT INTO video_manual_overrides VALUES ('vid-a', " +
             std::string(c.drone) + ", " + c.vtx + ", " + c.keyframe + ", '1')");
        ASSERT_TRUE(persist_new_run());
        EXPECT_EQ(new_run_fields(), c.want);
    }
}

TEST_F(ManualReplayTest, EditsMadeThroughTheEditorsSurviveANewRun) {
    ASSERT_TRUE(update_video_run_drone_name(location(), {}, "vid-a", "run-old", "Nazgul"));
    ASSERT_TRUE(update_video_run_vtx_type(location(), {}, "vid-a", "run-old", "Walksnail"));
    ASSERT_TRUE(update_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-old", "00:08"));
    add_event("vid-a", "run-old", 0, "A", "1.0");
    // The change is remembered as a rule for the key "A", so it also renames the "A" event that
    // the new analysis finds.
    ASSERT_TRUE(replace_video_run_event_type(location(), {}, "vid-a", "run-old", "A", {}, {}, "matty_flip"));
    auto manual = insert_video_run_manual_timeline_event(location(), {}, "vid-a", "run-old", 12.5, "Zorb Quux");
    ASSERT_TRUE(manual) << manual.error();

    // 1000 is the extraction time from which absolute times of manual events are counted.
    ASSERT_TRUE(persist_new_run("1000"));
    EXPECT_EQ(new_run_fields(), "Nazgul|digital_walksnail|00:08|NULL");
    // The events are numbered again from 0 by offset, and the manual event comes before roll
    // although both lie at 12.5. Its absolute time is 1000 + 12.5 = 1012.5; the analysed events
    // keep their NULL times.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"0|matty_flip|1|NULL|-", "1|flip|5|NULL|-",
                                                      "2|zorb_quux|12.5|1012.5|m", "3|roll|12.5|NULL|-",
                                                      "4|orbit|NULL|NULL|-"}));
    // The manual event keeps the id it got when it was inserted, so it can still be recognised in
    // the new run.
    EXPECT_EQ(one("SELECT manual_event_id FROM run_event_extractions WHERE run_id = 'run-new' AND event_index = 2"),
              manual->manual_event_id);
}

// The path a persist takes: the run writer replaces the old run and replays the edits in its transaction.
TEST_F(ManualReplayTest, TheRunWriterReplaysTheEditsOntoTheRunItStores) {
    // These edits have to be made while run-old is still stored, because the writer replaces it
    // below.
    ASSERT_TRUE(update_video_run_drone_name(location(), {}, "vid-a", "run-old", "Nazgul"));
    ASSERT_TRUE(update_video_run_vtx_type(location(), {}, "vid-a", "run-old", "Walksnail"));
    add_event("vid-a", "run-old", 0, "A", "1.0");
    ASSERT_TRUE(replace_video_run_event_type(location(), {}, "vid-a", "run-old", "A", {}, {}, "matty_flip"));
    ASSERT_TRUE(insert_video_run_manual_timeline_event(location(), {}, "vid-a", "run-old", 12.5, "Zorb Quux"));

    RunMetadataWrite run;
    run.video_id = "vid-a";
    run.run_id = "run-new";
    run.input_path = "/v/vid-a.mp4";
    run.input_file_name = "vid-a.mp4";
    run.schema_version = "1";
    run.created_at = "1700000100";
    // Differs from created_at so that the result shows which of the two anchors manual events.
    run.extracted_ts = 1000;
    run.output_format = "json";
    run.artifact_uri = "/a2.json";
    run.checksum_sha256 = "y";
    run.provider = "gemini";
    run.model = "m";
    run.drone_name = "Analysed Again";
    run.vtx_type = "analog";
    // The analysed events bring their own absolute times, 1000 plus the offset, and the replay
    // must keep them even where it changes the key.
    run.index_rows.event_rows = {{0, std::nullopt, "A", 1.0, 1001.0, 0.9, std::nullopt},
                                 {1, std::nullopt, "flip", 5.0, 1005.0, 0.8, std::nullopt}};
    auto inserted = write_run_metadata(db(), run);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_TRUE(*inserted);

    // The query filters by video and not by run, so the answer names the run that took the place
    // of run-old.
    EXPECT_EQ(one("SELECT run_id, drone_name, vtx_type FROM video_outputs WHERE video_id = 'vid-a'"),
              "run-new|Nazgul|digital_walksnail");
    // 1012.5 is extracted_ts plus 12.5, so extracted_ts takes precedence over created_at when both
    // are set.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"0|matty_flip|1|1001|-", "1|flip|5|1005|-",
                                                      "2|zorb_quux|12.5|1012.5|m"}));
}

// Overrides are applied one after another, oldest first, each to the keys left by the one before.
// With A to B and then B to C, "A" ends as C. With B to C first, there is no "B" yet, so the later
// A to B leaves B.
TEST_F(ManualReplayTest, OverrideChainsFollowTheirOrder) {
    struct Case {
        const char* first;   // older override
        const char* second;  // newer override
        const char* a_becomes;
    } cases[] = {{"('A', 'B')", "('B', 'C')", "C"}, {"('B', 'C')", "('A', 'B')", "B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a_becomes);
        // The times '100' and '200' fix which override is older. column1 and column2 are the names
        // SQLite gives to the columns of a VALUES list.
        exec("DELETE FROM run_event_extractions WHERE run_id = 'run-new'; DELETE FROM video_outputs WHERE run_id = "
             "'run-new'; DELETE FROM video_event_type_overrides;"
             "INSERT INTO video_event_type_overrides SELECT 'vid-a', column1, column2, '100' FROM (VALUES " +
             std::string(c.first) + ");" +
             "INSERT INTO video_event_type_overrides SELECT 'vid-a', column1, column2, '200' FROM (VALUES " +
             c.second + ");");
        ASSERT_TRUE(persist_new_run());
        // Finds the event by its offset, since its key is what the overrides change.
        EXPECT_EQ(one("SELECT event_key FROM run_event_extractions WHERE run_id = 'run-new' AND "
                      "event_offset_seconds = 1.0"),
                  c.a_becomes);
        EXPECT_EQ(one("SELECT display_name FROM event_definitions WHERE event_key = 'C'"), "C");
    }
}

TEST_F(ManualReplayTest, BlankTargetRemovesAnalysisAndManualRowsButStillDefinesTheManualKey) {
    // The blank target removes "flip" events from both sources: the analysed one at 5.0 and the
    // manual one at 2.0. The second manual event has a key of its own and must survive.
    exec("INSERT INTO video_event_type_overrides VALUES ('vid-a', 'flip', '  ', '1');"
         "INSERT INTO video_manual_timeline_events VALUES ('vid-a', 'manual-event-1', 'flip', 'Flip!', 2.0, NULL, "
         "'1');"
         "INSERT INTO video_manual_timeline_events VALUES ('vid-a', 'manual-event-2', 'new_trick', 'New trick', 0.5, "
         "'mine', '1');");
    ASSERT_TRUE(persist_new_run("NULL", "'unknown'"));  // no anchor: the run has no readable time
    // Offset 0.5 puts the manual event first, the removed flip leaves no gap in the numbering, and
    // orbit comes last because it has no offset.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"0|new_trick|0.5|NULL|m", "1|A|1|NULL|-",
                                                      "2|roll|12.5|NULL|-", "3|orbit|NULL|NULL|-"}));
    EXPECT_EQ(one("SELECT description FROM run_event_extractions WHERE run_id = 'run-new' AND event_index = 0"),
              "mine");
    EXPECT_EQ(one("SELECT display_name FROM event_definitions WHERE event_key = 'new_trick'"), "New trick");
    // A blank target means removal and must never become an event definition itself.
    EXPECT_TRUE(rows("SELECT * FROM event_definitions WHERE event_key IN ('', '  ')").empty());
}

TEST_F(ManualReplayTest, AFailingReplayLeavesNothingOfTheNewRun) {
    // The trigger lets analysed rows through, as their manual_event_id is NULL, and refuses the
    // manual row. The failure therefore comes in the middle of the replay, after run-new's rows
    // were written.
    exec("INSERT INTO video_manual_timeline_events VALUES ('vid-a', 'manual-event-1', 'flip', 'flip', 2.0, NULL, "
         "'1');"
         "CREATE TRIGGER refuse_manual BEFORE INSERT ON run_event_extractions WHEN NEW.manual_event_id IS NOT NULL "
         "BEGIN SELECT RAISE(ABORT, 'manual rows refused'); END;");
    auto stored = persist_new_run();
    ASSERT_FALSE(stored);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix;
    // the database's own message must follow in the same text.
    EXPECT_EQ(stored.error().rfind("Failed inserting rewritten run_event_extractions row: ", 0), 0u)
        << stored.error();
    EXPECT_NE(stored.error().find("manual rows refused"), std::string::npos);
    // ABORT undoes only the failing statement, so the run's earlier rows vanish only because the
    // whole transaction is rolled back.
    EXPECT_TRUE(rows("SELECT * FROM video_outputs WHERE run_id = 'run-new'").empty());
    EXPECT_TRUE(rows("SELECT * FROM run_event_extractions WHERE run_id = 'run-new'").empty());
}

}  // namespace
}  // namespace orvane::processor::persistence::videos::manual_overrides
