// Painting of a laid-out element tree into a Dear ImGui draw list, and the
// drawing API handed to canvas elements.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

struct ImDrawList;
struct ImDrawCmd;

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
    //! Fills the area between a polyline whose x never decreases and the horizontal line at
    //! `baseline`, as one strip of quads (one vertex pair a point, no anti-aliased fringe, so
    //! neighbouring quads meet without seams). Linear in the number of points.
    void fill_strip(std::span<const Point> top, float baseline, Hsla color);
    //! Width of one line of text in the style; 0 without a text system.
    [[nodiscard]] float measure_text(std::string_view value, const ResolvedTextStyle& style) const;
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

//! A scroll bar of a scroll container in the last layout (window coordinates): the strip
//! along its right (vertical) or bottom (horizontal) edge and the thumb in it. Shown only
//! while the content overflows on that axis.
struct ScrollbarBox {
    bool visible = false;
    Bounds strip;    // where a press grabs the bar
    Bounds thumb;
    float travel = 0;  // px the thumb moves over the whole scroll range
    float range = 0;   // px of scroll offset
};
inline constexpr float scrollbar_thickness = 10.0f;
//! The keyboard focus ring: its stroke width and the clear gap between it and the border box.
inline constexpr float focus_ring_width = 2.0f;
inline constexpr float focus_ring_offset = 3.0f;
[[nodiscard]] ScrollbarBox scrollbar_box(const Element& container, bool vertical);
//! Thumb length and position along a track of `track` px for a viewport over content.
struct ThumbSpan {
    float start = 0;
    float length = 0;
    bool visible = false;
};
[[nodiscard]] ThumbSpan thumb_span(float track, float viewport, float content, float offset);

//! Draw callbacks that clip to rounded shapes with the stencil buffer; the user data of each
//! is the mask level. Without them, rounded containers clip to their rectangle only.
struct ClipMaskCallbacks {
    using Callback = void (*)(const ImDrawList*, const ImDrawCmd*);
    Callback push = nullptr;  // the next shape raises the level inside it
    Callback use = nullptr;   // draw where the level is reached
    Callback pop = nullptr;   // the next shape lowers the level again
};

struct PaintInputs {
    const TextSystem* text_system = nullptr;
    std::unordered_set<const Element*> hovered;  // the pointer's hit path
    const Element* active = nullptr;              // pressed element
    const Element* focus_ring = nullptr;          // the focused element, when focused from the keyboard
    const void* dragged_scrollbar = nullptr;      // scroll state of a bar being dragged
    ClipMaskCallbacks clip_masks;
    float rem_size = 16.0f;
    float content_scale = 1.0f;                   // device pixels per window unit
    //! Looks up the texture of an image path for a box of the given size; nullopt paints nothing.
    std::function<std::optional<ImageSource>(const std::string&, Size)> resolve_image;
};

//! Paints `root` and then its deferred elements; `draw_list` may be null (nothing is drawn).
void paint_tree(const Element& root, ImDrawList* draw_list, const PaintInputs& inputs);

}  // namespace orvane::ui
