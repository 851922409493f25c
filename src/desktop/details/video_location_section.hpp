// The Map dialog's body: the selected run's location with place search, the pin row with
// Clear and Mark Location, the latest location suggestion, the editor map and the status,
// inherited-from and error lines.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct PlaceSearchResult;

//! Search hits the section lists at most.
inline constexpr std::size_t kShownPlaceSearchResults = 6;

[[nodiscard]] ui::Element render_video_location_section(DesktopHome& home, ui::Window& window,
                                                        ui::Context<DesktopHome>& cx);
[[nodiscard]] ui::Element render_place_search_result_button(std::size_t index, const PlaceSearchResult& hit,
                                                            const ui::WeakEntity<DesktopHome>& weak);

// Handlers: each runs inside one update of the view; the caller redraws.
void search_place_from_input(DesktopHome& home);
//! Takes the map's region, drops the pin at the centre and, when it differs from the saved
//! location, starts saving it.
void mark_location_at_map_center(DesktopHome& home, ui::Window& window);
//! Starts removing the run's own saved location.
void clear_video_location(DesktopHome& home);
void use_location_suggestion(DesktopHome& home);
void use_place_search_result(DesktopHome& home, const PlaceSearchResult& hit);

}  // namespace orvane::desktop
