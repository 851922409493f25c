// The image embedding call with its own 429 back-off.
#include "processor/providers/gemini.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "processor/providers/gemini/internal.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;

// Serves both as the loop bound and as the attempt limit for exhausted quota, while plain rate
// limiting stops earlier at the limit below.
constexpr std::uint32_t kMaxEmbedAttempts = 12;
constexpr std::uint32_t kEmbeddingRateLimitedAttemptLimit = 5;
constexpr std::uint64_t kEmbeddingResourceExhaustedCapSecs = 120;
constexpr std::uint64_t kEmbeddingRateLimitedCapSecs = 30;

// Builds {"content": {"parts": [{"inline_data": ...}]}}, with a single "content" object where the
// generating calls send a "contents" array. The image is base64 because JSON strings cannot carry
// raw bytes. An unset dimensionality leaves its key out altogether.
std::string embed_body(const GeminiEmbedRequest& request) {
    ordered_json part = ordered_json::object();
    part["inline_data"]["mime_type"] = request.mime_type;
    part["inline_data"]["data"] = base64_encode(request.image_bytes);
    ordered_json body = ordered_json::object();
    body["content"]["parts"] = ordered_json::array({std::move(part)});
    if (request.output_dimensionality) body["output_dimensionality"] = *request.output_dimensionality;
    return detail::dump_json(body);
}

//! "embedding"."values" when both are there, else "embeddings"[0]."values".
const ordered_json* find_values(const ordered_json& reply) {
    // The returned pointer refers into the reply, which must outlive it. The type of "values" is
    // not checked here, so a malformed "embedding"."values" is returned for parse_embedding to
    // reject and does not lead to trying "embeddings".
    if (!reply.is_object()) return nullptr;
    auto embedding = reply.find("embedding");
    if (embedding != reply.end() && embedding->is_object()) {
        auto values = embedding->find("values");
        if (values != embedding->end()) return &*values;
    }
    auto embeddings = reply.find("embeddings");
    if (embeddings == reply.end() || !embeddings->is_array() || embeddings->empty()) return nullptr;
    const auto& first = (*embeddings)[0];
    if (!first.is_object()) return nullptr;
    auto values = first.find("values");
    return values == first.end() ? nullptr : &*values;
}

}  // namespace

Result<std::vector<float>> parse_embedding(const std::string& body) {
    ordered_json reply;
    try {
        reply = ordered_json::parse(body);
    } catch (const ordered_json::exception&) {
        return fail("Invalid JSON from Gemini embedContent: " + describe_non_json_reply(body));
    }
    const ordered_json* values = find_values(reply);
    const std::string missing = "Gemini embedContent response had no embedding values: " + body;
    // An empty array counts as missing, so a successful result holds at least one value.
    if (!values || !values->is_array() || values->empty()) return fail(missing);
    std::vector<float> out;
    out.reserve(values->size());
    for (const auto& value : *values) {
        // One non-numeric entry fails the whole reply; skipping it would shift the later
        // dimensions and shorten the vector.
        if (!value.is_number()) return fail(missing);
        out.push_back(value.get<float>());
    }
    return out;
}

// Follows the same pattern as generate_content_with_retry: key and client first, then a loop in
// which only a 429 with attempts and budget left leads to another round.
Result<std::vector<float>> embed_image(const GeminiEmbedRequest& request) {
    auto call = detail::begin_call(request.stop_check, request.timeout_secs);
    if (!call) return fail(call.error());
    const auto& client = call->client;
    // Captures call by reference, so the key it redacts lives as long as this function's local
    // result.
    auto failure = [&](std::string text) { return fail(redact_secret(std::move(text), call->api_key)); };
    const std::string path = "/v1beta/models/" + url_encode(request.model) + ":embedContent";
    HttpRequest http = client.request("POST", detail::api_url(client, path, call->api_key));
    http.headers.push_back({"Content-Type", "application/json"});
    http.body = embed_body(request);

    // Shared by all attempts, so retries draw on one allowance instead of each starting afresh.
    RequestBudget budget(http.timeout);
    for (std::uint32_t attempt = 1; attempt <= kMaxEmbedAttempts; ++attempt) {
        if (stop_requested(request.stop_check)) return fail(kProviderStopMessage);
        auto response = detail::send_stoppable(client, http, request.stop_check, &budget);
        // The stop text is returned as it is, without the "request failed" prefix, so that callers
        // can still recognise it.
        if (!response && response.error() == kProviderStopMessage) return fail(kProviderStopMessage);
        if (!response) return failure("Gemini embedContent request failed: " + response.error());
        std::string body = detail::body_text(*response);
        if (detail::is_success(response->status)) {
            auto values = parse_embedding(body);
            if (!values) return failure(values.error());
            return values;
        }
        const std::string status_failure =
            "Gemini embedContent failed (" + http_status_text(response->status) + "): " + body;
        // Comes before the retry decision, as a reached spending cap would otherwise be treated as
        // ordinary rate limiting and retried.
        if (response->status == 429 && is_spend_cap_error(body)) {
            auto message = gemini_error_message(body).value_or(std::string(trim(body)));
            return failure("Gemini monthly spending cap exceeded: " + message);
        }
        if (response->status != 429) return failure(status_failure);
        const bool exhausted = is_resource_exhausted_error(body);
        // Exhausted quota may go on to attempt 12, other rate limiting ends at attempt 5, and a
        // spent budget ends either. Failing here keeps the server's reply in the message.
        if ((exhausted ? attempt == kMaxEmbedAttempts : attempt >= kEmbeddingRateLimitedAttemptLimit) || budget.spent())
            return failure(status_failure);
        // Without a header, attempt 3 waits 8 seconds. On attempt 7 the computed 128 becomes 120
        // for exhausted quota. A Retry-After of 90 stays 90 there but drops to 30 under plain rate
        // limiting.
        const std::uint64_t cap = exhausted ? kEmbeddingResourceExhaustedCapSecs : kEmbeddingRateLimitedCapSecs;
        // Capped like generateContent, and cut short by a stop like it.
        const std::uint64_t delay =
            std::min(retry_after_seconds(*response).value_or(std::uint64_t{1} << attempt), cap);
        // "Retry-After: 0" retries immediately, without entering the sleep.
        if (delay > 0) {
            // The cap keeps the product at 120000 ms or less, so it needs no overflow clamp. The
            // final false skips the check after the wait; the one at the top of the loop covers
            // that moment.
            if (auto waited = detail::sleep_with_stop(client.clock(), std::chrono::milliseconds(delay * 1000),
                                                      request.stop_check, false);
                !waited) {
                return fail(waited.error());
            }
        }
    }
    return fail("Gemini embedContent failed after retries.");
}

}  // namespace orvane::processor::providers::gemini
