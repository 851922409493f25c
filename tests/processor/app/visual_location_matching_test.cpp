/*
 * Runs visual location matching from a clip on disk to its stored outcome, with a fake Gemini
 * server answering embedding and verification requests. A test seeds anchors for a located source
 * video, queues the verifier's answer, runs the matcher and then reads the location, suggestion
 * and skip tables and the runtime log. The server settings, the API key override and the log path
 * are global, so SetUp installs them before the matcher runs and TearDown clears them. Tests that
 * seed and run the matcher several times depend on that order.
 */
#include "processor/app/visual_location_matching.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "processor/app/location_fixture.hpp"
#include "processor/diagnostics.hpp"
#include "processor/location_anchors.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::app {
namespace {

using providers::gemini::set_gemini_client_settings;
using providers::gemini::set_runtime_api_key_override;
using Reply = orvane::testing::FakeGeminiServer::Reply;

// The seeded anchors sit at this latitude and 0.0002 degrees north of it, so any mix of the two
// stays within the 0.0003 tolerance used below.
constexpr double kLatitude = 46.9481;
constexpr double kLongitude = 7.4474;

// Builds the verifier's answer as JSON text inside a model reply. Tests vary the three values that
// matter to them; the landmark list stays fixed. The empty list is spelled out with array()
// because bare braces would not produce an empty JSON array.
Reply verdict(bool same, double confidence, const std::string& reason) {
    nlohmann::json body = {{"same_physical_location", same}, {"confidence", confidence},
                           {"matched_landmarks", {"fence"}}, {"conflicting_evidence", nlohmann::json::array()},
                           {"reason", reason}};
    return orvane::testing::FakeGeminiServer::json_text_reply(body.dump());
}

// Every test gets its own database, log and server, while the generated clips are shared by the
// suite and must therefore not be modified by a test.
class VisualLocationMatchingTest : public ::testing::Test {
protected:
    // One clip per side of the picture for the whole suite.
    static void SetUpTestSuite() {
        // The folder must exist before left_clip() or right_clip() is called, since both
        // dereference this pointer. It is freed in TearDownTestSuite and not left to static
        // destruction.
        clips_ = new TempDir(orvane::testing::make_test_dir());
        testing::make_half_clip(left_clip(), true);
        testing::make_half_clip(right_clip(), false);
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    static std::filesystem::path left_clip() { return clips_->path() / "left.mp4"; }
    static std::filesystem::path right_clip() { return clips_->path() / "right.mp4"; }

    void SetUp() override {
        set_gemini_client_settings({fake_.base_url(), std::make_shared<testing::FakeClock>()});
        set_runtime_api_key_override(std::string("AIzaLocationKey-0011"));
        set_runtime_log_path(dir_.path() / "runtime.log");
        auto session = persistence::open_session(db_path().string(), std::nullopt);
        ASSERT_TRUE(session) << session.error();
        // Tests seed and inspect the database through this session, while the matcher is handed
        // the database path in persist_.
        session_ = std::move(*session);
        // The tables are created here because the tests insert rows and count them directly, also
        // in cases where the matcher stores nothing.
        ASSERT_TRUE(persistence::ensure_run_persistence_schema(db()));
        ASSERT_TRUE(persistence::ensure_video_locations_table(db()));
        ASSERT_TRUE(persistence::ensure_location_anchor_tables(db()));
        persist_.database_url = db_path().string();
        args_.provider = "gemini";
        // The two model names differ on purpose of the check: the request path then tells which
        // one was used, and the verification is expected to go to this one.
        args_.model = "gemini-analysis";
        args_.location_model = "gemini-3.1-flash-lite";
        // Three frames per candidate explain the threes below: three embedding requests, an
        // evidence count of 3, and three skipped-frame lines when embedding fails.
        args_.location_anchor_frames = 3;
    }
    void TearDown() override {
        set_gemini_client_settings({});
        set_runtime_api_key_override(std::nullopt);
        set_runtime_log_path({});
    }

    [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "library.db"; }
    persistence::Connection& db() { return *session_.connection; }

    //! A located source clip with two anchors, embedded the way `embed` does it.
    std::filesystem::path seed_source(const std::function<std::vector<float>(const std::filesystem::path&,
                                                                             std::int64_t)>& embed) {
        // Similarity means something only between vectors made the same way, so the caller passes
        // the embedding that fits the mode under test: local_gray for the local mode,
        // model_embedding for the Gemini one.
        const auto source = left_clip();
        testing::add_located_source_video(db(), "vid-source", source, kLatitude, kLongitude);
        testing::seed_location_anchor(db(), "vid-source", 1000, kLatitude, kLongitude, embed(source, 1000),
                                      std::string("Back yard"));
        // The second anchor has another latitude and no label, so the accepted location must take
        // its place label from the first.
        testing::seed_location_anchor(db(), "vid-source", 2000, kLatitude + 0.0002, kLongitude, embed(source, 2000));
        return source;
    }

    static std::vector<float> local_gray(const std::filesystem::path& clip, std::int64_t timestamp_ms) {
        return *location_anchors::local_frame_embedding(clip, timestamp_ms, 16, false);
    }

    // Used together with embed_images_by_content(fake_), so that a seeded anchor and a candidate
    // frame of the same clip can come out alike.
    static std::vector<float> model_embedding(const std::filesystem::path& clip, std::int64_t timestamp_ms) {
        return testing::image_embedding(*location_anchors::extract_jpeg_frame(clip, timestamp_ms, 320));
    }

    std::string skips() {
        // Joins all skips into one string in order of insertion. The ifnull matters: concatenating
        // a NULL message would turn the whole row into NULL, and group_concat leaves NULLs out.
        auto statement = db().query(
            "SELECT group_concat(video_id || '|' || run_id || '|' || reason || '|' || ifnull(message, ''), '\n') "
            "FROM (SELECT * FROM location_match_skips ORDER BY id)");
        // A failed query gives "?" so that it cannot pass for an empty table, for which
        // group_concat yields NULL and this method an empty string.
        if (!statement || !*(*statement)->step()) return "?";
        auto value = (*statement)->column_value(0);
        return value.if_text() ? *value.if_text() : std::string();
    }

    // A log that was never written reads as an empty string, so comparing with "" also covers the
    // case of no file.
    std::string log_text() { return read_regular_file(dir_.path() / "runtime.log", 1 << 20).value_or(""); }

    orvane::testing::FakeGeminiServer fake_;
    TempDir dir_ = orvane::testing::make_test_dir();
    persistence::DatabaseSession session_;
    persistence::PersistOptions persist_;
    LocationMatchingArgs args_;
    static TempDir* clips_;
};

TempDir* VisualLocationMatchingTest::clips_ = nullptr;

TEST_F(VisualLocationMatchingTest, MatchingClipIsAcceptedAsTheRunsLocation) {
    testing::embed_images_by_content(fake_);
    seed_source(model_embedding);
    const auto candidate = left_clip();
    // The reply must be queued before the run, because the matcher asks for the verdict within the
    // call.
    fake_.queue_generate(verdict(true, 0.91, "same fence line"));
    args_.location_embedding_mode = 2;

    run_visual_location_matching(candidate, "vid-new", "run-new", args_, persist_);

    EXPECT_EQ(skips(), "");
    auto location = persistence::locations::load_video_location(db(), "vid-new", "run-new");
    ASSERT_TRUE(location && *location) << (location ? "no row" : location.error());
    EXPECT_NEAR((*location)->latitude, kLatitude, 0.0003);
    EXPECT_DOUBLE_EQ((*location)->longitude, kLongitude);
    EXPECT_EQ((*location)->place_label, std::optional<std::string>("Back yard"));
    auto suggestion = db().query("SELECT status, evidence_count, confidence FROM video_location_suggestions");
    ASSERT_TRUE(suggestion && *(*suggestion)->step());
    EXPECT_EQ(*(*suggestion)->column_value(0).if_text(), "accepted");
    // The count follows the three candidate frames and not the two anchors, so one anchor may
    // support more than one frame.
    EXPECT_EQ(*(*suggestion)->column_value(1).if_integer(), 3);

    // Three frames embedded at 768 dimensions, then one verification with the run's own model.
    std::vector<std::string> paths;
    for (const auto& request : fake_.recorded()) paths.push_back(request.path);
    // The order matters as well as the number: requests 0 to 2 are embeddings and request 3 is the
    // verification, which the indexes below rely on.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], "/v1beta/models/gemini-embedding-2:embedContent");
    EXPECT_EQ(nlohmann::json::parse(fake_.recorded()[0].body)["output_dimensionality"], 768);
    EXPECT_EQ(paths[3], "/v1beta/models/gemini-analysis:generateContent");
    const auto verify_parts = nlohmann::json::parse(fake_.recorded()[3].body)["contents"][0]["parts"];
    EXPECT_GE(verify_parts.size(), 5u);  // prompt, three candidates, at least one reference
    EXPECT_NE(log_text().find("[processor.location_anchor] match_status=auto_accepted video_id=vid-new "
                              "run_id=run-new evidence_count=3 verifier_confidence=0.910"),
              std::string::npos)
        << log_text();
}

TEST_F(VisualLocationMatchingTest, EachRefusalIsRecordedAsASkip) {
    // No anchors: nothing is read from the video.
    run_visual_location_matching(dir_.path() / "not-there.mp4", "vid-a", "run-a", args_, persist_);

    // Seeding waits until the first run is over; with anchors in place that run would not end as
    // no_anchors.
    seed_source(local_gray);
    // The other side of the picture resembles no anchor.
    const auto elsewhere = right_clip();
    // No verdict is queued for this run, since it ends at retrieval and must not reach the
    // verifier.
    run_visual_location_matching(elsewhere, "vid-b", "run-b", args_, persist_);

    // The verifier is not convinced: 0.7499 is below the 0.75 floor.
    const auto same = left_clip();
    // The message prints three decimals, so 0.7499 appears as 0.750 although the comparison used
    // the unrounded value and refused it.
    fake_.queue_generate(verdict(true, 0.7499, "similar grass"));
    run_visual_location_matching(same, "vid-c", "run-c", args_, persist_);

    EXPECT_EQ(skips(),
              "vid-a|run-a|no_anchors|No trusted visual location anchors are available.\n"
              "vid-b|run-b|insufficient_matches|Only 0 visual anchor matches met the threshold; 2 required.\n"
              "vid-c|run-c|ambiguous_matches|Verifier rejected retrieved location: same_location=true "
              "confidence=0.750 reason=similar grass");
    // An ordinary refusal is a row in the skip table and not a log line, and it leaves no
    // suggestion behind.
    EXPECT_EQ(log_text(), "");
    auto stored = db().query("SELECT count(*) FROM video_location_suggestions");
    ASSERT_TRUE(stored && *(*stored)->step());
    EXPECT_EQ(*(*stored)->column_value(0).if_integer(), 0);
}

TEST_F(VisualLocationMatchingTest, FailuresEndAsRecoverableErrors) {
    seed_source(local_gray);
    const auto same = left_clip();

    // Every Gemini embedding fails: one line per frame, then one skip.
    args_.location_embedding_mode = 2;
    fake_.default_embed_reply = {400, R"({"error":{"message":"bad image"}})", {}};
    run_visual_location_matching(same, "vid-e", "run-e", args_, persist_);
    // Back to the local mode, so the next run gets past the embedding stage although the server
    // still answers embedding requests with 400.
    args_.location_embedding_mode = 0;

    // A run that has a location already gets no suggestion to accept.
    ASSERT_TRUE(db().execute("INSERT INTO video_locations VALUES ('vid-g', 'run-g', 1, 2, NULL, 1)"));
    // At 0.95 the verdict clears the 0.75 floor, so the failure must come from the location row
    // that is already there and not from the verifier.
    fake_.queue_generate(verdict(true, 0.95, "same"));
    run_visual_location_matching(same, "vid-g", "run-g", args_, persist_);

    const std::string all = skips();
    EXPECT_NE(all.find("vid-e|run-e|embedding_unavailable|No usable candidate frame embeddings were produced."),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("vid-g|run-g|recoverable_error|Location suggestion was not stored or could not be read back."),
              std::string::npos)
        << all;
    const std::string log = log_text();
    std::size_t skipped = 0;
    for (std::size_t at = log.find("candidate_frame=skipped video_id=vid-e"); at != std::string::npos;
         at = log.find("candidate_frame=skipped video_id=vid-e", at + 1)) {
        ++skipped;
    }
    EXPECT_EQ(skipped, 3u) << log;
    EXPECT_NE(log.find("match_status=failed video_id=vid-g run_id=run-g error='Location suggestion was not stored"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("auto_accepted"), std::string::npos) << log;
}

TEST_F(VisualLocationMatchingTest, SkipPathTellsWhetherAnchorsExist) {
    // The same call gives two reasons: without anchors there is nothing to match against, and with
    // anchors the missing embedding support is what stops it.
    skip_visual_location_matching("vid-a", "run-a", persist_);
    seed_source(local_gray);
    skip_visual_location_matching("vid-b", "run-b", persist_);
    EXPECT_EQ(skips(),
              "vid-a|run-a|no_anchors|No trusted visual location anchors are available.\n"
              "vid-b|run-b|embedding_unavailable|Frame embedding support is not configured for visual location "
              "matching.");

    // An anchor table that cannot be read is a recoverable error; a skip that
    // cannot be stored is logged.
    ASSERT_TRUE(db().execute("UPDATE location_frame_anchors SET embedding_json = '[0]'"));
    // Every anchor now holds a one-element zero vector. It parses as JSON but has no direction to
    // compare, so loading the anchors fails and the skip records that.
    skip_visual_location_matching("vid-c", "run-c", persist_);
    EXPECT_NE(skips().find("vid-c|run-c|recoverable_error|Visual location matching skipped after a recoverable "
                           "anchor-loading error."),
              std::string::npos);
    EXPECT_NE(log_text().find("skip_status=anchor_load_failed error='Location anchor embedding must not be all "
                              "zeros.'"),
              std::string::npos)
        << log_text();
    // The blank id is refused when the skip is stored, so the log has to carry the reason. The two
    // spaces after "video_id=" are the id itself and the separator.
    skip_visual_location_matching(" ", "run-d", persist_);
    EXPECT_NE(log_text().find("skip_status=record_failed video_id=  run_id=run-d error='Video id and run id are "
                              "required to record a location match skip.'"),
              std::string::npos)
        << log_text();
}

}  // namespace
}  // namespace orvane::processor::app
