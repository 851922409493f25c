// The location editor: place search and its hits, the pin, the editor map, the save and search
// workers' slots and the status lines.
#pragma once

#include "desktop/home/workers.hpp"
#include "desktop/map/map_actions.hpp"
#include "desktop/map/map_region.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::desktop {

struct LocationEditorState {
    std::string place_search_query;  //!< the location editor's place search
    std::vector<PlaceSearchResult> place_search_results;
    bool place_search_running = false;
    bool location_save_running = false;  //!< a save or a clear runs
    std::optional<LocationPin> location_pin;
    MapCoordinate location_map_center;
    std::uint8_t location_map_zoom = 4;
    //! What the editor map last asked its view for: a read region equal to it is no user move.
    std::shared_ptr<PaintedMapRegion> location_map_painted = std::make_shared<PaintedMapRegion>();
    bool location_draft_dirty = false;  //!< the pin differs from the saved location
    WorkerSlot<LocationWorkerEvent> place_search_task;
    WorkerSlot<LocationWorkerEvent> location_task;  //!< the save or clear
    std::optional<std::string> location_status;
    std::optional<std::string> location_error;
    //! The search the place search worker runs.
    PlaceSearchFn place_search;
};

}  // namespace orvane::desktop
