// Values that the refresh worker builds once and that are only read afterwards: the library
// rows, the filtered run keys, the event counts. The main view, the view snapshot and the
// worker that made them share one copy; handing one on copies a pointer, never an element.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

namespace orvane::desktop {

//! A shared, read-only T. An empty handle reads as a default T. `edit` gives this handle a
//! private copy to change (a copy only when another handle shares it), so what others hold
//! never changes under them.
template <class T>
class Shared {
public:
    Shared() = default;
    Shared(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT: a T reads as a Shared<T>
    template <class E>
    Shared(std::initializer_list<E> items) : value_(std::make_shared<T>(items)) {}

    [[nodiscard]] const T& get() const { return value_ ? *value_ : empty_value(); }
    [[nodiscard]] const T& operator*() const { return get(); }
    [[nodiscard]] const T* operator->() const { return &get(); }

    [[nodiscard]] auto begin() const { return get().begin(); }
    [[nodiscard]] auto end() const { return get().end(); }
    [[nodiscard]] std::size_t size() const { return get().size(); }
    [[nodiscard]] bool empty() const { return get().empty(); }
    [[nodiscard]] decltype(auto) front() const { return get().front(); }
    [[nodiscard]] decltype(auto) back() const { return get().back(); }
    [[nodiscard]] decltype(auto) data() const { return get().data(); }
    [[nodiscard]] decltype(auto) operator[](std::size_t i) const { return get()[i]; }
    [[nodiscard]] decltype(auto) at(std::size_t i) const { return get().at(i); }
    template <class K>
    [[nodiscard]] auto find(const K& key) const {
        return get().find(key);
    }

    //! This handle's own T to change; the other handles keep what they had.
    T& edit() {
        if (!value_) {
            value_ = std::make_shared<T>();
        } else if (value_.use_count() > 1) {
            value_ = std::make_shared<T>(*value_);
        }
        return *value_;
    }
    void clear() { value_.reset(); }
    //! True when both handles read the very same T (not merely an equal one).
    [[nodiscard]] bool same_as(const Shared& other) const { return value_ == other.value_; }

private:
    static const T& empty_value() {
        static const T empty{};
        return empty;
    }

    std::shared_ptr<T> value_;
};

}  // namespace orvane::desktop
