/*
 * Projects the located videos to screen points, groups close ones into clusters, turns each
 * cluster into a map pin and builds the card that shows them. The renderer gets its pins through a
 * one-entry cache keyed by the clustering's inputs, so frames with unchanged state reuse them. The
 * buttons change only the centre and zoom kept in the page and ask for a redraw; the next render
 * then finds a different key and clusters again. Cluster members are indices into the video list,
 * so clusters are valid only together with the list they were made from.
 */
#include "desktop/map/library_map.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/map/native_map.hpp"
#include "platform/tile_map/web_mercator.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;
using core::service::locations::EffectiveVideoLocation;

// Wraps a state change as a click handler. The handler holds the page weakly, so a button does not
// keep it alive, and the notify after the change requests the redraw that makes the new centre or
// zoom visible.
ClickFn on_map(const WeakEntity<DesktopHome>& weak, std::function<void(DesktopHome&)> change) {
    return [weak, change = std::move(change)](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            change(home);
            cx.notify();
        });
    };
}

// The world position in points at `zoom`.
std::pair<double, double> world_points(double latitude, double longitude, int zoom) {
    // The projected position is scaled by the tile size times 2^zoom, so each zoom step doubles
    // the distance between two videos; at zoom 4 the factor is 16 tile sizes.
    const platform::WorldPoint w = platform::project_to_world(latitude, longitude);
    const double size = std::exp2(static_cast<double>(zoom)) * platform::kTileSize;
    return {w.x * size, w.y * size};
}

}  // namespace

// Loses one point per zoom step: 30 at zoom 4, 18 at zoom 16 and still 18 beyond it.
float library_map_cluster_radius(int zoom) { return std::clamp(34.0f - static_cast<float>(zoom), 18.0f, 34.0f); }

// Goes through the videos once and puts each into the first cluster, in order of creation, whose
// centroid lies within the radius, even when a later one is nearer. The result therefore depends
// on the list's order. Centroids move as members join and clusters are not merged afterwards, so
// two of them can end up closer than the radius.
std::vector<MapMarkerCluster> cluster_library_map(std::span<const EffectiveVideoLocation> videos, MapCoordinate center,
                                                  std::uint8_t zoom, Size area, std::string_view selected_video_id) {
    // At least one point on each axis, so that an empty or negative area still gives usable
    // numbers below.
    const double width = std::max(1.0, static_cast<double>(area.width));
    const double height = std::max(1.0, static_cast<double>(area.height));
    // The far limits for marker positions: a width of 320 gives 302. Under 22 points the limit
    // would fall below the near limit of 4, so the clamps below raise it to 4 and all videos land
    // on that coordinate.
    const double inner_x = width - 18.0, inner_y = height - 18.0;
    const auto [cx, cy] = world_points(center.latitude, center.longitude, zoom);
    const float radius = library_map_cluster_radius(zoom);
    // Distances are compared squared, which spares a square root for each pair of video and
    // cluster.
    const float radius_sq = radius * radius;

    std::vector<MapMarkerCluster> clusters;
    for (std::size_t i = 0; i < videos.size(); ++i) {
        const EffectiveVideoLocation& video = videos[i];
        // Subtracting the centre and adding half the area puts the map centre in the middle: at a
        // width of 320, a video on the centre's longitude gets x = 160.
        const auto [x, y] = world_points(video.latitude, video.longitude, zoom);
        // Held to 4..inner on each axis, so videos outside the view gather at its edges.
        const double sx = std::min(std::max(x - cx + width / 2, 4.0), std::max(inner_x, 4.0));
        const double sy = std::min(std::max(y - cy + height / 2, 4.0), std::max(inner_y, 4.0));
        const Point position{static_cast<float>(sx), static_cast<float>(sy)};
        // An empty id means no selection and must not match any video.
        const bool selected = !selected_video_id.empty() && video.video_id == selected_video_id;

        // The pointer into the vector stays valid because a cluster is appended only when none was
        // joined, and that path leaves the iteration at once.
        MapMarkerCluster* joined = nullptr;
        for (MapMarkerCluster& cluster : clusters) {
            const float dx = position.x - cluster.centroid.x, dy = position.y - cluster.centroid.y;
            if (dx * dx + dy * dy <= radius_sq) {
                joined = &cluster;
                break;
            }
        }
        if (joined == nullptr) {
            // The first member's position is the starting centroid.
            clusters.push_back(MapMarkerCluster{{i}, position, selected});
            continue;
        }
        // The member is added before the count is taken, because the running mean below divides by
        // the count including the new member. A centroid x of 100 joined by 120 moves by 20 / 2 to
        // 110; a third member at 125 moves it by 15 / 3 to 115, the mean of all three.
        joined->members.push_back(i);
        const auto n = static_cast<float>(joined->members.size());
        joined->centroid.x += (position.x - joined->centroid.x) / n;
        joined->centroid.y += (position.y - joined->centroid.y) / n;
        joined->selected = joined->selected || selected;
    }
    return clusters;
}

// Places each pin at the mean of its members' real coordinates, not at the screen centroid, so
// holding positions to the area's edges affects the grouping but not where a pin stands. The
// indices are used unchecked, and each cluster needs at least one member because the sums are
// divided by the member count.
std::vector<platform::NativeMapPin> library_map_pins(std::span<const EffectiveVideoLocation> videos,
                                                     std::span<const MapMarkerCluster> clusters) {
    std::vector<platform::NativeMapPin> pins;
    pins.reserve(clusters.size());
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        const MapMarkerCluster& cluster = clusters[c];
        platform::NativeMapPin pin;
        // The second cluster with members 3 and 7 gets the id "cluster:1:3,7", which lets the
        // videos be read back from the pin.
        pin.id = "cluster:" + std::to_string(c) + ":";
        double latitude = 0, longitude = 0;
        for (std::size_t m = 0; m < cluster.members.size(); ++m) {
            const std::size_t index = cluster.members[m];
            if (m > 0) pin.id += ',';
            pin.id += std::to_string(index);
            latitude += videos[index].latitude;
            longitude += videos[index].longitude;
        }
        const std::size_t n = cluster.members.size();
        // A single video is named by its place when it has a label, else by its file; a group
        // shows its count instead.
        if (n == 1) {
            const EffectiveVideoLocation& video = videos[cluster.members.front()];
            pin.title = video.place_label ? *video.place_label : video.input_file_name;
        } else {
            pin.title = std::to_string(n) + " videos";
            pin.subtitle = std::to_string(n);
        }
        pin.latitude = latitude / static_cast<double>(n);
        pin.longitude = longitude / static_cast<double>(n);
        pin.highlighted = cluster.selected;
        pins.push_back(std::move(pin));
    }
    return pins;
}

// The returned reference points into the page's layout and its contents change with the next
// rebuild, so callers should use or copy it at once.
const std::vector<platform::NativeMapPin>& cached_library_map_pins(DesktopHome& home) {
    // Lists what clustering and pin building depend on. The list's address and size stand beside
    // the generation counter, and the address is only compared, not read through.
    LibraryMapLayout::Key key{home.library_map.map_locations_generation,
                              home.library_map.map_locations.data(),
                              home.library_map.map_locations.size(),
                              home.library_map.library_map_center,
                              home.library_map.library_map_zoom,
                              home.library_map.library_map_area,
                              home.selected_video_id.value_or(std::string())};
    auto& layout = home.library_map.library_map_layout;
    // A layout can exist before its pins do; the built flag keeps such a layout from passing as a
    // cache hit.
    if (!layout || !layout->built || layout->key != key) {
        const auto clusters = cluster_library_map(home.library_map.map_locations, home.library_map.library_map_center,
                                                  home.library_map.library_map_zoom, home.library_map.library_map_area,
                                                  key.selected_video_id);
        if (!layout) layout.emplace();
        layout->area = home.library_map.library_map_area;
        layout->pins = library_map_pins(home.library_map.map_locations, clusters);
        // Derived from the pins, so it has to be renewed together with them.
        layout->pins_key = platform::build_native_map_pins_key(layout->pins);
        // Moved only here, since the clustering above still reads the selected id out of the key.
        layout->key = std::move(key);
        layout->built = true;
    }
    return layout->pins;
}

// The centre stays as it is, so the map zooms about its middle.
void zoom_library_map(DesktopHome& home, bool in) {
    home.library_map.library_map_zoom = in ? location_map_zoom_in(home.library_map.library_map_zoom)
                                           : location_map_zoom_out(home.library_map.library_map_zoom);
}

void pan_library_map(DesktopHome& home, PanDirection direction) {
    home.library_map.library_map_center =
        pan_map_center(home.library_map.library_map_center, home.library_map.library_map_zoom, direction);
}

// Averages the coordinates of the list: videos at 10, 20 and 30, 40 put the centre at 20, 30. The
// zoom is not adapted to how far apart they lie, so some may still be outside the view.
void fit_library_map(DesktopHome& home) {
    double latitude = 0, longitude = 0;
    std::size_t counted = 0;
    for (const auto& location : home.library_map.map_locations) {
        // One NaN or infinite value would spoil the whole sum and with it the centre.
        if (!std::isfinite(location.latitude) || !std::isfinite(location.longitude)) continue;
        latitude += location.latitude;
        longitude += location.longitude;
        ++counted;
    }
    // Divides by the entries actually summed, not by the list's size, which would pull the mean
    // towards zero when some were skipped.
    if (counted > 0) {
        home.library_map.library_map_center = {latitude / static_cast<double>(counted),
                                               longitude / static_cast<double>(counted)};
    } else {
        home.library_map.library_map_center = {};
        home.library_map.library_map_zoom = kLocationEditorStartZoom;
    }
}

Element render_library_map(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // Centre and zoom are copied once, so the map, the record of the painted region and the
    // readout of this frame agree even if a button changes the state before the paint runs.
    const MapCoordinate center = home.library_map.library_map_center;
    const std::uint8_t zoom = home.library_map.library_map_zoom;
    PaintFn map_paint =
        paint_library_map(window, center.latitude, center.longitude, zoom, cached_library_map_pins(home));
    // The paint runs after this function has returned, so it captures values and a shared pointer
    // to the record and does not reach into the page.
    PaintFn paint = [map_paint = std::move(map_paint), painted = home.library_map.library_map_painted, center, zoom](
                        const Bounds& bounds, Painter& painter) mutable {
        map_paint(bounds, painter);
        *painted = PaintedMapRegion{center, zoom, true};
    };

    Element header =
        div()
            .flex_row()
            .items_center()
            .gap(rems(0.75f))
            .child(div()
                       .id("library-map-title")
                       .text_sm()
                       .font_bold()
                       .text_color(neutral(900))
                       .child("Map (" + std::to_string(home.library_map.map_locations.size()) + ")"))
            .child(div()
                       .id("library-map-without-location")
                       .text_xs()
                       .text_color(neutral(600))
                       .child(std::to_string(home.library_map.map_videos_without_location) + " without location"));

    // Captures by reference, which holds because the helper is used only while this function runs;
    // the click handler it creates owns its copy of the weak handle and the change.
    const auto button = [&](const char* id, const char* label, std::function<void(DesktopHome&)> change) {
        return widgets::Button(id).label(label).compact().on_click(on_map(weak, std::move(change)));
    };
    // The direction is captured by value, as the click comes long after this call has ended.
    const auto pan = [&](const char* id, const char* label, PanDirection direction) {
        return button(id, label, [direction](DesktopHome& h) { pan_library_map(h, direction); });
    };
    // The readout takes the free width, which pushes the buttons to the end of the row.
    Element controls = div()
                           .flex_row()
                           .items_center()
                           .gap(rems(0.375f))
                           .child(div()
                                      .id("library-map-center")
                                      .flex_1()
                                      .text_xs()
                                      .text_color(neutral(700))
                                      .whitespace_nowrap()
                                      .child("Center " + format_coordinates(center.latitude, center.longitude, 4) +
                                             "   Zoom " + std::to_string(zoom)))
                           .child(button("library-map-zoom-in", "+", [](DesktopHome& h) { zoom_library_map(h, true); }))
                           .child(pan("library-map-pan-n", "N", PanDirection::North))
                           .child(pan("library-map-pan-w", "W", PanDirection::West))
                           .child(pan("library-map-pan-e", "E", PanDirection::East))
                           .child(pan("library-map-pan-s", "S", PanDirection::South))
                           .child(button("library-map-zoom-out", "\u2212", [](DesktopHome& h) { zoom_library_map(h, false); }))
                           .child(button("library-map-fit", "Fit", fit_library_map));

    // The minimum width of 0 lets the card shrink below its content's width when it shares a row.
    Element card = div()
                       .id("library-map")
                       .flex_col()
                       .flex_1()
                       .h_full()
                       .min_w(px(0))
                       .gap(rems(0.5f))
                       .p(rems(0.75f))
                       .rounded(rems(0.5f))
                       .border(1)
                       .border_color(neutral(200))
                       .bg(white())
                       .child(std::move(header));
    // The error goes between header and map; the map is still drawn with whatever locations the
    // page holds.
    if (home.library_map.map_locations_error) {
        card.child(div()
                       .id("library-map-error")
                       .text_xs()
                       .text_color(widgets::palette_color("red", 600))
                       .child(*home.library_map.map_locations_error));
    }
    // The canvas is positioned absolutely to fill this relative box, so the box gets its size from
    // the column alone. The minimum height of 0 lets it give way so the controls below keep their
    // place.
    card.child(render_card_box(neutral(100), neutral(300))
                   .relative()
                   .flex_1()
                   .min_h(px(0))
                   .w_full()
                   .overflow_hidden()
                   .child(native_map_canvas("library-map-view", platform::NativeMapSlot::Library, std::move(paint))
                              .absolute()
                              .inset(px(0))
                              .size_full()))
        .child(std::move(controls));
    return card;
}

}  // namespace orvane::desktop
