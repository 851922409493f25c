// The desktop's map view on Linux: a slippy tile map painted inside the map element's box.
// Web Mercator tiles of 256 points at the map's zoom (1 to 18) come from a tile server over
// HTTP through a disk cache (TileFetcher); pins are drawn as markers, the selected one with a
// callout; the zoom buttons sit in the lower right corner above the attribution line (the
// page above the map draws the location editor's crosshair). A tile that could not be loaded
// shows an offline grid. Pointer input on the element pans and zooms the map and selects pins.
//
// UI thread only, except the tile threads inside the fetcher.
#pragma once

#include "platform/map_view.hpp"
#include "platform/tile_map/tile_source.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
class Clock;
}

namespace orvane::ui {
class App;
class TextureUploader;
}  // namespace orvane::ui

namespace orvane::platform {

struct TileMapOptions {
    TileServerConfig server;  //!< empty fields take the defaults
    //! The tiles folder (see default_tile_cache_base); none keeps tiles in memory only.
    std::optional<std::filesystem::path> cache_base;
    std::uintmax_t cache_limit_bytes = std::uintmax_t{200} << 20;
    //! Monotonic time of the settle rule and of the retry wait of failed tiles; the real clock when null.
    std::shared_ptr<Clock> clock;
    //! Wall-clock time of the cache's expiry dates.
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

//! The server configured by the environment and the default cache folder.
[[nodiscard]] TileMapOptions default_tile_map_options();

//! What the last paint of a slot drew, for hit testing and inspection.
struct MapMarkerDraw {
    size_t pin = 0;        //!< index into the slot's shown pins
    ui::Bounds bounds;     //!< the marker's box; its tip is at the bottom centre
    bool blue = false;     //!< a pin with a subtitle
    std::string glyph;     //!< the subtitle drawn on a blue marker
    bool selected = false;
};

struct MapSlotFrame {
    ui::Bounds viewport;  //!< the map element's whole box, whose centre is the map's centre
    ui::Bounds visible;   //!< the part of it that shows
    std::vector<MapMarkerDraw> markers;  //!< in drawing order, the topmost last
    std::optional<ui::Bounds> callout;
    ui::Bounds zoom_in_button;
    ui::Bounds zoom_out_button;
    size_t tiles_drawn = 0;     //!< tiles drawn from their own texture
    size_t tiles_scaled = 0;    //!< tiles drawn from a loaded parent while they load
    size_t tiles_offline = 0;   //!< failed tiles drawn as the offline grid
    size_t tiles_loading = 0;   //!< tiles on their way with nothing to stand in for them
};

class TileMapView final : public MapView {
public:
    //! `uploader` turns tiles into textures; it is called only while a map paints.
    TileMapView(ui::App& app, ui::TextureUploader& uploader, TileMapOptions options);
    //! Stops the tile threads and releases every texture, so a GL context must be current.
    ~TileMapView() override;
    TileMapView(const TileMapView&) = delete;
    TileMapView& operator=(const TileMapView&) = delete;

    void sync(const NativeMapRequest& request, ui::Painter& painter) override;
    [[nodiscard]] std::optional<NativeMapRegion> read_region(ui::Window& window, NativeMapSlot slot) override;
    [[nodiscard]] bool is_user_region_change_settling(ui::Window& window, NativeMapSlot slot) override;
    [[nodiscard]] bool is_programmatic_region_change_pending(ui::Window& window, NativeMapSlot slot) override;
    void hide(ui::Window& window, NativeMapSlot slot) override;
    [[nodiscard]] bool is_shown(const ui::Window& window, NativeMapSlot slot) const override;
    void attach_input(ui::Element& element, NativeMapSlot slot) override;

    [[nodiscard]] const TileSource& source() const;

    // Inspection, for tests and diagnostics.
    enum class TileStatus : uint8_t { Absent, Pending, Loaded, Failed };
    struct SlotStats {
        uint64_t region_pushes = 0;
        uint64_t pin_rebuilds = 0;
        size_t pins_shown = 0;
        std::optional<std::string> selected_pin;
    };
    [[nodiscard]] TileStatus tile_status(const TileKey& key) const;
    [[nodiscard]] size_t texture_count() const;
    [[nodiscard]] std::optional<SlotStats> slot_stats(const ui::Window& window, NativeMapSlot slot) const;
    [[nodiscard]] const MapSlotFrame* last_frame(const ui::Window& window, NativeMapSlot slot) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform
