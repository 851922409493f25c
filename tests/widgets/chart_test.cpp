// The chart widget: where points sit and which point a pointer picks, the monotone curve, the
// dense-series polyline, the filled strip under a curve, and the arc stroke.
#include "widgets/chart.hpp"

#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace orvane::widgets {
namespace {

using namespace orvane::ui;

StridedValues values_of(const std::vector<double>& v) { return {v.data(), sizeof(double), v.size()}; }

TEST(ChartGeometry, PlacesPointsInsetAndMapsThePointerBack) {
    const ChartGeometry g{{0, 0, 300, 200}};
    EXPECT_FLOAT_EQ(g.plot_height(), 182);
    EXPECT_FLOAT_EQ(g.value_scale(), 170);
    EXPECT_FLOAT_EQ(g.baseline(), 176);
    const float xs[] = {6, 150, 294};
    const float ys[] = {176, 91, 6};
    const double normalized[] = {0, 0.5, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(g.point_x(i, 3), xs[i]);
        EXPECT_FLOAT_EQ(g.point_y(normalized[i]), ys[i]);
        EXPECT_EQ(g.index_at({xs[i], 50}, 3), i) << "the pointer at a point picks it";
    }
    // Halfway between two points rounds up; the sides clamp; the edges count as inside.
    EXPECT_EQ(g.index_at({78, 10}, 3), 1u);
    EXPECT_EQ(g.index_at({77.9f, 10}, 3), 0u);
    EXPECT_EQ(g.index_at({0, 0}, 3), 0u);
    EXPECT_EQ(g.index_at({300, 200}, 3), 2u);
    EXPECT_EQ(g.index_at({300.5f, 100}, 3), std::nullopt);
    EXPECT_EQ(g.index_at({100, -0.5f}, 3), std::nullopt);
    EXPECT_EQ(g.index_at({100, 100}, 0), std::nullopt);

    // One point sits in the middle and is picked anywhere over the chart.
    EXPECT_FLOAT_EQ(g.point_x(0, 1), 150);
    EXPECT_EQ(g.index_at({1, 199}, 1), 0u);
    // A chart too narrow for a span has no point under the pointer.
    const ChartGeometry narrow{{10, 10, 12, 100}};
    EXPECT_FLOAT_EQ(narrow.span(), 0);
    EXPECT_EQ(narrow.index_at({15, 20}, 4), std::nullopt);
    // A low chart keeps 10 px of plot.
    const ChartGeometry low{{0, 0, 50, 20}};
    EXPECT_FLOAT_EQ(low.plot_height(), 10);
    EXPECT_FLOAT_EQ(low.value_scale(), 1);
}

TEST(MonotoneCurve, StaysFlatOnEqualHeightsAndNeverOvershoots) {
    // Two points of equal height: both controls on the line.
    const std::vector<Point> flat = {{0, 50}, {30, 50}};
    const auto segments = monotone_curve_segments(flat);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0], (CurveSegment{{10, 50}, {20, 50}, {30, 50}}));
    EXPECT_TRUE(monotone_curve_segments(std::vector<Point>{{1, 1}}).empty());

    // Equal x values: the pair width is the float epsilon, so everything stays finite.
    const std::vector<Point> stacked = {{5, 10}, {5, 40}, {5, 20}};
    for (const auto& s : monotone_curve_segments(stacked)) {
        for (const Point p : {s.control1, s.control2, s.to}) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        }
    }

    // A zero-filled run between two peaks: every flattened point stays on or above the baseline.
    const ChartGeometry g{{0, 0, 400, 200}};
    const std::vector<double> peaks = {1, 0, 0, 0, 0.8, 0, 0, 1};
    const auto line = chart_series_polyline(g, values_of(peaks));
    ASSERT_GT(line.size(), peaks.size());
    for (const Point p : line) EXPECT_LE(p.y, g.baseline() + 1e-3f) << p.x;
    // Between the zero points the line lies exactly on the baseline.
    for (const Point p : line) {
        if (p.x > g.point_x(1, 8) && p.x < g.point_x(3, 8)) {
            EXPECT_FLOAT_EQ(p.y, g.baseline()) << p.x;
        }
    }
    // x never decreases, which the strip fill relies on.
    for (std::size_t i = 1; i < line.size(); ++i) EXPECT_GE(line[i].x, line[i - 1].x);
}

TEST(ChartSeriesPolyline, DrawsColumnExtremesForDenseSeries) {
    const ChartGeometry g{{0, 0, 100, 118}};  // plot 100 px high, values 0..1 over 88 px
    std::vector<double> dense(1000);
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = i % 2 == 0 ? 0.25 : 0.75;
    const auto line = chart_series_polyline(g, values_of(dense));
    // Every column holds both levels: two vertices a column, no more.
    EXPECT_LE(line.size(), 2u * 100);
    float top = 1e9f, bottom = -1e9f;
    for (const Point p : line) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
        EXPECT_GE(p.x, g.point_x(0, dense.size()));
        EXPECT_LE(p.x, g.point_x(dense.size() - 1, dense.size()));
    }
    EXPECT_FLOAT_EQ(top, g.point_y(0.75));
    EXPECT_FLOAT_EQ(bottom, g.point_y(0.25));
    // At most twice the width in points the curve rule holds: the line passes through every point.
    const std::vector<double> sparse(200, 0.5);
    const auto curve = chart_series_polyline(g, values_of(sparse));
    EXPECT_GE(curve.size(), sparse.size());
    EXPECT_TRUE(chart_series_polyline(g, values_of({})).empty());
    EXPECT_TRUE(chart_series_polyline(ChartGeometry{{0, 0, 0, 100}}, values_of(sparse)).empty());
}

TEST(ChartSeriesPaint, FillsExactlyTheAreaUnderAConcaveCurveAndASinglePointPaintsNothing) {
    TestAppContext t({400, 300});
    const Hsla red = rgb(0xff0000);
    // A V: high at both ends, low in the middle, so the area under it is not convex.
    const std::vector<double> v = {1, 0.1, 1};
    const std::vector<double> single = {0.5};
    t.open_window([&](Window&, App&) {
        return div().size_full().child(div().w(px(300)).h(px(200)).child(
            canvas([&](const Bounds& b, Painter& painter) {
                paint_chart_series(painter, ChartGeometry{b}, values_of(v), red, true);
                paint_chart_series(painter, ChartGeometry{{b.x, b.y, 20, 20}}, values_of(single), red, true);
            }).size_full()));
    });
    const ChartGeometry g{{0, 0, 300, 200}};
    const uint32_t fill = pack_abgr(red.opacity(0.14f));
    const uint32_t stroke = pack_abgr(red);
    const float mid_y = g.point_y(0.1);  // the bottom of the V
    // Under the V, down to the baseline: filled.
    EXPECT_EQ(t.painted_color_at({150, (mid_y + g.baseline()) / 2}), fill);
    EXPECT_EQ(t.painted_color_at({40, g.baseline() - 2}), fill);
    // Above the V's bottom in the middle, below the baseline, and beside the first point: not.
    EXPECT_EQ(t.painted_color_at({150, mid_y - 20}), 0u);
    EXPECT_EQ(t.painted_color_at({150, g.baseline() + 3}), 0u);
    EXPECT_EQ(t.painted_color_at({3, 100}), 0u);
    // The line runs over the fill at the points.
    EXPECT_EQ(t.painted_color_at({150, mid_y}), stroke);
    EXPECT_EQ(t.painted_color_at({10, 1}), 0u) << "the single point paints nothing";
}

TEST(ArcStroke, UsesTheRadiusAndPieceRules) {
    const auto ring = arc_stroke_points({0, 0, 12, 12}, 1.4f, 0, std::numbers::pi_v<float> / 2);
    ASSERT_EQ(ring.size(), 21u) << "a quarter turn takes the minimum of 20 pieces";
    EXPECT_NEAR(std::hypot(ring.front().x - 6, ring.front().y - 6), 4.6f, 1e-5f);
    EXPECT_NEAR(ring.back().x, 6, 1e-5f);
    EXPECT_NEAR(ring.back().y, 10.6f, 1e-5f) << "angles grow clockwise on screen";
    EXPECT_EQ(arc_stroke_points({0, 0, 40, 40}, 2, 0, 2 * std::numbers::pi_v<float>).size(), 65u);
    EXPECT_TRUE(arc_stroke_points({0, 0, 2, 2}, 1, 0, 1).empty());

    TestAppContext t({100, 100});
    t.open_window([&](Window&, App&) {
        return canvas([](const Bounds&, Painter& painter) {
                   paint_arc_stroke({0, 0, 2, 2}, painter, rgb(0x00ff00), 1, 0, 6);
               })
            .size_full();
    });
    EXPECT_EQ(t.painted_color_at({1, 1}), 0u);
}

}  // namespace
}  // namespace orvane::widgets
