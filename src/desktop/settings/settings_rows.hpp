// The shapes every section of the Settings page is built from: the section stack of rows,
// a row's label and content column with its descriptions, the choice list of option
// buttons, the counter, the check toggle and the path row; and the label-pair key that
// numbers their element ids, so an id stays the same from frame to frame.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane::ui {
class Window;
}

namespace orvane::desktop {

struct DesktopHome;

//! A change of the main view, run inside its update.
using SettingsChange = std::function<void(DesktopHome&, ui::Context<DesktopHome>&)>;

//! A click that runs `change` inside an update of the view while it still exists.
[[nodiscard]] ui::ClickFn on_settings_click(ui::WeakEntity<DesktopHome> home, SettingsChange change);

//! SipHash-1-3 under a zero key of UTF-8(a), 0xFF, UTF-8(b), 0xFF.
[[nodiscard]] std::uint64_t settings_label_pair_key(std::string_view a, std::string_view b);

//! Vertical, full width, 0.5 rem between rows.
[[nodiscard]] ui::Element settings_section_stack();
//! The row label: 92 px, never shrinking, 0.25 rem above, 0.75 rem bold neutral 500.
[[nodiscard]] ui::Element settings_row_label(std::string_view text);
//! The same 128 px wide (the chart defaults' rows).
[[nodiscard]] ui::Element settings_row_label_wide(std::string_view text);
//! 0.75 rem, 17 px lines, neutral 500, wrapping between words.
[[nodiscard]] ui::Element settings_row_description(std::string_view text);
//! A row: `label`, then a content column holding `control` above the descriptions;
//! `gap_px` between label and column (20, or 24 beside a wide label).
[[nodiscard]] ui::Element settings_row(ui::Element label, ui::Element control,
                                       std::initializer_list<std::string_view> descriptions, float gap_px = 20);
//! A row whose label is a 92 px blank, so its content lines up with the labelled rows.
[[nodiscard]] ui::Element settings_unlabelled_row(ui::Element content);

//! A label and the path as selectable text in the text view `id`.
[[nodiscard]] ui::Element settings_path_row(std::string_view label, std::string path, std::string_view id,
                                            ui::Window& window, ui::App& app);

//! A wrapping row of option buttons.
[[nodiscard]] ui::Element settings_choice_list();
//! One option: id ("settings-choice", key of row label and option label), outlined, selected
//! as given, disabled (taking no clicks) when `locked`.
[[nodiscard]] ui::Element settings_choice_button(std::string_view row_label, std::string_view option_label,
                                                 bool selected, bool locked, ui::ClickFn on_click);

//! One option of a choice list: the label shown and the value it stands for.
template <class T>
struct SettingsOption {
    std::string_view label;
    T value;
};

//! The choice list of `row_label`: one button per option, the one equal to `current`
//! selected; a click runs `setter` with the option's value.
template <class T, std::size_t N>
[[nodiscard]] ui::Element settings_choice_row_list(const ui::WeakEntity<DesktopHome>& home, std::string_view row_label,
                                                   const std::array<SettingsOption<T>, N>& options, T current,
                                                   bool locked, void (*setter)(DesktopHome&, T, ui::Context<DesktopHome>&)) {
    ui::Element list = settings_choice_list();
    for (const SettingsOption<T>& option : options) {
        const T value = option.value;
        list.child(settings_choice_button(row_label, option.label, value == current, locked,
                                          on_settings_click(home, [setter, value](DesktopHome& h, ui::Context<DesktopHome>& cx) {
                                              setter(h, value, cx);
                                          })));
    }
    return list;
}

//! "-", the value box (at least 44 px, right-aligned), "+"; the buttons' ids are
//! ("settings-counter-dec"|"settings-counter-inc", key of the row label and "dec"|"inc").
struct SettingsCounter {
    std::string_view row_label;
    std::string value_text;
    bool dec_disabled = false;
    bool inc_disabled = false;
    ui::ClickFn on_dec;
    ui::ClickFn on_inc;
};
[[nodiscard]] ui::Element settings_counter(SettingsCounter counter);

//! The check box and `text`, the group's id the text itself. A press never reaches the
//! window's own handling. Locked: dimmed, and no click handler at all.
[[nodiscard]] ui::Element settings_check_toggle(std::string_view text, bool value, bool locked, ui::ClickFn on_click);

}  // namespace orvane::desktop
