// What one metadata edit is about (the run's drone name, its VTX type, one timeline event, or
// the add-event card) and the element id of the popover that edits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::ui {
class App;
class Window;
template <class T>
class WeakEntity;
template <class T>
class Context;
}  // namespace orvane::ui

namespace orvane::desktop {

struct DesktopHome;
struct MetadataEditState;

struct MetadataTarget {
    //! One event of the selected run.
    struct TimelineEvent {
        std::optional<std::size_t> event_index;  //!< its position in the run's extracted events
        std::string event_key;
        std::optional<std::string> manual_event_id;  //!< set for an event the user inserted
        friend bool operator==(const TimelineEvent&, const TimelineEvent&) = default;
    };
    struct DroneName {
        friend bool operator==(const DroneName&, const DroneName&) = default;
    };
    struct VtxType {
        friend bool operator==(const VtxType&, const VtxType&) = default;
    };
    //! A new manual event, with the playback time when the card was opened.
    struct AddEvent {
        std::uint64_t offset_ms = 0;
        friend bool operator==(const AddEvent&, const AddEvent&) = default;
    };

    std::variant<TimelineEvent, DroneName, VtxType, AddEvent> value;

    [[nodiscard]] bool is_add_event() const { return std::holds_alternative<AddEvent>(value); }
    friend bool operator==(const MetadataTarget&, const MetadataTarget&) = default;
};

inline constexpr std::string_view kAddEventCardPopoverId = "videos-timeline-add-event-card-popover";

//! "videos-details-drone-popover", "videos-details-vtx-popover", "videos-details-event-popover-"
//! followed by the event key in its lowercase underscore form, or the add-event card's id.
[[nodiscard]] std::string metadata_popover_id(const MetadataTarget& target);

//! The add-event card's minutes and seconds texts of a playback time: whole minutes without
//! leading zeros and the remaining seconds in two digits; 0 and 00 without a time.
struct AddEventTimeTexts {
    std::string minutes;
    std::string seconds;
};
[[nodiscard]] AddEventTimeTexts add_event_time_texts(std::optional<std::uint64_t> time_ms);

//! A whole number as the add-event card takes it: trimmed, empty counting as 0, decimal digits
//! with one optional leading "+", fitting 64 bits; none for anything else.
[[nodiscard]] std::optional<std::uint64_t> parse_add_event_whole_number(std::string_view text);

//! How a value list shows `option` for `target`: a drone name as it is, a VTX key by its camera
//! label, an event type by its event label.
[[nodiscard]] std::string metadata_option_label(const std::string& option, const MetadataTarget& target);

//! The values a metadata popover offers: the saved `options` with a non-blank `current` value
//! added, sorted by their lower-case text (stable), a value equal to the one before it but for
//! ASCII case dropped; with a non-blank query only the values whose lower-case text or display
//! form (by target: the value itself, its camera label, or its event label) contains it.
//! Its two steps: the sorted, de-duplicated values, and those of them the query keeps.
[[nodiscard]] std::vector<std::string> sort_metadata_value_options(std::vector<std::string> options,
                                                                   const std::optional<std::string>& current);
[[nodiscard]] std::vector<std::string> filter_metadata_value_options(const std::vector<std::string>& sorted,
                                                                     std::string_view query,
                                                                     const MetadataTarget& target);
[[nodiscard]] std::vector<std::string> build_metadata_value_options(std::vector<std::string> options,
                                                                    const std::optional<std::string>& current,
                                                                    std::string_view query,
                                                                    const MetadataTarget& target);

//! Gives the add-event card's type input the keyboard focus while the view still exists.
void focus_add_event_type_input(const ui::WeakEntity<DesktopHome>& home, ui::Window& window, ui::App& app);

//! The value, or "<none>", as the metadata logs write an optional value.
[[nodiscard]] std::string or_none(const std::optional<std::string>& value);
[[nodiscard]] std::string or_none(const std::optional<std::size_t>& value);
[[nodiscard]] std::string or_none(const std::optional<std::int64_t>& value);

//! Closes the add-event card and empties the metadata value input; the add-event texts stay.
void clear_add_event_form(DesktopHome& home);
//! Presets the add-event card at a playback time (0 and 00 without one) and empties its type.
void fill_add_event_time(DesktopHome& home, std::optional<std::uint64_t> time_ms);
//! Makes `target` the edited field and clears the status lines; the add-event card is preset
//! at its time (and its type input focused when the card was not open yet), any other target
//! closes the card. The caller opens the popover.
void set_metadata_target(DesktopHome& home, MetadataTarget target, ui::Window& window, ui::Context<DesktopHome>& cx);
[[nodiscard]] std::optional<MetadataTarget> current_metadata_target(const MetadataEditState& metadata);
//! Validates the add-event card and starts writing its manual event; a problem is shown in
//! the status lines and nothing is written.
void save_add_event(DesktopHome& home);
//! Validates `new_value` for the edited field and starts writing it; a problem, or a value
//! equal to the current one, is shown in the status lines and nothing is written.
void save_metadata_edit(DesktopHome& home, std::string new_value);

}  // namespace orvane::desktop
