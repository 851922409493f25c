#include "desktop/scan/scan_texts.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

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
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(scan_status_text(static_cast<ScanRunState>(c.state), 3, 10, c.detail), c.text);
    }
}

TEST(PipelineStageLabel, JoinsThePartsThatArePresent) {
    EXPECT_EQ(pipeline_stage_label(std::nullopt, PipelineStage::VideoAnalysis, " a.mp4 "), "Video Analysis \u2022 a.mp4");
    EXPECT_EQ(pipeline_stage_label(" Reanalyze ", PipelineStage::OsdAnalysis, std::nullopt), "Reanalyze \u2022 OSD Analysis");
    EXPECT_EQ(pipeline_stage_label("Queue", std::nullopt, "b.mp4"), "Queue \u2022 b.mp4");
    EXPECT_EQ(pipeline_stage_label("  ", static_cast<PipelineStage>(7), std::nullopt), "");
    EXPECT_EQ(pipeline_stage_label(std::nullopt, PipelineStage::Retaxonomizing, "  "), "Retaxonomizing");
}

TEST(GeminiModelClass, ExactIdsOnly) {
    EXPECT_EQ(gemini_model_class("gemini-3.1-flash-lite"), ScanEffortMode::Fast);
    EXPECT_EQ(gemini_model_class("gemini-3.5-flash"), ScanEffortMode::Normal);
    EXPECT_EQ(gemini_model_class("gemini-3.1-pro-preview"), ScanEffortMode::Max);
    EXPECT_EQ(gemini_model_class("Gemini-3.5-flash"), std::nullopt);
    EXPECT_EQ(gemini_model_class("gemini-3.5-flash "), std::nullopt);
}

TEST(ProviderChoices, FollowTheKeysThatAreSet) {
    using P = AnalysisProvider;
    const ProviderChoice fast{P::Gemini, std::nullopt, ScanEffortMode::Fast};
    const ProviderChoice normal{P::Gemini, std::nullopt, ScanEffortMode::Normal};
    const ProviderChoice max{P::Gemini, std::nullopt, ScanEffortMode::Max};
    const ProviderChoice p15{P::TwelveLabs, ScanTwelveLabsModelMode::Pegasus15, std::nullopt};
    const ProviderChoice p12{P::TwelveLabs, ScanTwelveLabsModelMode::Pegasus12, std::nullopt};
    struct Case {
        const char* name;
        ProviderKeys keys;
        std::vector<P> providers;
        std::vector<ProviderChoice> choices;
    } cases[] = {
        {"only a TwelveLabs key", {"  ", "tl-key", P::Gemini}, {P::TwelveLabs}, {p15, p12}},
        {"both keys", {"g-key", "tl-key", P::TwelveLabs}, {P::Gemini, P::TwelveLabs}, {fast, normal, max, p15, p12}},
        {"no keys, TwelveLabs chosen", {"", "", P::TwelveLabs}, {P::TwelveLabs}, {p15, p12}},
        {"no keys, unknown provider", {"", " ", P::Unknown}, {P::Unknown}, {fast, normal, max}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(configured_providers(c.keys), c.providers);
        EXPECT_EQ(provider_choices(c.keys), c.choices);
    }
}

TEST(SleepInhibitorNames, RejectAnEmbeddedNul) {
    EXPECT_EQ(cfstring_from_str("Orvane analysis").value(), "Orvane analysis");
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
    replace_selected_bucket_filter(slot, "2026-02-26", {"flip", "roll"}, {"vid-1::run-2"});
    EXPECT_EQ(slot->event_types.data(), stored_types);
    EXPECT_EQ(slot->event_types, (std::vector<std::string>{"flip", "roll"}));

    replace_selected_bucket_filter(slot, "2026-02-26", {"roll", "flip"}, {"vid-1::run-2"});
    EXPECT_EQ(slot->event_types, (std::vector<std::string>{"roll", "flip"})) << "order of event types counts";
    replace_selected_bucket_filter(slot, "2026-02-26", {"roll", "flip"}, {"vid-1::run-2", "vid-3::run-4"});
    EXPECT_EQ(slot->video_keys.size(), 2u);
    replace_selected_bucket_filter(slot, "2026-02-27", {"roll", "flip"}, {"vid-1::run-2", "vid-3::run-4"});
    EXPECT_EQ(slot->bucket_key, "2026-02-27");
}

}  // namespace
}  // namespace orvane::desktop
