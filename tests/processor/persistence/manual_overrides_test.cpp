/*
 * Checks hand edits to a stored video run, from free text typed by a user to the rows that keep
 * the result. A field edit validates its ids and value, changes the run's row in video_outputs,
 * and remembers the value in video_manual_overrides so that it can be applied to later runs. The
 * fixture seeds one run and creates the override schema before a test body starts, and the tests
 * then read both tables back as pipe-joined text in which NULL is spelled out. The last test uses
 * a database of its own, because it needs a table layout from before manual events.
 */
#include "processor/persistence/videos/manual_overrides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "library_fixture.hpp"
#include "processor/video_tools.hpp"
#include "support/media.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::persistence::videos::manual_overrides {
namespace {

using persistence::testing::LibraryFixture;

// When a text names two systems, the earlier rule wins: "Walksnail HDZero" becomes
// digital_walksnail and "Analog action camera" becomes analog. "DJI" has to stand as a word, so
// "djiO3" passes through unchanged, while "avatarg" still matches Walksnail. Text that matches no
// rule is kept, only trimmed, as " Foxeer " shows. The stored HDZero key is spelled
// digitil_hdzero, and digital_hdzero maps onto it.
TEST(ManualVtxType, MapsFreeTextInTableOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"  DJI O3  ", "digital_dji"},
        {"O3 DJI", "digital_dji"},
        {"dji", "digital_dji"},
        {"digital_dji", "digital_dji"},
        {"Walksnail Avatar", "digital_walksnail"},
        {"avatarg", "digital_walksnail"},
        {"HDZ", "digitil_hdzero"},
        {"HD Zero", "digitil_hdzero"},
        {"digital_hdzero", "digitil_hdzero"},
        {"digitil_hdzero", "digitil_hdzero"},
        {"Walksnail HDZero", "digital_walksnail"},
        {"HDZero", "digitil_hdzero"},
        {"Analog action camera", "analog"},
        {"Action-Camera", "action_camera"},
        {"action_camera", "action_camera"},
        {"djiO3", "djiO3"},
        {" Foxeer ", "Foxeer"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(normalize_manual_vtx_type(text), want) << text;
}

class ManualFieldTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Field edits need this row: against a run that is not stored they fail with "Video
        // metadata row not found".
        seed_run("vid-a", "run-1");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the override tables.
        ASSERT_TRUE(ensure_manual_override_schema(db()));
    }
};

TEST_F(ManualFieldTest, ValidationRunsBeforeTheDatabaseWithIdsFirst) {
    // An unusable location proves that no database is opened.
    const std::string bad = (dir_.path() / "missing" / "x.db").string();
    // The editors return different value types, so map() drops the value and leaves a plain Status
    // that one table can hold. The first case has both a blank run id and a blank value, and must
    // report the id. A drone name is also refused when it is "null" in either letter case or a
    // piece of event JSON, and a non-breaking space counts as a blank id.
    struct Case {
        std::function<Status()> call;
        const char* want;
    } cases[] = {
        {[&] { return update_video_run_vtx_type(bad, {}, "vid", " ", "   ").map([](auto&&) {}); },
         "Missing video or run id for VTX update."},
        {[&] { return update_video_run_vtx_type(bad, {}, "vid", "run", "   ").map([](auto&&) {}); },
         "VTX type must not be empty."},
        {[&] { return update_video_run_drone_name(bad, {}, "", "run", "x").map([](auto&&) {}); },
         "Missing video or run id for drone-name update."},
        {[&] { return update_video_run_drone_name(bad, {}, "v", "r", " null ").map([](auto&&) {}); },
         "Drone name must not be empty."},
        {[&] { return update_video_run_drone_name(bad, {}, "v", "r", "NULL").map([](auto&&) {}); },
         "Drone name must not be empty."},
        {[&] { return update_video_run_drone_name(bad, {}, "v", "r", R"({"events": []})").map([](auto&&) {}); },
         "Drone name must not be empty."},
        {[&] { return update_video_run_keyframe_timestamp(bad, {}, "v", "", "").map([](auto&&) {}); },
         "Missing video or run id for keyframe update."},
        {[&] { return update_video_run_keyframe_timestamp(bad, {}, "v", "r", " \t").map([](auto&&) {}); },
         "Keyframe timestamp must not be empty."},
        {[&] { return clear_video_run_keyframe_timestamp(bad, {}, "\u00a0", "r"); },
         "Missing video or run id for keyframe removal."},
    };
    for (const auto& c : cases) {
        auto got = c.call();
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error(), c.want);
    }
}

TEST_F(ManualFieldTest, FieldEditsWriteTheRunAndRememberOnlyTheirColumn) {
    // The padded ids must still find the seeded run, so they are trimmed before the lookup, as the
    // value is.
    auto name = update_video_run_drone_name(location(), {}, " vid-a ", " run-1 ", "  Nazgul 5  ");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "Nazgul 5");
    // NULL in the other two columns means that nothing is remembered for them, so a later run
    // keeps its own analysed values there.
    EXPECT_EQ(one("SELECT drone_name, vtx_type, keyframe_timestamp FROM video_manual_overrides"),
              "Nazgul 5|NULL|NULL");

    auto vtx = update_video_run_vtx_type(location(), {}, "vid-a", "run-1", "DJI O3");
    ASSERT_TRUE(vtx) << vtx.error();
    EXPECT_EQ(*vtx, "digital_dji");
    // The second edit fills its own column and must leave the remembered drone name alone.
    EXPECT_EQ(one("SELECT drone_name, vtx_type, keyframe_timestamp FROM video_manual_overrides"),
              "Nazgul 5|digital_dji|NULL");
    EXPECT_EQ(one("SELECT drone_name, vtx_type FROM video_outputs"), "Nazgul 5|digital_dji");
    const std::string updated = one("SELECT updated_at FROM video_manual_overrides");
    EXPECT_FALSE(updated.empty());
    // The time is stored as text made of digits only.
    EXPECT_EQ(updated.find_first_not_of("0123456789"), std::string::npos);

    const std::string log = log_text();
    // The log carries the trimmed and normalized values, not the raw input: "DJI O3" is logged as
    // digital_dji.
    EXPECT_NE(log.find("[persistence] metadata update video_id=vid-a run_id=run-1 field=drone_name "
                       "value='Nazgul 5' db='" + location() + "'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("field=vtx_type value='digital_dji'"), std::string::npos);
}

// A value must not be remembered when its edit was reported as failed, or a later run would pick
// it up. The message quotes the ids after trimming.
TEST_F(ManualFieldTest, MissingRunRowStoresNothing) {
    auto got = update_video_run_drone_name(location(), {}, " vid-a ", " run-9 ", "Nazgul");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Video metadata row not found for video 'vid-a' run 'run-9'.");
    EXPECT_TRUE(rows("SELECT * FROM video_manual_overrides").empty());
    auto key = update_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-9", "00:05");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), "Video metadata row not found for video 'vid-a' run 'run-9'.");
    EXPECT_TRUE(rows("SELECT * FROM video_manual_overrides").empty());
}

TEST_F(ManualFieldTest, KeyframeEditsClearTheThumbnailAndTheCachedFiles) {
    auto cache = orvane::testing::make_test_dir();
    // Points the cache at a temporary directory before the paths are worked out, so the test does
    // not delete files from the user's own cache.
    orvane::testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
    // The cache key joins video id, run id and keyframe time with dashes. Files are planted for
    // both 00:03 and the time about to be set, since a leftover under the new key would otherwise
    // be taken for the new frame.
    const auto old_file = cached_thumbnail_path_for_key("vid-a-run-1-00:03");
    const auto new_file = cached_thumbnail_path_for_key("vid-a-run-1-00:07");
    std::filesystem::create_directories(old_file.parent_path());
    ASSERT_TRUE(write_file_atomically(old_file, "jpg"));
    ASSERT_TRUE(write_file_atomically(new_file, "jpg"));

    auto set = update_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-1", " 00:07 ");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, "00:07");
    // The stored thumbnail shows the former frame, so its link is dropped together with the change
    // of time.
    EXPECT_EQ(one("SELECT keyframe_timestamp, thumbnail_uri FROM video_outputs"), "00:07|NULL");
    EXPECT_EQ(one("SELECT keyframe_timestamp FROM video_manual_overrides"), "00:07");
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_FALSE(std::filesystem::exists(new_file));

    ASSERT_TRUE(clear_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-1"));
    // Clearing a keyframe that is already cleared must succeed too.
    ASSERT_TRUE(clear_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-1"));
    EXPECT_EQ(one("SELECT keyframe_timestamp, thumbnail_uri FROM video_outputs"), "NULL|NULL");
    // The remembered row stays and only its keyframe becomes NULL, which leaves room for other
    // remembered fields.
    EXPECT_EQ(one("SELECT keyframe_timestamp FROM video_manual_overrides"), "NULL");
    EXPECT_NE(log_text().find("keyframe remove video_id=vid-a run_id=run-1 db='"), std::string::npos);
}

// With nothing remembered there is nothing to reset, and clearing must not create an empty
// override row.
TEST_F(ManualFieldTest, ClearingAKeyframeWithoutRememberedRowSucceeds) {
    ASSERT_TRUE(clear_video_run_keyframe_timestamp(location(), {}, "vid-a", "run-1"));
    EXPECT_TRUE(rows("SELECT * FROM video_manual_overrides").empty());
}

TEST(ManualOverrideSchema, OldEventTableGainsTheManualEventColumnOnce) {
    auto dir = orvane::testing::make_test_dir();
    auto session = open_session((dir.path() / "old.db").string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    Connection& db = *session->connection;
    // Builds run_event_extractions without manual_event_id, the column that the schema step has to
    // add to an existing table.
    ASSERT_TRUE(db.execute_batch(
        "CREATE TABLE videos (video_id TEXT PRIMARY KEY, input_path TEXT NOT NULL, input_file_name TEXT NOT NULL, "
        "first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL);"
        "CREATE TABLE run_event_extractions (video_id TEXT NOT NULL, run_id TEXT NOT NULL, event_index INTEGER NOT "
        "NULL, event_key TEXT NOT NULL, event_offset_seconds REAL, absolute_event_ts REAL, confidence REAL NOT NULL "
        "DEFAULT 0.0, description TEXT, PRIMARY KEY (video_id, run_id, event_index))"));
    auto ensured = ensure_manual_override_schema(db);
    ASSERT_TRUE(ensured) << ensured.error();
    // SQLite rejects adding a column that already exists, so the second call succeeds only if the
    // step looks for the column first.
    ASSERT_TRUE(ensure_manual_override_schema(db));
    auto count = db.query("SELECT count(*) FROM pragma_table_info('run_event_extractions') "
                          "WHERE name = 'manual_event_id'");
    ASSERT_TRUE(count && *(*count)->step());
    EXPECT_EQ(*(*count)->read_int64(0), 1);
}

}  // namespace
}  // namespace orvane::processor::persistence::videos::manual_overrides
