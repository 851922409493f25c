// Waiting for a headless window's background work before a benchmark measures it.
#pragma once

#include <chrono>
#include <thread>

#include "desktop/home/workers.hpp"
#include "ui/test_context.hpp"

namespace orvane::bench {

//! Draws and runs the context's tasks until the window asks for no frame (at most 10 s), so
//! the start-up loads have answered before a benchmark sets its own state.
inline void settle(ui::TestAppContext& t) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        t.run_until_parked();
        t.draw(false);
        t.run_until_parked();
        if (!t.window().needs_redraw() && desktop::worker_wakes_pending() == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
}

}  // namespace orvane::bench
