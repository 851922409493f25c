// The About block at the top of the Settings page: "Orvane" in the serif face, the running
// version beside the "Check for updates" button, the update-check status and the
// one-line description.
#include "desktop/app.hpp"
#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/home/pages.hpp"
#include "desktop/updates/updates.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

//! "Checking..." while a check runs, "Update available" while a newer release is on offer,
//! "Up to date" once a check has answered or for a release that is not newer (or skipped);
//! nothing before any answer.
std::optional<std::string_view> update_status_text(const DesktopHome& home) {
    if (home.updates.update_check_in_progress) return "Checking...";
    if (newer_update_known(home)) return "Update available";
    if (home.updates.available_update || home.updates.update_check_answered) return "Up to date";
    return std::nullopt;
}

}  // namespace

Element render_settings_about_block(DesktopHome& home, Window&, HomeContext& cx) {
    const bool checking = home.updates.update_check_in_progress;
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    Element block = div().id("settings-about").flex_col().gap(rems(0.5f));
    block.child(div()
                    .font_family("New York")
                    .text_size(rems(1.125f))
                    .font_bold()
                    .text_color(neutral(900))
                    .child("Orvane"));
    block.child(div()
                    .flex_row()
                    .items_center()
                    .gap(rems(0.5f))
                    .child(div()
                               .id("settings-version")
                               .text_sm()
                               .text_color(neutral(700))
                               .child("Version " + std::string(kAppVersion)))
                    .child(widgets::Button("settings-check-for-updates")
                               .label(checking ? "Checking" : "Check for updates")
                               .compact()
                               .disabled(checking)
                               .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                   weak.update(ecx.app(),
                                               [](DesktopHome& h, HomeContext& hcx) { check_for_updates_now(h, hcx); });
                               })));
    // A failed check says so until the next one starts: an earlier answer's "Up to date" is
    // not shown over it, while a release already on offer still is.
    const bool failed = !checking && home.updates.update_check_error.has_value();
    if (failed) {
        block.child(div()
                        .id("settings-update-error")
                        .text_xs()
                        .text_color(widgets::palette_color("red", 600))
                        .whitespace_normal()
                        .child(*home.updates.update_check_error));
    }
    if (auto status = update_status_text(home); status && !(failed && *status == "Up to date")) {
        block.child(div().id("settings-update-status").text_xs().text_color(neutral(500)).child(std::string(*status)));
    }
    block.child(div()
                    .text_sm()
                    .text_color(neutral(700))
                    .child("Local-first FPV replay, timeline, and maneuver analytics explorer."));
    return block;
}

}  // namespace orvane::desktop
