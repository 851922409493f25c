/*
 * Tests both ways of reanalysing a stored video run: a shallow pass that asks a model only for a
 * new keyframe from text already extracted, and a deep rerun that analyses the video again. The
 * first tests call the prompt, guidance and argument builders directly, with no server or
 * database. The fixture tests first persist a source run to a temporary database, then send a
 * request through the provider entry point against a fake Gemini server. They check three results
 * together: the HTTP requests recorded, the new run's stored record, and the correction row that
 * ties the new run to the source run. Failure cases also check that the source run is still the
 * latest one.
 */
#include "processor/app/reanalysis.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/diagnostics.hpp"
#include "processor/persistence/corrections.hpp"
#include "processor/persistence/run_lookups.hpp"
#include "processor/persistence/videos.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace orvane::processor::app {
namespace {

namespace fs = std::filesystem;
using orvane::testing::FakeGeminiServer;
using nlohmann::ordered_json;

constexpr const char* kKey = "AIzaReanalysisKey-00112233445566778899";

// Builds the record that serves as the source run. The summary, transcript and first event
// description are padded with spaces so the prompt test can show that they are trimmed.
AnalyticsRecord stored_record(const fs::path& clip) {
    AnalyticsRecord record;
    record.schema_version = kRecordSchemaVersion;
    record.taxonomy_version = kTaxonomyVersion;
    record.provider = "gemini";
    record.model = "model-a";
    record.processed_fps = 10.0;
    record.source = {clip.string(), clip.filename().string(), std::nullopt, "none"};
    record.video_duration_seconds = 2.0;
    record.drone_name = "Nazgul";
    record.video_summary = "  Two loops over a field.  ";
    record.keyframe_timestamp = "00:01";
    // The two events cover both forms of a prompt line. With a timestamp and tags it becomes "-
    // 00:01: ... [tags: loop, tree]"; without them it becomes "- unknown: Lands in the grass",
    // with no tag suffix.
    record.events.push_back({"trick", "maneuver", "00:01", " Power-loop over the tree ", {"loop", "tree"}, 0.9,
                             std::nullopt, std::nullopt});
    record.events.push_back({"landing", "phase", std::nullopt, "Lands in the grass", {}, 0.5, std::nullopt,
                             std::nullopt});
    record.timeline_text = "[00:01] power loop over the tree";
    record.raw_extraction_text = "  transcript text  ";
    return record;
}

TEST(ShallowKeyframePrompt, ListsSummaryTimelineEventsAndTranscript) {
    auto record = stored_record("/media/clip.mp4");
    auto prompt = build_shallow_keyframe_prompt(record);
    ASSERT_TRUE(prompt.starts_with("Choose one representative keyframe timestamp for this FPV video using only the "
                                   "provided extracted transcript, timeline, and event list.\nReturn JSON only with "
                                   "one field: {\"keyframe_timestamp\":\"MM:SS or HH:MM:SS or null\"}.\nRules:\n- "));
    // Pins the opening and everything from the summary heading on, leaving the rules between them
    // free to change. If the heading is missing, find returns npos and substr throws.
    auto tail = prompt.substr(prompt.find("\nVideo summary:\n"));
    EXPECT_EQ(tail,
              "\nVideo summary:\nTwo loops over a field.\n\nTimeline text:\n[00:01] power loop over the tree\n"
              "\nEvents:\n- 00:01: Power-loop over the tree [tags: loop, tree]\n- unknown: Lands in the grass\n"
              "\nExtracted transcript:\ntranscript text\n");

    // Empty sections are not all treated alike: a blank timeline and an empty event list print
    // "(none)", while a blank transcript drops its heading too, so the prompt ends after the
    // events.
    record.events.clear();
    record.timeline_text = "  ";
    record.raw_extraction_text = " ";
    tail = build_shallow_keyframe_prompt(record);
    EXPECT_TRUE(tail.ends_with("\n\nTimeline text:\n(none)\n\nEvents:\n(none)\n")) << tail;
}

TEST(ReanalysisGuidance, UserRulesGetTheBlock) {
    // The expected block comes from the production builder, so this test pins where the block is
    // placed in the rules, not its wording.
    const auto block = prompts::build_reanalysis_guidance_block(std::string("missed the gap"), std::nullopt,
                                                                std::nullopt)
                           .value();
    prompts::PromptMap map = prompts::default_prompt_map();
    const std::string builtin = map.at("user_rules");

    // An absent, a whitespace-only and an empty note all count as no guidance, and the built-in
    // rules must then stay exactly as they were, untrimmed.
    merge_reanalysis_guidance(map, std::nullopt, std::string("  "), std::string(""));
    EXPECT_EQ(map.at("user_rules"), builtin);

    // Once there is guidance, the existing rules are trimmed and joined to the block by one blank
    // line.
    merge_reanalysis_guidance(map, std::string("missed the gap"), std::nullopt, std::nullopt);
    EXPECT_EQ(map.at("user_rules"), std::string(trim(builtin)) + "\n\n" + block);

    // Rules that trim to nothing are replaced by the block alone, without a leading separator.
    map["user_rules"] = " \n ";
    merge_reanalysis_guidance(map, std::string("missed the gap"), std::nullopt, std::nullopt);
    EXPECT_EQ(map.at("user_rules"), block);
}

TEST(DeepReanalysisArgs, ModelsAndLocationSettings) {
    ReanalysisRequest request;
    request.location_anchor_frames = 7;
    request.location_min_verifier_confidence = 0.5f;
    // No model is requested here, so twelvelabs gets its own default for the analysis, while
    // location matching still defaults to a Gemini model. The anchor count and verifier confidence
    // pass through even though matching is off.
    auto tl = deep_reanalysis_process_args("twelvelabs", request);
    EXPECT_EQ(tl.model, "pegasus1.5");
    EXPECT_EQ(tl.location_model, "gemini-3.1-flash-lite");
    EXPECT_EQ(tl.downsample_fps, 10.0f);
    EXPECT_EQ(tl.timeout_secs, 600u);
    EXPECT_FALSE(tl.prompt);
    EXPECT_EQ(tl.output_format, OutputFormat::Json);
    EXPECT_FALSE(tl.location_matching);
    EXPECT_EQ(tl.location_embedding_mode, 0);
    EXPECT_FALSE(tl.location_ai_frame_selection);
    EXPECT_EQ(tl.location_anchor_frames, 7u);
    EXPECT_EQ(tl.location_min_verifier_confidence, 0.5f);

    // The padded name is trimmed and, for gemini, used for both analysis and location matching.
    // The request is reused, so the location settings from above remain set.
    request.model = "  gemini-pro-x ";
    request.downsample_fps = 2.5f;
    request.location_matching = true;
    auto gemini = deep_reanalysis_process_args("gemini", request);
    EXPECT_EQ(gemini.model, "gemini-pro-x");
    EXPECT_EQ(gemini.location_model, "gemini-pro-x");
    EXPECT_EQ(gemini.downsample_fps, 2.5f);
    EXPECT_EQ(gemini.location_mode, 2);
    EXPECT_EQ(gemini.location_embedding_mode, 2);
    EXPECT_TRUE(gemini.location_ai_frame_selection);
    EXPECT_EQ(gemini.location_embedding_model, "gemini-embedding-2");
    EXPECT_EQ(gemini.location_embedding_side, 16u);

    // A model that trims to nothing counts as not given, so local_pi falls back to the default for
    // both models.
    request.model = " ";
    EXPECT_EQ(deep_reanalysis_process_args("local_pi", request).model, "gemini-3.1-flash-lite");
    EXPECT_EQ(deep_reanalysis_process_args("local_pi", request).location_model, "gemini-3.1-flash-lite");
}

TEST(ReanalysisGuidance, PromptProfileIsCompactJson) {
    prompts::PromptMap map{{"b", "two\nlines"}, {"a", "one"}};
    // Keys come out sorted although "b" was listed first, and the newline is written as a
    // backslash and an n, because the expected text is a raw string.
    EXPECT_EQ(prompt_profile_json(map), R"({"a":"one","b":"two\nlines"})");
    // The byte 0xff never occurs in valid UTF-8, so the map cannot be written as JSON; the
    // function then returns no value instead of letting an exception out.
    map["c"] = "bad\xff";
    EXPECT_EQ(prompt_profile_json(map), std::nullopt);
}

// Gives each test its own directory, database, fake server, clock and stored source run. Only the
// clip is shared, so tests must not modify it.
class ReanalysisTest : public ::testing::Test {
protected:
    // The clip is made once for the suite. It is held through a raw static pointer so that its
    // directory is removed in TearDownTestSuite, not during static destruction at program exit.
    static void SetUpTestSuite() {
        media_dir_ = new TempDir(orvane::testing::make_test_dir("orvane-reanalysis-media-"));
        orvane::testing::make_ramp_clip(media_dir_->path() / "flight.mp4", 2.0);
    }
    static void TearDownTestSuite() {
        delete media_dir_;
        media_dir_ = nullptr;
    }

    // The database variables are cleared first, so that values from the calling shell cannot reach
    // a test meant to use its own local file.
    void SetUp() override {
        ::unsetenv("TURSO_DATABASE_URL");
        ::unsetenv("TURSO_AUTH_TOKEN");
        set_runtime_log_path(dir_.path() / "logs" / "desktop.log");
        // These client settings outlive the fixture object, so TearDown has to reset them. They
        // must be in place before a test calls run().
        providers::gemini::set_gemini_client_settings({fake.base_url(), clock});
        providers::gemini::set_runtime_api_key_override(std::string(kKey));

        persistence::PersistOptions options;
        options.artifact_root = artifacts();
        options.database_url = db();
        options.enabled = true;
        const auto record = stored_record(clip());
        auto stored = persistence::persist_record(clip(), OutputFormat::Json, record,
                                                  serialize_record(record, OutputFormat::Json).value(), options);
        // The result has two layers: the outer one holds an error, the inner one is empty when
        // nothing was stored. The message tests the outer layer first because error() may only be
        // read on failure. A fatal failure here makes GoogleTest skip the test body.
        ASSERT_TRUE(stored && *stored) << (stored ? "nothing stored" : stored.error());
        source_ = **stored;
    }
    // Runs while the fake server member still exists. Without the reset, later code in the process
    // would keep the address of a server that is gone and a log path in a deleted directory.
    void TearDown() override {
        providers::gemini::set_gemini_client_settings({});
        providers::gemini::set_runtime_api_key_override(std::nullopt);
        set_runtime_log_path({});
    }

    static fs::path clip() { return media_dir_->path() / "flight.mp4"; }
    [[nodiscard]] std::string db() const { return (dir_.path() / "library.db").string(); }
    [[nodiscard]] fs::path artifacts() const { return dir_.path() / "artifacts"; }

    // Targets the source run from SetUp. Model, frame rate and downscale height are left unset;
    // deep tests change the mode.
    ReanalysisRequest shallow_request() const {
        ReanalysisRequest request;
        request.video_id = source_.video_id;
        request.run_id = source_.run_id;
        request.input_path = clip();
        request.wrong_notes = "the keyframe shows the ground";
        request.mode = ReanalyzeMode::Shallow;
        return request;
    }

    // Runs the entry point against the same database and artifact directory SetUp wrote to. Stage
    // codes are appended to stages_, which is not cleared between calls within a test.
    Result<ReanalysisOutcome> run(const ReanalysisRequest& request, std::string_view provider = "gemini") {
        return run_native_provider_reanalyze_with_artifact_root(provider, request, db(), std::nullopt, artifacts(),
                                                                [this](std::uint8_t stage) { stages_.push_back(stage); });
    }

    // Uses EXPECT because ASSERT needs a function returning void. A failed query is reported and
    // then yields an empty list, so callers check the size before indexing.
    std::vector<persistence::AnalysisCorrection> corrections() {
        auto rows = persistence::list_analysis_corrections_for_video(db(), std::nullopt, source_.video_id, 10);
        EXPECT_TRUE(rows) << rows.error();
        return rows.value_or(std::vector<persistence::AnalysisCorrection>{});
    }

    static TempDir* media_dir_;
    TempDir dir_ = orvane::testing::make_test_dir();
    FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
    // Ids of the run stored by SetUp; requests point at it and results are compared with it.
    persistence::PersistOutcome source_;
    std::vector<std::uint8_t> stages_;
};

TempDir* ReanalysisTest::media_dir_ = nullptr;

TEST_F(ReanalysisTest, ShallowStoresANewRunAndMarksTheCorrection) {
    // The reply must be queued before the run. Its padded " 00:02 " is expected to be stored as
    // "00:02".
    fake.queue_generate(FakeGeminiServer::json_text_reply(R"({"keyframe_timestamp": " 00:02 "})"));
    auto request = shallow_request();
    request.downscale_height = 480;

    auto outcome = run(request);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->video_id, source_.video_id);
    EXPECT_NE(outcome->run_id, source_.run_id);
    // Pins the exact stage order of a shallow run. Stage 5 appears here but must not appear in a
    // deep rerun.
    EXPECT_EQ(stages_, (std::vector<std::uint8_t>{0, 5, 2, 4}));

    // One text-only question to the default keyframe model, with its schema.
    ASSERT_EQ(fake.recorded().size(), 1u);
    EXPECT_EQ(fake.recorded()[0].path, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
    auto body = ordered_json::parse(fake.recorded()[0].body);
    // ordered_json keeps keys in the order they were sent, so this also checks the schema's key
    // order; the plain json type would sort them.
    EXPECT_EQ(body["generationConfig"]["responseSchema"].dump(),
              R"({"type":"OBJECT","required":["keyframe_timestamp"],)"
              R"("properties":{"keyframe_timestamp":{"type":"STRING","nullable":true}}})");
    EXPECT_EQ(body["contents"][0]["parts"].size(), 1u);

    auto payload = persistence::load_artifact_payload_for_run(db(), std::nullopt, outcome->video_id, outcome->run_id);
    ASSERT_TRUE(payload) << payload.error();
    auto record = deserialize_record(*payload).value();
    // The new record is the source record with a new keyframe, mode and source run id. The model
    // stays "model-a" although another model chose the keyframe, and the user's note is worked
    // into the timeline text.
    EXPECT_EQ(record.analysis_mode, "shallow_reanalysis");
    EXPECT_EQ(record.source_run_id, source_.run_id);
    EXPECT_EQ(record.keyframe_timestamp, "00:02");
    EXPECT_EQ(record.model, "model-a");
    EXPECT_EQ(record.drone_name, "Nazgul");
    EXPECT_NE(record.timeline_text.find("the keyframe shows the ground"), std::string::npos) << record.timeline_text;

    auto rows = corrections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].correction_id, outcome->correction_id);
    EXPECT_EQ(rows[0].status, "success");
    EXPECT_EQ(rows[0].reanalysis_run_id, outcome->run_id);
    EXPECT_EQ(rows[0].original_run_id, source_.run_id);
    EXPECT_EQ(rows[0].wrong_notes, "the keyframe shows the ground");
    EXPECT_EQ(rows[0].expected_notes, std::nullopt);
    // The row keeps what was requested: an unset frame rate stays empty, while the height of 480
    // is kept even though a shallow run sends no video.
    EXPECT_EQ(rows[0].requested_downsample_fps, std::nullopt);
    EXPECT_EQ(rows[0].requested_downscale_height, 480);
    auto profile = nlohmann::json::parse(rows[0].prompt_profile_json.value());
    EXPECT_NE(profile["user_rules"].get<std::string>().find("Reanalysis guidance:"), std::string::npos);
}

TEST_F(ReanalysisTest, KeyframeAnswers) {
    // Only the lower-case text "null" is read as no keyframe; "NULL" is kept as it is. A blank, a
    // number, an array or a missing key gives no keyframe, not an error. Other text is not checked
    // as a time, so "about 1:05" comes back unchanged.
    struct Case {
        const char* reply;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"keyframe_timestamp":null})", std::nullopt},
        {R"({"keyframe_timestamp":"null"})", std::nullopt},
        {R"({"keyframe_timestamp":"   "})", std::nullopt},
        {R"({"keyframe_timestamp":"NULL"})", "NULL"},
        {R"({"keyframe_timestamp":12})", std::nullopt},
        {R"(["00:03"])", std::nullopt},
        {R"({"other":"00:03"})", std::nullopt},
        {R"({"keyframe_timestamp":"about 1:05"})", "about 1:05"},
    };
    const auto record = stored_record(clip());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        fake.queue_generate(FakeGeminiServer::json_text_reply(c.reply));
        auto answer = choose_shallow_keyframe(record, "m");
        // A fatal failure ends the whole loop, so later cases do not run; the trace names the
        // reply that caused it.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.want);
    }
}

TEST_F(ReanalysisTest, ShallowFailuresMarkTheCorrectionFailed) {
    // A fenced reply is not JSON.
    fake.queue_generate(FakeGeminiServer::json_text_reply("```json\n{\"keyframe_timestamp\":\"00:01\"}\n```"));
    auto request = shallow_request();
    request.model = "  custom-model ";
    auto fenced = run(request);
    ASSERT_FALSE(fenced);
    EXPECT_TRUE(fenced.error().starts_with("Failed parsing shallow keyframe response JSON: ")) << fenced.error();
    EXPECT_EQ(fake.recorded().back().path, "/v1beta/models/custom-model:generateContent");

    // Starting from a fresh request drops the custom model. The run id does not exist, so this
    // attempt fails on the lookup, where the first failed on the reply.
    request = shallow_request();
    request.run_id = "run-1";
    auto missing = run(request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No artifact row found for requested run.");

    auto rows = corrections();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        // A failed correction is still closed: it has a completion time but no reanalysis run.
        EXPECT_EQ(row.status, "failed");
        EXPECT_FALSE(row.reanalysis_run_id);
        EXPECT_TRUE(row.completed_at);
    }
    // Rows come back newest first, so index 0 is the second attempt. Neither failure may leave a
    // run behind, so the source run is still the latest.
    EXPECT_EQ(rows[0].error_text, "No artifact row found for requested run.");
    EXPECT_EQ(persistence::fetch_latest_run_id_for_video(db(), std::nullopt, source_.video_id).value(),
              source_.run_id);
}

TEST_F(ReanalysisTest, BadProviderOrInputFailsBeforeAnyCorrectionRow) {
    auto request = shallow_request();
    auto provider = run(request, "openai");
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error(), "Unsupported provider 'openai'. Currently supported: gemini, local_pi, twelvelabs");

    // The file is never created; the extension alone is enough for the rejection.
    request.input_path = media_dir_->path() / "notes.txt";
    auto input = run(request);
    ASSERT_FALSE(input);
    EXPECT_TRUE(input.error().starts_with("Input file must use one of the supported extensions")) << input.error();

    // Both checks come before any side effect: no correction row, no stage callback and no request
    // to the server.
    EXPECT_TRUE(corrections().empty());
    EXPECT_TRUE(stages_.empty());
    EXPECT_TRUE(fake.recorded().empty());
}

//! A structured answer as Gemini returns it for the video.
std::string reanalysis_answer() {
    // The outer braces around the event make "events" an array holding one object.
    nlohmann::json answer = {
        {"drone_name", "Nazgul"},
        {"video_summary", "A low pass over the trees."},
        {"keyframe_timestamp", "00:01"},
        {"timeline_text", "00:01 a low pass over the trees."},
        {"events",
         {{{"event_type", "low_pass"}, {"timestamp", "00:01"}, {"description", "Low pass over the trees"},
           {"confidence", 0.7}}}},
    };
    return answer.dump();
}

TEST_F(ReanalysisTest, DeepRerunRecordsTheRunItStored) {
    // Set as the default reply, not queued once, because the test does not fix how many generate
    // calls a deep rerun makes.
    fake.default_generate_reply = FakeGeminiServer::json_text_reply(reanalysis_answer());
    auto request = shallow_request();
    // A request without a mode is run as a deep rerun, as the stored analysis_mode confirms below.
    request.mode = std::nullopt;
    request.rules_hints = "  the goggles show 4:3  ";

    auto outcome = run(request);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_NE(outcome->run_id, source_.run_id);
    EXPECT_EQ(outcome->video_id, source_.video_id);
    ASSERT_FALSE(stages_.empty());
    EXPECT_EQ(stages_.front(), 0);
    EXPECT_EQ(std::count(stages_.begin(), stages_.end(), 5), 0);

    // The video call carries the guidance inside the user rules.
    auto requests = fake.recorded();
    ASSERT_FALSE(requests.empty());
    // With no model requested, the default is used, not the source run's "model-a".
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-3.1-flash-lite:generateContent");
    EXPECT_NE(requests[0].body.find("Reanalysis guidance:"), std::string::npos);
    EXPECT_NE(requests[0].body.find("the goggles show 4:3"), std::string::npos);

    auto payload = persistence::load_artifact_payload_for_run(db(), std::nullopt, outcome->video_id, outcome->run_id);
    ASSERT_TRUE(payload) << payload.error();
    auto record = deserialize_record(*payload).value();
    EXPECT_EQ(record.analysis_mode, "deep_reanalysis");
    EXPECT_EQ(record.source_run_id, source_.run_id);
    // The summary comes from the new reply, unlike in a shallow run, which carries the source's
    // content over.
    EXPECT_EQ(record.video_summary, "A low pass over the trees.");

    auto rows = corrections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "success");
    EXPECT_EQ(rows[0].reanalysis_run_id, outcome->run_id);
    // The row keeps the hint with its padding, exactly as the user typed it.
    EXPECT_EQ(rows[0].rules_hints, "  the goggles show 4:3  ");
    // The frame rate stays empty although deep arguments fall back to 10 fps, so a default can be
    // told apart from a user's choice.
    EXPECT_EQ(rows[0].requested_downsample_fps, std::nullopt);
    EXPECT_EQ(rows[0].requested_downscale_height, std::nullopt);
}

TEST_F(ReanalysisTest, DeepRerunFailureMarksTheCorrectionFailed) {
    fake.default_generate_reply = {400, R"({"error":{"message":"video rejected"}})", {}};
    auto request = shallow_request();
    request.mode = ReanalyzeMode::DeepRerun;
    request.downsample_fps = 2.0f;

    auto outcome = run(request);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().find("video rejected"), std::string::npos) << outcome.error();

    auto rows = corrections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    // The caller and the correction row must receive the same error text, including the server's
    // own message.
    EXPECT_EQ(rows[0].error_text, outcome.error());
    // 2.0 is exact in both float and double, so comparing for equality is sound here.
    EXPECT_EQ(rows[0].requested_downsample_fps, 2.0);
    EXPECT_EQ(persistence::fetch_latest_run_id_for_video(db(), std::nullopt, source_.video_id).value(),
              source_.run_id);
}

}  // namespace
}  // namespace orvane::processor::app
