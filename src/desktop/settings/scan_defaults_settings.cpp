// The Scan section of the Settings page: the defaults a new scan starts from. Locked while a
// scan runs, so they cannot change under it from here; a click always stores, saves and
// redraws, even when the value is the one stored.
#include "desktop/home/home.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"

#include <array>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Offers the scan defaults as choice rows and check toggles and writes the picked value back to
// the settings. The option tables pair a label with the enum value it stands for, and the render
// function passes them along with the stored value, the lock flag and a setter. The setters and
// toggles below differ only in the settings field they name; all of them go through one template
// that stores, saves and notifies.
constexpr std::array<SettingsOption<ScanPathTarget>, 2> kTargets = {{
    {"Directory", ScanPathTarget::Directory},
    {"File", ScanPathTarget::File},
}};
// The array size is written out, so it has to change together with the entries: a fourth entry
// under size 3 does not compile, while a size of 4 with three entries would add a blank option at
// the end.
constexpr std::array<SettingsOption<ScanEffortMode>, 3> kEfforts = {{
    {"Fast", ScanEffortMode::Fast},
    {"Normal", ScanEffortMode::Normal},
    {"Max", ScanEffortMode::Max},
}};
constexpr std::array<SettingsOption<ScanTwelveLabsModelMode>, 2> kTwelveLabsModels = {{
    {"Pegasus 1.5", ScanTwelveLabsModelMode::Pegasus15},
    {"Pegasus 1.2", ScanTwelveLabsModelMode::Pegasus12},
}};
// The labels are display text; what gets stored is the enum value beside them, so rewording a
// label leaves stored settings as they are.
constexpr std::array<SettingsOption<ScanDownscaleTarget>, 6> kDownscales = {{
    {"Original", ScanDownscaleTarget::Original},
    {"480p", ScanDownscaleTarget::P480},
    {"360p", ScanDownscaleTarget::P360},
    {"320p", ScanDownscaleTarget::P320},
    {"240p", ScanDownscaleTarget::P240},
    {"160p", ScanDownscaleTarget::P160},
}};
// "Original" is an ordinary enum value like the others, so leaving the frame rate alone needs no
// separate flag or empty state.
constexpr std::array<SettingsOption<ScanFpsTarget>, 5> kFrameRates = {{
    {"Original", ScanFpsTarget::Original},
    {"20", ScanFpsTarget::Fps20},
    {"10", ScanFpsTarget::Fps10},
    {"5", ScanFpsTarget::Fps5},
    {"1", ScanFpsTarget::Fps1},
}};

// `key` is a pointer to a member of DesktopSettings, which lets one body serve fields of different
// types. T is deduced from both `key` and `value`, so the two must match exactly: passing a
// ScanFpsTarget for the downscale field fails to compile.
template <class T>
void store_and_save(DesktopHome& home, T DesktopSettings::*key, T value, HomeContext& cx) {
    // The store has to come first: save_desktop_settings takes no value and works from the home
    // object, so saving earlier would miss this change.
    home.settings.*key = value;
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace

Element render_scan_defaults_settings(const DesktopHome& home, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    // Read once per build and handed to all seven rows, so they lock and unlock together. The
    // setters do not test it themselves; a caller other than these controls is not held back by a
    // running scan.
    const bool locked = home.scan.scan_running;
    // Copied into a local so the click handler can capture the drawn state by value; `s` is a
    // reference that the handler must not depend on later.
    const bool overwrite = s.scan_overwrite_existing;
    const bool replace_ts = s.scan_replace_ts_with_mp4;
    return settings_section_stack()
        .child(settings_row(settings_row_label("Target"),
                            settings_choice_row_list(weak, "Target", kTargets, s.scan_path_target, locked,
                                                     &set_scan_path_target),
                            {"Choose whether scan starts from a folder or a single video file."}))
        .child(settings_row(settings_row_label("Gemini model"),
                            settings_choice_row_list(weak, "Gemini model", kEfforts, s.scan_effort_mode, locked,
                                                     &set_scan_effort_mode),
                            {"Default Gemini model profile for new scan jobs."}))
        .child(settings_row(settings_row_label("TwelveLabs"),
                            settings_choice_row_list(weak, "TwelveLabs", kTwelveLabsModels,
                                                     s.scan_twelvelabs_model_mode, locked,
                                                     &set_scan_twelvelabs_model_mode),
                            {"Default Pegasus model for TwelveLabs-backed scan jobs."}))
        .child(settings_row(settings_row_label("Downscale"),
                            settings_choice_row_list(weak, "Downscale", kDownscales, s.scan_downscale_target, locked,
                                                     &set_scan_downscale_target),
                            {"Preprocess videos to this height before provider analysis."}))
        .child(settings_row(settings_row_label("FPS"),
                            settings_choice_row_list(weak, "FPS", kFrameRates, s.scan_fps_target, locked,
                                                     &set_scan_fps_target),
                            {"Preprocess videos to this frame rate before provider analysis."}))
        .child(settings_row(
            settings_row_label("Overwrite"),
            settings_check_toggle("Overwrite existing", overwrite, locked,
                                  on_settings_click(weak,
                                                    [overwrite](DesktopHome& h, HomeContext& hcx) {
                                                        // `overwrite` is the state that was drawn. If it was
                                                        // off, the click stores on, and a repeated click
                                                        // before the redraw stores on again.
                                                        toggle_scan_overwrite_existing(h, overwrite, hcx);
                                                    })),
            {"Allow new scans to replace existing analysis runs for matching videos."}))
        .child(settings_row(
            settings_row_label("TS files"),
            settings_check_toggle("Replace with mp4", replace_ts, locked,
                                  on_settings_click(weak,
                                                    [replace_ts](DesktopHome& h, HomeContext& hcx) {
                                                        // Same pattern as the overwrite toggle: the drawn
                                                        // state travels with the click and is inverted in
                                                        // the handler.
                                                        toggle_scan_replace_ts_with_mp4(h, replace_ts, hcx);
                                                    })),
            {"Convert .ts inputs to .mp4 before analysis and remove the source only after success."}));
}

// The signature, with the value in the middle, is what the choice row takes as its setter; the
// field is named here, so the row needs no knowledge of the settings layout.
void set_scan_path_target(DesktopHome& home, ScanPathTarget value, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_path_target, value, cx);
}
void set_scan_effort_mode(DesktopHome& home, ScanEffortMode value, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_effort_mode, value, cx);
}
void set_scan_twelvelabs_model_mode(DesktopHome& home, ScanTwelveLabsModelMode value, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_twelvelabs_model_mode, value, cx);
}
void set_scan_downscale_target(DesktopHome& home, ScanDownscaleTarget value, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_downscale_target, value, cx);
}
void set_scan_fps_target(DesktopHome& home, ScanFpsTarget value, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_fps_target, value, cx);
}
// `!shown` is a bool, which fixes T as bool and so requires a bool field.
void toggle_scan_overwrite_existing(DesktopHome& home, bool shown, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_overwrite_existing, !shown, cx);
}
// Changes the stored default and nothing else; no file is converted or removed by this call.
void toggle_scan_replace_ts_with_mp4(DesktopHome& home, bool shown, HomeContext& cx) {
    store_and_save(home, &DesktopSettings::scan_replace_ts_with_mp4, !shown, cx);
}

}  // namespace orvane::desktop
