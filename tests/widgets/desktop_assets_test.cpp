/*
 * Checks that the icons compiled into the program match the SVG files in the assets folder byte
 * for byte, that other paths are refused, and that each icon rasterizes to something visible. Both
 * tests walk one shared list of names, so an icon is covered only once it has been added there.
 */
#include "widgets/desktop_assets.hpp"

#include "ui/image_cache.hpp"
#include "util/file_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::widgets {
namespace {

const std::vector<std::string> icon_names{
    "x.svg",          "circle-x.svg",      "trash.svg",     "cloud.svg",     "undo-thin.svg",
    "redo-thin.svg",  "ai-spark-thin.svg", "page-first.svg", "page-previous.svg", "page-next.svg",
    "page-last.svg",  "vtx/analog.svg",    "vtx/dji.svg",   "vtx/hdzero.svg", "vtx/walksnail.svg",
    "orvane-desktop-512.svg"};

TEST(DesktopAssets, ServesEachIconByItsExactPathAndNothingElse) {
    DesktopAssets assets;
    for (const auto& name : icon_names) {
        auto bytes = assets.load("icons/" + name);
        ASSERT_TRUE(bytes) << name;
        auto file = read_regular_file(std::string(ORVANE_ASSETS_DIR) + "/icons/" + name, 1 << 20);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(*bytes, *file) << "the compiled bytes are the file's, " << name;
        EXPECT_EQ(bytes->rfind("<svg", 0), 0u) << name;
        EXPECT_EQ(bytes->back(), '\n') << name;
        EXPECT_EQ(embedded_asset("icons/" + name)->data(), embedded_asset("icons/" + name)->data())
            << "borrowed, not copied";
    }
    // The lookup compares the whole path as written: a change of case, a leading or doubled slash,
    // a lost extension or folder prefix, a bare folder and an unresolved ".." all miss.
    for (const char* other : {"icons/X.svg", "/icons/x.svg", "icons//x.svg", "icons/vtx/dji", "x.svg", "icons/",
                              "icons/vtx/../x.svg", ""}) {
        EXPECT_FALSE(embedded_asset(other)) << other;
        auto loaded = assets.load(other);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "Asset not found: " + std::string(other));
    }
    EXPECT_TRUE(assets.list("").empty());
    EXPECT_TRUE(assets.list("icons/").empty());
}

TEST(DesktopAssets, EveryIconRendersWithSomethingVisibleOnATransparentGround) {
    for (const auto& name : icon_names) {
        // rfind from position 0 can match only at the very start, so this is a prefix test.
        const bool logo = name.rfind("vtx/", 0) == 0;
        const int w = logo ? 178 : 32, h = logo ? 28 : 32;
        auto image = ui::rasterize_svg(*embedded_asset("icons/" + name), w, h);
        ASSERT_TRUE(image) << name << ": " << image.error();
        int opaque = 0;
        for (int y = 0; y < h; ++y) {
            // Index 3 is the alpha byte; a pixel counts as opaque when its alpha is above 128,
            // just over half.
            for (int x = 0; x < w; ++x) opaque += image->at(x, y)[3] > 128 ? 1 : 0;
        }
        EXPECT_GT(opaque, 12) << name;
        EXPECT_EQ(image->at(0, 0)[3], 0) << name;
    }
}

}  // namespace
}  // namespace orvane::widgets
