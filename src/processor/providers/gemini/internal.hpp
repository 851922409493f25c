// Helpers shared by the files of the Gemini client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "processor/providers/gemini.hpp"

namespace orvane::processor::providers::gemini::detail {

//! The key and client every public call starts with.
struct CallStart {
    std::string api_key;
    GeminiHttpClient client;
};

//! Stop check, key, client: the common start of every public call.
Result<CallStart> begin_call(const StopCheck& stop_check, std::uint64_t timeout_secs);

//! base URL + path + "?key=" + the percent-encoded key.
std::string api_url(const GeminiHttpClient& client, std::string_view path, std::string_view api_key);

//! A JSON value as compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump_json(const nlohmann::ordered_json& value);

//! The reply body as text (invalid UTF-8 replaced).
std::string body_text(const HttpResponse& response);

bool is_success(long status);

//! Sleeps `duration` in slices of at most 200 ms. With a stop check it is
//! consulted before every slice, and after the whole wait when `check_after`.
Status sleep_with_stop(Clock& clock, std::chrono::milliseconds duration, const StopCheck& stop_check,
                       bool check_after);

//! Sends `request` through `client` (and `budget` when given) with the stop check
//! watching the transfer; a transfer ended by a stop fails with the stop text.
Result<HttpResponse> send_stoppable(const GeminiHttpClient& client, HttpRequest request, const StopCheck& stop_check,
                                    RequestBudget* budget = nullptr);

}  // namespace orvane::processor::providers::gemini::detail
