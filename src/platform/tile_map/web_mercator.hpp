// Web Mercator as slippy tile maps use it: the world is a square of 256 × 2^z points at zoom z,
// x growing east from longitude −180 and y growing south from latitude +85.05112878.
#pragma once

namespace orvane::platform {

//! Latitude of the square world's top and bottom edges.
inline constexpr double kMaxMercatorLatitude = 85.05112878;
//! Points per tile side.
inline constexpr double kTileSize = 256.0;

//! A position on the world square, both coordinates 0..1 within the world.
struct WorldPoint {
    double x = 0;
    double y = 0;
};

//! The world position of a coordinate; latitude held to ±85.05112878 and longitude to ±180.
[[nodiscard]] WorldPoint project_to_world(double latitude, double longitude);
//! The longitude of world x (any x: whole worlds to either side wrap).
[[nodiscard]] double world_x_to_longitude(double x);
//! The latitude of world y; y outside 0..1 gives latitudes towards the poles.
[[nodiscard]] double world_y_to_latitude(double y);
//! World size in points at zoom `zoom`: 256 × 2^zoom.
[[nodiscard]] double world_size_points(int zoom);

}  // namespace orvane::platform
