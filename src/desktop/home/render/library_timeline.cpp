#include "desktop/home/render/pages.hpp"

#include "desktop/home/home.hpp"

namespace orvane::desktop {

ui::Element render_library_timeline(DesktopHome&, ui::Window&, HomeContext&, float) { return page_column(); }

}  // namespace orvane::desktop
