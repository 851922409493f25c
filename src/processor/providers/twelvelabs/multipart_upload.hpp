// Chunked upload of a prepared video as a TwelveLabs asset.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "processor/providers/twelvelabs/client.hpp"
#include "util/result.hpp"

namespace orvane::processor::providers::twelvelabs {

//! One chunk sent, as reported to the service.
struct CompletedChunk {
    std::uint64_t chunk_index = 0;
    std::string proof;  //!< the ETag without its quotes
    std::uint64_t chunk_size = 0;
};

//! Creates the upload session, PUTs every chunk to its presigned URL (fetching
//! URLs 50 at a time), reports the ETags and polls until the asset is complete
//! or `deadline` passes. Holds at most one chunk in memory. Returns the asset id.
Result<std::string> upload_multipart_asset(const Client& client, std::string_view api_key,
                                           const std::filesystem::path& path, std::uint64_t size,
                                           std::chrono::steady_clock::time_point deadline,
                                           const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check);

//! Polls the asset every 2 seconds until the service reports it "ready": an
//! uploaded asset is processed before it can be used ("processing", or
//! "waiting" before that). Fails on "failed" (with the service's message, or
//! its own description of that status), on any other status, when `deadline`
//! passes, and on a stop, which the waits between polls notice within 200 ms.
Status wait_for_asset_ready(const Client& client, std::string_view api_key, const std::string& asset_id,
                            std::chrono::steady_clock::time_point deadline,
                            const RateLimitRetryCallback& on_rate_limit, const StopCheck& stop_check);

//! The name sent for `path`: its last component when plain UTF-8, else "video.mp4".
std::string upload_file_name(const std::filesystem::path& path);

}  // namespace orvane::processor::providers::twelvelabs
