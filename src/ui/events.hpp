// Input events delivered to element listeners, and keystrokes.
#pragma once

#include "ui/geometry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::ui {

enum class MouseButton : uint8_t { Left, Right, Middle };

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

//! A key with its modifiers, written like "cmd-r", "shift-tab" or "escape".
//! On Linux "cmd" means the Control key.
struct Keystroke {
    Modifiers modifiers;
    std::string key;  // lower case: "r", "escape", "enter", "space", "up", "f5", ...

    //! Parses "ctrl-shift-k"; nullopt for an empty key or an unknown modifier.
    [[nodiscard]] static std::optional<Keystroke> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

struct MouseDownEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
    int click_count = 1;  // 2 for the second press of a double click, and so on
};

struct MouseUpEvent {
    MouseButton button = MouseButton::Left;
    Point position;
    Modifiers modifiers;
};

struct MouseMoveEvent {
    Point position;
    std::optional<MouseButton> pressed_button;
    Modifiers modifiers;
};

struct ClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
};

struct DragEvent {
    Point start;     // pointer position at the press
    Point position;  // pointer position now
    [[nodiscard]] Point delta() const { return {position.x - start.x, position.y - start.y}; }
};

struct ScrollWheelEvent {
    Point position;
    Point delta;  // pixels; positive y scrolls the content up (towards its end)
    Modifiers modifiers;
    //! The same delta in lines when the device reports wheel steps, and the window's line
    //! height in pixels for converting it; none for pixel-precise devices.
    std::optional<Point> line_delta;
    float line_height = 0;
};

struct KeyDownEvent {
    Keystroke keystroke;
    std::string text;  // the characters typed, if any
    bool is_held = false;
};

}  // namespace orvane::ui
