#include "ui/test_context.hpp"
#include "ui/text_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orvane::ui {
namespace {

// File names as a pilot's library holds them.
const std::vector<std::string> names = {
    "freestyle-07.mp4",
    "\u041f\u043e\u043b\u0451\u0442 \u043d\u0430\u0434 \u0440\u0435\u043a\u043e\u0439.mp4",  // Cyrillic
    "\u03a0\u03c4\u03ae\u03c3\u03b7 \u03c3\u03c4\u03bf \u03b2\u03bf\u03c5\u03bd\u03cc.ts",  // Greek
    "\u5c71\u9876\u98de\u884c.mp4",                                                  // Chinese
    "\u5915\u65b9\u306e\u30d5\u30e9\u30a4\u30c8.mp4",                                // Japanese
    "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621.mp4",       // Arabic
    "\u05d8\u05d9\u05e1\u05d4 \u05d1\u05e9\u05d3\u05d4.ts",                          // Hebrew
};

size_t visible_code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 && c != ' ' ? 1 : 0;
    return n;
}

Element name_list() {
    Element list = div().flex_col().items_start().gap(px(4)).p(px(10)).text_sm();
    for (size_t i = 0; i < names.size(); ++i) list.child(div().id("name", i).child(names[i]));
    return list;
}

TEST(Text, FileNamesInEveryScriptAreShapedAndDrawnWithRealGlyphs) {
    TestAppContext t{{600, 400}};
    t.open_window([](Window&, App&) { return name_list(); });
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    style.size = 14;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(ts.missing_glyphs(style, names[i]), 0u) << "a face covers every character";
        const Bounds b = t.bounds_of(element_id("name", i));
        EXPECT_NEAR(b.width, std::ceil(ts.measure_width(style, names[i]) * 64) / 64, 0.01);
        // Arabic letters join into fewer glyphs than characters; every other script has one each.
        const size_t glyphs = t.glyphs_in(b).size();
        EXPECT_GE(glyphs, i == 5 ? visible_code_points(names[i]) - 2 : visible_code_points(names[i]));
        EXPECT_LE(glyphs, visible_code_points(names[i]));
    }
}

TEST(Text, RightToLeftRunsAreDrawnInVisualOrder) {
    TestAppContext t{{600, 400}};
    // Tet then yod: read from the right, so the narrow yod is drawn left of the wide tet.
    t.open_window([](Window&, App&) {
        return div().flex_col().items_start().child(div().id("pair").text_size(px(30)).child("\u05d8\u05d9"));
    });
    const auto quads = t.glyphs_in(t.bounds_of("pair"));
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_LT(quads[0].quad.x, quads[1].quad.x);
    EXPECT_LT(quads[0].quad.width * 1.5f, quads[1].quad.width) << "yod first from the left, then tet";
}

TEST(Text, AParagraphTakesItsDirectionFromItsFirstStrongCharacter) {
    const std::string arabic = "\u0631\u062d\u0644\u0629 \u0627\u0644\u0635\u062d\u0631\u0627\u0621.";
    const std::string hebrew = "\u05d8\u05d9\u05e1\u05d4 \u05d1\u05e9\u05d3\u05d4.";
    struct Case {
        std::string text;
        bool rtl;
    };
    for (const Case& c : {Case{arabic, true}, Case{hebrew, true}, Case{"12. " + hebrew, true},
                          Case{"Quad A " + hebrew, false}, Case{"2026-03-14.", false}, Case{"", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextSystem::is_rtl_paragraph(c.text), c.rtl);
    }

    // Drawn right-aligned, its final full stop at the left end.
    TestAppContext t{{600, 200}};
    t.open_window([&](Window&, App&) {
        return div().flex_col().p(px(10)).child(div().id("line").w(px(400)).text_size(px(20)).child(arabic));
    });
    const TextSystem& ts = *TextSystem::shared();
    ASSERT_EQ(t.find("line")->children().size(), 1u);
    const Element& line = t.find("line")->children().front();
    ASSERT_EQ(line.layout().lines.size(), 1u);
    EXPECT_TRUE(line.layout().lines.front().rtl);
    const auto glyphs = t.glyphs_in(line.layout().bounds);
    ASSERT_FALSE(glyphs.empty());
    float left = 1e9f, right = 0;
    for (const auto& g : glyphs) {
        left = std::min(left, g.quad.x);
        right = std::max(right, g.quad.right());
    }
    EXPECT_NEAR(right, line.layout().bounds.right(), 3.0f) << "right-aligned in its 400 px box";
    EXPECT_GT(left, line.layout().bounds.x + 100);
    std::vector<TextSystem::CharBox> boxes;
    ts.char_boxes(line.layout().text, arabic, BaseDirection::RightToLeft, boxes);
    ASSERT_FALSE(boxes.empty());
    const auto stop = boxes.back();  // the full stop, last in reading order
    for (const auto& b : boxes) EXPECT_LE(stop.left, b.left + 0.01f) << "the full stop is drawn leftmost";
    EXPECT_GT(boxes.front().right, boxes.back().right) << "the first letter is drawn at the right";
}

TEST(Text, WidthsComeFromShaping) {
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    // A combining accent takes no room of its own: the same width as the precomposed letter.
    EXPECT_NEAR(ts.measure_width(style, "Cafe\u0301"), ts.measure_width(style, "Caf\u00e9"), 0.3);
    EXPECT_LT(ts.measure_width(style, "Cafe\u0301"), ts.measure_width(style, "Cafe") + 1.0f);
    // Lam and alef join into one ligature, narrower than the two letters apart.
    EXPECT_LT(ts.measure_width(style, "\u0644\u0627"),
              ts.measure_width(style, "\u0644") + ts.measure_width(style, "\u0627") - 1.0f);
    // Kerning: "AV" is narrower than "A" and "V" side by side.
    EXPECT_LT(ts.measure_width(style, "AV"), ts.measure_width(style, "A") + ts.measure_width(style, "V"));
}

TEST(Text, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    const std::string bad = "clip \xFF\xC3(\xE2\x82 end";
    EXPECT_NEAR(ts.measure_width(style, bad), ts.measure_width(style, "clip \uFFFD\uFFFD(\uFFFD\uFFFD end"), 0.01);
    EXPECT_EQ(ts.missing_glyphs(style, bad), 0u);
    std::vector<TextLine> lines;
    ts.layout_lines(style, bad + " " + bad, 60.0f, lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().end, bad.size() * 2 + 1) << "every byte stays in a line";
}

TEST(Text, GlyphsAreRasterisedAtTheContentScale) {
    TestAppContext t{{600, 400}};
    Window& w = t.open_window([](Window&, App&) { return name_list(); });
    const float page = static_cast<float>(TextSystem::shared()->atlas_page_size());
    const auto at_one = t.glyphs_in(t.bounds_of(element_id("name", 3)));
    const Bounds box_at_one = t.bounds_of(element_id("name", 3));
    w.set_content_scale(2);
    t.draw();
    const auto at_two = t.glyphs_in(t.bounds_of(element_id("name", 3)));
    ASSERT_EQ(at_one.size(), at_two.size());
    ASSERT_FALSE(at_two.empty());
    for (size_t i = 0; i < at_two.size(); ++i) {
        // Device pixels of the bitmap against window units of the quad.
        EXPECT_NEAR(at_one[i].uv.width * page, at_one[i].quad.width, 0.01);
        EXPECT_NEAR(at_two[i].uv.width * page, 2 * at_two[i].quad.width, 0.01);
        EXPECT_NEAR(at_two[i].uv.width * page, 2 * at_one[i].uv.width * page, 2.0) << "twice the pixels";
    }
    EXPECT_EQ(t.bounds_of(element_id("name", 3)), box_at_one) << "layout stays in window units";
}

}  // namespace
}  // namespace orvane::ui
