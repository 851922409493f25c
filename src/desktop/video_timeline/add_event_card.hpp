// The "Add timeline event" card: a time in minutes and seconds, an event type picked from the
// library's types or typed new, and "Save event", which inserts a manual event into the
// selected run. The popover that holds the card belongs to the timeline strip.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! What one frame of the card shows, built from the main view.
struct AddEventCardArgs {
    std::vector<std::string> shown_types;  //!< the saved types the typed text matches
    std::optional<std::string> new_type;   //!< the trimmed typed type when no saved type is it
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::uint64_t hash = 0;
    bool write_running = false;
};

[[nodiscard]] AddEventCardArgs build_add_event_card_args(const DesktopHome& home);

//! The card, 320 px wide; its inputs are the main view's add-event inputs.
[[nodiscard]] ui::Element render_add_timeline_event_form(const AddEventCardArgs& args, DesktopHome& home,
                                                         ui::WeakEntity<DesktopHome> view, ui::Window& window);

//! The type rows `begin`..`end` - 1 of the card's list.
[[nodiscard]] std::vector<ui::Element> render_add_event_option_rows(const std::vector<std::string>& types,
                                                                    std::size_t begin, std::size_t end,
                                                                    bool write_running,
                                                                    const ui::WeakEntity<DesktopHome>& view);

//! A type row's press: the typed type becomes `value`; nothing is saved.
void choose_add_event_option(DesktopHome& home, const std::string& value);

}  // namespace orvane::desktop
