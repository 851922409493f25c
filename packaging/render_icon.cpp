// Renders the application icon's SVG document into a square PNG of the given size, for the
// icon theme folders of an installed program: render_icon <svg file> <pixels> <png file>.
#include "ui/image_cache.hpp"
#include "util/file_io.hpp"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <svg file> <pixels> <png file>\n", argv[0]);
        return 2;
    }
    auto svg = orvane::read_regular_file(argv[1], 1 << 20);
    if (!svg) {
        std::fprintf(stderr, "%s: %s\n", argv[1], svg.error().c_str());
        return 1;
    }
    const int pixels = std::atoi(argv[2]);
    if (pixels <= 0 || pixels > orvane::ui::max_svg_pixels) {
        std::fprintf(stderr, "%s: not a size in pixels\n", argv[2]);
        return 2;
    }
    auto image = orvane::ui::rasterize_svg(*svg, pixels, pixels);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", argv[1], image.error().c_str());
        return 1;
    }
    if (stbi_write_png(argv[3], image->width, image->height, 4, image->pixels.data(), image->width * 4) == 0) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[3]);
        return 1;
    }
    return 0;
}
