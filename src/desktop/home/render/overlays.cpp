// The overlays above the page: the scan activity overlay and the video modals. Each is
// drawn by its own area once it has something to show; none does yet. The update details
// panel is in update_panel.cpp, the cuts draft strip in cuts_draft_strip.cpp.
#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"
#include "desktop/home/render/reanalyze_modal.hpp"

namespace orvane::desktop {

std::optional<ui::Element> render_scan_overlay(DesktopHome&, ui::Window&, HomeContext&) { return std::nullopt; }
std::optional<ui::Element> render_video_details_modals(DesktopHome& home, ui::Window& window, HomeContext& cx) {
    // The reanalysis dialog comes first; the details, map and larger-preview dialogs join here.
    if (home.reanalyze_modal_open) return render_reanalyze_modal(home, window, cx);
    return std::nullopt;
}

}  // namespace orvane::desktop
