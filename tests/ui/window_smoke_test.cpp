// Runs under xvfb-run: a real GLFW window with an OpenGL 3.3 core context.
#include "ui/glfw_platform.hpp"
#include "ui/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Declared by hand with C linkage, so the parameter list has to match the definition it links
// against: the linker compares only the name. The caller owns the returned buffer.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace orvane::ui {
namespace {

// Channels are held as int, so differences and failure messages work on plain numbers. Alpha is
// dropped.
struct Pixel {
    int r, g, b;
};

// Expects tightly packed rows of four bytes per pixel and a point inside the image, as the index
// isn't checked. Fractions are cut off. At width 320, point (5, 5) starts at byte (5 * 320 + 5) *
// 4 = 6420.
Pixel pixel_at(const std::vector<uint8_t>& pixels, int width, Point p) {
    const size_t i = (static_cast<size_t>(p.y) * static_cast<size_t>(width) + static_cast<size_t>(p.x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// Counts pixels by their red channel alone, with the right and bottom edges excluded. Text of 0x17
// (23) on white (255) falls on either side of the limit of 100. The blue box, with red 0x25 (37),
// would count as dark too, so the bounds must not reach into it.
int count_dark(const std::vector<uint8_t>& pixels, int width, const Bounds& b) {
    int dark = 0;
    for (int y = static_cast<int>(b.y); y < static_cast<int>(b.bottom()); ++y) {
        for (int x = static_cast<int>(b.x); x < static_cast<int>(b.right()); ++x) {
            if (pixel_at(pixels, width, {static_cast<float>(x), static_cast<float>(y)}).r < 100) ++dark;
        }
    }
    return dark;
}

// Each channel may differ by up to 3, which leaves room for small rounding differences in
// rendering.
void expect_color(const Pixel& got, int r, int g, int b) {
    EXPECT_NEAR(got.r, r, 3);
    EXPECT_NEAR(got.g, g, 3);
    EXPECT_NEAR(got.b, b, 3);
}

// Serves one 4 x 4 green PNG, made at test time.
class GreenIcon final : public AssetSource {
public:
    [[nodiscard]] Result<std::string> load(std::string_view path) const override {
        if (path != "icons/green.png") return fail("Asset not found: " + std::string(path));
        std::vector<unsigned char> rgba(4 * 4 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 0x16;
            rgba[i + 1] = 0xa3;
            rgba[i + 2] = 0x4a;
            rgba[i + 3] = 0xff;
        }
        int len = 0;
        // The stride is 16 bytes, four pixels of four channels each.
        unsigned char* png = stbi_write_png_to_mem(rgba.data(), 16, 4, 4, 4, &len);
        // The length is passed explicitly because PNG data contains zero bytes, which would end a
        // C string early.
        std::string bytes(reinterpret_cast<const char*>(png), static_cast<size_t>(len));
        // The string holds its own copy by now, so the encoder's buffer can go.
        std::free(png);
        return bytes;
    }
    [[nodiscard]] std::vector<std::string> list(std::string_view) const override { return {"icons/green.png"}; }
};

TEST(WindowSmoke, DrawsTheTreeWhereLayoutPutItAndStaysIdle) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    App app;
    auto platform = GlfwPlatform::create(app);
    ASSERT_TRUE(platform) << platform.error();
    // Set before the window opens, since the tree built below asks for icons/green.png.
    app.set_asset_source(std::make_unique<GreenIcon>());
    WindowOptions options;
    options.title = "smoke";
    options.size = {320, 240};
    Window& window = app.open_window(options, [](Window&, App&) {
        return div().size_full().bg(white()).flex_row().items_start().p(px(20)).gap(px(10))
            .child(div().id("red").w(px(60)).h(px(40)).bg(rgb(0xdc2626)))
            .child(div().id("blue").w(px(60)).h(px(40)).bg(rgb(0x2563eb)).rounded(px(8)).border(2).border_color(rgb(0x171717)))
            .child(div().id("label").text_sm().text_color(rgb(0x171717)).child("Cuts \u2713"))
            .child(img("icons/green.png").id("icon").w(px(20)).h(px(20)));
    });
    (*platform)->run_once(std::chrono::milliseconds(0));
    ASSERT_TRUE((*platform)->has_native_window(window));
    ASSERT_GE((*platform)->frames_drawn(window), 1u);

    int width = 0, height = 0;
    const auto pixels = (*platform)->capture(window, width, height);
    // These are ASSERTs because the pixel offsets below are computed from the width.
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    const Bounds red = window.find("red")->layout().bounds;
    const Bounds blue = window.find("blue")->layout().bounds;
    EXPECT_EQ(red, (Bounds{20, 20, 60, 40}));
    // Padding 20, the red box's 60 and the gap of 10 put the blue box at x = 90.
    EXPECT_EQ(blue, (Bounds{90, 20, 60, 40}));
    expect_color(pixel_at(pixels, width, red.center()), 0xdc, 0x26, 0x26);
    expect_color(pixel_at(pixels, width, blue.center()), 0x25, 0x63, 0xeb);
    // One pixel in from the left edge lies within the border of 2, and half the height, 20, keeps
    // clear of the corners rounded by 8.
    expect_color(pixel_at(pixels, width, {blue.x + 1, blue.y + 20}), 0x17, 0x17, 0x17);  // border
    // Inside the padding of 20, so only the root's white background shows.
    expect_color(pixel_at(pixels, width, {5, 5}), 0xff, 0xff, 0xff);
    expect_color(pixel_at(pixels, width, window.find("icon")->layout().bounds.center()), 0x16, 0xa3, 0x4a);
    // Below the row of boxes, which ends at y = 60.
    expect_color(pixel_at(pixels, width, {200, 200}), 0xff, 0xff, 0xff);
    // Some dark pixels of the label's glyphs lie inside its box.
    const Bounds label = window.find("label")->layout().bounds;
    const int dark = count_dark(pixels, width, label);
    EXPECT_GT(dark, 20);

    // Idle: once the window's start-up events (expose, focus) are handled, the loop sleeps
    // in glfwWaitEventsTimeout and draws nothing.
    for (int i = 0; i < 3; ++i) (*platform)->run_once(std::chrono::milliseconds(50));
    const uint64_t frames = (*platform)->frames_drawn(window);
    const auto start = std::chrono::steady_clock::now();
    // Ten waits of 30 ms come to about 300 ms. The check below asks for 200, so a few waits may
    // end early.
    for (int i = 0; i < 10; ++i) (*platform)->run_once(std::chrono::milliseconds(30));
    const auto idle = std::chrono::steady_clock::now() - start;
    EXPECT_EQ((*platform)->frames_drawn(window), frames) << "an idle window draws no frames";
    EXPECT_GE(idle, std::chrono::milliseconds(200)) << "the loop waited instead of spinning";

    // A result posted from another thread wakes the loop at once and its redraw follows.
    bool applied = false;
    std::thread worker([&] { app.post([&](App& a) { applied = true; a.refresh_windows(); }); });
    const auto woke = std::chrono::steady_clock::now();
    (*platform)->run_once(std::chrono::seconds(5));
    worker.join();
    // The first run_once may have returned for another event before the worker posted. After the
    // join the post has surely been made, so a second pass can pick it up.
    if (!applied) (*platform)->run_once(std::chrono::seconds(5));
    EXPECT_TRUE(applied);
    (*platform)->run_once(std::chrono::milliseconds(0));
    // The limit is below the 5 second timeout, so a loop that slept through the post would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - woke, std::chrono::seconds(4));
    EXPECT_GT((*platform)->frames_drawn(window), frames);

    auto second = (*platform)->open_window(options, [](Window&, App&) { return div().size_full(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE((*platform)->has_native_window(**second)) << "a second window shares the first one's context";
    // An SVG icon renders on its own thread and is set on both open windows.
    (*platform)->set_window_icon_svg(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8"/></svg>)");

    // Closing the second window, once it has drawn, leaves the first one's text drawable.
    (*platform)->run_once(std::chrono::milliseconds(0));
    // Makes sure the second window has really drawn before it is closed, or the check after it
    // would prove little.
    ASSERT_GE((*platform)->frames_drawn(**second), 1u);
    app.close_window(**second);
    (*platform)->run_once(std::chrono::milliseconds(0));
    const auto after = (*platform)->capture(window, width, height);
    // The same tree is compared with its earlier count exactly, so lost or damaged glyphs would
    // show up as a different number.
    EXPECT_EQ(count_dark(after, width, window.find("label")->layout().bounds), dark);
}

// The picture is red on its left half and empty on its right, so one pixel from each side shows
// both that the drawing was scaled to the whole icon and that transparency survived.
TEST(WindowIcon, AnSvgIconIsRenderedAtEachSmallSizeItselfAndABrokenOneGivesNone) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">)"
                            R"(<rect x="0" y="0" width="256" height="512" fill="#ff0000"/></svg>)";
    const auto sizes = GlfwPlatform::svg_window_icon_sizes(svg);
    ASSERT_EQ(sizes.size(), 3u);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Gives 32, 64 and 128 in turn, which also fixes the order of the list.
        const int side = 32 << i;
        EXPECT_EQ(sizes[i].width, side);
        EXPECT_EQ(sizes[i].height, side);
        // Checked before the pointers below index into the buffer.
        ASSERT_EQ(sizes[i].pixels.size(), static_cast<size_t>(side) * side * 4);
        // Both samples are on the middle row, one pixel in from either edge. For side 32 they
        // start at bytes (16 * 32 + 1) * 4 = 2052 and (16 * 32 + 30) * 4 = 2168.
        const uint8_t* left = &sizes[i].pixels[(static_cast<size_t>(side / 2) * side + 1) * 4];
        const uint8_t* right = &sizes[i].pixels[(static_cast<size_t>(side / 2) * side + side - 2) * 4];
        EXPECT_EQ(std::vector<int>(left, left + 4), (std::vector<int>{255, 0, 0, 255})) << side;
        // Only alpha matters here, as a fully transparent pixel shows no colour.
        EXPECT_EQ(right[3], 0) << side;
    }
    EXPECT_TRUE(GlfwPlatform::svg_window_icon_sizes("<svg").empty());
    EXPECT_TRUE(GlfwPlatform::svg_window_icon_sizes("").empty());
}

}  // namespace
}  // namespace orvane::ui
