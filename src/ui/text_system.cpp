// Fonts through fontconfig, shaping with HarfBuzz, glyphs rasterised with FreeType into our
// own atlas pages, drawn as textured quads in ImGui draw lists.
#include "ui/text_system.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>
#include <imgui.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvane::ui {

namespace {

constexpr int page_size = 1024;
constexpr size_t max_pages = 16;          // past this the atlas starts again at the next frame
constexpr size_t shaped_generation = 16384;  // shaped texts kept per generation
constexpr int subpixel_steps = 4;         // horizontal glyph positions per device pixel
constexpr char32_t replacement = 0xFFFD;

int weight_slot(uint16_t weight) {
    if (weight >= 700) return 3;
    if (weight >= 600) return 2;
    if (weight >= 500) return 1;
    return 0;
}

// One code point from `s` at `i`; a byte that starts no valid sequence reads as U+FFFD.
char32_t decode(std::string_view s, size_t i, size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    int n = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        cp = b0 & 0x07;
    } else {
        len = 1;
        return replacement;
    }
    if (i + static_cast<size_t>(n) >= s.size()) {
        len = 1;
        return replacement;
    }
    for (int k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            len = 1;
            return replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_of[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        len = 1;
        return replacement;
    }
    len = static_cast<size_t>(n) + 1;
    return cp;
}

// What the choice of a face needs of a character's bidi class: marks and neutrals may stay
// with the face of the character before them.
enum class BidiClass : uint8_t { Strong, Neutral, Mark };

BidiClass bidi_class(char32_t c) {
    switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_DIR_NON_SPACING_MARK:
        case U_BOUNDARY_NEUTRAL: return BidiClass::Mark;
        case U_LEFT_TO_RIGHT:
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_EUROPEAN_NUMBER:
        case U_ARABIC_NUMBER: return BidiClass::Strong;
        default: return BidiClass::Neutral;
    }
}

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct TextSystem::Impl {
    struct Face {
        std::string path;
        int index = 0;
        FT_Face ft = nullptr;
        hb_font_t* hb = nullptr;
        float upem = 1000;
        float ascent = 0.8f;   // in ems
        float descent = 0.2f;  // in ems, positive
        long size26 = -1;      // the FreeType size set now, in 1/64 px
        bool color = false;    // colour glyphs (emoji): drawn in their own colours
    };
    struct Glyph {
        uint16_t face;
        uint32_t id;
        uint32_t cluster;  // byte offset of the glyph's first character
        float advance;     // in ems
        float x_offset;
        float y_offset;
        bool rtl;          // in a right-to-left run
    };
    struct Shaped {
        std::vector<Glyph> glyphs;  // in visual order
        float advance = 0;          // in ems
        size_t missing = 0;
        bool rtl = false;           // the paragraph's base direction
    };
    using ShapedMap = std::unordered_map<std::string, Shaped, StringHash, std::equal_to<>>;
    struct Chain {
        int primary = -1;
        int symbols = -1;
        const char* family = nullptr;    // what the chain asks fontconfig for
        int weight = 400;
        FcFontSet* fallbacks = nullptr;  // sorted by fontconfig; faces that cover more code points
        bool sorted = false;             // the fallbacks are sorted when a code point first needs them
        int last_fallback = -1;
        int emoji = -2;  // the colour face for emoji; -2 until looked up, -1 when none is installed
        std::unordered_map<char32_t, int> by_code_point;
        // Shaped texts by base direction (automatic, left to right, right to left).
        std::array<ShapedMap, 3> current, previous;
    };
    struct Entry {
        uint16_t page = 0;
        bool color = false;  // on a colour page, drawn in its own colours
        int16_t left = 0, top = 0;  // bitmap offset from the pen position, device px
        uint16_t width = 0, height = 0;
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    };
    struct Page {
        explicit Page(bool rgba) : color(rgba), pixels(static_cast<size_t>(page_size) * page_size * (rgba ? 4 : 1), 0) {}
        bool color;  // straight-alpha RGBA texels; else single-channel coverage
        std::vector<uint8_t> pixels;
        uintptr_t texture = 0;
        int dirty_x0 = page_size, dirty_y0 = page_size, dirty_x1 = 0, dirty_y1 = 0;
        struct Shelf {
            int y, height, x;
        };
        std::vector<Shelf> shelves;
        int next_y = 0;
        void mark(int x, int y, int w, int h) {
            dirty_x0 = std::min(dirty_x0, x);
            dirty_y0 = std::min(dirty_y0, y);
            dirty_x1 = std::max(dirty_x1, x + w);
            dirty_y1 = std::max(dirty_y1, y + h);
        }
    };

    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    hb_buffer_t* buffer = nullptr;
    UBiDi* bidi = nullptr;
    std::vector<Face> faces;
    std::array<std::array<Chain, 4>, 3> chains;  // family, weight slot
    std::unordered_map<uint64_t, Entry> entries;
    std::vector<Page> pages;
    bool reset_pending = false;
    GlyphTextures* textures = nullptr;
    ImFontAtlas imgui_atlas;
    std::vector<std::string> missing_families;  // wanted families that are not installed
    std::map<std::pair<std::string, int>, int> matched;  // faces found by family and weight
    UBreakIterator* line_breaker = nullptr;
    UBreakIterator* grapheme_breaker = nullptr;

    ~Impl() {
        if (line_breaker != nullptr) ubrk_close(line_breaker);
        if (grapheme_breaker != nullptr) ubrk_close(grapheme_breaker);
        for (auto& family : chains) {
            for (auto& c : family) {
                if (c.fallbacks != nullptr) FcFontSetDestroy(c.fallbacks);
            }
        }
        if (textures != nullptr) {
            for (auto& p : pages) {
                if (p.texture != 0) textures->destroy(p.texture);
            }
        }
        for (auto& f : faces) {
            if (f.hb != nullptr) hb_font_destroy(f.hb);
            if (f.ft != nullptr) FT_Done_Face(f.ft);
        }
        if (buffer != nullptr) hb_buffer_destroy(buffer);
        if (bidi != nullptr) ubidi_close(bidi);
        if (library != nullptr) FT_Done_FreeType(library);
        if (config != nullptr) FcConfigDestroy(config);
    }

    // Byte offsets after each line break opportunity of `s` (`line`) or after each grapheme
    // cluster, ending with s.size(); ICU's rules, with its dictionaries for scripts written
    // without spaces. Code point boundaries when ICU cannot serve.
    void boundaries(std::string_view s, bool line, std::vector<size_t>& out) {
        out.clear();
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator*& bi = line ? line_breaker : grapheme_breaker;
        if (bi == nullptr) bi = ubrk_open(line ? UBRK_LINE : UBRK_CHARACTER, "", nullptr, 0, &status);
        UText ut = UTEXT_INITIALIZER;
        if (bi != nullptr && U_SUCCESS(status)) {
            utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
            ubrk_setUText(bi, &ut, &status);
        }
        if (bi != nullptr && U_SUCCESS(status)) {
            for (int32_t b = ubrk_next(bi); b != UBRK_DONE; b = ubrk_next(bi)) {
                const auto at = static_cast<size_t>(b);
                if (at > 0 && at <= s.size() && (out.empty() || at > out.back())) out.push_back(at);
            }
        }
        utext_close(&ut);
        if (out.empty() || out.back() != s.size()) {
            out.clear();
            for (size_t i = 0; i < s.size();) {
                size_t len = 1;
                decode(s, i, len);
                i += len;
                if (!line || i == s.size() || s[i - 1] == ' ') out.push_back(i);
            }
        }
    }

    // Loads (once) the face at `path`; -1 when FreeType cannot read it.
    int load_face(const std::string& path, int index) {
        for (size_t i = 0; i < faces.size(); ++i) {
            if (faces[i].path == path && faces[i].index == index) return static_cast<int>(i);
        }
        Face f;
        f.path = path;
        f.index = index;
        if (FT_New_Face(library, path.c_str(), index, &f.ft) != 0) return -1;
        hb_blob_t* blob = hb_blob_create_from_file(path.c_str());
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
        hb_blob_destroy(blob);
        f.hb = hb_font_create(face);
        hb_face_destroy(face);
        f.upem = static_cast<float>(f.ft->units_per_EM > 0 ? f.ft->units_per_EM : hb_face_get_upem(hb_font_get_face(f.hb)));
        hb_font_set_scale(f.hb, static_cast<int>(f.upem), static_cast<int>(f.upem));
        if (f.ft->ascender != 0 || f.ft->descender != 0) {
            f.ascent = static_cast<float>(f.ft->ascender) / f.upem;
            f.descent = static_cast<float>(-f.ft->descender) / f.upem;
        }
        f.color = FT_HAS_COLOR(f.ft);
        faces.push_back(f);
        return static_cast<int>(faces.size() - 1);
    }

    FcPattern* pattern_for(const char* family, int weight) const {
        FcPattern* p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
        FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(config, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        return p;
    }

    // The installed face of `family` nearest to `weight`; when the family is not installed, the
    // face fontconfig offers in its place (the family is then noted as missing); an error when
    // no face can be loaded at all.
    Result<int> find_face(const char* family, int weight) {
        const auto key = std::make_pair(std::string(family), weight);
        if (auto it = matched.find(key); it != matched.end()) return it->second;
        auto found = match_face(family, weight);
        if (found) matched.emplace(key, *found);
        return found;
    }

    Result<int> match_face(const char* family, int weight) {
        FcPattern* p = pattern_for(family, weight);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, p, &result);
        FcPatternDestroy(p);
        if (match == nullptr) return fail(std::string("Font not found: ") + family);
        FcChar8* found_family = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        const bool same = FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch &&
                          strcasecmp(reinterpret_cast<const char*>(found_family), family) == 0;
        const bool has_file = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        const std::string path = has_file ? reinterpret_cast<const char*>(file) : "";
        FcPatternDestroy(match);
        if (!has_file) return fail(std::string("Font not found: ") + family);
        const int loaded = load_face(path, index);
        if (loaded < 0) return fail("Failed loading font: " + path);
        if (!same && std::find(missing_families.begin(), missing_families.end(), family) == missing_families.end()) {
            missing_families.emplace_back(family);
        }
        return loaded;
    }

    bool has_glyph(int face, char32_t c) const {
        hb_codepoint_t g = 0;
        return face >= 0 && hb_font_get_nominal_glyph(faces[static_cast<size_t>(face)].hb, c, &g) && g != 0;
    }

    // A face FreeType can draw at any size: outlines, or colour glyphs that are scaled.
    bool drawable(int face) const {
        if (face < 0) return false;
        const FT_Face ft = faces[static_cast<size_t>(face)].ft;
        return FT_IS_SCALABLE(ft) || FT_HAS_COLOR(ft);
    }

    // The chain's fallback faces, sorted by fontconfig on the first call (a sort reads every
    // installed face's coverage: text the chain's own faces show never needs it).
    FcFontSet* fallbacks_of(Chain& chain) {
        if (chain.sorted) return chain.fallbacks;
        chain.sorted = true;
        if (chain.family == nullptr) return nullptr;
        FcPattern* p = pattern_for(chain.family, chain.weight);
        FcResult result = FcResultNoMatch;
        chain.fallbacks = FcFontSort(config, p, FcTrue, nullptr, &result);
        FcPatternDestroy(p);
        return chain.fallbacks;
    }

    // The first colour face among the chain's fallbacks.
    int emoji_face(Chain& chain) {
        if (chain.emoji != -2) return chain.emoji;
        chain.emoji = -1;
        fallbacks_of(chain);
        for (int i = 0; chain.fallbacks != nullptr && i < chain.fallbacks->nfont; ++i) {
            FcPattern* p = chain.fallbacks->fonts[i];
            FcBool color = FcFalse;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetBool(p, FC_COLOR, 0, &color) != FcResultMatch || !color) continue;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(p, FC_INDEX, 0, &index);
            const int face = load_face(reinterpret_cast<const char*>(file), index);
            if (face >= 0 && faces[static_cast<size_t>(face)].color) {
                chain.emoji = face;
                break;
            }
        }
        return chain.emoji;
    }

    // The face that shows `c` in `chain`: the colour face for emoji shown as pictures, else its
    // own faces first, then the fallbacks fontconfig sorted, skipping faces FreeType cannot draw.
    int face_for(Chain& chain, char32_t c, bool emoji) {
        if (emoji) {
            const int face = emoji_face(chain);
            if (has_glyph(face, c)) return face;
        }
        if (has_glyph(chain.primary, c)) return chain.primary;
        if (has_glyph(chain.symbols, c)) return chain.symbols;
        if (auto it = chain.by_code_point.find(c); it != chain.by_code_point.end()) return it->second;
        // Text of one script keeps using the fallback face that served its last character.
        if (has_glyph(chain.last_fallback, c)) {
            chain.by_code_point.emplace(c, chain.last_fallback);
            return chain.last_fallback;
        }
        int found = -1;
        fallbacks_of(chain);
        for (int i = 0; chain.fallbacks != nullptr && i < chain.fallbacks->nfont && found < 0; ++i) {
            FcPattern* p = chain.fallbacks->fonts[i];
            FcCharSet* set = nullptr;
            if (FcPatternGetCharSet(p, FC_CHARSET, 0, &set) != FcResultMatch || !FcCharSetHasChar(set, c)) continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetInteger(p, FC_INDEX, 0, &index);
            const int face = load_face(reinterpret_cast<const char*>(file), index);
            if (drawable(face) && has_glyph(face, c)) found = face;
        }
        chain.by_code_point.emplace(c, found);
        if (found >= 0) chain.last_fallback = found;
        return found;
    }

    struct Run {
        size_t begin, end;
        int face;
        int level;
    };

    // Splits `text` into runs of one face and one bidi level, in logical order. The levels are
    // the Unicode bidi algorithm's (ICU), in a paragraph of `dir`; Auto takes the direction of
    // the first strong character. Sets `rtl` to the paragraph's direction.
    void itemize(Chain& chain, std::string_view text, BaseDirection dir, std::vector<Run>& runs, size_t& missing,
                 bool& rtl) {
        struct Cp {
            size_t at, len;
            char32_t c;
            BidiClass cls;
            int face;
        };
        std::vector<Cp> cps;
        for (size_t i = 0; i < text.size();) {
            size_t len = 1;
            const char32_t c = decode(text, i, len);
            cps.push_back({i, len, c, bidi_class(c), -1});
            i += len;
        }
        // Faces: marks and neutrals stay with the face before them when it has the glyph; an
        // emoji shown as a picture (by default, or asked for by a variation selector) takes the
        // colour face. A neutral that is not an emoji (a space, punctuation) after an emoji
        // goes back to the face of the text around it: the colour face would draw it wide.
        int text_face = -1;  // the face of the last character not drawn in colour
        const auto colour = [&](int face) { return face >= 0 && faces[static_cast<size_t>(face)].color; };
        for (size_t k = 0; k < cps.size(); ++k) {
            Cp& cp = cps[k];
            const bool emoji = cp.c > 0x7F && (u_hasBinaryProperty(static_cast<UChar32>(cp.c), UCHAR_EMOJI_PRESENTATION) ||
                                               (k + 1 < cps.size() && cps[k + 1].c == 0xFE0F));
            const bool after_colour = k > 0 && colour(cps[k - 1].face);
            const bool joins = (cp.cls == BidiClass::Mark || cp.cls == BidiClass::Neutral) && (!emoji || after_colour);
            if (cp.cls == BidiClass::Neutral && !emoji && after_colour) {
                cp.face = has_glyph(text_face, cp.c) ? text_face : face_for(chain, cp.c, false);
                if (cp.face < 0) {
                    ++missing;
                    cp.face = chain.primary;
                }
                text_face = cp.face;
                continue;
            }
            if (joins && k > 0 && has_glyph(cps[k - 1].face, cp.c)) {
                cp.face = cps[k - 1].face;
                if (!colour(cp.face)) text_face = cp.face;
                continue;
            }
            if (cp.cls == BidiClass::Mark && k > 0 && cp.c >= 0x200B && cp.c <= 0x206F) {
                cp.face = cps[k - 1].face;  // joiners and directional marks are never drawn
                continue;
            }
            cp.face = face_for(chain, cp.c, emoji);
            if (cp.face < 0) {
                ++missing;
                cp.face = chain.primary;
            }
            if (!colour(cp.face)) text_face = cp.face;
        }
        // Levels, through UTF-16 for ICU.
        std::vector<UChar> units;
        std::vector<size_t> first_unit(cps.size());
        units.reserve(cps.size());
        for (size_t k = 0; k < cps.size(); ++k) {
            first_unit[k] = units.size();
            const char32_t c = cps[k].c;
            if (c > 0xFFFF) {
                units.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
                units.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<UChar>(c));
            }
        }
        std::vector<int> level(cps.size(), dir == BaseDirection::RightToLeft ? 1 : 0);
        rtl = dir == BaseDirection::RightToLeft;
        UErrorCode status = U_ZERO_ERROR;
        const UBiDiLevel para = dir == BaseDirection::Auto ? UBIDI_DEFAULT_LTR : (rtl ? 1 : 0);
        ubidi_setPara(bidi, units.data(), static_cast<int32_t>(units.size()), para, nullptr, &status);
        const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
        if (U_SUCCESS(status) && levels != nullptr) {
            rtl = (ubidi_getParaLevel(bidi) & 1) != 0;
            for (size_t k = 0; k < cps.size(); ++k) level[k] = levels[first_unit[k]];
        }
        for (size_t k = 0; k < cps.size(); ++k) {
            const size_t end = cps[k].at + cps[k].len;
            if (!runs.empty() && runs.back().face == cps[k].face && runs.back().level == level[k] &&
                runs.back().end == cps[k].at) {
                runs.back().end = end;
            } else {
                runs.push_back({cps[k].at, end, cps[k].face, level[k]});
            }
        }
    }

    Shaped shape(Chain& chain, std::string_view text, BaseDirection dir) {
        Shaped out;
        std::vector<Run> runs;
        itemize(chain, text, dir, runs, out.missing, out.rtl);
        // Visual order: reverse every stretch of runs at or above each odd level, highest first.
        int highest = 0, lowest_odd = 99;
        for (const Run& r : runs) {
            highest = std::max(highest, r.level);
            if (r.level % 2 == 1) lowest_odd = std::min(lowest_odd, r.level);
        }
        for (int lv = highest; lv >= lowest_odd && lv >= 1; --lv) {
            for (size_t i = 0; i < runs.size();) {
                if (runs[i].level < lv) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < runs.size() && runs[j].level >= lv) ++j;
                std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i), runs.begin() + static_cast<std::ptrdiff_t>(j));
                i = j;
            }
        }
        for (const Run& r : runs) {
            const Face& face = faces[static_cast<size_t>(r.face)];
            hb_buffer_clear_contents(buffer);
            hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(r.begin),
                               static_cast<int>(r.end - r.begin));
            hb_buffer_set_direction(buffer, r.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(face.hb, buffer, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
            for (unsigned i = 0; i < n; ++i) {
                Glyph g{static_cast<uint16_t>(r.face), info[i].codepoint, info[i].cluster,
                        static_cast<float>(pos[i].x_advance) / face.upem, static_cast<float>(pos[i].x_offset) / face.upem,
                        static_cast<float>(pos[i].y_offset) / face.upem, r.level % 2 == 1};
                out.advance += g.advance;
                out.glyphs.push_back(g);
            }
        }
        return out;
    }

    Chain& chain_of(const ResolvedTextStyle& style) {
        return chains[static_cast<size_t>(style.family)][static_cast<size_t>(weight_slot(style.weight))];
    }

    const Shaped& shaped(const ResolvedTextStyle& style, std::string_view text, BaseDirection dir = BaseDirection::Auto) {
        Chain& chain = chain_of(style);
        ShapedMap& current = chain.current[static_cast<size_t>(dir)];
        ShapedMap& previous = chain.previous[static_cast<size_t>(dir)];
        if (auto it = current.find(text); it != current.end()) return it->second;
        if (current.size() >= shaped_generation) {
            previous = std::move(current);
            current.clear();
        }
        if (auto it = previous.find(text); it != previous.end()) {
            auto node = previous.extract(it);
            return current.insert(std::move(node)).position->second;
        }
        return current.emplace(std::string(text), shape(chain, text, dir)).first->second;
    }

    // Space on a page for a w x h bitmap (one texel of padding around it).
    bool allocate(int w, int h, bool color, uint16_t& page_index, int& x, int& y) {
        const int pw = w + 1, ph = h + 1;
        for (size_t pi = 0; pi < pages.size(); ++pi) {
            Page& p = pages[pi];
            if (p.color != color) continue;
            for (auto& shelf : p.shelves) {
                if (ph <= shelf.height && ph * 4 >= shelf.height * 3 && shelf.x + pw <= page_size) {
                    x = shelf.x;
                    y = shelf.y;
                    shelf.x += pw;
                    page_index = static_cast<uint16_t>(pi);
                    return true;
                }
            }
            if (p.next_y + ph <= page_size) {
                p.shelves.push_back({p.next_y, ph, pw});
                x = 0;
                y = p.next_y;
                p.next_y += ph;
                page_index = static_cast<uint16_t>(pi);
                return true;
            }
        }
        if (pages.size() >= max_pages) {
            reset_pending = true;  // the atlas is full: glyphs come again from the next frame on
            return false;
        }
        pages.emplace_back(color);
        return allocate(w, h, color, page_index, x, y);
    }

    // Copies a w x h bitmap onto a page through `fill` (given the first row and the row stride
    // in bytes) and sets the entry's page and texture coordinates; an empty entry when it has
    // no pixels or finds no room.
    template <class Fill>
    void place(Entry& e, int w, int h, bool color, Fill&& fill) {
        int x = 0, y = 0;
        e.color = color;
        if (w <= 0 || h <= 0 || w >= page_size || h >= page_size || !allocate(w, h, color, e.page, x, y)) {
            e.width = e.height = 0;
            return;
        }
        e.width = static_cast<uint16_t>(w);
        e.height = static_cast<uint16_t>(h);
        Page& p = pages[e.page];
        const size_t texel = color ? 4 : 1;
        fill(&p.pixels[(static_cast<size_t>(y) * page_size + static_cast<size_t>(x)) * texel], page_size * texel);
        p.mark(x, y, w, h);
        const float inv = 1.0f / page_size;
        e.u0 = static_cast<float>(x) * inv;
        e.v0 = static_cast<float>(y) * inv;
        e.u1 = static_cast<float>(x + w) * inv;
        e.v1 = static_cast<float>(y + h) * inv;
    }

    // A glyph of a colour face (bitmap strikes such as the emoji faces, or colour layers) in
    // its own colours, scaled from the nearest strike to the wanted size; a glyph without
    // colours becomes coverage drawn in the text colour.
    void rasterise_color(Face& face, uint32_t id, long size26, Entry& e) {
        FT_Face ft = face.ft;
        float factor = 1;
        if (FT_IS_SCALABLE(ft)) {
            if (face.size26 != size26) {
                FT_Set_Char_Size(ft, 0, size26, 72, 72);
                face.size26 = size26;
            }
        } else if (ft->num_fixed_sizes > 0) {
            // The smallest strike at least as large as wanted, else the largest.
            int best = 0;
            for (int i = 0; i < ft->num_fixed_sizes; ++i) {
                const FT_Pos ppem = ft->available_sizes[i].y_ppem, best_ppem = ft->available_sizes[best].y_ppem;
                const bool big_enough = ppem >= size26, best_big_enough = best_ppem >= size26;
                if ((big_enough && (!best_big_enough || ppem < best_ppem)) || (!big_enough && !best_big_enough && ppem > best_ppem))
                    best = i;
            }
            if (face.size26 != -2 - best) {
                FT_Select_Size(ft, best);
                face.size26 = -2 - best;
            }
            factor = static_cast<float>(size26) / static_cast<float>(ft->available_sizes[best].y_ppem);
        } else {
            return;
        }
        if (FT_Load_Glyph(ft, id, FT_LOAD_COLOR) != 0) return;
        if (ft->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
        const FT_Bitmap& bm = ft->glyph->bitmap;
        const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
        if (sw <= 0 || sh <= 0) return;
        const int dw = std::max(1, static_cast<int>(std::lround(static_cast<float>(sw) * factor)));
        const int dh = std::max(1, static_cast<int>(std::lround(static_cast<float>(sh) * factor)));
        e.left = static_cast<int16_t>(std::lround(static_cast<float>(ft->glyph->bitmap_left) * factor));
        e.top = static_cast<int16_t>(std::lround(static_cast<float>(ft->glyph->bitmap_top) * factor));
        // Premultiplied BGRA (or grey coverage) averaged over each target texel's area, then
        // stored as straight-alpha RGBA.
        auto source = [&](int x, int y, float* acc) {
            const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const uint8_t* px = row + static_cast<ptrdiff_t>(x) * 4;
                acc[0] += px[2], acc[1] += px[1], acc[2] += px[0], acc[3] += px[3];
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                const float a = row[x];
                acc[0] += a, acc[1] += a, acc[2] += a, acc[3] += a;
            } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                const float a = (row[x / 8] >> (7 - x % 8)) & 1 ? 255.0f : 0.0f;
                acc[0] += a, acc[1] += a, acc[2] += a, acc[3] += a;
            }
        };
        const bool color = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
        place(e, dw, dh, color, [&](uint8_t* row0, size_t stride) {
            for (int ty = 0; ty < dh; ++ty) {
                const int y0 = ty * sh / dh, y1 = std::max(y0 + 1, (ty + 1) * sh / dh);
                for (int tx = 0; tx < dw; ++tx) {
                    const int x0 = tx * sw / dw, x1 = std::max(x0 + 1, (tx + 1) * sw / dw);
                    float acc[4] = {0, 0, 0, 0};
                    for (int y = y0; y < y1; ++y) {
                        for (int x = x0; x < x1; ++x) source(x, y, acc);
                    }
                    const float n = static_cast<float>((y1 - y0) * (x1 - x0));
                    const float a = acc[3] / n;
                    if (!color) {
                        row0[static_cast<size_t>(ty) * stride + static_cast<size_t>(tx)] =
                            static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f));
                        continue;
                    }
                    uint8_t* out = row0 + static_cast<size_t>(ty) * stride + static_cast<size_t>(tx) * 4;
                    for (int c = 0; c < 3; ++c) {
                        out[c] = a > 0 ? static_cast<uint8_t>(std::clamp(acc[c] / n * 255.0f / a, 0.0f, 255.0f)) : 0;
                    }
                    out[3] = static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f));
                }
            }
        });
    }

    const Entry* glyph(int face_index, uint32_t id, long size26, int step) {
        const uint64_t key = (static_cast<uint64_t>(face_index) << 48) | (static_cast<uint64_t>(id & 0xFFFFFF) << 24) |
                             (static_cast<uint64_t>(size26 & 0x3FFFFF) << 2) | static_cast<uint64_t>(step);
        if (auto it = entries.find(key); it != entries.end()) return &it->second;
        Face& face = faces[static_cast<size_t>(face_index)];
        if (face.size26 != size26 && !face.color) {
            FT_Set_Char_Size(face.ft, 0, size26, 72, 72);
            face.size26 = size26;
        }
        Entry e;
        if (face.color) {
            rasterise_color(face, id, size26, e);
            return &entries.emplace(key, e).first->second;
        }
        FT_Vector delta{step * 64 / subpixel_steps, 0};
        FT_Set_Transform(face.ft, nullptr, &delta);
        // Light hinting by the face's own hinter; faces without one (most CJK faces) stay unhinted,
        // which rasterises several times faster than the auto-hinter.
        if (FT_Load_Glyph(face.ft, id, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT) == 0 &&
            FT_Render_Glyph(face.ft->glyph, FT_RENDER_MODE_LIGHT) == 0) {
            const FT_Bitmap& bm = face.ft->glyph->bitmap;
            e.left = static_cast<int16_t>(face.ft->glyph->bitmap_left);
            e.top = static_cast<int16_t>(face.ft->glyph->bitmap_top);
            place(e, static_cast<int>(bm.width), static_cast<int>(bm.rows), false, [&](uint8_t* row0, size_t stride) {
                for (unsigned row = 0; row < bm.rows; ++row) {
                    std::memcpy(row0 + row * stride, bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch, bm.width);
                }
            });
        }
        FT_Set_Transform(face.ft, nullptr, nullptr);
        return &entries.emplace(key, e).first->second;
    }

    uintptr_t texture_of(size_t page) {
        Page& p = pages[page];
        if (p.texture == 0) {
            p.texture = textures != nullptr ? textures->create(page_size, page_size, p.color) : 0xA71A5000u + page;
            p.mark(0, 0, page_size, page_size);
        }
        return p.texture;
    }

    void begin_frame() {
        if (!reset_pending) return;
        reset_pending = false;
        for (auto& p : pages) {
            if (textures != nullptr && p.texture != 0) textures->destroy(p.texture);
        }
        pages.clear();
        entries.clear();
    }
};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

Result<std::unique_ptr<TextSystem>> TextSystem::create() {
    std::unique_ptr<TextSystem> ts(new TextSystem());
    Impl& im = *ts->impl_;
    if (FT_Init_FreeType(&im.library) != 0) return fail("Failed to start FreeType");
    im.config = FcInitLoadConfigAndFonts();
    if (im.config == nullptr) return fail("Failed to read the fontconfig configuration");
    im.buffer = hb_buffer_create();
    im.bidi = ubidi_open();
    if (im.bidi == nullptr) return fail("Failed to start the bidi algorithm");
    struct Want {
        const char* family;
        int weights[4];
    };
    // Inter in four weights; DejaVu Serif and DejaVu Sans Mono in book and bold.
    const Want wants[3] = {{"Inter", {400, 500, 600, 700}}, {"DejaVu Serif", {400, 400, 700, 700}},
                           {"DejaVu Sans Mono", {400, 400, 700, 700}}};
    for (size_t f = 0; f < 3; ++f) {
        for (size_t slot = 0; slot < 4; ++slot) {
            const int weight = wants[f].weights[slot];
            auto primary = im.find_face(wants[f].family, weight);
            if (!primary) return fail(primary.error());
            auto symbols = im.find_face("DejaVu Sans", weight >= 600 ? 700 : 400);
            if (!symbols) return fail(symbols.error());
            Impl::Chain& chain = im.chains[f][slot];
            chain.primary = *primary;
            chain.symbols = *symbols;
            chain.family = wants[f].family;
            chain.weight = weight;
        }
    }
    // ImGui's atlas only provides the white texel for shapes.
    im.imgui_atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight | ImFontAtlasFlags_NoMouseCursors | ImFontAtlasFlags_NoBakedLines;
    // A font is required, but no text is drawn with it: the space alone is baked.
    static const ImWchar kSpaceOnly[] = {0x20, 0x20, 0};
    ImFontConfig shapes_only;
    shapes_only.GlyphRanges = kSpaceOnly;
    im.imgui_atlas.AddFontDefault(&shapes_only);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    im.imgui_atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || !im.imgui_atlas.IsBuilt()) return fail("Failed building the shape atlas");
    return ts;
}

TextSystem* TextSystem::shared() {
    static std::unique_ptr<TextSystem> instance = [] {
        auto created = create();
        return created ? std::move(*created) : nullptr;
    }();
    return instance.get();
}

ImFontAtlas* TextSystem::atlas() const { return &impl_->imgui_atlas; }

const std::vector<std::string>& TextSystem::missing_families() const { return impl_->missing_families; }

float TextSystem::measure_width(const ResolvedTextStyle& style, std::string_view text) const {
    if (text.empty()) return 0;
    return impl_->shaped(style, text).advance * style.size;
}

float TextSystem::ellipsis_width(const ResolvedTextStyle& style) const { return measure_width(style, "\xE2\x80\xA6"); }

float TextSystem::baseline(const ResolvedTextStyle& style) const {
    const Impl::Face& f = impl_->faces[static_cast<size_t>(impl_->chain_of(style).primary)];
    const float ascent = std::round(f.ascent * style.size), descent = std::round(f.descent * style.size);
    return std::floor((style.line_height - (ascent + descent)) / 2) + ascent;
}

size_t TextSystem::missing_glyphs(const ResolvedTextStyle& style, std::string_view text) const {
    return text.empty() ? 0 : impl_->shaped(style, text).missing;
}

bool TextSystem::is_rtl_paragraph(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const char32_t c = decode(text, i, len);
        i += len;
        switch (u_charDirection(static_cast<UChar32>(c))) {
            case U_LEFT_TO_RIGHT: return false;
            case U_RIGHT_TO_LEFT:
            case U_RIGHT_TO_LEFT_ARABIC: return true;
            default: break;
        }
    }
    return false;
}

void TextSystem::char_boxes(const ResolvedTextStyle& style, std::string_view text, BaseDirection dir,
                            std::vector<CharBox>& out) const {
    out.clear();
    if (text.empty()) return;
    const Impl::Shaped& sh = impl_->shaped(style, text, dir);
    // The extent of each cluster, from the glyphs in drawn order.
    struct Cluster {
        uint32_t begin;
        float left, right;
        bool rtl;
    };
    std::vector<Cluster> clusters;
    float pen = 0;
    for (const auto& g : sh.glyphs) {
        const float w = g.advance * style.size;
        const uint32_t at = std::min<uint32_t>(g.cluster, static_cast<uint32_t>(text.size() - 1));
        // The glyphs of one cluster lie next to each other.
        if (clusters.empty() || clusters.back().begin != at) {
            clusters.push_back({at, pen, pen + w, g.rtl});
        } else {
            clusters.back().left = std::min(clusters.back().left, pen);
            clusters.back().right = std::max(clusters.back().right, pen + w);
        }
        pen += w;
    }
    std::sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) { return a.begin < b.begin; });
    // The characters of a cluster (a ligature) share its box in equal parts, in their direction.
    for (size_t k = 0; k < clusters.size(); ++k) {
        const Cluster& c = clusters[k];
        const size_t end = k + 1 < clusters.size() ? clusters[k + 1].begin : text.size();
        std::vector<std::pair<uint32_t, uint32_t>> chars;
        for (size_t i = c.begin; i < end;) {
            size_t len = 1;
            decode(text, i, len);
            chars.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(std::min(end, i + len)));
            i += len;
        }
        const float share = chars.empty() ? 0 : (c.right - c.left) / static_cast<float>(chars.size());
        for (size_t j = 0; j < chars.size(); ++j) {
            const float a = c.rtl ? c.right - share * static_cast<float>(j + 1) : c.left + share * static_cast<float>(j);
            out.push_back({chars[j].first, chars[j].second, a, a + share, c.rtl});
        }
    }
}

void TextSystem::layout_lines(const ResolvedTextStyle& style, std::string_view text, std::optional<float> max_width,
                              std::vector<TextLine>& out, bool break_words) const {
    out.clear();
    const bool wraps = style.white_space == WhiteSpace::Normal && max_width.has_value();
    size_t para_begin = 0;
    std::vector<float> cum;
    std::vector<size_t> breaks;
    while (true) {
        size_t para_end = text.find('\n', para_begin);
        if (para_end == std::string_view::npos) para_end = text.size();
        const std::string_view para = text.substr(para_begin, para_end - para_begin);
        const auto b32 = [para_begin](size_t v) { return static_cast<uint32_t>(para_begin + v); };
        const bool rtl = is_rtl_paragraph(para);
        const float width = measure_width(style, para);
        const bool cut = style.ellipsis && max_width && width > *max_width + 0.01f;
        const bool breaks_lines = wraps && width > *max_width + 0.01f;
        if (para.empty() || (!cut && !breaks_lines)) {
            out.push_back({b32(0), b32(para.size()), width, false, rtl});
        } else {
            // Advances by byte offset in logical order, summed: cum[i] is the width before byte i.
            const Impl::Shaped& sh = impl_->shaped(style, para);
            cum.assign(para.size() + 1, 0.0f);
            for (const auto& g : sh.glyphs) cum[std::min<size_t>(g.cluster, para.size() - 1) + 1] += g.advance * style.size;
            for (size_t i = 1; i <= para.size(); ++i) cum[i] += cum[i - 1];
            auto span = [&](size_t a, size_t b) { return cum[b] - cum[a]; };
            if (cut) {
                const float budget = *max_width - ellipsis_width(style);
                impl_->boundaries(para, false, breaks);
                size_t end = 0;
                for (const size_t n : breaks) {
                    if (span(0, n) > budget) break;
                    end = n;
                }
                out.push_back({b32(0), b32(end), span(0, end) + ellipsis_width(style), true, rtl});
            } else {
                // Greedy breaking at the line break opportunities of the text (after spaces,
                // between ideographs, at dictionary word ends in Thai, Lao, Khmer and Burmese);
                // a piece wider than the line breaks between grapheme clusters where it must.
                const float limit = *max_width + 0.01f;
                const bool anywhere = break_words || style.wrap_anywhere;
                auto is_space = [&](size_t i) { return para[i] == ' ' || para[i] == '\t'; };
                auto trim = [&](size_t a, size_t b) {
                    while (b > a && is_space(b - 1)) --b;
                    return b;
                };
                auto skip_space = [&](size_t i) {
                    while (i < para.size() && is_space(i)) ++i;
                    return i;
                };
                impl_->boundaries(para, true, breaks);
                std::vector<size_t> graphemes;
                size_t line_start = skip_space(0);
                if (line_start == para.size()) line_start = 0;
                size_t bi = 0;
                while (line_start < para.size()) {
                    while (bi < breaks.size() && breaks[bi] <= line_start) ++bi;
                    // The longest run of whole pieces that fits, at least one piece.
                    size_t fit_end = line_start;
                    for (size_t k = bi; k < breaks.size(); ++k) {
                        const size_t end = trim(line_start, breaks[k]);
                        if (span(line_start, end) > limit) {
                            if (fit_end == line_start) fit_end = end;
                            break;
                        }
                        fit_end = end;
                    }
                    if (anywhere && span(line_start, fit_end) > limit) {
                        // One piece wider than the line: as many grapheme clusters as fit, at least one.
                        impl_->boundaries(para.substr(line_start, fit_end - line_start), false, graphemes);
                        size_t end = line_start + (graphemes.empty() ? fit_end - line_start : graphemes.front());
                        for (const size_t g : graphemes) {
                            if (span(line_start, line_start + g) > limit) break;
                            end = line_start + g;
                        }
                        fit_end = end;
                    }
                    if (fit_end <= line_start) fit_end = para.size();
                    out.push_back({b32(line_start), b32(fit_end), span(line_start, fit_end), false, rtl});
                    line_start = skip_space(fit_end);
                }
            }
        }
        if (para_end >= text.size()) break;
        para_begin = para_end + 1;
    }
}

void TextSystem::draw_line(ImDrawList* dl, const ResolvedTextStyle& style, Point origin, std::string_view text,
                           uint32_t color, float scale, BaseDirection dir) const {
    if (dl == nullptr || text.empty() || (color >> 24) == 0) return;
    Impl& im = *impl_;
    im.begin_frame();
    const Impl::Shaped& sh = im.shaped(style, text, dir);
    if (sh.glyphs.empty()) return;
    scale = scale > 0 ? scale : 1.0f;
    const float size = style.size;
    const long size26 = std::lround(size * scale * 64);
    if (size26 <= 0 || size26 > 0x3FFFFF) return;
    const float baseline_px = std::round((origin.y + baseline(style)) * scale);
    const float inv = 1.0f / scale;
    float pen = origin.x * scale;
    const ImVec4 clip = dl->_CmdHeader.ClipRect;
    uintptr_t bound = 0;
    for (const auto& g : sh.glyphs) {
        const float gx = pen + g.x_offset * size * scale;
        pen += g.advance * size * scale;
        const bool color_face = im.faces[g.face].color;
        const float whole = color_face ? std::round(gx) : std::floor(gx);
        const int step = color_face ? 0 : std::min(subpixel_steps - 1, static_cast<int>((gx - whole) * subpixel_steps));
        const Impl::Entry* e = im.glyph(g.face, g.id, size26, step);
        if (e == nullptr || e->width == 0) continue;
        const float x0 = (whole + static_cast<float>(e->left)) * inv;
        const float y0 = (baseline_px - std::round(g.y_offset * size * scale) - static_cast<float>(e->top)) * inv;
        const float x1 = x0 + static_cast<float>(e->width) * inv, y1 = y0 + static_cast<float>(e->height) * inv;
        if (x1 < clip.x || x0 > clip.z || y1 < clip.y || y0 > clip.w) continue;
        const uintptr_t tex = im.texture_of(e->page);
        if (tex != bound) {
            if (bound != 0) dl->PopTextureID();
            dl->PushTextureID(reinterpret_cast<ImTextureID>(tex));
            bound = tex;
        }
        dl->PrimReserve(6, 4);
        // Colour glyphs keep their own colours and take only the text colour's alpha.
        const uint32_t tint = e->color ? (color | 0x00FFFFFFu) : color;
        dl->PrimRectUV({x0, y0}, {x1, y1}, {e->u0, e->v0}, {e->u1, e->v1}, tint);
    }
    if (bound != 0) dl->PopTextureID();
}

void TextSystem::set_glyph_textures(GlyphTextures* textures) {
    Impl& im = *impl_;
    if (im.textures == textures) return;
    for (auto& p : im.pages) {
        if (im.textures != nullptr && p.texture != 0) im.textures->destroy(p.texture);
        p.texture = 0;
    }
    im.textures = textures;
}

void TextSystem::upload_glyphs() {
    Impl& im = *impl_;
    for (auto& p : im.pages) {
        if (p.dirty_x1 <= p.dirty_x0 || p.dirty_y1 <= p.dirty_y0) continue;
        if (im.textures != nullptr && p.texture != 0) {
            const size_t texel = p.color ? 4 : 1;
            im.textures->update(p.texture, p.dirty_x0, p.dirty_y0, p.dirty_x1 - p.dirty_x0, p.dirty_y1 - p.dirty_y0,
                                &p.pixels[(static_cast<size_t>(p.dirty_y0) * page_size + static_cast<size_t>(p.dirty_x0)) * texel],
                                page_size, p.color);
        }
        if (im.textures != nullptr || p.texture != 0) {
            p.dirty_x0 = p.dirty_y0 = page_size;
            p.dirty_x1 = p.dirty_y1 = 0;
        }
    }
}

int TextSystem::atlas_page_size() const { return page_size; }

uint32_t TextSystem::atlas_texel(uintptr_t texture, float u, float v) const {
    for (const auto& p : impl_->pages) {
        if (p.texture != texture || texture == 0) continue;
        const auto x = static_cast<size_t>(std::clamp(static_cast<int>(u * page_size), 0, page_size - 1));
        const auto y = static_cast<size_t>(std::clamp(static_cast<int>(v * page_size), 0, page_size - 1));
        const size_t at = y * page_size + x;
        if (!p.color) return (static_cast<uint32_t>(p.pixels[at]) << 24) | 0x00FFFFFFu;
        const uint8_t* t = &p.pixels[at * 4];
        return static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) | (static_cast<uint32_t>(t[2]) << 16) |
               (static_cast<uint32_t>(t[3]) << 24);
    }
    return 0;
}
size_t TextSystem::atlas_pages() const { return impl_->pages.size(); }
size_t TextSystem::atlas_glyphs() const { return impl_->entries.size(); }

}  // namespace orvane::ui
