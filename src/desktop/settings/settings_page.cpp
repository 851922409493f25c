// The Settings page frame below the About block: the section list, the panel of the active
// section, and the Timeline, Location and Storage sections with their handlers.
#include "desktop/settings/settings_page.hpp"

#include "desktop/event_dedupe.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/library/selected_video_store.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/list.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <limits>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Lays out the Settings page and handles its Timeline, Location and Storage sections. One field,
// `settings_section`, decides the highlighted button, the panel title and the panel body, so
// choosing a section means writing that field and asking for a redraw. Counter rows precompute
// their two target values with the saturating step functions and pass them to a setter on click.
// The setters skip unchanged values, store and save, and then repair or reload whatever depends on
// the setting before the page is redrawn.
constexpr std::uint32_t kMaxSeekLead = 30;
constexpr std::uint32_t kMaxEventDedupe = 60;
// 1440 minutes is 24 hours. The limit is used twice, for the counter's upper end and inside the
// setter, so both stay in step through this constant.
constexpr std::uint32_t kMaxContinuityMinutes = 1440;

using CounterSetter = void (*)(DesktopHome&, std::uint32_t, HomeContext&);

//! A counter between 0 and `max` whose buttons run `setter` with the step from `shown`.
Element bounded_counter(const WeakEntity<DesktopHome>& home, std::string_view row_label, std::uint32_t shown,
                        std::uint32_t max, std::string_view unit, CounterSetter setter) {
    // Evaluated while the row is built, so the reference captures do not outlive it; the returned
    // handler keeps its own copies of `setter` and `value`.
    const auto step = [&](std::uint32_t value) {
        return on_settings_click(home, [setter, value](DesktopHome& h, HomeContext& cx) { setter(h, value, cx); });
    };
    // The two flags mark the ends of the range. The upper one uses >= because a stored value can
    // exceed `max`, for example 45 with a limit of 30.
    return settings_counter({row_label, std::to_string(shown) + std::string(unit), shown == 0, shown >= max,
                             step(settings_counter_decrement(shown, max)), step(settings_counter_increment(shown, max))});
}

Element section_body(DesktopHome& home, const SettingsPageLocations& locations, Window& window, HomeContext& cx) {
    // There is no default case, so a compiler that checks enum switches can point out a section
    // added without a body.
    switch (home.settings_page.settings_section) {
        case SettingsSection::Providers: return render_provider_settings(home, window, cx);
        case SettingsSection::Scan: return render_scan_defaults_settings(home, cx);
        case SettingsSection::Timeline: return render_timeline_settings(home, cx);
        case SettingsSection::Location: return render_location_settings(home, cx);
        case SettingsSection::Maneuvers: return render_replay_settings(home, cx);
        case SettingsSection::ChartsAndFilters: return render_chart_defaults_settings(home, cx);
        case SettingsSection::System: return render_power_settings(home, cx);
        case SettingsSection::Storage: return render_storage_settings(locations, window, cx);
    }
    // Reached only if the field holds a value outside the cases above; the panel then shows its
    // title over an empty stack.
    return settings_section_stack();
}

}  // namespace

// Zero is tested before subtracting, since 0 - 1 would wrap in unsigned arithmetic. The result is
// also capped, so an oversized value returns to the range in one step: shown 45 with max 30 gives
// 30, not 44.
std::uint32_t settings_counter_decrement(std::uint32_t shown, std::uint32_t max) {
    return std::min(shown == 0 ? 0u : shown - 1, max);
}

std::uint32_t settings_counter_increment(std::uint32_t shown, std::uint32_t max) {
    // The sum is done in 64 bits so the largest 32-bit value does not wrap to 0; it goes to one
    // more and is then cut to `max`. The cast back cannot lose anything, because the result is at
    // most `max`.
    const std::uint64_t next = static_cast<std::uint64_t>(shown) + 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(next, max));
}

// `index` serves only to form the element id and has to differ between buttons; the click uses the
// captured `section`, not the index.
Element render_settings_section_button(SettingsSection section, std::size_t index, bool active,
                                       WeakEntity<DesktopHome> home) {
    return widgets::Button(element_id("settings-section", index))
        .label(settings_section_label(section))
        .outline()
        .selected(active)
        .on_click(on_settings_click(std::move(home), [section](DesktopHome& h, HomeContext& cx) {
            select_settings_section(h, section, cx);
        }))
        .render()
        .w_full()
        .justify_start();
}

Element render_settings_tab(DesktopHome& home, Window& window, HomeContext& cx, const SettingsPageLocations& locations) {
    // Leaves 24 pixels on either side until the page reaches 1280. A 1000 pixel window gives width
    // 952, and a 1400 pixel one gives 1280 with 60 on either side. The lower bound keeps the width
    // from going negative in a window narrower than 48.
    const float width = std::clamp(window.viewport().width - 48, 0.0f, 1280.0f);
    const WeakEntity<DesktopHome> weak = cx.weak_entity();

    Element list = div().flex_col().w(px(180)).flex_shrink_0().gap(rems(0.25f));
    for (std::size_t i = 0; i < kSettingsSections.size(); ++i) {
        // Buttons follow the order of kSettingsSections, so reordering that array reorders the
        // list and also shifts the element ids, which are built from `i`.
        const SettingsSection section = kSettingsSections[i];
        list.child(render_settings_section_button(section, i, section == home.settings_page.settings_section, weak));
    }
    Element panel = render_card_box(white())
                        .id("settings-section-panel")
                        .flex_col()
                        .flex_1()
                        .min_w(px(0))
                        .p(rems(1))
                        .gap(rems(0.75f))
                        .child(render_section_title(settings_section_label(home.settings_page.settings_section)))
                        .child(section_body(home, locations, window, cx));
    Element frame = div()
                        .flex_row()
                        .w_full()
                        .min_w(px(0))
                        .items_start()
                        .gap(rems(0.75f))
                        .pt(rems(0.75f))
                        .child(std::move(list))
                        .child(std::move(panel));

    // Centred in the window, not in the list: the list gives up a gutter on its right to the
    // scroll bar only while its content overflows, and the page keeps its box either way (the
    // bar then lies in the right margin).
    std::vector<Element> rows;
    // The whole page is a single row of the scroll list, so the About block, the section list and
    // the panel scroll together.
    rows.push_back(div()
                       .w_full()
                       .flex_row()
                       .pl(px((window.viewport().width - width) / 2))
                       .pt(rems(1.5f))
                       .pb(rems(1.5f))
                       .child(div()
                                  .flex_col()
                                  .flex_shrink_0()
                                  .w(px(width))
                                  .child(render_settings_about_block(home, window, cx))
                                  .child(std::move(frame))));
    return page_column().child(widgets::scroll_list(window, "settings-page-scroll", std::move(rows)).w_full().flex_1());
}

// The chosen section is page state kept outside `home.settings`, so nothing is saved here.
void select_settings_section(DesktopHome& home, SettingsSection section, HomeContext& cx) {
    home.settings_page.settings_section = section;
    cx.notify();
}

// Timeline ------------------------------------------------------------------------------

Element render_timeline_settings(const DesktopHome& home, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    return settings_section_stack()
        .child(settings_row(settings_row_label("Seek lead"),
                            bounded_counter(weak, "Seek lead", s.timeline_seek_lead_seconds, kMaxSeekLead, "s",
                                            &set_timeline_seek_lead_seconds),
                            {"Seconds to seek before a selected timeline event starts."}))
        .child(settings_row(settings_row_label("Event dedupe"),
                            bounded_counter(weak, "Event dedupe", s.timeline_event_dedupe_window_seconds,
                                            kMaxEventDedupe, "s", &set_timeline_event_dedupe_window_seconds),
                            {"Hide repeated events of the same type inside this time window."}));
}

// Does not cap `seconds`; the counter that calls it supplies values from 0 to 30. An equal value
// returns before the save, so no write or redraw follows.
void set_timeline_seek_lead_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    if (seconds == home.settings.timeline_seek_lead_seconds) return;
    home.settings.timeline_seek_lead_seconds = seconds;
    home.save_desktop_settings();
    cx.notify();
}

void set_timeline_event_dedupe_window_seconds(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    if (seconds == home.settings.timeline_event_dedupe_window_seconds) return;
    home.settings.timeline_event_dedupe_window_seconds = seconds;
    // Only the number of remaining events is needed here; the deduplicated result itself is not
    // kept. The new window must be used for this count, because the focus is a position among the
    // events that remain visible.
    const std::size_t visible = dedupe_timeline_events_in_window(home.timeline_events, seconds).size();
    // With nothing visible there is no valid focus, and `visible - 1` would wrap, so this case is
    // handled before the clamp.
    if (visible == 0) {
        home.timeline_focus.reset();
    } else if (home.timeline_focus) {
        // With 9 events left, a focus of 12 moves to 8, the last one, while a focus of 3 keeps its
        // number.
        home.timeline_focus = std::min(*home.timeline_focus, visible - 1);
    }
    home.save_desktop_settings();
    cx.notify();
}

// Location ------------------------------------------------------------------------------

Element render_location_settings(const DesktopHome& home, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    // Copied for the click handler below. The toggle built from it is locked while a scan runs;
    // the Continuity counter has no such lock.
    const bool matching = s.scan_automatic_location_matching;
    // Adapts the setter to CounterSetter: it returns a bool, so its address does not fit the void
    // signature. The lambda captures nothing, which is what allows it to convert to a plain
    // function pointer.
    const auto continuity = [](DesktopHome& h, std::uint32_t minutes, HomeContext& hcx) {
        // The setter leaves the redraw to its caller and reports through its result whether one is
        // needed.
        if (set_location_continuity_window_minutes(h, minutes, hcx)) hcx.notify();
    };
    return settings_section_stack()
        .child(settings_row(settings_row_label("Continuity"),
                            bounded_counter(weak, "Continuity", s.location_continuity_window_minutes,
                                            kMaxContinuityMinutes, "min", continuity),
                            {"Adjacent videos within this capture-time gap inherit explicit saved map markers."}))
        .child(settings_row(
            settings_row_label("Visual match"),
            settings_check_toggle("Suggest from anchors", matching, home.scan.scan_running,
                                  on_settings_click(weak,
                                                    [matching](DesktopHome& h, HomeContext& hcx) {
                                                        // Hands over the state drawn at build time, which
                                                        // the handler inverts.
                                                        toggle_automatic_location_matching(h, matching, hcx);
                                                    })),
            {"Use trusted marked-location frames to suggest locations for newly analyzed videos.",
             "Suggestions use Gemini frame embeddings and verification, then wait for review before saving."}));
}

bool set_location_continuity_window_minutes(DesktopHome& home, std::uint32_t minutes, HomeContext& cx) {
    // Capped before the comparison, so a request for 2000 while 1440 is stored counts as unchanged
    // and triggers no save or reload.
    minutes = std::min(minutes, kMaxContinuityMinutes);
    if (minutes == home.settings.location_continuity_window_minutes) return false;
    home.settings.location_continuity_window_minutes = minutes;
    home.save_desktop_settings();
    // The store handle may be unset, in which case there is nothing to clear. Clearing comes
    // before the load below, so it cannot discard what that load puts into the store.
    if (home.selected_video_store) {
        home.selected_video_store.update(cx.app(), [](SelectedVideoDataStore& store, Context<SelectedVideoDataStore>& scx) {
            store.clear(scx);
        });
    }
    // Runs after the new gap is in the settings; loading any earlier would still see the old one.
    home.load_selected_video_data(cx);
    home.request_data_refresh(DesktopRefreshKind::Shared, cx);
    return true;
}

// Has no check for an unchanged value, unlike the counter setters: each call saves and redraws,
// and repeating it with the same `shown` stores the same result.
void toggle_automatic_location_matching(DesktopHome& home, bool shown, HomeContext& cx) {
    home.settings.scan_automatic_location_matching = !shown;
    home.save_desktop_settings();
    cx.notify();
}

// Storage -------------------------------------------------------------------------------

Element render_storage_settings(const SettingsPageLocations& locations, Window& window, HomeContext& cx) {
    // This section takes no DesktopHome, because its rows come entirely from `locations` and it
    // has no handler that changes a setting. Each row passes its own id, which must stay distinct
    // from the others.
    App& app = cx.app();
    return settings_section_stack()
        .child(settings_path_row("Env", locations.env_file, "settings-master-path-env", window, app))
        .child(settings_path_row("Settings", locations.settings_file, "settings-master-path-settings", window, app))
        .child(settings_path_row("DB", locations.database, "settings-master-path-db", window, app))
        .child(settings_path_row("Artifacts", locations.artifact_root, "settings-master-path-artifacts", window, app))
        .child(settings_path_row("Logs", locations.log_file, "settings-master-path-logs", window, app));
}

}  // namespace orvane::desktop
