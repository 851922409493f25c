// The feedback upload: one POST of the user's rating, message and a few usage counts to the
// product's web service, on a worker thread that sends exactly one result back. The address
// is worked out on the UI thread from the update-check setting; nothing here is logged.
#pragma once

#include "util/channel.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

//! The whole request, connection included, may take this long.
inline constexpr std::chrono::seconds kFeedbackTimeout{5};
//! The path of the feedback service on the product's web service.
inline constexpr std::string_view kFeedbackPath = "/api/feedback";
//! What the platform member of the payload says.
inline constexpr std::string_view kFeedbackPlatform = "linux";

//! The usage counts sent beside the message.
struct FeedbackMetadata {
    std::string app_first_run_at;
    std::uint64_t videos_analyzed = 0;
    std::uint64_t maneuvers_extracted = 0;
    std::uint64_t cuts = 0;
    std::uint64_t drones_identified = 0;
    std::vector<std::string> providers_integrated;
};

//! The JSON object sent: message, rating, appVersion, platform, metadata, in that order.
struct FeedbackPayload {
    std::string message;
    std::uint8_t rating = 0;
    std::string app_version;
    std::string platform;
    FeedbackMetadata metadata;
};

//! What the upload thread owns: the address, the payload's values and the result channel.
struct FeedbackUploadInput {
    std::string endpoint;
    std::string message;
    std::uint8_t rating = 0;
    FeedbackMetadata metadata;
    Sender<Status> results;
};

//! The payload of `input` with the running version and "linux".
[[nodiscard]] FeedbackPayload build_feedback_payload(const FeedbackUploadInput& input);

//! Compact JSON (no white space between tokens), members in the payload's order, the
//! metadata's as well; text that is not UTF-8 is sent with replacement characters.
[[nodiscard]] std::string write_feedback_payload(const FeedbackPayload& payload);

//! The POST of `body` to `endpoint`, limited to `limit` for the connection and for the whole
//! request; "Feedback client failed: " when the address is not an absolute http or https URL.
[[nodiscard]] Result<HttpRequest> build_feedback_request(std::string_view endpoint, std::string body,
                                                         std::chrono::milliseconds limit = kFeedbackTimeout);

//! Sends the feedback once, without retry: success for a 2xx status, else the failure text
//! ("Feedback client failed: ", "Feedback request failed: " or "Feedback failed with HTTP "
//! and the status). The reply's body is never read into a text.
[[nodiscard]] Status upload_feedback(const FeedbackUploadInput& input,
                                     std::chrono::milliseconds limit = kFeedbackTimeout);

//! The worker thread's body: uploads, sends the one result (dropped when the receiver is
//! gone) and ends.
void feedback_upload_thread(FeedbackUploadInput input);

//! Where feedback goes: the origin of `configured` (ORVANE_UPDATE_CHECK_URL, trimmed) with
//! kFeedbackPath when it is an absolute URL; unset or blank, the built-in update-check
//! address `builtin_origin` stands in for it; a value that is not a URL gives the built-in
//! feedback address. None when the build has no service and nothing usable is configured.
[[nodiscard]] std::optional<std::string> resolve_feedback_endpoint(const std::optional<std::string>& configured,
                                                                   std::string_view builtin_origin);

}  // namespace orvane::desktop
