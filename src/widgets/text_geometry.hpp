// Where the bytes of a laid-out text element lie on screen: the offset under a point,
// the caret box at an offset and the boxes covering a range, for selection and carets.
#pragma once

#include "ui/element.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class TextSystem;
}

namespace orvane::widgets {

// Carets and selections follow the drawn order of the text: in a right-to-left run the caret
// before a character stands at its right edge.

//! The byte offset (a code point boundary) of `text_element`'s text nearest to `p`.
[[nodiscard]] size_t text_offset_at(const ui::Element& text_element, const ui::TextSystem& ts, ui::Point p);
//! A box one pixel wide and one line high at `offset`.
[[nodiscard]] ui::Bounds caret_bounds(const ui::Element& text_element, const ui::TextSystem& ts, size_t offset);
//! One box per drawn run of each line touched by the bytes [from, to).
[[nodiscard]] std::vector<ui::Bounds> range_bounds(const ui::Element& text_element, const ui::TextSystem& ts,
                                                   size_t from, size_t to);
//! Where the caret at byte `offset` of the one-line text `line` stands, from the text's left
//! end, in a paragraph of the text's own direction.
[[nodiscard]] float caret_x_in_line(const ui::TextSystem& ts, const ui::ResolvedTextStyle& style,
                                    std::string_view line, size_t offset);

// UTF-8 steps on byte offsets.
[[nodiscard]] size_t previous_boundary(std::string_view s, size_t i);
[[nodiscard]] size_t next_boundary(std::string_view s, size_t i);
//! Number of code points in the first `bytes` bytes of `s`.
[[nodiscard]] size_t code_points_before(std::string_view s, size_t bytes);
//! Byte offset of code point number `n` of `s` (its length when `s` is shorter).
[[nodiscard]] size_t offset_of_code_point(std::string_view s, size_t n);

}  // namespace orvane::widgets
