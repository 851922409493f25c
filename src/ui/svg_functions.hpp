// librsvg and cairo, opened at the first SVG that has no raster in the cache.
#pragma once

#include "util/result.hpp"
#include "util/shared_library.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

namespace orvane::ui {

#define ORVANE_RSVG_FUNCTIONS(F) F(rsvg_handle_new_from_data) F(rsvg_handle_render_document)
#define ORVANE_CAIRO_FUNCTIONS(F)                                                                              \
    F(cairo_image_surface_create) F(cairo_surface_status) F(cairo_surface_destroy) F(cairo_create)            \
    F(cairo_destroy) F(cairo_surface_flush) F(cairo_image_surface_get_data) F(cairo_image_surface_get_stride)

//! The librsvg and cairo functions the program calls, named as the libraries name them.
struct SvgFunctions {
    ORVANE_RSVG_FUNCTIONS(ORVANE_FUNCTION_SLOT)
    ORVANE_CAIRO_FUNCTIONS(ORVANE_FUNCTION_SLOT)
};

//! The sonames opened.
inline constexpr const char* kRsvgLibrary = "librsvg-2.so.2";
inline constexpr const char* kCairoLibrary = "libcairo.so.2";

//! librsvg and cairo, opened on the first call; every later call returns the same table.
[[nodiscard]] Result<const SvgFunctions*> svg_functions();

}  // namespace orvane::ui
