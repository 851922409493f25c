// A chart of series over evenly spaced points, painted with ui::Painter: the geometry that
// places point i of n in a rectangle and maps a pointer back to a point, the monotone cubic
// curve through the points, a series as a line or a line over a filled area, the x-axis
// labels under the plot, and an arc stroke. Values, colours and labels come in with every
// call; nothing is kept between frames.
#pragma once

#include "ui/geometry.hpp"
#include "ui/style.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::ui {
class Painter;
}

namespace orvane::widgets {

//! Where the points of a chart sit in its rectangle. The bottom 18 px carry no data (the
//! x-axis labels stand there); the first and last points sit 6 px inside the sides and the
//! values 0 and 1 sit 6 px inside the plot's bottom and top.
struct ChartGeometry {
    ui::Bounds rect;

    //! max(h - 18, 10)
    [[nodiscard]] float plot_height() const;
    //! max(plot height - 12, 1): pixels from value 0 to value 1.
    [[nodiscard]] float value_scale() const;
    //! The y of the value 0.
    [[nodiscard]] float baseline() const;
    //! The y of a value normalised to 0..1.
    [[nodiscard]] float point_y(double normalized) const;
    //! max(w - 12, 0): the horizontal distance from the first point to the last.
    [[nodiscard]] float span() const;
    //! The x of point i of n; the middle of the rectangle when n is below 2.
    [[nodiscard]] float point_x(std::size_t index, std::size_t count) const;
    //! The rectangle holds the pointer, edges included.
    [[nodiscard]] bool contains(ui::Point pointer) const;
    //! The point nearest the pointer's x: none when the pointer is outside, when there are no
    //! points or when the span is 0 with two or more; 0 for a single point.
    [[nodiscard]] std::optional<std::size_t> index_at(ui::Point pointer, std::size_t count) const;
};

//! One cubic Bezier piece from the previous point to `to`.
struct CurveSegment {
    ui::Point control1;
    ui::Point control2;
    ui::Point to;
    friend bool operator==(const CurveSegment&, const CurveSegment&) = default;
};

//! The monotone cubic Hermite curve (Fritsch-Carlson) through the points, in 32-bit floats:
//! one segment per consecutive pair, none for fewer than two points. Equal heights give a flat
//! piece; equal x values use the float epsilon as the pair width.
[[nodiscard]] std::vector<CurveSegment> monotone_curve_segments(std::span<const ui::Point> points);

//! Values read in place from an array of records: `count` doubles, `stride` bytes apart.
struct StridedValues {
    const double* first = nullptr;
    std::size_t stride = sizeof(double);
    std::size_t count = 0;

    [[nodiscard]] double operator[](std::size_t i) const {
        return *reinterpret_cast<const double*>(reinterpret_cast<const unsigned char*>(first) + i * stride);
    }
};

//! The polyline a series is drawn as: the flattened monotone curve through its points or,
//! with more points than twice the width in pixels, the lowest and highest y of each pixel
//! column in turn. Empty when there is no point or the width is not positive.
[[nodiscard]] std::vector<ui::Point> chart_series_polyline(const ChartGeometry& geometry, StridedValues normalized);

//! Paints one series of normalised values: with `area`, the region between its polyline and
//! the baseline in the colour at 0.14 of its alpha; then the line, 2 px wide. A single point
//! paints nothing (its line and area have no width).
void paint_chart_series(ui::Painter& painter, const ChartGeometry& geometry, StridedValues normalized, ui::Hsla color,
                        bool area);

//! One x-axis label: the point it stands under and its text.
struct ChartAxisLabel {
    std::size_t index = 0;
    std::string text;
};

//! Draws each label centred under its point (of `count`) in the 18 px band below the plot,
//! kept inside the rectangle horizontally; a label that would touch the next one is left out
//! (the last label always stands).
void paint_chart_x_labels(ui::Painter& painter, const ChartGeometry& geometry, std::size_t count,
                          std::span<const ChartAxisLabel> labels, const ui::ResolvedTextStyle& style);

//! Strokes a circular arc centred in `rect` with radius min(w, h) / 2 - max(stroke, 1), from
//! `start` to `end` radians (0 pointing right, y down), in at least 20 pieces of at most pi/32.
//! Nothing when the radius is not positive.
void paint_arc_stroke(const ui::Bounds& rect, ui::Painter& painter, ui::Hsla color, float stroke, float start,
                      float end);
//! The polyline of that arc; empty when the radius is not positive.
[[nodiscard]] std::vector<ui::Point> arc_stroke_points(const ui::Bounds& rect, float stroke, float start, float end);

}  // namespace orvane::widgets
