// The Video Library's map mode: the filtered located videos grouped into numbered markers on
// the library map, with the centre and zoom readout and the pan, zoom and fit buttons.
#pragma once

#include "desktop/details/location_editor.hpp"
#include "platform/map_view.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/geometry.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::service::locations {
struct EffectiveVideoLocation;
}

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct MapCoordinate;

//! Videos that lie close together on screen.
struct MapMarkerCluster {
    std::vector<std::size_t> members;  //!< indices into the map's videos, in joining order
    ui::Point centroid;                //!< screen position: the running mean of the members'
    bool selected = false;             //!< a member is the selected video
};

//! The grouping radius in points at `zoom`: 34 − zoom, held to 18..34.
[[nodiscard]] float library_map_cluster_radius(int zoom);

//! Groups `videos` around the map centre in an area of `area` points (greedy, first fit, in
//! list order); positions outside the area are held to its edges.
[[nodiscard]] std::vector<MapMarkerCluster> cluster_library_map(
    std::span<const core::service::locations::EffectiveVideoLocation> videos, MapCoordinate center,
    std::uint8_t zoom, ui::Size area, std::string_view selected_video_id);

//! One pin per cluster: "cluster:{i}:{members}", the video's label or file name, or
//! "{n} videos" with n as subtitle, at the members' mean coordinates.
[[nodiscard]] std::vector<platform::NativeMapPin> library_map_pins(
    std::span<const core::service::locations::EffectiveVideoLocation> videos,
    std::span<const MapMarkerCluster> clusters);

//! The pins of the view's current map state, rebuilt only when the videos, the centre, the
//! zoom, the area or the selected video changed since the last call.
const std::vector<platform::NativeMapPin>& cached_library_map_pins(DesktopHome& home);

// The buttons' handlers; the next paint pushes the new region.
void zoom_library_map(DesktopHome& home, bool in);
void pan_library_map(DesktopHome& home, PanDirection direction);
//! Centres the map on the mean of the located videos (the zoom kept); none gives 0, 0 at zoom 4.
void fit_library_map(DesktopHome& home);

//! The map card: header, map, readout and buttons.
[[nodiscard]] ui::Element render_library_map(DesktopHome& home, ui::Window& window, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
