// Style of one element: the flex layout terms, box decoration and text properties.
//
// Text properties (size, weight, family, colour, line height, wrapping, truncation,
// alignment) are inherited by descendants unless an element sets its own.
#pragma once

#include "ui/geometry.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

namespace orvane::ui {

//! A length: automatic, pixels, rem (multiples of the base font size) or a fraction of the parent.
struct Length {
    enum class Kind : uint8_t { Auto, Px, Rem, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;

    [[nodiscard]] bool is_auto() const { return kind == Kind::Auto; }
    //! Pixels for a parent extent; nullopt when automatic or a fraction of an unknown extent.
    //! Always inlined: layout resolves lengths by the thousand, and an out-of-line copy hands
    //! the optional back through memory, which stalls the caller's read of it.
    [[nodiscard, gnu::always_inline]] std::optional<float> resolve(float rem_size, std::optional<float> parent) const {
        switch (kind) {
            case Kind::Px: return value;
            case Kind::Rem: return value * rem_size;
            case Kind::Fraction:
                if (parent) return value * *parent;
                return std::nullopt;
            case Kind::Auto: break;
        }
        return std::nullopt;
    }
    friend bool operator==(const Length&, const Length&) = default;
};

[[nodiscard]] inline Length px(float v) { return {Length::Kind::Px, v}; }
[[nodiscard]] inline Length rems(float v) { return {Length::Kind::Rem, v}; }
[[nodiscard]] inline Length rem(float v) { return rems(v); }
[[nodiscard]] inline Length relative(float fraction) { return {Length::Kind::Fraction, fraction}; }
[[nodiscard]] inline Length full() { return relative(1.0f); }
[[nodiscard]] inline Length auto_length() { return {}; }

enum class Display : uint8_t { Block, Flex, None };
enum class FlexDirection : uint8_t { Row, Column };
enum class FlexWrap : uint8_t { NoWrap, Wrap };
enum class AlignItems : uint8_t { Stretch, Start, End, Center, Baseline };
enum class AlignSelf : uint8_t { Auto, Stretch, Start, End, Center, Baseline };
enum class AlignContent : uint8_t { Stretch, Start, End, Center, Between, Around, Evenly };
enum class Justify : uint8_t { Start, End, Center, Between, Around, Evenly };
enum class Position : uint8_t { Static, Relative, Absolute };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };
enum class Cursor : uint8_t { Default, Pointer, Text, ResizeRow, ResizeColumn, Crosshair, NotAllowed, Grab };
enum class FontFamily : uint8_t { Sans, Serif, Mono };
enum class WhiteSpace : uint8_t { Normal, NoWrap };
//! Start is the default: the left edge, or the right one for a right-to-left paragraph.
enum class TextAlign : uint8_t { Start, Left, Center, Right };
//! The direction a paragraph is laid out in; Auto takes it from its first strong character.
enum class BaseDirection : uint8_t { Auto, LeftToRight, RightToLeft };
//! Whether a line of a paragraph (right to left or not) with `align` sits at the right edge.
[[nodiscard]] constexpr bool aligns_right(TextAlign align, bool rtl) {
    return align == TextAlign::Right || (align == TextAlign::Start && rtl);
}

//! Maps the family names used by the pages ("New York", "Monaco", ...) onto the installed faces.
[[nodiscard]] FontFamily font_family_named(std::string_view name);

struct BoxShadow {
    Hsla color;
    Point offset;
    float blur = 0;
    float spread = 0;
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

//! Inheritable text properties; unset fields come from the parent.
struct TextStyle {
    std::optional<Length> size;
    std::optional<uint16_t> weight;
    std::optional<FontFamily> family;
    std::optional<Hsla> color;
    std::optional<Length> line_height;
    std::optional<WhiteSpace> white_space;
    std::optional<bool> ellipsis;
    std::optional<TextAlign> align;
    std::optional<bool> wrap_anywhere;
};

//! Text properties after inheritance, in pixels.
struct ResolvedTextStyle {
    float size = 16;
    uint16_t weight = 400;
    FontFamily family = FontFamily::Sans;
    Hsla color = black();
    float line_height = 20;
    WhiteSpace white_space = WhiteSpace::Normal;
    bool ellipsis = false;
    TextAlign align = TextAlign::Start;
    //! Words may break anywhere, so that they never widen their box (CSS overflow-wrap:
    //! anywhere). Without it a word breaks only where a line is narrower than the word.
    bool wrap_anywhere = false;
};

//! Line height used when none is set: 1.25 times the text size.
inline constexpr float default_line_height_factor = 1.25f;

//! The fields layout reads for every item come first, close together: placing a long list
//! reads few cache lines per item.
struct Style {
    Display display = Display::Block;
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    AlignContent align_content = AlignContent::Stretch;
    Justify justify = Justify::Start;
    Position position = Position::Static;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    float grow = 0;
    float shrink = 1;
    Length basis;

    Length width;
    Length height;
    Length min_width;
    Length min_height;
    Length max_width;
    Length max_height;

    Edges<Length> padding{px(0), px(0), px(0), px(0)};
    Edges<Length> margin{px(0), px(0), px(0), px(0)};
    Edges<float> border_widths;
    Length gap_x = px(0);
    Length gap_y = px(0);
    Edges<Length> inset;  // Auto on a side means the side is not set.

    Edges<Hsla> border_colors;
    std::optional<Hsla> background;
    //! A top-to-bottom gradient painted over the background (square corners only).
    std::optional<std::pair<Hsla, Hsla>> vertical_gradient;
    Corners<Length> corner_radii{px(0), px(0), px(0), px(0)};
    float opacity = 1.0f;
    Cursor cursor = Cursor::Default;
    bool visible = true;
    //! Painted but never hit: the pointer reaches what lies beneath the element and its subtree.
    bool paint_only = false;
    bool image_contain = false;  // an image keeps its aspect inside its box (CSS object-fit: contain)
    bool keep_in_window = false;

    TextStyle text;
    std::vector<BoxShadow> shadows;
};

}  // namespace orvane::ui
