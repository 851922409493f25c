// The capture details window of a detected drone name: the newest videos that carry it, with a
// preview of the newest one.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "desktop/media_paths.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <optional>
#include <string>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct ToolsState;

//! The first line of an example: the playable file's name, else the stored file name.
[[nodiscard]] std::string capture_example_file_name(const core::filter_canonicalization::RawDroneExample& example);
//! "{VTX type or "VTX unknown"} - {key frame time or "no keyframe time"}".
[[nodiscard]] std::string capture_example_detail_line(const core::filter_canonicalization::RawDroneExample& example);
[[nodiscard]] ui::Element render_capture_example_row(const core::filter_canonicalization::RawDroneExample& example);

//! The panel's height clamp(h - 180, 680, 900) and its preview's clamp(panel - 260, 420, 640).
[[nodiscard]] float detected_details_panel_height(float window_height);
[[nodiscard]] float detected_details_preview_height(float panel_height);

//! The dimmed layer with the window while a detected name's details are open; none otherwise.
[[nodiscard]] std::optional<ui::Element> render_detected_name_details(DesktopHome& home, ui::Window& window,
                                                                      ui::Context<DesktopHome>& cx);

//! Opens the capture details of a detected name and looks its examples up in the
//! background; the same name again closes them.
void show_detected_name_details(DesktopHome& home, const std::string& raw_name, ui::Context<DesktopHome>& cx);
void close_detected_name_details(ToolsState& tools, ui::Context<DesktopHome>& cx);
//! The playable file of the Tools page's first capture example while the examples are open.
[[nodiscard]] std::optional<PreviewSource> tools_preview_source(const ToolsState& tools);

}  // namespace orvane::desktop
