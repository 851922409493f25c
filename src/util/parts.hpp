// Work split into independent parts that run at once, each on a thread of its own.
#pragma once

#include <functional>
#include <span>

namespace orvane {

enum class PartsRun {
    AtOnce,           //!< each part on a thread of its own
    OneAfterAnother,  //!< every part on the calling thread, in order
};

//! Runs every part and returns once all of them have ended. A part whose
//! thread cannot be started runs on the calling thread once the others are
//! under way. An exception a part throws is rethrown here after the others ended.
void run_parts(std::span<const std::function<void()>> parts, PartsRun run = PartsRun::AtOnce);

}  // namespace orvane
