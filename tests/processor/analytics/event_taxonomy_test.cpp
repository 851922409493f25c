/*
 * Checks the fixed vocabulary of trick keys and the routes that lead from loose text to it.
 * `canonicalize_closed_event_key` handles short labels, trying the exact key before aliases and
 * phrases, while `derive_strict_closed_event_key_from_text` searches sentences by an ordered set
 * of rules. The timeline and event tests show such matches turned into `ClosedEventRecord` values
 * with their time, description and confidence. The remaining tests cover clock times and the open
 * set of event words, whose normalising rules differ from those for match text.
 */
#include "processor/analytics/event_taxonomy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvane::processor::analytics {
namespace {

TEST(ClosedVocabulary, HoldsFiftyFourDistinctDescribedKeysInOrder) {
    const auto keys = closed_event_keys();
    ASSERT_EQ(keys.size(), 54u);
    // A set drops duplicates, so an equal size means that no key occurs twice.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 54u);
    for (const auto& definition : closed_event_definitions()) {
        SCOPED_TRACE(definition.key);
        EXPECT_FALSE(definition.key.empty());
        EXPECT_EQ(definition.key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
        EXPECT_TRUE(definition.description.ends_with("."));
        // Ties the lookup to the table: each key must return the description stored beside it.
        EXPECT_EQ(default_event_definition_description(definition.key), definition.description);
    }
    // Sample positions along the list; a key inserted or moved before one of them shifts it and
    // fails here.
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
    // The lookup does no normalising, so case, spaces, hyphens and a leading blank all miss.
    // `immelmann` misses too, because the key is spelled with a single final n; text like this has
    // to be canonicalised first.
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

using Key = std::optional<std::string>;

TEST(MatchText, TrimsLowersAndCollapses) {
    // The apostrophe and the hyphen each become a space, and the ideographic space U+3000 is
    // trimmed like an ordinary one.
    EXPECT_EQ(normalize_match_text("  Rubik's-Cube \u3000"), "rubik s cube");
    EXPECT_EQ(normalize_match_text("figure_8"), "figure 8");
    // Text made only of separators ends up empty, which is why the same input yields no key in the
    // next test.
    EXPECT_EQ(normalize_match_text("_-_"), "");
    EXPECT_EQ(normalize_match_text("\xC3\x89T\xC3\x89  Loop"), "\xC3\x89t\xC3\x89 loop");  // only ASCII is lowered
}

TEST(CanonicalKey, AcceptsKeySpellingsAliasesAndPhrases) {
    // `Immelmann` and `High-Altitude` reach keys with a different spelling, and `matty flip trick`
    // matches although it has an extra word. Blank input and words outside the vocabulary give no
    // key instead of a default.
    struct Case {
        const char* input;
        Key want;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"_-_", std::nullopt},
        {"scenery", std::nullopt},
        {"hovering", std::nullopt},
        {"High-Altitude", "climb"},
        {"Immelmann", "immelman"},
        {"building dive", "bando_dive"},
        {"Flying through gaps", "gap_flying"},
        {"Figure 8", "figure_8"},
        {"Matty Flip", "matty_flip"},
        {"matty-flip", "matty_flip"},
        {"MATTY_FLIP", "matty_flip"},
        {"matty flip trick", "matty_flip"},
        {"s_turns", "s_turns"},
        {"U-Turn", "u_turn"},
        {"proximity_power_loop", "proximity_power_loop"},
        // The exact key wins over the phrase table ("power loop" would come first there).
        {"power_flip", "power_flip"},
        {"spin through gap", "spin_through_gap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(canonicalize_closed_event_key(c.input), c.want);
    }
}

TEST(CanonicalKey, EveryVocabularyKeyMapsToItself) {
    for (std::string_view key : closed_event_keys()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(canonicalize_closed_event_key(key), std::string(key));
        // The display form must lead back to the same key. A new alias or phrase that captures
        // part of a longer name would break this for names such as `proximity power loop`.
        EXPECT_EQ(canonicalize_closed_event_key(closed_event_display_name(key)), std::string(key));
    }
}

TEST(StrictKey, FollowsRulePrecedence) {
    // Specific names have to be tried before the shorter ones they contain: `reverse wall ride`
    // before `wall ride`, and `proximity power loop` before both `power loop` and plain proximity.
    // `Spin through gap` even precedes the gap checks, since it contains `through gap` itself.
    // `controlled` yields `roll` because its letters contain that word.
    struct Case {
        const char* input;
        Key want;
    } cases[] = {
        {"Spin through gap", "spin_through_gap"},
        {"power loop through the gap", "gap_flying"},  // gap checks come before the table
        {"through gate", "gap_flying"},
        {"threading a hoop", "gap_flying"},
        {"fake power loop", "maverick"},
        {"fake-out power loop", "maverick"},
        {"power loop fake out", "maverick"},
        {"proximity power loop", "proximity_power_loop"},
        {"PowerLoop", "power_loop"},
        {"power loop with a flip", "power_loop"},  // earlier row beats "flip"
        {"a flip then a roll", "flip"},
        {"controlled descent", "roll"},  // substring inside a word
        {"Immelmann turn", "immelman"},
        {"maverik", "maverick"},
        {"reverse wall ride", "reverse_wall_ride"},
        {"wall ride", "wall_ride"},
        {"yaw split-s", "yaw_split_s"},
        {"reverse split s", "reverse_split_s"},
        {"Rubik's cube", "rubiks_cube"},
        {"cubik's rube", "cubiks_rube"},
        {"figure eight", "figure_8"},
        {"inverted yaw spin", "inverted_yaw_spin"},
        {"s-turn", "s_turns"},
        {"stall turn", "stall_turn"},
        {"stall", "stall"},
        {"proximity pass", "proximity_flying"},
        {"dive", "dive"},
        {"bando dive", "bando_dive"},
        {"close proximity", "proximity_flying"},
        {"precision", "precision_flying"},
        {"gaining altitude", "climb"},
        {"pulling up hard", "climb"},
        {"ascending", "climb"},
        {"hovering", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(derive_strict_closed_event_key_from_text(c.input), c.want);
    }
}

TEST(TimeSeconds, ReadsTwoOrThreeDecimalParts) {
    // Parts are not limited to 59: 99:99 is 99 * 60 + 99 = 6039. With three parts, 1:02:03.5 is
    // 3600 + 120 + 3.5 = 3723.5. A minus sign belongs to its own part, so -1:30 is -60 + 30 = -30.
    // Outer spaces are trimmed, but a space inside a part makes the text invalid.
    struct Case {
        const char* input;
        std::optional<double> want;
    } cases[] = {
        {" 01:30 ", 90.0},    {"99:99", 6039.0},       {"1:02:03.5", 3723.5}, {"-1:30", -30.0},
        {"0:1e1", 10.0},      {"12", std::nullopt},    {"1:2:3:4", std::nullopt},
        {"12:", std::nullopt}, {" 1: 30", std::nullopt}, {"a:b", std::nullopt}, {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_time_seconds(c.input), c.want);
    }
}

TEST(TimelineLine, SplitsLeadingClockTime) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    // Bullets and brackets around the time are removed along with a colon or comma right after it,
    // but a dash standing apart after the time stays in the text. A time with nothing behind it
    // gives an empty text, which differs from no match.
    struct Case {
        const char* input;
        Pair want;
    } cases[] = {
        {"00:12 flip", Pair{{"00:12", "flip"}}},
        {"[00:12] flip", Pair{{"00:12", "flip"}}},
        {"00:12: flip", Pair{{"00:12", "flip"}}},
        {"- 00:12 flip over the tree", Pair{{"00:12", "flip over the tree"}}},
        {"00:12 - flip", Pair{{"00:12", "- flip"}}},
        {"* 01:02:03, landed", Pair{{"01:02:03", "landed"}}},
        {"00:12", Pair{{"00:12", ""}}},
        {"**00:12** flip", std::nullopt},  // trailing asterisks stay on the token
        {"flip at 00:12", std::nullopt},
        {"*-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(split_timeline_line(c.input), c.want);
    }
}

TEST(TimelineText, MapsEachLineThatNamesATrick) {
    const auto events = derive_canonical_closed_events_from_timeline_text(
        "00:05 - stall turn\r\n\n[00:09] wall ride\nno time here, just a dive\n00:12\n");
    // The blank line and the lone 00:12 name no trick and leave no record. A line without a time
    // is still searched and keeps its full text. Plain text carries no confidence, so it is 0.
    const std::vector<ClosedEventRecord> want{
        {"stall_turn", "00:05", "- stall turn", 0.0},
        {"wall_ride", "00:09", "wall ride", 0.0},
        {"dive", std::nullopt, "no time here, just a dive", 0.0},
    };
    EXPECT_EQ(events, want);
    EXPECT_TRUE(derive_canonical_closed_events_from_timeline_text("").empty());
}

TEST(ClosedEventsFromEvents, MatchesTypeKindDescriptionAndNotes) {
    // Type and description disagree here. The result is `power_loop`, so the type does not win
    // merely by being a valid key.
    EventRecord loop{"power_flip", "power_flip", "00:04", "Big power loop over the tree", {}, 0.8, std::nullopt, std::nullopt};
    EventRecord hover{"other", "other", std::nullopt, "hovering in place", {}, 0.5, std::nullopt, std::nullopt};
    // Differs from `hover` only in its notes, so the `roll` below can come from nowhere else. The
    // record still shows the description, not the notes.
    EventRecord hover_with_notes = hover;
    hover_with_notes.notes = "ended with a roll";
    EventRecord upper{"OTHER", "other", "00:10", "\xC3\x89PIC MATTY FLIP", {}, 0.3, std::nullopt, std::nullopt};

    // Four events go in and three come out: plain `hover` matches no trick and is dropped.
    const auto closed = derive_closed_events_from_events({loop, hover, hover_with_notes, upper});
    const std::vector<ClosedEventRecord> want{
        {"power_loop", "00:04", "Big power loop over the tree", 0.8},
        {"roll", std::nullopt, "hovering in place", 0.5},
        {"matty_flip", "00:10", "\xC3\x89PIC MATTY FLIP", 0.3},
    };
    EXPECT_EQ(closed, want);
}

TEST(EventWords, NormaliseTypeKindAndTag) {
    // Type and kind keep outer spaces as underscores, while a tag is trimmed. This is why ` Drone
    // Armed ` no longer maps to the kind `arm`, though its tag is still `drone_armed`. Empty input
    // becomes `other` for type and kind but stays empty as a tag. Accented capitals are lowered
    // here, unlike in `normalize_match_text`.
    struct Case {
        const char* input;
        const char* type;
        const char* kind;
        const char* tag;
    } cases[] = {
        {"Power Loop", "power_loop", "power_loop", "power_loop"},
        {"", "other", "other", ""},
        {"Under-Table", "passing_under", "passing_under", "passing_under"},
        {"under chair", "passing_under", "passing_under", "passing_under"},
        {"Drone-Armed", "drone_armed", "arm", "drone_armed"},
        {" Drone Armed ", "_drone_armed_", "_drone_armed_", "drone_armed"},
        {"overlay_disarmed", "overlay_disarmed", "disarm", "overlay_disarmed"},
        {"Camera Pan", "camera_pan", "camera_motion", "camera_pan"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"   ", "___", "___", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_event_type(c.input), c.type);
        EXPECT_EQ(normalize_event_kind(c.input), c.kind);
        EXPECT_EQ(normalize_event_tag(c.input), c.tag);
    }
}

}  // namespace
}  // namespace orvane::processor::analytics
