// Telemetry from the ".osd" sidecar file beside a recording: discovery, the
// raw bytes reduced to recognisable OSD tokens, and the text model's reading
// of the token stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/provider_callbacks.hpp"
#include "processor/sidecar_context.hpp"
#include "util/result.hpp"

namespace orvane::processor {

//! Tokens of a sidecar that go into the prompt (the last ones are kept).
inline constexpr std::size_t kSidecarMaxTokens = 240;
//! Lines of the token text kept as the stored excerpt.
inline constexpr std::size_t kSidecarExcerptLines = 16;

//! Absent when no sidecar lies beside the recording; otherwise the outcome,
//! every failure recorded in its status and warning. Never fails.
std::optional<SidecarContext> extract_sidecar_context_for_input(const std::filesystem::path& input_path,
                                                                const std::string& provider, const std::string& model,
                                                                std::uint64_t timeout_secs,
                                                                const std::optional<std::string>& osd_prompt,
                                                                const RateLimitRetryCallback& on_rate_limit,
                                                                const StopCheck& stop_check);

//! The regular file beside `video_path` with the same stem (exactly) and the
//! extension (leading dots ignored, any ASCII case); the first by path order.
std::optional<std::filesystem::path> find_matching_sidecar(const std::filesystem::path& video_path,
                                                           std::string_view extension);

//! The file's tokens joined by "\n", or an error text when it cannot be read
//! or holds no token.
Result<std::string> normalize_osd_tokens_from_file(const std::filesystem::path& path, std::size_t max_tokens);

//! The OSD tokens of raw sidecar bytes in order, consecutive repeats collapsed,
//! at most the last `max_tokens`.
std::vector<std::string> extract_osd_tokens_from_bytes(std::string_view bytes, std::size_t max_tokens);

//! The first line of the token text that is a drone-name token ("... WS"), trimmed.
std::optional<std::string> extract_drone_name_from_tokens(std::string_view token_text);

//! "digital_walksnail" when the token text holds a drone-name token.
std::optional<std::string> infer_vtx_type_from_tokens(std::string_view token_text);

}  // namespace orvane::processor
