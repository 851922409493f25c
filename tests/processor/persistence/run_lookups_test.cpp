/*
 * Tests the stored-run lookups, video removal and replacement, and the processing-profile lookup
 * against a real test database. A base fixture opens the session, creates the run tables and sends
 * the runtime log to its own directory; a derived fixture adds more tables and seeds two videos,
 * one of which usually serves as the untouched control. Tests insert rows through the fixture's
 * connection, then call the functions with the database location and token instead of that
 * connection. Results are judged by the returned value or error text, by the rows left behind and,
 * in many tests, by what reached the log.
 */
#include "processor/persistence/run_lookups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "processor/diagnostics.hpp"
#include "processor/persistence/artifacts.hpp"
#include "processor/persistence/database.hpp"
#include "processor/persistence/library_removal.hpp"
#include "processor/persistence/processing_profile.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"

namespace orvane::processor::persistence {
namespace {

// ASSERT macros need a void function and a failure leaves just that function, so helpers that
// return a value use EXPECT and a fallback result instead.
class StoredRunsTest : public ::testing::Test {
protected:
    // Both environment variables are cleared first, so that a value from the shell or from an
    // earlier test cannot supply a database to calls that are given no location.
    void SetUp() override {
        ::unsetenv("TURSO_DATABASE_URL");
        ::unsetenv("TURSO_AUTH_TOKEN");
        // The log path is set before any database work, so that the tests can make claims about
        // everything logged from here on.
        set_runtime_log_path(log_path());
        auto session = open_session(db(), token());
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        ASSERT_TRUE(ensure_run_persistence_schema(conn()));
    }
    // The log path is set through a free function and outlives the fixture object, so it is reset
    // before dir_ is destroyed.
    void TearDown() override { set_runtime_log_path({}); }

    [[nodiscard]] std::string db() const { return orvane::testing::test_database_location(dir_.path() / "library.db"); }
    // Turns the helper's token into the optional string that the functions under test take; no
    // token becomes nullopt.
    [[nodiscard]] static std::optional<std::string> token() {
        auto value = orvane::testing::test_database_token();
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
    [[nodiscard]] std::filesystem::path log_path() const { return dir_.path() / "logs" / "runtime.log"; }
    // Dereferences the connection unchecked, so it may be used only after SetUp has opened the
    // session.
    Connection& conn() { return *session_.connection; }

    // Runs one or more statements separated by semicolons. A failure is recorded with its SQL, but
    // the calling test carries on.
    void exec(const std::string& sql) {
        auto done = conn().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // Adds one successful run. The default artifact path suits tests that never read the payload;
    // tests that do read it pass their own path.
    void add_run(const std::string& video, const std::string& run, const std::string& created_at,
                 const std::string& artifact = "/nonexistent.json") {
        auto done = conn().execute(
            "INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
            "artifact_uri, checksum_sha256) VALUES (?1, ?2, '1', ?3, 'success', 'json', ?4, 'x')",
            {video, run, created_at, artifact});
        ASSERT_TRUE(done) << done.error();
    }
    // A log file that does not exist reads as an empty string, so searches in it simply find
    // nothing.
    std::string log_text() {
        std::ifstream in(log_path());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Returns the first column of the first row. A failed query, an empty result or an unreadable
    // value gives -1, which no COUNT(*) can return, so a broken query cannot pass for zero rows.
    std::int64_t count(const std::string& sql) {
        auto rows = conn().query(sql);
        EXPECT_TRUE(rows) << rows.error();
        if (!rows || !(*rows)->step().value_or(false)) return -1;
        return (*rows)->read_int64(0).value_or(-1);
    }

    // Members are destroyed in reverse order, so the session closes before the directory holding a
    // local database file goes. Keep dir_ declared first.
    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
};

TEST_F(StoredRunsTest, LatestRunOrdersByNumericTimeThenRunId) {
    // As text, "999" sorts after "1000", so comparing the stored times as strings would pick
    // run-999. The expected run-1000 proves a numeric comparison.
    add_run("vid-a", "run-999", "999");
    add_run("vid-a", "run-1000", "1000");
    // Both runs share time 5, which leaves the run id to decide: the greater one, run-2, wins.
    add_run("vid-b", "run-1", "5");
    add_run("vid-b", "run-2", "5");
    auto latest = fetch_latest_run_id_for_video(db(), token(), "vid-a");
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(*latest, "run-1000");
    EXPECT_EQ(fetch_latest_run_id_for_video(db(), token(), "vid-b").value(), "run-2");
    // A video without runs is a successful lookup with an empty optional, not an error.
    EXPECT_EQ(fetch_latest_run_id_for_video(db(), token(), "vid-none").value(), std::nullopt);
}

TEST_F(StoredRunsTest, ArtifactPayloadFollowsTheRowToTheFile) {
    const auto artifact = dir_.path() / "run-1.json";
    ASSERT_TRUE(write_file_atomically(artifact, "{\"a\": 1}"));
    add_run("vid-a", "run-1", "1", artifact.string());
    // This row names a file that is never written, which separates a missing file from a missing
    // row.
    add_run("vid-a", "run-2", "2", (dir_.path() / "deleted.json").string());

    EXPECT_EQ(load_artifact_payload_for_run(db(), token(), "vid-a", "run-1").value(), "{\"a\": 1}");
    auto missing_row = load_artifact_payload_for_run(db(), token(), "vid-a", "run-9");
    ASSERT_FALSE(missing_row);
    EXPECT_EQ(missing_row.error(), "No artifact row found for requested run.");
    auto missing_file = load_artifact_payload_for_run(db(), token(), "vid-a", "run-2");
    ASSERT_FALSE(missing_file);
    // rfind with position 0 returns 0 exactly when the message starts with the given prefix. The
    // reason after the colon is left open and printed on failure.
    EXPECT_EQ(missing_file.error().rfind("Failed reading artifact '" + (dir_.path() / "deleted.json").string() + "': ", 0),
              0u)
        << missing_file.error();

    // The bytes ff and fe never occur in valid UTF-8. Row and file both exist here, so the load
    // has to fail on the content itself.
    ASSERT_TRUE(write_file_atomically(artifact.parent_path() / "bad.json", "\xff\xfe"));
    add_run("vid-a", "run-3", "3", (dir_.path() / "bad.json").string());
    EXPECT_FALSE(load_artifact_payload_for_run(db(), token(), "vid-a", "run-3"));
}

TEST_F(StoredRunsTest, TaxonomyCheckCountsOnlyCurrentVocabularyRows) {
    const TaxonomyCheckOptions options{db(), token(), std::nullopt};
    // Each call sets the video id explicitly, so the made-up path serves just for the log line and
    // the stored rows alone decide the answer.
    auto for_video = [&](const std::string& video) {
        TaxonomyCheckOptions o = options;
        o.video_id = video;
        auto answer = persisted_new_taxonomy_run_exists_for_input("/any/path.mp4", o);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(false);
    };
    // A run without any extraction rows: the run by itself must not count as a taxonomy run.
    add_run("vid-empty", "run-1", "1");
    add_run("vid-old", "run-1", "1");
    // Two events that must not count. char(9) puts a tab before a key that would otherwise match,
    // as the vid-flip row further down shows.
    exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES "
         "('vid-old', 'run-1', 0, 'crazy spin'), ('vid-old', 'run-1', 1, char(9) || 'flip')");
    // The object and location videos have rows in one extraction table each, so a match in any
    // single table has to be enough.
    add_run("vid-object", "run-1", "1");
    exec("INSERT INTO run_object_extractions (video_id, run_id, object_key) VALUES ('vid-object', 'run-1', 'cat')");
    add_run("vid-location", "run-1", "1");
    exec("INSERT INTO run_location_extractions (video_id, run_id, location_key) VALUES "
         "('vid-location', 'run-1', 'field')");
    add_run("vid-flip", "run-1", "1");
    // The stored key differs from 'flip' by a capital and by spaces around it, and must still
    // count, so the match ignores both.
    exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES "
         "('vid-flip', 'run-1', 0, ' Flip ')");

    EXPECT_FALSE(for_video("vid-empty"));
    EXPECT_FALSE(for_video("vid-old"));  // free text, and a tab that trim() keeps
    EXPECT_TRUE(for_video("vid-object"));
    EXPECT_TRUE(for_video("vid-location"));
    EXPECT_TRUE(for_video("vid-flip"));
    const std::string log = log_text();
    // A negative answer is logged too, with the input path, the video id that was checked and the
    // database location.
    EXPECT_NE(log.find("[persistence] existing taxonomy check file='/any/path.mp4' video_id=vid-old db='" + db() +
                       "' exists=false"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("video_id=vid-flip db='" + db() + "' exists=true"), std::string::npos);
}

TEST_F(StoredRunsTest, TaxonomyCheckIsFalseSilentlyWithoutConfigurationOrTables) {
    // Empty options after SetUp cleared the environment leave no database to ask. The answer is a
    // successful false, not an error.
    auto unconfigured = persisted_new_taxonomy_run_exists_for_input("/x.mp4", {});
    ASSERT_TRUE(unconfigured) << unconfigured.error();
    EXPECT_FALSE(*unconfigured);

    // With one of the extraction tables gone the check cannot look everywhere, yet it still has to
    // report false instead of failing.
    exec("DROP TABLE run_location_extractions");
    add_run("vid-a", "run-1", "1");
    auto answer = persisted_new_taxonomy_run_exists_for_input("/x.mp4", {db(), token(), std::string("vid-a")});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(*answer);
    // The file must not exist at all, so neither of the two calls may have logged anything, unlike
    // the false answer in the test above.
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(StoredRunsTest, TaxonomyCheckTakesTheEnvironmentAndDerivesTheVideoId) {
    const auto clip = dir_.path() / "clip.mp4";
    // The file has to exist before the id is computed, because std::filesystem::canonical throws
    // for a path that does not.
    ASSERT_TRUE(write_file_atomically(clip, "x"));
    // The expected id is "vid-" and the first 16 hex digits of the SHA-256 of the canonical path.
    // Changing this rule would cut stored rows off from their recordings.
    const std::string id = "vid-" + sha256_hex(std::filesystem::canonical(clip).string()).substr(0, 16);
    add_run(id, "run-1", "1");
    exec("INSERT INTO run_object_extractions (video_id, run_id, object_key) VALUES ('" + id + "', 'run-1', 'cat')");
    ::setenv("TURSO_DATABASE_URL", db().c_str(), 1);
    // The token is set just when the test database has one. Both variables stay set after this
    // test until the next SetUp of this fixture clears them.
    if (auto remote_token = token()) ::setenv("TURSO_AUTH_TOKEN", remote_token->c_str(), 1);
    // The extra "." spells the same file differently. Finding the row shows that the path is made
    // canonical before it is hashed.
    auto answer = persisted_new_taxonomy_run_exists_for_input(dir_.path() / "." / "clip.mp4", {});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer);
    EXPECT_NE(log_text().find("video_id=" + id + " db='" + db() + "' exists=true"), std::string::npos) << log_text();
}

// Seeds vid-a and vid-b alike, so that a test can change one and use the other to show that
// nothing else was touched.
class RemovalTest : public StoredRunsTest {
protected:
    void SetUp() override {
        // The base setup has to come first, since it opens the connection used by the lines below.
        StoredRunsTest::SetUp();
        ASSERT_TRUE(ensure_prompt_and_correction_tables(conn()));
        ASSERT_TRUE(ensure_manual_override_tables(conn()));
        // This table is seeded but stands outside kLibraryRemovalTables, which lets a test check
        // that removal leaves its rows alone.
        exec("CREATE TABLE IF NOT EXISTS video_locations (video_id TEXT)");
        for (const char* video : {"vid-a", "vid-b"}) seed(video);
    }
    // Writes nine rows to tables that removal clears and a tenth to video_locations, which it does
    // not. A new insert into one of the cleared tables changes the 9 expected from rows_of.
    void seed(const std::string& v) {
        exec("INSERT INTO videos VALUES ('" + v + "', '/media/" + v + ".ts', '" + v + ".ts', '1', '1')");
        add_run(v, "run-1", "1");
        exec("INSERT INTO run_event_extractions (video_id, run_id, event_index, event_key) VALUES ('" + v +
             "', 'run-1', 0, 'flip');"
             "INSERT INTO run_object_extractions (video_id, run_id, object_key) VALUES ('" + v + "', 'run-1', 'cat');"
             "INSERT INTO run_location_extractions (video_id, run_id, location_key) VALUES ('" + v + "', 'run-1', 'f');"
             "INSERT INTO run_keywords VALUES ('" + v + "', 'run-1', 'k', 'summary');"
             "INSERT INTO run_osd_metric_ranges (video_id, run_id, metric_name) VALUES ('" + v + "', 'run-1', 'rssi');"
             "INSERT INTO analysis_corrections (correction_id, video_id, original_run_id, status, created_at) "
             "VALUES ('corr-" + v + "', '" + v + "', 'run-1', 'pending', '1');"
             "INSERT INTO video_manual_overrides (video_id, drone_name, updated_at) VALUES ('" + v + "', 'd', '1');"
             "INSERT INTO video_locations VALUES ('" + v + "')");
    }
    // Sums a video's rows over the same table list that removal uses, so a table added to that
    // list is counted here too. Every listed table must exist: a missing one fails the test and
    // adds -1.
    std::int64_t rows_of(const std::string& video) {
        std::int64_t total = 0;
        for (auto table : kLibraryRemovalTables) {
            total += count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE video_id = '" + video + "'");
        }
        return total;
    }
};

TEST_F(RemovalTest, RemovesTheTrimmedIdFromEveryTableAndKeepsLocations) {
    EXPECT_EQ(rows_of("vid-a"), 9);
    // The spaces and the newline around the id have to be trimmed, or no row would match.
    ASSERT_TRUE(delete_video_from_library(db(), token(), "  vid-a\n"));
    EXPECT_EQ(rows_of("vid-a"), 0);
    EXPECT_EQ(rows_of("vid-b"), 9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_locations WHERE video_id = 'vid-a'"), 1);
    EXPECT_NE(log_text().find("[persistence] library remove video_id=vid-a db='" + db() + "'"), std::string::npos);

    // Removing an unknown id succeeds and is logged like a real removal.
    ASSERT_TRUE(delete_video_from_library(db(), token(), "vid-unknown"));
    EXPECT_NE(log_text().find("library remove video_id=vid-unknown"), std::string::npos);

    // A blank id is refused before the database is opened; otherwise opening it could have created
    // never.db, whose absence is checked below.
    auto blank = delete_video_from_library((dir_.path() / "never.db").string(), std::nullopt, " \t");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Missing video id for library removal.");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "never.db"));
}

TEST_F(RemovalTest, SkipsMissingTablesButRollsBackOnAnyOtherFailure) {
    // Removal treats a missing table as having nothing to delete. After this drop the test counts
    // single tables, because rows_of would fail on the two that are gone.
    exec("DROP TABLE video_manual_timeline_events; DROP TABLE analysis_corrections");
    ASSERT_TRUE(delete_video_from_library(db(), token(), "vid-a"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos WHERE video_id = 'vid-a'"), 0);

    // The trigger aborts each delete on video_outputs, giving a failure other than a missing
    // table.
    exec("CREATE TRIGGER block BEFORE DELETE ON video_outputs BEGIN SELECT RAISE(ABORT, 'blocked'); END");
    auto blocked = delete_video_from_library(db(), token(), "vid-b");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Failed deleting 'vid-b' from video_outputs: blocked");
    // The event and keyword rows must still be there, so a failure at one table leaves no partial
    // removal behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_event_extractions WHERE video_id = 'vid-b'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_keywords WHERE video_id = 'vid-b'"), 1);

    auto by_path = delete_video_from_library_by_input_path(db(), token(), "/media/vid-b.ts");
    ASSERT_FALSE(by_path);
    // The call by path puts its own context in front of the inner message, so the error names the
    // path, the video and the table.
    EXPECT_EQ(by_path.error(),
              "Failed deleting video 'vid-b' for input path '/media/vid-b.ts': Failed deleting 'vid-b' from "
              "video_outputs: blocked");
}

TEST_F(RemovalTest, ByInputPathMatchesTheStoredPathExactly) {
    // Each path differs from the stored one in a single way: letter case, a trailing slash or a
    // missing leading slash. None may match, and finding no video is a success with an empty
    // optional.
    for (const char* near_miss : {"/media/VID-A.ts", "/media/vid-a.ts/", "media/vid-a.ts"}) {
        SCOPED_TRACE(near_miss);
        auto none = delete_video_from_library_by_input_path(db(), token(), near_miss);
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(*none, std::nullopt);
    }
    EXPECT_NE(log_text().find("library remove skipped missing input_path='/media/VID-A.ts' db='" + db() + "'"),
              std::string::npos);

    // Whitespace around the path is trimmed before the comparison, and the log line shows the
    // trimmed form.
    auto removed = delete_video_from_library_by_input_path(db(), token(), " /media/vid-a.ts\n");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, "vid-a");
    EXPECT_EQ(rows_of("vid-a"), 0);
    EXPECT_NE(log_text().find("library remove input_path='/media/vid-a.ts' video_id=vid-a"), std::string::npos);

    // Removal skips missing tables, but here the videos table is needed to find the id at all, so
    // its absence is an error.
    exec("DROP TABLE videos");
    auto no_table = delete_video_from_library_by_input_path(db(), token(), "/media/vid-b.ts");
    ASSERT_FALSE(no_table);
    EXPECT_EQ(no_table.error(), "Failed finding video by input path '/media/vid-b.ts': no such table: videos");
}

// A recording replaced by a copy under another name: everything the pilot made
// on it moves to the copy's video, and nothing of the old one stays behind.
TEST_F(RemovalTest, AReplacedRecordingHandsThePilotsWorkToItsCopy) {
    ASSERT_TRUE(ensure_location_anchor_tables(conn()));
    ASSERT_TRUE(ensure_saved_cut_tables(conn()));
    // The three clips cover the ways to match: cut-clip-1 has both the old video id and the old
    // path, cut-clip-2 has just the old path, and cut-clip-3 belongs to vid-b and must stay as it
    // is.
    exec("INSERT INTO video_manual_timeline_events VALUES ('vid-a', 'manual-event-1', 'flip', 'Flip', 2.5, NULL, '1');"
         "INSERT INTO video_event_type_overrides VALUES ('vid-a', 'roll', 'flip', '1');"
         "INSERT INTO video_location_suggestions (video_id, run_id, latitude, longitude, confidence, evidence_count, "
         "matched_anchor_ids_json, status, created_at) VALUES ('vid-a', 'run-1', 1, 2, 0.9, 1, '[]', 'accepted', 1);"
         "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, embedding_json, "
         "trust_source, created_at) VALUES ('vid-a', 'run-1', 5, 1, 2, '[1]', 'accepted_suggestion', 1);"
         "INSERT INTO location_match_skips (video_id, run_id, reason, created_at) VALUES ('vid-a', 'run-1', "
         "'no_anchors', 1);"
         "INSERT INTO saved_cuts VALUES ('cut-1', 'Best', '1', '1', NULL, NULL, NULL, NULL);"
         "INSERT INTO saved_cut_clips (cut_id, clip_id, sort_index, source_surface, source_video_id, source_run_id, "
         "source_path, start_offset_seconds, end_offset_seconds, created_at, updated_at) VALUES "
         "('cut-1', 'cut-clip-1', 0, 'videos', 'vid-a', 'run-1', '/media/vid-a.ts', 0, 1, '1', '1'),"
         "('cut-1', 'cut-clip-2', 1, 'videos', 'vid-moved', NULL, '/media/vid-a.ts', 0, 1, '1', '1'),"
         "('cut-1', 'cut-clip-3', 2, 'videos', 'vid-b', 'run-1', '/media/vid-b.ts', 0, 1, '1', '1');"
         // The copy's identifier holds a stale override of its own, which gives way.
         "INSERT INTO video_manual_overrides (video_id, drone_name, updated_at) VALUES ('vid-copy', 'stale', '0')");
    // The fields are the old id and path followed by the new id and path.
    const VideoReplacement replacement{"vid-a", "/media/vid-a.ts", "vid-copy", "/media/vid-a.mp4"};
    auto moved = move_video_to_replacement(db(), token(), replacement);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_TRUE(*moved);

    EXPECT_EQ(rows_of("vid-a"), 0);
    EXPECT_EQ(rows_of("vid-b"), 9);
    // Each table held one row for vid-a, from seed or from the inserts above. One row under the
    // copy and none under the old id means it was moved, neither duplicated nor lost.
    for (const char* table : {"video_manual_timeline_events", "video_event_type_overrides", "analysis_corrections",
                              "video_locations", "video_location_suggestions", "location_frame_anchors",
                              "location_match_skips"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE video_id = 'vid-copy'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE video_id = 'vid-a'"), 0);
    }
    // The moved override 'd' has replaced the copy's own 'stale' one. The total of 2 is this row
    // and the one of vid-b.
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_manual_overrides WHERE video_id = 'vid-copy' AND drone_name = 'd'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM video_manual_overrides"), 2);
    // Clips of the old video or of its path follow the copy; the run stays until the copy's run takes it over.
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_cut_clips WHERE source_video_id = 'vid-copy' AND source_path = "
                    "'/media/vid-a.mp4'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM saved_cut_clips WHERE source_video_id = 'vid-b' AND source_path = "
                    "'/media/vid-b.ts'"),
              1);
    // The handover is logged with both ids.
    EXPECT_NE(log_text().find("[persistence] library replace video_id=vid-a by video_id=vid-copy"), std::string::npos);

    // Repeating the call is harmless: vid-a has nothing left, so the result is a successful false.
    auto again = move_video_to_replacement(db(), token(), replacement);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again) << "nothing left to hand over";
    // Old and new id are the same here, so the call has to stop before it clears the rows it was
    // meant to keep.
    auto same = move_video_to_replacement(db(), token(), {"vid-b", "/media/vid-b.ts", "vid-b", "/media/vid-b.mp4"});
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same);
    EXPECT_EQ(rows_of("vid-b"), 9);
}

// The video a recording stands for is the one holding its path, even when its
// identifier was derived from another form of the path.
TEST_F(RemovalTest, TheLibrarysVideoForARecordingIsFoundByItsStoredPath) {
    auto stored = library_video_id_for_input("/media/vid-a.ts", db(), token());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, "vid-a");
    // No stored row has this path, so the id falls back to the one derived from the path.
    auto derived = library_video_id_for_input("/media/elsewhere.ts", db(), token());
    ASSERT_TRUE(derived) << derived.error();
    EXPECT_EQ(*derived, derive_video_id_for_input("/media/elsewhere.ts").value());
    // Without a database location, and with the environment cleared by SetUp, the derived id is
    // returned as well.
    auto no_database = library_video_id_for_input("/media/vid-a.ts", std::nullopt, std::nullopt);
    ASSERT_TRUE(no_database) << no_database.error();
    EXPECT_EQ(*no_database, derive_video_id_for_input("/media/vid-a.ts").value());
    // A missing videos table also leads to the derived id, whereas removal by path reports it as
    // an error.
    exec("DROP TABLE videos");
    auto no_table = library_video_id_for_input("/media/vid-a.ts", db(), token());
    ASSERT_TRUE(no_table) << no_table.error();
    EXPECT_EQ(*no_table, derive_video_id_for_input("/media/vid-a.ts").value());
}

TEST_F(StoredRunsTest, ProcessingProfileNeedsAFiniteRateAndAPositiveHeight) {
    struct Case {
        const char* name;
        std::optional<double> fps;
        std::optional<std::int64_t> height;
        bool usable;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 5e-324 is the smallest positive double, so the rate has to be above zero but needs no larger
    // minimum; a height of 1 does the same for the height.
    const Case cases[] = {
        {"ntsc", 29.97, 480, true},        {"tiny rate", 5e-324, 1, true},   {"zero rate", 0.0, 480, false},
        {"negative rate", -30.0, 480, false}, {"infinite rate", inf, 480, false}, {"null rate", std::nullopt, 480, false},
        {"zero height", 30.0, 0, false},   {"negative height", 30.0, -1, false}, {"null height", 30.0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The remote protocol carries no infinite floats, so that row cannot be stored there.
        const bool infinite = c.fps && std::isinf(*c.fps);
        if (infinite && orvane::testing::remote_test_database()) continue;
        // Each case starts from a single fresh row, which is why the UPDATE below can do without a
        // WHERE clause.
        ASSERT_TRUE(conn().execute("DELETE FROM video_outputs"));
        add_run("vid-a", "run-1", "1");
        ASSERT_TRUE(conn().execute("UPDATE video_outputs SET processed_fps = ?1, processed_height = ?2",
                                   {c.fps, c.height}));
        // The spaces and the tab around the ids are there to be trimmed.
        auto profile = load_video_run_processing_profile(db(), token(), " vid-a ", "\trun-1");
        ASSERT_TRUE(profile) << profile.error();
        if (c.usable) {
            ASSERT_TRUE(profile->has_value());
            EXPECT_EQ(**profile, (VideoRunProcessingProfile{*c.fps, *c.height}));
        } else {
            EXPECT_FALSE(profile->has_value());
        }
    }
    // An unknown video gives a successful empty result, while a blank id, checked next, is an
    // error.
    EXPECT_FALSE(load_video_run_processing_profile(db(), token(), "vid-other", "run-1").value().has_value());
    auto blank = load_video_run_processing_profile(db(), token(), "vid-a", "  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Missing video or run id for processing profile lookup.");
}

TEST_F(StoredRunsTest, ProcessingProfileMigratesAnOlderTableAndReportsAMissingOne) {
    // Rebuilds the table without the processed_fps and processed_height columns.
    exec("DROP TABLE video_outputs; CREATE TABLE video_outputs (video_id TEXT, run_id TEXT, schema_version TEXT, "
         "created_at TEXT, status TEXT, output_format TEXT, artifact_uri TEXT, checksum_sha256 TEXT)");
    add_run("vid-a", "run-1", "1");
    auto old = load_video_run_processing_profile(db(), token(), "vid-a", "run-1");
    ASSERT_TRUE(old) << old.error();
    // The lookup adds the columns it needs, and the existing row holds no values in them, so there
    // is no profile but no error either.
    EXPECT_FALSE(old->has_value());
    // Confirms that the lookup really changed the table and did not just tolerate the missing
    // column.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('video_outputs') WHERE name = 'processed_height'"), 1);

    exec("DROP TABLE video_outputs");
    auto missing = load_video_run_processing_profile(db(), token(), "vid-a", "run-1");
    ASSERT_FALSE(missing);
    // With no table to alter, the lookup already fails while adding columns. The check covers the
    // start of the message and leaves the rest open.
    EXPECT_EQ(missing.error().rfind("Failed ensuring video_outputs columns: Failed adding ", 0), 0u) << missing.error();
}

// A local path comes back unchanged. For a URL the scheme, host and path remain, and the query is
// cut off even where no path comes before it.
TEST(DatabaseLocationForLogTest, DropsUserQueryAndFragmentOfRemoteUrls) {
    EXPECT_EQ(database_location_for_log("/data/db/orvane.db"), "/data/db/orvane.db");
    EXPECT_EQ(database_location_for_log("libsql://user:pw@db.example.org/x?authToken=s#f"), "libsql://db.example.org/x");
    EXPECT_EQ(database_location_for_log("https://db.example.org?token=s"), "https://db.example.org");
}

}  // namespace
}  // namespace orvane::processor::persistence
