/*
 * Pins the exact wording and the picks that the scan views rest on: status lines, stage labels,
 * model classes, provider lists, key lookup and the stored bucket filter. Most tests walk a table
 * of cases and name the current row with SCOPED_TRACE, so a failure tells which row broke. The
 * provider tests follow one path, from the keys that are set, to the providers and models offered,
 * to the provider adopted and the text that refuses a start without a key. The tests share no
 * objects, only the process environment, so those whose result depends on it set the variables
 * themselves.
 */
#include "desktop/scan/scan_texts.hpp"

#include "desktop/settings.hpp"
#include "support/media.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace orvane::desktop {
namespace {

// The detail is treated in three ways. Backing off (2) shows it in place of the whole line, counts
// included; a file error (3) and a failure (9) append it after a colon; the rows whose detail
// reads "ignored" must drop it.
TEST(ScanStatusText, EveryStateWithAndWithoutDetail) {
    struct Case {
        std::uint8_t state;
        std::optional<std::string_view> detail;
        const char* text;
    } cases[] = {
        {0, std::nullopt, "Starting scan (3/10)"},
        {0, "ignored", "Starting scan (3/10)"},
        {1, "ignored", "Scanning (3/10)"},
        {2, std::nullopt, "Backing off (3/10)"},
        {2, "Rate limited; retrying in 20s", "Rate limited; retrying in 20s"},
        {3, std::nullopt, "File error (3/10)"},
        {3, "moov atom not found", "File error (3/10): moov atom not found"},
        {4, "ignored", "Stopping scan..."},
        {5, "ignored", "Scan completed"},
        {6, std::nullopt, "Scan stopped"},
        {7, std::nullopt, "Scan failed"},
        {9, "database is locked", "Scan failed: database is locked"},
    };
    for (const auto& c : cases) {
        // Cast to int because a std::uint8_t would be streamed as a character, unreadable for
        // values this small.
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(scan_status_text(static_cast<ScanRunState>(c.state), 3, 10, c.detail), c.text);
    }
}

// Parts are trimmed first and the bullet goes only between parts that are left, so a blank part
// leaves no stray separator. " Reanalyze " with OSD Analysis and no file gives "Reanalyze • OSD
// Analysis".
TEST(PipelineStageLabel, JoinsThePartsThatArePresent) {
    EXPECT_EQ(pipeline_stage_label(std::nullopt, PipelineStage::VideoAnalysis, " a.mp4 "), "Video Analysis \u2022 a.mp4");
    EXPECT_EQ(pipeline_stage_label(" Reanalyze ", PipelineStage::OsdAnalysis, std::nullopt), "Reanalyze \u2022 OSD Analysis");
    EXPECT_EQ(pipeline_stage_label("Queue", std::nullopt, "b.mp4"), "Queue \u2022 b.mp4");
    // A stage value without a label counts as absent, like the blank prefix, so nothing is left to
    // join and the result is empty.
    EXPECT_EQ(pipeline_stage_label("  ", static_cast<PipelineStage>(7), std::nullopt), "");
    EXPECT_EQ(pipeline_stage_label(std::nullopt, PipelineStage::Retaxonomizing, "  "), "Retaxonomizing");
}

// The id is matched as it stands, neither trimmed nor case-folded: a capital G or one trailing
// space already yields no class.
TEST(GeminiModelClass, ExactIdsOnly) {
    EXPECT_EQ(gemini_model_class("gemini-3.1-flash-lite"), ScanEffortMode::Fast);
    EXPECT_EQ(gemini_model_class("gemini-3.5-flash"), ScanEffortMode::Normal);
    EXPECT_EQ(gemini_model_class("gemini-3.1-pro-preview"), ScanEffortMode::Max);
    EXPECT_EQ(gemini_model_class("Gemini-3.5-flash"), std::nullopt);
    EXPECT_EQ(gemini_model_class("gemini-3.5-flash "), std::nullopt);
}

// Whitespace counts as no key. When nothing is configured, the list falls back to the chosen
// provider alone, so it is not empty; Unknown stays Unknown there but is offered Gemini's three
// modes.
TEST(ProviderChoices, FollowTheKeysThatAreSet) {
    using P = AnalysisProvider;
    // The second member is set only for TwelveLabs and the third only for Gemini; the local server
    // has neither, so its choice is the provider alone.
    const ProviderChoice fast{P::Gemini, std::nullopt, ScanEffortMode::Fast};
    const ProviderChoice normal{P::Gemini, std::nullopt, ScanEffortMode::Normal};
    const ProviderChoice max{P::Gemini, std::nullopt, ScanEffortMode::Max};
    const ProviderChoice p15{P::TwelveLabs, ScanTwelveLabsModelMode::Pegasus15, std::nullopt};
    const ProviderChoice p12{P::TwelveLabs, ScanTwelveLabsModelMode::Pegasus12, std::nullopt};
    const ProviderChoice local{P::LocalPi, std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        // Filled by position: saved Gemini key, saved TwelveLabs key, chosen provider, then the
        // names (not the values) of the environment variables holding a Gemini and a TwelveLabs
        // key, then the local server's address.
        ProviderKeys keys;
        std::vector<P> providers;
        std::vector<ProviderChoice> choices;
    } cases[] = {
        {"only a TwelveLabs key", {"  ", "tl-key", P::Gemini}, {P::TwelveLabs}, {p15, p12}},
        {"both keys", {"g-key", "tl-key", P::TwelveLabs}, {P::Gemini, P::TwelveLabs}, {fast, normal, max, p15, p12}},
        {"no keys, TwelveLabs chosen", {"", "", P::TwelveLabs}, {P::TwelveLabs}, {p15, p12}},
        {"no keys, unknown provider", {"", " ", P::Unknown}, {P::Unknown}, {fast, normal, max}},
        {"keys only in the environment", {"", "", P::Gemini, "GEMINI_API_KEY", "TWELVELABS_API_KEY"},
         {P::Gemini, P::TwelveLabs}, {fast, normal, max, p15, p12}},
        {"the local server's address alone", {"", "", P::Gemini, "", "", "http://127.0.0.1:11434"}, {P::LocalPi}, {local}},
        {"a Gemini key and the local server", {"g-key", "", P::TwelveLabs, "", "", "http://pi.lan:11434"},
         {P::Gemini, P::LocalPi}, {fast, normal, max, local}},
        {"no keys, local chosen", {"", "", P::LocalPi}, {P::LocalPi}, {local}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vectors compare element by element, so the order of the lists is checked too: Gemini,
        // TwelveLabs, then the local server.
        EXPECT_EQ(configured_providers(c.keys), c.providers);
        EXPECT_EQ(provider_choices(c.keys), c.choices);
    }
}

// The model lists offer only configured providers: a chosen provider they leave out gives way
// to the first they offer, so that the trigger names a row of its own list.
TEST(ProviderChoices, AProviderTheListsLeaveOutGivesWayToTheFirstOffered) {
    using P = AnalysisProvider;
    // Keys set in the shell that runs the tests would add providers to the lists and change which
    // one is offered first.
    orvane::testing::ScopedEnv gemini_env("GEMINI_API_KEY", std::nullopt);
    orvane::testing::ScopedEnv google_env("GOOGLE_API_KEY", std::nullopt);
    orvane::testing::ScopedEnv twelvelabs_env("TWELVELABS_API_KEY", std::nullopt);
    struct Case {
        const char* name;
        P chosen;
        std::string gemini_key;
        std::string twelvelabs_key;
        std::optional<std::string> local_url;
        // The provider expected after the call. It equals the chosen one where the list already
        // covers it, as for Unknown beside a Gemini key.
        P shown;
    } cases[] = {
        {"Gemini without a key beside the local server", P::Gemini, "", "", "http://127.0.0.1:11434", P::LocalPi},
        {"unknown, only a TwelveLabs key", P::Unknown, "", "tl-key", std::nullopt, P::TwelveLabs},
        {"Gemini with its key", P::Gemini, "g-key", "tl-key", "http://127.0.0.1:11434", P::Gemini},
        {"unknown with a Gemini key", P::Unknown, "g-key", "", std::nullopt, P::Unknown},
        {"no keys at all", P::TwelveLabs, "", "", std::nullopt, P::TwelveLabs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The local address reaches the function through the environment, not the settings, so it
        // is set anew for each row before the call.
        orvane::testing::ScopedEnv local("LOCAL_PI_BASE_URL", c.local_url);
        DesktopSettings settings;
        settings.provider = c.chosen;
        settings.gemini_api_key = c.gemini_key;
        settings.twelvelabs_api_key = c.twelvelabs_key;
        // The return value tells whether the provider was changed: true for Gemini giving way to
        // LocalPi, false for Gemini with its own key.
        EXPECT_EQ(adopt_offered_provider(settings), c.shown != c.chosen);
        EXPECT_EQ(settings.provider, c.shown);
    }
}

TEST(ProviderKeySources, SettingsFirstThenTheEnvironmentAndOneRefusalText) {
    using P = AnalysisProvider;
    struct Case {
        const char* name;
        ProviderKeys keys;
        P provider;
        ProviderKeySource source;
        // Empty unless the key comes from the environment; a saved key hides the variable even
        // when one is present.
        std::string_view variable;
        // Having no key source is not in itself a refusal: the local server's row has source None
        // and still expects no text.
        std::optional<std::string> refusal;
    } cases[] = {
        {"a saved key wins over the environment", {" g ", "", P::Gemini, "GOOGLE_API_KEY"}, P::Gemini,
         ProviderKeySource::Settings, "", std::nullopt},
        {"a blank saved key falls to the environment", {"  ", "", P::Gemini, "GOOGLE_API_KEY"}, P::Gemini,
         ProviderKeySource::Environment, "GOOGLE_API_KEY", std::nullopt},
        {"TwelveLabs from the environment", {"g", "", P::Gemini, "", "TWELVELABS_API_KEY"}, P::TwelveLabs,
         ProviderKeySource::Environment, "TWELVELABS_API_KEY", std::nullopt},
        {"TwelveLabs nowhere", {"g", "\t", P::TwelveLabs, "GEMINI_API_KEY"}, P::TwelveLabs, ProviderKeySource::None, "",
         "No TwelveLabs API key. Add one in Settings \u2192 Providers or set TWELVELABS_API_KEY."},
        {"Gemini nowhere", {"", "tl", P::Gemini}, P::Gemini, ProviderKeySource::None, "",
         "No Gemini API key. Add one in Settings \u2192 Providers or set GEMINI_API_KEY."},
        {"an unknown provider is Gemini", {"", "", P::Unknown}, P::Unknown, ProviderKeySource::None, "",
         "No Gemini API key. Add one in Settings \u2192 Providers or set GEMINI_API_KEY."},
        // The local server needs no key: without an address it still falls back to the loopback one.
        {"the local server", {"", "", P::LocalPi}, P::LocalPi, ProviderKeySource::None, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.keys.key_source(c.provider), c.source);
        EXPECT_EQ(c.keys.environment_variable(c.provider), c.variable);
        EXPECT_EQ(missing_provider_key_text(c.keys, c.provider), c.refusal);
    }
}

TEST(ProviderIds, RequestIdsAndNamesOfTheThreeProviders) {
    orvane::testing::ScopedEnv model("LOCAL_PI_MODEL", std::nullopt);
    for (const auto& [provider, id, name] : {std::tuple{AnalysisProvider::Gemini, "gemini", "Gemini"},
                                             std::tuple{AnalysisProvider::TwelveLabs, "twelvelabs", "TwelveLabs"},
                                             std::tuple{AnalysisProvider::LocalPi, "local_pi", "Local Pi"}}) {
        EXPECT_EQ(provider_request_id(provider), id);
        EXPECT_EQ(provider_of_request_id(id), provider);
        EXPECT_EQ(analysis_provider_display_name(provider), name);
    }
    // An id that is not recognised falls back to Gemini instead of failing.
    EXPECT_EQ(provider_of_request_id("openai"), AnalysisProvider::Gemini);
    EXPECT_EQ(provider_model_id(AnalysisProvider::LocalPi, {}, {}), "llava");
    // The surrounding spaces must be trimmed from the model name. This second guard on the same
    // variable is destroyed before the first, in reverse order of declaration.
    orvane::testing::ScopedEnv set("LOCAL_PI_MODEL", " qwen2.5vl ");
    EXPECT_EQ(provider_model_id(AnalysisProvider::LocalPi, {}, {}), "qwen2.5vl");
}

TEST(SleepInhibitorNames, RejectAnEmbeddedNul) {
    EXPECT_EQ(cfstring_from_str("Orvane analysis").value(), "Orvane analysis");
    // The length is given explicitly: built from the literal alone, the view would end at the NUL
    // and hold just the six characters of "Orvane".
    const auto nul = cfstring_from_str(std::string_view("Orvane\0x", 8));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "CFString value contained an interior NUL byte");
}

TEST(SelectedBucketFilterSlot, KeepsAnEqualFilterAndReplacesAnyOther) {
    std::optional<SelectedBucketFilter> slot;
    replace_selected_bucket_filter(slot, "2026-02-26", {"flip", "roll"}, {"vid-1::run-2"});
    ASSERT_TRUE(slot);
    // An equal filter leaves the stored one in place: its lists keep their storage.
    const std::string* stored_types = slot->event_types.data();
    // The contents are equal whether the filter is kept or replaced, so the test compares the
    // address of the list's storage.
    replace_selected_bucket_filter(slot, "2026-02-26", {"flip", "roll"}, {"vid-1::run-2"});
    EXPECT_EQ(slot->event_types.data(), stored_types);
    EXPECT_EQ(slot->event_types, (std::vector<std::string>{"flip", "roll"}));

    // Each call from here on differs from the filter stored by the one before in a single part
    // (order of types, video keys, bucket key), which shows that each part alone forces a
    // replacement. The calls therefore depend on their order.
    replace_selected_bucket_filter(slot, "2026-02-26", {"roll", "flip"}, {"vid-1::run-2"});
    EXPECT_EQ(slot->event_types, (std::vector<std::string>{"roll", "flip"})) << "order of event types counts";
    replace_selected_bucket_filter(slot, "2026-02-26", {"roll", "flip"}, {"vid-1::run-2", "vid-3::run-4"});
    EXPECT_EQ(slot->video_keys.size(), 2u);
    replace_selected_bucket_filter(slot, "2026-02-27", {"roll", "flip"}, {"vid-1::run-2", "vid-3::run-4"});
    EXPECT_EQ(slot->bucket_key, "2026-02-27");
}

}  // namespace
}  // namespace orvane::desktop
