// Fetches map tiles on two threads of its own: the disk cache first, then the tile server (at
// most two connections, the User-Agent of the source on every request), decoded to pixels off
// the UI thread. The UI thread queues the tiles it shows, says which tiles each map shows now
// (a queued tile no map shows any more is dropped when a thread reaches it) and takes the
// results; a thread that queues a result calls the wake function.
#pragma once

#include "platform/tile_map/tile_source.hpp"
#include "ui/image_cache.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::platform {

struct TileResult {
    enum class Kind : uint8_t {
        Loaded,   //!< `image` holds the tile's 256 × 256 pixels
        Failed,   //!< no usable tile: the server failed, was unreachable or sent no tile image
        Dropped,  //!< no map showed the tile any more when its turn came
    };
    TileKey key;
    Kind kind = Kind::Failed;
    ui::RgbaImage image;
};

//! A tile body as 256 × 256 pixels: a PNG or JPEG of at most 1 MiB, 256 × 256, or 512 × 512
//! scaled down; anything else is an error.
[[nodiscard]] Result<ui::RgbaImage> decode_tile_image(std::string_view bytes);

struct TileFetcherOptions {
    TileSource source = TileSource::from_config({});
    //! The tiles folder of every source (this source keeps its tiles in a folder inside); none
    //! keeps nothing on disk.
    std::optional<std::filesystem::path> cache_base;
    //! The cache is pruned to this size when the fetcher starts.
    std::uintmax_t cache_limit_bytes = std::uintmax_t{200} << 20;
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
    std::function<void()> wake;
    unsigned threads = 2;
};

class TileFetcher {
public:
    explicit TileFetcher(TileFetcherOptions options);
    //! Aborts running requests and joins the threads.
    ~TileFetcher();
    TileFetcher(const TileFetcher&) = delete;
    TileFetcher& operator=(const TileFetcher&) = delete;

    //! Queues the tiles of one frame, in order, ahead of every tile queued before; tiles already
    //! queued move up, tiles being fetched are not queued again.
    void request(const std::vector<TileKey>& keys);
    //! The tiles the map `owner` shows now (empty when it is hidden).
    void set_wanted(uint64_t owner, const std::vector<TileKey>& keys);
    //! Takes queued results in order, stopping after `max_loaded` loaded tiles.
    [[nodiscard]] std::vector<TileResult> take_results(size_t max_loaded);
    [[nodiscard]] bool has_results() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::vector<std::jthread> threads_;
};

}  // namespace orvane::platform
