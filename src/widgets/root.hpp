// The root of a window: the page, a modal layer above it that takes every pointer
// event while a modal shows, and notifications in the top right corner above both.
#pragma once

#include "ui/app.hpp"
#include "ui/element.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::ui {
class Window;
}

namespace orvane::widgets {

enum class NotificationKind : uint8_t { Info, Success, Error };

struct Notification {
    uint64_t id = 0;  // given by Notifications::push
    std::string title;
    std::string detail;
    NotificationKind kind = NotificationKind::Info;
};

//! The notifications of one window; owned by the view that draws its root.
class Notifications {
public:
    Notifications() = default;
    Notifications(Notifications&&) noexcept = default;
    Notifications& operator=(Notifications&&) noexcept = default;
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    //! Shows `n` and returns its id; it goes away after `lifetime` (zero: only when dismissed).
    uint64_t push(ui::App& app, Notification n, ui::Clock::duration lifetime = std::chrono::seconds(5));
    void dismiss(uint64_t id);
    [[nodiscard]] std::vector<Notification> items() const;
    [[nodiscard]] bool empty() const { return state_->entries.empty(); }

private:
    struct Entry {
        Notification notification;
        ui::Task expiry;
    };
    // Shared with the expiry timers, so the list may move (with the view that owns it).
    struct State {
        std::vector<Entry> entries;
        uint64_t next_id = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

//! Builds the window's root element. Modals are drawn in the order they are added, the
//! last one on top; while any shows, the page hears no pointer event, and a modal that
//! appears takes the focus from the page.
class Root {
public:
    explicit Root(ui::Element page) : page_(std::move(page)) {}

    //! A modal with the element id `id` (its backdrop is "{id}-backdrop"). `on_dismiss` runs on
    //! escape and on a click on the backdrop; without it only the content can close the modal.
    Root& modal(std::string id, ui::Element content, std::function<void(ui::EventContext&)> on_dismiss = {}) &;
    Root&& modal(std::string id, ui::Element content, std::function<void(ui::EventContext&)> on_dismiss = {}) && {
        modal(std::move(id), std::move(content), std::move(on_dismiss));
        return std::move(*this);
    }
    Root&& notifications(Notifications& notifications) && {
        notifications_ = &notifications;
        return std::move(*this);
    }

    //! The root element, with the id "root". Notification cards get the ids "notification#{id}"
    //! and their close buttons "notification-close#{id}".
    [[nodiscard]] ui::Element render(ui::Window& window) &&;

private:
    struct ModalEntry {
        std::string id;
        ui::Element content;
        std::function<void(ui::EventContext&)> on_dismiss;
    };
    ui::Element page_;
    std::vector<ModalEntry> modals_;
    Notifications* notifications_ = nullptr;
};

}  // namespace orvane::widgets
