/*
 * Builds the option row that value editors share, by configuring a button and then fixing its
 * size.
 */
#include "desktop/home/render/metadata_editor.hpp"

namespace orvane::desktop {

ui::Element build_option_row_button(const ui::ElementId& id, std::string_view label,
                                    const widgets::ButtonColors& colors, bool disabled, ui::ClickFn on_press) {
    widgets::Button button(id);
    ui::Element row = std::move(button).label(label).custom(colors).disabled(disabled).on_click(std::move(on_press));
    // Without the shrink guard, a crowded column could squeeze rows below 32 px.
    row.w_full().h(ui::px(32)).flex_shrink_0();
    return row;
}

}  // namespace orvane::desktop
