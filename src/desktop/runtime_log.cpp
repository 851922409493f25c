/*
 * Forwards lines to the process's log writer, copying a viewed message into a string and moving an
 * owned one.
 */
#include "desktop/runtime_log.hpp"

#include "processor/diagnostics.hpp"

namespace orvane::desktop {

void append_runtime_log(std::string_view category, std::string_view message) {
    processor::append_runtime_log_line(category, std::string(message));
}

void append_runtime_log(std::string_view category, std::string&& message) {
    processor::append_runtime_log_line(category, std::move(message));
}

}  // namespace orvane::desktop
