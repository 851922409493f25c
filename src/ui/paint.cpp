// Painting into ImGui draw lists.
#include "ui/paint.hpp"

#include "ui/text_system.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::ui {

namespace {

// Paints a laid-out element tree into an ImGui draw list. The walk is depth first: an element
// paints its shadows, background, borders and content, then its children, then its scroll bars.
// Elements marked deferred are set aside and painted after the root's pass, so they land on top.
// The walk shares one clip rectangle, a stencil mask level and a pending focus ring, and it reads
// the results of layout, which must have run before. Canvas elements draw through Painter, whose
// paths are flattened to points as they are built and cut into triangles when filled.
ImVec2 v(Point p) { return {p.x, p.y}; }

constexpr float pi = std::numbers::pi_v<float>;

// Leaves the outline in the draw list's current path, so the caller must finish with
// PathFillConvex or PathStroke, which also empty it. The path must be empty on entry, since the
// clean-up below scans all of it. Radii are held to half the shorter side: a 100 by 20 box asking
// for 30 gets 10.
void path_rounded_rect(ImDrawList* dl, const Bounds& b, Corners<float> r) {
    const float limit = std::min(b.width, b.height) / 2;
    r.top_left = std::clamp(r.top_left, 0.0f, limit);
    r.top_right = std::clamp(r.top_right, 0.0f, limit);
    r.bottom_right = std::clamp(r.bottom_right, 0.0f, limit);
    r.bottom_left = std::clamp(r.bottom_left, 0.0f, limit);
    // A radius of half a pixel or less adds just the arc's centre, which the line after each call
    // replaces with the true corner. Larger ones get 4 to 32 segments: radius 20 gives 18, radius
    // 40 would give 36 and is held to 32.
    auto corner = [dl](float cx, float cy, float radius, float a0, float a1) {
        if (radius <= 0.5f) {
            dl->PathLineTo({cx, cy});
        } else {
            // Enough segments that small round shapes (slider thumbs, dots) stay round.
            dl->PathArcTo({cx, cy}, radius, a0, a1, std::clamp(static_cast<int>(std::ceil(radius * 0.9f)), 4, 32));
        }
    };
    // With y pointing down, these angles run clockwise on screen, from the left edge round to the
    // top edge. The four corners follow in the same direction, the winding ImGui expects for its
    // antialiased fills.
    corner(b.x + r.top_left, b.y + r.top_left, r.top_left, pi, 1.5f * pi);
    if (r.top_left <= 0.5f) dl->_Path.back() = {b.x, b.y};
    corner(b.right() - r.top_right, b.y + r.top_right, r.top_right, 1.5f * pi, 2 * pi);
    if (r.top_right <= 0.5f) dl->_Path.back() = {b.right(), b.y};
    corner(b.right() - r.bottom_right, b.bottom() - r.bottom_right, r.bottom_right, 0, 0.5f * pi);
    if (r.bottom_right <= 0.5f) dl->_Path.back() = {b.right(), b.bottom()};
    corner(b.x + r.bottom_left, b.bottom() - r.bottom_left, r.bottom_left, 0.5f * pi, pi);
    if (r.bottom_left <= 0.5f) dl->_Path.back() = {b.x, b.bottom()};
    // Corners that meet (a fully rounded side) share an end point: drop the repeat, which
    // would give a stroke a zero-length piece and a spike at the join.
    ImVector<ImVec2>& path = dl->_Path;
    // Compares with a tolerance because arc ends come from float sines and cosines and seldom
    // match to the last bit.
    const auto same = [](ImVec2 a, ImVec2 c) { return std::abs(a.x - c.x) < 1e-3f && std::abs(a.y - c.y) < 1e-3f; };
    int kept = 0;
    // Compacts in place: the write position never passes the read position, so no unread point is
    // overwritten.
    for (int i = 0; i < path.Size; ++i) {
        if (kept > 0 && same(path[i], path[kept - 1])) continue;
        path[kept++] = path[i];
    }
    // The outline is closed, so its last point can also repeat the first. In a box 20 high with
    // radius 10 at the left, the bottom-left arc ends where the top-left one began.
    if (kept > 2 && same(path[kept - 1], path[0])) --kept;
    path.resize(kept);
}

// A length that resolves to nothing without a parent size counts as a square corner.
Corners<float> radii_of(const Style& s, float rem) {
    auto r = [rem](Length l) { return l.resolve(rem, std::nullopt).value_or(0); };
    return {r(s.corner_radii.top_left), r(s.corner_radii.top_right), r(s.corner_radii.bottom_right),
            r(s.corner_radii.bottom_left)};
}

// For a stroke whose centre line runs inside the outer edge: moving in by some distance takes the
// same distance off each radius, which keeps the curves concentric.
Corners<float> shrink_radii(Corners<float> r, float by) {
    return {std::max(0.0f, r.top_left - by), std::max(0.0f, r.top_right - by), std::max(0.0f, r.bottom_right - by),
            std::max(0.0f, r.bottom_left - by)};
}

bool any_radius(const Corners<float>& r) {
    return r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
}

// An empty box draws nothing, and square corners take the plain rectangle call without building a
// path.
void fill_rounded(ImDrawList* dl, const Bounds& b, const Corners<float>& r, ImU32 col) {
    if (b.width <= 0 || b.height <= 0) return;
    if (!any_radius(r)) {
        dl->AddRectFilled({b.x, b.y}, {b.right(), b.bottom()}, col);
        return;
    }
    path_rounded_rect(dl, b, r);
    dl->PathFillConvex(col);
}

// The border box less its borders. Sizes stop at zero: a width of 10 with borders of 6 on both
// sides gives 0, not -2.
Bounds inner_box(const Bounds& b, const Edges<float>& bw) {
    return {b.x + bw.left, b.y + bw.top, std::max(0.0f, b.width - bw.left - bw.right),
            std::max(0.0f, b.height - bw.top - bw.bottom)};
}

// A corner has a single radius, so the wider of the two borders meeting there is taken off: radius
// 8 between a top border of 1 and a left border of 3 leaves 5.
Corners<float> inner_radii(const Corners<float>& r, const Edges<float>& bw) {
    return {std::max(0.0f, r.top_left - std::max(bw.top, bw.left)), std::max(0.0f, r.top_right - std::max(bw.top, bw.right)),
            std::max(0.0f, r.bottom_right - std::max(bw.bottom, bw.right)),
            std::max(0.0f, r.bottom_left - std::max(bw.bottom, bw.left))};
}

// State of one paint_tree call. It keeps a reference to the inputs and pointers into the tree, so
// both must stay in place until painting ends.
struct Painting {
    ImDrawList* dl;
    const PaintInputs& in;
    std::vector<const Element*> deferred;
    // A negative width means that set_clip has not pushed a rectangle yet, so there is none to
    // pop.
    Bounds current_clip{-1, -1, -1, -1};
    int mask_depth = 0;

    // Rounded clipping through the stencil buffer: the shape raises the mask level inside it.
    void push_mask(const Bounds& b, const Corners<float>& r) {
        // Without mask callbacks neither function does anything, and children are then cut by
        // their rectangular clip alone. Both test the same field, so the level stays balanced.
        if (in.clip_masks.push == nullptr) return;
        ++mask_depth;
        // Callbacks run later, when the draw list is rendered, and by then mask_depth has moved
        // on. The level is therefore stored by value in the pointer argument.
        dl->AddCallback(in.clip_masks.push, reinterpret_cast<void*>(static_cast<intptr_t>(mask_depth)));
        fill_rounded(dl, b, r, 0xFFFFFFFF);
        dl->AddCallback(in.clip_masks.use, reinterpret_cast<void*>(static_cast<intptr_t>(mask_depth)));
    }
    // Must get the same box and radii as the matching push, so that the same shape is lowered
    // again. Leaving level 2 passes 2 to the pop callback and then 1 to the use callback.
    void pop_mask(const Bounds& b, const Corners<float>& r) {
        if (in.clip_masks.push == nullptr) return;
        dl->AddCallback(in.clip_masks.pop, reinterpret_cast<void*>(static_cast<intptr_t>(mask_depth)));
        fill_rounded(dl, b, r, 0xFFFFFFFF);
        --mask_depth;
        dl->AddCallback(in.clip_masks.use, reinterpret_cast<void*>(static_cast<intptr_t>(mask_depth)));
    }

    // Swaps the rectangle instead of nesting it, so at most one pushed here is on ImGui's stack.
    // The false argument stops ImGui from intersecting it with the one before: layout's clip is
    // used as it stands. An unchanged clip returns early and adds no work to the draw list.
    void set_clip(const Bounds& c) {
        if (c == current_clip) return;
        if (current_clip.width >= 0) dl->PopClipRect();
        dl->PushClipRect({c.x, c.y}, {c.right(), c.bottom()}, false);
        current_clip = c;
    }

    // `opacity` is the product over the ancestors, and `text_override` is a text colour passed
    // down from a hovered or active one. With `allow_deferred` false, a deferred element paints in
    // place instead of being queued again.
    void element(const Element& e, float opacity, bool allow_deferred, std::optional<Hsla> text_override);

    //! The focus ring, kept once its element is painted and drawn when the nearest ancestor that
    //! clips it (or the root of the pass) has painted all it holds: nothing beside the focused
    //! element in that box covers its ring.
    struct Ring {
        Bounds clip;
        Bounds box;
        Corners<float> radii;
        float opacity = 1;
    };
    std::optional<Ring> ring = std::nullopt;
    int depth = 0;       // of the element being painted; 1 for the root of a pass
    int ring_depth = 0;  // of the element the kept ring waits on
    // Does nothing without a kept ring and forgets the ring once drawn, so it can be called after
    // each pass.
    void draw_ring() {
        if (!ring) return;
        // A 2 px ring following the corners, 3 px clear of the border box, so that it stays
        // apart from a border of its own colour.
        set_clip(ring->clip);
        // The stroke is centred on its path, so the path lies the gap plus half the ring's width
        // outside the box: 3 + 1 = 4 px, which puts the ring from 3 to 5 px out. The radii grow by
        // the same amount to stay concentric.
        constexpr float offset = focus_ring_offset + focus_ring_width / 2;
        const Bounds& b = ring->box;
        const Corners<float>& r = ring->radii;
        const Bounds outline{b.x - offset, b.y - offset, b.width + 2 * offset, b.height + 2 * offset};
        path_rounded_rect(dl, outline, {r.top_left + offset, r.top_right + offset, r.bottom_right + offset,
                                        r.bottom_left + offset});
        dl->PathStroke(pack_abgr(rgb(0x3b82f6), ring->opacity * 0.8f), ImDrawFlags_Closed, focus_ring_width);
        ring.reset();
    }
};

void Painting::element(const Element& e, float opacity, bool allow_deferred, std::optional<Hsla> text_override) {
    const LayoutResult& lr = e.layout();
    if (!lr.displayed || lr.culled) return;
    // Queued before its style is looked at. In its own pass it starts with full opacity and no
    // text override, so nothing of its ancestors' fading or hover colour reaches it.
    if (e.is_deferred() && allow_deferred) {
        deferred.push_back(&e);
        return;
    }
    const Style* style = &e.style();
    Style refined;
    if (const Listeners* l = e.listeners_if_any()) {
        const bool hovered = l->hover_style && in.hovered.count(&e) > 0;
        const bool active = l->active_style && in.active == &e;
        if (hovered || active) {
            // The style callbacks work on an element, so they get a throwaway one with a copy of
            // the style and the tree itself stays unchanged. Active runs after hover and wins
            // where both set the same property.
            Element scratch;
            scratch.style_mut() = *style;
            if (hovered) l->hover_style(scratch);
            if (active) l->active_style(scratch);
            // Kept in a variable of the whole function, because `style` points to it until the
            // end.
            refined = std::move(scratch.style_mut());
            style = &refined;
            // A text colour set by the hover or active look reaches the text below.
            if (refined.text.color) text_override = refined.text.color;
        }
    }
    // An element's own text colour ends the override from above. When a hover or active look
    // applies, the colour in the refined copy has already taken over.
    if (style == &e.style() && style->text.color) text_override.reset();
    if (!style->visible) return;
    // Nested values multiply: 0.5 inside 0.5 paints at 0.25. An element that is practically
    // invisible is skipped with all its children.
    opacity *= style->opacity;
    if (opacity <= 0.001f) return;
    const Bounds& b = lr.bounds;
    const Bounds visible = lr.clip.intersect(b);
    const bool offscreen = visible.width <= 0 || visible.height <= 0;
    const bool clips_children = style->overflow_x != Overflow::Visible || style->overflow_y != Overflow::Visible;
    // An element outside its clip may still have children that stick out into view, so its subtree
    // is dropped only when it clips them.
    if (offscreen && clips_children) return;
    // All early returns lie above this line, so the decrement at the end always matches. The ring
    // logic depends on that.
    ++depth;
    set_clip(lr.clip);
    const Corners<float> radii = radii_of(*style, in.rem_size);

    if (!offscreen) {
        for (const auto& sh : style->shadows) {
            // Blur is imitated by stacked fills, largest first, each with a share of the opacity,
            // so the shade builds up towards the middle. Blur 12 without spread gives 6 layers,
            // grown by 6, 5, 4, 3, 2 and 1 px. Blur 3 gives one layer grown by 1.5.
            const int steps = std::clamp(static_cast<int>(sh.blur / 2), 1, 6);
            for (int i = steps; i >= 1; --i) {
                const float grow = sh.spread + sh.blur * static_cast<float>(i) / static_cast<float>(steps) / 2;
                Bounds sb{b.x + sh.offset.x - grow, b.y + sh.offset.y - grow, b.width + 2 * grow, b.height + 2 * grow};
                Corners<float> sr{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow,
                                  radii.bottom_left + grow};
                fill_rounded(dl, sb, sr, pack_abgr(sh.color, opacity / static_cast<float>(steps)));
            }
        }
        const Edges<float>& bw = style->border_widths;
        const Edges<Hsla>& bc = style->border_colors;
        const bool has_border = bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0;
        const bool uniform = bw.top == bw.right && bw.top == bw.bottom && bw.top == bw.left && bc.top == bc.right &&
                             bc.top == bc.bottom && bc.top == bc.left;
        const bool has_background = style->background && !style->background->is_transparent();
        if (has_border && !uniform && any_radius(radii) && has_background) {
            // Rounded box with unequal borders: the outer shape in the border colours, each side's
            // colour over its own band, then the padding box in the background colour.
            fill_rounded(dl, b, radii, pack_abgr(bc.top, opacity));
            // Refills the whole outer shape while clipped to one side's strip, so the rounded
            // corners still match. The strip is intersected with the current clip by hand, because
            // the push replaces the clip. Sides in the top colour are already right.
            auto band = [&](float w, Hsla c, Bounds area) {
                if (w <= 0 || c == bc.top) return;
                const Bounds clip = area.intersect(current_clip);
                dl->PushClipRect({clip.x, clip.y}, {clip.right(), clip.bottom()}, false);
                fill_rounded(dl, b, radii, pack_abgr(c, opacity));
                dl->PopClipRect();
            };
            band(bw.left, bc.left, {b.x, b.y, bw.left, b.height});
            band(bw.right, bc.right, {b.right() - bw.right, b.y, bw.right, b.height});
            band(bw.bottom, bc.bottom, {b.x, b.bottom() - bw.bottom, b.width, bw.bottom});
            fill_rounded(dl, inner_box(b, bw), inner_radii(radii, bw), pack_abgr(*style->background, opacity));
        } else if (has_background) {
            fill_rounded(dl, b, radii, pack_abgr(*style->background, opacity));
        }
        if (style->vertical_gradient && b.width > 0 && b.height > 0) {
            const ImU32 top = pack_abgr(style->vertical_gradient->first, opacity);
            const ImU32 bottom = pack_abgr(style->vertical_gradient->second, opacity);
            dl->AddRectFilledMultiColor({b.x, b.y}, {b.right(), b.bottom()}, top, top, bottom, bottom);
        }
        // Leaves out the unequal rounded case, whose borders were painted together with the
        // background above.
        if (has_border && !(!uniform && any_radius(radii) && has_background)) {
            if (uniform && any_radius(radii)) {
                const float w = bw.top;
                // The stroke is centred on its path, so the path moves in by half the width: a 2
                // px border runs 1 px inside the edge and stays within the border box.
                const Bounds inner{b.x + w / 2, b.y + w / 2, b.width - w, b.height - w};
                path_rounded_rect(dl, inner, shrink_radii(radii, w / 2));
                dl->PathStroke(pack_abgr(bc.top, opacity), ImDrawFlags_Closed, w);
            } else {
                if (bw.top > 0) dl->AddRectFilled({b.x, b.y}, {b.right(), b.y + bw.top}, pack_abgr(bc.top, opacity));
                if (bw.bottom > 0)
                    dl->AddRectFilled({b.x, b.bottom() - bw.bottom}, {b.right(), b.bottom()}, pack_abgr(bc.bottom, opacity));
                // The side pieces run between the top and bottom ones. Overlapping corners would
                // be painted twice and show darker when translucent.
                if (bw.left > 0)
                    dl->AddRectFilled({b.x, b.y + bw.top}, {b.x + bw.left, b.bottom() - bw.bottom}, pack_abgr(bc.left, opacity));
                if (bw.right > 0)
                    dl->AddRectFilled({b.right() - bw.right, b.y + bw.top}, {b.right(), b.bottom() - bw.bottom},
                                      pack_abgr(bc.right, opacity));
            }
        }
        switch (e.kind()) {
            case ElementKind::Text: {
                if (in.text_system == nullptr) break;
                const ResolvedTextStyle& ts = lr.text;
                // A passed-down override comes first, then the element's own colour, then the one
                // layout resolved.
                const Hsla color = text_override ? *text_override : (style->text.color ? *style->text.color : ts.color);
                const ImU32 col = pack_abgr(color, opacity);
                const std::string& content = e.text_content();
                const float top = b.y + lr.padding.top + style->border_widths.top;
                const float left = b.x + lr.padding.left + style->border_widths.left;
                const float inner_w = b.width - lr.padding.left - lr.padding.right - style->border_widths.left -
                                      style->border_widths.right;
                for (size_t i = 0; i < lr.lines.size(); ++i) {
                    const TextLine& line = lr.lines[i];
                    const float y = top + static_cast<float>(i) * ts.line_height;
                    // Skips lines wholly above or below the clip. Positions come from the index,
                    // so the remaining lines keep their places.
                    if (y > lr.clip.bottom() || y + ts.line_height < lr.clip.y) continue;
                    float x = left;
                    if (ts.align == TextAlign::Center) x += (inner_w - line.width) / 2;
                    if (aligns_right(ts.align, line.rtl)) x += inner_w - line.width;
                    // Snaps the start to a whole physical pixel: at scale 2, x = 10.3 becomes
                    // 20.6, rounds to 21 and gives 10.5.
                    x = std::round(x * in.content_scale) / in.content_scale;
                    const BaseDirection dir = line.rtl ? BaseDirection::RightToLeft : BaseDirection::LeftToRight;
                    // A cut line ends in an ellipsis: at the left end of a right-to-left one.
                    const float ew = line.ellipsis ? in.text_system->ellipsis_width(ts) : 0;
                    // The line's width already includes the ellipsis. With x 20, width 100 and an
                    // 8 px ellipsis, a left-to-right line has it at 112, while a right-to-left one
                    // has it at 20 and its text at 28.
                    const float text_x = line.ellipsis && line.rtl ? x + ew : x;
                    in.text_system->draw_line(dl, ts, {text_x, y},
                                              std::string_view(content).substr(line.begin, line.end - line.begin), col,
                                              in.content_scale, dir);
                    if (line.ellipsis) {
                        const float ellipsis_x = line.rtl ? x : x + line.width - ew;
                        in.text_system->draw_line(dl, ts, {ellipsis_x, y}, "\xE2\x80\xA6", col, in.content_scale);
                    }
                }
                break;
            }
            case ElementKind::Image: {
                ImageSource src = e.image_source();
                // A source without a texture is looked up by path and box size. If that yields
                // none either, no image is painted.
                if (src.texture == 0 && in.resolve_image) {
                    if (auto resolved = in.resolve_image(src.path, {b.width, b.height})) src = *resolved;
                }
                if (src.texture == 0) break;
                Bounds to = b;
                // Fits the whole picture and centres it: a 50 by 50 texture in a 200 by 100 box is
                // scaled by min(4, 2) = 2 to 100 by 100 and starts 50 px from the left.
                if (style->image_contain && src.texture_size.width > 0 && src.texture_size.height > 0) {
                    const float scale =
                        std::min(b.width / src.texture_size.width, b.height / src.texture_size.height);
                    const float w = src.texture_size.width * scale, h = src.texture_size.height * scale;
                    to = {b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h};
                }
                const ImU32 col = pack_abgr(white(), opacity);
                const auto tex = reinterpret_cast<ImTextureID>(src.texture);
                if (any_radius(radii)) {
                    dl->AddImageRounded(tex, {to.x, to.y}, {to.right(), to.bottom()}, {0, 0}, {1, 1}, col,
                                        radii.top_left);
                } else {
                    dl->AddImage(tex, {to.x, to.y}, {to.right(), to.bottom()}, {0, 0}, {1, 1}, col);
                }
                break;
            }
            case ElementKind::Canvas: {
                if (!e.paint_fn()) break;
                // Lives only for this callback and draws straight into the shared list, so the
                // callback must pop each clip it pushes: set_clip later pops whatever is on top of
                // the stack.
                Painter painter(dl, in.text_system, opacity, in.content_scale);
                e.paint_fn()(b, painter);
                break;
            }
            case ElementKind::Div:
            case ElementKind::UniformList: break;
        }
    }
    // Square corners are handled by the clip rectangle, so the mask's callbacks and extra fills
    // are spent only on rounded boxes that have children.
    const bool rounded_clip = clips_children && any_radius(radii) && !e.children().empty();
    const Bounds mask_box = inner_box(b, style->border_widths);
    const Corners<float> mask_radii = inner_radii(radii, style->border_widths);
    set_clip(lr.clip);
    if (rounded_clip) push_mask(mask_box, mask_radii);
    const std::span<const Element> visited = visited_children(e);
    // Children in the normal flow come first and absolute ones in a second round, so the latter
    // lie on top whatever their order in the tree.
    for (const auto& c : visited) {
        if (c.style().position != Position::Absolute) element(c, opacity, allow_deferred, text_override);
    }
    if (lr.absolute_children) {
        for (const auto& c : visited) {
            if (c.style().position == Position::Absolute) element(c, opacity, allow_deferred, text_override);
        }
    }
    // Painted after the children so that the bars stay on top. A child may have changed the clip,
    // hence the reset.
    if (style->overflow_x == Overflow::Scroll || style->overflow_y == Overflow::Scroll) {
        set_clip(lr.clip);
        for (const bool vertical : {true, false}) {
            const ScrollbarBox bar = scrollbar_box(e, vertical);
            if (!bar.visible) continue;
            // A bar counts as dragged when the inputs point to this very scroll state object. Both
            // of the element's bars share it and change colour together.
            const bool dragged = in.dragged_scrollbar != nullptr && e.listeners_if_any() != nullptr &&
                                 in.dragged_scrollbar == e.listeners_if_any()->scroll.get();
            const Hsla thumb = dragged ? rgb(0x737373) : rgb(0xa3a3a3);
            const float r = std::min(bar.thumb.width, bar.thumb.height) / 2;
            fill_rounded(dl, bar.thumb, {r, r, r, r}, pack_abgr(thumb, opacity));
        }
    }
    // Painting goes depth first: the first element to finish above the one the ring waits on
    // is that one's parent.
    if (ring && depth < ring_depth) {
        ring_depth = depth;
        if (clips_children || depth == 1) draw_ring();
    }
    if (rounded_clip) {
        // Lowered under the clip it was raised under: the shape's soft edge reaches past the
        // children's clip, and a pixel left raised there would keep everything painted later
        // (a dialog over the page) from showing in it.
        set_clip(lr.clip);
        pop_mask(mask_box, mask_radii);
    }
    // Recorded after the check above, so the element cannot draw the ring under its own clip or
    // mask. The kept clip is the one the element itself was painted under.
    if (&e == in.focus_ring) {
        ring = Ring{lr.clip, b, radii, opacity};
        ring_depth = depth;
    }
    --depth;
}

}  // namespace

// Maps a scroll position to a thumb. Track 192, viewport 200, content 800 and offset 300 give a
// length of 48 and a start of 0.5 * 144 = 72. The thumb is at least 20 long, or as long as a
// shorter track. The first test also keeps the division by content - viewport away from zero.
ThumbSpan thumb_span(float track, float viewport, float content, float offset) {
    ThumbSpan t;
    if (viewport <= 0 || track <= 0 || content <= viewport + 0.5f) return t;
    t.visible = true;
    t.length = std::clamp(track * viewport / content, std::min(20.0f, track), track);
    t.start = std::clamp(offset / (content - viewport), 0.0f, 1.0f) * (track - t.length);
    return t;
}

ScrollbarBox scrollbar_box(const Element& e, bool vertical) {
    ScrollbarBox box;
    const Style& s = e.style();
    const LayoutResult& lr = e.layout();
    if ((vertical ? s.overflow_y : s.overflow_x) != Overflow::Scroll || !lr.displayed) return box;
    const Bounds inner = inner_box(lr.bounds, s.border_widths);
    // The content size counts from the border box's corner, so the left and top borders come off
    // before it is compared with the inner box.
    const Size content{std::max(0.0f, lr.content_size.width - s.border_widths.left),
                       std::max(0.0f, lr.content_size.height - s.border_widths.top)};
    // Both directions are worked out whichever bar is asked for, because each strip gives up its
    // end when the other bar shows.
    const bool overflow_y = s.overflow_y == Overflow::Scroll && content.height > inner.height + 0.5f;
    const bool overflow_x = s.overflow_x == Overflow::Scroll && content.width > inner.width + 0.5f;
    if (vertical ? !overflow_y : !overflow_x) return box;
    // The track keeps clear of rounded corners and of the other bar.
    constexpr float end_inset = 4, side_inset = 2, thumb = scrollbar_thickness - 2 * side_inset;
    const float both = overflow_x && overflow_y ? scrollbar_thickness : 0;
    if (vertical) {
        box.strip = {inner.right() - scrollbar_thickness, inner.y, scrollbar_thickness, inner.height - both};
        const float track = box.strip.height - 2 * end_inset;
        const ThumbSpan t = thumb_span(track, inner.height, content.height, lr.scroll_offset.y);
        box.visible = t.visible;
        box.thumb = {box.strip.x + side_inset, box.strip.y + end_inset + t.start, thumb, t.length};
        // Moving the thumb by one pixel stands for range / travel of scrolling: 600 over 144 is
        // about 4.2. Travel is zero when the thumb fills a very short track, so check it before
        // dividing.
        box.travel = track - t.length;
        box.range = content.height - inner.height;
    } else {
        box.strip = {inner.x, inner.bottom() - scrollbar_thickness, inner.width - both, scrollbar_thickness};
        const float track = box.strip.width - 2 * end_inset;
        const ThumbSpan t = thumb_span(track, inner.width, content.width, lr.scroll_offset.x);
        box.visible = t.visible;
        box.thumb = {box.strip.x + end_inset + t.start, box.strip.y + side_inset, t.length, thumb};
        box.travel = track - t.length;
        box.range = content.width - inner.width;
    }
    return box;
}

// Path

Path::Contour& Path::current() {
    // Drawing on after close() opens a fresh contour that does not continue from the closed one's
    // end. The reference holds only until another contour is added.
    if (contours_.empty() || contours_.back().closed) contours_.emplace_back();
    return contours_.back();
}

void Path::move_to(Point p) {
    // Always opens a new contour. One left with a single point is skipped by both filling and
    // stroking.
    contours_.emplace_back();
    contours_.back().points.push_back(p);
}

void Path::line_to(Point p) { current().points.push_back(p); }

void Path::cubic_bezier_to(Point c1, Point c2, Point to) {
    Contour& c = current();
    // Without a current point the curve starts at its first control point.
    if (c.points.empty()) c.points.push_back(c1);
    // A copy, not a reference, since adding points can move the vector's storage.
    const Point p0 = c.points.back();
    const float len = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y) +
                      std::hypot(to.x - c2.x, to.y - c2.y);
    // The control polygon is never shorter than the curve, so this aims at a piece of at most
    // about 3 units: length 90 gives 30 steps. Very short curves get 4 and very long ones 64.
    const int steps = std::clamp(static_cast<int>(len / 3), 4, 64);
    // Starts at 1 because the start point is already in the contour.
    for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps), u = 1 - t;
        c.points.push_back({u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * to.x,
                            u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * to.y});
    }
}

void Path::quadratic_bezier_to(Point control, Point to) {
    Contour& c = current();
    if (c.points.empty()) c.points.push_back(control);
    const Point p0 = c.points.back();
    // Raises the quadratic to the cubic that traces the same curve, with each control point two
    // thirds of the way from an end to the control. For x values 0, 30 and 60 they are 20 and 40.
    cubic_bezier_to({p0.x + 2.0f / 3 * (control.x - p0.x), p0.y + 2.0f / 3 * (control.y - p0.y)},
                    {to.x + 2.0f / 3 * (control.x - to.x), to.y + 2.0f / 3 * (control.y - to.y)}, to);
}

void Path::arc(Point center, float radius, float start, float end) {
    Contour& c = current();
    // One step per pi/32, but at least 20, so a quarter circle needs 16 and gets 20. The start
    // point is added as well, so an open contour is joined to the arc by a straight line. An end
    // below the start runs the other way.
    const int steps = std::max(static_cast<int>(std::ceil(std::abs(end - start) / (pi / 32))), 20);
    for (int i = 0; i <= steps; ++i) {
        const float a = start + (end - start) * static_cast<float>(i) / static_cast<float>(steps);
        c.points.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
    }
}

void Path::close() {
    // Only sets a flag: the first point is not repeated, and stroking joins the ends itself. An
    // empty path stays empty.
    if (!contours_.empty()) contours_.back().closed = true;
}

// Triangulation

std::vector<uint32_t> triangulate_polygon(const std::vector<Point>& poly) {
    // Ear clipping: cuts off one convex corner at a time that holds no other vertex. The result is
    // indices into `poly`, three per triangle. The square (0,0), (1,0), (1,1), (0,1) gives 3,0,1
    // and 1,2,3.
    std::vector<uint32_t> out;
    const size_t n = poly.size();
    if (n < 3) return out;
    double area = 0;
    // Twice the signed area. Its sign gives the winding, and an outline that is not positive is
    // walked backwards, so that a positive cross product below means a convex corner for either
    // input direction.
    for (size_t i = 0, j = n - 1; i < n; j = i++) area += static_cast<double>(poly[j].x) * poly[i].y - static_cast<double>(poly[i].x) * poly[j].y;
    std::vector<uint32_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(area > 0 ? i : n - 1 - i);
    auto cross = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    // Points on an edge count as inside, so a vertex that merely touches the triangle also blocks
    // the ear.
    auto inside = [&](Point p, Point a, Point b, Point c) {
        return cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0;
    };
    size_t guard = 0;
    while (idx.size() > 3 && guard++ < n * n) {
        bool clipped = false;
        const size_t m = idx.size();
        for (size_t i = 0; i < m; ++i) {
            const uint32_t ia = idx[(i + m - 1) % m], ib = idx[i], ic = idx[(i + 1) % m];
            const Point a = poly[ia], b = poly[ib], c = poly[ic];
            if (cross(a, b, c) <= 0) continue;  // reflex or degenerate corner
            bool contains = false;
            for (size_t k = 0; k < m && !contains; ++k) {
                const uint32_t ik = idx[k];
                if (ik == ia || ik == ib || ik == ic) continue;
                contains = inside(poly[ik], a, b, c);
            }
            if (contains) continue;
            out.insert(out.end(), {ia, ib, ic});
            // Erasing shifts the later entries and makes `m` stale, so the scan starts again on
            // the shorter list.
            idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
            break;
        }
        if (!clipped) {
            // Degenerate outline: drop a vertex so the loop always ends.
            idx.erase(idx.begin());
        }
    }
    if (idx.size() == 3) out.insert(out.end(), {idx[0], idx[1], idx[2]});
    return out;
}

// Painter

Painter::Painter(ImDrawList* dl, const TextSystem* ts, float opacity, float scale)
    : draw_list_(dl), text_system_(ts), opacity_(opacity), scale_(scale) {}

void Painter::fill_rect(const Bounds& b, Hsla color, float r) {
    fill_rounded(draw_list_, b, {r, r, r, r}, pack_abgr(color, opacity_));
}

void Painter::stroke_rect(const Bounds& b, Hsla color, float width, float r) {
    // Moved in by half the width so that the stroke stays inside the given box.
    draw_list_->AddRect({b.x + width / 2, b.y + width / 2}, {b.right() - width / 2, b.bottom() - width / 2},
                        pack_abgr(color, opacity_), r, 0, width);
}

void Painter::line(Point a, Point b, float width, Hsla color) {
    draw_list_->AddLine(v(a), v(b), pack_abgr(color, opacity_), width);
}

void Painter::circle(Point c, float r, Hsla color) {
    // Zero segments lets ImGui choose the number from the radius.
    draw_list_->AddCircleFilled(v(c), r, pack_abgr(color, opacity_), 0);
}

void Painter::fill_path(const Path& path, Hsla color) {
    const ImU32 col = pack_abgr(color, opacity_);
    // Contours are filled one by one, closed or not, so a contour inside another is painted over
    // it and does not cut a hole.
    for (const auto& contour : path.contours()) {
        if (contour.points.size() < 3) continue;
        const auto tris = triangulate_polygon(contour.points);
        for (size_t i = 0; i + 2 < tris.size(); i += 3) {
            draw_list_->AddTriangleFilled(v(contour.points[tris[i]]), v(contour.points[tris[i + 1]]),
                                          v(contour.points[tris[i + 2]]), col);
        }
    }
}

// Fills between a line of points and a horizontal baseline by writing quads directly, without
// triangulating. Fewer than two points span no area.
void Painter::fill_strip(std::span<const Point> top, float baseline, Hsla color) {
    if (top.size() < 2) return;
    const ImU32 col = pack_abgr(color, opacity_);
    // Points at the white texel of the font texture, so the vertex colour comes out unchanged.
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    // Chunks stay below the 16-bit index range; neighbouring chunks share one point.
    constexpr size_t kChunk = 16384;
    // A full chunk has 16384 points and so 32768 vertices. With 20000 points the second one starts
    // at 16383, the last point of the first, which leaves no gap between them. The condition
    // assures at least two points per chunk.
    for (size_t begin = 0; begin + 1 < top.size(); begin += kChunk - 1) {
        const size_t end = std::min(top.size(), begin + kChunk);
        const int count = static_cast<int>(end - begin);
        // Must match what is written below exactly: two vertices per point and six indices per gap
        // between points. The first index is read only afterwards, because reserving can restart
        // the vertex numbering.
        draw_list_->PrimReserve((count - 1) * 6, count * 2);
        const auto first = static_cast<ImDrawIdx>(draw_list_->_VtxCurrentIdx);
        for (size_t i = begin; i < end; ++i) {
            draw_list_->PrimWriteVtx({top[i].x, top[i].y}, uv, col);
            draw_list_->PrimWriteVtx({top[i].x, baseline}, uv, col);
        }
        for (int i = 0; i + 1 < count; ++i) {
            // Even offsets are on the line and odd ones on the baseline, so a, a+1, a+3 and a,
            // a+3, a+2 are the two halves of the quad.
            const auto a = static_cast<ImDrawIdx>(first + 2 * i);
            draw_list_->PrimWriteIdx(a);
            draw_list_->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
            draw_list_->PrimWriteIdx(static_cast<ImDrawIdx>(a + 3));
            draw_list_->PrimWriteIdx(a);
            draw_list_->PrimWriteIdx(static_cast<ImDrawIdx>(a + 3));
            draw_list_->PrimWriteIdx(static_cast<ImDrawIdx>(a + 2));
        }
    }
}

float Painter::measure_text(std::string_view value, const ResolvedTextStyle& style) const {
    if (text_system_ == nullptr || value.empty()) return 0;
    return text_system_->measure_width(style, value);
}

void Painter::stroke_path(const Path& path, float width, Hsla color) {
    const ImU32 col = pack_abgr(color, opacity_);
    for (const auto& contour : path.contours()) {
        if (contour.points.size() < 2) continue;
        // PathStroke empties the path, so each contour starts from a clean one.
        for (const auto& p : contour.points) draw_list_->PathLineTo(v(p));
        draw_list_->PathStroke(col, contour.closed ? ImDrawFlags_Closed : 0, width);
    }
}

void Painter::text(Point origin, std::string_view value, const ResolvedTextStyle& style) {
    if (text_system_ == nullptr || value.empty()) return;
    text_system_->draw_line(draw_list_, style, origin, value, pack_abgr(style.color, opacity_), scale_);
}

// Unlike the tree walk's set_clip, this intersects with the clip in force, so a canvas can narrow
// its area but not widen it.
void Painter::push_clip(const Bounds& b) { draw_list_->PushClipRect({b.x, b.y}, {b.right(), b.bottom()}, true); }
void Painter::pop_clip() { draw_list_->PopClipRect(); }

void paint_tree(const Element& root, ImDrawList* dl, const PaintInputs& in) {
    if (dl == nullptr) return;
    Painting p{dl, in, {}, {-1, -1, -1, -1}};
    p.element(root, 1.0f, true, std::nullopt);
    p.draw_ring();  // the focused element was the root of its pass
    // Painted in the order they were found, so later ones cover earlier ones. The list does not
    // grow here, because this pass does not defer.
    for (size_t i = 0; i < p.deferred.size(); ++i) {
        p.element(*p.deferred[i], 1.0f, false, std::nullopt);
        p.draw_ring();
    }
    // Takes off the one rectangle set_clip leaves behind, which returns the list's clip stack to
    // what the caller had.
    if (p.current_clip.width >= 0) dl->PopClipRect();
}

}  // namespace orvane::ui
