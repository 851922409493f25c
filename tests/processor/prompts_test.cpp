/*
 * Pins the exact wording and order of the built-in prompt texts and the rules for choosing,
 * trimming and joining stored ones. The text tests cut lists out of a prompt and compare them with
 * the event taxonomy or with literals, so editing a prompt means editing the matching expectation.
 * The lookup tests pass small in-memory maps by pointer, where a null pointer stands for having no
 * map. Each test builds its own data, so they can run in any order.
 */
#include "processor/prompts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processor/analytics/event_taxonomy.hpp"

namespace orvane::processor::prompts {
namespace {

// The comma-separated list on the line after `heading` in `text`.
std::vector<std::string> list_after(std::string_view text, std::string_view heading) {
    auto start = text.find(heading);
    // A reworded heading yields an empty list, so the caller's comparison fails instead of reading
    // unrelated text.
    if (start == std::string_view::npos) return {};
    // The search begins at the heading's first character, so any text after it on the same line,
    // such as a colon, is skipped.
    start = text.find('\n', start) + 1;
    // When the list is the last line, the second find returns npos and substr clips the huge count
    // to the end of the text.
    std::string_view line = text.substr(start, text.find('\n', start) - start);
    std::vector<std::string> items;
    size_t pos = 0;
    // For "a, b" the size is 4: pos goes 0, 3, then 6, which ends the loop after the last item. An
    // empty line still gives one empty string, because 0 <= 0.
    while (pos <= line.size()) {
        size_t comma = line.find(", ", pos);
        if (comma == std::string_view::npos) comma = line.size();
        items.emplace_back(line.substr(pos, comma - pos));
        pos = comma + 2;
    }
    return items;
}

TEST(Prompts, StructuredInstructionsListTheWholeClosedVocabularyInOrder) {
    auto listed = list_after(STRUCTURED_OUTPUT_INSTRUCTIONS, "Closed event list for closed_events.event_key");
    auto keys = analytics::closed_event_keys();
    EXPECT_EQ(listed, std::vector<std::string>(keys.begin(), keys.end()));
    // The equality above would still hold if a key were added to or dropped from both sides; the
    // fixed count makes such a change deliberate.
    EXPECT_EQ(listed.size(), 54u);

    auto objects = list_after(STRUCTURED_OUTPUT_INSTRUCTIONS, "Default object list for objects.object_key");
    EXPECT_EQ(objects, (std::vector<std::string>{"cat", "white car", "highway", "hill", "in house", "woman", "kid",
                                                 "basketball", "swimming pool", "big tree"}));
    EXPECT_TRUE(STRUCTURED_OUTPUT_INSTRUCTIONS.starts_with("Return JSON only (no markdown fences) with this shape:"));
    EXPECT_NE(STRUCTURED_OUTPUT_INSTRUCTIONS.find("Include all notable timeline events; do not skip state changes."),
              std::string_view::npos);
}

TEST(Prompts, BuiltInTextsCarryTheirFixedLists) {
    auto map = default_prompt_map();
    // Stops the test here on a wrong count. The four keys read below are then the whole map.
    ASSERT_EQ(map.size(), 4u);
    const std::string& event = map.at("gemini_video_event_prompt");
    // Both event slots must hold identical text, so the phrase checks on one cover the other.
    EXPECT_EQ(map.at("local_pi_event_flow_prompt"), event);
    EXPECT_NE(event.find("gap_flying, immelman, power_loop, climb, figure_8, s_turns, maddy_flip, dive"),
              std::string::npos);
    EXPECT_NE(event.find("proximity_flying, precision_flying, low_altitude_hover, dash, roll, flip, orbit, or lines"),
              std::string::npos);
    const std::string& osd = map.at("osd_prompt");
    EXPECT_NE(osd.find("drone_name, rssi, link_quality, vtx_reception, vtx_type, flight_mode, drone_battery_level, "
                       "goggles_battery_level, throttle_level, temperature"),
              std::string::npos);
    EXPECT_NE(osd.find("analog, digital_dji, digital_walksnail, digitil_hdzero, action_camera"), std::string::npos);
    EXPECT_TRUE(map.at("user_rules").starts_with("Immelman-first correction layer from supervised experiment 062:"));

    auto slots = builtin_prompt_slots();
    // Must be fatal, since indexing past the end of the slots below would be undefined behaviour.
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[0].title, "Gemini video event prompt");
    EXPECT_EQ(slots[1].title, "Local PI event prompt");
    EXPECT_EQ(slots[2].title, "OSD prompt");
    EXPECT_EQ(slots[3].title, "User rules");
}

TEST(Prompts, LookupTrimsAndTreatsBlankAsMissing) {
    PromptMap map = {{"osd_prompt", "  \n "}, {"osd_metadata_prompt_specific", "  Read the top bar. \n"}};
    // A slot holding only whitespace reads the same as an absent key.
    EXPECT_EQ(lookup_prompt_slot_text("osd_prompt", &map), std::nullopt);
    EXPECT_EQ(lookup_prompt_slot_text("osd_metadata_prompt_specific", &map), "Read the top bar.");
    EXPECT_EQ(lookup_prompt_slot_text("missing", &map), std::nullopt);
    EXPECT_EQ(lookup_prompt_slot_text("osd_prompt", nullptr), std::nullopt);
    PromptMap empty;
    EXPECT_EQ(lookup_prompt_slot_text("osd_prompt", &empty), std::nullopt);

    EXPECT_EQ(resolve_osd_prompt_override(&map), "Read the top bar.");
    map["osd_sidecar_text_prompt"] = "sidecar";
    // With the specific slot gone, the override has to come from the sidecar slot.
    map.erase("osd_metadata_prompt_specific");
    EXPECT_EQ(resolve_osd_prompt_override(&map), "sidecar");
    EXPECT_EQ(resolve_osd_prompt_override(nullptr), std::nullopt);
    // An explicit text wins over the map, which still holds "sidecar" here.
    EXPECT_EQ(resolve_osd_prompt_text(std::string("given"), &map), "given");
    EXPECT_EQ(resolve_osd_prompt_text(std::nullopt, &map), "sidecar");
}

TEST(Prompts, EffectiveValueFallsBackToTheBuiltInDefault) {
    auto defaults = default_prompt_map();
    EXPECT_EQ(effective_prompt_value("gemini_video_event_prompt", nullptr), defaults.at("gemini_video_event_prompt"));
    // This key has no built-in default, so the result is an empty string rather than an error.
    EXPECT_EQ(effective_prompt_value("osd_metadata_prompt_generic", nullptr), "");
    PromptMap map = {{"gemini_video_event_prompt", "  Custom.  "}, {"osd_prompt", " "}};
    EXPECT_EQ(effective_prompt_value("gemini_video_event_prompt", &map), "Custom.");
    // The blank stored value does not hide the default.
    EXPECT_EQ(effective_prompt_value("osd_prompt", &map), defaults.at("osd_prompt"));
}

TEST(Prompts, UserRulesJoinBuiltInAndStoredText) {
    std::string builtin = default_prompt_map().at("user_rules");
    PromptMap map = {{"user_rules", "  Prefer dive for drops. "}};
    // Stored rules extend the built-in ones instead of replacing them, trimmed and set off by a
    // blank line.
    EXPECT_EQ(effective_user_rules_text(&map), builtin + "\n\nPrefer dive for drops.");
    EXPECT_EQ(effective_user_rules_text(nullptr), builtin);
    // The store's map carries the built-in text in the slot when nothing is stored.
    auto stored = builtin_prompt_store().load_effective_prompt_map_best_effort(std::nullopt, std::nullopt);
    EXPECT_EQ(stored, default_prompt_map());
    // The stored text is appended without comparing it to the built-in, so a map filled with
    // defaults yields the rules twice.
    EXPECT_EQ(effective_user_rules_text(&stored), builtin + "\n\n" + builtin);
}

TEST(Prompts, AppendedBlocks) {
    EXPECT_EQ(append_user_rules_block("Prompt", std::string("  rule one\n")), "Prompt\n\nUser rules:\nrule one");
    // Blank rules add no heading either, leaving the prompt unchanged.
    EXPECT_EQ(append_user_rules_block("Prompt", std::string(" \n\t")), "Prompt");
    EXPECT_EQ(append_user_rules_block("Prompt", std::nullopt), "Prompt");

    // Absent parts lose their whole bullet, and the remaining ones keep their own labels.
    EXPECT_EQ(build_reanalysis_guidance_block(std::nullopt, std::string(" two "), std::nullopt),
              "Reanalysis guidance:\n- What to expect: two");
    EXPECT_EQ(build_reanalysis_guidance_block(std::string("a"), std::string("b"), std::string("c")),
              "Reanalysis guidance:\n- What was wrong: a\n- What to expect: b\n- Rules and hints: c");
    // With no usable part there is no block at all, not a lone heading.
    EXPECT_EQ(build_reanalysis_guidance_block(std::string(" "), std::nullopt, std::string("\n")), std::nullopt);

    EXPECT_EQ(load_osd_guidelines(std::string("  \n \n")), std::nullopt);
    EXPECT_EQ(load_osd_guidelines(std::string("  vtx: hdzero since 2024-01 \n")), "vtx: hdzero since 2024-01");
    EXPECT_EQ(load_osd_guidelines(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace orvane::processor::prompts
