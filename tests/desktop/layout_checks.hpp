#pragma once
// Layout checks for the window tests: the controls of a laid-out tree that a pilot can click
// or focus, the pairs of them that overlap, and the ones a pilot cannot reach.
#include "ui/element.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop::testing_support {

struct LaidOutControl {
    const ui::Element* element;
    ui::Bounds box;  // the part of it that shows
    size_t enter = 0, exit = 0;  // pre-order span: a control inside another lies within its span
};

inline bool is_control(const ui::Element& e) {
    const ui::Listeners* l = e.listeners_if_any();
    if (l == nullptr) return false;
    bool presses = false;
    for (const auto& m : l->mouse_down) presses = presses || !m.outside;
    return l->click || l->tab_stop || l->focus.valid() || l->drag || presses;
}

inline void collect_controls(const ui::Element& e, size_t& counter, std::vector<LaidOutControl>& out) {
    const ui::LayoutResult& lr = e.layout();
    if (!lr.displayed || !e.style().visible || e.style().opacity <= 0.001f || e.is_deferred()) return;
    const size_t enter = counter++;
    const size_t at = out.size();
    const ui::Bounds shown = lr.clip.intersect(lr.bounds);
    const bool keep = is_control(e) && shown.width >= 1 && shown.height >= 1;
    if (keep) out.push_back({&e, shown, enter, 0});
    for (const auto& c : e.children()) collect_controls(c, counter, out);
    if (keep) out[at].exit = counter;
}

inline std::string control_name(const ui::Element& e) {
    return e.element_id().empty() ? std::string("(no id)") : e.element_id();
}

//! Pairs of controls, neither inside the other, whose shown boxes overlap by more than a pixel.
inline std::vector<std::string> overlapping_controls(const ui::Element& root) {
    std::vector<LaidOutControl> controls;
    size_t counter = 0;
    collect_controls(root, counter, controls);
    std::vector<std::string> out;
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const LaidOutControl& a = controls[i];
            const LaidOutControl& b = controls[j];
            if (b.enter >= a.enter && b.enter < a.exit) continue;  // b inside a
            const ui::Bounds both = a.box.intersect(b.box);
            if (both.width <= 1 || both.height <= 1) continue;
            out.push_back(control_name(*a.element) + " and " + control_name(*b.element));
        }
    }
    return out;
}

//! One failure for each pair of overlapping controls.
inline void expect_no_overlapping_controls(const ui::Element& root) {
    for (const std::string& pair : overlapping_controls(root)) ADD_FAILURE() << "overlap: " << pair;
}

// Reachability -------------------------------------------------------------------------------

//! Whether `e` scrolls its children along one axis: a virtual list, or a scroll container
//! whose offset is kept (it tracks a scroll handle or has an id).
inline bool scrolls_along(const ui::Element& e, bool horizontal) {
    if ((horizontal ? e.style().overflow_x : e.style().overflow_y) != ui::Overflow::Scroll) return false;
    if (e.kind() == ui::ElementKind::UniformList) return true;
    const ui::Listeners* l = e.listeners_if_any();
    return (l != nullptr && l->scroll) || !e.element_id().empty();
}

//! Where a control may lie along one axis: between `lo` and `hi` (in the coordinates its box
//! has now) and no longer than `window`, the shortest shown viewport of the scroll
//! containers above that scroll along this axis, into which scrolling can bring it.
struct ReachAxis {
    static constexpr float kFar = std::numeric_limits<float>::infinity();
    float lo = -kFar, hi = kFar, window = kFar;
    std::string lo_by = "the window", hi_by = "the window", window_by;
};

struct ReachFrame {
    ReachAxis axis[2];  // x, y
    const ui::Element* scroller = nullptr;  // the innermost scroll container above
    std::string named;  // the id of the nearest element above that has one
    bool in_scope = false;
};

struct ReachFinding {
    const ui::Element* element;
    std::string name;
    std::string why;  // empty: reachable as far as its box goes
    const ui::Element* scroller;
};

//! The element's id, or that of the nearest element above it that has one.
inline std::string describe(const ui::Element& e, const std::string& named) {
    if (!e.element_id().empty()) return e.element_id();
    return named.empty() ? std::string("(no id)") : "(no id, in " + named + ")";
}

inline std::string px_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
    return buf;
}

//! Walks the laid-out tree and judges the boxes of the controls, or with `only` the elements
//! with that id.
inline void collect_reach(const ui::Element& e, ReachFrame f, const ui::Bounds& screen, const ui::Element* scope,
                          std::string_view only, std::vector<ReachFinding>& out) {
    const ui::LayoutResult& lr = e.layout();
    if (!lr.displayed || lr.culled || !e.style().visible || e.style().opacity <= 0.001f) return;
    if (&e == scope) f.in_scope = true;
    if (e.is_deferred()) {
        ReachFrame top;
        top.axis[0].lo = screen.x;
        top.axis[0].hi = screen.right();
        top.axis[1].lo = screen.y;
        top.axis[1].hi = screen.bottom();
        top.named = f.named;
        top.in_scope = f.in_scope;
        f = std::move(top);
    }
    const std::string name = describe(e, f.named);
    if (!e.element_id().empty()) f.named = e.element_id();
    constexpr float kSlack = 0.5f;
    if (f.in_scope && (only.empty() ? is_control(e) : e.element_id() == only)) {
        std::string why;
        for (int a = 0; a < 2; ++a) {
            const ReachAxis& ax = f.axis[a];
            const float lo = a == 0 ? lr.bounds.x : lr.bounds.y;
            const float hi = a == 0 ? lr.bounds.right() : lr.bounds.bottom();
            const char* dim = a == 0 ? "x" : "y";
            if (lo < ax.lo - kSlack) {
                why += std::string(" ") + dim + " " + px_text(lo) + " before " + px_text(ax.lo) + " of " +
                       ax.lo_by + ";";
            }
            if (hi > ax.hi + kSlack) {
                why += std::string(" ") + dim + " " + px_text(hi) + " after " + px_text(ax.hi) + " of " +
                       ax.hi_by + ";";
            }
            if (hi - lo > ax.window + kSlack) {
                why += std::string(" ") + px_text(hi - lo) + " px along " + dim + " in the " + px_text(ax.window) +
                       " px shown of scroll container " + ax.window_by + ";";
            }
        }
        out.push_back({&e, name, why, f.scroller});
    }
    const ui::Style& s = e.style();
    if (s.overflow_x != ui::Overflow::Visible || s.overflow_y != ui::Overflow::Visible) {
        const ui::Bounds inner{lr.bounds.x + s.border_widths.left, lr.bounds.y + s.border_widths.top,
                               lr.bounds.width - s.border_widths.left - s.border_widths.right,
                               lr.bounds.height - s.border_widths.top - s.border_widths.bottom};
        for (int a = 0; a < 2; ++a) {
            ReachAxis& ax = f.axis[a];
            const float lo = a == 0 ? inner.x : inner.y;
            const float hi = a == 0 ? inner.right() : inner.bottom();
            if (scrolls_along(e, a == 0)) {
                const float shown = std::max(0.0f, std::min(ax.hi, hi) - std::max(ax.lo, lo));
                if (shown < ax.window) {
                    ax.window = shown;
                    ax.window_by = name;
                }
                ax.lo = -ReachAxis::kFar;
                ax.hi = ReachAxis::kFar;
                f.scroller = &e;
            } else {
                if (lo > ax.lo) {
                    ax.lo = lo;
                    ax.lo_by = name;
                }
                if (hi < ax.hi) {
                    ax.hi = hi;
                    ax.hi_by = name;
                }
            }
        }
    }
    for (const auto& c : ui::visited_children(e)) collect_reach(c, f, screen, scope, only, out);
}

//! Controls a pilot cannot reach in the window's last frame, each with the reason: a control
//! must lie inside the window and inside every box that clips it, or inside a scroll
//! container that can bring it wholly into view, and nothing drawn above it may take the
//! pointer where it shows (or, scrolled out of view, where its scroll container shows). With
//! a modal layer showing, only the controls inside the topmost one count.
inline std::vector<std::string> unreachable_controls(const ui::Window& window, std::string_view only = {}) {
    const ui::Element& root = window.last_tree();
    const ui::Bounds screen = root.layout().bounds;
    const ui::Element* scope = window.top_modal_layer();
    ReachFrame f;
    f.axis[0].lo = screen.x;
    f.axis[0].hi = screen.right();
    f.axis[1].lo = screen.y;
    f.axis[1].hi = screen.bottom();
    f.in_scope = scope == nullptr;
    std::vector<ReachFinding> found;
    collect_reach(root, f, screen, scope, only, found);
    std::vector<std::string> out;
    if (!only.empty() && found.empty()) out.push_back(std::string(only) + ": not drawn");
    for (const ReachFinding& r : found) {
        if (!r.why.empty()) {
            out.push_back(r.name + ":" + r.why);
            continue;
        }
        const ui::LayoutResult& lr = r.element->layout();
        ui::Bounds shown = lr.clip.intersect(lr.bounds);
        const ui::Element* must_hit = r.element;
        if (shown.width < 1 || shown.height < 1) {
            // Scrolled out of view: scrolling it back must not bring it under something else.
            if (r.scroller == nullptr) continue;
            shown = r.scroller->layout().clip.intersect(r.scroller->layout().bounds);
            must_hit = r.scroller;
            if (shown.width < 1 || shown.height < 1) {
                out.push_back(r.name + ": its scroll container " + control_name(*r.scroller) + " does not show");
                continue;
            }
        }
        const auto path = window.hit_path(shown.center());
        if (std::find(path.begin(), path.end(), must_hit) == path.end()) {
            std::string above = "nothing";
            for (const ui::Element* e : path) {
                if (e->element_id().empty()) continue;
                above = e == path.front() ? e->element_id() : "(no id, in " + e->element_id() + ")";
                break;
            }
            out.push_back(r.name + ": covered by " + above + " at (" +
                          px_text(shown.center().x) + ", " + px_text(shown.center().y) + ")");
        }
    }
    return out;
}

//! The same judgement for the elements with the id `id`, controls or not (a text that must
//! be readable): each finding, or "not drawn" when there is none.
inline std::vector<std::string> unreachable_elements(const ui::Window& window, std::string_view id) {
    return unreachable_controls(window, id);
}

//! One failure for each control a pilot cannot reach.
inline void expect_all_controls_reachable(const ui::Window& window) {
    for (const std::string& why : unreachable_controls(window)) ADD_FAILURE() << "out of reach: " << why;
}

}  // namespace orvane::desktop::testing_support
