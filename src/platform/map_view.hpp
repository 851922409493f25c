// The map view of the desktop: two map slots per window (the location editor's small map and
// the Video Library's map mode). The map elements' paint callbacks drive a slot with the
// centre, zoom and pins they want; the main view's frame step reads the user's movements back,
// hides slots that are not shown and drains the pins the user clicked.
//
// Input handlers of the map only write two process-wide tables, each under its own mutex: the
// pin selection queue and the region-change settle table. Everything else runs on the UI thread.
#pragma once

#include "ui/geometry.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {
class Element;
class Painter;
class Window;
}  // namespace orvane::ui

namespace orvane::platform {

//! Which of a window's two maps a call addresses; the two never share state.
enum class NativeMapSlot : uint8_t { LocationEditor, Library };

//! One pin the caller asks for.
struct NativeMapPin {
    std::string id;                       //!< handed back when the user clicks the pin
    std::optional<std::string> title;     //!< callout title
    std::optional<std::string> subtitle;  //!< callout subtitle, and the marker's glyph: blue with it, red without
    double latitude = 0;
    double longitude = 0;
    bool highlighted = false;  //!< part of the pins key only
    friend bool operator==(const NativeMapPin&, const NativeMapPin&) = default;
};

//! What one paint asks of a map slot.
struct NativeMapRequest {
    ui::Window* window = nullptr;
    ui::Bounds bounds;  //!< the map element's bounds in window coordinates
    NativeMapSlot slot = NativeMapSlot::Library;
    double latitude = 0;
    double longitude = 0;
    uint8_t zoom = 1;
    std::vector<NativeMapPin> pins;
};

//! The region a map shows: its centre and zoom (1 to 18).
struct NativeMapRegion {
    double latitude = 0;
    double longitude = 0;
    uint8_t zoom = 1;
    friend bool operator==(const NativeMapRegion&, const NativeMapRegion&) = default;
};

inline constexpr int kNativeMapMinZoom = 1;
inline constexpr int kNativeMapMaxZoom = 18;
//! How long after the user's last movement of a map it still counts as moving.
inline constexpr std::chrono::milliseconds kUserRegionChangeSettle{650};

//! `zoom` held to 1..18.
[[nodiscard]] uint8_t clamp_native_map_zoom(int zoom);
//! The square span in degrees that a zoom stands for: 360 / 2^z, z clamped to 1..18.
[[nodiscard]] double native_map_span_degrees(int zoom);
//! Both finite, |latitude| at most 90 and |longitude| at most 180.
[[nodiscard]] bool is_valid_map_coordinate(double latitude, double longitude);

//! "%.6f:%.6f:%d" of the centre and the zoom.
[[nodiscard]] std::string build_native_map_region_key(double latitude, double longitude, int zoom);
//! "id:lat:lon:true|false:subtitle" per pin (coordinates with six decimals, the highlighted flag,
//! the subtitle or nothing), joined by "|".
[[nodiscard]] std::string build_native_map_pins_key(const std::vector<NativeMapPin>& pins);

//! A window's maps. The desktop installs one realisation (the tile map); tests install a double.
class MapView {
public:
    virtual ~MapView() = default;
    //! Makes the request's slot follow the element and the request, and paints it. Called from the
    //! map element's paint callback with that callback's painter.
    virtual void sync(const NativeMapRequest& request, ui::Painter& painter) = 0;
    //! The region the user now sees, which also becomes the slot's region key (so a paint asking
    //! for it pushes nothing back); none when the slot was never painted in `window`.
    [[nodiscard]] virtual std::optional<NativeMapRegion> read_region(ui::Window& window, NativeMapSlot slot) = 0;
    //! True until 650 ms after the user last moved the slot's map.
    [[nodiscard]] virtual bool is_user_region_change_settling(ui::Window& window, NativeMapSlot slot) = 0;
    //! True only while the program itself is changing the slot's region.
    [[nodiscard]] virtual bool is_programmatic_region_change_pending(ui::Window& window, NativeMapSlot slot) = 0;
    //! Hides the slot until its next paint; it keeps its region and pins.
    virtual void hide(ui::Window& window, NativeMapSlot slot) = 0;
    [[nodiscard]] virtual bool is_shown(const ui::Window& window, NativeMapSlot slot) const = 0;
    //! Gives the map element the map's pointer handlers (drag, wheel, clicks); the element gets
    //! an id when it has none.
    virtual void attach_input(ui::Element& element, NativeMapSlot slot) = 0;
};

//! Installs the process's map view (null removes it); the caller keeps it alive meanwhile.
void install_native_map_view(MapView* view);
[[nodiscard]] MapView* installed_native_map_view();

// The installed map view's operations; without one they do nothing and return their empty result.
void sync_native_map_view(const NativeMapRequest& request, ui::Painter& painter);
[[nodiscard]] std::optional<NativeMapRegion> read_native_map_region(ui::Window& window, NativeMapSlot slot);
[[nodiscard]] bool is_user_region_change_settling(ui::Window& window, NativeMapSlot slot);
[[nodiscard]] bool is_programmatic_region_change_pending(ui::Window& window, NativeMapSlot slot);
void hide_native_map_view(ui::Window& window, NativeMapSlot slot);
void attach_native_map_input(ui::Element& element, NativeMapSlot slot);

//! Appends a clicked pin's id to the process-wide pin selection queue (any thread).
void push_native_map_pin_selection(std::string pin_id);
//! Takes every queued pin id, in click order, leaving the queue empty.
[[nodiscard]] std::vector<std::string> take_native_map_pin_selections();

//! Settle table: records a user movement of the map view `map_view_id` at `now`.
void note_user_region_change(uint64_t map_view_id, std::chrono::steady_clock::time_point now);
//! Whether the map view's settle deadline lies after `now`; an expired entry is removed.
[[nodiscard]] bool is_user_region_change_settling(uint64_t map_view_id, std::chrono::steady_clock::time_point now);

}  // namespace orvane::platform
