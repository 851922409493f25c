/*
 * Turns what the user picks or types in the metadata popover into a checked write request.
 * `set_metadata_target` stores the edited field in `home.metadata`, and `save_metadata_edit` reads
 * it back from there, so a target has to be set before a save. An add-event target is passed on to
 * `save_add_event`, which works from the card's own texts. Both savers finish in
 * `start_metadata_write`; input they refuse ends as texts in the status lines. The value list
 * comes from separate helpers that touch no view state: sort and de-duplicate first, then filter
 * by the query.
 */
#include "desktop/metadata/metadata_target.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/runtime_log.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace orvane::desktop {
namespace {

constexpr std::string_view kTimelineEditLog = "desktop.timeline-edit";
//! The largest minutes value whose offset (minutes x 60 + 59 seconds) fits 64 bits.
constexpr std::uint64_t kMaxAddEventMinutes = (std::numeric_limits<std::uint64_t>::max() - 59) / 60;


// Clamps before the cast, because an index above the signed 64-bit maximum would otherwise turn
// negative; a missing index stays missing.
std::optional<std::int64_t> signed_index(const std::optional<std::size_t>& index) {
    if (!index) return std::nullopt;
    constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(*index, max));
}

}  // namespace

// Timeline-event and add-event targets share the last branch, so both lists label event types the
// same way. The label serves display and search; the option itself stays the raw value.
std::string metadata_option_label(const std::string& option, const MetadataTarget& target) {
    if (std::holds_alternative<MetadataTarget::VtxType>(target.value)) return camera_kind_label(option);
    if (std::holds_alternative<MetadataTarget::DroneName>(target.value)) return option;
    return collapse_whitespace(option);
}

// For a timeline event the id depends on the event key alone, not on its index or manual id, so
// two events with the same key get the same id. The visitor has no catch-all overload: a new
// target kind does not compile until it gets an id here.
std::string metadata_popover_id(const MetadataTarget& target) {
    struct Visitor {
        std::string operator()(const MetadataTarget::TimelineEvent& event) const {
            return "videos-details-event-popover-" + event_key_from_label(event.event_key);
        }
        std::string operator()(const MetadataTarget::DroneName&) const { return "videos-details-drone-popover"; }
        std::string operator()(const MetadataTarget::VtxType&) const { return "videos-details-vtx-popover"; }
        std::string operator()(const MetadataTarget::AddEvent&) const { return std::string(kAddEventCardPopoverId); }
    };
    return std::visit(Visitor{}, target.value);
}

// The milliseconds are cut off, not rounded: 125999 ms is 125 s, which gives "2" and "05". There
// is no hours part, so 3725000 ms gives "62" and "05".
AddEventTimeTexts add_event_time_texts(std::optional<std::uint64_t> time_ms) {
    const std::uint64_t seconds = time_ms.value_or(0) / 1000;
    std::string rest = std::to_string(seconds % 60);
    if (rest.size() < 2) rest.insert(0, 1, '0');
    return {std::to_string(seconds / 60), std::move(rest)};
}

// The input gets a fresh state built on its old focus handle, so code holding that handle still
// refers to the same field. The text kept in `home.metadata` is emptied along with it to keep the
// two in step.
void clear_add_event_form(DesktopHome& home) {
    home.metadata.add_event_form_open = false;
    home.metadata.metadata_value_text.clear();
    home.inputs.metadata_value.state = widgets::TextInputState(home.inputs.metadata_value.state.focus);
}

// Each text lives twice: in `home.metadata`, where `save_add_event` reads it, and in the input's
// state, which the user sees. Both are set here; changing just one would save something other than
// what is shown.
void fill_add_event_time(DesktopHome& home, std::optional<std::uint64_t> time_ms) {
    AddEventTimeTexts texts = add_event_time_texts(time_ms);
    home.metadata.add_event_type_text.clear();
    // Copied here, since the same texts are moved into the inputs further down.
    home.metadata.add_event_minutes_text = texts.minutes;
    home.metadata.add_event_seconds_text = texts.seconds;
    const auto replace = [](HomeTextInput& input, std::string text) {
        input.state = widgets::TextInputState(input.state.focus, std::move(text));
    };
    replace(home.inputs.add_event_type, {});
    replace(home.inputs.add_event_minutes, std::move(texts.minutes));
    replace(home.inputs.add_event_seconds, std::move(texts.seconds));
}

// Blank text is 0, but a lone "+" is refused, as the sign is removed before the second emptiness
// check. Leading zeros are accepted ("007" is 7), while "-5", "1.5" and "1 2" fail at the first
// character that is not a digit.
std::optional<std::uint64_t> parse_add_event_whole_number(std::string_view text) {
    std::string_view digits = trim(text);
    if (digits.empty()) return 0;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a next digit 5 still fits and gives the 64-bit maximum, while a 6 lowers the limit
        // to 1844674407370955160 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string> sort_metadata_value_options(std::vector<std::string> options,
                                                     const std::optional<std::string>& current) {
    // Added last on purpose of the stable sort below: when a saved value has the same lower-case
    // text, the saved spelling comes first and is the one kept. The current value goes in
    // untrimmed.
    if (current && !trim(*current).empty()) options.push_back(*current);
    // Positions are sorted, not the texts: a merge then moves 4 bytes instead of two strings.
    std::vector<std::string> keys;
    // Lower-casing once per option spares the comparator from doing it at each comparison. The
    // keys must be built after the current value is added, because `keys[i]` has to belong to
    // `options[i]`.
    keys.reserve(options.size());
    for (const std::string& option : options) keys.push_back(to_unicode_lower(option));
    std::vector<std::uint32_t> order(options.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> out;
    out.reserve(options.size());
    for (const std::uint32_t i : order) {
        // Compares with the last kept value, relying on the sort to bring spellings with the same
        // lower-case text together: "beta", "Alpha", "ALPHA" becomes "Alpha", "beta". Moving the
        // kept strings out is fine because each position occurs once in `order`.
        if (!out.empty() && equals_ignore_ascii_case(out.back(), options[i])) continue;
        out.push_back(std::move(options[i]));
    }
    return out;
}

// Keeps the order of `sorted` and does not sort or de-duplicate itself. A query of nothing but
// blanks counts as no query and returns the whole list.
std::vector<std::string> filter_metadata_value_options(const std::vector<std::string>& sorted, std::string_view query,
                                                       const MetadataTarget& target) {
    const std::string needle = to_unicode_lower(trim(query));
    if (needle.empty()) return sorted;
    // A drone name is its own label, so searching the label too would repeat the first search.
    const bool label_is_value = std::holds_alternative<MetadataTarget::DroneName>(target.value);
    std::vector<std::string> out;
    for (const std::string& option : sorted) {
        if (to_unicode_lower(option).find(needle) != std::string::npos ||
            (!label_is_value &&
             to_unicode_lower(metadata_option_label(option, target)).find(needle) != std::string::npos)) {
            out.push_back(option);
        }
    }
    return out;
}

// The sorting step does not depend on the query, so a caller may keep its result and run just the
// filter again when the query changes.
std::vector<std::string> build_metadata_value_options(std::vector<std::string> options,
                                                      const std::optional<std::string>& current,
                                                      std::string_view query, const MetadataTarget& target) {
    return filter_metadata_value_options(sort_metadata_value_options(std::move(options), current), query, target);
}

void focus_add_event_type_input(const ui::WeakEntity<DesktopHome>& home, ui::Window& window, ui::App& app) {
    home.update(app, [&](DesktopHome& h, ui::Context<DesktopHome>&) { window.focus(h.inputs.add_event_type.state.focus); });
}

void set_metadata_target(DesktopHome& home, MetadataTarget target, ui::Window& window, ui::Context<DesktopHome>& cx) {
    // Has to be read before the caller opens the popover, or the card would look already open and
    // its type input would not get the focus. When the card is open already, its texts are preset
    // again but the focus stays where the user put it.
    const bool card_was_open = home.open_popovers.is_open(kAddEventCardPopoverId);
    home.metadata.metadata_edit_target = std::move(target);
    home.metadata.status_text.reset();
    home.metadata.metadata_edit_error.reset();
    // Points into the stored target, since `target` has been moved from. `fill_add_event_time`
    // leaves `metadata_edit_target` alone, so the pointer stays valid.
    if (const auto* card = std::get_if<MetadataTarget::AddEvent>(&home.metadata.metadata_edit_target->value)) {
        fill_add_event_time(home, card->offset_ms);
        if (!card_was_open) {
            // Waits a frame because the caller opens the card after this returns. The callback
            // holds a weak reference, so it does not keep the view alive.
            window.on_next_frame([home = cx.weak_entity()](ui::Window& w, ui::App& app) {
                focus_add_event_type_input(home, w, app);
            });
        }
    } else {
        clear_add_event_form(home);
    }
}

std::optional<MetadataTarget> current_metadata_target(const MetadataEditState& metadata) {
    return metadata.metadata_edit_target;
}

// The first failed check returns, so one problem is shown at a time, and the card's texts stay as
// typed for the user to correct.
void save_add_event(DesktopHome& home) {
    const auto blocked = [&home](std::string title, std::string detail) {
        home.metadata.status_text = std::move(title);
        home.metadata.metadata_edit_error = std::move(detail);
    };
    if (!home.metadata.metadata_edit_target || !home.metadata.metadata_edit_target->is_add_event()) {
        return blocked("No timeline add form is open", "Open the Add card first.");
    }
    if (!home.selected_video_id) return blocked("Event insert blocked", "No selected video");
    if (!home.selected_run_id) return blocked("Event insert blocked", "No selected run");
    const std::string_view type = trim(home.metadata.add_event_type_text);
    if (type.empty()) return blocked("Event insert blocked", "Value must not be empty.");
    const std::optional<std::uint64_t> minutes = parse_add_event_whole_number(home.metadata.add_event_minutes_text);
    // A number too large for the offset gets the same message as text that is no number. This has
    // to come before the multiplication below, which relies on the limit.
    if (!minutes || *minutes > kMaxAddEventMinutes) {
        return blocked("Event insert blocked", "Minutes must be a whole number.");
    }
    const std::optional<std::uint64_t> seconds = parse_add_event_whole_number(home.metadata.add_event_seconds_text);
    if (!seconds) return blocked("Event insert blocked", "Seconds must be a whole number.");
    if (*seconds > 59) return blocked("Event insert blocked", "Seconds must be between 0 and 59.");
    // Minutes "2" and seconds "05" give 125; two blank fields give 0.
    const std::uint64_t offset = *minutes * 60 + *seconds;
    start_metadata_write(
        home, MetadataEdit{MetadataEdit::InsertTimelineEvent{*home.selected_video_id, *home.selected_run_id,
                                                             static_cast<double>(offset), std::string(type)}});
}

void save_metadata_edit(DesktopHome& home, std::string new_value) {
    if (!home.metadata.metadata_edit_target) {
        home.metadata.status_text = "No metadata field selected";
        return;
    }
    // The card has its own type text, so `new_value` is not used on this path.
    if (home.metadata.metadata_edit_target->is_add_event()) return save_add_event(home);
    if (!home.selected_video_id) {
        home.metadata.status_text = "No selected video";
        return;
    }
    if (!home.selected_run_id) {
        home.metadata.status_text = "No selected run";
        return;
    }
    // The value the edit would replace: an event's key, or the drone name or VTX type from the
    // loaded details. Without loaded details it stays empty, the "no changes" check below is
    // skipped and the value is written.
    std::optional<std::string> current;
    const auto* event = std::get_if<MetadataTarget::TimelineEvent>(&home.metadata.metadata_edit_target->value);
    if (event != nullptr) {
        current = event->event_key;
    } else if (home.selected_video_details) {
        current = std::holds_alternative<MetadataTarget::DroneName>(home.metadata.metadata_edit_target->value)
                      ? home.selected_video_details->drone_name
                      : home.selected_video_details->vtx_type;
    }
    const std::string value(trim(new_value));
    if (value.empty()) {
        home.metadata.status_text = "Metadata save blocked";
        home.metadata.metadata_edit_error = "Value must not be empty.";
        return;
    }
    // Both sides are trimmed but case counts: " Alpha " over "Alpha" is no change, while "alpha"
    // over "Alpha" is saved.
    if (current && trim(*current) == value) {
        home.metadata.metadata_edit_error.reset();
        home.metadata.status_text = "No changes to save";
        return;
    }
    const std::string& video_id = *home.selected_video_id;
    const std::string& run_id = *home.selected_run_id;
    if (event == nullptr) {
        if (std::holds_alternative<MetadataTarget::DroneName>(home.metadata.metadata_edit_target->value)) {
            return start_metadata_write(home, MetadataEdit{MetadataEdit::SetDroneName{video_id, run_id, value}});
        }
        return start_metadata_write(home, MetadataEdit{MetadataEdit::SetVtxType{video_id, run_id, value}});
    }
    // With a trick expanded on the achievements tab, the position after the selected one becomes
    // the preferred one: 3 gives 4, the largest index stays as it is, and no selection gives no
    // preference. In other cases the old preference is dropped so that it does not outlive this
    // edit.
    if (home.active_tab == HomeTab::Achievements && home.maneuvers.expanded_trick_id) {
        home.maneuvers.preferred_visible_index =
            home.maneuvers.selected_visible_index
                ? std::optional<std::size_t>(*home.maneuvers.selected_visible_index +
                                             (*home.maneuvers.selected_visible_index < SIZE_MAX ? 1 : 0))
                : std::nullopt;
    } else {
        home.maneuvers.preferred_visible_index.reset();
    }
    // Logged before the write is started, so the request is on record even when
    // `start_metadata_write` turns it down.
    append_runtime_log(kTimelineEditLog, "save requested video_id=" + video_id + " run_id=" + run_id +
                                             " event_key=" + event->event_key +
                                             " manual_event_id=" + or_none(event->manual_event_id) +
                                             " event_index=" + or_none(event->event_index) + " new_value='" +
                                             value + "'");
    start_metadata_write(home,
                         MetadataEdit{MetadataEdit::ReplaceEventType{video_id, run_id, signed_index(event->event_index),
                                                                     event->event_key, event->manual_event_id, value}});
}

std::string or_none(const std::optional<std::string>& value) { return value ? *value : "<none>"; }
std::string or_none(const std::optional<std::size_t>& value) { return value ? std::to_string(*value) : "<none>"; }
std::string or_none(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "<none>"; }

}  // namespace orvane::desktop
