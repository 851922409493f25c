/*
 * Runs the OSD summary end to end on a generated clip, with real frame grabs and a fake Gemini
 * server giving the answers, then checks the prompt, schema and reply helpers directly. A fixture
 * test queues its replies first, calls summarize(), and compares the recorded requests and the
 * returned analysis with what it expects. Replies are used up in queue order, so they must be
 * queued in the order of the requests: the batch first, then the requests for single frames. The
 * client settings, the key override and TMPDIR are process-wide, so the fixture sets them up anew
 * for each test.
 */
#include "processor/osd_frames.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"
#include "util/hash.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
namespace gemini = providers::gemini;
using nlohmann::ordered_json;
using orvane::testing::FakeGeminiServer;
using orvane::testing::ScopedEnv;

constexpr const char* kKey = "AIzaOsdKey-0011223344";

// The entries come in no particular order, which does not matter where the list is just tested for
// being empty.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path());
    return out;
}

// The clip is shared by the suite because the tests just read it. The server, the clock and the
// frame directory are members, so gtest builds them afresh for each test and recorded requests do
// not carry over.
class OsdFramesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite hooks are static and have no fixture object to own the directory, hence the
        // raw pointer. The clip lies inside it, so its path is of use until TearDownTestSuite()
        // deletes the TempDir.
        media_dir = new TempDir(orvane::testing::make_test_dir("orvane-osd-media-"));
        clip = orvane::testing::make_ramp_clip(media_dir->path() / "clip.mp4", 5.0);
    }
    static void TearDownTestSuite() {
        delete media_dir;
        media_dir = nullptr;
    }

    void SetUp() override {
        // Both settings outlive the fixture object. TearDown() resets them, or later code would
        // still be pointed at a server that has been destroyed.
        gemini::set_gemini_client_settings({fake.base_url(), clock});
        gemini::set_runtime_api_key_override(std::string(kKey));
    }
    void TearDown() override {
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
        // Every grabbed frame is gone once the summary has returned.
        EXPECT_TRUE(files_in(frames_dir.path()).empty());
    }

    // Fixes the arguments that the tests share and leaves the anchors, the duration and the stop
    // check open. The padding around "4S pack" lets the prompt checks prove that guidelines are
    // trimmed. The first true selects the mode that prompts announce as specific field focus, and
    // the model name reappears in the request path.
    std::optional<OsdAnalysis> summarize(const std::vector<OsdAnchor>& anchors, double duration = 5.0,
                                         StopCheck stop = {}) {
        return extract_osd_summary_from_anchors(clip, "gemini-osd", duration, 30, true, std::nullopt,
                                                std::string("  4S pack  "), anchors, {}, stop);
    }

    //! The images of a recorded generateContent body, decoded.
    static std::vector<std::string> images_of(const FakeGeminiServer::Recorded& request) {
        std::vector<std::string> images;
        auto parts = ordered_json::parse(request.body)["contents"][0]["parts"];
        // Part 0 holds the prompt text, so the images start at index 1.
        for (std::size_t i = 1; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]["inline_data"]["mime_type"], "image/jpeg");
            auto bytes = base64_decode(parts[i]["inline_data"]["data"].get<std::string>());
            // An image that cannot be decoded becomes an empty string and keeps its place, so the
            // count still equals the number of image parts sent.
            images.push_back(bytes.value_or(""));
        }
        return images;
    }
    static std::string prompt_of(const FakeGeminiServer::Recorded& request) {
        return ordered_json::parse(request.body)["contents"][0]["parts"][0]["text"];
    }

    static inline TempDir* media_dir = nullptr;
    static inline fs::path clip;
    // Must be declared before tmpdir, whose initializer reads this path. Members are destroyed in
    // reverse order, so the directory also outlives the setting that points to it.
    TempDir frames_dir = orvane::testing::make_test_dir("orvane-osd-frames-");
    ScopedEnv tmpdir{"TMPDIR", frames_dir.path().string()};
    FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
};

// The samples are raw JSON texts and are joined unescaped, which lets a test pass in wrongly typed
// values. Two samples a and b give {"samples":[a,b]}, and an empty list gives {"samples":[]}.
std::string batch_of(const std::vector<std::string>& samples) {
    std::string out = R"({"samples":[)";
    for (std::size_t i = 0; i < samples.size(); ++i) out += (i ? "," : "") + samples[i];
    return out + "]}";
}

TEST_F(OsdFramesTest, BatchReplyGivesOrderedSamplesAndAnomalies) {
    // Prose and a code fence surround the object, so it has to be cut out before it is parsed. Its
    // four samples belong to the four images by position: two for stats_screen, then two for
    // overlay_armed.
    const std::string reply = "Here you go:\n```json\n" +
                              batch_of({R"({"vtx_reception":3,"drone_battery_level":16.8})",
                                        R"({"vtx_reception":2,"drone_battery_level":3.5,"link_quality":70,"rssi":-85})",
                                        R"({"drone_name":"Falcon","vtx_reception":4,"drone_battery_level":4.2})",
                                        R"({"vtx_reception":4,"rssi":75,"temperature":25})"}) +
                              "\n```\nDone.";
    fake.queue_generate(FakeGeminiServer::json_text_reply(reply));
    // The later anchor is passed first, so the capture order and the time order differ and the
    // checks below can tell them apart.
    auto analysis = summarize({{"stats_screen", 4.0}, {"overlay_armed", 0.1}});
    ASSERT_TRUE(analysis);

    ASSERT_EQ(fake.recorded().size(), 1u);  // all frames read: no re-inspection
    auto request = fake.recorded()[0];
    EXPECT_EQ(request.path, "/v1beta/models/gemini-osd:generateContent");
    auto images = images_of(request);
    ASSERT_EQ(images.size(), 4u);
    // Capture order: anchor 1 before/after, then anchor 2; the ramp clip tells the moment.
    std::vector<int> brightness;
    for (std::size_t i = 0; i < images.size(); ++i) {
        fs::path file = media_dir->path() / ("frame" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(write_file_atomically(file, images[i]));
        brightness.push_back(orvane::testing::image_luminance(file).value_or(-1));
    }
    // Frames are taken 0.3 seconds either side of the anchor, and the clip brightens by about 15
    // per second. Anchor 4.0 gives 3.7 and 4.3, so 55.5 and 64.5; a tolerance of 4 keeps those two
    // apart. Anchor 0.1 would give -0.2, which is raised to 0, and then 0.4, so 6.
    EXPECT_NEAR(brightness[0], 3.7 * 15, 4);
    EXPECT_NEAR(brightness[1], 4.3 * 15, 4);
    EXPECT_NEAR(brightness[2], 0, 4);
    EXPECT_NEAR(brightness[3], 0.4 * 15, 4);
    const std::string prompt = prompt_of(request);
    EXPECT_TRUE(prompt.starts_with("Prompt mode: specific field focus.\nExtract FPV OSD telemetry")) << prompt;
    // Guidelines come after the prompt, and the block about multiple frames closes a batch prompt.
    EXPECT_NE(prompt.find("\n\nUser drone-stack guidelines:\n4S pack\n\nYou are given multiple frames"),
              std::string::npos);
    auto config = ordered_json::parse(request.body)["generationConfig"];
    // A batch wraps the single-frame schema in an array, so both kinds of request ask for the same
    // fields.
    EXPECT_EQ(config["responseSchema"]["properties"]["samples"]["items"], build_osd_metadata_schema());

    // Samples are in time order: anchor 2's frames first, then anchor 1's.
    const auto& samples = analysis->samples;
    ASSERT_EQ(samples.size(), 4u);
    // The columns are the event type, the position, the anchor time and the sample time.
    const std::vector<std::tuple<std::string, std::string, double, double>> want = {
        {"overlay_armed", "before", 0.1, 0.0},
        {"overlay_armed", "after", 0.1, 0.4},
        {"stats_screen", "before", 4.0, 3.7},
        {"stats_screen", "after", 4.0, 4.3},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(samples[i].anchor_event_type, std::get<0>(want[i]));
        EXPECT_EQ(samples[i].sample_position, std::get<1>(want[i]));
        EXPECT_DOUBLE_EQ(samples[i].anchor_timestamp_seconds, std::get<2>(want[i]));
        // Sample times come from adding or subtracting the offset in binary floating point, so
        // they are compared with a tolerance; anchor times are passed through and must be equal.
        EXPECT_NEAR(samples[i].sample_timestamp_seconds, std::get<3>(want[i]), 1e-9);
    }
    // Out-of-range values are dropped.
    EXPECT_FALSE(samples[1].metadata.rssi);
    // Sorting moves the metadata along with its frame. samples[1] therefore holds the fourth entry
    // of the reply, with rssi 75 and temperature 25, and samples[2] holds the first, with a
    // battery level of 16.8.
    EXPECT_FALSE(samples[1].metadata.temperature);
    EXPECT_FALSE(samples[2].metadata.drone_battery_level);
    EXPECT_EQ(samples[0].metadata.drone_name, "Falcon");
    EXPECT_EQ(analysis->start, samples[0].metadata);
    EXPECT_EQ(analysis->end, samples[3].metadata);
    // The battery falls from 4.2 in the first sample to 3.5 in the last, which counts both as an
    // abnormal drop and as a low end. The end values sit on the flagged side of their limits: link
    // quality 70 and rssi -85 are reported here, while 71 and -84 pass in the tests below.
    EXPECT_EQ(analysis->anomalies, (std::vector<std::string>{"battery_drop_abnormal", "battery_end_low",
                                                             "link_quality_low_end", "rssi_abnormal_end"}));
}

TEST_F(OsdFramesTest, UnreadableBatchFallsBackToOneRequestPerFrame) {
    // A number given as a string makes the whole batch unreadable.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        batch_of({R"({"vtx_reception":4})", R"({"drone_battery_level":"4.16"})"})));
    // This error answers the request for the before frame. It must cost that frame alone, so the
    // request for the after frame still follows and takes the next reply.
    fake.queue_generate({500, R"({"error":{"message":"boom"}})", {}});
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        R"({"rssi":0,"drone_battery_level":3.6,"link_quality":71,"vtx_reception":2})"));
    auto analysis = summarize({{"drone_armed", 1.0}});
    ASSERT_TRUE(analysis);

    auto requests = fake.recorded();
    // One batch request plus one for each of the two frames.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(images_of(requests[0]).size(), 2u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(images_of(requests[i]).size(), 1u);
        // The final false leaves out the block about multiple frames, since one image is sent.
        EXPECT_EQ(prompt_of(requests[i]), build_osd_prompt(true, std::nullopt, std::string("4S pack"), false));
        EXPECT_EQ(ordered_json::parse(requests[i].body)["generationConfig"]["responseSchema"],
                  build_osd_metadata_schema());
    }
    // The failed frame has no sample; one sample is both start and end.
    ASSERT_EQ(analysis->samples.size(), 1u);
    EXPECT_EQ(analysis->samples[0].sample_position, "after");
    EXPECT_NEAR(analysis->samples[0].sample_timestamp_seconds, 1.3, 1e-9);
    EXPECT_EQ(analysis->start, analysis->end);
    // With a single sample the start and the end are equal, so no drop can be found. A battery
    // level of 3.6 and a link quality of 71 stay just clear of the low limits, which leaves the
    // rssi of 0.
    EXPECT_EQ(analysis->anomalies, (std::vector<std::string>{"rssi_abnormal_end"}));
}

TEST_F(OsdFramesTest, FramesWithoutReceptionAreReinspected) {
    // Three samples for two frames (the extra one is ignored); a reception of 12 is out of range.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        batch_of({R"({"vtx_reception":12,"link_quality":90,"rssi":-60,"drone_battery_level":4.1})",
                  R"({"vtx_reception":1,"rssi":-84})", R"({"vtx_reception":1})"})));
    // Answers the second look at the first frame, whose reception of 12 was dropped and so counts
    // as not read. The link quality differs from the batch value on purpose of the merge check
    // below: 50 here against 90 there.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        R"({"vtx_reception":3,"vtx_type":"analog","link_quality":50,"rssi":-60,"drone_name":"x"})"));
    // The duration of 2.0 is shorter than the clip, so it is this argument that limits the after
    // frame: 2.0 + 0.3 is cut back to 2.0.
    auto analysis = summarize({{"osd_end", 2.0}}, 2.0);
    ASSERT_TRUE(analysis);

    auto requests = fake.recorded();
    ASSERT_EQ(requests.size(), 2u);  // the second frame had a reading of 1
    EXPECT_EQ(prompt_of(requests[1]),
              "Prompt mode: specific field focus.\n" + build_frame_inspection_prompt(std::nullopt, std::string("4S pack")));
    ASSERT_EQ(analysis->samples.size(), 2u);
    const auto& first = analysis->samples[0].metadata;
    EXPECT_EQ(first.vtx_reception, 3.0);
    EXPECT_EQ(first.vtx_type, "analog");
    EXPECT_EQ(first.link_quality, 90.0);  // the batch value stays
    EXPECT_EQ(first.rssi, -60.0);
    // The second look fills in the reception and the video type, but its drone name is not taken
    // over.
    EXPECT_FALSE(first.drone_name);
    // The after frame of an anchor at the duration lies at the duration itself.
    EXPECT_DOUBLE_EQ(analysis->samples[1].sample_timestamp_seconds, 2.0);
    // The last sample has an rssi of -84, just inside the limit, and values it lacks raise no
    // anomaly.
    EXPECT_TRUE(analysis->anomalies.empty());
}

TEST_F(OsdFramesTest, MissingSamplesAreReinspectedAndEqualTimesKeepCaptureOrder) {
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        batch_of({R"({"drone_name":"A1","vtx_reception":1})", R"({"drone_name":"B1","vtx_reception":1})"})));
    // This reading is out of range and the next reply is an error, so neither second look yields a
    // reception. Both frames still keep a sample, unlike a frame whose own request fails in the
    // one-by-one fallback.
    fake.queue_generate(FakeGeminiServer::json_text_reply(R"({"vtx_reception":12})"));
    fake.queue_generate({500, R"({"error":{"message":"boom"}})", {}});
    auto analysis = summarize({{"A", 1.0}, {"B", 1.0}});
    ASSERT_TRUE(analysis);
    EXPECT_EQ(fake.recorded().size(), 3u);  // frames 3 and 4 had no sample
    ASSERT_EQ(analysis->samples.size(), 4u);
    std::vector<std::string> order;
    for (const auto& s : analysis->samples) order.push_back(s.anchor_event_type + " " + s.sample_position);
    // Capture order is A before, A after, B before, B after, at 0.7, 1.3, 0.7 and 1.3 seconds.
    // Sorting by time has to be stable for A to stay ahead of B where the times are equal.
    EXPECT_EQ(order, (std::vector<std::string>{"A before", "B before", "A after", "B after"}));
}

TEST_F(OsdFramesTest, NoKeyOrStopGivesTheEmptyAnalysis) {
    gemini::set_runtime_api_key_override(std::nullopt);
    {
        // Clearing the override is not enough on a machine that has a key in its environment, so
        // both variables are unset for this block.
        ScopedEnv gemini_key("GEMINI_API_KEY", std::nullopt);
        ScopedEnv google_key("GOOGLE_API_KEY", std::nullopt);
        auto analysis = summarize({{"osd_start", 0.0}});
        ASSERT_TRUE(analysis);
        // A missing key is no error: the result holds a default analysis.
        EXPECT_EQ(*analysis, OsdAnalysis{});
    }
    gemini::set_runtime_api_key_override(std::string(kKey));
    // The key is back in place, so the stop check is the one reason left for sending nothing.
    auto stopped = summarize({{"osd_start", 0.0}}, 5.0, [] { return true; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, OsdAnalysis{});
    EXPECT_TRUE(fake.recorded().empty());

    // Without any grabbed frame no request is made either.
    auto missing = extract_osd_summary_from_anchors(media_dir->path() / "missing.mp4", "m", 5.0, 30, false,
                                                    std::nullopt, std::nullopt, {{"osd_start", 0.0}}, {}, {});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, OsdAnalysis{});
    EXPECT_TRUE(fake.recorded().empty());
}

TEST_F(OsdFramesTest, FrameGrabOwnsAUniqueFileAndReportsFailures) {
    {
        // Both results are alive together, so the same clip and timestamp must still lead to two
        // files. They are released at the end of this block, and TearDown() then expects an empty
        // directory.
        auto first = extract_frame_at_timestamp(clip, 1.0);
        auto second = extract_frame_at_timestamp(clip, 1.0);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(second) << second.error();
        EXPECT_NE(first->path(), second->path());
        EXPECT_EQ(first->path().parent_path(), frames_dir.path());
        EXPECT_TRUE(first->path().filename().string().starts_with("orvane-ts-frame-"));
        EXPECT_EQ(first->path().extension(), ".jpg");
        auto bytes = read_regular_file(first->path(), 1 << 20);
        ASSERT_TRUE(bytes);
        // These two bytes are the JPEG start-of-image marker.
        EXPECT_TRUE(bytes->starts_with("\xFF\xD8"));
    }
    // Seeking past the end of the 5-second clip makes ffmpeg exit without an error and without a
    // frame. The exit status alone is therefore no proof of success, and the file has to be looked
    // for.
    auto past_end = extract_frame_at_timestamp(clip, 60.0);
    ASSERT_FALSE(past_end);
    EXPECT_TRUE(past_end.error().starts_with("timestamp frame extraction reported success but frame file is missing: "))
        << past_end.error();
    auto missing = extract_frame_at_timestamp(media_dir->path() / "missing.mp4", 1.0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("ffmpeg failed while extracting timestamp frame. Details: "))
        << missing.error();
}

TEST(OsdPrompts, PromptComposition) {
    const std::string builtin = build_osd_prompt(false, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(builtin.starts_with("Prompt mode: generic.\nExtract FPV OSD telemetry"));
    // A custom prompt or guidelines made up of whitespace count as absent, so no empty section is
    // added.
    EXPECT_EQ(build_osd_prompt(false, std::string("   "), std::string(" \n "), false), builtin);
    // A custom prompt replaces the built-in text but not the mode line, and both inputs are
    // trimmed.
    EXPECT_EQ(build_osd_prompt(true, std::string("  Read it.\n"), std::string(" Betaflight "), false),
              "Prompt mode: specific field focus.\nRead it.\n\nUser drone-stack guidelines:\nBetaflight");
    const std::string multi = build_osd_prompt(true, std::string("Read it."), std::nullopt, true);
    const std::string block = multi.substr(std::string("Prompt mode: specific field focus.\nRead it.\n\n").size());
    // The length in bytes pins the whole block without repeating it, so a change of wording has to
    // update this number.
    EXPECT_EQ(block.size(), 221u);
    EXPECT_TRUE(block.starts_with("You are given multiple frames in chronological order."));

    const std::string inspection = build_frame_inspection_prompt(std::string(" Read it. "), std::string("G"));
    const std::string tail = "\n\nRead it.\n\nUser drone-stack guidelines:\nG";
    ASSERT_TRUE(inspection.ends_with(tail));
    // Here the custom prompt is added after the fixed inspection text instead of replacing it. The
    // 285 bytes are that fixed part alone.
    EXPECT_EQ(inspection.size() - tail.size(), 285u);
    EXPECT_TRUE(inspection.starts_with("Inspect this FPV/drone frame and extract OSD metadata.\nCritical rule"));
}

TEST(OsdPrompts, MetadataSchema) {
    auto schema = build_osd_metadata_schema();
    // The comparison is made on the dumped text because it also pins the order of the members,
    // which a comparison of JSON values could miss.
    EXPECT_TRUE(schema.dump().starts_with(
              R"({"type":"OBJECT","required":["drone_name","rssi","link_quality","vtx_reception","vtx_type",)"
              R"("flight_mode","drone_battery_level","goggles_battery_level","throttle_level","temperature"],)"
              R"("properties":{"drone_name":{"type":"STRING","nullable":true},"r)"));
    EXPECT_EQ(schema["properties"]["vtx_type"].dump(),
              R"({"type":"STRING","nullable":true,"enum":["analog","digital_dji","digital_walksnail",)"
              R"("digitil_hdzero","action_camera"]})");
    EXPECT_EQ(schema["properties"]["temperature"].dump(), R"({"type":"NUMBER","nullable":true})");
    EXPECT_EQ(schema["properties"].size(), 10u);
}

TEST(OsdReplies, JsonObjectText) {
    // The object runs from an opening brace to a closing brace further on, so nested objects stay
    // whole and the text around them goes. A closing brace that comes before the opening one gives
    // nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  {\"a\":1}\n", "{\"a\":1}"},
        {"Sure:\n```json\n{\"a\":{\"b\":2}}\n```\nthanks", "{\"a\":{\"b\":2}}"},
        {"} backwards {", std::nullopt},
        {"no json", std::nullopt},
        {"", std::nullopt},
        {"{ open only", std::nullopt},
    };
    for (const auto& [reply, want] : cases) EXPECT_EQ(extract_json_object_text(reply), want) << reply;
}

TEST(OsdReplies, SanitizeKeepsPlausibleRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values on the limits are kept: rssi -120, link quality 100, reception 0, battery levels 4.35
    // and 2.0, throttle 0 and temperature 110.
    OsdMetadata kept{"n", -120.0, 100.0, 0.0, "analog", "ACRO", 4.35, 2.0, 0.0, 110.0};
    OsdMetadata copy = kept;
    sanitize_osd_metadata(copy);
    EXPECT_EQ(copy, kept);
    // Each number lies outside its range, some by little, such as rssi 0.5 and goggles battery
    // 1.9. Numbers are removed, not clamped, and the text fields pass unchecked.
    OsdMetadata dropped{"n", 0.5, -1.0, 10.5, "x", "y", 16.8, 1.9, 101.0, 25.0};
    sanitize_osd_metadata(dropped);
    EXPECT_EQ(dropped, (OsdMetadata{"n", {}, {}, {}, "x", "y", {}, {}, {}, {}}));
    OsdMetadata odd;
    // Comparisons with NaN are false, so a filter that merely looks for values below or above the
    // limits would let it through.
    odd.rssi = nan;
    odd.temperature = std::numeric_limits<double>::infinity();
    sanitize_osd_metadata(odd);
    EXPECT_EQ(odd, OsdMetadata{});
}

}  // namespace
}  // namespace orvane::processor
