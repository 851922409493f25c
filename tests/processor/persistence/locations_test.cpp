/*
 * Checks how video locations, location suggestions, match skips and location anchors are stored,
 * cleaned and read back. The store functions get a DatabaseLocation from database(), while seeding
 * and checking use the fixture's own open session through db(); both reach the same data, whether
 * directly or behind the fake server. A saved suggestion starts active and ends accepted or
 * rejected, through review, a newer suggestion for its run or a manual save, and the tests read
 * its status straight from the table. The coordinate, label and id rules are checked without a
 * database.
 */
#include "processor/persistence/locations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processor/persistence/database.hpp"
#include "processor/persistence/schema.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace orvane::processor::persistence::locations {
namespace {

class LocationStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto session = orvane::testing::open_test_session(db_path());
        ASSERT_TRUE(session) << session.error();
        session_ = std::move(*session);
        const auto token = testing::test_database_token();
        database_ = {testing::test_database_location(db_path()),
                     token ? std::optional<std::string>(*token) : std::nullopt};
    }

    [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "library.db"; }
    //! The same file, or the same file behind the fake remote server.
    [[nodiscard]] DatabaseLocation database() const { return database_; }
    Connection& db() { return *session_.connection; }

    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

    // First column of the first row as text, with SQL NULL as "NULL". Reals pass through to_string
    // with six decimals, 0.5 as "0.500000", so queries on reals join them with || in SQL to get
    // short text.
    std::string single(const std::string& sql) {
        auto statement = db().query(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return {};
        auto row = (*statement)->step();
        EXPECT_TRUE(row && *row) << sql;
        if (!row || !*row) return {};
        const Value value = (*statement)->column_value(0);
        if (value.is_null()) return "NULL";
        if (value.if_integer()) return std::to_string(*value.if_integer());
        if (value.if_real()) return std::to_string(*value.if_real());
        return *value.if_text();
    }

    void add_anchor(const std::string& embedding_json, int active = 1, const std::string& trust = "marked") {
        // Seeding goes past the store functions, so the tables must be made first. The padded
        // label and the empty thumbnail let the load test see both being cleaned.
        ASSERT_TRUE(ensure_location_anchor_tables(db()));
        ASSERT_TRUE(db().execute(
            "INSERT INTO location_frame_anchors (video_id, run_id, timestamp_ms, latitude, longitude, place_label, "
            "embedding_json, thumbnail_uri, frame_hash, trust_source, active, created_at) "
            "VALUES ('vid-a', 'run-a', 1500, 47.5, 8.25, '  Yard  ', ?, '', NULL, ?, ?, 100)",
            {Value(embedding_json), Value(trust), Value(active)}));
    }

    NewLocationSuggestion suggestion(float confidence = 0.6F) {
        return {"vid-1", "run-1", 47.5, 8.25, std::string(" Field "), confidence, 2, {4, 9}};
    }

    TempDir dir_ = orvane::testing::make_test_dir();
    DatabaseSession session_;
    DatabaseLocation database_;
};

TEST(LocationRulesTest, CoordinatesLabelsAndAnchorIds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const char* kLatitude = "Latitude must be a finite value between -90 and 90.";
    const char* kLongitude = "Longitude must be a finite value between -180 and 180.";
    struct Case {
        double latitude;
        double longitude;
        const char* error;  // nullptr: valid
    };
    // The limits themselves are valid. Latitude is checked first, so {95, nan} reports the
    // latitude although both are bad.
    const Case cases[] = {
        {90, 180, nullptr},        {-90, -180, nullptr},    {90.000001, 0, kLatitude},
        {nan, 0, kLatitude},       {0, 180.5, kLongitude},  {95, nan, kLatitude},
        {0, -std::numeric_limits<double>::infinity(), kLongitude},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.latitude << "," << c.longitude);
        auto valid = validate_video_location_coordinates(c.latitude, c.longitude);
        if (c.error == nullptr) {
            EXPECT_TRUE(valid);
        } else {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.error);
        }
    }
    EXPECT_EQ(normalize_video_location_label(std::string("   ")), std::nullopt);
    EXPECT_EQ(normalize_video_location_label(std::string("  Old Mill  ")), std::optional<std::string>("Old Mill"));
    EXPECT_EQ(normalize_video_location_label(std::nullopt), std::nullopt);
    EXPECT_EQ(*anchor_ids_to_json({}), "[]");
    EXPECT_EQ(*anchor_ids_to_json({5, -2}), "[5,-2]");
    EXPECT_EQ(*anchor_ids_to_json({12, 7, -3}), "[12,7,-3]");
    // The control character 0x1f joins the ids, so "a" with "bc" and "ab" with "c" give different
    // keys. The escape ends here because r is no hex digit; a run id starting with a to f would be
    // read into it.
    EXPECT_EQ(run_key("vid-a", "run-b"), std::string("vid-a\x1frun-b"));
}

TEST_F(LocationStoreTest, AnchorRowsAreCheckedAndScaledToUnitLength) {
    add_anchor("[3, 4]", 1, "accepted_suggestion");
    add_anchor("[1, 2, 3]", 0);  // retired anchors are never read
    auto anchors = load_active_location_anchors(database());
    ASSERT_TRUE(anchors) << anchors.error();
    ASSERT_EQ(anchors->size(), 1u);
    const LocationAnchor& a = anchors->front();
    // The length of [3, 4] is 5, so it becomes 3/5 and 4/5.
    EXPECT_EQ(a.embedding, (std::vector<float>{0.6F, 0.8F}));
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a.timestamp_ms, 1500);
    // add_anchor() stores the label with blanks around it and the thumbnail as ''; loading trims
    // the first and turns the second into no value.
    EXPECT_EQ(a.place_label, std::optional<std::string>("Yard"));
    EXPECT_EQ(a.thumbnail_uri, std::nullopt);
    EXPECT_EQ(a.trust_source, LocationAnchorTrustSource::AcceptedSuggestion);
    EXPECT_TRUE(a.active);
    EXPECT_EQ(a.created_at, std::optional<std::int64_t>(100));

    struct Case {
        std::string embedding;
        std::string error_start;
    };
    // 1e39 is a finite double but lies beyond the largest float, about 3.4e38, so it counts as not
    // finite. "[01]", "[1,]" and "[1] 2" are refused as text that is not strict JSON.
    const Case cases[] = {
        {"[]", "Location anchor embedding must not be empty."},
        {"[0, 0.0]", "Location anchor embedding must not be all zeros."},
        {"[1e39]", "Location anchor embedding must contain only finite values."},
        {"[1, \"x\"]", "Failed parsing location anchor embedding: "},
        {"{\"a\": 1}", "Failed parsing location anchor embedding: "},
        {"not json", "Failed parsing location anchor embedding: "},
        {"", "Failed parsing location anchor embedding: "},
        {"[01]", "Failed parsing location anchor embedding: "},
        {"[1,]", "Failed parsing location anchor embedding: "},
        {"[1] 2", "Failed parsing location anchor embedding: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.embedding);
        exec("DELETE FROM location_frame_anchors");
        // A good anchor sits beside the bad one, showing that one bad row fails the whole load
        // instead of being skipped.
        add_anchor("[1]");
        add_anchor(c.embedding);
        auto failed = load_active_location_anchors(database());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind(c.error_start, 0), 0u) << failed.error();
    }
    exec("DELETE FROM location_frame_anchors");
    add_anchor(" [ -2.5E-1 ,0 ] ");
    // The only nonzero part, -0.25, divided by the length 0.25 gives -1. Blanks and the exponent
    // form are accepted.
    EXPECT_EQ(load_active_location_anchors(database())->front().embedding, (std::vector<float>{-1.0F, 0.0F}));
    exec("DELETE FROM location_frame_anchors");
    // The trailing space makes the text differ from "accepted_suggestion": it is matched exactly,
    // without trimming, and this one falls back to MarkedLocation.
    add_anchor("[1]", 1, "accepted_suggestion ");
    EXPECT_EQ(load_active_location_anchors(database())->front().trust_source,
              LocationAnchorTrustSource::MarkedLocation);
}

TEST_F(LocationStoreTest, EmptyDatabaseHasNoAnchorsAndMissingDatabaseFailsToConnect) {
    auto anchors = load_active_location_anchors(database());
    ASSERT_TRUE(anchors) << anchors.error();
    EXPECT_TRUE(anchors->empty());
    // Loading from an empty database creates the tables, here including the skips table that no
    // call in this test used.
    EXPECT_EQ(single("SELECT count(*) FROM sqlite_schema WHERE name = 'location_match_skips'"), "1");

    // SQLite creates a missing file but not a missing folder, so the connection fails here.
    auto unreachable = load_active_location_anchors({(dir_.path() / "no" / "such.db").string(), std::nullopt});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().rfind("Failed connecting to database: ", 0), 0u) << unreachable.error();
}

TEST_F(LocationStoreTest, SuggestionsRetireEachOtherAndStoreCleanedValues) {
    // 1.7 is clamped to 1. The result has two layers: an error outside, and inside it either the
    // saved suggestion or nothing when the run takes none.
    auto first = save_location_suggestion(database(), suggestion(1.7F));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->status, LocationSuggestionStatus::Active);
    EXPECT_EQ((*first)->confidence, 1.0F);
    EXPECT_EQ((*first)->place_label, std::optional<std::string>("Field"));
    EXPECT_EQ((*first)->matched_anchor_ids, (std::vector<std::int64_t>{4, 9}));
    EXPECT_EQ(single("SELECT matched_anchor_ids_json FROM video_location_suggestions"), "[4,9]");

    // Negative confidence and evidence are raised to 0, and an empty id list is stored as [].
    auto low = suggestion(-0.2F);
    low.evidence_count = -3;
    low.matched_anchor_ids.clear();
    auto second = save_location_suggestion(database(), low);
    ASSERT_TRUE(second && *second);
    // Saving again for the same run rejects the earlier suggestion and stamps reviewed_at, shown
    // as 1; the new one has no review time. The inner query fixes the row order that group_concat
    // joins in.
    EXPECT_EQ(single("SELECT group_concat(status || ':' || (reviewed_at IS NOT NULL), ',') FROM "
                     "(SELECT * FROM video_location_suggestions ORDER BY id)"),
              "rejected:1,active:0");
    EXPECT_EQ(single("SELECT confidence || '|' || evidence_count || '|' || matched_anchor_ids_json FROM "
                     "video_location_suggestions WHERE id = 2"),
              "0.0|0|[]");

    auto nan = save_location_suggestion(database(), suggestion(std::numeric_limits<float>::quiet_NaN()));
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error(), "Location suggestion confidence must be finite.");
    auto blank = suggestion();
    blank.video_id = "  ";
    EXPECT_EQ(save_location_suggestion(database(), blank).error(),
              "Video id is required to save a location suggestion.");
    blank.video_id = "vid-1";
    blank.run_id = "";
    EXPECT_EQ(save_location_suggestion(database(), blank).error(), "Run id is required to save a location suggestion.");
}

TEST_F(LocationStoreTest, AcceptingMakesTheSuggestionTheRunsLocation) {
    auto saved = save_location_suggestion(database(), suggestion());
    ASSERT_TRUE(saved && *saved);
    // Accepting does two things: it marks the suggestion accepted with a review time and writes
    // its coordinates and label to video_locations.
    auto accepted = review_location_suggestion(database(), (*saved)->id);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->video_id, "vid-1");
    EXPECT_EQ(accepted->latitude, 47.5);
    EXPECT_EQ(accepted->place_label, std::optional<std::string>("Field"));
    EXPECT_EQ(accepted->source, VideoLocationSource::Explicit);
    EXPECT_EQ(accepted->source_run_id, "run-1");
    EXPECT_EQ(single("SELECT status || ':' || (reviewed_at IS NOT NULL) FROM video_location_suggestions"),
              "accepted:1");
    EXPECT_EQ(single("SELECT latitude || ',' || longitude || ',' || place_label FROM video_locations"),
              "47.5,8.25,Field");

    // Accepted once, never again; unknown ids are reported.
    EXPECT_EQ(review_location_suggestion(database(), (*saved)->id).error(),
              "Only active location suggestions can be accepted.");
    EXPECT_EQ(review_location_suggestion(database(), 99).error(), "Location suggestion was not found.");

    // A run with a saved location takes no suggestion, not even the retirement.
    auto again = save_location_suggestion(database(), suggestion());
    ASSERT_TRUE(again) << again.error();
    // Nothing saved is not an error: the outer result succeeds and the optional is empty.
    EXPECT_FALSE(*again);
    EXPECT_EQ(single("SELECT count(*) FROM video_location_suggestions"), "1");
}

TEST_F(LocationStoreTest, AcceptingAnOutOfRangeSuggestionLeavesItActive) {
    ASSERT_TRUE(ensure_location_anchor_tables(db()));
    // Written straight to the table, past the cleaning of save_location_suggestion(). Upper-case
    // ACTIVE still counts as active, for the refusal is about latitude 91 and not about status.
    exec("INSERT INTO video_location_suggestions (video_id, run_id, latitude, longitude, confidence, evidence_count, "
         "matched_anchor_ids_json, status, created_at) VALUES ('vid-1', 'run-1', 91, 0, 0.5, 1, '[1.5]', 'ACTIVE', 1)");
    auto accepted = review_location_suggestion(database(), 1);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), "Latitude must be a finite value between -90 and 90.");
    EXPECT_EQ(single("SELECT status FROM video_location_suggestions"), "ACTIVE");
    EXPECT_EQ(single("SELECT count(*) FROM video_locations"), "0");
}

TEST_F(LocationStoreTest, SkipsAreAppendedWithTrimmedValues) {
    // Two skips for the same run both stay, as this table is a log and not one row per run. A
    // blank message is stored as NULL, while a blank run id is an error.
    ASSERT_TRUE(record_location_match_skip(database(), " vid-1 ", "run-1", LocationMatchSkipReason::NoAnchors,
                                           std::string("  none here ")));
    ASSERT_TRUE(record_location_match_skip(database(), "vid-1", "run-1", LocationMatchSkipReason::AmbiguousMatches,
                                           std::string("   ")));
    EXPECT_EQ(single("SELECT group_concat(video_id || '|' || reason || '|' || ifnull(message, 'NULL'), ',') FROM "
                     "(SELECT * FROM location_match_skips ORDER BY id)"),
              "vid-1|no_anchors|none here,vid-1|ambiguous_matches|NULL");
    EXPECT_NE(single("SELECT created_at FROM location_match_skips WHERE id = 1"), "NULL");
    auto blank = record_location_match_skip(database(), "vid-1", "  ", LocationMatchSkipReason::RecoverableError,
                                            std::nullopt);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "Video id and run id are required to record a location match skip.");

    // These texts go into the reason column, as the query above shows for two of them, so changing
    // one would split old rows from new ones.
    const std::pair<LocationMatchSkipReason, const char*> names[] = {
        {LocationMatchSkipReason::NoAnchors, "no_anchors"},
        {LocationMatchSkipReason::EmbeddingUnavailable, "embedding_unavailable"},
        {LocationMatchSkipReason::InsufficientMatches, "insufficient_matches"},
        {LocationMatchSkipReason::AmbiguousMatches, "ambiguous_matches"},
        {LocationMatchSkipReason::RecoverableError, "recoverable_error"},
    };
    for (const auto& [reason, name] : names) EXPECT_EQ(location_match_skip_reason_text(reason), name);
}

TEST_F(LocationStoreTest, SourceVideosJoinPathsAndDurationsWhenThoseTablesExist) {
    ASSERT_TRUE(save_video_location(database(), "vid-1", "run-1", 10, 20, std::string("Park")));
    // videos and video_outputs do not exist yet, so path and duration are left empty instead of
    // the load failing.
    auto without = load_location_anchor_source_videos(database());
    ASSERT_TRUE(without) << without.error();
    ASSERT_EQ(without->size(), 1u);
    EXPECT_EQ(without->front().input_path, std::nullopt);
    EXPECT_EQ(without->front().video_duration_seconds, std::nullopt);
    EXPECT_EQ(without->front().place_label, std::optional<std::string>("Park"));

    ASSERT_TRUE(ensure_run_persistence_schema(db()));
    exec("INSERT INTO videos VALUES ('vid-1', ' /media/a.mp4 ', 'a.mp4', '1', '1');"
         "INSERT INTO video_outputs (video_id, run_id, schema_version, created_at, status, output_format, "
         "artifact_uri, checksum_sha256, video_duration_seconds) VALUES ('vid-1', 'run-1', '1', '1', 'ok', 'json', "
         "'a.json', 'x', '12.5')");
    auto with = load_location_anchor_source_videos(database());
    ASSERT_TRUE(with) << with.error();
    // The path is trimmed, and the duration, given as the text '12.5', comes back as a number.
    EXPECT_EQ(with->front().input_path, std::optional<std::string>("/media/a.mp4"));
    EXPECT_EQ(with->front().video_duration_seconds, std::optional<double>(12.5));
}

TEST_F(LocationStoreTest, ManualSaveReplacesTheRowAndDeleteRetiresAnchors) {
    auto first = save_video_location(database(), " vid-1 ", " run-1 ", 1, 2, std::string("A"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->video_id, "vid-1");
    ASSERT_TRUE(save_location_suggestion(database(), {"vid-2", "run-2", 1, 2, std::nullopt, 0.5F, 1, {}}));
    auto second = save_video_location(database(), "vid-2", "run-2", 3, 4, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    // A manual save for a run rejects that run's active suggestion, so it can no longer be
    // accepted later.
    EXPECT_EQ(single("SELECT status FROM video_location_suggestions"), "rejected");
    auto replaced = save_video_location(database(), "vid-1", "run-1", 5, 6, std::nullopt);
    ASSERT_TRUE(replaced);
    // A second save for the same run replaces the row whole: the label A is gone, not carried
    // over.
    EXPECT_EQ(single("SELECT count(*) || '|' || ifnull(place_label, 'NULL') FROM video_locations WHERE video_id = "
                     "'vid-1'"),
              "1|NULL");
    // Coordinates are checked before ids: with both bad the latitude is reported, and the blank
    // video id shows up once the coordinates are valid.
    EXPECT_EQ(save_video_location(database(), "  ", "", 95, 0, std::nullopt).error(),
              "Latitude must be a finite value between -90 and 90.");
    EXPECT_EQ(save_video_location(database(), "  ", "", 0, 0, std::nullopt).error(),
              "Video id is required to save a location.");

    add_anchor("[1]");
    // vid-a has an anchor but no saved location, and deleting still succeeds. The anchor row
    // stays, with active set to 0, so loading passes it by.
    ASSERT_TRUE(delete_video_location(database(), "vid-a", "run-a"));
    EXPECT_EQ(single("SELECT active FROM location_frame_anchors"), "0");
    ASSERT_TRUE(delete_video_location(database(), "vid-1", "run-1"));
    EXPECT_EQ(single("SELECT count(*) FROM video_locations"), "1");
}

}  // namespace
}  // namespace orvane::processor::persistence::locations
