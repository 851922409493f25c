// Headless application for tests: the real App, Window, layout and paint (into an
// ImGui draw list without any GPU), driven by a manual clock and simulated input.
#pragma once

#include "ui/app.hpp"
#include "ui/window.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::ui {

class ManualTime final : public TimeSource {
public:
    [[nodiscard]] Clock::time_point now() const override { return now_; }
    void advance(Clock::duration d) { now_ += d; }

private:
    Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
};

//! How a test context runs background jobs: on worker threads, or only when the test says so.
enum class BackgroundJobs : std::uint8_t { Threads, Manual };

class TestAppContext {
public:
    explicit TestAppContext(Size window_size = {800, 600}, BackgroundJobs jobs = BackgroundJobs::Threads);
    ~TestAppContext();
    TestAppContext(const TestAppContext&) = delete;
    TestAppContext& operator=(const TestAppContext&) = delete;

    [[nodiscard]] App& app() { return *app_; }
    //! The queue of background jobs of a context built with `BackgroundJobs::Manual`, else null.
    [[nodiscard]] ManualExecutor* manual_jobs() { return manual_jobs_; }
    //! Runs the queued job at `index`, then delivers its result on the UI thread; false when
    //! there is no such job (or the jobs are not manual).
    bool run_job(size_t index = 0);
    Window& open_window(App::RootFn root);
    //! The same with `options` (their size replaced by the context's).
    Window& open_window(WindowOptions options, App::RootFn root);
    template <class T>
    Window& open_window(const Entity<T>& view) {
        WindowOptions options;
        options.size = size_;
        window_ = &app_->open_window(options, view);
        draw();
        return *window_;
    }
    [[nodiscard]] Window& window() { return *window_; }

    //! Runs due work, then draws a frame when the window asks for one (or always when `force`).
    void draw(bool force = true);
    //! Runs posted results and due tasks until nothing is left, waiting for background jobs.
    void run_until_parked();
    void advance_clock(Clock::duration d);
    [[nodiscard]] uint64_t frames_drawn() const { return window_ ? window_->frame_count() : 0; }

    [[nodiscard]] const Element* find(std::string_view id) const;
    //! The text of the element and its descendants; empty when the id is not drawn.
    [[nodiscard]] std::string text_of(std::string_view id) const;
    [[nodiscard]] Bounds bounds_of(std::string_view id) const;

    //! Presses and releases the left button at the centre of the element, then redraws.
    void click(std::string_view id);
    void click_at(Point p);
    void hover(std::string_view id);
    void mouse_move(Point p);
    void mouse_down(Point p, MouseButton b = MouseButton::Left);
    void mouse_up(Point p, MouseButton b = MouseButton::Left);
    void scroll(std::string_view id, Point delta);
    //! Presses a keystroke such as "escape" or "cmd-r", then redraws.
    void press(std::string_view keystroke);
    //! Types the characters one key at a time into the focused element.
    void type_text(std::string_view text);
    //! Colour (0xAABBGGRR) of the topmost untextured triangle painted over `p` in the last
    //! frame, or 0 when nothing covers it.
    [[nodiscard]] uint32_t painted_color_at(Point p) const;
    //! The box the last frame drew `texture` into; empty when it drew none.
    [[nodiscard]] Bounds painted_texture_bounds(uintptr_t texture) const;
    //! Colour of the first glyph painted inside `b` in the last frame, or 0 when none is.
    [[nodiscard]] uint32_t glyph_color_in(const Bounds& b) const;
    //! A glyph quad of the last frame: its box in window units and its texture coordinates.
    struct PaintedGlyph {
        Bounds quad;
        Bounds uv;
        Bounds clip;           // the clip rectangle it was drawn with
        uintptr_t texture = 0;  // its atlas page
        uint32_t color = 0;     // the vertex colour (0xAABBGGRR)
    };
    //! The glyph quads whose top left corner lies inside `b`, in paint order.
    [[nodiscard]] std::vector<PaintedGlyph> glyphs_in(const Bounds& b) const;
    //! A draw callback of the last frame (a clip mask's, for example): the function, its user
    //! data and the clip rectangle of the drawing that follows it.
    struct PaintedCallback {
        const void* fn = nullptr;
        intptr_t data = 0;
        Bounds next_clip;
    };
    [[nodiscard]] std::vector<PaintedCallback> painted_callbacks() const;

private:
    Point center_of(std::string_view id) const;
    Size size_;
    ManualTime* time_ = nullptr;
    ManualExecutor* manual_jobs_ = nullptr;
    std::unique_ptr<App> app_;
    Window* window_ = nullptr;
    void* imgui_ = nullptr;
};

}  // namespace orvane::ui
