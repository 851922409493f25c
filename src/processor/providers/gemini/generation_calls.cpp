// The small generating calls: a prompt alone, with one image, or with several.
#include "processor/providers/gemini.hpp"

#include <nlohmann/json.hpp>

#include "processor/providers/gemini/internal.hpp"
#include "util/hash.hpp"

namespace orvane::processor::providers::gemini {
namespace {

using nlohmann::ordered_json;

// Indexing a missing key creates it, so "inline_data" comes into being with the first assignment.
ordered_json inline_image_part(const std::string& mime_type, const std::string& bytes) {
    ordered_json part = ordered_json::object();
    part["inline_data"]["mime_type"] = mime_type;
    part["inline_data"]["data"] = base64_encode(bytes);
    return part;
}

// Produces {"contents": [{"parts": [text, image, image...]}]}. The prompt comes first and the
// images keep their list order, so a prompt may refer to them by position. The image pointers must
// not be null.
std::string generation_body(const std::string& prompt, const std::string& mime_type,
                            const std::vector<const std::string*>& images, const GeminiResponseSchema& schema) {
    ordered_json parts = ordered_json::array();
    parts.push_back(ordered_json{{"text", prompt}});
    for (const std::string* image : images) parts.push_back(inline_image_part(mime_type, *image));
    ordered_json body = ordered_json::object();
    body["contents"] = ordered_json::array({ordered_json{{"parts", std::move(parts)}}});
    // A null schema leaves out "generationConfig", and with it the JSON output type, so the model
    // answers in plain text.
    if (schema) body["generationConfig"] = build_generation_config(*schema);
    return detail::dump_json(body);
}

// The common path of the three public calls. The body is built after begin_call succeeds, so a
// stop or a missing key costs no base64 encoding.
Result<std::string> generate(const std::string& model, const std::string& prompt, std::uint64_t timeout_secs,
                             const GeminiResponseSchema& schema, const std::string& mime_type,
                             const std::vector<const std::string*>& images, const RateLimitRetryCallback& on_rate_limit,
                             const StopCheck& stop_check) {
    auto call = detail::begin_call(stop_check, timeout_secs);
    if (!call) return fail(call.error());
    return generate_content_with_retry(call->client, call->api_key, model,
                                       generation_body(prompt, mime_type, images, schema), on_rate_limit, stop_check);
}

}  // namespace

Result<std::string> analyze_text(const GeminiTextRequest& request) {
    // With no images the MIME type is not read, so an empty one does no harm.
    return generate(request.model, request.prompt, request.timeout_secs, request.response_schema, "", {},
                    request.on_rate_limit, request.stop_check);
}

Result<std::string> analyze_image(const GeminiImageRequest& request) {
    // Passes the address of the caller's bytes; this is valid because generate blocks until the
    // call is over.
    return generate(request.model, request.prompt, request.timeout_secs, request.response_schema, request.mime_type,
                    {&request.image_bytes}, request.on_rate_limit, request.stop_check);
}

Result<std::string> analyze_images(const std::string& model, const std::string& prompt, std::uint64_t timeout_secs,
                                   const GeminiResponseSchema& response_schema, const std::string& mime_type,
                                   const std::vector<std::string>& images, const RateLimitRetryCallback& on_rate_limit,
                                   const StopCheck& stop_check) {
    // Pointers spare a copy of every image. They refer to elements of the caller's vector, which
    // must stay unchanged until this returns. An empty list sends the prompt alone.
    std::vector<const std::string*> pointers;
    pointers.reserve(images.size());
    for (const auto& image : images) pointers.push_back(&image);
    return generate(model, prompt, timeout_secs, response_schema, mime_type, pointers, on_rate_limit, stop_check);
}

}  // namespace orvane::processor::providers::gemini
