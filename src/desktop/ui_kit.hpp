// The small builders every page draws with, so the whole window shares one look: caption
// and title text, square icons, button colour sets, the tint of selected items, the
// busy/done ring, the error notice, a selectable text line, the panel-layout glyph, the
// bordered card, the handle and drag routes of a vertical split, and stable 64-bit element
// keys made from names.
//
// The element builders run on the UI thread while a page renders; the colour and key
// functions are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/paint.hpp"
#include "widgets/button.hpp"

namespace orvane::ui {
class App;
class Window;
}

namespace orvane::desktop {

//! Shade `shade` (50 ... 950) of the neutral scale.
[[nodiscard]] ui::Hsla neutral(int shade);

//! A caption: 0.75 rem, neutral 500.
[[nodiscard]] ui::Element render_caption_text(std::string_view text);
[[nodiscard]] ui::Element render_caption_string(std::string text);
//! A section title: 0.875 rem, serif, weight 600, neutral 800.
[[nodiscard]] ui::Element render_section_title(std::string_view text);
//! The typeface of every heading: section titles and the titles of cards and panels.
inline constexpr std::string_view kHeadingFamily = "New York";
//! The embedded icon "icons/{name}" as a `size` x `size` px image.
[[nodiscard]] ui::Element render_icon_image(std::string_view name, float size);

//! Primary actions: white, blue text and border.
[[nodiscard]] widgets::ButtonColors build_blue_outline_button_colors();
//! Destructive actions and stop buttons: white, red text and border.
[[nodiscard]] widgets::ButtonColors build_red_outline_button_colors();
//! Secondary buttons and option rows: white, dark text, light border.
[[nodiscard]] widgets::ButtonColors build_neutral_outline_button_colors();
//! Option rows of dropdown lists and the scan form: light grey fill.
[[nodiscard]] widgets::ButtonColors build_neutral_button_colors();

//! Blue 500 at 12 % alpha: the fill behind selected rows, chips, cards and timeline items.
[[nodiscard]] ui::Hsla make_blue_tint_color();

//! Strokes a circular arc centred in `bounds`, radius half the smaller side less the larger of
//! `width` and 1 px (nothing when that is not positive); angles in radians, 0 pointing right,
//! growing clockwise on screen.
void append_arc_to_path(ui::Painter& painter, const ui::Bounds& bounds, ui::Hsla color, float width,
                        float start_angle, float end_angle);

//! One stroke of the progress ring.
struct RingStroke {
    ui::Path path;
    float width = 0;
    ui::Hsla color;
};
//! What the ring's canvas strokes for `bounds`: the track, then the full ring (state not 0) or
//! the spinning arc from phase x 2pi - pi/2 over 0.41 of a turn (state 0).
[[nodiscard]] std::vector<RingStroke> progress_ring_strokes(const ui::Bounds& bounds, std::uint8_t state,
                                                            ui::Hsla color, float phase);

//! Strokes the ring of `progress_ring_strokes` into `bounds`.
void paint_progress_ring(const ui::Bounds& bounds, ui::Painter& painter, std::uint8_t state, ui::Hsla color,
                         float phase);

//! A 12 px ring: state 0 in progress (an arc at `phase`, 0 to 1), 1 done ("✓"), 2 a full
//! ring, 3 and other odd states a problem ("!").
[[nodiscard]] ui::Element render_progress_ring(std::uint8_t state, ui::Hsla color, float phase);

//! A centred "Err" badge above the message, in red.
[[nodiscard]] ui::Element render_error_notice(std::string_view message);

//! Where a dialog's area starts below the window's top: the title bar above it is dimmed too.
inline constexpr float kDialogLayerTop = 44;

//! A bordered card: `fill`, a 1 px `border` and 0.25 rem corners.
[[nodiscard]] ui::Element render_card_box(ui::Hsla fill, ui::Hsla border = neutral(200));

//! An 84 by 48 px thumbnail tile on neutral 200: the image at `image` when there is one, else
//! `placeholder` in 9 px text.
[[nodiscard]] ui::Element render_thumbnail_tile(std::optional<std::string> image, std::string placeholder);

//! A chip that steps a number of seconds: `label`, the `dec` button, the value ("12s") and the
//! `inc` button on neutral 50, dimmed while `inert`; `value_id` names the value's element.
[[nodiscard]] ui::Element render_seconds_chip(std::string_view label, std::uint32_t seconds, bool inert,
                                              ui::Element dec, ui::Element inc,
                                              std::optional<std::string> value_id = std::nullopt);

//! How a split handle shows: its fill while dragged, its grip at rest and while dragged, and
//! its fill under the pointer (none: it stays clear).
struct SplitHandleLook {
    ui::Hsla dragging_fill;
    ui::Hsla grip;
    ui::Hsla dragging_grip;
    std::optional<ui::Hsla> hover_fill;
};
//! The look of most splits: neutral 200 while dragged, a neutral 300 grip.
[[nodiscard]] SplitHandleLook neutral_split_handle_look();

//! The 8 px row between the two panes of a vertical split: a centred 32 by 3 px grip and the
//! row-resize cursor; a left press runs `on_press` with the pointer's y and goes no further.
[[nodiscard]] ui::Element render_split_handle(std::string id, bool dragging, const SplitHandleLook& look,
                                              std::function<void(float pointer_y, ui::App& app)> on_press);

//! Follows a split drag over `area`: a pointer move runs `on_move` with the pointer's y, and a
//! left release inside or outside it runs `on_release`.
[[nodiscard]] ui::Element track_split_drag(ui::Element area, std::function<void(float pointer_y, ui::App& app)> on_move,
                                           std::function<void(ui::App& app)> on_release);
//! The same, each step run as an update of `view`.
template <class T>
[[nodiscard]] ui::Element track_split_drag(ui::Element area, ui::WeakEntity<T> view,
                                           void (*on_move)(T&, float, ui::Context<T>&),
                                           void (*on_release)(T&, ui::Context<T>&)) {
    return track_split_drag(
        std::move(area),
        [view, on_move](float pointer_y, ui::App& app) {
            view.update(app, [&](T& value, ui::Context<T>& cx) { on_move(value, pointer_y, cx); });
        },
        [view, on_release](ui::App& app) {
            view.update(app, [&](T& value, ui::Context<T>& cx) { on_release(value, cx); });
        });
}

//! The dimmed modal layer (black at 42 %) over the whole window, tab bar included, that
//! centres a dialog's `panel` below the title bar and blocks what lies below; the focus stays
//! inside it while it shows. A left press on it, outside the panel, runs `on_press`.
[[nodiscard]] ui::Element render_modal_backdrop(std::string id, ui::Element panel, ui::MouseDownFn on_press);

//! Read-only text at 0.875 rem that the user can select and copy; its selection is kept in
//! the window's element state under "{id}/state".
[[nodiscard]] ui::Element render_selectable_text_view(std::string_view id, std::string text, ui::Window& window,
                                                      ui::App& app);

//! A 20 x 15 px window drawing: mode 0 a left pane (the video list toggle), 1 a right pane
//! (the filters panel), 2 a bottom pane (the scan activity panel); the pane is filled while
//! that panel is shown.
[[nodiscard]] ui::Element render_layout_glyph(std::uint8_t mode, bool filled);

//! SipHash-1-3 (zero keys) over the text's UTF-8 bytes followed by 0xFF: the same on every run
//! and machine. Allocates nothing.
[[nodiscard]] std::uint64_t hash_element_id(std::string_view id);
//! The same over name, label and direction ("dec" or "inc"), each followed by 0xFF.
[[nodiscard]] std::uint64_t hash_element_id_parts(std::string_view name, std::string_view label,
                                                  std::string_view direction);

}  // namespace orvane::desktop
