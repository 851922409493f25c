// The selected video's badge strip in the Video Library side panel: the VTX kind, the source
// media (resolution and frame rate) and the location state, each a 24 px pill with a tooltip;
// the location badge opens the Map dialog. While the details load the strip holds three grey
// placeholders of the same widths. The text rules are pure; the builders run on the UI thread.
#pragma once

#include "processor/video_tools.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

inline constexpr float kVtxBadgeWidth = 100;
inline constexpr float kMediaBadgeWidth = 132;
inline constexpr float kLocationBadgeWidth = 178;
inline constexpr float kBadgeHeight = 24;

//! What the VTX badge shows: the icon asset path, or else a short label; and its tooltip.
struct VtxBadge {
    std::optional<std::string> icon_path;  //!< "icons/vtx/....svg"
    std::string label;                     //!< "CAM" or "VTX" when there is no icon
    std::string tooltip;
    friend bool operator==(const VtxBadge&, const VtxBadge&) = default;
};

//! The badge of a stored VTX text: trimmed, ASCII-lowercased and matched against the known
//! keys; a blank or absent text gives "VTX" with "VTX type unavailable".
[[nodiscard]] VtxBadge vtx_badge_for_key(const std::optional<std::string>& vtx_type);

//! "4K", "2.7K", "2K" or "{height}p", by inclusive bounds on width or height in that order.
[[nodiscard]] std::string resolution_label(std::uint32_t width, std::uint32_t height);

struct MediaBadgeTexts {
    std::string label;
    std::string tooltip;
    friend bool operator==(const MediaBadgeTexts&, const MediaBadgeTexts&) = default;
};

//! "{resolution} · {fps} fps" and "{w}x{h} · {fps text}"; a profile without both sizes or
//! with a frame rate that is not a finite positive number gives "Video info unavailable".
[[nodiscard]] MediaBadgeTexts media_badge_texts(const std::optional<processor::SourceVideoProfile>& profile);

//! The location the badge describes.
struct BadgeLocation {
    double latitude = 0;
    double longitude = 0;
    bool automatic = false;  //!< taken from another record rather than saved for this run
};

//! The location badge's glyph, label and tooltip.
struct LocationBadgeTexts {
    std::string glyph;
    std::string label;
    std::string tooltip;
    friend bool operator==(const LocationBadgeTexts&, const LocationBadgeTexts&) = default;
};
[[nodiscard]] LocationBadgeTexts location_badge_texts(const std::optional<BadgeLocation>& location);

//! One grey pill `width` x 24 px with a centred bar, under `id`.
[[nodiscard]] ui::Element render_badge_placeholder(std::string_view id, float width);

//! Appends the VTX, media and location badges (or, with `placeholder`, their placeholders) to
//! `container` and returns it. The location badge's click goes to `view`.
[[nodiscard]] ui::Element render_video_row_badges(ui::Element container, const std::optional<std::string>& vtx_type,
                                                  bool placeholder,
                                                  const std::optional<processor::SourceVideoProfile>& source_profile,
                                                  const std::optional<BadgeLocation>& location,
                                                  const ui::WeakEntity<DesktopHome>& view);

//! The location badge's click: opens the Map dialog while a video is selected, else nothing.
void on_location_badge_click(DesktopHome& home, ui::Context<DesktopHome>& cx);

}  // namespace orvane::desktop
