// Fonts and text measurement: one font atlas (Inter, DejaVu Sans merged for symbols,
// DejaVu Serif and DejaVu Sans Mono) built without any GPU, shared by every window.
#pragma once

#include "ui/element.hpp"
#include "ui/style.hpp"
#include "util/result.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace orvane::ui {

class TextSystem {
public:
    //! Loads the installed fonts and builds the atlas; the error names a missing font file.
    [[nodiscard]] static Result<std::unique_ptr<TextSystem>> create();
    //! A process-wide instance built on first use; null when the fonts are missing.
    [[nodiscard]] static TextSystem* shared();

    ~TextSystem();
    TextSystem(const TextSystem&) = delete;
    TextSystem& operator=(const TextSystem&) = delete;

    //! Width of one line of `text` in pixels.
    [[nodiscard]] float measure_width(const ResolvedTextStyle& style, std::string_view text) const;
    //! Breaks `text` into lines at hard line breaks and, when `max_width` is given and the style
    //! wraps, at word boundaries; a no-wrap line with ellipsis is cut to fit `max_width`.
    void layout_lines(const ResolvedTextStyle& style, std::string_view text, std::optional<float> max_width,
                      std::vector<TextLine>& out) const;
    [[nodiscard]] float ellipsis_width(const ResolvedTextStyle& style) const;

    [[nodiscard]] ImFont* font_for(const ResolvedTextStyle& style) const;
    [[nodiscard]] ImFontAtlas* atlas() const { return atlas_.get(); }

private:
    TextSystem();
    std::unique_ptr<ImFontAtlas> atlas_;
    // Indexed by family then weight class: Sans 400/500/600/700, Serif 400/700, Mono 400/700.
    ImFont* fonts_[3][4] = {};
};

}  // namespace orvane::ui
