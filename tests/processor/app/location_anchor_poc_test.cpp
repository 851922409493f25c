/*
 * Covers the steps that ask a Gemini model about places in drone videos: choosing the model,
 * describing the reply format, reading replies, picking anchor frames and confirming a match. The
 * first tests need no server and call the helpers directly. The fixture tests send requests to a
 * fake server, queue its reply before the call, and then inspect the recorded request, the
 * returned value and, for frame selection, the runtime log. They share one generated clip, while
 * the server, the directory and the log are new for each test.
 */
#include "processor/app/location_anchor_poc.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "processor/app/location_fixture.hpp"
#include "processor/diagnostics.hpp"
#include "processor/persistence/schema.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace orvane::processor::app {
namespace {

using location_anchors::LocationMatchEvidence;
using providers::gemini::set_gemini_client_settings;
using providers::gemini::set_runtime_api_key_override;

// The location model is trimmed, and a blank one counts as the lite default. That default then
// yields to the run's own model when the provider is exactly "gemini". So two spaces with gemini
// give gemini-3.1-pro-preview, "Gemini" with a capital keeps the lite model, and a different
// explicit model wins over both.
TEST(LocationAnalysisModelTest, LiteDefaultGivesWayToTheGeminiRunsModel) {
    struct Case {
        const char* provider;
        const char* model;
        const char* location_model;
        const char* want;
    };
    const Case cases[] = {
        {"gemini", "gemini-3.1-pro-preview", "gemini-3.1-flash-lite", "gemini-3.1-pro-preview"},
        {"twelvelabs", "pegasus", "gemini-3.1-flash-lite", "gemini-3.1-flash-lite"},
        {"local_pi", "qwen", "", "gemini-3.1-flash-lite"},
        {"gemini", "gemini-3.1-pro-preview", "  ", "gemini-3.1-pro-preview"},
        {"gemini", "gemini-3.1-pro-preview", " gemini-other ", "gemini-other"},
        {"Gemini", "g", "gemini-3.1-flash-lite", "gemini-3.1-flash-lite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.provider << " " << c.location_model);
        LocationMatchingArgs args;
        args.provider = c.provider;
        args.model = c.model;
        args.location_model = c.location_model;
        EXPECT_EQ(location_analysis_model(args), c.want);
    }
}

// Cutting at the last closing brace keeps nested objects whole and drops code fences and closing
// words. When the last closing brace comes before the first opening one, there is nothing to cut
// and the result is empty.
TEST(ExtractAnchorJsonTextTest, CutsFromTheFirstOpeningToTheLastClosingBrace) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  {\"selected\":[]}  ", "{\"selected\":[]}"},
        {"```json\n{\"a\":{\"b\":1}}\n```\nthanks", "{\"a\":{\"b\":1}}"},
        {"no json here", std::nullopt},
        {"} before {", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [reply, want] : cases) EXPECT_EQ(extract_anchor_json_text(reply), want) << reply;
}

TEST(LocationReplySchemaTest, SchemasListTheirKeysInOrder) {
    const auto selection = frame_selection_response_schema();
    EXPECT_EQ(selection["required"].dump(), R"(["selected"])");
    const auto& item = selection["properties"]["selected"]["items"];
    // The expected order is not alphabetical, so the schema must be built in a JSON type that
    // keeps insertion order. The default nlohmann::json sorts its keys and would fail here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : item["properties"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"image_index", "timestamp_ms", "quality_score", "reason", "usable",
                                              "dominant_foreground", "scene_visibility_score",
                                              "video_signal_quality_score", "persistent_landmark_score",
                                              "dominant_artifact"}));
    // The ten required keys are as many as the listed properties, so the request asks the model to
    // fill in every one.
    EXPECT_EQ(item["required"].size(), 10u);
    EXPECT_EQ(item["properties"]["dominant_artifact"]["enum"].size(), 12u);
    EXPECT_EQ(verifier_response_schema().dump(),
              R"({"type":"OBJECT","required":["same_physical_location","confidence","reason","matched_landmarks",)"
              R"("conflicting_evidence"],"properties":{"same_physical_location":{"type":"BOOLEAN"},)"
              R"("confidence":{"type":"NUMBER"},"reason":{"type":"STRING"},"matched_landmarks":{"type":"ARRAY",)"
              R"("items":{"type":"STRING"}},"conflicting_evidence":{"type":"ARRAY","items":{"type":"STRING"}}}})");
}

// Missing keys, repeated keys and wrong types are errors, while unlisted keys such as notes are
// ignored. Repeats matter most for the verdict: with true and false both given, neither may win
// silently.
TEST(LocationReplyParsingTest, RepliesAreReadStrictly) {
    auto missing = parse_frame_selection_response("{}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("missing field `selected`"), std::string::npos) << missing.error();
    auto repeated = parse_verifier_response(
        R"({"same_physical_location":true,"same_physical_location":false,"confidence":1,)"
        R"("matched_landmarks":[],"conflicting_evidence":[],"reason":""})");
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().find("duplicate field `same_physical_location`"), std::string::npos);
    auto wrong = parse_frame_selection_response(R"({"selected":[5]})");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().find("struct LocationAnchorAiFrameSelectionItem"), std::string::npos) << wrong.error();
    auto extra = parse_verifier_response(
        R"({"same_physical_location":true,"confidence":0.5,"matched_landmarks":["roof"],)"
        R"("conflicting_evidence":[],"reason":"ok","notes":"ignored"})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->matched_landmarks, (std::vector<std::string>{"roof"}));
}

// The client settings, key override and log path live outside this object, so they have to be set
// before each test and undone after it. The clip is made once per suite and is only read by the
// tests.
class LocationModelRequestTest : public ::testing::Test {
protected:
    // One five-second clip for the whole suite.
    static void SetUpTestSuite() {
        clips_ = new TempDir(orvane::testing::make_test_dir());
        testing::make_half_clip(clip(), true, 5.0);
    }
    // The pointer is freed here so that the directory object is destroyed when the suite ends.
    // After this, clip() must not be called, since it dereferences the pointer.
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }
    static std::filesystem::path clip() { return clips_->path() / "clip.mp4"; }

    void SetUp() override {
        // GoogleTest builds a new fixture object for each test, so the fake server's queue and
        // recorded requests start out empty and its address has to be registered again.
        set_gemini_client_settings({fake_.base_url(), std::make_shared<testing::FakeClock>()});
        set_runtime_api_key_override(std::string("AIzaLocationKey-0022"));
        set_runtime_log_path(dir_.path() / "runtime.log");
    }
    void TearDown() override {
        // The server is a member and is destroyed right after this method. Leaving the settings in
        // place would point later code at an address where nothing answers.
        set_gemini_client_settings({});
        set_runtime_api_key_override(std::nullopt);
        set_runtime_log_path({});
    }

    // Reads at most 1 MiB, and a log that cannot be read becomes an empty string. A check that
    // some text is absent therefore proves something only next to one that finds text.
    std::string log_text() { return read_regular_file(dir_.path() / "runtime.log", 1 << 20).value_or(""); }

    orvane::testing::FakeGeminiServer fake_;
    TempDir dir_ = orvane::testing::make_test_dir();
    static TempDir* clips_;
};

TempDir* LocationModelRequestTest::clips_ = nullptr;

TEST_F(LocationModelRequestTest, SelectionKeepsTheBestUsableFramesInTimeOrder) {
    // Candidates at 500, 1500, 2500, 3500 and 4500 ms.
    const nlohmann::json reply = {
        {"selected",
         {
             // Scores fall back to the quality score; "None" counts as no artifact.
             {{"image_index", 2}, {"timestamp_ms", 1500}, {"quality_score", 0.8}, {"reason", "fence"},
              {"dominant_foreground", false}, {"dominant_artifact", "None"}},
             {{"image_index", 1}, {"timestamp_ms", 500}, {"quality_score", 0.9}, {"reason", "trees"},
              {"persistent_landmark_score", 0.55}},
             // Two answers for image 5 with an offset that was never sent: the better one wins.
             {{"image_index", 5}, {"timestamp_ms", 4321}, {"quality_score", 0.85}, {"reason", "roof"}},
             {{"image_index", 5}, {"timestamp_ms", 4444}, {"quality_score", 0.95}, {"reason", "roof again"}},
             {{"image_index", 0}, {"timestamp_ms", 2500}, {"quality_score", 1.0}, {"reason", "no such image"}},
             {{"image_index", 4}, {"timestamp_ms", 3500}, {"quality_score", 0.99}, {"reason", "static"},
              {"dominant_artifact", "static"}},
             {{"image_index", 3}, {"timestamp_ms", 2500}, {"quality_score", 0.7}, {"reason", "quota"},
              {"usable", nullptr}, {"scene_visibility_score", 0.9}, {"video_signal_quality_score", 0.9},
              {"persistent_landmark_score", 0.9}},
         }},
    };
    // The code fence makes the reply pass through the brace cutting before it is parsed.
    fake_.queue_generate(orvane::testing::FakeGeminiServer::json_text_reply("```json\n" + reply.dump() + "\n```"));

    auto chosen = select_anchor_frames_with_ai(clip(), 5.0, 5, 2, "gemini-pick", 30);
    ASSERT_TRUE(chosen) << chosen.error();
    // Image 5 scores 0.95 and image 2 scores 0.80, and they come back by time, not by score. Image
    // 5 is returned as 4500, the offset that was sent, instead of the 4444 in the reply. Image 1
    // scores 0.90 but fails on its landmark score of 0.55, image 4 on its artifact, and image 3
    // has only 0.70. Index 0 matches no image, since numbering starts at 1.
    EXPECT_EQ(*chosen, (std::vector<std::int64_t>{1500, 4500}));

    const auto body = nlohmann::json::parse(fake_.recorded().back().body);
    EXPECT_EQ(fake_.recorded().back().path, "/v1beta/models/gemini-pick:generateContent");
    const auto& parts = body["contents"][0]["parts"];
    // One prompt followed by the five candidate images.
    ASSERT_EQ(parts.size(), 6u);
    const std::string prompt = parts[0]["text"];
    EXPECT_NE(prompt.find("\nGoal: choose up to 2 frames that would help recognize the same physical location in "
                          "another video.\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("\nThe images are provided in this order with timestamps: 1: 500ms, 2: 1500ms, 3: 2500ms, "
                          "4: 3500ms, 5: 4500ms.\n"),
              std::string::npos);
    // The schema is dumped and parsed again so that both sides have the same JSON type; the key
    // order no longer matters in this comparison.
    EXPECT_EQ(body["generationConfig"]["responseSchema"], nlohmann::json::parse(frame_selection_response_schema().dump()));

    const std::string log = log_text();
    // The reply gave this image a quality score and no others, so 0.99 stands in for signal, scene
    // and landmark. No score is low, which leaves the artifact as the reason for rejecting it.
    EXPECT_NE(log.find("ai_frame=rejected index=4 timestamp_ms=3500 score=0.99 signal=0.99 scene=0.99 "
                       "landmark=0.99 artifact=static reason=static"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ai_frame=rejected index=1 timestamp_ms=500 score=0.90 signal=0.90 scene=0.90 landmark=0.55 "
                       "artifact=none reason=trees"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ai_frame=selected index=5 timestamp_ms=4500 score=0.95"), std::string::npos) << log;
    EXPECT_NE(log.find("ai_frame=selected index=2 timestamp_ms=1500 score=0.80 signal=0.80 scene=0.80 landmark=0.80 "
                       "reason=fence"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no such image"), std::string::npos);
    // The weaker answer for image 5 leaves no log line. The newline in the search text keeps it
    // from matching "roof again", which belongs to the answer that won.
    EXPECT_EQ(log.find("roof\n"), std::string::npos);
}

TEST_F(LocationModelRequestTest, SelectionFailuresCarryTheRawReply) {
    fake_.queue_generate(orvane::testing::FakeGeminiServer::json_text_reply("I cannot help"));
    auto unreadable = select_anchor_frames_with_ai(clip(), 2.0, 2, 1, "m", 30);
    ASSERT_FALSE(unreadable);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The parser's own message follows it and is left open, and the raw reply comes last.
    EXPECT_EQ(unreadable.error().rfind("Failed parsing location anchor frame selection JSON: ", 0), 0u);
    EXPECT_NE(unreadable.error().find(". Raw: I cannot help"), std::string::npos) << unreadable.error();

    // A missing video gets no message of its own: no frame can be taken from it, and the empty
    // candidate list is what gets reported.
    auto no_frames = select_anchor_frames_with_ai(dir_.path() / "missing.mp4", 2.0, 2, 1, "m", 30);
    ASSERT_FALSE(no_frames);
    EXPECT_EQ(no_frames.error(), "No candidate JPEG frames could be extracted.");
}

TEST_F(LocationModelRequestTest, VerificationSendsEachOffsetAndAnchorOnce) {
    auto session = persistence::open_session((dir_.path() / "library.db").string(), std::nullopt);
    ASSERT_TRUE(session) << session.error();
    // This reference points into the session, so the session has to stay alive as long as db is
    // used.
    auto& db = *session->connection;
    ASSERT_TRUE(persistence::ensure_run_persistence_schema(db));
    ASSERT_TRUE(persistence::ensure_video_locations_table(db));
    // The verifier receives a database path and not this session, so the source video must be
    // stored in the file before the call.
    testing::add_located_source_video(db, "vid-source", clip(), 1, 2);
    const persistence::DatabaseLocation database{(dir_.path() / "library.db").string(), std::nullopt};

    persistence::locations::LocationAnchor anchor;
    anchor.id = 7;
    anchor.video_id = "vid-source";
    anchor.timestamp_ms = 2000;
    // Three offsets all point to anchor 7. The anchor is shown once, so the request holds three
    // candidate images and a single reference.
    const std::vector<LocationMatchEvidence> evidence = {
        {"vid-source", 300, 7, 1, 2, 0.9F}, {"vid-source", 1300, 7, 1, 2, 0.9F}, {"vid-source", 2300, 7, 1, 2, 0.9F}};
    fake_.queue_generate(orvane::testing::FakeGeminiServer::json_text_reply(
        R"({"same_physical_location":true,"confidence":0.8,"matched_landmarks":[],"conflicting_evidence":[],)"
        R"("reason":"same"})"));
    LocationMatchingArgs args;
    // With a provider other than gemini the run's model is not taken over, which is why the
    // request below goes to the lite model.
    args.provider = "twelvelabs";
    auto verdict = verify_location_match(database, args, clip(), evidence, {anchor});
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_TRUE(verdict->same_physical_location);

    const auto body = nlohmann::json::parse(fake_.recorded().back().body);
    EXPECT_EQ(fake_.recorded().back().path, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
    const auto& parts = body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), 5u);  // the prompt, three candidates, one reference
    const std::string prompt = parts[0]["text"];
    // Image numbers run on from the candidates to the references, so the anchor is image 4. Its
    // time of 2000ms comes from the anchor record, not from the evidence.
    EXPECT_NE(prompt.find("\n\nImage order:\nimage 1: candidate frame at 300ms\nimage 2: candidate frame at 1300ms\n"
                          "image 3: candidate frame at 2300ms\nimage 4: reference anchor 7 at 2000ms"),
              std::string::npos)
        << prompt;

    // An anchor whose video has no stored location has no frames to show.
    anchor.video_id = "vid-unlocated";
    auto missing = verify_location_match(database, args, clip(), {{"vid-unlocated", 300, 7, 1, 2, 0.9F}}, {anchor});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No source video path found for matched anchor video 'vid-unlocated'.");
}

}  // namespace
}  // namespace orvane::processor::app
