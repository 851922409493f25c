// Fonts and text: faces found through fontconfig (Inter for the interface, DejaVu Serif and
// DejaVu Sans Mono, DejaVu Sans for symbols, then any installed face that has a glyph), text
// shaped with HarfBuzz, and glyphs rasterised with FreeType on first use into an atlas of our
// own, at the pixel size of the window's content scale. One instance serves every window.
#pragma once

#include "ui/element.hpp"
#include "ui/style.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawList;
struct ImFontAtlas;

namespace orvane::ui {

//! GPU textures for the glyph atlas pages: single-channel coverage, drawn as white with
//! that coverage as alpha, or (`color`) straight-alpha RGBA for colour glyphs such as emoji.
class GlyphTextures {
public:
    virtual ~GlyphTextures() = default;
    [[nodiscard]] virtual uintptr_t create(int width, int height, bool color) = 0;
    //! Replaces a rectangle of `texture` with rows of `stride` texels from `pixels` (one byte
    //! a texel, or four for a colour page).
    virtual void update(uintptr_t texture, int x, int y, int width, int height, const uint8_t* pixels, int stride,
                        bool color) = 0;
    virtual void destroy(uintptr_t texture) = 0;
};

class TextSystem {
public:
    //! Finds and loads the interface faces; a family that is not installed is replaced by the
    //! face fontconfig offers for it (see missing_families). Fails only when no face loads.
    [[nodiscard]] static Result<std::unique_ptr<TextSystem>> create();
    //! A process-wide instance built on first use; null when the fonts are missing.
    [[nodiscard]] static TextSystem* shared();

    ~TextSystem();
    TextSystem(const TextSystem&) = delete;
    TextSystem& operator=(const TextSystem&) = delete;

    //! Width of one line of `text` in pixels, from its shaped advances.
    [[nodiscard]] float measure_width(const ResolvedTextStyle& style, std::string_view text) const;
    //! Breaks `text` into lines at hard line breaks and, when `max_width` is given and the style
    //! wraps, at the line break opportunities of Unicode's rules (after spaces, between
    //! ideographs, between words of scripts written without spaces). With `break_words` (or a
    //! style that wraps anywhere) a piece wider than the line breaks between grapheme clusters.
    //! A no-wrap line with ellipsis is cut to fit `max_width`. Each line carries its
    //! paragraph's direction (its first strong character).
    void layout_lines(const ResolvedTextStyle& style, std::string_view text, std::optional<float> max_width,
                      std::vector<TextLine>& out, bool break_words = true) const;
    //! Whether the paragraph `text` runs right to left: its first strong character does.
    [[nodiscard]] static bool is_rtl_paragraph(std::string_view text);

    //! Where one character of a drawn line is: its bytes in the line's text and its left and
    //! right edge measured from the line's start, in the drawn (visual) order of the runs.
    struct CharBox {
        uint32_t begin = 0;
        uint32_t end = 0;
        float left = 0;
        float right = 0;
        bool rtl = false;  // in a right-to-left run
    };
    //! The characters of the line `text` laid out in a paragraph of `dir`, in logical order.
    void char_boxes(const ResolvedTextStyle& style, std::string_view text, BaseDirection dir,
                    std::vector<CharBox>& out) const;
    [[nodiscard]] float ellipsis_width(const ResolvedTextStyle& style) const;
    //! Distance from the top of a line box of `style` to the baseline of its text.
    [[nodiscard]] float baseline(const ResolvedTextStyle& style) const;
    //! Code points of `text` that no installed face can show (drawn as the face's missing-glyph box).
    [[nodiscard]] size_t missing_glyphs(const ResolvedTextStyle& style, std::string_view text) const;

    //! Draws one line of `text` with its line box's top left corner at `origin` (window units);
    //! glyphs are rasterised at `scale` device pixels per unit and snapped to device pixels.
    void draw_line(ImDrawList* draw_list, const ResolvedTextStyle& style, Point origin, std::string_view text,
                   uint32_t color, float scale, BaseDirection dir = BaseDirection::Auto) const;

    //! Where glyph pages go on the GPU; null keeps them in memory only (headless). Pages
    //! are sent again in full to a new backend.
    void set_glyph_textures(GlyphTextures* textures);
    //! Sends the glyphs rasterised since the last call to the GPU; call after painting a frame.
    void upload_glyphs();
    //! Size of an atlas page in device pixels, and the pages and glyphs held.
    [[nodiscard]] int atlas_page_size() const;
    [[nodiscard]] size_t atlas_pages() const;
    //! The texel of a glyph page at texture coordinates (u, v) as drawn (0xAABBGGRR): white with
    //! the coverage as alpha on a coverage page; 0 for a texture that is no glyph page.
    [[nodiscard]] uint32_t atlas_texel(uintptr_t texture, float u, float v) const;
    [[nodiscard]] size_t atlas_glyphs() const;

    //! The interface families that are not installed and were replaced by another face.
    [[nodiscard]] const std::vector<std::string>& missing_families() const;

    //! ImGui's own atlas, which supplies the white texel of untextured shapes (no text).
    [[nodiscard]] ImFontAtlas* atlas() const;

    struct Impl;

private:
    TextSystem();
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::ui
