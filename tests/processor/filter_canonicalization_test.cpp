/*
 * Checks the round trip that asks Gemini to group differing spellings of a filter value. A request
 * becomes a prompt of fixed instructions plus JSON, a response schema goes along with it, and the
 * reply text is parsed strictly into groups, ignored values and values needing review. The first
 * tests take these steps one at a time; the fixture tests then run them together against a fake
 * server.
 */
#include "processor/filter_canonicalization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"

namespace orvane::processor::filter_canonicalization {
namespace {

using nlohmann::ordered_json;
using orvane::testing::FakeGeminiServer;

constexpr const char* kKey = "AIzaCanonKey-00112233445566778899";

// The first value has an example and the second has none, and existing_groups stays empty, so one
// request covers both the written and the omitted form of the optional parts.
FilterCanonicalizationRequest drone_request() {
    FilterCanonicalizationRequest request;
    request.dimension = "drone_name";
    request.values = {{"Nazgul 5", 12, {"OSD: NAZGUL 5"}}, {"nazgul5", 3, {}}};
    return request;
}

TEST(FilterCanonicalizationPrompt, OmitsEmptyExamplesAndGroups) {
    auto request = drone_request();
    auto prompt = build_filter_canonicalization_prompt(request);
    ASSERT_TRUE(prompt) << prompt.error();
    const std::string head = std::string(FILTER_CANONICALIZATION_INSTRUCTIONS) + "\n\nInput JSON:\n";
    ASSERT_TRUE(prompt->starts_with(head));
    // Compared as exact text, so field order, the two-space indent and the missing "examples" of
    // the second value are all fixed here.
    EXPECT_EQ(prompt->substr(head.size()), R"({
  "dimension": "drone_name",
  "values": [
    {
      "raw": "Nazgul 5",
      "count": 12,
      "examples": [
        "OSD: NAZGUL 5"
      ]
    },
    {
      "raw": "nazgul5",
      "count": 3
    }
  ]
})");

    // The same request with one group added: the key now appears, and ends_with shows that it
    // comes last in the object.
    request.existing_groups = {{"Nazgul 5", {"Nazgul 5", "NAZGUL-5"}}};
    prompt = build_filter_canonicalization_prompt(request);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->ends_with(R"(  "existing_groups": [
    {
      "canonical_name": "Nazgul 5",
      "aliases": [
        "Nazgul 5",
        "NAZGUL-5"
      ]
    }
  ]
})"));
}

TEST(FilterCanonicalizationPrompt, TextThatIsNotUtf8CannotBeWritten) {
    auto request = drone_request();
    // The byte 0xFF cannot occur in UTF-8. The builder has to report this through its result, not
    // by throwing to the caller.
    request.values[1].raw = "bad\xff";
    auto prompt = build_filter_canonicalization_prompt(request);
    ASSERT_FALSE(prompt);
    EXPECT_TRUE(prompt.error().starts_with("Failed serializing canonicalization request: ")) << prompt.error();
}

TEST(FilterCanonicalizationSchema, ListsInOrderWithLowerCaseTypes) {
    // Compared as dumped text, not as parsed JSON, so a change in the order of the properties
    // fails too.
    EXPECT_EQ(filter_canonicalization_response_schema().dump(),
              R"({"type":"object","properties":{)"
              R"("groups":{"type":"array","items":{"type":"object","properties":{"canonical_name":{"type":"string"},)"
              R"("aliases":{"type":"array","items":{"type":"string"}},"confidence":{"type":"number"},)"
              R"("reason":{"type":"string"}},"required":["canonical_name","aliases","confidence","reason"]}},)"
              R"("ignored":{"type":"array","items":{"type":"object","properties":{"raw":{"type":"string"},)"
              R"("confidence":{"type":"number"},"reason":{"type":"string"}},"required":["raw","confidence","reason"]}},)"
              R"("needs_review":{"type":"array","items":{"type":"object","properties":{"raw":{"type":"string"},)"
              R"("reason":{"type":"string"}},"required":["raw","reason"]}}},)"
              R"("required":["groups","ignored","needs_review"]})");
}

// A reply may be an object or an array that lists groups, ignored and needs_review by position.
// Lists left out are empty: "{}" gives 0, 0, 0, and an outer array holding just one list fills
// groups alone. Unknown fields are dropped, outer whitespace is allowed, and confidence has no
// range check, so 7 is accepted.
TEST(FilterCanonicalizationReply, AcceptedShapes) {
    struct Case {
        const char* reply;
        std::size_t groups, ignored, needs_review;
    } cases[] = {
        {"{}", 0, 0, 0},
        {"[[], [], []]", 0, 0, 0},
        {" [[{\"canonical_name\":\"A\",\"aliases\":[],\"confidence\":1,\"reason\":\"r\"}]] \n", 1, 0, 0},
        {R"({"extra":{"deep":[1]},"needs_review":[{"raw":"x","reason":"r","note":"dropped"}],)"
         R"("ignored":[{"raw":"OSD","confidence":0.2,"reason":"label"}]})",
         0, 1, 1},
        // Aliases are not checked against the input values.
        {R"({"groups":[{"canonical_name":"Z","aliases":["never seen"],"confidence":7,"reason":"r"}]})", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto parsed = parse_filter_canonicalization_suggestions(c.reply);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->groups.size(), c.groups);
        EXPECT_EQ(parsed->ignored.size(), c.ignored);
        EXPECT_EQ(parsed->needs_review.size(), c.needs_review);
    }
}

// Leaving out a whole list is fine, but a field missing inside an entry is an error, and so is a
// repeated key at either level. Text around the JSON is refused too. The code fence row has an
// empty message part, which find locates in any string, so that row checks only that parsing
// fails.
TEST(FilterCanonicalizationReply, RejectedShapes) {
    struct Case {
        const char* reply;
        const char* message_part;
    } cases[] = {
        {R"({"groups":[{"canonical_name":"A","aliases":[],"confidence":1}]})", "missing field `reason`"},
        {R"({"ignored":[],"ignored":[]})", "duplicate field `ignored`"},
        {R"({"needs_review":[{"raw":"a","raw":"b","reason":"r"}]})", "duplicate field `raw`"},
        {"```json\n{}\n```", ""},
        {"{} trailing", "trailing characters"},
        {"[[], [], [], []]", "invalid length 4, expected struct FilterCanonicalizationSuggestions with 3 elements"},
        {"\"text\"", "struct FilterCanonicalizationSuggestions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto parsed = parse_filter_canonicalization_suggestions(c.reply);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << parsed.error();
    }
}

class FilterCanonicalizationGemini : public ::testing::Test {
protected:
    // The client settings and the key override live outside the fixture, so they have to be in
    // place before a test makes its call.
    void SetUp() override {
        providers::gemini::set_gemini_client_settings({fake.base_url(), clock});
        providers::gemini::set_runtime_api_key_override(std::string(kKey));
    }
    // Runs before the fixture's members are destroyed, so the client settings stop naming the fake
    // server while it still exists.
    void TearDown() override {
        providers::gemini::set_gemini_client_settings({});
        providers::gemini::set_runtime_api_key_override(std::nullopt);
    }

    FakeGeminiServer fake;
    std::shared_ptr<orvane::testing::FakeClock> clock = std::make_shared<orvane::testing::FakeClock>();
};

TEST_F(FilterCanonicalizationGemini, SendsPromptAndSchemaAndReturnsTheSuggestions) {
    // The reply has to be queued before the call, which returns only after it has been answered.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        R"({"groups":[{"canonical_name":"Nazgul 5","aliases":["Nazgul 5","nazgul5"],"confidence":0.93,)"
        R"("reason":"spacing and case"}],"ignored":[],"needs_review":[]})"));
    auto request = drone_request();
    auto suggestions = suggest_filter_canonicalization_with_gemini(request, "gemini-canon", 60);
    ASSERT_TRUE(suggestions) << suggestions.error();
    ASSERT_EQ(suggestions->groups.size(), 1u);
    EXPECT_EQ(suggestions->groups[0].aliases, (std::vector<std::string>{"Nazgul 5", "nazgul5"}));
    EXPECT_DOUBLE_EQ(suggestions->groups[0].confidence, 0.93);

    auto sent = fake.recorded().back();
    EXPECT_EQ(sent.path, "/v1beta/models/gemini-canon:generateContent");
    auto body = ordered_json::parse(sent.body);
    // The prompt is rebuilt from the same request, so this checks that it is sent unaltered, while
    // its wording is covered by the prompt tests above.
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], build_filter_canonicalization_prompt(request).value());
    EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
    EXPECT_EQ(body["generationConfig"]["responseSchema"], filter_canonicalization_response_schema());
}

TEST_F(FilterCanonicalizationGemini, ErrorsOfTheCallAndOfTheReply) {
    // The call itself succeeds here and only the parsing fails, which is what the prefix in the
    // message tells the caller.
    fake.queue_generate(FakeGeminiServer::json_text_reply("```json\n{}\n```"));
    auto fenced = suggest_filter_canonicalization_with_gemini(drone_request(), "m", 60);
    ASSERT_FALSE(fenced);
    EXPECT_TRUE(fenced.error().starts_with("Failed parsing filter canonicalization suggestions: ")) << fenced.error();

    // The stop callback returns true from the start and no reply is queued for this call. The stop
    // message must come back exactly as it is, without the parsing prefix, so that a caller can
    // compare it with the constant.
    auto stopped = suggest_filter_canonicalization_with_gemini(drone_request(), "m", 60, {}, [] { return true; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kProviderStopMessage);
}

}  // namespace
}  // namespace orvane::processor::filter_canonicalization
