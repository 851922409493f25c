// The default colour palette (scales and shades as HSLA) and the theme built on it.
#pragma once

#include "ui/geometry.hpp"

#include <span>
#include <string_view>

namespace orvane::widgets {

//! Shade `shade` (50, 100, 200 ... 900, 950) of the palette scale `scale` ("neutral", "blue", ...);
//! black for a scale or shade the palette lacks.
[[nodiscard]] ui::Hsla palette_color(std::string_view scale, int shade);
//! The scale names in palette order.
[[nodiscard]] std::span<const std::string_view> palette_scales();
//! The shades every scale has, in ascending order.
[[nodiscard]] std::span<const int> palette_shades();

[[nodiscard]] inline ui::Hsla palette_black() { return ui::black(); }
[[nodiscard]] inline ui::Hsla palette_white() { return ui::white(); }

//! Colours shared by the widgets.
struct Theme {
    ui::Hsla background;
    ui::Hsla foreground;
    ui::Hsla muted_foreground;
    ui::Hsla border;
    ui::Hsla input_border;
    ui::Hsla focus_ring;
    ui::Hsla primary;
    ui::Hsla primary_hover;
    ui::Hsla primary_active;
    ui::Hsla primary_foreground;
    ui::Hsla secondary;
    ui::Hsla secondary_hover;
    ui::Hsla secondary_active;
    ui::Hsla ghost_hover;
    ui::Hsla ghost_active;
    ui::Hsla selected;
    ui::Hsla popover_background;
    ui::Hsla track;

    //! The light theme built from the default palette.
    [[nodiscard]] static const Theme& default_theme();
};

}  // namespace orvane::widgets
