// The "local_pi" provider: a few JPEG frames of a recording and the prompt sent
// as one user message to a chat-model server on the local machine or network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processor/provider_callbacks.hpp"
#include "util/result.hpp"

namespace orvane::processor::providers::local_pi {

//! The model sent for a requested Gemini model when LOCAL_PI_MODEL is unset.
inline constexpr std::string_view kDefaultModel = "llava";

//! The model the server is asked for: LOCAL_PI_MODEL when it is not blank, else "llava"
//! for a requested model beginning with "gemini-", else the requested model unchanged.
[[nodiscard]] std::string settle_model_name(std::string_view requested_model);

//! The model a request without a model of its own is sent: LOCAL_PI_MODEL, else "llava".
[[nodiscard]] std::string configured_model_name();

//! The trimmed LOCAL_PI_BASE_URL when it is set and not blank. The provider falls back to
//! the loopback server on port 11434 without it, but only a set address offers the provider.
[[nodiscard]] std::optional<std::string> configured_base_url();

//! Extracts frames, picks at most LOCAL_PI_MAX_FRAMES of them and returns the
//! server's trimmed reply. Settings come from the LOCAL_PI_* variables on every call.
//! A stop reported by `stop_check` ends the call, also while the server is answering.
Result<std::string> analyze_video(const std::filesystem::path& input_path, std::string_view prompt,
                                  std::string_view requested_model, std::uint64_t timeout_secs,
                                  const StopCheck& stop_check = {});

//! POSTs {model, stream: false, messages: [{role, content, images}]} to
//! "<base_url>/api/chat" and returns the trimmed message.content; a stop during the
//! request fails with the provider stop text.
Result<std::string> call_chat_service(std::string_view base_url, std::string_view model, std::string_view prompt,
                                      const std::vector<std::string>& images_base64, std::uint64_t timeout_secs,
                                      const StopCheck& stop_check = {});

//! Positions of the frames picked from `frame_count` frames: all of them when they
//! fit, else pairs spread over the video ("interleave") or an even spread.
std::vector<std::size_t> select_frame_indices(std::size_t frame_count, std::size_t max_frames, bool interleave);

//! `max_frames` frames spread evenly from first to last; one frame is the middle one.
std::vector<std::filesystem::path> sample_frames_evenly(const std::vector<std::filesystem::path>& frames,
                                                        std::size_t max_frames);

//! The ".jpg" files of `folder` in frame order; an unreadable folder gives none.
std::vector<std::filesystem::path> list_extracted_frames(const std::filesystem::path& folder);

}  // namespace orvane::processor::providers::local_pi
