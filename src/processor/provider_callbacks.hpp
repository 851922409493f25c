// Callbacks shared by the provider clients and the pipeline that calls them.
#pragma once

#include <cstdint>
#include <functional>

namespace orvane::processor {

//! Returns true once a stop was requested; polled between steps. Empty: no stop check.
using StopCheck = std::function<bool()>;

//! Told the wait in whole seconds just before a rate-limited request is retried.
//! Empty: no callback.
using RateLimitRetryCallback = std::function<void(std::uint64_t seconds)>;

//! The error text of a provider call given up on a stop request.
inline constexpr const char* kProviderStopMessage = "Scan stop requested. Aborted active provider request.";

}  // namespace orvane::processor
