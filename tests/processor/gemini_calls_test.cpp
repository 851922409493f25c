/*
 * Checks the text, image and embedding calls from end to end against a fake Gemini server: what
 * each sends, how replies become values or errors, and how rate limits are waited out. The calls
 * take neither client nor key, so the server's address, the fake clock and the API key reach them
 * through process-wide settings that the fixture installs before each test and resets after it. A
 * test queues replies, makes the call, then compares the result with the recorded requests and
 * sleeps. With no reply queued, the server answers with a fixed success.
 */
#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;
using Reply = orvane::testing::FakeGeminiServer::Reply;
using std::chrono::milliseconds;

constexpr const char* kCallsKey = "AIzaCallsKey-00112233445566778899";

class GeminiCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_gemini_client_settings({fake.base_url(), clock});
        set_runtime_api_key_override(std::string(kCallsKey));
    }
    void TearDown() override {
        set_gemini_client_settings({});
        set_runtime_api_key_override(std::nullopt);
    }

    std::string last_body() { return fake.recorded().back().body; }

    orvane::testing::FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
};

TEST_F(GeminiCallsTest, TextBodyWithAndWithoutSchema) {
    GeminiTextRequest request{"gemini-text", "group these", 30, nullptr, {}, {}};
    auto plain = analyze_text(request);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, "analysis text");
    // Comparing the whole string also fixes the key order and shows that without a schema
    // generationConfig is left out, not sent as null.
    EXPECT_EQ(last_body(), R"({"contents":[{"parts":[{"text":"group these"}]}]})");
    EXPECT_EQ(fake.recorded().back().path, "/v1beta/models/gemini-text:generateContent");

    request.response_schema = std::make_shared<const ordered_json>(ordered_json::parse(R"({"type":"OBJECT"})"));
    ASSERT_TRUE(analyze_text(request));
    EXPECT_EQ(last_body(), R"({"contents":[{"parts":[{"text":"group these"}]}],)"
                           R"("generationConfig":{"responseMimeType":"application/json",)"
                           R"("responseSchema":{"type":"OBJECT"}}})");
}

TEST_F(GeminiCallsTest, ImagesFollowThePromptInListOrder) {
    // Parses the newest body on each call, so it must be called again after each request.
    auto body_parts = [&] { return ordered_json::parse(last_body())["contents"][0]["parts"]; };

    ASSERT_TRUE(analyze_images("m", "which frame?", 30, nullptr, "image/jpeg", {"one", "two", "three"}, {}, {}));
    auto parts = body_parts();
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].dump(), R"({"text":"which frame?"})");
    EXPECT_EQ(parts[1].dump(), R"({"inline_data":{"mime_type":"image/jpeg","data":"b25l"}})");
    EXPECT_EQ(parts[2].dump(), R"({"inline_data":{"mime_type":"image/jpeg","data":"dHdv"}})");
    // "three" has five bytes, so its base64 form ends in one "="; "one" and "two" have three each
    // and need no padding.
    EXPECT_EQ(parts[3].dump(), R"({"inline_data":{"mime_type":"image/jpeg","data":"dGhyZWU="}})");

    ASSERT_TRUE(analyze_images("m", "nothing", 30, nullptr, "image/jpeg", {}, {}, {}));
    EXPECT_EQ(body_parts().dump(), R"([{"text":"nothing"}])");

    GeminiImageRequest image{"png!", "image/png", "m", "read the OSD", 30, nullptr, {}, {}};
    ASSERT_TRUE(analyze_image(image));
    EXPECT_EQ(body_parts().dump(),
              R"([{"text":"read the OSD"},{"inline_data":{"mime_type":"image/png","data":"cG5nIQ=="}}])");
}

TEST_F(GeminiCallsTest, GeneratingCallsShareTheBackOffAndStop) {
    fake.queue_generate({429, R"({"error":{"message":"slow down"}})", {}});
    std::vector<std::uint64_t> told;
    GeminiTextRequest request{"m", "p", 30, nullptr, [&](std::uint64_t s) { told.push_back(s); }, {}};
    ASSERT_TRUE(analyze_text(request));
    EXPECT_EQ(told, (std::vector<std::uint64_t>{2}));

    request.stop_check = [] { return true; };
    auto stopped = analyze_text(request);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Scan stop requested. Aborted active provider request.");
    // Still the two requests of the first call, the 429 and its retry: the stop check runs before
    // anything is sent.
    EXPECT_EQ(fake.recorded().size(), 2u);
}

TEST_F(GeminiCallsTest, EmbeddingBodyAndValues) {
    GeminiEmbedRequest request{"jpg", "image/jpeg", "gemini-embed", 30, std::nullopt, {}};
    auto values = embed_image(request);
    ASSERT_TRUE(values) << values.error();
    // These are exact binary fractions, so comparing floats with == is reliable here.
    EXPECT_EQ(*values, (std::vector<float>{0.25f, -1.0f, 3.0f}));
    auto recorded = fake.recorded().back();
    EXPECT_EQ(recorded.path, "/v1beta/models/gemini-embed:embedContent");
    EXPECT_EQ(recorded.key, kCallsKey);
    EXPECT_EQ(recorded.body, R"({"content":{"parts":[{"inline_data":{"mime_type":"image/jpeg","data":"anBn"}}]}})");

    request.output_dimensionality = 256;
    ASSERT_TRUE(embed_image(request));
    // The size goes in as a top-level field after content, and is absent when the option is empty,
    // as the first request shows.
    EXPECT_EQ(last_body(), R"({"content":{"parts":[{"inline_data":{"mime_type":"image/jpeg","data":"anBn"}}]},)"
                           R"("output_dimensionality":256})");
}

TEST_F(GeminiCallsTest, EmbeddingReplyShapes) {
    struct Case {
        const char* body;
        std::vector<float> want;  //!< empty: the no-values error
    };
    // A values entry inside embedding decides the result even when it is an empty list, so the
    // second row fails although embeddings holds [1]. Only when embedding has no values, as in the
    // third row, is embeddings used. A single element that is not a number, such as "2", rejects
    // the whole list instead of being skipped.
    const std::vector<Case> cases = {
        {R"({"embeddings":[{"values":[1,0.5]}]})", {1.0f, 0.5f}},
        {R"({"embedding":{"values":[]},"embeddings":[{"values":[1]}]})", {}},
        {R"({"embedding":{},"embeddings":[{"values":[2]}]})", {2.0f}},
        {R"({"embedding":{"values":[1,"2"]}})", {}},
        {R"({"embedding":{"values":"1,2"}})", {}},
        {R"({"embeddings":[]})", {}},
    };
    GeminiEmbedRequest request{"jpg", "image/jpeg", "m", 30, std::nullopt, {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fake.queue_embed({200, c.body, {}});
        auto values = embed_image(request);
        if (c.want.empty()) {
            ASSERT_FALSE(values);
            EXPECT_EQ(values.error(), std::string("Gemini embedContent response had no embedding values: ") + c.body);
        } else {
            ASSERT_TRUE(values) << values.error();
            EXPECT_EQ(*values, c.want);
        }
    }
    fake.queue_embed({200, "nope", {}});
    auto invalid = embed_image(request);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("Invalid JSON from Gemini embedContent: ")) << invalid.error();
}

TEST_F(GeminiCallsTest, EmbeddingBackOff) {
    const Reply exhausted{429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", {}};
    const Reply limited{429, R"({"error":{"message":"slow"}})", {}};
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        size_t requests;
        std::vector<milliseconds> sleeps;
        std::string error;  //!< empty: success
    };
    auto secs = [](std::initializer_list<int> list) {
        std::vector<milliseconds> out;
        for (int s : list) out.push_back(milliseconds(s * 1000));
        return out;
    };
    // Waits double from 2 seconds and stop growing at 120, so 64 is followed by 120 and not 128.
    // Twelve attempts have eleven waits between them and five have four, as none follows the last.
    // A Retry-After value replaces the doubled one and is cut to 30 for a plain limit. The 503 row
    // ends at once although its body says RESOURCE_EXHAUSTED, because the status code is what
    // allows a retry.
    const std::vector<Case> cases = {
        {"plain limit ends on the fifth", std::vector<Reply>(5, limited), 5, secs({2, 4, 8, 16}),
         std::string("Gemini embedContent failed (429 Too Many Requests): ") + limited.body},
        {"exhausted ends on the twelfth", std::vector<Reply>(12, exhausted), 12,
         secs({2, 4, 8, 16, 32, 64, 120, 120, 120, 120, 120}),
         std::string("Gemini embedContent failed (429 Too Many Requests): ") + exhausted.body},
        {"spend cap", {{429, R"({"error":{"message":"spend cap hit"}})", {}}}, 1, {},
         "Gemini monthly spending cap exceeded: spend cap hit"},
        {"server error", {{500, "down", {}}}, 1, {}, "Gemini embedContent failed (500 Internal Server Error): down"},
        {"exhausted text on another status is not retried", {{503, exhausted.body, {}}}, 1, {},
         std::string("Gemini embedContent failed (503 Service Unavailable): ") + exhausted.body},
        {"retry-after zero does not sleep", {{429, limited.body, {{"Retry-After", "0"}}}}, 2, {}, ""},
        {"retry-after is capped", {{429, limited.body, {{"Retry-After", "9999"}}}}, 2, secs({30}), ""},
    };
    GeminiEmbedRequest request{"jpg", "image/jpeg", "m", 30, std::nullopt, {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and clock for each row keep request counts and sleeps from adding up across
        // rows. The settings are replaced too, as the fixture's still name its own server.
        orvane::testing::FakeGeminiServer server;
        auto fake_clock = std::make_shared<orvane::testing::FakeClock>();
        set_gemini_client_settings({server.base_url(), fake_clock});
        for (const auto& reply : c.replies) server.queue_embed(reply);
        auto values = embed_image(request);
        EXPECT_EQ(values ? std::string() : values.error(), c.error);
        EXPECT_EQ(server.recorded().size(), c.requests);
        // Without a stop check each wait is one sleep. Retry-After 0 must leave no sleep at all
        // here, whereas the generating calls record one of zero length.
        EXPECT_EQ(fake_clock->sleeps(), c.sleeps);
    }
}

TEST_F(GeminiCallsTest, AStopEndsTheEmbeddingBackOffAfterOneSlice) {
    fake.queue_embed({429, R"({"error":{"message":"slow"}})", {{"Retry-After", "20"}}});
    std::atomic<bool> stop{false};
    // The flag flips inside the first sleep, so the check after that slice already sees it and no
    // second slice begins.
    clock->on_sleep = [&](milliseconds) { stop = true; };
    GeminiEmbedRequest request{"jpg", "image/jpeg", "m", 30, std::nullopt, [&] { return stop.load(); }};
    auto values = embed_image(request);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error(), "Scan stop requested. Aborted active provider request.");
    EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{milliseconds(200)}));
    EXPECT_EQ(fake.recorded().size(), 1u);
}

}  // namespace
}  // namespace orvane::processor::providers::gemini
