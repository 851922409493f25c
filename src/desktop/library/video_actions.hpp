// The selected video's actions in the Video Library side panel: Focus, Open and Details, and
// the "⋮" menu with Open Folder, Reanalyze and Remove. The handlers run on the UI thread inside
// an update of the main view; opening a file or folder runs xdg-open on the toolkit's
// background executor and the removal runs on a worker thread, each result applied in one
// update of the view.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "widgets/button.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! Popover id of the actions menu.
inline constexpr std::string_view kVideoActionsMenuId = "videos-action-more-menu";

//! None when `path` names a library video (".mp4", ".avi" or ".ts" in any case), else
//! "Refusing to open a file that is not a video: {path}".
[[nodiscard]] std::optional<std::string> refuse_non_video_path(std::string_view path);

//! Collapses the list and the filters panel, gives the preview 0.8 of the side panel, ends a
//! split drag and collapses an expanded scan overlay; redraws only when something changed.
void focus_selected_video(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! Opens the file in the desktop's default application; clears the source error at once and
//! shows the command's failure (or clears the message line) when it ends.
void open_selected_video_file(DesktopHome& home, const std::optional<std::string>& path, ui::Context<DesktopHome>& cx);
//! Shows the file selected in the file manager, else opens its folder.
void reveal_video_in_folder(DesktopHome& home, const std::optional<std::string>& path, ui::Context<DesktopHome>& cx);
//! Opens the Details dialog while a video is selected.
void open_details_modal(DesktopHome& home, ui::Context<DesktopHome>& cx);
//! The menu popover's open-state change; redraws when the open set changed.
void set_video_actions_menu_open(DesktopHome& home, bool open, ui::Context<DesktopHome>& cx);
//! Removes the video from the library index on a worker after its guards; a second click
//! while one removal runs is ignored.
void remove_video_from_library(DesktopHome& home, const std::optional<std::string>& video_id,
                               ui::Context<DesktopHome>& cx);
//! The per-frame drain of the removal worker: applies its one result.
void drain_video_removal_results(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! The menu's three entries: Open Folder, Reanalyze and Remove.
[[nodiscard]] ui::Element render_video_actions_menu(const std::optional<std::string>& path,
                                                    const std::optional<std::string>& video_id,
                                                    const ui::WeakEntity<DesktopHome>& view,
                                                    const widgets::ButtonColors& neutral_colors,
                                                    const widgets::ButtonColors& red_colors, bool details_present,
                                                    bool reanalysis_running, bool removal_running);

//! The row of actions: Focus, Open, Details and the menu trigger with its popover. Open and Open
//! Folder get the loaded details' file path, Remove the selected video id.
[[nodiscard]] ui::Element render_video_actions(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
