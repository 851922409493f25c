// The library map: the located runs of the last refresh, the map's region and the pins built
// for it.
#pragma once

#include "core/service/locations.hpp"
#include "desktop/map/map_region.hpp"
#include "platform/map_view.hpp"
#include "ui/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

//! What the library map renderer keeps between frames, with the area it was made for.
struct LibraryMapLayout {
    ui::Size area;
    //! What the pins were built from.
    struct Key {
        std::uint64_t generation = 0;
        const void* videos = nullptr;
        std::size_t video_count = 0;
        MapCoordinate center;
        std::uint8_t zoom = 0;
        ui::Size area;
        std::string selected_video_id;
        friend bool operator==(const Key&, const Key&) = default;
    };
    Key key;
    bool built = false;
    std::vector<platform::NativeMapPin> pins;
    std::string pins_key;
};

struct LibraryMapState {
    //! The located runs of the library map, narrowed to the map area when one is set.
    std::vector<core::service::locations::EffectiveVideoLocation> map_locations;
    //! Counts the replacements of map_locations, for the map's cached pins.
    std::uint64_t map_locations_generation = 0;
    //! The library map area; the map renderer rebuilds its cached layout for a new size.
    ui::Size library_map_area{320, 320};
    std::optional<LibraryMapLayout> library_map_layout;
    std::optional<std::string> map_locations_error;
    //! Filtered rows without a map location.
    std::size_t map_videos_without_location = 0;
    MapCoordinate library_map_center;
    std::uint8_t library_map_zoom = 4;
    //! What the library map last asked its view for (see location_map_painted).
    std::shared_ptr<PaintedMapRegion> library_map_painted = std::make_shared<PaintedMapRegion>();
};

}  // namespace orvane::desktop
