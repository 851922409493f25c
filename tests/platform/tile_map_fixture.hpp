// The real tile map view in the headless test context: a page of one or more map elements whose
// paint callbacks drive the map view, a counting texture uploader, a virtual monotonic clock,
// a fresh cache folder and a fake tile server on loopback.
#pragma once

#include "platform/fake_tile_server.hpp"
#include "platform/tile_map/tile_map_view.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "ui/image_cache.hpp"
#include "ui/paint.hpp"
#include "ui/test_context.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// Keeps no pixels, only the number of calls and the last image size. Handles count up from 1001
// and are not reused, so an upload never returns the handle of a released texture.
class CountingUploader final : public ui::TextureUploader {
public:
    [[nodiscard]] uintptr_t upload(const ui::RgbaImage& image) override {
        ++uploads;
        last_size = {static_cast<float>(image.width), static_cast<float>(image.height)};
        return ++next_;
    }
    void release(uintptr_t) override { ++releases; }
    int uploads = 0;
    int releases = 0;
    ui::Size last_size;

private:
    uintptr_t next_ = 1000;
};

// Describes one map on the page. The specs are read each time the page is built, so a test can
// change them after opening and see the effect once the page is rebuilt.
struct MapSpec {
    platform::NativeMapSlot slot = platform::NativeMapSlot::Library;
    float width = 768;
    float height = 512;
    double latitude = 0;
    double longitude = 45;
    int zoom = 2;
    std::vector<platform::NativeMapPin> pins;
    // When false the map is left out of the page altogether, so its slot gets no sync from that
    // page.
    bool painted = true;
    //! Shows only the map's top part, this many pixels, as a scrolled dialog body does.
    std::optional<float> shown_height;
};

class TileMapFixture {
public:
    explicit TileMapFixture(ui::Size window = {800, 600}) : cx(window), cache(make_test_dir()) {}
    // The view was handed the app, the uploader and the clock, so it has to go before them.
    ~TileMapFixture() { view.reset(); }

    //! Starts the map view against `url_template` (the fake server's by default) and opens the page.
    void open(std::vector<MapSpec> shapes, std::string url_template = {}) {
        maps = std::move(shapes);
        // The view must exist before the window opens, because building the page attaches input
        // through it.
        start_view(url_template.empty() ? server.url_template() : url_template);
        window = &cx.open_window([this](ui::Window& w, ui::App&) { return page(w); });
    }

    //! A second map view on the same cache folder, as after a restart.
    void restart(std::string url_template = {}) {
        // The old view is destroyed before the new one starts, so the two never use the cache
        // folder at the same time.
        view.reset();
        start_view(url_template.empty() ? server.url_template() : url_template);
        // The page has to be built again here: the paint callbacks of the old one still hold a
        // plain pointer to the destroyed view.
        cx.draw();
    }

    // The number is the position in maps, and specs that are not painted count too, so ids do not
    // shift when a map is hidden.
    [[nodiscard]] std::string id_of(size_t index) const { return "map-" + std::to_string(index); }
    [[nodiscard]] ui::Bounds bounds_of(size_t index) const { return cx.bounds_of(id_of(index)); }
    [[nodiscard]] const platform::MapSlotFrame& frame(platform::NativeMapSlot slot = platform::NativeMapSlot::Library) const {
        // Needs an opened window and a slot that already has a frame, as the result is
        // dereferenced unchecked.
        return *view->last_frame(*window, slot);
    }
    [[nodiscard]] platform::TileMapView::SlotStats stats(platform::NativeMapSlot slot = platform::NativeMapSlot::Library) const {
        return *view->slot_stats(*window, slot);
    }
    [[nodiscard]] std::optional<platform::NativeMapRegion> region(
        platform::NativeMapSlot slot = platform::NativeMapSlot::Library) const {
        return view->read_region(*window, slot);
    }

    //! Draws frames as the window asks for them until `done` holds (or five seconds pass).
    bool wait_until(const std::function<bool()>& done) {
        // Measured in real time, since the workers load in real time; waiting here does not
        // advance the virtual clock.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            cx.draw(false);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // All the tiles must have the status at the same moment, so one that has already moved on to
    // another status keeps this waiting. An empty list is satisfied after the first draw.
    bool wait_for_tiles(const std::vector<platform::TileKey>& keys, platform::TileMapView::TileStatus status) {
        return wait_until([&] {
            for (const auto& k : keys) {
                if (view->tile_status(k) != status) return false;
            }
            return true;
        });
    }

    ui::TestAppContext cx;
    FakeTileServer server;
    CountingUploader uploader;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    TempDir cache;
    // The view reads this through a callback, so a test can change the wall time without starting
    // a new view. It is separate from the monotonic clock above.
    std::chrono::system_clock::time_point wall_now = std::chrono::system_clock::from_time_t(1'700'000'000);
    std::vector<MapSpec> maps;
    std::unique_ptr<platform::TileMapView> view;
    ui::Window* window = nullptr;

private:
    void start_view(const std::string& url_template) {
        platform::TileMapOptions options;
        options.server.url_template = url_template;
        options.server.attribution = "Test tiles";
        // The folder belongs to the fixture and not to the view, so tiles stored by one view are
        // there for the next.
        options.cache_base = cache.path() / "tiles";
        options.clock = clock;
        options.wall_clock = [this] { return wall_now; };
        view = std::make_unique<platform::TileMapView>(cx.app(), uploader, std::move(options));
    }

    ui::Element page(ui::Window& w) {
        ui::Element row = ui::div().size_full().flex_row().items_start();
        for (size_t i = 0; i < maps.size(); ++i) {
            const MapSpec& shape = maps[i];
            if (!shape.painted) continue;
            // The bounds stay empty here because layout has not run yet; the paint callback fills
            // them in on its own copy of the request, which is why that lambda is mutable.
            platform::NativeMapRequest request{&w, {}, shape.slot, shape.latitude, shape.longitude,
                                               static_cast<uint8_t>(shape.zoom), shape.pins};
            platform::TileMapView* v = view.get();
            ui::Element map = ui::canvas([v, request](const ui::Bounds& b, ui::Painter& painter) mutable {
                                  request.bounds = b;
                                  v->sync(request, painter);
                              })
                                  .id(id_of(i))
                                  .w(ui::px(shape.width))
                                  .h(ui::px(shape.height))
                                  .flex_shrink_0();
            v->attach_input(map, shape.slot);
            if (shape.shown_height) {
                // Only the wrapper is short. The map inside keeps its full height because it may
                // not shrink, so a 512 pixel map with 200 shown is laid out at 512 and the rest is
                // clipped.
                row.child(ui::div().h(ui::px(*shape.shown_height)).flex_shrink_0().overflow_hidden().child(std::move(map)));
            } else {
                row.child(std::move(map));
            }
        }
        return row;
    }
};

}  // namespace orvane::testing
