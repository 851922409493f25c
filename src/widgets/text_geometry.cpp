#include "widgets/text_geometry.hpp"

#include "ui/text_system.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::widgets {

using namespace orvane::ui;

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct LineBox {
    float x = 0;    // left of the line's text
    float top = 0;  // top of the line box
};

float content_left(const Element& e) { return e.layout().bounds.x + e.layout().padding.left + e.style().border_widths.left; }

float content_top(const Element& e) { return e.layout().bounds.y + e.layout().padding.top + e.style().border_widths.top; }

// Placed as the painter places it: aligned by the paragraph's direction, and after the ellipsis
// at the left end of a cut right-to-left line.
LineBox line_box(const Element& e, const TextSystem& ts, size_t i) {
    const LayoutResult& lr = e.layout();
    const float left = content_left(e);
    const float inner_w = lr.bounds.width - lr.padding.left - lr.padding.right - e.style().border_widths.left -
                          e.style().border_widths.right;
    float x = left;
    const TextLine& line = lr.lines[i];
    if (lr.text.align == TextAlign::Center) x += (inner_w - line.width) / 2;
    if (aligns_right(lr.text.align, line.rtl)) x += inner_w - line.width;
    x = std::round(x);
    if (line.ellipsis && line.rtl) x += ts.ellipsis_width(lr.text);
    return {x, content_top(e) + static_cast<float>(i) * lr.text.line_height};
}

// The characters of line `i`, their bytes counted from the line's start.
std::vector<TextSystem::CharBox> boxes_of(const Element& e, const TextSystem& ts, size_t i) {
    const TextLine& line = e.layout().lines[i];
    std::vector<TextSystem::CharBox> boxes;
    ts.char_boxes(e.layout().text, std::string_view(e.text_content()).substr(line.begin, line.end - line.begin),
                  line.rtl ? BaseDirection::RightToLeft : BaseDirection::LeftToRight, boxes);
    return boxes;
}

// Where the caret stands at `at` (bytes from the line's start) from the line's text origin: at the
// leading edge of the character after it (its left in a left-to-right run, its right in a
// right-to-left one); at the line's end, at the paragraph's end side.
float caret_x_in(const std::vector<TextSystem::CharBox>& boxes, size_t at, bool rtl) {
    if (boxes.empty()) return 0;
    for (const auto& b : boxes) {
        if (b.begin == at) return b.rtl ? b.right : b.left;
        if (b.begin < at && at < b.end) return b.rtl ? b.left : b.right;
    }
    float lo = boxes.front().left, hi = boxes.front().right;
    for (const auto& b : boxes) {
        lo = std::min(lo, b.left);
        hi = std::max(hi, b.right);
    }
    return rtl ? lo : hi;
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
    const float x = p.x - line_box(e, ts, i).x;
    const auto boxes = boxes_of(e, ts, i);
    // The boundary whose caret stands nearest to the point, through the drawn order.
    size_t best = line.end - line.begin;
    float best_distance = std::abs(x - caret_x_in(boxes, best, line.rtl));
    for (const auto& b : boxes) {
        const float d = std::abs(x - caret_x_in(boxes, b.begin, line.rtl));
        if (d < best_distance) {
            best = b.begin;
            best_distance = d;
        }
    }
    return line.begin + best;
}

Bounds caret_bounds(const Element& e, const TextSystem& ts, size_t offset) {
    const auto& lines = e.layout().lines;
    const float lh = e.layout().text.line_height;
    if (lines.empty()) return {content_left(e), content_top(e), 1, lh};
    const size_t i = line_of(e, offset);
    const LineBox box = line_box(e, ts, i);
    const TextLine& line = lines[i];
    const size_t at = std::clamp<size_t>(offset, line.begin, line.end) - line.begin;
    return {box.x + caret_x_in(boxes_of(e, ts, i), at, line.rtl), box.top, 1, lh};
}

std::vector<Bounds> range_bounds(const Element& e, const TextSystem& ts, size_t from, size_t to) {
    std::vector<Bounds> out;
    if (from >= to) return out;
    const auto& lines = e.layout().lines;
    const float lh = e.layout().text.line_height;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextLine& line = lines[i];
        if (to < line.begin || from > line.end) continue;
        const LineBox box = line_box(e, ts, i);
        const size_t a = std::max<size_t>(from, line.begin) - line.begin, b = std::min<size_t>(to, line.end) - line.begin;
        // The selected characters' boxes, joined where they touch: one box per visual run.
        std::vector<std::pair<float, float>> spans;
        const auto boxes = boxes_of(e, ts, i);
        for (const auto& c : boxes) {
            if (c.begin >= a && c.end <= b) spans.emplace_back(c.left, c.right);
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<float, float>> joined;
        for (const auto& sp : spans) {
            if (!joined.empty() && sp.first <= joined.back().second + 0.5f) {
                joined.back().second = std::max(joined.back().second, sp.second);
            } else {
                joined.push_back(sp);
            }
        }
        for (const auto& [x0, x1] : joined) {
            if (x1 > x0) out.push_back({box.x + x0, box.top, x1 - x0, lh});
        }
        // A selected line break alone shows as a small box at the end of its line.
        if (to > line.end && joined.empty()) {
            const float end_x = caret_x_in(boxes, line.end - line.begin, line.rtl);
            out.push_back({box.x + (line.rtl ? end_x - 4 : end_x), box.top, 4, lh});
        }
    }
    return out;
}

float caret_x_in_line(const TextSystem& ts, const ResolvedTextStyle& style, std::string_view line, size_t offset) {
    std::vector<TextSystem::CharBox> boxes;
    ts.char_boxes(style, line, BaseDirection::Auto, boxes);
    return caret_x_in(boxes, std::min(offset, line.size()), TextSystem::is_rtl_paragraph(line));
}

}  // namespace orvane::widgets
