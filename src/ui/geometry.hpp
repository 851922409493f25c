// Plain geometry and colour values shared by layout, paint and input.
#pragma once

#include <algorithm>
#include <cstdint>

namespace orvane::ui {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

//! An axis-aligned rectangle: origin at the top-left, y grows downwards.
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    [[nodiscard]] float right() const { return x + width; }
    [[nodiscard]] float bottom() const { return y + height; }
    [[nodiscard]] Point origin() const { return {x, y}; }
    [[nodiscard]] Point center() const { return {x + width / 2, y + height / 2}; }
    [[nodiscard]] bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
    [[nodiscard]] Bounds intersect(const Bounds& o) const {
        const float l = std::max(x, o.x), t = std::max(y, o.y);
        const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
    }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Edges {
    T top{};
    T right{};
    T bottom{};
    T left{};
    friend bool operator==(const Edges&, const Edges&) = default;
};

template <class T>
struct Corners {
    T top_left{};
    T top_right{};
    T bottom_right{};
    T bottom_left{};
    friend bool operator==(const Corners&, const Corners&) = default;
};

//! Colour as hue, saturation, lightness and alpha, each in 0..1.
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 0;

    [[nodiscard]] Hsla opacity(float factor) const { return {h, s, l, a * factor}; }
    [[nodiscard]] bool is_transparent() const { return a <= 0; }
    friend bool operator==(const Hsla&, const Hsla&) = default;
};

struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

//! Converts HSL to RGB (all components 0..1).
[[nodiscard]] Rgba to_rgba(const Hsla& c);
//! Builds a colour from 0xRRGGBB.
[[nodiscard]] Hsla rgb(uint32_t hex);
//! Builds a colour from 0xRRGGBBAA.
[[nodiscard]] Hsla rgba(uint32_t hex);
[[nodiscard]] inline Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }
[[nodiscard]] inline Hsla white() { return {0, 0, 1, 1}; }
[[nodiscard]] inline Hsla black() { return {0, 0, 0, 1}; }
[[nodiscard]] inline Hsla transparent_black() { return {0, 0, 0, 0}; }
//! Packs a colour as 0xAABBGGRR (ImGui's byte order), with alpha multiplied by `opacity`.
[[nodiscard]] uint32_t pack_abgr(const Hsla& c, float opacity = 1.0f);

}  // namespace orvane::ui
