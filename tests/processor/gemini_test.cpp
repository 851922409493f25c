/*
 * Tests the core that the Gemini calls rest on: sending a generateContent request with retries,
 * sorting error replies into classes, finding the API key, and building the response schema.
 * GeminiCoreTest drives generate_content_with_retry against a fake server with a fake clock, so
 * waits of minutes cost no real time and can be compared exactly; one test uses the real clock to
 * measure how fast a stop takes effect. The tests of header and body parsing need no server.
 * Settings, key override, environment variables and working folder belong to the whole process, so
 * the tests that change them clear or restore them.
 */
#include "processor/providers/gemini.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/temp_dir.hpp"
#include "util/env.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;
using GeminiReply = orvane::testing::FakeGeminiServer::Reply;
using std::chrono::milliseconds;

constexpr const char* kKey = "AIzaTestKey-0123456789abcdefXYZ";
constexpr const char* kStop = "Scan stop requested. Aborted active provider request.";
// The status field puts this reply in the long retry class of twelve attempts; the next body has
// the same code without it and gets five.
const std::string kExhaustedBody =
    R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).","status":"RESOURCE_EXHAUSTED"}})";
const std::string kRateLimitedBody = R"({"error":{"code":429,"message":"Too many requests, slow down."}})";

class GeminiCoreTest : public ::testing::Test {
protected:
    // A debug variable inherited from the shell could print back-off lines that the test of
    // standard error does not expect.
    void SetUp() override {
        ::unsetenv("ORVANE_DEBUG");
        ::unsetenv("ORVANE_DEBUG_PROVIDER");
        set_gemini_client_settings({fake.base_url(), clock});
    }
    void TearDown() override { set_gemini_client_settings({}); }

    // EXPECT is used since gtest's ASSERT macros do not compile in a function that returns a
    // value. The client takes its address and clock from the process-wide settings, so a test that
    // changes them must do so before calling generate().
    GeminiHttpClient client() {
        auto made = GeminiHttpClient::create(30);
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }

    // Makes a new client for each call, so calls within a test share just the fake server and the
    // clock. An empty on_rate_limit is not neutral: back-off lines then go to standard error.
    Result<std::string> generate(const RateLimitRetryCallback& on_rate_limit = {}, const StopCheck& stop = {}) {
        return generate_content_with_retry(client(), kKey, "gemini-test", R"({"contents":[]})", on_rate_limit, stop);
    }

    orvane::testing::FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
};

TEST_F(GeminiCoreTest, SendsTheBodyToGenerateContentWithTheKeyInTheQuery) {
    auto text = generate();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "analysis text");
    auto requests = fake.recorded();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-test:generateContent");
    EXPECT_EQ(requests[0].key, kKey);
    EXPECT_EQ(requests[0].body, R"({"contents":[]})");
    auto content_type = requests[0].headers.find("Content-Type");
    ASSERT_NE(content_type, requests[0].headers.end());
    EXPECT_EQ(content_type->second, "application/json");
}

// Each row: the replies served in order (then success), the waits told to the
// callback, how many requests reach the service, and the call's outcome.
TEST_F(GeminiCoreTest, BackOffFollowsTheReplyClass) {
    struct Case {
        const char* name;
        std::vector<GeminiReply> replies;
        std::vector<std::uint64_t> delays;
        size_t requests;
        std::string outcome;  //!< the text on success, else the error
    };
    auto repeat = [](const GeminiReply& reply, size_t n) { return std::vector<GeminiReply>(n, reply); };
    const GeminiReply exhausted{429, kExhaustedBody, {}};
    const GeminiReply limited{429, kRateLimitedBody, {}};
    const std::string too_many = "Gemini generateContent failed (429 Too Many Requests): ";
    // The attempt count runs on across classes. Five exhausted replies use attempts one to five
    // with waits of 2, 4, 8, 16 and 32; the plain limit then arrives as attempt six, already past
    // its own limit of five, and ends the call with no further wait.
    std::vector<GeminiReply> mixed = repeat(exhausted, 5);
    mixed.push_back(limited);

    // Without a usable Retry-After the wait after attempt n is 2^n seconds up to 120, so 64 is
    // followed by 120 and not 128. A usable header replaces that figure, which is why two replies
    // of 7 wait 7 and 7, and is cut to 120 for an exhausted resource or 30 for a plain limit. A
    // date is not a number and falls back to 2. The spend cap is also a 429 but must end at once,
    // since waiting seconds cannot lift a monthly cap.
    const std::vector<Case> cases = {
        {"resource exhausted twelve times", repeat(exhausted, 12), {2, 4, 8, 16, 32, 64, 120, 120, 120, 120, 120}, 12,
         too_many + kExhaustedBody},
        {"plain limit five times", repeat(limited, 5), {2, 4, 8, 16}, 5, too_many + kRateLimitedBody},
        {"plain limit after exhausted ends at attempt six", mixed, {2, 4, 8, 16, 32}, 6, too_many + kRateLimitedBody},
        {"spend cap is never retried",
         {{429, R"({"error":{"message":"  Your project has exceeded its monthly Spend Cap.  "}})", {}}},
         {},
         1,
         "Gemini monthly spending cap exceeded: Your project has exceeded its monthly Spend Cap."},
        {"retry-after seven", {{429, kRateLimitedBody, {{"Retry-After", "7"}}}, {429, kRateLimitedBody, {{"Retry-After", "7"}}}},
         {7, 7}, 3, "analysis text"},
        {"retry-after zero", {{429, kRateLimitedBody, {{"Retry-After", "0"}}}}, {0}, 2, "analysis text"},
        {"retry-after date is ignored", {{429, kRateLimitedBody, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}},
         {2}, 2, "analysis text"},
        {"retry-after capped for resource exhausted", {{429, kExhaustedBody, {{"Retry-After", "86400"}}}}, {120}, 2,
         "analysis text"},
        {"retry-after capped for plain limits", {{429, kRateLimitedBody, {{"Retry-After", "86400"}}}}, {30}, 2,
         "analysis text"},
        {"server error is not retried", {{500, "boom", {}}}, {}, 1,
         "Gemini generateContent failed (500 Internal Server Error): boom"},
        {"unavailable is not retried", {{503, "later", {}}}, {}, 1,
         "Gemini generateContent failed (503 Service Unavailable): later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::testing::FakeGeminiServer server;
        auto fake_clock = std::make_shared<orvane::testing::FakeClock>();
        for (const auto& reply : c.replies) server.queue_generate(reply);
        auto made = GeminiHttpClient::create(30, {server.base_url(), fake_clock});
        ASSERT_TRUE(made);
        std::vector<std::uint64_t> told;
        auto result = generate_content_with_retry(*made, kKey, "m", "{}", [&](std::uint64_t s) { told.push_back(s); },
                                                  {});
        EXPECT_EQ(result ? *result : result.error(), c.outcome);
        EXPECT_EQ(result.has_value(), c.outcome == "analysis text");
        EXPECT_EQ(told, c.delays);
        EXPECT_EQ(server.recorded().size(), c.requests);
        std::vector<milliseconds> slept;
        // With no stop check each wait is a single sleep, and the Retry-After 0 row still expects
        // one sleep of 0 ms.
        for (auto s : c.delays) slept.push_back(milliseconds(s * 1000));
        EXPECT_EQ(fake_clock->sleeps(), slept);
    }
}

TEST_F(GeminiCoreTest, KeyQuotedBackByTheServerIsRedacted) {
    // The server repeats the key in its message; the error text quotes the body, so the key must
    // be replaced before the text can reach a log. The rest of the body stays as sent.
    fake.queue_generate({400, std::string(R"({"error":{"message":"API key not valid: )") + kKey + R"("}})", {}});
    auto result = generate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Gemini generateContent failed (400 Bad Request): "
                              R"({"error":{"message":"API key not valid: [redacted]"}})");
}

TEST_F(GeminiCoreTest, StopDuringALongWaitEndsWithinOneSlice) {
    fake.queue_generate({429, kExhaustedBody, {{"Retry-After", "120"}}});
    std::atomic<bool> stop{false};
    // The hook gets the running total, not the length of one slice: it sets stop after the fifth
    // slice, at 5 x 200 = 1000 ms.
    clock->on_sleep = [&](milliseconds total) {
        if (total >= milliseconds(1000)) stop = true;
    };
    auto result = generate({}, [&] { return stop.load(); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStop);
    EXPECT_EQ(clock->total(), milliseconds(1000));
    for (auto slice : clock->sleeps()) EXPECT_LE(slice, milliseconds(200));
    EXPECT_EQ(fake.recorded().size(), 1u);
}

TEST_F(GeminiCoreTest, StopDuringARealWaitReturnsPromptly) {
    set_gemini_client_settings({fake.base_url(), real_clock()});
    // The 429 must stay queued here: its back-off calls the callback that releases the stopper
    // thread, and without it join would never return.
    fake.queue_generate({429, kExhaustedBody, {{"Retry-After", "120"}}});
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    // Not atomic, as it is written before the thread ends and read only after join.
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        while (!waiting) std::this_thread::sleep_for(milliseconds(5));
        std::this_thread::sleep_for(milliseconds(100));
        stopped_at = std::chrono::steady_clock::now();
        stop = true;
    });
    auto result = generate([&](std::uint64_t) { waiting = true; }, [&] { return stop.load(); });
    auto ended_at = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStop);
    // A slice lasts up to 200 ms, so the limit leaves some 250 ms for a slow machine, yet is far
    // below the 120 seconds of the full wait. ended_at is taken before join so that the thread's
    // own end is not counted.
    EXPECT_LT(ended_at - stopped_at, milliseconds(450));
}

TEST_F(GeminiCoreTest, StopBeforeAnAttemptSendsNothing) {
    auto result = generate({}, [] { return true; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStop);
    EXPECT_TRUE(fake.recorded().empty());
}

TEST_F(GeminiCoreTest, TextExtractionAndEmptyReplies) {
    struct Case {
        const char* name;
        std::string body;
        std::string outcome;
    };
    // Parts without a string text are passed over, as are a candidate or a content that is no
    // object, so {"inlineData":{}}, 7, "junk" and [] add nothing and raise no error. The remaining
    // texts are joined by newlines, across candidates as well as within one.
    const std::string two_by_two =
        R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inlineData":{}},{"text":"b"}]}},)"
        R"({"content":{"parts":[{"text":"c"},{"text":7},{"text":"d"}]}},"junk",{"content":[]}]})";
    const std::string safety = R"({"promptFeedback":{"blockReason":"SAFETY"}})";
    // promptFeedback without a blockReason still counts as a block; just the part in parentheses
    // is dropped. The next body has neither promptFeedback nor text and gets the other message.
    const std::string no_reason = R"({"candidates":[],"promptFeedback":{"safetyRatings":[]}})";
    const std::string empty = R"({"candidates":[{"content":{"parts":[]}}]})";
    const std::vector<Case> cases = {
        {"all candidates and parts joined", two_by_two, "a\nb\nc\nd"},
        {"blocked with reason", safety,
         "Gemini blocked request before generating candidates (block_reason=SAFETY). Full response: " + safety},
        {"blocked without reason", no_reason,
         "Gemini blocked request before generating candidates. Full response: " + no_reason},
        {"no text", empty, "Gemini response contained no text candidates. Full response: " + empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.queue_generate({200, c.body, {}});
        auto result = generate();
        EXPECT_EQ(result ? *result : result.error(), c.outcome);
    }
    fake.queue_generate({200, "not json", {}});
    auto invalid = generate();
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("Invalid JSON from Gemini: ")) << invalid.error();
}

TEST_F(GeminiCoreTest, BackOffLineGoesToStandardErrorWithoutACallbackOrWhenDebugging) {
    const std::string line = "Gemini generateContent RESOURCE_EXHAUSTED (429). Backing off 2s (attempt 1/12)...\n";
    struct Case {
        const char* name;
        bool callback;
        const char* debug_provider;
        bool printed;
    };
    // A callback takes over the reporting, so the line is printed only without one or when
    // ORVANE_DEBUG_PROVIDER is on. " Yes " counts as on, with spaces and case ignored; "0" counts
    // as off.
    const std::vector<Case> cases = {
        {"no callback", false, nullptr, true},
        {"callback", true, nullptr, false},
        {"callback with provider debugging", true, " Yes ", true},
        {"callback with debugging off", true, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.debug_provider) ::setenv("ORVANE_DEBUG_PROVIDER", c.debug_provider, 1);
        fake.queue_generate({429, kExhaustedBody, {}});
        ::testing::internal::CaptureStderr();
        auto result = c.callback ? generate([](std::uint64_t) {}) : generate();
        std::string err = ::testing::internal::GetCapturedStderr();
        ::unsetenv("ORVANE_DEBUG_PROVIDER");
        EXPECT_TRUE(result);
        EXPECT_EQ(err, c.printed ? line : "");
    }
}

TEST(GeminiClassification, RetryAfterHeader) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> want;
    };
    // Accepts one optional plus and digits that fit 64 bits: 2^64 - 1 is returned whole, one more
    // gives no value. No cap is applied at this stage; the back-off does that later. One stray
    // byte, as in "7\x01", rejects the value instead of yielding 7.
    const std::vector<Case> cases = {
        {"7", 7},
        {"0", 0},
        {"+12", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},  // does not fit
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-3", std::nullopt},
        {"++3", std::nullopt},
        {"1.5", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"7\x01", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        HttpResponse response;
        response.headers.push_back({"retry-after", c.value});
        EXPECT_EQ(retry_after_seconds(response), c.want);
    }
    EXPECT_EQ(retry_after_seconds(HttpResponse{}), std::nullopt);
}

TEST(GeminiClassification, ErrorBodies) {
    EXPECT_EQ(gemini_error_message(R"({"error":{"message":"  quota  "}})"), "quota");
    EXPECT_EQ(gemini_error_message(R"({"error":{"message":"   "}})"), std::nullopt);
    EXPECT_EQ(gemini_error_message(R"({"error":"quota"})"), std::nullopt);
    EXPECT_EQ(gemini_error_message("<html>"), std::nullopt);

    EXPECT_TRUE(is_spend_cap_error(R"({"error":{"message":"Monthly SPEND CAP reached"}})"));
    EXPECT_TRUE(is_spend_cap_error("plain text about a spend cap"));
    // Only the message counts when there is one.
    EXPECT_FALSE(is_spend_cap_error(R"({"error":{"message":"quota"},"note":"spend cap"})"));

    EXPECT_TRUE(is_resource_exhausted_error(R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"));
    EXPECT_TRUE(is_resource_exhausted_error("Resource Exhausted, try later"));
    EXPECT_FALSE(is_resource_exhausted_error("resource_exhausted"));
    // Code 429 alone is not enough, or plain limits would get twelve attempts.
    EXPECT_FALSE(is_resource_exhausted_error(kRateLimitedBody));
}

class GeminiKeyTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Runs before and after each test and before each table row. A value left in any source could
    // be found by the next lookup and hide the case being tested.
    static void clear() {
        set_runtime_api_key_override(std::nullopt);
        ::unsetenv("GEMINI_API_KEY");
        ::unsetenv("GOOGLE_API_KEY");
        clear_env_overlay();
    }
};

TEST_F(GeminiKeyTest, OverrideThenGeminiThenGoogle) {
    struct Case {
        const char* name;
        std::optional<std::string> override_key;
        const char* gemini;
        const char* google;
        std::string want;
        std::optional<std::string_view> variable;  //!< where a key would come from without the override
    };
    const std::string missing =
        "Missing API key. Add a Gemini key in Settings → Providers, or set GEMINI_API_KEY (preferred) or "
        "GOOGLE_API_KEY in environment or .env file.";
    const std::vector<Case> cases = {
        {"override wins, trimmed", " \u3000ov-key\t", "gem", "goo", "ov-key", "GEMINI_API_KEY"},
        {"blank override is absent", "   ", " gem ", "goo", "gem", "GEMINI_API_KEY"},
        {"blank gemini key falls through", std::nullopt, "   ", "goo", "goo", "GOOGLE_API_KEY"},
        {"non-UTF-8 gemini key falls through", std::nullopt, "\xff\xfe", "goo", "goo", "GOOGLE_API_KEY"},
        {"nothing set", std::nullopt, nullptr, nullptr, missing, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        set_runtime_api_key_override(c.override_key);
        if (c.gemini) ::setenv("GEMINI_API_KEY", c.gemini, 1);
        if (c.google) ::setenv("GOOGLE_API_KEY", c.google, 1);
        auto key = resolve_gemini_api_key();
        EXPECT_EQ(key ? *key : key.error(), c.want);
        EXPECT_EQ(environment_api_key_variable(), c.variable);
    }
}

TEST_F(GeminiKeyTest, DotenvOfAnAncestorFolderIsReadButNeverOverridesTheEnvironment) {
    auto dir = orvane::testing::make_test_dir();
    auto work = dir.path() / "a" / "b";
    std::filesystem::create_directories(work);
    // GOOGLE_API_KEY comes first in the file, yet the Gemini key must win: the order of lookup
    // decides, not that of the lines. The temporary stream is closed at the end of the statement,
    // so the file is complete before it is read.
    std::ofstream(dir.path() / ".env") << "GOOGLE_API_KEY=google-from-dotenv\nGEMINI_API_KEY=gemini-from-dotenv\n";
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    ::setenv("GEMINI_API_KEY", "gemini-from-env", 1);
    auto from_env = resolve_gemini_api_key();
    ::unsetenv("GEMINI_API_KEY");
    ::unsetenv("GOOGLE_API_KEY");
    auto from_file = resolve_gemini_api_key();
    // The working folder is shared by the whole process, so it is restored before the checks.
    std::filesystem::current_path(previous);
    clear_env_overlay();
    EXPECT_EQ(from_env.value_or("<error>"), "gemini-from-env");
    EXPECT_EQ(from_file.value_or("<error>"), "gemini-from-dotenv");
}

TEST(GeminiHttpClientTest, RejectsABaseUrlThatIsNotHttp) {
    // https is accepted as well as http, and so is a trailing slash; neither call needs a
    // reachable host.
    EXPECT_TRUE(GeminiHttpClient::create(5, {"https://example.test/", nullptr}));
    auto bad = GeminiHttpClient::create(5, {"ftp://example.test", nullptr});
    ASSERT_FALSE(bad);
}

TEST(GeminiResponseSchema, IsTheFixedShapeOnEveryCall) {
    const std::string first = build_video_response_schema().dump();
    EXPECT_EQ(first, build_video_response_schema().dump());
    // The strings are compared as dumped, so key order counts as well. Five fields are required;
    // timeline_text, primary_location, objects, locations and closed_events may be left out.
    // events is the only top-level field not marked nullable.
    const std::string expected =
        R"({"responseMimeType":"application/json","responseSchema":{"type":"OBJECT",)"
        R"("required":["drone_name","video_summary","keyframe_timestamp","overall_flight_time_seconds","events"],)"
        R"("properties":{)"
        R"("drone_name":{"type":"STRING","nullable":true},)"
        R"("video_summary":{"type":"STRING","nullable":true},)"
        R"("keyframe_timestamp":{"type":"STRING","nullable":true},)"
        R"("timeline_text":{"type":"STRING","nullable":true},)"
        R"("primary_location":{"type":"STRING","nullable":true},)"
        R"("objects":{"type":"ARRAY","nullable":true,"items":{"type":"OBJECT","required":["object_key","count"],)"
        R"("properties":{"object_key":{"type":"STRING"},"count":{"type":"NUMBER"}}}},)"
        R"("locations":{"type":"ARRAY","nullable":true,"items":{"type":"OBJECT",)"
        R"("required":["location_key","confidence","is_primary"],"properties":{"location_key":{"type":"STRING"},)"
        R"("confidence":{"type":"NUMBER"},"is_primary":{"type":"BOOLEAN"}}}},)"
        R"("closed_events":{"type":"ARRAY","nullable":true,"items":{"type":"OBJECT",)"
        R"("required":["event_key","timestamp","description","confidence"],"properties":{)"
        R"("event_key":{"type":"STRING"},"timestamp":{"type":"STRING","nullable":true},)"
        R"("description":{"type":"STRING"},"confidence":{"type":"NUMBER"}}}},)"
        R"("overall_flight_time_seconds":{"type":"NUMBER","nullable":true},)"
        R"("events":{"type":"ARRAY","items":{"type":"OBJECT",)"
        R"("required":["event_type","timestamp","description","tags","confidence","context","notes"],"properties":{)"
        R"("event_type":{"type":"STRING"},"timestamp":{"type":"STRING","nullable":true},)"
        R"("description":{"type":"STRING"},"tags":{"type":"ARRAY","items":{"type":"STRING"}},)"
        R"("confidence":{"type":"NUMBER"},"context":{"type":"ARRAY","items":{"type":"STRING"},"nullable":true},)"
        R"("notes":{"type":"STRING","nullable":true}}}}}}})";
    EXPECT_EQ(first, expected);
}

TEST(GeminiGenerationConfig, WrapsTheSchema) {
    auto config = build_generation_config(ordered_json::parse(R"({"type":"STRING"})"));
    EXPECT_EQ(config.dump(), R"({"responseMimeType":"application/json","responseSchema":{"type":"STRING"}})");
}

}  // namespace
}  // namespace orvane::processor::providers::gemini
