#include "widgets/text_geometry.hpp"

#include "ui/text_system.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct LineBox {
    float x = 0;    // left of the line's first glyph
    float top = 0;  // top of the line box
};

float content_left(const Element& e) { return e.layout().bounds.x + e.layout().padding.left + e.style().border_widths.left; }

float content_top(const Element& e) { return e.layout().bounds.y + e.layout().padding.top + e.style().border_widths.top; }

// Placed as the painter places it.
LineBox line_box(const Element& e, size_t i) {
    const LayoutResult& lr = e.layout();
    const float left = content_left(e);
    const float inner_w = lr.bounds.width - lr.padding.left - lr.padding.right - e.style().border_widths.left -
                          e.style().border_widths.right;
    float x = left;
    const TextLine& line = lr.lines[i];
    if (lr.text.align == TextAlign::Center) x += (inner_w - line.width) / 2;
    if (lr.text.align == TextAlign::Right) x += inner_w - line.width;
    return {std::round(x), content_top(e) + static_cast<float>(i) * lr.text.line_height};
}

float prefix_width(const Element& e, const TextSystem& ts, const TextLine& line, size_t offset) {
    const std::string& s = e.text_content();
    const size_t end = std::clamp<size_t>(offset, line.begin, line.end);
    return ts.measure_width(e.layout().text, std::string_view(s).substr(line.begin, end - line.begin));
}

size_t line_of(const Element& e, size_t offset) {
    const auto& lines = e.layout().lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (offset <= lines[i].end) return i;
    }
    return lines.empty() ? 0 : lines.size() - 1;
}

}  // namespace

size_t previous_boundary(std::string_view s, size_t i) {
    if (i == 0) return 0;
    i = std::min(i, s.size()) - 1;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

size_t next_boundary(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

size_t code_points_before(std::string_view s, size_t bytes) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(bytes, s.size()); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) ++n;
    }
    return n;
}

size_t offset_of_code_point(std::string_view s, size_t n) {
    size_t i = 0;
    while (n > 0 && i < s.size()) {
        i = next_boundary(s, i);
        --n;
    }
    return i;
}

size_t text_offset_at(const Element& e, const TextSystem& ts, Point p) {
    const auto& lines = e.layout().lines;
    if (lines.empty()) return 0;
    const float lh = e.layout().text.line_height;
    const float rel = (p.y - content_top(e)) / (lh > 0 ? lh : 1);
    const size_t i = rel <= 0 ? 0 : std::min(lines.size() - 1, static_cast<size_t>(rel));
    const TextLine& line = lines[i];
    const float x = p.x - line_box(e, i).x;
    const std::string& s = e.text_content();
    size_t best = line.begin;
    float best_distance = std::abs(x);
    for (size_t at = next_boundary(s, line.begin); at <= line.end; at = next_boundary(s, at)) {
        const float d = std::abs(x - prefix_width(e, ts, line, at));
        if (d < best_distance) {
            best = at;
            best_distance = d;
        }
        if (at >= s.size()) break;
    }
    return best;
}

Bounds caret_bounds(const Element& e, const TextSystem& ts, size_t offset) {
    const auto& lines = e.layout().lines;
    const float lh = e.layout().text.line_height;
    if (lines.empty()) return {content_left(e), content_top(e), 1, lh};
    const size_t i = line_of(e, offset);
    const LineBox box = line_box(e, i);
    return {box.x + prefix_width(e, ts, lines[i], offset), box.top, 1, lh};
}

std::vector<Bounds> range_bounds(const Element& e, const TextSystem& ts, size_t from, size_t to) {
    std::vector<Bounds> out;
    if (from >= to) return out;
    const auto& lines = e.layout().lines;
    const float lh = e.layout().text.line_height;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (to < line.begin || from > line.end) continue;
        const size_t a = std::max<size_t>(from, line.begin), b = std::min<size_t>(to, line.end);
        const LineBox box = line_box(e, i);
        const float x0 = box.x + prefix_width(e, ts, line, a), x1 = box.x + prefix_width(e, ts, line, b);
        // A selected line break shows as a small box at the end of its line.
        const float width = std::max(x1 - x0, to > line.end ? 4.0f : 0.0f);
        if (width > 0) out.push_back({x0, box.top, width, lh});
    }
    return out;
}

}  // namespace orvane::widgets
