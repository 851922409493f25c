// Showing a file in the desktop's file manager, through the FileManager1 interface on the
// session bus.
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace orvane::platform {

//! Asks the session's file manager to open the folder of `file` with the file selected
//! (org.freedesktop.FileManager1.ShowItems). Fails when there is no session bus or no file
//! manager answers within a few seconds; `file` should be absolute.
Status show_item_in_file_manager(const std::filesystem::path& file);

//! The "file://" URI of an absolute path, every byte outside the unreserved set and "/"
//! percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& absolute_path);

}  // namespace orvane::platform
