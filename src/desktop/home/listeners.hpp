// Listeners the main view attaches to its window and to shared elements, and two small
// handlers of the Settings page and the drone names editor. Each listener holds a weak handle
// of the view and does nothing once the view is gone; key and mouse listeners see an event
// after the focused element had its turn.
#pragma once

#include "core/filter_canonicalization.hpp"
#include "desktop/home/home_tab.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;
struct HomeInputs;
struct HomeTextInput;

//! Which of the main view's inputs a listener works on.
using HomeInputMember = HomeTextInput HomeInputs::*;

//! Whether space would toggle the preview now (the conditions of on_space_key_down).
[[nodiscard]] bool space_toggles_preview(const DesktopHome& home, const ui::Window& window);

//! Space toggles the embedded preview's playback when no listed input has the focus, a preview
//! page shows a verified source and nothing covers it; the key is handled only when it toggled.
[[nodiscard]] ui::KeyDownFn on_space_key_down(ui::WeakEntity<DesktopHome> home);

//! For the box around an input: typed characters without Ctrl or Super and without control
//! characters go into the input at its selection, as typing there would.
[[nodiscard]] ui::KeyDownFn forward_typed_text_to_input(ui::WeakEntity<DesktopHome> home, HomeInputMember input);
//! For the same box: a press inside it gives the input the keyboard focus.
[[nodiscard]] ui::MouseDownFn focus_input_on_mouse_down(ui::WeakEntity<DesktopHome> home, HomeInputMember input);

//! A click that runs `change(view, cx)` on the view in one update.
template <class F>
[[nodiscard]] ui::ClickFn on_home_click(const ui::WeakEntity<DesktopHome>& home, F change) {
    return [home, change = std::move(change)](const ui::ClickEvent&, ui::EventContext& ecx) {
        home.update(ecx.app(), [&](DesktopHome& h, ui::Context<DesktopHome>& cx) { change(h, cx); });
    };
}
//! A tab-bar button's click: switches to `tab` and redraws.
[[nodiscard]] ui::ClickFn on_home_tab_click(ui::WeakEntity<DesktopHome> home, HomeTab tab);
//! A timeline row's click: replays the row's event.
[[nodiscard]] ui::ClickFn on_timeline_row_click(ui::WeakEntity<DesktopHome> home, std::size_t event_index);
//! The CheckForUpdates action: forgets the skipped release, checks now and redraws.
void on_check_for_updates(const ui::WeakEntity<DesktopHome>& home, ui::App& app);

//! The default tooltip showing `text`.
[[nodiscard]] ui::TooltipFn build_owned_text_tooltip(std::string text);

//! False for the group that `name_key` names or that holds one of `aliases` (normalised).
[[nodiscard]] bool keep_unlisted_drone_group(std::string_view name_key, const std::set<std::string>& aliases,
                                             const core::filter_canonicalization::CanonicalFilterGroup& group);

}  // namespace orvane::desktop
