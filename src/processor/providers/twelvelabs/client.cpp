/*
 * Carries one JSON request to the service and turns whatever comes back into a parsed value or an
 * error text. make_client fixes address, timeout and clock, resolve_twelvelabs_api_key supplies
 * the key, and send_provider_request sends, retries and waits with them. Failed replies go through
 * format_api_error, which draws on extract_error_message, and the key is redacted before the text
 * leaves. The only state kept here is the key override, guarded by its own mutex.
 */
#include "processor/providers/twelvelabs/client.hpp"

#include <limits>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "processor/providers/twelvelabs/wire.hpp"
#include "util/http_client.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::twelvelabs {
namespace {

using nlohmann::json;

// Counts the first try too, so there are at most four waits; without Retry-After they last 2, 4, 8
// and 16 seconds, 30 in all.
constexpr unsigned kMaxAttempts = 5;
constexpr std::uint64_t kMaxRetryAfterSeconds = 30;


std::mutex& override_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or write the slot only while holding override_mutex(). nullopt means that no override is
// set.
std::optional<std::string>& override_slot() {
    static std::optional<std::string> slot;
    return slot;
}

constexpr const char* kApiKeyVariable = "TWELVELABS_API_KEY";

//! The trimmed TWELVELABS_API_KEY when it is valid text and not blank.
std::optional<std::string> environment_key() {
    auto value = env_value(kApiKeyVariable);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    auto trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// An unlisted status gives an empty phrase, and format_api_error then prints the number alone, as
// in "TwelveLabs API error 418: ...".
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

bool is_retryable_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

// Accepts a whole number of seconds with an optional "+", so "+7" gives 7. The date form of the
// header, zero and a number too large for 64 bits all give nullopt, which makes the caller fall
// back to its own wait.
std::optional<std::uint64_t> parse_retry_after(std::string_view raw) {
    // Checked before trimming, because trimming could hide a control character at either end.
    for (unsigned char c : raw) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    std::string_view text = trim(raw);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: value * 10 + digit fits exactly when value is at
        // most (max - digit) / 10.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace


Client make_client(std::uint64_t timeout_secs, const ClientSettings& settings) {
    Client client;
    client.api_base_url = settings.api_base_url;
    while (client.api_base_url.ends_with('/')) client.api_base_url.pop_back();
    // The largest number of seconds that can still be multiplied by 1000 within a signed 64-bit
    // count; longer timeouts are cut to it.
    constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    client.request_timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min(timeout_secs, kMaxSeconds)) * 1000);
    // The client borrows the clock and does not own it, so the clock must outlive the client.
    client.clock = settings.clock ? settings.clock : orvane::real_clock().get();
    return client;
}

void set_runtime_api_key_override(std::optional<std::string> key) {
    std::lock_guard lock(override_mutex());
    override_slot() = std::move(key);
}

Result<std::string> resolve_twelvelabs_api_key() {
    {
        // The lock covers only the look at the override and is released before the .env search. A
        // blank override does not block the environment key.
        std::lock_guard lock(override_mutex());
        if (const auto& stored = override_slot()) {
            auto trimmed = trim(*stored);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    // Has to run before environment_key(), which itself reads no file.
    load_nearest_dotenv();
    if (auto key = environment_key()) return *key;
    return fail(std::string(kMissingApiKeyText));
}

std::optional<std::string_view> environment_api_key_variable() {
    // The view points to a string literal, so it stays valid for the whole run.
    if (environment_key()) return std::string_view(kApiKeyVariable);
    return std::nullopt;
}

// Rejects line breaks above all, since they would end the header early. Bytes from 0x80 up are let
// through.
std::optional<std::string> header_value_error(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return std::string("failed to parse header value");
    }
    return std::nullopt;
}

// Takes the server's wish first: "120" is capped to 30 and "7" stays 7. "0" is unusable, so
// attempt 3 would then wait 2^3 = 8 seconds.
std::uint64_t retry_wait_seconds(const std::optional<std::string>& retry_after, unsigned attempt) {
    if (retry_after) {
        if (auto seconds = parse_retry_after(*retry_after)) return std::min(*seconds, kMaxRetryAfterSeconds);
    }
    return std::uint64_t{1} << attempt;
}

// Each turn of the loop sends once and either returns or waits for the next turn. A 2xx reply, a
// status not worth retrying, a stop, the last attempt or a spent budget ends it.
Result<json> send_provider_request(const Client& client, bool post, const std::string& url, std::string_view api_key,
                                   const nlohmann::ordered_json* body, std::string_view label,
                                   const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check,
                                   RefusedReply* refused) {
    const std::string label_text(label);
    HttpRequest request;
    request.method = post ? "POST" : "GET";
    request.url = url;
    request.timeout = client.request_timeout;
    // Fails before anything is sent, as a new attempt could not mend a bad key.
    if (auto problem = header_value_error(api_key)) {
        // The key itself never goes into the text.
        return fail("Invalid TWELVELABS_API_KEY: " + *problem);
    }
    request.headers.push_back({"x-api-key", std::string(api_key)});
    request.headers.push_back({"Content-Type", "application/json"});
    // Serialised once and reused by every attempt. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    if (body) request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);

    // A server may quote the key back ("API key not valid: ..."): no text carries it.
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), api_key)); };
    // The transfer watches the stop check too, so that a hung request ends on a stop.
    request.stop_requested = stop_check;
    // Built outside the loop, so that all attempts draw on the same budget instead of each
    // starting afresh.
    RequestBudget budget(client.request_timeout);
    for (unsigned attempt = 1;; ++attempt) {
        if (stop_requested(stop_check)) return fail(std::string(kStopRequestedText));
        std::string error;
        std::uint64_t wait = 0;
        auto response = budget.send(request);
        // A transfer cut off by a stop comes back as a failure. Asking again here reports it as a
        // stop, not as a transport error to retry.
        if (!response && stop_requested(stop_check)) return fail(std::string(kStopRequestedText));
        if (!response) {
            error = "TwelveLabs " + label_text + " request failed: " + response.error();
            if (attempt >= kMaxAttempts || budget.spent()) return failure(error);
            wait = std::uint64_t{1} << attempt;
        } else if (response->status >= 200 && response->status <= 299) {
            auto parsed = parse_reply_json(response->body);
            // A 2xx reply that cannot be parsed is final: it is not retried, and `refused` stays
            // untouched.
            if (!parsed) {
                return failure("TwelveLabs " + label_text +
                               " response was not valid JSON: " + describe_non_json_reply(response->body));
            }
            return std::move(*parsed);
        } else {
            error = "TwelveLabs " + label_text + " failed: " + format_api_error(response->status, response->body);
            if (!is_retryable_status(response->status) || attempt >= kMaxAttempts || budget.spent()) {
                // Filled only when an HTTP status ends the request. The body is stored as
                // received, without redaction, so it is meant for inspection and not for display.
                if (refused) *refused = RefusedReply{response->status, response->body};
                return failure(error);
            }
            wait = retry_wait_seconds(response->header("Retry-After"), attempt);
        }
        // Called before every wait, after transport errors and 5xx replies as well as after 429.
        if (on_rate_limit) on_rate_limit(wait);
        // Waits on the client's clock, so a substituted clock controls the retries too. The stop
        // check can end the wait early.
        if (!wait_unless_stopped(*client.clock, std::chrono::seconds(wait), stop_check)) {
            return fail(std::string(kStopRequestedText));
        }
    }
}

std::string format_api_error(long status, std::string_view body) {
    std::string detail;
    if (auto message = extract_error_message(body)) {
        detail = std::move(*message);
    } else {
        // Without a usable message the whole trimmed body becomes the detail, whether it is JSON
        // or not.
        detail = std::string(trim(body));
        if (detail.empty()) detail = "empty error body";
    }
    std::string status_text = std::to_string(status);
    if (auto reason = reason_phrase(status); !reason.empty()) status_text += " " + std::string(reason);
    return "TwelveLabs API error " + status_text + ": " + detail;
}

std::optional<std::string> extract_error_message(std::string_view body) {
    auto parsed = parse_reply_json(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json value = without_duplicate_markers(*parsed);
    auto usable_text = [](const json& candidate) -> std::optional<std::string> {
        if (!candidate.is_string()) return std::nullopt;
        auto trimmed = trim(candidate.get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    };
    // The order of the keys decides, and an unusable value passes the turn to the next key:
    // {"message": "", "error": {"message": "bad"}} gives "bad". Nesting is followed one level deep
    // only.
    for (const char* key : {"message", "detail", "error"}) {
        auto it = value.find(key);
        if (it == value.end()) continue;
        if (auto text = usable_text(*it)) return text;
        if (it->is_object()) {
            auto nested = it->find("message");
            if (nested != it->end()) {
                if (auto text = usable_text(*nested)) return text;
            }
        }
    }
    return std::nullopt;
}

std::string json_value_text(const json& value) {
    // With the replace handler, invalid UTF-8 cannot make dump throw while an error text is being
    // built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvane::processor::providers::twelvelabs
