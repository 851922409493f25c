/*
 * Follows telemetry text from a file beside the video to the parsed reply of a model.
 * find_matching_sidecar picks the file, extract_osd_tokens_from_bytes pulls known phrases out of
 * binary content, and extract_sidecar_context_for_input covers the whole path including the Gemini
 * request. The first tests feed the helpers directly, while SidecarContextTest runs the whole path
 * against a local fake server. That fixture changes the Gemini client settings and API key through
 * global setters, so it has to reset them after each test.
 */
#include "processor/sidecar_telemetry.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "processor/prompts.hpp"
#include "processor/providers/gemini.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_gemini_server.hpp"
#include "support/temp_dir.hpp"

namespace orvane::processor {
namespace {

namespace fs = std::filesystem;
namespace gemini = providers::gemini;
using nlohmann::ordered_json;
using orvane::testing::FakeGeminiServer;

// The unnamed stream is destroyed at the semicolon, so the file is flushed and closed before the
// caller reads it. Binary mode keeps control bytes and newlines as given.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SidecarDiscovery, MatchesStemExactlyAndExtensionInAnyCase) {
    struct Case {
        std::vector<std::string> files;
        std::string extension;
        std::optional<std::string> want;
    };
    // The stem has to match exactly, so "Clip", "clip.mp4" and "._clip" are all refused for
    // clip.mp4. The extension is compared without regard to case, and leading dots in the
    // requested one are dropped, as in "..OSD". When clip.osd and clip.OSD both exist the
    // upper-case name wins, which is also the first in byte order. That row needs a file system
    // that tells the two names apart.
    const std::vector<Case> cases = {
        {{"clip.OSD"}, "osd", "clip.OSD"},
        {{"Clip.osd"}, "osd", std::nullopt},
        {{"clip.mp4.osd"}, "osd", std::nullopt},
        {{"._clip.osd"}, "osd", std::nullopt},
        {{"clip.osd", "clip.OSD"}, "osd", "clip.OSD"},
        {{"clip.osd"}, "..OSD", "clip.osd"},
        {{"clip.srt", "clip"}, "osd", std::nullopt},
    };
    for (const auto& c : cases) {
        auto dir = orvane::testing::make_test_dir();
        write_bytes(dir.path() / "clip.mp4", "video");
        for (const auto& name : c.files) write_bytes(dir.path() / name, "x");
        auto found = find_matching_sidecar(dir.path() / "clip.mp4", c.extension);
        SCOPED_TRACE(c.files.front());
        if (c.want) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, dir.path() / *c.want);
        } else {
            EXPECT_FALSE(found);
        }
    }

    auto dir = orvane::testing::make_test_dir();
    fs::create_directory(dir.path() / "clip.osd");  // not a regular file
    EXPECT_FALSE(find_matching_sidecar(dir.path() / "clip.mp4", "osd"));
    write_bytes(dir.path() / "real.bin", "x");
    // The directory clip.osd is still there, so the search has to pass over it and go on. A link
    // to a regular file counts as a match, and the result is the link's own path, not that of
    // real.bin.
    fs::create_symlink(dir.path() / "real.bin", dir.path() / "clip.Osd");
    EXPECT_EQ(find_matching_sidecar(dir.path() / "clip.mp4", "osd"), dir.path() / "clip.Osd");
    // A folder that does not exist gives no match instead of an error. The bare file name below
    // has an empty parent path and gives no match either.
    EXPECT_FALSE(find_matching_sidecar(dir.path() / "missing" / "clip.mp4", "osd"));
    EXPECT_FALSE(find_matching_sidecar("clip.mp4", "osd"));
}

// Unprintable bytes act as spaces and runs of white space shrink to one, so a phrase broken up by
// control bytes is still found. Letter case is ignored in matching but kept in the result. The
// number formats are strict: "1:23" lacks a minute digit and "BATTERY: 4" lacks a decimal, so
// neither yields a token, and the V after 3.5 is left out. Equal tokens are merged only when
// adjacent, which is why the last row keeps "USED MAH: 1" twice.
TEST(SidecarTokens, RecognisedTokens) {
    // The row with an embedded NUL passes its length, 30, because the string would otherwise end
    // after "MAX". Its literal is split after \x01 so that the digits 12 are not read as part of
    // the hex escape.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"ON TIME: 1:23", {}},
        {"ON TIME: 01:23 TOTAL ARM :12:34", {"ON TIME: 01:23", "TOTAL ARM :12:34"}},
        {"MIN BATTERY: 3.5V", {"MIN BATTERY: 3.5"}},
        {"BATTERY: 4", {}},
        {"battery:16.2", {"battery:16.2"}},
        {"MIN  RSSI :\n 45%", {"MIN RSSI : 45%"}},
        {"MY QUAD WS", {"QUAD WS"}},
        {std::string("MAX\0 CURRENT:\x01""12\xffUSED\x7fMAH: 900", 30), {"MAX CURRENT: 12", "USED MAH: 900"}},
        {"USED MAH: 1 x USED MAH: 2 USED MAH: 1", {"USED MAH: 1", "USED MAH: 2", "USED MAH: 1"}},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(extract_osd_tokens_from_bytes(bytes, 240), want) << bytes;
}

TEST(SidecarTokens, RepeatsCollapseAndOnlyTheLastTokensStay) {
    std::string repeated;
    // The 14 bytes are two control bytes, the 11 characters of the token and the literal's closing
    // NUL.
    for (int i = 0; i < 1000; ++i) repeated += std::string("\x01\x02USED MAH: 7", 14);
    EXPECT_EQ(extract_osd_tokens_from_bytes(repeated, 240), (std::vector<std::string>{"USED MAH: 7"}));

    std::string distinct;
    // Of the tokens 0 to 299 the limit of 240 drops the oldest 60, so the list starts at 60 and
    // still ends at 299.
    for (int i = 0; i < 300; ++i) distinct += "USED MAH: " + std::to_string(i) + "\n";
    auto tokens = extract_osd_tokens_from_bytes(distinct, 240);
    ASSERT_EQ(tokens.size(), 240u);
    EXPECT_EQ(tokens.front(), "USED MAH: 60");
    EXPECT_EQ(tokens.back(), "USED MAH: 299");
}

TEST(SidecarTokens, DroneNameAndVtxType) {
    // The name is the whole trimmed line, and the first matching line wins over "OTHER WS". A line
    // holding only "WS" has no name in front of it and does not count.
    EXPECT_EQ(extract_drone_name_from_tokens("USED MAH: 3\n  MY QUAD WS \r\nOTHER WS"), "MY QUAD WS");
    EXPECT_FALSE(extract_drone_name_from_tokens("USED MAH: 3\nWS"));
    EXPECT_EQ(infer_vtx_type_from_tokens("ON TIME: 01:02\nmyquad ws"), "digital_walksnail");
    EXPECT_FALSE(infer_vtx_type_from_tokens("ON TIME: 01:02"));
}

// Gives each test a video in its own folder and a fake Gemini server, but no sidecar: a test
// writes that itself, and may overwrite it to go on with other content.
class SidecarContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        gemini::set_gemini_client_settings({fake.base_url(), std::make_shared<orvane::testing::FakeClock>()});
        gemini::set_runtime_api_key_override(std::string("AIzaSidecarKey-0099"));
        write_bytes(video, "video");
    }
    void TearDown() override {
        // These settings outlive the fixture. Left in place, they would point later tests at a
        // server that is gone by then.
        gemini::set_gemini_client_settings({});
        gemini::set_runtime_api_key_override(std::nullopt);
    }

    // A missing context is recorded as a failure and replaced by an empty one, so the caller's
    // checks can still run. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    OsdSidecarContext run(const std::string& provider = "gemini",
                          std::optional<std::string> prompt = std::nullopt) {
        auto context = extract_sidecar_context_for_input(video, provider, "gemini-text", 30, prompt, {}, {});
        EXPECT_TRUE(context && context->osd);
        return context && context->osd ? *context->osd : OsdSidecarContext{};
    }

    // dir must stay ahead of video and sidecar, since members are initialised in declaration order
    // and both paths are built from it.
    TempDir dir = orvane::testing::make_test_dir();
    fs::path video = dir.path() / "flight.mp4";
    fs::path sidecar = dir.path() / "flight.osd";
    FakeGeminiServer fake;
};

TEST_F(SidecarContextTest, NoSidecarAndTheFailureStatuses) {
    // Without a sidecar there is no context at all, as opposed to a context with a failure status.
    EXPECT_FALSE(extract_sidecar_context_for_input(video, "gemini", "m", 30, std::nullopt, {}, {}));

    // These five bytes hold no token, yet the twelvelabs run reports the provider and not the
    // content. The provider is therefore judged first; the gemini run below on the same file gets
    // as far as normalize_error.
    write_bytes(sidecar, std::string("\x01\x02\x03\n\t", 5));
    auto unsupported = run("twelvelabs");
    EXPECT_EQ(unsupported.status, "unsupported_provider");
    EXPECT_EQ(unsupported.path, sidecar.string());
    EXPECT_EQ(unsupported.warning, "Text-sidecar extraction currently supports provider=gemini only (got twelvelabs).");
    EXPECT_EQ(unsupported.normalized_lines, 0u);

    auto empty = run();
    EXPECT_EQ(empty.status, "normalize_error");
    EXPECT_EQ(empty.warning, "No recognizable OSD tokens found in sidecar '" + sidecar.string() + "'.");
    EXPECT_FALSE(empty.model);
    EXPECT_TRUE(fake.recorded().empty());

    std::string stream;
    // The \x01 after each number keeps neighbouring tokens apart.
    for (int i = 0; i < 20; ++i) stream += "USED MAH: " + std::to_string(i) + "\x01";
    write_bytes(sidecar, stream);
    // The tokens were already extracted when the request is refused, so the context still carries
    // their count, the excerpt and the model name beside the error.
    fake.queue_generate({400, R"({"error":{"message":"bad request"}})", {}});
    auto model_error = run();
    EXPECT_EQ(model_error.status, "model_error");
    EXPECT_EQ(model_error.model, "gemini-text");
    EXPECT_TRUE(model_error.warning && model_error.warning->starts_with("Gemini generateContent failed (400"))
        << model_error.warning.value_or("");
    EXPECT_EQ(model_error.normalized_lines, 20u);
    // The excerpt holds the first 16 of the 20 tokens, joined by newlines with none at the end.
    std::string excerpt;
    for (int i = 0; i < 16; ++i) excerpt += (i ? "\n" : "") + std::string("USED MAH: ") + std::to_string(i);
    EXPECT_EQ(model_error.normalized_excerpt, excerpt);

    // The first reply has text after a complete object, the second gives a number as a string.
    // Both must be refused as a whole, leaving parsed unset.
    for (const char* reply : {R"({"battery": 4.1} trailing)", R"({"battery": "4.1"})"}) {
        fake.queue_generate(FakeGeminiServer::json_text_reply(reply));
        auto parse_error = run();
        EXPECT_EQ(parse_error.status, "parse_error") << reply;
        EXPECT_TRUE(parse_error.warning && parse_error.warning->starts_with("Failed parsing sidecar model JSON: "));
        EXPECT_FALSE(parse_error.parsed);
        EXPECT_EQ(parse_error.model, "gemini-text");
    }
}

TEST_F(SidecarContextTest, ParsedReplyWithFallbacksFromTheTokens) {
    // The length of 43 is needed because the content begins with a NUL. The control bytes split it
    // into the three tokens counted below.
    write_bytes(sidecar, std::string("\0MYQUAD WS\x01MIN BATTERY: 3.45V\x02USED MAH: 850", 43));
    // The blank name and the null type are filled from the token "MYQUAD WS". The unknown key
    // "extra" does no harm, and the confidence of 1.5 is passed on without being limited to 1.
    fake.queue_generate(FakeGeminiServer::json_text_reply(
        R"({"drone_name":"  ","min_battery":3.45,"used_mah":850,"vtx_type":null,"confidence":1.5,"extra":1})"));
    auto parsed = run("gemini", std::string("  Custom OSD prompt.  "));
    EXPECT_EQ(parsed.status, "parsed");
    EXPECT_FALSE(parsed.warning);
    EXPECT_EQ(parsed.normalized_lines, 3u);
    ASSERT_TRUE(parsed.parsed);
    EXPECT_EQ(parsed.parsed->drone_name, "MYQUAD WS");
    EXPECT_EQ(parsed.parsed->vtx_type, "digital_walksnail");
    EXPECT_EQ(parsed.parsed->min_battery, 3.45);
    EXPECT_EQ(parsed.parsed->confidence, 1.5);

    // The ordered variant keeps keys as they were sent. The dump() comparisons below depend on
    // that, because plain json would sort "nullable" before "type".
    auto body = ordered_json::parse(fake.recorded().back().body);
    const std::string prompt = body["contents"][0]["parts"][0]["text"];
    EXPECT_TRUE(prompt.starts_with("Custom OSD prompt.\n\nYou are given normalized telemetry tokens")) << prompt;
    EXPECT_TRUE(prompt.ends_with("Do not guess values not present in the stream.\n\nNormalized OSD token stream:\n"
                                 "MYQUAD WS\nMIN BATTERY: 3.45\nUSED MAH: 850"));
    auto schema = body["generationConfig"]["responseSchema"];
    // A field can be both required and nullable: the model has to name it but may answer null.
    EXPECT_EQ(schema["required"].size(), 10u);
    EXPECT_EQ(schema["properties"]["vtx_type"]["enum"].size(), 5u);
    EXPECT_EQ(schema["properties"]["on_time"].dump(), R"({"type":"STRING","nullable":true})");
    EXPECT_EQ(schema["properties"]["battery"].dump(), R"({"type":"NUMBER","nullable":true})");

    // A given VTX type stays, and the built-in prompt stands in for a blank one.
    fake.queue_generate(FakeGeminiServer::json_text_reply(R"({"drone_name":"Reply Name","vtx_type":"analog"})"));
    // The sidecar still holds "MYQUAD WS", so this run also shows that the tokens do not override
    // a name given in the reply.
    auto kept = run("gemini", std::string(" "));
    ASSERT_TRUE(kept.parsed);
    EXPECT_EQ(kept.parsed->drone_name, "Reply Name");
    EXPECT_EQ(kept.parsed->vtx_type, "analog");
    const std::string builtin_prompt =
        ordered_json::parse(fake.recorded().back().body)["contents"][0]["parts"][0]["text"];
    EXPECT_TRUE(builtin_prompt.starts_with(prompts::effective_prompt_value(prompts::kOsdPromptSlot, nullptr) +
                                           "\n\nYou are given"));
}

}  // namespace
}  // namespace orvane::processor
