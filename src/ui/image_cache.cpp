// SVG rendering with librsvg and cairo, PNG and JPEG decoding with stb_image.
#include "ui/image_cache.hpp"

#include "ui/svg_functions.hpp"
#include "util/file_io.hpp"
#include "util/hash.hpp"
#include "util/shared_library.hpp"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace orvane::ui {

// Turns image bytes into straight RGBA pixels and the pixels into textures, which are remembered
// by path and size. ImageCache::get is the entry for drawing: an SVG goes through
// rasterize_svg_cached, which tries a raster file before rendering, and other images go through
// decode_image, at once or in a background job. Both routes end in keep, which uploads the pixels
// and records the outcome, failures included. The librsvg and cairo functions are resolved at the
// first real render, so a start served from raster files does not load them. The raster folder is
// process-wide and guarded by a mutex; the maps of ImageCache have no lock.
Result<const SvgFunctions*> svg_functions() {
    // The static is initialised once, even when threads race to it, and a failure is kept like a
    // success: after a missing library, later calls return the same error without trying again.
    static const Result<const SvgFunctions*> loaded = []() -> Result<const SvgFunctions*> {
        auto rsvg = open_shared_library(kRsvgLibrary, "librsvg2-2");
        if (!rsvg) return fail(rsvg.error());
        auto cairo = open_shared_library(kCairoLibrary, "libcairo2");
        if (!cairo) return fail(cairo.error());
        static SvgFunctions functions;
        std::string error;
// The name serves twice, as the symbol text to look up and as the member of SvgFunctions that
// receives the address. The return leaves the enclosing lambda, so one unresolved symbol makes the
// whole table unavailable.
#define ORVANE_SVG_RESOLVE_IN(library, soname, name) \
    if (!resolve_shared_function(library, soname, #name, functions.name, error)) return fail(error);
#define ORVANE_RSVG_RESOLVE(name) ORVANE_SVG_RESOLVE_IN(*rsvg, kRsvgLibrary, name)
#define ORVANE_CAIRO_RESOLVE(name) ORVANE_SVG_RESOLVE_IN(*cairo, kCairoLibrary, name)
        ORVANE_RSVG_FUNCTIONS(ORVANE_RSVG_RESOLVE)
        ORVANE_CAIRO_FUNCTIONS(ORVANE_CAIRO_RESOLVE)
#undef ORVANE_CAIRO_RESOLVE
#undef ORVANE_RSVG_RESOLVE
#undef ORVANE_SVG_RESOLVE_IN
        return &functions;
    }();
    return loaded;
}

std::array<uint8_t, 4> RgbaImage::at(int x, int y) const {
    // Rows are packed without padding: in an image 10 wide, pixel (3, 2) starts at byte (2 * 10 +
    // 3) * 4 = 92. The coordinates are not checked, so the caller must keep them inside the image.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

bool is_svg_path(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes of a non-ASCII path can be.
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".svg";
}

Result<RgbaImage> rasterize_svg(std::string_view svg, int width, int height) {
    // Checked before any allocation; the largest raster allowed is 4096 * 4096 * 4 bytes, or 64
    // MiB.
    if (width <= 0 || height <= 0 || width > max_svg_pixels || height > max_svg_pixels) {
        return fail("Invalid SVG raster size: " + std::to_string(width) + "x" + std::to_string(height));
    }
    auto loaded = svg_functions();
    if (!loaded) return fail(loaded.error());
    const SvgFunctions& f = **loaded;
    GError* error = nullptr;
    RsvgHandle* handle = f.rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("Failed to read the SVG document: " + message);
    }
    // The owners are destroyed in reverse order on every return below: the cairo context, then its
    // surface, then the document handle.
    std::unique_ptr<RsvgHandle, void (*)(RsvgHandle*)> owned(handle, [](RsvgHandle* h) { g_object_unref(h); });
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        f.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), f.cairo_surface_destroy);
    if (f.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("Failed to create the SVG raster");
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(f.cairo_create(surface.get()), f.cairo_destroy);
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!f.rsvg_handle_render_document(handle, cr.get(), &viewport, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("Failed to render the SVG document: " + message);
    }
    // Cairo may still hold pending drawing; it must be flushed before the pixels are read
    // directly.
    f.cairo_surface_flush(surface.get());

    // Cairo keeps premultiplied native-endian ARGB words; textures take straight RGBA bytes.
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    const unsigned char* data = f.cairo_image_surface_get_data(surface.get());
    const int stride = f.cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // Cairo's rows may be longer than width * 4 bytes, so rows are found by stride here while
        // the output stays packed.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = row[x];
            const uint32_t a = argb >> 24;
            uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            // Undoes the premultiplication, with a / 2 added to round to nearest: alpha 128 and
            // stored red 64 give (64 * 255 + 64) / 128 = 128. Alpha 0 is skipped to avoid dividing
            // by zero, and at 255 the colour is already straight. The min holds a channel larger
            // than its alpha to one byte.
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

namespace {

// Guards svg_raster_cache_folder only, not the files in it.
std::mutex svg_raster_cache_mutex;
std::optional<std::filesystem::path> svg_raster_cache_folder;

// A raster file is these 8 bytes, the width and height as 32-bit native-endian words, then the
// RGBA rows. A change of layout needs a different mark, or old files of matching length would
// still be accepted.
constexpr std::string_view kRasterMagic = "ORVSVGR1";

//! The cache file of `svg` at `width` x `height`: named by the document's hash and the size.
std::filesystem::path raster_file(const std::filesystem::path& folder, std::string_view svg, int width, int height) {
    // With sides of at most four digits the name takes 31 characters, so it fits.
    char name[64];
    std::snprintf(name, sizeof name, "%016llx-%dx%d.rgba", static_cast<unsigned long long>(siphash13(svg)), width,
                  height);
    return folder / name;
}

std::uint32_t read_u32(const char* at) {
    std::uint32_t v = 0;
    // Copied rather than read through a cast pointer, as the bytes carry no alignment guarantee.
    std::memcpy(&v, at, sizeof v);
    return v;
}

//! A raster kept earlier; none when the file is missing or not one of ours of that size.
std::optional<RgbaImage> read_raster(const std::filesystem::path& file, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const std::size_t header = kRasterMagic.size() + 8;
    auto bytes = read_regular_file(file, header + pixels);
    // The exact length is tested first, which keeps the header reads below in bounds; a 32x32
    // raster must be 16 + 4096 = 4112 bytes.
    if (!bytes || bytes->size() != header + pixels || !bytes->starts_with(kRasterMagic)) return std::nullopt;
    // Length alone cannot tell shapes apart: 16x64 and 32x32 hold the same number of bytes.
    if (read_u32(bytes->data() + kRasterMagic.size()) != static_cast<std::uint32_t>(width) ||
        read_u32(bytes->data() + kRasterMagic.size() + 4) != static_cast<std::uint32_t>(height)) {
        return std::nullopt;
    }
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(bytes->begin() + static_cast<std::ptrdiff_t>(header), bytes->end());
    return image;
}

void write_raster(const std::filesystem::path& file, const RgbaImage& image) {
    std::string bytes(kRasterMagic);
    const auto w = static_cast<std::uint32_t>(image.width), h = static_cast<std::uint32_t>(image.height);
    bytes.append(reinterpret_cast<const char*>(&w), sizeof w);
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
    // A raster that could not be kept is rendered again next time.
    (void)write_file_atomically(file, bytes);
}

}  // namespace

void set_svg_raster_cache(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(svg_raster_cache_mutex);
    svg_raster_cache_folder = std::move(folder);
}

Result<RgbaImage> rasterize_svg_cached(std::string_view svg, int width, int height) {
    std::optional<std::filesystem::path> folder;
    {
        // The lock covers only the copy of the folder, so file access and rendering in one thread
        // do not hold up others. A call under way keeps the folder it started with.
        std::lock_guard lock(svg_raster_cache_mutex);
        folder = svg_raster_cache_folder;
    }
    // Invalid sizes go straight to rasterize_svg for its error, before they could reach a file
    // name or a byte count.
    if (!folder || width <= 0 || height <= 0 || width > max_svg_pixels || height > max_svg_pixels) {
        return rasterize_svg(svg, width, height);
    }
    const std::filesystem::path file = raster_file(*folder, svg, width, height);
    if (auto kept = read_raster(file, width, height)) return std::move(*kept);
    auto image = rasterize_svg(svg, width, height);
    // Only a successful render is written; a failing document is tried again at the next call.
    if (image) write_raster(file, *image);
    return image;
}

Result<RgbaImage> decode_image(std::string_view bytes) {
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds, so the result is w * h * 4 bytes. The
    // length is capped because stb_image takes an int.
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
        // An upload that returns 0 counts as a failure and is recorded as no image.
        const uintptr_t texture = uploader_.upload(*image);
        if (texture != 0) {
            result = ImageSource{key.first, texture, {static_cast<float>(image->width), static_cast<float>(image->height)}};
        }
    }
    // emplace does not replace an existing entry, and a texture left out of entries_ would never
    // be released by clear. get calls this only after finding no entry for the key.
    entries_.emplace(key, result);
    return result;
}

std::optional<ImageSource> ImageCache::get(const std::string& path, Size pixels) {
    const bool svg = is_svg_path(path);
    // SVGs are drawn sharp at the box's size; raster images keep theirs and the painter scales.
    auto side = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 1, max_svg_pixels); };
    // A box of 31.6 x 0.2 asks for 32x1, so no side reaches zero. Raster images share the size
    // 0x0, giving one entry per path whatever the box.
    const std::pair<int, int> size = svg ? std::pair{side(pixels.width), side(pixels.height)} : std::pair{0, 0};
    const Key key{path, size};
    if (auto found = entries_.find(key); found != entries_.end()) return found->second;

    if (svg) {
        // The document is read once; each new size renders it again.
        auto doc = svg_documents_.find(path);
        if (doc == svg_documents_.end()) {
            auto bytes = load_ ? load_(path) : Result<std::string>(fail("no loader"));
            // A failed load is stored as nullopt, so other sizes of the same path do not call the
            // loader again.
            doc = svg_documents_.emplace(path, bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt).first;
        }
        return keep(key, doc->second ? rasterize_svg_cached(*doc->second, size.first, size.second)
                                     : Result<RgbaImage>(fail("not loaded")));
    }
    const auto read_and_decode = [](const Loader& load, const std::string& file) -> Result<RgbaImage> {
        auto bytes = load ? load(file) : Result<std::string>(fail("no loader"));
        if (!bytes) return fail(bytes.error());
        return decode_image(*bytes);
    };
    // Assets are in memory and small; a file on disk (an absolute path) may be large or slow.
    if (app_ == nullptr || path.empty() || path.front() != '/') return keep(key, read_and_decode(load_, path));
    // The pixels wait here until a get call uploads them; once keep has recorded the outcome, the
    // decoded copy is dropped.
    if (auto ready = ready_.find(path); ready != ready_.end()) {
        auto result = keep(key, ready->second);
        ready_.erase(ready);
        return result;
    }
    // Without this check, each call made while the image is still decoding would start another
    // job.
    if (!decoding_.contains(path)) {
        decoding_.emplace(path, app_->background<Result<RgbaImage>>(
                                    [load = load_, path, read_and_decode] { return read_and_decode(load, path); },
                                    [this, path](Result<RgbaImage> image, App&) {
                                        // The result is stored and the job removed before decoded_
                                        // runs, so a get that follows finds the image instead of
                                        // starting a new decode.
                                        ready_.insert_or_assign(path, std::move(image));
                                        decoding_.erase(path);
                                        if (decoded_) decoded_();
                                    }));
    }
    // Nothing is recorded in entries_ here, so "still decoding" is not mistaken for a remembered
    // failure.
    return std::nullopt;
}

// Also run by the destructor, so the uploader must outlive the cache. Textures handed out earlier
// by get are released and must not be drawn afterwards; the next get loads its image afresh.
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
