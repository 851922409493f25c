// The update details panel: a card under the title bar's indicator row that describes the
// offered release (title, summary and date, the first four changes, the first limitation,
// the download line) with Close, "Download update" and "Skip this version"; a press on the
// backdrop beside it closes it.
#include "desktop/home/home.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/updates/updates.hpp"
#include "desktop/ui_kit.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// The cap applies to this panel alone: a release with six changes shows four here, while the
// alert's informative text lists all six.
constexpr size_t kShownChanges = 4;

Element panel_line(std::string text, int shade) {
    return div().text_sm().text_color(neutral(shade)).child(std::move(text));
}

//! A click that changes the view and redraws it.
ClickFn update_panel_on_home(const WeakEntity<DesktopHome>& weak, void (*change)(DesktopHome&)) {
    // The handler keeps a weak handle, so a drawn button does not keep the view alive. `change` is
    // a plain function pointer, so a lambda passed here must capture nothing and find all it needs
    // through the DesktopHome it receives.
    return [weak, change](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app(), [&](DesktopHome& home, HomeContext& cx) {
            change(home);
            cx.notify();
        });
    };
}

}  // namespace

std::optional<Element> render_update_details_panel(DesktopHome& home, Window&, HomeContext& cx) {
    // Both conditions matter: the flag says the panel was asked for, and newer_update_known says
    // there is still something to describe. The flag is not cleared here, so a panel hidden
    // because its offer went away shows again if a new offer arrives while the flag is set. A true
    // newer_update_known also guarantees that available_update holds a value, which the
    // dereference below relies on.
    if (!home.updates.show_update_details || !newer_update_known(home)) return std::nullopt;
    // This reference into the view's state serves only while the elements are built. The click
    // handlers outlive this call, so they capture the weak handle and read the release afresh.
    const UpdateCheckLatestRelease& release = *home.updates.available_update;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();

    // The text column takes the free width, and its minimum width of 0 lets it shrink below its
    // content, so a long summary does not push the Close button out of the row.
    Element header =
        div()
            .flex_row()
            .items_start()
            .justify_between()
            .gap(px(12))
            .child(div()
                       .flex_col()
                       .flex_1()
                       .min_w(px(0))
                       .gap(px(4))
                       .child(div()
                                  .id("update-details-title")
                                  .text_sm()
                                  .font_semibold()
                                  .text_color(neutral(900))
                                  .child("Orvane " + release.version + " is available"))
                       .child(div().id("update-details-summary").child(panel_line(release_summary_line(release), 700))))
            .child(widgets::Button("update-details-close")
                       .label("Close")
                       .compact()
                       .on_click(
                           update_panel_on_home(weak, [](DesktopHome& h) { h.updates.show_update_details = false; })));

    // The card occludes what lies under it. Without that, a press on the card could reach the
    // backdrop, whose handler closes the panel.
    Element card = div()
                       .id("update-details-panel")
                       .absolute()
                       .top(px(8))
                       .right(px(12))
                       .w(px(520))
                       .flex_col()
                       .gap(px(10))
                       .p(px(16))
                       .rounded(px(10))
                       .border(1)
                       .border_color(neutral(200))
                       .bg(white())
                       .shadow(BoxShadow{black().opacity(0.08f), {0, 4}, 16, 0})
                       .occlude()
                       .child(std::move(header));

    if (!release.changes.empty()) {
        Element changes = div().id("update-details-changes").flex_col().gap(px(2));
        // The smaller of the two counts keeps the loop inside the vector: two changes give 2
        // lines, nine give 4.
        const size_t shown = std::min(release.changes.size(), kShownChanges);
        for (size_t i = 0; i < shown; ++i) changes.child(panel_line("- " + release.changes[i], 700));
        card.child(std::move(changes));
    }
    // Only the first limitation is shown, in a lighter shade than the changes; front() needs the
    // check for an empty list.
    if (!release.limitations.empty()) {
        card.child(div().id("update-details-limitation").child(panel_line("- " + release.limitations.front(), 600)));
    }
    if (release.download) {
        // A checksum is one long word: at the small size it fits the card's width.
        card.child(div()
                       .id("update-details-download-line")
                       .text_xs()
                       .text_color(neutral(600))
                       .child(release_download_line(*release.download)));
    }
    card.child(div()
                   .flex_row()
                   .gap(px(8))
                   .pt(px(2))
                   .child(widgets::Button("update-download")
                              .label("Download update")
                              .custom(build_blue_outline_button_colors())
                              .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                  // Opening the download only reads the view, so nothing is
                                  // redrawn and the panel stays open, unlike the alert's download
                                  // answer, which clears the panel flag.
                                  if (auto home_entity = weak.upgrade())
                                      open_update_download(home_entity->read(ecx.app()));
                              }))
                   .child(widgets::Button("update-skip-version")
                              .label("Skip this version")
                              .on_click(update_panel_on_home(weak, [](DesktopHome& h) {
                                  // The offer is read at the click, not when the button was drawn,
                                  // because a check may have replaced or removed it in between.
                                  // With no offer left, the click just closes the panel.
                                  if (h.updates.available_update)
                                      h.updates.skipped_update_version = h.updates.available_update->version;
                                  h.updates.show_update_details = false;
                              }))));

    // The backdrop takes the presses beside the card and closes it.
    Element backdrop = div()
                           .id("update-details-backdrop")
                           .absolute()
                           .inset(px(0))
                           .occlude()
                           .on_mouse_down(MouseButton::Left, [weak](const MouseDownEvent&, EventContext& ecx) {
                               // This reacts to the press itself, not to a completed click, so the
                               // panel closes as soon as the left button goes down.
                               weak.update(ecx.app(), [](DesktopHome& h, HomeContext& hcx) {
                                   h.updates.show_update_details = false;
                                   hcx.notify();
                               });
                           });
    // The order of the children matters: the card comes after the backdrop and so lies on top of
    // it. Swapped, the backdrop would cover the card and take the presses meant for its buttons.
    return div().relative().size_full().child(std::move(backdrop)).child(std::move(card));
}

}  // namespace orvane::desktop
