#include "processor/analytics/event_taxonomy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::processor::analytics {
namespace {

TEST(ClosedVocabulary, HoldsFiftyFourDistinctDescribedKeysInOrder) {
    const auto keys = closed_event_keys();
    ASSERT_EQ(keys.size(), 54u);
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 54u);
    for (const auto& definition : closed_event_definitions()) {
        SCOPED_TRACE(definition.key);
        EXPECT_FALSE(definition.key.empty());
        EXPECT_EQ(definition.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
        EXPECT_TRUE(definition.description.ends_with("."));
        EXPECT_EQ(default_event_definition_description(definition.key), definition.description);
    }
    EXPECT_EQ(keys[0], "flip");
    EXPECT_EQ(keys[1], "roll");
    EXPECT_EQ(keys[2], "barrel_roll");
    EXPECT_EQ(keys[22], "proximity_power_loop");
    EXPECT_EQ(keys[42], "spin_through_gap");
    EXPECT_EQ(keys[50], "knife_edge");
    EXPECT_EQ(keys[51], "reverse_knife_edge");
    EXPECT_EQ(keys[52], "double_dutch");
    EXPECT_EQ(keys[53], "proximity_flying");
    EXPECT_EQ(closed_event_key_list(), std::vector<std::string>(keys.begin(), keys.end()));
}

TEST(ClosedVocabulary, DescriptionOnlyForExactKeys) {
    for (const char* text : {"Flip", "power loop", "power-loop", "immelmann", "scenery", "", " flip"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(default_event_definition_description(text).has_value());
        EXPECT_FALSE(is_closed_event_key(text));
    }
    EXPECT_EQ(default_event_definition_description("immelman"),
              "Begin a power loop, then at the peak execute a fast 180-degree roll to complete the direction change.");
}

TEST(ClosedVocabulary, DisplayNameReplacesUnderscores) {
    EXPECT_EQ(closed_event_display_name("proximity_power_loop"), "proximity power loop");
    EXPECT_EQ(closed_event_display_name("figure_8"), "figure 8");
    EXPECT_EQ(closed_event_display_name("flip"), "flip");
}

}  // namespace
}  // namespace orvane::processor::analytics
