// Steps of the main view's construction and frame whose work belongs to the areas
// that own it: the stores, the view snapshot, the saved cuts, the
// worker drains, the native views and the input handlers. Each does nothing yet; its
// area replaces the body here with its own.
#include "desktop/home/home.hpp"
#include "desktop/home/render/pages.hpp"

#include "desktop/home/render/maneuvers_render.hpp"
#include "desktop/home/render/videos_tab.hpp"
#include "desktop/media_paths.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"


namespace orvane::desktop {





void DesktopHome::coordinate_native_views_before_layout(ui::Window&, ui::Context<DesktopHome>&) {}
void DesktopHome::coordinate_native_views_after_layout(ui::Window&, ui::Context<DesktopHome>&) {}

bool DesktopHome::start_event_replay(std::size_t, TimelineScrollAlign, ui::Window&, ui::Context<DesktopHome>&) {
    return false;
}
void DesktopHome::advance_maneuver_replay(ui::Window&, ui::Context<DesktopHome>&) {}
//! No maneuver event is replayed yet.
bool DesktopHome::focus_maneuver_event(std::size_t, std::uint8_t, ui::Window&, ui::Context<DesktopHome>&) {
    return false;
}
//! No preview page shows a playable source yet.
bool DesktopHome::native_preview_may_show(const ui::Window&) const { return false; }

//! The scan form applies its chooser's answer; until it comes, nothing.
void DesktopHome::choose_scan_path(platform::PathPromptReply, ui::Context<DesktopHome>&) {}

}  // namespace orvane::desktop

namespace orvane::desktop {

ui::Element render_videos_lower_area(DesktopHome&, ui::Window&, ui::Context<DesktopHome>&, const VideosPageLayout&) {
    return ui::div().id("videos-lower-area").w_full().flex_1().min_h(ui::px(0));
}



}  // namespace orvane::desktop

#include "desktop/home/render/video_details_info.hpp"
#include "desktop/home/render/video_details_modals.hpp"

namespace orvane::desktop {


//! The metadata popover comes with its editor; until then its trigger only shows the value.
ui::Element render_video_metadata_popover(DesktopHome&, ui::Window&, HomeContext&,
                                          const MetadataPopoverTrigger& trigger) {
    return ui::div()
        .id(trigger.key + "-trigger")
        .w_full()
        .px(ui::px(8))
        .py(ui::px(2))
        .rounded(ui::rems(0.25f))
        .border(1)
        .border_color(widgets::palette_color("neutral", 300))
        .bg(ui::white())
        .text_sm()
        .truncate()
        .child(trigger.label);
}

}  // namespace orvane::desktop

namespace orvane::desktop {

//! The event's metadata popover is not drawn yet.
ui::Element render_maneuver_event_menu(const core::achievements::AchievementEventRow&, const std::string&) {
    return ui::div();
}

}  // namespace orvane::desktop
