#include "ui/test_context.hpp"
#include "ui/text_system.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Every glyph painted in the frame, as far as its clip lets it show.
std::vector<Bounds> visible_glyphs(const TestAppContext& t, Size window) {
    std::vector<Bounds> out;
    for (const auto& g : t.glyphs_in({-1000, -1000, window.width + 2000, window.height + 2000})) {
        const Bounds shown = g.quad.intersect(g.clip);
        if (shown.width > 0 && shown.height > 0) out.push_back(shown);
    }
    return out;
}

TEST(Text, UnbreakableWordsAndThaiStayInsideANarrowColumn) {
    const std::string word(60, 'w');
    const std::string path = "/media/pilot/SD_CARD/DCIM/100GOPRO/freestyle_session_over_the_river_2026.mp4";
    // "Flying a drone over the mountain in the evening", written without spaces as Thai is.
    const std::string thai = "บินโดรนข้ามภูเ"
                             "ขาในตอนเย็น";
    for (const std::string& content : {word, path, thai}) {
        SCOPED_TRACE(content);
        TestAppContext t{{400, 400}};
        t.open_window([&](Window&, App&) {
            return div().flex_row().items_start().p(px(10)).child(
                div().id("column").flex_col().w(px(120)).text_sm().child(div().id("text").child(content)));
        });
        const Bounds column = t.bounds_of("column");
        EXPECT_FLOAT_EQ(column.width, 120);
        EXPECT_GT(t.bounds_of("text").height, 14 * default_line_height_factor) << "broken over several lines";
        const auto glyphs = visible_glyphs(t, {400, 400});
        ASSERT_FALSE(glyphs.empty());
        for (const Bounds& g : glyphs) {
            EXPECT_GE(g.x, column.x - 1) << "glyph at " << g.x;
            EXPECT_LE(g.right(), column.right() + 1) << "glyph at " << g.x;
        }
    }
}

TEST(Text, ThaiBreaksBetweenWordsAndWordsBreakOnlyWhenTheyMust) {
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    style.size = 14;
    // Two Thai words, "drone" and "mountain": the line breaks between them, not inside one.
    const std::string drone = "โดรน", mountain = "ภูเขา";
    std::vector<TextLine> lines;
    ts.layout_lines(style, drone + mountain, ts.measure_width(style, drone + mountain) - 1, lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].end, drone.size());
    // A word wider than the line breaks inside it only when laid out, not when measured for
    // the narrowest width it can take.
    const std::string text = "go freestyleeverywhere";
    ts.layout_lines(style, text, 40.0f, lines, false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GT(lines[1].width, 40.0f);
    ts.layout_lines(style, text, 40.0f, lines, true);
    EXPECT_GT(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_LE(line.width, 40.01f);
    // "Café" with a combining accent never loses the accent from its letter.
    const std::string accented = "CaféCaféCafé";
    ts.layout_lines(style, accented, ts.measure_width(style, "Café") + 2, lines, true);
    for (const auto& line : lines) {
        EXPECT_NE(static_cast<unsigned char>(accented[line.begin]), 0xCC) << "a line starts with the accent";
    }
}

TEST(Text, ColourEmojiAreDrawnInTheirOwnColours) {
    TestAppContext t{{400, 200}};
    const Hsla ink = rgb(0x171717);
    t.open_window([&](Window&, App&) {
        return div().flex_row().items_start().child(
            div().id("name").text_size(px(20)).text_color(ink).child("Bee ✈ 😀 🚁🔥"));
    });
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    EXPECT_EQ(ts.missing_glyphs(style, "😀🚁🔥✈"), 0u);
    const auto glyphs = t.glyphs_in(t.bounds_of("name"));
    ASSERT_EQ(glyphs.size(), 7u) << "B, e, e, the plane and three emoji";
    // The smiling face: a colour texel (neither grey nor transparent) under its quad, drawn
    // with white so that its colours stay.
    const auto& face = glyphs[4];
    EXPECT_EQ(face.color & 0x00FFFFFFu, 0x00FFFFFFu);
    bool coloured = false;
    for (int i = 1; i < 8 && !coloured; ++i) {
        for (int j = 1; j < 8 && !coloured; ++j) {
            const uint32_t texel = ts.atlas_texel(face.texture, face.uv.x + face.uv.width * static_cast<float>(i) / 8,
                                                  face.uv.y + face.uv.height * static_cast<float>(j) / 8);
            const int r = texel & 0xFF, g = (texel >> 8) & 0xFF, b = (texel >> 16) & 0xFF;
            coloured = (texel >> 24) > 128 && (std::abs(r - g) > 40 || std::abs(g - b) > 40);
        }
    }
    EXPECT_TRUE(coloured);
    EXPECT_NEAR(face.quad.height, 20 * 1.17, 20 * 0.25) << "scaled to the text size";
    // Letters keep the text colour.
    EXPECT_EQ(glyphs[0].color, pack_abgr(ink));
}

TEST(Text, SpacesAndPunctuationAfterAnEmojiTakeTheFaceOfTheTextAroundThem) {
    const TextSystem& ts = *TextSystem::shared();
    ResolvedTextStyle style;
    style.size = 20;
    const float space = ts.measure_width(style, " ");
    ASSERT_GT(space, 1.0f);
    ASSERT_LT(space, 10.0f);
    // Each text is as wide as its parts measured apart: the space or the full stop after the
    // emoji is the interface face's, not one as wide as an emoji.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"😀 ✈", {"😀", " ", "✈"}},
        {"Bee 😀 ridge", {"Bee ", "😀", " ridge"}},
        {"😀. Then 🚁🔥 !", {"😀", ". Then ", "🚁🔥", " !"}},
    };
    for (const auto& [text, parts] : cases) {
        float sum = 0;
        for (const std::string& part : parts) sum += ts.measure_width(style, part);
        EXPECT_NEAR(ts.measure_width(style, text), sum, 1.0f) << text;
    }
    // Emoji in a row, and an emoji sequence joined by a zero-width joiner, stay one colour run.
    EXPECT_NEAR(ts.measure_width(style, "😀😀"), 2 * ts.measure_width(style, "😀"), 1.0f);
    EXPECT_LT(ts.measure_width(style, "👩\u200d🚀"), 1.5f * ts.measure_width(style, "😀"));
}

TEST(Text, AMissingInterfaceFontIsReplacedByTheNextFace) {
    // A fontconfig configuration that knows only the DejaVu faces.
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto conf = dir / "fonts.conf";
    {
        std::ofstream out(conf);
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
            << "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" << (dir / "cache").string()
            << "</cachedir></fontconfig>\n";
    }
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    auto created = TextSystem::create();
    ::unsetenv("FONTCONFIG_FILE");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(created) << created.error();
    const auto& missing = (*created)->missing_families();
    EXPECT_NE(std::find(missing.begin(), missing.end(), "Inter"), missing.end());
    EXPECT_GT((*created)->measure_width(ResolvedTextStyle{}, "Quad"), 10.0f) << "text still has a face";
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
