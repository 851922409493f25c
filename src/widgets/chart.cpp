/*
 * Turns normalised values into pixel geometry and paints it. ChartGeometry maps an index and a
 * value to a point, and a pointer back to an index. A series takes those points through the
 * monotone curve and its flattening or, when dense, through a reduction to pixel columns; the line
 * that results is filled and stroked. The label painter uses the same point_x, which keeps labels
 * under their points. Arcs stand apart: they are sampled from a circle and stroked as a polyline.
 */
#include "widgets/chart.hpp"

#include "ui/paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::widgets {
namespace {

constexpr float kLabelBand = 18;
constexpr float kInset = 6;
constexpr float kLineWidth = 2;
constexpr float kAreaAlpha = 0.14f;
// Serves as the smallest pair width, which keeps the slope division away from zero, and as the
// limit up to which a slope counts as flat.
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kArcPiece = 0.09817477f;  // pi / 32
constexpr int kMinArcPieces = 20;

//! Appends the cubic from `from` flattened into pieces of about 3 px.
void flatten_cubic(std::vector<ui::Point>& out, ui::Point from, const CurveSegment& s) {
    // The control polygon is at least as long as the curve, so it gives a cheap upper bound for
    // the step count. A polygon of 40 px takes ceil(40 / 3) = 14 steps; past 96 px the limit of 32
    // makes the pieces longer than 3 px.
    const float length = std::hypot(s.control1.x - from.x, s.control1.y - from.y) +
                         std::hypot(s.control2.x - s.control1.x, s.control2.y - s.control1.y) +
                         std::hypot(s.to.x - s.control2.x, s.to.y - s.control2.y);
    const int steps = std::clamp(static_cast<int>(std::ceil(length / 3)), 1, 32);
    for (int i = 1; i < steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps), u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back({a * from.x + b * s.control1.x + c * s.control2.x + d * s.to.x,
                       a * from.y + b * s.control1.y + c * s.control2.y + d * s.to.y});
    }
    // The end is added exactly as given, so the next segment starts where this one stops. The
    // start is not added: the caller already has it in the list.
    out.push_back(s.to);
}

//! The lowest and highest y of every pixel column that holds points, joined in column order;
//! each column's pair is entered at the end nearer the previous column's last point.
std::vector<ui::Point> column_extremes(const ChartGeometry& g, StridedValues normalized) {
    const auto columns = static_cast<std::size_t>(std::ceil(std::max(g.rect.width, 1.0f)));
    constexpr float kEmpty = std::numeric_limits<float>::infinity();
    // These start values let the first y of a column win both comparisons, and leave a column
    // without points with low above high, which the second loop skips.
    std::vector<float> low(columns, kEmpty), high(columns, -kEmpty);
    const std::size_t n = normalized.count;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = g.point_x(i, n) - g.rect.x;
        // In a rectangle 3 px wide the span is 0 and the points all stand at x = 6, beyond the
        // three columns; the min keeps the index inside the vectors.
        const auto column = std::min(columns - 1, static_cast<std::size_t>(std::max(x, 0.0f)));
        const float y = g.point_y(normalized[i]);
        low[column] = std::min(low[column], y);
        high[column] = std::max(high[column], y);
    }
    const float first_x = g.point_x(0, n), last_x = g.point_x(n - 1, n);
    std::vector<ui::Point> out;
    out.reserve(2 * columns);
    float previous_y = g.point_y(normalized[0]);
    for (std::size_t c = 0; c < columns; ++c) {
        if (low[c] > high[c]) continue;
        // Keeps the column's centre between the first and last points. With a 100 px rectangle at
        // x = 0 the last point is at 94, in column 94, whose centre 94.5 is pulled back to 94.
        const float x = std::clamp(g.rect.x + static_cast<float>(c) + 0.5f, first_x, last_x);
        const bool top_first = std::abs(previous_y - low[c]) <= std::abs(previous_y - high[c]);
        const float a = top_first ? low[c] : high[c], b = top_first ? high[c] : low[c];
        out.push_back({x, a});
        if (b != a) out.push_back({x, b});
        previous_y = b;
    }
    return out;
}

}  // namespace

float ChartGeometry::plot_height() const { return std::max(rect.height - kLabelBand, 10.0f); }
float ChartGeometry::value_scale() const { return std::max(plot_height() - 2 * kInset, 1.0f); }
float ChartGeometry::baseline() const { return rect.y + plot_height() - kInset; }
// With a height of 118 the plot is 100 px high and the scale 88, so 0.5 lies at rect.y + 94 - 44 =
// rect.y + 50. Values outside 0..1 are not clamped and land beyond the insets.
float ChartGeometry::point_y(double normalized) const {
    return rect.y + (plot_height() - kInset) - value_scale() * static_cast<float>(normalized);
}
float ChartGeometry::span() const { return std::max(rect.width - 2 * kInset, 0.0f); }

float ChartGeometry::point_x(std::size_t index, std::size_t count) const {
    if (count < 2) return rect.x + rect.width / 2;
    return rect.x + kInset + static_cast<float>(index) * (span() / static_cast<float>(count - 1));
}

bool ChartGeometry::contains(ui::Point p) const {
    return rect.x <= p.x && p.x <= rect.x + rect.width && rect.y <= p.y && p.y <= rect.y + rect.height;
}

std::optional<std::size_t> ChartGeometry::index_at(ui::Point p, std::size_t count) const {
    if (count == 0 || !contains(p)) return std::nullopt;
    if (count == 1) return 0;
    const float usable = span();
    if (usable <= 0) return std::nullopt;
    // The clamp gives the side insets to the first and last points. At a width of 112 the span is
    // 100 and five points stand 25 px apart; a pointer 40 px from the left gives 34 / 100 * 4 =
    // 1.36, so index 1.
    const float dx = std::clamp(p.x - rect.x - kInset, 0.0f, usable);
    return static_cast<std::size_t>(std::round(dx / usable * static_cast<float>(count - 1)));
}

std::vector<CurveSegment> monotone_curve_segments(std::span<const ui::Point> p) {
    std::vector<CurveSegment> out;
    const std::size_t n = p.size();
    if (n < 2) return out;
    // h holds the pair widths, d the slope of each pair and m the tangent at each point.
    std::vector<float> h(n - 1), d(n - 1), m(n);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = std::max(p[k + 1].x - p[k].x, kEpsilon);
        d[k] = (p[k + 1].y - p[k].y) / h[k];
    }
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    // Slopes of opposite sign, or a flat one, mark a peak, a dip or a level stretch; a zero
    // tangent there keeps the curve from overshooting the point.
    for (std::size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] <= 0 ? 0.0f : (d[k - 1] + d[k]) / 2;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // A flat pair needs level tangents at both ends, and skipping it also avoids dividing by a
        // zero slope below.
        if (std::abs(d[k]) <= kEpsilon) {
            m[k] = 0;
            m[k + 1] = 0;
            continue;
        }
        const float a = m[k] / d[k], b = m[k + 1] / d[k];
        const float s = a * a + b * b;
        // Shortens the tangents until a and b lie on a circle of radius 3, which keeps the piece
        // monotone. With d = 1 and both tangents 4, s is 32, t about 0.53 and both become about
        // 2.12. The next pair starts from the reduced m[k + 1].
        if (s > 9) {
            const float t = 3 / std::sqrt(s);
            m[k] = t * a * d[k];
            m[k + 1] = t * b * d[k];
        }
    }
    out.reserve(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Converts Hermite to Bezier form: each control point lies a third of the pair width along
        // the tangent at its end.
        out.push_back({{p[k].x + h[k] / 3, p[k].y + h[k] * m[k] / 3},
                       {p[k + 1].x - h[k] / 3, p[k + 1].y - h[k] * m[k + 1] / 3},
                       p[k + 1]});
    }
    return out;
}

std::vector<ui::Point> chart_series_polyline(const ChartGeometry& g, StridedValues normalized) {
    const std::size_t n = normalized.count;
    if (n == 0 || g.rect.width <= 0) return {};
    // At a width of 300 px, 600 points still get the curve and 601 are reduced to columns.
    if (static_cast<float>(n) > 2 * g.rect.width) return column_extremes(g, normalized);
    std::vector<ui::Point> points(n);
    for (std::size_t i = 0; i < n; ++i) points[i] = {g.point_x(i, n), g.point_y(normalized[i])};
    if (n == 1) return points;
    std::vector<ui::Point> out;
    out.reserve(n * 4);
    out.push_back(points[0]);
    ui::Point from = points[0];
    for (const CurveSegment& segment : monotone_curve_segments(points)) {
        flatten_cubic(out, from, segment);
        from = segment.to;
    }
    return out;
}

void paint_chart_series(ui::Painter& painter, const ChartGeometry& g, StridedValues normalized, ui::Hsla color,
                        bool area) {
    const std::vector<ui::Point> line = chart_series_polyline(g, normalized);
    if (line.size() < 2) return;
    // The area goes first so that the line is painted over it.
    if (area) painter.fill_strip(line, g.baseline(), color.opacity(kAreaAlpha));
    ui::Path path;
    path.move_to(line.front());
    for (std::size_t i = 1; i < line.size(); ++i) path.line_to(line[i]);
    painter.stroke_path(path, kLineWidth, color);
}

void paint_chart_x_labels(ui::Painter& painter, const ChartGeometry& g, std::size_t count,
                          std::span<const ChartAxisLabel> labels, const ui::ResolvedTextStyle& style) {
    constexpr float kLabelGap = 8;
    const float top = g.rect.y + g.plot_height() + (kLabelBand - style.line_height) / 2;
    // From the last label back, so the last bucket always has its label; a label that would
    // run into the one after it is left out.
    float next_left = std::numeric_limits<float>::infinity();
    for (std::size_t i = labels.size(); i-- > 0;) {
        const ChartAxisLabel& label = labels[i];
        const float width = painter.measure_text(label.text, style);
        const float centre = g.point_x(label.index, count);
        // A label near a side is shifted inwards. The inner max covers text wider than the
        // rectangle: the upper limit would otherwise fall below the lower one, which std::clamp
        // does not permit.
        const float left = std::clamp(centre - width / 2, g.rect.x, std::max(g.rect.x, g.rect.right() - width));
        // With the next label starting at 200, one from 150 to 195 needs 203 and is dropped.
        // next_left then stays, so the label before it is tested against the one actually drawn.
        // This relies on labels coming in ascending index order.
        if (left + width + kLabelGap > next_left) continue;
        painter.text({std::round(left), top}, label.text, style);
        next_left = left;
    }
}

std::vector<ui::Point> arc_stroke_points(const ui::Bounds& rect, float stroke, float start, float end) {
    std::vector<ui::Point> out;
    const float radius = std::min(rect.width, rect.height) / 2 - std::max(stroke, 1.0f);
    // Written as a negation so that a NaN radius ends here too.
    if (!(radius > 0)) return out;
    const ui::Point centre{rect.x + rect.width / 2, rect.y + rect.height / 2};
    // A quarter turn would need about 16 pieces and is raised to 20. The absolute value allows an
    // end before the start, which sweeps the other way.
    const int pieces = std::max(static_cast<int>(std::ceil(std::abs(end - start) / kArcPiece)), kMinArcPieces);
    out.reserve(static_cast<std::size_t>(pieces) + 1);
    for (int i = 0; i <= pieces; ++i) {
        const float a = start + (static_cast<float>(i) / static_cast<float>(pieces)) * (end - start);
        out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return out;
}

void paint_arc_stroke(const ui::Bounds& rect, ui::Painter& painter, ui::Hsla color, float stroke, float start,
                      float end) {
    const std::vector<ui::Point> points = arc_stroke_points(rect, stroke, start, end);
    if (points.size() < 2) return;
    ui::Path path;
    path.move_to(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.line_to(points[i]);
    painter.stroke_path(path, stroke, color);
}

}  // namespace orvane::widgets
