// The Drone Management lists derived from groups, remembered selections, suggestions, the
// threshold and the two inputs.
#include "desktop/tools/drone_management_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

using core::filter_canonicalization::CanonicalFilterGroup;
using processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion;
using processor::filter_canonicalization::FilterCanonicalizationSuggestions;
using Names = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Braces evaluate left to right, so the id is built from name before the third element moves it
// away. The id keeps the name's case: "Apex" gives "drone_name:Apex".
CanonicalFilterGroup group(std::string name, Names aliases) {
    return {"drone_name:" + name, "drone_name", std::move(name), std::move(aliases)};
}

FilterCanonicalizationGroupSuggestion suggestion(std::string name, Names aliases, double confidence) {
    return {std::move(name), std::move(aliases), confidence, "same drone"};
}

//! The inputs of one derivation, owned.
struct Scene {
    std::vector<CanonicalFilterGroup> groups;
    Names draft;
    // Keyed by drone key, not by display name: "bolt" stands for "Bolt".
    std::map<std::string, Names> pending;
    std::optional<FilterCanonicalizationSuggestions> suggestions;
    // When this is disengaged, build() passes a null pointer, which stands for filter options that
    // are not loaded.
    std::optional<Names> raw;
    float threshold = 0.8f;
    std::string name;
    std::string filter;

    // The pointers refer to this Scene's own members, so a test can change a field and call
    // build() again to derive from the new state.
    [[nodiscard]] DroneManagementData build() const {
        DroneManagementInputs in;
        in.groups = &groups;
        in.draft_names = &draft;
        in.pending_selections = &pending;
        in.suggestions = suggestions ? &*suggestions : nullptr;
        in.raw_names = raw ? &*raw : nullptr;
        in.threshold = threshold;
        in.drone_name_text = name;
        in.filter_text = filter;
        return build_drone_management_data(in);
    }
};

// Two reductions are at work. The normal form lowercases and turns separators into spaces, so
// "Dji-O3" and "DJI_O3" both give "dji o3". The drone key also drops the separators, so those and
// "DJIO3" all give "djio3". Aliases are compared by the first, drone names by the second.
TEST(DroneManagementData, SpellingsShareANormalFormAndAllFourShareADroneKey) {
    Scene s;
    s.groups = {group("DJIO3", {"Dji-O3"})};
    s.raw = Names{"Nazgul", "dji o3", "DJI_O3", "DJIO3"};
    auto d = s.build();
    EXPECT_EQ(d.alias_owner, (std::unordered_map<std::string, std::string>{{"dji o3", "djio3"}}));
    // "DJIO3" has the normal form "djio3", which is not the stored "dji o3", so it stays
    // unassigned although its drone key equals the group's.
    EXPECT_EQ(d.unassigned_names, (Names{"DJIO3", "Nazgul"})) << "dji o3 and DJI_O3 are the stored alias";

    // A suggestion named by another spelling attaches to the drone name by its drone key.
    s.suggestions = FilterCanonicalizationSuggestions{{suggestion("dji_o3", {"DJIO3", "djio3"}, 0.9)}, {}, {}};
    s.name = "  Dji O3 ";
    d = s.build();
    EXPECT_EQ(d.suggestion_matches, (std::vector<std::optional<std::size_t>>{0}));
    EXPECT_EQ(d.suggested_additions.at(0), (Names{"DJIO3"})) << "equal ignoring ASCII case is one addition";
    EXPECT_DOUBLE_EQ(d.suggested_confidence.at(0), 0.9);
    EXPECT_EQ(d.draft_key, "djio3");
    EXPECT_EQ(d.draft_group, std::optional<std::size_t>(0));
    EXPECT_EQ(d.draft_list, (Names{"DJIO3"})) << "auto-selected from the detected names";
    EXPECT_EQ(d.unassigned_names, (Names{"Nazgul"}));
    EXPECT_EQ(d.drone_count, 1u);
    EXPECT_EQ(d.assigned_name_count, 1u) << "additions are not counted";
}

TEST(DroneManagementData, AnEmptyDroneKeyMatchesNoTextButItsAliasesStillBelongToIt) {
    Scene s;
    s.groups = {group("\u00e9\u00e9", {"x1"})};
    s.suggestions = FilterCanonicalizationSuggestions{{suggestion("???", {"X1", "y2"}, 0.95)}, {}, {}};
    s.raw = Names{"x1", "y2"};
    s.name = "--";
    const auto d = s.build();
    // at() also proves that the entry exists: an empty owner is a real claim, not a missing one.
    EXPECT_EQ(d.alias_owner.at("x1"), "");
    EXPECT_EQ(d.draft_key, "");
    EXPECT_FALSE(d.draft_group);
    EXPECT_TRUE(d.draft_suggestion_confidence.empty());
    EXPECT_EQ(d.suggestion_matches[0], std::optional<std::size_t>(0)) << "through the stored alias";
    EXPECT_EQ(d.suggested_additions.at(0), (Names{"X1", "y2"})) << "its own alias is still added";
    EXPECT_TRUE(d.unassigned_names.empty());
}

TEST(DroneManagementData, TheFirstClaimOwnsAndOtherOwnersKeepTheirNames) {
    Scene s;
    s.groups = {group("Apex", {"shared", "a1"}), group("Bolt", {"Shared", "b1"})};
    // Claims run in order. Apex takes shared and a1, Bolt's remembered selection then gets only
    // fresh, and ghost, which has no group, gets g1 because fresh is already taken.
    s.pending = {{"bolt", {"a1", "fresh"}}, {"ghost", {"fresh", "g1"}}};
    s.suggestions = FilterCanonicalizationSuggestions{
        {suggestion("bolt", {"g1", "new one"}, 0.9), suggestion("Cine", {"c1"}, 0.5)}, {}, {}};
    s.raw = Names{"a1", "b1", "c1", "fresh", "g1", "new one", "other", "shared"};
    s.name = "Bolt";
    const auto d = s.build();
    EXPECT_EQ(d.alias_owner.at("shared"), "apex");
    EXPECT_EQ(d.alias_owner.at("a1"), "apex") << "the pending selection comes second";
    EXPECT_EQ(d.alias_owner.at("fresh"), "bolt") << "drone names before the other pending entries";
    EXPECT_EQ(d.alias_owner.at("g1"), "ghost");
    EXPECT_FALSE(d.alias_owner.contains("b1")) << "Bolt's pending selection replaces its aliases";
    EXPECT_EQ(d.suggestion_matches[0], std::optional<std::size_t>(1));
    EXPECT_EQ(d.suggested_additions.at(1), (Names{"new one"})) << "g1 belongs to another drone";
    EXPECT_EQ(d.draft_suggestion_confidence, (std::unordered_map<std::string, double>{{"new one", 0.9}}));
    EXPECT_EQ(d.draft_list, (Names{"new one"}));
    // b1 is Bolt's stored alias but not its selection; c1's unmatched group stays below 0.8.
    EXPECT_EQ(d.unassigned_names, (Names{"b1", "c1", "other"}));
    EXPECT_EQ(d.assigned_name_count, 4u);
}

// The float threshold is widened to double; the confidence is not narrowed. Narrowing 0.8 would
// make it equal to 0.8f and let it pass.
TEST(DroneManagementData, ConfidenceReachesTheSinglePrecisionThresholdAndNaNNever) {
    EXPECT_FALSE(reaches_threshold(0.8, 0.8f)) << "0.8f widens to 0.800000011920929";
    EXPECT_TRUE(reaches_threshold(0.81, 0.8f));
    // 0.5 is exact in both types, so this pins that equality counts as reaching the threshold.
    EXPECT_TRUE(reaches_threshold(0.5, 0.5f));
    EXPECT_FALSE(reaches_threshold(kNaN, 0.0f));

    struct Case {
        std::vector<double> confidences;  // suggestion groups naming the same drone
        bool assigned;
        double shown;
    };
    // With several suggestion groups for one drone the highest confidence counts, and a NaN loses
    // to a number whether it comes first or second. A lone NaN is still shown but assigns nothing.
    const Case cases[] = {
        {{0.8}, false, 0.8},
        {{0.81}, true, 0.81},
        {{kNaN}, false, kNaN},
        {{kNaN, 0.85}, true, 0.85},
        {{0.85, kNaN}, true, 0.85},
        {{0.3, 0.82}, true, 0.82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.confidences));
        Scene s;
        s.groups = {group("Apex", {"apex"})};
        s.suggestions.emplace();
        for (const double conf : c.confidences) s.suggestions->groups.push_back(suggestion("Apex", {"apex 5"}, conf));
        s.raw = Names{"apex 5"};
        s.name = "apex";
        const auto d = s.build();
        const double shown = d.suggested_confidence.at(0);
        if (std::isnan(c.shown)) {
            EXPECT_TRUE(std::isnan(shown));
        } else {
            EXPECT_DOUBLE_EQ(shown, c.shown);
        }
        EXPECT_EQ(d.unassigned_names.empty(), c.assigned);
        EXPECT_EQ(d.draft_list.size(), c.assigned ? 1u : 0u) << "auto-selected only at the threshold";
    }

    // An unmatched suggestion counts its names as assigned once it reaches the threshold.
    for (const double conf : {0.8, 0.81}) {
        Scene s;
        s.suggestions = FilterCanonicalizationSuggestions{{suggestion("Zed", {"zed cam"}, conf)}, {}, {}};
        s.raw = Names{"zed cam"};
        // For 0.8 the widened threshold is slightly higher, so "zed cam" remains unassigned; 0.81
        // assigns it even though no group is named Zed.
        EXPECT_EQ(s.build().unassigned_names.empty(), conf > 0.8) << conf;
    }
}

TEST(DroneManagementData, TheFilterMatchesTheLowercasedRawNameAndTheSortIsStable) {
    struct Case {
        const char* filter;
        Names expected;
    };
    // The filter is trimmed and lowercased, but separators stay: "dji o3" finds "dji o3 air" and
    // not "DJI_O3". In the unfiltered order a space sorts before an underscore, which puts "dji o3
    // air" ahead of "DJI_O3".
    const Case cases[] = {
        {"", {"Caddx", "dji o3 air", "DJI_O3"}},
        {" O3 ", {"dji o3 air", "DJI_O3"}},
        {"dji o3", {"dji o3 air"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        Scene s;
        s.raw = Names{"DJI_O3", "dji o3 air", "Caddx"};
        s.filter = c.filter;
        EXPECT_EQ(s.build().unassigned_names, c.expected) << '"' << c.filter << '"';
    }

    // Suggested names for the editor come first, by confidence; ties keep the input order.
    Scene s;
    // Both suggestions reduce to the key "cee". d appears in each and takes the higher 0.6, so it
    // precedes c at 0.5. The other names sort by lowercase, and equal ones keep their input order,
    // giving a before A and b before B.
    s.suggestions = FilterCanonicalizationSuggestions{{suggestion("Cee", {"c", "d"}, 0.5), suggestion("cee", {"d"}, 0.6)}, {}, {}};
    s.raw = Names{"b", "d", "B", "a", "c", "A"};
    s.name = "CEE";
    const auto d = s.build();
    EXPECT_TRUE(d.draft_list.empty()) << "below the threshold nothing is selected";
    EXPECT_EQ(d.unassigned_names, (Names{"d", "c", "a", "A", "b", "B"}));
}

TEST(DroneManagementData, NamesWithoutANormalFormTakePartInNothing) {
    Scene s;
    s.groups = {group("Apex", {"__", "apex"})};
    s.draft = {"--", "apex", "Apex"};
    s.raw = Names{"  ", "_-_", "apex"};
    auto d = s.build();
    EXPECT_EQ(d.alias_owner.size(), 1u);
    EXPECT_EQ(d.draft_list, (Names{"apex"})) << "blank names dropped, one entry per normal form";
    EXPECT_TRUE(d.unassigned_names.empty());
    // The count is the size of the list, so "__" is included although it owns nothing.
    EXPECT_EQ(d.assigned_name_count, 2u) << "the stored list as it stands";

    s.raw.reset();
    d = s.build();
    EXPECT_TRUE(d.unassigned_names.empty()) << "no filter options loaded";
    EXPECT_EQ(d.drone_count, 1u);
}

}  // namespace
}  // namespace orvane::desktop
