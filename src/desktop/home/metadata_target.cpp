/*
 * Names the metadata popovers and prepares the texts of the add-event form. A time in milliseconds
 * is split into minute and second strings, which go both into the view's text fields and into the
 * input widgets so that the two agree. Resetting an input builds a new state around its existing
 * focus handle, so the input keeps its focus identity.
 */
#include "desktop/home/metadata_target.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"

namespace orvane::desktop {

std::string metadata_popover_id(const MetadataTarget& target) {
    struct Visitor {
        std::string operator()(const MetadataTarget::TimelineEvent& event) const {
            // The event's key is part of the id, so popovers of events with different keys stay
            // distinct.
            return "videos-details-event-popover-" + event_key_from_label(event.event_key);
        }
        std::string operator()(const MetadataTarget::DroneName&) const { return "videos-details-drone-popover"; }
        std::string operator()(const MetadataTarget::VtxType&) const { return "videos-details-vtx-popover"; }
        std::string operator()(const MetadataTarget::AddEvent&) const { return std::string(kAddEventCardPopoverId); }
    };
    return std::visit(Visitor{}, target.value);
}

AddEventTimeTexts add_event_time_texts(std::optional<std::uint64_t> time_ms) {
    // Whole-number division drops the partial second: 125999 ms gives 125 s, shown as "2" and
    // "05". An absent time gives "0" and "00".
    const std::uint64_t seconds = time_ms.value_or(0) / 1000;
    std::string rest = std::to_string(seconds % 60);
    if (rest.size() < 2) rest.insert(0, 1, '0');
    return {std::to_string(seconds / 60), std::move(rest)};
}

void DesktopHome::clear_add_event_form() {
    add_event_form_open = false;
    metadata_value_text.clear();
    inputs.metadata_value.state = widgets::TextInputState(inputs.metadata_value.state.focus);
}

void DesktopHome::fill_add_event_time(std::optional<std::uint64_t> time_ms) {
    AddEventTimeTexts texts = add_event_time_texts(time_ms);
    add_event_type_text.clear();
    // Copied here because the same strings are moved into the inputs below.
    add_event_minutes_text = texts.minutes;
    add_event_seconds_text = texts.seconds;
    const auto replace = [](HomeTextInput& input, std::string text) {
        input.state = widgets::TextInputState(input.state.focus, std::move(text));
    };
    replace(inputs.add_event_type, {});
    replace(inputs.add_event_minutes, std::move(texts.minutes));
    replace(inputs.add_event_seconds, std::move(texts.seconds));
}

}  // namespace orvane::desktop
