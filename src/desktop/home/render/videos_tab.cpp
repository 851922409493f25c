/*
 * Gives the videos tab an empty page column, reading no view state.
 */
#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

ui::Element render_videos_tab(DesktopHome&, ui::Window&, HomeContext&) { return page_column(); }

}  // namespace orvane::desktop
