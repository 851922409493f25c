// Runs under xvfb-run: every piece of the UI kit in one real window, saved as
// "desktop-kit-gallery.png" in $ORVANE_SCREENSHOT_DIR (or the working folder).
#include "desktop/ui_kit.hpp"

#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/desktop_assets.hpp"
#include "widgets/theme.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Declared by hand with C linkage so that the name matches the stb_image_write function at link
// time. It returns 0 on failure, and the stride is the length of one row in bytes.
extern "C" int stbi_write_png(const char* filename, int w, int h, int comp, const void* data, int stride_in_bytes);

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using widgets::palette_color;

Element section(std::string_view title, Element body) {
    return div().flex_col().gap(px(8)).child(render_section_title(title)).child(std::move(body));
}

// The id goes on the wrapper and the item is its first child. The test finds a ring through that
// order, so a child added before the item would shift its pixel checks.
Element labelled(std::string id, Element item, std::string label) {
    return div().id(id).flex_col().items_center().gap(px(4)).w(px(84)).child(std::move(item))
        .child(render_caption_string(std::move(label)));
}

// The first argument picks the ring's state: 0 runs, 1 is done, 2 is full and 3 is a problem. The
// phase varies only for the running ring, whose four quarter steps stand in for its animation.
Element rings() {
    const Hsla blue = palette_color("blue", 600);
    Element row = div().flex_row().gap(px(4));
    for (const float phase : {0.0f, 0.25f, 0.5f, 0.75f}) {
        // A phase of 0.25 gives the id "ring-running-25", which the test looks up, and the caption
        // "phase 0.25", cut from "0.250000". Quarters are exact in binary, so the cast to int
        // doesn't land one too low.
        row.child(labelled("ring-running-" + std::to_string(static_cast<int>(phase * 100)),
                           render_progress_ring(0, blue, phase), "phase " + std::to_string(phase).substr(0, 4)));
    }
    row.child(labelled("ring-done", render_progress_ring(1, palette_color("green", 600), 0), "done"));
    row.child(labelled("ring-full", render_progress_ring(2, palette_color("neutral", 500), 0), "full"));
    row.child(labelled("ring-problem", render_progress_ring(3, palette_color("red", 600), 0), "problem"));
    return row;
}

Element glyphs() {
    static const char* names[] = {"video list", "filters", "scan activity"};
    Element row = div().flex_row().gap(px(4));
    // The mode also indexes the names above, so the loop bound and that array have to grow
    // together.
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        for (const bool filled : {false, true}) {
            row.child(labelled(std::string("glyph-") + std::to_string(mode) + (filled ? "-filled" : ""),
                               render_layout_glyph(mode, filled),
                               std::string(names[mode]) + (filled ? " on" : " off")));
        }
    }
    return row;
}

Element buttons() {
    return div().flex_row().gap(px(8))
        .child(widgets::Button("kit-blue").label("Analyze").custom(build_blue_outline_button_colors()))
        .child(widgets::Button("kit-red").label("Stop scan").icon("trash.svg").custom(build_red_outline_button_colors()))
        .child(widgets::Button("kit-neutral-outline").label("Cancel").custom(build_neutral_outline_button_colors()))
        .child(widgets::Button("kit-neutral").label("Daily").custom(build_neutral_button_colors()));
}

// The window and the application are passed along only for the selectable text view; the other
// pieces are built without them.
Element rows_and_icons(Window& window, App& app) {
    Element icons = div().flex_row().items_center().gap(px(10));
    // These names are looked up in the asset source that the test installs before it opens the
    // window.
    for (const char* name : {"x.svg", "circle-x.svg", "trash.svg", "cloud.svg", "ai-spark-thin.svg", "page-first.svg",
                             "page-last.svg"}) {
        icons.child(render_icon_image(name, 16));
    }
    icons.child(render_icon_image("vtx/dji.svg", 28));
    return div().flex_col().gap(px(8))
        .child(std::move(icons))
        .child(div().id("kit-tint").flex_row().items_center().h(px(28)).px(px(8)).rounded(px(6))
                   .bg(make_blue_tint_color()).text_size(rems(0.875f)).child("Selected: freestyle-07.mp4"))
        .child(div().w(px(360)).child(render_selectable_text_view(
            "videos-details-info-path", "Path: /media/flights/2026-02-26/freestyle-07.mp4", window, app)));
}

Element gallery(Window& window, App& app) {
    // The white background is part of the pixel checks: the tint is translucent, so its expected
    // colour holds only over white.
    return div().size_full().bg(white()).text_color(palette_color("neutral", 900)).p(px(20)).flex_row().gap(px(28))
        .child(div().flex_col().gap(px(18))
                   .child(section("Captions", div().flex_col().gap(px(2))
                                                  .child(render_caption_text("12 videos, 3 hours of footage"))
                                                  .child(render_caption_string("Last scan 2026-02-26 14:03:09"))))
                   .child(section("Progress rings", rings()))
                   .child(section("Layout glyphs", glyphs()))
                   .child(section("Button colours", buttons()))
                   .child(section("Icons, tint and selectable text", rows_and_icons(window, app))))
        .child(div().flex_col().gap(px(18)).w(px(340))
                   .child(section("Error notice",
                                  div().id("kit-notice").flex_col().h(px(240)).border(1)
                                      .border_color(palette_color("neutral", 200)).rounded(px(8))
                                      .child(render_error_notice(
                                          "Failed querying filtered videos: database disk image is malformed")))));
}

// Channels are ints because a failed check would print a uint8_t as a character instead of a
// number.
struct Pixel {
    int r, g, b;
};

// Pixels are rows of four bytes with no padding, and fractions are cut off: at width 980 the point
// (10.7, 2.2) reads from byte (2 * 980 + 10) * 4 = 7880. The point has to lie inside the image, as
// the index isn't checked.
Pixel pixel_at(const std::vector<uint8_t>& pixels, int width, Point p) {
    const size_t i = (static_cast<size_t>(p.y) * static_cast<size_t>(width) + static_cast<size_t>(p.x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

std::filesystem::path save_png(const std::vector<uint8_t>& pixels, int width, int height, const std::string& name) {
    const char* dir = std::getenv("ORVANE_SCREENSHOT_DIR");
    const std::filesystem::path folder = dir ? dir : ".";
    std::filesystem::create_directories(folder);
    // Made absolute so that the printed path can be opened from any folder.
    const std::filesystem::path path = std::filesystem::absolute(folder / name);
    // The stride is width * 4, so 3920 bytes for a 980 pixel row. A failed write is reported
    // without stopping the colour checks that follow.
    EXPECT_NE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4), 0) << path;
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

TEST(KitGallery, DrawsEveryPieceOfTheKitInARealWindow) {
    // Checked before the platform is created, so a machine without a display skips the test
    // instead of failing it.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    // Installed before the window opens, so the icons can be found when the gallery is first
    // drawn.
    app.set_asset_source(std::make_unique<widgets::DesktopAssets>());
    WindowOptions options;
    options.title = "UI kit";
    options.size = {980, 560};
    Window& window = app.open_window(options, [](Window& w, App& a) { return gallery(w, a); });
    (*platform)->run_once(std::chrono::milliseconds(0));
    (*platform)->run_once(std::chrono::milliseconds(0));

    int width = 0, height = 0;
    const auto pixels = (*platform)->capture(window, width, height);
    // The capture has to match the requested size exactly, because layout bounds are used below as
    // pixel positions. On a scaled display the two would differ and the samples would land
    // elsewhere.
    ASSERT_EQ(width, 980);
    ASSERT_EQ(height, 560);
    save_png(pixels, width, height, "desktop-kit-gallery.png");

    // Returns the centre of the ring itself, not of its wrapper, which also holds the caption. A
    // missing id is reported and gives a default point, so the lookup never goes through a null
    // pointer.
    const auto ring_centre = [&](const char* id) {
        const Element* holder = window.find(id);
        EXPECT_NE(holder, nullptr) << id;
        return holder ? holder->children()[0].layout().bounds.center() : Point{};
    };
    // The quarter-phase arc starts pointing right: blue there, only the pale track on the left.
    const Point c = ring_centre("ring-running-25");
    // The offsets are in pixels from the centre and have to land on the ring's thin stroke, so a
    // change to its size or stroke means moving both samples.
    const Pixel right = pixel_at(pixels, width, {c.x + 4.5f, c.y + 1});
    const Pixel left = pixel_at(pixels, width, {c.x - 4.6f, c.y});
    EXPECT_LT(right.r, 0x80);
    EXPECT_GT(right.b, 0xc0);
    EXPECT_GT(left.r, 0x90) << "the track is a light tint";

    const Element* notice = window.find("kit-notice");
    ASSERT_NE(notice, nullptr);
    // Goes from the bordered holder to the error notice and then to its first child, the badge.
    // The sample sits 8 pixels in from the badge's left edge at mid-height, so a change to the
    // notice's nesting or padding can move it off the fill.
    const Bounds badge = notice->children()[0].children()[0].layout().bounds;
    const Pixel fill = pixel_at(pixels, width, {badge.x + 8, badge.center().y});
    EXPECT_EQ(fill.r, 0xfe) << "red 50 inside the badge";
    EXPECT_LT(fill.g, 0xf8);

    const Bounds tint = window.find("kit-tint")->layout().bounds;
    // Six pixels from the right edge falls within the chip's 8 pixel side padding, so no text can
    // cover the sample, and mid-height keeps it away from the rounded corners.
    const Pixel chip = pixel_at(pixels, width, {tint.right() - 6, tint.center().y});
    EXPECT_LT(chip.r, 0xff);
    // White contributes 0.88 * 255, about 224, so reaching 0xfc (252) takes a tint whose own blue
    // is about 230 or more. The check on red above only asks that some tint was drawn.
    EXPECT_GE(chip.b, 0xfc) << "blue at 12 % over white";
}

}  // namespace
}  // namespace orvane::desktop
