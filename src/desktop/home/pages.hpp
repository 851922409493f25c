// The page renderers of the main window, one file each, and the overlays drawn above
// them. Each takes the view, the window and the view's context and returns one element.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
using HomeContext = ui::Context<DesktopHome>;

//! The five locations the Settings page shows, from the start-up configuration.
struct SettingsPageLocations {
    std::string env_file;
    std::string settings_file;
    std::string database;  //!< a remote location without its user part and query
    std::string artifact_root;
    std::string log_file;
};

//! Shows the Video Library in map mode, centred on the located videos, every popover closed.
void show_library_map_mode(DesktopHome& home, HomeContext& cx);

//! A page filling the room below the title bar, laid out as a column; pages build on it.
[[nodiscard]] ui::Element page_column();

[[nodiscard]] ui::Element render_library_timeline(DesktopHome& home, ui::Window& window, HomeContext& cx,
                                                  float viewport_width);
//! The Video Library in map mode: the mode bar, then the map beside the filters panel.
[[nodiscard]] ui::Element render_library_map_mode(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_videos_tab(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_achievements_tab(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_saved_cuts_tab(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_analysis_tab(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] ui::Element render_settings_tab(DesktopHome& home, ui::Window& window, HomeContext& cx,
                                              const SettingsPageLocations& locations);
[[nodiscard]] ui::Element render_help_tab(DesktopHome& home, ui::Window& window, HomeContext& cx,
                                          float viewport_width);


//! The About block at the top of the Settings page: the product name, the version with the
//! "Check for updates" button, the update-check status and the description.
[[nodiscard]] ui::Element render_settings_about_block(DesktopHome& home, ui::Window& window, HomeContext& cx);

//! What the title bar's right-hand row holds: the update indicator while a newer release is
//! on offer.
[[nodiscard]] std::vector<ui::Element> render_title_bar_indicators(DesktopHome& home, ui::Window& window,
                                                                   HomeContext& cx);

// Drawn above the page when they have something to show.
[[nodiscard]] std::optional<ui::Element> render_cuts_draft_strip(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] std::optional<ui::Element> render_scan_overlay(DesktopHome& home, ui::Window& window, HomeContext& cx);
[[nodiscard]] std::optional<ui::Element> render_video_details_modals(DesktopHome& home, ui::Window& window,
                                                                     HomeContext& cx);
//! The update details panel with its backdrop, while the panel is open and a newer release
//! that is not skipped is on offer.
[[nodiscard]] std::optional<ui::Element> render_update_details_panel(DesktopHome& home, ui::Window& window,
                                                                     HomeContext& cx);

}  // namespace orvane::desktop
