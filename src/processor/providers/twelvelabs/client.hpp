// TwelveLabs transport: API key resolution, the clock behind waits and deadlines,
// one JSON request with retries, and the error texts drawn from failed replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "processor/provider_callbacks.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace orvane::processor::providers::twelvelabs {

using processor::RateLimitRetryCallback;
using processor::StopCheck;

inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.twelvelabs.io";
inline constexpr std::string_view kUploadsPath = "/v1.3/assets/multipart-uploads";
inline constexpr std::string_view kAssetsPath = "/v1.3/assets";
inline constexpr std::string_view kTasksPath = "/v1.3/analyze/tasks";
inline constexpr std::string_view kStopRequestedText = processor::kProviderStopMessage;
inline constexpr std::string_view kMissingApiKeyText =
    "Missing API key. Add a TwelveLabs key in Settings → Providers, or set TWELVELABS_API_KEY in environment or "
    ".env file.";



//! Where requests go and how time passes; the defaults talk to the public service.
struct ClientSettings {
    std::string api_base_url{kDefaultApiBaseUrl};
    orvane::Clock* clock = nullptr;  //!< real_clock() when null
};

//! What every request of one analysis shares.
struct Client {
    std::string api_base_url;  //!< scheme and host, no trailing "/"
    std::chrono::milliseconds request_timeout{0};
    orvane::Clock* clock = nullptr;
};

//! A client whose requests each end after `timeout_secs` seconds.
Client make_client(std::uint64_t timeout_secs, const ClientSettings& settings);

//! Replaces the process-wide key override; nullopt clears it.
void set_runtime_api_key_override(std::optional<std::string> key);

//! The trimmed override when it is not blank, else TWELVELABS_API_KEY from the
//! environment or the nearest .env file of the working folder and its parents.
Result<std::string> resolve_twelvelabs_api_key();

//! "TWELVELABS_API_KEY" when it holds a usable key in the environment or the .env values
//! loaded so far (no file is read); none otherwise.
[[nodiscard]] std::optional<std::string_view> environment_api_key_variable();

//! The status and body of the reply that ended a request without success.
struct RefusedReply {
    long status = 0;
    std::string body;
};

//! POST (or GET) `url` with the key, up to five attempts on transport errors, 429 and 5xx.
//! `body` is sent as JSON when not null. Returns the parsed reply of a 2xx status;
//! `refused`, when given, receives the reply that ended the request otherwise.
Result<nlohmann::json> send_provider_request(const Client& client, bool post, const std::string& url,
                                             std::string_view api_key, const nlohmann::ordered_json* body,
                                             std::string_view label, const RateLimitRetryCallback& on_rate_limit,
                                             const StopCheck& stop_check, RefusedReply* refused = nullptr);

//! "TwelveLabs API error <status> <reason>: <detail>".
std::string format_api_error(long status, std::string_view body);

//! The trimmed "message", "detail" or "error" text (or its nested "message") of a JSON error body.
std::optional<std::string> extract_error_message(std::string_view body);

//! Compact JSON text of a value.
std::string json_value_text(const nlohmann::json& value);

//! The wait before retry `attempt` (1 to 4) of a 429 or 5xx reply: a usable Retry-After
//! (a whole number from 1 up, capped at 30), else 2^attempt.
std::uint64_t retry_wait_seconds(const std::optional<std::string>& retry_after, unsigned attempt);

//! Empty when `value` can go into an HTTP header (no control byte but tab), else the reason.
std::optional<std::string> header_value_error(std::string_view value);

}  // namespace orvane::processor::providers::twelvelabs
