#include "ui/image_cache.hpp"

#include "ui/test_context.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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

//! The files in `folder`.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

// A start draws its icons from the rasters an earlier one kept, without rendering (or opening
// librsvg); a kept file that is not a whole raster of that size is rendered afresh.
TEST(SvgRaster, AKeptRasterIsReadBackInPlaceOfRenderingTheDocumentAgain) {
    auto dir = TempDir::create_in_temp("orvane-svg-rasters-");
    ASSERT_TRUE(dir) << dir.error();
    set_svg_raster_cache(dir->path());
    auto rendered = rasterize_svg(disc_svg, 32, 32);
    ASSERT_TRUE(rendered) << rendered.error();

    auto first = rasterize_svg_cached(disc_svg, 32, 32);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->pixels, rendered->pixels);
    const auto kept = files_in(dir->path());
    ASSERT_EQ(kept.size(), 1u);

    // What the file holds is what the next call gives: it is not rendered again.
    std::string bytes = read_regular_file(kept[0], 1 << 20).value_or("");
    ASSERT_EQ(bytes.size(), 16u + 32 * 32 * 4);
    std::fill(bytes.begin() + 16, bytes.end(), '\x11');
    ASSERT_TRUE(write_file_atomically(kept[0], bytes));
    auto from_file = rasterize_svg_cached(disc_svg, 32, 32);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->at(16, 16), (std::array<uint8_t, 4>{0x11, 0x11, 0x11, 0x11}));

    // A cut-short file is rendered again, and kept whole.
    ASSERT_TRUE(write_file_atomically(kept[0], bytes.substr(0, 100)));
    auto again = rasterize_svg_cached(disc_svg, 32, 32);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels, rendered->pixels);
    EXPECT_EQ(read_regular_file(kept[0], 1 << 20).value_or("").size(), 16u + 32 * 32 * 4);

    // Each size and each document has its own raster; without a folder none is kept.
    ASSERT_TRUE(rasterize_svg_cached(disc_svg, 16, 16));
    ASSERT_TRUE(rasterize_svg_cached(cross_svg, 16, 16));
    EXPECT_EQ(files_in(dir->path()).size(), 3u);
    EXPECT_FALSE(rasterize_svg_cached("<svg", 16, 16));
    EXPECT_EQ(files_in(dir->path()).size(), 3u) << "a failed render keeps nothing";
    set_svg_raster_cache(std::nullopt);
    ASSERT_TRUE(rasterize_svg_cached(disc_svg, 24, 24));
    EXPECT_EQ(files_in(dir->path()).size(), 3u);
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

// A 3 x 2 PNG of one opaque colour.
std::string tiny_png() {
    std::vector<uint8_t> pixels(3 * 2 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x20;
        pixels[i + 1] = 0x80;
        pixels[i + 2] = 0xc0;
        pixels[i + 3] = 0xff;
    }
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size)); },
                           &out, 3, 2, 4, pixels.data(), 3 * 4);
    return out;
}

TEST(ImageCache, DecodesPhotosInTheBackgroundAndMakesTheirTextureAtTheNextPaint) {
    TestAppContext t({200, 100}, BackgroundJobs::Manual);
    CountingUploader uploader;
    std::vector<std::thread::id> read_on;
    int decoded = 0;
    ImageCache cache(
        [&](const std::string& path) -> Result<std::string> {
            read_on.push_back(std::this_thread::get_id());
            if (path == "/thumbs/a.png" || path == "icons/dot.png") return tiny_png();
            if (path == "/thumbs/broken.jpg") return std::string("not an image");
            return fail("no such file");
        },
        uploader, &t.app(), [&] { ++decoded; });

    // The first paint neither reads nor decodes: the box stays empty and one job is queued.
    EXPECT_FALSE(cache.get("/thumbs/a.png", {112, 64}));
    EXPECT_FALSE(cache.get("/thumbs/a.png", {56, 32})) << "asked again while decoding: still one job";
    EXPECT_TRUE(read_on.empty());
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 1u);
    EXPECT_EQ(cache.decoding_count(), 1u);

    // The job reads and decodes; the texture is made by the next paint, on its thread.
    std::thread worker([&] { t.manual_jobs()->run_next_job(); });
    worker.join();
    ASSERT_EQ(read_on.size(), 1u);
    EXPECT_NE(read_on[0], std::this_thread::get_id());
    EXPECT_TRUE(uploader.uploads.empty());
    EXPECT_EQ(decoded, 0) << "told on the UI thread, not by the worker";
    t.app().run_pending();
    EXPECT_EQ(decoded, 1);
    EXPECT_TRUE(uploader.uploads.empty());
    auto source = cache.get("/thumbs/a.png", {112, 64});
    ASSERT_TRUE(source);
    EXPECT_EQ(source->texture_size, (Size{3, 2}));
    ASSERT_EQ(uploader.uploads.size(), 1u);
    EXPECT_EQ(uploader.uploads[0].at(1, 1), (std::array<uint8_t, 4>{0x20, 0x80, 0xc0, 0xff}));
    EXPECT_EQ(cache.get("/thumbs/a.png", {112, 64})->texture, source->texture);
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 0u);

    // A file that is no image, and one that cannot be read, are remembered as such once decoded.
    EXPECT_FALSE(cache.get("/thumbs/broken.jpg", {10, 10}));
    EXPECT_FALSE(cache.get("/thumbs/gone.png", {10, 10}));
    t.manual_jobs()->run_all_jobs();
    t.app().run_pending();
    EXPECT_FALSE(cache.get("/thumbs/broken.jpg", {10, 10}));
    EXPECT_FALSE(cache.get("/thumbs/gone.png", {10, 10}));
    EXPECT_FALSE(cache.get("/thumbs/gone.png", {10, 10}));
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 0u) << "nothing is read again";
    EXPECT_EQ(read_on.size(), 3u);
    EXPECT_EQ(cache.decoding_count(), 0u);


    // An asset, in memory and small, is decoded at once.
    EXPECT_TRUE(cache.get("icons/dot.png", {3, 2}));
    EXPECT_EQ(read_on.back(), std::this_thread::get_id());
    EXPECT_EQ(t.manual_jobs()->pending_jobs(), 0u);

    // Cleared while a decode runs: its result is dropped, and the next paint asks again.
    EXPECT_FALSE(cache.get("/thumbs/late.png", {10, 10}));
    cache.clear();
    t.manual_jobs()->run_all_jobs();
    t.app().run_pending();
    EXPECT_EQ(decoded, 3);
    EXPECT_EQ(cache.entry_count(), 0u);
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
