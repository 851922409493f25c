/*
 * Formats coordinates, steps the editor map's zoom and centre within fixed bounds, and keeps the
 * location editor's state in line with the loaded run and the native map. Centre and zoom are
 * written from two sides: by the program, through loading and the zoom and pan steps, and by the
 * user's own map moves, through sync_map_from_native_view. The shared record of the last painted
 * region tells the two apart. The dirty flag is stored, not derived on reading, so
 * update_location_draft_dirty has to run after the pin or the saved location changes.
 */
#include "desktop/details/location_editor.hpp"
#include "desktop/map/map_actions.hpp"

#include "desktop/home/home.hpp"
#include "platform/map_view.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::desktop {

namespace locations = core::service::locations;

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so with sign and point 400 characters
    // hold any finite value at up to 89 decimals. A small negative value keeps its sign: -0.00001
    // at 4 decimals gives "-0.0000".
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "NaN";
    return std::string(buffer, end);
}

std::string format_coordinates(double latitude, double longitude, int decimals) {
    return format_fixed(latitude, decimals) + ", " + format_fixed(longitude, decimals);
}

std::uint8_t location_map_zoom_in(std::uint8_t zoom) {
    // Clamping before the step keeps any input in range: 0 counts as 1 and gives 2, 17 gives 18,
    // and 18 stays 18.
    const int z = std::min(std::max<int>(zoom, 1), 17);
    return static_cast<std::uint8_t>(z + 1);
}

std::uint8_t location_map_zoom_out(std::uint8_t zoom) {
    // The lower bound applies before the subtraction and the upper one after it: 0 to 3 give 2, 18
    // gives 17, and 19 or more give 18.
    const int z = std::min(std::max<int>(zoom, 3) - 1, 18);
    return static_cast<std::uint8_t>(z);
}

// The step halves with each zoom level: 4 degrees at zoom 2, 1 degree at zoom 4, about 0.0005 at
// zoom 15.
double location_map_pan_step(std::uint8_t zoom) { return std::exp2(4.0 - static_cast<double>(zoom)); }

MapCoordinate pan_map_center(MapCoordinate center, std::uint8_t zoom, PanDirection direction) {
    const double step = location_map_pan_step(zoom);
    switch (direction) {
        case PanDirection::North: center.latitude += step; break;
        case PanDirection::South: center.latitude -= step; break;
        case PanDirection::East: center.longitude += step; break;
        case PanDirection::West: center.longitude -= step; break;
    }
    // A step past an edge stops on it: at zoom 4, longitude 179.5 moved east becomes 180, and
    // another step east changes nothing.
    center.latitude = std::clamp(center.latitude, -90.0, 90.0);
    center.longitude = std::clamp(center.longitude, -180.0, 180.0);
    return center;
}

// The painted record is left alone, since it describes what the map view was last asked to show
// and not the selected video.
void reset_location_editor(LocationEditorState& location_editor) {
    location_editor.place_search_query.clear();
    location_editor.place_search_results.clear();
    // A search still running finds its channel gone and its hits are dropped.
    location_editor.place_search_task.reset();
    location_editor.place_search_running = false;
    location_editor.location_save_running = false;
    location_editor.location_map_center = {};
    location_editor.location_map_zoom = kLocationEditorStartZoom;
    location_editor.location_pin.reset();
    location_editor.location_draft_dirty = false;
    location_editor.location_status.reset();
    location_editor.location_error.reset();
}

void load_location_editor(LocationEditorState& location_editor,
                          const std::optional<locations::EffectiveVideoLocation>& location) {
    if (location) {
        location_editor.location_pin = LocationPin{location->place_label, location->latitude, location->longitude};
        location_editor.location_map_center = {location->latitude, location->longitude};
        // Loading a place zooms in to at least 15 but does not zoom out: 4 becomes 15, while 17
        // stays 17.
        location_editor.location_map_zoom = std::max(location_editor.location_map_zoom, kLocationEditorPlaceZoom);
    } else {
        location_editor.location_pin.reset();
        location_editor.location_map_center = {};
        location_editor.location_map_zoom = kLocationEditorStartZoom;
    }
    location_editor.location_draft_dirty = false;
    location_editor.place_search_results.clear();
    location_editor.location_status.reset();
    location_editor.location_error.reset();
}

bool copy_user_map_region(double latitude, double longitude, std::uint8_t region_zoom, PaintedMapRegion& painted,
                          MapCoordinate& center, std::uint8_t& zoom, double threshold) {
    // The program's zoom goes through the native clamp first, so a level the map view cannot show
    // is not mistaken for a user's zoom.
    const auto near = [&](MapCoordinate c, std::uint8_t z) {
        return std::abs(latitude - c.latitude) < threshold && std::abs(longitude - c.longitude) < threshold &&
               region_zoom == platform::clamp_native_map_zoom(z);
    };
    // The map still shows what was painted last: a pan or zoom of the program's own since then
    // has not reached the map yet and must not be undone.
    if (painted.painted && near(painted.center, painted.zoom)) return false;
    // Recorded even when the centre already matches, so reading this region again is no new move.
    // Example: painted at latitude 10, panned by the program to 11, the map still reads 10 and the
    // centre stays 11; if the user then drags to 12, both record and centre become 12.
    painted = PaintedMapRegion{{latitude, longitude}, region_zoom, true};
    if (near(center, zoom)) return false;
    center = {latitude, longitude};
    zoom = region_zoom;
    return true;
}

void sync_map_from_native_view(LocationEditorState& location_editor, ui::Window& window) {
    using platform::NativeMapSlot;
    if (platform::is_user_region_change_settling(window, NativeMapSlot::LocationEditor)) return;
    const auto region = platform::read_native_map_region(window, NativeMapSlot::LocationEditor);
    if (!region) return;
    (void)copy_user_map_region(region->latitude, region->longitude, region->zoom, *location_editor.location_map_painted,
                               location_editor.location_map_center, location_editor.location_map_zoom,
                               kLocationSameDegrees);
}

void update_location_draft_dirty(DesktopHome& home) {
    const locations::EffectiveVideoLocation* saved =
        home.selected_video_details && home.selected_video_details->location ? &*home.selected_video_details->location
                                                                             : nullptr;
    // A Continuity location does not count as the run's own, so a pin is an unsaved draft even on
    // the same spot, and no pin means nothing to save.
    if (saved == nullptr || saved->source == locations::VideoLocationSource::Continuity) {
        home.location_editor.location_draft_dirty = home.location_editor.location_pin.has_value();
        return;
    }
    if (!home.location_editor.location_pin) {
        // A saved location with no pin left is a removal that has not been stored yet.
        home.location_editor.location_draft_dirty = true;
        return;
    }
    const bool moved = std::abs(home.location_editor.location_pin->latitude - saved->latitude) > kLocationSameDegrees ||
                       std::abs(home.location_editor.location_pin->longitude - saved->longitude) > kLocationSameDegrees;
    // Labels compare without outer white space, and a missing label equals a blank one, so only a
    // visible change of text marks the draft dirty.
    const std::string_view saved_label = saved->place_label ? trim(*saved->place_label) : std::string_view();
    const std::string_view pin_label = home.location_editor.location_pin->place_label
                                           ? trim(*home.location_editor.location_pin->place_label)
                                           : std::string_view();
    home.location_editor.location_draft_dirty = moved || saved_label != pin_label;
}

void start_place_search(DesktopHome& home) {
    // The raw text is stored before the checks, so the state follows the input even when no search
    // starts; the worker gets its own trimmed copy.
    home.location_editor.place_search_query = home.read_input_text(home.inputs.place_search);
    std::string query(trim(home.location_editor.place_search_query));
    if (query.empty() || home.location_editor.place_search_running) return;
    home.location_editor.location_error.reset();
    start_place_search_worker(home.location_editor, std::move(query));
}

}  // namespace orvane::desktop
