#include "desktop/library/video_badges.hpp"

#include "desktop/ui_kit.hpp"
#include "desktop/helpers.hpp"
#include "desktop/home/home.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"
#include "widgets/theme.hpp"
#include "widgets/tooltip.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::desktop {

using namespace orvane::ui;
using widgets::palette_color;

namespace {

// Rounds to a fixed number of decimals: 47.123456 with 5 gives "47.12346". snprintf never writes
// past the buffer; a text longer than 63 characters would be cut off.
std::string fixed_decimals(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

//! The pill every real badge is drawn in: `width` wide, wider where its text needs it.
Element badge_frame(std::string_view id, float width, Hsla border, Hsla fill, Hsla text) {
    // The frame refuses to shrink and its text does not wrap, so a crowded row cannot squeeze a
    // badge or break its label over two lines at the fixed height.
    return div()
        .id(id)
        .flex_row()
        .items_center()
        .flex_shrink_0()
        .min_w(px(width))
        .h(px(kBadgeHeight))
        .rounded_full()
        .border(1)
        .border_color(border)
        .bg(fill)
        .text_color(text)
        .text_xs()
        .whitespace_nowrap()
        .overflow_hidden();
}

Element render_vtx_badge(const std::optional<std::string>& vtx_type) {
    // The tooltip is moved out of the result first; icon path and label are separate members and
    // stay usable below. An icon wins over the label, which is drawn when no icon was chosen.
    VtxBadge badge = vtx_badge_for_key(vtx_type);
    Element frame = badge_frame("videos-vtx-badge", kVtxBadgeWidth, neutral(200), neutral(100), neutral(700))
                        .justify_center()
                        .tooltip(widgets::text_tooltip(std::move(badge.tooltip)));
    if (badge.icon_path) return std::move(frame).child(img(*badge.icon_path).flex_shrink_0().w(px(82)).h(px(18)));
    return std::move(frame).child(div()
                                      .flex_row()
                                      .items_center()
                                      .justify_center()
                                      .w(px(32))
                                      .h(px(14))
                                      .font_bold()
                                      .text_size(px(8))
                                      .child(std::move(badge.label)));
}

Element render_media_badge(const std::optional<processor::SourceVideoProfile>& profile) {
    MediaBadgeTexts texts = media_badge_texts(profile);
    return badge_frame("videos-media-badge", kMediaBadgeWidth, neutral(200), neutral(100), neutral(700))
        .gap(px(4))
        .px(px(8))
        .tooltip(widgets::text_tooltip(std::move(texts.tooltip)))
        .child(div().flex_shrink_0().text_color(neutral(500)).child("\u25A3"))
        .child(div().min_w(px(0)).child(std::move(texts.label)));
}

//! A map pin 9 x 12 px: a 7 px ring on a 1 x 5 px stem.
Element render_location_pin(Hsla color) {
    // The ring covers x 1 to 8 and the stem x 4 to 5, so both are centred on 4.5, the middle of
    // the 9 px box. The stem starts at y 6, one pixel inside the ring's lower edge at 7, so no gap
    // shows between them.
    return div()
        .relative()
        .flex_shrink_0()
        .w(px(9))
        .h(px(12))
        .child(div().absolute().left(px(1)).top(px(0)).w(px(7)).h(px(7)).rounded_full().border(1).border_color(color))
        .child(div().absolute().left(px(4)).top(px(6)).w(px(1)).h(px(5)).bg(color));
}

Element render_location_badge(const std::optional<BadgeLocation>& location, const WeakEntity<DesktopHome>& view) {
    LocationBadgeTexts texts = location_badge_texts(location);
    // The colours start as those of a missing location and get darker with certainty: an automatic
    // location is stronger, one set by hand strongest. The click handler is attached in all three
    // cases, so a video without a location can open the map too.
    Hsla border = neutral(300), fill = white(), label = neutral(600), mark = neutral(500);
    if (location && location->automatic) {
        border = neutral(400), fill = neutral(100), label = neutral(800), mark = neutral(700);
    } else if (location) {
        border = neutral(500), fill = neutral(100), label = neutral(900), mark = neutral(900);
    }
    return badge_frame("videos-location-badge", kLocationBadgeWidth, border, fill, label)
        .gap(px(4))
        .px(px(8))
        .cursor_pointer()
        .hover([](Element& e) { e.bg(neutral(200)); })
        .tooltip(widgets::text_tooltip(std::move(texts.tooltip)))
        .on_click([view](const ClickEvent&, EventContext& ecx) {
            view.update(ecx.app(), [](DesktopHome& home, Context<DesktopHome>& cx) { on_location_badge_click(home, cx); });
        })
        .child(render_location_pin(mark))
        .child(div().flex_shrink_0().font_bold().text_color(mark).child(std::move(texts.glyph)))
        .child(div().flex_shrink_0().font_semibold().child(std::move(texts.label)));
}

}  // namespace

VtxBadge vtx_badge_for_key(const std::optional<std::string>& vtx_type) {
    // A missing type and a blank one are treated alike. Matching uses the trimmed, lower-case key,
    // so " DJI " finds "dji", while the tooltip's label is made from the trimmed text in its own
    // case.
    const std::string_view trimmed = vtx_type ? trim(*vtx_type) : std::string_view();
    if (trimmed.empty()) return {std::nullopt, "VTX", "VTX type unavailable"};
    const std::string key = to_ascii_lower(trimmed);
    const auto any_of = [&](std::initializer_list<std::string_view> keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    VtxBadge badge;
    badge.tooltip = "VTX: " + camera_kind_label(trimmed);
    if (key == "analog") {
        badge.icon_path = "icons/vtx/analog.svg";
    } else if (any_of({"dji", "digital_dji"})) {
        // The misspelled keys are matched on purpose of this list: dropping one would turn videos
        // stored with it from the icon to the plain "VTX" label.
        badge.icon_path = "icons/vtx/dji.svg";
    } else if (any_of({"hdzero", "digitil_hdzero", "digital_hdzero", "digial_hdzero"})) {
        badge.icon_path = "icons/vtx/hdzero.svg";
    } else if (any_of({"walksnail", "digital_walksnail"})) {
        badge.icon_path = "icons/vtx/walksnail.svg";
    } else if (any_of({"action_camera", "action camera", "action-camera"})) {
        badge.label = "CAM";
    } else {
        // An unknown type gets the same label as a missing one, but its tooltip still names the
        // type.
        badge.label = "VTX";
    }
    return badge;
}

std::string resolution_label(std::uint32_t width, std::uint32_t height) {
    // The tests run from large to small and the first hit wins, on either side: 3840x2160 is "4K",
    // 2704x1520 "2.7K", 2560x1440 "2K" and 1920x1080 falls through to "1080p". Reordering them
    // would let a lower class catch larger videos.
    if (width >= 3800 || height >= 2100) return "4K";
    if (width >= 2600 || height >= 1500) return "2.7K";
    if (width >= 2500 || height >= 1400) return "2K";
    return std::to_string(height) + "p";
}

MediaBadgeTexts media_badge_texts(const std::optional<processor::SourceVideoProfile>& profile) {
    // Zero sizes and rates that are NaN, infinite or not positive are turned away here, so the
    // rounding below works on a finite, positive number.
    if (!profile || profile->width == 0 || profile->height == 0 || !std::isfinite(profile->fps) || profile->fps <= 0) {
        return {"Video info unavailable", "Source resolution and fps are unavailable"};
    }
    const double fps = profile->fps;
    const double rounded = std::round(fps);  // halves away from zero
    const std::uint64_t whole = saturating_u64(rounded).value_or(0);
    // The tooltip shows a whole number when the rate is within 0.01 of one, else two decimals:
    // 59.995 reads "60 fps", 29.97 reads "29.97 fps".
    const std::string rate = std::abs(fps - rounded) < 0.01 ? std::to_string(whole) + " fps"
                                                            : fixed_decimals(fps, 2) + " fps";
    // The short label uses the rounded rate, so 29.97 shows as 30. A rate such as 0.3 rounds to 0
    // and is raised to 1, while the tooltip keeps "0.30 fps".
    return {resolution_label(profile->width, profile->height) + " \u00B7 " + std::to_string(std::max<std::uint64_t>(whole, 1)) +
                " fps",
            std::to_string(profile->width) + "x" + std::to_string(profile->height) + " \u00B7 " + rate};
}

// The glyph, and not the colour alone, tells the three cases apart. Coordinates are put as
// latitude, then longitude, with five decimals each.
LocationBadgeTexts location_badge_texts(const std::optional<BadgeLocation>& location) {
    if (!location) return {"\u2013", "No location", "Location not set"};
    std::string label = fixed_decimals(location->latitude, 5) + ", " + fixed_decimals(location->longitude, 5);
    if (location->automatic) return {"\u2726", std::move(label), "Automatically identified location"};
    return {"\u2713", std::move(label), "Manual location"};
}

Element render_badge_placeholder(std::string_view id, float width) {
    // The width is fixed rather than a minimum, as there is no text to make room for. The inner
    // bar is 24 px narrower than the pill, so the width passed in has to be more than 24.
    return div()
        .id(id)
        .flex_row()
        .items_center()
        .justify_center()
        .flex_shrink_0()
        .w(px(width))
        .h(px(kBadgeHeight))
        .rounded_full()
        .border(1)
        .border_color(neutral(200))
        .bg(neutral(100))
        .child(div().w(px(width - 24)).h(px(7)).rounded_full().bg(neutral(200)));
}

Element render_video_row_badges(Element container, const std::optional<std::string>& vtx_type, bool placeholder,
                                const std::optional<processor::SourceVideoProfile>& source_profile,
                                const std::optional<BadgeLocation>& location, const WeakEntity<DesktopHome>& view) {
    if (placeholder) {
        return std::move(container)
            .child(render_badge_placeholder("videos-vtx-badge-placeholder", kVtxBadgeWidth))
            .child(render_badge_placeholder("videos-media-badge-placeholder", kMediaBadgeWidth))
            .child(render_badge_placeholder("videos-location-badge-placeholder", kLocationBadgeWidth));
    }
    return std::move(container)
        .child(render_vtx_badge(vtx_type))
        .child(render_media_badge(source_profile))
        .child(render_location_badge(location, view));
}

void on_location_badge_click(DesktopHome& home, Context<DesktopHome>& cx) {
    // The badge stays clickable whatever the selection is, so the check for a selected video has
    // to be made here.
    if (!home.selected_video_id) return;
    home.map_modal_open = true;
    cx.notify();
}

}  // namespace orvane::desktop
