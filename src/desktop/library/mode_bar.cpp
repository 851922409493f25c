/*
 * Builds the element tree of the Video Library's header row and holds the functions its buttons
 * run. A click goes through run_on_view, which reaches the main view by a weak handle and calls a
 * plain handler inside an update. The handlers change DesktopHome, some of them also asking for a
 * data refresh, and end with notify. The row keeps no state of its own: the active tab and the two
 * collapsed flags come in as arguments at each render.
 */
#include "desktop/library/mode_bar.hpp"

#include "desktop/home/home.hpp"
#include "desktop/map/library_map.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <cmath>
#include <string>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using widgets::palette_color;

using Handler = void (*)(DesktopHome&, Context<DesktopHome>&);

// The closure captures the weak handle and the function pointer by value, because it runs on a
// later click, long after the render call that made it has returned. A reference to `view` would
// dangle by then.
ClickFn run_on_view(const WeakEntity<DesktopHome>& view, Handler handler) {
    return [view, handler](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [handler](DesktopHome& home, Context<DesktopHome>& cx) { handler(home, cx); });
    };
}

// The selected and unselected looks share size and padding, so switching modes recolours the
// buttons without moving them. The selected button keeps its click handler: clicking the current
// mode runs that handler again, which for the map means another fit.
Element mode_button(std::string_view id, std::string_view label, bool selected, const WeakEntity<DesktopHome>& view,
                    Handler handler) {
    Element button = div()
                         .id(id)
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .h(px(26))
                         .px(px(12))
                         .rounded(rems(0.25f))
                         .text_sm()
                         .font_medium()
                         .whitespace_nowrap()
                         .cursor_pointer()
                         .focusable()
                         .child(std::string(label))
                         .on_click(run_on_view(view, handler));
    if (selected) {
        button.bg(white()).text_color(neutral(900)).shadow(BoxShadow{rgba(0x0000000d), {0, 1}, 2, 0});
    } else {
        button.text_color(neutral(600)).hover([](Element& e) { e.bg(neutral(200)); });
    }
    return button;
}

//! A 32 px square button holding the layout glyph.
Element panel_toggle(std::string_view id, std::uint8_t glyph_mode, bool collapsed, std::string_view tooltip,
                     const WeakEntity<DesktopHome>& view, Handler handler) {
    // The button is rendered to a plain Element first, because the fixed width and the glyph are
    // added to that Element and not through the button builder.
    Element button = widgets::Button(id).tooltip(tooltip).on_click(run_on_view(view, handler)).render();
    button.w(px(32)).child(render_layout_glyph(glyph_mode, collapsed));
    return button;
}

}  // namespace

// At most one mode button is lit; a tab other than Videos, Chart or Map leaves all three
// unselected. The toggle tooltips name what the click will do, not the present state: with
// `list_collapsed` true the text is "Expand video list".
Element render_video_library_mode_bar(HomeTab active, bool list_collapsed, bool filters_collapsed,
                                      const WeakEntity<DesktopHome>& view) {
    Element modes =
        render_card_box(neutral(100), neutral(300))
            .flex_row()
            .items_center()
            .gap(px(2))
            .p(px(2))
            .child(mode_button("video-library-mode-library", "Videos", active == HomeTab::Videos, view,
                               &show_library_videos_mode))
            .child(mode_button("video-library-mode-timeline", "Timeline", active == HomeTab::Chart, view,
                               &show_library_timeline_mode))
            .child(mode_button("video-library-mode-map", "Map", active == HomeTab::Map, view, &show_library_map_mode));

    Element reanalyze = widgets::Button("video-library-reanalyze")
                            .label("Reanalyze")
                            .tooltip("Open Tools for Video Library Bulk Analyze.")
                            .on_click(run_on_view(view, &open_bulk_analyze_from_library))
                            .render();
    // The icon goes in at the front, ahead of the children the button has already rendered;
    // child() would be the wrong call for a leading icon.
    auto& parts = reanalyze.children_mut();
    parts.insert(parts.begin(), render_icon_image("redo-thin.svg", 15));

    Element add_videos = widgets::Button("video-library-add-videos")
                             .label("Add Videos")
                             .custom(build_blue_outline_button_colors())
                             .on_click(run_on_view(view, &open_add_videos_overlay))
                             .render();

    return div()
        .id("video-library-mode-bar")
        .flex_row()
        .items_center()
        .justify_between()
        .w_full()
        .flex_shrink_0()
        .gap(px(12))
        .child(std::move(modes))
        .child(div()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .child(std::move(reanalyze))
                   .child(std::move(add_videos))
                   .child(panel_toggle("video-library-toggle-list-panel", 0, list_collapsed,
                                       list_collapsed ? "Expand video list" : "Collapse video list", view,
                                       &toggle_video_list_panel))
                   .child(panel_toggle("video-library-toggle-filters-panel", 1, filters_collapsed,
                                       filters_collapsed ? "Expand filters" : "Collapse filters", view,
                                       &toggle_filters_panel)));
}

// Of the three mode handlers this is the one that also asks for a selected video, once the tab is
// set.
void show_library_videos_mode(DesktopHome& home, Context<DesktopHome>& cx) {
    home.set_home_tab(HomeTab::Videos);
    home.ensure_video_selected(cx);
    cx.notify();
}

// With a chart series already selected this only switches the tab. With none, it turns
// `selected_runs` on so that the chart has a series to show, and requests the data for it.
void show_library_timeline_mode(DesktopHome& home, Context<DesktopHome>& cx) {
    home.set_home_tab(HomeTab::Chart);
    if (home.no_chart_series_selected()) {
        home.settings.selected_runs = true;
        // Filter options already there means a Charts refresh is enough, and the changed setting
        // is saved at once.
        if (home.filter_options) {
            home.save_desktop_settings();
            home.request_data_refresh(DesktopRefreshKind::Charts, cx);
        } else {
            // Without filter options the whole library is loaded; the settings are saved later.
            home.request_data_refresh(DesktopRefreshKind::Full, cx);
        }
    }
    cx.notify();
}

// The fit runs on every click, also when the map is already the active tab, so a pan or zoom made
// before does not last through it.
void show_library_map_mode(DesktopHome& home, Context<DesktopHome>& cx) {
    home.set_home_tab(HomeTab::Map);
    fit_library_map(home);
    cx.notify();
}

// Each opening starts afresh: the scope returns to SelectedVideo whatever was chosen before, and
// the campaign error and status detail of an earlier run are dropped so that they are not taken
// for news of this one.
void open_bulk_analyze_from_library(DesktopHome& home, Context<DesktopHome>& cx) {
    home.set_home_tab(HomeTab::Analysis);
    home.reanalysis.bulk_analyze_open = true;
    home.reanalysis.reanalyze_scope = ReanalyzeScope::SelectedVideo;
    home.reanalysis.campaign_error.reset();
    home.tools.analysis_status_detail.reset();
    cx.notify();
}

// Moves to the Videos tab as well, so a click from the timeline or the map leaves that page.
void open_add_videos_overlay(DesktopHome& home, Context<DesktopHome>& cx) {
    home.set_home_tab(HomeTab::Videos);
    home.scan.scan_overlay_state = ScanOverlayState::Expanded;
    cx.notify();
}

// Flips the flag in place, so a second click restores the panel. Unlike the timeline handler,
// neither panel toggle saves the settings.
void toggle_video_list_panel(DesktopHome& home, Context<DesktopHome>& cx) {
    home.videos.list_panel_collapsed = !home.videos.list_panel_collapsed;
    cx.notify();
}

void toggle_filters_panel(DesktopHome& home, Context<DesktopHome>& cx) {
    home.filters_panel_collapsed = !home.filters_panel_collapsed;
    cx.notify();
}

// Compares the whole text, so a "▶" followed by a variation selector does not match and comes back
// unchanged. In that last case the result is the caller's own view and lives only as long as the
// text behind `glyph`; the two captions are literals.
std::string_view kind_badge_caption(std::string_view glyph) {
    if (glyph == "\u25B6") return "Video";
    if (glyph == "\u2702") return "Cut";
    return glyph;
}

// Both texts are copied into strings, so the element does not depend on the caller's views. The
// pill may not shrink, which leaves a long title to give way instead.
Element render_kind_badge_title(std::string_view glyph, std::string_view title) {
    return div()
        .flex_row()
        .items_center()
        .gap(px(8))
        .child(div()
                   .flex_shrink_0()
                   .px(px(8))
                   .py(px(1))
                   .rounded_full()
                   .border(1)
                   .border_color(neutral(200))
                   .bg(neutral(50))
                   .text_xs()
                   .font_semibold()
                   .text_color(neutral(500))
                   .child(std::string(kind_badge_caption(glyph))))
        .child(div().text_sm().text_color(neutral(500)).child(std::string(title)));
}

}  // namespace orvane::desktop
