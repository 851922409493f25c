// The overlays above the page: the cuts draft strip, the scan activity overlay and the
// video modals. Each is drawn by its own area once it has something to show; none does
// yet. The update details panel is in update_panel.cpp.
#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

std::optional<ui::Element> render_cuts_draft_strip(DesktopHome&, ui::Window&, HomeContext&) { return std::nullopt; }
std::optional<ui::Element> render_scan_overlay(DesktopHome&, ui::Window&, HomeContext&) { return std::nullopt; }

}  // namespace orvane::desktop
