// Painting of a laid-out element tree into a Dear ImGui draw list, and the
// drawing API handed to canvas elements.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

struct ImDrawList;

namespace orvane::ui {

class TextSystem;

//! A path of straight and curved segments, flattened to polylines as it is built.
class Path {
public:
    void move_to(Point p);
    void line_to(Point p);
    void cubic_bezier_to(Point control1, Point control2, Point to);
    void quadratic_bezier_to(Point control, Point to);
    //! Arc around `center`; angles in radians, 0 pointing right, growing clockwise on screen.
    void arc(Point center, float radius, float start_angle, float end_angle);
    void close();

    struct Contour {
        std::vector<Point> points;
        bool closed = false;
    };
    [[nodiscard]] const std::vector<Contour>& contours() const { return contours_; }
    [[nodiscard]] bool empty() const { return contours_.empty(); }

private:
    Contour& current();
    std::vector<Contour> contours_;
};

//! Drawing calls of a canvas paint callback, in window coordinates.
class Painter {
public:
    //! `scale`: device pixels per window unit, for text.
    Painter(ImDrawList* draw_list, const TextSystem* text_system, float opacity, float scale = 1.0f);

    void fill_rect(const Bounds& b, Hsla color, float corner_radius = 0);
    void stroke_rect(const Bounds& b, Hsla color, float width, float corner_radius = 0);
    void line(Point from, Point to, float width, Hsla color);
    //! Fills every contour of `path`; concave and self-touching outlines are triangulated.
    void fill_path(const Path& path, Hsla color);
    void stroke_path(const Path& path, float width, Hsla color);
    void circle(Point center, float radius, Hsla color);
    //! One line of text whose line box (of the style's line height) starts at `origin`.
    void text(Point origin, std::string_view value, const ResolvedTextStyle& style);
    void push_clip(const Bounds& b);
    void pop_clip();
    [[nodiscard]] ImDrawList* draw_list() const { return draw_list_; }

private:
    ImDrawList* draw_list_;
    const TextSystem* text_system_;
    float opacity_;
    float scale_;
};

//! Splits a simple polygon into triangles (ear clipping); returns index triples.
[[nodiscard]] std::vector<uint32_t> triangulate_polygon(const std::vector<Point>& polygon);

struct PaintInputs {
    const TextSystem* text_system = nullptr;
    std::unordered_set<const Element*> hovered;  // the pointer's hit path
    const Element* active = nullptr;              // pressed element
    float rem_size = 16.0f;
    float content_scale = 1.0f;                   // device pixels per window unit
    //! Looks up the texture of an image path for a box of the given size; nullopt paints nothing.
    std::function<std::optional<ImageSource>(const std::string&, Size)> resolve_image;
};

//! Paints `root` and then its deferred elements; `draw_list` may be null (nothing is drawn).
void paint_tree(const Element& root, ImDrawList* draw_list, const PaintInputs& inputs);

}  // namespace orvane::ui
