// Steps of the main view's construction and frame whose work belongs to the areas
// that own it: the stores, the view snapshot, the saved cuts, the
// worker drains, the native views and the input handlers. Each does nothing yet; its
// area replaces the body here with its own.
#include "desktop/home/home.hpp"
#include "desktop/home/render/pages.hpp"
#include "desktop/home/render/scan_overlay.hpp"

#include "desktop/home/render/maneuvers_render.hpp"
#include "desktop/home/render/video_timeline.hpp"
#include "desktop/home/render/videos_tab.hpp"
#include "desktop/media_paths.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"


namespace orvane::desktop {








}  // namespace orvane::desktop

namespace orvane::desktop {

//! The add-event card's form comes with the metadata editing; until then its popover is empty.
ui::Element render_timeline_add_event_card(DesktopHome&, ui::WeakEntity<DesktopHome>, ui::Window&, ui::App&) {
    return ui::div().id("videos-timeline-add-event-card-body");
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
