// The Charts & Filters section of the Settings page: the chart defaults of the shared filter
// state, a summary of the shared selections with the button that clears them, and the
// drone-name auto-assign threshold, which lives in memory only.
#include "desktop/home/home.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "widgets/button.hpp"
#include "widgets/slider.hpp"
#include "widgets/theme.hpp"

#include <array>
#include <cmath>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Every row built by wide_row passes this gap, so the labels and controls of this section stay
// evenly spaced when it changes.
constexpr float kWideRowGap = 24;

// Each entry pairs the button text with the value that is stored. The labels are display text
// only: the file gets its wording from settings_text, so renaming a label here leaves saved
// settings readable. Keep the array size equal to the number of entries: too small does not
// compile, too large adds an entry with an empty label.
constexpr std::array<SettingsOption<ChartBucket>, 5> kBuckets = {{
    {"Minute", ChartBucket::Minute},
    {"Hourly", ChartBucket::Hourly},
    {"Daily", ChartBucket::Daily},
    {"Weekly", ChartBucket::Weekly},
    {"Monthly", ChartBucket::Monthly},
}};
constexpr std::array<SettingsOption<TimeRange>, 4> kRanges = {{
    {"24h", TimeRange::Last24h},
    {"7d", TimeRange::Last7d},
    {"30d", TimeRange::Last30d},
    {"All", TimeRange::All},
}};
constexpr std::array<SettingsOption<MetricAggregate>, 5> kAggregates = {{
    {"Avg", MetricAggregate::Average},
    {"Min", MetricAggregate::Min},
    {"Max", MetricAggregate::Max},
    {"P50", MetricAggregate::P50},
    {"Std", MetricAggregate::Std},
}};
// None leads the list although it is the last enumerator. This works because each entry carries
// its own value, so the display order is free to differ from the enumeration.
constexpr std::array<SettingsOption<ChartGroupBy>, 5> kGroupings = {{
    {"None", ChartGroupBy::None},
    {"Drone", ChartGroupBy::Drone},
    {"VTX", ChartGroupBy::Vtx},
    {"Object", ChartGroupBy::Object},
    {"Location", ChartGroupBy::Location},
}};

Element wide_row(std::string_view label, Element control, std::string_view description) {
    return settings_row(settings_row_label_wide(label), std::move(control), {description}, kWideRowGap);
}

//! Stores the chart default, keeps at least one chart series, saves and reloads the charts
//! (the whole trends load before the first refresh brought the filter options).
template <class T>
void set_chart_default(DesktopHome& home, T DesktopSettings::*key, T value, HomeContext& cx) {
    // T is deduced from both the member pointer and the value, so a value of another enumeration
    // does not compile.
    home.settings.*key = value;
    // The check follows every change of a chart default, whichever field changed. With the runs
    // off and no event type or metric selected, the runs are switched back on. It has to come
    // before the save, so that the file holds the corrected selection too.
    if (home.no_chart_series_selected()) home.settings.selected_runs = true;
    home.save_desktop_settings();
    home.request_data_refresh(home.filter_options ? DesktopRefreshKind::Charts : DesktopRefreshKind::Full, cx);
    cx.notify();
}

}  // namespace

// Only the sizes of the lists are shown, not their names, which keeps the line short however much
// is selected. With the runs on and two drones picked it reads "runs=true, events=0, metrics=0,
// drones=2, vtx=0, objects=0, locations=0".
std::string shared_filter_summary(const DesktopSettings& s) {
    return "runs=" + std::string(s.selected_runs ? "true" : "false") +
           ", events=" + std::to_string(s.selected_event_types.size()) +
           ", metrics=" + std::to_string(s.selected_metric_names.size()) +
           ", drones=" + std::to_string(s.selected_drone_names.size()) +
           ", vtx=" + std::to_string(s.selected_vtx_types.size()) +
           ", objects=" + std::to_string(s.selected_object_keys.size()) +
           ", locations=" + std::to_string(s.selected_location_keys.size());
}

// Builds the section anew from the current settings on each call and changes nothing itself.
// Changes happen later, in the set_chart_ functions and clear_shared_filters, which end with a
// notify.
Element render_chart_defaults_settings(DesktopHome& home, HomeContext& cx) {
    // The click handlers run after this function has returned, so they get a weak handle instead
    // of the `home` reference. The handle does not keep the home object alive.
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    const HomeSlider& slider = home.tools.drone_name_confidence;
    // The threshold is a fraction shown as a percentage: 0.85 gives 85 and 0.856 gives 86.
    // Rounding comes before the cast because the cast cuts off decimals, and a product just under
    // a whole number would show one percent too little.
    const auto threshold =
        static_cast<long>(std::round(static_cast<float>(home.tools.drone_name_auto_select_threshold) * 100.0f));
    // Each choice row receives the current value, to mark the selection, and the address of its
    // setter, to call with the picked value. A new chart default therefore needs an option table,
    // a row here and a setter with the same signature.
    return settings_section_stack()
        .child(wide_row("Bucket", settings_choice_row_list(weak, "Bucket", kBuckets, s.bucket, false, &set_chart_bucket),
                        "Default chart time bucket for trend aggregation."))
        .child(wide_row("Range", settings_choice_row_list(weak, "Range", kRanges, s.range, false, &set_chart_range),
                        "Default chart time range used before a custom range is selected."))
        .child(wide_row("Aggregate",
                        settings_choice_row_list(weak, "Aggregate", kAggregates, s.metric_aggregate, false,
                                                 &set_metric_aggregate),
                        "Metric summary mode for chart series."))
        .child(wide_row("Group by",
                        settings_choice_row_list(weak, "Group by", kGroupings, s.chart_group_by, false,
                                                 &set_chart_group_by),
                        "Split chart series by a shared video attribute."))
        .child(wide_row("Filters",
                        div()
                            .id("settings-shared-filter-summary")
                            .text_sm()
                            .text_color(neutral(800))
                            .whitespace_normal()
                            .child(shared_filter_summary(s)),
                        "Current shared filter selections used by charts, library, and map views."))
        .child(wide_row("Drone Names",
                        div()
                            .flex_row()
                            .items_center()
                            .gap(rems(0.75f))
                            .child(div().w(px(220)).flex_shrink_0().child(widgets::slider(
                                "settings-drone-name-threshold", slider.range, slider.value, slider.on_change)))
                            .child(div()
                                       .id("settings-drone-name-threshold-text")
                                       .text_sm()
                                       .text_color(neutral(800))
                                       .child("AI auto-assign " + std::to_string(threshold) + "%")),
                        "Confidence threshold for auto-selecting AI-suggested detected names in the Drone Names "
                        "editor."))
        .child(div().flex_row().items_center().gap(rems(0.5f)).child(
            widgets::Button("settings-clear-shared-filters")
                .label("Clear filters")
                .on_click(on_settings_click(weak, [](DesktopHome& h, HomeContext& hcx) { clear_shared_filters(h, hcx); }))));
}

// The four setters are thin named functions because the choice rows take a plain function for each
// field. The member pointer selects the field, and set_chart_default does the rest.
void set_chart_bucket(DesktopHome& home, ChartBucket value, HomeContext& cx) {
    set_chart_default(home, &DesktopSettings::bucket, value, cx);
}
void set_chart_range(DesktopHome& home, TimeRange value, HomeContext& cx) {
    set_chart_default(home, &DesktopSettings::range, value, cx);
}
void set_metric_aggregate(DesktopHome& home, MetricAggregate value, HomeContext& cx) {
    set_chart_default(home, &DesktopSettings::metric_aggregate, value, cx);
}
void set_chart_group_by(DesktopHome& home, ChartGroupBy value, HomeContext& cx) {
    set_chart_default(home, &DesktopSettings::chart_group_by, value, cx);
}

// Empties the six selection lists in memory, then saves, then asks for new data. The refresh kind
// is Shared, not Charts as for a chart default, since the library and map views use these
// selections too.
void clear_shared_filters(DesktopHome& home, HomeContext& cx) {
    DesktopSettings& s = home.settings;
    s.selected_event_types.clear();
    s.selected_metric_names.clear();
    s.selected_drone_names.clear();
    s.selected_vtx_types.clear();
    s.selected_object_keys.clear();
    s.selected_location_keys.clear();
    // Saving once after all the lists are empty means one write and one refresh cover the whole
    // reset.
    home.save_desktop_settings();
    home.request_data_refresh(DesktopRefreshKind::Shared, cx);
    cx.notify();
}

}  // namespace orvane::desktop
