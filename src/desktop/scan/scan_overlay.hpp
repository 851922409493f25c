// The scan overlay over every page: its summary of the running or last work, the collapsed
// pill and the expanded card with the scan form and the activity list.
#pragma once

#include "desktop/scan/scan_actions.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "widgets/button.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

//! One issue as the overlay lists it.
struct ScanIssue {
    std::string title;
    std::string message;
    std::vector<std::string> hints;
    std::optional<std::string> detail;  //!< the raw error, absent when it equals the message

    friend bool operator==(const ScanIssue&, const ScanIssue&) = default;
};

//! What the overlay shows this frame, computed from the main view alone.
struct ScanOverlaySummary {
    std::string section_label;
    std::string title;
    std::string progress_text;
    std::optional<std::string> stop_notice;
    std::optional<std::string> current_label;
    std::string current_name;
    std::optional<std::string> current_stage;
    ui::Hsla current_color;
    std::uint8_t current_kind = 2;  //!< 0 running, 1 completed, 2 queued or other, 3 failed
    std::string glyph;
    std::uint64_t total = 0;
    ui::Hsla accent_color;
    ui::Hsla ring_color;
    float fraction = 0;
    bool active = false;
    std::vector<ScanIssue> issues;
    std::optional<std::string> summary;
    float bar_width = 320;
    bool has_activity = false;
    bool busy = false;
    std::string top_label;  //!< names the overlay in both forms
};

//! Whether the frame draws the overlay at all.
[[nodiscard]] bool scan_overlay_should_draw(const DesktopHome& home);
[[nodiscard]] ScanOverlaySummary build_scan_overlay_summary(const DesktopHome& home);
//! The reanalysis choices as the overlay's settings line names them: "{downscale} · {fps}",
//! and with the model first when no job is current. Filled by the reanalysis dialog's area.
[[nodiscard]] std::string reanalysis_choice_labels(const DesktopHome& home);
[[nodiscard]] std::optional<std::string> reanalysis_model_and_choice_labels(const DesktopHome& home);
//! The height of the band the window keeps below the page for the collapsed pill, so that it
//! covers none of the page's controls; 0 while the pill does not show.
[[nodiscard]] float scan_overlay_dock_height(const DesktopHome& home);
//! The overlay's height limit in the expanded form for a window `window_height` high.
[[nodiscard]] float scan_overlay_card_max_height(float window_height);
//! A progress bar `width` px wide and 8 px high, filled to `fraction` (clamped to 0..1).
[[nodiscard]] ui::Element render_scan_progress_bar(float width, float fraction, ui::Hsla fill);

// The activity section ------------------------------------------------------------------------
[[nodiscard]] ui::Element render_scan_activity_list(const DesktopHome& home, const ScanOverlaySummary& summary,
                                                    ui::Window& window, HomeContext& cx, float max_list_height,
                                                    float list_width);
//! The width the texts of an issue row wrap in, in a list `list_width` px wide.
[[nodiscard]] float scan_issue_text_width(float list_width);
//! The row of `issue`, its message, raw detail and hints wrapped in `text_width` px.
[[nodiscard]] ui::Element render_scan_issue_row(const ScanIssue& issue, std::size_t index, float text_width);
[[nodiscard]] ui::Element render_issue_hint_line(std::string_view hint);
//! The height of the row of `issue` in the issue list, its texts wrapped in `text_width` px.
[[nodiscard]] float scan_issue_row_height(const ScanIssue& issue, const ui::Window& window, float text_width);

// The scan form --------------------------------------------------------------------------------
//! What the overlay hands the scan form.
struct ScanSetupFormInputs {
    std::vector<ScanModelOption> model_options;
    ScanDownscaleTarget effective_downscale = ScanDownscaleTarget::Original;
    std::vector<ScanDownscaleTarget> downscale_options;
    std::vector<ScanFpsTarget> fps_options;
    widgets::ButtonColors start_colors;
    bool start_disabled = false;
};
[[nodiscard]] ScanSetupFormInputs build_scan_setup_form_inputs(const DesktopHome& home);
[[nodiscard]] ui::Element render_scan_setup_form(DesktopHome& home, const ScanSetupFormInputs& inputs,
                                                 ui::Window& window, HomeContext& cx);
//! An option row's button: small, compact, full width, 0.25 rem corners, without a handler.
[[nodiscard]] ui::Element build_model_option_item(std::string_view id, std::string_view label, bool selected,
                                                  const widgets::ButtonColors& colors);
[[nodiscard]] ui::Element build_replace_ts_help_tooltip();

}  // namespace orvane::desktop
