// The header row the Video Library's table, timeline and map pages share: the mode group,
// the Reanalyze and Add Videos buttons and the two panel toggles; and the kind badge title
// of empty states.
#pragma once

#include "desktop/home/home_tab.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

#include <string_view>

namespace orvane::desktop {

struct DesktopHome;

[[nodiscard]] ui::Element render_video_library_mode_bar(HomeTab active, bool list_collapsed, bool filters_collapsed,
                                                        const ui::WeakEntity<DesktopHome>& view);

// The bar's click handlers, each inside an update of the main view; each ends with a redraw.
void show_library_videos_mode(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_library_timeline_mode(DesktopHome& home, ui::Context<DesktopHome>& cx);
void show_library_map_mode(DesktopHome& home, ui::Context<DesktopHome>& cx);
void open_bulk_analyze_from_library(DesktopHome& home, ui::Context<DesktopHome>& cx);
void open_add_videos_overlay(DesktopHome& home, ui::Context<DesktopHome>& cx);
void toggle_video_list_panel(DesktopHome& home, ui::Context<DesktopHome>& cx);
void toggle_filters_panel(DesktopHome& home, ui::Context<DesktopHome>& cx);

//! "Video" for "▶", "Cut" for "✂", else the glyph itself.
[[nodiscard]] std::string_view kind_badge_caption(std::string_view glyph);
//! A pill naming the kind, then the title; the glyph itself is not drawn.
[[nodiscard]] ui::Element render_kind_badge_title(std::string_view glyph, std::string_view title);

}  // namespace orvane::desktop
