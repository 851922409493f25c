/*
 * Pins the desktop's small shared UI pieces to fixed numbers: id hashes, button colours, progress
 * rings, layout glyphs, and text, icon and notice elements. The first tests call plain functions
 * and compare the values or stroke paths they return. The later ones open a test window, lay the
 * elements out and read bounds, text and painted colours back. There most pieces sit in a holder
 * with an id of its own, and the test reaches the piece as the holder's first child, so a wrapper
 * added around a piece would break these lookups.
 */
#include "desktop/ui_kit.hpp"

#include "ui/test_context.hpp"
#include "ui/text_system.hpp"
#include "util/hash.hpp"
#include "widgets/text_view.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using widgets::palette_color;

// Reference values: Rust's std DefaultHasher (SipHash-1-3, zero keys) fed the same parts
// through `str`'s Hash, which writes the bytes and then 0xFF.
TEST(ElementKeys, SipHashOfEachPartFollowedBy0xFF) {
    // Even an empty id feeds one byte to the hash, the closing 0xFF, so it does not equal the hash
    // of no input at all.
    EXPECT_EQ(hash_element_id(""), siphash13("\xff"));
    EXPECT_EQ(hash_element_id(""), 0x30406ea523c53defULL);
    EXPECT_EQ(hash_element_id("videos-timeline-add-event-card-popover"), 0x7423f3a9c1562996ULL);

    // Each part is closed by its own 0xFF, so the input here is the first part, FF, "Lead", FF,
    // "dec", FF.
    const auto dec = hash_element_id_parts("videos-timeline-counter", "Lead", "dec");
    const auto inc = hash_element_id_parts("videos-timeline-counter", "Lead", "inc");
    EXPECT_EQ(dec, 0xc1e62dc77a76324eULL);
    EXPECT_EQ(inc, 0x79655c045af306c9ULL);
    EXPECT_NE(dec, hash_element_id("videos-timeline-counterLeaddec")) << "the separators mark part boundaries";
    // Both sides hold the letters "abcdec"; only the place of the first separator differs, after
    // "ab" or after "a".
    EXPECT_NE(hash_element_id_parts("ab", "c", "dec"), hash_element_id_parts("a", "bc", "dec"));
}

TEST(KitColors, TintAndButtonSets) {
    const Hsla tint = make_blue_tint_color();
    const Hsla blue500 = palette_color("blue", 500);
    // With its alpha set to 1 the tint must be exactly blue 500, so only the opacity sets the two
    // apart.
    EXPECT_EQ((Hsla{tint.h, tint.s, tint.l, 1}), blue500);
    EXPECT_FLOAT_EQ(tint.a, 0.12f);

    const auto c = [](const char* scale, int shade) { return palette_color(scale, shade); };
    // The colours in each row follow the member order: background, foreground, border, hover,
    // active. The three outline sets have a white background and a visible border; the plain
    // neutral set uses neutral 200 for background, border and hover, so its fill changes only when
    // pressed.
    struct Case {
        const char* name;
        widgets::ButtonColors colors;
        Hsla background, foreground, border, hover, active;
    } cases[] = {
        {"blue outline", build_blue_outline_button_colors(), white(), c("blue", 600), c("blue", 500), c("blue", 50),
         c("blue", 100)},
        {"red outline", build_red_outline_button_colors(), white(), c("red", 600), c("red", 500), c("red", 50),
         c("red", 100)},
        {"neutral outline", build_neutral_outline_button_colors(), white(), c("neutral", 800), c("neutral", 200),
         c("neutral", 100), c("neutral", 200)},
        {"neutral", build_neutral_button_colors(), c("neutral", 200), c("neutral", 900), c("neutral", 200),
         c("neutral", 200), c("neutral", 300)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.colors.background, k.background);
        EXPECT_EQ(k.colors.foreground, k.foreground);
        EXPECT_EQ(k.colors.border, k.border);
        EXPECT_EQ(k.colors.hover, k.hover);
        EXPECT_EQ(k.colors.active, k.active);
        EXPECT_FALSE(k.colors.shadow);
    }
    EXPECT_EQ(palette_color("neutral", 500), rgb(0x737373)) << "the shades the kit relies on";
    // A shade outside the scale gives no error but black, so a mistyped number shows up only as a
    // wrong colour.
    EXPECT_EQ(palette_color("neutral", 150), black()) << "a missing shade is black";
}

// The box is 12 wide at (100, 50), so its centre is (106, 56), and the expected points lie on a
// circle of radius 4.5 around it.
TEST(ProgressRing, ArcStartsAtThePhaseAndFullRingsOtherwise) {
    const Bounds box{100, 50, 12, 12};
    const Hsla green = palette_color("green", 600);
    // State 0 is the spinning ring and returns two strokes in paint order: the faint track first,
    // the arc over it.
    const auto spinning = progress_ring_strokes(box, 0, green, 0.25f);
    ASSERT_EQ(spinning.size(), 2u);
    EXPECT_FLOAT_EQ(spinning[0].color.a, green.a * 0.22f) << "the track";
    EXPECT_FLOAT_EQ(spinning[0].width, 1.4f);
    const auto& arc = spinning[1];
    EXPECT_EQ(arc.color, green);
    EXPECT_FLOAT_EQ(arc.width, 1.5f);
    ASSERT_EQ(arc.path.contours().size(), 1u);
    const auto& points = arc.path.contours()[0].points;
    // Points are one more than segments. This agrees with the full circle's 65 points below: at 64
    // segments a turn, 0.41 of a turn is 26.24, rounded up to 27.
    ASSERT_EQ(points.size(), 28u) << "27 segments over 0.41 of a turn";
    EXPECT_NEAR(points.front().x, 106 + 4.5f, 1e-4) << "phase 0.25 starts pointing right";
    EXPECT_NEAR(points.front().y, 56, 1e-4);
    // The end angle is 0.41 of a turn, 0.41 × 2π = 2.576106, counted from a start at angle 0. That
    // puts the last point near (102.2, 58.4). Because y grows downwards, a growing angle runs
    // clockwise on screen.
    const float end = 2.576106f;
    EXPECT_NEAR(points.back().x, 106 + 4.5f * std::cos(end), 1e-4);
    EXPECT_NEAR(points.back().y, 56 + 4.5f * std::sin(end), 1e-4) << "clockwise: the arc runs down first";

    // A phase of 0 starts a quarter turn earlier than 0.25, at the top, so phase is counted in
    // turns from twelve o'clock.
    const auto top = progress_ring_strokes(box, 0, green, 0)[1].path.contours()[0].points.front();
    EXPECT_NEAR(top.x, 106, 1e-4) << "phase 0 starts at the top";
    EXPECT_NEAR(top.y, 56 - 4.5f, 1e-4);

    const auto done = progress_ring_strokes(box, 1, green, 0.6f);
    // A finished ring also has two strokes, but the second has the track's width of 1.4, not the
    // 1.5 of the spinning arc.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_FLOAT_EQ(done[1].width, 1.4f);
    // One point more or less is allowed, as only the closed shape matters here.
    EXPECT_NEAR(static_cast<double>(done[1].path.contours()[0].points.size()), 65, 1) << "a full circle";
    EXPECT_TRUE(progress_ring_strokes({0, 0, 2, 2}, 0, green, 0).empty()) << "no room for a ring";
}

// Draws all four ring states side by side and checks what reaches the screen: the text inside each
// ring and the painted alpha at chosen points of it.
TEST(ProgressRing, PaintsTheArcAndTheGlyphOfItsState) {
    TestAppContext t{{200, 100}};
    const Hsla blue = palette_color("blue", 600);
    t.open_window([&](Window&, App&) {
        return div().size_full().bg(white()).flex_row().items_start().gap(px(8)).p(px(10))
            .child(div().id("ring-0").child(render_progress_ring(0, blue, 0.25f)))
            .child(div().id("ring-1").child(render_progress_ring(1, blue, 0)))
            .child(div().id("ring-2").child(render_progress_ring(2, blue, 0)))
            .child(div().id("ring-3").child(render_progress_ring(3, blue, 0)));
    });
    const Bounds b = t.find("ring-0")->children()[0].layout().bounds;
    EXPECT_EQ(b.width, 12);
    EXPECT_EQ(b.height, 12);
    const Point c = b.center();
    // Colours come packed as ABGR, so the alpha is the top byte. The page behind is opaque white
    // and the track still reads below 0x80, so `painted_color_at` gives the uppermost paint
    // unblended.
    const auto alpha = [](uint32_t abgr) { return abgr >> 24; };
    // Just below the start at angle 0 the arc covers the track; opposite it only the track shows.
    EXPECT_EQ(alpha(t.painted_color_at({c.x + 4.5f, c.y + 0.6f})), 0xffu);
    // This point is half a turn from the start, past the arc's 0.41, so only the track is there.
    // At 0.22 of an opaque blue its alpha is about 0x38; the check for more than 0 below shows
    // that the track is painted at all.
    EXPECT_LT(alpha(t.painted_color_at({c.x - 4.6f, c.y})), 0x80u);
    EXPECT_GT(alpha(t.painted_color_at({c.x - 4.6f, c.y})), 0u);

    // Only states 1 and 3 carry a glyph, a tick and an exclamation mark; 0 and 2 are told apart by
    // their strokes.
    EXPECT_EQ(t.text_of("ring-0"), "");
    EXPECT_EQ(t.text_of("ring-1"), "\u2713");
    EXPECT_EQ(t.text_of("ring-2"), "");
    EXPECT_EQ(t.text_of("ring-3"), "!");
    const Point full = t.find("ring-2")->children()[0].layout().bounds.center();
    // The same spot on the left that showed only the faint track in state 0 is fully opaque here.
    EXPECT_EQ(alpha(t.painted_color_at({full.x - 4.6f, full.y})), 0xffu) << "a full ring";
}

//! The glyph's parts as (left, top, width, height) relative to the glyph box.
std::vector<Bounds> glyph_parts(TestAppContext& t, const char* id) {
    const Element* holder = t.find(id);
    EXPECT_NE(holder, nullptr);
    // Returns no parts for a missing glyph, so the caller's comparison fails and the test goes on
    // without touching a null pointer.
    if (holder == nullptr || holder->children().empty()) return {};
    const Element& glyph = holder->children()[0];
    const Bounds g = glyph.layout().bounds;
    EXPECT_EQ(g.width, 20);
    EXPECT_EQ(g.height, 15);
    std::vector<Bounds> parts;
    for (const Element& part : glyph.children()) {
        const Bounds p = part.layout().bounds;
        // Made relative to the glyph, so the expected numbers hold wherever the row places it.
        parts.push_back({p.x - g.x, p.y - g.y, p.width, p.height});
    }
    return parts;
}

// Every mode draws a frame and a divider; filling adds a third part, the pane on one side of that
// divider. The parts are compared in child order, so reordering them fails the test too.
TEST(LayoutGlyph, PartsByModeAndFill) {
    TestAppContext t{{300, 100}};
    t.open_window([](Window&, App&) {
        Element row = div().flex_row().gap(px(6)).p(px(5));
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            for (bool filled : {false, true}) {
                // Gives ids such as "glyph-1" and "glyph-1-filled", which the lookups below use.
                row.child(div().id("glyph-" + std::to_string(mode) + (filled ? "-filled" : ""))
                              .child(render_layout_glyph(mode, filled)));
            }
        }
        return row;
    });
    // One pixel in from each edge of the 20 by 15 glyph, which leaves 18 by 13.
    const Bounds frame{1, 1, 18, 13};
    EXPECT_EQ(glyph_parts(t, "glyph-0"), (std::vector<Bounds>{frame, {7, 1, 1, 13}}));
    EXPECT_EQ(glyph_parts(t, "glyph-0-filled"), (std::vector<Bounds>{frame, {7, 1, 1, 13}, {2, 2, 4, 11}}));
    EXPECT_EQ(glyph_parts(t, "glyph-1"), (std::vector<Bounds>{frame, {13, 1, 1, 13}}));
    // The divider takes x 13 to 14 and the pane 14 to 18, which stops one pixel short of the
    // frame's right edge at 19.
    EXPECT_EQ(glyph_parts(t, "glyph-1-filled"), (std::vector<Bounds>{frame, {13, 1, 1, 13}, {14, 2, 4, 11}}));
    EXPECT_EQ(glyph_parts(t, "glyph-2"), (std::vector<Bounds>{frame, {1, 10, 18, 1}}));
    // Here the divider lies flat at y 10 and the pane fills the strip below it, y 11 to 13.
    EXPECT_EQ(glyph_parts(t, "glyph-2-filled"), (std::vector<Bounds>{frame, {1, 10, 18, 1}, {2, 11, 16, 2}}));
    const Bounds pane = t.bounds_of("glyph-1-filled");
    // The point (16, 7) is inside mode 1's pane, which spans x 14 to 18 and y 2 to 13, so this
    // reads the fill and not a line.
    EXPECT_EQ(t.painted_color_at({pane.x + 16, pane.y + 7}), pack_abgr(palette_color("neutral", 300)));
}

TEST(KitElements, TextIconNoticeAndSelectableText) {
    TestAppContext t{{600, 400}};
    std::string path_line = "Path: /media/flights/freestyle-07.mp4";
    t.open_window([&](Window& window, App& app) {
        return div().size_full().flex_col()
            .child(div().id("caption").child(render_caption_text("12 videos")))
            .child(div().id("title").child(render_section_title("Recent flights")))
            .child(div().id("icon").flex_row().child(render_icon_image("vtx/dji.svg", 16)))
            .child(div().id("info").w(px(400)).child(
                render_selectable_text_view("videos-details-info-path", path_line, window, app)))
            .child(div().id("notice").flex_col().h(px(220)).child(render_error_notice("Failed querying filtered videos: disk I/O error")));
    });
    const Element& caption = t.find("caption")->children()[0];
    EXPECT_EQ(caption.layout().text.size, 12);
    EXPECT_EQ(caption.layout().text.color, palette_color("neutral", 500));
    const Element& title = t.find("title")->children()[0];
    EXPECT_EQ(title.layout().text.size, 14);
    EXPECT_EQ(title.layout().text.weight, 600);
    EXPECT_EQ(title.layout().text.family, FontFamily::Serif);
    EXPECT_EQ(title.layout().text.color, palette_color("neutral", 800));

    const Element& icon = t.find("icon")->children()[0];
    EXPECT_EQ(icon.kind(), ElementKind::Image);
    // The caller leaves out the "icons/" folder; the kit puts it in front.
    EXPECT_EQ(icon.image_source().path, "icons/vtx/dji.svg");
    EXPECT_EQ(icon.layout().bounds.width, 16);
    EXPECT_EQ(icon.layout().bounds.height, 16);

    // The badge's "Err" and the message are separate elements, and `text_of` joins their texts
    // with a space.
    EXPECT_EQ(t.text_of("notice"), "Err Failed querying filtered videos: disk I/O error");
    const Element& notice = t.find("notice")->children()[0];
    // The holder is a column with a fixed height of 220, so the notice takes all of it and not
    // just the height of its text.
    EXPECT_EQ(notice.layout().bounds.height, 220) << "the notice grows into its column";
    const Element& badge = notice.children()[0];
    EXPECT_EQ(badge.layout().bounds.width, 42);
    EXPECT_NEAR(badge.layout().bounds.center().x, notice.layout().bounds.center().x, 0.5f) << "centred";

    // The text view keeps its selection under "{id}/state" across frames.
    ASSERT_NE(TextSystem::shared(), nullptr);
    EXPECT_EQ(t.find("videos-details-info-path-text")->layout().text.size, 14);
    // The click comes first so that the view has the focus; the key presses after it are meant for
    // that view.
    t.click("videos-details-info-path");
    t.press("cmd-a");
    t.draw();
    // The key and the stored type must both match what the text view registers. The state is held
    // by a shared pointer, hence the second dereference.
    auto& state = *t.window().element_state<std::shared_ptr<widgets::TextViewState>>("videos-details-info-path/state");
    EXPECT_EQ(state.selected_text(), path_line);
    t.press("cmd-c");
    // Copying goes through the app's clipboard, so the whole line must arrive there unchanged,
    // label included.
    EXPECT_EQ(t.app().clipboard().read_text(), path_line);
}

}  // namespace
}  // namespace orvane::desktop
