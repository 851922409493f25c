/*
 * Checks palette lookup in three ways: sampled colours against expected HSL values, the ordering
 * of the full table, and the fallback for unknown keys. The ordering test takes its scales and
 * shades from the palette's own lists, so it visits all 22 by 11 combinations.
 */
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::widgets {
namespace {

TEST(Palette, ShadesMatchTheirHexValues) {
    struct Case {
        const char* scale;
        int shade;
        float h_deg, s, l;
    };
    const Case cases[] = {
        {"neutral", 50, 0, 0, 0.98f},         {"neutral", 500, 0, 0, 0.451f},
        {"neutral", 900, 0, 0, 0.09f},        {"blue", 50, 213.8f, 1.0f, 0.969f},
        {"blue", 500, 217.2f, 0.912f, 0.598f}, {"blue", 600, 221.2f, 0.832f, 0.533f},
        {"red", 100, 0, 0.933f, 0.941f},      {"red", 600, 0, 0.722f, 0.506f},
    };
    for (const Case& c : cases) {
        const ui::Hsla v = palette_color(c.scale, c.shade);
        // Hue is stored as a fraction of a full turn and scaled to degrees here: 217.2 degrees is
        // about 0.603.
        EXPECT_NEAR(v.h * 360, c.h_deg, 0.1) << c.scale << " " << c.shade;
        EXPECT_NEAR(v.s, c.s, 0.002) << c.scale << " " << c.shade;
        EXPECT_NEAR(v.l, c.l, 0.002) << c.scale << " " << c.shade;
        EXPECT_EQ(v.a, 1.0f);
    }
}

TEST(Palette, EveryScaleHasElevenDistinctShadesGettingDarker) {
    ASSERT_EQ(palette_scales().size(), 22u);
    ASSERT_EQ(palette_shades().size(), 11u);
    for (std::string_view scale : palette_scales()) {
        // Starts above the highest lightness, 1, so the first shade passes. The strict comparison
        // then rejects equal neighbours as well as lighter ones.
        float previous = 2;
        for (int shade : palette_shades()) {
            const ui::Hsla c = palette_color(scale, shade);
            EXPECT_LT(c.l, previous) << scale << " " << shade;
            previous = c.l;
        }
    }
}

TEST(Palette, MissingScaleOrShadeYieldsBlack) {
    // Here the scale exists and only the shade is absent; the next line reverses that.
    EXPECT_EQ(palette_color("neutral", 150), ui::black());
    EXPECT_EQ(palette_color("mauve", 500), ui::black());
    EXPECT_EQ(palette_color("", 0), ui::black());
    EXPECT_EQ(palette_white(), ui::hsla(0, 0, 1, 1));
    EXPECT_EQ(palette_black(), ui::hsla(0, 0, 0, 1));
}

}  // namespace
}  // namespace orvane::widgets
