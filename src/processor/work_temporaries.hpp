// The names of the work files and folders the media steps make in the system
// temporary folder, and the start-up sweep of those a quit or a crash left.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace orvane::processor {

inline constexpr std::string_view kCutExportWorkPrefix = "orvane-cut-export-";
inline constexpr std::string_view kDownsampleCopyPrefix = "orvane-downsample-";
inline constexpr std::string_view kLocalFramesPrefix = "orvane-local-frames-";
inline constexpr std::string_view kTsFramePrefix = "orvane-ts-frame-";

inline constexpr std::array<std::string_view, 4> kWorkTemporaryPrefixes = {
    kCutExportWorkPrefix, kDownsampleCopyPrefix, kLocalFramesPrefix, kTsFramePrefix};

//! How long a work file or folder must have been left unchanged before the
//! sweep takes it for a leftover rather than the work of a running instance.
inline constexpr std::chrono::seconds kStaleWorkAge = std::chrono::hours(1);

//! Removes the entries of `folder` (the system temporary folder by default)
//! whose names begin with one of our prefixes, that this user owns, that are
//! regular files or folders (never links), and that neither they nor anything
//! directly inside them changed within `min_age`. Returns how many went.
std::size_t remove_stale_work_temporaries(const std::filesystem::path& folder,
                                          std::chrono::seconds min_age = kStaleWorkAge);
std::size_t remove_stale_work_temporaries();

}  // namespace orvane::processor
