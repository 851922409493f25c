/*
 * Builds each frame of the main window as an element tree. DesktopHome::render first takes in
 * worker results and coordinates the native views, then renders the active page, and only then
 * assembles the root from title bar, page, docked strips and overlays. The state is DesktopHome
 * itself: renderers read it during the frame, while click and action handlers change it later
 * through a weak handle and ask for a redraw. The order within render matters, since each step
 * works on what the earlier ones left in that state.
 */
#include "desktop/home/frame.hpp"
#include "desktop/updates/updates.hpp"

#include "desktop/cuts/cuts_draft_strip.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/tools/detected_names.hpp"

#include "desktop/actions.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/listeners.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/scan/scan_overlay.hpp"
#include "processor/persistence/database.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"

#include <array>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

struct TabButtonSpec {
    std::string_view label;
    HomeTab target;
};

// The order here is the order on screen. Chart and Map have no button of their own, though
// render_active_page draws both. Keep the count in step with the rows: too many rows do not
// compile, while too few leave a value-initialised entry that would show as a button with an empty
// label.
constexpr std::array<TabButtonSpec, 6> kTabBar = {{
    {"Video Library", HomeTab::Videos},
    {"Maneuvers", HomeTab::Achievements},
    {"Cuts", HomeTab::Cuts},
    {"Tools", HomeTab::Analysis},
    {"Settings", HomeTab::Settings},
    {"Help", HomeTab::Help},
}};

// Shared by render_title_bar and below_title_bar, so the update panel keeps starting exactly where
// the bar ends.
constexpr float kTitleBarHeight = 44;

Element render_tab_bar(HomeTab active, const WeakEntity<DesktopHome>& home) {
    // Height 32 less 2 of padding above and below leaves the 28 a button needs. At full width, six
    // buttons of 112, five gaps of 4 and 4 of padding at each end make 700 px.
    Element bar = div().flex_row().h(px(32)).py(px(2)).px(px(4)).gap(px(4)).items_center().rounded_full().bg(neutral(100));
    for (const auto& tab : kTabBar) {
        bar.child(render_home_tab_button(kHomeTabButtonId, tab.label, tab.target, active, home));
    }
    return bar;
}

Element render_title_bar(HomeTab active, const WeakEntity<DesktopHome>& home, std::vector<Element> indicators) {
    return div()
        .flex_row()
        .w_full()
        .h(px(kTitleBarHeight))
        .flex_shrink_0()
        .bg(white())
        .border_b(1)
        .border_color(neutral(200))
        .items_center()
        .justify_between()
        .pr(px(12))
        // Room for the window buttons of the title row, given up first in a narrow window.
        .child(div().flex_basis(px(72)).min_w(px(0)).flex_shrink(8))
        .child(render_tab_bar(active, home))
        // The update and offline indicators sit at the right end, never narrower than they are.
        .child(div().flex_basis(px(136)).flex_row().items_center().justify_end().gap(rems(0.5f)).children(
            std::move(indicators)));
}

Element render_active_page(DesktopHome& home, Window& window, HomeContext& cx) {
    const float width = window.viewport().width;
    // Without a default case, a compiler can warn when a new HomeTab value is not handled here.
    switch (home.active_tab) {
        case HomeTab::Chart: return render_library_timeline(home, window, cx, width);
        case HomeTab::Map: return render_library_map_mode(home, window, cx);
        case HomeTab::Videos: return render_videos_tab(home, window, cx);
        case HomeTab::Achievements: return render_achievements_tab(home, window, cx);
        case HomeTab::Cuts: return render_saved_cuts_tab(home, window, cx);
        case HomeTab::Analysis: return render_analysis_tab(home, window, cx);
        case HomeTab::Settings: {
            // The About block goes above the settings.
            const SettingsPageLocations locations{
                utf8_lossy(home.env_path.string()), utf8_lossy(home.settings_path.string()),
                utf8_lossy(processor::persistence::database_location_for_log(home.database.url)),
                utf8_lossy(home.artifact_root.string()), utf8_lossy(home.log_path.string())};
            // The paths are turned into display text again on each frame that shows this tab. The
            // database location goes through database_location_for_log instead of being passed on
            // as the raw URL.
            return render_settings_tab(home, window, cx, locations);
        }
        case HomeTab::Help: return render_help_tab(home, window, cx, width);
    }
    // Reached only for a value outside the cases above; the page is then an empty column that
    // still fills its place.
    return page_column();
}

//! A container over the window below the title bar, for the update panel.
Element below_title_bar(Element content) {
    return div().absolute().top(px(kTitleBarHeight)).right(px(0)).bottom(px(0)).left(px(0)).child(std::move(content));
}

//! A container over the whole window, for the dialogs' modal layers: they dim the title bar
//! too and place their panels below it.
Element over_window(Element content) { return div().absolute().inset(px(0)).child(std::move(content)); }

}  // namespace

ui::Size page_viewport(const DesktopHome& home, const Window& window) {
    const Bounds viewport = window.viewport();
    // The scan part is the same value render gives its dock spacer, so the room computed here
    // follows what is really reserved. The title bar's height is not subtracted.
    const float docked =
        cuts_draft_strip_height(home.cuts.cut_draft, viewport.height) + scan_overlay_dock_height(home);
    // Docked parts taller than the window give 0, not a negative height: 300 less 340 becomes 0.
    return {viewport.width, std::max(viewport.height - docked, 0.0f)};
}

// The zero minimum height lets the column shrink below its content's height, so a long page does
// not push the docked strips out of the window.
Element page_column() { return div().flex_col().flex_1().min_h(px(0)).w_full(); }

Element render_home_tab_button(std::string_view id_base, std::string_view label, HomeTab target, HomeTab active,
                               WeakEntity<DesktopHome> home) {
    // Slots are compared, not tabs, so a button can also light up for another tab that shares its
    // target's slot.
    const bool is_active = home_tab_slot(active) == home_tab_slot(target);
    // The id comes from the target's enum value, so two buttons with the same base and target
    // would share an id.
    Element button = div()
                         .id(element_id(id_base, static_cast<uint64_t>(target)))
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .h(px(28))
                         // 112 px wide while the window has room; down to the label in a narrow one.
                         .flex_basis(px(112))
                         .px(px(14))
                         .rounded_full()
                         .text_sm()
                         .font_medium()
                         .whitespace_nowrap()
                         .cursor_pointer()
                         .focusable()
                         .child(std::string(label))
                         .on_click(on_home_tab_click(home, target));
    if (is_active) {
        button.bg(white()).shadow(BoxShadow{rgba(0x0000000d), {0, 1}, 2, 0}).text_color(neutral(900));
    } else {
        button.bg(transparent_black()).text_color(neutral(700)).hover([](Element& e) { e.bg(neutral(50)); });
    }
    return button;
}

Element DesktopHome::render(Window& window, HomeContext& cx) {
    // Housekeeping, in this order, before anything is laid out.
    run_overdue_update_check(*this, cx);
    poll_worker_results(window, cx);
    // Only the Map tab sizes the preview area here, from the room left above the docked parts and
    // before the native views are coordinated.
    if (active_tab == HomeTab::Map) {
        const Size room = page_viewport(*this, window);
        preview_area_size(room.width, room.height);
    }
    coordinate_native_views_before_layout(window, cx);
    schedule_next_frame_poll(window, cx);
    // Despite its name, this runs before the page's elements are built below, so it cannot rely on
    // anything this frame's rendering produces.
    coordinate_native_views_after_layout(window, cx);

    Element page = render_active_page(*this, window, cx);

    // The handlers stored in the tree run after render has returned, so they hold this weak handle
    // and reach the view through its update.
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // The root is positioned relative so that the absolute containers of over_window and
    // below_title_bar are measured from it.
    Element root = div()
                       .id("home-root")
                       .relative()
                       .size_full()
                       .flex_col()
                       .bg(white())
                       .text_color(neutral(900))
                       // The table page's root takes the focus itself, to hear its keys first.
                       .when(active_tab != HomeTab::Videos, [this](Element& e) { e.track_focus(focus_handle); })
                       .on_action<RefreshData>([weak](const RefreshData&, EventContext& ecx) {
                           weak.update(ecx.app(), [](DesktopHome& h, HomeContext& hcx) {
                               // With no chart series selected, the runs series is switched on
                               // before the refresh is requested. This handler does not itself
                               // save the change to the settings file.
                               if (h.no_chart_series_selected()) h.settings.selected_runs = true;
                               h.request_data_refresh(DesktopRefreshKind::Full, hcx);
                               hcx.notify();
                           });
                       })
                       .on_action<CheckForUpdates>(
                           [weak](const CheckForUpdates&, EventContext& ecx) { on_check_for_updates(weak, ecx.app()); })
                       .on_key_down(on_space_key_down(weak))
                       .on_action<DismissOverlays>([weak](const DismissOverlays&, EventContext& ecx) {
                           weak.update(ecx.app(), [](DesktopHome& h, HomeContext& hcx) {
                               // A redraw is requested only if something was closed.
                               if (h.dismiss_overlays()) hcx.notify();
                           });
                       })
                       .child(render_title_bar(active_tab, weak, render_title_bar_indicators(*this, window, cx)))
                       .child(std::move(page));
    if (auto strip = render_cuts_draft_strip(*this, window, cx)) root.child(std::move(*strip));
    if (const float dock = scan_overlay_dock_height(*this); dock > 0) {
        // An empty spacer in the column that keeps the page clear of the collapsed scan overlay;
        // render_scan_overlay supplies the overlay itself.
        root.child(div().id("scan-overlay-dock").w_full().h(px(dock)).flex_shrink_0());
    }
    if (auto overlay = render_scan_overlay(*this, window, cx)) root.child(std::move(*overlay));
    if (auto modals = render_video_details_modals(*this, window, cx)) root.child(over_window(std::move(*modals)));
    // The details are rendered on the Tools page only, so they leave the screen on a tab switch
    // even if their state is still set.
    if (active_tab == HomeTab::Analysis) {
        if (auto details = render_detected_name_details(*this, window, cx)) root.child(over_window(std::move(*details)));
    }
    if (auto panel = render_update_details_panel(*this, window, cx)) root.child(below_title_bar(std::move(*panel)));
    // The sources this frame's rows and cards asked about; offline, no source file is touched.
    // A wake is made only for a worker that starts: made and dropped, it would ask for a frame.
    if (!offline_mode && source_check.unavailable_sources.lookups_waiting()) {
        // This stays after all the rendering above, so that lookups noted while this frame was
        // built start now and do not wait for another frame.
        source_check.unavailable_sources.start_noted_lookups(settings.scan_path_network_volume, worker_wakes.wake());
    }
    return root;
}

}  // namespace orvane::desktop
