/*
 * Builds the elements, colour sets and id hashes that the pages share. The builders keep no state
 * of their own, so whatever changes between renders (the drag flag, the ring's phase, the chip's
 * seconds) is passed in again at each call. The progress ring takes two steps: a list of strokes
 * is computed from the bounds, then a canvas callback paints them and skips empty paths. A
 * draggable split needs two builders together, because the handle reports only the press, while
 * moves and the release come from the area wrapped by the drag tracker.
 */
#include "desktop/ui_kit.hpp"

#include "ui/window.hpp"
#include "util/hash.hpp"
#include "widgets/chart.hpp"
#include "widgets/text_view.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <array>
#include <numbers>
#include <utility>

namespace orvane::desktop {

using ui::div;
using ui::Element;
using ui::px;
using ui::rems;
using widgets::palette_color;

ui::Hsla neutral(int shade) { return palette_color("neutral", shade); }

namespace {

constexpr float ring_size = 12;
constexpr float ring_stroke = 1.4f;
// The track is drawn in the ring's own colour at this alpha, so one colour argument sets both the
// track and the stroke over it.
constexpr float ring_track_alpha = 0.22f;
//! 0.41 of a turn.
constexpr float ring_arc_sweep = 2.576106f;

Element caption(std::string text) {
    return div().text_size(rems(0.75f)).text_color(neutral(500)).child(ui::text(std::move(text)));
}

//! The radius shared by every ring and arc of a canvas; not positive means nothing is drawn.
float arc_radius(const ui::Bounds& bounds, float width) {
    // The whole width is taken off, not half of it, so the stroke's outer edge stays inside the
    // box: a 12 px box with a 1.4 px stroke gives 6 - 1.4 = 4.6, and the line reaches out to 5.3.
    // A width under 1 px counts as 1 here.
    return std::min(bounds.width, bounds.height) / 2 - std::max(width, 1.0f);
}

// Joins the computed points with straight segments; the first point only places the pen. With no
// points the path stays empty, which the painting functions test for before they stroke it.
ui::Path arc_path(const ui::Bounds& bounds, float width, float start, float end) {
    ui::Path path;
    const std::vector<ui::Point> points = widgets::arc_stroke_points(bounds, width, start, end);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) {
            path.move_to(points[i]);
        } else {
            path.line_to(points[i]);
        }
    }
    return path;
}

// Starts from the widget's default custom colours and replaces the five given here, so a field not
// named below keeps its default. The shadow is turned off for every set built this way.
widgets::ButtonColors button_colors(ui::Hsla background, ui::Hsla foreground, ui::Hsla border, ui::Hsla hover,
                                    ui::Hsla active) {
    widgets::ButtonColors colors = widgets::default_custom_button_colors();
    colors.background = background;
    colors.foreground = foreground;
    colors.border = border;
    colors.hover = hover;
    colors.active = active;
    colors.shadow = false;
    return colors;
}

// Positions are absolute, in px from the parent's top left corner, so the parent must be
// positioned itself; `render_layout_glyph` makes its box relative for this.
Element glyph_part(float left, float top, float width, float height) {
    return div().absolute().left(px(left)).top(px(top)).w(px(width)).h(px(height));
}

}  // namespace

Element render_caption_text(std::string_view text) { return caption(std::string(text)); }

Element render_caption_string(std::string text) { return caption(std::move(text)); }

Element render_section_title(std::string_view text) {
    return div()
        .text_size(rems(0.875f))
        .font_family(kHeadingFamily)
        .font_weight(600)
        .text_color(neutral(800))
        .child(ui::text(std::string(text)));
}

Element render_icon_image(std::string_view name, float size) { return widgets::icon_image(name, size); }

widgets::ButtonColors build_blue_outline_button_colors() {
    return button_colors(ui::white(), palette_color("blue", 600), palette_color("blue", 500),
                         palette_color("blue", 50), palette_color("blue", 100));
}

widgets::ButtonColors build_red_outline_button_colors() {
    return button_colors(ui::white(), palette_color("red", 600), palette_color("red", 500), palette_color("red", 50),
                         palette_color("red", 100));
}

widgets::ButtonColors build_neutral_outline_button_colors() {
    return button_colors(ui::white(), neutral(800), neutral(200), neutral(100), neutral(200));
}

widgets::ButtonColors build_neutral_button_colors() {
    return button_colors(neutral(200), neutral(900), neutral(200), neutral(200), neutral(300));
}

// The tint is translucent, so the surface under a selected item still shows through and the same
// colour works on white and on grey.
ui::Hsla make_blue_tint_color() { return palette_color("blue", 500).opacity(0.12f); }

void append_arc_to_path(ui::Painter& painter, const ui::Bounds& bounds, ui::Hsla color, float width,
                        float start_angle, float end_angle) {
    const ui::Path path = arc_path(bounds, width, start_angle, end_angle);
    if (!path.empty()) painter.stroke_path(path, width, color);
}

// The track always comes first, so that the stroke pushed after it lies on top. A drawable box
// therefore yields exactly two strokes, whatever the state.
std::vector<RingStroke> progress_ring_strokes(const ui::Bounds& bounds, std::uint8_t state, ui::Hsla color,
                                              float phase) {
    constexpr float full_turn = 2 * std::numbers::pi_v<float>;
    std::vector<RingStroke> strokes;
    // At this stroke a box whose smaller side is 2.8 px or less leaves no radius (1.4 - 1.4 = 0),
    // and the list stays empty.
    if (arc_radius(bounds, ring_stroke) <= 0) return strokes;
    strokes.push_back({arc_path(bounds, ring_stroke, 0, full_turn), ring_stroke, color.opacity(ring_track_alpha)});
    if (state != 0) {
        strokes.push_back({arc_path(bounds, ring_stroke, 0, full_turn), ring_stroke, color});
    } else {
        // Angle 0 points right, so the quarter turn taken off makes phase 0 start at the top.
        // Phase 0.25 gives 0.25 x 2pi - pi/2 = 0, which starts the arc at the right; growing
        // phases turn it clockwise.
        const float start = phase * full_turn - std::numbers::pi_v<float> / 2;
        // The arc is 0.1 px wider than the track, which also makes its radius 0.1 px smaller: 4.5
        // against 4.6 in a 12 px box.
        const float arc_width = ring_stroke + 0.1f;
        strokes.push_back({arc_path(bounds, arc_width, start, start + ring_arc_sweep), arc_width, color});
    }
    return strokes;
}

void paint_progress_ring(const ui::Bounds& bounds, ui::Painter& painter, std::uint8_t state, ui::Hsla color,
                         float phase) {
    for (const RingStroke& stroke : progress_ring_strokes(bounds, state, color, phase)) {
        // A path can be empty although the list is not: the radius was tested with the 1.4 px
        // stroke, so a 2.9 px box passes, yet the 1.5 px arc finds no room in it.
        if (!stroke.path.empty()) painter.stroke_path(stroke.path, stroke.width, stroke.color);
    }
}

// The canvas callback receives its bounds only when it is called, so it holds its own copies of
// state, colour and phase. The phase is fixed for this element, and the arc turns only if the page
// renders again with a new one.
Element render_progress_ring(std::uint8_t state, ui::Hsla color, float phase) {
    Element ring = div().relative().w(px(ring_size)).h(px(ring_size)).flex_shrink_0();
    ring.child(ui::canvas([state, color, phase](const ui::Bounds& bounds, ui::Painter& painter) {
                   paint_progress_ring(bounds, painter, state, color, phase);
               }).size_full());
    // Odd states carry a mark centred over the ring: 1 gets the tick, 3, 5 and so on get the
    // exclamation mark. States 0 and 2 show the ring alone.
    if (state % 2 == 1) {
        ring.child(div()
                       .absolute()
                       .inset(px(0))
                       .flex()
                       .items_center()
                       .justify_center()
                       .content_center()
                       .text_size(rems(0.75f))
                       .font_weight(700)
                       .text_color(color)
                       .child(ui::text(state == 1 ? "\u2713" : "!")));
    }
    return ring;
}

Element render_card_box(ui::Hsla fill, ui::Hsla border) {
    return div().bg(fill).border().border_color(border).rounded(rems(0.25f));
}

// The tile does not shrink in a crowded row, so it has the same size with or without an image, and
// overflow is clipped to its bounds. When an image is given, the placeholder is dropped.
Element render_thumbnail_tile(std::optional<std::string> image, std::string placeholder) {
    Element tile = div()
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .w(px(84))
                       .h(px(48))
                       .flex_shrink_0()
                       .rounded(rems(0.25f))
                       .overflow_hidden()
                       .bg(neutral(200));
    if (image) {
        tile.child(ui::img(std::move(*image)).size_full());
    } else {
        tile.child(div().text_size(px(9)).text_color(neutral(600)).child(std::move(placeholder)));
    }
    return tile;
}

// `inert` changes only the colours and the opacity here. The two buttons are inserted just as the
// caller built them, so a caller that wants them dead must disable them itself.
Element render_seconds_chip(std::string_view label, std::uint32_t seconds, bool inert, Element dec, Element inc,
                            std::optional<std::string> value_id) {
    // The minimum width keeps the buttons from shifting when the digits change, as from "9s" to
    // "10s".
    Element value = div()
                        .text_xs()
                        .min_w(px(28))
                        .text_center()
                        .text_color(inert ? neutral(500) : neutral(600))
                        .child(std::to_string(seconds) + "s");
    if (value_id) value.id(std::move(*value_id));
    return div()
        .flex_row()
        .items_center()
        .py(px(3))
        .px(px(8))
        .gap(rems(0.375f))
        .rounded(rems(0.25f))
        .bg(neutral(50))
        .when(inert, [](Element& e) { e.opacity(0.55f); })
        .child(div().text_xs().font_bold().text_color(inert ? neutral(500) : neutral(700)).child(std::string(label)))
        .child(std::move(dec))
        .child(std::move(value))
        .child(std::move(inc));
}

// The empty last field is the hover fill: without it no hover style is installed and the resting
// handle stays clear under the pointer.
SplitHandleLook neutral_split_handle_look() { return {neutral(200), neutral(300), neutral(300), std::nullopt}; }

// Draws the handle from `dragging`, which the caller owns: pressing does not change the look until
// the caller renders again with the flag set. The hover colour is copied into its handler, since
// `look` is only a reference that may be gone by then.
Element render_split_handle(std::string id, bool dragging, const SplitHandleLook& look,
                            std::function<void(float pointer_y, ui::App& app)> on_press) {
    return div()
        .id(std::move(id))
        .flex_row()
        .items_center()
        .justify_center()
        .w_full()
        .h(px(8))
        .flex_shrink_0()
        .cursor(ui::Cursor::ResizeRow)
        .bg(dragging ? look.dragging_fill : ui::transparent_black())
        .when(look.hover_fill.has_value(),
              [&](Element& e) { e.hover([fill = *look.hover_fill](Element& hovered) { hovered.bg(fill); }); })
        .child(div().w(px(32)).h(px(3)).rounded_full().bg(dragging ? look.dragging_grip : look.grip))
        .on_mouse_down(ui::MouseButton::Left,
                       [on_press = std::move(on_press)](const ui::MouseDownEvent& event, ui::EventContext& ecx) {
                           on_press(event.position.y, ecx.app());
                           // Stopping the event here keeps the elements around the handle from
                           // also treating the press as their own, for example as a click or the
                           // start of a selection.
                           ecx.stop_propagation();
                       });
}

// The handlers belong on the whole area because the pointer soon leaves the 8 px handle during a
// drag. They run for every move and left release, dragging or not, so the callbacks must check for
// themselves whether a drag is under way.
Element track_split_drag(Element area, std::function<void(float pointer_y, ui::App& app)> on_move,
                         std::function<void(ui::App& app)> on_release) {
    // This handler is attached twice, for a release inside and one outside the area, so each route
    // holds its own copy of `on_release`. Without the outside route, letting go beyond the area
    // would leave the drag running.
    auto release = [on_release = std::move(on_release)](const ui::MouseUpEvent&, ui::EventContext& ecx) {
        on_release(ecx.app());
    };
    return std::move(area)
        .on_mouse_move([on_move = std::move(on_move)](const ui::MouseMoveEvent& event, ui::EventContext& ecx) {
            on_move(event.position.y, ecx.app());
        })
        .on_mouse_up(ui::MouseButton::Left, release)
        .on_mouse_up_out(ui::MouseButton::Left, release);
}

// The top padding is set after the general one so that it replaces it: 44 + 16 = 60 px at the top
// against 1 rem on the other sides. That centres the panel in the space under the title bar while
// the dimming still covers the bar.
Element render_modal_backdrop(std::string id, Element panel, ui::MouseDownFn on_press) {
    return div()
        .id(std::move(id))
        .absolute()
        .inset(px(0))
        .bg(ui::black().opacity(0.42f))
        .occlude()
        .modal_layer()
        .flex_row()
        .items_center()
        .justify_center()
        .p(rems(1))
        .pt(px(kDialogLayerTop + 16))
        .on_mouse_down(ui::MouseButton::Left, std::move(on_press))
        .child(std::move(panel));
}

// The notice grows to fill its column and centres its content, with at least 160 px of height. The
// message wraps at 360 px, so a long error makes the notice taller and not wider.
Element render_error_notice(std::string_view message) {
    const ui::Hsla red500 = palette_color("red", 500);
    return div()
        .flex_col()
        .flex_1()
        .min_h(px(160))
        .items_center()
        .justify_center()
        .content_center()
        .p(rems(1))
        .gap(rems(0.5f))
        .child(div()
                   .w(px(42))
                   .h(px(42))
                   .rounded(px(9999))
                   .flex()
                   .items_center()
                   .justify_center()
                   .content_center()
                   .border(1)
                   .border_color(red500.opacity(0.35f))
                   .bg(palette_color("red", 50))
                   .text_size(rems(0.75f))
                   .font_weight(600)
                   .text_color(palette_color("red", 600))
                   .child(ui::text("Err")))
        .child(div()
                   .max_w(px(360))
                   .text_size(rems(0.875f))
                   .line_height(px(20))
                   .text_color(palette_color("red", 600))
                   .whitespace_normal()
                   .child(ui::text(std::string(message))));
}

Element render_selectable_text_view(std::string_view id, std::string text, ui::Window& window, ui::App& app) {
    return widgets::text_view(window, app, id, std::move(text), true).text_size(rems(0.875f));
}

Element render_layout_glyph(std::uint8_t mode, bool filled) {
    static constexpr std::array<float, 3> divider_left = {6, 12, 9};
    // The clamp keeps a mode above 2 from reading past the table; such a mode matches none of the
    // tests below and draws the bare frame.
    const float x = divider_left[std::min<std::size_t>(mode, divider_left.size() - 1)];
    Element glyph = div().relative().w(px(20)).h(px(15)).flex_shrink_0();
    glyph.child(glyph_part(1, 1, 18, 13).border(1).border_color(neutral(500)).rounded(rems(0.25f)));
    // Mode 0 puts the divider at x = 7 and its fill from 2 to 6, and mode 1 puts the divider at 13
    // and its fill from 14 to 18, where the frame's right border begins. Changing a table entry
    // moves the divider, but the fill of mode 0 has fixed numbers and must be changed along with
    // it.
    if (mode == 0 || mode == 1) glyph.child(glyph_part(x + 1, 1, 1, 13).bg(neutral(500)));
    if (mode == 0 && filled) glyph.child(glyph_part(2, 2, 4, 11).bg(neutral(300)));
    if (mode == 1 && filled) glyph.child(glyph_part(x + 2, 2, 16 - x, 11).bg(neutral(300)));
    if (mode == 2) glyph.child(glyph_part(1, 10, 18, 1).bg(neutral(500)));
    if (mode == 2 && filled) glyph.child(glyph_part(2, 11, 16, 2).bg(neutral(300)));
    return glyph;
}

std::uint64_t hash_element_id(std::string_view id) {
    SipHash13 hasher;
    hasher.update(id);
    // The byte 0xFF never occurs in UTF-8, so it marks the end of the text without being mistaken
    // for part of it.
    hasher.update_byte(0xff);
    return hasher.finish();
}

// The end mark after each part keeps the boundaries in the hash: "ab" with "c" and "a" with "bc"
// would otherwise both feed the bytes "abc" and share a key. The order of the parts counts too, so
// changing it changes the keys.
std::uint64_t hash_element_id_parts(std::string_view name, std::string_view label, std::string_view direction) {
    SipHash13 hasher;
    for (const std::string_view part : {name, label, direction}) {
        hasher.update(part);
        hasher.update_byte(0xff);
    }
    return hasher.finish();
}

}  // namespace orvane::desktop
