/*
 * Tests how a video's location is inferred by comparing embeddings of its frames with those of
 * anchors at known places. The pieces are tested apart: choosing timestamps from a duration,
 * matching, and reading frames with ffmpeg. The matcher pairs frames with anchors, groups the
 * matches by distance and returns either a LocationMatch or a LocationMatchSkip with its reason.
 * Its tests use small hand-made vectors, so each cosine is known beforehand and no video is
 * needed. The reader tests use a generated clip, and one puts a script in ffmpeg's place to force
 * short output.
 */
#include "processor/location_anchors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/media.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor::location_anchors {
namespace {

// One metre of latitude in degrees on the matcher's sphere.
constexpr double kDegreesPerMeter = 360.0 / (12'742'000.0 * 3.141592653589793);

// The active flag keeps the struct's own default, and the tests that expect a match rely on that
// being true. The default position is shared, so anchors made without one fall into one place.
LocationAnchor anchor(std::int64_t id, std::vector<float> embedding, double latitude = 47.0, double longitude = 8.0) {
    LocationAnchor a;
    a.id = id;
    a.video_id = "vid-anchor-" + std::to_string(id);
    a.latitude = latitude;
    a.longitude = longitude;
    a.embedding = std::move(embedding);
    return a;
}

// Takes the timestamp first for easy reading in the tables, while the struct has it last.
FrameEmbedding frame(std::int64_t timestamp_ms, std::vector<float> embedding) {
    return FrameEmbedding{std::move(embedding), std::nullopt, timestamp_ms};
}

//! A unit vector whose cosine with {1, 0} is `similarity`.
std::vector<float> at_similarity(double similarity) {
    // The second part brings the length to 1: for 0.9 it is about 0.436, and the product with {1,
    // 0} is then 0.9 itself.
    return {static_cast<float>(similarity), static_cast<float>(std::sqrt(1.0 - similarity * similarity))};
}

// Asks for two matches and one distinct anchor, with a cluster radius of 150 m, a similarity floor
// of 0.8 and a score lead of 0.08. The numbers in the tests below are chosen around these limits.
const LocationMatchConfig kConfig{2, 1, 150.0, 0.8F, 0.08F};

// Offsets run in equal steps from the margin to the duration minus the margin, rounded to whole
// milliseconds. For 60 s and 24 frames, 23 steps share 58000 ms, about 2521.7 each, so the second
// offset is 3522. A single frame goes to the middle.
TEST(RepresentativeFrameTimestampsTest, SpreadsOffsetsInsideTheMargins) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> duration;
        std::uint64_t count;
        std::vector<std::int64_t> want;
    };
    // An unusable duration overrides the count: a request for 24 frames then gives the one offset
    // 0. A count of 0 with a usable duration gives no offsets.
    const Case cases[] = {
        {std::nullopt, 24, {0}},  // no duration: one frame at the start
        {0.0, 24, {0}},
        {-3.0, 24, {0}},
        {inf, 24, {0}},
        {0.0004, 3, {0}},  // rounds to 0 ms
        {10.0, 0, {}},
        {10.0, 1, {5000}},
        {2.0, 3, {200, 1000, 1800}},  // margin is a tenth of a short video
        {5.0, 5, {500, 1500, 2500, 3500, 4500}},
        {60.0, 3, {1000, 30000, 59000}},  // margin capped at one second
        {0.0015, 2, {0, 2}},               // 2 ms: margin 0
    };
    for (const auto& c : cases) {
        // A missing duration is shown as -1, a value that no row uses as a real duration.
        SCOPED_TRACE(::testing::Message() << (c.duration ? *c.duration : -1.0) << " x" << c.count);
        EXPECT_EQ(representative_frame_timestamps(c.duration, c.count), c.want);
    }
    const auto sixty = representative_frame_timestamps(60.0, 24);
    ASSERT_EQ(sixty.size(), 24u);
    EXPECT_EQ(sixty.front(), 1000);
    EXPECT_EQ(sixty[1], 3522);
    EXPECT_EQ(sixty.back(), 59000);
}

// Trailing zeros are dropped, so 1500 gives 1.5 and 60000 gives 60. A negative offset is raised to
// 0, the start of the video.
TEST(FrameSeekArgumentTest, WritesSecondsInShortestForm) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"}, {1500, "1.5"}, {12345, "12.345"}, {-40, "0"}, {60000, "60"}, {7, "0.007"},
    };
    for (const auto& [ms, want] : cases) EXPECT_EQ(frame_seek_argument(ms), want) << ms;
}

// The first row has both lists empty and pins which reason wins. The rows from the third on reach
// the matching step and fall short of the two matches required. A zero vector has no direction and
// a NaN would spoil the cosine, so neither may count as a match.
TEST(MatchLocationAnchorsTest, RefusalsComeWithTheirReasonAndMessage) {
    const std::vector<float> v = {1, 0};
    struct Case {
        const char* name;
        std::vector<FrameEmbedding> frames;
        std::vector<LocationAnchor> anchors;
        LocationMatchSkipReason reason;
        std::string message;
    };
    const Case cases[] = {
        {"anchors are tested first", {}, {}, LocationMatchSkipReason::NoAnchors,
         "No trusted visual location anchors are available."},
        {"no frames", {}, {anchor(1, v)}, LocationMatchSkipReason::EmbeddingUnavailable,
         "No embedded analysis frame samples are available."},
        {"one match of two", {frame(0, v), frame(1000, {0, 1})}, {anchor(1, v)},
         LocationMatchSkipReason::InsufficientMatches,
         "Only 1 visual anchor matches met the threshold; 2 required."},
        // Frames are keyed by offset: two frames at one offset are one match.
        {"same offset twice", {frame(500, v), frame(500, v)}, {anchor(1, v)},
         LocationMatchSkipReason::InsufficientMatches,
         "Only 1 visual anchor matches met the threshold; 2 required."},
        {"below the similarity floor", {frame(0, at_similarity(0.79)), frame(1, at_similarity(0.79))},
         {anchor(1, v)}, LocationMatchSkipReason::InsufficientMatches,
         "Only 0 visual anchor matches met the threshold; 2 required."},
        {"retired anchor", {frame(0, v), frame(1, v)}, {[&] {
             // Its vector equals both frames, so with the flag left on this anchor would give two
             // matches.
             auto a = anchor(1, v);
             a.active = false;
             return a;
         }()},
         LocationMatchSkipReason::InsufficientMatches, "Only 0 visual anchor matches met the threshold; 2 required."},
        {"zero and non-finite vectors are left out",
         {frame(0, {0, 0}), frame(1, {std::numeric_limits<float>::quiet_NaN(), 1})}, {anchor(1, v)},
         LocationMatchSkipReason::InsufficientMatches, "Only 0 visual anchor matches met the threshold; 2 required."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = match_location_anchors("vid-x", "run-x", c.frames, c.anchors, kConfig);
        // get_if gives null when the other alternative is held, so the assert must come before the
        // pointer is read.
        const auto* refused = std::get_if<LocationMatchSkip>(&outcome);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->reason, c.reason);
        EXPECT_EQ(refused->message, c.message);
    }
}

// All components are equal, so a cosine taken over the 256 shared values would be 1 and give a
// false match. The differing lengths must rule each pair out, whatever the values are.
TEST(MatchLocationAnchorsTest, LocalGrayFramesNeverCompareWithGeminiLengthAnchors) {
    std::vector<FrameEmbedding> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(frame(i * 1000, std::vector<float>(256, 0.5F)));
    const std::vector<LocationAnchor> anchors = {anchor(1, std::vector<float>(768, 0.5F)),
                                                 anchor(2, std::vector<float>(768, 0.5F))};
    auto outcome = match_location_anchors("vid-x", "run-x", frames, anchors, kConfig);
    const auto* refused = std::get_if<LocationMatchSkip>(&outcome);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, LocationMatchSkipReason::InsufficientMatches);
    EXPECT_EQ(refused->message, "Only 0 visual anchor matches met the threshold; 2 required.");
}

// All three anchors pass the floor, and each frame keeps one. Anchors 7 and 3 tie at 0.9, and list
// order decides, not the lower id. The id list has one entry for each match, so 7 appears twice.
TEST(MatchLocationAnchorsTest, EqualSimilarityKeepsTheFirstAnchor) {
    const std::vector<LocationAnchor> anchors = {anchor(7, at_similarity(0.9)), anchor(3, at_similarity(0.9)),
                                                 anchor(5, at_similarity(0.85))};
    auto outcome = match_location_anchors("vid-x", "run-x", {frame(0, {1, 0}), frame(1000, {1, 0})}, anchors, kConfig);
    const auto* match = std::get_if<LocationMatch>(&outcome);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->matched_anchor_ids, (std::vector<std::int64_t>{7, 7}));
    EXPECT_EQ(match->evidence[0].anchor_video_id, "vid-anchor-7");
}

// The second point is 120 m from the first, inside the radius, while the third is 500 m and 380 m
// away from them. The third match also has similarity 1, equal to the winner's mean, yet the
// result is not ambiguous: a lone match is too small a cluster to compete.
TEST(MatchLocationAnchorsTest, MatchesWithinTheRadiusClusterAndFarOnesStandAlone) {
    const double lat120 = 47.0 + 120.0 * kDegreesPerMeter;
    const double lat500 = 47.0 + 500.0 * kDegreesPerMeter;
    // These guard the test's own setup: on a sphere of another size the points would not lie at
    // the distances meant.
    ASSERT_NEAR(haversine_distance_meters(47.0, 8.0, lat120, 8.0), 120.0, 0.01);
    ASSERT_NEAR(haversine_distance_meters(47.0, 8.0, lat500, 8.0), 500.0, 0.01);
    // Each anchor matches only the frame of its own direction.
    const std::vector<float> a = {1, 0, 0};
    const std::vector<float> b = {0, 1, 0};
    const std::vector<float> c = {0, 0, 1};
    const std::vector<LocationAnchor> anchors = {anchor(1, a, 47.0), anchor(2, b, lat120), anchor(3, c, lat500)};
    for (const bool near_first : {true, false}) {
        SCOPED_TRACE(near_first ? "47.0 first" : "120 m point first");
        // The timestamp order decides which match starts the cluster.
        std::vector<FrameEmbedding> frames = {frame(near_first ? 0 : 10, a), frame(near_first ? 10 : 0, b),
                                              frame(20, c)};
        auto outcome = match_location_anchors("vid-x", "run-x", frames, anchors, kConfig);
        const auto* match = std::get_if<LocationMatch>(&outcome);
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->evidence_count, 2u);
        // Sorted in a copy because membership is tested here, not order.
        std::vector<std::int64_t> ids = match->matched_anchor_ids;
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
        // Halfway between the two members, about 60 m north of the first; the match at 500 m must
        // not pull the result.
        EXPECT_NEAR(match->latitude, (47.0 + lat120) / 2.0, 1e-12);
        EXPECT_DOUBLE_EQ(match->longitude, 8.0);
        // Two members of three frames, similarity 1.
        EXPECT_FLOAT_EQ(match->confidence, 2.0F / 3.0F);
    }
}

TEST(MatchLocationAnchorsTest, ScoreLeadDecidesAmbiguityAndMeanTimesShareGivesConfidence) {
    // Two places 10 km apart, two frames each.
    const auto two_places = [](double mean_a, double mean_b) {
        const std::vector<LocationAnchor> anchors = {anchor(1, {1, 0, 0, 0}, 47.0), anchor(2, {0, 0, 1, 0}, 47.1)};
        // Each place has two axes of its own. near(0.9, true) is about {0.9, 0.436, 0, 0}, with
        // cosine 0.9 to anchor 1 and 0 to anchor 2, so a frame cannot support the wrong place.
        const auto near = [](double s, bool first) {
            const float rest = static_cast<float>(std::sqrt(1.0 - s * s));
            return first ? std::vector<float>{static_cast<float>(s), rest, 0, 0}
                         : std::vector<float>{0, 0, static_cast<float>(s), rest};
        };
        return match_location_anchors("vid-x", "run-x",
                                      {frame(0, near(mean_a, true)), frame(1, near(mean_a, true)),
                                       frame(2, near(mean_b, false)), frame(3, near(mean_b, false))},
                                      anchors, kConfig);
    };
    // The mean similarities differ by 0.05, less than the lead of 0.08 that kConfig asks for.
    auto close = two_places(0.90, 0.85);
    const auto* ambiguous = std::get_if<LocationMatchSkip>(&close);
    ASSERT_NE(ambiguous, nullptr);
    EXPECT_EQ(ambiguous->reason, LocationMatchSkipReason::AmbiguousMatches);
    EXPECT_EQ(ambiguous->message, "Visual matches point to multiple similarly strong locations.");

    // A lead of 0.10 is enough. The matches of the losing place are left out of the result.
    auto clear = two_places(0.95, 0.85);
    const auto* match = std::get_if<LocationMatch>(&clear);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->matched_anchor_ids, (std::vector<std::int64_t>{1, 1}));
    EXPECT_DOUBLE_EQ(match->latitude, 47.0);

    // Three of five frames at similarity 0.9: 0.9 x 3/5.
    std::vector<FrameEmbedding> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(frame(i, at_similarity(0.9)));
    // Zero vectors match nothing but still count as frames, which lowers the confidence from 0.9
    // to 0.54.
    frames.push_back(frame(3, {0, 0}));
    frames.push_back(frame(4, {0, 0}));
    auto outcome = match_location_anchors("vid-x", "run-x", frames, {anchor(1, {1, 0})}, kConfig);
    const auto* three = std::get_if<LocationMatch>(&outcome);
    ASSERT_NE(three, nullptr);
    EXPECT_NEAR(three->confidence, 0.54F, 1e-6);
    EXPECT_EQ(three->evidence_count, 3u);
    EXPECT_EQ(three->video_id, "vid-x");
    EXPECT_EQ(three->run_id, "run-x");
    EXPECT_FALSE(three->place_label);
}

TEST(MatchLocationAnchorsTest, WinnerNeedsEnoughMembersAndDistinctAnchors) {
    const std::vector<float> v = {1, 0};
    LocationMatchConfig strict = kConfig;
    // Both frames match the same anchor, so there are two matches but one distinct anchor. The
    // message shows that the match count was already accepted.
    strict.min_distinct_anchors = 2;
    auto outcome = match_location_anchors("vid-x", "run-x", {frame(0, v), frame(1, v)}, {anchor(1, v)}, strict);
    const auto* refused = std::get_if<LocationMatchSkip>(&outcome);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->message, "Location cluster has 1 distinct anchors; 2 required.");

    // Two matches at two places: enough matches, but no cluster of two.
    outcome = match_location_anchors("vid-x", "run-x", {frame(0, {1, 0}), frame(1, {0, 1})},
                                     {anchor(1, {1, 0}, 47.0), anchor(2, {0, 1}, 48.0)}, kConfig);
    // Must be fetched again, because the assignment replaced the value that the old pointer
    // referred to.
    refused = std::get_if<LocationMatchSkip>(&outcome);
    ASSERT_NE(refused, nullptr);
    // Two matches satisfy the total count, but one degree of latitude, about 111 km, leaves each
    // in a cluster of its own.
    EXPECT_EQ(refused->message, "No location cluster has enough visual evidence.");
}

class FrameReaderTest : public ::testing::Test {
protected:
    // gtest builds a fresh fixture for each test, so clips and scripts are not shared between
    // tests.
    TempDir dir_ = orvane::testing::make_test_dir();
};

TEST_F(FrameReaderTest, ReadsFramesDurationAndRawPixelsFromAGeneratedClip) {
    const auto clip = orvane::testing::make_ramp_clip(dir_.path() / "ramp.mp4", 4.0);
    auto duration = local_video_duration_seconds(clip);
    ASSERT_TRUE(duration);
    // The encoded length can differ slightly from the one asked for, hence the tolerance.
    EXPECT_NEAR(*duration, 4.0, 0.2);
    EXPECT_FALSE(local_video_duration_seconds(dir_.path() / "missing.mp4"));

    auto jpeg = extract_jpeg_frame(clip, 2000, 48);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 4u);
    // A JPEG starts with the bytes FF D8. The cast matters where char is signed, as 0xFF would
    // otherwise compare as -1.
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);

    // The ramp's brightness tells the moment: 15 x 2 s = 30 of 255.
    auto gray = local_frame_embedding(clip, 2000, 4, false);
    ASSERT_TRUE(gray) << gray.error();
    // 4 x 4 pixels with one gray value each.
    ASSERT_EQ(gray->size(), 16u);
    // Byte values are scaled from 0-255 to 0-1. In row order, index 5 is the second pixel of the
    // second row, so it lies inside the picture and not on its edge.
    EXPECT_NEAR((*gray)[5], 30.0F / 255.0F, 0.03F);
    auto rgb = local_frame_embedding(clip, 0, 16, true);
    ASSERT_TRUE(rgb) << rgb.error();
    // 16 x 16 pixels with three channels. The gray form of the same side has 256 values, so the
    // two kinds differ in length and cannot match each other.
    EXPECT_EQ(rgb->size(), 768u);

    // The clip itself is readable, so the zero size is the only cause of these errors.
    EXPECT_EQ(extract_jpeg_frame(clip, 0, 0).error(), "Frame extraction max height must be greater than zero.");
    EXPECT_EQ(local_frame_embedding(clip, 0, 0, false).error(),
              "Frame embedding side length must be greater than zero.");
    auto missing = extract_jpeg_frame(dir_.path() / "missing.mp4", 0, 32);
    ASSERT_FALSE(missing);
    // A backward search from position 0 can find the text only at the start, so this is a prefix
    // test; the details after it are left open.
    EXPECT_EQ(missing.error().rfind("ffmpeg JPEG frame extraction failed for '" +
                                        (dir_.path() / "missing.mp4").string() + "': ",
                                    0),
              0u)
        << missing.error();
}

TEST_F(FrameReaderTest, ShortRawOutputIsAByteCountError) {
    // An ffmpeg that answers with one byte too few.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    // The script ignores its arguments, so the clip need not exist. head ends with success, so the
    // exit status reports no failure and the byte count alone must reveal the problem: 16 x 16 x 3
    // is 768, one more than is written.
    testing::write_script(bin / "ffmpeg", "head -c 767 /dev/zero");
    // Must stay alive until the call below has returned, so that the script is found before the
    // real ffmpeg.
    orvane::testing::ScopedEnv path("PATH", testing::path_with_first(bin));
    auto embedding = local_frame_embedding(dir_.path() / "clip.mp4", 0, 16, true);
    ASSERT_FALSE(embedding);
    EXPECT_EQ(embedding.error(), "ffmpeg returned 767 bytes for frame embedding, expected 768.");
}

}  // namespace
}  // namespace orvane::processor::location_anchors
