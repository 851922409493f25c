// Popovers anchored to an element, kept open by id in a set, closed by a click outside
// them and their anchor or by escape; and the dropdown built on them.
#pragma once

#include "ui/element.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {
class App;
class Window;
}  // namespace orvane::ui

namespace orvane::widgets {

//! The ids of the open popovers; several may be open at once. Owned by the view that draws them.
class PopoverSet {
public:
    [[nodiscard]] bool is_open(std::string_view id) const;
    void open(std::string_view id);
    void close(std::string_view id);
    void toggle(std::string_view id);
    void close_all() { open_.clear(); }
    [[nodiscard]] bool empty() const { return open_.empty(); }
    [[nodiscard]] const std::vector<std::string>& ids() const { return open_; }

    //! A key-down listener for the window's root: escape closes every open popover.
    [[nodiscard]] ui::KeyDownFn escape_listener();
    //! The option the arrow keys highlight in the open list `id`, or `fallback` when none is.
    [[nodiscard]] size_t highlighted(std::string_view id, size_t fallback) const;
    void set_highlighted(std::string_view id, size_t index);

private:
    std::vector<std::string> open_;
    std::vector<std::pair<std::string, size_t>> highlighted_;
};

enum class PopoverSide : uint8_t { Below, Above };

//! `anchor` with `content` floating next to it while `id` is open in `set`. The content gets the
//! element id `id` and the anchor's box the id "{id}-anchor". `set` must outlive the frame's tree.
//! The content opens on the other side of the anchor, or shifts, where the window ends.
[[nodiscard]] ui::Element popover(PopoverSet& set, std::string_view id, ui::Element anchor, ui::Element content,
                                  PopoverSide side = PopoverSide::Below);

//! The corner of a popover's content that is placed against its trigger: the top corners open
//! the content below the trigger, the bottom corners above it; left and right align the edges.
enum class PopoverAnchor : uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

//! Called with the state a popover asks for (open true or false), whenever it wants to change.
using OpenChangeFn = std::function<void(bool open, ui::Window& window, ui::App& app)>;

//! A popover whose open state is given by its caller on every frame or kept by the widget set
//! (in the window's element state under "{id}/open"). A press on the trigger asks to toggle it;
//! a press outside the content and the trigger, or escape inside the content, asks to close it.
//! With the focus on the trigger, enter and space ask to toggle it and the up and down keys to
//! open it, focusing its first (or last) option; inside the open content up and down move the
//! focus through its options. When it closes with the focus inside, the focus goes back to
//! where it was when it opened (the trigger). The content is built only while it is open. The
//! content gets the element id `id` and the trigger's box "{id}-anchor".
class Popover {
public:
    explicit Popover(std::string_view id) : id_(id) {}
    //! The open state, or nullopt for the widget set to keep it.
    Popover&& open(std::optional<bool> flag) && {
        open_ = flag;
        return std::move(*this);
    }
    Popover&& on_open_change(OpenChangeFn fn) && {
        on_open_change_ = std::move(fn);
        return std::move(*this);
    }
    Popover&& anchor(PopoverAnchor corner) && {
        anchor_ = corner;
        return std::move(*this);
    }
    Popover&& trigger(ui::Element e) && {
        trigger_ = std::move(e);
        return std::move(*this);
    }
    Popover&& content(std::function<ui::Element(ui::Window&, ui::App&)> fn) && {
        content_ = std::move(fn);
        return std::move(*this);
    }
    [[nodiscard]] ui::Element render(ui::Window& window, ui::App& app) &&;

private:
    std::string id_;
    std::optional<bool> open_;
    OpenChangeFn on_open_change_;
    PopoverAnchor anchor_ = PopoverAnchor::TopLeft;
    ui::Element trigger_;
    std::function<ui::Element(ui::Window&, ui::App&)> content_;
};

//! The look of a dropdown's trigger: an outline button (compact or not) with `label` at its left,
//! cut with an ellipsis when the button is narrow, and a chevron at its right.
[[nodiscard]] ui::Element dropdown_button(std::string_view id, std::string_view label, bool compact = false);
//! The look of one option of a dropdown's list: a ghost button with its label at the left,
//! marked while `selected`.
[[nodiscard]] ui::Element dropdown_option(std::string_view id, std::string_view label, bool selected,
                                          ui::ClickFn on_click, bool compact = false);

//! A button showing the selected option and a chevron that opens a list of the options; picking
//! one closes the list. Option rows get the ids "{id}-option#{index}". With the focus on the
//! button, the up and down keys open the list and move its highlight, enter and space pick the
//! highlighted option, escape closes the list.
[[nodiscard]] ui::Element dropdown(PopoverSet& set, std::string_view id, const std::vector<std::string>& options,
                                   size_t selected, std::function<void(size_t)> on_select);

}  // namespace orvane::widgets
