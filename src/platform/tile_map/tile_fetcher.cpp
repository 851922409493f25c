/*
 * Turns tile keys into decoded pixels on worker threads. request() puts keys at the front of one
 * queue; a worker in Shared::run() takes the front key, drops it if no owner wants it any more,
 * and otherwise has load() answer from disk or over HTTP. Results collect in a second queue under
 * its own mutex until take_results() fetches them, so taking results does not wait for the key
 * queue. An owner must name its tiles with set_wanted() before it requests them, or a quick worker
 * may drop them.
 */
#include "platform/tile_map/tile_fetcher.hpp"

#include "platform/tile_map/tile_disk_cache.hpp"
#include "util/http_client.hpp"

#include <stb_image.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace orvane::platform {

namespace {

constexpr int kTilePixels = 256;

// Averages each 2 x 2 block of pixels into one. Width and height must be even; the one caller
// passes 512 x 512.
ui::RgbaImage halve(const ui::RgbaImage& big) {
    ui::RgbaImage out;
    out.width = big.width / 2;
    out.height = big.height / 2;
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4);
    const size_t stride = static_cast<size_t>(big.width) * 4;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Two source rows per output row and eight bytes (two RGBA pixels) per output column:
            // for x = 3, y = 1 the block starts at row 2, byte 24. b is the pixel right below a.
            const uint8_t* a = big.pixels.data() + static_cast<size_t>(y) * 2 * stride + static_cast<size_t>(x) * 8;
            const uint8_t* b = a + stride;
            uint8_t* o = out.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(out.width) + x) * 4;
            // Adding 2 before dividing by 4 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 / 4
            // = 2, where plain division would give 1.
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) / 4);
        }
    }
    return out;
}

}  // namespace

Result<ui::RgbaImage> decode_tile_image(std::string_view bytes) {
    // Checked first, which also keeps the size within the int that stb_image takes.
    if (bytes.size() > kMaxTileBytes) return fail("the tile is larger than 1 MiB");
    int w = 0, h = 0, channels = 0;
    // The size is read from the header first, so no claimed size is ever allocated.
    if (stbi_info_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), &w,
                              &h, &channels) == 0) {
        return fail("the tile is not a PNG or JPEG image");
    }
    const bool plain = w == kTilePixels && h == kTilePixels, doubled = w == 2 * kTilePixels && h == 2 * kTilePixels;
    if (!plain && !doubled) return fail("the tile is not 256 x 256 pixels");
    auto image = ui::decode_image(bytes);
    if (!image) return fail("the tile is not a PNG or JPEG image");
    if (doubled) return halve(*image);
    return image;
}

struct TileFetcher::Shared {
    TileFetcherOptions options;
    TileDiskCache cache{std::filesystem::path()};

    // Guards queue, in_flight and wanted together.
    std::mutex queue_mutex;
    // The _any variant, because its wait also ends when a stop token fires.
    std::condition_variable_any queue_ready;
    std::deque<TileKey> queue;
    std::unordered_set<TileKey, TileKeyHash> in_flight;
    std::unordered_map<uint64_t, std::unordered_set<TileKey, TileKeyHash>> wanted;

    mutable std::mutex result_mutex;
    std::deque<TileResult> results;

    // Call with queue_mutex held.
    bool is_wanted(const TileKey& key) const {
        return std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second.count(key) > 0; });
    }

    void push(TileResult result, bool wake) {
        {
            std::lock_guard lock(result_mutex);
            results.push_back(std::move(result));
        }
        // Called after the lock is released, so the callback may itself take results without a
        // deadlock.
        if (wake && options.wake) options.wake();
    }

    TileResult load(const TileKey& key, const std::stop_token& stop);
    void run(const std::stop_token& stop, bool prune_first);
};

TileResult TileFetcher::Shared::load(const TileKey& key, const std::stop_token& stop) {
    // One reading of the clock serves the whole load: the expiry counts from before the request,
    // not from the reply.
    const auto now = options.wall_clock();
    std::optional<CachedTile> cached = cache.read(key);
    if (cached && cached->meta.expires_at > now) {
        if (auto image = decode_tile_image(cached->bytes)) return {key, TileResult::Kind::Loaded, std::move(*image)};
        // An unreadable copy is forgotten altogether. Its ETag must not be sent either, since a
        // 304 reply would then leave nothing to show.
        cache.remove(key);
        cached.reset();
    }

    HttpRequest request;
    request.url = options.source.tile_url(key);
    request.headers.push_back({"User-Agent", options.source.user_agent()});
    if (cached && !cached->meta.etag.empty()) request.headers.push_back({"If-None-Match", cached->meta.etag});
    if (cached && !cached->meta.last_modified.empty()) {
        request.headers.push_back({"If-Modified-Since", cached->meta.last_modified});
    }
    request.connect_timeout = std::chrono::seconds(10);
    request.timeout = std::chrono::seconds(30);
    request.max_response_bytes = kMaxTileBytes;
    request.stop_requested = [&stop] { return stop.stop_requested(); };
    auto response = http_send(request);
    // run() discards this result too, so a fetch cut short by shutdown neither touches the disk
    // nor counts as a failure.
    if (stop.stop_requested()) return {key, TileResult::Kind::Dropped, {}};

    if (response && response->status == 200) {
        // Decoded before it is stored, so a 200 reply without a tile image does not replace the
        // copy on disk.
        auto image = decode_tile_image(response->body);
        if (!image) return {key, TileResult::Kind::Failed, {}};
        CachedTileMeta meta{tile_expiry_from_headers(response->headers, now),
                            response->header("ETag").value_or(""), response->header("Last-Modified").value_or("")};
        (void)cache.write(key, response->body, meta);  // a tile that cannot be kept is still shown
        return {key, TileResult::Kind::Loaded, std::move(*image)};
    }
    if (cached) {
        if (response && response->status == 304) {
            // A 304 reply has no body: the expiry moves on, and the old validators stay unless the
            // reply brings new ones.
            CachedTileMeta meta = cached->meta;
            meta.expires_at = tile_expiry_from_headers(response->headers, now);
            if (auto etag = response->header("ETag")) meta.etag = *etag;
            if (auto modified = response->header("Last-Modified")) meta.last_modified = *modified;
            (void)cache.write_meta(key, meta);
        }
        // Revalidated, or the server is out of reach: the tile on disk is still the best there is.
        if (auto image = decode_tile_image(cached->bytes)) return {key, TileResult::Kind::Loaded, std::move(*image)};
    }
    return {key, TileResult::Kind::Failed, {}};
}

void TileFetcher::Shared::run(const std::stop_token& stop, bool prune_first) {
    try {
        // The exception handler matters here and around load(): one that escaped the thread
        // function would end the process.
        if (prune_first && options.cache_base) TileDiskCache::prune(*options.cache_base, options.cache_limit_bytes);
    } catch (...) {
        // A cache that cannot be walked is left as it is.
    }
    while (!stop.stop_requested()) {
        TileKey key;
        {
            std::unique_lock lock(queue_mutex);
            // Returns false only when a stop is requested while the queue is empty.
            if (!queue_ready.wait(lock, stop, [&] { return !queue.empty(); })) return;
            key = queue.front();
            queue.pop_front();
            if (!is_wanted(key)) {
                lock.unlock();
                // No wake call, as a dropped tile changes nothing on screen; it is collected along
                // with later results.
                push({key, TileResult::Kind::Dropped, {}}, false);
                continue;
            }
            // Under the same lock as the pop, so request() cannot find the key in neither place
            // and queue it twice.
            in_flight.insert(key);
        }
        TileResult result{key, TileResult::Kind::Failed, {}};
        try {
            result = load(key, stop);
        } catch (...) {
            result = {key, TileResult::Kind::Failed, {}};
        }
        {
            std::lock_guard lock(queue_mutex);
            // Done before the result is published: a caller that sees a failure and asks again
            // must not have its key skipped as in flight.
            in_flight.erase(key);
        }
        if (stop.stop_requested()) return;
        push(std::move(result), true);
    }
}

TileFetcher::TileFetcher(TileFetcherOptions options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (shared_->options.cache_base) {
        shared_->cache = TileDiskCache(*shared_->options.cache_base / shared_->options.source.cache_id());
    }
    const unsigned count = std::max(1u, shared_->options.threads);
    for (unsigned i = 0; i < count; ++i) {
        // Started last, because the workers read options and cache without a lock. Only the first
        // one prunes the disk cache.
        threads_.emplace_back([shared = shared_, first = i == 0](const std::stop_token& stop) { shared->run(stop, first); });
    }
}

TileFetcher::~TileFetcher() {
    // Every thread is told first, so they wind down together instead of each being stopped only
    // after the one before it has joined.
    for (auto& t : threads_) t.request_stop();
    threads_.clear();  // joins
}

void TileFetcher::request(const std::vector<TileKey>& keys) {
    if (keys.empty()) return;
    {
        std::lock_guard lock(shared_->queue_mutex);
        auto& queue = shared_->queue;
        // Walked backwards because each key goes to the front: with C, B queued, a request for A,
        // B moves B up, then adds A, giving A, B, C.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            if (shared_->in_flight.count(*it) > 0) continue;
            if (auto queued = std::find(queue.begin(), queue.end(), *it); queued != queue.end()) queue.erase(queued);
            queue.push_front(*it);
        }
    }
    shared_->queue_ready.notify_all();
}

void TileFetcher::set_wanted(uint64_t owner, const std::vector<TileKey>& keys) {
    std::lock_guard lock(shared_->queue_mutex);
    // An empty list removes the owner's entry; tiles only it wanted are dropped when their turn
    // comes.
    if (keys.empty()) {
        shared_->wanted.erase(owner);
        return;
    }
    auto& set = shared_->wanted[owner];
    set.clear();
    set.insert(keys.begin(), keys.end());
}

std::vector<TileResult> TileFetcher::take_results(size_t max_loaded) {
    std::vector<TileResult> out;
    std::lock_guard lock(shared_->result_mutex);
    size_t loaded = 0;
    // Only loaded tiles count towards the limit. With a limit of 2, Failed, Loaded, Dropped,
    // Loaded, Failed gives up its first four and keeps the last.
    while (!shared_->results.empty() && loaded < max_loaded) {
        if (shared_->results.front().kind == TileResult::Kind::Loaded) ++loaded;
        out.push_back(std::move(shared_->results.front()));
        shared_->results.pop_front();
    }
    return out;
}

bool TileFetcher::has_results() const {
    std::lock_guard lock(shared_->result_mutex);
    return !shared_->results.empty();
}

}  // namespace orvane::platform
