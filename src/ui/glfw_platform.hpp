// The desktop platform: GLFW windows with OpenGL 3.3 core contexts (all sharing the
// first one's objects), input translated for ui::Window, and a loop that draws
// frames only on demand and otherwise sleeps in glfwWaitEventsTimeout.
#pragma once

#include "ui/app.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::ui {

class TextureUploader;

//! The raw offsets of one wheel event (notches; touchpads give fractions) over `window`
//! at `position`, with the modifiers held.
struct WheelOffsets {
    double x = 0;
    double y = 0;
};
using WheelHook = std::function<void(Window& window, Point position, WheelOffsets offsets, Modifiers modifiers)>;

class GlfwPlatform final : public PlatformHooks {
public:
    //! Initialises GLFW; the error names what failed (for example no display).
    [[nodiscard]] static Result<std::unique_ptr<GlfwPlatform>> create(App& app);
    ~GlfwPlatform() override;
    GlfwPlatform(const GlfwPlatform&) = delete;
    GlfwPlatform& operator=(const GlfwPlatform&) = delete;

    //! Calls `on_started` once, then runs the loop until quit or the last window closes.
    void run(const std::function<void(App&)>& on_started);
    //! Opens a window and its native window at once; the error says why it could not be
    //! created (the application window is closed again then).
    [[nodiscard]] Result<Window*> open_window(const WindowOptions& options, App::RootFn root);
    //! Uses the SVG document `svg` as the icon of every window: rendered at each size of
    //! svg_window_icon_sizes on a thread of its own and set on each window once it is; one that
    //! cannot be rendered leaves the icon as it was.
    void set_window_icon_svg(std::string svg);
    //! One turn of the loop: new windows get their native window, due work runs, windows
    //! that asked for a frame draw one, then it waits for input at most `max_wait`.
    void run_once(std::chrono::milliseconds max_wait);
    //! Asks the window system to give `window` this size (window units at the screen's scale);
    //! the next turns of the loop draw it at the new size.
    void resize_window(Window& window, Size size);
    //! Draws `window` now and returns its pixels as RGBA rows, top row first.
    [[nodiscard]] std::vector<uint8_t> capture(Window& window, int& width, int& height);
    //! Feeds `window` what the window system sends for a press of `keystroke` ("space",
    //! "shift-tab", "down", "cmd-a"), through the window's own key and character callbacks:
    //! the key, then for a key that types its character; "alt" is the Alt key pressed and
    //! released alone. False for a keystroke it cannot send.
    bool press_key(Window& window, std::string_view keystroke);
    //! Types `text` one character at a time as press_key does; a character that has no key of
    //! its own (other scripts) arrives as the character alone, as from an input method.
    void type_text(Window& window, std::string_view text);
    //! Sees every wheel event of every window before the window does; it cannot consume it.
    void set_wheel_hook(WheelHook hook) { wheel_hook_ = std::move(hook); }
    //! Position and size of the window's native window on the screen, in screen units.
    [[nodiscard]] std::optional<Bounds> native_window_bounds(const Window& window) const;
    //! Frames drawn for `window` by this platform.
    [[nodiscard]] uint64_t frames_drawn(const Window& window) const;
    [[nodiscard]] bool has_native_window(const Window& window) const;
    //! Uploads into the windows' shared GL objects; use it only while drawing a frame, when a
    //! window's context is current.
    [[nodiscard]] TextureUploader& texture_uploader();

    //! Work that needs a window's GL context, which is current while each runs: `before_draw`
    //! just before each frame of the window is built and drawn (with the framebuffer pixels
    //! per window unit), `before_destroy` just before its native window and context go away.
    struct ContextHooks {
        std::function<void(Window&, float scale)> before_draw;
        std::function<void(Window&)> before_destroy;
    };
    void add_context_hooks(ContextHooks hooks);

    struct IconImage {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;  //!< RGBA rows
    };
    //! The SVG document rendered at the sizes window managers draw (32, 64 and 128 pixels; a
    //! larger image is slow to hand to the window system); empty when it cannot be rendered.
    [[nodiscard]] static std::vector<IconImage> svg_window_icon_sizes(std::string_view svg);

    void wake() override;
    void quit() override;
    void minimize_window(Window& window) override;

private:
    struct Native;
    explicit GlfwPlatform(App& app);
    Result<void> sync_windows();
    void draw_native(Native& n);
    Native* native_of(const Window& window) const;

    void apply_icon(Native& n);
    //! Waits for the icon decoded on its thread, if one is.
    void take_decoded_icon();
    //! Waits for the text system loaded beside glfwInit and window creation.
    [[nodiscard]] bool fonts_loaded();
    void destroy_native(Native& n);

    App& app_;
    std::vector<std::unique_ptr<Native>> natives_;
    std::vector<ContextHooks> context_hooks_;
    // The interface fonts load while GLFW starts and the first window is made; the icon is
    // decoded while the window is made.
    std::thread fonts_loading_;
    std::thread icon_decoding_;
    std::vector<IconImage> decoded_icon_;
    std::vector<IconImage> icon_;
    bool quit_ = false;
    WheelHook wheel_hook_;
};

}  // namespace orvane::ui
