/*
 * Builds the editor's map frame and turns its button clicks into changes of the stored centre and
 * zoom. A click goes through on_editor, which changes the state and asks for a redraw; the next
 * render reads the new centre and zoom and hands them to the native map's paint function. Once
 * that has run, the painted region is noted in the record shared with the editor state, which is
 * how a later read of the map can tell a user's move from the program's own. The buttons never
 * talk to the map view directly.
 */
#include "desktop/details/location_map_editor.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/home/home.hpp"
#include "desktop/map/native_map.hpp"
#include "ui/paint.hpp"
#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <utility>

namespace orvane::desktop {
namespace {

using namespace orvane::ui;

//! A click that changes the view and redraws it.
ClickFn on_editor(const WeakEntity<DesktopHome>& weak, std::function<void(DesktopHome&)> change) {
    // The handler outlives the render that made it, so it owns the change function and holds the
    // home only weakly.
    return [weak, change = std::move(change)](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app(), [&](DesktopHome& home, Context<DesktopHome>& cx) {
            change(home);
            // Without this the new centre or zoom would sit in the state until something else
            // caused a redraw.
            cx.notify();
        });
    };
}

// Paint only: a canvas without listeners takes no press, so drags, wheels and double clicks
// reach the map below it. Centred in the frame, where Mark Location drops the pin.
Element crosshair() {
    // The offsets 50% put the box's top left corner in the middle of the frame, and the negative
    // margins of half its size pull its centre there.
    return canvas([](const Bounds& b, Painter& p) {
               const Hsla ink = neutral(900).opacity(0.78f);
               // The drawing uses fixed numbers for a 30 px box: the centre is at 15, and the 2 px
               // bars start at 14 to straddle it. A change of kLocationCrosshairSize needs these
               // changed too, or the cross no longer marks the frame's centre.
               const Point centre{b.x + 15, b.y + 15};
               p.circle(centre, 12, white().opacity(0.24f));
               Path ring;
               // A 1 px stroke at radius 11.5 covers 11 to 12, so the ring ends exactly at the
               // edge of the pale disc.
               ring.arc(centre, 11.5f, 0, 2 * 3.14159265f);
               p.stroke_path(ring, 1.0f, ink);
               p.fill_rect({b.x + 14, b.y, 2, 30}, ink);
               p.fill_rect({b.x, b.y + 14, 30, 2}, ink);
               // Drawn after the bars, so the dot lies on top of them; the white disc leaves a 1
               // px rim around the red one.
               p.circle(centre, 3, white());
               p.circle(centre, 2, widgets::palette_color("red", 600));
           })
        .id("video-location-crosshair")
        .absolute()
        .left(relative(0.5f))
        .top(relative(0.5f))
        .ml(px(-kLocationCrosshairSize / 2))
        .mt(px(-kLocationCrosshairSize / 2))
        .w(px(kLocationCrosshairSize))
        .h(px(kLocationCrosshairSize));
}

}  // namespace

std::vector<platform::NativeMapPin> location_editor_pins(const std::optional<LocationPin>& pin) {
    if (!pin) return {};
    platform::NativeMapPin draft;
    // The id does not depend on the place, so a pin that is moved or relabelled is still the same
    // pin to the map.
    draft.id = "editor-draft";
    draft.title = pin->place_label;
    draft.latitude = pin->latitude;
    draft.longitude = pin->longitude;
    draft.highlighted = true;
    return {std::move(draft)};
}

void zoom_location_map_in(DesktopHome& home) {
    home.location_editor.location_map_zoom = location_map_zoom_in(home.location_editor.location_map_zoom);
}

void zoom_location_map_out(DesktopHome& home) {
    home.location_editor.location_map_zoom = location_map_zoom_out(home.location_editor.location_map_zoom);
}

// The step comes from the zoom at the time of the click, so zooming in first makes the same button
// move less.
void pan_location_map(DesktopHome& home, PanDirection direction) {
    home.location_editor.location_map_center =
        pan_map_center(home.location_editor.location_map_center, home.location_editor.location_map_zoom, direction);
}

Element render_location_map_editor(DesktopHome& home, Window& window, Context<DesktopHome>& cx) {
    const WeakEntity<DesktopHome> weak = cx.weak_entity();
    // One copy serves the map, the painted record and the readout, so all three agree within a
    // frame.
    const MapCoordinate center = home.location_editor.location_map_center;
    PaintFn map_paint =
        paint_location_editor_map(window, center.latitude, center.longitude, home.location_editor.location_map_zoom,
                                  location_editor_pins(home.location_editor.location_pin));
    // The closure shares ownership of the painted record, so it writes the object that
    // sync_map_from_native_view reads. It carries the centre and zoom of this render, because the
    // state may have changed by the time it paints. Recording at paint time rather than here keeps
    // a region that was never painted out of the record.
    PaintFn paint = [map_paint = std::move(map_paint), painted = home.location_editor.location_map_painted, center,
                     zoom = home.location_editor.location_map_zoom](const Bounds& bounds, Painter& painter) mutable {
        map_paint(bounds, painter);
        *painted = PaintedMapRegion{center, zoom, true};
    };

    Element controls = div().absolute().top(px(10)).right(px(10)).flex_col().gap(rems(0.25f));
    // The direction is captured by value because the click handler runs long after this helper is
    // gone.
    const auto pan_button = [&](const char* id, const char* label, PanDirection direction) {
        return widgets::Button(id).label(label).compact().on_click(
            on_editor(weak, [direction](DesktopHome& h) { pan_location_map(h, direction); }));
    };
    controls.child(widgets::Button("video-location-zoom-in").label("+").compact().on_click(on_editor(weak, zoom_location_map_in)))
        .child(pan_button("video-location-pan-up", "N", PanDirection::North))
        .child(pan_button("video-location-pan-left", "W", PanDirection::West))
        .child(pan_button("video-location-pan-right", "E", PanDirection::East))
        .child(pan_button("video-location-pan-down", "S", PanDirection::South))
        .child(widgets::Button("video-location-zoom-out").label("\u2212").compact().on_click(
            on_editor(weak, zoom_location_map_out)));

    // The child order matters: the map canvas comes first, and the readout, crosshair and buttons
    // follow so that they lie over it. The readout has 4 decimals, so a pan at zoom 18, about
    // 0.00006 degrees, may leave its text unchanged.
    return render_card_box(neutral(100), neutral(300))
        .id("video-location-map")
        .relative()
        .w_full()
        .h(px(kLocationMapFrameHeight))
        .flex_shrink_0()
        .overflow_hidden()
        .child(native_map_canvas("video-location-map-canvas", platform::NativeMapSlot::LocationEditor, std::move(paint))
                   .absolute()
                   .inset(px(0))
                   .size_full())
        .child(div()
                   .id("video-location-map-center")
                   .absolute()
                   .top(px(10))
                   .left(px(12))
                   // A backing keeps the figures legible over any tile.
                   .px(px(6))
                   .py(px(2))
                   .rounded(rems(0.25f))
                   .bg(white().opacity(0.85f))
                   .text_xs()
                   .text_color(neutral(700))
                   .child("Center " + format_coordinates(center.latitude, center.longitude, 4)))
        .child(crosshair())
        .child(std::move(controls));
}

}  // namespace orvane::desktop
