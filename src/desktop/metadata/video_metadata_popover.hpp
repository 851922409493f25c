// The metadata popover: a trigger (the value itself, or a "⋮" button) with a floating panel
// that edits one piece of the selected run's metadata, either through the value editor or
// through a small action menu (edit, set or remove the key frame, remove the event). Every
// action ends in one edit handed to the metadata writer; nothing here touches the database.
#pragma once

#include "desktop/metadata/metadata_target.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! What a caller hands the popover on every frame.
struct MetadataPopoverArgs {
    std::string key;  //!< the popover's identity on screen and its key in the open popover set
    MetadataTarget target;
    std::string label;  //!< the trigger's text
    bool begin_on_press = false;  //!< pressing the trigger begins editing `target`
    bool menu_mode = false;       //!< the panel opens on the action menu
    double event_seconds = 0;     //!< the event's position, for "Set as key frame"
    bool full_width_trigger = false;
    std::optional<std::size_t> caller_preferred_index;  //!< the caller's list position of this row
    bool editable = false;
    bool can_set_keyframe = false;
    bool is_keyframe = false;
};

//! The trigger with its popover.
[[nodiscard]] ui::Element render_video_metadata_popover(DesktopHome& home, ui::Window& window,
                                                        ui::Context<DesktopHome>& cx, const MetadataPopoverArgs& args);

//! The saved values a popover of `target` offers: the library's drone names, VTX types (then
//! the five built-in keys), or event types; none without filter options (the VTX keys aside).
[[nodiscard]] std::vector<std::string> metadata_popover_values(const DesktopHome& home, const MetadataTarget& target);
//! The value `target` has now: the loaded drone name or VTX type, the event's key, or none.
[[nodiscard]] std::optional<std::string> metadata_popover_current_value(const DesktopHome& home,
                                                                        const MetadataTarget& target);

//! The popover's open-change handler; true when the open set changed.
bool set_metadata_popover_open(DesktopHome& home, std::string_view key, bool open);

//! A press on a `begin_on_press` trigger: begins editing `target`, an add-event target at the
//! preview's position when one is known.
void begin_metadata_edit_on_press(DesktopHome& home, MetadataTarget target, ui::Window& window,
                                  ui::Context<DesktopHome>& cx);

//! The four menu actions. Each closes the popover `key` once its edit is queued.
void start_metadata_edit_from_menu(DesktopHome& home, const MetadataTarget& target, ui::Window& window,
                                   ui::Context<DesktopHome>& cx);
void set_event_as_keyframe(DesktopHome& home, std::string_view key, double event_seconds,
                           std::optional<std::size_t> caller_preferred_index);
void remove_event_keyframe(DesktopHome& home, std::string_view key);
void remove_timeline_event(DesktopHome& home, std::string_view key, const MetadataTarget& target,
                           std::optional<std::size_t> caller_preferred_index);

//! The key-frame text of a position: "MM:SS" below an hour, else "H:MM:SS", with ".mmm" when
//! it is not whole seconds (to the nearest millisecond); none for a negative, non-finite or
//! out-of-range position. Minus zero counts as zero.
[[nodiscard]] std::optional<std::string> keyframe_text_for_seconds(double seconds);

//! The action menu of a popover (170 px): "Edit", "Set as key frame", "Remove key frame" and
//! "Remove", each under its flag. The items act when the primary button goes down on them.
struct MetadataMenuArgs {
    std::string key;
    std::uint64_t hash = 0;
    MetadataTarget target;
    double event_seconds = 0;
    std::optional<std::size_t> caller_preferred_index;
    bool editable = false;
    bool can_set_keyframe = false;
    bool is_keyframe = false;
};
[[nodiscard]] ui::Element render_metadata_action_menu(const MetadataMenuArgs& args, ui::WeakEntity<DesktopHome> view);

}  // namespace orvane::desktop
