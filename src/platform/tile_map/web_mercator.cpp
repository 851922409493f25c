/*
 * Converts between degrees and the unit world square; a unit coordinate times the world size gives
 * points.
 */
#include "platform/tile_map/web_mercator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane::platform {

WorldPoint project_to_world(double latitude, double longitude) {
    const double phi = std::clamp(latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude) * std::numbers::pi / 180.0;
    const double lambda = std::clamp(longitude, -180.0, 180.0);
    // The equator gives log(1) = 0, so y = 0.5; without the clamp the tangent would grow without
    // useful bound near a pole.
    return {(lambda + 180.0) / 360.0, (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0};
}

double world_x_to_longitude(double x) {
    // floor wraps negatives too: x = -0.25 becomes 0.75, longitude 90.
    const double wrapped = x - std::floor(x);
    return wrapped * 360.0 - 180.0;
}

double world_y_to_latitude(double y) {
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y))) * 180.0 / std::numbers::pi;
}

double world_size_points(int zoom) { return std::ldexp(kTileSize, zoom); }

}  // namespace orvane::platform
