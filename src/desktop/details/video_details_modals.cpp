/*
 * Lays the reanalyze, Details and Map dialogs over the Videos tab, each governed by its own open
 * flag in the home state. render_video_details_modals decides whether a layer is needed,
 * build_video_details_modals adds a dialog for each flag that is set, and dialog() wraps a body in
 * the panel, header and backdrop that Details and Map share. Closing only clears a flag and asks
 * for a redraw; the dialog disappears because the next build no longer adds it.
 */
#include "desktop/details/video_details_modals.hpp"

#include "desktop/home/home.hpp"
#include "desktop/library/mode_bar.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/reanalysis/reanalyze_modal.hpp"
#include "desktop/details/video_details_info.hpp"
#include "desktop/details/video_location_section.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// The texts are views, not copies, so they must outlive the frame; string literals do. `close` and
// `dismiss` have the same type and the frames are filled by position, so swapping them would still
// compile.
struct DialogFrame {
    std::string_view id;
    std::string_view title;
    std::string_view close_id;
    float width = 0;
    float height = 0;
    float body_gap_rem = 0;
    void (*close)(DesktopHome&) = nullptr;
    void (*dismiss)(DesktopHome&) = nullptr;
};

// Captures the plain function pointer rather than the frame, which is a local of the build step
// and gone by the time of a click.
ClickFn on_close(const WeakEntity<DesktopHome>& weak, void (*close)(DesktopHome&)) {
    return [weak, close](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            close(home);
            cx.notify();
        });
    };
}

// The header does not shrink, while the body takes the remaining height and may shrink to zero.
// Without that minimum of zero a long body would push past the panel instead of scrolling inside
// it.
Element dialog(const DialogFrame& frame, Element body, const WeakEntity<DesktopHome>& weak) {
    Element header = div()
                         .w_full()
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .flex_shrink_0()
                         .child(div().font_bold().text_sm().child(std::string(frame.title)))
                         .child(widgets::Button(frame.close_id).label("Close").on_click(on_close(weak, frame.close)));
    // Presses inside the panel stop here, so they never reach the backdrop around it.
    Element panel =
        render_card_box(white(), neutral(400))
            .id(frame.id)
            .flex_col()
            .p(rems(0.75f))
            .gap(rems(0.5f))
            .w(px(frame.width))
            .h(px(frame.height))
            .max_w(full())
            .max_h(px(frame.height))
            .flex_shrink_0()
            .occlude()
            .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, EventContext& ecx) { ecx.stop_propagation(); })
            .child(std::move(header))
            .child(std::move(body.flex_col().flex_1().min_h(px(0)).gap(rems(frame.body_gap_rem))));
    // The dimmed backdrop holds the centring box with the panel; a left press on it closes the dialog.
    return render_modal_backdrop(std::string(frame.id) + "-backdrop", std::move(panel),
                                 [weak, dismiss = frame.dismiss](const MouseDownEvent&, EventContext& ecx) {
                                     // Runs for a press on the backdrop only, since the panel
                                     // stops the presses made inside it.
                                     weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
                                         dismiss(home);
                                         cx.notify();
                                     });
                                 });
}

// The element is rebuilt on each render, so the scroll position cannot live in it; the window
// supplies the handle by key. The key comes from the id, which keeps the two dialogs' positions
// apart.
Element scroll_body(Window& window, std::string_view id) {
    const std::string key = std::string(id) + "-scroll";
    return div().id(id).overflow_y_scroll().track_scroll(window.scroll_handle(key));
}

Element loading_box() {
    return div()
        .id("videos-details-loading-box")
        .flex_col()
        .items_center()
        .justify_center()
        .min_h(px(160))
        .p(rems(1))
        .gap(rems(0.5f))
        .child(div()
                   .flex_row()
                   .items_center()
                   .justify_center()
                   .w(px(42))
                   .h(px(42))
                   .rounded_full()
                   .border(1)
                   .border_color(neutral(200))
                   .bg(neutral(50))
                   .child(div().text_xs().font_semibold().text_color(neutral(500)).child("Wait")))
        .child(div().text_sm().text_color(neutral(500)).child("Loading..."));
}

Element details_body(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    Element body = scroll_body(window, "videos-details-modal-body");
    // Loaded details win over the loading flag and over an error: neither is shown once there is a
    // run to display.
    if (home.selected_video_details) {
        // Only references are gathered here, so the view must not outlive this call or a change to
        // home.video_corrections.
        const CorrectionsView corrections{home.video_corrections.corrections, home.video_corrections.corrections_error,
                                          home.video_corrections.video_info_diff,
                                          home.video_corrections.video_info_diff_note,
                                          home.video_corrections.expanded_correction_ids};
        return render_video_details_info(std::move(body), *home.selected_video_details, home, window, cx,
                                         corrections);
    }
    // The loading box and an error can appear together; the prompt to select a video needs both to
    // be absent.
    if (home.selected_video_loading) body.child(loading_box());
    if (home.details_error) {
        body.child(div().id("videos-details-modal-error").child(render_error_notice(*home.details_error)));
    } else if (!home.selected_video_loading) {
        body.child(render_kind_badge_title("\u25B6", "Select a video to see details"));
    }
    return body;
}

// Depends on the loaded details alone, so the prompt also shows while a run is loading or after it
// failed to load.
Element map_body(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    Element body = scroll_body(window, "videos-map-modal-body");
    if (!home.selected_video_details) {
        body.child(render_kind_badge_title("\u2316", "Select a video to mark its location"));
    } else {
        body.child(render_video_location_section(home, window, cx));
    }
    return body;
}

}  // namespace

// The floor gives way to a layer too low for it: the panel keeps its margins and its body scrolls.
float details_dialog_height(float viewport_height) {
    // With 1000 px of room the height is capped at 760, and 600 px give 568. At 300 px the clamp
    // alone would give 420, so the second term cuts it to 268; below 32 px it stops at 0 instead
    // of going negative.
    return std::min(std::clamp(viewport_height - 32.0f, 420.0f, 760.0f), std::max(viewport_height - 32.0f, 0.0f));
}
// The same rule with a taller range, 620 to 820: 900 px of room give 820, and 600 px give 568,
// already below the floor.
float map_dialog_height(float viewport_height) {
    return std::min(std::clamp(viewport_height - 32.0f, 620.0f, 820.0f), std::max(viewport_height - 32.0f, 0.0f));
}

void close_details_modal(DesktopHome& home) { home.details_modal_open = false; }
// The editor state is not touched, so a pin that was not saved is still there when the dialog
// opens again.
void close_map_modal(DesktopHome& home) { home.map_modal_open = false; }
void dismiss_details_modal_from_backdrop(DesktopHome& home) { home.details_modal_open = false; }
void dismiss_map_modal_from_backdrop(DesktopHome& home) { home.map_modal_open = false; }

Element build_video_details_modals(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // The layer covers the window, but its panels sit below the 44 px title bar and are sized
    // to the room there, so a panel never reaches over the tab bar or below the window.
    const float viewport = window.viewport().height - kDialogLayerTop;
    // The flags are independent, so several dialogs can be in the layer at once. Later children
    // lie over earlier ones, which puts Map above Details and Details above the reanalyze dialog.
    Element layer = div().id("videos-details-modals").relative().size_full();
    if (home.reanalyze_modal_open) {
        layer.child(render_reanalyze_modal(home, window, cx));
    }
    if (home.details_modal_open) {
        const DialogFrame frame{"videos-details-modal", "Details", "videos-details-modal-close", kDetailsDialogWidth,
                                details_dialog_height(viewport), 0.25f, close_details_modal,
                                dismiss_details_modal_from_backdrop};
        // The body is built from the current state on each call, so a run that finishes loading
        // replaces the loading box at the next render.
        layer.child(dialog(frame, details_body(home, window, cx), weak));
    }
    if (home.map_modal_open) {
        const DialogFrame frame{"videos-map-modal", "Map", "videos-map-modal-close", kMapDialogWidth,
                                map_dialog_height(viewport), 0.5f, close_map_modal, dismiss_map_modal_from_backdrop};
        layer.child(dialog(frame, map_body(home, window, cx), weak));
    }
    return layer;
}

std::optional<Element> render_video_details_modals(DesktopHome& home, Window& window, HomeContext& cx) {
    // The open flags are left as they are on other tabs, so a dialog that was open can show again
    // when the Videos tab returns.
    if (home.active_tab != HomeTab::Videos) return std::nullopt;
    // Checked before building, so a frame with no open dialog does no layout work here.
    if (!home.reanalyze_modal_open && !home.details_modal_open && !home.map_modal_open) return std::nullopt;
    Element layer = build_video_details_modals(home, window, cx);
    // A layer without a dialog would still cover the page and take its presses.
    if (layer.children().empty()) return std::nullopt;
    return layer;
}

}  // namespace orvane::desktop
