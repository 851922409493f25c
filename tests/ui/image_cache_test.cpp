#include "ui/image_cache.hpp"

#include "ui/test_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvane::ui {
namespace {

// A red disc of radius 8 about the centre of a 24 x 24 view box, on nothing.
const std::string disc_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\">"
    "<circle cx=\"12\" cy=\"12\" r=\"8\" fill=\"#dc2626\"/></svg>\n";
// A cross drawn with round strokes, as the small icons are.
const std::string cross_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
    "stroke=\"#525252\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\"M18 6 6 18\"/><path d=\"m6 6 12 12\"/></svg>\n";

struct CountingUploader final : TextureUploader {
    std::vector<RgbaImage> uploads;
    std::vector<uintptr_t> released;
    uintptr_t upload(const RgbaImage& image) override {
        uploads.push_back(image);
        return uploads.size();
    }
    void release(uintptr_t texture) override { released.push_back(texture); }
};

TEST(SvgRaster, RendersAtTheAskedSizeOnATransparentBackground) {
    auto image = rasterize_svg(disc_svg, 48, 48);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 48);
    EXPECT_EQ(image->pixels.size(), 48u * 48 * 4);
    EXPECT_EQ(image->at(24, 24), (std::array<uint8_t, 4>{0xdc, 0x26, 0x26, 0xff})) << "straight, not premultiplied";
    EXPECT_EQ(image->at(1, 1)[3], 0);
    // At twice the size the disc's edge lies twice as far from the centre.
    EXPECT_EQ(image->at(24 + 14, 24)[3], 0xff);
    EXPECT_EQ(image->at(24 + 18, 24)[3], 0);
    // A wide box keeps the aspect ratio and centres the drawing.
    auto wide = rasterize_svg(disc_svg, 96, 48);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->at(48, 24)[3], 0xff);
    EXPECT_EQ(wide->at(10, 24)[3], 0);

    auto cross = rasterize_svg(cross_svg, 24, 24);
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->at(12, 12), (std::array<uint8_t, 4>{0x52, 0x52, 0x52, 0xff}));
    EXPECT_EQ(cross->at(12, 4)[3], 0);

    EXPECT_FALSE(rasterize_svg("<svg", 16, 16));
    EXPECT_FALSE(rasterize_svg(disc_svg, 0, 16));
    EXPECT_FALSE(rasterize_svg(disc_svg, 16, max_svg_pixels + 1));
    EXPECT_TRUE(is_svg_path("icons/vtx/dji.svg"));
    EXPECT_TRUE(is_svg_path("A.SVG"));
    EXPECT_FALSE(is_svg_path("icons/vtx/dji"));
}

TEST(ImageCache, KeepsOneTexturePerPathAndPixelSizeAndRemembersMissingImages) {
    CountingUploader uploader;
    std::map<std::string, int> loads;
    {
        ImageCache cache(
            [&](const std::string& path) -> Result<std::string> {
                ++loads[path];
                if (path == "icons/disc.svg") return disc_svg;
                if (path == "icons/broken.svg") return std::string("<svg");
                return fail("Asset not found: " + path);
            },
            uploader);
        auto small = cache.get("icons/disc.svg", {16, 16});
        ASSERT_TRUE(small);
        EXPECT_EQ(small->texture_size, (Size{16, 16}));
        EXPECT_EQ(cache.get("icons/disc.svg", {16, 16})->texture, small->texture);
        auto big = cache.get("icons/disc.svg", {32, 32});
        ASSERT_TRUE(big);
        EXPECT_NE(big->texture, small->texture) << "another pixel size renders again, sharp";
        EXPECT_EQ(uploader.uploads.size(), 2u);
        EXPECT_EQ(uploader.uploads[1].width, 32);
        EXPECT_EQ(loads["icons/disc.svg"], 1) << "the document is read once";

        EXPECT_FALSE(cache.get("icons/missing.svg", {16, 16}));
        EXPECT_FALSE(cache.get("icons/missing.svg", {16, 16}));
        EXPECT_EQ(loads["icons/missing.svg"], 1);
        EXPECT_FALSE(cache.get("icons/broken.svg", {16, 16}));
        EXPECT_EQ(uploader.uploads.size(), 2u);
        EXPECT_EQ(cache.entry_count(), 4u);
    }
    EXPECT_EQ(uploader.released, (std::vector<uintptr_t>{1, 2})) << "the cache releases its textures";
}

TEST(ImageCache, AnImageElementAsksForItsBoxSize) {
    TestAppContext t;
    std::vector<std::pair<std::string, Size>> asked;
    t.open_window([](Window&, App&) {
        return div().p(px(10)).child(img("icons/vtx/dji.svg").id("logo").w(px(16)).h(px(16)));
    });
    t.window().set_image_resolver([&](const std::string& path, Size box) -> std::optional<ImageSource> {
        asked.emplace_back(path, box);
        return std::nullopt;
    });
    t.draw();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "icons/vtx/dji.svg");
    EXPECT_EQ(asked[0].second, (Size{16, 16}));
}

}  // namespace
}  // namespace orvane::ui
