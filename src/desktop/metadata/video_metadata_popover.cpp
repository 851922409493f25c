/*
 * Draws the popover around a metadata value and carries out the actions of its menu.
 * `render_video_metadata_popover` builds the trigger and the panel from the state in `home`; their
 * handlers hold a weak reference to the main view and change that state inside an update of it.
 * Edit sets the shared edit target, while the key frame and remove actions check the selected run,
 * build a `MetadataEdit` and pass it to `start_metadata_write`. One target, one error and one
 * status text serve all popovers, so a panel is given the texts only when its own target is the
 * current one.
 */
#include "desktop/metadata/video_metadata_popover.hpp"

#include "desktop/metadata/metadata_target.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/metadata/metadata_write.hpp"
#include "desktop/preview/native_preview.hpp"
#include "desktop/metadata/metadata_editor.hpp"
#include "desktop/runtime_log.hpp"
#include "desktop/ui_kit.hpp"
#include "processor/persistence/query_support.hpp"
#include "ui/window.hpp"
#include "widgets/popover.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

constexpr std::string_view kKeyframeLog = "desktop.timeline-keyframe";
constexpr std::string_view kRemoveLog = "desktop.timeline-remove";
constexpr float kPlainTriggerWidth = 24;
constexpr float kMenuWidth = 170;
constexpr std::uint64_t kMsPerHour = 3'600'000;
//! The VTX keys every VTX editor offers, in the order they are appended.
constexpr std::string_view kBuiltInVtxKeys[] = {"analog", "digital_dji", "digital_walksnail", "digitil_hdzero",
                                                "action_camera"};


// An absent index stays absent, and one too large for the signed type is held at its maximum, so
// the conversion cannot turn it negative.
std::optional<std::int64_t> video_metadata_popover_signed_index(const std::optional<std::size_t>& index) {
    if (!index) return std::nullopt;
    constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(*index, max));
}

// Closes the popover and drops the recorded key only if it is this one, so the record of another
// open popover survives.
void close_popover_after_action(DesktopHome& home, std::string_view key) {
    home.set_popover_open(key, false);
    if (home.metadata.open_metadata_popover_key == key) home.metadata.open_metadata_popover_key.reset();
}

// Both fields go together, so no id is left behind without its flag.
void clear_manual_event_focus(DesktopHome& home) {
    home.video_timeline.pending_focus_manual_event = false;
    home.video_timeline.pending_focus_manual_event_id.reset();
}

//! The selected video and run, or the text naming the one that is missing.
struct SelectedRun {
    // The pointers refer to the strings inside `home`, so they hold only while the selection is
    // unchanged. They are null exactly when `missing` is set, which callers must test first.
    const std::string* video_id = nullptr;
    const std::string* run_id = nullptr;
    std::optional<std::string> missing;
};
SelectedRun selected_run(const DesktopHome& home) {
    if (!home.selected_video_id) return {nullptr, nullptr, "No selected video"};
    if (!home.selected_run_id) return {nullptr, nullptr, "No selected run"};
    return {&*home.selected_video_id, &*home.selected_run_id, std::nullopt};
}

// Only replaces the two texts; whatever the caller changed before calling it stays changed.
void block(DesktopHome& home, std::string error, std::string status) {
    home.metadata.metadata_edit_error = std::move(error);
    home.metadata.status_text = std::move(status);
}

//! Where the Maneuvers page puts its selection after the removal of row `caller` (see the
//! remove action): a neighbour in the shortened list, or the row after the selection.
std::optional<std::size_t> achievement_index_after_removal(const DesktopHome& home,
                                                           std::optional<std::size_t> caller) {
    // The list still contains the row to be removed when this runs, so `m` counts it.
    const std::size_t m = home.maneuvers.maneuver_visible_indices.size();
    const std::optional<std::size_t> selected = home.maneuvers.selected_visible_index;
    // With at least two rows, `m - 2` cannot wrap and is the last index once one row is gone. For
    // five rows the last index becomes 3: removing row 1 with row 3 selected gives 2, removing the
    // selected row 4 gives 3, and removing row 4 with row 1 selected leaves 1.
    if (caller && m >= 2) {
        const std::size_t p = *caller;
        const std::size_t last = m - 2;
        if (!selected) return std::min(last, p);
        const std::size_t s = *selected;
        // The removed row lay above the selection, so the selected row moves up by one.
        if (p < s) return s - 1;
        // The row that followed the removed one takes over its index, or the new last row if there
        // was none.
        if (p == s) return std::min(last, p);
        return std::min(last, s);
    }
    // Reached when no row was passed in or the list has fewer than two rows. It needs an expanded
    // trick on the Achievements page as well as a selection; otherwise no preference is given.
    if (home.active_tab == HomeTab::Achievements && home.maneuvers.expanded_trick_id && selected) {
        // The largest index is kept as it is, because adding one would wrap to 0.
        return *selected == std::numeric_limits<std::size_t>::max() ? *selected : *selected + 1;
    }
    return std::nullopt;
}

// The hash of the popover's key is part of the id, so equal items of different popovers stay
// apart. The action runs on the press, not on a completed click.
Element menu_item(std::string_view name, std::uint64_t hash, std::string_view text,
                  const widgets::ButtonColors& colors, MouseDownFn on_press) {
    Element item = widgets::Button(element_id(name, hash)).label(text).custom(colors);
    item.w_full().on_mouse_down(MouseButton::Left, std::move(on_press));
    return item;
}

//! A press handler that runs `action` in an update of the main view and redraws it.
template <class F>
MouseDownFn pressed(WeakEntity<DesktopHome> view, F action) {
    // Owns the action and a weak view, since it is called long after the menu was built. The press
    // is stopped here so that elements around the item do not act on it too.
    return [view, action = std::move(action)](const MouseDownEvent&, EventContext& ecx) {
        ecx.stop_propagation();
        view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
            action(h, ecx.window(), cx);
            cx.notify();
        });
    };
}

// An editor, or any popover asked for full width, gets the bordered field look; a menu without it
// gets the narrow 24 px trigger.
Element render_trigger(const MetadataPopoverArgs& args, std::uint64_t hash, WeakEntity<DesktopHome> view) {
    const bool full = args.full_width_trigger || !args.menu_mode;
    Element trigger = div().id(element_id(full ? "video-metadata-trigger" : "video-metadata-trigger-plain", hash));
    if (full) {
        trigger.w_full().px(px(8)).py(px(2)).rounded(rems(0.25f)).border(1).border_color(neutral(300)).bg(white())
            .text_sm().truncate().cursor_pointer().hover([](Element& e) { e.bg(neutral(50)); });
    } else {
        trigger.w(px(kPlainTriggerWidth)).flex().items_center().justify_center().rounded(rems(0.25f)).text_sm()
            .font_bold().text_color(neutral(700)).cursor_pointer().hover([](Element& e) { e.bg(neutral(200)); });
    }
    trigger.child(args.label);
    // Unlike a menu item, this handler does not stop the press, so the elements around the trigger
    // can still react to it.
    if (args.begin_on_press) {
        trigger.on_mouse_down(MouseButton::Left, [view, target = args.target](const MouseDownEvent&, EventContext& ecx) {
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& cx) {
                begin_metadata_edit_on_press(h, target, ecx.window(), cx);
                cx.notify();
            });
        });
    }
    return trigger;
}

}  // namespace

// Rounds to whole milliseconds before splitting, so a part can never show 60: 59.9996 s becomes
// 60000 ms and reads "01:00". Hours appear from one hour on and the fraction only when it is not
// zero: 75.5 gives "01:15.500", 3661.25 gives "1:01:01.250" and 0 gives "00:00". Negative,
// infinite and NaN input gives nothing.
std::optional<std::string> keyframe_text_for_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    // A very large finite input can still overflow to infinity here, which is why the product is
    // tested again.
    const double rounded = std::round(seconds * 1000);
    // 2^64 is the first value the conversion cannot hold.
    if (!std::isfinite(rounded) || rounded >= 18446744073709551616.0) return std::nullopt;
    const std::uint64_t ms = saturating_u64(rounded).value_or(0);
    const std::uint64_t whole = ms / 1000;
    const std::uint64_t minutes = whole / 60 % 60;
    const std::uint64_t secs = whole % 60;
    char buffer[64];
    if (ms < kMsPerHour) {
        // Below one hour `whole / 60` is at most 59, so it needs no remainder.
        std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(secs));
    } else {
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
    }
    std::string text = buffer;
    if (ms % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, ".%03llu", static_cast<unsigned long long>(ms % 1000));
        text += buffer;
    }
    return text;
}

// Before the filter options have loaded, a VTX editor still offers the built-in keys while the
// others get an empty list. Nothing is merged: a built-in key that is also among the loaded types
// occurs twice.
std::vector<std::string> metadata_popover_values(const DesktopHome& home, const MetadataTarget& target) {
    std::vector<std::string> values;
    const auto& options = home.filter_options;
    if (std::holds_alternative<MetadataTarget::DroneName>(target.value)) {
        if (options) values = options->drone_names;
    } else if (std::holds_alternative<MetadataTarget::VtxType>(target.value)) {
        if (options) values = options->vtx_types;
        values.insert(values.end(), std::begin(kBuiltInVtxKeys), std::end(kBuiltInVtxKeys));
    } else if (options) {
        // Reached for both an existing timeline event and a new one, which choose from the same
        // event types.
        values = options->event_types;
    }
    return values;
}

// A timeline event carries its value in the target itself, so it needs no loaded details. A new
// event has no current value, and the drone name and VTX type come from the details of the
// selected video once there are any.
std::optional<std::string> metadata_popover_current_value(const DesktopHome& home, const MetadataTarget& target) {
    if (const auto* event = std::get_if<MetadataTarget::TimelineEvent>(&target.value)) return event->event_key;
    if (target.is_add_event() || !home.selected_video_details) return std::nullopt;
    if (std::holds_alternative<MetadataTarget::DroneName>(target.value)) return home.selected_video_details->drone_name;
    return home.selected_video_details->vtx_type;
}

// Opening overwrites the recorded key, while closing clears it only on a match. If B opens before
// the close of A is reported, that late close leaves B recorded. The result of `set_popover_open`
// is passed on and decides whether the popover's open handler asks for a redraw.
bool set_metadata_popover_open(DesktopHome& home, std::string_view key, bool open) {
    if (open) {
        home.metadata.open_metadata_popover_key = std::string(key);
    } else if (home.metadata.open_metadata_popover_key == key) {
        home.metadata.open_metadata_popover_key.reset();
    }
    return home.set_popover_open(key, open);
}

// Takes the target by value because a new event gets its offset replaced by the preview's time at
// the moment of the press. If no time can be read, the offset it came with is kept.
void begin_metadata_edit_on_press(DesktopHome& home, MetadataTarget target, Window& window,
                                  Context<DesktopHome>& cx) {
    if (auto* card = std::get_if<MetadataTarget::AddEvent>(&target.value)) {
        if (const auto ms = read_native_preview_time_ms(home.preview_source, window)) card->offset_ms = *ms;
    }
    set_metadata_target(home, std::move(target), window, cx);
}

// Uses the target exactly as the menu was given it, without reading the preview time.
void start_metadata_edit_from_menu(DesktopHome& home, const MetadataTarget& target, Window& window,
                                   Context<DesktopHome>& cx) {
    set_metadata_target(home, target, window, cx);
}

// Both checks come before any change, so a blocked request leaves the popover, the edit target and
// the timeline preference as they were and only sets the error and status. The edit carries the
// moment twice, as seconds and as the formatted text.
void set_event_as_keyframe(DesktopHome& home, std::string_view key, double event_seconds,
                           std::optional<std::size_t> caller_preferred_index) {
    const std::optional<std::string> keyframe = keyframe_text_for_seconds(event_seconds);
    if (!keyframe) return block(home, "Timeline event has no usable timestamp.", "Keyframe update blocked");
    const SelectedRun run = selected_run(home);
    if (run.missing) return block(home, *run.missing, "Keyframe update blocked");
    const double t = event_seconds == 0 ? 0.0 : event_seconds;  // minus zero is written as 0
    close_popover_after_action(home, key);
    home.metadata.metadata_edit_target.reset();
    home.metadata.metadata_edit_error.reset();
    clear_manual_event_focus(home);
    // The row the caller names wins; without one the row focused in the timeline is used.
    home.video_timeline.preferred_timeline_event =
        caller_preferred_index ? caller_preferred_index : home.timeline_focus;
    append_runtime_log(kKeyframeLog, "set requested video_id=" + *run.video_id + " run_id=" + *run.run_id +
                                         " offset_seconds=" + processor::persistence::format_plain_decimal(t) +
                                         " keyframe_timestamp=" + *keyframe);
    // The ids are copied into the edit, so it no longer depends on the selection in `home`.
    start_metadata_write(home, MetadataEdit{MetadataEdit::SetKeyframe{*run.video_id, *run.run_id, t, *keyframe}});
}

// Needs only the video and the run, since the edit clears the run's key frame without naming an
// event. As with setting one, the selection is checked before anything is changed.
void remove_event_keyframe(DesktopHome& home, std::string_view key) {
    const SelectedRun run = selected_run(home);
    if (run.missing) return block(home, *run.missing, "Keyframe removal blocked");
    close_popover_after_action(home, key);
    home.metadata.metadata_edit_target.reset();
    home.metadata.metadata_edit_error.reset();
    clear_manual_event_focus(home);
    // There is no row from the caller here, so the timeline's own focus is the one to return to.
    home.video_timeline.preferred_timeline_event = home.timeline_focus;
    append_runtime_log(kKeyframeLog, "remove requested video_id=" + *run.video_id + " run_id=" + *run.run_id);
    start_metadata_write(home, MetadataEdit{MetadataEdit::ClearKeyframe{*run.video_id, *run.run_id}});
}

// Unlike the key frame actions, this one makes its event the edit target, clears the old texts and
// closes the popover before it checks anything. A blocked removal therefore still leaves those
// changes, with its error attached to this target.
void remove_timeline_event(DesktopHome& home, std::string_view key, const MetadataTarget& target,
                           std::optional<std::size_t> caller_preferred_index) {
    home.metadata.metadata_edit_target = target;
    home.metadata.status_text.reset();
    home.metadata.metadata_edit_error.reset();
    close_popover_after_action(home, key);
    // Worked out before the write starts, while the visible list and the selection still describe
    // the state with the event in it.
    home.maneuvers.preferred_visible_index = achievement_index_after_removal(home, caller_preferred_index);
    append_runtime_log(
        kRemoveLog,
        "prepare remove active_tab=" + home_tab_log_name(home.active_tab) +
            " expanded_trick_id=" + or_none(home.maneuvers.expanded_trick_id) +
            " selected_visible_index=" + optional_index_log_text(home.maneuvers.selected_visible_index) +
            " caller_preferred_index=" + optional_index_log_text(caller_preferred_index) +
            " effective_preferred_index=" + optional_index_log_text(home.maneuvers.preferred_visible_index));
    // The other kinds of target have no event to remove and end here with an error.
    const auto* event = std::get_if<MetadataTarget::TimelineEvent>(&target.value);
    if (event == nullptr) return block(home, "No timeline event selected for removal.", "Event removal blocked");
    const SelectedRun run = selected_run(home);
    if (run.missing) return block(home, *run.missing, "Event removal blocked");
    home.video_timeline.preferred_timeline_event = home.timeline_focus;
    clear_manual_event_focus(home);
    append_runtime_log(kRemoveLog, "remove requested video_id=" + *run.video_id + " run_id=" + *run.run_id +
                                       " event_key=" + event->event_key +
                                       " manual_event_id=" + or_none(event->manual_event_id) +
                                       " event_index=" + or_none(event->event_index));
    // The event is described by its index, its key and, where it has one, its manual id; the
    // optional ones are passed on as absent rather than filled in.
    start_metadata_write(home, MetadataEdit{MetadataEdit::RemoveEvent{
                                   *run.video_id, *run.run_id, video_metadata_popover_signed_index(event->event_index),
                                   event->event_key, event->manual_event_id}});
}

// Each item has its own condition, so an event can offer both key frame actions, one of them or
// none. The handlers capture copies of what they need from `args`, which is only a reference and
// may be gone when an item is pressed.
Element render_metadata_action_menu(const MetadataMenuArgs& args, WeakEntity<DesktopHome> view) {
    Element menu = div().id(element_id("video-metadata-menu", args.hash)).flex_col().gap(px(4)).w(px(kMenuWidth));
    if (args.editable) {
        menu.child(menu_item("video-metadata-menu-edit", args.hash, "Edit", build_neutral_outline_button_colors(),
                             pressed(view, [target = args.target](DesktopHome& h, Window& w, Context<DesktopHome>& cx) {
                                 start_metadata_edit_from_menu(h, target, w, cx);
                             })));
    }
    if (args.can_set_keyframe) {
        menu.child(menu_item("video-metadata-menu-set-keyframe", args.hash, "Set as key frame",
                             build_neutral_outline_button_colors(),
                             pressed(view, [key = args.key, t = args.event_seconds, p = args.caller_preferred_index](
                                               DesktopHome& h, Window&, Context<DesktopHome>&) {
                                 set_event_as_keyframe(h, key, t, p);
                             })));
    }
    if (args.is_keyframe) {
        menu.child(menu_item("video-metadata-menu-remove-keyframe", args.hash, "Remove key frame",
                             build_red_outline_button_colors(),
                             pressed(view, [key = args.key](DesktopHome& h, Window&, Context<DesktopHome>&) {
                                 remove_event_keyframe(h, key);
                             })));
    }
    // Being editable is not enough for removal: the drone name, the VTX type and a new event can
    // be edited but have nothing to remove.
    if (args.editable && std::holds_alternative<MetadataTarget::TimelineEvent>(args.target.value)) {
        menu.child(menu_item("video-metadata-menu-remove", args.hash, "Remove", build_red_outline_button_colors(),
                             pressed(view, [key = args.key, target = args.target, p = args.caller_preferred_index](
                                               DesktopHome& h, Window&, Context<DesktopHome>&) {
                                 remove_timeline_event(h, key, target, p);
                             })));
    }
    return menu;
}

// Whether the popover is open is read from `home` on each render rather than kept in the element,
// so an action closes it by changing `home` and having the view redrawn.
Element render_video_metadata_popover(DesktopHome& home, Window& window, Context<DesktopHome>& cx,
                                      const MetadataPopoverArgs& args) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    // One hash of the key goes into the ids of the popover, trigger, box and menu, so the key has
    // to differ between popovers shown together.
    const std::uint64_t hash = hash_element_id(args.key);
    const bool is_current = home.metadata.metadata_edit_target && *home.metadata.metadata_edit_target == args.target;
    const bool is_open = home.open_popovers.is_open(args.key);

    Element element =
        widgets::Popover(element_id("video-metadata-popover", hash))
        .open(is_open)
        .on_open_change([view, key = args.key, target = args.target, begin = args.begin_on_press, hash](
                            bool open, Window& w, App& app) {
            // An editor opens with the focus in its value field, ready for typing.
            if (open && begin) w.focus_into_next_frame(element_id("video-metadata-popover", hash));
            view.update(app, [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                // Opened from the keyboard (enter or space on the trigger): editing begins as
                // with a press on the trigger.
                if (open && begin && !(h.metadata.metadata_edit_target && *h.metadata.metadata_edit_target == target)) {
                    // Skipped when this target is already being edited, so opening does not set
                    // the same target a second time.
                    begin_metadata_edit_on_press(h, target, w, hcx);
                    hcx.notify();
                }
                // The open state is recorded even if no edit begins, and a redraw is asked for
                // only when the call reports true.
                if (set_metadata_popover_open(h, key, open)) hcx.notify();
            });
        })
        .trigger(render_trigger(args, hash, view))
        .content([&home, &args, view, hash, is_current](Window& w, App&) {
            // This callback holds `home` and `args` by reference, so it must run before the
            // function returns. The open handler, which is called later, holds copies and the weak
            // view instead.
            MetadataPopoverContent content;
            content.key = args.key;
            content.target = args.target;
            content.current_target = home.metadata.metadata_edit_target;
            content.is_current = is_current;
            content.menu_mode = args.menu_mode;
            content.editable = args.editable;
            content.can_set_keyframe = args.can_set_keyframe;
            content.is_keyframe = args.is_keyframe;
            content.event_seconds = args.event_seconds;
            content.caller_preferred_index = args.caller_preferred_index;
            content.values = metadata_popover_values(home, args.target);
            content.current_value = metadata_popover_current_value(home, args.target);
            // The status and error belong to the shared edit target; without this test a failed
            // edit would show its error in other popovers too.
            if (is_current) {
                content.status = home.metadata.status_text;
                content.error = home.metadata.metadata_edit_error;
            }
            // Passed to every panel whatever its target, because only one metadata write can run
            // at a time.
            content.write_running = home.metadata.metadata_write_running;
            content.hash = hash;
            return render_metadata_popover_content(std::move(content), home, view, w);
        })
        .render(window, cx.app());
    if (args.full_width_trigger) element.w_full();
    // Presses and clicks on the trigger or in the panel stay out of a clickable card around it.
    Element box = div()
                      .id(element_id("video-metadata-box", hash))
                      .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
                      .on_click([](const ClickEvent&, EventContext& ecx) { ecx.stop_propagation(); })
                      .child(std::move(element));
    // A minimum width of 0 lets the box shrink below its text inside a flex row, so that a long
    // label is truncated instead of pushing the row wider.
    if (args.full_width_trigger) box.w_full().min_w(px(0));
    return box;
}

}  // namespace orvane::desktop
