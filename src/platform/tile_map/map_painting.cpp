/*
 * Paints the tile map's own pieces from plain shapes and text, without image files. The marker is
 * rasterised into a pixel sheet that can be tinted and drawn many times; the other pieces go
 * straight to the painter. The paint functions keep no state and take positions from the caller.
 * The callout and the attribution cut their text to the room first and size the box from the
 * result. Later shapes cover earlier ones, so shadows come first and text last.
 */
#include "platform/tile_map/map_painting.hpp"

#include "ui/paint.hpp"
#include "ui/text_system.hpp"
#include "widgets/theme.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace orvane::platform {

namespace {

using ui::Bounds;
using ui::Hsla;
using ui::Point;

constexpr int kSpriteScale = 2;
constexpr float kHeadRadius = 13.0f;
constexpr float kTipY = 37.5f;
constexpr float kDotRadius = 4.5f;
constexpr float kCalloutMaxTextWidth = 240.0f;

Hsla neutral(int shade) { return widgets::palette_color("neutral", shade); }

ui::ResolvedTextStyle text_style(float size, uint16_t weight, Hsla color) {
    ui::ResolvedTextStyle style;
    style.size = size;
    style.weight = weight;
    style.color = color;
    style.line_height = size * ui::default_line_height_factor;
    return style;
}

float measure(const ui::ResolvedTextStyle& style, std::string_view text) {
    const ui::TextSystem* ts = ui::TextSystem::shared();
    return ts ? ts->measure_width(style, text) : 0.0f;
}

// The longest start of `text` that fits `max_width` with an ellipsis, cut at a character boundary.
std::string fit_text(const ui::ResolvedTextStyle& style, std::string_view text, float max_width) {
    if (measure(style, text) <= max_width) return std::string(text);
    size_t end = text.size();
    while (end > 0) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back over them puts the
        // cut before a lead byte. For "aé" (3 bytes) the first cut is at 1, not in the middle of
        // é.
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        std::string candidate(text.substr(0, end));
        candidate += "\xE2\x80\xA6";
        if (measure(style, candidate) <= max_width) return candidate;
    }
    // Reached when not even the ellipsis fits; it is returned all the same, so the result can be
    // wider than max_width.
    return "\xE2\x80\xA6";
}

// Whether a point (in sprite points) lies in the balloon: the round head and the triangle from
// the tip to the head's two tangent points. `inset` shrinks the shape.
bool in_balloon(float x, float y, float inset) {
    const float cx = kMarkerWidth / 2, cy = kMarkerHeadCentre, r = kHeadRadius - inset;
    const float dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy <= r * r) return true;
    const float tip = kTipY - inset * 1.6f;
    if (y < cy || y > tip) return false;
    // A tangent from the tip touches the head at angle beta from the downward axis, seen from the
    // head's centre, with cos beta = r / d. Without inset, r = 13 and d = 23.5, so the sides leave
    // the head at y = 21.2, 10.8 points either side of the centre, and narrow to 0 at y = 37.5.
    const float d = tip - cy;
    const float beta = std::acos(r / d);
    const float ty = cy + r * std::cos(beta), half = r * std::sin(beta);
    if (y < ty) return std::abs(dx) <= half;
    return std::abs(dx) <= half * (tip - y) / (tip - ty);
}

}  // namespace

ui::RgbaImage rasterize_marker_sprites() {
    const int w = static_cast<int>(kMarkerWidth) * kSpriteScale, h = static_cast<int>(kMarkerHeight) * kSpriteScale;
    ui::RgbaImage sheet;
    sheet.width = w * 2;
    sheet.height = h;
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(h) * 4, 0);
    // Sixteen sample points per pixel measure the coverage; the 0.5 puts each in the middle of its
    // cell, so pixel 0 is sampled from 0.0625 to 0.4375 points.
    constexpr int samples = 4;
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            int outer = 0, inner = 0, dot = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const float x = (static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / samples) / kSpriteScale;
                    const float y = (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / samples) / kSpriteScale;
                    if (in_balloon(x, y, 0)) ++outer;
                    if (in_balloon(x, y, 1.0f)) ++inner;
                    const float dx = x - kMarkerWidth / 2, dy = y - kMarkerHeadCentre;
                    if (dx * dx + dy * dy <= kDotRadius * kDotRadius) ++dot;
                }
            }
            constexpr float n = samples * samples;
            uint8_t* balloon = sheet.pixels.data() + (static_cast<size_t>(py) * sheet.width + px) * 4;
            if (outer > 0) {
                // A darker rim keeps the tinted marker apart from tiles of the same colour.
                const float shade = 0.72f + 0.28f * static_cast<float>(inner) / static_cast<float>(outer);
                const auto value = static_cast<uint8_t>(std::lround(255 * shade));
                balloon[0] = balloon[1] = balloon[2] = value;
                balloon[3] = static_cast<uint8_t>(std::lround(255 * static_cast<float>(outer) / n));
            }
            // The same pixel in the right half of the sheet, so the dot lines up with the head
            // when both halves are drawn over one rectangle. Its colour stays white even at alpha
            // 0, so texture filtering brings no dark fringe to the edge.
            uint8_t* glyph = balloon + static_cast<size_t>(w) * 4;
            glyph[0] = glyph[1] = glyph[2] = 255;
            glyph[3] = static_cast<uint8_t>(std::lround(255 * static_cast<float>(dot) / n));
        }
    }
    return sheet;
}

void paint_loading_tile(ui::Painter& painter, const Bounds& tile) { painter.fill_rect(tile, neutral(100)); }

void paint_offline_tile(ui::Painter& painter, const Bounds& tile) {
    painter.fill_rect(tile, neutral(100));
    const Hsla minor = neutral(200), major = neutral(300);
    for (int i = 1; i < 4; ++i) {
        // The step comes from the width for both directions, so tiles must be square; a 256-point
        // tile gets lines at 64, 128 and 192.
        const float step = tile.width * static_cast<float>(i) / 4;
        painter.line({tile.x + step, tile.y}, {tile.x + step, tile.bottom()}, 1, minor);
        painter.line({tile.x, tile.y + step}, {tile.right(), tile.y + step}, 1, minor);
    }
    // Just the left and top edges are drawn: neighbouring offline tiles supply the other two, so a
    // shared edge is not painted twice.
    painter.line({tile.x + 0.5f, tile.y}, {tile.x + 0.5f, tile.bottom()}, 1, major);
    painter.line({tile.x, tile.y + 0.5f}, {tile.right(), tile.y + 0.5f}, 1, major);
}

Bounds paint_callout(ui::Painter& painter, Point anchor, std::string_view title, std::string_view subtitle) {
    const auto title_style = text_style(13, 600, neutral(900));
    const auto subtitle_style = text_style(12, 400, neutral(500));
    const std::string shown_title = fit_text(title_style, title, kCalloutMaxTextWidth);
    const std::string shown_subtitle = subtitle.empty() ? std::string() : fit_text(subtitle_style, subtitle, kCalloutMaxTextWidth);
    const float text_width = std::max(measure(title_style, shown_title), measure(subtitle_style, shown_subtitle));
    const float width = std::max(text_width + 20, 48.0f);
    const float height = shown_subtitle.empty() ? 30.0f : 46.0f;
    // The box ends 8 above the anchor. With 100 points of text, a subtitle and the anchor at (200,
    // 300), it is 120 wide from x = 140 and runs from y = 246 to 292; the pointer's tip lies at
    // 299.
    const Bounds box{std::round(anchor.x - width / 2), std::round(anchor.y - 8 - height), std::round(width), height};
    painter.fill_rect({box.x - 1, box.y + 1, box.width + 2, box.height + 2}, ui::black().opacity(0.12f), 9);
    ui::Path pointer;
    pointer.move_to({anchor.x - 7, box.bottom() - 1});
    pointer.line_to({anchor.x + 7, box.bottom() - 1});
    pointer.line_to({anchor.x, anchor.y - 1});
    pointer.close();
    painter.fill_path(pointer, ui::white());
    painter.fill_rect(box, ui::white(), 8);
    painter.stroke_rect(box, neutral(200), 1, 8);
    painter.text({box.x + 10, box.y + 7}, shown_title, title_style);
    if (!shown_subtitle.empty()) painter.text({box.x + 10, box.y + 25}, shown_subtitle, subtitle_style);
    return box;
}

void paint_zoom_buttons(ui::Painter& painter, const Bounds& in, const Bounds& out, bool can_zoom_in, bool can_zoom_out) {
    // `out` must lie below `in` with the same width: one background spans both, and the divider
    // runs along the top of `out`.
    const Bounds group{in.x, in.y, in.width, out.bottom() - in.y};
    painter.fill_rect({group.x, group.y + 1, group.width, group.height + 1}, ui::black().opacity(0.10f), 7);
    painter.fill_rect(group, ui::white(), 6);
    painter.stroke_rect(group, neutral(300), 1, 6);
    painter.line({group.x + 1, out.y}, {group.right() - 1, out.y}, 1, neutral(200));
    const Hsla on = neutral(700), off = neutral(300);
    const Point a = in.center(), b = out.center();
    painter.line({a.x - 6, a.y}, {a.x + 6, a.y}, 2, can_zoom_in ? on : off);
    painter.line({a.x, a.y - 6}, {a.x, a.y + 6}, 2, can_zoom_in ? on : off);
    painter.line({b.x - 6, b.y}, {b.x + 6, b.y}, 2, can_zoom_out ? on : off);
}

void paint_attribution(ui::Painter& painter, const Bounds& viewport, std::string_view text) {
    if (text.empty()) return;
    const auto style = text_style(11, 400, neutral(700));
    const std::string shown = fit_text(style, text, std::max(viewport.width - 16, 20.0f));
    const float width = measure(style, shown);
    const Bounds box{viewport.right() - width - 10, viewport.bottom() - 17, width + 10, 17};
    painter.fill_rect(box, ui::white().opacity(0.8f));
    painter.text({box.x + 5, box.y + 2}, shown, style);
}

void paint_marker_glyph(ui::Painter& painter, Point centre, std::string_view text, float scale) {
    // Short counts at full size; longer texts shrink to the head and are cut at its edge.
    const float room = 21.0f * scale;
    // The length counts bytes: "99" starts at 12 and "100" at 10. At scale 1, a text 28 wide at
    // size 10 shrinks to 10 * 21 / 28 = 7.5; at 7 the shrinking stops.
    float size = (text.size() <= 2 ? 12.0f : 10.0f) * scale;
    auto style = text_style(size, 700, ui::white());
    float width = measure(style, text);
    if (width > room) {
        size = std::max(size * room / width, 7.0f * scale);
        style = text_style(size, 700, ui::white());
        width = measure(style, text);
    }
    const float half = kHeadRadius * scale - 2;
    painter.push_clip({centre.x - half, centre.y - half, half * 2, half * 2});
    // A text still too wide starts at the left edge of the room instead of being centred, so its
    // first characters stay visible and the clip cuts its end.
    painter.text({std::round(centre.x - std::min(width, room) / 2), std::round(centre.y - size * 0.62f)}, text, style);
    painter.pop_clip();
}

void paint_offline_notice(ui::Painter& painter, const Bounds& viewport, std::string_view text) {
    const auto style = text_style(12, 500, neutral(700));
    const float width = measure(style, text);
    const Bounds box{viewport.x + 8, viewport.bottom() - 30, width + 20, 22};
    // The notice is dropped whole rather than cut: the viewport must be at least 36 points wider
    // than the text.
    if (box.right() > viewport.right() - 8) return;  // no room beside the attribution
    painter.fill_rect(box, ui::white().opacity(0.92f), 11);
    painter.stroke_rect(box, neutral(300), 1, 11);
    painter.text({box.x + 10, box.y + 4}, text, style);
}

}  // namespace orvane::platform
