/*
 * Draws the action row and popover menu of the selected video and carries out what their buttons
 * ask for. Clicks reach the view through a weak handle, and failures end up as text in
 * library_preview_error, which a later success clears. Opening and revealing a file share the same
 * path checks and one background command runner. Removal is split in two: one function guards and
 * starts the worker, and a drain that has to be called repeatedly afterwards collects its result,
 * frees the slot and asks for fresh data. Between the two, video_removal_running blocks a second
 * removal and greys out the menu entry.
 */
#include "desktop/library/video_actions.hpp"

#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/ui_kit.hpp"
#include "processor/app/scan_inputs.hpp"
#include "processor/persistence/library_removal.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/popover.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace orvane::desktop {

using namespace orvane::ui;

namespace {

// The share of the panel the preview gets in focus mode. Floats near 0.8 lie 2^-24 apart, so the
// tolerance below accepts a stored fraction within about two float steps of it as already set.
constexpr float kFocusSplitFraction = 0.8f;
constexpr float kSplitEpsilon = 1.1920929e-7f;  // 2^-23

//! The captured path when it is not blank.
std::optional<std::string> usable_path(const std::optional<std::string>& path) {
    // A missing path and one of nothing but white space both give an empty optional, so callers
    // have a single case to report. The result is a trimmed copy: " /v/a.mp4 " becomes "/v/a.mp4".
    if (!path || trim(*path).empty()) return std::nullopt;
    return std::string(trim(*path));
}

//! Runs xdg-open with `args` off the UI thread; `apply` gets its status in one update of the view.
void run_open_command_in_background(Context<DesktopHome>& cx, std::vector<std::string> args) {
    // The first closure owns the arguments and does not touch the view, since it runs off the UI
    // thread. The second is handed the view again, and is the place where its fields may be
    // written.
    cx.background<Status>([args = std::move(args)] { return run_open_command(args); },
                          [](DesktopHome& home, Status status, Context<DesktopHome>& hcx) {
                              if (status) {
                                  home.library_preview_error.reset();
                              } else {
                                  home.library_preview_error = std::move(status.error());
                              }
                              hcx.notify();
                          })
        .detach();
}

using HomeHandler = void (*)(DesktopHome&, Context<DesktopHome>&);

// Adapts a plain handler function to a click callback. The closure holds the view weakly, so a
// drawn button does not own it, and the handler reads the view's state at the time of the click
// rather than at the time of drawing.
ClickFn video_actions_on_view(const WeakEntity<DesktopHome>& view, HomeHandler handler) {
    return [view, handler](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [handler](DesktopHome& home, Context<DesktopHome>& cx) { handler(home, cx); });
    };
}

Element menu_button(std::string_view id, std::string_view label, const widgets::ButtonColors& colors, bool disabled,
                    ClickFn click) {
    // Full width is set on the rendered element, so the entries line up to the menu's width
    // whatever the length of their labels.
    return widgets::Button(id).label(label).custom(colors).compact().disabled(disabled).on_click(std::move(click)).render()
        .w_full();
}

}  // namespace

// The returned text is the refusal itself and an empty optional means "go on", so callers stop
// when there is a value. The path goes into the message as given; both callers pass it already
// trimmed.
std::optional<std::string> refuse_non_video_path(std::string_view path) {
    if (processor::app::has_supported_video_extension(std::filesystem::path(std::string(path)))) return std::nullopt;
    return "Refusing to open a file that is not a video: " + std::string(path);
}

void focus_selected_video(DesktopHome& home, Context<DesktopHome>& cx) {
    // Has to be worked out before the two flags are overwritten; afterwards there is no telling
    // whether a panel was still open.
    bool changed = !home.videos.list_panel_collapsed || !home.filters_panel_collapsed;
    home.videos.list_panel_collapsed = true;
    home.filters_panel_collapsed = true;
    // Written as a negated "<=" so that a NaN fraction, for which every ordered comparison is
    // false, also counts as different and is replaced by 0.8. A plain ">" would leave the NaN in
    // place.
    if (!(std::fabs(home.videos.preview_split_fraction - kFocusSplitFraction) <= kSplitEpsilon)) {
        home.videos.preview_split_fraction = kFocusSplitFraction;
        changed = true;
    }
    // The drag value is zeroed whatever it was, but a redraw is asked for on its account just when
    // it was 1.
    const std::uint32_t drag = home.videos.preview_split_drag;
    home.videos.preview_split_drag = 0;
    if (drag == 1) changed = true;
    if (home.scan.scan_overlay_state == ScanOverlayState::Expanded) {
        home.scan.scan_overlay_state = ScanOverlayState::Collapsed;
        changed = true;
    }
    if (changed) cx.notify();
}

void open_selected_video_file(DesktopHome& home, const std::optional<std::string>& path, Context<DesktopHome>& cx) {
    const auto target = usable_path(path);
    if (!target) {
        home.library_preview_error = "No file path for this video.";
        cx.notify();
        return;
    }
    // Comes after the blank-path check and before the file type check: a blank path leaves the
    // source error standing, while a refused file type has already cleared it.
    home.library_source_error.reset();
    if (auto refused = refuse_non_video_path(*target)) {
        home.library_preview_error = std::move(*refused);
        cx.notify();
        return;
    }
    run_open_command_in_background(cx, {*target});
    // Draws the cleared source error right away. The command's outcome arrives later and asks for
    // its own redraw.
    cx.notify();
}

// Makes the same checks as opening the file, but leaves library_source_error alone. Each way out
// asks for a redraw, which the menu's Open Folder handler relies on.
void reveal_video_in_folder(DesktopHome& home, const std::optional<std::string>& path, Context<DesktopHome>& cx) {
    const auto target = usable_path(path);
    if (!target) {
        home.library_preview_error = "No file path for this video.";
        cx.notify();
        return;
    }
    if (auto refused = refuse_non_video_path(*target)) {
        home.library_preview_error = std::move(*refused);
        cx.notify();
        return;
    }
    run_open_command_in_background(cx, {"-R", *target});
    cx.notify();
}

void open_details_modal(DesktopHome& home, Context<DesktopHome>& cx) {
    if (!home.selected_video_id) return;
    home.details_modal_open = true;
    cx.notify();
}

void set_video_actions_menu_open(DesktopHome& home, bool open, Context<DesktopHome>& cx) {
    if (home.set_popover_open(kVideoActionsMenuId, open)) cx.notify();
}

void remove_video_from_library(DesktopHome& home, const std::optional<std::string>& video_id,
                               Context<DesktopHome>& cx) {
    // The guards run from silent to spoken: no id at all does nothing, a blank id gives a message,
    // a running scan or reanalysis gives another. A removal already under way is ignored without
    // touching the message line.
    if (!video_id) return;
    const std::string id(trim(*video_id));
    if (id.empty()) {
        home.library_preview_error = "No selected video to remove.";
        cx.notify();
        return;
    }
    if (home.scan.scan_running || home.reanalysis.reanalysis_running) {
        home.library_preview_error = "Cannot remove video while analysis is running.";
        cx.notify();
        return;
    }
    if (home.videos.video_removal_running) return;
    // The worker gets its own copies of the token, the database setting and the id, because the
    // view may change them while it runs. The string_view handed to the delete call points into
    // the closure's token, which outlives that call.
    std::optional<std::string> token = home.auth_token;
    Status started = start_worker(home.videos.video_removal_receiver,
                                  [database = home.database_url, token = std::move(token), id](Sender<Status> sender) {
                                      Status removed = processor::persistence::delete_video_from_library(
                                          database, token ? std::optional<std::string_view>(*token) : std::nullopt, id);
                                      (void)sender.send(std::move(removed));
                                  });
    if (!started) {
        home.library_preview_error = "Failed to start the removal worker: " + started.error();
        cx.notify();
        return;
    }
    // Set after the worker has started. Were the flag raised earlier, a failed start would leave
    // it on with no worker to end it, and each later removal would be ignored.
    home.videos.video_removal_running = true;
    home.videos.video_removal_id = id;
    cx.notify();
}

void drain_video_removal_results(DesktopHome& home, Context<DesktopHome>& cx) {
    auto drained = drain_worker_slot(home.videos.video_removal_receiver);
    if (!drained) return;
    // No message yet and a live worker means wait for a later call. A worker that went away
    // without a message is turned into a failure here, so the running flag is still cleared below
    // and the user sees why.
    if (drained->messages.empty()) {
        if (!drained->disconnected) return;
        drained->messages.emplace_back(fail("Video removal worker disconnected unexpectedly."));
    }
    // The id is copied out before the fields are reset because the status text at the end needs
    // it. Slot, flag and id are released before the result is looked at, so a failed removal can
    // be tried again too.
    const std::string id = home.videos.video_removal_id.value_or(std::string());
    home.videos.video_removal_receiver.reset();
    home.videos.video_removal_running = false;
    home.videos.video_removal_id.reset();
    Status& removed = drained->messages.front();
    if (!removed) {
        home.library_preview_error = std::move(removed.error());
        cx.notify();
        return;
    }
    home.library_preview_error.reset();
    home.reanalyze_modal_open = false;
    home.open_popovers.close_all();
    DesktopSettings& settings = home.settings;
    // With runs off and both the event type and metric name lists empty, nothing would be selected
    // for the refresh requested next, so runs are switched on first. Any other selection is kept.
    if (!settings.selected_runs && settings.selected_event_types.empty() && settings.selected_metric_names.empty()) {
        settings.selected_runs = true;
    }
    home.request_data_refresh(DesktopRefreshKind::Full, cx);
    home.scan.scan_status = "Removed '" + id + "' from library.";
    cx.notify();
}

Element render_video_actions_menu(const std::optional<std::string>& path, const std::optional<std::string>& video_id,
                                  const WeakEntity<DesktopHome>& view, const widgets::ButtonColors& neutral_colors,
                                  const widgets::ButtonColors& red_colors, bool details_present,
                                  bool reanalysis_running, bool removal_running) {
    // The closures copy the path and the id, so a click acts on the video the menu was drawn for
    // even if the selection has moved on. The result of closing the popover can be dropped because
    // revealing the file redraws in any case.
    ClickFn reveal = [view, path](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            // The menu has done its part once the folder is asked for.
            (void)home.set_popover_open(kVideoActionsMenuId, false);
            reveal_video_in_folder(home, path, cx);
        });
    };
    // Does not close the menu: it stays up to show "Removing...", and a successful removal closes
    // all popovers in the drain.
    ClickFn remove = [view, video_id](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(),
                    [&](DesktopHome& home, Context<DesktopHome>& cx) { remove_video_from_library(home, video_id, cx); });
    };
    // Without loaded details each entry is disabled. Reanalysis blocks the last two, and a running
    // removal blocks Remove alone. A running scan is not known here; the removal's own guard
    // answers that click with a message.
    return div()
        .id("videos-action-menu")
        .flex_col()
        .gap(px(4))
        .w(px(148))
        .child(menu_button("videos-action-menu-folder", "Open Folder", neutral_colors, !details_present,
                           std::move(reveal)))
        .child(menu_button("videos-action-menu-reanalyze", "Reanalyze", neutral_colors,
                           !details_present || reanalysis_running,
                           video_actions_on_view(view, &open_bulk_analyze_from_library)))
        .child(menu_button("videos-action-menu-remove", removal_running ? "Removing..." : "Remove", red_colors,
                           !details_present || reanalysis_running || removal_running, std::move(remove)));
}

Element render_video_actions(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> view = cx.weak_entity();
    const core::service::VideoDetails* details = home.selected_video_details ? &*home.selected_video_details : nullptr;
    // The path comes from the loaded details and the id from the selection, so for a while there
    // can be an id without a path. Open is enabled by the selection alone and then reports that
    // there is no file path.
    std::optional<std::string> path = details ? details->input_path : std::nullopt;
    const std::optional<std::string> video_id = home.selected_video_id;
    // With no video selected the actions have nothing to act on.
    const bool selected = video_id.has_value();
    const widgets::ButtonColors neutral_colors = build_neutral_outline_button_colors();
    // Requires a selection as well, so a menu still marked open is not drawn once nothing is
    // selected.
    const bool open = selected && home.open_popovers.is_open(kVideoActionsMenuId);

    // The popover keeps no open state of its own here: it is told the state from open_popovers,
    // and its change callback writes the wanted state back for the next drawing.
    widgets::Popover menu = widgets::Popover(kVideoActionsMenuId)
                                .open(open)
                                .anchor(widgets::PopoverAnchor::TopRight)
                                .on_open_change([view](bool want, Window&, App& app) {
                                    view.update(app, [want](DesktopHome& home, Context<DesktopHome>& hcx) {
                                        set_video_actions_menu_open(home, want, hcx);
                                    });
                                })
                                .trigger(widgets::Button("videos-action-more-menu-trigger")
                                             .label("\u22EE")
                                             .custom(neutral_colors)
                                             .compact()
                                             .disabled(!selected)
                                             .tooltip("More actions")
                                             .render());
    // The content closure is attached just for an open menu. It captures copies and a flag for
    // whether details are present, not the details pointer, which refers into the view's state.
    if (open) {
        (void)std::move(menu).content(
            [path, video_id, view, neutral_colors, present = details != nullptr,
             busy = home.reanalysis.reanalysis_running, removing = home.videos.video_removal_running](Window&, App&) {
                return render_video_actions_menu(path, video_id, view, neutral_colors,
                                                 build_red_outline_button_colors(), present, busy, removing);
            });
    }

    ClickFn open_file = [view, path](const ClickEvent&, EventContext& ecx) {
        view.update(ecx.app(),
                    [&](DesktopHome& home, Context<DesktopHome>& hcx) { open_selected_video_file(home, path, hcx); });
    };
    return div()
        .id("videos-actions")
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(widgets::Button("videos-action-focus")
                   .label("Focus")
                   .custom(neutral_colors)
                   .compact()
                   .disabled(!selected)
                   .tooltip("Collapse the list and filters around the preview")
                   .on_click(video_actions_on_view(view, &focus_selected_video)))
        .child(widgets::Button("videos-action-play")
                   .label("Open")
                   .custom(build_blue_outline_button_colors())
                   .compact()
                   .disabled(!selected)
                   .tooltip("Open the file in its default application")
                   .on_click(std::move(open_file)))
        .child(widgets::Button("videos-action-details")
                   .label("Details")
                   .custom(neutral_colors)
                   .compact()
                   .disabled(!selected)
                   .on_click(video_actions_on_view(view, &open_details_modal)))
        .child(std::move(menu).render(window, cx.app()));
}

}  // namespace orvane::desktop
