// The TwelveLabs provider: uploads a prepared video as an asset and runs an
// analysis task on it, returning the model's generated text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "processor/providers/twelvelabs/client.hpp"
#include "processor/providers/twelvelabs/multipart_upload.hpp"
#include "processor/providers/twelvelabs/wire.hpp"
#include "util/result.hpp"

namespace orvane::processor::providers::twelvelabs {

//! Largest local video the multipart upload accepts (4 GiB, inclusive).
inline constexpr std::uint64_t MAX_UPLOAD_BYTES = 4294967296ULL;

struct TwelveLabsVideoRequest {
    std::filesystem::path input_path;
    std::string model;   //!< sent as model_name
    std::string prompt;  //!< sent unchanged
    //! Limit of every HTTP request and span of the upload and task deadline.
    std::uint64_t timeout_secs = 600;
    RateLimitRetryCallback on_rate_limit;
    StopCheck stop_check;
    bool structured = false;  //!< raises max_tokens from 4096 to 8192
};

//! Checks the key and the file, uploads it, waits until the asset is ready and
//! returns the task's generated text.
Result<std::string> analyze_video(const TwelveLabsVideoRequest& request, const ClientSettings& settings);

//! The same on the process-wide settings (the public service until changed).
Result<std::string> analyze_video(const TwelveLabsVideoRequest& request);

//! Replaces the process-wide settings of analyze_video without explicit
//! settings; a clock given here must outlive every call that uses it.
void set_twelvelabs_client_settings(ClientSettings settings);
[[nodiscard]] ClientSettings twelvelabs_client_settings();

//! Creates the analysis task for `asset_id` and polls it every 5 seconds until
//! it is ready, fails or `deadline` passes. The stop check comes from `request`.
//! A model the service refuses for analysis is said so plainly.
Result<std::string> run_analysis_task(const Client& client, std::string_view api_key, const std::string& asset_id,
                                      const TwelveLabsVideoRequest& request,
                                      std::chrono::steady_clock::time_point deadline,
                                      const RateLimitRetryCallback& on_rate_limit);

//! The first non-blank text of "data", "text", "result.data", "result.text",
//! "content" or "output", trimmed.
Result<std::string> extract_generated_text(const nlohmann::json& result);

}  // namespace orvane::processor::providers::twelvelabs
