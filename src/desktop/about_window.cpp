/*
 * Builds the About window's contents, a few fixed texts and a Close button, and opens them in a
 * window of their own. The view holds no state: each opening creates a new entity for it, and the
 * window's root function updates that entity to get its elements from render.
 */
#include "desktop/about_window.hpp"

#include "desktop/app.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {

ui::Element AboutWindow::render(ui::Window&, ui::Context<AboutWindow>&) {
    using namespace orvane::ui;
    const auto neutral = [](int shade) { return widgets::palette_color("neutral", shade); };
    return div()
        .id("about-root")
        .size_full()
        .flex_col()
        .p(rems(1))
        .gap(rems(0.75f))
        .bg(neutral(50))
        .text_color(neutral(900))
        .child(div().text_lg().font_bold().child("Orvane"))
        .child(div().text_sm().child("Local-first FPV replay, timeline, and maneuver analytics explorer."))
        .child(div().text_sm().text_color(neutral(600)).child("Version " + std::string(kAppVersion)))
        .child(div().w_full().flex_row().justify_end().child(
            widgets::Button("about-close").label("Close").on_click([](const ClickEvent&, EventContext& ecx) {
                // The click's own context names the window, so with several About windows open
                // only the clicked one closes.
                ecx.app().close_window(ecx.window());
            })));
}

void open_about_window(ui::App& app, const DesktopPlatform& platform) {
    ui::WindowOptions options;
    options.title = "About Orvane";
    options.size = {420, 220};
    options.centered = true;
    options.app_id = std::string(kAppIdentifier);
    // The root function captures this handle by value, because it is called after this function's
    // locals are gone.
    auto view = app.new_entity<AboutWindow>([](ui::Context<AboutWindow>&) { return AboutWindow{}; });
    // A window that cannot be created is not reported.
    (void)platform.open_window(options, [view](ui::Window& window, ui::App& a) {
        return view.update(a, [&](AboutWindow& about, ui::Context<AboutWindow>& cx) { return about.render(window, cx); });
    });
}

}  // namespace orvane::desktop
