// The location editor's state operations beside DesktopHome's own (reset, load, region copy,
// dirty rule, search start), and the number texts and map steps its section and map share.
#pragma once

#include "core/service/locations.hpp"
#include "ui/app.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::desktop {

struct DesktopHome;
struct LocationEditorState;

struct MapCoordinate;
struct PaintedMapRegion;

//! Zoom the editor starts at, and the least zoom a saved location or a picked place shows.
inline constexpr std::uint8_t kLocationEditorStartZoom = 4;
inline constexpr std::uint8_t kLocationEditorPlaceZoom = 15;
//! Coordinates closer than this, in degrees, count as the same place.
inline constexpr double kLocationSameDegrees = 1e-6;

//! `value` fixed-point with `decimals` decimals, rounded on its exact binary value; "NaN",
//! "inf" or "-inf" for a value that is not finite.
[[nodiscard]] std::string format_fixed(double value, int decimals);
//! "{lat}, {lon}" with `decimals` decimals each.
[[nodiscard]] std::string format_coordinates(double latitude, double longitude, int decimals);

//! One zoom step in or out of the editor map: always 2 to 18.
[[nodiscard]] std::uint8_t location_map_zoom_in(std::uint8_t zoom);
[[nodiscard]] std::uint8_t location_map_zoom_out(std::uint8_t zoom);
//! The degrees one pan step moves at `zoom`: 2^(4 - zoom).
[[nodiscard]] double location_map_pan_step(std::uint8_t zoom);

//! Takes a map's region into `center` and `zoom` when the user moved the map: when it differs
//! from what the map was last painted with (the program's own change, which may not have
//! reached the map yet, is never undone) and from `center` and `zoom` by at least
//! `threshold` degrees or a zoom. Returns whether anything changed.
bool copy_user_map_region(double latitude, double longitude, std::uint8_t region_zoom, PaintedMapRegion& painted,
                          MapCoordinate& center, std::uint8_t& zoom, double threshold);

enum class PanDirection : std::uint8_t { North, West, East, South };
//! `center` moved one step at `zoom`, held to [-90, 90] and [-180, 180] without wrapping.
[[nodiscard]] MapCoordinate pan_map_center(MapCoordinate center, std::uint8_t zoom, PanDirection direction);

//! Clears the location editor state of the selected video.
void reset_location_editor(LocationEditorState& location_editor);
//! Sets the location editor from the loaded run's stored location (none: no pin).
void load_location_editor(LocationEditorState& location_editor,
                          const std::optional<core::service::locations::EffectiveVideoLocation>& location);
//! Copies the editor map's region, when the user moved it, into the editor's centre and zoom;
//! nothing while the user is still moving it.
void sync_map_from_native_view(LocationEditorState& location_editor, ui::Window& window);
//! Whether the pin differs from the run's own saved location.
void update_location_draft_dirty(DesktopHome& home);
//! Stores the search input's text and, unless it is blank or a search runs, starts the search.
void start_place_search(DesktopHome& home);

}  // namespace orvane::desktop
