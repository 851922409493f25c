// Popovers anchored to an element, kept open by id in a set, closed by a click outside
// them and their anchor or by escape; and the dropdown built on them.
#pragma once

#include "ui/element.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

private:
    std::vector<std::string> open_;
};

enum class PopoverSide : uint8_t { Below, Above };

//! `anchor` with `content` floating next to it while `id` is open in `set`. The content gets the
//! element id `id` and the anchor's box the id "{id}-anchor". `set` must outlive the frame's tree.
[[nodiscard]] ui::Element popover(PopoverSet& set, std::string_view id, ui::Element anchor, ui::Element content,
                                  PopoverSide side = PopoverSide::Below);

//! A button showing the selected option that opens a list of the options; picking one
//! closes the list. Option rows get the ids "{id}-option#{index}".
[[nodiscard]] ui::Element dropdown(PopoverSet& set, std::string_view id, const std::vector<std::string>& options,
                                   size_t selected, std::function<void(size_t)> on_select);

}  // namespace orvane::widgets
