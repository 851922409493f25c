// Map keys, the installed map view and the two process-wide tables of the maps.
#include "platform/map_view.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace orvane::platform {

namespace {

// Appends `value` with six decimals, as printf's "%.6f" writes it.
void append_fixed6(std::string& out, double value) {
    // A sign, 309 digits, the point and six decimals make 317 characters at most, so to_chars has
    // room for any value and its error code is not checked.
    char buffer[352];  // the longest double in fixed notation with six decimals
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

std::atomic<MapView*>& installed_view() {
    static std::atomic<MapView*> view{nullptr};
    return view;
}

struct PinSelectionQueue {
    std::mutex mutex;
    std::vector<std::string> ids;
};

PinSelectionQueue& pin_selection_queue() {
    static PinSelectionQueue queue;
    return queue;
}

struct SettleTable {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> deadlines;
};

SettleTable& settle_table() {
    static SettleTable table;
    return table;
}

}  // namespace

// The clamp comes before the narrowing: 300 becomes 18, whereas a bare cast to eight bits would
// give 44.
uint8_t clamp_native_map_zoom(int zoom) { return static_cast<uint8_t>(std::clamp(zoom, kNativeMapMinZoom, kNativeMapMaxZoom)); }

// Zoom 3 gives 360 / 8 = 45 degrees; zoom 0 counts as 1 and gives 180.
double native_map_span_degrees(int zoom) { return 360.0 / std::ldexp(1.0, clamp_native_map_zoom(zoom)); }

bool is_valid_map_coordinate(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90.0 &&
           std::abs(longitude) <= 180.0;
}

// Centres that agree to six decimals share a key, such as "48.500000:2.250000:12". The zoom is
// written as passed, not clamped, so 18 and 19 give different keys.
std::string build_native_map_region_key(double latitude, double longitude, int zoom) {
    std::string key;
    key.reserve(40);
    append_fixed6(key, latitude);
    key += ':';
    append_fixed6(key, longitude);
    key += ':';
    key += std::to_string(zoom);
    return key;
}

std::string build_native_map_pins_key(const std::vector<NativeMapPin>& pins) {
    std::string key;
    size_t size = 0;
    // 36 covers the separators, the flag and two valid coordinates: 1 + 1 + 10 + 1 + 11 + 7 = 31
    // at most. A longer key would only cost a reallocation.
    for (const auto& pin : pins) size += pin.id.size() + (pin.subtitle ? pin.subtitle->size() : 0) + 36;
    key.reserve(size);
    for (size_t i = 0; i < pins.size(); ++i) {
        const NativeMapPin& pin = pins[i];
        if (i > 0) key += '|';
        key += pin.id;
        key += ':';
        append_fixed6(key, pin.latitude);
        key += ':';
        append_fixed6(key, pin.longitude);
        key += pin.highlighted ? ":true:" : ":false:";
        if (pin.subtitle) key += *pin.subtitle;
    }
    return key;
}

void install_native_map_view(MapView* view) { installed_view().store(view); }

MapView* installed_native_map_view() { return installed_view().load(); }

void sync_native_map_view(const NativeMapRequest& request, ui::Painter& painter) {
    // The pointer is read once, so the check and the call use the same view even if another is
    // installed between them; the old one must still stay alive until the call returns.
    if (MapView* view = installed_native_map_view()) view->sync(request, painter);
}

std::optional<NativeMapRegion> read_native_map_region(ui::Window& window, NativeMapSlot slot) {
    MapView* view = installed_native_map_view();
    return view ? view->read_region(window, slot) : std::nullopt;
}

// Asks the installed view by window and slot; the overload taking an id and a time consults the
// settle table instead.
bool is_user_region_change_settling(ui::Window& window, NativeMapSlot slot) {
    MapView* view = installed_native_map_view();
    return view != nullptr && view->is_user_region_change_settling(window, slot);
}

bool is_programmatic_region_change_pending(ui::Window& window, NativeMapSlot slot) {
    MapView* view = installed_native_map_view();
    return view != nullptr && view->is_programmatic_region_change_pending(window, slot);
}

void hide_native_map_view(ui::Window& window, NativeMapSlot slot) {
    if (MapView* view = installed_native_map_view()) view->hide(window, slot);
}

void attach_native_map_input(ui::Element& element, NativeMapSlot slot) {
    if (MapView* view = installed_native_map_view()) view->attach_input(element, slot);
}

void push_native_map_pin_selection(std::string pin_id) {
    PinSelectionQueue& queue = pin_selection_queue();
    std::lock_guard lock(queue.mutex);
    queue.ids.push_back(std::move(pin_id));
}

std::vector<std::string> take_native_map_pin_selections() {
    PinSelectionQueue& queue = pin_selection_queue();
    std::vector<std::string> ids;
    std::lock_guard lock(queue.mutex);
    // Swapping keeps the lock short and empties the queue in the same step, so an id pushed
    // meanwhile lands in this batch or the next, not in both.
    ids.swap(queue.ids);
    return ids;
}

void note_user_region_change(uint64_t map_view_id, std::chrono::steady_clock::time_point now) {
    SettleTable& table = settle_table();
    std::lock_guard lock(table.mutex);
    // Each movement replaces the deadline: after movements at 0 and 400 ms the map settles at 1050
    // ms.
    table.deadlines[map_view_id] = now + kUserRegionChangeSettle;
}

bool is_user_region_change_settling(uint64_t map_view_id, std::chrono::steady_clock::time_point now) {
    SettleTable& table = settle_table();
    std::lock_guard lock(table.mutex);
    auto it = table.deadlines.find(map_view_id);
    if (it == table.deadlines.end()) return false;
    // The deadline itself counts as settled: after a movement at 0 ms the answer is true at 649 ms
    // and false at 650 ms.
    if (it->second > now) return true;
    table.deadlines.erase(it);
    return false;
}

}  // namespace orvane::platform
