// A map view for tests of the map's users: it records what the paints ask for and lets the test
// play the user (a region the user scrolled to, a map still settling).
#pragma once

#include "platform/map_view.hpp"
#include "ui/element.hpp"

#include <array>
#include <map>
#include <optional>
#include <vector>

namespace orvane::testing {

class FakeMapView final : public platform::MapView {
public:
    struct Slot {
        bool shown = false;
        int syncs = 0;
        int hides = 0;
        std::optional<platform::NativeMapRequest> last_request;
        //! What read_region answers; a sync sets it to the request's region unless `user_region` is set.
        std::optional<platform::NativeMapRegion> region;
        std::optional<platform::NativeMapRegion> user_region;
        bool settling = false;
        bool programmatic_change = false;  //!< what is_programmatic_region_change_pending answers
        bool input_attached = false;
    };

    void sync(const platform::NativeMapRequest& request, ui::Painter&) override {
        Slot& s = slot(request.slot);
        ++s.syncs;
        if (!platform::is_valid_map_coordinate(request.latitude, request.longitude)) return;
        s.shown = true;
        s.last_request = request;
        if (!s.settling) {
            s.region = s.user_region.value_or(platform::NativeMapRegion{
                request.latitude, request.longitude, platform::clamp_native_map_zoom(request.zoom)});
        }
    }
    std::optional<platform::NativeMapRegion> read_region(ui::Window&, platform::NativeMapSlot which) override {
        return slot(which).region;
    }
    bool is_user_region_change_settling(ui::Window&, platform::NativeMapSlot which) override {
        return slot(which).settling;
    }
    bool is_programmatic_region_change_pending(ui::Window&, platform::NativeMapSlot which) override {
        return slot(which).programmatic_change;
    }
    void hide(ui::Window&, platform::NativeMapSlot which) override {
        Slot& s = slot(which);
        s.shown = false;
        ++s.hides;
    }
    bool is_shown(const ui::Window&, platform::NativeMapSlot which) const override {
        return slots_[index(which)].shown;
    }
    void attach_input(ui::Element&, platform::NativeMapSlot which) override { slot(which).input_attached = true; }

    Slot& slot(platform::NativeMapSlot which) { return slots_[index(which)]; }

private:
    static size_t index(platform::NativeMapSlot which) { return which == platform::NativeMapSlot::Library ? 1 : 0; }
    std::array<Slot, 2> slots_;
};

}  // namespace orvane::testing
