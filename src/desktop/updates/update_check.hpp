// The update check: the comparison of version texts with the running version, the
// update-check URL, the request and reply of the update service (GET "/api/latest-version"),
// the blocking check itself, run by a background job of the main view, and the address a
// release's download path opens. What the main view does with a result lives in
// updates/updates.
#pragma once

#include "desktop/settings.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

//! The update service's reply.
struct UpdateCheckResponse {
    UpdateCheckLatestRelease latest;
    bool update_available = false;  //!< "updateAvailable": the service's verdict on the sender's version
    friend bool operator==(const UpdateCheckResponse&, const UpdateCheckResponse&) = default;
};

//! The `platform` sent with every check.
inline constexpr std::string_view kUpdateCheckPlatform = "linux";
//! The limit on one whole exchange: connecting, sending and reading the reply.
inline constexpr std::chrono::seconds kUpdateCheckTimeout{5};
//! The path of the latest-version endpoint on the update service.
inline constexpr std::string_view kUpdateCheckPath = "/api/latest-version";

//! True when `candidate` is newer than the running version. Both are split at every "."
//! (empty parts kept); a part is an unsigned 32-bit decimal number with an optional "+",
//! anything else counting as 0, and missing parts count as 0.
[[nodiscard]] bool compare_versions(std::string_view candidate);

//! The service origin of this build (an https origin, a build setting), or empty.
[[nodiscard]] std::string_view builtin_update_service_origin();
//! The built-in latest-version endpoint: the service origin with kUpdateCheckPath, or empty
//! when the build has no service origin.
[[nodiscard]] std::string builtin_update_check_endpoint();

//! The update-check URL: `configured` (the value of ORVANE_UPDATE_CHECK_URL) trimmed, when it
//! is UTF-8 text and not blank; else `builtin_endpoint`. Empty when neither gives one.
[[nodiscard]] std::string resolve_update_check_url(const std::optional<std::string>& configured,
                                                   std::string_view builtin_endpoint);
//! The same from the environment and this build's endpoint.
[[nodiscard]] std::string update_check_url();

//! The GET of one check: `url` with `current_version` and `platform` appended to its query,
//! the user agent "Orvane/{version}" and the 5 s limit. An empty `url` (no service
//! configured), one that does not parse or one that is not http or https fails with the
//! request-failed text.
[[nodiscard]] Result<HttpRequest> build_update_check_request(std::string_view url);

//! Reads a reply body strictly: both members required, other keys skipped, a repeated key
//! an error, the array form accepted. The error is the invalid-response text.
[[nodiscard]] Result<UpdateCheckResponse> parse_update_check_response(std::string_view body);

//! Sends the request and reads the reply; every failure is one of the check's error texts.
[[nodiscard]] Result<UpdateCheckResponse> send_update_check(const HttpRequest& request);

//! One whole check of `url`. Blocks: never call it on the UI thread. Never throws.
//! `stop`, when given, is polled during the transfer and ends it early.
[[nodiscard]] Result<UpdateCheckResponse> run_update_check(std::string_view url,
                                                           std::function<bool()> stop = {});

//! The address a release's download `path` opens: a whole http or https URL as it is;
//! otherwise `path` joined with one "/" to the origin of `configured_check_url` (trimmed,
//! when it is set, not blank and parses), else of `builtin_endpoint`, else to
//! `builtin_origin`. Another scheme, no origin at all, or a join that does not parse as an
//! http or https URL fails with the reason.
[[nodiscard]] Result<std::string> resolve_update_download_address(std::string_view path,
                                                                  const std::optional<std::string>& configured_check_url,
                                                                  std::string_view builtin_endpoint,
                                                                  std::string_view builtin_origin);

}  // namespace orvane::desktop
