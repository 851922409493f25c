/*
 * Keeps a list of timed notifications and assembles a window's element tree: the page, one
 * full-size backdrop per modal with its panel inside, then the stack of cards. Rendering moves the
 * page and the modal contents out, so a Root serves for one render. What has to last between
 * frames is the list of modal ids last shown and one focus handle, both in the window's element
 * state, and the notifications, held by their owner. The cards' close buttons keep a plain pointer
 * to that Notifications object, so it must stay at its address while a drawn tree can still
 * receive clicks.
 */
#include "widgets/root.hpp"

#include "ui/window.hpp"
#include "widgets/button.hpp"
#include "widgets/theme.hpp"

#include <algorithm>
#include <memory>

namespace orvane::widgets {

using namespace orvane::ui;

// Ids count up from 1 and replace whatever id the caller set. An id is not given again after its
// entry goes, so a removal by id cannot hit a newer notification.
uint64_t Notifications::push(App& app, Notification n, Clock::duration lifetime) {
    n.id = ++state_->next_id;
    const uint64_t id = n.id;
    Entry entry{std::move(n), Task()};
    // With a zero or negative lifetime the entry keeps its empty Task and stays until it is
    // dismissed.
    if (lifetime > Clock::duration::zero()) {
        // The task lives in the entry, so a dismissed entry (or a dropped list) cancels it.
        std::weak_ptr<State> weak = state_;
        // The callback finds the entry by id, not by position, since other entries may have been
        // erased meanwhile. The weak pointer keeps the timer from prolonging the life of the list.
        entry.expiry = app.timer(lifetime, [weak, id](App& a) {
            auto state = weak.lock();
            if (!state) return;
            std::erase_if(state->entries, [id](const Entry& e) { return e.notification.id == id; });
            a.refresh_windows();
        });
    }
    state_->entries.push_back(std::move(entry));
    app.refresh_windows();
    return id;
}

// Asks for no redraw, unlike push, so the caller has to refresh. An unknown id removes nothing.
void Notifications::dismiss(uint64_t id) {
    std::erase_if(state_->entries, [id](const Entry& e) { return e.notification.id == id; });
}

// Returns copies in the order of pushing, so the result stays valid when entries are erased later.
std::vector<Notification> Notifications::items() const {
    std::vector<Notification> out;
    out.reserve(state_->entries.size());
    for (const auto& e : state_->entries) out.push_back(e.notification);
    return out;
}

Root& Root::modal(std::string id, Element content, std::function<void(EventContext&)> on_dismiss) & {
    modals_.push_back({std::move(id), std::move(content), std::move(on_dismiss)});
    return *this;
}

namespace {

Element notification_card(const Notification& n, Notifications* list) {
    const Theme& theme = Theme::default_theme();
    // Info keeps the plain border colour. An error also colours its title, while a success colours
    // only the left edge.
    Hsla accent = theme.border;
    if (n.kind == NotificationKind::Success) accent = palette_color("green", 600);
    if (n.kind == NotificationKind::Error) accent = palette_color("red", 600);
    const uint64_t id = n.id;
    Element body = div().flex_col().flex_1().min_w(ui::px(0)).gap(ui::px(2));
    body.child(div().text_sm().font_semibold().text_color(n.kind == NotificationKind::Error ? accent : theme.foreground)
                   .child(n.title));
    if (!n.detail.empty()) body.child(div().text_xs().text_color(theme.muted_foreground).child(n.detail));
    return div()
        .id("notification", id)
        .flex_row()
        .items_start()
        .gap(ui::px(8))
        .w(ui::px(320))
        .p(ui::px(10))
        .rounded(ui::px(8))
        .border(1)
        .border_color(theme.border)
        .border_l(3)
        .border_l_color(accent)
        .bg(theme.popover_background)
        .shadow(BoxShadow{black().opacity(0.12f), {0, 4}, 12, 0})
        .occlude()
        .child(std::move(body))
        .child(Button(element_id("notification-close", id))
                   .icon("x.svg")
                   .ghost()
                   .compact()
                   .on_click([list, id](const ClickEvent&, EventContext& cx) {
                       list->dismiss(id);
                       cx.refresh();
                   }));
}

}  // namespace

Element Root::render(Window& window) && {
    // A modal that has just appeared takes the focus away from the page: its panel holds it,
    // so that escape and tab reach the modal however deep the root lies in the window's tree.
    auto& shown = window.element_state<std::vector<std::string>>("root/modals");
    // Compares ids with those of the previous render. Going from {a} to {a, b} counts as an
    // appearance and moves the focus; going back to {a} does not.
    std::vector<std::string> now;
    for (const auto& m : modals_) now.push_back(m.id);
    const bool appeared = std::any_of(now.begin(), now.end(), [&](const std::string& id) {
        return std::find(shown.begin(), shown.end(), id) == shown.end();
    });
    // One handle serves all modals and is given to the top panel only. It stays unset without
    // modals, which is harmless because `appeared` is then false.
    FocusHandle modal_focus;
    if (!modals_.empty()) {
        modal_focus = window.element_state<FocusHandle>("root/modal-focus", [&window] { return window.app().focus_handle(); });
    }
    if (appeared) window.focus(modal_focus);
    // Stored even when empty, so that a modal closed and later opened under the same id counts as
    // new again.
    shown = now;

    Element root = div();
    root.id("root").relative().size_full().flex().flex_col().child(std::move(page_));

    if (!modals_.empty()) {
        // Copied, not moved, because the loop below still moves the same callback into the top
        // modal's backdrop.
        auto top_dismiss = std::make_shared<std::function<void(EventContext&)>>(modals_.back().on_dismiss);
        root.on_key_down([top_dismiss](const KeyDownEvent& e, EventContext& cx) {
            if (e.keystroke.key != "escape" || e.keystroke.modifiers != Modifiers{}) return;
            // Stopped before the callback is tested, so escape goes no further even when the modal
            // cannot be dismissed by it.
            cx.stop_propagation();
            if (!*top_dismiss) return;
            (*top_dismiss)(cx);
            cx.refresh();
        });
    }
    const Theme& theme = Theme::default_theme();
    for (auto& m : modals_) {
        auto dismiss = std::make_shared<std::function<void(EventContext&)>>(std::move(m.on_dismiss));
        // Compared by address, so two modals with equal ids still yield a single top one.
        const bool top = &m == &modals_.back();
        Element panel = div();
        if (top) panel.track_focus(modal_focus);
        panel.id(m.id)
            .flex_col()
            .max_w(relative(0.9f))
            .max_h(relative(0.9f))
            .p(ui::px(16))
            .rounded(ui::px(10))
            .border(1)
            .border_color(theme.border)
            .bg(theme.popover_background)
            .text_color(theme.foreground)
            .shadow(BoxShadow{black().opacity(0.2f), {0, 8}, 24, 0})
            // A press on the panel itself is the panel's, never the backdrop's.
            .on_click([](const ClickEvent&, EventContext&) {})
            .child(std::move(m.content));
        root.child(div()
                       .id(m.id + "-backdrop")
                       .absolute()
                       .inset(ui::px(0))
                       .deferred()
                       .occlude()
                       .modal_layer()
                       .flex()
                       .items_center()
                       .justify_center()
                       .bg(black().opacity(0.35f))
                       .on_click([dismiss](const ClickEvent&, EventContext& cx) {
                           if (!*dismiss) return;
                           (*dismiss)(cx);
                           cx.refresh();
                       })
                       .child(std::move(panel)));
    }

    if (notifications_ != nullptr && !notifications_->empty()) {
        Element stack = div().id("notifications").absolute().top(ui::px(12)).right(ui::px(12)).deferred().flex_col()
                            .gap(ui::px(8));
        // The column follows the order of pushing, so the oldest card is at the top.
        for (const Notification& n : notifications_->items()) stack.child(notification_card(n, notifications_));
        root.child(std::move(stack));
    }
    return root;
}

}  // namespace orvane::widgets
