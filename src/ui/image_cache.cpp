// SVG rendering with librsvg and cairo, PNG and JPEG decoding with stb_image.
#include "ui/image_cache.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace orvane::ui {

std::array<uint8_t, 4> RgbaImage::at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

bool is_svg_path(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".svg";
}

Result<RgbaImage> rasterize_svg(std::string_view svg, int width, int height) {
    if (width <= 0 || height <= 0 || width > max_svg_pixels || height > max_svg_pixels) {
        return fail("Invalid SVG raster size: " + std::to_string(width) + "x" + std::to_string(height));
    }
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("Failed to read the SVG document: " + message);
    }
    std::unique_ptr<RsvgHandle, void (*)(RsvgHandle*)> owned(handle, [](RsvgHandle* h) { g_object_unref(h); });
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("Failed to create the SVG raster");
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("Failed to render the SVG document: " + message);
    }
    cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied native-endian ARGB words; textures take straight RGBA bytes.
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = row[x];
            const uint32_t a = argb >> 24;
            uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            if (a != 0 && a != 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            uint8_t* px = &out.pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            px[0] = static_cast<uint8_t>(r);
            px[1] = static_cast<uint8_t>(g);
            px[2] = static_cast<uint8_t>(b);
            px[3] = static_cast<uint8_t>(a);
        }
    }
    return out;
}

Result<RgbaImage> decode_image(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX)), &w, &h,
                                                  &channels, 4);
    if (pixels == nullptr) return fail("Not a PNG or JPEG image");
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(pixels);
    return out;
}

std::optional<ImageSource> ImageCache::keep(const Key& key, const Result<RgbaImage>& image) {
    std::optional<ImageSource> result;
    if (image) {
        const uintptr_t texture = uploader_.upload(*image);
        if (texture != 0) {
            result = ImageSource{key.first, texture, {static_cast<float>(image->width), static_cast<float>(image->height)}};
        }
    }
    entries_.emplace(key, result);
    return result;
}

std::optional<ImageSource> ImageCache::get(const std::string& path, Size pixels) {
    const bool svg = is_svg_path(path);
    // SVGs are drawn sharp at the box's size; raster images keep theirs and the painter scales.
    auto side = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 1, max_svg_pixels); };
    const std::pair<int, int> size = svg ? std::pair{side(pixels.width), side(pixels.height)} : std::pair{0, 0};
    const Key key{path, size};
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;

    if (svg) {
        // The document is read once; each new size renders it again.
        auto doc = svg_documents_.find(path);
        if (doc == svg_documents_.end()) {
            auto bytes = load_ ? load_(path) : Result<std::string>(fail("no loader"));
            doc = svg_documents_.emplace(path, bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt).first;
        }
        return keep(key, doc->second ? rasterize_svg(*doc->second, size.first, size.second)
                                     : Result<RgbaImage>(fail("not loaded")));
    }
    const auto read_and_decode = [](const Loader& load, const std::string& file) -> Result<RgbaImage> {
        auto bytes = load ? load(file) : Result<std::string>(fail("no loader"));
        if (!bytes) return fail(bytes.error());
        return decode_image(*bytes);
    };
    // Assets are in memory and small; a file on disk (an absolute path) may be large or slow.
    if (app_ == nullptr || path.empty() || path.front() != '/') return keep(key, read_and_decode(load_, path));
    if (auto ready = ready_.find(path); ready != ready_.end()) {
        auto result = keep(key, ready->second);
        ready_.erase(ready);
        return result;
    }
    if (!decoding_.contains(path)) {
        decoding_.emplace(path, app_->background<Result<RgbaImage>>(
                                    [load = load_, path, read_and_decode] { return read_and_decode(load, path); },
                                    [this, path](Result<RgbaImage> image, App&) {
                                        ready_.insert_or_assign(path, std::move(image));
                                        decoding_.erase(path);
                                        if (decoded_) decoded_();
                                    }));
    }
    return std::nullopt;
}

void ImageCache::clear() {
    decoding_.clear();
    ready_.clear();
    for (auto& [key, source] : entries_) {
        if (source && source->texture != 0) uploader_.release(source->texture);
    }
    entries_.clear();
    svg_documents_.clear();
}

}  // namespace orvane::ui
