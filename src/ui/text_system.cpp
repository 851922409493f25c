// Font atlas construction and text measurement on ImGui's font metrics.
#include "ui/text_system.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <filesystem>

namespace orvane::ui {

namespace {

// Glyphs are rasterised at this size and scaled for other text sizes.
constexpr float raster_size = 16.0f;
const char* const inter_dir = "/usr/share/fonts/opentype/inter/";
const char* const dejavu_dir = "/usr/share/fonts/truetype/dejavu/";

// Latin, Latin-1, Latin Extended-A and general punctuation from the main face.
const ImWchar main_ranges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0};
// Symbols taken from DejaVu Sans: arrows, math operators, box and geometric shapes, dingbats.
const ImWchar symbol_ranges[] = {0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2500, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0};

int weight_slot(uint16_t weight) {
    if (weight >= 700) return 3;
    if (weight >= 600) return 2;
    if (weight >= 500) return 1;
    return 0;
}


}  // namespace

TextSystem::TextSystem() : atlas_(std::make_unique<ImFontAtlas>()) {}
TextSystem::~TextSystem() = default;

Result<std::unique_ptr<TextSystem>> TextSystem::create() {
    std::unique_ptr<TextSystem> ts(new TextSystem());
    struct Face {
        int family;
        int slot;
        std::string path;
    };
    const std::string inter = inter_dir;
    const std::string dejavu = dejavu_dir;
    const Face faces[] = {
        {0, 0, inter + "Inter-Regular.otf"},   {0, 1, inter + "Inter-Medium.otf"},
        {0, 2, inter + "Inter-SemiBold.otf"},  {0, 3, inter + "Inter-Bold.otf"},
        {1, 0, dejavu + "DejaVuSerif.ttf"},    {1, 2, dejavu + "DejaVuSerif-Bold.ttf"},
        {2, 0, dejavu + "DejaVuSansMono.ttf"}, {2, 2, dejavu + "DejaVuSansMono-Bold.ttf"},
    };
    const std::string symbols = dejavu + "DejaVuSans.ttf";
    const std::string symbols_bold = dejavu + "DejaVuSans-Bold.ttf";
    for (const auto& f : {symbols, symbols_bold}) {
        if (!std::filesystem::is_regular_file(f)) return fail("Font file not found: " + f);
    }
    ImFontAtlas& atlas = *ts->atlas_;
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (const auto& face : faces) {
        if (!std::filesystem::is_regular_file(face.path)) return fail("Font file not found: " + face.path);
        ImFontConfig config;
        config.OversampleH = 2;
        config.OversampleV = 1;
        ImFont* font = atlas.AddFontFromFileTTF(face.path.c_str(), raster_size, &config, main_ranges);
        if (font == nullptr) return fail("Failed loading font: " + face.path);
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = 2;
        merge.OversampleV = 1;
        const std::string& sym = face.slot >= 2 ? symbols_bold : symbols;
        if (atlas.AddFontFromFileTTF(sym.c_str(), raster_size, &merge, symbol_ranges) == nullptr) {
            return fail("Failed loading font: " + sym);
        }
        ts->fonts_[face.family][face.slot] = font;
    }
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || !atlas.IsBuilt()) return fail("Failed building the font atlas");
    // Faces without a medium or semibold cut use the nearest one.
    for (auto& family : ts->fonts_) {
        for (int slot = 1; slot < 4; ++slot) {
            if (family[slot] == nullptr) family[slot] = family[slot - 1];
        }
    }
    return ts;
}

TextSystem* TextSystem::shared() {
    static std::unique_ptr<TextSystem> instance = [] {
        auto created = create();
        return created ? std::move(*created) : nullptr;
    }();
    return instance.get();
}

ImFont* TextSystem::font_for(const ResolvedTextStyle& style) const {
    return fonts_[static_cast<int>(style.family)][weight_slot(style.weight)];
}

float TextSystem::measure_width(const ResolvedTextStyle& style, std::string_view text) const {
    if (text.empty()) return 0;
    ImFont* font = font_for(style);
    return font->CalcTextSizeA(style.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

float TextSystem::ellipsis_width(const ResolvedTextStyle& style) const { return measure_width(style, "\xE2\x80\xA6"); }

void TextSystem::layout_lines(const ResolvedTextStyle& style, std::string_view text, std::optional<float> max_width,
                              std::vector<TextLine>& out) const {
    out.clear();
    const char* base = text.data();
    const bool wraps = style.white_space == WhiteSpace::Normal && max_width.has_value();
    size_t para_begin = 0;
    while (true) {
        size_t para_end = text.find('\n', para_begin);
        if (para_end == std::string_view::npos) para_end = text.size();
        const char* s = base + para_begin;
        const char* e = base + para_end;
        if (!wraps) {
            float width = measure_width(style, std::string_view(s, static_cast<size_t>(e - s)));
            TextLine line{static_cast<uint32_t>(para_begin), static_cast<uint32_t>(para_end), width, false};
            if (style.ellipsis && max_width && width > *max_width + 0.01f) {
                const float budget = *max_width - ellipsis_width(style);
                ImFont* font = font_for(style);
                const float scale = style.size / font->FontSize;
                const char* cut = s;
                float used = 0;
                while (cut < e) {
                    unsigned int c = 0;
                    const int n = ImTextCharFromUtf8(&c, cut, e);
                    const float w = font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
                    if (used + w > budget || n <= 0) break;
                    used += w;
                    cut += n;
                }
                line.end = static_cast<uint32_t>(cut - base);
                line.width = used + ellipsis_width(style);
                line.ellipsis = true;
            }
            out.push_back(line);
        } else if (s == e) {
            out.push_back({static_cast<uint32_t>(para_begin), static_cast<uint32_t>(para_begin), 0, false});
        } else {
            // Greedy breaking at spaces; a word wider than the line stays whole, as in CSS.
            const float limit = *max_width + 0.01f;
            auto word_end = [e](const char* p) {
                while (p < e && *p != ' ' && *p != '\t') ++p;
                return p;
            };
            auto skip_space = [e](const char* p) {
                while (p < e && (*p == ' ' || *p == '\t')) ++p;
                return p;
            };
            const char* line_start = skip_space(s);
            if (line_start == e) line_start = s;
            while (line_start < e) {
                const char* fit_end = word_end(line_start);
                float fit_width = measure_width(style, std::string_view(line_start, static_cast<size_t>(fit_end - line_start)));
                const char* p = fit_end;
                while (p < e) {
                    const char* next_start = skip_space(p);
                    if (next_start == e) break;
                    const char* next_end = word_end(next_start);
                    const float w = fit_width + measure_width(style, std::string_view(p, static_cast<size_t>(next_end - p)));
                    if (w > limit) break;
                    fit_end = next_end;
                    fit_width = w;
                    p = next_end;
                }
                out.push_back({static_cast<uint32_t>(line_start - base), static_cast<uint32_t>(fit_end - base), fit_width, false});
                line_start = skip_space(fit_end);
            }
        }
        if (para_end >= text.size()) break;
        para_begin = para_end + 1;
    }
}

}  // namespace orvane::ui
