/*
 * Runs the parts on threads or on the caller, collects what they throw and rethrows the failure
 * with the lowest index once all have ended.
 */
#include "util/parts.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane {

void run_parts(std::span<const std::function<void()>> parts, PartsRun run) {
    // One slot per part, so threads store failures without a lock.
    std::vector<std::exception_ptr> failures(parts.size());
    const auto run_part = [&](std::size_t i) {
        // An exception leaving a thread's function would terminate the program.
        try {
            parts[i]();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> here;
    if (run == PartsRun::AtOnce && parts.size() > 1) {
        threads.reserve(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            try {
                threads.emplace_back(run_part, i);
            } catch (const std::system_error&) {
                here.push_back(i);
            }
        }
    } else {
        for (std::size_t i = 0; i < parts.size(); ++i) here.push_back(i);
    }
    for (const std::size_t i : here) run_part(i);
    // Joining comes before the slots are read and before anything is rethrown.
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace orvane
