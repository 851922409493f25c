/*
 * Keeps the native video player and the native map views in step with the page around one layout
 * pass. The step before layout carries native state into the page: volume, load failures, map
 * region and clicked pins. The step after layout carries page state back, deciding whether the
 * player is hidden, suspended behind a cover or left alone. Both work on the window's one preview
 * host and share the small predicates on tab, source and covers, so a change to a predicate
 * affects both steps.
 */
#include "desktop/preview/native_coordination.hpp"
#include "desktop/tools/detected_names.hpp"

#include "desktop/home/home.hpp"
#include "desktop/details/location_editor.hpp"
#include "desktop/media_paths.hpp"
#include "desktop/library/source_check.hpp"
#include "desktop/updates/updates.hpp"
#include "platform/map_view.hpp"
#include "platform/preview_host.hpp"
#include "ui/window.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orvane::desktop {

using core::service::locations::EffectiveVideoLocation;
using platform::NativeMapSlot;
using platform::PreviewHost;
using platform::PreviewPlayer;

namespace {

bool is_preview_page(HomeTab tab) {
    return tab == HomeTab::Videos || tab == HomeTab::Achievements || tab == HomeTab::Cuts;
}

// A list index: decimal digits only, within 64 bits.
std::optional<std::size_t> parse_marker_index(std::string_view text) {
    // The digit test covers the whole text, because `from_chars` alone would stop at the first
    // other character and still report success. A number beyond 64 bits fails in the conversion.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Matters where `size_t` is narrower than 64 bits; there the cast would wrap to a wrong index.
    if (value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

// Widens a side without extent, then holds it to [lowest, highest].
void settle_span(double& low, double& high, double lowest, double highest) {
    // Widening comes before clamping so the result stays in range. A lone marker at latitude 90 is
    // widened both ways and its upper side is cut back to 90, leaving an area below the pole.
    if (high - low < std::numeric_limits<double>::epsilon()) {
        low -= kMapAreaMinimalHalfSpan;
        high += kMapAreaMinimalHalfSpan;
    }
    low = std::clamp(low, lowest, highest);
    high = std::clamp(high, lowest, highest);
}

// Whether hiding would change anything: the host keeps no source, slot or snapshot.
bool host_is_idle(const PreviewHost& host) {
    // The step after layout asks this before hiding, so a host with nothing left to clear is not
    // hidden again on each pass.
    return host.hidden && !host.source_key && !host.play_request && !host.snapshot_path && !host.hover_state &&
           !host.pending_snapshot_path && !host.full_screen && (!host.player || !host.player->has_source());
}

// The live preview goes under a cover: the still of its current frame is asked for, the player
// pauses and the play flag remembers whether it played. A preview already suspended is only
// kept hidden.
void suspend_native_preview(PreviewHost& host) {
    // Going on here for a suspended preview would read the paused player's rate and overwrite a
    // remembered "1" with "0", losing the fact that it was playing.
    if (platform::read_native_preview_play_flag(host) != platform::PreviewPlayFlag::None) {
        host.hidden = true;
        return;
    }
    PreviewPlayer* player = host.player.get();
    if (player == nullptr || !player->has_source()) {
        host.hidden = true;
        return;
    }
    // The former still is dropped before a new one is started, so a failed start cannot leave an
    // old frame on the page.
    platform::delete_native_preview_snapshot(host);
    // The rate has to be read before `pause`, which would make a playing video look stopped.
    const double rate = player->rate();
    // A snapshot that cannot be started leaves no path; the preview is paused all the same.
    if (host.source_key) (void)platform::start_native_preview_snapshot(host);
    player->pause();
    host.play_request = rate > 0 ? "1" : "0";
    host.hidden = true;
}

void hide_native_map_if_shown(ui::Window& window, NativeMapSlot slot) {
    platform::MapView* view = platform::installed_native_map_view();
    if (view != nullptr && view->is_shown(window, slot)) view->hide(window, slot);
}

}  // namespace

bool native_preview_wanted(const DesktopHome& home) {
    // A ready source on one of the three preview pages is needed; the Analysis tab has its own
    // rule in `tools_native_preview_holds`.
    return is_preview_page(home.active_tab) && home.preview_source.ready() != nullptr;
}

bool native_preview_covered(const DesktopHome& home) {
    // The update panel is left out on purpose of this list: a cover suspends the player and keeps
    // its frame, while the panel hides it altogether.
    return home.larger_preview_modal_open || home.details_modal_open || home.map_modal_open ||
           home.scan.scan_overlay_state == ScanOverlayState::Expanded || home.reanalyze_modal_open ||
           !home.open_popovers.empty();
}

bool update_panel_showing(const DesktopHome& home) {
    return home.updates.show_update_details && newer_update_known(home);
}

bool native_preview_may_show(const DesktopHome& home) {
    return native_preview_wanted(home) && !native_preview_covered(home) && !update_panel_showing(home);
}

bool tools_native_preview_holds(const DesktopHome& home) {
    return home.active_tab == HomeTab::Analysis && tools_preview_source(home.tools).has_value();
}

bool native_preview_plays_on_screen(const DesktopHome& home, const ui::Window& window) {
    // Either holder of the player is enough, the preview pages or the tools on the Analysis tab. A
    // paused player has rate 0 and does not count.
    if (!native_preview_may_show(home) && !tools_native_preview_holds(home)) return false;
    const PreviewHost* host = platform::native_preview_host(window);
    return host != nullptr && host->player && host->player->has_source() && host->player->rate() > 0;
}

// The `desktop::` prefix reaches the free function; the bare name would find this member instead.
bool DesktopHome::native_preview_may_show(const ui::Window&) const { return desktop::native_preview_may_show(*this); }

float clamp_preview_volume(float volume) {
    // Checked before clamping because NaN fails both comparisons in `clamp` and would pass
    // through. Any non-finite reading becomes full volume.
    if (!std::isfinite(volume)) return 1.0f;
    return std::clamp(volume, 0.0f, 1.0f);
}

// Reads ids of the form "cluster:x:0,4,9", where the middle part is not examined. With 5 markers
// that gives 0 and 4: an index past the end is dropped, while an item that is no number, even an
// empty one, rejects the whole id. Order and duplicates are kept.
std::optional<std::vector<std::size_t>> parse_cluster_pin_indices(std::string_view id, std::size_t marker_count) {
    const std::size_t first = id.find(':');
    if (first == std::string_view::npos || id.substr(0, first) != "cluster") return std::nullopt;
    const std::size_t second = id.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view list = id.substr(second + 1);

    std::vector<std::size_t> indices;
    while (true) {
        const std::size_t comma = list.find(',');
        // When no comma is left, `substr` with npos takes the rest, so the last item goes through
        // the same parse.
        const auto index = parse_marker_index(list.substr(0, comma));
        if (!index) return std::nullopt;
        if (*index < marker_count) indices.push_back(*index);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (indices.empty()) return std::nullopt;
    return indices;
}

std::optional<MapPositionFilter> map_area_filter_for_markers(std::span<const EffectiveVideoLocation> markers,
                                                             std::span<const std::size_t> indices) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starting from opposite infinities lets the first usable marker set all four sides. `any`
    // records that one was found, as the infinities must not reach the filter.
    double min_lat = inf, max_lat = -inf, min_lon = inf, max_lon = -inf;
    bool any = false;
    for (const std::size_t index : indices) {
        if (index >= markers.size()) continue;
        const EffectiveVideoLocation& marker = markers[index];
        if (!std::isfinite(marker.latitude) || !std::isfinite(marker.longitude)) continue;
        min_lat = std::min(min_lat, marker.latitude);
        max_lat = std::max(max_lat, marker.latitude);
        min_lon = std::min(min_lon, marker.longitude);
        max_lon = std::max(max_lon, marker.longitude);
        any = true;
    }
    if (!any) return std::nullopt;
    // Each axis is settled by itself: markers at latitudes 10 and 12 that share longitude 20 keep
    // 10 to 12 and are widened in longitude alone.
    settle_span(min_lat, max_lat, -90.0, 90.0);
    settle_span(min_lon, max_lon, -180.0, 180.0);

    MapPositionFilter filter{min_lat, max_lat, min_lon, max_lon, {}};
    // With a single index, getting this far proves that it was in range, so reading its marker
    // needs no further check. A blank place label falls back to the count text.
    if (indices.size() == 1) {
        const auto& label = markers[indices.front()].place_label;
        filter.label = label && !trim(*label).empty() ? *label : std::string("1 map video");
    } else {
        filter.label = std::to_string(indices.size()) + " map videos";
    }
    return filter;
}

std::optional<MapPositionFilter> map_area_filter_for_pin(std::string_view id,
                                                         std::span<const EffectiveVideoLocation> markers) {
    auto indices = parse_cluster_pin_indices(id, markers.size());
    if (!indices) return std::nullopt;
    return map_area_filter_for_markers(markers, *indices);
}

void DesktopHome::coordinate_native_views_before_layout(ui::Window& window, ui::Context<DesktopHome>& cx) {
    PreviewHost* host = platform::native_preview_host(window);
    // A tab change hides the player even when the new tab also shows a preview. The flag is
    // cleared without a host too, so it does not linger until one appears.
    if (tab_changed) {
        if (host != nullptr) platform::hide_native_preview(*host);
        tab_changed = false;
    }
    const ui::Clock::time_point now = cx.app().now();
    // Looked up after the hide above, so a source dropped there is not taken for a live one. Later
    // code can rely on a non-null `player` having a source and a non-null `host`.
    PreviewPlayer* player = host != nullptr && host->player && host->player->has_source() ? host->player.get() : nullptr;
    const bool wanted = native_preview_wanted(*this);

    // The player's own volume control writes through to the setting; a drag saves the file at
    // most every 500 ms, and the last value is saved once the interval has passed.
    if (player != nullptr && desktop::native_preview_may_show(*this)) {
        const float volume = clamp_preview_volume(player->volume());
        // The tolerance keeps tiny differences between the player's value and the stored one from
        // queuing a save on each pass.
        if (std::abs(volume - settings.video_preview_volume) > kPreviewVolumeEpsilon) {
            settings.video_preview_volume = volume;
            preview.preview_volume_save_pending = true;
        }
    }
    // Stands outside the visibility test so a pending value is still saved once the preview is
    // covered. With changes at 0, 100 and 300 ms, the first is saved at once and the last on the
    // first pass at 500 ms or later.
    if (preview.preview_volume_save_pending &&
        (!preview.preview_volume_saved_at || now - *preview.preview_volume_saved_at >= kPreviewVolumeSaveInterval)) {
        save_desktop_settings();
        preview.preview_volume_saved_at = now;
        preview.preview_volume_save_pending = false;
    }

    // A source the player could not open: the file counts as unreachable. Only the player's
    // reading for the verified source itself counts.
    if (wanted && player != nullptr && player->load_status() == platform::PreviewLoadStatus::Failed) {
        const PreviewSource& ready = *preview_source.ready();
        // The player may still hold the previous source, whose failure must not be blamed on the
        // file now selected.
        if (host->source_key == native_preview_source_key(ready.path, ready.start_seconds)) {
            std::optional<std::string> detail = player->load_error();
            if (detail && trim(*detail).empty()) detail.reset();
            // Copied because `ready` refers into `preview_source`, which is replaced a few lines
            // down.
            const std::string path = ready.path;
            source_unavailable_message(*this, path, resolve_native_preview_error(detail), kUnplayableSourceHint);
            library_source_error = std::string(kVideoSourceUnavailable);
            // Dropping the source is why the recheck below asks `native_preview_wanted` again
            // rather than using `wanted`, which was computed before this.
            preview_source = PreviewSourceState{};
        }
    }

    // The verified file is checked again now and then, so a share that went away shows.
    if (native_preview_wanted(*this) && !offline_mode && !source_check.source_check_receiver) {
        const PreviewSource& ready = *preview_source.ready();
        // Both path and time must match, so a newly selected file is due at once while the same
        // file waits out the interval.
        const bool recent = preview.preview_source_check_path == ready.path && preview.preview_source_check_at &&
                            now - *preview.preview_source_check_at < kPreviewSourceRecheckInterval;
        if (!recent) {
            // Stamped before the check is started, so a pass that finds one already pending for
            // this path also waits a full interval before it tries again.
            preview.preview_source_check_path = ready.path;
            preview.preview_source_check_at = now;
            if (!source_check.source_check_pending_path ||
                *source_check.source_check_pending_path != trim(ready.path)) {
                // A notice of an earlier failed check stays until this check answers, so it does
                // not blink off for every recheck.
                const PreviewSource source = ready;
                auto notice = std::move(source_check.source_unavailable_notice);
                const bool expanded = source_check.source_error_details_expanded;
                auto error = std::move(library_source_error);
                start_source_check(*this, source.path, source.start_seconds, source.autoplay, true);
                // The old notice returns only while an answer is awaited. Without a receiver,
                // whatever `start_source_check` left in these fields stands.
                if (source_check.source_check_receiver) {
                    source_check.source_unavailable_notice = std::move(notice);
                    source_check.source_error_details_expanded = expanded;
                    library_source_error = std::move(error);
                }
            }
        }
    }

    // A map counts as moving both while a user's gesture settles and while a move asked for by the
    // program is still pending.
    const auto moving = [&window](NativeMapSlot slot) {
        return platform::is_user_region_change_settling(window, slot) ||
               platform::is_programmatic_region_change_pending(window, slot);
    };
    preview.map_in_motion = (active_tab == HomeTab::Map && moving(NativeMapSlot::Library)) ||
                            (map_modal_open && moving(NativeMapSlot::LocationEditor));
    if (active_tab != HomeTab::Map) {
        hide_native_map_if_shown(window, NativeMapSlot::Library);
    } else {
        // During a pending programmatic move the view can still report the old region, and copying
        // that would overwrite the centre and zoom it is heading for.
        if (!platform::is_programmatic_region_change_pending(window, NativeMapSlot::Library)) {
            if (auto region = platform::read_native_map_region(window, NativeMapSlot::Library)) {
                (void)copy_user_map_region(region->latitude, region->longitude, region->zoom,
                                           *library_map.library_map_painted, library_map.library_map_center,
                                           library_map.library_map_zoom, kLibraryMapMoveEpsilon);
            }
        }
        // Pins clicked on another page wait in the queue until the map shows again.
        bool applied = false;
        // Taking the selections empties the queue, so an id that yields no filter is dropped
        // rather than tried again. If several yield one, the last replaces the others.
        for (const std::string& id : platform::take_native_map_pin_selections()) {
            auto filter = map_area_filter_for_pin(id, library_map.map_locations);
            if (!filter) continue;
            // The filter is stored before it is committed, and the selection is settled last so
            // that it follows the newly filtered list.
            settings.map_position_filter = std::move(*filter);
            set_home_tab(HomeTab::Videos);
            commit_chart_filter_change(cx);
            ensure_video_selected(cx);
            applied = true;
        }
        if (applied) cx.notify();
    }
    // Independent of the tab: the editor's map has its own slot and may be open over any page.
    if (map_modal_open) {
        sync_map_from_native_view(location_editor, window);
    } else {
        hide_native_map_if_shown(window, NativeMapSlot::LocationEditor);
    }
}

void DesktopHome::coordinate_native_views_after_layout(ui::Window& window, ui::Context<DesktopHome>& cx) {
    PreviewHost* host = platform::native_preview_host(window);
    if (host == nullptr) return;
    const bool wanted = native_preview_wanted(*this);
    if (wanted && update_panel_showing(*this)) {
        // The panel is tested before the covers, so with both present the player is fully hidden
        // rather than suspended.
        if (!host_is_idle(*host)) platform::hide_native_preview(*host);
    } else if (wanted && native_preview_covered(*this)) {
        // Needs no idle test, as a repeated call on a suspended preview returns early.
        suspend_native_preview(*host);
    } else if (!desktop::native_preview_may_show(*this) && !tools_native_preview_holds(*this)) {
        // Reached when neither a preview page nor the tools can use the player. On the Analysis
        // tab with a tools source this branch is skipped and the player is left as it is; nothing
        // in this function shows it.
        if (!host_is_idle(*host)) platform::hide_native_preview(*host);
    }
    // A snapshot the player finished becomes the page's still.
    if (host->player && platform::apply_native_preview_updates(*host)) cx.notify();
}

}  // namespace orvane::desktop
