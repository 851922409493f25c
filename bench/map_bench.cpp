// The tile map: one frame of an unchanged 900 x 600 map with 1,000 pins (keys compared, tiles
// drawn from textures, markers drawn), and the pins key of 10,000 pins.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.hpp"
#include "platform/map_view.hpp"
#include "platform/tile_map/tile_disk_cache.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "platform/tile_map/web_mercator.hpp"
#include "ui/image_cache.hpp"
#include "ui/paint.hpp"
#include "ui/test_context.hpp"
#include "util/file_io.hpp"

// Declared by hand with C linkage, which has to agree with the definition for the program to link.
// The returned buffer belongs to the caller.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

using namespace orvane;
using namespace orvane::platform;

constexpr double kLatitude = 46.5, kLongitude = 7.9;
// At zoom 12 the world is 2^12 = 4096 tiles wide and high. That is the 4096 used below to find the
// centre tile, so the two must change together.
constexpr int kZoom = 12;

// Hands out a new non-zero handle for each upload, starting at 2, and keeps no pixels. The
// benchmark therefore needs no graphics device and does not measure texture transfers.
class NullUploader final : public ui::TextureUploader {
public:
    [[nodiscard]] uintptr_t upload(const ui::RgbaImage&) override { return ++next_; }
    void release(uintptr_t) override {}

private:
    uintptr_t next_ = 1;
};

std::string plain_tile_png() {
    // The value fills all four channels, alpha included, so the tile is one flat light grey,
    // slightly see-through.
    std::vector<unsigned char> rgba(256 * 256 * 4, 0xee);
    int len = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), 256 * 4, 256, 256, 4, &len);
    // The bytes are copied into the string before the encoder's buffer is freed.
    std::string bytes(reinterpret_cast<const char*>(png), static_cast<size_t>(len));
    std::free(png);
    return bytes;
}

// The fixed seed gives the same pins on every run. Positions are spread evenly up to the given
// number of degrees on either side of the centre.
std::vector<NativeMapPin> make_pins(size_t count, double spread_lat, double spread_lon) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(-spread_lat, spread_lat), lon(-spread_lon, spread_lon);
    std::vector<NativeMapPin> pins;
    for (size_t i = 0; i < count; ++i) {
        NativeMapPin pin;
        // Builds ids such as "cluster:4:12,13" for pin 4.
        pin.id = "cluster:";
        pin.id += std::to_string(i);
        pin.id += ':';
        pin.id += std::to_string(i * 3);
        pin.id += ',';
        pin.id += std::to_string(i * 3 + 1);
        // Every fourth pin looks like a group, with a title and a subtitle. The others have only a
        // title, such as "Flight 5", so both shapes occur in the key and among the markers.
        if (i % 4 == 0) {
            pin.title.emplace("2 videos");
            pin.subtitle.emplace(1, '2');
        } else {
            pin.title = "Flight ";
            pin.title->append(std::to_string(i));
        }
        pin.latitude = kLatitude + lat(rng);
        pin.longitude = kLongitude + lon(rng);
        // Just one pin is highlighted, provided that there are at least 18.
        pin.highlighted = i == 17;
        pins.push_back(std::move(pin));
    }
    return pins;
}

void BM_UnchangedMapPaint(benchmark::State& state) {
    auto dir = bench::check(TempDir::create_in_temp("orvane-map-bench-"));
    NullUploader uploader;
    TileMapOptions options;
    options.server.url_template = "http://127.0.0.1:1/{z}/{x}/{y}.png";  // nothing answers: tiles come from disk
    options.cache_base = dir.path() / "tiles";
    // Every tile around the centre is on disk and fresh.
    const TileSource source = TileSource::from_config(options.server);
    // Uses the same base folder and server options as the view below. With a different cache id,
    // the view would not find the tiles written here.
    const TileDiskCache cache(*options.cache_base / source.cache_id());
    const std::string png = plain_tile_png();
    const CachedTileMeta meta{std::chrono::system_clock::now() + std::chrono::hours(24), "", ""};
    const WorldPoint c = project_to_world(kLatitude, kLongitude);
    // Scales the projected centre to tile numbers and drops the fraction. For longitude 7.9 that
    // is (187.9 / 360) * 4096 = 2137.9, so column 2137.
    const auto cx = static_cast<int>(c.x * 4096), cy = static_cast<int>(c.y * 4096);
    // Writes 7 x 7 = 49 tiles. At 256 pixels a tile, half of the 900-pixel width is less than two
    // tiles, so three on each side leave a margin.
    for (int x = cx - 3; x <= cx + 3; ++x) {
        for (int y = cy - 3; y <= cy + 3; ++y) {
            bench::check(cache.write({kZoom, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}, png, meta));
        }
    }

    ui::TestAppContext context({900, 600});
    TileMapView view(context.app(), uploader, options);
    const auto pins = make_pins(1000, 0.05, 0.09);
    ui::Window& window = context.open_window([&](ui::Window& w, ui::App&) {
        NativeMapRequest request{&w, {}, NativeMapSlot::Library, kLatitude, kLongitude, kZoom, pins};
        // The bounds are known only when the canvas is painted, so the request is completed and
        // passed to the view there.
        return ui::canvas([&view, request](const ui::Bounds& b, ui::Painter& painter) mutable {
                   request.bounds = b;
                   view.sync(request, painter);
               })
            .id("map")
            .size_full();
    });
    // Until every visible tile is a texture.
    for (int i = 0; i < 5000; ++i) {
        context.draw(false);
        const MapSlotFrame* frame = view.last_frame(window, NativeMapSlot::Library);
        // Requiring at least one drawn tile keeps an early frame, in which nothing has been
        // requested yet, from passing as finished.
        if (frame && frame->tiles_drawn > 0 && frame->tiles_loading == 0 && frame->tiles_scaled == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const MapSlotFrame* frame = view.last_frame(window, NativeMapSlot::Library);
    // The loop above can also end by running out of its 5,000 tries, so the state is checked again
    // before anything is timed.
    if (frame == nullptr || frame->tiles_loading > 0 || frame->tiles_offline > 0) {
        state.SkipWithError("tiles did not load from the cache");
        return;
    }
    for (auto _ : state) context.draw();
    state.counters["tiles"] = static_cast<double>(frame->tiles_drawn);
    state.counters["markers"] = static_cast<double>(frame->markers.size());
    state.counters["pushes"] = static_cast<double>(view.slot_stats(window, NativeMapSlot::Library)->region_pushes);
}
BENCHMARK(BM_UnchangedMapPaint)->Unit(benchmark::kMillisecond);

// The wide spread, 30 degrees of latitude and 60 of longitude, gives coordinates of varied size
// and sign: longitudes run from about -52 to 68.
void BM_PinsKey(benchmark::State& state) {
    const auto pins = make_pins(10000, 30, 60);
    size_t bytes = 0;
    for (auto _ : state) {
        auto key = build_native_map_pins_key(pins);
        bytes = key.size();
        benchmark::DoNotOptimize(key);
    }
    // The size of the key puts the time in proportion, as it grows with the ids, titles and number
    // of pins.
    state.counters["key_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PinsKey)->Unit(benchmark::kMillisecond);

}  // namespace
