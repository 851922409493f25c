/*
 * Builds the option lists of the filter dropdowns and routes their clicks to the main view. The
 * multi-select lists differ only in a constant table entry, which carries ids, label function and
 * toggle handler down to one shared list builder and one shared row builder. The single-choice
 * lists share a template in the same way, except the time range list, which may need an extra row
 * in front. A click handler holds a copy of its value and a weak handle to the view, and makes its
 * change inside that handle's update. The ticked or marked look is fixed when a row is built, so
 * it follows a change only once the list is built again.
 */
#include "desktop/filters/filter_option_lists.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/list.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <memory>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

constexpr float kMultiListWidth = 320;
constexpr float kMultiListMaxHeight = 260;
constexpr float kChoiceListWidth = 220;
//! A check row's height and the gap below it, in rem.
constexpr float kRowHeightRem = 1.75f;
// The gap belongs to the slot a row sits in, not to the row: check_row draws 1.75 rem inside a
// slot of 2 rem.
constexpr float kRowGapRem = 0.25f;

using LabelFn = std::string (*)(std::string_view value);
using ToggleFn = void (*)(DesktopHome&, HomeContext&, std::string_view, bool);

// What sets one multi-select list apart from the others. The list builder keeps a pointer to its
// entry for later, so an entry must have static storage like the constants below.
struct MultiListKind {
    const char* scroll_id;
    const char* row_id_name;
    // Changes only the text shown; comparing and toggling use the raw value.
    LabelFn label;
    // The last argument is the tick state the row was drawn with.
    ToggleFn toggle;
};

std::string plain_label(std::string_view value) { return std::string(value); }
// Two event values that differ only in their whitespace may read alike here, yet they stay
// separate options, since the raw value goes to the toggle.
std::string event_label(std::string_view value) { return collapse_whitespace(value); }
std::string metric_label(std::string_view value) { return osd_metric_label(value); }
std::string vtx_label(std::string_view value) { return camera_kind_label(value); }

constexpr MultiListKind kEventList{"shared-event-options", "shared-event-check", event_label, toggle_event_type_filter};
// The metric list goes by "range" in its ids, as does its dropdown in the panel.
constexpr MultiListKind kMetricList{"shared-range-options", "shared-range-check", metric_label, toggle_metric_filter};
constexpr MultiListKind kDroneList{"shared-drone-options", "shared-drone-check", plain_label, toggle_drone_filter};
constexpr MultiListKind kVtxList{"shared-vtx-options", "shared-vtx-check", vtx_label, toggle_vtx_filter};
constexpr MultiListKind kObjectList{"shared-object-options", "shared-object-check", plain_label, toggle_object_filter};

// Purely a picture of the state: it has no handler of its own, and the row around it takes the
// click.
Element check_box(bool ticked) {
    Element mark = div().size_full().flex().items_center().justify_center();
    if (ticked) {
        mark.child(div().text_color(white()).font_bold().text_xs().child("\u2713"));
    } else {
        mark.child(div().text_xs().child(""));
    }
    return div()
        .size(rems(1))
        .flex_shrink_0()
        .rounded(rems(0.25f))
        .border(1)
        .border_color(ticked ? neutral(900) : neutral(500))
        .bg(ticked ? neutral(900) : white())
        .child(std::move(mark));
}

// The index only goes into the element id. What is compared and toggled is the value, so a click
// changes the right option even if the options have since moved to other positions.
Element check_row(const MultiListKind& kind, std::size_t index, const std::string& value, const OptionListData& data) {
    // An exact, linear search that runs for each row built, so its cost grows with the number of
    // selected values.
    const bool selected_now = std::find(data.selected.begin(), data.selected.end(), value) != data.selected.end();
    return div()
        .id(kind.row_id_name, index)
        .flex_row()
        .items_center()
        .w_full()
        .h(rems(kRowHeightRem))
        .py(rems(0.25f))
        .px(rems(0.5f))
        .gap(rems(0.5f))
        .rounded(rems(0.25f))
        .bg(selected_now ? neutral(200) : white())
        .hover([](Element& e) { e.bg(neutral(100)); })
        .text_sm()
        .text_color(neutral(900))
        .cursor_pointer()
        .focusable()  // the open list's arrows walk the rows; enter and space tick them
        .child(check_box(selected_now))
        .child(div().min_w(px(0)).flex_shrink().whitespace_nowrap().overflow_hidden().child(kind.label(value)))
        // The press stays with the row: nothing behind it reacts.
        .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
        .on_click([toggle = kind.toggle, value, home = data.home, selected_now](const ClickEvent&, EventContext& ecx) {
            // Press and click are separate events, so stopping the press does not stop the click;
            // each needs its own call.
            ecx.stop_propagation();
            // The toggle gets the state the user saw on the row, not one read from the view at
            // click time. The inner lambda captures by reference and so relies on update running
            // it before returning.
            home.update(ecx.app(), [&](DesktopHome& h, HomeContext& cx) { toggle(h, cx, value, selected_now); });
        });
}

// Sizes the scroll area to its content up to the cap and gives the virtual list a callback that
// builds a range of rows on demand. The callback holds the copied data through a shared pointer,
// so copying the callback does not copy the option vectors.
Element multi_select_list(const MultiListKind& kind, const OptionListData& data, Window& window) {
    const float rem = window.options().rem_size;
    const float item_height = (kRowHeightRem + kRowGapRem) * rem;
    const std::size_t count = data.options.size();
    // With a rem of 16 px a slot is (1.75 + 0.25) * 16 = 32 px. Three options give 96 px and eight
    // give 256 px; nine would need 288 px, so the area stops at 260 px and scrolls. No options
    // give a height of 0.
    const float height = std::min(kMultiListMaxHeight, static_cast<float>(count) * item_height);
    // The rows are built from a copy the list owns, since the widget set builds them later.
    auto shared = std::make_shared<OptionListData>(data);
    // Only the address is kept, and it is used after this function has returned. A kind made on
    // the caller's stack would dangle by then.
    const MultiListKind* k = &kind;
    return widgets::virtual_list(window, kind.scroll_id, count, item_height,
                                 [shared, k, item_height](std::size_t begin, std::size_t end) {
                                     std::vector<Element> rows;
                                     rows.reserve(end - begin);
                                     // The range is half open: begin 4 and end 9 build rows 4 to
                                     // 8. The index counts from the start of the whole list, so a
                                     // row keeps its id while the list scrolls.
                                     for (std::size_t i = begin; i < end; ++i) {
                                         // The slot must have exactly the height given to the
                                         // virtual list, or rows and scroll position would drift
                                         // apart. At a rem of 16 px, a 28 px row in a 32 px slot
                                         // leaves the 4 px gap.
                                         rows.push_back(div().h(px(item_height)).w_full().child(
                                             check_row(*k, i, shared->options[i], *shared)));
                                     }
                                     return rows;
                                 })
        .w(px(kMultiListWidth))
        .h(px(height))
        .max_h(px(kMultiListMaxHeight));
}

// Built once per list and passed by reference to its buttons, so the palettes are not made again
// for each choice.
struct ChoiceColors {
    widgets::ButtonColors current = build_neutral_button_colors();
    widgets::ButtonColors other = build_neutral_outline_button_colors();
};

// The calls before render() set up the button widget; those after it style the element it
// returned, so the two groups cannot be mixed.
Element choice_button(const std::string& id, std::string_view label, bool current, const ChoiceColors& colors,
                      ClickFn on_click) {
    return widgets::Button(id)
        .label(label)
        .compact()
        .custom(current ? colors.current : colors.other)
        .selected(current)
        .on_click(std::move(on_click))
        .render()
        .w_full()
        .justify_start()
        .rounded(rems(0.25f));
}

Element choice_column() { return div().flex_col().w(px(kChoiceListWidth)).gap(rems(0.25f)); }

// Works for any enumeration that comes with an array of choices, a label function and a handler
// taking the chosen value. The array decides the order and the number of buttons. If `current` is
// not in the array, no button is marked.
template <class Choice, std::size_t N, class Choose>
Element single_choice_list(const std::array<Choice, N>& choices, Choice current, const char* row_id_name,
                           std::string_view (*label)(Choice), Choose choose, const HomeRef& home) {
    const ChoiceColors colors;
    Element column = choice_column();
    for (std::size_t i = 0; i < N; ++i) {
        // Copied into the click handler, which runs long after the loop has moved on.
        const Choice choice = choices[i];
        column.child(choice_button(element_id(row_id_name, i), label(choice), choice == current, colors,
                                   [home, choice, choose](const ClickEvent&, EventContext& ecx) {
                                       home.update(ecx.app(),
                                                   [&](DesktopHome& h, HomeContext& cx) { choose(h, cx, choice); });
                                   }));
    }
    return column;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new one. The return after it covers a value outside the enumeration.
std::string_view chart_bucket_label(ChartBucket value) {
    switch (value) {
        case ChartBucket::Minute: return "Minute";
        case ChartBucket::Hourly: return "Hourly";
        case ChartBucket::Daily: return "Daily";
        case ChartBucket::Weekly: return "Weekly";
        case ChartBucket::Monthly: return "Monthly";
    }
    return "Daily";
}

// Returns a view of a string literal, which stays valid for the whole run, so callers may keep it.
std::string_view time_range_label(TimeRange value) {
    switch (value) {
        case TimeRange::Last24h: return "24h";
        case TimeRange::Last7d: return "7d";
        case TimeRange::Last30d: return "30d";
        case TimeRange::All: return "All";
    }
    return "7d";
}

// The order of the cases means nothing to the user: the list follows kGroupByChoices, where None
// comes first.
std::string_view chart_group_by_label(ChartGroupBy value) {
    switch (value) {
        case ChartGroupBy::Drone: return "Drone";
        case ChartGroupBy::Vtx: return "VTX";
        case ChartGroupBy::Object: return "Object";
        case ChartGroupBy::Location: return "Location";
        case ChartGroupBy::None: return "None";
    }
    return "None";
}

// A new aggregate needs a case here and an entry in kAggregateChoices; without the case it would
// be shown as "Avg".
std::string_view metric_aggregate_label(MetricAggregate value) {
    switch (value) {
        case MetricAggregate::Average: return "Avg";
        case MetricAggregate::Min: return "Min";
        case MetricAggregate::Max: return "Max";
        case MetricAggregate::P50: return "P50";
        case MetricAggregate::Std: return "Std";
    }
    return "Avg";
}

// The panel passes these five builders as function pointers of one type, so their signatures have
// to stay alike.
Element build_event_option_list(const OptionListData& data, Window& window) {
    return multi_select_list(kEventList, data, window);
}
Element build_metric_option_list(const OptionListData& data, Window& window) {
    return multi_select_list(kMetricList, data, window);
}
Element build_drone_option_list(const OptionListData& data, Window& window) {
    return multi_select_list(kDroneList, data, window);
}
Element build_vtx_option_list(const OptionListData& data, Window& window) {
    return multi_select_list(kVtxList, data, window);
}
Element build_object_option_list(const OptionListData& data, Window& window) {
    return multi_select_list(kObjectList, data, window);
}

// Builds a single row outside any scroll area. The value is not looked up in data.options, so the
// caller has to pair index and value itself.
Element build_event_option_row(std::size_t index, const std::string& value, const OptionListData& data) {
    return check_row(kEventList, index, value, data);
}
Element build_metric_option_row(std::size_t index, const std::string& value, const OptionListData& data) {
    return check_row(kMetricList, index, value, data);
}
Element build_drone_option_row(std::size_t index, const std::string& value, const OptionListData& data) {
    return check_row(kDroneList, index, value, data);
}
Element build_vtx_option_row(std::size_t index, const std::string& value, const OptionListData& data) {
    return check_row(kVtxList, index, value, data);
}
Element build_object_option_row(std::size_t index, const std::string& value, const OptionListData& data) {
    return check_row(kObjectList, index, value, data);
}

// These handlers only name the selection to change and leave the work to one shared function.
// Their common signature lets them sit in the table entries above.
void toggle_event_type_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected) {
    toggle_shared_filter_value(home, cx, SharedFilterList::EventTypes, value, was_selected);
}
void toggle_metric_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected) {
    toggle_shared_filter_value(home, cx, SharedFilterList::MetricNames, value, was_selected);
}
void toggle_drone_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected) {
    toggle_shared_filter_value(home, cx, SharedFilterList::DroneNames, value, was_selected);
}
void toggle_vtx_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected) {
    toggle_shared_filter_value(home, cx, SharedFilterList::VtxTypes, value, was_selected);
}
void toggle_object_filter(DesktopHome& home, HomeContext& cx, std::string_view value, bool was_selected) {
    toggle_shared_filter_value(home, cx, SharedFilterList::ObjectKeys, value, was_selected);
}

Element build_group_by_option_list(ChartGroupBy current, const HomeRef& home) {
    return single_choice_list(kGroupByChoices, current, "shared-group-by-option", chart_group_by_label,
                              choose_chart_group_by, home);
}

Element build_bucket_option_list(ChartBucket current, const HomeRef& home) {
    return single_choice_list(kBucketChoices, current, "shared-bucket-option", chart_bucket_label, choose_chart_bucket,
                              home);
}

Element build_metric_aggregate_option_list(MetricAggregate current, const HomeRef& home) {
    return single_choice_list(kAggregateChoices, current, "shared-range-aggregate-option", metric_aggregate_label,
                              choose_metric_aggregate, home);
}

// Does not use the shared template, because a custom span needs a row that is no TimeRange value.
// The ids of the four choices still count from 0, with or without that row.
Element build_time_range_option_list(TimeRange current, bool custom_range_active, const std::string& trigger_text,
                                     const HomeRef& home) {
    const ChoiceColors colors;
    Element column = choice_column();
    if (custom_range_active) {
        // Shows the span without offering it as a choice, hence disabled and without a click
        // handler. It takes the colors of a current choice, so the list still has one marked
        // entry.
        column.child(widgets::Button("shared-time-range-active-custom")
                         .label(trigger_text)
                         .compact()
                         .custom(colors.current)
                         .selected()
                         .disabled()
                         .render()
                         .w_full()
                         .justify_start()
                         .rounded(rems(0.25f)));
    }
    for (std::size_t i = 0; i < kTimeRangeChoices.size(); ++i) {
        const TimeRange choice = kTimeRangeChoices[i];
        // The stored range still arrives as `current` while a custom span is active. With Last7d
        // stored, "7d" is marked only when no custom span is showing; its button gets a click
        // handler either way.
        const bool marked = !custom_range_active && choice == current;
        column.child(choice_button(element_id("shared-time-range-option", i), time_range_label(choice), marked, colors,
                                   [home, choice](const ClickEvent&, EventContext& ecx) {
                                       home.update(ecx.app(), [&](DesktopHome& h, HomeContext& cx) {
                                           choose_time_range(h, cx, choice);
                                       });
                                   }));
    }
    return column;
}

}  // namespace orvane::desktop
