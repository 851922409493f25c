/*
 * Turns one submitted feedback form into a JSON POST and reports the outcome as a single Status.
 * On the worker, feedback_upload_thread calls upload_feedback, which builds the payload, writes it
 * as JSON, wraps it in a request and sends it, and the Status then goes back through the sender
 * held in the input. The error prefixes tell a request that could not be built from one that
 * failed in transit or got an unwelcome HTTP status. Choosing the address is a separate step that
 * has to come first, because the input must already hold the endpoint.
 */
#include "desktop/settings/feedback_upload.hpp"

#include "desktop/app.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

#include <exception>
#include <utility>

namespace orvane::desktop {
namespace {

constexpr std::string_view kClientFailed = "Feedback client failed: ";
constexpr std::string_view kRequestFailed = "Feedback request failed: ";
constexpr std::string_view kHttpFailed = "Feedback failed with HTTP ";

// The name is written without escaping, so it must be plain text such as the literals used below.
// Commas are left to the caller.
void append_member_name(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

void append_text(std::string& out, std::string_view text) {
    // Text that the JSON writer refuses is written again in its utf8_lossy form, so one bad byte
    // in a name does not cost the user the whole message.
    if (!append_json_string(out, text)) append_json_string(out, utf8_lossy(text));
}

void append_text_member(std::string& out, std::string_view name, std::string_view text) {
    append_member_name(out, name);
    append_text(out, text);
}

void append_count_member(std::string& out, std::string_view name, std::uint64_t value) {
    append_member_name(out, name);
    out += std::to_string(value);
}

}  // namespace

FeedbackPayload build_feedback_payload(const FeedbackUploadInput& input) {
    return FeedbackPayload{input.message, input.rating, std::string(kAppVersion), std::string(kFeedbackPlatform),
                           input.metadata};
}

std::string write_feedback_payload(const FeedbackPayload& payload) {
    const FeedbackMetadata& m = payload.metadata;
    std::string out = "{";
    append_text_member(out, "message", payload.message);
    out += ',';
    append_count_member(out, "rating", payload.rating);
    out += ',';
    append_text_member(out, "appVersion", payload.app_version);
    out += ',';
    append_text_member(out, "platform", payload.platform);
    out += ',';
    append_member_name(out, "metadata");
    out += '{';
    append_text_member(out, "appFirstRunAt", m.app_first_run_at);
    out += ',';
    append_count_member(out, "videosAnalyzed", m.videos_analyzed);
    out += ',';
    append_count_member(out, "maneuversExtracted", m.maneuvers_extracted);
    out += ',';
    append_count_member(out, "cuts", m.cuts);
    out += ',';
    append_count_member(out, "dronesIdentified", m.drones_identified);
    out += ',';
    append_member_name(out, "providersIntegrated");
    out += '[';
    for (std::size_t i = 0; i < m.providers_integrated.size(); ++i) {
        // The comma goes before each name except the first, so an empty list becomes [] and no
        // comma trails.
        if (i > 0) out += ',';
        append_text(out, m.providers_integrated[i]);
    }
    out += "]}}";
    return out;
}

Result<HttpRequest> build_feedback_request(std::string_view endpoint, std::string body,
                                           std::chrono::milliseconds limit) {
    // Only the web service is posted to, never a file or another protocol.
    auto scheme = url_scheme(endpoint);
    if (!scheme) return fail(std::string(kClientFailed) + scheme.error());
    if (*scheme != "http" && *scheme != "https") {
        return fail(std::string(kClientFailed) + "the address is not an http or https URL");
    }
    HttpRequest request;
    request.method = "POST";
    request.url = std::string(endpoint);
    request.headers.push_back({"User-Agent", "Orvane/" + std::string(kAppVersion)});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    request.connect_timeout = limit;
    request.timeout = limit;
    // The reply is never read; a small cap keeps a chatty peer from filling memory.
    request.max_response_bytes = 64 * 1024;
    return request;
}

Status upload_feedback(const FeedbackUploadInput& input, std::chrono::milliseconds limit) {
    auto request = build_feedback_request(input.endpoint, write_feedback_payload(build_feedback_payload(input)), limit);
    if (!request) return fail(request.error());
    auto response = http_send(*request);
    if (!response) return fail(std::string(kRequestFailed) + response.error());
    // Any 2xx status counts as delivered, so 204 succeeds, while a 302 or 500 arriving here
    // becomes an error with its status text.
    if (response->status >= 200 && response->status <= 299) return {};
    return fail(std::string(kHttpFailed) + http_status_text(response->status));
}

void feedback_upload_thread(FeedbackUploadInput input) {
    Status result;
    // An exception becomes an ordinary failure, so the form can show its reason instead of only
    // noticing that the worker has gone.
    try {
        result = upload_feedback(input);
    } catch (const std::exception& error) {
        result = fail(std::string(kRequestFailed) + error.what());
    }
    (void)input.results.send(std::move(result));
}

// Gives no address only when the configured text is unusable and the built-in origin is empty too.
std::optional<std::string> resolve_feedback_endpoint(const std::optional<std::string>& configured,
                                                     std::string_view builtin_origin) {
    const std::optional<std::string> builtin_feedback =
        builtin_origin.empty() ? std::nullopt : std::optional<std::string>(std::string(builtin_origin) + std::string(kFeedbackPath));
    std::string base;
    // Text that is not valid UTF-8 is treated like a missing setting, and so is a blank one after
    // trimming.
    if (configured && is_valid_utf8(*configured)) base = std::string(trim(*configured));
    if (base.empty()) return builtin_feedback;
    auto origin = url_origin(base);
    if (!origin) return builtin_feedback;
    // Only the origin of the configured address is kept. Any path it has is replaced by the
    // feedback path.
    return *origin + std::string(kFeedbackPath);
}

}  // namespace orvane::desktop
