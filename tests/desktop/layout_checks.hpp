#pragma once
// Layout checks for the window tests: the controls of a laid-out tree that a pilot can click
// or focus, and the pairs of them that overlap.
#include "ui/element.hpp"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace orvane::desktop::testing_support
