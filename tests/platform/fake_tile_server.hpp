// A tile server on loopback for the map's tests: it serves PNG tiles drawn at test time (land,
// roads, blocks, parks and a river that run on across tile edges), records every request with
// its headers, counts how many were answered at once, and can be told to fail.
#pragma once

#include "support/fake_http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Draws map tiles from their coordinates alone and serves them over HTTP, so the same address
// gives the same picture without stored images. Each tile request is counted and recorded, then
// held for the set delay, and only then answered according to the current mode. Handlers run on
// the server's own threads while a test reads results and changes settings, so the request list is
// behind a mutex and the switches and counters are atomic.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace orvane::testing {

//! A map-like tile of `size` × `size` pixels for tile (z, x, y), as PNG bytes.
inline std::string make_tile_png(int z, int x, int y, int size = 256) {
    std::vector<unsigned char> rgba(static_cast<size_t>(size) * size * 4);
    // Smaller sizes still cover the tile's whole 256-unit square: at size 200 the scale is 1.28,
    // so pixel 100 lands on unit 128.
    const double scale = 256.0 / size;
    auto hash = [](int64_t a, int64_t b) {
        uint64_t h = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full;
        return (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    };
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            // World pixel at this zoom, so features continue into the neighbouring tiles.
            const double wx = x * 256.0 + px * scale, wy = y * 256.0 + py * scale;
            uint32_t c = 0xf2efe9;  // land
            // For tile x = 1 and px = 10 at full size, wx is 266, so bx is 4 and fx is 10.
            // Truncation equals rounding down because the route admits no negative coordinates.
            const auto bx = static_cast<int64_t>(wx / 64), by = static_cast<int64_t>(wy / 64);
            const double fx = wx - static_cast<double>(bx) * 64, fy = wy - static_cast<double>(by) * 64;
            // The block number depends on world position and zoom, not on the tile, so a block is
            // coloured alike wherever it is drawn.
            const uint64_t block = hash(bx + z * 7919, by);
            if (fx > 8 && fx < 56 && fy > 8 && fy < 56) {
                if (block % 7 == 0) c = 0xc8facc;                                       // park
                else if (block % 3 == 0 && fx > 14 && fx < 50 && fy > 14 && fy < 50) c = 0xd9d0c9;  // building
            }
            // Later tests overwrite earlier colours, so streets cover blocks, main roads cover
            // streets and the river covers them all.
            const bool major_x = static_cast<int64_t>(wx) % 256 < 5, major_y = static_cast<int64_t>(wy) % 256 < 5;
            if (fx < 3 || fy < 3) c = 0xffffff;                                         // street
            if (major_x || major_y) c = 0xf7fabf;                                       // main road
            // The cap keeps the shift within an int at high zooms.
            const double river = wx * 0.55 + wy - 300.0 * (1 << std::min(z, 10));
            // fmod keeps the sign of its dividend; without abs, every negative remainder would
            // pass the test and flood the tile.
            if (std::abs(std::fmod(river, 1400.0)) < 22) c = 0xaad3df;                  // river
            unsigned char* p = rgba.data() + (static_cast<size_t>(py) * size + px) * 4;
            p[0] = static_cast<unsigned char>(c >> 16);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c);
            p[3] = 255;
        }
    }
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), size * 4, size, size, 4, &len);
    std::string bytes(reinterpret_cast<const char*>(png), static_cast<size_t>(len));
    // The encoder's buffer belongs to the caller, so it is freed once the bytes are copied.
    std::free(png);
    return bytes;
}

class FakeTileServer {
public:
    enum class Mode { Tiles, ServerError, Truncated, Oversized, WrongSize };

    struct Request {
        std::string path;
        std::string user_agent;
        std::string if_none_match;
        std::string if_modified_since;
    };

    FakeTileServer() {
        http_.server().Get(R"(/tiles/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++in_flight_;
            int seen = max_in_flight_.load();
            // A failed exchange reloads seen, so the loop ends once this count is stored or
            // another thread has stored one at least as high.
            while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("If-None-Match"),
                                     req.get_header_value("If-Modified-Since")});
            }
            // Sleeping after the request is recorded and counted lets a test see it while it is
            // held, and makes overlapping requests show in the peak.
            if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
            answer(std::stoi(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]), req, res);
            --in_flight_;
        });
        http_.start();
    }

    [[nodiscard]] std::string url_template() const { return http_.base_url() + "/tiles/{z}/{x}/{y}.png"; }
    [[nodiscard]] int port() const { return http_.port(); }
    void stop() { http_.stop(); }

    [[nodiscard]] std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    [[nodiscard]] std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.path);
        // Concurrent requests arrive in no fixed order, so sorting makes comparison stable. The
        // order is textual, with zoom 10 before zoom 2, and repeats are kept.
        std::sort(out.begin(), out.end());
        return out;
    }
    [[nodiscard]] int max_in_flight() const { return max_in_flight_; }
    // Forgets the requests only; the peak in-flight count carries on.
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    std::atomic<Mode> mode{Mode::Tiles};
    std::atomic<int> delay_ms{0};
    //! Cache-Control max-age sent with tiles; negative sends none.
    std::atomic<int> max_age_seconds{-1};
    //! Serves one plain tile everywhere, drawn once (for tests that need many tiles fast).
    std::atomic<bool> plain{false};

private:
    void answer(int z, int x, int y, const httplib::Request& req, httplib::Response& res) {
        // The tag comes from the coordinates alone, so it stays the same when plain is switched.
        const std::string etag = "\"tile-" + std::to_string(z) + "-" + std::to_string(x) + "-" + std::to_string(y) + "\"";
        // Failure modes come before the ETag check, so even a conditional request gets the
        // failure.
        switch (mode.load()) {
            case Mode::ServerError:
                res.status = 500;
                res.set_content("tile renderer down", "text/plain");
                return;
            case Mode::Truncated: {
                const std::string png = make_tile_png(z, x, y);
                // The length sent matches the cut body, so the transfer completes and only the PNG
                // is broken.
                res.set_content(png.substr(0, png.size() / 2), "image/png");
                return;
            }
            case Mode::Oversized:
                res.set_content(std::string((1u << 20) + 10, 'x'), "image/png");
                return;
            case Mode::WrongSize:
                res.set_content(make_tile_png(z, x, y, 200), "image/png");
                return;
            case Mode::Tiles: break;
        }
        // A match returns before the headers below are set, so a 304 carries neither ETag nor
        // Cache-Control.
        if (req.get_header_value("If-None-Match") == etag) {
            res.status = 304;
            return;
        }
        res.set_header("ETag", etag);
        if (max_age_seconds >= 0) res.set_header("Cache-Control", "max-age=" + std::to_string(max_age_seconds.load()));
        if (plain) {
            static const std::string one = make_tile_png(0, 0, 0);
            res.set_content(one, "image/png");
            return;
        }
        res.set_content(make_tile_png(z, x, y), "image/png");
    }

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    FakeHttpServer http_;  // last, so it stops before the members its handler uses go
};

}  // namespace orvane::testing
