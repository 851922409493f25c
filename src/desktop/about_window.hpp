// The About window: the product's name, what it is and the running version, with a
// button that closes it. Independent of the main window; each AboutApp opens a new one.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct AboutWindow {
    [[nodiscard]] ui::Element render(ui::Window& window, ui::Context<AboutWindow>& cx);
};

}  // namespace orvane::desktop
