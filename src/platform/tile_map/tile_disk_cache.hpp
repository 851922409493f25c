// The tiles already fetched, kept on disk per tile source as <root>/<z>/<x>/<y>.png with a
// small "<y>.meta" beside it (when the tile expires, and its ETag and Last-Modified for
// revalidation). Files are written through a temporary file and a rename, mode 0600, in
// folders of mode 0700. Called from the tile threads only.
#pragma once

#include "platform/tile_map/tile_source.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
struct HttpHeader;
}

namespace orvane::platform {

//! At least this long a fetched tile is used without asking the server again.
inline constexpr std::chrono::hours kMinTileFreshness{24 * 7};
//! Largest tile file read from the cache or accepted from the server.
inline constexpr std::uintmax_t kMaxTileBytes = 1u << 20;

struct CachedTileMeta {
    std::chrono::system_clock::time_point expires_at;
    std::string etag;
    std::string last_modified;
};

struct CachedTile {
    std::string bytes;
    CachedTileMeta meta;
};

//! "$XDG_CACHE_HOME/orvane/tiles" (an absolute XDG_CACHE_HOME only), else "~/.cache/orvane/tiles";
//! none without a home folder.
[[nodiscard]] std::optional<std::filesystem::path> default_tile_cache_base();

//! When a tile fetched at `now` with these reply headers expires: Cache-Control max-age, else
//! Expires, and never sooner than seven days after `now`.
[[nodiscard]] std::chrono::system_clock::time_point tile_expiry_from_headers(const std::vector<HttpHeader>& headers,
                                                                             std::chrono::system_clock::time_point now);

class TileDiskCache {
public:
    //! A cache in `root` (the folder of one tile source); an empty root keeps nothing.
    explicit TileDiskCache(std::filesystem::path root) : root_(std::move(root)) {}

    [[nodiscard]] std::optional<CachedTile> read(const TileKey& key) const;
    [[nodiscard]] Status write(const TileKey& key, std::string_view bytes, const CachedTileMeta& meta) const;
    [[nodiscard]] Status write_meta(const TileKey& key, const CachedTileMeta& meta) const;
    void remove(const TileKey& key) const;
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    //! Deletes the least recently written tiles under `base` (every source) until the files there
    //! take at most `limit_bytes`.
    static void prune(const std::filesystem::path& base, std::uintmax_t limit_bytes);

private:
    [[nodiscard]] std::filesystem::path tile_path(const TileKey& key) const;
    [[nodiscard]] std::filesystem::path meta_path(const TileKey& key) const;
    std::filesystem::path root_;
};

}  // namespace orvane::platform
