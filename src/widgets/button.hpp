// Buttons: default, primary, outline, ghost and custom-coloured, in normal or compact size,
// with a label, an icon or both, selectable and disableable. An enabled button is a stop of
// the tab order; enter and space click it while it has the focus.
#pragma once

#include "ui/element.hpp"

#include <string>
#include <string_view>

namespace orvane::widgets {

//! Colours of a custom-coloured button.
struct ButtonColors {
    ui::Hsla background;
    ui::Hsla foreground;
    ui::Hsla border;
    ui::Hsla hover;
    ui::Hsla active;
    bool shadow = false;
};

enum class ButtonVariant : uint8_t { Default, Primary, Outline, Ghost, Custom };

//! Colours of a variant under the default theme (Custom yields the default custom colours).
[[nodiscard]] ButtonColors button_variant_colors(ButtonVariant variant);
//! The starting point of a custom-coloured button: the default variant's colours, no shadow.
[[nodiscard]] ButtonColors default_custom_button_colors();

class Button {
public:
    explicit Button(std::string_view id) : id_(id) {}

    Button&& label(std::string_view text) && { label_ = text; return std::move(*this); }
    //! An icon from the asset source, by file name under "icons/" (for example "cloud.svg").
    Button&& icon(std::string_view name) && { icon_ = name; return std::move(*this); }
    Button&& primary() && { variant_ = ButtonVariant::Primary; return std::move(*this); }
    Button&& outline() && { variant_ = ButtonVariant::Outline; return std::move(*this); }
    Button&& ghost() && { variant_ = ButtonVariant::Ghost; return std::move(*this); }
    Button&& custom(const ButtonColors& colors) && {
        variant_ = ButtonVariant::Custom;
        colors_ = colors;
        return std::move(*this);
    }
    Button&& compact() && { compact_ = true; return std::move(*this); }
    Button&& selected(bool v = true) && { selected_ = v; return std::move(*this); }
    Button&& disabled(bool v = true) && { disabled_ = v; return std::move(*this); }
    Button&& tooltip(std::string_view text) && { tooltip_ = text; return std::move(*this); }
    Button&& on_click(ui::ClickFn fn) && { on_click_ = std::move(fn); return std::move(*this); }

    [[nodiscard]] ui::Element render() &&;
    operator ui::Element() && { return std::move(*this).render(); }  // NOLINT(google-explicit-constructor)

private:
    std::string id_;
    std::string label_;
    std::string icon_;
    std::string tooltip_;
    ButtonVariant variant_ = ButtonVariant::Default;
    ButtonColors colors_{};
    bool compact_ = false;
    bool selected_ = false;
    bool disabled_ = false;
    ui::ClickFn on_click_;
};

//! Square icon image "icons/{name}" of `size` px.
[[nodiscard]] ui::Element icon_image(std::string_view name, float size);

}  // namespace orvane::widgets
