// A point on a map and the region a map element last handed its map view.
#pragma once

#include <cstdint>

namespace orvane::desktop {

//! A point on a map, in degrees.
struct MapCoordinate {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const MapCoordinate&, const MapCoordinate&) = default;
};

//! The centre and zoom a map element last handed its map view, written by its paint.
struct PaintedMapRegion {
    MapCoordinate center;
    std::uint8_t zoom = 0;
    bool painted = false;
};

}  // namespace orvane::desktop
