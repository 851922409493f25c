// Flexbox layout.
//
// Sizes are border-box sizes. compute() measures a node for given definite sizes
// and available space; with `perform` it also places the node's children and, once
// its own size is known, lays them out: a scroll container only those its viewport
// shows (the others are culled). A final pass turns relative positions into window
// coordinates and clips.
#include "ui/layout.hpp"

#include "ui/paint.hpp"
#include "ui/text_system.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace orvane::ui {

//! The layout pass's own access to an element: it changes layout results, and the rows a
//! uniform list builds, without counting as an edit of the tree.
struct LayoutAccess {
    static std::vector<Element>& children(Element& e) { return e.children_; }
    static UniformListData* list(Element& e) { return e.list_.get(); }
};

//! Where a scroll container placed one of its in-flow children.
struct PlacedItem {
    uint32_t child = 0;  // index among the children
    Point rel;
    Size size;
};

//! Where a scroll container placed its in-flow children, kept with it once its tree is laid out
//! a second time: an unchanged tree laid out again in the same space finds the places here.
//! Kept only when the places follow from the items' styles alone (no item was measured) and
//! the item boxes follow each other along the main axis.
struct ScrollPlacements {
    static constexpr size_t key_size = 14;
    uint64_t epoch = 0;        // edits of laid-out elements when the places were made
    float key[key_size] = {};  // the space and the container's box and rem size they were made for
    std::vector<PlacedItem> items;
    std::vector<uint32_t> marked;  // items that may hold a deferred element or a scroll container
    Size content_size;
    Size result;
    bool absolute_children = false;
    size_t window_first = 0, window_end = 0;  // the run of items in view at the last layout
};

namespace {

std::vector<Element>& kids(Element& e) { return LayoutAccess::children(e); }

using Opt = std::optional<float>;
constexpr float inf = std::numeric_limits<float>::infinity();

struct Space {
    Opt known_w, known_h;  // border-box sizes decided by the parent
    float avail_w = inf;   // space available for the border box
    float avail_h = inf;
    Opt parent_w, parent_h;  // parent content-box size, for fractions
    bool content_w = false;  // measure the content, ignoring the element's own width
    bool content_h = false;
};

struct Box {
    Edges<float> padding, border, margin;
    [[nodiscard]] float pb_w() const { return padding.left + padding.right + border.left + border.right; }
    [[nodiscard]] float pb_h() const { return padding.top + padding.bottom + border.top + border.bottom; }
    [[nodiscard]] float m_w() const { return margin.left + margin.right; }
    [[nodiscard]] float m_h() const { return margin.top + margin.bottom; }
};

struct Item {
    Element* el = nullptr;
    Box box;
    float basis = 0;
    float hypo = 0;
    float target = 0;
    Opt min_main, max_main, min_cross, max_cross;
    std::optional<Size> measured;  // content measurement behind the basis
    bool basis_explicit = false;
    bool frozen = false;
    bool stretch = false;
    float cross = 0;
    float baseline = 0;  // from the top of the margin box, for baseline alignment
    AlignItems align = AlignItems::Stretch;
};

// Working vectors of one layout_flex call, reused across calls at the same depth.
struct Scratch {
    std::vector<Item> items;
    std::vector<std::pair<size_t, size_t>> lines;
    std::vector<float> line_cross;
    std::vector<float> line_baseline;
};

//! What one layout of a scroll container places its items with, from layout_flex to
//! lay_out_children: the places made by this layout, or those kept from the last one.
struct ScrollPlacing {
    std::vector<PlacedItem> items;
    std::vector<uint32_t> marked;  // items that may hold a deferred element or a scroll container
    bool from_styles = true;       // no item was measured
    bool ordered = true;           // each item box ends before the next one starts on the main axis
    bool vertical = true;          // the main axis
    float key[ScrollPlacements::key_size] = {};
    Size result;
    ScrollPlacements* kept = nullptr;  // places kept from the last layout and valid for this one

    void clear_items() {
        items.clear();
        marked.clear();
        ordered = true;
    }
    void add(const PlacedItem& p, bool may_hold) {
        if (!items.empty()) {
            const PlacedItem& a = items.back();
            ordered = ordered && (vertical ? a.rel.y + a.size.height <= p.rel.y : a.rel.x + a.size.width <= p.rel.x);
        }
        if (may_hold) marked.push_back(static_cast<uint32_t>(items.size()));
        items.push_back(p);
    }
};

// Working vectors kept from one layout to the next on this thread, so that a frame allocates
// none of them anew. A layout started during another takes those above the other's.
struct Pools {
    std::vector<std::unique_ptr<Scratch>> scratch;
    size_t scratch_depth = 0;
    std::vector<std::unique_ptr<ScrollPlacing>> placing;
    size_t placing_depth = 0;
};

Pools& pools() {
    static thread_local Pools p;
    return p;
}

//! A flex container's terms that its items are sized and placed against.
struct FlexFrame {
    bool flex = false;
    bool row = false;
    bool wrap = false;
    AlignItems align_items = AlignItems::Stretch;
    Opt inner_w, inner_h, inner_main, inner_cross;
    float avail_cross = 0;
    const ResolvedTextStyle* text = nullptr;

    [[nodiscard]] float main_of(Size s) const { return row ? s.width : s.height; }
    [[nodiscard]] float cross_of(Size s) const { return row ? s.height : s.width; }
    [[nodiscard]] float outer_main(const Item& it, float v) const { return v + (row ? it.box.m_w() : it.box.m_h()); }
    [[nodiscard]] float outer_cross(const Item& it, float v) const { return v + (row ? it.box.m_h() : it.box.m_w()); }
};

//! Where a container's first baseline comes from once its items are placed: already found
//! (or none), its first item's, or the first item's in order that has one (a block).
enum class BaselineFrom : uint8_t { Known, FirstItem, FirstWithOne };

class Engine {
public:
    Engine(const LayoutContext& cx, uint32_t pass) : cx_(cx), pass_(pass), epoch_(edit_epoch()) {}

    Size compute(Element& node, const Space& sp, const ResolvedTextStyle& parent_text, bool perform);
    void place_absolute(Element& parent, const Box& parent_box, Size parent_size, Element& child);
    //! Turns relative positions into window coordinates; `parent` is the parent's border box.
    void finalize(Element& node, Point origin, const Bounds& parent, Bounds clip);
    Bounds viewport;

    // Always inlined, as Length::resolve is.
    [[nodiscard, gnu::always_inline]] float len(Length l, Opt parent, float fallback = 0) const {
        auto v = l.resolve(cx_.rem_size, parent);
        return v ? *v : fallback;
    }
    [[nodiscard, gnu::always_inline]] Opt opt_len(Length l, Opt parent) const {
        return l.resolve(cx_.rem_size, parent);
    }

    [[gnu::always_inline]] Box box_of(const Element& e, Opt parent_w) const {
        const Style& s = e.style();
        Box b;
        b.padding = {len(s.padding.top, parent_w), len(s.padding.right, parent_w), len(s.padding.bottom, parent_w),
                     len(s.padding.left, parent_w)};
        b.margin = {len(s.margin.top, parent_w), len(s.margin.right, parent_w), len(s.margin.bottom, parent_w),
                    len(s.margin.left, parent_w)};
        b.border = s.border_widths;
        return b;
    }

    ResolvedTextStyle resolve_text(const Style& s, const ResolvedTextStyle& parent) const {
        ResolvedTextStyle t = parent;
        const TextStyle& ts = s.text;
        if (ts.size) {
            t.size = len(*ts.size, parent.size, parent.size);
            if (!ts.line_height) t.line_height = t.size * default_line_height_factor;
        }
        if (ts.weight) t.weight = *ts.weight;
        if (ts.family) t.family = *ts.family;
        if (ts.color) t.color = *ts.color;
        if (ts.line_height) t.line_height = len(*ts.line_height, t.size, t.line_height);
        if (ts.white_space) t.white_space = *ts.white_space;
        if (ts.ellipsis) t.ellipsis = *ts.ellipsis;
        if (ts.align) t.align = *ts.align;
        if (ts.wrap_anywhere) t.wrap_anywhere = *ts.wrap_anywhere;
        return t;
    }

    std::shared_ptr<ScrollState> scroll_state(Element& e) const {
        if (const Listeners* l = e.listeners_if_any(); l && l->scroll) return l->scroll;
        if (!e.element_id().empty() && cx_.scroll_state_for) return cx_.scroll_state_for(e.element_id());
        return nullptr;
    }

    //! Distance from the top of `e`'s border box to its first baseline, as CSS finds it, once
    //! `e` is laid out: a text's first line; a block's first child that has one; a flex
    //! container's baseline-aligned items of its first line, else its first item's (an item
    //! without one gives its bottom edge). Nullopt when there is none.
    [[nodiscard]] std::optional<float> baseline_of(const Element& e) const {
        const LayoutResult& lr = e.layout();
        if (!lr.displayed || e.style().position == Position::Absolute) return std::nullopt;
        const float top = lr.padding.top + e.style().border_widths.top;
        if (e.kind() == ElementKind::Text) return top + (cx_.text_system ? cx_.text_system->baseline(lr.text) : 0.0f);
        if (e.kind() != ElementKind::Div || lr.baseline < 0) return std::nullopt;
        return lr.baseline;
    }

private:
    Size compute_uncached(Element& node, const Space& sp, const ResolvedTextStyle& text, bool perform);
    Size compute_box(Element& node, const Space& sp, const ResolvedTextStyle& text, bool perform, bool gutter);
    Size layout_flex(Element& node, const Box& box, float inner_w_avail, float inner_h_avail, Opt inner_w, Opt inner_h,
                     bool perform, BaselineFrom& baseline, ScrollPlacing* placing);
    // Inlined where a list places its items one by one, which is most of a long list's cost.
    [[gnu::always_inline]] Item flex_item(Element& child, const FlexFrame& f);
    [[gnu::always_inline]] void size_cross(Item& it, const FlexFrame& f);
    [[gnu::always_inline]] LayoutResult& place_item(Item& it, float x_main, float x_cross, const FlexFrame& f);
    std::optional<Size> place_unflexed(Element& node, const Box& box, const FlexFrame& f, float gap_main,
                                       ScrollPlacing* placing, BaselineFrom& baseline);
    void lay_out_children(Element& node, Size size, Opt inner_w, Opt inner_h, BaselineFrom baseline,
                          ScrollPlacing* placing);
    void lay_out_scrolled(Element& node, Size size, Opt inner_w, Opt inner_h, BaselineFrom baseline,
                          ScrollPlacing& placing);
    void keep_placements(Element& node, const ScrollPlacing& placing, size_t first, size_t end);
    void lay_out_item(Element& child, Size size, Opt inner_w, Opt inner_h, const ResolvedTextStyle& text);
    void cull(Element& child, Point rel, Size size);
    bool keep_out_of_view(Element& e);
    Size layout_list(Element& node, const Box& box, Opt inner_w, Opt inner_h, bool perform);
    Size layout_row_list(Element& node, const Box& box, Opt inner_w, Opt inner_h, bool perform);

    const LayoutContext& cx_;
    uint32_t pass_;
    uint64_t epoch_;         // edits of laid-out elements when this layout began
    uint64_t computes_ = 0;  // compute() calls so far
    bool min_content_ = false;  // measuring an automatic minimum size
    Pools& pools_ = pools();

public:
    struct ScratchLease {
        Engine& engine;
        Scratch& scratch;
        explicit ScratchLease(Engine& e) : engine(e), scratch(e.acquire()) {}
        ~ScratchLease() { --engine.pools_.scratch_depth; }
    };
    Scratch& acquire() {
        Pools& p = pools_;
        if (p.scratch_depth == p.scratch.size()) p.scratch.push_back(std::make_unique<Scratch>());
        Scratch& sc = *p.scratch[p.scratch_depth++];
        sc.items.clear();
        sc.lines.clear();
        sc.line_cross.clear();
        sc.line_baseline.clear();
        return sc;
    }
    //! The places of a scroll container's items while it is laid out; none for other nodes.
    struct PlacingLease {
        Pools& pools;
        ScrollPlacing* placing = nullptr;
        PlacingLease(Pools& p, bool scrolls) : pools(p) {
            if (!scrolls) return;
            if (p.placing_depth == p.placing.size()) p.placing.push_back(std::make_unique<ScrollPlacing>());
            placing = p.placing[p.placing_depth++].get();
            placing->clear_items();
            placing->from_styles = true;
            placing->kept = nullptr;
        }
        ~PlacingLease() {
            if (placing != nullptr) --pools.placing_depth;
        }
        PlacingLease(const PlacingLease&) = delete;
        PlacingLease& operator=(const PlacingLease&) = delete;
    };
};

float clamp_opt(float v, Opt lo, Opt hi) {
    if (hi) v = std::min(v, *hi);
    if (lo) v = std::max(v, *lo);
    return v;
}

float key_of(Opt v) { return v ? *v : -1.0f; }

// Asks for the cache lines of [from, to), to be read or, with `Write`, written.
template <int Write>
void prefetch_range(const void* from, const void* to) {
    constexpr size_t line = 64;
    const auto* end = static_cast<const char*>(to);
    for (const auto* p = static_cast<const char*>(from); p < end; p += line) __builtin_prefetch(p, Write);
    __builtin_prefetch(end - 1, Write);
}

// Asks for the memory that placing `e` reads and writes: its style up to its border widths
// and the head of its layout result, which lie first in them.
void prefetch_for_placement(const Element& e) {
    const Style& s = e.style();
    prefetch_range<0>(&s, &s.border_widths + 1);
    const LayoutResult& lr = e.layout();
    prefetch_range<1>(&lr, &lr.visit_end + 1);
}

Size Engine::compute(Element& node, const Space& sp, const ResolvedTextStyle& parent_text, bool perform) {
    ++computes_;
    LayoutResult& lr = node.layout_mut();
    const float key[6] = {key_of(sp.known_w), key_of(sp.known_h),
                          sp.avail_w + (sp.content_w ? 0.5f : 0.0f) + (min_content_ ? 0.25f : 0.0f),
                          sp.avail_h + (sp.content_h ? 0.5f : 0.0f), key_of(sp.parent_w), key_of(sp.parent_h)};
    if (!perform) {
        for (const auto& slot : lr.cache) {
            if (slot.pass == pass_ && std::equal(key, key + 6, slot.key)) return slot.size;
        }
    }
    lr.watched.read = true;
    if (perform) lr.culled = false;
    ResolvedTextStyle text = resolve_text(node.style(), parent_text);
    lr.text = text;
    Size size = compute_uncached(node, sp, text, perform);
    if (perform) lr.laid_out_pass = pass_;
    auto& slot = lr.cache[lr.cache_next];
    lr.cache_next = static_cast<uint8_t>((lr.cache_next + 1) % 4);
    slot.pass = pass_;
    std::copy(key, key + 6, slot.key);
    slot.size = size;
    return size;
}

Size Engine::compute_uncached(Element& node, const Space& sp, const ResolvedTextStyle& text, bool perform) {
    const Style& s = node.style();
    if (s.display == Display::None) {
        node.layout_mut().displayed = false;
        return {};
    }
    // A vertical scroll container whose content overflows keeps a gutter for its scroll bar
    // along its right edge, so that the bar never covers the content. The decision of the last
    // layout is kept with the scroll state; a layout that finds it wrong runs once more. (A
    // uniform list knows its content height beforehand and keeps its gutter itself.)
    const bool vertical_scroll =
        s.overflow_y == Overflow::Scroll && s.overflow_x != Overflow::Scroll && node.kind() == ElementKind::Div;
    if (!vertical_scroll) return compute_box(node, sp, text, perform, false);
    const auto state = scroll_state(node);
    const bool gutter = state && state->gutter;
    const Size size = compute_box(node, sp, text, perform, gutter);
    if (!perform) return size;
    const LayoutResult& lr = node.layout();
    const float viewport = size.height - s.border_widths.top - s.border_widths.bottom;
    const bool overflows = lr.content_size.height - s.border_widths.top > viewport + 0.5f;
    if (overflows == gutter) return size;
    if (state) state->gutter = overflows;
    return compute_box(node, sp, text, perform, overflows);
}

Size Engine::compute_box(Element& node, const Space& sp, const ResolvedTextStyle& text, bool perform, bool gutter) {
    const Style& s = node.style();
    LayoutResult& lr = node.layout_mut();
    lr.displayed = true;
    Box box = box_of(node, sp.parent_w);
    if (gutter) box.padding.right += scrollbar_thickness;
    lr.padding = box.padding;
    Opt known_w = sp.known_w;
    Opt known_h = sp.known_h;
    const Opt min_w = opt_len(s.min_width, sp.parent_w), max_w = opt_len(s.max_width, sp.parent_w);
    const Opt min_h = opt_len(s.min_height, sp.parent_h), max_h = opt_len(s.max_height, sp.parent_h);
    if (!known_w && !sp.content_w) {
        if (auto w = opt_len(s.width, sp.parent_w)) known_w = std::max(clamp_opt(*w, min_w, max_w), box.pb_w());
    }
    if (!known_h && !sp.content_h) {
        if (auto h = opt_len(s.height, sp.parent_h)) known_h = std::max(clamp_opt(*h, min_h, max_h), box.pb_h());
    }
    const Opt inner_w = known_w ? Opt(std::max(0.0f, *known_w - box.pb_w())) : std::nullopt;
    const Opt inner_h = known_h ? Opt(std::max(0.0f, *known_h - box.pb_h())) : std::nullopt;
    const float inner_w_avail = inner_w ? *inner_w : std::max(0.0f, clamp_opt(sp.avail_w, std::nullopt, max_w) - box.pb_w());
    const float inner_h_avail = inner_h ? *inner_h : std::max(0.0f, sp.avail_h - box.pb_h());
    // A measure of both given sizes needs nothing of the content.
    if (!perform && known_w && known_h) return {std::max(*known_w, box.pb_w()), std::max(*known_h, box.pb_h())};

    Size content;
    BaselineFrom baseline = BaselineFrom::Known;
    const bool scrolls = perform && node.kind() == ElementKind::Div &&
                         (s.overflow_x == Overflow::Scroll || s.overflow_y == Overflow::Scroll);
    PlacingLease placing(pools_, scrolls);
    switch (node.kind()) {
        case ElementKind::Text: {
            if (cx_.text_system != nullptr) {
                const Opt width_limit = std::isfinite(inner_w_avail) ? Opt(inner_w_avail) : std::nullopt;
                const float limit = width_limit.value_or(inf);
                float widest_now = 0;
                for (const auto& line : lr.lines) widest_now = std::max(widest_now, line.width);
                // Lines that fit unbroken stay valid for any wider limit; so do lines made for this very limit.
                const bool reuse = lr.lines_pass == pass_ &&
                                   ((lr.lines_natural && limit + 0.01f >= widest_now) ||
                                    (lr.lines_limit == limit && lr.lines_min_content == min_content_));
                if (!reuse) {
                    // A min-content measure breaks only at break opportunities (CSS overflow-wrap:
                    // break-word); laid out in a box, a word wider than the line breaks too.
                    cx_.text_system->layout_lines(text, node.text_content(), width_limit, lr.lines, !min_content_);
                    lr.lines_min_content = min_content_;
                    size_t paragraphs = 1;
                    for (char ch : node.text_content()) paragraphs += ch == '\n' ? 1 : 0;
                    bool cut = lr.lines.size() != paragraphs;
                    for (const auto& line : lr.lines) cut = cut || line.ellipsis;
                    lr.lines_natural = !cut;
                    lr.lines_limit = limit;
                    lr.lines_pass = pass_;
                }
            } else {
                lr.lines.assign(1, TextLine{0, static_cast<uint32_t>(node.text_content().size()), 0, false, false});
            }
            float widest = 0;
            for (const auto& line : lr.lines) widest = std::max(widest, line.width);
            content = {std::ceil(widest * 64) / 64, text.line_height * static_cast<float>(lr.lines.size())};
            break;
        }
        case ElementKind::Image: content = node.image_source().texture_size; break;
        case ElementKind::Canvas: break;
        case ElementKind::UniformList: content = layout_list(node, box, inner_w, inner_h, perform); break;
        case ElementKind::Div:
            content =
                layout_flex(node, box, inner_w_avail, inner_h_avail, inner_w, inner_h, perform, baseline, placing.placing);
            break;
    }
    Size size;
    size.width = known_w ? *known_w : (sp.content_w ? content.width + box.pb_w() : clamp_opt(content.width + box.pb_w(), min_w, max_w));
    size.height = known_h ? *known_h : (sp.content_h ? content.height + box.pb_h() : clamp_opt(content.height + box.pb_h(), min_h, max_h));
    size.width = std::max(size.width, box.pb_w());
    size.height = std::max(size.height, box.pb_h());
    if (perform) {
        lr.bounds.width = size.width;
        lr.bounds.height = size.height;
        if (node.kind() == ElementKind::Div) lay_out_children(node, size, inner_w, inner_h, baseline, placing.placing);
        if (!lr.absolute_children) return size;
        // Absolute children are placed against this node once its size is known.
        for (auto& child : kids(node)) {
            if (child.style().position != Position::Absolute) continue;
            if (child.style().display == Display::None) {
                child.layout_mut().displayed = false;
            } else {
                place_absolute(node, box, size, child);
            }
        }
    }
    return size;
}


// One flex item of a container: its box, alignment, limits, flex base size and hypothetical
// main size. An item whose base size is its content's is measured for it.
inline Item Engine::flex_item(Element& child, const FlexFrame& f) {
    const Style& cs = child.style();
    const bool row = f.row;
    Item it;
    it.el = &child;
    it.box = box_of(child, f.inner_w);
    const AlignSelf as = cs.align_self;
    it.align = as == AlignSelf::Auto ? f.align_items : static_cast<AlignItems>(static_cast<int>(as) - 1);
    const Length cross_len = row ? cs.height : cs.width;
    it.stretch = it.align == AlignItems::Stretch && cross_len.is_auto();
    const Opt pw = f.inner_w, ph = f.inner_h;
    it.min_main = opt_len(row ? cs.min_width : cs.min_height, row ? pw : ph);
    it.max_main = opt_len(row ? cs.max_width : cs.max_height, row ? pw : ph);
    it.min_cross = opt_len(row ? cs.min_height : cs.min_width, row ? ph : pw);
    it.max_cross = opt_len(row ? cs.max_height : cs.max_width, row ? ph : pw);
    const float pb_main = row ? it.box.pb_w() : it.box.pb_h();
    const float m_cross = row ? it.box.m_h() : it.box.m_w();
    Opt basis;
    if (f.flex && !cs.basis.is_auto()) {
        basis = opt_len(cs.basis, f.inner_main);
        it.basis_explicit = basis.has_value();
    }
    if (!basis) basis = opt_len(row ? cs.width : cs.height, f.inner_main);
    if (!basis) {
        Space sp;
        sp.parent_w = f.inner_w;
        sp.parent_h = f.inner_h;
        // The flex base size is the content size: the item's own min and max apply later.
        const Opt cross_known =
            (it.stretch && f.inner_cross && !f.wrap) ? Opt(std::max(0.0f, *f.inner_cross - m_cross)) : std::nullopt;
        if (row) {
            sp.known_h = cross_known;
            sp.avail_w = inf;
            sp.avail_h = f.avail_cross - m_cross;
            sp.content_w = true;
        } else {
            sp.known_w = cross_known;
            sp.avail_w = f.avail_cross - m_cross;
            sp.avail_h = inf;
            sp.content_h = true;
        }
        const Size measured = compute(child, sp, *f.text, false);
        basis = f.main_of(measured);
        it.measured = measured;
    }
    it.basis = std::max(*basis, pb_main);
    it.hypo = std::max(clamp_opt(it.basis, it.min_main, it.max_main), pb_main);
    return it;
}

// The cross size of an item at its target main size, before its line may stretch it.
inline void Engine::size_cross(Item& it, const FlexFrame& f) {
    const Style& cs = it.el->style();
    const bool row = f.row;
    const float m_cross = row ? it.box.m_h() : it.box.m_w();
    const float pb_cross = row ? it.box.pb_h() : it.box.pb_w();
    if (auto c = opt_len(row ? cs.height : cs.width, f.inner_cross)) {
        it.cross = *c;
    } else if (it.stretch && f.inner_cross && !f.wrap) {
        it.cross = *f.inner_cross - m_cross;
    } else if (it.measured && std::abs(f.main_of(*it.measured) - it.target) < 0.001f && (row || !it.stretch)) {
        // Laid out at the size it was measured at: the cross size is already known.
        it.cross = f.cross_of(*it.measured);
    } else {
        Space sp;
        sp.parent_w = f.inner_w;
        sp.parent_h = f.inner_h;
        if (row) {
            sp.known_w = it.target;
            sp.avail_h = f.avail_cross - m_cross;
        } else {
            sp.known_h = it.target;
            sp.avail_w = f.avail_cross - m_cross;
        }
        it.cross = f.cross_of(compute(*it.el, sp, *f.text, false));
    }
    it.cross = std::max(clamp_opt(it.cross, it.min_cross, it.max_cross), pb_cross);
}

// Puts an item's margin box at `x_main` on the main axis and its border box at `x_cross` on
// the cross axis, moved by its insets when it is relatively positioned, at its target size.
inline LayoutResult& Engine::place_item(Item& it, float x_main, float x_cross, const FlexFrame& f) {
    const bool row = f.row;
    x_main += row ? it.box.margin.left : it.box.margin.top;
    LayoutResult& cl = it.el->layout_mut();
    cl.rel = row ? Point{x_main, x_cross} : Point{x_cross, x_main};
    const Style& cs = it.el->style();
    if (cs.position == Position::Relative) {
        const Opt l = opt_len(cs.inset.left, f.inner_w), r = opt_len(cs.inset.right, f.inner_w);
        const Opt t = opt_len(cs.inset.top, f.inner_h), bt = opt_len(cs.inset.bottom, f.inner_h);
        cl.rel.x += l ? *l : (r ? -*r : 0);
        cl.rel.y += t ? *t : (bt ? -*bt : 0);
    }
    // The size layout gives an item of known width and height.
    cl.bounds.width = row ? it.target : it.cross;
    cl.bounds.height = row ? it.cross : it.target;
    cl.displayed = true;
    return cl;
}

// Where an item sits in its line across: the start of the line's cross size plus what its
// alignment adds (baseline alignment is the caller's).
float cross_offset(const Item& it, float line_cross, const FlexFrame& f) {
    const float slack = line_cross - f.outer_cross(it, it.cross);
    const float before = f.row ? it.box.margin.top : it.box.margin.left;
    if (it.align == AlignItems::End) return before + slack;
    if (it.align == AlignItems::Center) return before + slack / 2;
    return before;
}

// A scroll container's items sized in one pass, without the working vectors of the general
// algorithm, when they start at the main axis's start, keep their hypothetical main sizes (none
// grows or shrinks) and need no line to settle their cross sizes: then an item out of view
// costs no more than its placement. The items are placed too when `placing` is given (the
// container is laid out, not measured). Nullopt when the items do not qualify; the general
// algorithm then sizes and places them anew.
std::optional<Size> Engine::place_unflexed(Element& node, const Box& box, const FlexFrame& f, float gap_main,
                                           ScrollPlacing* placing, BaselineFrom& baseline) {
    if (f.wrap || !f.inner_cross || (f.flex && node.style().justify != Justify::Start)) return std::nullopt;
    const bool row = f.row;
    const float origin_main = row ? box.border.left + box.padding.left : box.border.top + box.padding.top;
    const float origin_cross = row ? box.border.top + box.padding.top : box.border.left + box.padding.left;
    const uint64_t measured_before = computes_;
    std::vector<Element>& children = kids(node);
    float used = 0;  // the items' outer main sizes and the gaps between them so far
    bool first = true, grows = false, shrinks = false, any_absolute = false;
    Size extent;
    constexpr size_t ahead = 6;  // items read ahead of the one placed: a long list is far from the cache
    for (size_t i = 0; i < children.size(); ++i) {
        Element& child = children[i];
        if (i + ahead < children.size()) prefetch_for_placement(children[i + ahead]);
        const Style& cs = child.style();
        LayoutResult& cl = child.layout_mut();
        cl.watched.read = true;
        if (cs.display == Display::None) {
            cl.displayed = false;
            continue;
        }
        if (cs.position == Position::Absolute) {
            any_absolute = true;
            continue;
        }
        Item it = flex_item(child, f);
        // A baseline needs the item laid out; an explicit basis, the item's automatic minimum.
        if ((row && it.align == AlignItems::Baseline) || it.basis_explicit) return std::nullopt;
        grows = grows || (cs.grow > 0 && it.basis <= it.hypo);
        shrinks = shrinks || (cs.shrink > 0 && it.basis >= it.hypo);
        it.target = it.hypo;
        size_cross(it, f);
        if (!first) used += gap_main;
        first = false;
        if (placing != nullptr) {
            place_item(it, origin_main + used, origin_cross + cross_offset(it, *f.inner_cross, f), f);
            cl.culled = true;  // until the container finds it in view
            extent.width = std::max(extent.width, cl.rel.x + cl.bounds.width + it.box.margin.right);
            extent.height = std::max(extent.height, cl.rel.y + cl.bounds.height + it.box.margin.bottom);
            placing->add({static_cast<uint32_t>(i), cl.rel, {cl.bounds.width, cl.bounds.height}},
                         child.is_deferred() || child.may_hold_deferred_or_scroll());
        }
        used += f.outer_main(it, it.target);
    }
    const float container_main = f.inner_main ? *f.inner_main : used;
    const bool growing = used < container_main;
    if (f.flex && std::abs(used - container_main) >= 0.001f && (growing ? grows : shrinks)) return std::nullopt;
    const Size result = row ? Size{container_main, *f.inner_cross} : Size{*f.inner_cross, container_main};
    if (placing != nullptr) {
        LayoutResult& lr = node.layout_mut();
        lr.content_size = {extent.width + box.padding.right, extent.height + box.padding.bottom};
        lr.absolute_children = any_absolute;
        lr.baseline = -1;
        baseline = f.flex ? BaselineFrom::FirstItem : BaselineFrom::FirstWithOne;
        placing->from_styles = measured_before == computes_;
        placing->result = result;
    }
    return result;
}

Size Engine::layout_flex(Element& node, const Box& box, float inner_w_avail, float inner_h_avail, Opt inner_w,
                         Opt inner_h, bool perform, BaselineFrom& baseline, ScrollPlacing* placing) {
    const Style& s = node.style();
    baseline = BaselineFrom::Known;
    const bool flex = s.display == Display::Flex;
    const bool row = flex && s.direction == FlexDirection::Row;
    if (placing != nullptr) {
        const float key[ScrollPlacements::key_size] = {key_of(inner_w), key_of(inner_h), inner_w_avail, inner_h_avail,
                                                       box.padding.top, box.padding.right, box.padding.bottom,
                                                       box.padding.left, box.border.top, box.border.right,
                                                       box.border.bottom, box.border.left, cx_.rem_size,
                                                       min_content_ ? 1.0f : 0.0f};
        std::copy(key, key + ScrollPlacements::key_size, placing->key);
        placing->vertical = !row;
        // An unchanged tree laid out again in the same space: its items keep their places.
        LayoutResult& lr = node.layout_mut();
        ScrollPlacements* kept = lr.placements.get();
        if (kept != nullptr && kept->epoch == epoch_ && std::equal(key, key + ScrollPlacements::key_size, kept->key)) {
            placing->kept = kept;
            lr.content_size = kept->content_size;
            lr.absolute_children = kept->absolute_children;
            lr.baseline = -1;
            baseline = flex ? BaselineFrom::FirstItem : BaselineFrom::FirstWithOne;
            return kept->result;
        }
    }
    const bool wrap = flex && s.wrap == FlexWrap::Wrap;
    const AlignItems align_items = flex ? s.align_items : AlignItems::Stretch;
    const Justify justify = flex ? s.justify : Justify::Start;
    auto main_of = [&](float w, float h) { return row ? w : h; };
    const Opt inner_main = row ? inner_w : inner_h;
    const Opt inner_cross = row ? inner_h : inner_w;
    const float avail_main = row ? inner_w_avail : inner_h_avail;
    const float avail_cross = row ? inner_h_avail : inner_w_avail;
    const float gap_main = flex ? len(row ? s.gap_x : s.gap_y, inner_main) : 0;
    const float gap_cross = flex ? len(row ? s.gap_y : s.gap_x, inner_cross) : 0;
    const bool scroll_main = (row ? s.overflow_x : s.overflow_y) == Overflow::Scroll;
    const ResolvedTextStyle& text = node.layout().text;
    FlexFrame frame;
    frame.flex = flex;
    frame.row = row;
    frame.wrap = wrap;
    frame.align_items = align_items;
    frame.inner_w = inner_w;
    frame.inner_h = inner_h;
    frame.inner_main = inner_main;
    frame.inner_cross = inner_cross;
    frame.avail_cross = avail_cross;
    frame.text = &text;
    if (scroll_main) {
        if (auto sized = place_unflexed(node, box, frame, gap_main, placing, baseline)) return *sized;
        if (placing != nullptr) placing->clear_items();
    }

    const uint64_t measured_before = computes_;
    ScratchLease lease(*this);
    std::vector<Item>& items = lease.scratch.items;
    bool any_absolute = false;
    for (auto& child : kids(node)) {
        const Style& cs = child.style();
        child.layout_mut().watched.read = true;
        if (cs.display == Display::None) {
            child.layout_mut().displayed = false;
            continue;
        }
        if (cs.position == Position::Absolute) {
            any_absolute = true;
            continue;
        }
        items.push_back(flex_item(child, frame));
    }

    auto outer_main = [&](const Item& it, float v) { return frame.outer_main(it, v); };
    auto outer_cross = [&](const Item& it, float v) { return frame.outer_cross(it, v); };

    // Lines
    std::vector<std::pair<size_t, size_t>>& lines = lease.scratch.lines;
    {
        const float limit = inner_main ? *inner_main : avail_main;
        size_t begin = 0;
        float used = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const float w = outer_main(items[i], items[i].hypo);
            if (wrap && i > begin && used + gap_main + w > limit + 0.01f) {
                lines.emplace_back(begin, i);
                begin = i;
                used = 0;
            }
            used += (i > begin ? gap_main : 0) + w;
        }
        if (begin < items.size() || items.empty()) lines.emplace_back(begin, items.size());
    }

    // Container main size
    float container_main = 0;
    if (inner_main) {
        container_main = *inner_main;
    } else {
        float widest = 0;
        for (auto [b, e] : lines) {
            float sum = 0;
            for (size_t i = b; i < e; ++i) sum += outer_main(items[i], items[i].hypo) + (i > b ? gap_main : 0);
            widest = std::max(widest, sum);
        }
        if (wrap && row) {
            // Fit-content: the items side by side, as far as the available width allows.
            float all = 0;
            for (size_t i = 0; i < items.size(); ++i) all += outer_main(items[i], items[i].hypo) + (i > 0 ? gap_main : 0);
            widest = all;
        }
        container_main = widest;
        if (row && std::isfinite(avail_main) && !scroll_main) container_main = std::min(container_main, avail_main);
    }

    // Resolve flexible lengths per line.
    auto auto_min = [&](Item& it) -> float {
        const Style& cs = it.el->style();
        const Overflow ov = row ? cs.overflow_x : cs.overflow_y;
        if (ov != Overflow::Visible || !flex) return 0;
        Space sp;
        sp.parent_w = inner_w;
        sp.parent_h = inner_h;
        const float m_cross = row ? it.box.m_h() : it.box.m_w();
        const Opt cross_known =
            (it.stretch && inner_cross && !wrap) ? Opt(std::max(0.0f, *inner_cross - m_cross)) : std::nullopt;
        if (row) {
            sp.known_h = cross_known;
            sp.avail_w = 0;
            sp.avail_h = avail_cross;
            sp.content_w = true;
        } else {
            sp.known_w = cross_known;
            sp.avail_w = avail_cross;
            sp.avail_h = 0;
            sp.content_h = true;
        }
        const bool was_min = min_content_;
        min_content_ = min_content_ || row;  // a min-content width keeps words whole
        const Size m = compute(*it.el, sp, text, false);
        min_content_ = was_min;
        float v = main_of(m.width, m.height);
        if (auto specified = opt_len(row ? cs.width : cs.height, inner_main)) v = std::min(v, *specified);
        return v;
    };
    for (auto [b, e] : lines) {
        float sum_hypo = 0;
        for (size_t i = b; i < e; ++i) sum_hypo += outer_main(items[i], items[i].hypo) + (i > b ? gap_main : 0);
        const bool growing = sum_hypo < container_main;
        for (size_t i = b; i < e; ++i) {
            Item& it = items[i];
            it.target = it.hypo;
            const float factor = growing ? it.el->style().grow : it.el->style().shrink;
            it.frozen = !flex || factor <= 0 || (growing && it.basis > it.hypo) || (!growing && it.basis < it.hypo) ||
                        std::abs(sum_hypo - container_main) < 0.001f;
            if (!it.min_main && flex && (it.basis_explicit || (!growing && !it.frozen))) {
                it.min_main = auto_min(it);
                if (it.frozen) it.target = std::max(it.target, *it.min_main);
            }
        }
        for (int round = 0; round < 16; ++round) {
            float used = 0, factors = 0;
            for (size_t i = b; i < e; ++i) {
                const Item& it = items[i];
                used += (i > b ? gap_main : 0);
                if (it.frozen) {
                    used += outer_main(it, it.target);
                } else {
                    used += outer_main(it, it.basis);
                    factors += growing ? it.el->style().grow : it.el->style().shrink * it.basis;
                }
            }
            if (factors <= 0) break;
            float free = container_main - used;
            if (growing) {
                float sum_grow = 0;
                for (size_t i = b; i < e; ++i)
                    if (!items[i].frozen) sum_grow += items[i].el->style().grow;
                if (sum_grow < 1) free *= sum_grow;
            }
            float violation = 0;
            for (size_t i = b; i < e; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                const float share = growing ? it.el->style().grow / factors : it.el->style().shrink * it.basis / factors;
                const float raw = it.basis + free * share;
                const float pb_main = row ? it.box.pb_w() : it.box.pb_h();
                const float clamped = std::max(clamp_opt(raw, it.min_main, it.max_main), pb_main);
                violation += clamped - raw;
                it.target = clamped;
            }
            bool any = false;
            for (size_t i = b; i < e; ++i) {
                Item& it = items[i];
                if (it.frozen) continue;
                const float raw_delta = it.target - (it.basis + 0);
                (void)raw_delta;
                const float pb_main = row ? it.box.pb_w() : it.box.pb_h();
                const bool at_min = (it.min_main && it.target <= std::max(*it.min_main, pb_main) + 1e-4f) ||
                                    it.target <= pb_main + 1e-4f;
                const bool at_max = it.max_main && it.target >= *it.max_main - 1e-4f;
                if (std::abs(violation) < 1e-4f || (violation > 0 && at_min) || (violation < 0 && at_max)) {
                    it.frozen = true;
                    any = true;
                }
            }
            bool all_frozen = true;
            for (size_t i = b; i < e; ++i) all_frozen = all_frozen && items[i].frozen;
            if (all_frozen || !any) break;
        }
    }

    // Cross sizes
    std::vector<float>& line_cross = lease.scratch.line_cross;
    line_cross.assign(lines.size(), 0.0f);
    std::vector<float>& line_baseline = lease.scratch.line_baseline;
    line_baseline.assign(lines.size(), 0.0f);
    for (size_t li = 0; li < lines.size(); ++li) {
        auto [b, e] = lines[li];
        for (size_t i = b; i < e; ++i) {
            Item& it = items[i];
            size_cross(it, frame);
            line_cross[li] = std::max(line_cross[li], outer_cross(it, it.cross));
        }
        // Baseline-aligned items of a row line up their first baselines; the line grows to hold them.
        if (row) {
            float above = 0, below = 0;
            bool any = false;
            for (size_t i = b; i < e; ++i) {
                Item& it = items[i];
                if (it.align != AlignItems::Baseline) continue;
                // Laid out at its size, to find the baseline of what it holds.
                Space sp;
                sp.parent_w = inner_w;
                sp.parent_h = inner_h;
                sp.known_w = sp.avail_w = it.target;
                sp.known_h = sp.avail_h = it.cross;
                compute(*it.el, sp, text, true);
                it.baseline = it.box.margin.top + baseline_of(*it.el).value_or(it.cross);
                above = std::max(above, it.baseline);
                below = std::max(below, outer_cross(it, it.cross) - it.baseline);
                any = true;
            }
            line_baseline[li] = above;
            if (any) line_cross[li] = std::max(line_cross[li], above + below);
        }
    }
    float cross_total = 0;
    for (size_t li = 0; li < lines.size(); ++li) cross_total += line_cross[li] + (li > 0 ? gap_cross : 0);
    // A single-line container's line fills its cross size; wrapped lines follow align-content.
    if (!wrap && inner_cross) line_cross[0] = *inner_cross;
    float container_cross = inner_cross ? *inner_cross : cross_total;

    // align-content
    float cross_start = 0, cross_between = gap_cross;
    if (inner_cross && wrap) {
        const float free = *inner_cross - cross_total;
        AlignContent content = s.align_content;
        // Distributing alignments fall back to start when the lines overflow.
        if (free < 0 && content != AlignContent::Center && content != AlignContent::End) content = AlignContent::Start;
        switch (content) {
            case AlignContent::Stretch:
                if (free > 0)
                    for (auto& lc : line_cross) lc += free / static_cast<float>(lines.size());
                break;
            case AlignContent::Start: break;
            case AlignContent::End: cross_start = free; break;
            case AlignContent::Center: cross_start = free / 2; break;
            case AlignContent::Between:
                if (lines.size() > 1) cross_between += free / static_cast<float>(lines.size() - 1);
                break;
            case AlignContent::Around:
                cross_start = free / static_cast<float>(lines.size()) / 2;
                cross_between += free / static_cast<float>(lines.size());
                break;
            case AlignContent::Evenly:
                cross_start = free / static_cast<float>(lines.size() + 1);
                cross_between += cross_start;
                break;
        }
    }

    if (perform) {
        // Every item's place and size; what the items hold is laid out once the container's own
        // size is known (lay_out_children), and only where a scroll container shows it.
        const float origin_main = row ? box.border.left + box.padding.left : box.border.top + box.padding.top;
        const float origin_cross = row ? box.border.top + box.padding.top : box.border.left + box.padding.left;
        float cross_pos = origin_cross + cross_start;
        Size extent;
        std::vector<Element>& children = kids(node);
        for (size_t li = 0; li < lines.size(); ++li) {
            auto [b, e] = lines[li];
            const size_t n = e - b;
            float used = 0;
            for (size_t i = b; i < e; ++i) used += outer_main(items[i], items[i].target) + (i > b ? gap_main : 0);
            const float free = container_main - used;
            float main_pos = 0, between = gap_main;
            // Distributing justifications fall back to start when the items overflow.
            const Justify line_justify =
                free < 0 && (justify == Justify::Between || justify == Justify::Around || justify == Justify::Evenly)
                    ? Justify::Start
                    : justify;
            switch (line_justify) {
                case Justify::Start: break;
                case Justify::End: main_pos = free; break;
                case Justify::Center: main_pos = free / 2; break;
                case Justify::Between:
                    if (free > 0 && n > 1) between += free / static_cast<float>(n - 1);
                    break;
                case Justify::Around:
                    if (n > 0) {
                        main_pos = free / static_cast<float>(n) / 2;
                        if (free > 0) between += free / static_cast<float>(n);
                    }
                    break;
                case Justify::Evenly:
                    main_pos = free / static_cast<float>(n + 1);
                    if (free > 0) between += main_pos;
                    break;
            }
            main_pos += origin_main;
            for (size_t i = b; i < e; ++i) {
                Item& it = items[i];
                const float m_cross = row ? it.box.m_h() : it.box.m_w();
                if (it.stretch && (wrap || !inner_cross)) {
                    it.cross = std::max(clamp_opt(line_cross[li] - m_cross, it.min_cross, it.max_cross),
                                        row ? it.box.pb_h() : it.box.pb_w());
                }
                float cross_off = cross_offset(it, line_cross[li], frame);
                if (it.align == AlignItems::Baseline && row) cross_off += line_baseline[li] - it.baseline;
                LayoutResult& cl = place_item(it, main_pos, cross_pos + cross_off, frame);
                extent.width = std::max(extent.width, cl.rel.x + cl.bounds.width + it.box.margin.right);
                extent.height = std::max(extent.height, cl.rel.y + cl.bounds.height + it.box.margin.bottom);
                if (placing != nullptr) {
                    cl.culled = true;
                    placing->add({static_cast<uint32_t>(it.el - children.data()), cl.rel,
                                  {cl.bounds.width, cl.bounds.height}},
                                 it.el->is_deferred() || it.el->may_hold_deferred_or_scroll());
                }
                main_pos += outer_main(it, it.target) + between;
            }
            cross_pos += line_cross[li] + cross_between;
        }
        LayoutResult& lr = node.layout_mut();
        lr.content_size = {extent.width + box.padding.right, extent.height + box.padding.bottom};
        lr.absolute_children = any_absolute;
        // The container's first baseline (relative to its border box): from its first line's
        // baseline-aligned items, found above; else from the items laid out first below.
        lr.baseline = -1;
        baseline = flex ? BaselineFrom::FirstItem : BaselineFrom::FirstWithOne;
        if (flex && row && !lines.empty()) {
            const auto [b, e] = lines[0];
            for (size_t i = b; i < e; ++i) {
                if (items[i].align != AlignItems::Baseline) continue;
                lr.baseline = items[i].el->layout().rel.y + items[i].baseline - items[i].box.margin.top;
                baseline = BaselineFrom::Known;
                break;
            }
        }
        if (placing != nullptr) {
            placing->from_styles = measured_before == computes_;
            placing->result = row ? Size{container_main, container_cross} : Size{container_cross, container_main};
        }
    }
    return row ? Size{container_main, container_cross} : Size{container_cross, container_main};
}

// Whether `e`, out of view, is or holds an element drawn in a layer of its own, outside every
// clip (a popover): such an item is laid out all the same. The scroll states of `e` and of the
// scroll containers below it are kept as though they were laid out, and what the walk reads
// counts as read by layout.
bool Engine::keep_out_of_view(Element& e) {
    e.layout_mut().watched.read = true;
    if (e.is_deferred()) return true;
    if (e.style().overflow_x == Overflow::Scroll || e.style().overflow_y == Overflow::Scroll) (void)scroll_state(e);
    if (!e.may_hold_deferred_or_scroll()) return false;
    for (auto& c : kids(e)) {
        if (keep_out_of_view(c)) return true;
    }
    return false;
}

void Engine::lay_out_item(Element& child, Size size, Opt inner_w, Opt inner_h, const ResolvedTextStyle& text) {
    Space sp;
    sp.parent_w = inner_w;
    sp.parent_h = inner_h;
    sp.known_w = size.width;
    sp.known_h = size.height;
    sp.avail_w = size.width;
    sp.avail_h = size.height;
    compute(child, sp, text, true);
}

void Engine::cull(Element& child, Point rel, Size size) {
    LayoutResult& cl = child.layout_mut();
    cl.rel = rel;
    cl.bounds.width = size.width;
    cl.bounds.height = size.height;
    cl.displayed = true;
    cl.culled = true;
    cl.watched.read = true;
}

// Lays out what the placed items of `node` hold, once `node` has its size.
void Engine::lay_out_children(Element& node, Size size, Opt inner_w, Opt inner_h, BaselineFrom baseline,
                              ScrollPlacing* placing) {
    LayoutResult& lr = node.layout_mut();
    lr.visit_first = 0;
    lr.visit_end = UINT32_MAX;
    lr.places_all = true;
    if (placing != nullptr) {
        lay_out_scrolled(node, size, inner_w, inner_h, baseline, *placing);
        return;
    }
    const ResolvedTextStyle text = lr.text;
    const Element* first = nullptr;
    for (auto& c : kids(node)) {
        const LayoutResult& cl = c.layout();
        if (!cl.displayed || c.style().position == Position::Absolute) continue;
        lay_out_item(c, {cl.bounds.width, cl.bounds.height}, inner_w, inner_h, text);
        if (first == nullptr) first = &c;
    }
    if (baseline == BaselineFrom::FirstItem && first != nullptr) {
        lr.baseline = first->layout().rel.y + baseline_of(*first).value_or(first->layout().bounds.height);
    } else if (baseline == BaselineFrom::FirstWithOne) {
        for (const auto& c : kids(node)) {
            if (c.style().position == Position::Absolute) continue;
            if (auto bl = baseline_of(c)) {
                lr.baseline = c.layout().rel.y + *bl;
                break;
            }
        }
    }
}

// A scroll container lays out only the items its viewport shows, at the offset the final
// placement takes; the others stay culled: placed, but not laid out, painted or hit-tested,
// and left out of the children that painting, hit testing and the final placement visit. An
// item out of view is laid out all the same when it holds a deferred layer, and so are the
// leading items the container's baseline comes from. With places kept from the last layout,
// only the items that come into view or leave it are touched.
void Engine::lay_out_scrolled(Element& node, Size size, Opt inner_w, Opt inner_h, BaselineFrom baseline,
                              ScrollPlacing& placing) {
    LayoutResult& lr = node.layout_mut();
    std::vector<Element>& children = kids(node);
    ScrollPlacements* kept = placing.kept;
    const std::vector<PlacedItem>& items = kept != nullptr ? kept->items : placing.items;
    const std::vector<uint32_t>& marked = kept != nullptr ? kept->marked : placing.marked;
    const Style& s = node.style();
    const Edges<float>& bw = s.border_widths;
    const Size viewport{size.width - bw.left - bw.right, size.height - bw.top - bw.bottom};
    const Size content{std::max(lr.content_size.width - bw.left, 0.0f), std::max(lr.content_size.height - bw.top, 0.0f)};
    const auto state = scroll_state(node);
    Point off = state ? state->offset : Point{};
    if (state && state->pending_item && *state->pending_item < items.size()) {
        const auto& p = items[*state->pending_item];
        const float top = p.rel.y - bw.top, bottom = top + p.size.height;
        if (top < off.y) off.y = top;
        if (bottom > off.y + viewport.height) off.y = bottom - viewport.height;
    }
    off.x = s.overflow_x == Overflow::Scroll ? std::clamp(off.x, 0.0f, std::max(0.0f, content.width - viewport.width)) : 0;
    off.y = s.overflow_y == Overflow::Scroll ? std::clamp(off.y, 0.0f, std::max(0.0f, content.height - viewport.height)) : 0;
    const Bounds view{bw.left + off.x, bw.top + off.y, viewport.width, viewport.height};
    // An item that only touches the view's edge counts as in view.
    const auto outside = [&](const PlacedItem& p) {
        return p.rel.x + p.size.width < view.x || p.rel.x > view.right() || p.rel.y + p.size.height < view.y ||
               p.rel.y > view.bottom();
    };
    const ResolvedTextStyle text = lr.text;
    const auto lay_out = [&](size_t k) {
        const auto& p = items[k];
        Element& c = children[p.child];
        lay_out_item(c, p.size, inner_w, inner_h, text);
        c.layout_mut().rel = p.rel;
    };
    const auto cull_item = [&](size_t k) { cull(children[items[k].child], items[k].rel, items[k].size); };
    // The run of items that meet the view along the main axis. Items placed by this layout
    // start culled.
    size_t first = 0, end = items.size();
    if (placing.ordered) {
        const bool v = placing.vertical;
        const float from = v ? view.y : view.x, to = v ? view.bottom() : view.right();
        first = static_cast<size_t>(std::partition_point(items.begin(), items.end(), [&](const PlacedItem& p) {
                                        return (v ? p.rel.y + p.size.height : p.rel.x + p.size.width) < from;
                                    }) - items.begin());
        end = static_cast<size_t>(std::partition_point(items.begin() + static_cast<std::ptrdiff_t>(first), items.end(),
                                                       [&](const PlacedItem& p) { return (v ? p.rel.y : p.rel.x) <= to; }) -
                                  items.begin());
    }
    if (kept != nullptr) {
        for (size_t k = kept->window_first; k < kept->window_end; ++k) {
            if (k < first || k >= end) cull_item(k);
        }
    }
    for (size_t k = first; k < end; ++k) {
        if (!outside(items[k])) {
            lay_out(k);
        } else if (kept != nullptr) {
            cull_item(k);
        }
    }
    bool laid_out_beyond = false;
    for (const uint32_t k : marked) {
        if (k >= first && k < end && !outside(items[k])) continue;
        if (!keep_out_of_view(children[items[k].child])) continue;
        lay_out(k);
        laid_out_beyond = true;
    }

    // The baseline, from items laid out for it when they are out of view.
    const auto laid_out = [&](size_t k) -> const Element& {
        Element& c = children[items[k].child];
        if (c.layout().culled) {
            lay_out(k);
            c.layout_mut().culled = true;
        }
        return c;
    };
    if (baseline == BaselineFrom::FirstItem && !items.empty()) {
        const Element& c = laid_out(0);
        lr.baseline = c.layout().rel.y + baseline_of(c).value_or(c.layout().bounds.height);
    } else if (baseline == BaselineFrom::FirstWithOne) {
        for (size_t k = 0; k < items.size(); ++k) {
            const Element& c = laid_out(k);
            if (auto bl = baseline_of(c)) {
                lr.baseline = c.layout().rel.y + *bl;
                break;
            }
        }
    }
    // Absolute children, and items laid out beyond the run, lie anywhere among the children.
    if (placing.ordered && !lr.absolute_children && !laid_out_beyond) {
        lr.visit_first = first < end ? items[first].child : 0;
        lr.visit_end = first < end ? items[end - 1].child + 1 : 0;
        // Kept places leave the items out of view where they were.
        lr.places_all = kept == nullptr;
    }
    keep_placements(node, placing, first, end);
}

// A tree laid out a second time keeps its scroll containers' places for the next layout (a
// window builds its tree anew every frame: the first layout keeps nothing).
void Engine::keep_placements(Element& node, const ScrollPlacing& placing, size_t first, size_t end) {
    LayoutResult& lr = node.layout_mut();
    if (placing.kept != nullptr) {
        placing.kept->window_first = first;
        placing.kept->window_end = end;
        return;
    }
    if (!placing.from_styles || !placing.ordered || lr.laid_out_pass == 0 || lr.laid_out_pass == pass_) {
        lr.placements.reset();
        return;
    }
    if (!lr.placements) lr.placements = std::make_shared<ScrollPlacements>();
    ScrollPlacements& p = *lr.placements;
    p.epoch = epoch_;
    std::copy(placing.key, placing.key + ScrollPlacements::key_size, p.key);
    p.items = placing.items;
    p.marked = placing.marked;
    p.content_size = lr.content_size;
    p.result = placing.result;
    p.absolute_children = lr.absolute_children;
    p.window_first = first;
    p.window_end = end;
}

Size Engine::layout_list(Element& node, const Box& box, Opt inner_w, Opt inner_h, bool perform) {
    UniformListData* data = LayoutAccess::list(node);
    if (data != nullptr && data->horizontal) return layout_row_list(node, box, inner_w, inner_h, perform);
    const float total = data ? static_cast<float>(data->count) * data->item_height : 0;
    if (!perform || data == nullptr) return {inner_w.value_or(0), total};
    const float viewport = inner_h.value_or(total);
    auto state = scroll_state(node);
    Point offset = state ? state->offset : Point{};
    if (state && state->pending_item && data->item_height > 0) {
        const float top = static_cast<float>(*state->pending_item) * data->item_height;
        if (top < offset.y) offset.y = top;
        if (top + data->item_height > offset.y + viewport) offset.y = top + data->item_height - viewport;
        state->pending_item.reset();
    }
    offset.y = std::clamp(offset.y, 0.0f, std::max(0.0f, total - viewport));
    offset.x = 0;
    size_t begin = 0, end = 0;
    if (data->item_height > 0 && data->count > 0) {
        begin = std::min(data->count, static_cast<size_t>(offset.y / data->item_height));
        end = std::min(data->count, static_cast<size_t>(std::ceil((offset.y + viewport) / data->item_height)) + 1);
    }
    data->first_rendered = begin;
    if (data->render_range && end > begin) {
        kids(node) = data->render_range(begin, end);
    } else {
        kids(node).clear();
    }
    const float width = std::max(0.0f, inner_w.value_or(0) - (total > viewport + 0.5f ? scrollbar_thickness : 0.0f));
    for (size_t i = 0; i < kids(node).size(); ++i) {
        Element& child = kids(node)[i];
        Space sp;
        sp.known_w = width;
        sp.known_h = data->item_height;
        sp.avail_w = width;
        sp.avail_h = data->item_height;
        sp.parent_w = inner_w;
        sp.parent_h = inner_h;
        compute(child, sp, node.layout().text, true);
        child.layout_mut().rel = {box.border.left + box.padding.left,
                                  box.border.top + box.padding.top + static_cast<float>(begin + i) * data->item_height};
    }
    LayoutResult& lr = node.layout_mut();
    lr.content_size = {width, total};
    lr.scroll_offset = offset;
    if (state) {
        state->offset = offset;
        state->viewport = {width, viewport};
        state->content = {width, total};
    }
    return {width, total};
}

Size Engine::layout_row_list(Element& node, const Box& box, Opt inner_w, Opt inner_h, bool perform) {
    UniformListData* data = LayoutAccess::list(node);
    const float item_w = data->item_height;
    const float total = static_cast<float>(data->count) * item_w;
    const float height = inner_h.value_or(0);
    if (!perform) return {inner_w.value_or(0), height};
    const float viewport = inner_w.value_or(total);
    auto state = scroll_state(node);
    Point offset = state ? state->offset : Point{};
    if (state && state->pending_item && item_w > 0) {
        const float left = static_cast<float>(*state->pending_item) * item_w;
        switch (state->pending_strategy) {
        case ScrollStrategy::Leading: offset.x = left; break;
        case ScrollStrategy::Trailing: offset.x = left + item_w - viewport; break;
        case ScrollStrategy::Center: offset.x = left + item_w / 2 - viewport / 2; break;
        case ScrollStrategy::Nearest:
            if (left < offset.x) offset.x = left;
            if (left + item_w > offset.x + viewport) offset.x = left + item_w - viewport;
            break;
        }
        state->pending_item.reset();
        state->pending_strategy = ScrollStrategy::Nearest;
    }
    offset.x = std::clamp(offset.x, 0.0f, std::max(0.0f, total - viewport));
    offset.y = 0;
    size_t begin = 0, end = 0;
    if (item_w > 0 && data->count > 0) {
        begin = std::min(data->count, static_cast<size_t>(offset.x / item_w));
        end = std::min(data->count, static_cast<size_t>(std::ceil((offset.x + viewport) / item_w)) + 1);
    }
    data->first_rendered = begin;
    if (data->render_range && end > begin) {
        kids(node) = data->render_range(begin, end);
    } else {
        kids(node).clear();
    }
    for (size_t i = 0; i < kids(node).size(); ++i) {
        Element& child = kids(node)[i];
        Space sp;
        sp.known_w = item_w;
        sp.known_h = height;
        sp.avail_w = item_w;
        sp.avail_h = height;
        sp.parent_w = inner_w;
        sp.parent_h = inner_h;
        compute(child, sp, node.layout().text, true);
        child.layout_mut().rel = {box.border.left + box.padding.left + static_cast<float>(begin + i) * item_w,
                                  box.border.top + box.padding.top};
    }
    LayoutResult& lr = node.layout_mut();
    lr.content_size = {total, height};
    lr.scroll_offset = offset;
    if (state) {
        state->offset = offset;
        state->viewport = {viewport, height};
        state->content = {total, height};
    }
    return {viewport, height};
}

void Engine::place_absolute(Element& parent, const Box& pbox, Size psize, Element& child) {
    // Containing block: the parent's padding box (pages always set the parent relative).
    const float cb_w = psize.width - pbox.border.left - pbox.border.right;
    const float cb_h = psize.height - pbox.border.top - pbox.border.bottom;
    const Style& cs = child.style();
    const Box cbox = box_of(child, cb_w);
    const Opt l = opt_len(cs.inset.left, cb_w), r = opt_len(cs.inset.right, cb_w);
    const Opt t = opt_len(cs.inset.top, cb_h), b = opt_len(cs.inset.bottom, cb_h);
    Space sp;
    sp.parent_w = cb_w;
    sp.parent_h = cb_h;
    if (cs.width.is_auto() && l && r) sp.known_w = std::max(0.0f, cb_w - *l - *r - cbox.m_w());
    if (cs.height.is_auto() && t && b) sp.known_h = std::max(0.0f, cb_h - *t - *b - cbox.m_h());
    sp.avail_w = std::max(0.0f, cb_w - l.value_or(0) - r.value_or(0) - cbox.m_w());
    sp.avail_h = std::max(0.0f, cb_h - t.value_or(0) - b.value_or(0) - cbox.m_h());
    const Size measured = compute(child, sp, parent.layout().text, false);
    sp.known_w = measured.width;
    sp.known_h = measured.height;
    compute(child, sp, parent.layout().text, true);
    LayoutResult& cl = child.layout_mut();
    cl.anchored_x = l || r;
    cl.anchored_y = t || b;
    // Without insets on an axis, the child takes its static position: where the parent's
    // justify and align would put it as its only item, inside the parent's content box.
    const Style& ps = parent.style();
    const bool flex = ps.display == Display::Flex;
    const bool row = ps.direction == FlexDirection::Row;
    const float content_w = cb_w - pbox.padding.left - pbox.padding.right;
    const float content_h = cb_h - pbox.padding.top - pbox.padding.bottom;
    auto placed = [](int where, float free) { return where == 0 ? 0.0f : where == 1 ? free / 2 : free; };
    int main_where = 0, cross_where = 0;  // 0 start, 1 centre, 2 end
    if (flex) {
        switch (ps.justify) {
            case Justify::End: main_where = 2; break;
            case Justify::Center:
            case Justify::Around:
            case Justify::Evenly: main_where = 1; break;
            case Justify::Start:
            case Justify::Between: break;
        }
        const AlignItems align = cs.align_self == AlignSelf::Auto ? ps.align_items
                                                                   : static_cast<AlignItems>(static_cast<int>(cs.align_self) - 1);
        if (align == AlignItems::End) cross_where = 2;
        if (align == AlignItems::Center) cross_where = 1;
    }
    const int where_x = row ? main_where : cross_where, where_y = row ? cross_where : main_where;
    const float static_x = pbox.padding.left + cbox.margin.left +
                           placed(where_x, content_w - measured.width - cbox.m_w());
    const float static_y = pbox.padding.top + cbox.margin.top +
                           placed(where_y, content_h - measured.height - cbox.m_h());
    const float x = l ? *l + cbox.margin.left : (r ? cb_w - *r - measured.width - cbox.margin.right : static_x);
    const float y = t ? *t + cbox.margin.top : (b ? cb_h - *b - measured.height - cbox.margin.bottom : static_y);
    cl.rel = {pbox.border.left + x, pbox.border.top + y};
}

void Engine::finalize(Element& node, Point origin, const Bounds& parent, Bounds clip) {
    LayoutResult& lr = node.layout_mut();
    if (node.style().keep_in_window && node.style().position == Position::Absolute) {
        // Flip to the other side of the containing block when that fits, else shift inside.
        // An element with an id keeps the side it took when it first showed, so that content
        // that grows or shrinks while it is open does not make it jump across its anchor.
        const float w = lr.bounds.width, h = lr.bounds.height;
        const Bounds& vp = viewport;
        std::shared_ptr<Placement> kept;
        if (!node.element_id().empty() && cx_.placement_for) kept = cx_.placement_for(node.element_id());
        const bool below = origin.y >= parent.bottom() - 0.5f, above = origin.y + h <= parent.y + 0.5f;
        const bool right = origin.x >= parent.right() - 0.5f;
        bool flip_y = false, flip_x = false;
        if (kept && kept->decided) {
            flip_y = kept->flipped_y;
            flip_x = kept->flipped_x;
        } else {
            flip_y = (below && origin.y + h > vp.bottom() && parent.y - (origin.y - parent.bottom()) - h >= vp.y) ||
                     (above && origin.y < vp.y && parent.bottom() + (parent.y - (origin.y + h)) + h <= vp.bottom());
            flip_x = right && origin.x + w > vp.right() && parent.x - (origin.x - parent.right()) - w >= vp.x;
            if (kept) *kept = Placement{true, flip_y, flip_x};
        }
        if (flip_y && below) origin.y = parent.y - (origin.y - parent.bottom()) - h;
        else if (flip_y && above) origin.y = parent.bottom() + (parent.y - (origin.y + h));
        if (flip_x && right) origin.x = parent.x - (origin.x - parent.right()) - w;
        if (origin.y + h > vp.bottom()) origin.y = std::max(vp.y, vp.bottom() - h);
        if (origin.y < vp.y) origin.y = vp.y;
        if (origin.x + w > vp.right()) origin.x = std::max(vp.x, vp.right() - w);
        if (origin.x < vp.x) origin.x = vp.x;
    }
    lr.bounds.x = origin.x;
    lr.bounds.y = origin.y;
    if (node.is_deferred()) clip = {-1e9f, -1e9f, 2e9f, 2e9f};
    lr.clip = clip;
    const Style& s = node.style();
    Bounds child_clip = clip;
    // A box that clips or scrolls on one axis clips both, as in CSS (visible beside a
    // non-visible axis computes to auto).
    if (s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible) {
        const Edges<float>& bw = s.border_widths;
        const Bounds inner{origin.x + bw.left, origin.y + bw.top, lr.bounds.width - bw.left - bw.right,
                           lr.bounds.height - bw.top - bw.bottom};
        child_clip = clip.intersect(inner);
    }
    // Scroll containers keep their offset in element state.
    if (node.kind() == ElementKind::Div && (s.overflow_x == Overflow::Scroll || s.overflow_y == Overflow::Scroll)) {
        if (auto state = scroll_state(node)) {
            const Size viewport{lr.bounds.width - s.border_widths.left - s.border_widths.right,
                                lr.bounds.height - s.border_widths.top - s.border_widths.bottom};
            const Size content{std::max(lr.content_size.width - s.border_widths.left, 0.0f),
                               std::max(lr.content_size.height - s.border_widths.top, 0.0f)};
            Point off = state->offset;
            if (state->pending_item) {
                size_t index = 0;
                for (auto& c : kids(node)) {
                    if (!c.layout().displayed || c.style().position == Position::Absolute) continue;
                    if (index++ != *state->pending_item) continue;
                    const float top = c.layout().rel.y - s.border_widths.top;
                    const float bottom = top + c.layout().bounds.height;
                    if (top < off.y) off.y = top;
                    if (bottom > off.y + viewport.height) off.y = bottom - viewport.height;
                    break;
                }
                state->pending_item.reset();
            }
            off.x = s.overflow_x == Overflow::Scroll ? std::clamp(off.x, 0.0f, std::max(0.0f, content.width - viewport.width)) : 0;
            off.y = s.overflow_y == Overflow::Scroll ? std::clamp(off.y, 0.0f, std::max(0.0f, content.height - viewport.height)) : 0;
            state->offset = off;
            state->viewport = viewport;
            state->content = content;
            lr.scroll_offset = off;
        }
    }
    const Point scroll = lr.scroll_offset;
    std::vector<Element>& children = kids(node);
    const size_t first = lr.places_all ? 0 : lr.visit_first;
    const size_t end = lr.places_all ? children.size() : std::min<size_t>(lr.visit_end, children.size());
    for (size_t i = first; i < end; ++i) {
        Element& child = children[i];
        LayoutResult& cl = child.layout_mut();
        if (!cl.displayed) continue;
        const Point at{origin.x + cl.rel.x - scroll.x, origin.y + cl.rel.y - scroll.y};
        if (cl.culled) {
            cl.bounds.x = at.x;
            cl.bounds.y = at.y;
            cl.clip = child_clip;
            continue;
        }
        finalize(child, at, lr.bounds, child_clip);
    }
}

uint32_t next_pass() {
    static std::atomic<uint32_t> pass{0};
    return ++pass;
}

}  // namespace

void layout_tree(Element& root, Bounds viewport, const LayoutContext& cx) {
    Engine engine(cx, next_pass());
    Space sp;
    sp.known_w = viewport.width;
    sp.known_h = viewport.height;
    sp.avail_w = viewport.width;
    sp.avail_h = viewport.height;
    sp.parent_w = viewport.width;
    sp.parent_h = viewport.height;
    ResolvedTextStyle text = cx.root_text;
    engine.compute(root, sp, text, true);
    root.layout_mut().rel = {};
    engine.viewport = viewport;
    engine.finalize(root, viewport.origin(), viewport, viewport);
}

}  // namespace orvane::ui
