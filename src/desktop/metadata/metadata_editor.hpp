// The metadata popover's panel: the action menu, or the value editor where the user searches
// the values already used in the library, picks one or types a new one. The option rows and
// the list sizing serve the add-event card's type list too.
#pragma once

#include "desktop/metadata/metadata_target.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "widgets/button.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! What one frame of a popover's panel shows.
struct MetadataPopoverContent {
    std::string key;  //!< the popover's key, closed by the menu's actions
    MetadataTarget target;
    std::optional<MetadataTarget> current_target;  //!< the target being edited at render time
    bool is_current = false;                       //!< `current_target` is `target`
    bool menu_mode = false;
    bool editable = false;
    bool can_set_keyframe = false;
    bool is_keyframe = false;
    double event_seconds = 0;
    std::optional<std::size_t> caller_preferred_index;
    std::vector<std::string> values;  //!< the saved values offered
    std::optional<std::string> current_value;
    std::optional<std::string> status;  //!< only while `is_current`
    std::optional<std::string> error;
    bool write_running = false;
    std::uint64_t hash = 0;
};

//! The menu when the popover is in menu mode and its target is not being edited; else the
//! editor (280 px wide, at most 320 px high) on the main view's metadata value input.
[[nodiscard]] ui::Element render_metadata_popover_content(MetadataPopoverContent content, DesktopHome& home,
                                                          ui::WeakEntity<DesktopHome> view, ui::Window& window);

//! The height of a value list of `count` rows: 34 px a row, at most 188 px, at least 34 px.
[[nodiscard]] float option_list_height(std::size_t count);

//! The option rows `begin`..`end` - 1 of `shown`, labelled by `target` (the VTX label, the
//! event label or the value itself); a press saves the raw value.
[[nodiscard]] std::vector<ui::Element> render_metadata_option_rows(const std::vector<std::string>& shown,
                                                                   std::size_t begin, std::size_t end,
                                                                   const MetadataTarget& target, bool write_running,
                                                                   const ui::WeakEntity<DesktopHome>& view);

//! The press of an option row or of the new-value button: saves `value` for the edited target.
void on_metadata_value_chosen(DesktopHome& home, std::string value);

//! One option row of a value list: a full-width, 32 px high button of `colors` labelled `label`.
[[nodiscard]] ui::Element build_option_row_button(const ui::ElementId& id, std::string_view label,
                                                  const widgets::ButtonColors& colors, bool disabled,
                                                  ui::ClickFn on_press);

}  // namespace orvane::desktop
