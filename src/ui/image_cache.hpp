// Images of image elements: SVG documents rendered with librsvg at the pixel size of the
// box they fill, PNG and JPEG files decoded at their own size, each turned into a texture
// once and kept by path (and, for SVG, by pixel size). Given an application, PNG and JPEG
// files on disk (absolute paths) are read and decoded by its background jobs: the box shows
// nothing until the image is decoded, and the texture is made on the UI thread at the first
// paint after that.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::ui {

//! Pixels as RGBA bytes with straight alpha, rows top first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    //! The pixel at (x, y) as {r, g, b, a}.
    [[nodiscard]] std::array<uint8_t, 4> at(int x, int y) const;
};

//! Largest side, in pixels, an SVG is rendered at.
inline constexpr int max_svg_pixels = 4096;

//! Renders `svg` into a `width` x `height` image, scaled to fit with its aspect ratio kept and
//! centred, on a transparent background.
[[nodiscard]] Result<RgbaImage> rasterize_svg(std::string_view svg, int width, int height);
//! From then on, keeps each SVG raster `rasterize_svg_cached` makes as a file in `folder` (an
//! existing private folder) and reads it back from there rather than rendering the document
//! again, so that a start draws its icons without opening librsvg. None (the default): every
//! raster is rendered.
void set_svg_raster_cache(std::optional<std::filesystem::path> folder);
//! `rasterize_svg`, through the raster cache when one is set.
[[nodiscard]] Result<RgbaImage> rasterize_svg_cached(std::string_view svg, int width, int height);
//! Decodes a PNG or JPEG file's bytes.
[[nodiscard]] Result<RgbaImage> decode_image(std::string_view bytes);
//! Whether the path names an SVG document (by its ".svg" ending, in any letter case).
[[nodiscard]] bool is_svg_path(std::string_view path);

//! Turns images into textures of the renderer; the GL platform uploads, tests count.
class TextureUploader {
public:
    virtual ~TextureUploader() = default;
    [[nodiscard]] virtual uintptr_t upload(const RgbaImage& image) = 0;
    virtual void release(uintptr_t texture) = 0;
};

class ImageCache {
public:
    //! Reads an image's bytes; with an application, called on its background threads for
    //! PNG and JPEG files.
    using Loader = std::function<Result<std::string>(const std::string& path)>;
    //! Without `app` every image is read and decoded when first asked for. With it, PNG and
    //! JPEG files named by an absolute path are read and decoded by `app`'s background jobs;
    //! `decoded` runs on the UI thread when one is ready for its texture (to ask for the frame
    //! that makes it).
    ImageCache(Loader load, TextureUploader& uploader, App* app = nullptr, std::function<void()> decoded = nullptr)
        : load_(std::move(load)), uploader_(uploader), app_(app), decoded_(std::move(decoded)) {}
    ~ImageCache() { clear(); }
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    //! The texture of `path` for a box of `pixels` device pixels, or nullopt when the image is
    //! missing or unreadable (remembered too, so a missing image is looked up once), or is
    //! still being decoded in the background.
    [[nodiscard]] std::optional<ImageSource> get(const std::string& path, Size pixels);
    [[nodiscard]] size_t entry_count() const { return entries_.size(); }
    //! Images being read or decoded in the background.
    [[nodiscard]] size_t decoding_count() const { return decoding_.size(); }
    //! Releases every texture and drops the decodes under way.
    void clear();

private:
    using Key = std::pair<std::string, std::pair<int, int>>;
    //! Makes the texture of a decoded image and keeps it (or the failure) under `key`.
    std::optional<ImageSource> keep(const Key& key, const Result<RgbaImage>& image);

    Loader load_;
    TextureUploader& uploader_;
    App* app_ = nullptr;
    std::function<void()> decoded_;
    std::map<Key, std::optional<ImageSource>> entries_;
    std::map<std::string, std::optional<std::string>> svg_documents_;
    //! Raster images being decoded, by path; and those decoded, waiting for their texture.
    std::map<std::string, Task> decoding_;
    std::map<std::string, Result<RgbaImage>> ready_;
};

}  // namespace orvane::ui
