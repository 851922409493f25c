/*
 * Makes the window's preview host follow whatever a panel asks for, once per paint. A paint places
 * the host, hides it when the source cannot play, creates the player when there is none, and then
 * either loads a source whose key changed or applies a waiting play or pause request. The hover
 * rule runs last and decides whether the controls show, using the pointer position and move time
 * stored as text in the host. What must survive between paints lives in the host or in the
 * window's element state. Paints ask for another frame only on a change, because an unconditional
 * request would repaint without end.
 */
#include "desktop/preview/native_preview.hpp"

#include "desktop/helpers.hpp"
#include "platform/paint_clip.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvane::desktop {

namespace {

using platform::PreviewControlsStyle;
using platform::PreviewHost;
using platform::PreviewPlayFlag;

// A decimal unsigned integer of at most 128 bits, saturated to 64 bits.
std::optional<std::uint64_t> parse_move_time(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros go first so that length orders two numbers, and plain text comparison does so
    // at equal length. "007" is measured as "7" and "000" as "0".
    const size_t nonzero = text.find_first_not_of('0');
    const std::string_view digits = nonzero == std::string_view::npos ? std::string_view("0") : text.substr(nonzero);
    constexpr std::string_view u128_max = "340282366920938463463374607431768211455";
    if (digits.size() > u128_max.size() || (digits.size() == u128_max.size() && digits > u128_max)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars leaves value untouched when it overflows, so the saturated result is returned
    // explicitly: 18446744073709551616 becomes 18446744073709551615.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    return value;
}

std::string shortest(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Repaints the window when the controls are due to fade, so they go without a pointer move.
void schedule_controls_fade(ui::Window& window, std::optional<std::uint64_t> in_ms) {
    // Kept in the window's element state so that a later paint can find the pending timer and
    // cancel or replace it.
    auto& timer = window.element_state<ui::Task>("native-preview-controls-fade");
    if (!in_ms) {
        timer.cancel();
        return;
    }
    ui::Window* target = &window;
    timer = window.app().timer(std::chrono::milliseconds(*in_ms), [target](ui::App&) { target->refresh(); });
}

void update_controls(const NativePreviewRequest& request, PreviewHost& host, platform::PreviewPlayer& player,
                     ui::Window& window, std::uint64_t now) {
    const auto set_style = [&](PreviewControlsStyle style) {
        // Without this early return every paint would request the next one.
        if (player.controls_style() == style) return;
        player.set_controls_style(style);
        window.refresh();  // the controls are elements of the panel
    };
    if (!request.track_hover) {
        set_style(PreviewControlsStyle::None);
        return;
    }
    const ui::Point mouse = window.mouse_position();
    const double x = static_cast<double>(mouse.x) - host.frame.x;
    const double y = static_cast<double>(mouse.y) - host.frame.y;
    const bool inside = x >= 0 && x <= host.frame.width && y >= 0 && y <= host.frame.height;
    // With no readable slot the pointer counts as having moved just now, so the controls start out
    // visible, even with the pointer outside.
    PreviewHoverState last{x, y, now};
    if (host.hover_state) {
        if (auto parsed = parse_native_preview_hover(*host.hover_state)) last = *parsed;
    }
    std::uint64_t last_move = last.last_move_unix_ms;
    // Compared with the position at the previous paint. Moves of half a unit or less do not count,
    // and neither do moves outside the frame, so leaving the preview lets the old time run on
    // against the shorter limit.
    if (inside && (std::abs(x - last.x) > 0.5 || std::abs(y - last.y) > 0.5)) last_move = now;
    // The system clock can be set back; an unsigned subtraction would then wrap to a huge time and
    // hide the controls at once.
    const std::uint64_t elapsed = now > last_move ? now - last_move : 0;
    const bool wanted = native_preview_controls_wanted(elapsed, inside);
    set_style(wanted ? PreviewControlsStyle::Inline : PreviewControlsStyle::None);
    host.hover_state = format_native_preview_hover({x, y, last_move});
    const std::uint64_t keep = inside ? kPreviewControlsInsideMs : kPreviewControlsOutsideMs;
    // wanted implies elapsed < keep, so the subtraction cannot wrap. Inside the preview, 500 ms
    // after a move, the repaint is set for 1100 ms later, when the limit of 1600 is reached and
    // the controls go.
    schedule_controls_fade(window, wanted ? std::optional<std::uint64_t>(keep - elapsed) : std::nullopt);
}

}  // namespace

// The start second is part of the key, so the same file opened at another start is loaded again:
// "clip.mp4" at 12 gives "clip.mp4#12".
std::string native_preview_source_key(std::string_view path, std::uint64_t start_seconds) {
    std::string key(path);
    key += '#';
    key += std::to_string(start_seconds);
    return key;
}

std::optional<PreviewHoverState> parse_native_preview_hover(std::string_view slot) {
    const size_t first = slot.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t second = slot.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto x = parse_float_strict(slot.substr(0, first));
    auto y = parse_float_strict(slot.substr(first + 1, second - first - 1));
    // Everything after the second bar is taken as the time, so a third bar makes the slot
    // unreadable. "12.5|40|1700" reads as x 12.5, y 40, time 1700.
    auto ms = parse_move_time(slot.substr(second + 1));
    if (!x || !y || !ms) return std::nullopt;
    return PreviewHoverState{*x, *y, *ms};
}

std::string format_native_preview_hover(const PreviewHoverState& state) {
    return shortest(state.x) + "|" + shortest(state.y) + "|" + std::to_string(state.last_move_unix_ms);
}

bool native_preview_controls_wanted(std::uint64_t elapsed_ms, bool pointer_inside) {
    return elapsed_ms < (pointer_inside ? kPreviewControlsInsideMs : kPreviewControlsOutsideMs);
}

ui::Bounds native_preview_host_frame(const ui::Bounds& bounds, const ui::Bounds& clip, ui::Size content) {
    // Two cuts in turn: first to the clip, then to the window, taking off what lies left of or
    // above its origin. Bounds from x -20 with width 100, unclipped in a wide window, give x 0 and
    // width 80.
    const float left = std::max(bounds.x, clip.x), right = std::min(bounds.right(), clip.right());
    const float top = std::max(bounds.y, clip.y), bottom = std::min(bounds.bottom(), clip.bottom());
    const float visible_width = std::max(0.0f, right - left), visible_height = std::max(0.0f, bottom - top);
    const float x = std::max(left, 0.0f), y = std::max(top, 0.0f);
    const float width = std::max(0.0f, std::min(visible_width - (x - left), content.width - x));
    const float height = std::max(0.0f, std::min(visible_height - (y - top), content.height - y));
    return {x, y, width, height};
}

void attach_native_preview_video_output(PreviewHost&, platform::PreviewPlayer& player) {
    player.detach_video_output();
    if (player.has_source()) player.attach_video_output();
}

void paint_native_preview(const NativePreviewRequest& request, const ui::Bounds& bounds, ui::Window& window,
                          ui::Painter& painter) {
    paint_native_preview_at(request, bounds, window, painter, unix_time_ms_now());
}

void paint_native_preview_at(const NativePreviewRequest& request, const ui::Bounds& bounds, ui::Window& window,
                             ui::Painter& painter, std::uint64_t now_unix_ms) {
    PreviewHost& host = platform::ensure_native_preview_host(window);
    host.frame = native_preview_host_frame(bounds, platform::current_paint_clip(painter), window.size());

    const PreviewSource* source = request.source.ready();
    if (source == nullptr) {
        // Only the change to hidden asks for a frame; later paints of the same unplayable source
        // stay quiet.
        if (!host.hidden) window.refresh();
        platform::hide_native_preview(host);
        return;
    }
    if (host.hidden) {
        host.hidden = false;
        window.refresh();  // the panel draws the video from the next frame on
    }
    if (!host.player) host.player = platform::create_preview_player(window);
    // If no player could be created the host stays without one, and the next paint with a playable
    // source tries again.
    if (!host.player) return;
    platform::PreviewPlayer& player = *host.player;
    // Uses the full bounds rather than the clipped host frame, so scrolling the panel partly out
    // of view does not change the requested size.
    player.set_output_size({bounds.width, bounds.height});

    const PreviewPlayFlag pending = platform::read_native_preview_play_flag(host);
    const std::string key = native_preview_source_key(source->path, source->start_seconds);
    if (!host.source_key || *host.source_key != key) {
        platform::delete_native_preview_snapshot(host);
        platform::forget_native_preview_snapshot_request(host);
        // Loading must come before the attach, which does nothing but detach while the player has
        // no source. A play or pause request still waiting was meant for the previous source and
        // is dropped below.
        player.load(source->path, source->start_seconds, request.volume);
        attach_native_preview_video_output(host, player);
        host.source_key = key;
        host.play_request.reset();
        if (source->autoplay) player.play();
        window.refresh();
    } else if (pending != PreviewPlayFlag::None) {
        // Reached only when the loaded source is unchanged. The request is cleared after it is
        // applied, otherwise it would be applied again at every paint.
        if (pending == PreviewPlayFlag::Play) {
            player.play();
        } else {
            player.pause();
        }
        host.play_request.reset();
        platform::delete_native_preview_snapshot(host);
        platform::forget_native_preview_snapshot_request(host);
        window.refresh();
    }
    if (player.has_source() && !player.has_video_output()) attach_native_preview_video_output(host, player);
    update_controls(request, host, player, window, now_unix_ms);
}

std::optional<std::uint64_t> native_preview_time_ms(const platform::PreviewPlaybackTime& time,
                                                    const PreviewSourceState& source) {
    // A time of 12.3456 seconds gives 12346. Negative or non-finite times fall through to the
    // source's start.
    if (time.valid && std::isfinite(time.seconds) && time.seconds >= 0) {
        return saturating_u64(std::round(time.seconds * 1000.0));
    }
    if (const PreviewSource* ready = source.ready()) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        // Tested by division before multiplying, since the product could wrap in 64 bits.
        return ready->start_seconds > max / 1000 ? max : ready->start_seconds * 1000;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> read_native_preview_time_ms(const PreviewSourceState& source, const ui::Window& window) {
    const PreviewHost* host = platform::native_preview_host(window);
    if (host == nullptr || !host->player) return std::nullopt;
    return native_preview_time_ms(host->player->current_time(), source);
}

std::string resolve_native_preview_error(const std::optional<std::string>& detail) {
    return detail ? *detail : std::string("Native video preview failed to load the source.");
}

std::uint64_t unix_time_ms_now() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace orvane::desktop
