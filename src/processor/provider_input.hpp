// The copy of a recording that goes to an AI provider: fewer frames per second
// and a lower picture height, made with one ffmpeg run, or the input untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/file_io.hpp"
#include "util/result.hpp"

namespace orvane::processor {

//! What to send to the provider and the reduction actually applied.
struct PreparedProviderInput {
    //! The temporary copy, or the input path when nothing was asked for.
    std::filesystem::path path;
    //! The requested rate, when the copy was made with a frame-rate filter.
    std::optional<double> downsample_fps;
    //! The requested height, when the copy was made with a scale filter.
    std::optional<std::uint32_t> downscale_height;
    //! True when `path` is a copy made for this call.
    bool is_temporary = false;
    //! Owns the copy: it is removed when this object is dropped.
    TempFile temporary_copy;
};

//! The "-vf" value for the given options ("fps=1,scale=..."); empty when neither is given.
std::string build_provider_video_filters(std::optional<float> downsample_fps,
                                         std::optional<std::uint32_t> downscale_height, bool allow_upscale);

//! Makes the reduced copy in the system temporary folder, or hands back `input`
//! untouched (no tool started) when neither option is given. With `allow_upscale`
//! the copy is scaled exactly to the height, otherwise it only ever shrinks.
Result<PreparedProviderInput> prepare_video_for_provider_with_options(const std::filesystem::path& input,
                                                                      std::optional<float> downsample_fps,
                                                                      std::optional<std::uint32_t> downscale_height,
                                                                      bool allow_upscale);

}  // namespace orvane::processor
