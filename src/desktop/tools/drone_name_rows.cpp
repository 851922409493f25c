/*
 * Builds the clickable rows of the drone name lists and works out which names each row shows and
 * opens. A drone row filters its suggested additions, counts what is left and captures the merged
 * list for its release handler; a suggestion row does the same with the aliases that have no
 * owner. The rows keep no state of their own: their handlers reach the home entity through a weak
 * handle and pass copied names on to the draft functions. Because a row acts on mouse release, the
 * buttons inside it are wrapped so that their events stop before the row.
 */
#include "desktop/tools/drone_name_rows.hpp"
#include "desktop/tools/drone_name_draft.hpp"
#include "desktop/tools/detected_names.hpp"

#include "core/filters.hpp"
#include "desktop/tools/drone_management_data.hpp"
#include "desktop/home/home.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::filter_canonicalization::CanonicalFilterGroup;

Hsla blue(int shade) { return widgets::palette_color("blue", shade); }

// The map is searched by the normalized form of the name, so its keys have to be normalized in the
// same way. A name without a normalized form and a name missing from the map both give nullopt,
// and the callers then draw no badge.
std::optional<double> confidence_of(const std::unordered_map<std::string, double>& map, std::string_view name) {
    const auto n = core::filters::normalize_filter_value(name);
    if (!n) return std::nullopt;
    const auto found = map.find(*n);
    return found == map.end() ? std::nullopt : std::optional<double>(found->second);
}

//! A row frame: highlighted, or in its resting colours.
Element row_frame(std::string id, bool highlight, Hsla rest_bg, Hsla rest_border) {
    // The border is one pixel wide in both states and only its colour changes, so highlighting a
    // row does not shift its contents.
    return div()
        .id(std::move(id))
        .w_full()
        .flex_row()
        .items_center()
        .gap(rems(0.5f))
        .px(rems(0.5f))
        .py(rems(0.375f))
        .rounded(rems(0.25f))
        .border(1)
        .bg(highlight ? make_blue_tint_color() : rest_bg)
        .border_color(highlight ? blue(600).opacity(0.5f) : rest_border)
        .cursor_pointer();
}

Element badge(double confidence) {
    // The badge refuses to shrink, which leaves the name column to give way when a row is narrow.
    return div().flex_shrink_0().text_xs().font_semibold().text_color(blue(600)).child(format_ai_badge(confidence));
}

Element name_column(std::string name, std::optional<std::string> line) {
    // The zero minimum width lets the column become narrower than its text. Without it a long name
    // would push the badge and buttons aside instead of being truncated.
    Element column = div().flex_1().min_w(px(0)).flex_col().child(
        div().text_sm().text_color(neutral(800)).truncate().child(std::move(name)));
    if (line) column.child(div().text_xs().text_color(neutral(500)).child(std::move(*line)));
    return column;
}

//! The row's own listener: a left release over the row.
template <class F>
MouseUpFn on_row_release(const WeakEntity<DesktopHome>& home, F fn) {
    // The position is checked against the row's own bounds, so a release elsewhere that reaches
    // this listener does nothing. The home object is passed to fn inside the update, which is why
    // the listener stores only the weak handle.
    return [home, fn = std::move(fn)](const MouseUpEvent& event, EventContext& ecx) {
        if (!ecx.bounds().contains(event.position)) return;
        home.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { fn(h, cx); });
    };
}

template <class F>
ClickFn on_click(const WeakEntity<DesktopHome>& home, F fn) {
    return [home, fn = std::move(fn)](const ClickEvent&, EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) { fn(h, cx); });
    };
}

//! A button whose press and release never reach the row under it.
Element shielded(Element button) {
    const auto stop_down = [](const MouseDownEvent& event, EventContext& ecx) {
        if (ecx.bounds().contains(event.position)) ecx.stop_propagation();
    };
    const auto stop_up = [](const MouseUpEvent& event, EventContext& ecx) {
        if (ecx.bounds().contains(event.position)) ecx.stop_propagation();
    };
    // The handlers sit on a wrapper, leaving the button's own click handling alone. Stopping the
    // release matters because rows act on mouse up: otherwise one click on the trash button would
    // remove a name and open its row as well.
    return div()
        .flex_shrink_0()
        .on_mouse_down(MouseButton::Left, stop_down)
        .on_mouse_up(MouseButton::Left, stop_up)
        .child(std::move(button));
}

Element trash_button(std::string id, std::string_view tooltip, ClickFn click) {
    return shielded(widgets::Button(id).icon("trash.svg").ghost().compact().tooltip(tooltip).on_click(std::move(click)));
}

}  // namespace

std::string format_ai_badge(double confidence) {
    // A confidence of 0.876 becomes 87.6, rounds to 88 and reads "AI 88%". The value is not
    // clamped, so the caller supplies a fraction from 0 to 1.
    return "AI " + std::to_string(std::lround(confidence * 100.0)) + "%";
}

std::vector<std::string> shown_drone_additions(const CanonicalFilterGroup& group, const std::vector<std::string>* additions) {
    std::vector<std::string> shown;
    // A null pointer means the row has no additions and gives an empty list.
    if (!additions) return shown;
    for (const auto& addition : *additions) {
        // Additions are compared with the aliases but not with each other. With the alias "Alpha"
        // and the additions "ALPHA" and "Bravo", only "Bravo" is kept.
        if (std::none_of(group.raw_values.begin(), group.raw_values.end(),
                         [&](const std::string& alias) { return equals_ignore_ascii_case(alias, addition); })) {
            shown.push_back(addition);
        }
    }
    return shown;
}

std::vector<std::string> drone_row_opening_list(const CanonicalFilterGroup& group, const std::vector<std::string>& shown) {
    std::vector<std::string> list = group.raw_values;
    for (const auto& name : shown) {
        // The test runs against the growing list, so it also drops repeats among the shown names:
        // aliases {"Alpha"} with shown {"Bravo", "BRAVO"} give {"Alpha", "Bravo"}.
        if (std::none_of(list.begin(), list.end(),
                         [&](const std::string& held) { return equals_ignore_ascii_case(held, name); })) {
            list.push_back(name);
        }
    }
    return list;
}

std::vector<std::string> suggestion_row_names(
    const processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion& suggestion,
    const std::unordered_map<std::string, std::string>& alias_owner) {
    std::vector<std::string> names;
    for (const auto& alias : suggestion.aliases) {
        const auto n = core::filters::normalize_filter_value(alias);
        // The owner map is searched by normalized name. An alias that has no normalized form
        // cannot be looked up and is kept; testing for that first also protects the dereference.
        if (!n || !alias_owner.contains(*n)) names.push_back(alias);
    }
    return names;
}

Element render_drone_name_row(const WeakEntity<DesktopHome>& home, const CanonicalFilterGroup& group, std::size_t index,
                              const DroneManagementData& data, std::string_view input_name) {
    // The additions and confidences are keyed by the group's position, so index must be its place
    // in the list that data was computed from.
    const auto additions = data.suggested_additions.find(index);
    const std::vector<std::string> shown =
        shown_drone_additions(group, additions == data.suggested_additions.end() ? nullptr : &additions->second);
    std::string line = std::to_string(group.raw_values.size()) + " assigned";
    if (!shown.empty()) line += ", " + std::to_string(shown.size()) + " AI suggested";
    // The highlight needs an exact, case-sensitive match between the display name and the name
    // field's text.
    Element row = row_frame(element_id("filter-drone-name-row", index), group.display_name == input_name, neutral(100),
                            neutral(200));
    row.child(name_column(group.display_name, std::move(line)));
    if (const auto conf = data.suggested_confidence.find(index); conf != data.suggested_confidence.end()) {
        row.child(badge(conf->second));
    }
    // The handler captures the group id, not the index, so it still names the same group if
    // positions change before the click.
    row.child(trash_button(element_id("filter-group-remove-left", index), "Remove drone name",
                           on_click(home, [id = group.group_id](DesktopHome& h, Context<DesktopHome>& cx) {
                               remove_drone_name(h, id, cx);
                           })));
    // The opening list is computed while the row is built and copied into the listener, so a
    // release opens the names this row was drawn with.
    row.on_mouse_up(MouseButton::Left,
                    on_row_release(home, [name = group.display_name, list = drone_row_opening_list(group, shown)](
                                             DesktopHome& h, Context<DesktopHome>& cx) {
                        open_drone_name_row(h, name, list, cx);
                    }));
    return row;
}

std::optional<Element> render_drone_suggestion_row(
    const WeakEntity<DesktopHome>& home,
    const processor::filter_canonicalization::FilterCanonicalizationGroupSuggestion& suggestion, std::size_t index,
    const DroneManagementData& data, std::string_view input_name) {
    // An index past the end of the matches counts as unmatched. This test and the empty-names test
    // below must agree with the panel's own filter, which counts the rows in advance.
    if (index < data.suggestion_matches.size() && data.suggestion_matches[index]) return std::nullopt;
    std::vector<std::string> names = suggestion_row_names(suggestion, data.alias_owner);
    if (names.empty()) return std::nullopt;
    Element row = row_frame(element_id("filter-drone-suggestion-row", index), suggestion.canonical_name == input_name,
                            neutral(100), neutral(200));
    // The count is read before the later call in this chain moves names into the listener; keep
    // that order.
    row.child(name_column(suggestion.canonical_name, std::to_string(names.size()) + " suggested"))
        .child(badge(suggestion.confidence))
        .on_mouse_up(MouseButton::Left,
                     on_row_release(home, [name = suggestion.canonical_name, names = std::move(names)](
                                              DesktopHome& h, Context<DesktopHome>& cx) {
                         open_drone_name_row(h, name, names, cx);
                     }));
    return row;
}

Element render_draft_name_row(const WeakEntity<DesktopHome>& home, const std::string& name, std::size_t index,
                              const std::optional<std::string>& selected, const DroneManagementData& data) {
    // The selection is compared exactly here, whereas the detected rows ignore ASCII case. The
    // resting border colour is a default Hsla.
    Element row = row_frame(element_id("filter-draft-name-row", index), selected && *selected == name, white(),
                            Hsla{});
    row.child(name_column(name, std::nullopt));
    if (auto conf = confidence_of(data.draft_suggestion_confidence, name)) row.child(badge(*conf));
    row.child(trash_button(element_id("filter-draft-remove-alias", index), "Remove detected name from this drone name",
                           on_click(home, [name](DesktopHome& h, Context<DesktopHome>& cx) {
                               remove_detected_name_from_draft(h, name, cx);
                           })));
    row.on_mouse_up(MouseButton::Left, on_row_release(home, [name](DesktopHome& h, Context<DesktopHome>& cx) {
                        select_draft_name_row(h.tools, name, cx);
                    }));
    return row;
}

Element render_detected_name_row(const WeakEntity<DesktopHome>& home, const std::string& name, std::size_t index,
                                 const std::optional<std::string>& selected, const DroneManagementData& data) {
    Element row = row_frame(element_id("filter-detected-name-row", index),
                            selected && equals_ignore_ascii_case(*selected, name), white(), Hsla{});
    row.child(name_column(name, std::nullopt));
    if (auto conf = confidence_of(data.draft_suggestion_confidence, name)) row.child(badge(*conf));
    // Each button has its own shield, so adding a name or showing its details does not also select
    // the row.
    row.child(shielded(widgets::Button(element_id("filter-raw-name-add", index))
                           .label("Add")
                           .outline()
                           .compact()
                           .on_click(on_click(home, [name](DesktopHome& h, Context<DesktopHome>& cx) {
                               add_detected_name_to_draft(h, name, cx);
                           }))));
    row.child(shielded(widgets::Button(element_id("filter-raw-name-details", index))
                           .label("Details")
                           .outline()
                           .compact()
                           .on_click(on_click(home, [name](DesktopHome& h, Context<DesktopHome>& cx) {
                               show_detected_name_details(h, name, cx);
                           }))));
    row.on_mouse_up(MouseButton::Left, on_row_release(home, [name](DesktopHome& h, Context<DesktopHome>& cx) {
                        select_detected_name_row(h.tools, name, cx);
                    }));
    return row;
}

}  // namespace orvane::desktop
