/*
 * Talks to the Gemini HTTP API: finds a key, builds the URL, posts a JSON body and turns the reply
 * into text or an error message. A generating call runs from begin_call, which yields key and
 * client, into generate_content_with_retry, which sends through send_stoppable, sorts replies by
 * status and error body, and sleeps between attempts on the client's clock. Settings and key
 * override are process-wide, each behind its own mutex, and are copied out before use. A stop
 * request surfaces as kProviderStopMessage, which callers compare by text, so it must pass through
 * unchanged.
 */
#include "processor/providers/gemini.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "processor/diagnostics.hpp"
#include "processor/providers/gemini/internal.hpp"
#include "util/env.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;

// Outer bound of the retry loop. The two limits below must not exceed it, or the loop would end
// before the limit's own failure return is reached.
constexpr std::uint32_t kMaxGenerateAttempts = 12;
constexpr std::uint32_t kResourceExhaustedAttemptLimit = 12;
// Counts attempts, not waits: five attempts mean at most four back-offs.
constexpr std::uint32_t kRateLimitedAttemptLimit = 5;
constexpr std::uint64_t kResourceExhaustedCapSecs = 120;
constexpr std::uint64_t kRateLimitedCapSecs = 30;
constexpr const char* kMissingKeyMessage =
    "Missing API key. Add a Gemini key in Settings → Providers, or set GEMINI_API_KEY (preferred) or "
    "GOOGLE_API_KEY in environment or .env file.";

// Function-local statics are built on first use, and that construction is thread-safe, so these
// accessors also work when called during another file's static initialisation.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference; take settings_mutex before touching it and copy or move the value
// while the lock is held.
GeminiClientSettings& settings_slot() {
    static GeminiClientSettings settings;
    return settings;
}

std::mutex& override_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by override_mutex in the same way. An empty optional means no override was set.
std::optional<std::string>& override_slot() {
    static std::optional<std::string> slot;
    return slot;
}

// Unset, invalid UTF-8 and blank values all count as absent, which lets callers go on to the next
// variable. The result is a fresh string because the trimmed view points into the local raw value.
std::optional<std::string> key_from_env(const char* name) {
    auto raw = env_value(name);
    if (!raw) return std::nullopt;
    std::string_view value(*raw);
    if (!is_valid_utf8(value)) return std::nullopt;
    auto trimmed = trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Clamps instead of overflowing: 30 becomes 30000 ms, while a count whose product would not fit
// the signed millisecond type becomes that type's maximum.
std::chrono::milliseconds seconds_to_millis(std::uint64_t seconds) {
    constexpr auto max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    if (seconds > max_ms / 1000) return std::chrono::milliseconds(static_cast<std::int64_t>(max_ms));
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Walks candidates, content and parts, skipping each element of an unexpected shape instead of
// failing on it. An error arises when the body is not JSON or when no text was collected at all.
// Error texts carry the whole body, so the caller redacts the key before passing them on.
Result<std::string> extract_generated_text(const std::string& body) {
    ordered_json reply;
    try {
        reply = ordered_json::parse(body);
    } catch (const ordered_json::exception&) {
        return fail("Invalid JSON from Gemini: " + describe_non_json_reply(body));
    }
    std::string text;
    if (reply.is_object()) {
        auto candidates = reply.find("candidates");
        if (candidates != reply.end() && candidates->is_array()) {
            for (const auto& candidate : *candidates) {
                if (!candidate.is_object()) continue;
                auto content = candidate.find("content");
                if (content == candidate.end() || !content->is_object()) continue;
                auto parts = content->find("parts");
                if (parts == content->end() || !parts->is_array()) continue;
                for (const auto& part : *parts) {
                    if (!part.is_object()) continue;
                    auto part_text = part.find("text");
                    if (part_text == part.end() || !part_text->is_string()) continue;
                    // The separator depends on the text gathered so far, not on the part index:
                    // "a" and "b" give "a\nb", and an empty first part adds no leading line feed.
                    // Parts of different candidates are joined the same way.
                    if (!text.empty()) text.push_back('\n');
                    text += part_text->get_ref<const std::string&>();
                }
            }
        }
    }
    if (!text.empty()) return text;
    // Reached with no text in hand, so feedback that accompanies usable text does not turn a good
    // reply into an error.
    if (reply.is_object() && reply.contains("promptFeedback")) {
        std::string reason = "Gemini blocked request before generating candidates";
        const auto& feedback = reply["promptFeedback"];
        if (feedback.is_object()) {
            auto block = feedback.find("blockReason");
            if (block != feedback.end() && block->is_string())
                reason += " (block_reason=" + block->get<std::string>() + ")";
        }
        return fail(reason + ". Full response: " + body);
    }
    return fail("Gemini response contained no text candidates. Full response: " + body);
}

namespace detail {

// The order matters: a stop already requested ends the call before any key lookup or .env loading,
// and a missing key is reported before a client is built.
Result<CallStart> begin_call(const StopCheck& stop_check, std::uint64_t timeout_secs) {
    if (stop_check && stop_check()) return fail(kProviderStopMessage);
    auto key = resolve_gemini_api_key();
    if (!key) return fail(key.error());
    auto client = GeminiHttpClient::create(timeout_secs);
    if (!client) return fail("Failed to create HTTP client: " + client.error());
    return CallStart{std::move(*key), std::move(*client)};
}

// Relies on the base URL having no trailing slash, which create ensures, and on the path starting
// with one. The key is encoded so that a character such as "&" cannot end the query parameter
// early.
std::string api_url(const GeminiHttpClient& client, std::string_view path, std::string_view api_key) {
    std::string url = client.api_base_url();
    url += path;
    url += "?key=";
    url += url_encode(api_key);
    return url;
}

// The default error handler would throw on invalid UTF-8, for instance in a prompt; replace keeps
// serialising. An indent of -1 puts everything on one line.
std::string dump_json(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string body_text(const HttpResponse& response) {
    if (is_valid_utf8(response.body)) return response.body;
    return utf8_lossy(response.body);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Both ways of stopping yield the same stop text. With check_after set, a stop that arrives during
// the last slice is reported here; without it, the caller has to check again before its next step.
Status sleep_with_stop(Clock& clock, std::chrono::milliseconds duration, const StopCheck& stop_check,
                       bool check_after) {
    if (!wait_unless_stopped(clock, duration, stop_check)) return fail(kProviderStopMessage);
    if (check_after && stop_requested(stop_check)) return fail(kProviderStopMessage);
    return {};
}

// Takes the request by value, so a retry loop can pass the same request again with headers and
// body intact.
Result<HttpResponse> send_stoppable(const GeminiHttpClient& client, HttpRequest request, const StopCheck& stop_check,
                                    RequestBudget* budget) {
    // The transfer itself watches the check, so that a hung request ends on a stop.
    request.stop_requested = stop_check;
    auto response = budget ? budget->send(std::move(request), [&](const HttpRequest& r) { return client.send(r); })
                           : client.send(request);
    // A cancelled transfer comes back as an ordinary transport error. Asking the check again
    // translates it into the stop text, which the retry loops recognise. A response that did
    // arrive is returned even if a stop is pending.
    if (!response && stop_requested(stop_check)) return fail(kProviderStopMessage);
    return response;
}

}  // namespace detail

// A null clock is replaced before storing, since GeminiHttpClient::clock dereferences its pointer
// without a check.
void set_gemini_client_settings(GeminiClientSettings settings) {
    if (!settings.clock) settings.clock = real_clock();
    std::lock_guard lock(settings_mutex());
    settings_slot() = std::move(settings);
}

// Returns a copy, so a client built from it keeps its endpoint and clock when the settings change
// later.
GeminiClientSettings gemini_client_settings() {
    std::lock_guard lock(settings_mutex());
    return settings_slot();
}

Result<GeminiHttpClient> GeminiHttpClient::create(std::uint64_t timeout_secs) {
    return create(timeout_secs, gemini_client_settings());
}

Result<GeminiHttpClient> GeminiHttpClient::create(std::uint64_t timeout_secs, GeminiClientSettings settings) {
    std::string base = std::move(settings.api_base_url);
    if (!starts_with_ignore_case(base, "http://") && !starts_with_ignore_case(base, "https://"))
        return fail("the API base URL must start with http:// or https://");
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Settings passed directly to this overload have not been through set_gemini_client_settings,
    // so the null clock is handled here too.
    if (!settings.clock) settings.clock = real_clock();
    return GeminiHttpClient(std::move(base), seconds_to_millis(timeout_secs), std::move(settings.clock));
}

HttpRequest GeminiHttpClient::request(std::string method, std::string url) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = timeout_;
    return request;
}

Result<HttpResponse> GeminiHttpClient::send(const HttpRequest& request) const { return http_send(request); }

// Stores the key as given; trimming and the blank test happen on each read in
// resolve_gemini_api_key.
void set_runtime_api_key_override(std::optional<std::string> key) {
    std::lock_guard lock(override_mutex());
    override_slot() = std::move(key);
}

Result<std::string> resolve_gemini_api_key() {
    {
        // The inner scope releases the lock before the .env loading below, so other threads are
        // not held up by file access. The key is copied while the lock is still held.
        std::lock_guard lock(override_mutex());
        if (const auto& slot = override_slot()) {
            auto trimmed = trim(*slot);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    // Has to run before the lookups, which would otherwise miss keys defined in the .env file
    // alone.
    load_nearest_dotenv();
    if (auto key = key_from_env("GEMINI_API_KEY")) return *key;
    if (auto key = key_from_env("GOOGLE_API_KEY")) return *key;
    return fail(kMissingKeyMessage);
}

// Must keep the same variable order as resolve_gemini_api_key, or the reported name would not
// match the key in use. The returned view refers to a string literal and stays valid.
std::optional<std::string_view> environment_api_key_variable() {
    for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY"}) {
        if (key_from_env(name)) return std::string_view(name);
    }
    return std::nullopt;
}

// Each attempt either returns or sleeps. Success, a transport error, a status other than 429, a
// spending cap and a used-up limit all return; a remaining 429 waits and goes round again.
Result<std::string> generate_content_with_retry(const GeminiHttpClient& client, std::string_view api_key,
                                                std::string_view model, std::string body_json,
                                                const RateLimitRetryCallback& on_rate_limit,
                                                const StopCheck& stop_check) {
    // The request URL contains the key, and transport errors or echoed replies may repeat it, so
    // these texts are redacted before they leave.
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), api_key)); };
    const std::string path = "/v1beta/models/" + url_encode(model) + ":generateContent";
    HttpRequest request = client.request("POST", detail::api_url(client, path, api_key));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body_json);

    // One budget, created from the client's time-out, is shared by all attempts rather than
    // renewed for each.
    RequestBudget budget(request.timeout);
    for (std::uint32_t attempt = 1; attempt <= kMaxGenerateAttempts; ++attempt) {
        if (stop_requested(stop_check)) return fail(kProviderStopMessage);
        auto response = detail::send_stoppable(client, request, stop_check, &budget);
        if (!response && response.error() == kProviderStopMessage) return fail(kProviderStopMessage);
        if (!response) return failure("Gemini generateContent request failed: " + response.error());
        std::string body = detail::body_text(*response);
        if (detail::is_success(response->status)) {
            auto text = extract_generated_text(body);
            if (!text) return failure(text.error());
            return text;
        }
        const std::string status_failure =
            "Gemini generateContent failed (" + http_status_text(response->status) + "): " + body;
        if (response->status != 429) return failure(status_failure);
        // Tested ahead of the back-off because a spending cap also arrives as a 429, and waiting
        // up to two minutes would not lift it.
        if (is_spend_cap_error(body)) {
            auto message = gemini_error_message(body).value_or(std::string(trim(body)));
            return failure("Gemini monthly spending cap exceeded: " + message);
        }
        const bool exhausted = is_resource_exhausted_error(body);
        const std::uint32_t limit = exhausted ? kResourceExhaustedAttemptLimit : kRateLimitedAttemptLimit;
        // Tested before the wait, so the last permitted attempt fails at once with the server's
        // reply instead of sleeping first.
        if (attempt >= limit || budget.spent()) return failure(status_failure);
        // Without a header the wait doubles from two seconds. Plain rate limiting gives 2, 4, 8
        // and 16, then fails on attempt 5. Exhaustion gives 2, 4, 8, 16, 32, 64, then 120 from
        // attempt 7 on, where 128 is cut to the cap. A Retry-After of 7 replaces the computed
        // value.
        const std::uint64_t cap = exhausted ? kResourceExhaustedCapSecs : kRateLimitedCapSecs;
        // A Retry-After header is honoured up to the same cap, so that no reply can park a worker for hours.
        const std::uint64_t delay =
            std::min(retry_after_seconds(*response).value_or(std::uint64_t{1} << attempt), cap);
        if (on_rate_limit) on_rate_limit(delay);
        // With a callback the caller is already informed, so the console line is then printed only
        // under a debug flag.
        if (!on_rate_limit || env_flag_enabled("ORVANE_DEBUG_PROVIDER") || env_flag_enabled("ORVANE_DEBUG")) {
            std::fprintf(stderr, "Gemini generateContent %s (429). Backing off %llus (attempt %u/%u)...\n",
                         exhausted ? "RESOURCE_EXHAUSTED" : "rate-limited", static_cast<unsigned long long>(delay),
                         attempt, limit);
            std::fflush(stderr);
        }
        auto waited = detail::sleep_with_stop(client.clock(), seconds_to_millis(delay), stop_check, true);
        if (!waited) return fail(waited.error());
    }
    return fail("Gemini generateContent failed after retries.");
}

ordered_json build_generation_config(ordered_json schema) {
    ordered_json config = ordered_json::object();
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = std::move(schema);
    return config;
}

std::optional<std::string> gemini_error_message(std::string_view body) {
    // Parsing without exceptions yields a discarded value for bad input. That is not an object, so
    // HTML or an empty body returns nothing.
    ordered_json parsed = ordered_json::parse(body, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto error = parsed.find("error");
    if (error == parsed.end() || !error->is_object()) return std::nullopt;
    auto message = error->find("message");
    if (message == error->end() || !message->is_string()) return std::nullopt;
    auto trimmed = trim(message->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Accepts " 30 " and "+30" as 30. A lone "+", a sign followed by a space, a fraction or a date
// returns nothing, and the caller falls back to doubling.
std::optional<std::uint64_t> retry_after_seconds(const HttpResponse& response) {
    auto value = response.header("Retry-After");
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
    }
    std::string_view text = trim(*value);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would silently wrap to a small
        // delay. At 1844674407370955161 a next digit of 5 still fits exactly, while 6 is refused.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

// Searches the error message when there is one, so the phrase elsewhere in such a body does not
// count; otherwise the raw body is searched.
bool is_spend_cap_error(std::string_view body) {
    auto message = gemini_error_message(body);
    return to_ascii_lower(message ? std::string_view(*message) : body).find("spend cap") != std::string::npos;
}

// Unlike the spending cap test, this looks at the whole body, since the upper-case form is a
// status value outside the message. The form with a space matches in any case.
bool is_resource_exhausted_error(std::string_view body) {
    return body.find("RESOURCE_EXHAUSTED") != std::string_view::npos ||
           to_ascii_lower(body).find("resource exhausted") != std::string::npos;
}

}  // namespace orvane::processor::providers::gemini
