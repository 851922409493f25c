// Gemini client: API key resolution, the generateContent call with its
// rate-limit back-off and reply text extraction, the video analysis call
// (inline or through the resumable file upload), the text and image calls and
// the image embedding call. Every call blocks on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "processor/provider_callbacks.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

namespace orvane::processor::providers::gemini {

inline constexpr const char* kDefaultGeminiApiBaseUrl = "https://generativelanguage.googleapis.com";

//! Process-wide settings of the client: the API endpoint (scheme and host,
//! optionally a port) and the clock every wait sleeps on.
struct GeminiClientSettings {
    std::string api_base_url = kDefaultGeminiApiBaseUrl;
    std::shared_ptr<Clock> clock = real_clock();
};

void set_gemini_client_settings(GeminiClientSettings settings);
[[nodiscard]] GeminiClientSettings gemini_client_settings();

//! The HTTP client of one public call: endpoint, clock and the total time-out
//! of every request the call sends (0 seconds: no limit).
class GeminiHttpClient {
public:
    //! A client on the current process-wide settings.
    static Result<GeminiHttpClient> create(std::uint64_t timeout_secs);
    //! Fails when the base URL is not an http:// or https:// URL.
    static Result<GeminiHttpClient> create(std::uint64_t timeout_secs, GeminiClientSettings settings);

    [[nodiscard]] const std::string& api_base_url() const { return base_url_; }
    [[nodiscard]] Clock& clock() const { return *clock_; }
    //! The time-out each request of the client carries.
    [[nodiscard]] std::chrono::milliseconds timeout() const { return timeout_; }
    //! The same client with requests that end after at most `seconds`.
    [[nodiscard]] GeminiHttpClient with_timeout(std::uint64_t seconds) const {
        const std::chrono::milliseconds cap{static_cast<std::int64_t>(seconds) * 1000};
        return GeminiHttpClient(base_url_, timeout_.count() > 0 ? std::min(timeout_, cap) : cap, clock_);
    }
    //! A request carrying the client's time-out; the URL is taken as given.
    [[nodiscard]] HttpRequest request(std::string method, std::string url) const;
    [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

private:
    GeminiHttpClient(std::string base_url, std::chrono::milliseconds timeout, std::shared_ptr<Clock> clock)
        : base_url_(std::move(base_url)), timeout_(timeout), clock_(std::move(clock)) {}
    std::string base_url_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<Clock> clock_;
};

//! Replaces the process-wide key override (the desktop settings' key); nullopt clears it.
//! A blank key counts as absent.
void set_runtime_api_key_override(std::optional<std::string> key);

//! The override, else GEMINI_API_KEY, else GOOGLE_API_KEY (after loading the
//! nearest ".env" of the working folder), each trimmed and not blank.
Result<std::string> resolve_gemini_api_key();

//! The variable a key would come from without the override: "GEMINI_API_KEY", else
//! "GOOGLE_API_KEY", whichever first holds a usable key in the environment or the .env
//! values loaded so far (no file is read); none when neither does.
[[nodiscard]] std::optional<std::string_view> environment_api_key_variable();

//! Sends `body_json` (a serialised JSON object) to generateContent of `model`,
//! retrying 429 replies with back-off; returns the reply's text parts.
Result<std::string> generate_content_with_retry(const GeminiHttpClient& client, std::string_view api_key,
                                                std::string_view model, std::string body_json,
                                                const RateLimitRetryCallback& on_rate_limit,
                                                const StopCheck& stop_check);

//! {"responseMimeType": "application/json", "responseSchema": schema}.
nlohmann::ordered_json build_generation_config(nlohmann::ordered_json schema);

//! The text parts of a generateContent reply joined by line feeds, or the
//! reason it holds none (a blocked prompt, a reply that is not JSON).
Result<std::string> extract_generated_text(const std::string& body);

//! The trimmed, non-empty "error"."message" of a JSON error body.
std::optional<std::string> gemini_error_message(std::string_view body);
//! A Retry-After header holding whole seconds ("+" allowed); nothing for dates or junk.
std::optional<std::uint64_t> retry_after_seconds(const HttpResponse& response);
bool is_spend_cap_error(std::string_view body);
bool is_resource_exhausted_error(std::string_view body);

//! The generationConfig of a structured video analysis; the same value on every call.
nlohmann::ordered_json build_video_response_schema();

//! An OBJECT schema whose (name, type) fields are all required and nullable, in
//! order; a "vtx_type" field is limited to the VTX type keys.
nlohmann::ordered_json build_nullable_fields_schema(std::span<const std::pair<const char*, const char*>> fields);

struct GeminiVideoRequest {
    std::filesystem::path input_path;
    std::string model;
    std::string prompt;
    std::uint64_t timeout_secs = 0;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_check;
    bool structured = false;
};

//! Files of at most this many bytes travel inline; larger ones are uploaded.
inline constexpr std::uint64_t kInlineVideoLimitBytes = 104'857'600;

//! The model's text for the video and prompt.
Result<std::string> analyze_video(const GeminiVideoRequest& request);

//! Polls the uploaded file until it is ACTIVE, then generates on it.
Result<std::string> wait_for_file_active(const GeminiHttpClient& client, std::string_view api_key,
                                         std::string_view file_name, std::string_view file_uri,
                                         std::string_view model, std::string_view prompt, bool structured,
                                         const RateLimitRetryCallback& on_rate_limit,
                                         const StopCheck& stop_check);

Status delete_uploaded_file(const GeminiHttpClient& client, std::string_view api_key, std::string_view file_name);

//! A response schema of a generating call; null: plain text output.
using GeminiResponseSchema = std::shared_ptr<const nlohmann::ordered_json>;

struct GeminiTextRequest {
    std::string model;
    std::string prompt;
    std::uint64_t timeout_secs = 0;
    GeminiResponseSchema response_schema;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_check;
};

struct GeminiImageRequest {
    std::string image_bytes;  //!< the encoded image file
    std::string mime_type;
    std::string model;
    std::string prompt;
    std::uint64_t timeout_secs = 0;
    GeminiResponseSchema response_schema;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_check;
};

struct GeminiEmbedRequest {
    std::string image_bytes;
    std::string mime_type;
    std::string model;
    std::uint64_t timeout_secs = 0;
    std::optional<std::uint32_t> output_dimensionality;
    StopCheck stop_check;
};

//! The model's text for a prompt alone.
Result<std::string> analyze_text(const GeminiTextRequest& request);
//! The model's text for a prompt and one image.
Result<std::string> analyze_image(const GeminiImageRequest& request);
//! The model's text for a prompt and several images of one MIME type, sent in list order.
Result<std::string> analyze_images(const std::string& model, const std::string& prompt, std::uint64_t timeout_secs,
                                   const GeminiResponseSchema& response_schema, const std::string& mime_type,
                                   const std::vector<std::string>& images, const RateLimitRetryCallback& on_rate_limit,
                                   const StopCheck& stop_check);
//! The embedding vector of one image, retrying 429 replies with its own back-off
//! (slept in one piece, without stop checks or callbacks).
Result<std::vector<float>> embed_image(const GeminiEmbedRequest& request);

//! The first embedding's values of an embedContent reply.
Result<std::vector<float>> parse_embedding(const std::string& body);

}  // namespace orvane::processor::providers::gemini
