// Drawing pieces of the tile map: the marker sprite, the offline grid, the
// callout, the zoom buttons and the attribution line. UI thread only.
#pragma once

#include "ui/geometry.hpp"
#include "ui/image_cache.hpp"

#include <string_view>

namespace orvane::ui {
class Painter;
}

namespace orvane::platform {

//! Marker size in points; the tip is at the bottom centre.
inline constexpr float kMarkerWidth = 28.0f;
inline constexpr float kMarkerHeight = 38.0f;
//! Centre of the marker's round head, from the marker's top.
inline constexpr float kMarkerHeadCentre = 14.0f;
//! A selected marker is drawn this much larger.
inline constexpr float kSelectedMarkerScale = 1.25f;

//! The marker sprite sheet: a white balloon (tinted by the vertex colour) on the left half, the
//! default glyph (a white dot) on the right half, both drawn at twice the point size.
[[nodiscard]] ui::RgbaImage rasterize_marker_sprites();
//! Texture coordinates of the two halves of the sheet.
struct SpriteUv {
    float u0, v0, u1, v1;
};
inline constexpr SpriteUv kBalloonUv{0.0f, 0.0f, 0.5f, 1.0f};
inline constexpr SpriteUv kDotUv{0.5f, 0.0f, 1.0f, 1.0f};

//! A tile that could not be loaded: a neutral square with a graticule.
void paint_offline_tile(ui::Painter& painter, const ui::Bounds& tile);
//! A tile that is still loading and has no parent to stand in for it.
void paint_loading_tile(ui::Painter& painter, const ui::Bounds& tile);
//! The callout of the selected pin above the marker whose top centre is `anchor`; returns its box.
ui::Bounds paint_callout(ui::Painter& painter, ui::Point anchor, std::string_view title, std::string_view subtitle);
//! The zoom-in and zoom-out buttons, one above the other.
void paint_zoom_buttons(ui::Painter& painter, const ui::Bounds& zoom_in, const ui::Bounds& zoom_out, bool can_zoom_in,
                        bool can_zoom_out);
//! The attribution line in the lower right corner of `viewport`.
void paint_attribution(ui::Painter& painter, const ui::Bounds& viewport, std::string_view text);
//! A glyph text centred on `centre` in white, sized to fit a marker's head.
void paint_marker_glyph(ui::Painter& painter, ui::Point centre, std::string_view text, float scale);
//! A short notice in the lower left corner of `viewport`, for tiles that could not be loaded.
void paint_offline_notice(ui::Painter& painter, const ui::Bounds& viewport, std::string_view text);

}  // namespace orvane::platform
