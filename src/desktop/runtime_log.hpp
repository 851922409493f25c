// The desktop's writer of the runtime log: the same file, line format, lock and
// rotation as every other writer of the process.
#pragma once

#include <string>
#include <string_view>

namespace orvane::desktop {

//! Appends one line under `category`; failures are dropped, as is the line while no log
//! path is set.
void append_runtime_log(std::string_view category, std::string_view message);
void append_runtime_log(std::string_view category, std::string&& message);
inline void append_runtime_log(std::string_view category, const char* message) {
    append_runtime_log(category, std::string_view(message));
}

}  // namespace orvane::desktop
