// Runs under xvfb-run: every widget in one real window, captured to PNG files
// ("widget-gallery.png", "widget-gallery-focus.png" with the keyboard focus on the first button,
// then "widget-gallery-modal.png" with a modal and a notification)
// in $ORVANE_GALLERY_DIR or the working folder.
#include "gallery.hpp"
#include "ui/glfw_platform.hpp"
#include "widgets/desktop_assets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <memory>
#include <string>
#include <vector>

// The stb image writer is declared by hand, with C linkage so that the name matches the definition
// linked in from elsewhere.
extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride_in_bytes);

namespace orvane::widgets {
namespace {

using namespace orvane::ui;
using gallery::Gallery;

struct Pixel {
    int r, g, b;
};

// Reads tightly packed rows of four bytes per pixel and drops the fraction of each coordinate. The
// point has to lie inside the image. At a width of 1000, the point (5, 830) starts at byte (830 *
// 1000 + 5) * 4 = 3,320,020.
Pixel pixel_at(const std::vector<uint8_t>& pixels, int width, Point p) {
    const size_t i = (static_cast<size_t>(p.y) * static_cast<size_t>(width) + static_cast<size_t>(p.x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// Has to return void, since ASSERT_NE leaves the function with a plain return. A failed write
// therefore marks the test as failed and ends this helper, while the calling test goes on.
void save_png(const std::vector<uint8_t>& pixels, int width, int height, const std::string& name) {
    const char* dir = std::getenv("ORVANE_GALLERY_DIR");
    const std::filesystem::path path = std::filesystem::path(dir ? dir : ".") / name;
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0) << path;
    std::printf("screenshot: %s\n", std::filesystem::absolute(path).c_str());
}

TEST(WidgetGallery, DrawsEveryWidgetAndAModalOverThePage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    // Set before the first frame, because the paths of icons and logos are looked up through this
    // source.
    app.set_asset_source(std::make_unique<DesktopAssets>());
    Gallery gallery(app);
    WindowOptions options;
    options.title = "Widget gallery";
    options.size = {1000, 840};
    // The callback holds the gallery by reference and runs again for later frames, so each capture
    // shows the fields changed since the one before.
    Window& window = app.open_window(options, [&](Window& w, App& a) { return gallery.render(w, a); });
    (*platform)->run_once(std::chrono::milliseconds(0));
    // The focus is set between two frames, so the capture below shows the search field focused.
    window.focus(gallery.search->focus);
    (*platform)->run_once(std::chrono::milliseconds(0));

    int width = 0, height = 0;
    auto pixels = (*platform)->capture(window, width, height);
    ASSERT_EQ(width, 1000);
    ASSERT_EQ(height, 840);
    save_png(pixels, width, height, "widget-gallery.png");

    // find gives null for an id that is not in the tree. The lambda returns a value, so it cannot
    // use ASSERT_NE; it records the failure and goes on with the point (0, 0).
    const auto centre = [&](const char* id) {
        const Element* e = window.find(id);
        EXPECT_NE(e, nullptr) << id;
        return e ? e->layout().bounds.center() : Point{};
    };
    // The sample lies 4 px in from the left edge at mid height, on the button's fill and not on
    // its border.
    const Pixel primary = pixel_at(pixels, width, {window.find("b-primary")->layout().bounds.x + 4, centre("b-primary").y});
    EXPECT_NEAR(primary.r, 0x25, 3);
    EXPECT_NEAR(primary.b, 0xeb, 3);
    const Bounds icon = window.find("b-icon-x")->layout().bounds;
    int dark = 0;
    // Leaves out 4 px on each side so that the button's border is not counted as part of the
    // cross.
    for (float y = icon.y + 4; y < icon.bottom() - 4; ++y) {
        for (float x = icon.x + 4; x < icon.right() - 4; ++x) dark += pixel_at(pixels, width, {x, y}).r < 0x90 ? 1 : 0;
    }
    EXPECT_GT(dark, 10) << "the SVG cross is drawn inside the icon button";
    EXPECT_NE(window.find("bucket-list"), nullptr);
    EXPECT_NE(window.find("info"), nullptr);
    EXPECT_EQ(window.find(element_id("event", 200)), nullptr) << "the virtual list builds only rows in view";

    // Tab from the page: the first button shows the focus ring.
    window.blur();
    // With no focus to start from, Tab lands on the first stop of the page, "b-default".
    window.dispatch_key_down(KeyDownEvent{*Keystroke::parse("tab"), {}, false});
    (*platform)->run_once(std::chrono::milliseconds(0));
    pixels = (*platform)->capture(window, width, height);
    save_png(pixels, width, height, "widget-gallery-focus.png");
    const Bounds focused = window.find("b-default")->layout().bounds;
    // The page is white, where red and blue are equal, so a clear lead of blue 4 px outside the
    // button has to come from the ring.
    const Pixel ring = pixel_at(pixels, width, {focused.x - 4, focused.center().y});
    EXPECT_GT(ring.b, ring.r + 40) << "a blue ring beside the focused button";

    // On a button outlined in the ring's own blue, a gap of the page's colour keeps the two apart.
    const auto blue_focused = [&] { return window.focused_element_id() == "b-blue"; };
    // The limit of 20 turns a broken tab order into a failed assertion instead of an endless loop.
    // "b-blue" is the seventh stop, so six presses from "b-default" reach it.
    for (int i = 0; i < 20 && !blue_focused(); ++i) {
        window.dispatch_key_down(KeyDownEvent{*Keystroke::parse("tab"), {}, false});
        (*platform)->run_once(std::chrono::milliseconds(0));
    }
    ASSERT_TRUE(blue_focused()) << "Tab reaches the blue-outlined button";
    pixels = (*platform)->capture(window, width, height);
    save_png(pixels, width, height, "widget-gallery-focus-blue.png");
    const Bounds blue = window.find("b-blue")->layout().bounds;
    const float mid = blue.center().y;
    // Three samples along one line at mid height: on the button's edge, 1 px outside it and 4 px
    // outside it.
    const Pixel border = pixel_at(pixels, width, {blue.x, mid});
    const Pixel gap = pixel_at(pixels, width, {blue.x - 1, mid});
    const Pixel outer = pixel_at(pixels, width, {blue.x - 4, mid});
    EXPECT_GT(border.b, border.r + 40) << "the button's own blue border";
    EXPECT_GT(gap.r, 0xf0) << "the page's white between the border and the ring";
    EXPECT_GT(outer.b, outer.r + 40) << "the ring outside the gap";

    // A modal over the page, with a notification above it; a click on the page goes nowhere.
    gallery.popovers.close_all();
    gallery.modal = true;
    gallery.notifications.push(app, {0, "Cut exported", "freestyle-07-cut.mp4 in Videos", NotificationKind::Success},
                               Clock::duration::zero());
    // The fields were changed by the test and not by an event, so the new frame is asked for here.
    window.refresh();
    (*platform)->run_once(std::chrono::milliseconds(0));
    const Point page_button = centre("b-default");
    window.dispatch_mouse_move(page_button);
    window.dispatch_mouse_down(MouseButton::Left, page_button);
    window.dispatch_mouse_up(MouseButton::Left, page_button);
    EXPECT_EQ(gallery.page_clicks, 0);
    EXPECT_FALSE(gallery.modal) << "the click fell on the backdrop, which dismisses";
    // The click has just cleared the flag, so it is set again for the last picture. The pointer
    // moves to the corner so that it no longer rests over a button.
    gallery.modal = true;
    window.dispatch_mouse_move({0, 0});
    window.refresh();
    (*platform)->run_once(std::chrono::milliseconds(0));
    pixels = (*platform)->capture(window, width, height);
    save_png(pixels, width, height, "widget-gallery-modal.png");
    // This point is in the bottom left corner, inside the page's 20 px padding, where no widget
    // lies and only the white page shows through the backdrop.
    const Pixel dimmed = pixel_at(pixels, width, {5, 830});
    EXPECT_LT(dimmed.r, 0xd0) << "the backdrop dims the page";
    // Full red just inside the panel's top edge shows that the panel is painted over the backdrop
    // and not dimmed by it.
    const Pixel panel = pixel_at(pixels, width, {centre("confirm").x, window.find("confirm")->layout().bounds.y + 6});
    EXPECT_EQ(panel.r, 0xff);
}

}  // namespace
}  // namespace orvane::widgets
