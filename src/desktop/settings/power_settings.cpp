// The System section of the Settings page: sleep prevention during analysis, the minimum
// run duration and the preview's audio volume.
#include "desktop/home/home.hpp"
#include "desktop/settings/settings_page.hpp"
#include "desktop/settings/settings_rows.hpp"
#include "desktop/settings/sleep_prevention.hpp"
#include "desktop/runtime_log.hpp"

#include <cmath>
#include <limits>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

// Draws three settings rows from home.settings and turns their clicks into changes of those
// settings. Each handler carries a value fixed when the row was drawn, reaches the view through a
// weak handle and calls one of the setters at the end. A setter works from that value, not from a
// step, and notifies the context so the view can show the result. The volume is stored as a
// fraction but shown and stepped in percent, so it is converted once in each direction.
constexpr std::string_view kPowerToggle = "Prevent sleep during analysis when plugged in";

}  // namespace

std::uint32_t displayed_volume_percent(float volume) {
    // This test comes first because NaN would pass both range comparisons, and converting it to an
    // integer is undefined. NaN, either infinity and values above 1 show as 100, negative finite
    // values as 0; 0.426 is rounded to 43.
    if (!std::isfinite(volume) || volume > 1.0f) volume = 1.0f;
    if (volume < 0.0f) volume = 0.0f;
    return static_cast<std::uint32_t>(std::round(volume * 100.0f));
}

Element render_power_settings(const DesktopHome& home, HomeContext& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    const DesktopSettings& s = home.settings;
    const bool prevent = s.prevent_sleep_during_analysis;
    const std::uint32_t min_run = s.min_run_duration_seconds;
    const std::uint32_t volume = displayed_volume_percent(s.video_preview_volume);
    // Makes a click handler for one target value. The outer lambda may capture by reference since
    // it is used only during this call; the inner one runs later and so holds its own copy of the
    // seconds.
    const auto min_run_step = [&](std::uint32_t seconds) {
        return on_settings_click(weak, [seconds](DesktopHome& h, HomeContext& hcx) {
            set_min_run_duration_from_settings(h, seconds, hcx);
        });
    };
    const auto volume_step = [&](std::uint32_t percent) {
        return on_settings_click(weak, [percent](DesktopHome& h, HomeContext& hcx) {
            set_video_preview_volume_percent(h, percent, hcx);
        });
    };
    // The seconds have no practical upper limit, so the counter steps against the type's maximum
    // and its upper-end flag stays false. The volume row uses 100 for both.
    constexpr std::uint32_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();
    return settings_section_stack()
        .child(settings_row(settings_row_label("Power"),
                            settings_check_toggle(kPowerToggle, prevent, false,
                                                  on_settings_click(weak,
                                                                    [prevent](DesktopHome& h, HomeContext& hcx) {
                                                                        // Passes the state that was drawn, not the wanted
                                                                        // one; the function inverts it.
                                                                        toggle_prevent_sleep_during_analysis(h, prevent,
                                                                                                             hcx);
                                                                    })),
                            {"Keeps long scans and reanalysis jobs from being interrupted while the computer is on "
                             "power."}))
        .child(settings_row(settings_row_label("Minimum run"),
                            settings_counter({"Minimum run", std::to_string(min_run) + "s", min_run == 0, false,
                                              min_run_step(settings_counter_decrement(min_run, kMaxSeconds)),
                                              min_run_step(settings_counter_increment(min_run, kMaxSeconds))}),
                            {"Runs shorter than this threshold are hidden from desktop analytics."}))
        .child(settings_row(settings_row_label("Audio playback volume"),
                            settings_counter({"Audio playback volume", std::to_string(volume) + "%", volume == 0,
                                              volume >= 100, volume_step(settings_counter_decrement(volume, 100)),
                                              volume_step(settings_counter_increment(volume, 100))}),
                            {"Last saved audio volume for video preview playback."}));
}

void toggle_prevent_sleep_during_analysis(DesktopHome& home, bool shown, HomeContext& cx) {
    const bool enabled = !shown;
    // The target is the opposite of what the user saw. Two clicks from the same drawing therefore
    // ask for the same value, and the second skips this block instead of switching back.
    if (home.settings.prevent_sleep_during_analysis != enabled) {
        home.settings.prevent_sleep_during_analysis = enabled;
        home.save_desktop_settings();
        append_runtime_log("desktop.settings",
                           std::string("prevent_sleep_during_analysis updated enabled=") + (enabled ? "true" : "false"));
        // Gets only the view, so the new value has to be stored before this call.
        update_sleep_prevention(home);
    }
    home.save_desktop_settings();
    cx.notify();
}

void set_min_run_duration_from_settings(DesktopHome& home, std::uint32_t seconds, HomeContext& cx) {
    // The view's own method applies the value; the context is notified only when it returns true.
    if (home.set_min_run_duration_seconds(seconds, cx)) cx.notify();
}

void set_video_preview_volume_percent(DesktopHome& home, std::uint32_t percent, HomeContext& cx) {
    // The percent is not clamped here, so callers keep it within 0 to 100. 35 becomes 0.35.
    const float fraction = static_cast<float>(percent) / 100.0f;
    // Fractions are compared with a tolerance, as float values are rarely exact. An unchanged
    // volume is neither saved nor notified, while a step of one percent, 0.01, is far above the
    // tolerance.
    if (!(std::fabs(home.settings.video_preview_volume - fraction) > std::numeric_limits<float>::epsilon())) return;
    home.settings.video_preview_volume = fraction;
    home.save_desktop_settings();
    cx.notify();
}

}  // namespace orvane::desktop
