// The opened trick's replay timeline: the header with the replay chips, Keep Playing and the
// star, the load and empty lines, and the virtualised strip of event cards with its scroll bar.
#include "desktop/helpers.hpp"
#include "desktop/video_timeline/video_timeline.hpp"
#include "desktop/home/home.hpp"
#include "desktop/maneuvers/maneuver_actions.hpp"
#include "desktop/maneuvers/maneuvers_render.hpp"
#include "desktop/metadata/video_metadata_popover.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/ui_kit.hpp"
#include "processor/video_tools.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <ctime>
#include <filesystem>
#include <memory>

namespace orvane::desktop {

using namespace orvane::ui;
using core::achievements::AchievementEventRow;
using widgets::palette_color;

namespace {

// Both names are looked up again on each render of the strip, so the measured width and the scroll
// offset carry over from one frame to the next. The two must stay different, as one keeps a bounds
// slot and the other a scroll handle.
constexpr std::string_view kBoundsState = "achievements-timeline-bounds";
constexpr std::string_view kScrollState = "achievements-timeline-scroll";

using BoundsSlot = std::shared_ptr<std::optional<Bounds>>;

// Prefers `run_ts` and falls back to `last_seen_at`; a row with neither has no time, and the
// callers below then print dashes.
std::optional<std::tm> utc_time(const AchievementEventRow& row) {
    const auto seconds = row.run_ts ? row.run_ts : row.last_seen_at;
    if (!seconds) return std::nullopt;
    const auto t = static_cast<std::time_t>(*seconds);
    // Where `time_t` is narrower than 64 bits the cast can change the value; comparing it back
    // rejects such a timestamp instead of showing a wrong date.
    if (static_cast<std::int64_t>(t) != *seconds) return std::nullopt;
    std::tm tm{};
    // `gmtime_r` fills the caller's struct rather than a shared static one, and returns null when
    // the year does not fit. The result is UTC, not the user's local time.
    if (gmtime_r(&t, &tm) == nullptr) return std::nullopt;
    return tm;
}

std::string format_tm(const std::tm& tm, const char* format) {
    char buffer[64];
    // `strftime` returns 0 when the text does not fit, which makes the result an empty string. The
    // formats used here normally give 10 and 8 characters.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

using Step = void (*)(DesktopHome&, int, Context<DesktopHome>&);

// Both buttons of a chip come from here. The step is a plain function pointer, so the click
// handler can hold it by value together with the weak view and needs nothing from this call's
// stack.
Element chip_button(std::string_view label, std::string_view direction, bool disabled, const std::string& description,
                    WeakEntity<DesktopHome> view, Step step) {
    // Any direction other than "dec" counts as an increase. The same delta picks the sign on the
    // button and is passed to the step function, so the two cannot disagree.
    const int delta = direction == "dec" ? -1 : 1;
    return widgets::Button(replay_counter_button_id(label, direction))
        .label(delta < 0 ? "-" : "+")
        .compact()
        .ghost()
        .disabled(disabled)
        .tooltip(description)
        .on_click([view, step, delta](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) { step(h, delta, hcx); });
        });
}

// The minus button is disabled at 0 and the plus button at `max`; `inert` disables both. With a
// value of 30 and a max of 30 only the minus button can be clicked.
Element replay_chip(std::string_view label, std::uint32_t value, std::uint32_t max, bool inert, bool keep_playing,
                    WeakEntity<DesktopHome> view, Step step) {
    // One text serves as the tooltip of both buttons. `keep_playing` changes it only for the
    // "After" label.
    const std::string description = replay_setting_description(label, value, keep_playing);
    return render_seconds_chip(label, value, inert,
                               chip_button(label, "dec", value == 0 || inert, description, view, step),
                               chip_button(label, "inc", value >= max || inert, description, view, step),
                               std::string("achievements-chip-value-") + std::string(label))
        .id(std::string("achievements-chip-") + std::string(label));
}

// The label is the same in both states; only the colours and the tooltip tell them apart. Both
// tooltips quote the After setting, since that is the delay which Keep Playing suspends.
Element keep_playing_toggle(bool on, std::uint32_t after, WeakEntity<DesktopHome> view) {
    widgets::ButtonColors colors = widgets::default_custom_button_colors();
    colors.background = on ? neutral(100) : white();
    colors.foreground = on ? neutral(900) : neutral(700);
    colors.border = on ? neutral(400) : neutral(300);
    colors.hover = neutral(100);
    colors.active = neutral(200);
    colors.shadow = false;
    const std::string span = replay_seconds_text(after);
    return widgets::Button("achievement-keep-playing")
        .label("Keep Playing")
        .compact()
        .custom(colors)
        .tooltip(on ? "Keep Playing is on. Continue playback instead of auto-advancing after " + span
                    : "Keep Playing is off. Auto-advance after " + span)
        .on_click([view](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) { toggle_replay_keep_playing(h, hcx); });
        });
}

// The wrapper stops the mouse-down and the button stops the click, so pressing the star does not
// also trigger handlers on the elements around it.
Element add_to_cuts_button(WeakEntity<DesktopHome> view) {
    return div()
        .id("achievement-add-to-cuts-wrap")
        .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
        .child(widgets::Button("achievement-add-to-cuts")
                   .label("\u2606")
                   .compact()
                   .outline()
                   .tooltip("Add this snippet to current Cuts draft")
                   .on_click([view](const ClickEvent&, EventContext& ecx) {
                       ecx.stop_propagation();
                       view.update(ecx.app(), [](DesktopHome& h, Context<DesktopHome>& hcx) {
                           add_maneuver_snippet_to_cuts(h, hcx);
                       });
                   }));
}

}  // namespace

// Label and direction both go into the hash, which gives the minus and plus buttons of the Before,
// After and Dedupe chips separate ids.
std::string replay_counter_button_id(std::string_view label, std::string_view direction) {
    return element_id("achievement-counter", hash_element_id_parts("achievement-counter", label, direction));
}

// The position is part of the id because two cards may share event key and video; without it they
// would share one popover. It also means that a card gets another id when filtering moves it.
std::string maneuver_event_popover_id(const AchievementEventRow& row, std::size_t position) {
    return "achievements-timeline-event-popover-" + core::achievements::normalize_achievement_event_key(row.event_key) +
           "-" + row.video_id + "-" + std::to_string(position);
}

// Builds the popover arguments from the row and renders the popover inside an update of the home
// view, because the popover renderer needs the mutable home and its context.
Element render_maneuver_event_menu(const AchievementEventRow& row, const std::string& popover_id, std::size_t position,
                                   WeakEntity<DesktopHome> view, Window& window, App& app) {
    MetadataPopoverArgs args;
    args.key = popover_id;
    // A negative index means that there is none: cast to `size_t`, -1 would become a huge
    // position. The target still carries the event key and the manual event id.
    const std::optional<std::size_t> index =
        row.event_index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(row.event_index)) : std::nullopt;
    args.target = MetadataTarget{MetadataTarget::TimelineEvent{index, row.event_key, row.manual_event_id}};
    args.label = "\u22EE";
    args.menu_mode = true;
    // A row without an offset is handed over as second 0.
    args.event_seconds = row.event_offset_seconds.value_or(0);
    args.caller_preferred_index = position;
    args.editable = true;
    // The callback writes to this local by reference, so it has to run before the function
    // returns. If it does not run, the empty div is what the card gets.
    Element menu = div();
    view.update(app, [&](DesktopHome& h, Context<DesktopHome>& cx) {
        menu = render_video_metadata_popover(h, window, cx, args);
    });
    return menu;
}

// A timestamp of 86400 gives "1970-01-02"; a row without a usable time gives "-".
std::string maneuver_event_date_text(const AchievementEventRow& row) {
    const auto tm = utc_time(row);
    return tm ? format_tm(*tm, "%Y-%m-%d") : std::string("-");
}

// Clock time and offset are independent: either can be a dash while the other is shown. A
// timestamp of 3661 gives "01:01:01" before the dot, and an offset of 0 is still formatted, since
// only a missing one becomes a dash.
std::string maneuver_event_time_text(const AchievementEventRow& row) {
    const auto tm = utc_time(row);
    const std::string time = tm ? format_tm(*tm, "%H:%M:%S") : std::string("--:--:--");
    const std::string offset = row.event_offset_seconds ? format_clock_duration(*row.event_offset_seconds)
                                                        : std::string("\u2014");
    return time + " \u00B7 " + offset;
}

// `position` counts visible cards, not events. With `visible_indices` {0, 2, 5}, position 1 draws
// event 2. Selection, element ids and the click handler all use the visible position.
Element render_maneuver_event_row(const ManeuverReplayInputs& inputs, std::size_t position,
                                  WeakEntity<DesktopHome> view, FocusHandle focus, Window& window, App& app) {
    // Both lookups are checked, first the position and then the event index stored there, so a
    // list that has become shorter gives an empty div instead of a read past the end.
    if (inputs.events == nullptr || position >= inputs.visible_indices.size() ||
        inputs.visible_indices[position] >= inputs.events->size()) {
        return div();
    }
    const AchievementEventRow& row = (*inputs.events)[inputs.visible_indices[position]];
    const bool selected = inputs.selected_position == position;

    std::string placeholder = "Frame";
    std::optional<std::string> image;
    // The tile has three outcomes: the cached image when its file exists, "Loading" when it does
    // not but could still be made, and "Frame" when there is no thumbnail request, the app is
    // offline or the source is known to be missing.
    if (const auto request = maneuver_thumbnail_request(row)) {
        // With an error code the file check reports a failure as "not a regular file" instead of
        // throwing in the middle of a render.
        std::error_code ec;
        const auto path = processor::cached_thumbnail_path_for_key(request->cache_key);
        if (std::filesystem::is_regular_file(path, ec)) {
            image = path.string();
        } else if (!inputs.offline &&
                   !source_known_missing(inputs.unavailable_sources,
                                         row.input_path ? std::optional<std::string_view>(*row.input_path)
                                                        : std::nullopt)) {
            placeholder = "Loading";
        }
    }
    Element thumb =
        render_thumbnail_tile(std::move(image), std::move(placeholder)).id("achievements-timeline-thumb", position);

    const Hsla tint = make_blue_tint_color();
    // The size is fixed and may not shrink because the list places its cards by
    // `kReplayItemWidth`, and `replay_visible_window` divides the scroll offset by the same width.
    // A card of another width would break both.
    return div()
        .id("achievements-timeline-row", position)
        .w(px(kReplayItemWidth))
        .h(px(kReplayItemHeight))
        .flex_shrink_0()
        .p(rems(0.375f))
        .rounded(rems(0.25f))
        .cursor_pointer()
        .when(selected,
              [&](Element& e) {
                  e.border().border_color(palette_color("blue", 600).opacity(0.45f)).bg(tint.opacity(0.18f)).hover(
                      [tint](Element& h) { h.bg(tint.opacity(0.24f)); });
              })
        .when(!selected,
              [](Element& e) { e.bg(neutral(50)).hover([](Element& h) { h.bg(neutral(100)); }); })
        .on_mouse_down(MouseButton::Left,
                       [focus](const MouseDownEvent&, EventContext& ecx) {
                           // Focus moves on the press already, so keyboard input goes to the
                           // maneuver list even when the press never becomes a click.
                           ecx.window().focus(focus);
                           ecx.stop_propagation();
                       })
        .on_click([view, focus, position](const ClickEvent&, EventContext& ecx) {
            ecx.window().focus(focus);
            ecx.stop_propagation();
            view.update(ecx.app(), [&](DesktopHome& h, Context<DesktopHome>& hcx) {
                // The handler captures the position rather than the row, so a click acts on
                // whatever event holds that position in the home at that moment. A redraw is
                // requested only when the call reports true.
                if (focus_maneuver_event(h, position, 0, ecx.window(), hcx)) hcx.notify();
            });
        })
        .child(div()
                   .flex_col()
                   .size_full()
                   .gap(rems(0.25f))
                   .child(div()
                              .flex_row()
                              .w_full()
                              .items_start()
                              .justify_between()
                              .gap(rems(0.25f))
                              .child(div()
                                         .flex_col()
                                         .min_w(px(0))
                                         .gap(rems(0.125f))
                                         .text_size(px(9))
                                         .font_family("Monaco")
                                         .text_color(neutral(700))
                                         .whitespace_nowrap()
                                         .child(div().id("achievements-timeline-date", position).child(
                                             maneuver_event_date_text(row)))
                                         .child(div().id("achievements-timeline-time", position).child(
                                             maneuver_event_time_text(row))))
                              .child(render_maneuver_event_menu(row, maneuver_event_popover_id(row, position), position, view, window, app)))
                   .child(std::move(thumb))
                   .child(div().flex_1()));
}

Element render_maneuver_replay_timeline(DesktopHome& home, const ManeuverReplayInputs& inputs, Window& window,
                                        Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    // This is the number of events left after deduplication, so the title can show fewer than were
    // loaded.
    const std::size_t n = inputs.visible_indices.size();
    const bool keep = s.achievement_replay_keep_playing;

    // The limits 30, 30 and 60 must match `kMaxReplaySeconds` and `kMaxDedupeSeconds`, which the
    // step functions apply. If only one side changes, the plus button either stops early or stays
    // enabled without effect. The After chip is inert while Keep Playing is on, as
    // `step_replay_after_seconds` ignores steps then.
    Element controls = div()
                           .flex_row()
                           .items_center()
                           .gap(rems(0.5f))
                           .child(replay_chip("Before", s.achievement_replay_before_seconds, 30, false, keep, view,
                                              &step_replay_before_seconds))
                           .child(replay_chip("After", s.achievement_replay_after_seconds, 30, keep, keep, view,
                                              &step_replay_after_seconds))
                           .child(keep_playing_toggle(keep, s.achievement_replay_after_seconds, view))
                           .child(replay_chip("Dedupe", s.achievement_replay_dedupe_window_seconds, 60, false, keep,
                                              view, &step_replay_dedupe_window))
                           .child(add_to_cuts_button(view));

    Element block = div()
                        .id("achievements-replay-timeline")
                        .flex_col()
                        .w_full()
                        .p(rems(0.75f))
                        .gap(rems(0.5f))
                        .child(div()
                                   .flex_row()
                                   .w_full()
                                   .items_center()
                                   .justify_between()
                                   .gap(rems(0.75f))
                                   .child(div()
                                              .id("achievements-timeline-title")
                                              .text_xs()
                                              .font_bold()
                                              .text_color(neutral(800))
                                              .whitespace_nowrap()
                                              .child("Replay Timeline (" + std::to_string(n) + ")"))
                                   .child(std::move(controls)));
    // The loading and error lines are tested separately and can stand above cards; neither
    // replaces the strip.
    if (inputs.loading) {
        block.child(div().id("achievements-timeline-loading").text_xs().text_color(neutral(600)).child(
            "Loading maneuver timeline..."));
    }
    if (inputs.error) {
        block.child(div().id("achievements-timeline-error").text_xs().text_color(palette_color("red", 600)).child(
            *inputs.error));
    }
    // Zero cards count as an empty result only once loading is over and no error is set; otherwise
    // the line would flash up during each load.
    if (!inputs.loading && !inputs.error && n == 0) {
        block.child(div().id("achievements-timeline-empty").text_xs().text_color(neutral(600)).child(
            "No replayable maneuver events found for this achievement."));
    }
    // Without cards the function leaves before it touches the scroll state, so a standing scroll
    // request is neither tested nor carried out.
    if (n == 0) return block;

    // The standing scroll request, against the window measured last frame.
    ScrollHandle handle = window.scroll_handle(std::string(kScrollState));
    // The slot is shared with the canvas below, which fills it when it is painted, after this code
    // has run. On the first frame it is therefore empty, and the visible window is unknown.
    BoundsSlot bounds =
        window.element_state<BoundsSlot>(std::string(kBoundsState), [] { return std::make_shared<std::optional<Bounds>>(); });
    const std::optional<float> width = *bounds ? std::optional<float>((*bounds)->width) : std::nullopt;
    const auto visible = replay_visible_window(n, handle.offset().x, width);
    // The request is not cleared here, so each render tests it again. While the target lies inside
    // the visible window nothing is scrolled, which keeps the strip still once the card is in
    // view.
    if (replay_scroll_needed(home.maneuvers.replay_scroll_mode, home.maneuvers.replay_scroll_target, visible)) {
        // Mode 4 centres the target; the other modes that get this far only bring it into view.
        // Modes 0 and 5 never do, as `replay_scroll_needed` returns false for them.
        if (home.maneuvers.replay_scroll_mode == 4) {
            handle.scroll_to_item_centered(home.maneuvers.replay_scroll_target);
        } else {
            handle.scroll_to_item(home.maneuvers.replay_scroll_target);
        }
    }

    // The list callback gets these as raw pointers, so it may only run while this app and window
    // are alive.
    App* app = &cx.app();
    Window* win = &window;
    const FocusHandle focus = home.maneuvers.maneuvers_focus_handle;
    // `inputs` is captured by value, which copies the visible indices, but its event list and
    // unavailable sources remain pointers into the home. The callback must run before either is
    // replaced or destroyed.
    RenderRangeFn items = [inputs, view, focus, win, app](std::size_t begin, std::size_t end) {
        return render_replay_timeline_items(inputs, begin, end, view, focus, *win, *app);
    };
    // The list is virtualised: the callback is asked for ranges of cards rather than for all `n`.
    // The list fills its parent, whose height is one card plus the scroll bar band.
    Element strip = horizontal_uniform_list("achievements-timeline-scroll-area", n, kReplayItemWidth, std::move(items))
                        .size_full()
                        .track_scroll(handle)
                        .on_scroll_wheel([view, focus](const ScrollWheelEvent& event, EventContext& ecx) {
                            // The last field says that the deltas are not in lines, so
                            // `replay_wheel_distance` takes them as they are and does not multiply
                            // by a line height.
                            scroll_replay_timeline_on_wheel(ReplayWheelDelta{event.delta.x, event.delta.y, false}, view,
                                                            focus, ecx);
                        });
    // The list's own scroll bar runs in the band below the cards.
    block.child(div()
                    .id("achievements-timeline-strip")
                    .relative()
                    .w_full()
                    .min_w(px(0))
                    .child(canvas([bounds](const Bounds& b, Painter&) { capture_replay_timeline_bounds(*bounds, b); })
                               .absolute()
                               .inset(px(0)))
                    .child(div()
                               .w_full()
                               .min_w(px(0))
                               .h(px(kReplayItemHeight + kReplayScrollbarBand))
                               .overflow_hidden()
                               .child(std::move(strip))));
    return block;
}

}  // namespace orvane::desktop
