// Pieces of the metadata popovers' value editors that the add-event card shares.
#pragma once

#include "ui/element.hpp"
#include "widgets/button.hpp"

#include <string_view>

namespace orvane::desktop {

//! One option row of a value list: a full-width, 32 px high button of `colors` labelled `label`.
[[nodiscard]] ui::Element build_option_row_button(const ui::ElementId& id, std::string_view label,
                                                  const widgets::ButtonColors& colors, bool disabled,
                                                  ui::ClickFn on_press);

}  // namespace orvane::desktop
