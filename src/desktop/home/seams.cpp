// Steps of the main view's construction and frame whose work belongs to the areas
// that own it: the stores, the view snapshot, the saved cuts, the
// worker drains, the native views and the input handlers. Each does nothing yet; its
// area replaces the body here with its own.
#include "desktop/home/home.hpp"
#include "desktop/home/render/pages.hpp"

#include "desktop/home/render/maneuvers_render.hpp"
#include "desktop/home/render/video_timeline.hpp"
#include "desktop/home/render/videos_tab.hpp"
#include "desktop/media_paths.hpp"
#include "ui/window.hpp"


namespace orvane::desktop {


void DesktopHome::reset_location_editor() {}
void DesktopHome::load_location_editor(const std::optional<core::service::locations::EffectiveVideoLocation>&) {}



void DesktopHome::coordinate_native_views_before_layout(ui::Window&, ui::Context<DesktopHome>&) {}
void DesktopHome::coordinate_native_views_after_layout(ui::Window&, ui::Context<DesktopHome>&) {}

//! No campaign can be started yet, so neither is reached.
void DesktopHome::advance_reanalyze_campaign(ui::Context<DesktopHome>&) {}
void DesktopHome::reanalyze_campaign_summary(bool) {}
void DesktopHome::start_drone_group_job(DroneGroupSaveJob, ui::Context<DesktopHome>&) {}
//! No preview page shows a playable source yet.
bool DesktopHome::native_preview_may_show(const ui::Window&) const { return false; }

//! The drone group jobs come with the Tools page; until then none can run.
DroneGroupReply run_drone_group_job(const DroneGroupRequest&, const core::DatabaseLocation&) {
    return fail("Drone name groups cannot be changed in this version.");
}
//! The scan form and the cuts export apply their chooser's answer; until they come, nothing.
void DesktopHome::choose_scan_path(platform::PathPromptReply, ui::Context<DesktopHome>&) {}
void DesktopHome::choose_export_folder(platform::PathPromptReply, ui::Context<DesktopHome>&) {}

}  // namespace orvane::desktop

namespace orvane::desktop {

//! The add-event card's form comes with the metadata editing; until then its popover is empty.
ui::Element render_timeline_add_event_card(DesktopHome&, ui::WeakEntity<DesktopHome>, ui::Window&, ui::App&) {
    return ui::div().id("videos-timeline-add-event-card-body");
}



}  // namespace orvane::desktop

namespace orvane::desktop {

//! The event's metadata popover is not drawn yet.
ui::Element render_maneuver_event_menu(const core::achievements::AchievementEventRow&, const std::string&) {
    return ui::div();
}

}  // namespace orvane::desktop
