/*
 * Builds the preview panel as layers: a canvas that records the panel's box, an optional still,
 * the video layer with its controls, and a message when there is nothing to play. State runs in a
 * loop between building and painting. The video layer's canvas calls paint_native_preview, which
 * loads the source and sets the controls' style in the host, and the next build reads the host to
 * decide what to draw. Button and bar handlers act on the host or its player, looked up afresh at
 * the time of the event. The panel box, the full-screen focus handle and the volume to restore
 * after muting are kept in the window's element state under fixed keys.
 */
#include "desktop/preview/preview_player.hpp"

#include "desktop/helpers.hpp"
#include "platform/preview_host.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvane::desktop {

namespace {

using namespace orvane::ui;
using platform::PreviewHost;
using platform::PreviewPlayer;
using widgets::palette_color;

constexpr float kBarHeight = 36;
constexpr float kButton = 24;
constexpr const char* kPanelBoundsKey = "preview-player-bounds";
constexpr const char* kFullScreenFocusKey = "preview-full-screen-focus";
constexpr const char* kUnmutedVolumeKey = "preview-unmuted-volume";

Hsla glyph_color() { return white(); }

// Control glyphs, drawn into their button's box.
void paint_play_glyph(const Bounds& b, Painter& p) {
    Path path;
    // Half the box's shorter side is the unit of the glyphs. In a 24 px button it is 12, so the
    // back edge lies 4.8 left of the centre and the tip 7.2 right, which keeps the triangle's
    // centre of mass near the middle.
    const float s = std::min(b.width, b.height) * 0.5f;
    const Point c = b.center();
    path.move_to({c.x - s * 0.4f, c.y - s * 0.55f});
    path.line_to({c.x + s * 0.6f, c.y});
    path.line_to({c.x - s * 0.4f, c.y + s * 0.55f});
    path.close();
    p.fill_path(path, glyph_color());
}

void paint_pause_glyph(const Bounds& b, Painter& p) {
    const float s = std::min(b.width, b.height) * 0.5f;
    const Point c = b.center();
    // With s = 12 the bars are 3.84 wide and their outer edges lie 5.04 from the centre, leaving a
    // gap of 2.4.
    const float w = s * 0.32f, h = s * 1.1f;
    p.fill_rect({c.x - s * 0.42f, c.y - h / 2, w, h}, glyph_color(), 1);
    p.fill_rect({c.x + s * 0.42f - w, c.y - h / 2, w, h}, glyph_color(), 1);
}

void paint_speaker_glyph(const Bounds& b, Painter& p, bool muted) {
    const float s = std::min(b.width, b.height) * 0.5f;
    const Point c = b.center();
    Path body;
    body.move_to({c.x - s * 0.7f, c.y - s * 0.25f});
    body.line_to({c.x - s * 0.35f, c.y - s * 0.25f});
    body.line_to({c.x + s * 0.05f, c.y - s * 0.6f});
    body.line_to({c.x + s * 0.05f, c.y + s * 0.6f});
    body.line_to({c.x - s * 0.35f, c.y + s * 0.25f});
    body.line_to({c.x - s * 0.7f, c.y + s * 0.25f});
    body.close();
    p.fill_path(body, glyph_color());
    // The cross takes the place of the sound waves, hence the return before they are drawn.
    if (muted) {
        p.line({c.x + s * 0.3f, c.y - s * 0.3f}, {c.x + s * 0.8f, c.y + s * 0.3f}, 1.6f, glyph_color());
        p.line({c.x + s * 0.3f, c.y + s * 0.3f}, {c.x + s * 0.8f, c.y - s * 0.3f}, 1.6f, glyph_color());
        return;
    }
    Path wave;
    wave.arc({c.x + s * 0.05f, c.y}, s * 0.45f, -0.9f, 0.9f);
    p.stroke_path(wave, 1.6f, glyph_color());
    Path outer;
    outer.arc({c.x + s * 0.05f, c.y}, s * 0.8f, -0.9f, 0.9f);
    p.stroke_path(outer, 1.6f, glyph_color());
}

// Four corner brackets, pointing out (enter) or in (leave).
void paint_full_screen_glyph(const Bounds& b, Painter& p, bool leave) {
    const float s = std::min(b.width, b.height) * 0.5f;
    const Point c = b.center();
    const float r = s * 0.65f, arm = s * 0.4f;
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            const Point corner{c.x + static_cast<float>(sx) * r, c.y + static_cast<float>(sy) * r};
            // With s = 12, entering puts the bracket's tip 7.8 out from the centre on both axes
            // with arms running back to 3; leaving puts the tip at 3 with arms running out to 7.8.
            // The outer extent is therefore the same in both states.
            const float dx = static_cast<float>(leave ? sx : -sx) * arm, dy = static_cast<float>(leave ? sy : -sy) * arm;
            const Point tip = leave ? Point{corner.x - dx, corner.y - dy} : corner;
            Path path;
            path.move_to({tip.x + (leave ? dx : dx), tip.y});
            path.line_to(tip);
            path.line_to({tip.x, tip.y + dy});
            p.stroke_path(path, 1.8f, glyph_color());
        }
    }
}

// The glyph is a canvas filling the button, so its painter receives the button's area as its box
// and scales to it.
Element control_button(std::string_view id, PaintFn glyph, ClickFn click) {
    return div()
        .id(id)
        .flex_none()
        .size(px(kButton))
        .rounded(px(4))
        .cursor_pointer()
        .hover([](Element& e) { e.bg(hsla(0, 0, 1, 0.18f)); })
        .on_click(std::move(click))
        .child(canvas(std::move(glyph)).size_full());
}

// A horizontal bar over the video: a track, its filled part and a knob; presses and drags
// report the fraction under the pointer.
Element control_bar(std::string_view id, float fraction, std::function<void(float, EventContext&)> set) {
    // Clamping alone would let NaN through into the relative widths below.
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
    // Turns a pointer x into a fraction of the bar's current width. On a bar starting at 100 and
    // 200 wide, x = 150 reports 0.25; a drag past either end reports 0 or 1, and a bar without
    // width reports 0.
    auto at = [set](float x, EventContext& cx) {
        const Bounds& b = cx.bounds();
        set(b.width > 0 ? std::clamp((x - b.x) / b.width, 0.0f, 1.0f) : 0.0f, cx);
        cx.refresh();
    };
    // The bar is taller than its track to give the pointer a larger target. Track and knob share
    // the centre line at 8 px, and the knob's margin of -5 px, half its size, centres it on the
    // end of the filled part.
    return div()
        .id(id)
        .relative()
        .h(px(16))
        .cursor_pointer()
        .on_mouse_down(MouseButton::Left, [at](const MouseDownEvent& e, EventContext& cx) { at(e.position.x, cx); })
        .on_drag([at](const DragEvent& e, EventContext& cx) { at(e.position.x, cx); })
        .child(div()
                   .absolute()
                   .left(px(0))
                   .right(px(0))
                   .top(px(6))
                   .h(px(4))
                   .rounded_full()
                   .bg(hsla(0, 0, 1, 0.35f))
                   .child(div().h_full().w(relative(fraction)).rounded_full().bg(white())))
        .child(div()
                   .absolute()
                   .top(px(3))
                   .left(relative(fraction))
                   .ml(px(-5))
                   .size(px(10))
                   .rounded_full()
                   .bg(white()));
}

Element clock_text(std::string text) {
    return div().flex_none().text_xs().text_color(white()).whitespace_nowrap().child(std::move(text));
}

// Readings such as position and volume are taken once per build and serve for drawing, while the
// handlers fetch the host again because it or its player may be gone by the time of a click. The
// caller must have checked that the player exists.
Element preview_controls(Window& window, PreviewHost& host, PreviewPlayer& player, std::uint64_t start_seconds) {
    const bool playing = player.rate() > 0;
    const auto time = player.current_time();
    // Until the player reports a valid time, the clock and the seek bar show the source's start
    // second.
    const double position = time.valid ? time.seconds : static_cast<double>(start_seconds);
    const std::optional<double> length = player.duration();
    const float volume = player.volume();
    const bool full_screen = host.full_screen;
    Window* w = &window;

    auto toggle = [w](const ClickEvent&, EventContext& cx) {
        PreviewHost* h = platform::native_preview_host(*w);
        if (h != nullptr && h->player && h->player->rate() <= 0) {
            // A source that played to its end starts again from the beginning.
            const auto now = h->player->current_time();
            const auto end = h->player->duration();
            // The 0.05 s of slack catches a player that stops just short of its stated length:
            // with a length of 10 s, a position of 9.96 restarts and 9.9 resumes. The seek has to
            // precede the toggle below so that playback begins at zero.
            if (now.valid && end && *end > 0 && now.seconds >= *end - 0.05) h->player->seek(0);
        }
        platform::toggle_native_preview_playback(*w);
        cx.refresh();
    };
    auto seek = [w, length](float fraction, EventContext&) {
        PreviewHost* h = platform::native_preview_host(*w);
        // Without a known length a fraction has no position to map to, so the press is ignored.
        // With a length of 80 s, a fraction of 0.25 seeks to 20 s.
        if (h == nullptr || !h->player || !length) return;
        h->player->seek(static_cast<double>(fraction) * *length);
    };
    auto set_volume = [w](float fraction, EventContext&) {
        PreviewHost* h = platform::native_preview_host(*w);
        if (h != nullptr && h->player) h->player->set_volume(fraction);
    };
    // Remembers the last volume above zero seen by a build, starting at full volume. Muting at 0.4
    // leaves 0.4 here, because a volume of zero does not overwrite it, and the next click restores
    // it.
    float& unmuted = window.element_state<float>(kUnmutedVolumeKey, [] { return 1.0f; });
    if (volume > 0) unmuted = volume;
    // The restore value is copied into the handler rather than held by reference to the element
    // state.
    auto mute = [w, volume, restore = unmuted](const ClickEvent&, EventContext& cx) {
        PreviewHost* h = platform::native_preview_host(*w);
        if (h == nullptr || !h->player) return;
        h->player->set_volume(volume > 0 ? 0.0f : restore);
        cx.refresh();
    };
    const FocusHandle focus = window.element_state<FocusHandle>(kFullScreenFocusKey, [w] { return w->app().focus_handle(); });
    auto full = [w, focus](const ClickEvent&, EventContext& cx) {
        PreviewHost* h = platform::native_preview_host(*w);
        if (h == nullptr) return;
        h->full_screen = !h->full_screen;
        // The Escape handler sits on the full-screen layer, which tracks this same handle, so
        // focus must move there for the key to arrive. The key string has to stay the same in both
        // places.
        if (h->full_screen) w->focus(focus);
        cx.refresh();
    };

    // An unknown or zero length leaves the bar empty instead of dividing by it. A position past
    // the end is clamped by control_bar.
    const float played = length && *length > 0 ? static_cast<float>(position / *length) : 0.0f;
    return div()
        .id("preview-controls")
        .absolute()
        .left(px(0))
        .right(px(0))
        .bottom(px(0))
        .h(px(kBarHeight))
        .flex_row()
        .items_center()
        .gap(px(8))
        .px(px(8))
        .bg(hsla(0, 0, 0, 0.55f))
        .child(control_button("preview-play-toggle",
                              playing ? PaintFn(paint_pause_glyph) : PaintFn(paint_play_glyph), toggle))
        .child(clock_text(format_clock_duration(position)))
        .child(control_bar("preview-seek", played, seek).flex_1().min_w(px(40)))
        .child(clock_text(length ? format_clock_duration(*length) : std::string("--:--")))
        .child(control_button("preview-volume-toggle",
                              [muted = volume <= 0](const Bounds& b, Painter& p) { paint_speaker_glyph(b, p, muted); },
                              mute))
        .child(control_bar("preview-volume", volume, set_volume).w(px(56)).flex_none())
        .child(control_button("preview-full-screen-toggle",
                              [full_screen](const Bounds& b, Painter& p) { paint_full_screen_glyph(b, p, full_screen); },
                              full));
}

// The still, fitted inside the panel's `box` (its last laid-out size) with its aspect ratio
// kept when its size is known, else filling the panel.
Element still_layer(const ImageSource& still, std::optional<Size> picture, Size box, bool video_backdrop) {
    Element image = still.texture != 0 ? img_texture(still.texture, still.texture_size) : img(still.path);
    // A texture knows its own size, which takes precedence over the size passed in.
    if (still.texture != 0 && still.texture_size.width > 0 && still.texture_size.height > 0) picture = still.texture_size;
    image.id("preview-still").absolute();
    // The inner call passes false for the backdrop, so the recursion ends after one step.
    if (video_backdrop) {
        // A snapshot of the suspended video sits on black, as the live video does.
        return div().absolute().left(px(0)).top(px(0)).size_full().bg(black()).child(
            still_layer(still, picture, box, false));
    }
    // Before the first paint the panel's box is still empty, so no fit can be computed. The image
    // then fills the panel and is fitted by the element itself.
    if (!picture || picture->width <= 0 || picture->height <= 0 || box.width <= 0 || box.height <= 0) {
        return std::move(image).left(px(0)).top(px(0)).size_full().object_fit_contain();
    }
    // The smaller ratio wins so that neither side overflows. A 1600×900 picture in a 400×300 box
    // scales by 0.25 to 400×225 and sits 37.5 from the top.
    const float scale = std::min(box.width / picture->width, box.height / picture->height);
    const float width = picture->width * scale, height = picture->height * scale;
    return std::move(image)
        .left(px((box.width - width) / 2))
        .top(px((box.height - height) / 2))
        .w(px(width))
        .h(px(height));
}

}  // namespace

void extend_preview_hover_deadline(std::optional<ui::Clock::time_point>& preview_hover_until,
                                   ui::Clock::time_point now) {
    // Replaces the old deadline rather than adding to it, so repeated moves do not pile up time.
    preview_hover_until = now + kPreviewHoverExtension;
}

Element render_preview_player(const PreviewHoverDeadlineFn& hover_deadline, const PreviewSourceState& source,
                              const std::optional<ImageSource>& still, bool show_native, Window& window, float volume,
                              float height, std::string_view empty_message) {
    Element panel = div()
                        .id("preview-player")
                        .relative()
                        .w_full()
                        .h(px(height))
                        .flex_none()
                        .border(1)
                        .border_color(palette_color("neutral", 400))
                        .bg(palette_color("neutral", 300))
                        .rounded(rems(0.25f))
                        .overflow_hidden();
    if (hover_deadline) {
        panel.on_mouse_move([hover_deadline](const MouseMoveEvent&, EventContext& cx) {
            // A local value serves here because the helper sets it unconditionally, which makes
            // the dereference below valid; the caller's callback decides where the deadline is
            // kept.
            std::optional<ui::Clock::time_point> until;
            extend_preview_hover_deadline(until, cx.app().now());
            hover_deadline(*until, cx.app());
        });
    }

    // The box the panel's layers fill, kept for the still's fit and for the full-screen layer,
    // which covers the window from inside the panel.
    Window* w = &window;
    panel.child(canvas([w](const Bounds& b, Painter&) {
                    Bounds& kept = w->element_state<Bounds>(kPanelBoundsKey);
                    // An unchanged box must not ask for a frame, or the panel would repaint
                    // endlessly.
                    if (kept == b) return;
                    const bool resized = kept.width != b.width || kept.height != b.height;
                    kept = b;
                    const PreviewHost* h = platform::native_preview_host(*w);
                    // A mere move, as when scrolling, matters only in full screen, where the
                    // layer's offset is computed from the panel's origin. A new size also changes
                    // the still's fit.
                    if (resized || (h != nullptr && h->full_screen)) w->refresh();
                }).absolute().left(px(0)).top(px(0)).size_full());
    // The canvas above records its box only when painted, so this is the box from an earlier
    // frame. The refresh in that canvas brings the build up to date.
    const Bounds panel_bounds = window.element_state<Bounds>(kPanelBoundsKey);

    PreviewHost* host = platform::native_preview_host(window);
    const PreviewSource* ready = source.ready();
    // True only when the host's player is showing this very source. The key comparison keeps a
    // frame of the previously loaded video from appearing in the panel before the new one is
    // loaded.
    const bool live = ready != nullptr && host != nullptr && !host->hidden && host->player &&
                      host->source_key == native_preview_source_key(ready->path, ready->start_seconds);

    if (still) {
        std::optional<Size> picture;
        // A still whose path is the host's own snapshot stands in for the suspended video, so it
        // takes the video's size and black surround.
        const bool snapshot =
            host != nullptr && host->player && host->snapshot_path && *host->snapshot_path == still->path;
        if (snapshot) picture = host->player->video_size();
        panel.child(still_layer(*still, picture, {panel_bounds.width, panel_bounds.height}, snapshot));
    }

    if (show_native) {
        // The host's full-screen flag counts only while the preview is live; otherwise the layer
        // stays inside the panel.
        const bool full_screen = live && host->full_screen;
        Element layer = div().id("preview-video").absolute().flex_col();
        if (full_screen) {
            const Bounds view = window.viewport();
            const FocusHandle focus =
                window.element_state<FocusHandle>(kFullScreenFocusKey, [w] { return w->app().focus_handle(); });
            // Positions are relative to the panel, so its origin is subtracted: with the panel at
            // (300, 120) and the viewport at (0, 0), the layer goes to (-300, -120).
            layer.deferred()
                .left(px(view.x - panel_bounds.x))
                .top(px(view.y - panel_bounds.y))
                .w(px(view.width))
                .h(px(view.height))
                .bg(black())
                .occlude()
                .track_focus(focus)
                .on_key_down([w](const KeyDownEvent& e, EventContext& cx) {
                    // Only a bare Escape leaves full screen. Other keys pass on, while the handled
                    // one is stopped so that it does not also act on something further out.
                    if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{}) return;
                    if (PreviewHost* h = platform::native_preview_host(*w)) h->full_screen = false;
                    cx.stop_propagation();
                    cx.refresh();
                });
        } else {
            layer.left(px(0)).top(px(0)).size_full();
            // While a still is given and the video is not live yet, the layer stays unfilled so
            // that the still remains visible until playback takes over.
            if (ready != nullptr && (live || !still)) layer.bg(black());
        }
        // Pointer moves over the video re-run the hover rule of the controls.
        layer.on_mouse_move([live](const MouseMoveEvent&, EventContext& cx) {
            // The hover rule runs only during a paint, so a pointer move has to cause one.
            if (live) cx.refresh();
        });
        if (live) {
            // A player without a frame yet adds no image, leaving the black background.
            if (auto frame = host->player->frame()) {
                layer.child(img_texture(frame->texture, frame->size)
                                .absolute()
                                .left(px(0))
                                .top(px(0))
                                .size_full()
                                .when(!full_screen, [](Element& e) { e.rounded(rems(0.25f)); }));
            }
        }
        NativePreviewRequest request{source, volume, true};
        // Added even when the preview is not live, because this paint is what creates the player
        // and loads the source; making it depend on live would keep the video from ever starting.
        layer.child(canvas([request = std::move(request), w](const Bounds& b, Painter& painter) {
                        paint_native_preview(request, b, *w, painter);
                    }).absolute().left(px(0)).top(px(0)).size_full());
        // The style was set by an earlier paint, which asked for this new build when it changed.
        if (live && host->player->controls_style() == platform::PreviewControlsStyle::Inline) {
            layer.child(preview_controls(window, *host, *host->player, ready->start_seconds));
        }
        panel.child(std::move(layer));
    }

    const auto message = [](std::string text) {
        return div()
            .id("preview-message")
            .absolute()
            .inset(rems(1))
            .flex()
            .items_center()
            .justify_center()
            .text_center()
            .text_size(rems(0.875f))
            .text_color(palette_color("neutral", 700))
            .child(std::move(text));
    };
    // The reason a source cannot be shown appears even over a still, whereas the empty message
    // gives way to one and is skipped when its text is empty.
    if (const auto* unavailable = source.unavailable()) {
        panel.child(message(unavailable->message));
    } else if (ready == nullptr && !still && !empty_message.empty()) {
        panel.child(message(std::string(empty_message)));
    }
    return panel;
}

}  // namespace orvane::desktop
