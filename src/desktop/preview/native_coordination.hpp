// Keeping the window's embedded preview and maps in step with what the main view shows: the
// rules of when the preview may show, the map pin selections that become a map-area filter,
// and the frame steps (DesktopHome::coordinate_native_views_before_layout and _after_layout)
// that hide, suspend and mirror the native views. UI thread only.
#pragma once

#include "core/service/locations.hpp"
#include "desktop/settings.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! The preview is wanted: a preview page (Videos, Maneuvers or Cuts) with a playable source.
[[nodiscard]] bool native_preview_wanted(const DesktopHome& home);
//! Something of the window's own lies over the preview: a popover, the Larger Preview,
//! Details, Map or Reanalyze dialog, or the open scan overlay.
[[nodiscard]] bool native_preview_covered(const DesktopHome& home);
//! The update panel is open on a newer release that was not skipped.
[[nodiscard]] bool update_panel_showing(const DesktopHome& home);
//! Wanted, not covered, and no update panel.
[[nodiscard]] bool native_preview_may_show(const DesktopHome& home);
//! The Tools page shows a preview of its own (a capture example with a playable file).
[[nodiscard]] bool tools_native_preview_holds(const DesktopHome& home);
//! The preview may show (or the Tools page holds one) and its player is playing: the frame
//! then polls at display rate. A paused preview needs no frames; its player wakes the window
//! when something of it changes.
[[nodiscard]] bool native_preview_plays_on_screen(const DesktopHome& home, const ui::Window& window);

//! How often the verified preview file is checked again, per path.
inline constexpr std::chrono::seconds kPreviewSourceRecheckInterval{2};
//! The volume setting is written at most this often while the user drags the slider.
inline constexpr std::chrono::milliseconds kPreviewVolumeSaveInterval{500};
//! How far the player's volume must move from the setting to count as a change.
inline constexpr float kPreviewVolumeEpsilon = 1.1920929e-7f;
//! How far the library map's centre must move to be mirrored, in degrees.
inline constexpr double kLibraryMapMoveEpsilon = 1e-6;
//! The widening, in degrees at each end, of a map-area side that has no extent.
inline constexpr double kMapAreaMinimalHalfSpan = 0.0005;

//! `volume` held to 0..1; a value that is not finite is 1.
[[nodiscard]] float clamp_preview_volume(float volume);

//! The marker indices of a cluster pin id "cluster:{key}:{i,j,...}" (split at the first two
//! ":"), in id order, without those not below `marker_count`. None when the id has another
//! form, an index list with an empty entry, a sign, any other character or an index beyond
//! 64 bits, or when no index is left.
[[nodiscard]] std::optional<std::vector<std::size_t>> parse_cluster_pin_indices(std::string_view id,
                                                                                std::size_t marker_count);

//! The map-area filter of the markers at `indices`: the one marker's label (or "1 map video"),
//! else "{n} map videos"; the box around their finite coordinates, a side without extent
//! widened by 0.0005 degrees at both ends, clamped to the globe. None when no marker has
//! finite coordinates.
[[nodiscard]] std::optional<MapPositionFilter> map_area_filter_for_markers(
    std::span<const core::service::locations::EffectiveVideoLocation> markers, std::span<const std::size_t> indices);

//! Both steps for one pin id against the library map's markers.
[[nodiscard]] std::optional<MapPositionFilter> map_area_filter_for_pin(
    std::string_view id, std::span<const core::service::locations::EffectiveVideoLocation> markers);

}  // namespace orvane::desktop
