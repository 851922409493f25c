// Actions: named commands dispatched by key bindings and menus to the handlers
// registered on elements (along the focus path) or on the application.
#pragma once

#include "util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {

class Action {
public:
    virtual ~Action() = default;
    //! Namespace and type joined by "::", e.g. "desktop_shell::RefreshData".
    [[nodiscard]] virtual std::string_view name() const = 0;
    [[nodiscard]] virtual bool partial_eq(const Action& other) const = 0;
    [[nodiscard]] virtual std::unique_ptr<Action> boxed_clone() const = 0;
};

//! An action without fields; `D::action_name` holds its qualified name.
template <class D>
class UnitAction : public Action {
public:
    [[nodiscard]] std::string_view name() const override { return D::action_name; }
    [[nodiscard]] bool partial_eq(const Action& other) const override {
        return dynamic_cast<const D*>(&other) != nullptr;
    }
    [[nodiscard]] std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<D>(); }
    //! Builds the action from a keymap value; the value is ignored.
    static std::unique_ptr<Action> build(const nlohmann::json&) { return std::make_unique<D>(); }
};

//! Declares a unit action `NAME` in the action namespace `NS`.
#define ORVANE_UI_ACTION(NS, NAME)                                                   \
    struct NAME final : ::orvane::ui::UnitAction<NAME> {                             \
        static constexpr std::string_view action_name = #NS "::" #NAME;              \
    }

struct ActionRegistration {
    std::string name;
    std::function<std::unique_ptr<Action>(const nlohmann::json&)> build;
    std::function<std::optional<std::string>()> json_schema;  // none for actions without fields
    std::vector<std::string> deprecated_aliases;
    std::optional<std::string> deprecation_message;
    std::optional<std::string> documentation;
};

//! Process-wide registry of action names.
class ActionRegistry {
public:
    static ActionRegistry& global();
    void add(ActionRegistration registration);
    template <class A>
    bool add() {
        add({std::string(A::action_name), &A::build, [] { return std::optional<std::string>(); }, {}, {}, {}});
        return true;
    }
    //! Builds the action called `name` from a keymap value.
    [[nodiscard]] Result<std::unique_ptr<Action>> build(std::string_view name, const nlohmann::json& value) const;
    [[nodiscard]] const ActionRegistration* find(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::vector<ActionRegistration> entries_;
};

}  // namespace orvane::ui
