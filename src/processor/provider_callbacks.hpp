// Callbacks shared by the provider clients and the pipeline that calls them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "util/clock.hpp"

namespace orvane::processor {

//! Returns true once a stop was requested; polled between steps. Empty: no stop check.
using StopCheck = std::function<bool()>;

//! Told the wait in whole seconds just before a rate-limited request is retried.
//! Empty: no callback.
using RateLimitRetryCallback = std::function<void(std::uint64_t seconds)>;

//! The error text of a provider call given up on a stop request.
inline constexpr const char* kProviderStopMessage = "Scan stop requested. Aborted active provider request.";

//! True when a check is given and reports a stop.
[[nodiscard]] bool stop_requested(const StopCheck& stop_check);

//! Sleeps `duration` in slices of at most 200 ms, consulting the check before each
//! slice; false as soon as it reports a stop. Without a check the whole wait is slept.
[[nodiscard]] bool wait_unless_stopped(Clock& clock, std::chrono::milliseconds duration, const StopCheck& stop_check);

}  // namespace orvane::processor
