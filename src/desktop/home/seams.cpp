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

